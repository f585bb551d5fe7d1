// PHI over many arguments at once.
//
// Phi(t) = 1 - Q(t), t >= 0, Q(t) = erfc(t/sqrt 2)/2, with Q taken from a
// Chebyshev expansion of degree 16 on each of [0, 2.75] and [2.75, 5.5]
// (absolute error below 2.4e-12, rounding of the evaluation included).  The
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

namespace zavok {
namespace {

constexpr int kDegree = 16;
constexpr double kSplit = 2.75;
constexpr double kTop = 5.5;
// Bound on |approximation - Phi| plus the error of the scalar PHI's own
// double-precision Phi, with a tenfold safety factor.
constexpr double kMargin = 2.5e-11;

// Chebyshev coefficients of Q on [0, 2.75] and [2.75, 5.5].
constexpr double kLow[kDegree + 1] = {
    0.1722648155194168,      -0.24230996732398966,    0.083409515175988713,
    -0.0074048528271254497,  -0.0042435794818723839,  0.0012785356615340783,
    5.3097965610638435e-05,  -7.6513695300325295e-05, 6.5424886566800641e-06,
    2.7371912045592244e-06,  -5.3277377505782149e-07, -5.7591401898413676e-08,
    2.3440680711317763e-08,  1.6223930598762652e-10,  -7.3440906995352604e-10,
    4.2392881440736355e-11,  1.7545690659241274e-11};
constexpr double kHigh[kDegree + 1] = {
    0.00057912403933599831,  -0.0010280679475123836,  0.00072009333739471697,
    -0.00039907357453314974, 0.00017487354791024241,  -5.9986616787523804e-05,
    1.5606638510642463e-05,  -2.800557845397168e-06,  2.1643554753204452e-07,
    5.2898528783444567e-08,  -2.2811370594859887e-08, 3.7759086543453899e-09,
    -9.7365405632694475e-11, -9.9150453221437269e-11, 2.2702833613977249e-11,
    -1.4482765427163459e-12, -3.5132432583447522e-13};

using v4 = double __attribute__((vector_size(32)));
using m4 = int64_t __attribute__((vector_size(32)));
constexpr int kBlock = 64;  // multiple of 4 * kVectors
constexpr int kVectors = 4;

// Q(|x|) for one block of kBlock arguments (|x| capped at 5.5).
__attribute__((target_clones("avx2", "default"))) void q_block(const double* x, double* q) {
  for (int i = 0; i < kBlock; i += 4 * kVectors) {
    v4 s[kVectors], b1[kVectors], b2[kVectors];
    m4 high[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      v4 t;
      std::memcpy(&t, x + i + 4 * v, sizeof t);
      t = t < 0.0 ? -t : t;
      t = t < kTop ? t : kTop;
      high[v] = t > kSplit;
      // s = (2t - (a + b)) / (b - a) on the interval of t.
      s[v] = high[v] ? (2.0 * t - (kSplit + kTop)) / (kTop - kSplit) : (2.0 * t - kSplit) / kSplit;
      b1[v] = v4{0.0, 0.0, 0.0, 0.0};
      b2[v] = b1[v];
    }
    for (int k = kDegree; k >= 1; --k) {
      for (int v = 0; v < kVectors; ++v) {
        const v4 c = high[v] ? v4{kHigh[k], kHigh[k], kHigh[k], kHigh[k]}
                             : v4{kLow[k], kLow[k], kLow[k], kLow[k]};
        const v4 b0 = 2.0 * s[v] * b1[v] - b2[v] + c;
        b2[v] = b1[v];
        b1[v] = b0;
      }
    }
    for (int v = 0; v < kVectors; ++v) {
      const v4 c0 = high[v] ? v4{kHigh[0], kHigh[0], kHigh[0], kHigh[0]}
                            : v4{kLow[0], kLow[0], kLow[0], kLow[0]};
      const v4 r = s[v] * b1[v] - b2[v] + c0;
      std::memcpy(q + i + 4 * v, &r, sizeof r);
    }
  }
}

using f4 = float __attribute__((vector_size(16)));

// The single-precision results of one block; returns whether some argument
// needs the scalar PHI (flagged in `exact`).  The mirrored value 1 - f is
// formed in double, where it is as exact as in single precision (f lies in
// [0.5, 1]).
__attribute__((target_clones("avx2", "default"))) bool finish_block(const double* x,
                                                                    const double* q, double* out,
                                                                    int64_t* exact) {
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

}  // namespace

void PHI_batch(int64_t n, const double* x, double* out) {
  alignas(32) double xb[kBlock], q[kBlock], ob[kBlock];
  int64_t exact[kBlock];
  for (int64_t i0 = 0; i0 < n; i0 += kBlock) {
    const int m = static_cast<int>(n - i0 < kBlock ? n - i0 : kBlock);
    std::memcpy(xb, x + i0, sizeof(double) * static_cast<std::size_t>(m));
    for (int i = m; i < kBlock; ++i) xb[i] = 0.0;
    q_block(xb, q);
    if (finish_block(xb, q, ob, exact)) {
      for (int i = 0; i < m; ++i) {
        if (exact[i]) ob[i] = PHI(xb[i]);
      }
    }
    std::memcpy(out + i0, ob, sizeof(double) * static_cast<std::size_t>(m));
  }
}

}  // namespace zavok
