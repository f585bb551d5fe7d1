// SAMPLECUTOFFGS: the joint Metropolis-Hastings move of each item's
// thresholds, the hierarchical hyper-draws with several groups and the
// flat-prior move with one.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "driver/zavok.h"
#include "platform/draws.hpp"
#include "platform/normal_distribution.hpp"
#include "platform/phi.hpp"
#include "support/support.hpp"
#include "support/threshold_call.hpp"

namespace zavok::test {
namespace {

// The arrays of one call (one group holding everybody, categories 1,
// discriminations 1, abilities 0, evenly spaced thresholds, KSD 0.05,
// CUTOFFVAR 0.2 and CUTOFFMEAN a copy of group 1's thresholds).
struct Cut : ThresholdCall {
  using ThresholdCall::ThresholdCall;
  void run() { samplecutoffgs(); }
};

// The single-group move of item l from proposal uniforms u.
struct Move {
  std::vector<double> n;
  double r;
  double llk;
};

Move single_group_move(Cut& p, int l, const std::vector<double>& u) {
  const std::vector<double> c = p.row(l, 1);
  const double s = p.k(1, l);
  Move m{c, 1.0, 0.0};
  for (int j = 2; j <= p.ncat; ++j) m.n[j] = truncated(c[j], s, m.n[j - 1], c[j + 1], u[j - 2]);
  for (int j = 2; j <= p.ncat; ++j) {
    // The reverse sweep draws c(j) below n(j+1).
    if (!(c[j] < m.n[j + 1])) m.r = 0.0;
    m.r = m.r * (PHI((c[j + 1] - c[j]) / s) - PHI((m.n[j - 1] - c[j]) / s)) /
          (PHI((m.n[j + 1] - m.n[j]) / s) - PHI((c[j - 1] - m.n[j]) / s));
  }
  const PersonTerms ps = person_terms(p, l, 1, 1, p.nperson, c, m.n, false);
  m.r = m.r * ps.lambda;
  m.llk = ps.llk;
  return m;
}

// Runs the call twice from the same arrays, with the acceptance uniform
// just below and just above R: the first must accept, the second reject.
// `after` holds the deviates that the rest of the call draws.
void expect_decision_at(const Cut& start, std::vector<Deviate> before_acceptance, double r,
                        const std::function<void(Cut&, bool)>& check,
                        const std::vector<Deviate>& after = {}) {
  ASSERT_LT(r, 1.0);
  ASSERT_GT(r, 0.0);
  for (const bool accept : {true, false}) {
    Cut p = start;
    std::vector<Deviate> entries = before_acceptance;
    entries.push_back(U(accept ? r * (1.0 - 1e-9) : r * (1.0 + 1e-9)));
    entries.insert(entries.end(), after.begin(), after.end());
    DeviateScript script(entries);
    p.run();
    EXPECT_EQ(script.remaining(), 0u);
    check(p, accept);
  }
}

// ---------------------------------------------------------------------------
// One group: a flat prior and KSD a standard deviation.

Cut single_group_problem() {
  Cut p(4, 1, 3, 1);
  p.set_thresholds(1, 1, {-2.0, -0.4, 0.6, 2.2});
  p.a(1, 1) = 1.3;
  p.theta = {-1.0, 0.1, 1.2, -0.2};
  p.xtrue = {1.0, 2.0, 3.0, 2.0};
  p.k(1, 1) = 0.3;
  p.groupsize = {kNaN};  // not read with one group
  p.cutoffmean.assign(p.cutoffmean.size(), 123.0);
  p.cutoffvar.assign(p.cutoffvar.size(), -5.0);  // not read with one group
  return p;
}

TEST(SampleCutoffGs, SingleGroupMoveAcceptedOrRejected) {
  const Cut start = single_group_problem();
  Cut ref = start;
  const std::vector<double> u = {0.83, 0.91};
  const Move m = single_group_move(ref, 1, u);
  expect_decision_at(start, {U(u[0]), U(u[1])}, m.r, [&](Cut& p, bool accepted) {
    EXPECT_EQ(p.ll(1, 1), m.llk);  // the same whether accepted or not
    EXPECT_EQ(p.acc(1, 1), accepted ? 1.0 : 0.0);
    if (accepted) {
      EXPECT_EQ(p.row(1, 1), m.n);
      EXPECT_EQ(p.t(1, 1, 1), -2.0);
      EXPECT_EQ(p.t(1, 4, 1), 2.2);
    } else {
      EXPECT_EQ(
          std::memcmp(p.cutoff.data(), start.cutoff.data(), start.cutoff.size() * sizeof(double)),
          0);
    }
    EXPECT_EQ(p.cutoffmean, start.cutoffmean);
    EXPECT_EQ(p.cutoffvar, start.cutoffvar);
  });
}

// Per item: the NCAT-1 proposal uniforms, then the acceptance uniform.
// Every person counts, whatever GROUPSIZE says.
TEST(SampleCutoffGs, SingleGroupDrawsItemByItem) {
  Cut p(3, 2, 4, 1);
  p.groupsize = {1.0};
  p.theta = {-0.5, 0.4, 1.0};
  p.xtrue = {1.0, 3.0, 4.0, 2.0, 2.0, 3.0};
  Cut ref = p;
  DeviateScript script({U(0.2), U(0.4), U(0.6), U(0.999999), U(0.7), U(0.5), U(0.3), U(1e-12)});
  p.run();
  EXPECT_EQ(script.remaining(), 0u);
  const Move m1 = single_group_move(ref, 1, {0.2, 0.4, 0.6});
  const Move m2 = single_group_move(ref, 2, {0.7, 0.5, 0.3});
  EXPECT_EQ(p.ll(1, 1), m1.llk);
  EXPECT_EQ(p.ll(2, 1), m2.llk);
  EXPECT_EQ(p.acc(2, 1), 1.0);  // U = 1e-12 accepts any positive ratio
  EXPECT_EQ(p.row(2, 1), m2.n);
  EXPECT_EQ(p.acc(1, 1), m1.r >= 0.999999 ? 1.0 : 0.0);
}

// LLK of a randomized cell (mark not exactly 0, NaN included):
// log(p1*P + (1-p1)*p2); p1 = 1 gives log P, p1 = 0 log p2.
TEST(SampleCutoffGs, RandomizedCellsInTheLogLikelihood) {
  for (const double p1 : {0.0, 1.0, 0.3}) {
    Cut p = single_group_problem();
    p.design(p1, 0.25);
    p.mark(2, 1) = 1.0;
    p.mark(3, 1) = kNaN;
    Cut ref = p;
    const Move m = single_group_move(ref, 1, {0.5, 0.5});
    DeviateScript script({U(0.5), U(0.5), U(0.5)});
    p.run();
    EXPECT_NEAR(p.ll(1, 1), m.llk, 1e-15);
    const std::vector<double> c = ref.row(1, 1);
    double expected = 0.0;
    for (int i = 1; i <= 4; ++i) {
      const double pc = category_p(1.3 * ref.theta[i - 1], c, static_cast<int>(ref.x(i, 1)));
      const bool randomized = i == 2 || i == 3;
      expected += randomized ? (p1 == 0.0   ? std::log(0.25)
                                : p1 == 1.0 ? std::log(pc)
                                            : std::log(0.3 * pc + 0.7 * 0.25))
                             : std::log(pc);
    }
    EXPECT_NEAR(p.ll(1, 1), expected, 1e-12) << "p1 = " << p1;
  }
}

// The reverse sweep from n draws c(j) between c(j-1) and n(j+1), so it
// returns to c only when every c(j) lies below n(j+1).  A proposal in order
// whose threshold 3 falls below the current threshold 2 has no reverse
// move: R = 0, where the masses alone would accept it, and the smallest
// uniform rejects it.
TEST(SampleCutoffGs, SingleGroupProposalWithoutReverseMoveIsRejected) {
  Cut start = single_group_problem();
  start.set_thresholds(1, 1, {-2.0, 0.0, 0.3, 2.2});
  start.k(1, 1) = 1.0;
  Cut ref = start;
  const std::vector<double> u = {0.05, 0.05};
  const Move m = single_group_move(ref, 1, u);
  const std::vector<double> c = start.row(1, 1);
  ASSERT_TRUE(m.n[1] < m.n[2] && m.n[2] < m.n[3] && m.n[3] < m.n[4]);
  ASSERT_LT(m.n[3], c[2]);
  double masses = 1.0;  // with s = 1
  for (int j = 2; j <= 3; ++j) {
    masses *= (PHI(c[j + 1] - c[j]) - PHI(m.n[j - 1] - c[j])) /
              (PHI(m.n[j + 1] - m.n[j]) - PHI(c[j - 1] - m.n[j]));
  }
  ASSERT_GT(masses * person_terms(ref, 1, 1, 1, 4, c, m.n, false).lambda, 1e-3);
  ASSERT_EQ(m.r, 0.0);
  Cut p = start;
  DeviateScript script({U(u[0]), U(u[1]), U(1e-300)});
  p.run();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(p.acc(1, 1), 0.0);
  EXPECT_EQ(p.row(1, 1), c);
  EXPECT_EQ(p.ll(1, 1), m.llk);
}

// When PHI saturates, a person's category probability at the current
// thresholds is 0.  The ratio then divides as IEEE arithmetic does: a
// positive P(n) over 0 is +inf and accepts, 0/0 rejects.  Its LLK term is
// the exact log-probability of the category interval, finite.
TEST(SampleCutoffGs, SingleGroupSaturatedProbabilities) {
  Cut start(1, 1, 2, 1);
  start.set_thresholds(1, 1, {-2.0, 0.0, 8.0});
  start.theta = {10.0};  // category 1 at eta = 10: PHI(12) - PHI(10) = 0
  start.k(1, 1) = 5.0;
  const double exact = std::log(platform::normal_cdf(-10.0) - platform::normal_cdf(-12.0));
  struct Case {
    double u;  // proposal uniform
    bool accepted;
  };
  for (const Case c : {Case{0.999, true}, Case{0.6, false}}) {
    Cut p = start;
    DeviateScript script({U(c.u), U(1e-12)});
    p.run();
    Cut ref = start;
    const Move m = single_group_move(ref, 1, {c.u});
    EXPECT_EQ(category_p(10.0, start.row(1, 1), 1), 0.0);
    EXPECT_EQ(std::isnan(m.r), !c.accepted);
    EXPECT_EQ(p.acc(1, 1), c.accepted ? 1.0 : 0.0) << "n = " << m.n[2];
    EXPECT_TRUE(std::isfinite(p.ll(1, 1)));
    EXPECT_NEAR(p.ll(1, 1), exact, 1e-9 * std::fabs(exact));
  }
  // Randomized, p1 = 1 (no forced share): log p1 + the exact term.
  Cut p = start;
  p.design(1.0, 0.5);
  p.mark(1, 1) = 1.0;
  DeviateScript script({U(0.6), U(0.5)});
  p.run();
  EXPECT_NEAR(p.ll(1, 1), exact, 1e-9 * std::fabs(exact));
}

// Thresholds out of order give an empty category interval, which no move
// can draw from: such a call, a threshold that is not finite and bounds that
// do not enclose the thresholds are refused before anything is written.
TEST(SampleCutoffGsDeathTest, ThresholdsOutOfOrderAreRefused) {
  struct Case {
    std::vector<double> thresholds;
    const char* message;
  };
  const Case cases[] = {
      {{-2.0, 1.0, 0.5, 3.0}, "SAMPLECUTOFFGS: CUTOFF\\(1,3,1\\) = 0.5: the free thresholds of an "
                              "item must be finite .*, in order \\(never decreasing\\) and strictly "
                              "inside its outer bounds -2 and 3"},
      {{-2.0, kNaN, 0.5, 3.0}, "SAMPLECUTOFFGS: CUTOFF\\(1,2,1\\) = nan"},
      {{-2.0, -2.0, 0.5, 3.0}, "SAMPLECUTOFFGS: CUTOFF\\(1,2,1\\) = -2: "},
      {{3.0, 1.0, 2.0, -2.0}, "SAMPLECUTOFFGS: CUTOFF\\(1,1,1\\) = 3, CUTOFF\\(1,4,1\\) = -2: the "
                              "outer bounds of an item must be numbers, the lower below the upper"},
  };
  for (const Case& c : cases) {
    Cut p(1, 1, 3, 1);
    p.set_thresholds(1, 1, c.thresholds);
    p.xtrue = {2.0};
    p.theta = {0.7};
    EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE), c.message) << c.message;
  }
  // Equal free thresholds and infinite outer bounds are thresholds in order.
  Cut p(1, 1, 3, 1);
  p.set_thresholds(1, 1, {-HUGE_VAL, 0.5, 0.5, HUGE_VAL});
  p.xtrue = {2.0};
  p.theta = {0.7};
  DeviateScript script({U(0.5), U(0.5), U(0.5)});
  p.run();
  EXPECT_TRUE(std::isfinite(p.ll(1, 1)));
}

