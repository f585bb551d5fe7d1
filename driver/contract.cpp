#include "driver/contract.hpp"

#include <cmath>

#include "driver/options.hpp"
#include "driver/summaries.hpp"
#include "measurement/measurement.hpp"
#include "platform/fortran.hpp"
#include "platform/row_checks.hpp"
#include "platform/terminal_error.hpp"
#include "platform/work_array.hpp"
#include "structural/designs.hpp"
#include "structural/pivots.hpp"
#include "structural/preconditions.hpp"
#include "structural/structural.hpp"

namespace zavok {
namespace {

using ftn::INT;
using ftn::int16;
using ftn::low16;
using ftn::Mat;
using platform::terminal_error;

constexpr const char* kRoutine = "ZAVOK";

// The person rows as every measurement routine takes them: uncut, cut to 16
// bits, and the effective-ability vectors of the item steps (the group's
// size truncated, from its first row).
void require_measurement_rows(const ContractArgs& a) {
  require_group_rows(kRoutine, "GROUPSIZE", a.GROUPSIZE, a.NGROUP, a.NPERSON, false);
  require_group_rows(kRoutine, "GROUPSIZE", a.GROUPSIZE, low16(a.NGROUP), a.NPERSON, true);
  ftn::GroupWalk walk(a.GROUPSIZE);
  for (int64_t g = 1; g <= a.NGROUP; ++g) {
    const ftn::Rows rows = walk.next();
    const int16_t n = int16(a.GROUPSIZE[g - 1]);
    const ftn::Rows vector{rows.first, rows.first + (n > 0 ? n : 0) - 1};
    require_rows_within(kRoutine, "GROUPSIZE", g, a.GROUPSIZE[g - 1], vector, a.NPERSON);
  }
}

// Every observed response is one the latent-response step can draw from: 0
// or 1 for dichotomous items; for graded items a category from 1 to NCAT
// with a randomized-response mark of exactly 0 or 1.
void require_responses(const ContractArgs& a) {
  const Mat<const double> response(a.RESPONSE, a.NPERSON);
  const Mat<const double> rr(a.RRDESIGN, int64_t{a.NPERSON} + 3);
  const int16_t items = low16(a.NITEM);
  ftn::GroupWalk walk(a.GROUPSIZE);
  for (int64_t g = 1; g <= low16(a.NGROUP); ++g) {
    const ftn::Rows rows = ftn::cut16(walk.next());
    for (int64_t j = rows.first; j <= rows.last; ++j) {
      for (int64_t l = 1; l <= items; ++l) {
        const double y = response(j, l);
        if (missing_response(y)) continue;
        if (a.NCAT == 1) {
          if (int16(y) != 0 && int16(y) != 1) {
            terminal_error(kRoutine, "RESPONSE(%lld,%lld) = %.17g: an observed response of a "
                           "dichotomous item must be 0 or 1 (9 marks a missing one)",
                           static_cast<long long>(j), static_cast<long long>(l), y);
          }
          continue;
        }
        if (INT(y) < 1 || INT(y) > a.NCAT) {
          terminal_error(kRoutine, "RESPONSE(%lld,%lld) = %.17g: an observed response must be a "
                         "category from 1 to NCAT = %d (9 marks a missing one)",
                         static_cast<long long>(j), static_cast<long long>(l), y, a.NCAT);
        }
        if (rr(j, l) != 0.0 && rr(j, l) != 1.0) {
          terminal_error(kRoutine, "RRDESIGN(%lld,%lld) = %.17g: the mark of an observed graded "
                         "response must be exactly 0 or 1",
                         static_cast<long long>(j), static_cast<long long>(l), rr(j, l));
        }
      }
    }
  }
}

// The threshold step counts every cell with a mark other than 0 as
// randomized, with the forced-response probabilities p1 and p2.
void require_forced_response(const ContractArgs& a) {
  const int64_t np = a.NPERSON;
  const Mat<const double> rr(a.RRDESIGN, np + 3);
  const double p1 = rr(np + 2, 1), p2 = rr(np + 3, 1);
  if (p1 >= 0.0 && p1 <= 1.0 && p2 >= 0.0 && p2 <= 1.0 && p1 + p2 > 0.0) return;
  auto marked = [&](ftn::Rows rows) {
    for (int64_t l = 1; l <= low16(a.NITEM); ++l) {
      for (int64_t i = rows.first; i <= rows.last; ++i) {
        if (rr(i, l) != 0.0) return true;
      }
    }
    return false;
  };
  bool any = false;
  if (a.NGROUP >= 2) {
    ftn::GroupWalk walk(a.GROUPSIZE);
    for (int64_t g = 1; g <= low16(a.NGROUP); ++g) any = any || marked(ftn::cut16(walk.next()));
  } else {
    any = marked({1, low16(a.NPERSON)});
  }
  if (any) {
    terminal_error(kRoutine, "RRDESIGN p1 = %.17g, p2 = %.17g: with randomized graded responses "
                   "the forced-response probabilities must lie in [0, 1], not both 0", p1, p2);
  }
}

// Identification rule 2 with one group of graded items anchors the first
// threshold of item 1 at 0 after every threshold step: item 1's thresholds
// can be in order only when 0 lies strictly between its outer bounds.
void require_anchor_within_bounds(const ContractArgs& a) {
  const double lower = a.CUTOFF[0], upper = a.CUTOFF[int64_t{a.NCAT} * a.NITEM];
  if (lower < 0.0 && 0.0 < upper) return;
  terminal_error(kRoutine, "CUTOFF(1,1,1) = %.17g, CUTOFF(1,%lld,1) = %.17g: identification rule "
                 "2 with one group anchors the first threshold of item 1 at 0, which must lie "
                 "strictly between item 1's outer bounds",
                 lower, static_cast<long long>(a.NCAT) + 1, upper);
}

void require_testlets(const ContractArgs& a) {
  const Mat<const double> trace(a.TESTLETTRACE, a.NITER);
  platform::Work<int32_t> sizes(static_cast<std::size_t>(a.NTESTLET));
  for (int64_t c = 1; c <= a.NTESTLET; ++c) sizes[c - 1] = ftn::int8(trace(c, 1));
  require_testlet_layout(kRoutine, a.NPERSON, a.NITEM, a.NTESTLET, sizes.data());
}

// What the first structural step reads of the host's start values and
// designs: TPREC a precision matrix, the fixed-part design and the stacked
// level-2 design of full column rank.
void require_structural_start(const ContractArgs& a) {
  const StructDims d = StructDims::of(a.STRUCTDIM);
  if (d.NFIXED - d.RANINT >= 0) {
    if (a.NPERSON < 1) {
      terminal_error(kRoutine, "NPERSON = %d: the fixed coefficients need at least one person",
                     a.NPERSON);
    }
    require_fixed_design_rank(kRoutine, a.STRUCTDIM, a.XFIXED, a.NPERSON);
  }
  const int q = d.NRANDOM;
  if (q < 1) return;
  platform::Work<double> sym(static_cast<std::size_t>(q) * q);
  if (const int weak = first_weak_pivot_of_symmetric_part(q, a.TPREC, sym.data()); weak != 0) {
    terminal_error(kRoutine, "TPREC is not positive definite (Cholesky pivot %d of its "
                   "symmetric part is not positive): it must be a precision matrix", weak);
  }
  // The stacked design, NLEVEL2*NRANDOM rows and NGAMMA columns.
  const int64_t rows = int64_t{a.NLEVEL2} * q;
  const int s = d.NGAMMA;
  platform::Work<double> w(static_cast<std::size_t>(rows * s) + 1, 0.0);
  int32_t nlevel2 = a.NLEVEL2;
  BUILDW(&nlevel2, a.STRUCTDIM, a.WSELECT, a.WLEVEL2, w.data());
  platform::Work<double> m(static_cast<std::size_t>(s) * s, 0.0), work(m.size());
  for (int c = 0; c < s; ++c) {
    for (int r = 0; r < s; ++r) {
      for (int64_t k = 0; k < rows; ++k) m[r + c * s] += w[k + r * rows] * w[k + c * rows];
    }
  }
  if (const RankDefect defect = rank_defect(s, rows, m.data(), work.data()); defect.column != 0) {
    terminal_error(kRoutine, "the level-2 design (WLEVEL2 selected by WSELECT) does not have full "
                   "column rank NGAMMA = %d: column %d of it is 0 or, to within rounding, a "
                   "linear combination of the columns before it (too few level-2 groups, or a "
                   "group covariate that does not vary over them)", s, defect.column);
  }
}

// SD0 sets the scale of the abilities wherever they are placed or rescaled,
// and MEAN0 their location wherever they are placed: a scale of 0 collapses
// every ability onto MEAN0 (or leaves them without spread), a negative one
// mirrors the scale in every iteration, and neither gives an estimate.
void require_ability_scale(const Options& o, int32_t ncat, int32_t ngroup) {
  const AbilityScale use = adjust_ability_scale(ncat, ngroup, o.IDENTRULE, o.COMMONVAR);
  if ((use.placed || use.rescaled) && !(o.SD0 > 0.0 && o.SD0 < HUGE_VAL)) {
    terminal_error(kRoutine, "SD0 = %.17g: identification rule %d sets the scale of the abilities "
                   "by SD0, which must be a positive finite number", o.SD0, o.IDENTRULE);
  }
  if (use.placed && !std::isfinite(o.MEAN0)) {
    terminal_error(kRoutine, "MEAN0 = %.17g: identification rule %d sets the location of the "
                   "abilities by MEAN0, which must be a finite number", o.MEAN0, o.IDENTRULE);
  }
}

}  // namespace

void require_contract(const ContractArgs& a) {
  if (a.NITER < 1) {
    terminal_error(kRoutine, "NITER = %d: TRACE needs a row 1 for the options, and every trace "
                   "at least one row", a.NITER);
  }
  const int16_t iterations = low16(a.NITER);
  if (iterations < 1) return;  // NITER cut to 16 bits: only the start-up and the write-back run
  const Options o = read_options(a.TRACE, a.NITER);
  const bool dichotomous = a.NCAT == 1;
  const StructDims d = StructDims::of(a.STRUCTDIM);

  if (a.NCAT < 1) {
    terminal_error(kRoutine, "NCAT = %d: 1 selects dichotomous items, and graded items have at "
                   "least 2 categories", a.NCAT);
  }
  if (a.NPERSON < 0 || a.NITEM < 0) {
    terminal_error(kRoutine, "NPERSON = %d, NITEM = %d: counts must not be negative", a.NPERSON,
                   a.NITEM);
  }
  if (a.NGROUP < 1) {
    terminal_error(kRoutine, "NGROUP = %d: there must be at least one measurement group",
                   a.NGROUP);
  }
  require_measurement_rows(a);
  require_responses(a);
  if (a.NPERSON < 2 && adjust_spreads_abilities(a.NCAT, a.NGROUP, o.IDENTRULE, o.COMMONVAR)) {
    terminal_error(kRoutine, "NPERSON = %d: identification rule %d scales the abilities by their "
                   "spread, which needs at least 2 persons", a.NPERSON, o.IDENTRULE);
  }
  require_ability_scale(o, a.NCAT, a.NGROUP);
  if (dichotomous) {
    if (a.NTESTLET > 1) require_testlets(a);
    if (a.NGROUP > a.NLEVEL2) {
      terminal_error(kRoutine, "NGROUP = %d exceeds NLEVEL2 = %d: the item log-likelihood takes "
                     "the residual variance SIGMA2 at each person's measurement group",
                     a.NGROUP, a.NLEVEL2);
    }
  } else {
    require_forced_response(a);
    if (a.NGROUP == 1 && o.IDENTRULE == 2 && a.NITEM >= 1) require_anchor_within_bounds(a);
  }
  if (d.NRANDOM > 0 && d.NGAMMA < d.NRANDOM) {
    terminal_error(kRoutine, "STRUCTDIM(4) = NGAMMA = %d: the level-2 design needs at least "
                   "NRANDOM = %d columns", d.NGAMMA, d.NRANDOM);
  }
  if (iterations < 2) return;  // no structural step

  const bool plug_in = o.BURNIN > 50.0 && static_cast<double>(iterations) > o.BURNIN &&
                       plug_in_totals_formed(a.NGROUP, a.NLEVEL2);
  require_structure(kRoutine, a.STRUCTDIM, d.NRANDOM != 0 || plug_in);
  require_level2_sizes(kRoutine, a.NLEVEL2, a.GSIZE2, a.NPERSON, o.COMMONVAR == 1);
  if (o.COMMONVAR == 1 && a.NPERSON < 1) {
    terminal_error(kRoutine, "NPERSON = %d: the common residual variance needs at least one "
                   "person", a.NPERSON);
  }
  require_structural_start(a);
}

}  // namespace zavok
