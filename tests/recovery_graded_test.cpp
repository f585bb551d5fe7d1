// Whole estimations of graded items recover the parameters of data simulated
// from the model.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/problem.hpp"
#include "support/simulate.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

constexpr int kCategories = 4;

Problem graded_problem(int ngroup, int identrule, int ncat = kCategories, int niter = 2000) {
  Problem p;
  p.nperson = 1000;
  p.nitem = 20;
  p.ncat = ncat;
  p.ngroup = ngroup;
  p.nlevel2 = ngroup;
  p.niter = niter;
  p.allocate();
  p.option(3) = identrule;
  p.option(5) = niter / 4;  // BURNIN
  return p;
}

// Start thresholds: the outer bounds of the truth, the free thresholds
// evenly spread.
void start_thresholds(Problem& p, const Truth& t) {
  p.cutoff = t.cutoff;
  const int ni = p.nitem, nc = p.ncat;
  for (int g = 0; g < p.ngroup; ++g) {
    for (int k = 0; k < ni; ++k) {
      for (int c = 2; c <= nc; ++c) p.cutoff[k + (c - 1) * ni + g * (nc + 1) * ni] = -1.0 + (c - 2);
    }
  }
}

struct Recovery {
  double thresholds, discrimination, ability;
};

Recovery recovery(const Problem& p, const Truth& t, int g) {
  const int ni = p.nitem, nc = p.ncat, ng = p.ngroup;
  std::vector<double> a, ah, c, ch;
  for (int k = 0; k < ni; ++k) {
    a.push_back(t.discr[g + k * ng]);
    ah.push_back(p.discrhat[g + k * ng]);
    for (int j = 2; j <= nc; ++j) {
      c.push_back(t.cutoff[k + (j - 1) * ni + g * (nc + 1) * ni]);
      ch.push_back(p.cutoffhat[k + (j - 2) * ni + g * (nc - 1) * ni]);
    }
  }
  return {correlation(c, ch), correlation(a, ah), correlation(t.theta, p.thetahat)};
}

void expect_recovered(const Problem& p, const Truth& t, const char* what) {
  for (int g = 0; g < p.ngroup; ++g) {
    const Recovery r = recovery(p, t, g);
    EXPECT_GE(r.thresholds, 0.97) << what << ", group " << g + 1;
    EXPECT_GE(r.discrimination, 0.9) << what << ", group " << g + 1;
  }
  EXPECT_GE(recovery(p, t, 0).ability, 0.9) << what;
}

TEST(GradedRecovery, OneGroupIdentificationRule1) {
  PinnedSeed pin(201);
  Problem p = graded_problem(1, 1);
  Simulator sim(21);
  const Truth t = sim.graded(p, 0.6, 1.6, 0.1, false, 10.0);
  start_thresholds(p, t);
  const std::vector<double> response = p.response;
  p.run();
  expect_recovered(p, t, "one group");
  EXPECT_EQ(p.response, response);
  // The proposal scale of item 2 in group 1, every iteration, in TRACE
  // column 8 (row 1 included: the option cell of FIXDISCR is overwritten).
  for (int it = 1; it <= p.niter; ++it) {
    ASSERT_GT(Problem::at(p.trace, p.niter, it, 8), 0.0) << it;
  }
}

TEST(GradedRecovery, ThreeGroupsIdentifiedByTheDiscriminations) {
  PinnedSeed pin(202);
  Problem p = graded_problem(3, 2);
  Simulator sim(22);
  const Truth t = sim.graded(p, 0.6, 1.6, 0.05, true, 10.0);
  start_thresholds(p, t);
  p.run();
  expect_recovered(p, t, "three groups");
  // The tuned acceptance rates of the threshold moves: ITEMTRACE column 3
  // holds that of item 1 in group 1, column 2 their mean over every item
  // and group (with three groups or more).
  const double first = Problem::at(p.itemtrace, p.niter, p.niter, 3);
  const double mean = Problem::at(p.itemtrace, p.niter, p.niter, 2);
  EXPECT_GT(first, 0.15);
  EXPECT_LT(first, 0.65);
  EXPECT_GT(mean, 0.15);
  EXPECT_LT(mean, 0.65);
}

