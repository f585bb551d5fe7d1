// The standard normal distribution function and its inverse.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/cpu_features.hpp"

namespace zavok::platform {

// Phi(x) in double precision.
inline double normal_cdf(double x) { return 0.5 * std::erfc(-x * 0.70710678118654752440); }

// Phi(x) in single precision.
inline float normal_cdf_single(float x) {
  return static_cast<float>(normal_cdf(static_cast<double>(x)));
}

// Phi^-1(p) by Wichura's algorithm AS 241 (PPND16), relative accuracy about
// 1e-16.  A p outside the open interval (0,1), or not a number, is a terminal
// error.
double normal_quantile(double p);

// The same without the argument check; p must lie strictly inside (0,1).
double normal_quantile_unchecked(double p);

// out[i] := normal_quantile_unchecked(p[i]) for i < n, bit for bit, computed
// many at a time; every p[i] must lie strictly inside (0,1).  `out` may be p.
void normal_quantile_batch(int64_t n, const double* p, double* out,
                           KernelChoice choice = KernelChoice::fastest);

}  // namespace zavok::platform
