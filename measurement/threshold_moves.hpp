// The pieces that the threshold samplers of the graded response model share.
//
// Every threshold sampler moves all free thresholds of an item in a group
// together by one Metropolis-Hastings step: the proposal is drawn threshold
// by threshold upward, each from a normal truncated between the proposed
// value below it and the current value above it; the ratio multiplies a
// threshold part (the proposal's interval masses, or with a hierarchical
// prior the prior and proposal densities) by the likelihood ratio of the
// persons' categories; one uniform deviate, drawn after the ratio, decides.
// With one measurement group all of them run the same flat-prior move,
// `single_group_branch`.
//
// Layout: CUTOFF is NITEM x (NCAT+1) x NGROUP; entries 1 and NCAT+1 of an
// item in a group are its fixed outer bounds, entries 2 to NCAT the free
// thresholds, and category c lies between entries c and c+1.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include "platform/draws.hpp"
#include "platform/fortran.hpp"
#include "platform/phi.hpp"
#include "platform/random.hpp"
#include "platform/work_array.hpp"

namespace zavok::thresholds {

// The floor of interval masses and of current category probabilities
// (single-precision 1e-7, widened).
inline constexpr double kEpsilon = kProbabilityFloor;

// The larger of kEpsilon and x; a value that is not a number becomes kEpsilon.
inline double at_least_epsilon(double x) { return kEpsilon < x ? x : kEpsilon; }

// The floors of the between-group variances (single-precision 0.001 and
// 0.01, widened): a variance below its floor is raised by kVarianceRaise,
// not replaced.
inline constexpr double kVarianceFloor = 0.0010000000474974513;
inline constexpr double kVarianceRaise = 0.009999999776482582;

// t, raised by kVarianceRaise when it lies strictly below `floor`.
inline double raised_below(double t, double floor) { return t < floor ? t + kVarianceRaise : t; }

// The thresholds of one item in one group, entries k = 1 to NCAT+1, which
// lie NITEM apart in CUTOFF (and in the proposal array, its copy).
class Row {
 public:
  Row(double* first, int64_t stride) : p_(first), stride_(stride) {}
  double& operator()(int64_t k) const { return p_[(k - 1) * stride_]; }