TEST(GradedRecovery, TenPercentMissing) {
  PinnedSeed pin(203);
  Problem p = graded_problem(1, 1);
  Simulator sim(23);
  const Truth t = sim.graded(p, 0.6, 1.6, 0.1, false, 10.0);
  start_thresholds(p, t);
  sim.make_missing(p, 0.1);
  const std::vector<double> response = p.response;
  p.run();
  expect_recovered(p, t, "missing");
  EXPECT_EQ(p.response, response);
}

TEST(GradedRecovery, ForcedResponseOnAQuarterOfTheCells) {
  PinnedSeed pin(204);
  Problem p = graded_problem(1, 1);
  Simulator sim(24);
  const Truth t = sim.graded(p, 0.6, 1.6, 0.1, false, 10.0);
  start_thresholds(p, t);
  // With probability p1 the true category, otherwise each category with
  // probability p2.
  const double p1 = 0.7, p2 = 1.0 / kCategories;
  const int64_t rows = p.nperson + 3;
  for (int64_t k = 1; k <= p.nitem; ++k) {
    for (int64_t i = 1; i <= p.nperson; ++i) {
      if (!sim.bernoulli(0.25)) continue;
      Problem::at(p.rrdesign, rows, i, k) = 1.0;
      if (!sim.bernoulli(p1)) p.resp(i, k) = 1 + static_cast<int>(sim.uniform(0.0, kCategories));
    }
  }
  Problem::at(p.rrdesign, rows, p.nperson + 1, 1) = 1.0;
  Problem::at(p.rrdesign, rows, p.nperson + 2, 1) = p1;
  Problem::at(p.rrdesign, rows, p.nperson + 3, 1) = p2;
  p.run();
  expect_recovered(p, t, "forced response");
}

// Two categories: one free threshold per item and group, which the centring
// holds at mean 0 over the items of every group (with two or more groups,
// and with one group under rule 3).  Started from outer bounds at -10 and 10
// and every free threshold at -1, each free threshold stays inside its
// bounds and is recovered on the scale that the identification fixes.
TEST(GradedRecovery, TwoCategoriesCentredOnTheFreeThreshold) {
  struct Case {
    int ngroup, identrule;
    uint64_t seed;
  };
  for (const Case& c : {Case{2, 2, 205}, Case{1, 3, 206}}) {
    const std::string what =
        std::to_string(c.ngroup) + " group(s), rule " + std::to_string(c.identrule);
    PinnedSeed pin(c.seed);
    Problem p = graded_problem(c.ngroup, c.identrule, 2, 1000);
    Simulator sim(c.seed);
    const Truth t = sim.graded(p, 0.6, 1.6, 0.05, true, 10.0);
    start_thresholds(p, t);
    p.run();
    const int ni = p.nitem;
    for (int g = 0; g < p.ngroup; ++g) {
      double sum = 0.0, worst = 0.0;
      for (int k = 0; k < ni; ++k) {
        const double last = p.cutoff[k + ni + g * 3 * ni], hat = p.cutoffhat[k + g * ni];
        EXPECT_GT(last, -10.0) << what << ", item " << k + 1;
        EXPECT_LT(last, 10.0) << what << ", item " << k + 1;
        EXPECT_GT(hat, -10.0) << what << ", item " << k + 1;
        EXPECT_LT(hat, 10.0) << what << ", item " << k + 1;
        sum += last;
        worst = std::max(worst, std::fabs(hat - t.cutoff[k + ni + g * 3 * ni]));
      }
      EXPECT_NEAR(sum / ni, 0.0, 1e-12) << what << ", group " << g + 1;
      EXPECT_LT(worst, 0.2) << what << ", group " << g + 1;
    }
    expect_recovered(p, t, what.c_str());
  }
}

