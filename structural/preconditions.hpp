// Preconditions of the structural samplers, checked before anything is
// written.  A broken precondition is refused with the platform's terminal
// error, naming the routine, the argument and the rule.
#pragma once

#include <cstdint>

#include "structural/designs.hpp"
#include "structural/pivots.hpp"

namespace zavok {

// RANINT is 0 or 1, NRSLOPE and NFIXED are at least 0; with `need_ngamma`
// also NGAMMA >= NRANDOM.
void require_structure(const char* routine, const int32_t* STRUCTDIM, bool need_ngamma);

// NLEVEL2 >= 1 and the GSIZE2 values are whole numbers, not negative, that
// sum to NPERSON; with `allow_empty` false none of them is 0.
void require_level2_sizes(const char* routine, int32_t NLEVEL2, const double* GSIZE2,
                          int32_t NPERSON, bool allow_empty);

// Refuses the call, naming fixed-part column a (1-based: the fixed intercept
// or an XFIXED column) and the rule it breaks.
[[noreturn]] void refuse_fixed_column(const char* routine, const StructDims& d, int a,
                                      const char* rule);

// Where the fixed-part design (NPERSON x NFIXCOEF) loses full column rank,
// judged on its cross-product X_F' X_F (column 0: it has full rank).
RankDefect fixed_design_defect(const StructDims& d, const double* XFIXED, int32_t NPERSON);

// The fixed-part design has full column rank, judged as above.
void require_fixed_design_rank(const char* routine, const int32_t* STRUCTDIM,
                               const double* XFIXED, int32_t NPERSON);

// The values the level-1 samplers read are finite: THETA (NPERSON), XRANDOM
// (NPERSON x NRSLOPE), XFIXED (NPERSON x NFIXED) and, where BETA is given,
// its rows (NLEVEL2 x NRANDOM) of the level-2 groups that hold persons.
void require_level1_inputs(const char* routine, const StructDims& d, int32_t NPERSON,
                           int32_t NLEVEL2, const double* GSIZE2, const double* THETA,
                           const double* XRANDOM, const double* XFIXED, const double* BETA);

// The values the level-2 samplers read are finite: WDESIGN ((NLEVEL2 *
// NRANDOM) x NGAMMA) and, where given, GAMMA (NGAMMA) and TPREC (NRANDOM x
// NRANDOM).
void require_level2_inputs(const char* routine, const StructDims& d, int32_t NLEVEL2,
                           const double* WDESIGN, const double* GAMMA, const double* TPREC);

// Where the regression design of the level-1 model, the random-part columns
// followed by the fixed-part columns (NPERSON x (NRANDOM + NFIXCOEF)), loses
// full column rank, judged on its cross-product as above; the column is
// counted in that order (0: it has full rank).
RankDefect regression_design_defect(const StructDims& d, const double* XRANDOM,
                                    const double* XFIXED, int32_t NPERSON);

// The name of column c (1-based) of that design, into text (64 bytes): "the
// random intercept", "XRANDOM column 2", "the fixed intercept", "XFIXED
// column 1".
void regression_column_name(const StructDims& d, int c, char* text);

}  // namespace zavok
