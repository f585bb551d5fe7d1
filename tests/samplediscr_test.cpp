// SAMPLEDISCR: discriminations of graded items, their item-level prior
// variances and the redraw budget shared across calls.

#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/zavok.h"
#include "platform/draws.hpp"
#include "platform/normal_distribution.hpp"
#include "platform/phi.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

struct Discr {
  int32_t nperson, nitem, ngroup;
  std::vector<double> z, theta, groupsize, discr, discrvar, aux;
  double rejectcount = 0.0;

  Discr(int32_t np, int32_t ni, int32_t ng)
      : nperson(np),
        nitem(ni),
        ngroup(ng),
        z(static_cast<std::size_t>(np * ni), 0.0),
        theta(static_cast<std::size_t>(np), 0.0),
        groupsize(static_cast<std::size_t>(ng), 0.0),
        discr(static_cast<std::size_t>(ng * ni), 1.0),
        discrvar(static_cast<std::size_t>(ni), -1.0),
        aux(static_cast<std::size_t>(ni), 7.0) {
    groupsize[0] = np;
  }
  double& a(int g, int l) { return discr[static_cast<std::size_t>((g - 1) + (l - 1) * ngroup)]; }
  double& zz(int j, int l) { return z[static_cast<std::size_t>((j - 1) + (l - 1) * nperson)]; }

  void run() {
    SAMPLEDISCR(z.data(), theta.data(), &nperson, &nitem, &ngroup, groupsize.data(), &rejectcount,
                discr.data(), discrvar.data(), aux.data());
  }
};

// The item-level variance drawn from the group discriminations: SS/R, a
// value below 0.01 (single precision) raised by 0.01, above 100 capped.
double expected_variance(const std::vector<double>& a, double r) {
  double mean = 0.0;
  for (double v : a) mean += v;
  mean /= static_cast<double>(a.size());
  double ss = 0.0;
  for (double v : a) ss += (v - mean) * (v - mean);
  const double v = ss / r;
  if (v < 0.009999999776482582) return v + 0.009999999776482582;
  return std::min(100.0, v);
}

// The prior mean: N(abar, v/G) truncated below at 0, by u = U*(1-q) + q.
double expected_prior_mean(double abar, double v, double groups, double u) {
  const double s = std::sqrt(v / groups);
  const double q = 1.0 - PHI(abar / s);
  return s * inverse_phi(u * (1.0 - q) + q) + abar;
}

// A discrimination from its normal full conditional over the persons given.
double expected_discr(double m, double v, const std::vector<double>& th,
                      const std::vector<double>& zs, double e) {
  double tt = 0.0, tz = 0.0;
  for (std::size_t k = 0; k < th.size(); ++k) {
    tt += th[k] * th[k];
    tz += th[k] * zs[k];
  }
  const double q = 1.0 / v + tt, s = m / v + tz;
  return e * std::sqrt(1.0 / q) + s / q;
}

// Three groups (the last one empty): per item a chi-square with G degrees
// of freedom and a uniform for the hyper-parameters, then one normal per
// discrimination, groups outside and items inside.
TEST(SampleDiscr, HyperParametersThenDiscriminationsGroupByGroup) {
  Discr p(4, 3, 3);
  p.groupsize = {3.0, 1.0, 0.0};
  p.theta = {0.5, -1.0, 1.5, 0.2};
  for (int l = 1; l <= 3; ++l) {
    for (int j = 1; j <= 4; ++j) p.zz(j, l) = 0.3 * j - 0.2 * l + 0.05 * j * l;
  }
  const std::vector<std::vector<double>> a = {
      {0.8, 1.4, 1.1}, {1.0, 1.0001, 1.0}, {0.1, 4.9, 2.0}};  // in range, floor, cap
  for (int l = 1; l <= 3; ++l) {
    for (int g = 1; g <= 3; ++g) p.a(g, l) = a[l - 1][g - 1];
  }
  const double r[3] = {0.9, 1.3, 0.05}, u[3] = {0.4, 0.7, 0.2};
  const double e[3][3] = {{0.3, -0.2, 0.9}, {1.1, 0.05, -0.4}, {0.6, 0.2, 0.1}};  // [g][l]
  std::vector<Deviate> entries;
  for (int l = 0; l < 3; ++l) {
    entries.push_back(Chi(r[l]));
    entries.push_back(U(u[l]));
  }
  for (int g = 0; g < 3; ++g) {
    for (int l = 0; l < 3; ++l) entries.push_back(N(e[g][l]));
  }
  p.rejectcount = 101.0;  // no redraws
  DeviateScript script(entries);
  p.run();
  EXPECT_EQ(script.remaining(), 0u);
  for (int l = 0; l < 3; ++l) EXPECT_EQ(script.drawn()[2 * l].parameter, 3.0);

  double v[3], m[3];
  for (int l = 0; l < 3; ++l) {
    v[l] = expected_variance(a[l], r[l]);
    m[l] = expected_prior_mean((a[l][0] + a[l][1] + a[l][2]) / 3.0, v[l], 3.0, u[l]);
    EXPECT_EQ(p.discrvar[l], v[l]);
  }
  EXPECT_EQ(v[1], 2.0 / 3.0 * 1e-8 / 1.3 + 0.009999999776482582);  // raised, not replaced
  EXPECT_EQ(v[2], 100.0);
  const std::vector<std::vector<double>> th = {{0.5, -1.0, 1.5}, {0.2}, {}};
  for (int g = 0; g < 3; ++g) {
    for (int l = 0; l < 3; ++l) {
      std::vector<double> zs;
      for (std::size_t k = 0; k < th[g].size(); ++k) {
        zs.push_back(p.zz(g == 0 ? static_cast<int>(k) + 1 : 4, l + 1));
      }
      const double expected = std::min(5.0, expected_discr(m[l], v[l], th[g], zs, e[g][l]));
      EXPECT_EQ(p.a(g + 1, l + 1), expected < 0.0 ? 1.0 : expected) << "g " << g + 1;
    }
  }
  EXPECT_EQ(p.aux, std::vector<double>(3, 7.0));  // untouched with several groups
  EXPECT_EQ(p.groupsize, (std::vector<double>{3.0, 1.0, 0.0}));
  EXPECT_EQ(p.rejectcount, 101.0);
}

