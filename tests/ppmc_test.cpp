// PPMC: the replication's draw order and law, the score counts and their
// indicators, and the item-pair odds-ratio indicators.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "driver/summaries.hpp"
#include "platform/phi.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

constexpr double kUnwritten = -7.0;
// Uniform deviates that put a cell in the lowest or the highest outcome
// whatever its (moderate) probabilities are.
constexpr double kLow = 1e-9;
constexpr double kHigh = 1.0 - 1e-9;

struct Check {
  int32_t np, ni, ncat, ng;
  std::vector<double> response, discr, diff, cutoff, theta, offset, groupsize, orind, scind,
      repcnt, expcnt, scindp, repcntp, expcntp;

  Check(int32_t nperson, int32_t nitem, int32_t categories, std::vector<double> groups)
      : np(nperson), ni(nitem), ncat(categories), ng(static_cast<int32_t>(groups.size())),
        groupsize(std::move(groups)) {
    const auto n = [](int64_t v) { return static_cast<std::size_t>(v > 0 ? v : 0); };
    response.assign(n(np * ni), 0.0);
    discr.assign(n(ng * ni), 1.0);
    diff.assign(n(ng * ni), 0.0);
    cutoff.assign(n(ni * (ncat + 1) * ng), 0.0);
    theta.assign(n(np), 0.0);
    offset.assign(n(np * ni), 0.0);
    orind.assign(n(ni * ni), kUnwritten);
    scind.assign(n(ni + 2), kUnwritten);
    repcnt.assign(n(ni + 1), kUnwritten);
    expcnt.assign(n(ni + 1), 1.0);
    const int64_t scores = (ncat - 1) * ni + 1;
    scindp.assign(n(scores + 1), kUnwritten);
    repcntp.assign(n(scores), kUnwritten);
    expcntp.assign(n(scores), 1.0);
  }

  double& Y(int j, int k) { return response[(j - 1) + (k - 1) * np]; }
  double& A(int g, int k) { return discr[(g - 1) + (k - 1) * ng]; }
  double& B(int g, int k) { return diff[(g - 1) + (k - 1) * ng]; }
  double& T(int j, int k) { return offset[(j - 1) + (k - 1) * np]; }
  double& C(int k, int c, int g) { return cutoff[(k - 1) + ((c - 1) + (g - 1) * (ncat + 1)) * ni]; }
  double OR(int k, int m) const { return orind[(k - 1) + (m - 1) * ni]; }

  void run() {
    // Positions 2 and 3 are not read.
    PPMC(response.data(), nullptr, nullptr, discr.data(), diff.data(), cutoff.data(),
         theta.data(), offset.data(), &np, &ni, &ncat, &ng, groupsize.data(), orind.data(),
         scind.data(), repcnt.data(), expcnt.data(), scindp.data(), repcntp.data(),
         expcntp.data());
  }
};

// Uniform deviates, in draw order, that replicate the 0/1 matrix `yrep`
// (rows of persons) item by item, persons ascending.
std::vector<Deviate> dichotomous_script(const std::vector<std::vector<int>>& yrep) {
  std::vector<Deviate> s;
  for (std::size_t l = 0; l < yrep[0].size(); ++l) {
    for (const auto& row : yrep) s.push_back(U(row[l] == 1 ? kLow : kHigh));
  }
  return s;
}

