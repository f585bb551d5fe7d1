// SAMPLECUTOFFGS: thresholds of the graded response model under a
// hierarchical prior.
//
// Free threshold j of item l in group g is normal with hyper-mean
// mu_j = CUTOFFMEAN(l,j) and between-group variance tau_j = CUTOFFVAR(l,j-1),
// truncated between its neighbours in the group.  Per item, the group
// thresholds are first carried back to the untruncated normal scale; from
// those the hyper-means (truncated between their neighbours) and the
// variances (scaled inverse chi-square) are drawn; then the thresholds of
// each group make one joint Metropolis-Hastings move.  With one group there
// is no hierarchy: the flat-prior move of threshold_moves.hpp.

#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/draws.hpp"
#include "driver/phi.hpp"
#include "driver/zavok.h"
#include "measurement/threshold_moves.hpp"
#include "platform/fortran.hpp"
#include "platform/random.hpp"
#include "platform/work_array.hpp"

namespace zavok {
namespace {

using thresholds::at_least_epsilon;
using thresholds::kernel;
using thresholds::Row;
using thresholds::ThresholdStep;

constexpr const char* kRoutine = "SAMPLECUTOFFGS";
constexpr double kVarianceCap = 0.9900000095367432;  // single-precision 0.99

// The hyper-parameters of one item: CUTOFFMEAN(l, 1..NCAT+1) and
// CUTOFFVAR(l, 1..NCAT-1), entries NITEM apart.
struct ItemPrior {
  Row mean;      // mean(j), j = 1..NCAT+1
  Row variance;  // variance(j-1) for threshold j
  double tau(int64_t j) const { return variance(j - 1); }
};

// A between-group variance from its sum of squares and a chi-square deviate:
// a small value is raised (not replaced), a large one capped below 1.
double bounded_variance(double ss, double w) {
  double t = thresholds::raised_below(ss / w, thresholds::kVarianceFloor);
  if (t > 1.0) t = kVarianceCap;
  return t;
}

class Hierarchy {
 public:
  Hierarchy(ThresholdStep& step, double* CUTOFFVAR, double* CUTOFFMEAN, int32_t nitem)
      : step_(step),
        cutoffvar_(CUTOFFVAR),
        cutoffmean_(CUTOFFMEAN),
        nitem_(nitem),
        ncat_(step.categories()),
        groups_(step.groups()),
        free_(ncat_ > 1 ? ncat_ - 1 : 0),
        untruncated_(static_cast<std::size_t>(groups_ > 0 ? groups_ : 0) * free_),
        mean_(free_),
        var_(free_) {}

  void run(platform::Generator& gen) {
    for (int32_t l = 1; l <= step_.items(); ++l) {
      const ItemPrior prior{{cutoffmean_ + (l - 1), nitem_}, {cutoffvar_ + (l - 1), nitem_}};
      untruncate(l, prior);
      draw_means(prior, gen);
      draw_variances(prior, gen);
      ftn::GroupWalk walk = step_.group_walk();
      for (int32_t g = 1; g <= groups_; ++g) move(l, g, step_.next_group_rows(walk), prior, gen);
    }
  }

 private:
  double& x(int32_t g, int32_t j) { return untruncated_[(g - 1) + (j - 2) * std::size_t(groups_)]; }

  // Each group's threshold c_j, through the distribution function of
  // N(mu_j, tau_j) truncated to (c_{j-1}, c_{j+1}), back on the untruncated
  // scale.  Draws nothing.
  void untruncate(int32_t l, const ItemPrior& prior) {
    for (int32_t j = 2; j <= ncat_; ++j) {
      const double mu = prior.mean(j), sigma = std::sqrt(prior.tau(j));
      for (int32_t g = 1; g <= groups_; ++g) {
        const Row c = step_.current(l, g);
        const double lo = PHI((c(j - 1) - mu) / sigma);
        const double qa = PHI((c(j) - mu) / sigma) - lo;
        const double qb = PHI((c(j + 1) - mu) / sigma) - lo;
        const double r = clamp_probability(clamp_probability(qa) / clamp_probability(qb));
        x(g, j) = mu + sigma * inverse_phi(r);
      }
    }
  }

  // Hyper-mean j: normal around the mean of the untruncated values with
  // variance tau_j/NGROUP, truncated between the hyper-mean just drawn below
  // and the one above from before.
  void draw_means(const ItemPrior& prior, platform::Generator& gen) {
    const double ngroup = static_cast<double>(step_.ngroup());
    for (int32_t j = 2; j <= ncat_; ++j) {
      double sum = 0.0;
      for (int32_t g = 1; g <= groups_; ++g) sum += x(g, j);
      const double xbar = sum / ngroup;
      const double s = std::sqrt(prior.tau(j) / ngroup);
      prior.mean(j) =
          thresholds::truncated_draw(gen, xbar, s, prior.mean(j - 1), prior.mean(j + 1));
    }
  }