// ---------------------------------------------------------------------------
// Two or more groups: the hyper-means, the variances, then the moves.

// U <= min(1, R); a ratio that is not a number rejects.
bool accepts(double u, double r) { return r >= 1.0 ? u <= 1.0 : u <= r; }

// The reference computation of one item's hyper-steps.
struct Hier {
  std::vector<double> mu, tau;    // hyper-means (1..NCAT+1) and variances (2..NCAT) after them
  std::vector<double> pmu, ptau;  // the proposals
  double rm = 0.0;                // the ratio of the hyper-means
  double rm_without_support = 0.0;  // the same by its densities alone
  std::vector<double> rv;         // the ratio of each variance (2..NCAT)
  bool means_moved = false;
};

bool in_order(const std::vector<double>& m, int ncat) {
  for (int k = 1; k <= ncat; ++k) {
    if (!(m[k] < m[k + 1])) return false;
  }
  return true;
}

// The hyper-steps of item l from the proposal uniforms um of the
// hyper-means, their decision uniform dm, the chi-square deviates w of the
// variances and their decision uniforms dv, each ratio the
// Metropolis-Hastings ratio of its densities written out:
// - the hyper-means together: the target pi(m) = prod_j prod_g TN(c_gj;
//   m_j, tau_j; c_g,j-1, c_g,j+1) on the ordered hyper-means, the proposal
//   q(p | mu) = prod_j TN(p_j; cbar_j, tau_j/G; p_{j-1}, mu_{j+1}), cbar_j
//   the mean of threshold j over the groups; 0 where p is not in
//   q(. | mu)'s support or mu not in q(. | p)'s;
// - each variance on its own: the target pi(t) = (1/t) prod_g TN(c_gj;
//   mu_j, t; ...) on [0.001, 1], the proposal t_j = SS_j/w_j, whose density
//   is proportional to t^(-G/2-1) exp(-SS_j/(2t)).
// A state outside the support takes any proposal inside it.
Hier hyper(Cut& p, int l, const std::vector<double>& um, double dm, const std::vector<double>& w,
           const std::vector<double>& dv) {
  const int G = p.ngroup, C = p.ncat;
  std::vector<std::vector<double>> c(static_cast<std::size_t>(G) + 1);
  for (int g = 1; g <= G; ++g) c[g] = p.row(l, g);
  Hier h;
  h.mu = p.means(l);
  h.tau.assign(static_cast<std::size_t>(C) + 1, 0.0);
  for (int j = 2; j <= C; ++j) h.tau[j] = p.var(l, j - 1);
  // Log densities: of the truncated normal (its mass from PHI floored at
  // 1e-7), and of the target's factor of threshold j.
  const auto log_tn = [](double x, double m, double sd, double lo, double hi) {
    const double z = (x - m) / sd;
    return -0.5 * z * z - std::log(sd) -
           std::log(floor_eps(PHI((hi - m) / sd) - PHI((lo - m) / sd)));
  };
  const auto log_target = [&](int j, double m, double t) {
    double d = 0.0;
    for (int g = 1; g <= G; ++g) d += log_tn(c[g][j], m, std::sqrt(t), c[g][j - 1], c[g][j + 1]);
    return d;
  };

  std::vector<double> cbar(static_cast<std::size_t>(C) + 1, 0.0), s(cbar);
  std::vector<double>& q = h.pmu;
  q = h.mu;
  for (int j = 2; j <= C; ++j) {
    for (int g = 1; g <= G; ++g) cbar[j] += c[g][j];
    cbar[j] /= G;
    s[j] = std::sqrt(h.tau[j] / G);
    q[j] = truncated(cbar[j], s[j], q[j - 1], h.mu[j + 1], um[j - 2]);
  }
  const std::vector<double>& m = h.mu;
  bool supported = true;
  double lr = 0.0;
  for (int j = 2; j <= C; ++j) {
    supported = supported && q[j - 1] < q[j] && q[j] < m[j + 1] && m[j] < q[j + 1];
    const double forward = log_tn(q[j], cbar[j], s[j], q[j - 1], m[j + 1]);
    const double reverse = log_tn(m[j], cbar[j], s[j], m[j - 1], q[j + 1]);
    lr += log_target(j, q[j], h.tau[j]) + reverse - log_target(j, m[j], h.tau[j]) - forward;
  }
  h.rm_without_support = std::exp(lr);
  h.rm = !in_order(m, C) ? (in_order(q, C) ? INFINITY : 0.0)
                         : (supported ? h.rm_without_support : 0.0);
  h.means_moved = accepts(dm, h.rm);
  if (h.means_moved) h.mu = q;

  const auto inside = [](double t) { return 0.0010000000474974513 <= t && t <= 1.0; };
  h.ptau = h.tau;
  h.rv.assign(static_cast<std::size_t>(C) + 1, 0.0);
  for (int j = 2; j <= C; ++j) {
    double ss = 0.0;
    for (int g = 1; g <= G; ++g) ss += (c[g][j] - h.mu[j]) * (c[g][j] - h.mu[j]);
    const double t = ss / w[j - 2], now = h.tau[j];
    h.ptau[j] = t;
    const auto log_proposal = [&](double x) {
      return (-0.5 * G - 1.0) * std::log(x) - ss / (2.0 * x);
    };
    if (!inside(t)) {
      h.rv[j] = 0.0;
    } else if (!inside(now)) {
      h.rv[j] = INFINITY;
    } else {
      h.rv[j] = std::exp((log_target(j, h.mu[j], t) - std::log(t)) + log_proposal(now) -
                         (log_target(j, h.mu[j], now) - std::log(now)) - log_proposal(t));
    }
    if (accepts(dv[j - 2], h.rv[j])) h.tau[j] = t;
  }
  return h;
}

