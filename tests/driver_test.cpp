// ZAVOK's contract: the option row, the start-up, the loop count and the end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/burnin_means.hpp"
#include "driver/contract.hpp"
#include "driver/options.hpp"
#include "measurement/measurement.hpp"
#include "support/problem.hpp"
#include "support/exit_watch.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

Options options_of(double cells[8]) { return read_options(cells, 1); }

TEST(Options, ConversionsOfEveryCell) {
  struct Case {
    int cell;
    double value;
    double written_back;  // NaN: the cell is not written back
    int acts_as;
  };
  const Case cases[] = {
      {3, 3.9, 3.0, 3},        {3, 65539.0, 3.0, 3},   {3, -2.5, -2.0, -2},
      {3, kNaN, 0.0, 0},       {4, 1.0, 1.0, 1},       {4, 1e10, 0.0, 0},
      {6, 0.5, kNaN, 0},       {6, 65536.0, kNaN, 0},  {6, -1.0, kNaN, 1},
      {6, 2.0, kNaN, 1},       {7, 257.0, 1.0, 1},     {7, 200.0, -56.0, -56},
      {7, 1.0, 1.0, 1},        {7, 65537.0, 1.0, 1},   {7, kNaN, 0.0, 0},
      {8, 257.0, kNaN, 1},     {8, 65536.0, kNaN, 0},  {8, 2.0, kNaN, 2},
      {8, kNaN, kNaN, 0},
  };
  for (const Case& c : cases) {
    double cells[8] = {0.25, 1.5, 1.0, 0.0, 100.0, 0.0, 0.0, 0.0};
    cells[c.cell - 1] = c.value;
    const Options o = options_of(cells);
    int acts = 0;
    switch (c.cell) {
      case 3: acts = o.IDENTRULE; break;
      case 4: acts = o.CLAMP; break;
      case 6: acts = o.IMPUTE != 0; break;
      case 7: acts = o.COMMONVAR; break;
      case 8: acts = o.FIXDISCR; break;
    }
    EXPECT_EQ(acts, c.acts_as) << "cell " << c.cell << " value " << c.value;
    if (c.cell == 6) EXPECT_EQ(o.IMPUTE, c.acts_as ? -1 : 0);  // all bits set when true
    double out[8];
    for (double& v : out) v = -777.0;
    write_options(o, out, 1);
    if (std::isnan(c.written_back)) {
      EXPECT_EQ(out[c.cell - 1], -777.0) << "cell " << c.cell;
    } else {
      EXPECT_EQ(out[c.cell - 1], c.written_back) << "cell " << c.cell << " value " << c.value;
    }
    EXPECT_EQ(out[0], 0.25);
    EXPECT_EQ(out[1], 1.5);
    EXPECT_EQ(out[4], 100.0);
  }
}

TEST(Options, MissingResponseCode) {
  EXPECT_TRUE(missing_response(9.0));
  EXPECT_TRUE(missing_response(9.7));      // INT gives 9
  EXPECT_TRUE(missing_response(65545.0));  // its low 16 bits are 9
  EXPECT_FALSE(missing_response(-9.0));
  EXPECT_FALSE(missing_response(8.99));
  EXPECT_FALSE(missing_response(kNaN));
}

TEST(Driver, OptionRowComesBackConverted) {
  Problem p;
  p.niter = 12;
  p.allocate();
  p.option(1) = 0.75;
  p.option(2) = 2.5;
  p.option(3) = 3.9;
  p.option(4) = 65537.0;
  p.option(5) = 10.7;
  p.option(6) = 0.5;
  p.option(7) = 200.0;
  p.option(8) = 4.0;
  p.run();
  EXPECT_EQ(p.option(1), 0.75);
  EXPECT_EQ(p.option(2), 2.5);
  EXPECT_EQ(p.option(3), 3.0);
  EXPECT_EQ(p.option(4), 1.0);
  EXPECT_EQ(p.option(5), 10.7);
  EXPECT_EQ(p.option(6), 0.5);   // IMPUTE is not written back
  EXPECT_EQ(p.option(7), -56.0);
  EXPECT_EQ(p.option(8), 4.0);   // a dichotomous run leaves FIXDISCR as the host put it
}

