// PHI over many arguments at once.
//
// Phi(t) = 1 - Q(t), t >= 0, Q(t) = erfc(t/sqrt 2)/2, with Q taken from a
// polynomial of degree 16 on each of [0, 2.75] and [2.75, 5.5] (absolute
// error below 2.4e-12, rounding of the evaluation included), or, where AVX2
// can pick each lane's coefficients with one permutation, of degree 12 on
// each quarter of [0, 5.5] (error below 8.3e-13; scripts/phi_quarters.py
// writes the table).  Either way the result is rounded to single precision
// only where that rounding is certain: when the approximation lies farther
// than kMargin from every midpoint between two single-precision values, the
// exactly rounded Phi lies on the same side, and the value equals the scalar
// PHI bit for bit, whichever polynomial gave it.  The few
// arguments near a midpoint (about 1 in 1000) and those that are not numbers
// take the scalar PHI.  Beyond 5.5 the value is exactly 1 (or 0 for the
// mirrored side), as it is for the scalar PHI.

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "platform/phi.hpp"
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
// rule on the half of [0, 5.5] of each argument: the baseline processor's form.
void q_block_baseline(const double* x, double* q) {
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

// The rounding is compiled twice, for AVX2 and for the baseline processor.
bool finish_block_baseline(const double* x, const double* q, double* out, int64_t* exact) {
  return finish_block_body(x, q, out, exact);
}
__attribute__((target("avx2,fma"))) bool finish_block_avx2(const double* x, const double* q,
                                                           double* out, int64_t* exact) {
  return finish_block_body(x, q, out, exact);
}

// Q on the quarters of [0, 5.5]: row k holds the coefficient of s^k on each quarter.
constexpr double kQuarters[13][4] = {
    {0.24588385038026145, 0.019580078778377457, 0.0002935553597519711, 7.452693639045835e-07},
    {-0.21654430561556967, -0.03269330023823006, -0.0007452169989145932, -2.5645947453542303e-06},
    {0.051175509721881125, 0.023179039037702468, 0.0008805786809895106, 4.242600985354562e-06},
    {0.008995695342901441, -0.008380268985392758, -0.0006349797965689259, -4.47698417780059e-06},
    {-0.005094371922457921, 0.0011447869285543823, 0.00030579044917418706, 3.3689163113683924e-06},
    {-0.00015620557675935075, 0.00026949433423668114, -9.951458593738158e-05, -1.9118764318367652e-06},
    {0.000333356344318488, -0.00013583452087084465, 1.9925714332538067e-05, 8.41952689799e-07},
    {-1.3712078335132008e-05, 1.2348860995895734e-05, -1.1279664096230987e-06, -2.903326930181326e-07},
    {-1.6070124070799496e-05, 4.690278148989036e-06, -6.760210731801684e-07, 7.7450143114395e-08},
    {1.4616864869313593e-06, -1.3020020328871208e-06, 2.2994596682941535e-07, -1.520220371431488e-08},
    {6.037577978182233e-07, -1.2873244162023321e-08, -2.570809519927401e-08, 1.758415424355471e-09},
    {-7.258378427652111e-08, 4.8472546931030936e-08, -3.846705691113905e-09, 1.1610559624497147e-10},
    {-1.6982164856669117e-08, -4.835535809499394e-09, 1.5113759254943564e-09, -8.420426579352944e-11},
};

__attribute__((target("avx2,fma"))) void q_block_avx2(const double* x, double* q) {
  constexpr double kQuarter = kTop / 4.0;
  const __m256d sign = _mm256_set1_pd(-0.0);
  for (int i = 0; i < kBlock; i += 4 * kVectors) {
    __m256d s[kVectors], p[kVectors];
    __m256i pick[kVectors];  // the two single-precision halves of each lane's quarter
    for (int v = 0; v < kVectors; ++v) {
      __m256d t = _mm256_andnot_pd(sign, _mm256_loadu_pd(x + i + 4 * v));
      t = _mm256_min_pd(t, _mm256_set1_pd(kTop));
      const __m256d above1 = _mm256_cmp_pd(t, _mm256_set1_pd(kQuarter), _CMP_GT_OQ);
      const __m256d above2 = _mm256_cmp_pd(t, _mm256_set1_pd(2.0 * kQuarter), _CMP_GT_OQ);
      const __m256d above3 = _mm256_cmp_pd(t, _mm256_set1_pd(3.0 * kQuarter), _CMP_GT_OQ);
      // s = (2t - (a + b)) / (b - a) = t / (kQuarter/2) - (2j + 1) on quarter j.
      const __m256d centre = _mm256_blendv_pd(
          _mm256_blendv_pd(_mm256_blendv_pd(_mm256_set1_pd(1.0), _mm256_set1_pd(3.0), above1),
                           _mm256_set1_pd(5.0), above2),
          _mm256_set1_pd(7.0), above3);
      s[v] = _mm256_sub_pd(_mm256_mul_pd(t, _mm256_set1_pd(2.0 / kQuarter)), centre);
      const __m256i j = _mm256_sub_epi64(
          _mm256_setzero_si256(),
          _mm256_add_epi64(_mm256_castpd_si256(above1),
                           _mm256_add_epi64(_mm256_castpd_si256(above2),
                                            _mm256_castpd_si256(above3))));
      // Lane j of a row of doubles is the pair of floats 2j, 2j + 1.
      const __m256i twice = _mm256_add_epi64(j, j);
      pick[v] = _mm256_or_si256(twice, _mm256_slli_epi64(_mm256_add_epi64(twice, _mm256_set1_epi64x(1)), 32));
      p[v] = _mm256_castps_pd(_mm256_permutevar8x32_ps(
          _mm256_castpd_ps(_mm256_loadu_pd(kQuarters[12])), pick[v]));
    }
    for (int k = 11; k >= 0; --k) {
      const __m256 row = _mm256_castpd_ps(_mm256_loadu_pd(kQuarters[k]));
      for (int v = 0; v < kVectors; ++v) {
        const __m256d c = _mm256_castps_pd(_mm256_permutevar8x32_ps(row, pick[v]));
        p[v] = _mm256_fmadd_pd(p[v], s[v], c);
      }
    }
    for (int v = 0; v < kVectors; ++v) _mm256_storeu_pd(q + i + 4 * v, p[v]);
  }
}

}  // namespace

void PHI_batch(int64_t n, const double* x, double* out, platform::KernelChoice choice) {
  alignas(32) double xb[kBlock], q[kBlock], ob[kBlock];
  int64_t exact[kBlock];
  const bool avx2 = choice == platform::KernelChoice::fastest && platform::cpu_has_avx2_fma();
  const auto q_block = avx2 ? q_block_avx2 : q_block_baseline;
  const auto finish_block = avx2 ? finish_block_avx2 : finish_block_baseline;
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
