// SAMPLECUTOFFN: the threshold sampler whose hyper-parameters (one
// between-group variance per item and the hyper-means) move by
// Metropolis-Hastings steps; with one group the flat-prior move of
// SAMPLECUTOFFGS.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "platform/normal_distribution.hpp"
#include "platform/phi.hpp"
#include "support/support.hpp"
#include "support/threshold_call.hpp"

namespace zavok::test {
namespace {

constexpr double kRaise = 0.009999999776482582;   // single-precision 0.01
constexpr double kFloor = 0.0010000000474974513;  // single-precision 0.001
constexpr double kTwoPiSingle = 6.283185958862305;

std::vector<Deviate> uniforms(std::size_t count, double u) {
  return std::vector<Deviate>(count, U(u));
}

void append(std::vector<Deviate>& to, const std::vector<Deviate>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// ---------------------------------------------------------------------------
// The model's formulas for two or more groups.

// log U <= min(0, logR); a log ratio that is not a number rejects.
bool log_accepts(double u, double logr) {
  return logr >= 0.0 ? std::log(u) <= 0.0 : std::log(u) <= logr;
}

// U <= min(1, R).
bool accepts(double u, double r) { return r >= 1.0 ? u <= 1.0 : u <= r; }

// lTN: log density of threshold j of thresholds c under N(x, v) truncated
// between c[j-1] and c[j+1], the mass floored.
double ltn(const std::vector<double>& c, int j, double x, double v) {
  const double sd = std::sqrt(v), d = c[j] - x;
  return -0.5 * std::log(kTwoPiSingle * v) - 0.5 * (d * d) / v -
         std::log(floor_eps(PHI((c[j + 1] - x) / sd) - PHI((c[j - 1] - x) / sd)));
}

// lp: log of x^(-3/2) exp(-1/(2x)).
double lp(double x) { return std::log(std::exp(-1.0 / (x * 2.0)) / (std::sqrt(x) * x)); }

void set_tau(ThresholdCall& p, int l, double t) {
  for (int j = 1; j < p.ncat; ++j) p.var(l, j) = t;
}

// The density, up to a constant, of the variance candidate t = SS/w (w
// chi-square with df degrees of freedom) raised by 0.01 below 0.01: SS/w
// has density proportional to h(x) = x^(-df/2-1) exp(-SS/(2x)), and the
// raise carries its mass below 0.01 onto [0.01, 0.02).  With SS = 0 the
// raw candidate is 0 itself: a point mass, of infinite density, at 0.01.
double candidate_density(double t, double ss, double df) {
  const auto h = [&](double x) {
    if (x > 0.0) return std::pow(x, -0.5 * df - 1.0) * std::exp(-ss / (2.0 * x));
    return ss > 0.0 ? 0.0 : INFINITY;
  };
  if (!(t >= kRaise)) return 0.0;
  return h(t) + (t - kRaise < kRaise ? h(t - kRaise) : 0.0);
}

struct VarianceMove {
  double ss, t, logr;
};

// Pass 1 for item l from the chi-square deviate w: an independence move
// whose target is the prior times every group's truncated normal densities
// and whose candidate density enters its ratio.  A current variance below
// 0.01, which the candidate cannot reach, takes any finite candidate.
VarianceMove variance_move(ThresholdCall& p, int l, double w) {
  VarianceMove v{0.0, 0.0, 0.0};
  for (int j = 2; j <= p.ncat; ++j) {
    for (int g = 1; g <= p.ngroup; ++g) {
      v.ss += (p.t(l, j, g) - p.mean(l, j)) * (p.t(l, j, g) - p.mean(l, j));
    }
  }
  v.t = v.ss / w;
  if (v.t < kRaise) v.t = v.t + kRaise;
  const double tau = p.var(l, 1), df = (p.ncat - 1.0) * p.ngroup;
  if (tau < kRaise) {
    v.logr = std::isfinite(v.t) ? INFINITY : NAN;
    return v;
  }
  double sum = 0.0;
  for (int j = 2; j <= p.ncat; ++j) {
    for (int g = 1; g <= p.ngroup; ++g) {
      const std::vector<double> c = p.row(l, g);
      sum = (sum + ltn(c, j, p.mean(l, j), v.t)) - ltn(c, j, p.mean(l, j), tau);
    }
  }
  v.logr = lp(v.t) - lp(tau) + sum +
           std::log(candidate_density(tau, v.ss, df) / candidate_density(v.t, v.ss, df));
  return v;
}

// Applies pass 1 of item l with uniform u to p.
void apply_variance(ThresholdCall& p, int l, const VarianceMove& v, double u) {
  if (log_accepts(u, v.logr)) {
    set_tau(p, l, v.t);
    p.cutoffvaracc[l - 1] = 1.0;
  }
  if (p.var(l, 1) < kFloor) set_tau(p, l, p.var(l, 1) + kRaise);
}

struct MeanMoves {
  std::vector<double> proposal, logr;  // 1-based
};

// Pass 2 for item l from proposal uniforms up and decision uniforms ud,
// applied to p: hyper-mean j in turn, its proposal the normal around it
// (variance CUTOFFMEANSD) truncated between the hyper-means it lies
// between at that moment, inverted at up[j-2], and its ratio the target's
// (every group's threshold j under N(., tau) truncated between its
// neighbours) times the forward over the reverse mass of that interval.  A
// proposal outside the interval is rejected.
MeanMoves mean_moves(ThresholdCall& p, int l, const std::vector<double>& up,
                     const std::vector<double>& ud) {
  const double s = std::sqrt(p.cutoffmeansd[l - 1]), tau = p.var(l, 1);
  MeanMoves mm{p.means(l), std::vector<double>(p.ncat + 2, 0.0)};
  std::vector<double>& q = mm.proposal;
  for (int j = 2; j <= p.ncat; ++j) {
    const double mu = p.mean(l, j), lo = p.mean(l, j - 1), hi = p.mean(l, j + 1);
    q[j] = truncated(mu, s, lo, hi, up[j - 2]);
    const double forward = PHI((hi - mu) / s) - PHI((lo - mu) / s);
    const double reverse = PHI((hi - q[j]) / s) - PHI((lo - q[j]) / s);
    double sum = 0.0;
    for (int g = 1; g <= p.ngroup; ++g) {
      const std::vector<double> c = p.row(l, g);
      sum = (sum + ltn(c, j, q[j], tau)) - ltn(c, j, mu, tau);
    }
    mm.logr[j] = std::log(floor_eps(forward)) - std::log(floor_eps(reverse)) + sum;
    if (log_accepts(ud[j - 2], mm.logr[j]) && lo <= q[j] && q[j] <= hi) {
      p.mean(l, j) = q[j];
      p.meanacc(l, j - 1) = 1.0;
    }
  }
  return mm;
}

struct Move {
  std::vector<double> n;
  double r, llk;
};

// Pass 3 for item l in group g (persons first..last) from proposal uniforms
// u, with the hyper-means and the variance that p holds: the proposal, and
// the Metropolis-Hastings ratio of the likelihood times the truncated
// normal prior of every threshold between its neighbours.
Move threshold_move(ThresholdCall& p, int l, int g, int first, int last,
                    const std::vector<double>& u) {
  const std::vector<double> c = p.row(l, g);
  const double k = p.k(g, l), tau = p.var(l, 1);
  const double prec = 1.0 / k + 1.0 / tau, s = std::sqrt(1.0 / prec);
  Move mv{c, 1.0, 0.0};
  std::vector<double>& n = mv.n;
  for (int j = 2; j <= p.ncat; ++j) {
    const double m = (c[j] / k + p.mean(l, j) / tau) / prec;
    n[j] = truncated(m, s, n[j - 1], c[j + 1], u[j - 2]);
  }
  const PersonTerms ps = person_terms(p, l, g, first, last, c, n, true);
  mv.r = prior_move_ratio(c, n, p.means(l), std::vector<double>(p.ncat + 1, tau), k) * ps.lambda;
  mv.llk = ps.llk;
  return mv;
}

bool apply_move(ThresholdCall& p, int l, int g, const Move& mv, double u) {
  const bool accepted = accepts(u, mv.r);
  if (accepted) {
    p.set_thresholds(l, g, {mv.n.begin() + 1, mv.n.end()});
    p.acc(g, l) = 1.0;
  }
  return accepted;
}

// Entry of a multi-group call in the reference: the indicators cleared.
void clear_outputs(ThresholdCall& p) {
  for (std::vector<double>* v : {&p.cutoffacc, &p.llk, &p.cutoffmeanacc, &p.cutoffvaracc}) {
    v->assign(v->size(), 0.0);
  }
}

// ---------------------------------------------------------------------------
// One group.

// The single-group branch is SAMPLECUTOFFGS's, deviate for deviate; the
// hyper-parameters are neither read nor written and both hyper-acceptance
// arrays are set to 0.
TEST(SampleCutoffN, OneGroupIsSampleCutoffGsDeviateForDeviate) {
  for (const uint32_t s : {4u, 5u, 6u}) {
    ThresholdCall problem = random_single_group_problem(s, 25, 4, 4);
    problem.groupsize = {kNaN};
    problem.cutoffvar.assign(problem.cutoffvar.size(), -3.0);
    problem.cutoffmean.assign(problem.cutoffmean.size(), 55.0);
    problem.cutoffmeansd.assign(problem.cutoffmeansd.size(), kNaN);
    const ThresholdCall alt =
        expect_flat_prior_move_of_gs(problem, &ThresholdCall::samplecutoffn, 200 + s);
    EXPECT_EQ(alt.cutoffvar, problem.cutoffvar);
    EXPECT_EQ(alt.cutoffmean, problem.cutoffmean);
    EXPECT_EQ(alt.cutoffmeanacc, std::vector<double>(alt.cutoffmeanacc.size(), 0.0));
    EXPECT_EQ(alt.cutoffvaracc, std::vector<double>(alt.cutoffvaracc.size(), 0.0));
  }
}

// ---------------------------------------------------------------------------
// Two or more groups.

// Hyper-means near the group thresholds; randomized cells count
// log(p1*max(eps, P) + (1-p1)*p2).
ThresholdCall two_group_problem() {
  ThresholdCall p = two_item_two_group_problem();
  for (int l = 1; l <= 2; ++l) {
    p.mean(l, 1) = p.t(l, 1, 1);
    p.mean(l, 2) = 0.5 * (p.t(l, 2, 1) + p.t(l, 2, 2)) + 0.05;
    p.mean(l, 3) = 0.5 * (p.t(l, 3, 1) + p.t(l, 3, 2)) - 0.05;
    p.mean(l, 4) = p.t(l, 4, 1);
  }
  p.var(1, 1) = 0.2;
  p.var(1, 2) = 0.2;
  p.var(2, 1) = 0.35;
  p.var(2, 2) = 0.35;
  p.cutoffmeansd = {0.04, 0.09};
  return p;
}

// One item, three categories, two groups of two persons.
ThresholdCall one_item_problem(double mu2, double mu3) {
  ThresholdCall p(4, 1, 3, 2);
  p.groupsize = {2.0, 2.0};
  p.set_thresholds(1, 1, {-3.0, -0.5, 0.5, 3.0});
  p.set_thresholds(1, 2, {-3.0, -0.3, 0.8, 3.0});
  p.mean(1, 2) = mu2;
  p.mean(1, 3) = mu3;
  p.theta = {-0.8, 0.6, 0.2, 1.4};
  p.xtrue = {1.0, 3.0, 2.0, 3.0};
  return p;
}

// The three passes in order, each over all items: per item a chi-square
// ((NCAT-1)*NGROUP degrees of freedom) and a uniform; per item the NCAT-1
// proposal uniforms then the NCAT-1 decision uniforms; then group by group,
// item by item, the NCAT-1 proposal uniforms and the acceptance uniform.
// Every output follows the formulas of the three moves.
TEST(SampleCutoffN, ThreePassesInTheirDrawOrder) {
  ThresholdCall p = two_group_problem();
  ThresholdCall ref = p;
  clear_outputs(ref);
  const double w[2] = {400.0, 0.5}, uv[2] = {0.3, 0.8};
  const std::vector<std::vector<double>> up = {{0.35, 0.7}, {0.2, 0.55}},
                                         ud = {{0.999, 0.5}, {0.5, 0.97}};
  // u[g][l]: proposal uniforms; acc[g][l]: acceptance uniforms.
  const std::vector<std::vector<std::vector<double>>> u = {{{0.31, 0.62}, {0.77, 0.18}},
                                                           {{0.45, 0.83}, {0.12, 0.55}}};
  const double acc[2][2] = {{0.4, 0.6}, {0.2, 0.9}};

  std::vector<Deviate> entries;
  for (int l = 1; l <= 2; ++l) {
    apply_variance(ref, l, variance_move(ref, l, w[l - 1]), uv[l - 1]);
    append(entries, {Chi(w[l - 1]), U(uv[l - 1])});
  }
  for (int l = 1; l <= 2; ++l) {
    mean_moves(ref, l, up[l - 1], ud[l - 1]);
    append(entries, {U(up[l - 1][0]), U(up[l - 1][1]), U(ud[l - 1][0]), U(ud[l - 1][1])});
  }
  for (int g = 1; g <= 2; ++g) {
    for (int l = 1; l <= 2; ++l) {
      const std::vector<double>& ug = u[g - 1][l - 1];
      const Move mv = threshold_move(ref, l, g, 2 * g - 1, 2 * g, ug);
      ref.ll(l, g) = mv.llk;
      apply_move(ref, l, g, mv, acc[g - 1][l - 1]);
      append(entries, {U(ug[0]), U(ug[1]), U(acc[g - 1][l - 1])});
    }
  }
  // Each kind of move both accepts and rejects somewhere in this call.
  const auto mixed = [](const std::vector<double>& v) {
    double sum = 0.0;
    for (double a : v) sum += a;
    return sum > 0.0 && sum < static_cast<double>(v.size());
  };
  ASSERT_TRUE(mixed(ref.cutoffvaracc));
  ASSERT_TRUE(mixed(ref.cutoffmeanacc));
  ASSERT_TRUE(mixed(ref.cutoffacc));

  DeviateScript script(entries);
  p.samplecutoffn();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(script.drawn()[0].parameter, 4.0);
  EXPECT_EQ(script.drawn()[2].parameter, 4.0);
  EXPECT_EQ(p.cutoffvar, ref.cutoffvar);
  EXPECT_EQ(p.cutoffvaracc, ref.cutoffvaracc);
  EXPECT_EQ(p.cutoffmean, ref.cutoffmean);
  EXPECT_EQ(p.cutoffmeanacc, ref.cutoffmeanacc);
  EXPECT_EQ(p.cutoff, ref.cutoff);
  EXPECT_EQ(p.cutoffacc, ref.cutoffacc);
  EXPECT_EQ(p.llk, ref.llk);
}

// The variance move: accepted just below exp(logR), rejected just above;
// an accepted variance goes into every column, a rejected one writes
// nothing; a candidate below 0.01 is raised by 0.01 before it is judged.
TEST(SampleCutoffN, VarianceMoveDecisionAndCandidateFloor) {
  ThresholdCall start = one_item_problem(-0.45, 0.6);
  start.var(1, 1) = 0.5;
  start.var(1, 2) = 0.77;  // column 2 is not read
  const std::vector<Deviate> rest = uniforms(2 + 2 + 2 * 3, 0.5);
  ThresholdCall ref = start;
  const double ss = variance_move(ref, 1, 1.0).ss;
  for (const double target : {0.06, 0.004}) {
    const double w = ss / target;
    const VarianceMove v = variance_move(ref, 1, w);
    EXPECT_EQ(v.t, target < kRaise ? ss / w + kRaise : ss / w);
    ASSERT_LT(v.logr, 0.0) << "t = " << v.t;
    for (const bool accept : {true, false}) {
      ThresholdCall p = start;
      std::vector<Deviate> entries = {Chi(w),
                                      U(std::exp(v.logr) * (accept ? 1.0 - 1e-9 : 1.0 + 1e-9))};
      append(entries, rest);
      DeviateScript script(entries);
      p.samplecutoffn();
      EXPECT_EQ(p.cutoffvaracc[0], accept ? 1.0 : 0.0) << "t = " << v.t;
      EXPECT_EQ(p.var(1, 1), accept ? v.t : 0.5);
      EXPECT_EQ(p.var(1, 2), accept ? v.t : 0.77);
    }
  }
}

// The candidate never falls below 0.01, so the variance chain lives on
// [0.01, inf).  A current variance below 0.01 (here an entry value, below
// and above 0.001) lies outside: it takes any finite candidate, even with U
// next to 1, where the exact ratio at a point of candidate density 0 would
// reject for ever.  A candidate that is not a number is rejected, and a
// variance left below 0.001 is then raised by 0.01; one left between 0.001
// and 0.01 stays.  Inside [0.01, inf) a candidate with SS = 0 (a point
// mass at 0.01, every threshold on its hyper-mean) is always rejected.
TEST(SampleCutoffN, VarianceOutsideTheCandidatesReach) {
  struct Case {
    double tau, w, u;
    bool accepted;
    double left;
  };
  const double almost_one = 1.0 - 1e-16;
  for (const Case c :
       {Case{0.0009, 2.0, almost_one, true, kRaise}, Case{0.005, 2.0, almost_one, true, kRaise},
        Case{0.0009, 0.0, 1e-300, false, 0.0009 + kRaise}, Case{0.005, 0.0, 1e-300, false, 0.005},
        Case{0.5, 2.0, 1e-300, false, 0.5}}) {
    ThresholdCall p(1, 1, 3, 2);
    p.groupsize = {0.0, 0.0};
    for (int k = 1; k <= 4; ++k) p.mean(1, k) = p.t(1, k, 1);
    set_tau(p, 1, c.tau);
    ThresholdCall ref = p;
    const VarianceMove v = variance_move(ref, 1, c.w);
    ASSERT_EQ(v.ss, 0.0);
    ASSERT_EQ(log_accepts(c.u, v.logr), c.accepted) << "tau " << c.tau << ", w " << c.w;
    std::vector<Deviate> entries = {Chi(c.w), U(c.u)};
    append(entries, uniforms(2 + 2 + 2 * 3, 0.5));
    DeviateScript script(entries);
    p.samplecutoffn();
    EXPECT_EQ(script.remaining(), 0u);
    EXPECT_EQ(p.cutoffvaracc[0], c.accepted ? 1.0 : 0.0) << "tau " << c.tau << ", w " << c.w;
    EXPECT_EQ(p.var(1, 1), c.left);
    EXPECT_EQ(p.var(1, 2), c.left);
  }
}

// Pass 2 places and judges hyper-mean 3 with the lower neighbour that the
// decision on hyper-mean 2 left: its proposal when accepted, the old value
// when not.  The same proposal uniform lands on two different proposals;
// with a tiny decision uniform both are accepted and show where they land,
// and a decision uniform between the two values of exp(logR) accepts one
// and rejects the other.
TEST(SampleCutoffN, HyperMeanMoveUsesTheAcceptedLowerNeighbour) {
  ThresholdCall p1 = one_item_problem(-0.2, 0.5);
  p1.var(1, 1) = 0.3;
  p1.var(1, 2) = 0.3;
  p1.cutoffmeansd = {0.2};
  const double w = 1.0, uv = 0.999999;  // keeps tau unless the move is a sure gain
  const std::vector<double> up = {0.2, 0.3};
  ThresholdCall accept2 = p1, reject2 = p1;
  for (ThresholdCall* r : {&accept2, &reject2}) {
    clear_outputs(*r);
    apply_variance(*r, 1, variance_move(*r, 1, w), uv);
  }
  // Scenario A accepts hyper-mean 2 (U tiny), scenario B rejects it.
  const MeanMoves a = mean_moves(accept2, 1, up, {1e-300, 0.5});
  const MeanMoves b = mean_moves(reject2, 1, up, {1.0 - 1e-16, 0.5});
  ASSERT_EQ(accept2.meanacc(1, 1), 1.0);
  ASSERT_EQ(reject2.meanacc(1, 1), 0.0);
  ASSERT_EQ(a.proposal[2], b.proposal[2]);
  ASSERT_LT(a.proposal[2], p1.mean(1, 2));  // A's lower neighbour of 3 lies lower
  ASSERT_GT(std::fabs(a.proposal[3] - b.proposal[3]), 1e-3);
  ASSERT_LT(std::min(a.logr[3], b.logr[3]), 0.0);
  ASSERT_GT(std::fabs(a.logr[3] - b.logr[3]), 1e-3);
  const double between = std::exp(0.5 * (a.logr[3] + b.logr[3]));
  EXPECT_NE(log_accepts(between, a.logr[3]), log_accepts(between, b.logr[3]));
  for (const double u3 : {1e-300, between}) {
    for (const bool first_accepted : {true, false}) {
      const MeanMoves& m = first_accepted ? a : b;
      ThresholdCall p = p1;
      std::vector<Deviate> entries = {
          Chi(w), U(uv), U(up[0]), U(up[1]), U(first_accepted ? 1e-300 : 1.0 - 1e-16), U(u3)};
      append(entries, uniforms(2 * 3, 0.5));
      DeviateScript script(entries);
      p.samplecutoffn();
      EXPECT_EQ(script.remaining(), 0u);
      EXPECT_EQ(p.meanacc(1, 1), first_accepted ? 1.0 : 0.0);
      EXPECT_EQ(p.mean(1, 2), first_accepted ? m.proposal[2] : p1.mean(1, 2));
      EXPECT_EQ(p.meanacc(1, 2), log_accepts(u3, m.logr[3]) ? 1.0 : 0.0) << "u3 " << u3;
      EXPECT_EQ(p.mean(1, 3), log_accepts(u3, m.logr[3]) ? m.proposal[3] : p1.mean(1, 3));
    }
  }
}

// A hyper-mean move is accepted just below exp(logR) and rejected just
// above, with two and three categories; the ratio holds the target's
// change and both directions' interval masses, which here differ by far
// more than the margin.
TEST(SampleCutoffN, HyperMeanMoveDecision) {
  struct Case {
    const char* name;
    ThresholdCall p;
    std::vector<double> up;
  };
  ThresholdCall two(4, 1, 2, 2);
  two.groupsize = {2.0, 2.0};
  two.set_thresholds(1, 1, {-3.0, 0.2, 3.0});
  two.set_thresholds(1, 2, {-3.0, -0.4, 3.0});
  two.mean(1, 1) = -0.5;
  two.mean(1, 2) = 0.3;
  two.mean(1, 3) = 0.4;
  two.cutoffmeansd = {0.5};
  ThresholdCall three = one_item_problem(-0.2, 0.1);
  three.mean(1, 1) = -0.6;
  three.mean(1, 4) = 0.9;
  three.cutoffmeansd = {0.3};
  for (Case k :
       {Case{"two categories", two, {0.97}}, Case{"three categories", three, {0.7, 0.25}}}) {
    SCOPED_TRACE(k.name);
    const int n = k.p.ncat - 1;
    const double w = 1e12, uv = 0.5;  // a candidate variance of about 0.01: kept
    ThresholdCall ref = k.p;
    clear_outputs(ref);
    apply_variance(ref, 1, variance_move(ref, 1, w), uv);
    ASSERT_EQ(ref.cutoffvaracc[0], 0.0);
    // Every decision just below or just above its own exp(logR), the ones
    // before it accepted.
    const MeanMoves m = mean_moves(ref, 1, k.up, std::vector<double>(n, 1e-300));
    ASSERT_EQ(ref.meanacc(1, n), 1.0);
    for (int j = 2; j <= k.p.ncat; ++j) {
      const double lo = m.proposal[j - 1], hi = k.p.mean(1, j + 1), mu = k.p.mean(1, j);
      const double sm = std::sqrt(k.p.cutoffmeansd[0]);
      const auto mass = [&](double x) { return PHI((hi - x) / sm) - PHI((lo - x) / sm); };
      ASSERT_GT(std::fabs(std::log(mass(mu) / mass(m.proposal[j]))), 1e-3);
      ASSERT_LT(m.logr[j], 0.0) << "hyper-mean " << j;
      for (const bool accept : {true, false}) {
        ThresholdCall p = k.p;
        std::vector<Deviate> entries = {Chi(w), U(uv)};
        for (double u : k.up) entries.push_back(U(u));
        for (int i = 2; i < j; ++i) entries.push_back(U(1e-300));
        entries.push_back(U(std::exp(m.logr[j]) * (accept ? 1.0 - 1e-9 : 1.0 + 1e-9)));
        for (int i = j + 1; i <= k.p.ncat; ++i) entries.push_back(U(1.0 - 1e-16));
        append(entries, uniforms(2 * k.p.ncat, 0.5));
        DeviateScript script(entries);
        p.samplecutoffn();
        EXPECT_EQ(script.remaining(), 0u);
        EXPECT_EQ(p.meanacc(1, j - 1), accept ? 1.0 : 0.0) << "hyper-mean " << j;
        EXPECT_EQ(p.mean(1, j), accept ? m.proposal[j] : k.p.mean(1, j));
      }
    }
  }
}

// Each proposal lies between the hyper-means around it at its decision, up
// to the rounding of PHI to single precision: with a proposal uniform next
// to 0 the proposal is the inverse of PHI at the lower end, which lands
// below it where PHI rounded down.  Such a proposal would leave the
// hyper-means out of order, outside the model, and is rejected whatever
// its ratio.
TEST(SampleCutoffN, HyperMeanProposalOutOfOrderIsRejected) {
  ThresholdCall p(1, 1, 3, 2);
  p.groupsize = {0.0, 0.0};
  p.set_thresholds(1, 1, {-3.0, -0.8, 0.1, 3.0});
  p.set_thresholds(1, 2, {-3.0, -0.6, 0.3, 3.0});
  p.mean(1, 2) = 0.0;
  p.mean(1, 3) = 0.4;
  p.var(1, 1) = 0.3;
  p.var(1, 2) = 0.3;
  p.cutoffmeansd = {1.0};
  const double up2 = 1e-300;
  // An outer hyper-mean below hyper-mean 2 where the inversion lands below it.
  double lo = -0.3;
  while (!(truncated(0.0, 1.0, lo, 0.4, up2) < lo)) lo -= 1e-4;
  ASSERT_GT(lo, -0.5);
  p.mean(1, 1) = lo;
  ThresholdCall ref = p;
  clear_outputs(ref);
  const double w = 1.0, uv = 0.999999;
  apply_variance(ref, 1, variance_move(ref, 1, w), uv);
  const MeanMoves m = mean_moves(ref, 1, {up2, 0.5}, {1e-300, 1.0 - 1e-16});
  ASSERT_LT(m.proposal[2], lo);
  ASSERT_TRUE(log_accepts(1e-300, m.logr[2]));  // the bare rule would accept
  std::vector<Deviate> entries = {Chi(w), U(uv), U(up2), U(0.5), U(1e-300), U(1.0 - 1e-16)};
  append(entries, uniforms(2 * 3, 0.5));
  DeviateScript script(entries);
  p.samplecutoffn();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(p.meanacc(1, 1), 0.0);
  EXPECT_EQ(p.mean(1, 2), 0.0);
  EXPECT_EQ(p.mean(1, 3), 0.4);
}

// Pass 3: group 2's proposal for an item shrinks toward the hyper-mean, so
// it is the same whether group 1 accepted its move or not; each move is
// accepted just below R and rejected just above.
TEST(SampleCutoffN, ThresholdMovesTowardTheHyperMean) {
  ThresholdCall start = one_item_problem(-0.4, 0.6);
  start.k(1, 1) = 0.3;
  start.k(2, 1) = 0.3;
  // Deviates of passes 1 and 2 that keep the variance and the hyper-means:
  // a candidate variance of about 0.01 and hyper-mean proposals far off.
  const std::vector<Deviate> hyper = {Chi(1e12), U(0.5), U(1e-12), U(1e-12), U(0.5), U(0.5)};
  ThresholdCall ref = start;
  clear_outputs(ref);
  apply_variance(ref, 1, variance_move(ref, 1, 1e12), 0.5);
  mean_moves(ref, 1, {1e-12, 1e-12}, {0.5, 0.5});
  ASSERT_EQ(ref.means(1), start.means(1));
  ASSERT_EQ(ref.var(1, 1), start.var(1, 1));
  const Move m1 = threshold_move(ref, 1, 1, 1, 2, {0.3, 0.6});
  const Move m2 = threshold_move(ref, 1, 2, 3, 4, {0.7, 0.4});
  ASSERT_LT(m1.r, 1.0);
  ASSERT_LT(m2.r, 1.0);
  for (const bool accept1 : {true, false}) {
    for (const bool accept2 : {true, false}) {
      ThresholdCall p = start;
      std::vector<Deviate> entries = hyper;
      append(entries, {U(0.3), U(0.6), U(m1.r * (accept1 ? 1 - 1e-9 : 1 + 1e-9)), U(0.7), U(0.4),
                       U(m2.r * (accept2 ? 1 - 1e-9 : 1 + 1e-9))});
      DeviateScript script(entries);
      p.samplecutoffn();
      EXPECT_EQ(script.remaining(), 0u);
      EXPECT_EQ(p.acc(1, 1), accept1 ? 1.0 : 0.0);
      EXPECT_EQ(p.acc(2, 1), accept2 ? 1.0 : 0.0);
      EXPECT_EQ(p.row(1, 1), accept1 ? m1.n : start.row(1, 1));
      EXPECT_EQ(p.row(1, 2), accept2 ? m2.n : start.row(1, 2));
      EXPECT_EQ(p.ll(1, 1), m1.llk);
      EXPECT_EQ(p.ll(1, 2), m2.llk);
    }
  }
}

// A person whose category has probability 0 at the current thresholds (PHI
// saturated) counts log(1e-7) in LLK; when the category stays impossible at
// the proposal, R = 0 and the move is rejected even by the smallest U.
TEST(SampleCutoffN, SaturatedProbabilitiesAreFloored) {
  ThresholdCall p(2, 1, 3, 2);
  p.groupsize = {0.0, 2.0};
  p.set_thresholds(1, 2, {-3.0, -0.3, 0.8, 3.0});
  p.theta = {9.0, 1.4};  // category 2 at eta = 9: P = 0
  p.xtrue = {2.0, 3.0};
  DeviateScript script({Chi(1e12), U(0.5), U(0.5), U(0.5), U(0.999999), U(0.999999), U(0.5), U(0.5),
                        U(0.5), U(0.5), U(0.5), U(1e-300)});
  p.samplecutoffn();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(p.acc(2, 1), 0.0);
  const std::vector<double> c = {0.0, -3.0, -0.3, 0.8, 3.0};
  EXPECT_EQ(p.ll(1, 2), std::log(kEps) + std::log(category_p(1.4, c, 3)));
  EXPECT_EQ(p.ll(1, 1), 0.0);
}

// ---------------------------------------------------------------------------
// Laws at fixed inputs: many items, each an independent chain, started
// from the law under test; after several calls their states still follow
// it.

// The log density of the truncated normal N(mu, v) of a threshold c
// between its neighbours lo and hi.
double log_tn(double c, double mu, double v, double lo, double hi) {
  const double sd = std::sqrt(v);
  return -0.5 * std::log(v) - 0.5 * (c - mu) * (c - mu) / v -
         std::log(platform::normal_cdf((hi - mu) / sd) - platform::normal_cdf((lo - mu) / sd));
}

// The variance chain, group thresholds and hyper-means held fixed (CUTOFF
// and CUTOFFMEAN restored after every call), many items as independent
// chains started from the target: the conditional posterior of tau, the
// prior tau^(-3/2) exp(-1/(2 tau)) times every group's truncated normal
// densities of its thresholds between their neighbours, on [0.01, inf),
// where the candidate reaches.  Its distribution function is computed on the
// log scale up to 1e8 (the mass beyond is below 1e-4).  The chain that
// leaves the candidate density out of its ratio keeps pi(tau) q(tau)
// instead, q(tau) ~ tau^(-nu/2-1) exp(-SS/(2 tau)); the test rejects it.
TEST(SampleCutoffNLaw, VarianceChainKeepsItsConditionalPosterior) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> rows;  // each group's thresholds 1..NCAT+1
    std::vector<double> mu;                 // hyper-means 2..NCAT
  };
  const std::vector<Case> cases = {
      {"two categories", {{-3.0, -0.3, 3.0}, {-3.0, 0.5, 3.0}, {-3.0, 0.9, 3.0}}, {0, 0, 0.2}},
      {"three categories",
       {{-1.5, -0.6, 0.2, 1.5}, {-1.5, -0.2, 0.9, 1.5}, {-1.5, -0.4, 0.1, 1.5}},
       {0, 0, -0.3, 0.4}},
  };
  const int32_t ni = 3000, calls = 8;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int32_t ng = static_cast<int32_t>(k.rows.size());
    const int32_t ncat = static_cast<int32_t>(k.rows[0].size()) - 1;
    const double nu = (ncat - 1.0) * ng;
    double ss = 0.0;
    for (const auto& c : k.rows) {
      for (int j = 2; j <= ncat; ++j) ss += (c[j - 1] - k.mu[j]) * (c[j - 1] - k.mu[j]);
    }
    const auto log_pi = [&](double tau) {
      double v = -1.5 * std::log(tau) - 1.0 / (2.0 * tau);
      for (const auto& c : k.rows) {
        for (int j = 2; j <= ncat; ++j) v += log_tn(c[j - 1], k.mu[j], tau, c[j - 2], c[j]);
      }
      return v;
    };
    const auto log_q = [&](double tau) {
      return (-0.5 * nu - 1.0) * std::log(tau) - ss / (2 * tau);
    };
    const double lo = std::log(kRaise), hi = std::log(1e8), at = log_pi(0.3);
    // Densities of log tau.
    const GridCdf posterior([&](double y) { return std::exp(log_pi(std::exp(y)) - at + y); }, lo,
                            hi, 200000);
    const double at_q = log_q(0.3);
    const GridCdf without_candidate(
        [&](double y) {
          return std::exp(log_pi(std::exp(y)) - at + log_q(std::exp(y)) - at_q + y);
        },
        lo, hi, 200000);
    ThresholdCall p(1, ni, ncat, ng);
    p.groupsize.assign(ng, 0.0);
    Uniforms start(3);
    for (int l = 1; l <= ni; ++l) {
      for (int g = 1; g <= ng; ++g) p.set_thresholds(l, g, k.rows[g - 1]);
      p.mean(l, 1) = k.rows[0][0];
      p.mean(l, ncat + 1) = k.rows[0][ncat];
      for (int j = 2; j <= ncat; ++j) p.mean(l, j) = k.mu[j];
      set_tau(p, l, std::exp(posterior.quantile(start())));
    }
    const std::vector<double> cutoff = p.cutoff, cutoffmean = p.cutoffmean;
    seed(31);
    double moves = 0.0;
    for (int call = 0; call < calls; ++call) {
      p.samplecutoffn();
      for (double a : p.cutoffvaracc) moves += a;
      p.cutoff = cutoff;
      p.cutoffmean = cutoffmean;
    }
    ASSERT_GT(moves, 0.05 * calls * ni);
    std::vector<double> log_tau(ni);
    for (int l = 1; l <= ni; ++l) log_tau[l - 1] = std::log(p.var(l, 1));
    EXPECT_GT(ks_pvalue(log_tau, posterior), 1e-3)
        << "KS distance " << ks_distance(log_tau, posterior);
    EXPECT_LT(ks_pvalue(log_tau, without_candidate), 1e-6);
  }
}

