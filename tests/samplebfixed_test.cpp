// SAMPLEBFIXED: the normal full conditional of the fixed coefficients, in the
// common-variance and the weighted branch.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/zavok.h"
#include "support/linear_algebra.hpp"
#include "support/normal_law.hpp"
#include "support/shared_memory.hpp"
#include "support/simulate.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// One call's arguments.  Persons are stored group after group.
struct FixedCall {
  int32_t nperson = 0, nlevel2 = 0;
  std::array<int32_t, 4> structdim{0, 0, 0, 0};
  std::vector<double> theta, xrandom, xfixed, beta, gsize2, prec;
  int8_t commonvar = 0;

  int nrandom() const { return structdim[0] + structdim[1]; }
  int nfixcoef() const { return structdim[2] - structdim[0] + 1; }

  void run(double* alpha) {
    SAMPLEBFIXED(theta.data(), xrandom.data(), xfixed.data(), beta.data(), &nperson, &nlevel2,
                 structdim.data(), gsize2.data(), prec.data(), &commonvar, alpha);
  }
  std::vector<double> run() {
    std::vector<double> alpha(static_cast<std::size_t>(nfixcoef()), -777.0);
    run(alpha.data());
    return alpha;
  }
};

// Fixed-part design entry (i, a), 0-based.
double fixed_x(const FixedCall& c, int i, int a) {
  const std::size_t n = static_cast<std::size_t>(c.nperson);
  if (c.structdim[0] == 0) {
    return a == 0 ? 1.0 : c.xfixed[static_cast<std::size_t>(a - 1) * n + static_cast<std::size_t>(i)];
  }
  return c.xfixed[static_cast<std::size_t>(a) * n + static_cast<std::size_t>(i)];
}

double random_x(const FixedCall& c, int i, int k) {
  const std::size_t n = static_cast<std::size_t>(c.nperson);
  if (c.structdim[0] == 1) {
    return k == 0 ? 1.0 : c.xrandom[static_cast<std::size_t>(k - 1) * n + static_cast<std::size_t>(i)];
  }
  return c.xrandom[static_cast<std::size_t>(k) * n + static_cast<std::size_t>(i)];
}

struct Normal {
  std::vector<double> mean;
  Square cov;
};

// The conditional of the model: mean (X'DX)^-1 X'D r, covariance (X'DX)^-1,
// D the diagonal of PREC (PREC(1) for everyone in the common branch), r the
// abilities less the random part of each person's group.
Normal fixed_conditional(const FixedCall& c) {
  const int f = c.nfixcoef();
  Square m(f);
  std::vector<double> xdr(static_cast<std::size_t>(f), 0.0);
  int i = 0;
  for (int j = 0; j < c.nlevel2; ++j) {
    for (int n = 0; n < static_cast<int>(c.gsize2[static_cast<std::size_t>(j)]); ++n, ++i) {
      double r = c.theta[static_cast<std::size_t>(i)];
      for (int k = 0; k < c.nrandom(); ++k) {
        r -= random_x(c, i, k) * c.beta[static_cast<std::size_t>(k * c.nlevel2 + j)];
      }
      const double d = c.prec[c.commonvar == 1 ? 0 : static_cast<std::size_t>(i)];
      for (int a = 0; a < f; ++a) {
        xdr[static_cast<std::size_t>(a)] += fixed_x(c, i, a) * d * r;
        for (int b = 0; b < f; ++b) m(a, b) += fixed_x(c, i, a) * d * fixed_x(c, i, b);
      }
    }
  }
  Normal out{{}, inverse(m)};
  out.mean = out.cov * xdr;
  return out;
}

// ALPHA for the scripted normal row z.
std::vector<double> expected_alpha(const FixedCall& c, const std::vector<double>& z) {
  const Normal post = fixed_conditional(c);
  return post.mean + row_times(z, cholesky_upper(post.cov));
}

// A fixed intercept only, one group of two persons, THETA = (1, 3), PREC = (1, 3).
FixedCall worked_case(int8_t commonvar) {
  FixedCall c;
  c.nperson = 2;
  c.nlevel2 = 1;
  c.theta = {1.0, 3.0};
  c.gsize2 = {2.0};
  c.prec = {1.0, 3.0};
  c.commonvar = commonvar;
  return c;
}