// The move of group g (persons first..last) from proposal uniforms u:
// the proposal, and the Metropolis-Hastings ratio of the likelihood times
// the truncated normal prior of every threshold between its neighbours.
struct HierMove {
  std::vector<double> n;
  double r, llk;
};

HierMove hier_move(Cut& p, const Hier& h, int l, int g, int first, int last,
                   const std::vector<double>& u) {
  const std::vector<double> c = p.row(l, g);
  const double k = p.k(g, l);
  HierMove mv{c, 1.0, 0.0};
  for (int j = 2; j <= p.ncat; ++j) {
    const double v = 1.0 / (1.0 / k + 1.0 / h.tau[j]);
    const double m = v * (c[j] / k + h.mu[j] / h.tau[j]);
    mv.n[j] = truncated(m, std::sqrt(v), mv.n[j - 1], c[j + 1], u[j - 2]);
  }
  const PersonTerms ps = person_terms(p, l, g, first, last, c, mv.n, true);
  mv.r = prior_move_ratio(c, mv.n, h.mu, h.tau, k) * ps.lambda;
  mv.llk = ps.llk;
  return mv;
}

Cut two_group_problem() {
  Cut p(4, 1, 3, 2);
  p.groupsize = {2.0, 2.0};
  p.set_thresholds(1, 1, {-3.0, -0.5, 0.5, 3.0});
  p.set_thresholds(1, 2, {-3.0, -0.3, 0.8, 3.0});
  p.mean(1, 1) = -3.0;
  p.mean(1, 2) = -0.4;
  p.mean(1, 3) = 0.6;
  p.mean(1, 4) = 3.0;
  p.var(1, 1) = 0.2;
  p.var(1, 2) = 0.3;
  p.a(1, 1) = 1.1;
  p.a(2, 1) = 0.9;
  p.theta = {-0.8, 0.6, 0.2, 1.4};
  p.xtrue = {1.0, 3.0, 2.0, 3.0};
  return p;
}

// Three groups without persons whose thresholds lie close to the outer
// bounds -1 and 1.2, so that the truncation masses change with the
// hyper-parameters.
Cut three_group_problem() {
  Cut p(1, 1, 3, 3);
  p.groupsize = {0.0, 0.0, 0.0};
  p.set_thresholds(1, 1, {-1.0, -0.7, 0.3, 1.2});
  p.set_thresholds(1, 2, {-1.0, -0.2, 0.9, 1.2});
  p.set_thresholds(1, 3, {-1.0, -0.5, 1.0, 1.2});
  p.set_prior(1, {0.0, -1.0, -0.3, 0.6, 1.2}, {0.0, 0.0, 0.3, 0.4});
  return p;
}

// Per item: the NCAT-1 proposal uniforms of the hyper-means and the uniform
// of their decision, the NCAT-1 chi-squares (NGROUP degrees of freedom) of
// the variances and the NCAT-1 uniforms of theirs, then per group the
// NCAT-1 proposal uniforms and the acceptance uniform.
TEST(SampleCutoffGs, HierarchicalDrawOrderAndHyperSteps) {
  Cut p = two_group_problem();
  Cut ref = p;
  const std::vector<double> um = {0.35, 0.65}, w = {0.5, 0.8};
  auto script = std::make_unique<DeviateScript>(
      std::vector<Deviate>{U(um[0]), U(um[1]), U(1e-6), Chi(w[0]), Chi(w[1]), U(1e-6), U(1e-6),
                           U(0.4), U(0.6), U(0.99999), U(0.5), U(0.5), U(0.99999)});
  p.run();
  EXPECT_EQ(script->remaining(), 0u);
  EXPECT_EQ(script->drawn()[3].parameter, 2.0);
  EXPECT_EQ(script->drawn()[4].parameter, 2.0);
  script.reset();
  const Hier h = hyper(ref, 1, um, 1e-6, w, {1e-6, 1e-6});
  ASSERT_TRUE(h.means_moved);
  ASSERT_EQ(h.tau[2], h.ptau[2]);
  ASSERT_EQ(h.tau[3], h.ptau[3]);
  EXPECT_EQ(p.mean(1, 2), h.mu[2]);
  EXPECT_EQ(p.mean(1, 3), h.mu[3]);
  EXPECT_EQ(p.mean(1, 1), -3.0);  // the bounds never change
  EXPECT_EQ(p.mean(1, 4), 3.0);
  EXPECT_EQ(p.var(1, 1), h.tau[2]);
  EXPECT_EQ(p.var(1, 2), h.tau[3]);
  const HierMove m1 = hier_move(ref, h, 1, 1, 1, 2, {0.4, 0.6});
  const HierMove m2 = hier_move(ref, h, 1, 2, 3, 4, {0.5, 0.5});
  EXPECT_EQ(p.ll(1, 1), m1.llk);
  EXPECT_EQ(p.ll(1, 2), m2.llk);

  // Items one after the other: item 2's hyper-steps follow item 1's moves.
  Cut two(4, 2, 3, 2);
  two.groupsize = {2.0, 2.0};
  std::vector<Deviate> item = {U(0.5), U(0.5), U(0.5), Chi(1.0), Chi(1.0), U(0.5), U(0.5),
                               U(0.5), U(0.5), U(0.5), U(0.5),   U(0.5),   U(0.5)};
  std::vector<Deviate> both = item;
  both.insert(both.end(), item.begin(), item.end());
  DeviateScript script2(both);
  two.run();
  EXPECT_EQ(script2.remaining(), 0u);
}

// The hyper-means move as one block, accepted just below its ratio and
// rejected just above it: all of them change, or none.
TEST(SampleCutoffGs, HyperMeansMoveTogether) {
  Cut start = three_group_problem();
  Cut ref = start;
  const std::vector<double> um = {0.8, 0.3}, w = {3.0, 3.0};
  const Hier h = hyper(ref, 1, um, 0.5, w, {0.5, 0.5});
  ASSERT_LT(h.rm, 1.0);
  ASSERT_GT(h.rm, 0.0);
  ASSERT_GT(std::fabs(h.pmu[2] - start.mean(1, 2)), 1e-3);
  ASSERT_GT(std::fabs(h.pmu[3] - start.mean(1, 3)), 1e-3);
  for (const bool accept : {true, false}) {
    Cut p = start;
    const double dm = h.rm * (accept ? 1.0 - 1e-9 : 1.0 + 1e-9);
    std::vector<Deviate> entries = {U(um[0]),  U(um[1]),       U(dm),
                                    Chi(w[0]), Chi(w[1]),      U(1.0 - 1e-16),
                                    U(1.0 - 1e-16)};
    for (int d = 0; d < 3 * 3; ++d) entries.push_back(U(0.5));
    DeviateScript script(entries);
    p.run();
    EXPECT_EQ(script.remaining(), 0u);
    Cut expect = start;
    const Hier e =
        hyper(expect, 1, um, accept ? 1e-300 : 1.0 - 1e-16, w, {1.0 - 1e-16, 1.0 - 1e-16});
    EXPECT_EQ(p.means(1), accept ? h.pmu : start.means(1));
    EXPECT_EQ(p.means(1), e.mu);
    EXPECT_EQ(p.var(1, 1), e.tau[2]);
    EXPECT_EQ(p.var(1, 2), e.tau[3]);
  }
  // Hyper-means out of order on entry (of density 0) take a proposal in
  // order, even with a uniform next to 1.
  Cut disordered = start;
  disordered.mean(1, 2) = 0.7;
  disordered.mean(1, 3) = 0.2;
  Cut ref2 = disordered;
  const Hier d = hyper(ref2, 1, um, 1.0 - 1e-16, w, {0.5, 0.5});
  ASSERT_TRUE(in_order(d.pmu, 3));
  ASSERT_TRUE(d.means_moved);
  std::vector<Deviate> entries = {U(um[0]), U(um[1]), U(1.0 - 1e-16), Chi(w[0]), Chi(w[1]), U(0.5),
                                  U(0.5)};
  for (int k = 0; k < 3 * 3; ++k) entries.push_back(U(0.5));
  DeviateScript script(entries);
  disordered.run();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(disordered.means(1), d.pmu);
}

// The reverse sweep from the proposed hyper-means p draws mu_j between
// mu_{j-1} and p_{j+1}, so it returns to mu only when every mu_j lies below
// p_{j+1}.  A proposal in order whose hyper-mean 3 falls below the current
// hyper-mean 2 has no reverse move: R = 0, where the densities alone give a
// sizeable ratio, and the smallest uniform rejects it.
TEST(SampleCutoffGs, HyperMeanProposalWithoutReverseMoveIsRejected) {
  Cut start = three_group_problem();
  start.set_prior(1, {0.0, -1.0, 0.45, 0.7, 1.2}, {0.0, 0.0, 0.3, 0.4});
  Cut ref = start;
  const std::vector<double> um = {0.5, 0.1}, w = {3.0, 3.0};
  const Hier h = hyper(ref, 1, um, 1e-300, w, {0.5, 0.5});
  ASSERT_TRUE(in_order(h.pmu, 3));
  ASSERT_LT(h.pmu[3], start.mean(1, 2));
  ASSERT_GT(h.rm_without_support, 1e-3);
  ASSERT_EQ(h.rm, 0.0);
  Cut p = start;
  std::vector<Deviate> entries = {U(um[0]), U(um[1]), U(1e-300), Chi(w[0]), Chi(w[1]), U(0.5),
                                  U(0.5)};
  for (int d = 0; d < 3 * 3; ++d) entries.push_back(U(0.5));
  DeviateScript script(entries);
  p.run();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(p.means(1), start.means(1));
}