// The conditional law of an item's hyper-means given every group's
// thresholds and the variance tau: flat on lo < mu_2 < ... < mu_NCAT < hi
// (lo and hi the outer hyper-means) times prod_j f_j(mu_j), with
// f_j(m) = prod_g TN(c_{g,j}; m, tau; c_{g,j-1}, c_{g,j+1}).  The factors
// meet only through the order, so the marginal of mu_j is
// f_j(x) A_j(x) B_j(x): A_j(x) the integral of prod_{k<j} f_k(mu_k) over
// lo < mu_2 < ... < mu_{j-1} < x, B_j(x) that of prod_{k>j} f_k(mu_k) over
// x < mu_{j+1} < ... < hi (A_2 = B_NCAT = 1), both by recursion on a grid.
// Draws by rejection from the uniform law on the ordered hyper-means.
class HyperMeanLaw {
 public:
  // rows[g]: the thresholds 1..NCAT+1 of group g.
  HyperMeanLaw(std::vector<std::vector<double>> rows, double tau, double lo, double hi)
      : rows_(std::move(rows)),
        ncat_(static_cast<int>(rows_[0].size()) - 1),
        tau_(tau),
        lo_(lo),
        hi_(hi),
        log_top_(static_cast<std::size_t>(ncat_) + 1, -INFINITY),
        below_(static_cast<std::size_t>(ncat_) + 1, std::vector<double>(kCells + 1, 1.0)),
        above_(below_) {
    for (int j = 2; j <= ncat_; ++j) {
      for (int i = 0; i <= kCells; ++i) log_top_[j] = std::max(log_top_[j], log_factor(j, at(i)));
      log_top_[j] += std::log(1.5);  // room for what lies between the grid points
    }
    const double h = (hi_ - lo_) / kCells;
    for (int j = 2; j < ncat_; ++j) {
      std::vector<double>& a = below_[j + 1];
      a[0] = 0.0;
      for (int i = 1; i <= kCells; ++i) {
        a[i] =
            a[i - 1] +
            0.5 * h * (factor(j, at(i - 1)) * below_[j][i - 1] + factor(j, at(i)) * below_[j][i]);
      }
    }
    for (int j = ncat_; j > 2; --j) {
      std::vector<double>& b = above_[j - 1];
      b[kCells] = 0.0;
      for (int i = kCells - 1; i >= 0; --i) {
        b[i] =
            b[i + 1] +
            0.5 * h * (factor(j, at(i)) * above_[j][i] + factor(j, at(i + 1)) * above_[j][i + 1]);
      }
    }
  }