TEST(Driver, ResponseComesBackAsPassedAndTestletTraceIsLeftAlone) {
  for (int ntestlet : {0, 1}) {
    Problem p;
    p.nperson = 4;
    p.nitem = 3;
    p.ntestlet = ntestlet;
    p.allocate();
    p.resp(1, 1) = 9.0;
    p.resp(2, 2) = 9.0;
    p.resp(3, 3) = 1.0;
    p.resp(4, 1) = 1.0;
    for (double& v : p.testlettrace) v = 3.25;
    const auto response = p.response;
    const auto testlets = p.testlettrace;
    p.run();
    EXPECT_EQ(p.response, response);
    EXPECT_EQ(p.testlettrace, testlets);
  }
}

// Identification rule 2 with one group of graded items anchors the first
// threshold of item 1 at 0: a run whose item 1 has 0 outside its outer
// bounds, or on one of them, is refused before it starts.  The other rules,
// several groups and the other items take any bounds.
Problem anchored_run(double lower, double upper, int identrule, int ngroup, int item) {
  Problem p;
  p.nperson = 6;
  p.nitem = 2;
  p.ncat = 3;
  p.ngroup = ngroup;
  p.nlevel2 = ngroup;
  p.niter = 3;
  p.allocate();
  p.groupsize.assign(static_cast<std::size_t>(ngroup), 6.0 / ngroup);
  p.gsize2 = p.groupsize;
  p.option(3) = identrule;
  const int64_t ni = p.nitem;
  p.cutoff[item - 1] = lower;
  p.cutoff[item - 1 + ni] = lower + 0.5;
  p.cutoff[item - 1 + 2 * ni] = upper - 0.5;
  p.cutoff[item - 1 + 3 * ni] = upper;
  return p;
}