// The replication runs items, then groups, then persons: a person-major or
// a group-major order hands the same deviates to other cells and changes the
// score counts (here from one person at each score to 0, 2, 2, 0).
TEST(Ppmc, DichotomousReplicationRunsItemsGroupsPersons) {
  Check t(4, 3, 1, {2.0, 2.0});
  DeviateScript script(dichotomous_script({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}));
  t.run();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(t.repcnt, (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(t.repcntp, std::vector<double>{0.0});  // cleared in both branches
}

// YREP(j,l) = 1 exactly when PHI((THETA - THETAOFFSET) DISCR(g,l) - DIFF(g,l))
// is strictly above the deviate: a deviate equal to the probability gives 0,
// the next double below it gives 1.  Person 5 is in no group: no draw, 0.
TEST(Ppmc, DichotomousProbabilityAndStrictComparison) {
  Check t(5, 2, 1, {2.0, 2.0});
  t.theta = {0.4, -1.3, 0.9, 2.2, 0.0};
  for (int j = 1; j <= 5; ++j) {
    for (int k = 1; k <= 2; ++k) t.T(j, k) = 0.1 * j - 0.25 * k;
  }
  t.A(1, 1) = 0.8, t.A(1, 2) = 1.6, t.A(2, 1) = 1.2, t.A(2, 2) = 0.5;
  t.B(1, 1) = -0.3, t.B(1, 2) = 0.7, t.B(2, 1) = 0.2, t.B(2, 2) = -1.1;
  std::vector<double> p;  // in draw order
  for (int k = 1; k <= 2; ++k) {
    for (int j = 1; j <= 4; ++j) {
      const int g = j <= 2 ? 1 : 2;
      p.push_back(PHI((t.theta[j - 1] - t.T(j, k)) * t.A(g, k) - t.B(g, k)));
    }
  }
  struct Case {
    bool just_below;
    std::vector<double> counts;
  } cases[] = {{false, {5, 0, 0}}, {true, {1, 0, 4}}};
  for (const Case& c : cases) {
    std::vector<Deviate> s;
    for (double v : p) s.push_back(U(c.just_below ? std::nextafter(v, 0.0) : v));
    Check run = t;
    DeviateScript script(s);
    run.run();
    EXPECT_EQ(script.remaining(), 0u);
    EXPECT_EQ(run.repcnt, c.counts) << (c.just_below ? "just below" : "equal");
  }
}

// Six persons, three items.  Replicated rows and scores:
//   (1,1,1) 3, (1,1,0) 2, (1,0,0) 1, (0,1,1) 2, (0,0,0) 0, (1,0,1) 2
// so the replicated counts of scores 0..3 are 1, 1, 3, 1.  Observed rows:
//   (1,1,1) 3, (0,1,0) 1, (1,0,9) 10, (0,0,0) 0, (1,1,0) 2, (0,0,1) 1
// so the observed counts are 1, 2, 1, 1: the missing code enters the row sum
// as 9 and the third person counts at no score (read as 0 it would count at
// score 1).
class PpmcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::vector<double>> observed = {{1, 1, 1}, {0, 1, 0}, {1, 0, 9},
                                                       {0, 0, 0}, {1, 1, 0}, {0, 0, 1}};
    for (int j = 1; j <= 6; ++j) {
      for (int k = 1; k <= 3; ++k) t.Y(j, k) = observed[j - 1][k - 1];
    }
  }
  void run() {
    DeviateScript script(dichotomous_script(
        {{1, 1, 1}, {1, 1, 0}, {1, 0, 0}, {0, 1, 1}, {0, 0, 0}, {1, 0, 1}}));
    t.run();
    EXPECT_EQ(script.remaining(), 0u);
  }
  Check t{6, 3, 1, {6.0}};
};