TEST(SampleBFixed, WorkedCaseOfBothBranches) {
  // Common variance: M = 2, V = 0.5, m = 2, C = 0.5: ALPHA = 2 + z sqrt(0.5).
  // Weighted: M = 4, V = 0.25, P = (0.25, 0.75), m = 2.5, R = 0.5.
  for (const int8_t cv : {int8_t{1}, int8_t{0}}) {
    FixedCall c = worked_case(cv);
    DeviateScript script({N(-1.25)});
    const std::vector<double> alpha = c.run();
    ASSERT_EQ(script.drawn().size(), 1u);
    EXPECT_EQ(script.remaining(), 0u);
    if (cv == 1) {
      EXPECT_EQ(alpha[0], 2.0 + -1.25 * std::sqrt(0.5));
    } else {
      EXPECT_EQ(alpha[0], 2.5 + -1.25 * 0.5);
    }
  }
}

// Two groups of a random intercept and slope with two fixed covariates, and
// a fixed intercept with two covariates and one random slope.
FixedCall general_case(int ranint) {
  FixedCall c;
  c.nperson = 5;
  c.nlevel2 = 2;
  c.structdim = {ranint, 1, 2, 0};
  c.theta = {0.3, -1.2, 0.8, 2.1, -0.4};
  c.xrandom = {0.5, -1.0, 1.5, 0.2, -0.7};
  c.xfixed = {1.0, 0.4, -0.3, 2.2, 0.9, /**/ -0.6, 1.1, 0.0, 0.7, -1.4};
  c.beta = ranint == 1 ? std::vector<double>{0.2, -0.5, 1.3, 0.6}  // NLEVEL2 x 2
                       : std::vector<double>{0.7, -0.9};           // NLEVEL2 x 1
  c.gsize2 = {3.0, 2.0};
  c.prec = {1.5, 0.5, 2.0, 1.0, 3.0};
  return c;
}

TEST(SampleBFixed, ScriptedDrawsGiveTheConditionalMeanPlusTheFactoredRow) {
  // COMMONVAR 1 takes the common branch; 0, 2 and 255 (the byte -1) the
  // weighted one.
  for (const int ranint : {1, 0}) {
    for (const int8_t cv : {int8_t{1}, int8_t{0}, int8_t{2}, int8_t{-1}}) {
      FixedCall c = general_case(ranint);
      c.commonvar = cv;
      const std::vector<double> z{0.9, -1.7, 0.35};
      const std::vector<double> zf(z.begin(), z.begin() + c.nfixcoef());
      DeviateScript script(normals(zf));
      const std::vector<double> alpha = c.run();
      EXPECT_EQ(script.remaining(), 0u);
      expect_near(alpha, expected_alpha(c, zf), 1e-12);
    }
  }
}

TEST(SampleBFixed, TheBranchesDifferExactlyInTheirWeights) {
  // The common branch reads PREC(1) alone; the weighted one every PREC(i).
  FixedCall c = general_case(1);
  c.commonvar = 1;
  const std::vector<double> z{0.4, -0.8};
  std::vector<double> first;
  {
    DeviateScript script(normals(z));
    first = c.run();
  }
  c.prec = {1.5, kNaN, kNaN, kNaN, kNaN};
  {
    DeviateScript script(normals(z));
    EXPECT_EQ(c.run(), first);
  }
  // With every PREC(i) equal the branches share one law, and with the same
  // row they agree up to rounding.
  c.prec.assign(5, 1.5);
  c.commonvar = 0;
  DeviateScript script(normals(z));
  expect_near(c.run(), first, 1e-13);
}

TEST(SampleBFixed, ReadsOnlyTheRandomPartThatExists) {
  // No random part: r = THETA, and neither BETA nor XRANDOM is read.
  FixedCall c = general_case(0);
  c.structdim = {0, 0, 2, 0};
  c.beta.assign(2, kNaN);
  c.xrandom.assign(5, kNaN);
  {
    DeviateScript script(normals({0.2, 1.1, -0.3}));
    FixedCall plain = c;
    plain.beta.clear();
    plain.xrandom.clear();
    expect_near(c.run(), expected_alpha(plain, {0.2, 1.1, -0.3}), 1e-12);
  }
  // A random intercept only: r(i) = THETA(i) - BETA(j,1).  An empty group
  // reads no BETA row.
  FixedCall d;
  d.nperson = 3;
  d.nlevel2 = 3;
  d.structdim = {1, 0, 1, 0};
  d.theta = {1.0, 2.0, 4.0};
  d.xfixed = {1.0, 2.0, -1.0};
  d.beta = {0.5, kNaN, -1.0};
  d.gsize2 = {2.0, 0.0, 1.0};
  d.prec = {1.0, 1.0, 1.0};
  d.commonvar = 1;
  // M = 6, r = (0.5, 1.5, 5), X'r = 0.5 + 3 - 5 = -1.5, so m = -0.25 and
  // the variance is 1/6.
  DeviateScript script({N(0.6)});
  const std::vector<double> alpha = d.run();
  EXPECT_NEAR(alpha[0], -0.25 + 0.6 * std::sqrt(1.0 / 6.0), 1e-15);
}

