// BUILDW: the stacked level-2 design.
//
// Row (j-1)*NRANDOM + k belongs to level-2 group j and random coefficient k:
// a 1 in column k (the intercept of that coefficient's equation), 0 in the
// other first NRANDOM columns, and in column NRANDOM + e the group covariate
// WLEVEL2(j,e) when WSELECT(k,e) is exactly 1, else 0.  The NRANDOM rows of
// group j are W_j in BETA(j,.)^T = W_j GAMMA + u_j.

#include <cstdint>

#include "platform/fortran.hpp"
#include "platform/terminal_error.hpp"
#include "structural/structural.hpp"

namespace zavok {
namespace {

using ftn::Mat;

void build_w(int32_t nlevel2, int32_t ranint, int32_t nrslope, int32_t ngamma,
             const int32_t* wselect_cells, const double* wlevel2_cells, double* wdesign_cells) {
  const int32_t nrandom = ranint + nrslope;
  if (nrandom == 0) return;
  // Column k of every row carries the 1; a design narrower than NRANDOM has
  // no room for it.
  if (nrandom > 0 && ngamma < nrandom) {
    platform::terminal_error("BUILDW",
                             "STRUCTDIM(4) = NGAMMA = %d: the level-2 design needs at least "
                             "NRANDOM = %d columns",
                             ngamma, nrandom);
  }

  // The loop counts are cut to 16 bits (the covariate count after its
  // conversion to double, when it is at least 1); the leading dimensions are
  // the full 32-bit values.
  const double covariates = static_cast<double>(ngamma - nrandom);
  const int16_t ncov = covariates >= 1.0 ? ftn::int16(covariates) : int16_t{0};
  const int16_t groups = ftn::low16(nlevel2);
  const int16_t coefficients = ftn::low16(nrandom);
  if (groups <= 0) return;

  const Mat<const int32_t> wselect(wselect_cells, nrandom);
  const Mat<const double> wlevel2(wlevel2_cells, nlevel2);
  const Mat<double> w(wdesign_cells, static_cast<int64_t>(nlevel2) * nrandom);

  for (int32_t j = 1; j <= groups; ++j) {
    for (int32_t k = 1; k <= coefficients; ++k) {
      const int64_t r = static_cast<int64_t>(j - 1) * nrandom + k;
      for (int64_t c = 1; c <= ngamma; ++c) w(r, c) = 0.0;
      w(r, k) = 1.0;
      for (int32_t e = 1; e <= ncov; ++e) {
        if (wselect(k, e) == 1) w(r, nrandom + e) = wlevel2(j, e);
      }
    }
  }
}

}  // namespace

void BUILDW(int32_t* NLEVEL2, int32_t* STRUCTDIM, int32_t* WSELECT, double* WLEVEL2,
            double* WDESIGN) {
  build_w(*NLEVEL2, STRUCTDIM[0], STRUCTDIM[1], STRUCTDIM[3], WSELECT, WLEVEL2, WDESIGN);
}

}  // namespace zavok
