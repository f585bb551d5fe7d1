// SAMPLECUTOFF: the threshold sampler with one between-group variance per
// item and the group means as prior means; with one group the flat-prior
// move of SAMPLECUTOFFGS.

#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/normal_distribution.hpp"
#include "platform/phi.hpp"
#include "support/support.hpp"
#include "support/threshold_call.hpp"

namespace zavok::test {
namespace {

constexpr double kRaise = 0.009999999776482582;  // single-precision 0.01

// ---------------------------------------------------------------------------
// The model's formulas for two or more groups.

// The mean of threshold j of item l over all groups, as CUTOFF stands.
double group_mean(ThresholdCall& p, int l, int j) {
  double sum = 0.0;
  for (int h = 1; h <= p.ngroup; ++h) sum += p.t(l, j, h);
  return sum / p.ngroup;
}

// The sum of squares of item l's thresholds around their group means.
double sum_of_squares(ThresholdCall& p, int l) {
  double ss = 0.0;
  for (int j = 2; j <= p.ncat; ++j) {
    const double m = group_mean(p, l, j);
    for (int g = 1; g <= p.ngroup; ++g) ss += (p.t(l, j, g) - m) * (p.t(l, j, g) - m);
  }
  return ss;
}

struct Move {
  std::vector<double> n;
  double r, llk;
};

// The move of item l in group g (persons first..last) with variance tau,
// from proposal uniforms u, the group means taken from p as it stands.
Move pooled_move(ThresholdCall& p, int l, int g, int first, int last, double tau,
                 const std::vector<double>& u) {
  const std::vector<double> c = p.row(l, g);
  const double k = p.k(g, l), prec = 1.0 / k + 1.0 / tau, s = std::sqrt(1.0 / prec);
  Move mv{c, 1.0, 0.0};
  std::vector<double>& n = mv.n;
  for (int j = 2; j <= p.ncat; ++j) {
    const double m = (c[j] / k + group_mean(p, l, j) / tau) / prec;
    n[j] = truncated(m, s, n[j - 1], c[j + 1], u[j - 2]);
  }
  for (int j = 2; j <= p.ncat; ++j) {
    if (!(c[j] < n[j + 1])) mv.r = 0.0;  // the reverse sweep draws c(j) below n(j+1)
    mv.r = mv.r * (PHI((c[j + 1] - c[j]) / s) - PHI((n[j - 1] - c[j]) / s)) /
           (PHI((n[j + 1] - n[j]) / s) - PHI((c[j - 1] - n[j]) / s));
  }
  const PersonTerms ps = person_terms(p, l, g, first, last, c, n, false);
  mv.r = mv.r * ps.lambda;
  mv.llk = ps.llk;
  return mv;
}

// U <= min(1, R); a ratio that is not a number rejects.
bool accepts(double u, double r) { return r >= 1.0 ? u <= 1.0 : u <= r; }

// Applies the decision of a move to p.
bool settle(ThresholdCall& p, int l, int g, const Move& mv, double u) {
  const bool accepted = accepts(u, mv.r);
  if (accepted) p.set_thresholds(l, g, {mv.n.begin() + 1, mv.n.end()});
  return accepted;
}

// ---------------------------------------------------------------------------
// One group.

// The single-group branch is SAMPLECUTOFFGS's: over many calls from the same
// seed every output and the generator's state agree bit for bit, and
// CUTOFFVAR and GROUPSIZE are not touched.
TEST(SampleCutoff, OneGroupIsSampleCutoffGsDeviateForDeviate) {
  for (const uint32_t s : {1u, 2u, 3u}) {
    ThresholdCall problem = random_single_group_problem(s, 25, 4, 4);
    problem.groupsize = {kNaN};
    problem.cutoffvar.assign(problem.cutoffvar.size(), 77.0);
    const ThresholdCall alt =
        expect_flat_prior_move_of_gs(problem, &ThresholdCall::samplecutoff, 100 + s);
    EXPECT_EQ(alt.cutoffvar, problem.cutoffvar);
  }
}

// ---------------------------------------------------------------------------
// Two or more groups.

// Randomized cells count log(p1*P + (1-p1)*p2), unfloored; the entry
// CUTOFFVAR is not read.
ThresholdCall two_group_problem() {
  ThresholdCall p = two_item_two_group_problem();
  p.cutoffvar.assign(p.cutoffvar.size(), kNaN);
  return p;
}

// The NITEM chi-square deviates ((NCAT-1)*NGROUP degrees of freedom) come
// first and give tau(l) = SS/w around the entry group means; then group by
// group, and within a group item by item, the NCAT-1 proposal uniforms and
// the acceptance uniform of each move.  Later groups see the thresholds that
// earlier groups accepted.
TEST(SampleCutoff, VariancesFirstThenGroupByGroupItemByItem) {
  ThresholdCall p = two_group_problem();
  ThresholdCall ref = p;
  const std::vector<double> w = {0.7, 1.9};
  // u[g][l]: proposal uniforms, acc[g][l]: acceptance uniforms.
  const std::vector<std::vector<std::vector<double>>> u = {{{0.31, 0.62}, {0.77, 0.18}},
                                                           {{0.45, 0.83}, {0.12, 0.55}}};
  const double acc[2][2] = {{0.4, 0.6}, {0.2, 0.9}};

  const double tau[2] = {sum_of_squares(ref, 1) / w[0], sum_of_squares(ref, 2) / w[1]};
  ASSERT_GT(tau[0], kRaise);
  ASSERT_GT(tau[1], kRaise);
  std::vector<Deviate> script_entries = {Chi(w[0]), Chi(w[1])};
  int accepted = 0;
  std::vector<double> llk(4);
  for (int g = 1; g <= 2; ++g) {
    for (int l = 1; l <= 2; ++l) {
      const std::vector<double>& ug = u[g - 1][l - 1];
      const Move mv = pooled_move(ref, l, g, 2 * g - 1, 2 * g, tau[l - 1], ug);
      llk[(l - 1) + (g - 1) * 2] = mv.llk;
      ref.acc(g, l) = settle(ref, l, g, mv, acc[g - 1][l - 1]) ? 1.0 : 0.0;
      accepted += static_cast<int>(ref.acc(g, l));
      script_entries.insert(script_entries.end(), {U(ug[0]), U(ug[1]), U(acc[g - 1][l - 1])});
    }
  }
  ASSERT_GT(accepted, 0);
  ASSERT_LT(accepted, 4);

  DeviateScript script(script_entries);
  p.samplecutoff();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(script.drawn()[0].parameter, 4.0);
  EXPECT_EQ(script.drawn()[1].parameter, 4.0);
  EXPECT_EQ(p.var(1, 1), tau[0]);
  EXPECT_EQ(p.var(2, 1), tau[1]);
  EXPECT_TRUE(std::isnan(p.var(1, 2)));  // one variance per item: NITEM cells
  EXPECT_TRUE(std::isnan(p.var(2, 2)));
  EXPECT_EQ(p.cutoff, ref.cutoff);
  EXPECT_EQ(p.cutoffacc, ref.cutoffacc);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(p.llk[k], llk[k], 1e-13) << "cell " << k;
}

// When group 1 accepts, group 2's proposal for the same item shrinks toward
// the mean of group 1's new and group 2's current thresholds; when group 1
// rejects, toward the entry mean.
TEST(SampleCutoff, GroupTwoSeesGroupOnesAcceptedThresholds) {
  ThresholdCall start(4, 1, 2, 2);
  start.groupsize = {2.0, 2.0};
  start.set_thresholds(1, 1, {-2.0, -0.4, 2.0});
  start.set_thresholds(1, 2, {-2.0, 0.5, 2.0});
  start.theta = {-0.3, 0.9, -1.1, 0.4};
  start.xtrue = {1.0, 2.0, 1.0, 2.0};
  start.k(1, 1) = 0.4;
  start.k(2, 1) = 0.4;
  const double w = 0.3;
  ThresholdCall ref = start;
  const double tau = sum_of_squares(ref, 1) / w;
  const Move m1 = pooled_move(ref, 1, 1, 1, 2, tau, {0.15});
  ASSERT_LT(m1.r, 1.0);
  std::vector<double> group2;
  for (const bool accept : {true, false}) {
    ThresholdCall p = start;
    ThresholdCall expect = start;
    if (accept) expect.set_thresholds(1, 1, {m1.n.begin() + 1, m1.n.end()});
    const Move m2 = pooled_move(expect, 1, 2, 3, 4, tau, {0.7});
    ASSERT_GT(m2.r, 1e-300);
    DeviateScript script(
        {Chi(w), U(0.15), U(accept ? m1.r * (1 - 1e-9) : m1.r * (1 + 1e-9)), U(0.7), U(1e-300)});
    p.samplecutoff();
    EXPECT_EQ(script.remaining(), 0u);
    EXPECT_EQ(p.acc(1, 1), accept ? 1.0 : 0.0);
    EXPECT_EQ(p.acc(2, 1), 1.0);
    EXPECT_EQ(p.row(1, 1), accept ? m1.n : start.row(1, 1));
    EXPECT_EQ(p.row(1, 2), m2.n);
    group2.push_back(p.t(1, 2, 2));
  }
  EXPECT_NE(group2[0], group2[1]);
}

// t = SS/w below 0.01 is raised by 0.01 (not the 0.001 of SAMPLECUTOFFGS);
// there is no cap; equal thresholds across groups give exactly 0.01.
TEST(SampleCutoff, VarianceFloorWithoutCap) {
  ThresholdCall start(2, 1, 3, 2);
  start.groupsize = {1.0, 1.0};
  start.set_thresholds(1, 1, {-3.0, -0.6, 0.4, 3.0});
  start.set_thresholds(1, 2, {-3.0, -0.2, 0.9, 3.0});
  ThresholdCall ref = start;
  const double ss = sum_of_squares(ref, 1);
  const std::vector<Deviate> moves = {U(0.5), U(0.5), U(0.5), U(0.5), U(0.5), U(0.5)};
  struct Case {
    double t;     // SS/w aimed at
    bool raised;  // below 0.01
  };
  for (const Case c : {Case{0.005, true}, Case{kRaise * (1.0 - 1e-7), true},
                       Case{kRaise * (1.0 + 1e-7), false}, Case{2.5, false}, Case{40.0, false}}) {
    ThresholdCall p = start;
    const double w = ss / c.t;
    ASSERT_EQ(ss / w < kRaise, c.raised);
    std::vector<Deviate> entries = {Chi(w)};
    entries.insert(entries.end(), moves.begin(), moves.end());
    DeviateScript script(entries);
    p.samplecutoff();
    EXPECT_EQ(p.var(1, 1), c.raised ? ss / w + kRaise : ss / w) << "t = " << c.t;
  }
  ThresholdCall equal = start;
  equal.set_thresholds(1, 2, {-3.0, -0.6, 0.4, 3.0});  // as group 1: SS = 0
  std::vector<Deviate> entries = {Chi(3.0)};
  entries.insert(entries.end(), moves.begin(), moves.end());
  DeviateScript script(entries);
  equal.samplecutoff();
  EXPECT_EQ(equal.var(1, 1), kRaise);
}

// Nothing is floored with several groups: a current category probability of
// 0 (PHI saturated) makes the likelihood factor P(n)/0, +infinity (accepted)
// or 0/0 (rejected); its LLK term is the exact log-probability of the
// category interval, finite.  A group without persons moves on the interval
// masses alone and keeps LLK at 0.
TEST(SampleCutoff, SeveralGroupsNothingFloored) {
  ThresholdCall start(1, 1, 2, 2);
  start.groupsize = {1.0, 0.0};
  start.set_thresholds(1, 1, {-2.0, 0.0, 8.0});
  start.set_thresholds(1, 2, {-2.0, 3.0, 8.0});
  start.theta = {10.0};  // category 1 at eta = 10: PHI(12) - PHI(10) = 0
  start.k(1, 1) = 25.0;
  const double exact = std::log(platform::normal_cdf(-10.0) - platform::normal_cdf(-12.0));
  const double w = 0.5;
  for (const double u : {0.999, 0.2}) {
    ThresholdCall p = start;
    ThresholdCall ref = start;
    const double tau = sum_of_squares(ref, 1) / w;
    const Move m1 = pooled_move(ref, 1, 1, 1, 1, tau, {u});
    const bool reachable = category_p(10.0, m1.n, 1) > 0.0;
    EXPECT_EQ(std::isnan(m1.r), !reachable);
    if (reachable) EXPECT_EQ(m1.r, INFINITY);
    settle(ref, 1, 1, m1, 0.5);
    const Move m2 = pooled_move(ref, 1, 2, 1, 0, tau, {0.4});
    DeviateScript script({Chi(w), U(u), U(0.5), U(0.4), U(0.5)});
    p.samplecutoff();
    EXPECT_EQ(p.acc(1, 1), reachable ? 1.0 : 0.0) << "u = " << u;
    EXPECT_NEAR(p.ll(1, 1), exact, 1e-9 * std::fabs(exact));
    EXPECT_EQ(p.ll(1, 2), 0.0);
    EXPECT_EQ(p.acc(2, 1), accepts(0.5, m2.r) ? 1.0 : 0.0);
    EXPECT_EQ(p.row(1, 2), p.acc(2, 1) == 1.0 ? m2.n : start.row(1, 2));
  }
}

// ---------------------------------------------------------------------------
// Laws at fixed inputs.

// tau(l) = SS/w with w chi-square on (NCAT-1)*NGROUP degrees of freedom:
// SS/tau over many items follows that law.
TEST(SampleCutoffLaw, ItemVarianceIsScaledInverseChiSquare) {
  const int32_t ni = 3000, ng = 4;
  ThresholdCall p(1, ni, 3, ng);
  p.groupsize.assign(ng, 0.0);
  for (int l = 1; l <= ni; ++l) {
    for (int g = 1; g <= ng; ++g) {
      p.set_thresholds(l, g, {-3.0, -0.5 + 0.3 * (g - 2.5), 0.5 - 0.2 * (g - 2.5), 3.0});
    }
  }
  ThresholdCall ref = p;
  const double ss = sum_of_squares(ref, 1);
  seed(11);
  p.samplecutoff();
  std::vector<double> w(ni);
  for (int l = 1; l <= ni; ++l) w[l - 1] = ss / p.var(l, 1);
  const boost::math::chi_squared chi(8.0);
  EXPECT_GT(ks_pvalue(w, [&](double x) { return boost::math::cdf(chi, x); }), 1e-3);
}

// One free threshold, two groups, many items as independent replicates of
// one call from the same state.  Given tau(l), group 1's move is a proposal
// shrunk toward the entry mean followed by the Metropolis decision, and
// group 2's the same toward the mean with group 1's new threshold; the
// randomized probability integral transform of each new threshold under
// its own one-step transition law (a continuous part and the mass of
// rejection at the current value) is uniform.
TEST(SampleCutoffLaw, ThresholdMoveFollowsItsOneStepLaw) {
  const int32_t ni = 4000;
  const double lo = -1.0, hi = 1.5, c1 = -0.4, c2 = 1.0;
  ThresholdCall p(3, ni, 2, 2);
  p.groupsize = {3.0, 0.0};  // group 2 moves on the interval masses alone
  p.theta = {-0.4, 0.5, 1.2};
  const std::vector<int> cat = {1, 2, 2};
  for (int l = 1; l <= ni; ++l) {
    p.set_thresholds(l, 1, {lo, c1, hi});
    p.set_thresholds(l, 2, {lo, c2, hi});
    p.k(1, l) = 1.0;
    p.k(2, l) = 2.0;
    for (int i = 1; i <= 3; ++i) p.x(i, l) = cat[i - 1];
  }
  seed(23);
  p.samplecutoff();

  const auto Phi = [](double x) { return platform::normal_cdf(x); };
  // Likelihood of the persons of a group at threshold x.
  const auto likelihood = [&](int first, int last, double x) {
    double v = 1.0;
    for (int i = first; i <= last; ++i) {
      const double eta = p.theta[i - 1];
      v *= cat[i - 1] == 1 ? Phi(eta - lo) - Phi(eta - x) : Phi(eta - x) - Phi(eta - hi);
    }
    return v;
  };
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> pit;
  double expected_moves = 0.0, moves_variance = 0.0;
  // The transform of x under the move from c with prior mean mbar; adds the
  // probability of acceptance to the expected number of moves.
  const auto transform = [&](double c, double mbar, double k, double tau, int first, int last,
                             double x) {
    const double prec = 1.0 / k + 1.0 / tau, s = std::sqrt(1.0 / prec);
    const double m = (c / k + mbar / tau) / prec;
    const double z = Phi((hi - m) / s) - Phi((lo - m) / s);
    const double lc = likelihood(first, last, c), mass_c = Phi((hi - c) / s) - Phi((lo - c) / s);
    const auto rate = [&](double n) {  // proposal density times acceptance probability
      const double r =
          mass_c / (Phi((hi - n) / s) - Phi((lo - n) / s)) * (likelihood(first, last, n) / lc);
      return std::exp(-0.5 * ((n - m) / s) * ((n - m) / s)) / (s * 2.5066282746310002 * z) *
             std::min(1.0, r);
    };
    const int cells = 300;
    double below_x = 0.0, total = 0.0, below_c = 0.0, prev = rate(lo);
    for (int q = 1; q <= cells; ++q) {
      const double a = lo + (hi - lo) * (q - 1) / cells, b = lo + (hi - lo) * q / cells;
      const double cur = rate(b), piece = 0.5 * (prev + cur) * (b - a);
      const auto part = [&](double y) {  // the share of this cell below y
        return y >= b ? piece : y <= a ? 0.0 : piece * (y - a) / (b - a);
      };
      total += piece;
      below_x += part(x);
      below_c += part(c);
      prev = cur;
    }
    expected_moves += total;
    moves_variance += total * (1.0 - total);
    const double reject = 1.0 - total;
    if (x == c) return below_c + unit(rng) * reject;
    return below_x + (x > c ? reject : 0.0);
  };
  for (int l = 1; l <= ni; ++l) {
    const double tau = p.var(l, 1), x1 = p.t(l, 2, 1), x2 = p.t(l, 2, 2);
    pit.push_back(transform(c1, 0.5 * (c1 + c2), 1.0, tau, 1, 3, x1));
    pit.push_back(transform(c2, 0.5 * (x1 + c2), 2.0, tau, 1, 0, x2));
  }
  double moved = 0.0;
  for (int l = 1; l <= ni; ++l) moved += p.acc(1, l) + p.acc(2, l);
  ASSERT_GT(moved, 0.2 * 2 * ni);
  ASSERT_LT(moved, 0.95 * 2 * ni);
  EXPECT_NEAR(moved, expected_moves, 4.0 * std::sqrt(moves_variance));
  EXPECT_GT(ks_pvalue(pit, [](double v) { return std::clamp(v, 0.0, 1.0); }), 1e-3);
}

// ---------------------------------------------------------------------------
// Refusals, before anything is written.

TEST(SampleCutoffDeathTest, RefusesArgumentsOutsideTheModel) {
  const auto expect_refusal = [](ThresholdCall p, const char* message) {
    EXPECT_EXIT(p.samplecutoff(), testing::ExitedWithCode(EXIT_FAILURE), message);
  };
  {
    ThresholdCall p(2, 1, 3, 1);
    p.ngroup = 0;
    expect_refusal(p, "SAMPLECUTOFF: NGROUP = 0: there must be at least one measurement group");
  }
  {
    ThresholdCall p(2, 2, 3, 2);
    p.groupsize = {1.0, 1.0};
    p.k(2, 2) = -0.1;
    expect_refusal(p, "SAMPLECUTOFF: KSD\\(2,2\\) = -0.1.*: a proposal scale must be above 0");
  }
  {
    ThresholdCall p(2, 1, 3, 2);
    p.groupsize = {1.0, 2.0};
    expect_refusal(p, "SAMPLECUTOFF: GROUPSIZE\\(2\\) = 2 places group 2 at person rows 2 to 3");
  }
  {
    ThresholdCall p(2, 1, 3, 2);
    p.groupsize = {1.0, 1.0};
    p.x(2, 1) = 4.0;
    expect_refusal(p, "SAMPLECUTOFF: XTRUE\\(2,1\\) = 4: a true category must lie from 1 to");
  }
}

}  // namespace
}  // namespace zavok::test
