// The draw conventions that the samplers share.
#pragma once

#include "platform/dense.hpp"
#include "platform/normal_distribution.hpp"
#include "platform/random.hpp"

namespace zavok {

// The clamp of the truncated-normal draw by inversion: single-precision
// 1e-7 and 1 - 2^-23, widened.  Keeps the argument of the inverse normal
// distribution function strictly inside (0,1) when PHI saturates.
inline constexpr double kProbabilityFloor = 1.0000000116860974e-07;
inline constexpr double kProbabilityCeiling = 0.9999998807907104;

// v above the ceiling becomes the ceiling; otherwise the larger of the floor
// and v (a v that is not a number becomes the floor).
inline double clamp_probability(double v) {
  if (v > kProbabilityCeiling) return kProbabilityCeiling;
  return kProbabilityFloor < v ? v : kProbabilityFloor;
}

// Phi^-1(p); a p outside (0,1) is the platform's terminal error.
inline double inverse_phi(double p) { return platform::normal_quantile(p); }

}  // namespace zavok