// D(s) = (count - e)^2 / e; the indicator is 1 only when the replicated
// discrepancy is strictly the larger, for each score and for the totals.
TEST_F(PpmcFixture, ScoreCountsAndIndicators) {
  struct Case {
    std::vector<double> expected_counts, indicators;
  } cases[] = {
      // score 0: 1 and 1 against 2, a tie; score 1: (1-1.75)^2 > (2-1.75)^2;
      // score 2: 4 > 0; score 3: a tie; totals 5.32 > 1.04.
      {{2.0, 1.75, 1.0, 0.5}, {0, 1, 1, 0, 1}},
      // D_rep = 0, 0.5, 4, 0 and D_obs = 0, 4.5, 0, 0: the totals tie at 4.5.
      {{1.0, 0.5, 1.0, 1.0}, {0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    t.expcnt = c.expected_counts;
    run();
    EXPECT_EQ(t.repcnt, (std::vector<double>{1, 1, 3, 1}));
    EXPECT_EQ(t.scind, c.indicators);
  }
}

// Odds ratios (t11 t00)/(t10 t01) of the three pairs; the observed tables
// take the 9 as it stands:
//   (1,2) replicated 2*1/(2*1) = 1,  observed 2*2/(1*1) = 4      -> 0
//   (1,3) replicated 2*1/(2*1) = 1,  observed 10*2/(-7*1) < 0    -> 1
//   (2,3) replicated 2*2/(1*1) = 4,  observed 1*(-7)/(2*10) < 0  -> 1
// Only the cells above the diagonal are written.
TEST_F(PpmcFixture, ItemPairOddsRatios) {
  run();
  EXPECT_EQ(t.OR(1, 2), 0.0);
  EXPECT_EQ(t.OR(1, 3), 1.0);
  EXPECT_EQ(t.OR(2, 3), 1.0);
  for (int m = 1; m <= 3; ++m) {
    for (int k = m; k <= 3; ++k) EXPECT_EQ(t.OR(k, m), kUnwritten) << k << "," << m;
  }
}

// A table with an empty off-diagonal cell has no finite odds ratio; both
// tables of the pair then take 0.5 in every cell.
TEST(Ppmc, OddsRatioOfTablesWithAnEmptyCell) {
  using Rows = std::vector<std::vector<int>>;
  struct Case {
    const char* what;
    Rows observed, replicated;
    double indicator;
  } cases[] = {
      // Observed (2,0,1,1) is infinite: corrected 2.5*1.5/(0.5*1.5) = 5 > 1.
      {"observed infinite", {{1, 1}, {1, 1}, {0, 1}, {0, 0}}, {{1, 1}, {1, 0}, {0, 1}, {0, 0}}, 0},
      // Replicated (1,0,6,1) is infinite, above the observed 9; corrected
      // 1.5*1.5/(0.5*6.5) = 0.69 against 3.5^2/1.5^2 = 5.44.
      {"replicated infinite",
       {{1, 1}, {1, 1}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {0, 1}},
       {{1, 1}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}},
       0},
      // Observed (4,0,0,0) is 0/0; corrected 4.5*0.5/0.25 = 9 against the
      // replicated (2,0,0,2) corrected to 2.5^2/0.25 = 25.
      {"observed 0/0", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, {{1, 1}, {1, 1}, {0, 0}, {0, 0}}, 1},
      // Only the observed table (1,0,2,5) is degenerate, yet the replicated
      // (3,1,1,3) is corrected too: 3.5^2/1.5^2 = 5.44 against
      // 1.5*5.5/(0.5*2.5) = 6.6 (uncorrected it would be 9, above).
      {"both corrected",
       {{1, 1}, {0, 1}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
       {{1, 1}, {1, 1}, {1, 1}, {1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}},
       0},
  };
  for (const Case& c : cases) {
    const int np = static_cast<int>(c.observed.size());
    Check t(np, 2, 1, {static_cast<double>(np)});
    for (int j = 1; j <= np; ++j) {
      for (int k = 1; k <= 2; ++k) t.Y(j, k) = c.observed[j - 1][k - 1];
    }
    DeviateScript script(dichotomous_script(c.replicated));
    t.run();
    EXPECT_EQ(script.remaining(), 0u);
    EXPECT_EQ(t.OR(1, 2), c.indicator) << c.what;
  }
}

// Uniform deviates, in draw order, that replicate the category matrix `yrep`
// (categories 1 or NCAT only) person by person, items ascending.
std::vector<Deviate> polytomous_script(const std::vector<std::vector<int>>& yrep) {
  std::vector<Deviate> s;
  for (const auto& row : yrep) {
    for (int c : row) s.push_back(U(c == 1 ? kLow : kHigh));
  }
  return s;
}

// Groups, then persons, then items, one deviate per cell: rows (1,1), (3,3),
// (3,3) score 2, 6, 6; drawn item-major they would score 4, 4, 6.
TEST(Ppmc, PolytomousReplicationRunsGroupsPersonsItems) {
  Check t(3, 2, 3, {1.0, 2.0});
  for (int g = 1; g <= 2; ++g) {
    for (int k = 1; k <= 2; ++k) {
      t.C(k, 1, g) = -1e3, t.C(k, 2, g) = -0.5, t.C(k, 3, g) = 0.5, t.C(k, 4, g) = 1e3;
    }
  }
  DeviateScript script(polytomous_script({{1, 1}, {3, 3}, {3, 3}}));
  t.run();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(t.repcntp, (std::vector<double>{1, 0, 0, 0, 2}));  // scores 2..6
  EXPECT_EQ(t.repcnt, (std::vector<double>{0, 0, 0}));         // cleared in both branches
}

// p(1) = 1 - PHI(m - CUTOFF(l,2,g)), p(NCAT) = PHI(m - CUTOFF(l,NCAT,g)), the
// others differences of PHI; category 1 is hit when p(1) > U and c when
// S(c-1) <= U < S(c).  One item, so the score is the category; each person
// puts the deviate at or just below a cumulative bound.
TEST(Ppmc, PolytomousCategoryBounds) {
  Check t(6, 1, 4, {3.0, 3.0});
  t.theta = {-0.4, 0.3, 1.1, -1.2, 0.5, 0.05};
  t.A(1, 1) = 0.9, t.A(2, 1) = 1.4;
  const double bounds[2][5] = {{-9.0, -0.8, 0.1, 0.9, 9.0}, {-9.0, -1.1, -0.2, 1.3, 9.0}};
  for (int g = 1; g <= 2; ++g) {
    for (int c = 1; c <= 5; ++c) t.C(1, c, g) = bounds[g - 1][c - 1];
  }
  // Person j: deviate just below S(1), at S(1), below S(2), at S(2), below
  // S(3), at S(3): categories 1, 2, 2, 3, 3, 4.
  std::vector<Deviate> s;
  for (int j = 1; j <= 6; ++j) {
    const int g = j <= 3 ? 1 : 2;
    const double m = t.theta[j - 1] * t.A(g, 1);
    const double s1 = 1.0 - PHI(m - t.C(1, 2, g));
    const double s2 = s1 + (PHI(m - t.C(1, 2, g)) - PHI(m - t.C(1, 3, g)));
    const double s3 = s2 + (PHI(m - t.C(1, 3, g)) - PHI(m - t.C(1, 4, g)));
    const double at[] = {s1, s1, s2, s2, s3, s3};
    const double v = at[j - 1];
    s.push_back(U(j % 2 == 1 ? std::nextafter(v, 0.0) : v));
  }
  DeviateScript script(s);
  t.run();
  EXPECT_EQ(script.remaining(), 0u);
  EXPECT_EQ(t.repcntp, (std::vector<double>{1, 2, 2, 1}));
}

// Scores 2..6 of two three-category items.  Replicated rows (1,1) 2, (1,3) 4,
// (3,3) 6, (3,1) 4; observed rows (1,1) 2, (9,1) 10, (65539.5,1) whose sum
// truncated and cut to 16 bits is 4, (2,1) 3.  An expected count of 0 gives
// the score no discrepancy: indicator 0 and nothing in the totals.
TEST(Ppmc, PolytomousScoreIndicators) {
  Check t(4, 2, 3, {4.0});
  const double observed[4][2] = {{1, 1}, {9, 1}, {65539.5, 1}, {2, 1}};
  for (int j = 1; j <= 4; ++j) {
    for (int k = 1; k <= 2; ++k) t.Y(j, k) = observed[j - 1][k - 1];
  }
  // Counts replicated 1,0,2,0,1 and observed 1,1,1,0,0:
  //   score 2: e 1, a tie; 3: e 0; 4: (2-1)^2 > (1-1)^2; 5: a tie at 1;
  //   6: e 0 (with e > 0 it would be 1); totals 2 > 1.
  t.expcntp = {1.0, 0.0, 1.0, 1.0, 0.0};
  DeviateScript script(polytomous_script({{1, 1}, {1, 3}, {3, 3}, {3, 1}}));
  t.run();
  EXPECT_EQ(t.repcntp, (std::vector<double>{1, 0, 2, 0, 1}));
  EXPECT_EQ(t.scindp, (std::vector<double>{0, 0, 1, 0, 0, 1}));
}

// The law of the replication: score counts of many persons at fixed values
// against the model's score distribution, a mixture over the two groups.
TEST(Ppmc, ReplicatedScoresFollowTheModel) {
  seed(7321);
  constexpr int kPersons = 20000;
  const double share[2] = {0.6, 0.4};
  const std::vector<double> sizes = {share[0] * kPersons, share[1] * kPersons};

  {  // Two dichotomous items: scores 0, 1, 2.
    Check t(kPersons, 2, 1, sizes);
    for (int j = 1; j <= kPersons; ++j) {
      t.theta[j - 1] = j <= sizes[0] ? 0.3 : -0.5;
      t.T(j, 1) = 0.2;
    }
    t.A(1, 1) = 1.1, t.A(1, 2) = 0.7, t.A(2, 1) = 0.6, t.A(2, 2) = 1.5;
    t.B(1, 1) = -0.4, t.B(1, 2) = 0.3, t.B(2, 1) = 0.1, t.B(2, 2) = -0.8;
    t.expcnt = {1.0, 1.0, 1.0};
    std::vector<double> probability(3, 0.0);
    for (int g = 1; g <= 2; ++g) {
      const double th = g == 1 ? 0.3 : -0.5;
      const double p1 = PHI((th - 0.2) * t.A(g, 1) - t.B(g, 1));
      const double p2 = PHI(th * t.A(g, 2) - t.B(g, 2));
      probability[0] += share[g - 1] * (1 - p1) * (1 - p2);
      probability[1] += share[g - 1] * (p1 * (1 - p2) + (1 - p1) * p2);
      probability[2] += share[g - 1] * p1 * p2;
    }
    t.run();
    EXPECT_GT(chi_square_pvalue(t.repcnt, probability), 1e-3);
  }
  {  // One four-category item: the score is the category.
    Check t(kPersons, 1, 4, sizes);
    const double bounds[2][5] = {{-9.0, -0.8, 0.1, 0.9, 9.0}, {-9.0, -1.1, -0.2, 1.3, 9.0}};
    std::vector<double> probability(4, 0.0);
    for (int g = 1; g <= 2; ++g) {
      const double th = g == 1 ? 0.4 : -0.3;
      t.A(g, 1) = g == 1 ? 1.2 : 0.8;
      for (int c = 1; c <= 5; ++c) t.C(1, c, g) = bounds[g - 1][c - 1];
      const double m = th * t.A(g, 1);
      for (int c = 1; c <= 4; ++c) {
        probability[c - 1] +=
            share[g - 1] * (PHI(m - bounds[g - 1][c - 1]) - PHI(m - bounds[g - 1][c]));
      }
    }
    for (int j = 1; j <= kPersons; ++j) t.theta[j - 1] = j <= sizes[0] ? 0.4 : -0.3;
    t.run();
    EXPECT_GT(chi_square_pvalue(t.repcntp, probability), 1e-3);
  }
}

using PpmcDeathTest = ::testing::Test;

TEST_F(PpmcDeathTest, RefusesSizesOutsideTheArrays) {
  EXPECT_EXIT(Check(3, 2, 0, {3.0}).run(), testing::ExitedWithCode(EXIT_FAILURE),
              "PPMC: NCAT = 0: it must be 1 \\(dichotomous items\\) or 2 to 32767");
  Check wide(3, 2, 1, {3.0});
  wide.ni = 40000;
  EXPECT_EXIT(wide.run(), testing::ExitedWithCode(EXIT_FAILURE),
              "PPMC: NITEM = 40000: it must lie within 0 to 32767");
  EXPECT_EXIT(Check(3, 2, 1, {1.0, 3.0}).run(), testing::ExitedWithCode(EXIT_FAILURE),
              "PPMC: GROUPSIZE\\(2\\) = 3 places group 2 at person rows 2 to 4; the rows of "
              "every group must lie within 1 to NPERSON = 3");
}

}  // namespace
}  // namespace zavok::test