  // Variance j: the sum of squares of the untruncated values around the new
  // hyper-mean over a chi-square deviate with NGROUP degrees of freedom.
  void draw_variances(const ItemPrior& prior, platform::Generator& gen) {
    const double ngroup = static_cast<double>(step_.ngroup());
    for (int32_t j = 2; j <= ncat_; ++j) {
      double ss = 0.0;
      for (int32_t g = 1; g <= groups_; ++g) {
        const double d = x(g, j) - prior.mean(j);
        ss = ss + d * d;
      }
      prior.variance(j - 1) = bounded_variance(ss, gen.chi_square(ngroup));
    }
  }

  // The joint move of the free thresholds of item l in group g.  The proposal
  // for threshold j combines a normal of variance KSD(g,l) around c_j with
  // the prior N(mu_j, tau_j), truncated between n_{j-1} and c_{j+1}.
  void move(int32_t l, int32_t g, ftn::Rows rows, const ItemPrior& prior,
            platform::Generator& gen) {
    const Row c = step_.current(l, g), n = step_.proposed(l, g);
    const double k = step_.ksd(g, l);
    for (int32_t j = 2; j <= ncat_; ++j) {
      const double tau = prior.tau(j), mu = prior.mean(j);
      const double v = 1.0 / (1.0 / k + 1.0 / tau);
      const double m = v * (c(j) / k + mu / tau);
      mean_[j - 2] = m;
      var_[j - 2] = v;
      n(j) = thresholds::truncated_draw(gen, m, std::sqrt(v), n(j - 1), c(j + 1));
    }
    double r = 1.0;
    for (int32_t j = 2; j <= ncat_; ++j) {
      const double m = mean_[j - 2], s = std::sqrt(var_[j - 2]);
      const double mu = prior.mean(j), sigma = std::sqrt(prior.tau(j));
      const double q_new = kernel((n(j) - m) / s) / s / thresholds::reverse_mass(c, n, j, s);
      const double q_cur = kernel((c(j) - m) / s) / s / thresholds::forward_mass(c, n, j, s);
      const double pi_new = kernel((n(j) - mu) / sigma) / sigma /
                            (PHI((c(j + 1) - mu) / sigma) - PHI((n(j - 1) - mu) / sigma));
      const double pi_cur = kernel((c(j) - mu) / sigma) / sigma /
                            (PHI((c(j + 1) - mu) / sigma) - PHI((c(j - 1) - mu) / sigma));
      r = r * (pi_new / at_least_epsilon(pi_cur)) * (at_least_epsilon(q_cur) / q_new);
    }
    r = r * step_.likelihood_ratio<thresholds::Floor::epsilon>(l, g, rows, c, n);
    step_.settle(l, g, gen.uniform(), r, c, n);
  }

  ThresholdStep& step_;
  double* cutoffvar_;
  double* cutoffmean_;
  int64_t nitem_;
  int32_t ncat_, groups_;
  std::size_t free_;
  std::vector<double> untruncated_, mean_, var_;
};

}  // namespace
}  // namespace zavok

extern "C" void SAMPLECUTOFFGS(double* XTRUE, double* DISCR, double* CUTOFF, double* THETA,
                               int32_t* NPERSON, int32_t* NITEM, int32_t* NCAT, int32_t* NGROUP,
                               double* GROUPSIZE, double* CUTOFFACC, double* KSD, double* CUTOFFVAR,
                               double* RRDESIGN, double* LLK, double* CUTOFFMEAN) {
  zavok::platform::entry_point("SAMPLECUTOFFGS", [&] {
    using namespace zavok;
    ThresholdStep step(XTRUE, DISCR, CUTOFF, THETA, NPERSON, NITEM, NCAT, NGROUP, GROUPSIZE,
                       CUTOFFACC, KSD, RRDESIGN, LLK);
    step.require_valid(kRoutine);
    const bool hierarchical = *NGROUP >= 2;
    if (hierarchical) {
      thresholds::require_positive_variances(kRoutine, CUTOFFVAR, *NITEM, step.items(),
                                             step.categories() - 1);
    }
    step.enter();
    platform::Generator& gen = platform::thread_generator();
    if (hierarchical) {
      Hierarchy(step, CUTOFFVAR, CUTOFFMEAN, *NITEM).run(gen);
    } else {
      thresholds::single_group_branch(step, gen);
    }
  });
}
