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
//
// The threshold move.  Given (mu, tau), its target for the thresholds c of
// one group is the likelihood of the group's persons times the prior
//
//   p(c | mu, tau) = prod_j TN(c_j; mu_j, tau_j; c_{j-1}, c_{j+1}),
//
// each threshold's normal truncated to the interval between its own
// neighbours in the same state: the density that the untruncation reads
// each threshold with, and that SAMPLECUTOFFN's moves of the variance and of
// the hyper-means take as the law of the thresholds.  (With NCAT = 2 the
// neighbours are the fixed outer bounds and this is the one truncated normal
// N(mu_2, tau_2) on them.)  The proposal runs j = 2 to NCAT upward,
//
//   n_j ~ TN(m_j(c), v_j; n_{j-1}, c_{j+1}),
//   v_j = 1/(1/KSD + 1/tau_j),  m_j(x) = v_j (x_j/KSD + mu_j/tau_j),
//
// so its density q(n | c) is the product of those truncated normals, and
// the same sweep run from n gives the reverse density q(c | n), the product
// of TN(c_j; m_j(n), v_j; c_{j-1}, n_{j+1}): the mean at n_j and the
// interval between the value below (c_{j-1}, already returned) and the
// proposed value above.  The Metropolis-Hastings ratio
//
//   R = [L(n) p(n | mu, tau) q(c | n)] / [L(c) p(c | mu, tau) q(n | c)]
//
// is, with Phi the normal distribution function, sigma_j = sqrt(tau_j) and
// M(x) = Phi((x_{j+1} - mu_j)/sigma_j) - Phi((x_{j-1} - mu_j)/sigma_j),
//
//   log R = log L(n) - log L(c)
//         + sum_j { [(c_j - mu_j)^2 - (n_j - mu_j)^2] / (2 tau_j)
//                   + log M(c) - log M(n)
//                   + [(n_j - m_j(c))^2 - (c_j - m_j(n))^2] / (2 v_j)
//                   + log F_j - log B_j },
//
// F_j = Phi((c_{j+1} - m_j(c))/s_j) - Phi((n_{j-1} - m_j(c))/s_j), s_j =
// sqrt(v_j), the mass of the forward interval and B_j = Phi((n_{j+1} -
// m_j(n))/s_j) - Phi((c_{j-1} - m_j(n))/s_j) that of the reverse one (the
// factors 1/sigma_j and 1/s_j of the densities cancel).  R = 0 when the pair lies outside either sweep's
// support: a proposed n_j beyond its interval (a draw saturated in a tail)
// or a current c_j at or above n_{j+1} (the reverse sweep, bounded by the
// proposed value above, cannot return it).  Every mass is PHI's, the one the
// draws use, floored at 1e-7 on both sides of the ratio, so that an interval
// that PHI puts wholly in a tail keeps a finite density; the person terms
// floor the current category probabilities at 1e-7, as LLK does.  The move
// is decided by U <= min(1, R), and a proposal out of order is rejected.
//
// The hyper-steps (untruncation, the hyper-means given the untruncated
// values, then the variances) treat the untruncated values as normal data
// given (mu, tau) and leave out the truncation masses, which depend on
// (mu, tau): they are not an exact step for p(mu, tau | thresholds).

#include <cmath>
#include <cstdint>

#include "driver/zavok.h"
#include "measurement/input_checks.hpp"
#include "measurement/threshold_moves.hpp"
#include "platform/draws.hpp"
#include "platform/fortran.hpp"
#include "platform/phi.hpp"
#include "platform/random.hpp"
#include "platform/work_array.hpp"

namespace zavok {
namespace {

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

// The prior of free threshold j, N(mu_j, tau_j) between its neighbours, and
// the proposal built on it: KSD(g,l) = k acts as the variance of a normal
// around the threshold x it starts from, which the prior turns into variance
// v_j = 1/(1/k + 1/tau_j) and mean v_j (x/k + mu_j/tau_j).
struct ThresholdLaw {
  const ItemPrior& prior;
  double k;
  double prior_mean(int32_t j) const { return prior.mean(j); }
  double prior_variance(int32_t j) const { return prior.tau(j); }
  double proposal_variance(int32_t j) const { return 1.0 / (1.0 / k + 1.0 / prior.tau(j)); }
  double proposal_mean(int32_t j, double x) const {
    return proposal_variance(j) * (x / k + prior.mean(j) / prior.tau(j));
  }
  double proposal_sd(int32_t j) const { return std::sqrt(proposal_variance(j)); }
};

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
        untruncated_(static_cast<std::size_t>(groups_ > 0 ? groups_ : 0) * free_) {}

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

  // The joint move of the free thresholds of item l in group g.
  void move(int32_t l, int32_t g, ftn::Rows rows, const ItemPrior& prior,
            platform::Generator& gen) {
    thresholds::move_under_prior(step_, gen, l, g, rows, ThresholdLaw{prior, step_.ksd(g, l)});
  }

  ThresholdStep& step_;
  double* cutoffvar_;
  double* cutoffmean_;
  int64_t nitem_;
  int32_t ncat_, groups_;
  std::size_t free_;
  platform::Work<double> untruncated_;
};

}  // namespace
}  // namespace zavok

extern "C" void SAMPLECUTOFFGS(double* XTRUE, double* DISCR, double* CUTOFF, double* THETA,
                               int32_t* NPERSON, int32_t* NITEM, int32_t* NCAT, int32_t* NGROUP,
                               double* GROUPSIZE, double* CUTOFFACC, double* KSD, double* CUTOFFVAR,
                               double* RRDESIGN, double* LLK, double* CUTOFFMEAN) {
  zavok::platform::entry_point("SAMPLECUTOFFGS", [&] {
    using namespace zavok;
    require_threshold_inputs(kRoutine, DISCR, CUTOFF, THETA, CUTOFFMEAN, *NPERSON, *NITEM, *NCAT,
                             *NGROUP);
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