TEST(SampleBFixed, EntryValuesOfAlphaDoNotMatter) {
  FixedCall c = general_case(1);
  std::vector<double> a(2, kNaN), b(2, 123.0);
  {
    DeviateScript script(normals({0.3, 0.1}));
    c.run(a.data());
  }
  DeviateScript script(normals({0.3, 0.1}));
  c.run(b.data());
  EXPECT_EQ(a, b);
}

TEST(SampleBFixed, NearlyCollinearButFullRankDesignsAreAccepted) {
  // Two covariates whose second column lies within 1 - R^2 of about 1e-9 of
  // the span of the intercept and the first: an ill-conditioned design, but
  // one of full rank, whose draw is taken.
  FixedCall c;
  c.nperson = 21;
  c.nlevel2 = 1;
  c.structdim = {0, 0, 2, 0};
  c.gsize2 = {21.0};
  c.prec.assign(21, 1.0);
  for (int i = 0; i < 21; ++i) {
    c.theta.push_back(0.2 * i - 1.0 + 0.1 * std::sin(i));
    c.xfixed.push_back(std::cos(1.7 * i));
  }
  for (int i = 0; i < 21; ++i) {
    c.xfixed.push_back(c.xfixed[static_cast<std::size_t>(i)] + 3e-5 * std::sin(2.3 * i));
  }
  DeviateScript script(normals({0.0, 0.0, 0.0}));
  expect_near(c.run(), fixed_conditional(c).mean, 1e-5);
}

// Many draws at fixed inputs against the closed-form conditional.
void expect_conditional_law(FixedCall c, uint64_t s) {
  const Normal post = fixed_conditional(c);
  seed(s);
  expect_normal_law([&c] { return c.run(); }, post.mean, post.cov);
}

TEST(SampleBFixed, DrawsFollowTheNormalConditionalInBothBranches) {
  FixedCall c = general_case(1);
  c.commonvar = 0;
  expect_conditional_law(c, 101);
  c.commonvar = 1;
  expect_conditional_law(c, 102);
  FixedCall d = general_case(0);
  expect_conditional_law(d, 103);
}

// A fixed intercept and one covariate of mean 0.5 and sd 0.2 in units of
// `unit` (1e7: a mean of 5e6, the slope's variance some 1e-14 of the
// intercept's), one group, every PREC equal.
FixedCall covariate_in_units(double unit, int8_t commonvar) {
  FixedCall c;
  c.nperson = 200;
  c.nlevel2 = 1;
  c.structdim = {0, 0, 1, 0};
  c.gsize2 = {200.0};
  c.prec.assign(200, 0.8);
  c.commonvar = commonvar;
  Simulator sim(404);
  for (int i = 0; i < 200; ++i) {
    const double g = sim.normal();
    c.xfixed.push_back(unit * (0.5 + 0.2 * g));
    c.theta.push_back(0.3 + 0.1 * g + 1.1 * sim.normal());
  }
  return c;
}

TEST(SampleBFixed, DrawsFollowTheConditionalWhateverTheUnitsOfTheCovariate) {
  // The law of the model: the straight line of THETA on the covariate with
  // residual variance 1/PREC.  Whitened against that law, the draws from
  // the same generator state give the same standardised result in both
  // units.
  for (const int8_t cv : {int8_t{1}, int8_t{0}}) {
    std::vector<WhitenedLaw> laws;
    for (const double unit : {1.0, 1e7}) {
      FixedCall c = covariate_in_units(unit, cv);
      const LineLaw law = straight_line_law(c.xfixed, c.theta, 1.0 / 0.8);
      seed(105);
      laws.push_back(whitened_law([&c] { return c.run(); }, law.mean, law.cov));
      expect_standard_normal(laws.back());
    }
    expect_same_standardised_law(laws[0], laws[1], 1e-9);
  }
}

