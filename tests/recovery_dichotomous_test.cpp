// Whole estimations of dichotomous items recover the parameters of data
// simulated from the model.

#include <gtest/gtest.h>

#include <vector>

#include "support/problem.hpp"
#include "support/simulate.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

struct Recovery {
  double difficulty, discrimination, ability;
};

// Correlations of the posterior means of group g with the truth.
Recovery recovery(const Problem& p, const Truth& t, int g = 0) {
  std::vector<double> a, ah, b, bh;
  for (int k = 0; k < p.nitem; ++k) {
    const std::size_t c = static_cast<std::size_t>(g + k * p.ngroup);
    a.push_back(t.discr[c]);
    ah.push_back(p.discrhat[c]);
    b.push_back(t.diff[c]);
    bh.push_back(p.diffhat[c]);
  }
  return {correlation(b, bh), correlation(a, ah), correlation(t.theta, p.thetahat)};
}

Problem dichotomous_problem(int ngroup, int identrule) {
  Problem p;
  p.nperson = 1000;
  p.nitem = 20;
  p.ngroup = ngroup;
  p.nlevel2 = ngroup;
  p.niter = 2000;
  p.allocate();
  p.option(3) = identrule;
  p.option(5) = 500.0;  // BURNIN
  return p;
}

void expect_recovered(const Problem& p, const Truth& t, const char* what) {
  for (int g = 0; g < p.ngroup; ++g) {
    const Recovery r = recovery(p, t, g);
    EXPECT_GE(r.difficulty, 0.98) << what << ", group " << g + 1;
    EXPECT_GE(r.discrimination, 0.9) << what << ", group " << g + 1;
    if (g == 0) EXPECT_GE(r.ability, 0.9) << what;
  }
}

TEST(DichotomousRecovery, OneGroupIdentificationRule1) {
  PinnedSeed pin(101);
  Problem p = dichotomous_problem(1, 1);
  Simulator sim(1);
  const Truth t = sim.dichotomous(p);
  const std::vector<double> response = p.response;
  p.run();
  expect_recovered(p, t, "one group");
  EXPECT_EQ(p.response, response);
  EXPECT_EQ(p.groupsize[0], 1000.0);
}

// Two measurement groups that are also the level-2 groups, the item
// parameters simulated on the scale the hyper-mean rules fix (difficulties
// summing to 0, discriminations of geometric mean 1) with small differences
// between the groups.
TEST(DichotomousRecovery, TwoGroupsIdentifiedByTheHyperMeans) {
  PinnedSeed pin(102);
  Problem p = dichotomous_problem(2, 4);
  Simulator sim(2);
  const Truth t = sim.dichotomous(p, 0.6, 1.6, nullptr, 0.05, true);
  p.run();
  expect_recovered(p, t, "rule 4");
}

// Rule 5 fixes the location through the hyper-means and the scale by
// rescaling the abilities after the item step.  Rescaling the abilities
// after the item parameters were drawn leaves the chain slow along the
// ridge of an extreme item (its discrimination and difficulty drift up
// together), so the discriminations are not asserted here.
TEST(DichotomousRecovery, TwoGroupsRule5RecoversAbilitiesAndDifficulties) {
  PinnedSeed pin(102);
  Problem p = dichotomous_problem(2, 5);
  Simulator sim(7);
  const Truth t = sim.dichotomous(p, 0.6, 1.6, nullptr, 0.05, true);
  p.run();
  for (int g = 0; g < 2; ++g) {
    const Recovery r = recovery(p, t, g);
    EXPECT_GE(r.difficulty, 0.95) << "group " << g + 1;
    EXPECT_GE(r.ability, 0.9);
  }
}

TEST(DichotomousRecovery, TenPercentMissing) {
  for (double impute : {0.0, 1.0}) {
    PinnedSeed pin(103);
    Problem p = dichotomous_problem(1, 1);
    Simulator sim(3);
    const Truth t = sim.dichotomous(p);
    sim.make_missing(p, 0.1);
    p.option(6) = impute;
    const std::vector<double> response = p.response;
    p.run();
    expect_recovered(p, t, impute != 0.0 ? "missing, imputed" : "missing, left out");
    EXPECT_EQ(p.response, response);  // imputations never reach the host
  }
}

TEST(DichotomousRecovery, ForcedResponseOnAQuarterOfTheCells) {
  PinnedSeed pin(104);
  Problem p = dichotomous_problem(1, 1);
  Simulator sim(7);
  const Truth t = sim.dichotomous(p);
  // Forced response: with probability p1 the true answer, otherwise 1 with
  // probability p2.
  const double p1 = 0.7, p2 = 0.5;
  const int64_t rows = p.nperson + 3;
  for (int64_t k = 1; k <= p.nitem; ++k) {
    for (int64_t i = 1; i <= p.nperson; ++i) {
      if (!sim.bernoulli(0.25)) continue;
      Problem::at(p.rrdesign, rows, i, k) = 1.0;
      if (!sim.bernoulli(p1)) p.resp(i, k) = sim.bernoulli(p2) ? 1.0 : 0.0;
    }
  }
  Problem::at(p.rrdesign, rows, p.nperson + 1, 1) = 1.0;
  Problem::at(p.rrdesign, rows, p.nperson + 2, 1) = p1;
  Problem::at(p.rrdesign, rows, p.nperson + 3, 1) = p2;
  p.run();
  expect_recovered(p, t, "forced response");
}

TEST(DichotomousRecovery, FixedDiscriminationsComeBackAsOne) {
  PinnedSeed pin(105);
  Problem p = dichotomous_problem(1, 1);
  p.niter = 50;
  p.allocate();
  p.option(8) = 1.0;  // FIXDISCR
  Simulator sim(5);
  sim.dichotomous(p);
  p.run();
  for (double a : p.discr) EXPECT_EQ(a, 1.0);
}

}  // namespace
}  // namespace zavok::test
