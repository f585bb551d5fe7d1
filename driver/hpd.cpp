// HPD: highest-posterior-density and equal-tail intervals of one chain.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "driver/summaries.hpp"
#include "driver/zavok.h"
#include "platform/cpu_features.hpp"
#include "platform/fortran.hpp"
#include "platform/terminal_error.hpp"
#include "platform/work_array.hpp"

namespace zavok {
namespace {

using ftn::sp;

// A single-precision value rounded to the nearest integer, halves away from zero.
int64_t nearest_integer(float x) { return std::lround(x); }

// One step of a pass of the exchange sort at position j, with x the value
// that the pass carries (the running minimum): when x > c(j) the two trade
// places, c(j) receiving x rounded to single precision.  A NaN on either side
// never exchanges.  About half the steps of a random chain exchange, so every
// form of the step below selects with masks rather than with a branch the
// processor would mispredict.
inline void exchange_step(double& x, double* cj) {
  const double y = *cj;
  const bool swap = x > y;
  const double moved = sp(x);
  *cj = swap ? moved : y;
  x = swap ? y : x;
}

// The exchange sort whose pattern of roundings is part of the contract: for
// i < j, whenever c(i) > c(j) the two trade places, c(i) receiving c(j) as it
// is and c(j) receiving the old c(i) rounded to single precision.  So pass i
// carries the running minimum of positions i to n, leaves every displaced
// minimum, rounded, where its successor was found, and ends with the minimum
// at i.
//
// The passes are run as a wavefront of K at a time: pass i0 + k visits
// position j at step t = j + k, right after pass i0 + k - 1 has left it, so
// every position sees the passes in their order and the result is that of
// the plain double loop, while the passes' running minima form independent
// dependency chains.  Steady(x, c, t, steps) runs steps t to t + steps - 1,
// in which every pass of the group is under way, and returns how many it ran.
template <int K, typename Steady>
void exchange_sort(int64_t n, double* c, Steady steady) {
  int64_t i0 = 0;
  for (; i0 + K <= n - 1; i0 += K) {
    double x[K] = {};  // each set as its pass starts
    // Steps in which not every pass of the group is under way.
    auto ragged = [&](int64_t t) {
      for (int64_t k = 0; k < K; ++k) {
        const int64_t j = t - k;
        if (j <= i0 + k || j >= n) continue;
        if (j == i0 + k + 1) x[k] = c[i0 + k];
        exchange_step(x[k], c + j);
      }
    };
    int64_t t = i0 + 1;
    for (; t < i0 + 2 * K && t < n + K - 1; ++t) ragged(t);
    if (t < n) t += steady(x, c, t, n - t);
    for (; t < n + K - 1; ++t) ragged(t);
    for (int64_t k = 0; k < K; ++k) c[i0 + k] = x[k];
  }
  for (int64_t i = i0; i + 1 < n; ++i) {
    double x = c[i];
    for (int64_t j = i + 1; j < n; ++j) exchange_step(x, c + j);
    c[i] = x;
  }
}

#if defined(__x86_64__)

// SSE2, one pass per register.  The K - 1 positions between the passes live
// in registers, a ring r indexed by position modulo K, so a value goes from
// one pass to the next without a trip through memory.
inline void exchange_step(__m128d& x, __m128d& cj) {
  const __m128d y = cj;
  const __m128d swap = _mm_cmpgt_sd(x, y);
  const __m128d moved = _mm_cvtss_sd(x, _mm_cvtsd_ss(_mm_setzero_ps(), x));
  cj = _mm_or_pd(_mm_and_pd(swap, moved), _mm_andnot_pd(swap, y));
  // minsd returns its second operand unless the first is the smaller.
  x = _mm_min_sd(y, x);
}

template <int K, int S, int... k>
inline void ring_step(__m128d* x, __m128d* r, double* ct, std::integer_sequence<int, k...>) {
  r[S] = _mm_load_sd(ct);
  (exchange_step(x[k], r[(S - k + K) % K]), ...);
  _mm_store_sd(ct + 1 - K, r[(S + 1) % K]);
}

template <int K, int... S>
inline void ring_block(__m128d* x, __m128d* r, double* p, std::integer_sequence<int, S...>) {
  (ring_step<K, S>(x, r, p + S, std::make_integer_sequence<int, K>{}), ...);
}

template <int K>
int64_t steady_sse2(double* xs, double* c, int64_t t0, int64_t steps) {
  __m128d x[K], r[K];
  for (int k = 0; k < K; ++k) x[k] = _mm_load_sd(xs + k);
  for (int k = 1; k < K; ++k) r[K - k] = _mm_load_sd(c + t0 - k);
  const int64_t blocks = steps / K;
  double* p = c + t0;
  for (int64_t b = 0; b < blocks; ++b, p += K) {
    ring_block<K>(x, r, p, std::make_integer_sequence<int, K>{});
  }
  for (int k = 1; k < K; ++k) _mm_store_sd(p - k, r[K - k]);
  for (int k = 0; k < K; ++k) _mm_store_sd(xs + k, x[k]);
  return blocks * K;
}

// AVX2, four passes per register: lane i of vector v carries pass 4v + i,
// which at step t visits position t - 4v - i, so the positions under a
// vector are contiguous and a step moves each of them one lane up, the top
// lane passing to the next vector and the last vector's top lane, visited by
// every pass of the group, going back to memory.
template <int V>
__attribute__((target("avx2"))) int64_t steady_avx2(double* xs, double* c, int64_t t0,
                                                     int64_t steps) {
  constexpr int K = 4 * V;
  constexpr int kReverse = 0x1b, kRotateUp = 0x93;
  __m256d x[V], w[V];
  for (int v = 0; v < V; ++v) {
    x[v] = _mm256_loadu_pd(xs + 4 * v);
    w[v] = _mm256_permute4x64_pd(_mm256_loadu_pd(c + t0 - 4 - 4 * v), kReverse);
  }
  for (int64_t t = t0; t < t0 + steps; ++t) {
    __m256d rot[V];
    for (int v = 0; v < V; ++v) rot[v] = _mm256_permute4x64_pd(w[v], kRotateUp);
    _mm_store_sd(c + t - K, _mm256_castpd256_pd128(rot[V - 1]));
    for (int v = V - 1; v > 0; --v) w[v] = _mm256_blend_pd(rot[v], rot[v - 1], 1);
    w[0] = _mm256_blend_pd(rot[0], _mm256_broadcast_sd(c + t), 1);
    for (int v = 0; v < V; ++v) {
      const __m256d y = w[v];
      const __m256d swap = _mm256_cmp_pd(x[v], y, _CMP_GT_OQ);
      const __m256d moved = _mm256_cvtps_pd(_mm256_cvtpd_ps(x[v]));
      w[v] = _mm256_blendv_pd(y, moved, swap);
      x[v] = _mm256_min_pd(y, x[v]);
    }
  }
  const int64_t t = t0 + steps;
  for (int v = 0; v < V; ++v) {
    _mm256_storeu_pd(c + t - 4 - 4 * v, _mm256_permute4x64_pd(w[v], kReverse));
    _mm256_storeu_pd(xs + 4 * v, x[v]);
  }
  return steps;
}

#endif

}  // namespace

void exchange_sort(int64_t n, double* c, SortKernel kernel) {
#if defined(__x86_64__)
  const bool avx2 = platform::cpu_has_avx2();
  if (kernel == SortKernel::fastest || (kernel == SortKernel::avx2 && !avx2)) {
    kernel = avx2 ? SortKernel::avx2 : SortKernel::sse2;
  }
  if (kernel == SortKernel::avx2) return exchange_sort<16>(n, c, steady_avx2<4>);
  if (kernel == SortKernel::sse2) return exchange_sort<4>(n, c, steady_sse2<4>);
#endif
  exchange_sort<8>(n, c, [](double* x, double* chain, int64_t t0, int64_t steps) {
    for (int64_t t = t0; t < t0 + steps; ++t) {
      for (int64_t k = 0; k < 8; ++k) exchange_step(x[k], chain + t - k);
    }
    return steps;
  });
}

namespace {

void hpd(int32_t ndraw, double tailprob, double* chain, double* lower, double* upper) {
  if (ndraw < 1) {
    platform::terminal_error("HPD", "NDRAW = %d: the chain must hold at least one draw", ndraw);
  }
  if (!(tailprob > 0.0 && tailprob <= 1.0)) {
    platform::terminal_error("HPD", "TAILPROB = %.17g must lie in (0, 1]", tailprob);
  }
  const double n = static_cast<double>(static_cast<float>(ndraw));
  const int64_t lo = nearest_integer(static_cast<float>((0.5 * tailprob) * n));
  const int64_t hi = nearest_integer(static_cast<float>((1.0 - 0.5 * tailprob) * n));
  if (!(lo >= 1 && lo <= hi && hi <= ndraw)) {
    platform::terminal_error(
        "HPD",
        "TAILPROB = %.17g with NDRAW = %d gives interval ranks %lld to %lld; they must lie "
        "within 1 to NDRAW (TAILPROB * NDRAW >= 1 and TAILPROB <= 1)",
        tailprob, ndraw, static_cast<long long>(lo), static_cast<long long>(hi));
  }

  // A draw that is not a number has no place in the order of the chain.
  for (int32_t i = 0; i < ndraw; ++i) {
    if (std::isnan(chain[i])) {
      platform::terminal_error("HPD", "CHAIN(%d) = nan: a chain of draws must hold numbers only",
                               i + 1);
    }
  }

  if (ndraw >= 2) exchange_sort(ndraw, chain, SortKernel::fastest);

  const ftn::Vec<double> c(chain);
  const int64_t w = hi - lo;
  const int64_t windows = ndraw - w;
  float best_lo = static_cast<float>(c(1));
  float best_hi = static_cast<float>(c(1 + w));
  float best_width = best_hi - best_lo;
  for (int64_t i = 2; i <= windows; ++i) {
    const float a = static_cast<float>(c(i));
    const float b = static_cast<float>(c(i + w));
    const float width = b - a;
    if (best_width > width) {
      best_lo = a;
      best_hi = b;
      best_width = width;
    }
  }
  lower[0] = best_lo;
  upper[0] = best_hi;
  lower[1] = c(lo);
  upper[1] = c(hi);
}

}  // namespace
}  // namespace zavok

extern "C" void HPD(int32_t* NDRAW, double* TAILPROB, double* CHAIN, double* LOWER, double* UPPER) {
  zavok::platform::entry_point("HPD", [&] {
    zavok::hpd(*NDRAW, *TAILPROB, CHAIN, LOWER, UPPER);
  });
}