// Each variance moves on its own on the support [0.001, 1]: accepted just
// below its ratio and rejected just above it, whatever the other's
// decision; a proposal outside the support is rejected by the smallest
// uniform, 1 itself lies inside; a current variance outside (an entry
// value) takes any proposal inside, even with a uniform next to 1; with
// every group's threshold on the hyper-mean the proposal is 0, outside.
TEST(SampleCutoffGs, VariancesMoveOneByOneOnTheirSupport) {
  Cut start = three_group_problem();
  const std::vector<double> um = {0.5, 0.5};
  const double keep = 1.0 - 1e-16;  // rejects the hyper-means unless their ratio is 1 or more
  const auto run = [&](Cut p, const std::vector<double>& w, const std::vector<double>& dv) {
    std::vector<Deviate> entries = {U(um[0]), U(um[1]), U(keep), Chi(w[0]), Chi(w[1]), U(dv[0]),
                                    U(dv[1])};
    for (int d = 0; d < 3 * 3; ++d) entries.push_back(U(0.5));
    DeviateScript script(entries);
    p.run();
    EXPECT_EQ(script.remaining(), 0u);
    return p;
  };
  // The chi-square deviates that aim the proposals at t2 and t3 from p.
  const auto aim = [&](Cut p, double t2, double t3) {
    const Hier first = hyper(p, 1, um, keep, {1.0, 1.0}, {0.5, 0.5});  // SS_j/1
    return std::vector<double>{first.ptau[2] / t2, first.ptau[3] / t3};
  };
  {
    const std::vector<double> w = aim(start, 0.1, 0.2);
    Cut ref = start;
    const Hier h = hyper(ref, 1, um, keep, w, {0.5, 0.5});
    for (int j = 2; j <= 3; ++j) {
      ASSERT_LT(h.rv[j], 1.0) << j;
      ASSERT_GT(h.rv[j], 0.0) << j;
    }
    for (const bool accept2 : {true, false}) {
      for (const bool accept3 : {true, false}) {
        Cut p = run(start, w, {h.rv[2] * (accept2 ? 1.0 - 1e-9 : 1.0 + 1e-9),
                               h.rv[3] * (accept3 ? 1.0 - 1e-9 : 1.0 + 1e-9)});
        EXPECT_EQ(p.var(1, 1), accept2 ? h.ptau[2] : 0.3);
        EXPECT_EQ(p.var(1, 2), accept3 ? h.ptau[3] : 0.4);
      }
    }
  }
  struct Case {
    const char* name;
    double t2, t3;      // the proposals aimed at
    double now2, now3;  // the variances on entry
    double u;
    bool accepted2, accepted3;
  };
  const double lowest = 0.0010000000474974513;
  for (const Case k :
       {Case{"below 0.001 and at 1", lowest * (1.0 - 1e-6), 1.0, 0.3, 0.4, 1e-300, false, true},
        Case{"at 0.001 and above 1", lowest * (1.0 + 1e-9), 1.0 + 1e-9, 0.3, 0.4, 1e-300, true,
             false},
        Case{"entry above 1 and below 0.001", 0.4, 0.5, 2.5, 0.0005, keep, true, true}}) {
    SCOPED_TRACE(k.name);
    Cut from = start;
    from.var(1, 1) = k.now2;
    from.var(1, 2) = k.now3;
    const std::vector<double> w = aim(from, k.t2, k.t3);
    Cut ref = from;
    const Hier h = hyper(ref, 1, um, keep, w, {k.u, k.u});
    ASSERT_EQ(h.tau[2] == h.ptau[2], k.accepted2);
    ASSERT_EQ(h.tau[3] == h.ptau[3], k.accepted3);
    Cut p = run(from, w, {k.u, k.u});
    EXPECT_EQ(p.var(1, 1), k.accepted2 ? h.ptau[2] : k.now2);
    EXPECT_EQ(p.var(1, 2), k.accepted3 ? h.ptau[3] : k.now3);
  }
  // Every group's threshold 2 on its hyper-mean: SS = 0, t = 0.
  Cut flat(1, 1, 2, 2);
  flat.groupsize = {0.0, 0.0};
  flat.set_thresholds(1, 1, {-3.0, 0.0, 3.0});
  flat.set_thresholds(1, 2, {-3.0, 0.0, 3.0});
  flat.set_prior(1, {0.0, -3.0, 0.0, 3.0}, {0.0, 0.0, 0.3});
  DeviateScript script({U(0.5), U(1e-300), Chi(2.0), U(1e-300), U(0.5), U(0.5), U(0.5), U(0.5)});
  flat.run();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(flat.var(1, 1), 0.3);
}

// The move of one group, accepted just below R and rejected just above it;
// the ratio multiplies prior, proposal and likelihood factors.
TEST(SampleCutoffGs, HierarchicalMoveAcceptedOrRejected) {
  Cut start = two_group_problem();
  start.groupsize = {4.0, 0.0};  // group 2 visits nobody
  start.k(1, 1) = 0.5;
  start.theta = {-1.5, 1.6, 0.2, 1.9};
  const std::vector<double> um = {0.35, 0.65}, w = {0.4, 0.9};
  Cut ref = start;
  const Hier h = hyper(ref, 1, um, 1e-6, w, {1e-6, 1e-6});
  ASSERT_TRUE(h.means_moved);
  const HierMove m1 = hier_move(ref, h, 1, 1, 1, 4, {0.8, 0.2});
  // Group 2 is empty: its ratio is the threshold product alone.
  const HierMove m2 = hier_move(ref, h, 1, 2, 1, 0, {0.5, 0.5});
  ASSERT_LT(m1.r, 1.0);
  ASSERT_LT(m2.r, 1.0);
  const std::vector<Deviate> before = {U(um[0]), U(um[1]), U(1e-6), Chi(w[0]), Chi(w[1]),
                                       U(1e-6),  U(1e-6),  U(0.8),  U(0.2)};
  for (const bool accept : {true, false}) {
    Cut p = start;
    std::vector<Deviate> entries = before;
    entries.push_back(U(accept ? m1.r * (1 - 1e-9) : m1.r * (1 + 1e-9)));
    entries.push_back(U(0.5));
    entries.push_back(U(0.5));
    entries.push_back(U(accept ? m2.r * (1 - 1e-9) : m2.r * (1 + 1e-9)));
    DeviateScript script(entries);
    p.run();
    EXPECT_EQ(script.remaining(), 0u);
    EXPECT_EQ(p.acc(1, 1), accept ? 1.0 : 0.0);
    EXPECT_EQ(p.ll(1, 1), m1.llk);
    EXPECT_EQ(p.ll(1, 2), 0.0);  // nobody in group 2
    if (accept) {
      EXPECT_EQ(p.row(1, 1), m1.n);
    } else {
      EXPECT_EQ(std::memcmp(&p.cutoff[0], &start.cutoff[0], start.cutoff.size() * sizeof(double)),
                0);
    }
    EXPECT_EQ(p.acc(2, 1), accept ? 1.0 : 0.0);
    EXPECT_EQ(p.row(1, 2), accept ? m2.n : start.row(1, 2));
  }
}

// The reverse sweep from n draws threshold j below n(j+1), so it can return
// to c only when every c(j) lies below n(j+1).  A proposal in order whose
// threshold 3 falls below the current threshold 2 has no reverse move:
// R = 0, and the smallest uniform rejects it.
TEST(SampleCutoffGs, ProposalWithoutReverseMoveIsRejected) {
  Cut start(2, 1, 3, 2);
  start.groupsize = {2.0, 0.0};
  start.set_thresholds(1, 1, {-3.0, 0.0, 1.0, 3.0});
  start.set_thresholds(1, 2, {-3.0, -0.2, 0.8, 3.0});
  const std::vector<double> mu = {0.0, -3.0, -0.1, 0.9, 3.0}, tau = {0.0, 0.0, 0.5, 0.5};
  start.set_prior(1, mu, tau);
  start.k(1, 1) = 2.0;
  start.theta = {0.3, 1.2};
  start.xtrue = {2.0, 3.0};
  Cut ref = start;
  std::vector<Deviate> script = pinned_hyper_steps(ref, 1, mu, tau);
  Hier h;
  h.mu = mu;
  h.tau = tau;
  const HierMove m = hier_move(ref, h, 1, 1, 1, 2, {0.02, 0.02});
  ASSERT_TRUE(m.n[1] < m.n[2] && m.n[2] < m.n[3] && m.n[3] < m.n[4]);
  ASSERT_LT(m.n[3], start.t(1, 2, 1));
  ASSERT_EQ(m.r, 0.0);
  for (const double u : {0.02, 0.02, 1e-300, 0.5, 0.5, 0.5}) script.push_back(U(u));
  Cut p = start;
  DeviateScript deviates(script);
  p.run();
  EXPECT_EQ(deviates.remaining(), 0u);
  EXPECT_EQ(p.acc(1, 1), 0.0);
  EXPECT_EQ(p.row(1, 1), start.row(1, 1));
}

