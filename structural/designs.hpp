// The structural model's shared design rules.
//
// Level-1 designs: with RANINT = 1 the random part is a column of ones
// followed by XRANDOM and the fixed part is XFIXED; with RANINT = 0 the
// random part is XRANDOM and the fixed part is a column of ones followed by
// XFIXED.  The model always has an intercept, random or fixed.
#pragma once

#include <cstdint>

#include "platform/fortran.hpp"

namespace zavok {

// The four cells of STRUCTDIM and the sizes derived from them.
struct StructDims {
  int32_t RANINT, NRSLOPE, NFIXED, NGAMMA;
  int32_t NRANDOM;   // RANINT + NRSLOPE random coefficients per level-2 group
  int32_t NFIXCOEF;  // NFIXED - RANINT + 1 fixed coefficients

  static StructDims of(const int32_t* STRUCTDIM) {
    StructDims d{STRUCTDIM[0], STRUCTDIM[1], STRUCTDIM[2], STRUCTDIM[3], 0, 0};
    d.NRANDOM = d.RANINT + d.NRSLOPE;
    d.NFIXCOEF = d.NFIXED - d.RANINT + 1;
    return d;
  }
};

// A level-1 design, read in place: column 1 is all ones when `leading_ones`,
// the other columns are the host's covariate columns in order.  It holds the
// same values as the design matrix built out in full, without copying.
class Design {
 public:
  Design(const double* covariates, int64_t nperson, bool leading_ones, int32_t columns)
      : x_(covariates), ld_(nperson), ones_(leading_ones), columns_(columns) {}

  // Entry (i, q), 1-based.
  double operator()(int64_t i, int64_t q) const {
    if (ones_) return q == 1 ? 1.0 : x_[(i - 1) + (q - 2) * ld_];
    return x_[(i - 1) + (q - 1) * ld_];
  }
  int32_t columns() const { return columns_ > 0 ? columns_ : 0; }

 private:
  const double* x_;
  int64_t ld_;
  bool ones_;
  int32_t columns_;
};

// The random-part design (NPERSON x NRANDOM).
inline Design random_design(const StructDims& d, const double* XRANDOM, int64_t nperson) {
  return Design(XRANDOM, nperson, d.RANINT == 1, d.NRANDOM);
}

// The fixed-part design (NPERSON x NFIXCOEF).
inline Design fixed_design(const StructDims& d, const double* XFIXED, int64_t nperson) {
  return Design(XFIXED, nperson, d.RANINT == 0, d.NFIXCOEF);
}

}  // namespace zavok
