// SAMPLECUTOFF: thresholds of the graded response model, the measurement
// groups tied together by one between-group variance per item.
//
// With two or more groups there are no hyper-means: the prior mean of a
// group's threshold j is the current mean of threshold j over the groups,
// and all free thresholds of item l share the variance tau(l) = CUTOFFVAR(l).
// First every item's variance is drawn, the sum of squares of its
// thresholds around their group means over a chi-square deviate with
// (NCAT-1)*NGROUP degrees of freedom.  Then, group by group and within a
// group item by item, the thresholds make one joint Metropolis-Hastings
// move; its proposal shrinks toward the group means as they stand (groups
// already moved in this call count with their new thresholds), and its
// ratio holds the proposal interval masses and the likelihood, with no prior
// term and no floor; it is 0 where the reverse sweep cannot return the
// current thresholds (flat_prior_ratio).  With one group: the flat-prior
// move of threshold_moves.hpp.
//
// With several groups this is not a Metropolis-Hastings step for a fixed
// posterior: the prior mean of a group is the mean over all groups, this
// group included, which moves with the group's own thresholds, and the ratio
// leaves out the prior and the density of its own proposal.  The move does
// not leave a posterior exactly invariant; SAMPLECUTOFFGS's threshold move is
// the exact one.

#include <cstdint>

#include "driver/zavok.h"
#include "measurement/input_checks.hpp"
#include "measurement/threshold_moves.hpp"
#include "platform/fortran.hpp"
#include "platform/random.hpp"
#include "platform/work_array.hpp"

namespace zavok {
namespace {

using thresholds::Row;
using thresholds::ThresholdStep;

constexpr const char* kRoutine = "SAMPLECUTOFF";

class ItemVariances {
 public:
  ItemVariances(ThresholdStep& step, double* CUTOFFVAR)
      : step_(step),
        cutoffvar_(CUTOFFVAR),
        ncat_(step.categories()),
        groups_(step.groups()),
        ngroup_(static_cast<double>(step.ngroup())) {}

  void run(platform::Generator& gen) {
    draw_variances(gen);
    ftn::GroupWalk walk = step_.group_walk();
    for (int32_t g = 1; g <= groups_; ++g) {
      const ftn::Rows rows = step_.next_group_rows(walk);
      for (int32_t l = 1; l <= step_.items(); ++l) move(l, g, rows, gen);
    }
  }

 private:
  // The mean of threshold j of item l over the groups, from the values that
  // CUTOFF holds now.
  double group_mean(int32_t l, int32_t j) const {
    double sum = 0.0;
    for (int32_t h = 1; h <= groups_; ++h) sum = sum + step_.current(l, h)(j);
    return sum / ngroup_;
  }

  // tau(l): the sum of squares around the group means over a chi-square
  // deviate, raised by 0.01 when below 0.01; no cap.  Items in order, before
  // any threshold moves.
  void draw_variances(platform::Generator& gen) {
    const double df = step_.pooled_degrees_of_freedom();
    for (int32_t l = 1; l <= step_.items(); ++l) {
      double ss = 0.0;
      for (int32_t j = 2; j <= ncat_; ++j) {
        const double mean = group_mean(l, j);
        for (int32_t g = 1; g <= groups_; ++g) {
          const double d = step_.current(l, g)(j) - mean;
          ss = ss + d * d;
        }
      }
      cutoffvar_(l) = thresholds::raised_below(ss / gen.chi_square(df), thresholds::kVarianceRaise);
    }
  }

  // The joint move of the free thresholds of item l in group g.
  void move(int32_t l, int32_t g, ftn::Rows rows, platform::Generator& gen) {
    const Row c = step_.current(l, g), n = step_.proposed(l, g);
    const thresholds::CommonVariance law(step_.ksd(g, l), cutoffvar_(l),
                                         [&](int32_t j) { return group_mean(l, j); });
    thresholds::propose(gen, c, n, ncat_, law);
    // One proposal standard deviation for every threshold.
    double r = thresholds::flat_prior_ratio(c, n, ncat_, law.proposal_sd(2));
    r = r * step_.likelihood_ratio<thresholds::Floor::none>(l, g, rows, c, n);
    step_.settle(l, g, gen.uniform(), r, c, n);
  }

  ThresholdStep& step_;
  ftn::Vec<double> cutoffvar_;
  int32_t ncat_, groups_;
  double ngroup_;
};

}  // namespace
}  // namespace zavok

extern "C" void SAMPLECUTOFF(double* XTRUE, double* DISCR, double* CUTOFF, double* THETA,
                             int32_t* NPERSON, int32_t* NITEM, int32_t* NCAT, int32_t* NGROUP,
                             double* GROUPSIZE, double* CUTOFFACC, double* KSD, double* CUTOFFVAR,
                             double* RRDESIGN, double* LLK) {
  zavok::platform::entry_point("SAMPLECUTOFF", [&] {
    using namespace zavok;
    require_threshold_inputs(kRoutine, DISCR, CUTOFF, THETA, nullptr, *NPERSON, *NITEM, *NCAT,
                             *NGROUP);
    ThresholdStep step(XTRUE, DISCR, CUTOFF, THETA, NPERSON, NITEM, NCAT, NGROUP, GROUPSIZE,
                       CUTOFFACC, KSD, RRDESIGN, LLK);
    step.require_valid(kRoutine);
    step.enter();
    platform::Generator& gen = platform::thread_generator();
    if (*NGROUP >= 2) {
      ItemVariances(step, CUTOFFVAR).run(gen);
    } else {
      thresholds::single_group_branch(step, gen);
    }
  });
}
