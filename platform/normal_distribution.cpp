#include "platform/normal_distribution.hpp"

#include <cstring>

#include "platform/cpu_features.hpp"
#include "platform/terminal_error.hpp"

namespace zavok::platform {

namespace {

// The three rational approximations of AS 241, shared by the scalar and the
// batch forms so that both evaluate exactly the same expressions.  Each
// writes its value through a reference: a vector of four doubles passed or
// returned by value would change the calling convention of the baseline
// (non-AVX) build of the blocks below.
template <class T>
inline void central(const T& q, T& value) {
  const T r = 0.180625 - q * q;
  value = q *
         (((((((2.5090809287301226727e+3 * r + 3.3430575583588128105e+4) * r +
               6.7265770927008700853e+4) * r + 4.5921953931549871457e+4) * r +
             1.3731693765509461125e+4) * r + 1.9715909503065514427e+3) * r +
           1.3314166789178437745e+2) * r + 3.3871328727963666080e+0) /
         (((((((5.2264952788528545610e+3 * r + 2.8729085735721942674e+4) * r +
               3.9307895800092710610e+4) * r + 2.1213794301586595867e+4) * r +
             5.3941960214247511077e+3) * r + 6.8718700749205790830e+2) * r +
           4.2313330701600911252e+1) * r + 1.0);
}

// r = sqrt(-log(min(p, 1 - p))), r <= 5.
template <class T>
inline void intermediate(const T& rr, T& value) {
  const T r = rr - 1.6;
  value = (((((((7.74545014278341407640e-4 * r + 2.27238449892691845833e-2) * r +
               2.41780725177450611770e-1) * r + 1.27045825245236838258e+0) * r +
             3.64784832476320460504e+0) * r + 5.76949722146069140550e+0) * r +
           4.63033784615654529590e+0) * r + 1.42343711074968357734e+0) /
         (((((((1.05075007164441684324e-9 * r + 5.47593808499534494600e-4) * r +
               1.51986665636164571966e-2) * r + 1.48103976427480074590e-1) * r +
             6.89767334985100004550e-1) * r + 1.67638483018380384940e+0) * r +
           2.05319162663775882187e+0) * r + 1.0);
}

// r > 5.
template <class T>
inline void far(const T& rr, T& value) {
  const T r = rr - 5.0;
  value = (((((((2.01033439929228813265e-7 * r + 2.71155556874348757815e-5) * r +
               1.24266094738807843860e-3) * r + 2.65321895265761230930e-2) * r +
             2.96560571828504891230e-1) * r + 1.78482653991729133580e+0) * r +
           5.46378491116411436990e+0) * r + 6.65790464350110377720e+0) /
         (((((((2.04426310338993978564e-15 * r + 1.42151175831644588870e-7) * r +
               1.84631831751005468180e-5) * r + 7.86869131145613259100e-4) * r +
             1.48753612908506148525e-2) * r + 1.36929880922735805310e-1) * r +
           5.99832206555887937690e-1) * r + 1.0);
}

constexpr int kBlock = 64;
using v4 = double __attribute__((vector_size(32)));
using m4 = int64_t __attribute__((vector_size(32)));

// Block of the batch: the central values of every argument, and a mark in r
// for the arguments of the tails.
[[gnu::always_inline]] inline bool central_block_body(const double* p, double* out, double* r) {
  m4 any = m4{0, 0, 0, 0};
  for (int i = 0; i < kBlock; i += 4) {
    v4 pv;
    std::memcpy(&pv, p + i, sizeof pv);
    const v4 q = pv - 0.5;
    const m4 tail = (q < 0.0 ? -q : q) > 0.425;
    const v4 zero = v4{0.0, 0.0, 0.0, 0.0};
    v4 value;
    central(tail ? zero : q, value);
    const v4 mark = tail ? v4{1.0, 1.0, 1.0, 1.0} : v4{-1.0, -1.0, -1.0, -1.0};
    std::memcpy(out + i, &value, sizeof value);
    std::memcpy(r + i, &mark, sizeof mark);
    any |= tail;
  }
  return (any[0] | any[1] | any[2] | any[3]) != 0;
}

// The tails' values, from their r = sqrt(-log(.)) (taken with the scalar
// log, as the scalar form does).
// `far_tail`: some r lies beyond 5 (a probability below about 1.4e-11).
[[gnu::always_inline]] inline void tail_block_body(const double* p, double* out, const double* r,
                                                   bool far_tail) {
  for (int i = 0; i < kBlock; i += 4) {
    v4 pv, rv, ov;
    std::memcpy(&pv, p + i, sizeof pv);
    std::memcpy(&rv, r + i, sizeof rv);
    std::memcpy(&ov, out + i, sizeof ov);
    const v4 q = pv - 0.5;
    v4 v;
    intermediate(rv, v);
    if (far_tail) {
      v4 beyond;
      far(rv, beyond);
      v = rv <= 5.0 ? v : beyond;
    }
    const v4 signed_v = q < 0.0 ? -v : v;
    const v4 result = rv >= 0.0 ? signed_v : ov;
    std::memcpy(out + i, &result, sizeof result);
  }
}

// Each block compiled for AVX2 and for the baseline processor (the same
// expressions without fused multiply-adds, so the same values).
bool central_block_baseline(const double* p, double* out, double* r) {
  return central_block_body(p, out, r);
}
void tail_block_baseline(const double* p, double* out, const double* r, bool far_tail) {
  tail_block_body(p, out, r, far_tail);
}
__attribute__((target("avx2"))) bool central_block_avx2(const double* p, double* out, double* r) {
  return central_block_body(p, out, r);
}
__attribute__((target("avx2"))) void tail_block_avx2(const double* p, double* out,
                                                     const double* r, bool far_tail) {
  tail_block_body(p, out, r, far_tail);
}

}  // namespace

double normal_quantile_unchecked(double p) {
  const double q = p - 0.5;
  double value;
  if (std::fabs(q) <= 0.425) {
    central(q, value);
    return value;
  }
  const double r = std::sqrt(-std::log(q < 0.0 ? p : 1.0 - p));
  if (r <= 5.0) {
    intermediate(r, value);
  } else {
    far(r, value);
  }
  return q < 0.0 ? -value : value;
}

void normal_quantile_batch(int64_t n, const double* p, double* out, KernelChoice choice) {
  alignas(32) double r[kBlock], pb[kBlock], ob[kBlock];
  const bool avx2 = choice == KernelChoice::fastest && cpu_has_avx2();
  const auto central_block = avx2 ? central_block_avx2 : central_block_baseline;
  const auto tail_block = avx2 ? tail_block_avx2 : tail_block_baseline;
  for (int64_t i0 = 0; i0 < n; i0 += kBlock) {
    const int m = static_cast<int>(n - i0 < kBlock ? n - i0 : kBlock);
    std::memcpy(pb, p + i0, sizeof(double) * static_cast<std::size_t>(m));
    for (int i = m; i < kBlock; ++i) pb[i] = 0.5;
    if (central_block(pb, ob, r)) {
      bool far_tail = false;
      for (int i = 0; i < m; ++i) {
        if (r[i] > 0.0) {
          const double q = pb[i] - 0.5;
          r[i] = std::sqrt(-std::log(q < 0.0 ? pb[i] : 1.0 - pb[i]));
          far_tail |= r[i] > 5.0;
        }
      }
      tail_block(pb, ob, r, far_tail);
    }
    std::memcpy(out + i0, ob, sizeof(double) * static_cast<std::size_t>(m));
  }
}

double normal_quantile(double p) {
  if (!(p > 0.0 && p < 1.0)) {
    operation_error("inverse normal distribution function",
                   "probability %.17g is outside the open interval (0,1)", p);
  }
  return normal_quantile_unchecked(p);
}

}  // namespace zavok::platform
