// The driver's contract over whole runs: which rows of TRACE the plug-in
// totals fill, the testlet arrays, and the recovery of testlet effects.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/problem.hpp"
#include "support/simulate.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

constexpr double kHost = -777.0;

Problem small_dichotomous(int niter, double burnin) {
  Problem p;
  p.nperson = 40;
  p.nitem = 5;
  p.niter = niter;
  p.allocate();
  p.option(5) = burnin;
  Simulator sim(41);
  sim.dichotomous(p);
  for (int it = 2; it <= niter; ++it) {
    for (int c = 1; c <= 8; ++c) Problem::at(p.trace, niter, it, c) = kHost;
  }
  return p;
}

// Rows whose plug-in columns 5 to 7 were written.
std::vector<int> plug_in_rows(Problem& p) {
  std::vector<int> rows;
  for (int it = 2; it <= p.niter; ++it) {
    const bool written = Problem::at(p.trace, p.niter, it, 5) != kHost;
    EXPECT_EQ(written, Problem::at(p.trace, p.niter, it, 6) != kHost) << it;
    EXPECT_EQ(written, Problem::at(p.trace, p.niter, it, 7) != kHost) << it;
    if (written) rows.push_back(it);
  }
  return rows;
}

TEST(DriverRuns, PlugInTotalsFillTheRowsAfterTheBurnIn) {
  struct Case {
    double burnin;
    int first;  // first row written; 0 for none
  };
  for (const Case c : {Case{100.0, 101}, Case{50.0, 0}, Case{50.5, 51}, Case{150.0, 0}}) {
    PinnedSeed pin(42);
    Problem p = small_dichotomous(150, c.burnin);
    p.run();
    const std::vector<int> rows = plug_in_rows(p);
    if (c.first == 0) {
      EXPECT_TRUE(rows.empty()) << "BURNIN " << c.burnin;
      continue;
    }
    ASSERT_FALSE(rows.empty()) << "BURNIN " << c.burnin;
    EXPECT_EQ(rows.front(), c.first) << "BURNIN " << c.burnin;
    EXPECT_EQ(rows.back(), 150);
    EXPECT_EQ(static_cast<int>(rows.size()), 150 - c.first + 1);
    for (int it : rows) {
      const double total = Problem::at(p.trace, p.niter, it, 5);
      const double structural = Problem::at(p.trace, p.niter, it, 6);
      const double augmented = Problem::at(p.trace, p.niter, it, 7);
      ASSERT_TRUE(std::isfinite(total) && std::isfinite(structural) && std::isfinite(augmented));
      // Without imputation the augmented term is 0: total 3 is the
      // structural part alone, and the observed-data part is negative.
      EXPECT_EQ(augmented, structural);
      EXPECT_LT(total, structural);
    }
  }
}

TEST(DriverRuns, StructuralTraceColumnsWithOneLevel2Group) {
  // With one level-2 group and no random coefficients only column 1 of the
  // structural sums is written, from row 2 on; column 8 is never written in
  // a dichotomous run.
  PinnedSeed pin(43);
  Problem p = small_dichotomous(20, 0.0);
  p.run();
  for (int it = 2; it <= 20; ++it) {
    EXPECT_NE(Problem::at(p.trace, 20, it, 1), kHost) << it;
    for (int c : {2, 3, 4, 8}) EXPECT_EQ(Problem::at(p.trace, 20, it, c), kHost) << it << "," << c;
  }
}

// Dichotomous responses with `ntestlet` testlets of `size` items whose
// effects have the given variance, then `pairs` testlets of two items
// without effects: sizes in column 1 of TESTLETTRACE; the start effects in
// the other columns (read when NPERSON < NITER) are left at 0.
struct TestletRun {
  Problem p;
  std::vector<double> effects;  // true effects, person by testlet of `size` items
};

TestletRun testlet_run(int nperson, int niter, int ntestlet, int size, double variance,
                       uint64_t data_seed, int pairs = 0) {
  TestletRun r;
  Problem& p = r.p;
  p.nperson = nperson;
  p.nitem = ntestlet * size + 2 * pairs;
  p.ntestlet = ntestlet + pairs;
  p.niter = niter;
  p.allocate();
  p.option(5) = niter / 4;
  Simulator sim(data_seed);
  std::vector<double> theta(nperson), a(p.nitem), b(p.nitem);
  for (double& v : theta) v = sim.normal();
  for (int k = 0; k < p.nitem; ++k) {
    a[k] = sim.uniform(0.6, 1.6);
    b[k] = sim.normal();
  }
  r.effects.resize(static_cast<std::size_t>(nperson * ntestlet));
  for (double& u : r.effects) u = std::sqrt(variance) * sim.normal();
  for (int i = 0; i < nperson; ++i) {
    for (int k = 0; k < p.nitem; ++k) {
      const double u = k < ntestlet * size ? r.effects[i + (k / size) * nperson] : 0.0;
      p.resp(i + 1, k + 1) = a[k] * (theta[i] - u) - b[k] + sim.normal() > 0.0 ? 1.0 : 0.0;
    }
  }
  for (int c = 1; c <= ntestlet + pairs; ++c) {
    Problem::at(p.testlettrace, niter, c, 1) = c <= ntestlet ? size : 2;
  }
  return r;
}