  int ncat() const { return ncat_; }
  double lo() const { return lo_; }
  double hi() const { return hi_; }
  double tau() const { return tau_; }
  const std::vector<std::vector<double>>& rows() const { return rows_; }

  // The hyper-means 1..NCAT+1 of one draw (entry 0 unused).
  std::vector<double> draw(Uniforms& u) const {
    for (;;) {
      std::vector<double> m(static_cast<std::size_t>(ncat_) + 2, 0.0);
      for (int j = 2; j <= ncat_; ++j) m[j] = lo_ + (hi_ - lo_) * u();
      std::sort(m.begin() + 2, m.begin() + ncat_ + 1);
      double log_d = 0.0;
      for (int j = 2; j <= ncat_; ++j) log_d += log_factor(j, m[j]) - log_top_[j];
      EXPECT_LE(log_d, 0.0) << "the rejection bound is too low";
      if (std::log(u()) < log_d) {
        m[1] = lo_;
        m[ncat_ + 1] = hi_;
        return m;
      }
    }
  }

  // The distribution function of hyper-mean j.
  GridCdf marginal(int j) const {
    return GridCdf(
        [this, j](double x) {
          return factor(j, x) * interpolate(below_[j], x) * interpolate(above_[j], x);
        },
        lo_, hi_, kCells);
  }

