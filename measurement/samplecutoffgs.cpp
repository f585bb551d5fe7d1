// SAMPLECUTOFFGS: thresholds of the graded response model under a
// hierarchical prior.
//
// Free threshold j of item l in group g is normal with hyper-mean
// mu_j = CUTOFFMEAN(l,j) and between-group variance tau_j = CUTOFFVAR(l,j-1),
// truncated between its neighbours in the group.  Per item, the hyper-means
// make one joint Metropolis-Hastings move, then each variance makes one;
// then the thresholds of each group make one joint Metropolis-Hastings
// move.  With one group there is no hierarchy: the flat-prior move of
// threshold_moves.hpp.
//
// The model.  With c_g the thresholds of group g (c_g1 and c_g,NCAT+1 its
// fixed outer bounds), L the likelihood of the persons' categories, and
// M_gj(m, t) = Phi((c_g,j+1 - m)/sqrt(t)) - Phi((c_g,j-1 - m)/sqrt(t)) the
// mass of threshold j's interval, every step below targets
//
//   p(c, mu, tau) ~ L(c) prod_g p(c_g | mu, tau) prod_j (1/tau_j),
//   p(c_g | mu, tau) = prod_j TN(c_gj; mu_j, tau_j; c_g,j-1, c_g,j+1)
//                    = prod_j phi((c_gj - mu_j)/sqrt(tau_j))
//                             / (sqrt(tau_j) M_gj(mu_j, tau_j)),
//
// each threshold's normal truncated to the interval between its own
// neighbours in the same state: the density that SAMPLECUTOFFN's moves also
// take as the law of the thresholds.  Each factor is normalised over its
// own interval, but the product is not normalised over the ordered
// thresholds c_g.  The hyper-means are flat on CUTOFFMEAN(l,1) < mu_2 <
// ... < mu_NCAT < CUTOFFMEAN(l,NCAT+1); each tau_j has density 1/tau_j on
// its support [0.001, 1] (single-precision 0.001 widened, and 1), with no
// floor and no cap: a proposal outside is rejected.  The bound above keeps
// the posterior proper: with tau large every threshold's law tends to the
// uniform one on its interval, and 1/tau alone has no finite integral up
// to infinity.  With NCAT = 2 the neighbours are the fixed outer bounds and
// p(c_g | mu, tau) is the one truncated normal N(mu_2, tau_2) on them.
// Every mass M is taken from PHI (the masses the threshold move's draws
// use) and floored at 1e-7, in the hyper-steps as in the move, so that the
// steps share one target.
//
// The hyper-means, given tau and the thresholds.  The conditional is
//
//   pi(mu) ~ prod_j exp(-G (mu_j - cbar_j)^2 / (2 tau_j)) / prod_g M_gj(mu_j, tau_j)
//
// on the ordered hyper-means, cbar_j the mean of threshold j over the
// G = NGROUP groups (the sum of squares around mu_j is G (mu_j - cbar_j)^2
// plus a part free of mu).  The proposal is the sweep j = 2 to NCAT upward
//
//   p_j ~ N(cbar_j, s_j^2) truncated to (p_{j-1}, mu_{j+1}),  s_j = sqrt(tau_j/G),
//
// whose normal kernel is the Gaussian factor of pi itself.  Its density is
// q(p | mu) = prod_j phi((p_j - cbar_j)/s_j) / (s_j F_j), with F_j =
// Phi((mu_{j+1} - cbar_j)/s_j) - Phi((p_{j-1} - cbar_j)/s_j), and the same
// sweep from p gives q(mu | p) with B_j = Phi((p_{j+1} - cbar_j)/s_j) -
// Phi((mu_{j-1} - cbar_j)/s_j).  The kernels cancel against pi, and
//
//   R = pi(p) q(mu | p) / (pi(mu) q(p | mu))
//     = prod_j [prod_g M_gj(mu_j, tau_j) / M_gj(p_j, tau_j)] F_j / B_j:
//
// masses only, the thresholds' under the current and the proposed means and
// the proposal's own (F_j and B_j floored at 1e-7).  R = 0 where the pair
// lies outside either sweep's support: a proposal beyond its interval (a
// draw saturated in a tail) or a current mu_j at or above p_{j+1}, which the
// reverse sweep, bounded by the proposed value above, cannot return.  One
// uniform decides the whole block.  Hyper-means out of order on entry (of
// density 0) take any proposal in order.
//
// The variances, given the new hyper-means and the thresholds.  Given mu
// the variances are independent of each other, the conditional of tau_j
// being, on [0.001, 1],
//
//   pi(t) ~ t^(-G/2-1) exp(-SS_j/(2t)) / prod_g M_gj(mu_j, t),
//   SS_j = sum_g (c_gj - mu_j)^2.
//
// The proposal t_j = SS_j/w_j, w_j chi-square with NGROUP degrees of
// freedom, independent of the current tau_j, has density proportional to
// t^(-G/2-1) exp(-SS_j/(2t)), the rest of pi; the independence sampler's
// ratio is therefore
//
//   R_j = prod_g M_gj(mu_j, tau_j) / M_gj(mu_j, t_j),
//
// the thresholds' masses only, and each variance is decided on its own (a
// product over the thresholds decided at once would reject every variance
// whenever one of them fares badly).  A t_j outside [0.001, 1] (0 when
// every group's threshold sits on the hyper-mean) or not a number lies
// outside the support and is rejected.  A variance outside the support on
// entry takes any proposal inside.
//
// The threshold move.  Given (mu, tau), its target for the thresholds c of
// one group is L(c) p(c | mu, tau).  The proposal runs j = 2 to NCAT upward,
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
// is, with sigma_j = sqrt(tau_j) and M(x) = Phi((x_{j+1} - mu_j)/sigma_j) -
// Phi((x_{j-1} - mu_j)/sigma_j),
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
// factors 1/sigma_j and 1/s_j of the densities cancel).  R = 0 when the
// pair lies outside either sweep's support: a proposed n_j beyond its
// interval (a draw saturated in a tail) or a current c_j at or above
// n_{j+1} (the reverse sweep, bounded by the proposed value above, cannot
// return it).  The person terms floor the current category probabilities
// at 1e-7, as LLK does.  The move is decided by U <= min(1, R), and a
// proposal out of order is rejected.
//
// Order of the draws, per item: the NCAT-1 uniforms of the hyper-mean
// proposals (j upward), the uniform of their decision, the NCAT-1
// chi-square deviates of the variances (j upward), the NCAT-1 uniforms of
// their decisions (j upward); then for each group in order the NCAT-1
// proposal uniforms of its thresholds and the uniform of its decision.