// A group whose thresholds lie far in the tail of their prior: PHI puts the
// whole prior interval of threshold 2 below its hyper-mean, so its mass is
// 0 at the current and at the proposed thresholds.  Floored at 1e-7 on both
// sides, the ratio stays finite and the move is decided by it; unfloored,
// both prior densities would be infinite and the ratio not a number, which
// rejects every move and leaves the group where it is.
TEST(SampleCutoffGs, ZeroPriorMassIsFlooredOnBothSides) {
  Cut start(3, 1, 3, 3);
  start.groupsize = {3.0, 0.0, 0.0};
  start.set_thresholds(1, 1, {-3.0, -2.95, -2.9, 3.0});
  start.set_thresholds(1, 2, {-3.0, -1.0, 0.4, 3.0});
  start.set_thresholds(1, 3, {-3.0, 0.95, 2.0, 3.0});  // hyper-mean 2 at the thresholds' mean
  const std::vector<double> mu = {0.0, -3.0, -1.0, 0.0, 3.0}, tau = {0.0, 0.0, 0.04, 0.3};
  start.set_prior(1, mu, tau);
  start.k(1, 1) = 0.001;
  start.theta = {-3.5, -2.0, 0.5};
  start.xtrue = {1.0, 3.0, 3.0};
  Cut ref = start;
  const std::vector<Deviate> hyper = pinned_hyper_steps(ref, 1, mu, tau);
  const double sigma = std::sqrt(tau[2]);
  ASSERT_EQ(PHI((-2.9 - mu[2]) / sigma) - PHI((-3.0 - mu[2]) / sigma), 0.0);
  Hier h;
  h.mu = mu;
  h.tau = tau;
  const HierMove m = hier_move(ref, h, 1, 1, 1, 3, {0.3, 0.6});
  ASSERT_LT(m.n[3], -2.8);  // the proposed interval of threshold 2 has no mass either
  std::vector<Deviate> before = hyper;
  before.push_back(U(0.3));
  before.push_back(U(0.6));
  expect_decision_at(start, before, m.r,
                     [&](Cut& p, bool accepted) {
                       EXPECT_EQ(p.acc(1, 1), accepted ? 1.0 : 0.0);
                       EXPECT_EQ(p.row(1, 1), accepted ? m.n : start.row(1, 1));
                     },
                     {U(0.5), U(0.5), U(0.5), U(0.5), U(0.5), U(0.5)});
}

// LLK with randomized cells in the hierarchical branch: p1 = 1 gives
// log(max(eps, P)), p1 = 0 log(p2) whatever the thresholds; a person whose
// category has probability 0 adds log(eps) and a proposal at which it has
// probability 0 makes R = 0.
TEST(SampleCutoffGs, HierarchicalLogLikelihoodFloorsAndRandomizedCells) {
  for (const double p1 : {1.0, 0.0}) {
    Cut p = two_group_problem();
    p.design(p1, 0.4);
    p.mark(1, 1) = 1.0;
    p.mark(4, 1) = 1.0;
    p.theta[1] = 9.0;  // person 2 in category 3 at eta = 8.1: fine
    p.theta[2] = 9.0;  // person 3 in category 2 at eta = 8.1: P = 0
    Cut ref = p;
    const Hier h = hyper(ref, 1, {0.5, 0.5}, 0.5, {0.6, 0.6}, {0.5, 0.5});
    const HierMove m1 = hier_move(ref, h, 1, 1, 1, 2, {0.5, 0.5});
    const HierMove m2 = hier_move(ref, h, 1, 2, 3, 4, {0.5, 0.5});
    EXPECT_EQ(m2.r, 0.0);  // person 3's category is impossible at the proposal too
    DeviateScript script({U(0.5), U(0.5), U(0.5), Chi(0.6), Chi(0.6), U(0.5), U(0.5), U(0.5),
                          U(0.5), U(0.5), U(0.5), U(0.5), U(1e-300)});
    p.run();
    EXPECT_EQ(p.acc(2, 1), 0.0);
    EXPECT_EQ(p.ll(1, 1), m1.llk);
    EXPECT_EQ(p.ll(1, 2), m2.llk);
    const std::vector<double> c1 = ref.row(1, 1), c2 = ref.row(1, 2);
    const double person1 =
        p1 == 1.0 ? std::log(floor_eps(category_p(1.1 * -0.8, c1, 1))) : std::log(0.4);
    const double person2 = std::log(floor_eps(category_p(1.1 * 9.0, c1, 3)));
    const double person3 = std::log(kEps);
    const double person4 =
        p1 == 1.0 ? std::log(floor_eps(category_p(0.9 * 1.4, c2, 3))) : std::log(0.4);
    EXPECT_EQ(p.ll(1, 1), person1 + person2);
    EXPECT_EQ(p.ll(1, 2), person3 + person4);
  }
}

// A hyper-mean far above a group's interval makes that group's proposal
// mean saturate PHI at both truncation bounds, so the draw lands beyond the
// threshold above it, outside its own interval: the pair lies outside the
// proposal's support, R = 0, and the thresholds, out of order, are kept.
TEST(SampleCutoffGs, ProposalOutOfOrderIsRejected) {
  Cut start(1, 1, 2, 2);
  start.groupsize = {0.0, 1.0};
  start.set_thresholds(1, 1, {-1.0, -0.2, 1.0});
  start.set_thresholds(1, 2, {1.0, 2.0, 3.0});
  start.mean(1, 1) = -10.0;
  start.mean(1, 2) = 1.5;
  start.mean(1, 3) = 10.0;
  start.var(1, 1) = 0.5;
  start.xtrue = {2.0};
  Cut ref = start;
  // The hyper-mean at 1.22 (its proposal centred on the thresholds' mean
  // with variance tau/2) and the variance at about 0.001.
  const double um = placing_uniform(0.5 * (-0.2 + 2.0), std::sqrt(0.5 / 2.0), -10.0, 10.0, 1.22);
  const double ss = hyper(ref, 1, {um}, 1e-300, {1.0}, {0.5}).ptau[2];
  const double w = ss / 0.0010001;
  const Hier h = hyper(ref, 1, {um}, 1e-300, {w}, {1e-300});
  ASSERT_TRUE(h.means_moved) << h.rm;
  ASSERT_EQ(h.tau[2], h.ptau[2]) << h.rv[2];
  ASSERT_NEAR(h.mu[2], 1.22, 1e-9);
  const HierMove m = hier_move(ref, h, 1, 1, 1, 0, {0.5});
  ASSERT_GT(m.n[2], m.n[3]);  // out of order
  ASSERT_EQ(m.r, 0.0);
  DeviateScript script(
      {U(um), U(1e-300), Chi(w), U(1e-300), U(0.5), U(1e-300), U(0.5), U(0.5)});
  Cut p = start;
  p.run();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(p.acc(1, 1), 0.0);
  EXPECT_EQ(p.row(1, 1), start.row(1, 1));
}

// ---------------------------------------------------------------------------
// Laws at fixed inputs.

// One free threshold, one group, flat prior: the target of the move is
// prod_i P_i(t) on the interval between the outer bounds.  Many items (all
// alike) are independent chains; after some moves from a common start their
// thresholds are draws from the target.  The outer bounds are tight and the
// proposal wide, so the proposal-mass factors of the ratio matter.
TEST(SampleCutoffGsLaw, SingleGroupMoveHasTheRightStationaryLaw) {
  // Three persons keep the target broad over the whole interval, where the
  // proposal masses vary most.
  const int32_t np = 3, ni = 4000;
  Cut p(np, ni, 2, 1);
  const std::vector<double> eta = {-0.6, 0.3, 1.1};
  const std::vector<int> cat = {1, 2, 2};
  p.theta = eta;
  const double lo = -1.0, hi = 1.5;
  for (int l = 1; l <= ni; ++l) {
    p.set_thresholds(l, 1, {lo, 0.0, hi});
    p.k(1, l) = 0.8;
    for (int i = 1; i <= np; ++i) p.x(i, l) = cat[i - 1];
  }
  seed(99);
  for (int sweep = 0; sweep < 40; ++sweep) p.run();
  std::vector<double> t(ni);
  for (int l = 1; l <= ni; ++l) t[l - 1] = p.t(l, 2, 1);

  // The target's distribution function on a fine grid.
  const int grid = 20000;
  std::vector<double> xs(grid + 1), cdf(grid + 1, 0.0);
  auto density = [&](double x) {
    double d = 1.0;
    for (int i = 0; i < np; ++i) {
      const double below = cat[i] == 1 ? lo : x, above = cat[i] == 1 ? x : hi;
      d *= platform::normal_cdf(eta[i] - below) - platform::normal_cdf(eta[i] - above);
    }
    return d;
  };
  for (int k = 0; k <= grid; ++k) xs[k] = lo + (hi - lo) * k / grid;
  for (int k = 1; k <= grid; ++k) {
    cdf[k] = cdf[k - 1] + 0.5 * (density(xs[k - 1]) + density(xs[k])) * (xs[k] - xs[k - 1]);
  }
  for (double& v : cdf) v /= cdf[grid];
  auto target = [&](double x) {
    if (x <= lo) return 0.0;
    if (x >= hi) return 1.0;
    const double pos = (x - lo) / (hi - lo) * grid;
    const int k = static_cast<int>(pos);
    return cdf[k] + (pos - k) * (cdf[k + 1] - cdf[k]);
  };
  EXPECT_GT(ks_pvalue(t, target), 1e-3);
}