 private:
  double* p_;
  int64_t stride_;
};

// P(t): the probability of category c for a person with predictor eta at the
// thresholds t.
inline double category_probability(double eta, Row t, int32_t c) {
  return PHI(eta - t(c)) - PHI(eta - t(c + 1));
}

// The normal with the given mean and standard deviation truncated to
// (lo, hi), inverted at the uniform u with the clamp of the probability (a
// saturated PHI lands the value about 5.2 standard deviations below or 5.17
// above the mean instead).
inline double truncated_inverse(double u, double mean, double s, double lo, double hi) {
  const double a = PHI((lo - mean) / s);
  const double b = PHI((hi - mean) / s);
  return mean + s * inverse_phi(clamp_probability(a + (b - a) * u));
}

// A draw from that truncated normal: the inversion of one uniform deviate.
inline double truncated_draw(platform::Generator& gen, double mean, double s, double lo,
                             double hi) {
  return truncated_inverse(gen.uniform(), mean, s, lo, hi);
}

// The mass that the normal of mean mu and standard deviation sigma puts on
// the interval between the neighbours of threshold j in x, from PHI and
// floored at kEpsilon: the normaliser of threshold j's truncated normal
// prior.
inline double prior_mass(Row x, int32_t j, double mu, double sigma) {
  return at_least_epsilon(PHI((x(j + 1) - mu) / sigma) - PHI((x(j - 1) - mu) / sigma));
}

// The masses, under a normal of standard deviation s, of the interval of
// the forward move of threshold j (around c(j), between n(j-1) and c(j+1))
// and of the reverse move (around n(j), between c(j-1) and n(j+1)).
inline double forward_mass(Row c, Row n, int32_t j, double s) {
  return PHI((c(j + 1) - c(j)) / s) - PHI((n(j - 1) - c(j)) / s);
}
inline double reverse_mass(Row c, Row n, int32_t j, double s) {
  return PHI((n(j + 1) - n(j)) / s) - PHI((c(j - 1) - n(j)) / s);
}

// The threshold part of the flat-prior ratio: the product over the free
// thresholds of the forward mass over the reverse mass, both with standard
// deviation s.  The proposal kernels of the two directions, a normal of the
// same s around c(j) and around n(j), cancel; their truncations do not.
// The reverse sweep from n draws c(j) between c(j-1) and n(j+1), so it
// cannot return a current c(j) at or above n(j+1): there the pair lies
// outside the reverse proposal's support and the ratio is 0 (a proposed
// threshold below the current one beneath it, which a proposal scale wide
// against the gap between neighbours makes common).
double flat_prior_ratio(Row c, Row n, int32_t ncat, double s);

// The move of a group's thresholds under a normal prior.  A law describes,
// for every free threshold j, the prior (a normal of mean prior_mean(j) and
// variance prior_variance(j), truncated between the threshold's neighbours
// in its group) and the proposal built on it: a normal of standard deviation
// proposal_sd(j) around proposal_mean(j, x), x the threshold it starts from.
//
// propose: n(j) from that normal around proposal_mean(j, c(j)), truncated
// between n(j-1) and c(j+1), j upward (one uniform deviate each).
template <class Law>
void propose(platform::Generator& gen, Row c, Row n, int32_t ncat, const Law& law) {
  for (int32_t j = 2; j <= ncat; ++j) {
    n(j) = truncated_draw(gen, law.proposal_mean(j, c(j)), law.proposal_sd(j), n(j - 1), c(j + 1));
  }
}

// The law with one variance tau for every threshold of the item: KSD acts as
// the variance of a normal around the current threshold, which the prior
// N(prior_mean(j), tau) turns into precision 1/ksd + 1/tau and mean
// (x/ksd + prior_mean(j)/tau)/precision.
template <class PriorMean>
class CommonVariance {
 public:
  CommonVariance(double ksd, double tau, PriorMean prior_mean)
      : ksd_(ksd),
        tau_(tau),
        prec_(1.0 / ksd + 1.0 / tau),
        s_(std::sqrt(1.0 / prec_)),
        prior_mean_(prior_mean) {}
  double prior_mean(int32_t j) const { return prior_mean_(j); }
  double prior_variance(int32_t) const { return tau_; }
  double proposal_mean(int32_t j, double x) const {
    return (x / ksd_ + prior_mean_(j) / tau_) / prec_;
  }
  double proposal_sd(int32_t) const { return s_; }