 private:
  static constexpr int kCells = 4000;

  double at(int i) const { return lo_ + (hi_ - lo_) * i / kCells; }
  double log_factor(int j, double m) const {
    double v = 0.0;
    for (const std::vector<double>& c : rows_) v += log_tn(c[j - 1], m, tau_, c[j - 2], c[j]);
    return v;
  }
  // f_j scaled by its bound, so that the products stay in range.
  double factor(int j, double m) const { return std::exp(log_factor(j, m) - log_top_[j]); }
  double interpolate(const std::vector<double>& v, double x) const {
    const double pos = std::clamp((x - lo_) / (hi_ - lo_) * kCells, 0.0, double{kCells});
    const auto i = std::min(static_cast<int>(pos), kCells - 1);
    return v[i] + (pos - i) * (v[i + 1] - v[i]);
  }

  std::vector<std::vector<double>> rows_;
  int ncat_;
  double tau_, lo_, hi_;
  std::vector<double> log_top_;
  std::vector<std::vector<double>> below_, above_;  // A_j and B_j on the grid
};

// The hyper-mean chain, group thresholds held fixed and the variance kept
// by a losing candidate (scripted), many items as independent chains
// started from the conditional posterior of their hyper-means
// (HyperMeanLaw); after 30 calls every hyper-mean still follows its
// marginal.  The outer hyper-means lie close, so the truncation of every
// proposal to its neighbours matters.
TEST(SampleCutoffNLaw, HyperMeanChainKeepsItsConditionalPosterior) {
  struct Case {
    const char* name;
    int32_t items;
    double meansd;
    HyperMeanLaw law;
  };
  const double tau = 0.3;
  const std::vector<Case> cases = {
      {"two categories", 3000, 0.09,
       HyperMeanLaw({{-2.5, -0.4, 2.5}, {-2.5, 0.1, 2.5}, {-2.5, 0.3, 2.5}, {-2.5, 0.8, 2.5}}, tau,
                    -0.3, 0.7)},
      {"three categories", 6000, 0.25,
       HyperMeanLaw({{-2.5, -0.2, 0.3, 2.5}, {-2.5, 0.0, 0.5, 2.5}, {-2.5, 0.1, 0.2, 2.5}}, tau,
                    -0.3, 0.6)},
      {"four categories", 6000, 0.25,
       HyperMeanLaw(
           {{-2.5, -0.2, 0.1, 0.4, 2.5}, {-2.5, 0.0, 0.2, 0.3, 2.5}, {-2.5, -0.1, 0.0, 0.5, 2.5}},
           tau, -0.3, 0.5)},
  };
  const int calls = 30;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const HyperMeanLaw& law = k.law;
    const int32_t ni = k.items, ncat = law.ncat();
    const int32_t ng = static_cast<int32_t>(law.rows().size());
    ThresholdCall p(1, ni, ncat, ng);
    p.groupsize.assign(ng, 0.0);
    Uniforms u(17);
    for (int l = 1; l <= ni; ++l) {
      for (int g = 1; g <= ng; ++g) p.set_thresholds(l, g, law.rows()[g - 1]);
      const std::vector<double> m = law.draw(u);
      for (int j = 1; j <= ncat + 1; ++j) p.mean(l, j) = m[j];
      set_tau(p, l, tau);
    }
    p.cutoffmeansd.assign(ni, k.meansd);
    const std::vector<double> cutoff = p.cutoff, cutoffvar = p.cutoffvar;
    double moves = 0.0;
    for (int call = 0; call < calls; ++call) {
      std::vector<Deviate> entries;
      // A candidate variance of about 0.01: kept.
      for (int l = 1; l <= ni; ++l) append(entries, {Chi(1e12), U(0.5)});
      for (int d = 0; d < 2 * (ncat - 1) * ni; ++d) entries.push_back(U(u()));
      for (int d = 0; d < ng * ni * ncat; ++d) entries.push_back(U(u()));
      DeviateScript script(entries);
      p.samplecutoffn();
      ASSERT_EQ(script.remaining(), 0u);
      ASSERT_EQ(p.cutoffvaracc, std::vector<double>(ni, 0.0));
      for (double a : p.cutoffmeanacc) moves += a;
      p.cutoff = cutoff;
    }
    ASSERT_GT(moves, 0.3 * calls * ni * (ncat - 1));
    ASSERT_EQ(p.cutoffvar, cutoffvar);
    for (int j = 2; j <= ncat; ++j) {
      std::vector<double> m(ni);
      for (int l = 1; l <= ni; ++l) m[l - 1] = p.mean(l, j);
      const GridCdf marginal = law.marginal(j);
      EXPECT_GT(ks_pvalue(m, marginal), 1e-3)
          << "hyper-mean " << j << ": KS distance " << ks_distance(m, marginal);
    }
  }
}

