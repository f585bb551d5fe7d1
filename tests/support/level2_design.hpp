// The stacked level-2 design of the model, built by BUILDW, for the tests of
// the samplers that read it.
#pragma once

#include <cstdint>
#include <vector>

#include "structural/structural.hpp"

namespace zavok::test {

// WDESIGN for J groups, RANINT + NRSLOPE random coefficients and NGAMMA
// level-2 coefficients; `wselect` and `wlevel2` column by column (empty when
// there are no group covariates).
inline std::vector<double> level2_design(int32_t J, int32_t ranint, int32_t nrslope, int32_t ngamma,
                                         std::vector<int32_t> wselect,
                                         std::vector<double> wlevel2) {
  int32_t structdim[4] = {ranint, nrslope, 0, ngamma};
  std::vector<double> w(static_cast<std::size_t>(J * (ranint + nrslope) * ngamma));
  wselect.push_back(0);  // keeps data() valid when there are no covariates
  wlevel2.push_back(0.0);
  BUILDW(&J, structdim, wselect.data(), wlevel2.data(), w.data());
  return w;
}

}  // namespace zavok::test
