// SAMPLETHETA and SAMPLETHETAP: the data terms and the normal draw of every
// person with scripted deviates, the order of the draws, the prior draw of a
// person without data, and the law of the draws.

#include <gtest/gtest.h>

#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/zavok.h"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// The arrays of one ability step: persons in groups, items, everything
// observed, the standard normal prior.
struct ThetaCall {
  int32_t nperson, nitem, ngroup;
  std::vector<double> z, offset, discr, diff, pred, prec, groupsize, theta, observed;
  int8_t impute = -1;

  ThetaCall(int32_t np, int32_t ni, std::vector<double> sizes)
      : nperson(np), nitem(ni), ngroup(static_cast<int32_t>(sizes.size())),
        groupsize(std::move(sizes)) {
    const auto n = static_cast<std::size_t>(np) * std::max(ni, 1);
    const auto m = static_cast<std::size_t>(std::max(ngroup, 1)) * std::max(ni, 1);
    z.assign(n, 0.0);
    offset.assign(n, 0.0);
    observed.assign(n, 1.0);
    discr.assign(m, 1.0);
    diff.assign(m, 0.0);
    pred.assign(np, 0.0);
    prec.assign(np, 1.0);
    theta.assign(np, -55.0);
  }
  std::size_t cell(int j, int k) const { return (j - 1) + static_cast<std::size_t>(k - 1) * nperson; }
  std::size_t gcell(int g, int k) const { return (g - 1) + static_cast<std::size_t>(k - 1) * ngroup; }

  void dichotomous() {
    int32_t np = nperson, ni = nitem, ng = ngroup;
    SAMPLETHETA(z.data(), offset.data(), discr.data(), diff.data(), pred.data(), prec.data(), &np,
                &ni, &ng, groupsize.data(), theta.data(), observed.data(), &impute);
  }
  void polytomous() {
    int32_t np = nperson, ni = nitem, ng = ngroup;
    SAMPLETHETAP(z.data(), discr.data(), pred.data(), prec.data(), &np, &ni, &ng,
                 groupsize.data(), theta.data());
  }

  // The posterior mean and precision of person j in group g, from the model:
  // y_k = Z + DIFF + OFFSET DISCR (dichotomous) or Z (polytomous) is
  // DISCR THETA + e, each cell weighted by OBSERVED when IMPUTE is clear.
  void posterior(int j, int g, bool dichot, double& mean, double& q) const {
    double s = 0.0, r = 0.0;
    for (int k = 1; k <= nitem; ++k) {
      const double a = discr[gcell(g, k)];
      if (!dichot) {
        s += z[cell(j, k)] * a;
        r += a * a;
        continue;
      }
      const double y = (z[cell(j, k)] + diff[gcell(g, k)]) + offset[cell(j, k)] * a;
      const double w = (impute & 1) ? 1.0 : observed[cell(j, k)];
      s += (impute & 1) ? y * a : y * (a * w);
      r += (impute & 1) ? a * a : (w * a) * a;
    }
    q = r + prec[j - 1];
    mean = (pred[j - 1] * prec[j - 1] + s) / q;
  }
};

// A small problem with two groups of two persons and three items, every
// value distinct.
ThetaCall two_groups() {
  ThetaCall c(4, 3, {2, 2});
  for (std::size_t i = 0; i < c.z.size(); ++i) {
    c.z[i] = 0.3 * static_cast<double>(i) - 1.0;
    c.offset[i] = 0.05 * static_cast<double>(i % 4);
  }
  c.discr = {1.0, 0.6, 1.4, 0.8, 0.9, 1.7};
  c.diff = {0.2, -0.5, 0.0, 0.3, -1.1, 0.4};
  c.pred = {0.5, -0.2, 0.0, 1.0};
  c.prec = {1.0, 2.5, 0.7, 1.3};
  return c;
}

// Runs one branch on `two_groups`-shaped data with the normal deviates e, one
// per person in group order, and checks every ability against its posterior.
void expect_posterior_draws(ThetaCall& c, bool dichot, const std::vector<double>& e) {
  DeviateScript s({N(e[0]), N(e[1]), N(e[2]), N(e[3])});
  dichot ? c.dichotomous() : c.polytomous();
  EXPECT_EQ(s.remaining(), 0u);
  for (int j = 1; j <= 4; ++j) {
    double mean, q;
    c.posterior(j, j <= 2 ? 1 : 2, dichot, mean, q);
    EXPECT_EQ(c.theta[j - 1], std::sqrt(1.0 / q) * e[j - 1] + mean) << "person " << j;
  }
}

TEST(SampleTheta, EachPersonDrawsFromItsPosteriorInGroupOrder) {
  for (const int8_t impute : {int8_t{-1}, int8_t{0}}) {
    ThetaCall c = two_groups();
    c.impute = impute;
    c.observed[c.cell(1, 2)] = 0.0;
    c.observed[c.cell(4, 1)] = 0.5;  // a weight, not a test
    SCOPED_TRACE(testing::Message() << "IMPUTE " << int{impute});
    expect_posterior_draws(c, true, {0.7, -1.3, 0.2, 1.9});
  }
}

TEST(SampleTheta, WeightsOnlyMatterWithImputeClear) {
  ThetaCall c = two_groups();
  c.observed[c.cell(3, 3)] = 0.0;
  DeviateScript s({N(0.1), N(0.1), N(0.1), N(0.1), N(0.1), N(0.1), N(0.1), N(0.1)});
  c.impute = -1;  // bit 0 set: every cell has weight 1
  c.dichotomous();
  const std::vector<double> all = c.theta;
  c.impute = 2;  // bit 0 clear
  c.dichotomous();
  EXPECT_EQ(c.theta[0], all[0]);
  EXPECT_NE(c.theta[2], all[2]);
}

