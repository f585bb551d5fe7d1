// Rules on the measurement model's inputs that ZAVOK and the exported
// samplers check at their entry, before anything is written.
#pragma once

#include <cstdint>

namespace zavok {

// The thresholds of every item (and, with `slabs`, every group: NITEM x
// (NCAT+1) x NGROUP, else NITEM x (NCAT+1)): the outer bounds are numbers,
// possibly infinite, the lower below the upper; the free thresholds are
// finite, at most `largest` in magnitude, never decreasing, and strictly
// inside the bounds.  Equal neighbours are allowed: the move separates them.
void require_ordered_thresholds(const char* routine, const char* name, const double* cutoff,
                                int64_t nitem, int64_t ncat, int64_t ngroup, bool slabs,
                                double largest);

// Dichotomous items: once some cell of RRDESIGN is marked, the design gives
// every randomized answer a positive probability: the code is exactly 0
// (Warner's design, 0 < p1 < 1) or exactly 1 (forced response, 0 <= p1 < 1
// and 0 < p2 < 1).
void require_dichotomous_design(const char* routine, const double* RRDESIGN, int64_t nperson,
                                int64_t nitem);

}  // namespace zavok