// Start thresholds as a user sets them from the data (one group): free
// threshold c of item k at the normal quantile of the share of persons who
// answer below category c, the outer bounds at -outer and outer.
void start_from_marginals(Problem& p, double outer) {
  const int np = p.nperson, ni = p.nitem, nc = p.ncat;
  const boost::math::normal normal;
  for (int k = 0; k < ni; ++k) {
    std::vector<double> count(static_cast<std::size_t>(nc + 1), 0.0);
    for (int i = 1; i <= np; ++i) count[static_cast<std::size_t>(p.resp(i, k + 1))] += 1.0;
    p.cutoff[k] = -outer;
    p.cutoff[k + nc * ni] = outer;
    double below = 0.0;
    for (int c = 2; c <= nc; ++c) {
      below += count[static_cast<std::size_t>(c - 1)];
      const double share = std::clamp(below / np, 0.5 / np, 1.0 - 0.5 / np);
      p.cutoff[k + (c - 1) * ni] = boost::math::quantile(normal, share);
    }
  }
}

// The truth on the scale that rule 2 fixes with one group: abilities
// G*(theta - c(1,2)/a(1)), G the geometric mean of the discriminations, so
// that a(k) becomes a(k)/G and c(k,j) becomes c(k,j) - a(k)*c(1,2)/a(1),
// which puts the first threshold of item 1 at 0.
Truth on_anchored_scale(const Truth& t, const Problem& p) {
  Truth s = t;
  const int ni = p.nitem, nc = p.ncat;
  double logs = 0.0;
  for (int k = 0; k < ni; ++k) logs += std::log(t.discr[k]);
  const double geometric = std::exp(logs / ni), location = t.cutoff[ni] / t.discr[0];
  for (int k = 0; k < ni; ++k) {
    s.discr[k] = t.discr[k] / geometric;
    for (int c = 2; c <= nc; ++c) s.cutoff[k + (c - 1) * ni] -= t.discr[k] * location;
  }
  for (double& v : s.theta) v = geometric * (v - location);
  return s;
}

// Rule 2 with one group anchors the first threshold of item 1 at 0.  Item 1
// here has its first two categories below half the persons, so its
// thresholds, started from the marginal proportions, have the second below
// 0, and the anchor alone would put the first above the second.  Item 1's
// thresholds must still move, stay in order and be recovered, and so must
// its discrimination.
TEST(GradedRecovery, RuleTwoAnchorFromASecondThresholdBelowZero) {
  PinnedSeed pin(207);
  Problem p = graded_problem(1, 2);
  Simulator sim(27);
  const Truth t = sim.graded(p, 0.6, 1.6, 0.1, false, 10.0);
  start_from_marginals(p, 10.0);
  const int ni = p.nitem, nc = p.ncat;
  const std::vector<double> start = p.cutoff;
  ASSERT_LT(start[2 * ni], -0.2) << "item 1's second threshold must start below 0";
  p.run();
  const Truth s = on_anchored_scale(t, p);
  EXPECT_EQ(p.cutoff[ni], 0.0);
  for (int c = 2; c <= nc + 1; ++c) {
    EXPECT_LT(p.cutoff[(c - 2) * ni], p.cutoff[(c - 1) * ni]) << "item 1, entry " << c;
  }
  for (int c = 3; c <= nc; ++c) {
    // Neither the start nor the start shifted by the anchor: item 1 moved.
    EXPECT_NE(p.cutoff[(c - 1) * ni], start[(c - 1) * ni]) << c;
    EXPECT_NE(p.cutoff[(c - 1) * ni], start[(c - 1) * ni] - start[ni]) << c;
    EXPECT_NEAR(p.cutoffhat[(c - 2) * ni], s.cutoff[(c - 1) * ni], 0.15) << "item 1, entry " << c;
  }
  EXPECT_NEAR(p.discrhat[0], s.discr[0], 0.1 * s.discr[0]) << "item 1";
  expect_recovered(p, s, "rule 2, second threshold of item 1 below 0");
}

}  // namespace
}  // namespace zavok::test