// The law of one group's free thresholds c_2 < ... < c_NCAT between fixed
// outer bounds lo and hi under the flat prior: prod_i P_i(c), each person's
// category probability holding only the two thresholds around its
// category.  The density is a chain in the thresholds, so each free
// threshold's marginal is F_j(x) B_j(x) on a grid: F_j the integral of the
// factors below threshold j over lo < c_2 < ... < c_{j-1} < x, B_j that of
// the factors above over x < c_{j+1} < ... < hi.  Draws by rejection from
// the uniform law on the ordered thresholds.
class FlatThresholdLaw {
 public:
  FlatThresholdLaw(int ncat, double lo, double hi, GroupData data)
      : ncat_(ncat), lo_(lo), hi_(hi), data_(std::move(data)) {
    // The largest density on a grid of ordered thresholds, with room for
    // what lies between the grid points.
    const int n = 40;
    std::vector<int> k(static_cast<std::size_t>(ncat_) - 1, 0);
    for (;;) {
      std::vector<double> c = {0.0, lo_};
      for (int v : k) c.push_back(lo_ + (hi_ - lo_) * (v + 0.5) / n);
      c.push_back(hi_);
      top_ = std::max(top_, density(c));
      std::size_t d = 0;
      while (d < k.size() && ++k[d] == n) k[d++] = 0;
      if (d == k.size()) break;
    }
    top_ *= 2.0;
  }

  int ncat() const { return ncat_; }

  // The density at thresholds c (1-based, outer bounds included), exact
  // normal distribution function; 0 out of order.
  double density(const std::vector<double>& c) const {
    for (int k = 1; k <= ncat_; ++k) {
      if (!(c[k] < c[k + 1])) return 0.0;
    }
    double d = 1.0;
    for (std::size_t i = 0; i < data_.eta.size(); ++i) {
      const int k = data_.cat[i];
      d *= platform::normal_cdf(data_.eta[i] - c[k]) -
           platform::normal_cdf(data_.eta[i] - c[k + 1]);
    }
    return d;
  }

  // Thresholds 1 to NCAT+1 of one draw.
  std::vector<double> draw(Uniforms& u) const {
    for (;;) {
      std::vector<double> c = {0.0, lo_};
      for (int j = 2; j <= ncat_; ++j) c.push_back(lo_ + (hi_ - lo_) * u());
      std::sort(c.begin() + 2, c.end());
      c.push_back(hi_);
      const double d = density(c);
      EXPECT_LE(d, top_) << "the rejection bound is too low";
      if (u() * top_ < d) return c;
    }
  }

  // The distribution function of free threshold j.
  GridCdf marginal(int j) const {
    const int n = kCells;
    const auto at = [&](int a) { return lo_ + (hi_ - lo_) * a / n; };
    // phi[i][a] = Phi(eta_i - x_a).
    std::vector<std::vector<double>> phi;
    for (double eta : data_.eta) {
      std::vector<double> row(n + 1);
      for (int a = 0; a <= n; ++a) row[a] = platform::normal_cdf(eta - at(a));
      phi.push_back(row);
    }
    const auto lower = [&](int i) { return platform::normal_cdf(data_.eta[i] - lo_); };
    const auto upper = [&](int i) { return platform::normal_cdf(data_.eta[i] - hi_); };
    // The persons of category k with thresholds k at x_a and k+1 at x_b.
    const auto pair = [&](int k, int a, int b) {
      double v = 1.0;
      for (std::size_t i = 0; i < phi.size(); ++i) {
        if (data_.cat[i] == k) v *= phi[i][a] - phi[i][b];
      }
      return v;
    };
    // The factors that hold free threshold m alone: category 1 below the
    // lowest, category NCAT above the highest.
    const auto single = [&](int m, int a) {
      double v = 1.0;
      for (std::size_t i = 0; i < phi.size(); ++i) {
        const int i32 = static_cast<int>(i);
        if (m == 2 && data_.cat[i] == 1) v *= lower(i32) - phi[i][a];
        if (m == ncat_ && data_.cat[i] == ncat_) v *= phi[i][a] - upper(i32);
      }
      return v;
    };
    const double h = (hi_ - lo_) / n;
    std::vector<double> f(n + 1), b(n + 1, 1.0);
    for (int a = 0; a <= n; ++a) f[a] = single(2, a);
    for (int m = 2; m < j; ++m) {
      std::vector<double> next(n + 1, 0.0);
      for (int y = 1; y <= n; ++y) {
        double s = 0.0;
        for (int x = 0; x <= y; ++x) s += (x == 0 || x == y ? 0.5 : 1.0) * f[x] * pair(m, x, y);
        next[y] = s * h * single(m + 1, y);
      }
      f = next;
    }
    for (int m = ncat_ - 1; m >= j; --m) {
      std::vector<double> next(n + 1, 0.0);
      for (int x = 0; x < n; ++x) {
        double s = 0.0;
        for (int y = x; y <= n; ++y) {
          s += (y == x || y == n ? 0.5 : 1.0) * pair(m, x, y) * single(m + 1, y) * b[y];
        }
        next[x] = s * h;
      }
      b = next;
    }
    std::vector<double> m(n + 1);
    for (int a = 0; a <= n; ++a) m[a] = f[a] * b[a];
    return GridCdf(
        [&](double x) {
          const double pos = std::clamp((x - lo_) / h, 0.0, double{n});
          const int a = std::min(static_cast<int>(pos), n - 1);
          return m[a] + (pos - a) * (m[a + 1] - m[a]);
        },
        lo_, hi_, n);
  }

 private:
  static constexpr int kCells = 1200;
  int ncat_;
  double lo_, hi_;
  GroupData data_;
  double top_ = 0.0;
};

// One group, four categories, a handful of persons: the target is the flat
// prior times the persons' likelihood, FlatThresholdLaw.  Many items (all
// alike) are independent chains started from it; after 30 moves every free
// threshold still follows its marginal.  The target is broad, so
// neighbouring thresholds often lie closer than the proposal's scale, where
// a proposed threshold can fall below the current one beneath it: the
// reverse sweep, which draws that current threshold below the proposed one
// above it, cannot return there, and the move must be rejected.
TEST(SampleCutoffGsLaw, SingleGroupMoveKeepsItsLawWithFourCategories) {
  const GroupData data{{-1.4, -0.9, -0.3, 0.1, 0.4, 0.8, 1.3, 1.9}, {1, 2, 1, 3, 2, 4, 3, 4}};
  const FlatThresholdLaw law(4, -2.5, 2.5, data);
  const int32_t np = 8, ni = 4000, calls = 30;
  Cut p(np, ni, 4, 1);
  p.theta = data.eta;
  Uniforms u(61);
  for (int l = 1; l <= ni; ++l) {
    const std::vector<double> c = law.draw(u);
    p.set_thresholds(l, 1, {c.begin() + 1, c.end()});
    p.k(1, l) = 0.6;
    for (int i = 1; i <= np; ++i) p.x(i, l) = data.cat[i - 1];
  }
  seed(73);
  double moves = 0.0;
  for (int call = 0; call < calls; ++call) {
    p.run();
    for (double a : p.cutoffacc) moves += a;
  }
  ASSERT_GT(moves, 0.2 * calls * ni);
  for (int j = 2; j <= 4; ++j) {
    const std::vector<double> x = thresholds_at(p, j);
    const GridCdf marginal = law.marginal(j);
    EXPECT_GT(ks_pvalue(x, marginal), 1e-3)
        << "threshold " << j << ": mean " << mean(x) << ", KS distance "
        << ks_distance(x, marginal);
  }
}