 private:
  double ksd_, tau_, prec_, s_;
  PriorMean prior_mean_;
};

// log R of the exact Metropolis-Hastings ratio of the move from c to n,
// without the likelihood:
//
//   R = p(n) q(c | n) / (p(c) q(n | c)),
//
// p(x) = prod_j TN(x(j); prior_mean(j), prior_variance(j); x(j-1), x(j+1)),
// the prior of every threshold truncated between its own neighbours in the
// state x, and q(y | x) = prod_j TN(y(j); proposal_mean(j, x(j)),
// proposal_sd(j)^2; y(j-1), x(j+1)), the density of `propose` run from x.
// The forward q(n | c) takes the means at c(j) and the intervals
// (n(j-1), c(j+1)); the reverse q(c | n) the means at n(j) and the
// intervals (c(j-1), n(j+1)).  The standard deviations cancel, leaving per
// threshold, with z the standardised distance of a value from its centre,
//
//   [z(c; prior)^2 - z(n; prior)^2]/2 + log M(c) - log M(n)
//   + [z(n; forward)^2 - z(c; reverse)^2]/2 + log F - log B,
//
// M(x) the prior mass of (x(j-1), x(j+1)), F and B the masses of the
// forward and reverse intervals under their proposals, all from PHI (the
// masses the draws themselves use) and floored at kEpsilon, so that an
// interval that PHI puts entirely in a tail keeps a finite density.  A pair
// outside either proposal's support (a proposed value beyond its interval,
// which a draw saturated in a tail produces, or a current c(j) above n(j+1),
// which the reverse sweep cannot reach) has R = 0: minus infinity.
template <class Law>
double log_prior_move_ratio(Row c, Row n, int32_t ncat, const Law& law) {
  double lr = 0.0;
  for (int32_t j = 2; j <= ncat; ++j) {
    if (!(n(j - 1) < n(j) && n(j) < c(j + 1) && c(j) < n(j + 1))) {
      return -std::numeric_limits<double>::infinity();
    }
    const double mu = law.prior_mean(j), sigma = std::sqrt(law.prior_variance(j));
    const double s = law.proposal_sd(j);
    const double forward = law.proposal_mean(j, c(j)), reverse = law.proposal_mean(j, n(j));
    const double zc = (c(j) - mu) / sigma, zn = (n(j) - mu) / sigma;
    const double zf = (n(j) - forward) / s, zr = (c(j) - reverse) / s;
    const double mass_f = PHI((c(j + 1) - forward) / s) - PHI((n(j - 1) - forward) / s);
    const double mass_b = PHI((n(j + 1) - reverse) / s) - PHI((c(j - 1) - reverse) / s);
    lr += 0.5 * (zc * zc - zn * zn) + std::log(prior_mass(c, j, mu, sigma)) -
          std::log(prior_mass(n, j, mu, sigma)) + 0.5 * (zf * zf - zr * zr) +
          std::log(at_least_epsilon(mass_f)) - std::log(at_least_epsilon(mass_b));
  }
  return lr;
}

// Whether the thresholds n(1) <= n(2) <= ... <= n(ncat+1) are in order.
bool ascending(Row n, int32_t ncat);

// The Metropolis-Hastings decision U <= min(1, R); a ratio that is not a
// number rejects.
inline bool metropolis_accept(double u, double r) { return r >= 1.0 ? u <= 1.0 : u <= r; }

// How the person terms treat a category probability at the current
// thresholds: as it is, or floored at kEpsilon.
enum class Floor { none, epsilon };

// The arguments that every threshold sampler takes, the randomized-response
// probabilities and the proposal array.
class ThresholdStep {
 public:
  ThresholdStep(const double* XTRUE, const double* DISCR, double* CUTOFF, const double* THETA,
                const int32_t* NPERSON, const int32_t* NITEM, const int32_t* NCAT,
                const int32_t* NGROUP, const double* GROUPSIZE, double* CUTOFFACC,
                const double* KSD, const double* RRDESIGN, double* LLK);

  // Refuses, before anything is written, the arguments that would make the
  // step index outside the arrays or divide by a scale that is not positive:
  // NGROUP >= 1, NCAT >= 2, sizes not negative, every visited KSD above 0,
  // the rows of every group inside 1 to NPERSON, every visited category from
  // 1 to NCAT, and, when a visited cell is randomized, p1 and p2 in [0, 1],
  // not both 0.
  void require_valid(const char* routine) const;

  // Entry: the proposal array becomes a copy of CUTOFF; CUTOFFACC and LLK are
  // set to 0.
  void enter();

  // The counts as the loops take them: the low 16 bits, signed.
  int32_t items() const { return ftn::low16(nitem_); }
  int32_t groups() const { return ftn::low16(ngroup_); }
  int32_t categories() const { return ftn::low16(ncat_); }
  int32_t persons() const { return ftn::low16(nperson_); }
  int32_t ngroup() const { return ngroup_; }
  // (NCAT-1)*NGROUP as the host's 32-bit product, the degrees of freedom of
  // a variance pooled over every free threshold of every group.
  double pooled_degrees_of_freedom() const {
    return static_cast<double>(
        static_cast<int32_t>(static_cast<uint32_t>(ncat_ - 1) * static_cast<uint32_t>(ngroup_)));
  }
  // The rows of the persons of group g, in order (groups taken 1, 2, ...).
  ftn::Rows next_group_rows(ftn::GroupWalk& walk) const { return ftn::cut16(walk.next()); }
  ftn::GroupWalk group_walk() const { return ftn::GroupWalk(groupsize_); }