// The threshold chain, the variance and the hyper-means kept by losing
// proposals (scripted: a candidate variance of about 0.01, hyper-mean
// proposals some 5 scale units off, toward the far outer hyper-means: the
// lowest below, the others above), many items as independent chains whose
// groups start from the conditional posterior L(c) prod_j TN(c_j; mu_j, tau;
// c_{j-1}, c_{j+1}); after 12 calls every free threshold still follows its
// marginal, computed by quadrature.  Both groups hold the same persons (or
// none).  With outer bounds so far that every mass is 1, the chain whose
// ratio leaves the proposal density out keeps L(c) N(c; mu, tau/(2 + rho)),
// rho = tau/(KSD + tau), instead; the test rejects it.
TEST(SampleCutoffNLaw, ThresholdChainKeepsItsConditionalPosterior) {
  auto cases = threshold_law_cases();
  cases.insert(
      cases.begin(),
      {"two categories, four persons, far bounds",
       {2, -8.0, 8.0, {0, 0, 0.3}, {0, 0, 0.2}, GroupData{{-0.2, 0.9, 0.4, 1.5}, {1, 2, 1, 2}}}});
  const int32_t ni = 1500, ng = 2, calls = 12;
  for (const auto& [name, law] : cases) {
    SCOPED_TRACE(name);
    const int ncat = law.ncat();
    Uniforms u(29);
    ThresholdCall p = law_test_call(law, ni, ng, u);
    for (int l = 1; l <= ni; ++l) {
      p.mean(l, 1) = -50.0;  // bounds of the hyper-means only
      p.mean(l, ncat + 1) = 50.0;
    }
    p.cutoffmeansd.assign(ni, 1.0);
    const std::vector<double> cutoffmean = p.cutoffmean, cutoffvar = p.cutoffvar;
    double moves = 0.0;
    for (int call = 0; call < calls; ++call) {
      std::vector<Deviate> entries;
      for (int l = 1; l <= ni; ++l) append(entries, {Chi(1e12), U(0.5)});
      for (int l = 1; l <= ni; ++l) {
        entries.push_back(U(1e-12));
        append(entries, uniforms(ncat - 2, 1.0 - 1e-12));
        append(entries, uniforms(ncat - 1, 0.5));
      }
      for (int d = 0; d < ng * ni * ncat; ++d) entries.push_back(U(u()));
      DeviateScript script(entries);
      p.samplecutoffn();
      ASSERT_EQ(script.remaining(), 0u);
      ASSERT_EQ(p.cutoffmean, cutoffmean);
      ASSERT_EQ(p.cutoffvar, cutoffvar);
      for (double a : p.cutoffacc) moves += a;
    }
    ASSERT_GT(moves, 0.5 * calls * ng * ni);
    expect_thresholds_follow(p, law);
    if (law.hi() - law.lo() > 10.0) {
      const double tau = law.variances()[2], rho = tau / (p.k(1, 1) + tau);
      const GroupThresholdLaw without_proposal(2, law.lo(), law.hi(), law.means(),
                                               {0, 0, tau / (2.0 + rho)}, law.data());
      EXPECT_LT(ks_pvalue(thresholds_at(p, 2), without_proposal.marginal(2)), 1e-6);
    }
  }
}

