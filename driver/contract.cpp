#include "driver/contract.hpp"

#include <cmath>
#include <cstdio>

#include "driver/options.hpp"
#include "driver/summaries.hpp"
#include "measurement/input_checks.hpp"
#include "measurement/measurement.hpp"
#include "platform/fortran.hpp"
#include "platform/row_checks.hpp"
#include "platform/terminal_error.hpp"
#include "platform/value_checks.hpp"
#include "platform/work_array.hpp"
#include "structural/designs.hpp"
#include "structural/pivots.hpp"
#include "structural/preconditions.hpp"
#include "structural/structural.hpp"

namespace zavok {
namespace {

using ftn::Mat;
using platform::terminal_error;

constexpr const char* kRoutine = "ZAVOK";
constexpr int32_t kLargestCount = 32767;  // the loops count in 16 bits
constexpr const char* kStart = "a start value";
constexpr const char* kCovariate = "a covariate";

bool whole(double x) { return x == std::floor(x); }

// The sizes as the host passed them, and what the options and STRUCTDIM
// make of them.
struct Contract {
  const Host& h;
  int32_t np, ni, ncat, ng, niter, nl2, ntestlet;
  StructDims d;
  Options o;
  bool dichotomous;

  explicit Contract(const Host& host)
      : h(host),
        np(*host.NPERSON),
        ni(*host.NITEM),
        ncat(*host.NCAT),
        ng(*host.NGROUP),
        niter(*host.NITER),
        nl2(*host.NLEVEL2),
        ntestlet(*host.NTESTLET),
        d(StructDims::of(host.STRUCTDIM)),
        o(),
        dichotomous(*host.NCAT == 1) {}