TEST(DriverRuns, TestletArraysFollowTheContract) {
  // NPERSON < NITER: start effects read, running means written back; the
  // sizes are read before column 1 is overwritten by the variance trace.
  {
    PinnedSeed pin(44);
    TestletRun r = testlet_run(20, 30, 2, 3, 0.5, 45);
    Problem& p = r.p;
    for (int i = 1; i <= 20; ++i) {
      Problem::at(p.testlettrace, 30, i, 2) = 0.25;
      Problem::at(p.testlettrace, 30, i, 3) = -0.25;
    }
    p.run();
    double sum = 0.0;
    for (int it = 1; it <= 30; ++it) {
      const double v = Problem::at(p.testlettrace, 30, it, 1);
      EXPECT_GT(v, 0.0) << it;
      EXPECT_NE(v, 3.0) << it;  // the size is gone, the variance is there
    }
    for (int i = 1; i <= 20; ++i) sum += Problem::at(p.testlettrace, 30, i, 2);
    // Running means of centred effects over every iteration.  The start
    // value enters with weight 0: iteration 1 takes (start * 0 + draw) / 1,
    // so the means average the draws of iterations 1 to 30 alone and their
    // mean over the persons is 0 to rounding (with weight one, the start
    // 0.25 would leave it at 0.25 / 31).
    EXPECT_NEAR(sum / 20.0, 0.0, 1e-12);
    EXPECT_NE(Problem::at(p.testlettrace, 30, 1, 2), 0.25);
  }
  // NPERSON >= NITER: the effects start at 0 and the person columns come
  // back unchanged.
  {
    PinnedSeed pin(46);
    TestletRun r = testlet_run(30, 20, 2, 3, 0.5, 47);
    Problem& p = r.p;
    for (int i = 1; i <= 20; ++i) {
      Problem::at(p.testlettrace, 20, i, 2) = 9.5;
      Problem::at(p.testlettrace, 20, i, 3) = 8.5;
    }
    const std::vector<double> before = p.testlettrace;
    p.run();
    for (int i = 1; i <= 20; ++i) {
      EXPECT_EQ(Problem::at(p.testlettrace, 20, i, 2), 9.5);
      EXPECT_EQ(Problem::at(p.testlettrace, 20, i, 3), 8.5);
      EXPECT_NE(Problem::at(p.testlettrace, 20, i, 1), before[i - 1]);
    }
  }
  // Polytomous items with three testlets: the arrays are set up but no
  // testlet step runs and nothing is written back.
  {
    PinnedSeed pin(48);
    Problem p;
    p.nperson = 10;
    p.nitem = 6;
    p.ncat = 3;
    p.niter = 20;
    p.ntestlet = 3;
    p.allocate();
    for (int c = 1; c <= 3; ++c) Problem::at(p.testlettrace, 20, c, 1) = 2;
    for (int i = 1; i <= 10; ++i) p.resp(i, 1 + i % 6) = 1 + i % 3;
    const std::vector<double> before = p.testlettrace;
    p.run();
    EXPECT_EQ(p.testlettrace, before);
  }
}

// Recovery from the driver's own start: every effect 0 and TESTLETVAR 0.1,
// both with NPERSON < NITER (the start columns of TESTLETTRACE at 0) and
// with NPERSON >= NITER (where the effects always start at 0).  Four
// testlets of five items, in two cases followed by a testlet of two items,
// which carries no effect.  The mean variance after the burn-in falls
// within 35 % of the truth; the start value 0.1 lies outside every one of
// these bounds, so a chain that stays at its start fails each case.  With
// NPERSON < NITER the running means of the effects come back as well: five
// binary responses say little about one person's effect, so they follow
// the true effects only moderately.
TEST(DriverRuns, TestletVarianceIsRecoveredFromTheDriversStart) {
  struct Case {
    double variance;
    int nperson, niter, pairs;
  };
  for (const Case c : {Case{0.25, 600, 800, 0}, Case{0.25, 800, 600, 0}, Case{1.0, 600, 800, 0},
                       Case{1.0, 800, 600, 0}, Case{0.25, 800, 600, 1}, Case{1.0, 600, 800, 1}}) {
    SCOPED_TRACE(testing::Message() << "variance " << c.variance << ", NPERSON " << c.nperson
                                    << ", NITER " << c.niter << ", two-item testlets " << c.pairs);
    ASSERT_GT(std::fabs(0.1 - c.variance), 0.35 * c.variance);
    PinnedSeed pin(49);
    TestletRun r = testlet_run(c.nperson, c.niter, 4, 5, c.variance, 50, c.pairs);
    Problem& p = r.p;
    p.run();
    std::vector<double> variance;
    for (int it = c.niter / 4 + 1; it <= c.niter; ++it) {
      variance.push_back(Problem::at(p.testlettrace, c.niter, it, 1));
    }
    EXPECT_NEAR(mean(variance), c.variance, 0.35 * c.variance);
    if (c.nperson >= c.niter) continue;
    std::vector<double> hat;
    for (int t = 1; t <= 4; ++t) {
      for (int i = 1; i <= c.nperson; ++i) {
        hat.push_back(Problem::at(p.testlettrace, c.niter, i, t + 1));
      }
    }
    EXPECT_GT(correlation(hat, r.effects), 0.4);
  }
}

}  // namespace
}  // namespace zavok::test