// One group: prior N(1, 100000), no hyper-draw, GROUPSIZE(1) becomes NPERSON
// and AUX zeros.
TEST(SampleDiscr, OneGroupHasAFixedVaguePrior) {
  Discr p(3, 2, 1);
  p.groupsize = {17.0};
  p.theta = {0.4, -0.6, 1.0};
  p.z = {0.5, -0.3, 1.2, 0.1, 0.2, 0.9};
  p.rejectcount = 101.0;
  DeviateScript script({N(0.25), N(-0.5)});
  p.run();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(p.groupsize[0], 3.0);
  EXPECT_EQ(p.discrvar, std::vector<double>(2, 100000.0));
  EXPECT_EQ(p.aux, std::vector<double>(2, 0.0));
  EXPECT_EQ(p.a(1, 1), expected_discr(1.0, 1e5, p.theta, {0.5, -0.3, 1.2}, 0.25));
  EXPECT_EQ(p.a(1, 2), expected_discr(1.0, 1e5, p.theta, {0.1, 0.2, 0.9}, -0.5));
}

// The bounds, with the budget spent: with several groups a large draw is
// capped at 5, with one group it becomes 1; a negative draw becomes 1.
TEST(SampleDiscr, BoundsDependOnTheNumberOfGroups) {
  struct Case {
    int32_t ngroup;
    double e, expected;
  };
  // theta = 0: the conditional is the prior, so the draw is E*sqrt(v) + m.
  for (const Case c : {Case{1, 0.013, 1.0}, Case{1, -0.004, 1.0}, Case{1, 0.012, 0.0},
                       Case{2, 50.0, 5.0}, Case{2, -50.0, 1.0}}) {
    Discr p(2, 1, c.ngroup);
    if (c.ngroup == 2) {
      p.groupsize = {1.0, 1.0};
      p.discr = {1.0, 1.0};
    }
    p.rejectcount = 101.0;
    std::vector<Deviate> entries;
    if (c.ngroup == 2)
      entries = {Chi(2.0), U(0.5), N(c.e), N(0.0)};
    else
      entries = {N(c.e)};
    DeviateScript script(entries);
    p.run();
    const double draw = expected_discr(1.0, 1e5, {0.0, 0.0}, {0.0, 0.0}, c.e);
    if (c.expected == 0.0) {
      ASSERT_LT(draw, 5.0);  // 4.79: kept as drawn
      EXPECT_EQ(p.a(1, 1), draw);
    } else {
      EXPECT_EQ(p.a(1, 1), c.expected) << "ngroup " << c.ngroup << ", E " << c.e;
    }
  }
}

// Negative draws are redrawn while REJECTCOUNT <= 100, each redraw adding
// 1; the count is never reset, so the budget is shared by all cells of a
// call and carried from call to call.
TEST(SampleDiscr, RedrawBudgetIsSharedAcrossCells) {
  // One group, theta = 0: the draw is E*316.2 + 1, negative for E = -0.01.
  const double neg = -0.01, pos = 0.002;
  const double pos_draw = expected_discr(1.0, 1e5, {0.0, 0.0}, {0.0, 0.0}, pos);
  struct Case {
    double entering;
    std::vector<Deviate> script;
    std::vector<double> expected;
    double leaving;
  };
  const std::vector<Case> cases = {
      // At 100: one redraw in the whole call.
      {100.0, {N(neg), N(neg), N(neg), N(pos)}, {1.0, 1.0, pos_draw}, 101.0},
      // At 101: none.
      {101.0, {N(neg), N(neg), N(pos)}, {1.0, 1.0, pos_draw}, 101.0},
      // At 0: a redraw that is not negative stops the redraws of the cell.
      {0.0, {N(neg), N(pos), N(neg), N(neg), N(pos), N(pos)}, {pos_draw, pos_draw, pos_draw}, 3.0},
  };
  for (const Case& c : cases) {
    Discr p(2, 3, 1);
    p.rejectcount = c.entering;
    DeviateScript script(c.script);
    p.run();
    EXPECT_EQ(script.remaining(), 0u) << "entering at " << c.entering;
    EXPECT_EQ(p.discr, c.expected) << "entering at " << c.entering;
    EXPECT_EQ(p.rejectcount, c.leaving);
  }
  // Two calls on the same cell: the second starts where the first left.
  Discr p(2, 1, 1);
  p.rejectcount = 99.0;
  {
    DeviateScript script({N(neg), N(neg), N(neg)});
    p.run();
    EXPECT_EQ(p.rejectcount, 101.0);
  }
  DeviateScript script({N(neg)});
  p.run();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(p.rejectcount, 101.0);
  EXPECT_EQ(p.a(1, 1), 1.0);
}

