// SAMPLECUTOFFN: thresholds of the graded response model under a
// hierarchical prior whose hyper-parameters move by Metropolis-Hastings
// steps.
//
// Free threshold j of item l in group g is normal with hyper-mean
// mu_j = CUTOFFMEAN(l,j) and the item's one between-group variance
// tau(l) = CUTOFFVAR(l,1) (kept in every column of CUTOFFVAR(l,.)),
// truncated between its neighbours in the group.  With two or more groups a
// call makes three passes, each over all items before the next: a move of
// each item's variance (an independent scaled inverse chi-square candidate
// under a prior proportional to tau^(-3/2) exp(-1/(2 tau))), a random-walk
// move of each hyper-mean in turn, each judged on its own, and last the
// joint move of each group's thresholds, group by group and item by item
// within a group.  With one group: the flat-prior move of threshold_moves.hpp.
//
// The thresholds of a group given (mu, tau) have the prior
// prod_j TN(c_j; mu_j, tau; c_{j-1}, c_{j+1}), each threshold's normal
// truncated between its own neighbours.  The variance moves by an
// independence Metropolis-Hastings step for its conditional posterior (the
// prior times that density over every group), whose ratio takes in the
// candidate's own density; each hyper-mean by a random walk truncated to
// its current neighbours, whose ratio holds the interval masses of both
// directions; the thresholds by the move of SAMPLECUTOFFGS
// with the item variance, for the likelihood times that prior (its ratio
// derived in threshold_moves.hpp).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "driver/zavok.h"
#include "measurement/input_checks.hpp"
#include "measurement/threshold_moves.hpp"
#include "platform/fortran.hpp"
#include "platform/phi.hpp"
#include "platform/random.hpp"
#include "platform/terminal_error.hpp"
#include "platform/work_array.hpp"

namespace zavok {
namespace {

using thresholds::at_least_epsilon;
using thresholds::Row;
using thresholds::ThresholdStep;

constexpr const char* kRoutine = "SAMPLECUTOFFN";
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// log U <= min(0, logR); a log ratio that is not a number rejects.
bool log_accept(double u, double logr) {
  const double lu = std::log(u);
  return logr >= 0.0 ? lu <= 0.0 : lu <= logr;
}

// The log prior density of a variance, up to a constant:
// log(x^(-3/2) exp(-1/(2x))).
double log_variance_prior(double x) {
  return std::log(std::exp(-1.0 / (x * 2.0)) / (std::sqrt(x) * x));
}

// The log density, up to a constant, of the variance candidate: t = SS/w,
// w chi-square with df degrees of freedom, raised by a = 0.01 when below a.
// SS/w has density proportional to h(x) = x^(-df/2-1) exp(-SS/(2x)); the
// raise folds its mass below a onto [a, 2a), so the candidate's density is
// h(t) + h(t - a) there, h(t) above, and 0 below a.
double log_candidate_density(double t, double ss, double df) {
  const auto log_h = [ss, df](double x) {
    if (!(x > 0.0)) return ss > 0.0 ? -kInfinity : kInfinity;  // the limit at 0
    return -(0.5 * df + 1.0) * std::log(x) - ss / (2.0 * x);
  };
  constexpr double a = thresholds::kVarianceRaise;
  if (!(t >= a)) return -kInfinity;
  const double upper = log_h(t);
  if (!(t - a < a)) return upper;
  const double lower = log_h(t - a);
  const double top = std::max(upper, lower);
  if (std::isinf(top)) return top;
  return top + std::log(std::exp(upper - top) + std::exp(lower - top));
}

// The log density of threshold j of a group with thresholds c under the
// normal of mean x and variance v truncated between c(j-1) and c(j+1), the
// interval mass floored at kEpsilon.
double log_truncated_normal(Row c, int32_t j, double x, double v) {
  const double sd = std::sqrt(v);
  const double d = c(j) - x;
  return -0.5 * std::log(ftn::kTwoPiSingle * v) - 0.5 * (d * d) / v -
         std::log(at_least_epsilon(PHI((c(j + 1) - x) / sd) - PHI((c(j - 1) - x) / sd)));
}

class HyperSteps {
 public:
  HyperSteps(ThresholdStep& step, double* CUTOFFVAR, double* CUTOFFMEAN, double* CUTOFFMEANACC,
             const double* CUTOFFMEANSD, double* CUTOFFVARACC, int32_t nitem)
      : step_(step),
        var_(CUTOFFVAR, nitem),
        mean_(CUTOFFMEAN, nitem),
        meanacc_(CUTOFFMEANACC, nitem),
        meansd_(CUTOFFMEANSD),
        varacc_(CUTOFFVARACC),
        nitem_(nitem),
        ncat_(step.categories()),
        groups_(step.groups()),
        df_(step.pooled_degrees_of_freedom()),
        proposal_uniforms_(static_cast<std::size_t>(ncat_) + 1) {}

