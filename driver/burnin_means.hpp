// The driver's own running means of the structural parameters, kept from the
// burn-in on to feed the plug-in log-likelihood totals.
#pragma once

#include <cstdint>

#include "platform/fortran.hpp"
#include "platform/work_array.hpp"

namespace zavok {

struct BurnInMeans {
  platform::Work<double> SIGMA2HAT;  // NLEVEL2, starts at 1.0
  platform::Work<double> ALPHAHAT;   // NFIXCOEF, starts at 0
  platform::Work<double> GAMMAHAT;   // NGAMMA, starts at 0

  // In every iteration whose number is at least BURNIN (compared in double
  // precision; a BURNIN that is not a number never qualifies):
  // k = INT((1 - BURNIN) + it) cut to 16 bits, and X := (X (k-1) + x) / k,
  // k - 1 formed as an integer.  Returns whether the means were updated.
  bool update(int16_t it, double burnin, const double* SIGMA2, const double* ALPHA,
              const double* GAMMA) {
    const double t = static_cast<double>(it);
    if (!(t >= burnin)) return false;
    const int32_t k = ftn::int16((1.0 - burnin) + t);
    const double kd = static_cast<double>(k);
    const double km1 = static_cast<double>(k - 1);
    auto mix = [&](platform::Work<double>& mean, const double* x) {
      for (std::size_t i = 0; i < mean.size(); ++i) mean[i] = (mean[i] * km1 + x[i]) / kd;
    };
    mix(SIGMA2HAT, SIGMA2);
    mix(ALPHAHAT, ALPHA);
    mix(GAMMAHAT, GAMMA);
    return true;
  }
};

}  // namespace zavok