#include <cmath>
#include <cstdint>
#include <limits>

#include "driver/zavok.h"
#include "measurement/input_checks.hpp"
#include "measurement/measurement.hpp"
#include "measurement/threshold_moves.hpp"
#include "platform/draws.hpp"
#include "platform/fortran.hpp"
#include "platform/phi.hpp"
#include "platform/random.hpp"
#include "platform/work_array.hpp"

namespace zavok {
namespace {

using thresholds::at_least_epsilon;
using thresholds::Row;
using thresholds::ThresholdStep;

constexpr const char* kRoutine = "SAMPLECUTOFFGS";
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The support of a between-group variance.
constexpr double kLowestVariance = thresholds::kVarianceFloor;  // single-precision 0.001
constexpr double kHighestVariance = 1.0;
bool variance_supported(double t) { return kLowestVariance <= t && t <= kHighestVariance; }

// The hyper-parameters of one item: CUTOFFMEAN(l, 1..NCAT+1) and
// CUTOFFVAR(l, 1..NCAT-1), entries NITEM apart.
struct ItemPrior {
  Row mean;      // mean(j), j = 1..NCAT+1
  Row variance;  // variance(j-1) for threshold j
  double tau(int64_t j) const { return variance(j - 1); }
};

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
        ngroup_(static_cast<double>(step.ngroup())),
        proposal_(static_cast<std::size_t>(ncat_ > 1 ? ncat_ : 1) + 2) {}

  void run(platform::Generator& gen) {
    for (int32_t l = 1; l <= step_.items(); ++l) {
      const ItemPrior prior{{cutoffmean_ + (l - 1), nitem_}, {cutoffvar_ + (l - 1), nitem_}};
      move_means(l, prior, gen);
      move_variances(l, prior, gen);
      ftn::GroupWalk walk = step_.group_walk();
      for (int32_t g = 1; g <= groups_; ++g) move(l, g, step_.next_group_rows(walk), prior, gen);
    }
  }

 private:
  // sum_g log M_gj(m, t): the log masses of every group's interval of
  // threshold j under N(m, t).
  double log_masses(int32_t l, int32_t j, double m, double t) const {
    const double sigma = std::sqrt(t);
    double sum = 0.0;
    for (int32_t g = 1; g <= groups_; ++g) {
      sum = sum + std::log(thresholds::prior_mass(step_.current(l, g), j, m, sigma));
    }
    return sum;
  }

  // The mean of threshold j of item l over the groups.
  double threshold_mean(int32_t l, int32_t j) const {
    double sum = 0.0;
    for (int32_t g = 1; g <= groups_; ++g) sum += step_.current(l, g)(j);
    return sum / ngroup_;
  }

