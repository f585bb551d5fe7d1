// HPD: highest-posterior-density and equal-tail intervals of one chain.

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/zavok.h"
#include "platform/fortran.hpp"
#include "platform/terminal_error.hpp"

namespace zavok {
namespace {

using ftn::sp;

// A single-precision value rounded to the nearest integer, halves away from zero.
int64_t nearest_integer(float x) { return std::lround(x); }

// One step of a pass of the exchange sort at position j, with x the value
// that the pass carries (the running minimum): when x > c(j) the two trade
// places, c(j) receiving x rounded to single precision.  Written without a
// branch; a NaN on either side never exchanges.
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
// The passes are run as a wavefront of kPasses at a time: pass i + k visits
// position j at step j + k, right after pass i + k - 1 has left it, so every
// position sees the passes in their order and the result is that of the
// plain double loop, while the passes' running minima form independent
// dependency chains.
void exchange_sort(int64_t n, double* c) {
  constexpr int64_t kPasses = 8;
  int64_t i0 = 0;
  for (; i0 + kPasses <= n - 1; i0 += kPasses) {
    double x[kPasses];
    // Steps in which not every pass of the group is under way.
    auto ragged = [&](int64_t t) {
      for (int64_t k = 0; k < kPasses; ++k) {
        const int64_t j = t - k;
        if (j <= i0 + k || j >= n) continue;
        if (j == i0 + k + 1) x[k] = c[i0 + k];
        exchange_step(x[k], c + j);
      }
    };
    int64_t t = i0 + 1;
    for (; t < i0 + 2 * kPasses && t < n + kPasses - 1; ++t) ragged(t);
    for (; t < n; ++t) {
      double* p = c + t;
      for (int64_t k = 0; k < kPasses; ++k) exchange_step(x[k], p - k);
    }
    for (; t < n + kPasses - 1; ++t) ragged(t);
    for (int64_t k = 0; k < kPasses; ++k) c[i0 + k] = x[k];
  }
  for (int64_t i = i0; i + 1 < n; ++i) {
    double x = c[i];
    for (int64_t j = i + 1; j < n; ++j) exchange_step(x, c + j);
    c[i] = x;
  }
}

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

  if (ndraw >= 2) exchange_sort(ndraw, chain);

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
  zavok::hpd(*NDRAW, *TAILPROB, CHAIN, LOWER, UPPER);
}