// ---------------------------------------------------------------------------
// Refusals, before anything is written.

TEST(SampleCutoffNDeathTest, RefusesArgumentsOutsideTheModel) {
  const auto expect_refusal = [](ThresholdCall p, const char* message) {
    EXPECT_EXIT(p.samplecutoffn(), testing::ExitedWithCode(EXIT_FAILURE), message);
  };
  {
    ThresholdCall p(2, 1, 1, 1);
    expect_refusal(p, "SAMPLECUTOFFN: NCAT = 1: graded items have at least 2 categories");
  }
  {
    ThresholdCall p(2, 2, 3, 2);
    p.groupsize = {1.0, 1.0};
    p.var(2, 1) = 0.0;
    expect_refusal(p, "SAMPLECUTOFFN: CUTOFFVAR\\(2,1\\) = 0: a between-group variance must be");
  }
  {
    ThresholdCall p(2, 2, 3, 2);
    p.groupsize = {1.0, 1.0};
    p.cutoffmeansd[1] = kNaN;
    expect_refusal(p, "SAMPLECUTOFFN: CUTOFFMEANSD\\(2\\) = nan: the variance of a hyper-mean");
  }
  {
    // Column 2 of CUTOFFVAR is not read; with one group neither CUTOFFVAR
    // nor CUTOFFMEANSD is.
    ThresholdCall p(2, 1, 3, 2);
    p.groupsize = {1.0, 1.0};
    p.var(1, 2) = -1.0;
    seed(1);
    p.samplecutoffn();
    EXPECT_GT(p.var(1, 1), 0.0);
    ThresholdCall one(2, 1, 3, 1);
    one.var(1, 1) = -1.0;
    one.cutoffmeansd = {0.0};
    one.samplecutoffn();
    EXPECT_EQ(one.var(1, 1), -1.0);
  }
}

}  // namespace
}  // namespace zavok::test