  // The hyper-means of item l: the sweep around the thresholds' means, then
  // one decision on the masses.
  void move_means(int32_t l, const ItemPrior& prior, platform::Generator& gen) {
    const Row mu = prior.mean, p{proposal_.data(), 1};
    p(1) = mu(1);
    p(ncat_ + 1) = mu(ncat_ + 1);
    for (int32_t j = 2; j <= ncat_; ++j) {
      const double s = std::sqrt(prior.tau(j) / ngroup_);
      p(j) = thresholds::truncated_draw(gen, threshold_mean(l, j), s, p(j - 1), mu(j + 1));
    }
    const double u = gen.uniform();
    double lr = 0.0;
    if (!thresholds::ascending(mu, ncat_)) {
      lr = thresholds::ascending(p, ncat_) ? kInfinity : -kInfinity;
    } else {
      for (int32_t j = 2; j <= ncat_; ++j) {
        if (!(p(j - 1) < p(j) && p(j) < mu(j + 1) && mu(j) < p(j + 1))) {
          lr = -kInfinity;
          break;
        }
        const double cbar = threshold_mean(l, j), s = std::sqrt(prior.tau(j) / ngroup_);
        const double forward = PHI((mu(j + 1) - cbar) / s) - PHI((p(j - 1) - cbar) / s);
        const double reverse = PHI((p(j + 1) - cbar) / s) - PHI((mu(j - 1) - cbar) / s);
        lr += log_masses(l, j, mu(j), prior.tau(j)) - log_masses(l, j, p(j), prior.tau(j)) +
              std::log(at_least_epsilon(forward)) - std::log(at_least_epsilon(reverse));
      }
    }
    if (!thresholds::metropolis_accept(u, std::exp(lr))) return;
    for (int32_t j = 2; j <= ncat_; ++j) mu(j) = p(j);
  }

  // The variances of item l: each the sum of squares of the thresholds
  // around the new hyper-mean over a chi-square deviate with NGROUP degrees
  // of freedom, then, threshold by threshold, a decision on the masses.
  void move_variances(int32_t l, const ItemPrior& prior, platform::Generator& gen) {
    const Row t{proposal_.data(), 1};
    for (int32_t j = 2; j <= ncat_; ++j) {
      double ss = 0.0;
      for (int32_t g = 1; g <= groups_; ++g) {
        const double d = step_.current(l, g)(j) - prior.mean(j);
        ss = ss + d * d;
      }
      t(j) = ss / gen.chi_square(ngroup_);
    }
    for (int32_t j = 2; j <= ncat_; ++j) {
      const double u = gen.uniform();
      double lr = -kInfinity;
      if (variance_supported(t(j))) {
        lr = variance_supported(prior.tau(j)) ? log_masses(l, j, prior.mean(j), prior.tau(j)) -
                                                    log_masses(l, j, prior.mean(j), t(j))
                                              : kInfinity;
      }
      if (thresholds::metropolis_accept(u, std::exp(lr))) prior.variance(j - 1) = t(j);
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
  double ngroup_;
  // The proposed hyper-means p(1..NCAT+1), then the proposed variances
  // t(2..NCAT), of the item at hand.
  platform::Work<double> proposal_;
};

}  // namespace
}  // namespace zavok

namespace zavok::chain {

void SAMPLECUTOFFGS(double* XTRUE, double* DISCR, double* CUTOFF, double* THETA, int32_t* NPERSON,
                    int32_t* NITEM, int32_t* NCAT, int32_t* NGROUP, double* GROUPSIZE,
                    double* CUTOFFACC, double* KSD, double* CUTOFFVAR, double* RRDESIGN,
                    double* LLK, double* CUTOFFMEAN) {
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
}

}  // namespace zavok::chain

extern "C" void SAMPLECUTOFFGS(double* XTRUE, double* DISCR, double* CUTOFF, double* THETA,
                               int32_t* NPERSON, int32_t* NITEM, int32_t* NCAT, int32_t* NGROUP,
                               double* GROUPSIZE, double* CUTOFFACC, double* KSD, double* CUTOFFVAR,
                               double* RRDESIGN, double* LLK, double* CUTOFFMEAN) {
  zavok::platform::entry_point("SAMPLECUTOFFGS", [&] {
    using namespace zavok;
    require_threshold_inputs(kRoutine, DISCR, CUTOFF, THETA, CUTOFFMEAN, *NPERSON, *NITEM, *NCAT,
                             *NGROUP);
    chain::SAMPLECUTOFFGS(XTRUE, DISCR, CUTOFF, THETA, NPERSON, NITEM, NCAT, NGROUP, GROUPSIZE,
                          CUTOFFACC, KSD, CUTOFFVAR, RRDESIGN, LLK, CUTOFFMEAN);
  });
}