TEST(SampleTheta, PersonsWithoutDataDrawFromThePrior) {
  {
    // No items at all.
    for (const bool dichot : {true, false}) {
      ThetaCall c(2, 0, {2});
      c.pred = {0.4, -2.0};
      c.prec = {4.0, 0.25};
      DeviateScript s({N(1.5), N(-0.5)});
      dichot ? c.dichotomous() : c.polytomous();
      EXPECT_EQ(c.theta[0], std::sqrt(1.0 / 4.0) * 1.5 + (0.4 * 4.0) / 4.0);
      EXPECT_EQ(c.theta[1], std::sqrt(1.0 / 0.25) * -0.5 + (-2.0 * 0.25) / 0.25);
    }
  }
  {
    // IMPUTE clear and no observed item: whatever Z holds in the missing cells.
    ThetaCall c = two_groups();
    c.impute = 0;
    for (int k = 1; k <= 3; ++k) {
      c.observed[c.cell(2, k)] = 0.0;
      c.z[c.cell(2, k)] = 1e6;
    }
    DeviateScript s({N(0.0), N(0.8), N(0.0), N(0.0)});
    c.dichotomous();
    EXPECT_EQ(c.theta[1], std::sqrt(1.0 / 2.5) * 0.8 + (-0.2 * 2.5) / 2.5);
  }
}

TEST(SampleTheta, NoGroupOrEmptyGroupsDrawNothing) {
  for (const std::vector<double>& sizes : {std::vector<double>{}, std::vector<double>{0, 0}}) {
    ThetaCall c(3, 2, sizes);
    DeviateScript s({});
    c.dichotomous();
    c.polytomous();
    EXPECT_EQ(c.theta, std::vector<double>(3, -55.0));
  }
  // Persons after the last group are not visited.
  ThetaCall c(3, 2, {1, 1});
  DeviateScript s({N(0.5), N(0.5)});
  c.dichotomous();
  EXPECT_NE(c.theta[1], -55.0);
  EXPECT_EQ(c.theta[2], -55.0);
}

TEST(SampleTheta, TestletOffsetShiftsTheMean) {
  // An offset u in every item adds u sum DISCR^2 to the data term.
  ThetaCall c = two_groups();
  const double u = 0.75;
  DeviateScript s(std::vector<Deviate>(8, N(-0.4)));
  c.dichotomous();
  const std::vector<double> before = c.theta;
  for (int j = 1; j <= 4; ++j) {
    for (int k = 1; k <= 3; ++k) c.offset[c.cell(j, k)] += u;
  }
  c.dichotomous();
  for (int j = 1; j <= 4; ++j) {
    const int g = j <= 2 ? 1 : 2;
    double r = 0.0;
    for (int k = 1; k <= 3; ++k) r += c.discr[c.gcell(g, k)] * c.discr[c.gcell(g, k)];
    EXPECT_NEAR(c.theta[j - 1] - before[j - 1], u * r / (r + c.prec[j - 1]), 1e-12);
  }
}

TEST(SampleThetaP, EachPersonDrawsFromItsPosteriorInGroupOrder) {
  ThetaCall c = two_groups();
  // Polytomous: no difficulties, no offsets, no weights.
  c.observed.assign(c.observed.size(), 0.0);
  expect_posterior_draws(c, false, {-0.6, 0.4, 2.2, -1.0});
}

// The law: many persons with the same data and prior.
TEST(SampleThetaLaw, NormalPosteriorOfBothBranches) {
  const int n = 20000;
  for (const bool dichot : {true, false}) {
    ThetaCall c(n, 3, {static_cast<double>(n)});
    c.impute = 0;
    c.discr = {1.2, 0.7, 1.5};
    c.diff = {0.3, -0.4, 0.1};
    for (int j = 1; j <= n; ++j) {
      c.z[c.cell(j, 1)] = 0.9;
      c.z[c.cell(j, 2)] = -0.2;
      c.z[c.cell(j, 3)] = 0.5;
      c.offset[c.cell(j, 2)] = 0.3;
      c.observed[c.cell(j, 3)] = 0.0;
      c.pred[j - 1] = 0.25;
      c.prec[j - 1] = 1.6;
    }
    // The analytic conditional.
    double s = 0.0, r = 0.0;
    if (dichot) {
      s = (0.9 + 0.3) * 1.2 + (-0.2 - 0.4 + 0.3 * 0.7) * 0.7;
      r = 1.2 * 1.2 + 0.7 * 0.7;
    } else {
      s = 0.9 * 1.2 - 0.2 * 0.7 + 0.5 * 1.5;
      r = 1.2 * 1.2 + 0.7 * 0.7 + 1.5 * 1.5;
    }
    const double q = r + 1.6;
    const boost::math::normal law((0.25 * 1.6 + s) / q, std::sqrt(1.0 / q));
    seed(dichot ? 404 : 505);
    dichot ? c.dichotomous() : c.polytomous();
    EXPECT_GT(ks_pvalue(c.theta, [&](double x) { return boost::math::cdf(law, x); }), 1e-3)
        << (dichot ? "SAMPLETHETA" : "SAMPLETHETAP");
  }
}

TEST(SampleThetaDeathTest, RefusesGroupsBeyondThePersons) {
  ThetaCall c(3, 1, {2, 2});
  EXPECT_EXIT(c.dichotomous(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLETHETA: GROUPSIZE\\(2\\) = [-0-9.e+]+ places group 2 at person rows 3 to 4");
  EXPECT_EXIT(c.polytomous(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLETHETAP: GROUPSIZE\\(2\\) = [-0-9.e+]+ places group 2 at person rows 3 to 4");
}

}  // namespace
}  // namespace zavok::test