// The threshold move with several groups under a fixed prior: the deviate
// script pins every call's hyper-means and variances (pinned_hyper_steps),
// and many items are independent chains whose groups start from the
// conditional posterior L(c) prod_j TN(c_j; mu_j, tau_j; c_{j-1}, c_{j+1})
// of their thresholds; after 30 calls every free threshold still follows
// its marginal, computed by quadrature.  Outer bounds close to the
// thresholds make the truncation masses matter; with three categories they
// move with the neighbours.  Both groups hold the same persons (or none).
TEST(SampleCutoffGsLaw, ThresholdMoveKeepsItsConditionalPosterior) {
  auto cases = threshold_law_cases();
  cases.insert(cases.begin(), {"two categories, no persons",
                               {2, -1.0, 1.0, {0, 0, 0.0}, {0, 0, 0.25}, GroupData{}}});
  const int32_t ni = 1500, ng = 2, calls = 30;
  for (const auto& [name, law] : cases) {
    SCOPED_TRACE(name);
    const std::vector<double> mu = law.means(), tau = law.variances();
    Uniforms u(41);
    ThresholdCall p = law_test_call(law, ni, ng, u);
    double moves = 0.0;
    for (int call = 0; call < calls; ++call) {
      std::vector<Deviate> entries;
      for (int l = 1; l <= ni; ++l) {
        const std::vector<Deviate> hyper = pinned_hyper_steps(p, l, mu, tau);
        entries.insert(entries.end(), hyper.begin(), hyper.end());
        for (int d = 0; d < ng * law.ncat(); ++d) entries.push_back(U(u()));
      }
      DeviateScript script(entries);
      p.samplecutoffgs();
      ASSERT_EQ(script.remaining(), 0u);
      for (double a : p.cutoffacc) moves += a;
    }
    ASSERT_GT(moves, 0.5 * calls * ng * ni);
    ASSERT_NEAR(p.mean(1, 2), mu[2], 1e-9);
    ASSERT_NEAR(p.var(1, law.ncat() - 1), tau[law.ncat()], 1e-12);
    expect_thresholds_follow(p, law);
  }
}

// The conditional law of an item's hyper-parameters given every group's
// thresholds c_g (held fixed), under the model of the threshold move: the
// hyper-means flat on lo < mu_2 < ... < mu_NCAT < hi (lo and hi the outer
// hyper-means), each variance with density 1/tau on [0.001, 1], and the
// thresholds' prior
//
//   f_j(m, t) = (1/t) prod_g TN(c_gj; m, t; c_g,j-1, c_g,j+1),
//
// so that the law is prod_j f_j(mu_j, tau_j) on the ordered hyper-means.
// The factors meet only through the order of the hyper-means: the joint
// law of (mu_j, tau_j) is f_j(mu_j, tau_j) A_j(mu_j) B_j(mu_j), A_j(x) the
// integral of prod_{k<j} g_k(mu_k) over lo < mu_2 < ... < mu_{j-1} < x and
// B_j(x) that of prod_{k>j} g_k(mu_k) over x < mu_{j+1} < ... < hi, with
// g_k(m) the integral of f_k(m, t) over t.  Everything on a grid in
// (mu, log tau), exact normal distribution function.
class HyperParameterLaw {
 public:
  static constexpr double kLowest = 0.0010000000474974513, kHighest = 1.0;

  // rows[g]: the thresholds 1..NCAT+1 of group g.
  HyperParameterLaw(std::vector<std::vector<double>> rows, double lo, double hi)
      : rows_(std::move(rows)),
        ncat_(static_cast<int>(rows_[0].size()) - 1),
        lo_(lo),
        hi_(hi),
        from_(lo),
        to_(hi),
        w_(static_cast<std::size_t>(ncat_) + 1),
        upward_(w_.size()),
        below_(w_.size(), std::vector<double>(kMeanCells + 1, 1.0)),
        above_(below_) {
    // The grid of the hyper-means covers the free thresholds with 2 to
    // spare on either side (within lo and hi): beyond, the law has no mass
    // to speak of with variances up to 1.
    double first = INFINITY, last = -INFINITY;
    for (const std::vector<double>& c : rows_) {
      first = std::min(first, *std::min_element(c.begin() + 1, c.end() - 1));
      last = std::max(last, *std::max_element(c.begin() + 1, c.end() - 1));
    }
    from_ = std::max(lo_, first - 2.0);
    to_ = std::min(hi_, last + 2.0);
    std::vector<std::vector<double>> g(w_.size());
    for (int j = 2; j <= ncat_; ++j) {
      std::vector<double> logw((kMeanCells + 1) * (kTauCells + 1));
      double top = -INFINITY;
      for (int a = 0; a <= kMeanCells; ++a) {
        for (int t = 0; t <= kTauCells; ++t) {
          const double y = log_tau(t);
          logw[node(a, t)] = log_factor(j, mean_at(a), std::exp(y)) + y;  // density in log tau
          top = std::max(top, logw[node(a, t)]);
        }
      }
      w_[j].resize(logw.size());
      for (std::size_t k = 0; k < logw.size(); ++k) w_[j][k] = std::exp(logw[k] - top);
      g[j].assign(kMeanCells + 1, 0.0);
      for (int a = 0; a <= kMeanCells; ++a) {
        for (int t = 0; t < kTauCells; ++t) {
          g[j][a] += 0.5 * hy() * (w_[j][node(a, t)] + w_[j][node(a, t + 1)]);
        }
      }
    }
    for (int j = 2; j < ncat_; ++j) {
      std::vector<double>& a = below_[j + 1];
      a[0] = 0.0;
      for (int i = 1; i <= kMeanCells; ++i) {
        a[i] = a[i - 1] + 0.5 * hm() * (g[j][i - 1] * below_[j][i - 1] + g[j][i] * below_[j][i]);
      }
    }
    for (int j = ncat_; j > 2; --j) {
      std::vector<double>& b = above_[j - 1];
      b[kMeanCells] = 0.0;
      for (int i = kMeanCells - 1; i >= 0; --i) {
        b[i] = b[i + 1] + 0.5 * hm() * (g[j][i] * above_[j][i] + g[j][i + 1] * above_[j][i + 1]);
      }
    }
    for (int j = 2; j <= ncat_; ++j) {
      std::vector<double>& cum = upward_[j];
      cum.assign(kMeanCells + 1, 0.0);
      for (int i = 1; i <= kMeanCells; ++i) {
        cum[i] = cum[i - 1] + 0.5 * (g[j][i - 1] * above_[j][i - 1] + g[j][i] * above_[j][i]);
      }
    }
  }

  int ncat() const { return ncat_; }
  int groups() const { return static_cast<int>(rows_.size()); }
  const std::vector<std::vector<double>>& rows() const { return rows_; }

  // The hyper-means 1..NCAT+1 (the outer ones lo and hi) and the variances
  // 2..NCAT of one draw: mu_2 from g_2 B_2, each later mu_j from g_j B_j
  // above mu_{j-1}, and tau_j from f_j(mu_j, .), each by inversion on the
  // grid.
  std::pair<std::vector<double>, std::vector<double>> draw(Uniforms& u) const {
    std::vector<double> mu(static_cast<std::size_t>(ncat_) + 2, 0.0), tau(mu.size() - 1, 0.0);
    mu[1] = lo_;
    mu[ncat_ + 1] = hi_;
    double below = from_;
    for (int j = 2; j <= ncat_; ++j) {
      const std::vector<double>& cum = upward_[j];
      const double pos = std::clamp((below - from_) / hm(), 0.0, double{kMeanCells});
      const int i = std::min(static_cast<int>(pos), kMeanCells - 1);
      const double start = cum[i] + (pos - i) * (cum[i + 1] - cum[i]);
      mu[j] = invert(cum, start + u() * (cum.back() - start), from_, to_);
      below = mu[j];
      const double at = (mu[j] - from_) / hm();
      const int a = std::min(static_cast<int>(at), kMeanCells - 1);
      std::vector<double> ct(kTauCells + 1, 0.0);
      const auto row = [&](int t) {
        return (1.0 - (at - a)) * w_[j][node(a, t)] + (at - a) * w_[j][node(a + 1, t)];
      };
      for (int t = 1; t <= kTauCells; ++t) ct[t] = ct[t - 1] + 0.5 * (row(t - 1) + row(t));
      tau[j] = std::exp(invert(ct, u() * ct.back(), log_tau(0), log_tau(kTauCells)));
    }
    return {mu, tau};
  }

  // The distribution functions of hyper-mean j and of log tau_j.
  GridCdf mean_marginal(int j) const {
    std::vector<double> d(kMeanCells + 1, 0.0);
    for (int a = 0; a <= kMeanCells; ++a) {
      for (int t = 0; t < kTauCells; ++t) {
        d[a] += 0.5 * (w_[j][node(a, t)] + w_[j][node(a, t + 1)]);
      }
      d[a] *= below_[j][a] * above_[j][a];
    }
    return on_grid(d, from_, to_);
  }
  GridCdf log_variance_marginal(int j) const {
    std::vector<double> d(kTauCells + 1, 0.0);
    for (int t = 0; t <= kTauCells; ++t) {
      for (int a = 0; a < kMeanCells; ++a) {
        d[t] += 0.5 * (w_[j][node(a, t)] * below_[j][a] * above_[j][a] +
                       w_[j][node(a + 1, t)] * below_[j][a + 1] * above_[j][a + 1]);
      }
    }
    return on_grid(d, log_tau(0), log_tau(kTauCells));
  }

 private:
  static constexpr int kMeanCells = 600, kTauCells = 400;