TEST(DriverDeathTest, TheAnchorOutsideItemOnesBoundsIsRefused) {
  struct Case {
    double lower, upper;
    const char* shown;
  };
  const Case cases[] = {{0.0, 4.0, "0, CUTOFF\\(1,4,1\\) = 4"},
                        {0.5, 4.0, "0.5, CUTOFF\\(1,4,1\\) = 4"},
                        {-4.0, 0.0, "-4, CUTOFF\\(1,4,1\\) = 0"},
                        {-4.0, -1.0, "-4, CUTOFF\\(1,4,1\\) = -1"},
                        {kNaN, 4.0, "nan, CUTOFF\\(1,4,1\\) = 4"}};
  for (const Case& c : cases) {
    Problem p = anchored_run(c.lower, c.upper, 2, 1, 1);
    const std::string message = std::string("ZAVOK: CUTOFF\\(1,1,1\\) = ") + c.shown +
                                ": identification rule 2 with one group anchors the first "
                                "threshold of item 1 at 0, which must lie strictly between "
                                "item 1's outer bounds";
    EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE), message)
        << c.lower << " " << c.upper;
  }
  // Rule 3, two groups, bounds of item 2: nothing anchors them at 0.  (Rule 3
  // centres the thresholds instead: with item 1's lower bound at 0 the
  // centring moves its first threshold below the bound in iteration 1, and
  // the run ends there.)
  {
    Problem p = anchored_run(0.0, 4.0, 3, 1, 1);
    EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE),
                "^zavok: ZAVOK: iteration 1, the identification of the scale: CUTOFF\\(1,2,1\\) = "
                "-[0-9.]+, out of the order of its item's thresholds \\(outer bounds 0 and 4\\)");
  }
  // Two groups: nothing anchors item 1 at 0, so its bounds may leave 0
  // out; the centring of every group after the threshold move may then carry
  // a threshold past the upper bound -1, which ends the run at that
  // iteration, but never with the anchor's refusal.
  {
    Problem p = anchored_run(-4.0, -1.0, 2, 2, 1);
    EXPECT_EXIT(
        {
          p.run();
          std::exit(0);
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) <= 1; },
        testing::Not(testing::HasSubstr("anchors the first threshold")));
  }
  for (Problem p : {anchored_run(1.0, 4.0, 2, 1, 2), anchored_run(-4.0, 4.0, 2, 1, 1)}) {
    EXPECT_EXIT(
        {
          p.run();
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

// The abilities after the ADJUST calls of one iteration (PHASE 1 to 3) for
// three persons, two items and the given option values.
std::vector<double> adjusted_abilities(int32_t ncat, int32_t ngroup, int16_t rule,
                                       int8_t commonvar, double mean0, double sd0) {
  int16_t it = 1, phase = 1, clamp = 0;
  int32_t np = 3, ni = 2, ng = ngroup, nc = ncat;
  const std::size_t cells = static_cast<std::size_t>(ng * ni);
  std::vector<double> theta{-1.0, 0.25, 2.0}, discr(cells, 1.25), diff(cells, 0.5),
      cutoff(static_cast<std::size_t>(ni * (ncat + 1) * ng), 0.5), accrate(cells, 0.5),
      cutoffacc(cells, 1.0), ksd(cells, 0.05), per_item(2, 0.5),
      meanacc(static_cast<std::size_t>(ni * std::max(ncat - 1, 1)), 1.0);
  std::vector<double> meanrate = per_item, meansd = per_item, varacc = per_item,
                      vartune = per_item, varrate = per_item;
  for (int call = 0; call < 3; ++call) {
    ADJUST(&it, &phase, &rule, &clamp, &np, &ni, &ng, &nc, &mean0, &sd0, theta.data(),
           discr.data(), cutoff.data(), diff.data(), accrate.data(), cutoffacc.data(), ksd.data(),
           meanrate.data(), meanacc.data(), meansd.data(), varacc.data(), vartune.data(),
           varrate.data(), &commonvar);
  }
  return theta;
}

TEST(Contract, IdentificationScaleIsWhereAdjustUsesSd0AndMean0) {
  // SD0 is used where a different SD0 moves the abilities; MEAN0 where a
  // different MEAN0 does.
  for (const int32_t ncat : {1, 3}) {
    for (const int32_t ngroup : {1, 2}) {
      for (int16_t rule = -1; rule <= 6; ++rule) {
        for (const int8_t commonvar : {int8_t{0}, int8_t{1}}) {
          const AbilityScale use = adjust_ability_scale(ncat, ngroup, rule, commonvar);
          const auto base = adjusted_abilities(ncat, ngroup, rule, commonvar, 0.5, 2.0);
          const bool sd0_moves = adjusted_abilities(ncat, ngroup, rule, commonvar, 0.5, 3.0) != base;
          const bool mean0_moves =
              adjusted_abilities(ncat, ngroup, rule, commonvar, 1.5, 2.0) != base;
          EXPECT_EQ(use.placed || use.rescaled, sd0_moves)
              << "NCAT " << ncat << ", NGROUP " << ngroup << ", rule " << rule << ", COMMONVAR "
              << int{commonvar};
          EXPECT_EQ(use.placed, mean0_moves)
              << "NCAT " << ncat << ", NGROUP " << ngroup << ", rule " << rule << ", COMMONVAR "
              << int{commonvar};
        }
      }
    }
  }
}

// Dichotomous items, one group, a short run with the given SD0 and MEAN0
// under `rule`.
Problem scale_options(int16_t rule, double mean0, double sd0) {
  Problem p;
  p.nperson = 8;
  p.nitem = 3;
  p.niter = 4;
  p.allocate();
  for (int i = 1; i <= p.nperson; ++i) {
    for (int k = 1; k <= p.nitem; ++k) p.resp(i, k) = (i + k) % 3 == 0 ? 1.0 : 0.0;
  }
  p.option(1) = mean0;
  p.option(2) = sd0;
  p.option(3) = rule;
  return p;
}

TEST(ContractDeathTest, ScaleOfTheAbilitiesIsRefusedBeforeAnyWrite) {
  struct Case {
    double mean0, sd0;
    const char* message;
  };
  const Case cases[] = {
      {0.0, 0.0, "ZAVOK: SD0 = 0: identification rule 1 sets the scale of the abilities by SD0, "
                 "which must be a positive finite number"},
      {0.0, -1.0, "ZAVOK: SD0 = -1: identification rule 1 sets the scale"},
      {0.0, kNaN, "ZAVOK: SD0 = nan: identification rule 1 sets the scale"},
      {0.0, HUGE_VAL, "ZAVOK: SD0 = inf: identification rule 1 sets the scale"},
      {kNaN, 1.0, "ZAVOK: MEAN0 = nan: identification rule 1 sets the location of the abilities "
                  "by MEAN0, which must be a finite number"},
  };
  for (const Case& c : cases) {
    Problem p = scale_options(1, c.mean0, c.sd0);
    EXPECT_EXIT(
        {
          for (const std::vector<double>* v :
               {&p.response, &p.discr, &p.cutoff, &p.theta, &p.thetahat, &p.discrhat,
                &p.itemtrace, &p.diffhat, &p.itempartrace, &p.alpha, &p.sigma2, &p.trace,
                &p.sigma2trace, &p.alphatrace}) {
            watch_at_exit(v->data(), v->size());
          }
          p.run();
        },
        testing::ExitedWithCode(EXIT_FAILURE), c.message)
        << c.message;
  }
}

TEST(Contract, ScaleOptionsThatNoRuleUsesStillRun) {
  // Rule 2 with one group of dichotomous items identifies through the item
  // parameters: SD0 and MEAN0 are never read, whatever they hold.
  for (const double sd0 : {0.0, -1.0, kNaN}) {
    Problem p = scale_options(2, kNaN, sd0);
    p.run();
    for (double v : p.theta) EXPECT_TRUE(std::isfinite(v)) << sd0;
    for (double v : p.discr) EXPECT_TRUE(std::isfinite(v)) << sd0;
    EXPECT_EQ(std::isnan(p.option(2)), std::isnan(sd0));
    if (!std::isnan(sd0)) EXPECT_EQ(p.option(2), sd0);
  }
}

TEST(BurnInMeansTest, StartAtTheBurnInWithTheDriversCount) {
  const double sigma2[] = {3.0, 5.0}, alpha[] = {2.0}, gamma[] = {-4.0, 8.0};
  auto fresh = [] {
    BurnInMeans m;
    m.SIGMA2HAT = {1.0, 1.0};
    m.ALPHAHAT = {0.0};
    m.GAMMAHAT = {0.0, 0.0};
    return m;
  };

  // BURNIN 0: first update in iteration 1 with k = 2, mixing the start values.
  BurnInMeans m = fresh();
  EXPECT_TRUE(m.update(1, 0.0, sigma2, alpha, gamma));
  EXPECT_EQ(m.SIGMA2HAT[0], 2.0);
  EXPECT_EQ(m.SIGMA2HAT[1], 3.0);
  EXPECT_EQ(m.ALPHAHAT[0], 1.0);
  EXPECT_EQ(m.GAMMAHAT[1], 4.0);

  // BURNIN 50: from iteration 50 on with k = 1 (the start has no weight).
  m = fresh();
  EXPECT_FALSE(m.update(49, 50.0, sigma2, alpha, gamma));
  EXPECT_TRUE(m.update(50, 50.0, sigma2, alpha, gamma));
  EXPECT_EQ(m.SIGMA2HAT[0], 3.0);
  const double sigma2b[] = {6.0, 5.0};
  EXPECT_TRUE(m.update(51, 50.0, sigma2b, alpha, gamma));
  EXPECT_EQ(m.SIGMA2HAT[0], 4.5);

  // BURNIN 50.5: from iteration 51 on, with k = 1 there.
  m = fresh();
  EXPECT_FALSE(m.update(50, 50.5, sigma2, alpha, gamma));
  EXPECT_TRUE(m.update(51, 50.5, sigma2, alpha, gamma));
  EXPECT_EQ(m.SIGMA2HAT[0], 3.0);
  EXPECT_EQ(m.GAMMAHAT[0], -4.0);

  // BURNIN above the last iteration, or not a number: never.
  m = fresh();
  EXPECT_FALSE(m.update(32767, 40000.0, sigma2, alpha, gamma));
  EXPECT_FALSE(m.update(10, kNaN, sigma2, alpha, gamma));
  EXPECT_EQ(m.SIGMA2HAT[0], 1.0);
}

}  // namespace
}  // namespace zavok::test