  void run(platform::Generator& gen) {
    for (int32_t l = 1; l <= step_.items(); ++l) move_variance(l, gen);
    for (int32_t l = 1; l <= step_.items(); ++l) move_means(l, gen);
    ftn::GroupWalk walk = step_.group_walk();
    for (int32_t g = 1; g <= groups_; ++g) {
      const ftn::Rows rows = step_.next_group_rows(walk);
      for (int32_t l = 1; l <= step_.items(); ++l) move_thresholds(l, g, rows, gen);
    }
  }

 private:
  double tau(int32_t l) const { return var_(l, 1); }
  void set_tau(int32_t l, double t) {
    for (int32_t j = 1; j < ncat_; ++j) var_(l, j) = t;
  }
  Row means(int32_t l) const { return {&mean_(l, 1), nitem_}; }

  // The variance of item l: candidate t = SS/w around the hyper-means, w a
  // chi-square deviate with (NCAT-1)*NGROUP degrees of freedom, raised by
  // 0.01 when below 0.01.  The candidate does not depend on the current
  // variance, so the move is an independence sampler: its ratio is the
  // target, the prior times the truncated normal densities of every group's
  // thresholds, over the candidate's density, at t against tau.  The
  // candidate never falls below 0.01, so the chain lives on [0.01, inf) and
  // keeps the conditional posterior restricted to it; a current variance
  // below 0.01 (an entry value) lies outside and takes any finite
  // candidate.  A variance left below 0.001 (an entry value whose candidate
  // is not a number) is raised by 0.01.
  void move_variance(int32_t l, platform::Generator& gen) {
    const Row mu = means(l);
    const double tau = this->tau(l);
    double ss = 0.0;
    for (int32_t j = 2; j <= ncat_; ++j) {
      for (int32_t g = 1; g <= groups_; ++g) {
        const double d = step_.current(l, g)(j) - mu(j);
        ss = ss + d * d;
      }
    }
    const double t = thresholds::raised_below(ss / gen.chi_square(df_), thresholds::kVarianceRaise);
    double logr;
    if (tau >= thresholds::kVarianceRaise) {
      double sum = 0.0;
      for (int32_t j = 2; j <= ncat_; ++j) {
        for (int32_t g = 1; g <= groups_; ++g) {
          const Row c = step_.current(l, g);
          sum =
              (sum + log_truncated_normal(c, j, mu(j), t)) - log_truncated_normal(c, j, mu(j), tau);
        }
      }
      logr = log_variance_prior(t) - log_variance_prior(tau) + sum +
             log_candidate_density(tau, ss, df_) - log_candidate_density(t, ss, df_);
    } else {
      logr = std::isfinite(t) ? kInfinity : kNotANumber;
    }
    if (log_accept(gen.uniform(), logr)) {
      set_tau(l, t);
      varacc_(l) = 1.0;
    }
    if (this->tau(l) < thresholds::kVarianceFloor)
      set_tau(l, this->tau(l) + thresholds::kVarianceRaise);
  }

  // The hyper-means of item l, one at a time, j upward, each by a
  // Metropolis-Hastings step for its conditional posterior given the other
  // hyper-means, the groups' thresholds and the variance tau:
  //
  //   pi(m) ~ 1{lo <= m <= hi} prod_g TN(c_g(j); m, tau; c_g(j-1), c_g(j+1)),
  //
  // the flat prior of ordered hyper-means times the one factor of the
  // thresholds' prior that holds mu(j); lo = mu(j-1) is the hyper-mean that
  // the decision below left (its proposal when that was accepted), hi =
  // mu(j+1) the current one above.  The proposal is the normal around mu(j)
  // with variance CUTOFFMEANSD(l) = s^2, truncated to the same (lo, hi):
  //
  //   q(p | m) = phi((p - m)/s) / (s M(m)),  M(x) = PHI((hi - x)/s) - PHI((lo - x)/s).
  //
  // The kernel phi((p - m)/s) is symmetric in p and m and cancels, leaving
  //
  //   R = pi(p) q(mu(j) | p) / (pi(mu(j)) q(p | mu(j))) = pi(p)/pi(mu(j)) * M(mu(j))/M(p),
  //
  // log pi(p) - log pi(mu(j)) the sum over the groups of lTN at p less lTN
  // at mu(j).  The NCAT-1 uniforms of the proposals are drawn first, j
  // upward, and each is inverted only at its own decision, between the
  // neighbours of that moment; then one decision uniform per hyper-mean, j
  // upward.  A uniform does not depend on the decisions made before its
  // own, so every decision is an ordinary single-site step and the sweep
  // keeps the joint conditional of the hyper-means.  Both masses are floored
  // at kEpsilon (an interval that PHI puts wholly in a tail).  A proposal
  // outside (lo, hi) would leave the hyper-means out of order (outside the
  // model) and is rejected: the inversion lands just beyond an end where
  // PHI's single-precision rounding moved it, and the clamp lands far
  // beyond an interval that lies wholly in a tail (hyper-means out of order
  // on entry).
  void move_means(int32_t l, platform::Generator& gen) {
    const Row mu = means(l);
    const Row u{proposal_uniforms_.data(), 1};
    const double s = std::sqrt(meansd_(l));
    const double tau = this->tau(l);
    for (int32_t j = 2; j <= ncat_; ++j) u(j) = gen.uniform();
    for (int32_t j = 2; j <= ncat_; ++j) {
      const double lo = mu(j - 1), hi = mu(j + 1);
      const double p = thresholds::truncated_inverse(u(j), mu(j), s, lo, hi);
      const double forward = PHI((hi - mu(j)) / s) - PHI((lo - mu(j)) / s);
      const double reverse = PHI((hi - p) / s) - PHI((lo - p) / s);
      double sum = 0.0;
      for (int32_t g = 1; g <= groups_; ++g) {
        const Row c = step_.current(l, g);
        sum = (sum + log_truncated_normal(c, j, p, tau)) - log_truncated_normal(c, j, mu(j), tau);
      }
      const double logr =
          std::log(at_least_epsilon(forward)) - std::log(at_least_epsilon(reverse)) + sum;
      const bool in_order = lo <= p && p <= hi;
      if (log_accept(gen.uniform(), logr) && in_order) {
        mu(j) = p;
        meanacc_(l, j - 1) = 1.0;
      }
    }
  }

