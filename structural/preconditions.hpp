// Preconditions of the structural samplers, checked before anything is
// written.  A broken precondition is refused with the platform's terminal
// error, naming the routine, the argument and the rule.
#pragma once

#include <cstdint>

namespace zavok {

// RANINT is 0 or 1, NRSLOPE and NFIXED are at least 0; with `need_ngamma`
// also NGAMMA >= NRANDOM.
void require_structure(const char* routine, const int32_t* STRUCTDIM, bool need_ngamma);

// NLEVEL2 >= 1 and the GSIZE2 values are whole numbers, not negative, that
// sum to NPERSON; with `allow_empty` false none of them is 0.
void require_level2_sizes(const char* routine, int32_t NLEVEL2, const double* GSIZE2,
                          int32_t NPERSON, bool allow_empty);

}  // namespace zavok
