// PHI over many arguments at once.
//
// Phi(t) = 1 - Q(t), t >= 0, Q(t) = erfc(t/sqrt 2)/2, with Q taken from a
// polynomial of degree 16 on each of [0, 2.75] and [2.75, 5.5] (absolute
// error below 2.4e-12, rounding of the evaluation included).  The
// result is rounded to single precision only where that rounding is certain:
// when the approximation lies farther than kMargin from every midpoint
// between two single-precision values, the exactly rounded Phi lies on the
// same side, and the value equals the scalar PHI bit for bit.  The few
// arguments near a midpoint (about 1 in 1000) and those that are not numbers
// take the scalar PHI.  Beyond 5.5 the value is exactly 1 (or 0 for the
// mirrored side), as it is for the scalar PHI.

#include <cstdint>
#include <cstring>

#include "driver/phi.hpp"
#include "platform/cpu_features.hpp"

namespace zavok {
namespace {

constexpr int kDegree = 16;
constexpr double kSplit = 2.75;
constexpr double kTop = 5.5;
// Bound on |approximation - Phi| plus the error of the scalar PHI's own
// double-precision Phi, with a tenfold safety factor.
constexpr double kMargin = 2.5e-11;

// Q on [0, 2.75] and on [2.75, 5.5] as polynomials of degree 16 in
// s = (2t - (a + b)) / (b - a), the interval mapped to [-1, 1] (the
// Chebyshev expansions of Q, rewritten in powers of s).
constexpr double kLow[kDegree + 1] = {
    0.084565722351012271, -0.21314186496836096, 0.20148566931523287,
    -0.059816059844060111, -0.035216541621162091, 0.030279739714402197,
    -0.00066374684736584849, -0.006636074903038352, 0.0017026341409529316,
    0.00086261353931130062, -0.00044891521284715985, -5.7226397231704626e-05,
    7.2800582695379396e-05, -1.9400864383935235e-06, -8.3160278671473575e-06,
    6.9456496952502444e-07, 5.7493719152201805e-07};
constexpr double kHigh[kDegree + 1] = {
    1.8536737839444609e-05, -0.00011074311840066372, 0.00031406055880470402,
    -0.00055887504554431302, 0.00069350564127054607, -0.00062820311188685398,
    0.000419026297856843, -0.00019812408815351361, 5.5589382715198968e-05,
    1.3611597249277058e-06, -1.0122855104664356e-05, 5.0529481291567137e-06,
    -9.2516926692385053e-07, -3.1713814561051476e-07, 2.3203039500147796e-07,
    -2.3728562875864612e-08, -1.1512195508944084e-08};

using v4 = double __attribute__((vector_size(32)));
using m4 = int64_t __attribute__((vector_size(32)));
constexpr int kBlock = 64;  // multiple of 4 * kVectors
constexpr int kVectors = 4;

// Q(|x|) for one block of kBlock arguments (|x| capped at 5.5), by Horner's
// rule on the interval of each argument.
[[gnu::always_inline]] inline void q_block_body(const double* x, double* q) {
  for (int i = 0; i < kBlock; i += 4 * kVectors) {
    v4 s[kVectors], p[kVectors];
    m4 high[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      v4 t;
      std::memcpy(&t, x + i + 4 * v, sizeof t);
      t = t < 0.0 ? -t : t;
      t = t < kTop ? t : kTop;
      high[v] = t > kSplit;
      // s = (2t - (a + b)) / (b - a), formed as 2t/(b - a) - (a + b)/(b - a)
      // (both intervals have the length 2.75).
      s[v] = t * (2.0 / kSplit) - (high[v] ? v4{3.0, 3.0, 3.0, 3.0} : v4{1.0, 1.0, 1.0, 1.0});
      p[v] = high[v] ? v4{kHigh[kDegree], kHigh[kDegree], kHigh[kDegree], kHigh[kDegree]}
                     : v4{kLow[kDegree], kLow[kDegree], kLow[kDegree], kLow[kDegree]};
    }
    for (int k = kDegree - 1; k >= 0; --k) {
      for (int v = 0; v < kVectors; ++v) {
        const v4 c = high[v] ? v4{kHigh[k], kHigh[k], kHigh[k], kHigh[k]}
                             : v4{kLow[k], kLow[k], kLow[k], kLow[k]};
        p[v] = p[v] * s[v] + c;
      }
    }
    for (int v = 0; v < kVectors; ++v) std::memcpy(q + i + 4 * v, &p[v], sizeof p[v]);
  }
}

using f4 = float __attribute__((vector_size(16)));

// The single-precision results of one block; returns whether some argument
// needs the scalar PHI (flagged in `exact`).  The mirrored value 1 - f is
// formed in double, where it is as exact as in single precision (f lies in
// [0.5, 1]).
[[gnu::always_inline]] inline bool finish_block_body(const double* x, const double* q,
                                                   double* out, int64_t* exact) {
  m4 any = m4{0, 0, 0, 0};
  for (int i = 0; i < kBlock; i += 4) {
    v4 v, qi;
    std::memcpy(&v, x + i, sizeof v);
    std::memcpy(&qi, q + i, sizeof qi);
    const v4 phi = 1.0 - qi;
    const v4 f = __builtin_convertvector(__builtin_convertvector(phi, f4), v4);
    const v4 d = phi - f;
    // Far enough from the midpoints f -/+ 2^-25 (and, at 0.5, from the
    // midpoint 0.5 - 2^-26 below it).
    const m4 certain = (d < 0x1p-25 - kMargin) & (d > -0x1p-25 + kMargin) & ~((f == 0.5) & (d < 0.0));
    const m4 negative = v < 0.0;
    const v4 magnitude = negative ? -v : v;
    const m4 saturated = magnitude >= kTop;
    const v4 mirrored = negative ? 1.0 - f : f;
    const v4 bound = negative ? v4{0.0, 0.0, 0.0, 0.0} : v4{1.0, 1.0, 1.0, 1.0};
    const v4 result = saturated ? bound : mirrored;
    const m4 scalar = ~(certain | saturated) | (v != v);
    std::memcpy(out + i, &result, sizeof result);
    std::memcpy(exact + i, &scalar, sizeof scalar);
    any |= scalar;
  }
  return (any[0] | any[1] | any[2] | any[3]) != 0;
}

// Each block is compiled twice, for AVX2 with fused multiply-adds and for
// the baseline processor; the results are the same, since only the
// certainly rounded values are kept.
void q_block_baseline(const double* x, double* q) { q_block_body(x, q); }
bool finish_block_baseline(const double* x, const double* q, double* out, int64_t* exact) {
  return finish_block_body(x, q, out, exact);
}
__attribute__((target("avx2,fma"))) void q_block_avx2(const double* x, double* q) {
  q_block_body(x, q);
}
__attribute__((target("avx2,fma"))) bool finish_block_avx2(const double* x, const double* q,
                                                           double* out, int64_t* exact) {
  return finish_block_body(x, q, out, exact);
}

struct Blocks {
  void (*q)(const double*, double*);
  bool (*finish)(const double*, const double*, double*, int64_t*);
};

const Blocks& blocks() {
  static const Blocks b = platform::cpu_has_avx2_fma()
                              ? Blocks{q_block_avx2, finish_block_avx2}
                              : Blocks{q_block_baseline, finish_block_baseline};
  return b;
}

}  // namespace

void PHI_batch(int64_t n, const double* x, double* out) {
  alignas(32) double xb[kBlock], q[kBlock], ob[kBlock];
  int64_t exact[kBlock];
  const Blocks& run = blocks();
  for (int64_t i0 = 0; i0 < n; i0 += kBlock) {
    const int m = static_cast<int>(n - i0 < kBlock ? n - i0 : kBlock);
    std::memcpy(xb, x + i0, sizeof(double) * static_cast<std::size_t>(m));
    for (int i = m; i < kBlock; ++i) xb[i] = 0.0;
    run.q(xb, q);
    if (run.finish(xb, q, ob, exact)) {
      for (int i = 0; i < m; ++i) {
        if (exact[i]) ob[i] = PHI(xb[i]);
      }
    }
    std::memcpy(out + i0, ob, sizeof(double) * static_cast<std::size_t>(m));
  }
}

}  // namespace zavok
