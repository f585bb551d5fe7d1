/*
 * Scans the live state of a chain for the first value that has left its permitted range and ends
 * the run with one line about it. Both entries share find_runaway, which writes the offending
 * quantity into text, and end, which adds the iteration, the current step and a likely cause.
 * check returns quietly when the scan finds nothing, while fail ends the run in either case. The
 * flag ordering_ passes from the scan to end, so the scan has to come first.
 */
#include "driver/chain_watch.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "measurement/input_checks.hpp"
#include "measurement/measurement.hpp"
#include "platform/value_checks.hpp"

namespace zavok {
namespace {

// The first cell of x (extent e) that is not finite (or, with `positive`,
// not positive), named into text; false when there is none.
bool runaway_cell(const char* name, const double* x, const Extent& e, bool positive, char* text,
                  int size) {
  // c counts cells of the extent and is negative when none is bad; e.offset turns it into a
  // position in storage.
  const int64_t c = first_bad_cell(x, e, positive);
  if (c < 0) return false;
  char cell[80];
  cell_name(e, c, cell);
  std::snprintf(text, static_cast<std::size_t>(size), "%s%s = %.17g", name, cell,
                x[e.offset(c)]);
  return true;
}

}  // namespace

// The first hit wins, so the order of the tests decides which quantity is reported: abilities and
// item parameters first, then the structural arrays, then the precision and prediction derived for
// each person.
bool ChainWatch::find_runaway(char* text, int size) const noexcept {
  const ChainState& s = s_;
  if (runaway_cell("THETA", s.THETA, Extent::vector(s.np), false, text, size)) return true;
  if (runaway_cell("DISCR", s.DISCR, Extent::matrix(s.ng, s.ni), false, text, size)) return true;
  if (s.ncat == 1) {
    // Group 1's difficulties are the host's CUTOFF(1..NITEM).
    for (int64_t g = 1; g <= s.ng; ++g) {
      for (int64_t l = 1; l <= s.ni; ++l) {
        // Groups vary fastest: with ng = 2, item 3 of group 2 is at 1 + 2 * 2 = 5.
        const double b = s.DIFF[(g - 1) + (l - 1) * s.ng];
        if (std::isfinite(b)) continue;
        std::snprintf(text, static_cast<std::size_t>(size),
                      "the difficulty of item %lld in measurement group %lld = %.17g",
                      static_cast<long long>(l), static_cast<long long>(g), b);
        return true;
      }
    }
  } else {
    // Every item's free thresholds stay finite, in order and strictly inside
    // its fixed outer bounds: the order the entry checks hold them to.
    const ThresholdCells cells{s.ni, s.ncat, s.ni, s.ncat, s.ng, true};
    // The limit is DBL_MAX, not the tighter kLargestValue of the entry check, so a large but
    // finite threshold does not end a running chain.
    const ThresholdDefect d = find_threshold_defect(s.CUTOFF, cells, DBL_MAX, false);
    if (d.kind != ThresholdDefect::none) {
      const double t = threshold_at(s.CUTOFF, cells, d.l, d.c, d.g);
      std::snprintf(text, static_cast<std::size_t>(size),
                    "CUTOFF(%lld,%lld,%lld) = %.17g, out of the order of its item's thresholds "
                    "(outer bounds %.17g and %.17g)",
                    static_cast<long long>(d.l), static_cast<long long>(d.c),
                    static_cast<long long>(d.g), t, threshold_at(s.CUTOFF, cells, d.l, 1, d.g),
                    threshold_at(s.CUTOFF, cells, d.l, s.ncat + 1, d.g));
      // A finite t means the order was broken; a NaN or infinite t is an ordinary runaway and
      // leaves the choice of cause to the identification rule.
      ordering_ = std::isfinite(t);
      return true;
    }
  }
  if (*it_ < 2) return false;  // no structural draw yet: the structural arrays hold start values
  // A variance must also be positive: zero or less is reported like a value that is not finite.
  if (runaway_cell("SIGMA2", s.SIGMA2, Extent::vector(s.nl2), true, text, size)) return true;
  if (runaway_cell("ALPHA", s.ALPHA, Extent::vector(s.nfixcoef), false, text, size)) return true;
  // Without random coefficients these three arrays are not read.
  if (s.nrandom > 0) {
    if (runaway_cell("BETA", s.BETA, Extent::matrix(s.nl2, s.nrandom), false, text, size) ||
        runaway_cell("GAMMA", s.GAMMA, Extent::vector(s.ngamma), false, text, size) ||
        runaway_cell("TPREC", s.TPREC, Extent::matrix(s.nrandom, s.nrandom), false, text, size)) {
      return true;
    }
  }
  char cell[160];
  // The empty name leaves only the cell and its value, which complete the sentence below. A
  // separate buffer is needed because snprintf must not read from the array it writes to.
  if (runaway_cell("", s.PREC, Extent::vector(s.np), true, cell, sizeof cell)) {
    std::snprintf(text, static_cast<std::size_t>(size),
                  "the prior precision 1/SIGMA2 of the ability of person %s", cell);
    return true;
  }
  if (runaway_cell("", s.THETAPRED, Extent::vector(s.np), false, cell, sizeof cell)) {
    std::snprintf(text, static_cast<std::size_t>(size),
                  "the structural prediction of the ability of person %s", cell);
    return true;
  }
  return false;
}

void ChainWatch::end(const char* what) const noexcept {
  char text[1024];
  // True when the identification rule scales the abilities by their spread. The spread then cannot
  // drift freely, so the message blames thin data instead of the rule.
  const bool unit_fixed = adjust_spreads_abilities(static_cast<int32_t>(s_.ncat),
                                                   static_cast<int32_t>(s_.ng), s_.identrule,
                                                   s_.commonvar);
  char cause[400];
  // Tested before the rule, since a threshold past its bound has its own cause whichever rule is
  // in force.
  if (ordering_) {
    std::snprintf(cause, sizeof cause,
                  "likely cause: a threshold was moved past a fixed outer bound (the centring of "
                  "the thresholds shifts every free threshold, not the bounds): pass the outer "
                  "bounds -inf and +inf, or far outside the thresholds");
  } else if (unit_fixed) {
    std::snprintf(cause, sizeof cause,
                  "likely cause: some parameter has too little information in the data (an item, "
                  "a measurement group or a level-2 group with few responses, a covariate that "
                  "hardly varies), and its chain ran off");
  } else {
    std::snprintf(cause, sizeof cause,
                  "likely cause: identification rule %d does not set the spread of the "
                  "abilities, and the spread of the abilities and the discriminations drifted "
                  "against each other; a rule that standardises the abilities holds them",
                  s_.identrule);
  }
  // snprintf cuts an overlong line to fit text, and the cause comes last, so it is the part that
  // would be shortened.
  std::snprintf(text, sizeof text, "iteration %d, %s: %s: the chain has left %s; %s",
                static_cast<int>(*it_), step_, what,
                ordering_ ? "the thresholds' order" : "the finite numbers", cause);
  platform::fatal_message("ZAVOK", text);
}

void ChainWatch::check() const noexcept {
  char what[256];
  if (find_runaway(what, sizeof what)) end(what);
}

// Scans the state first, because a bad value already in the chain says more than the refusal it
// led to. Only when the scan finds nothing does the refusal itself supply the words, and source is
// named just for a platform operation.
void ChainWatch::fail(const char* source, const char* message, bool platform_operation) noexcept {
  char what[800];
  if (!find_runaway(what, sizeof what)) {
    if (platform_operation) {
      std::snprintf(what, sizeof what, "%s: %s", source, message);
    } else {
      std::snprintf(what, sizeof what, "a value drawn there is not one the next draw can take");
    }
  }
  end(what);
}

}  // namespace zavok