  // The point of an even grid on [from, to] where the cumulative sums cum,
  // given at its nodes and linear between them, reach v.
  static double invert(const std::vector<double>& cum, double v, double from, double to) {
    const auto it = std::lower_bound(cum.begin(), cum.end(), v);
    const auto last = static_cast<std::ptrdiff_t>(cum.size()) - 1;
    const auto k = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(it - cum.begin(), 1, last));
    const double f = cum[k] > cum[k - 1] ? (v - cum[k - 1]) / (cum[k] - cum[k - 1]) : 0.5;
    return from + (to - from) * (static_cast<double>(k - 1) + f) / static_cast<double>(last);
  }

  std::size_t node(int a, int t) const {
    return static_cast<std::size_t>(a) * (kTauCells + 1) + t;
  }
  double hm() const { return (to_ - from_) / kMeanCells; }
  double hy() const { return (std::log(kHighest) - std::log(kLowest)) / kTauCells; }
  double mean_at(int a) const { return from_ + hm() * a; }
  double log_tau(int t) const { return std::log(kLowest) + hy() * t; }
  double log_factor(int j, double m, double tau) const {
    const double sd = std::sqrt(tau);
    double v = -std::log(tau);
    for (const std::vector<double>& c : rows_) {
      const double z = (c[j - 1] - m) / sd;
      v += -0.5 * std::log(tau) - 0.5 * z * z - log_mass((c[j - 2] - m) / sd, (c[j] - m) / sd);
    }
    return v;
  }
  // log(Phi(b) - Phi(a)), a < b, the interval mirrored into the lower tail;
  // a mass below the double range is taken in long double, whose range
  // holds the tail masses of the grid (standardised distances up to about
  // 100).
  static double log_mass(double a, double b) {
    if (a > 0.0) {
      const double t = a;
      a = -b;
      b = -t;
    }
    const double mass = platform::normal_cdf(b) - platform::normal_cdf(a);
    if (mass > 1e-280) return std::log(mass);
    const auto cdf = [](double x) {
      return 0.5L * std::erfc(-static_cast<long double>(x) / std::sqrt(2.0L));
    };
    return static_cast<double>(std::log(cdf(b) - cdf(a)));
  }
  // The distribution function of the density given at the nodes of an even
  // grid on [from, to], linear between them.
  static GridCdf on_grid(const std::vector<double>& d, double from, double to) {
    const int cells = static_cast<int>(d.size()) - 1;
    return GridCdf(
        [&](double x) {
          const double pos = std::clamp((x - from) / (to - from) * cells, 0.0, double(cells));
          const int a = std::min(static_cast<int>(pos), cells - 1);
          return d[a] + (pos - a) * (d[a + 1] - d[a]);
        },
        from, to, cells);
  }

  std::vector<std::vector<double>> rows_;
  int ncat_;
  double lo_, hi_, from_, to_;            // the law's bounds and the grid's
  std::vector<std::vector<double>> w_;      // f_j on the grid, scaled, density in log tau
  std::vector<std::vector<double>> upward_;  // cumulated g_j B_j on the mean grid
  std::vector<std::vector<double>> below_, above_;  // A_j and B_j on the mean grid
};

// The hyper-step with several groups, every group's thresholds held fixed
// (CUTOFF restored after every call): many items, each an independent chain
// started from the conditional law of its hyper-parameters
// (HyperParameterLaw); after 20 calls every hyper-mean and every variance
// still follows its marginal.  Where the thresholds lie close to their
// outer bounds, or close to each other in the middle, the truncation masses
// depend strongly on (mu, tau); with far outer bounds they are 1 and the
// law is the normal one.
TEST(SampleCutoffGsLaw, HyperStepKeepsTheLawOfTheHyperParameters) {
  struct Case {
    const char* name;
    double lo, hi;                          // outer bounds and outer hyper-means
    std::vector<std::vector<double>> rows;  // each group's free thresholds
  };
  std::vector<Case> cases;
  {
    Case bounds{"ten groups, one threshold near both outer bounds", -0.6, 0.6, {}};
    for (int g = 0; g < 10; ++g) bounds.rows.push_back({-0.45 + 0.1 * g});
    Case middle{"ten groups, two thresholds close in the middle", -2.0, 2.0, {}};
    for (int g = 0; g < 10; ++g) {
      const double c2 = -0.45 + 0.1 * g;
      middle.rows.push_back({c2, c2 + 0.05 + 0.05 * ((3 * g) % 5)});
    }
    Case far{"five groups, one threshold, far outer bounds", -10.0, 10.0, {}};
    for (int g = 0; g < 5; ++g) far.rows.push_back({0.1 + 0.15 * (g - 2) * (g % 2 ? 1.0 : -0.7)});
    cases = {bounds, middle, far};
  }
  const int32_t ni = 3000, calls = 20;
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (std::vector<double>& r : k.rows) {
      r.insert(r.begin(), k.lo);
      r.push_back(k.hi);
    }
    const HyperParameterLaw law(k.rows, k.lo, k.hi);
    const int32_t ng = law.groups(), ncat = law.ncat();
    ThresholdCall p(1, ni, ncat, ng);
    p.groupsize.assign(ng, 0.0);
    Uniforms u(53);
    for (int l = 1; l <= ni; ++l) {
      for (int g = 1; g <= ng; ++g) p.set_thresholds(l, g, law.rows()[g - 1]);
      const auto [mu, tau] = law.draw(u);
      p.set_prior(l, mu, tau);
    }
    const std::vector<double> cutoff = p.cutoff;
    seed(59);
    double means_moved = 0.0, variances_moved = 0.0;
    for (int call = 0; call < calls; ++call) {
      const std::vector<double> means = p.cutoffmean, variances = p.cutoffvar;
      p.samplecutoffgs();
      p.cutoff = cutoff;
      for (int l = 1; l <= ni; ++l) means_moved += p.mean(l, 2) != means[l - 1 + ni];
      for (std::size_t c = 0; c < variances.size(); ++c) {
        variances_moved += p.cutoffvar[c] != variances[c];
      }
    }
    ASSERT_GT(means_moved, 0.05 * calls * ni);
    ASSERT_GT(variances_moved, 0.2 * calls * ni * (ncat - 1));
    for (int j = 2; j <= ncat; ++j) {
      std::vector<double> mu(ni), log_tau(ni);
      for (int l = 1; l <= ni; ++l) {
        mu[l - 1] = p.mean(l, j);
        log_tau[l - 1] = std::log(p.var(l, j - 1));
      }
      const GridCdf mean_law = law.mean_marginal(j), variance_law = law.log_variance_marginal(j);
      EXPECT_GT(ks_pvalue(mu, mean_law), 1e-3)
          << "hyper-mean " << j << ": mean " << mean(mu) << ", KS distance "
          << ks_distance(mu, mean_law);
      EXPECT_GT(ks_pvalue(log_tau, variance_law), 1e-3)
          << "variance " << j << ": mean of log tau " << mean(log_tau) << ", KS distance "
          << ks_distance(log_tau, variance_law);
    }
  }
}

// ---------------------------------------------------------------------------
// Refusals, before anything is written.

TEST(SampleCutoffGsDeathTest, RefusesArgumentsOutsideTheModel) {
  const auto expect_refusal = [](Cut p, const char* message) {
    EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE), message);
  };
  {
    Cut p(2, 1, 3, 1);
    p.ngroup = 0;
    expect_refusal(p, "SAMPLECUTOFFGS: NGROUP = 0: there must be at least one measurement group");
  }
  expect_refusal(Cut(2, 1, 1, 1), "SAMPLECUTOFFGS: NCAT = 1: graded items have at least 2");
  {
    Cut p(2, 1, 3, 1);
    p.x(2, 1) = 4.0;
    expect_refusal(p,
                   "SAMPLECUTOFFGS: XTRUE\\(2,1\\) = 4: a true category must lie from 1 to "
                   "NCAT = 3");
    p.x(2, 1) = 0.0;
    expect_refusal(p, "XTRUE\\(2,1\\) = 0");
  }
  {
    Cut p(2, 2, 3, 2);
    p.groupsize = {1.0, 1.0};
    p.k(2, 2) = 0.0;
    expect_refusal(p, "SAMPLECUTOFFGS: KSD\\(2,2\\) = 0: a proposal scale must be above 0");
  }
  {
    Cut p(2, 2, 3, 2);
    p.groupsize = {1.0, 1.0};
    p.var(2, 2) = -0.1;
    expect_refusal(p,
                   "SAMPLECUTOFFGS: CUTOFFVAR\\(2,2\\) = -0.1.*: a between-group variance must "
                   "be above 0");
  }
  {
    Cut p(2, 1, 3, 2);
    p.groupsize = {1.0, 2.0};
    expect_refusal(p,
                   "SAMPLECUTOFFGS: GROUPSIZE\\(2\\) = 2 places group 2 at person rows "
                   "2 to 3; the rows of every group must lie within 1 to NPERSON = 2");
  }
  {
    Cut p(2, 1, 3, 1);
    p.mark(1, 1) = 1.0;
    p.design(1.5, 0.5);
    expect_refusal(p, "SAMPLECUTOFFGS: RRDESIGN p1 = 1.5, p2 = 0.5: with randomized cells");
    p.design(0.0, 0.0);
    expect_refusal(p, "not both 0");
  }
  {
    // Without randomized cells the design probabilities are not read.
    Cut p(2, 1, 3, 1);
    p.design(7.0, -1.0);
    DeviateScript script({U(0.5), U(0.5), U(0.5)});
    p.run();
    EXPECT_TRUE(std::isfinite(p.ll(1, 1)));
  }
}

}  // namespace
}  // namespace zavok::test