  Row current(int64_t l, int64_t g) const { return {&cutoff_(l, 1, g), nitem_}; }
  Row proposed(int64_t l, int64_t g) { return {&proposal_view_(l, 1, g), nitem_}; }
  double ksd(int64_t g, int64_t l) const { return ksd_(g, l); }

  // The likelihood ratio of the persons in rows, prod P(n)/P(c), with their
  // log-likelihood at the current thresholds added to LLK(l,g); a randomized
  // cell contributes log(p1*P(c) + (1 - p1)*p2) there.  With Floor::epsilon
  // P(c) is floored at kEpsilon in both.  Without it a P(c) of 0 (PHI
  // saturated) divides as IEEE arithmetic does, and its log-likelihood term
  // is taken from the exact probability of the category interval (log of
  // kEpsilon for an interval that is empty or reversed).
  template <Floor kFloor>
  double likelihood_ratio(int64_t l, int64_t g, ftn::Rows rows, Row c, Row n);

  // The decision for item l in group g: U <= min(1, R) accepts, unless the
  // proposed thresholds are out of order (outside the model, which a
  // proposal landing beyond its truncation interval can produce); an
  // accepted move copies entries 1 to NCAT+1 of the proposal into CUTOFF and
  // sets CUTOFFACC(g,l) to 1.
  void settle(int64_t l, int64_t g, double u, double r, Row c, Row n);

 private:
  // The log-likelihood term of a cell whose probability at the current
  // thresholds is 0 under PHI's rounding (out of line: never on the way of
  // a valid cell).
  double saturated_cell_loglik(bool randomized, double eta, Row c, int32_t k) const;

  ftn::Mat<const double> xtrue_, discr_;
  ftn::Cube<double> cutoff_;
  ftn::Vec<const double> theta_;
  int32_t nperson_, nitem_, ncat_, ngroup_;
  const double* groupsize_;
  ftn::Mat<double> cutoffacc_;
  ftn::Mat<const double> ksd_, rrdesign_;
  ftn::Mat<double> llk_;
  double p1_ = 0.0, p2_ = 0.0, w0_ = 0.0;  // w0 = (1 - p1)*p2
  platform::Work<double> proposal_;
  ftn::Cube<double> proposal_view_;
  // The PHI values of one group's cells at both threshold vectors.
  platform::Work<double> phi_;
};

// The joint move of the free thresholds of item l in group g (the persons
// in rows) under a normal prior: `propose`, the exact ratio
// log_prior_move_ratio times the likelihood ratio of the persons (their
// current probabilities floored at kEpsilon, as in LLK), and the decision.
// Draws: the NCAT-1 proposal uniforms, then the acceptance uniform.
template <class Law>
void move_under_prior(ThresholdStep& step, platform::Generator& gen, int32_t l, int32_t g,
                      ftn::Rows rows, const Law& law) {
  const Row c = step.current(l, g), n = step.proposed(l, g);
  const int32_t ncat = step.categories();
  propose(gen, c, n, ncat, law);
  double r = std::exp(log_prior_move_ratio(c, n, ncat, law));
  r = r * step.likelihood_ratio<Floor::epsilon>(l, g, rows, c, n);
  step.settle(l, g, gen.uniform(), r, c, n);
}

// The move with one measurement group, item by item: KSD(1,l) is the
// proposal's standard deviation around the current thresholds, the prior is
// flat, every person 1 to NPERSON counts and nothing is floored.  Draws per
// item: NCAT-1 proposal uniforms, then the acceptance uniform.
void single_group_branch(ThresholdStep& step, platform::Generator& gen);

// Refuses, naming the routine, a between-group variance CUTOFFVAR(l,j) that
// is not above 0, for items 1 to `items` and columns 1 to `columns`.
void require_positive_variances(const char* routine, const double* CUTOFFVAR, int32_t nitem,
                                int32_t items, int32_t columns);

// log(Phi(hi) - Phi(lo)) for lo < hi, accurate where the difference is far
// below the resolution of PHI; minus infinity for an empty interval.
double log_normal_interval(double lo, double hi);

}  // namespace zavok::thresholds
