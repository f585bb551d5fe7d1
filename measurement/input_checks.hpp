// Rules on the measurement model's inputs that ZAVOK and the exported
// samplers check at their entry, before anything is written.
#pragma once

#include <cstdint>

namespace zavok {

// The thresholds of items 1 to `items` with `cats` categories (and, with
// `slabs`, of groups 1 to `groups`) in an array of NITEM x (NCAT+1) x
// NGROUP cells (NITEM x (NCAT+1) without slabs): the outer bounds are
// numbers, possibly infinite, the lower below the upper; the free thresholds
// are finite, at most `largest` in magnitude, never decreasing, and strictly
// inside the bounds.  Two equal neighbours are allowed: the move separates
// them.  Three equal free thresholds are not: the move's reverse sweep can
// never return to them, so no proposal is ever accepted and they stay.
struct ThresholdCells {
  int64_t nitem, ncat;          // the array's NITEM and NCAT
  int64_t items, cats, groups;  // what the routine visits
  bool slabs;
};
void require_ordered_thresholds(const char* routine, const char* name, const double* cutoff,
                                const ThresholdCells& cells, double largest);

// The first cell (l, c, g) that breaks that order, and how: outer bounds
// that do not enclose anything (c = 1), a third equal free threshold in a
// row (only looked for with `three_equal`), or a free threshold out of order,
// not finite or beyond `largest`.
struct ThresholdDefect {
  enum Kind { none, bounds, three_equal, order } kind = none;
  int64_t l = 0, c = 0, g = 0;
};
ThresholdDefect find_threshold_defect(const double* cutoff, const ThresholdCells& cells,
                                      double largest, bool three_equal);

// Threshold (l, c, g) of an array of NITEM x (NCAT+1) x NGROUP cells.
inline double threshold_at(const double* cutoff, const ThresholdCells& cells, int64_t l,
                           int64_t c, int64_t g) {
  return cutoff[(l - 1) + ((c - 1) + (g - 1) * (cells.ncat + 1)) * cells.nitem];
}

// What every threshold sampler reads of the model: DISCR (NGROUP x NITEM)
// and THETA (NPERSON) finite, the thresholds CUTOFF ordered as above and,
// where given (two or more groups), the free hyper-means CUTOFFMEAN finite.
void require_threshold_inputs(const char* routine, const double* DISCR, const double* CUTOFF,
                              const double* THETA, const double* CUTOFFMEAN, int32_t nperson,
                              int32_t nitem, int32_t ncat, int32_t ngroup);

// Dichotomous items: once some cell of RRDESIGN is marked, the design gives
// every randomized answer a positive probability: the code is exactly 0
// (Warner's design, 0 < p1 < 1) or exactly 1 (forced response, 0 <= p1 < 1
// and 0 < p2 < 1).
void require_dichotomous_design(const char* routine, const double* RRDESIGN, int64_t nperson,
                                int64_t nitem);

}  // namespace zavok
