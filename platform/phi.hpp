// PHI: the normal distribution function of the model.
//
// Phi in double precision, rounded to single precision; a negative argument
// takes 1 minus that single-precision value at the mirrored argument, the
// subtraction done in single precision (exact, since the value lies in
// [0.5, 1]).  So PHI is a multiple of 2^-24, exactly 0 or 1 beyond about
// 5.42 standard deviations, and PHI(-x) = 1 - PHI(x) holds exactly.  Every
// probability of the measurement model is built from it and carries its
// rounding.
#pragma once

#include <cstdint>

#include "platform/cpu_features.hpp"
#include "platform/normal_distribution.hpp"

namespace zavok {

inline double PHI(double x) {
  if (x < 0.0) {
    const float p = static_cast<float>(platform::normal_cdf(-x));
    return static_cast<double>(1.0f - p);
  }
  return static_cast<double>(static_cast<float>(platform::normal_cdf(x)));
}

// out[i] := PHI(x[i]) for i < n, bit for bit, computed many at a time.
// `out` may be `x`.
void PHI_batch(int64_t n, const double* x, double* out,
               platform::KernelChoice choice = platform::KernelChoice::fastest);

}  // namespace zavok