TEST(SharedArrayDeathTest, ChildWritesReachTheParent) {
  // The no-write checks below rely on this: what a forked child writes to a
  // shared array before it ends is seen by the parent.
  ASSERT_TRUE(death_tests_fork());
  SharedArray<double> a({0.0});
  EXPECT_EXIT(
      {
        a[0] = 5.0;
        std::exit(EXIT_FAILURE);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "");
  EXPECT_EQ(a[0], 5.0);
}

struct Refusal {
  const char* what;
  void (*breaks)(FixedCall&);
  const char* message;
};

TEST(SampleBFixedDeathTest, BrokenPreconditionsAreRefusedBeforeAnyWrite) {
  ASSERT_TRUE(death_tests_fork());
  const Refusal cases[] = {
      {"RANINT 2", [](FixedCall& c) { c.structdim[0] = 2; },
       "SAMPLEBFIXED: STRUCTDIM\\(1\\) = RANINT = 2: it must be 0 or 1"},
      {"RANINT -1", [](FixedCall& c) { c.structdim[0] = -1; },
       "SAMPLEBFIXED: STRUCTDIM\\(1\\) = RANINT = -1: it must be 0 or 1"},
      {"no fixed coefficient", [](FixedCall& c) { c.structdim = {1, 1, 0, 0}; },
       "SAMPLEBFIXED: NFIXCOEF = NFIXED - RANINT \\+ 1 = 0: there is no fixed coefficient"},
      {"sizes short of NPERSON", [](FixedCall& c) { c.gsize2 = {3.0, 1.0}; },
       "SAMPLEBFIXED: GSIZE2 sums to 4: the level-2 group sizes must sum to NPERSON = 5"},
      {"fractional size", [](FixedCall& c) { c.gsize2 = {2.5, 2.5}; },
       "SAMPLEBFIXED: GSIZE2\\(1\\) = 2.5: a group size must be a whole number"},
      {"negative size", [](FixedCall& c) { c.gsize2 = {-1.0, 6.0}; },
       "SAMPLEBFIXED: GSIZE2\\(1\\) = -1: a group size must be a whole number, not negative"},
      {"no person", [](FixedCall& c) { c.nperson = 0; },
       "SAMPLEBFIXED: NPERSON = 0: the fixed coefficients need at least one person"},
      {"duplicated covariate", [](FixedCall& c) {
         for (int i = 0; i < 5; ++i) c.xfixed[static_cast<std::size_t>(5 + i)] = c.xfixed[static_cast<std::size_t>(i)];
       },
       "SAMPLEBFIXED: XFIXED column 2 is, to within rounding, a linear combination of the "
       "fixed-part columns before it"},
      {"zero covariate", [](FixedCall& c) {
         for (int i = 0; i < 5; ++i) c.xfixed[static_cast<std::size_t>(i)] = 0.0;
       },
       "SAMPLEBFIXED: XFIXED column 1 is 0 for every person"},
      {"constant covariate beside the fixed intercept", [](FixedCall& c) {
         c.structdim[0] = 0;
         c.beta.resize(2);
         for (int i = 0; i < 5; ++i) c.xfixed[static_cast<std::size_t>(5 + i)] = 0.1;
       },
       "SAMPLEBFIXED: XFIXED column 2 is, to within rounding, a linear combination"},
      {"covariate not a number", [](FixedCall& c) { c.xfixed[2] = kNaN; },
       "SAMPLEBFIXED: XFIXED\\(3,1\\) = nan: the value must be a finite number"},
      {"zero precision, weighted", [](FixedCall& c) { c.prec[3] = 0.0; },
       "SAMPLEBFIXED: PREC\\(4\\) = 0: a prior precision must be a positive finite number"},
      {"infinite precision, weighted", [](FixedCall& c) { c.prec[1] = HUGE_VAL; },
       "SAMPLEBFIXED: PREC\\(2\\) = inf: a prior precision must be a positive finite number"},
      {"negative common precision", [](FixedCall& c) {
         c.commonvar = 1;
         c.prec[0] = -2.0;
       },
       "SAMPLEBFIXED: PREC\\(1\\) = -2: a prior precision must be a positive finite number"},
  };
  for (const Refusal& r : cases) {
    FixedCall c = general_case(1);
    r.breaks(c);
    SharedArray<double> alpha(std::vector<double>(3, -777.0));
    EXPECT_EXIT(c.run(alpha.data()), testing::ExitedWithCode(EXIT_FAILURE), r.message) << r.what;
    EXPECT_EQ(alpha.values(), std::vector<double>(3, -777.0)) << r.what;
  }
}

TEST(SampleBFixedDeathTest, ConstantCovariateIsCaughtAtLargeSizes) {
  // Summing 0.1 over many persons leaves a rounding residue in the
  // cross-product; the collinearity of a constant column with the fixed
  // intercept is still recognised.
  FixedCall c;
  c.nperson = 20000;
  c.nlevel2 = 1;
  c.structdim = {0, 0, 1, 0};
  c.theta.assign(20000, 0.5);
  c.xfixed.assign(20000, 0.1);
  c.gsize2 = {20000.0};
  c.prec.assign(20000, 1.0);
  EXPECT_EXIT(c.run(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLEBFIXED: XFIXED column 1 is, to within rounding, a linear combination");
}

}  // namespace
}  // namespace zavok::test