  void counts() const;
  void options() const;
  void measurement_groups() const;
  void responses() const;
  void randomized_responses() const;
  void thresholds() const;
  void item_start_values() const;
  void testlets() const;
  void structural() const;
  void structural_start_values() const;
};

void require_count(const char* name, int32_t n, int32_t least, const char* why) {
  if (n >= least && n <= kLargestCount) return;
  terminal_error(kRoutine, "%s = %d: it must lie from %d to %d (%s)", name, n, least, kLargestCount,
                 why);
}

void Contract::counts() const {
  require_count("NITER", niter, 1, "TRACE needs a row 1 for the options; the iterations are "
                "counted in 16 bits");
  require_count("NPERSON", np, 1, "persons are counted in 16 bits");
  require_count("NITEM", ni, 1, "items are counted in 16 bits");
  if (ncat < 1 || ncat > kLargestCount) {
    terminal_error(kRoutine, "NCAT = %d: 1 selects dichotomous items, and graded items have 2 "
                   "to %d categories", ncat, kLargestCount);
  }
  require_count("NGROUP", ng, 1, "there must be at least one measurement group");
  if (nl2 > kLargestCount) {
    require_count("NLEVEL2", nl2, 0, "level-2 groups are counted in 16 bits");
  }
  if (ntestlet > kLargestCount) {
    require_count("NTESTLET", ntestlet, 0, "testlets are counted in 16 bits");
  }
  static const char* const cells[] = {"STRUCTDIM(1) = RANINT", "STRUCTDIM(2) = NRSLOPE",
                                      "STRUCTDIM(3) = NFIXED", "STRUCTDIM(4) = NGAMMA"};
  for (int c = 0; c < 4; ++c) {
    if (h.STRUCTDIM[c] > kLargestCount) {
      require_count(cells[c], h.STRUCTDIM[c], 0, "the coefficients are counted in 16 bits");
    }
  }
}

// SD0 sets the scale of the abilities wherever they are placed or rescaled,
// and MEAN0 their location wherever they are placed: a scale of 0 collapses
// every ability onto MEAN0 (or leaves them without spread), a negative one
// mirrors the scale in every iteration, and neither gives an estimate.  The
// running means average the iterations from BURNIN on, so BURNIN must leave
// at least one iteration and survive the 16-bit cut of its test.
void Contract::options() const {
  const AbilityScale use = adjust_ability_scale(ncat, ng, o.IDENTRULE, o.COMMONVAR);
  if ((use.placed || use.rescaled) && !(o.SD0 > 0.0 && o.SD0 <= kLargestValue)) {
    terminal_error(kRoutine, "SD0 = %.17g: identification rule %d sets the scale of the abilities "
                   "by SD0, which must be a positive finite number of at most %g", o.SD0,
                   o.IDENTRULE, kLargestValue);
  }
  if (use.placed && !(std::fabs(o.MEAN0) <= kLargestValue)) {
    terminal_error(kRoutine, "MEAN0 = %.17g: identification rule %d sets the location of the "
                   "abilities by MEAN0, which must be a finite number of magnitude at most %g",
                   o.MEAN0, o.IDENTRULE, kLargestValue);
  }
  if (!(o.BURNIN > -32769.0 && o.BURNIN <= static_cast<double>(niter))) {
    terminal_error(kRoutine, "BURNIN = %.17g: the posterior means average the iterations from "
                   "BURNIN on, so it must be a number from -32768 to NITER = %d", o.BURNIN,
                   niter);
  }
  if (np < 2 && adjust_spreads_abilities(ncat, ng, o.IDENTRULE, o.COMMONVAR)) {
    terminal_error(kRoutine, "NPERSON = %d: identification rule %d scales the abilities by their "
                   "spread, which needs at least 2 persons", np, o.IDENTRULE);
  }
}

// With two or more groups every routine takes each group's persons from
// GROUPSIZE, so the sizes must cover the persons exactly; with one group the
// item steps set GROUPSIZE(1) to NPERSON, and until then its rows must lie
// within the persons, as every measurement routine walks them.
void Contract::measurement_groups() const {
  if (ng >= 2) {
    double sum = 0.0;
    for (int32_t g = 1; g <= ng; ++g) {
      const double n = h.GROUPSIZE[g - 1];
      if (!(n >= 0.0) || !whole(n)) {
        terminal_error(kRoutine, "GROUPSIZE(%d) = %.17g: the size of a measurement group must be "
                       "a whole number, not negative", g, n);
      }
      sum += n;
    }
    if (sum != static_cast<double>(np)) {
      terminal_error(kRoutine, "GROUPSIZE sums to %.17g: with two or more measurement groups the "
                     "group sizes must sum to NPERSON = %d", sum, np);
    }
    return;
  }
  const double n = h.GROUPSIZE[0];
  const ftn::Rows rows = ftn::group_rows(h.GROUPSIZE, 1);
  require_rows_within(kRoutine, "GROUPSIZE", 1, n, rows, np);
  const int16_t cut = ftn::int16(n);
  require_rows_within(kRoutine, "GROUPSIZE", 1, n, {1, cut > 0 ? cut : 0}, np);
}

// Every cell is exactly one of the codes of its item type: 0 or 1, or a
// whole category from 1 to NCAT; 9 marks a missing response.  A value that
// the 16-bit cut of the codes would read as a code (0.5, 65537, 9.7) is no
// code at all.  At least one response must be observed.
void Contract::responses() const {
  const Mat<const double> response(h.RESPONSE, np);
  int64_t observed = 0;
  for (int64_t l = 1; l <= ni; ++l) {
    for (int64_t j = 1; j <= np; ++j) {
      const double y = response(j, l);
      if (y == 9.0) continue;
      ++observed;
      if (dichotomous) {
        if (y == 0.0 || y == 1.0) continue;
        terminal_error(kRoutine, "RESPONSE(%lld,%lld) = %.17g: a response of a dichotomous item "
                       "must be exactly 0 or 1, or 9 for a missing one",
                       static_cast<long long>(j), static_cast<long long>(l), y);
      }
      if (y >= 1.0 && y <= ncat && whole(y)) continue;
      terminal_error(kRoutine, "RESPONSE(%lld,%lld) = %.17g: a response of a graded item must be "
                     "a whole category from 1 to NCAT = %d, or 9 for a missing one",
                     static_cast<long long>(j), static_cast<long long>(l), y, ncat);
    }
  }
  if (observed == 0) {
    terminal_error(kRoutine, "RESPONSE holds no observed response (every cell is 9): the model "
                   "has no data to estimate from");
  }
}

// The mark of every observed cell is exactly 0 or 1.  Once a cell is marked
// the design must give every randomized cell a recorded answer of positive
// probability: with dichotomous items Warner's design (code 0) needs
// 0 < p1 < 1 and forced response (code 1) 0 <= p1 < 1 and 0 < p2 < 1; the
// graded threshold steps count every cell with a mark other than 0 with
// the forced-response probabilities, which must lie in [0, 1], not both 0.
void Contract::randomized_responses() const {
  const int64_t rows = int64_t{np} + 3;
  const Mat<const double> rr(h.RRDESIGN, rows), response(h.RESPONSE, np);
  bool marked = false;
  for (int64_t l = 1; l <= ni; ++l) {
    for (int64_t j = 1; j <= np; ++j) {
      const double mark = rr(j, l);
      marked = marked || mark != 0.0;
      if (response(j, l) == 9.0 || mark == 0.0 || mark == 1.0) continue;
      terminal_error(kRoutine, "RRDESIGN(%lld,%lld) = %.17g: the randomized-response mark of an "
                     "observed response must be exactly 0 or 1",
                     static_cast<long long>(j), static_cast<long long>(l), mark);
    }
  }
  if (!marked) return;
  const double p1 = rr(np + 2, 1), p2 = rr(np + 3, 1);
  if (!dichotomous) {
    if (p1 >= 0.0 && p1 <= 1.0 && p2 >= 0.0 && p2 <= 1.0 && p1 + p2 > 0.0) return;
    terminal_error(kRoutine, "RRDESIGN p1 = %.17g, p2 = %.17g: with randomized graded responses "
                   "the forced-response probabilities must lie in [0, 1], not both 0", p1, p2);
  }
  require_dichotomous_design(kRoutine, h.RRDESIGN, np, ni);
}

// Graded items: in every item and group the outer bounds are numbers (they
// may be infinite) with the lower below the upper, and the free thresholds
// are finite, never decreasing, and strictly inside the bounds; equal
// neighbours are allowed, the move separates them.  Dichotomous items: the
// difficulties in the first NITEM cells are start values.
void Contract::thresholds() const {
  if (dichotomous) {
    require_in_range(kRoutine, "CUTOFF", h.CUTOFF, Extent::vector(ni), "a start difficulty");
    return;
  }
  require_in_range(kRoutine, "CUTOFFHAT", h.CUTOFFHAT,
                   Extent::cube(ni, int64_t{ncat} - 1, ng), "an entry value of a running mean");
  require_ordered_thresholds(kRoutine, "CUTOFF", h.CUTOFF, {ni, ncat, ni, ncat, ng, true},
                             kLargestValue);
}

// The start values and the entry values of the running means that the
// item side reads.
void Contract::item_start_values() const {
  require_in_range(kRoutine, "THETA", h.THETA, Extent::vector(np), kStart);
  require_in_range(kRoutine, "DISCR", h.DISCR, Extent::matrix(ng, ni), kStart);
  require_in_range(kRoutine, "DISCRHAT", h.DISCRHAT, Extent::matrix(ng, ni),
                   "an entry value of a running mean");
  if (!dichotomous) return;
  require_in_range(kRoutine, "DIFFHAT", h.DIFFHAT, Extent::matrix(ng, ni),
                   "an entry value of a running mean");
  // The item log-likelihood of iteration 1 takes the start residual
  // variance of each measurement group.
  if (ng > nl2) {
    terminal_error(kRoutine, "NGROUP = %d exceeds NLEVEL2 = %d: the item log-likelihood takes "
                   "the residual variance SIGMA2 at each person's measurement group", ng, nl2);
  }
  require_positive(kRoutine, "SIGMA2", h.SIGMA2, Extent::vector(ng), "a start residual variance");
  require_in_range(kRoutine, "SIGMA2", h.SIGMA2, Extent::vector(ng), "a start residual variance");
}

// Testlets (dichotomous items, NTESTLET above 1): sizes that are whole
// numbers from 0 to 127 (they pass through a signed byte), consecutive runs
// of items within NITEM, and start effects in range where they are read.
void Contract::testlets() const {
  if (!dichotomous || ntestlet <= 1) return;
  if (ntestlet > niter) {
    terminal_error(kRoutine, "NTESTLET = %d exceeds NITER = %d: the testlet sizes are read from "
                   "rows 1 to NTESTLET of TESTLETTRACE", ntestlet, niter);
  }
  const Mat<const double> trace(h.TESTLETTRACE, niter);
  int64_t last = 0;
  for (int64_t c = 1; c <= ntestlet; ++c) {
    const double n = trace(c, 1);
    if (!(n >= 0.0 && n <= 127.0) || !whole(n)) {
      terminal_error(kRoutine, "TESTLETTRACE(%lld,1) = %.17g: a testlet size must be a whole "
                     "number from 0 to 127", static_cast<long long>(c), n);
    }
    last += static_cast<int64_t>(n);
    if (last > ni) {
      terminal_error(kRoutine, "TESTLETTRACE(%lld,1) = %.17g: testlet %lld ends at item %lld, "
                     "beyond NITEM = %d (testlets are consecutive runs of items from item 1)",
                     static_cast<long long>(c), n, static_cast<long long>(c),
                     static_cast<long long>(last), ni);
    }
  }
  if (np >= niter) return;  // the effects start at 0
  for (int64_t c = 1; c <= ntestlet; ++c) {
    for (int64_t i = 1; i <= np; ++i) {
      const double e = trace(i, c + 1);
      if (std::fabs(e) <= kLargestValue) continue;
      terminal_error(kRoutine, "TESTLETTRACE(%lld,%lld) = %.17g: a start testlet effect must be a "
                     "finite number of magnitude at most %g", static_cast<long long>(i),
                     static_cast<long long>(c + 1), e, kLargestValue);
    }
  }
}

// What the structural steps read: the structure, the level-2 sizes, the
// covariates, the start values of the random coefficients, the level-2
// coefficients and the precision matrix, the regression design of full
// column rank and the stacked level-2 design of full column rank.
void Contract::structural() const {
  const int16_t iterations = static_cast<int16_t>(niter);
  if (d.NRANDOM > 0 && d.NGAMMA < d.NRANDOM) {
    terminal_error(kRoutine, "STRUCTDIM(4) = NGAMMA = %d: the level-2 design needs at least "
                   "NRANDOM = %d columns", d.NGAMMA, d.NRANDOM);
  }
  if (iterations < 2) return;  // no structural step

  const bool plug_in = o.BURNIN > 50.0 && static_cast<double>(iterations) > o.BURNIN &&
                       plug_in_totals_formed(ng, nl2);
  require_structure(kRoutine, h.STRUCTDIM, d.NRANDOM != 0 || plug_in);
  require_level2_sizes(kRoutine, nl2, h.GSIZE2, np, o.COMMONVAR == 1);
  require_in_range(kRoutine, "XRANDOM", h.XRANDOM, Extent::matrix(np, d.NRSLOPE), kCovariate);
  require_in_range(kRoutine, "XFIXED", h.XFIXED, Extent::matrix(np, d.NFIXED), kCovariate);
  structural_start_values();

  if (d.NFIXCOEF >= 1) require_fixed_design_rank(kRoutine, h.STRUCTDIM, h.XFIXED, np);
  const RankDefect defect = regression_design_defect(d, h.XRANDOM, h.XFIXED, np);
  if (defect.column != 0) {
    char column[64];
    regression_column_name(d, defect.column, column);
    terminal_error(kRoutine, "the regression design of the abilities (the random-part columns, "
                   "then the fixed-part columns) has no full column rank: %s %s", column,
                   defect.kind == RankDefect::zero
                       ? "is 0 for every person"
                       : "is, to within rounding, a linear combination of the columns before it "
                         "(a covariate that does not vary, or one that repeats another)");
  }

  const int q = d.NRANDOM;
  if (q < 1) return;
  // The stacked level-2 design, NLEVEL2*NRANDOM rows and NGAMMA columns.
  const int64_t rows = int64_t{nl2} * q;
  const int s = d.NGAMMA;
  platform::Work<double> w(static_cast<std::size_t>(rows * s) + 1, 0.0);
  int32_t nlevel2 = nl2;
  BUILDW(&nlevel2, h.STRUCTDIM, h.WSELECT, h.WLEVEL2, w.data());
  platform::Work<double> m(static_cast<std::size_t>(s) * s, 0.0), work(m.size());
  for (int c = 0; c < s; ++c) {
    for (int r = 0; r < s; ++r) {
      for (int64_t k = 0; k < rows; ++k) m[r + c * s] += w[k + r * rows] * w[k + c * rows];
    }
  }
  if (const RankDefect level2 = rank_defect(s, rows, m.data(), work.data()); level2.column != 0) {
    terminal_error(kRoutine, "the level-2 design (WLEVEL2 selected by WSELECT) does not have full "
                   "column rank NGAMMA = %d: column %d of it is 0 or, to within rounding, a "
                   "linear combination of the columns before it (too few level-2 groups, or a "
                   "group covariate that does not vary over them)", s, level2.column);
  }
}

// The start values of the structural step: BETA (read by the first draw of
// the fixed coefficients and the residual variances), GAMMA and TPREC (read
// by the first draw of BETA), and the group covariates that WSELECT selects.
void Contract::structural_start_values() const {
  const int q = d.NRANDOM;
  if (q < 1) return;
  require_in_range(kRoutine, "BETA", h.BETA, Extent::matrix(nl2, q), kStart);
  require_in_range(kRoutine, "GAMMA", h.GAMMA, Extent::vector(d.NGAMMA), kStart);
  require_in_range(kRoutine, "TPREC", h.TPREC, Extent::matrix(q, q), kStart);
  platform::Work<double> sym(static_cast<std::size_t>(q) * q);
  if (const int weak = first_weak_pivot_of_symmetric_part(q, h.TPREC, sym.data()); weak != 0) {
    terminal_error(kRoutine, "TPREC is not positive definite (Cholesky pivot %d of its "
                   "symmetric part is not positive): it must be a precision matrix", weak);
  }
  const int covariates = d.NGAMMA - q;
  const Mat<const int32_t> select(h.WSELECT, q);
  const Mat<const double> wlevel2(h.WLEVEL2, nl2);
  for (int e = 1; e <= covariates; ++e) {
    bool used = false;
    for (int k = 1; k <= q; ++k) used = used || select(k, e) == 1;
    if (!used) continue;
    for (int64_t j = 1; j <= nl2; ++j) {
      if (std::fabs(wlevel2(j, e)) <= kLargestValue) continue;
      terminal_error(kRoutine, "WLEVEL2(%lld,%d) = %.17g: a covariate must be a finite number of "
                     "magnitude at most %g", static_cast<long long>(j), e, wlevel2(j, e),
                     kLargestValue);
    }
  }
}

}  // namespace

void require_contract(const Host& h) {
  Contract c(h);
  c.counts();
  c.o = read_options(h.TRACE, c.niter);
  c.options();
  c.measurement_groups();
  c.responses();
  c.randomized_responses();
  if (!c.dichotomous && c.ng == 1 && c.o.IDENTRULE == 2) {
    // Rule 2 with one group of graded items anchors the first threshold of
    // item 1 at 0 after every threshold step: item 1's thresholds can be in
    // order only when 0 lies strictly between its outer bounds.
    const double lower = h.CUTOFF[0], upper = h.CUTOFF[int64_t{c.ncat} * c.ni];
    if (!(lower < 0.0 && 0.0 < upper)) {
      terminal_error(kRoutine, "CUTOFF(1,1,1) = %.17g, CUTOFF(1,%lld,1) = %.17g: identification "
                     "rule 2 with one group anchors the first threshold of item 1 at 0, which "
                     "must lie strictly between item 1's outer bounds",
                     lower, static_cast<long long>(c.ncat) + 1, upper);
    }
  }
  c.thresholds();
  c.item_start_values();
  c.testlets();
  c.structural();
}

}  // namespace zavok