  // The joint move of the free thresholds of item l in group g toward the
  // hyper-means, under the prior N(mu_j, tau(l)) of each threshold between
  // its own neighbours: the exact ratio of threshold_moves.hpp.
  void move_thresholds(int32_t l, int32_t g, ftn::Rows rows, platform::Generator& gen) {
    const Row mu = means(l);
    const thresholds::CommonVariance law(step_.ksd(g, l), tau(l),
                                         [mu](int32_t j) { return mu(j); });
    thresholds::move_under_prior(step_, gen, l, g, rows, law);
  }

  ThresholdStep& step_;
  ftn::Mat<double> var_, mean_, meanacc_;
  ftn::Vec<const double> meansd_;
  ftn::Vec<double> varacc_;
  int64_t nitem_;
  int32_t ncat_, groups_;
  double df_;
  platform::Work<double> proposal_uniforms_;  // u(2..NCAT) of the item at hand
};

void require_proposal_variances(const double* CUTOFFMEANSD, int32_t items) {
  for (int32_t l = 1; l <= items; ++l) {
    if (!(CUTOFFMEANSD[l - 1] > 0.0)) {
      platform::terminal_error(kRoutine,
                               "CUTOFFMEANSD(%d) = %.17g: the variance of a hyper-mean proposal "
                               "must be above 0",
                               l, CUTOFFMEANSD[l - 1]);
    }
  }
}

// Entry: the acceptance indicators of the hyper-steps are set to 0.
void clear_hyper_acceptance(double* CUTOFFMEANACC, double* CUTOFFVARACC, int32_t nitem,
                            int32_t ncat) {
  if (nitem < 1) return;
  const int64_t cells = int64_t{nitem} * (int64_t{ncat} - 1);
  for (int64_t k = 0; k < cells; ++k) CUTOFFMEANACC[k] = 0.0;
  for (int64_t k = 0; k < nitem; ++k) CUTOFFVARACC[k] = 0.0;
}

}  // namespace
}  // namespace zavok

extern "C" void SAMPLECUTOFFN(double* XTRUE, double* DISCR, double* CUTOFF, double* THETA,
                              int32_t* NPERSON, int32_t* NITEM, int32_t* NCAT, int32_t* NGROUP,
                              double* GROUPSIZE, double* CUTOFFACC, double* KSD, double* CUTOFFVAR,
                              double* RRDESIGN, double* LLK, double* CUTOFFMEANACC,
                              double* CUTOFFMEANSD, double* CUTOFFVARACC, double* /*UNUSED18*/,
                              double* CUTOFFMEAN) {
  zavok::platform::entry_point("SAMPLECUTOFFN", [&] {
    using namespace zavok;
    require_threshold_inputs(kRoutine, DISCR, CUTOFF, THETA, CUTOFFMEAN, *NPERSON, *NITEM, *NCAT,
                             *NGROUP);
    ThresholdStep step(XTRUE, DISCR, CUTOFF, THETA, NPERSON, NITEM, NCAT, NGROUP, GROUPSIZE,
                       CUTOFFACC, KSD, RRDESIGN, LLK);
    step.require_valid(kRoutine);
    const bool hierarchical = *NGROUP >= 2;
    if (hierarchical) {
      thresholds::require_positive_variances(kRoutine, CUTOFFVAR, *NITEM, step.items(), 1);
      require_proposal_variances(CUTOFFMEANSD, step.items());
    }
    step.enter();
    clear_hyper_acceptance(CUTOFFMEANACC, CUTOFFVARACC, *NITEM, *NCAT);
    platform::Generator& gen = platform::thread_generator();
    if (hierarchical) {
      HyperSteps(step, CUTOFFVAR, CUTOFFMEAN, CUTOFFMEANACC, CUTOFFMEANSD, CUTOFFVARACC, *NITEM)
          .run(gen);
    } else {
      thresholds::single_group_branch(step, gen);
    }
  });
}