// Discriminations averaging far below 0 put PHI(abar/s) at 0, so that
// u = U*(1-q) + q is exactly 1.  The deviate is then carried through the
// upper tail in double precision: the prior mean lies above 0 and above
// abar, and it is the exact truncated-normal inversion of the same U.
TEST(SampleDiscr, PriorMeanFarBelowZeroStaysInsideTheTail) {
  struct Case {
    double a;  // both groups' discrimination
  };
  for (const double a : {-1.0, -100.0}) {
    Discr p(2, 1, 3);
    p.groupsize = {1.0, 1.0, 0.0};  // the empty group shows the prior mean
    p.discr = {a, a, a};
    p.rejectcount = 101.0;
    const double uu = 0.3;
    DeviateScript script({Chi(1.0), U(uu), N(0.0), N(0.0), N(0.0)});
    p.run();
    const double v = p.discrvar[0];
    EXPECT_EQ(v, 0.009999999776482582);  // SS = 0, raised
    const double s = std::sqrt(v / 3.0);
    ASSERT_EQ(PHI(a / s), 0.0);
    const double tail = platform::normal_cdf(a / s);
    const double m =
        tail > 0.0 ? a - s * inverse_phi((1.0 - uu) * tail) : s * (-std::log1p(-uu)) / (-a / s);
    EXPECT_GT(m, 0.0);
    // The empty group's draw is the prior mean itself (E = 0).
    EXPECT_EQ(p.a(3, 1), std::min(5.0, (m / v) / (1.0 / v)));
    if (a == -1.0) {
      // Exact inversion: 1 - Phi((m - abar)/s) = (1 - U)*Phi(abar/s).
      EXPECT_NEAR(platform::normal_cdf(-(m - a) / s) / tail, 1.0 - uu, 1e-9);
    } else {
      // Far beyond Phi's range the tail is exponential with rate -abar/s^2.
      EXPECT_NEAR(m, -std::log(1.0 - uu) * s * s / -a, 1e-12);
    }
  }
}

// ---------------------------------------------------------------------------
// The law of the draws at fixed inputs.

TEST(SampleDiscrLaw, DiscriminationsFollowTheirNormalConditional) {
  const int32_t np = 30, ni = 3000;
  Discr p(np, ni, 1);
  std::vector<double> zs(np);
  for (int j = 1; j <= np; ++j) {
    p.theta[j - 1] = -1.5 + 0.1 * j;
    zs[j - 1] = 1.2 * p.theta[j - 1] + 0.3 * std::sin(j);
  }
  for (int l = 1; l <= ni; ++l) {
    for (int j = 1; j <= np; ++j) p.zz(j, l) = zs[j - 1];
  }
  p.rejectcount = 101.0;
  seed(31);
  p.run();
  double tt = 1.0 / 1e5, tz = 1.0 / 1e5;
  for (int j = 0; j < np; ++j) {
    tt += p.theta[j] * p.theta[j];
    tz += p.theta[j] * zs[j];
  }
  const double mean = tz / tt, sd = std::sqrt(1.0 / tt);
  EXPECT_GT(ks_pvalue(p.discr, [&](double x) { return platform::normal_cdf((x - mean) / sd); }),
            1e-3);
}

// With several groups the item variance is SS / chi-square(G).
TEST(SampleDiscrLaw, ItemVariancesAreScaledInverseChiSquares) {
  const int32_t ni = 3000, ng = 3;
  Discr p(3, ni, ng);
  p.groupsize = {1.0, 1.0, 1.0};
  for (int l = 1; l <= ni; ++l) {
    p.a(1, l) = 0.5;
    p.a(2, l) = 1.0;
    p.a(3, l) = 1.5;
  }
  const double ss = 0.5;
  p.rejectcount = 101.0;
  seed(32);
  p.run();
  boost::math::chi_squared chi(ng);
  EXPECT_GT(
      ks_pvalue(p.discrvar,
                [&](double v) { return boost::math::cdf(boost::math::complement(chi, ss / v)); }),
      1e-3);
}

TEST(SampleDiscrDeathTest, RefusesGroupsBeyondThePersons) {
  Discr p(4, 1, 2);
  p.groupsize = {3.0, 2.0};
  EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLEDISCR: GROUPSIZE\\(2\\) = 2 places group 2 at person rows 4 to 5; "
              "the rows of every group must lie within 1 to NPERSON = 4");
}

}  // namespace
}  // namespace zavok::test
