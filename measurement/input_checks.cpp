/*
 * Turns inputs the threshold and randomized-response steps cannot use into a terminal error that
 * names the offending cell and its value. Threshold checking is split in two: one scan finds the
 * first bad cell without reporting it, and a wrapper reads that cell again to word the message.
 * The combined entry check runs finiteness tests first, then the threshold order, then the
 * hyper-means, so the first failure in that order is the one reported. Arrays are column-major
 * with one-based subscripts in the messages.
 */
#include "measurement/input_checks.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "platform/fortran.hpp"
#include "platform/terminal_error.hpp"
#include "platform/value_checks.hpp"

namespace zavok {

ThresholdDefect find_threshold_defect(const double* cutoff, const ThresholdCells& cells,
                                      double largest, bool three_equal) {
  const int64_t ncat = cells.cats;
  for (int64_t g = 1; g <= cells.groups; ++g) {
    for (int64_t l = 1; l <= cells.items; ++l) {
      const double lower = threshold_at(cutoff, cells, l, 1, g);
      const double upper = threshold_at(cutoff, cells, l, ncat + 1, g);
      // Written as a negated comparison so that a NaN bound fails too, while -inf below +inf
      // passes.
      if (!(lower < upper)) return {ThresholdDefect::bounds, l, 1, g};
      double below = lower;
      int equal = 1;  // free thresholds equal to this one, so far
      for (int64_t c = 2; c <= ncat; ++c) {
        const double t = threshold_at(cutoff, cells, l, c, g);
        // The first free threshold must lie strictly above the lower bound; later ones may equal
        // their neighbour.
        const bool inside = c == 2 ? t > below : t >= below;
        // The run restarts at 1 whenever the value changes: 0.5, 0.5, 0.5 at c = 2, 3, 4 counts 1,
        // 2, 3 and is reported at c = 4.
        equal = c > 2 && t == below ? equal + 1 : 1;
        if (three_equal && equal >= 3) return {ThresholdDefect::three_equal, l, c, g};
        // NaN fails the magnitude test, and so does an infinity when `largest` is finite, even
        // where the outer bound is itself infinite.
        if (!(std::fabs(t) <= largest && inside && t < upper)) {
          return {ThresholdDefect::order, l, c, g};
        }
        below = t;
      }
    }
  }
  return {};
}

void require_ordered_thresholds(const char* routine, const char* name, const double* cutoff,
                                const ThresholdCells& cells, double largest) {
  const ThresholdDefect d = find_threshold_defect(cutoff, cells, largest, true);
  // Must come before the reads below: without a defect l, c and g are 0, which would index outside
  // the array.
  if (d.kind == ThresholdDefect::none) return;
  auto name_cell = [&](int64_t c, char* text) {
    if (cells.slabs) {
      std::snprintf(text, 96, "%s(%lld,%lld,%lld)", name, static_cast<long long>(d.l),
                    static_cast<long long>(c), static_cast<long long>(d.g));
    } else {
      std::snprintf(text, 96, "%s(%lld,%lld)", name, static_cast<long long>(d.l),
                    static_cast<long long>(c));
    }
  };
  const double lower = threshold_at(cutoff, cells, d.l, 1, d.g);
  const double upper = threshold_at(cutoff, cells, d.l, cells.cats + 1, d.g);
  // For a bounds defect c is 1, so this equals `lower`.
  const double t = threshold_at(cutoff, cells, d.l, d.c, d.g);
  char cell[96], bound[96];
  name_cell(d.c, cell);
  switch (d.kind) {
    case ThresholdDefect::bounds:
      name_cell(cells.cats + 1, bound);
      platform::terminal_error(routine, "%s = %.17g, %s = %.17g: the outer bounds of an item "
                               "must be numbers, the lower below the upper",
                               cell, lower, bound, upper);
    case ThresholdDefect::three_equal:
      platform::terminal_error(routine, "%s = %.17g: three free thresholds of an item are "
                               "equal, which the threshold move cannot separate (two equal "
                               "neighbours are allowed)", cell, t);
    default:
      platform::terminal_error(routine, "%s = %.17g: the free thresholds of an item must be "
                               "finite (magnitude at most %g), in order (never decreasing) and "
                               "strictly inside its outer bounds %.17g and %.17g",
                               cell, t, largest, lower, upper);
  }
}

void require_threshold_inputs(const char* routine, const double* DISCR, const double* CUTOFF,
                              const double* THETA, const double* CUTOFFMEAN, int32_t nperson,
                              int32_t nitem, int32_t ncat, int32_t ngroup) {
  // The samplers count items, categories and groups in 16 bits.
  const int64_t items = std::max<int16_t>(ftn::low16(nitem), 0);
  // A count that is negative after the cut becomes 0, leaving nothing to visit.
  const int64_t groups = std::max<int16_t>(ftn::low16(ngroup), 0);
  const int64_t cats = ftn::low16(ncat);
  require_finite(routine, "DISCR", DISCR, Extent::block(groups, items, ngroup));
  require_finite(routine, "THETA", THETA, Extent::vector(nperson));
  if (cats < 2) return;  // refused by the sampler itself
  // The uncut NITEM and NCAT set the array strides; the cut counts only limit which cells are
  // visited.
  require_ordered_thresholds(routine, "CUTOFF", CUTOFF, {nitem, ncat, items, cats, groups, true},
                             DBL_MAX);
  if (CUTOFFMEAN != nullptr && groups >= 2) {
    // The free hyper-means, columns 2 to NCAT.
    for (int64_t c = 2; c <= cats; ++c) {
      for (int64_t l = 1; l <= items; ++l) {
        // Column-major offset: with NITEM = 5, cell (1,2) is element 5. Column 1 is never read.
        const double m = CUTOFFMEAN[(l - 1) + (c - 1) * nitem];
        if (std::isfinite(m)) continue;
        platform::terminal_error(routine, "CUTOFFMEAN(%lld,%lld) = %.17g: the value must be a "
                                 "finite number", static_cast<long long>(l),
                                 static_cast<long long>(c), m);
      }
    }
  }
}

void require_dichotomous_design(const char* routine, const double* RRDESIGN, int64_t nperson,
                                int64_t nitem) {
  // Each column holds NPERSON marks followed by three design cells; only those of column 1 are
  // read.
  const int64_t rows = nperson + 3;
  bool marked = false;
  for (int64_t l = 0; l < nitem && !marked; ++l) {
    // Any nonzero mark counts, including NaN.
    for (int64_t j = 0; j < nperson; ++j) marked = marked || RRDESIGN[j + l * rows] != 0.0;
  }
  // Without a mark the design cells are not examined, so they may hold anything.
  if (!marked) return;
  // With NPERSON = 100 these are rows 101, 102 and 103 in the one-based numbering of the messages.
  const double code = RRDESIGN[nperson], p1 = RRDESIGN[nperson + 1], p2 = RRDESIGN[nperson + 2];
  if (code == 0.0) {
    // p2 plays no part in this case and is not checked; a NaN p1 fails both comparisons.
    if (p1 > 0.0 && p1 < 1.0) return;
    platform::terminal_error(routine, "RRDESIGN(%lld,1) = p1 = %.17g: Warner's design needs a "
                             "probability p1 strictly between 0 and 1",
                             static_cast<long long>(nperson) + 2, p1);
  }
  if (code == 1.0) {
    // p1 may be exactly 0 here, unlike in Warner's design, but p2 may not.
    if (p1 >= 0.0 && p1 < 1.0 && p2 > 0.0 && p2 < 1.0) return;
    platform::terminal_error(routine, "RRDESIGN p1 = %.17g, p2 = %.17g: forced response needs "
                             "0 <= p1 < 1 and 0 < p2 < 1", p1, p2);
  }
  // Reached by every other code, such as 0.5 or NaN, since the comparisons above are exact.
  platform::terminal_error(routine, "RRDESIGN(%lld,1) = %.17g: the randomized-response design "
                           "code must be exactly 0 (Warner's design) or 1 (forced response)",
                           static_cast<long long>(nperson) + 1, code);
}

}  // namespace zavok
