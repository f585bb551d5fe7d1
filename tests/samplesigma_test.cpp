// SAMPLESIGMA: the scaled inverse chi-square draws of the residual variances,
// per level-2 group or common, and the prior and log density of every
// ability that follow from them.

#include <gtest/gtest.h>

#include <array>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/zavok.h"
#include "support/shared_memory.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

struct Outputs {
  std::vector<double> loglik1, sigma2, prec, thetapred;
};

struct SigmaCall {
  int32_t nperson = 0, nlevel2 = 0;
  std::array<int32_t, 4> structdim{0, 0, 0, 0};
  std::vector<double> theta, xrandom, xfixed, beta, alpha, gsize2;
  int8_t commonvar = 0;

  void run(double* loglik1, double* sigma2, double* prec, double* thetapred) {
    SAMPLESIGMA(theta.data(), xrandom.data(), xfixed.data(), beta.data(), alpha.data(),
                gsize2.data(), &nperson, &nlevel2, structdim.data(), loglik1, sigma2, prec,
                thetapred, &commonvar);
  }
  Outputs run(double fill = -777.0) {
    const std::size_t n = static_cast<std::size_t>(nperson), l = static_cast<std::size_t>(nlevel2);
    Outputs o{std::vector<double>(n, fill), std::vector<double>(l, fill),
              std::vector<double>(n, fill), std::vector<double>(n, fill)};
    run(o.loglik1.data(), o.sigma2.data(), o.prec.data(), o.thetapred.data());
    return o;
  }

  // The residual e(i) = (THETA(i) - XR(i,.) BETA(j,.)) - XF(i,.) ALPHA, each
  // product summed from 0 in the order of the columns.
  std::vector<double> residuals() const {
    const int ranint = structdim[0], q = ranint + structdim[1], f = structdim[2] - ranint + 1;
    const std::size_t n = static_cast<std::size_t>(nperson);
    auto xr = [&](std::size_t i, int k) {
      if (ranint == 1) return k == 0 ? 1.0 : xrandom[static_cast<std::size_t>(k - 1) * n + i];
      return xrandom[static_cast<std::size_t>(k) * n + i];
    };
    auto xf = [&](std::size_t i, int k) {
      if (ranint == 0) return k == 0 ? 1.0 : xfixed[static_cast<std::size_t>(k - 1) * n + i];
      return xfixed[static_cast<std::size_t>(k) * n + i];
    };
    std::vector<double> e;
    std::size_t i = 0;
    for (int j = 0; j < nlevel2; ++j) {
      for (int m = 0; m < static_cast<int>(gsize2[static_cast<std::size_t>(j)]); ++m, ++i) {
        double r = 0.0, fx = 0.0;
        for (int k = 0; k < q; ++k) r += xr(i, k) * beta[static_cast<std::size_t>(k * nlevel2 + j)];
        for (int k = 0; k < f; ++k) fx += xf(i, k) * alpha[static_cast<std::size_t>(k)];
        e.push_back((theta[i] - r) - fx);
      }
    }
    return e;
  }
};

// A random intercept and slope, one fixed covariate, groups of 2 and 3.
SigmaCall two_groups(int8_t commonvar) {
  SigmaCall c;
  c.nperson = 5;
  c.nlevel2 = 2;
  c.structdim = {1, 1, 1, 0};
  c.theta = {0.3, -1.2, 0.8, 2.1, -0.4};
  c.xrandom = {0.5, -1.0, 1.5, 0.2, -0.7};
  c.xfixed = {1.0, 0.4, -0.3, 2.2, 0.9};
  c.beta = {0.2, -0.5, 1.3, 0.6};
  c.alpha = {0.45};
  c.gsize2 = {2.0, 3.0};
  c.commonvar = commonvar;
  return c;
}

// The level-1 log density as the library forms it: 2 pi is the single-
// precision value 6.283185958862305.
double log_density(double e, double s2, double two_pi = 6.283185958862305) {
  const double c = -0.5 * std::log(two_pi * s2);
  const double z = e * (1.0 / std::sqrt(s2));
  return c - (0.5 * z) * z;
}

// Everything the call writes, for scripted chi-square deviates: one per
// group, or one for all when common.
Outputs expected(const SigmaCall& c, const std::vector<double>& chi) {
  const std::vector<double> e = c.residuals();
  Outputs o;
  std::size_t i = 0;
  std::vector<double> s2_of_person;
  double ss_all = 0.0;
  for (double v : e) ss_all += v * v;
  for (int j = 0; j < c.nlevel2; ++j) {
    const std::size_t first = i;
    double ss = 0.0;
    for (int m = 0; m < static_cast<int>(c.gsize2[static_cast<std::size_t>(j)]); ++m, ++i) {
      ss += e[i] * e[i];
    }
    const double s2 = c.commonvar == 1 ? ss_all / chi[0] : ss / chi[static_cast<std::size_t>(j)];
    o.sigma2.push_back(s2);
    for (std::size_t k = first; k < i; ++k) s2_of_person.push_back(s2);
  }
  for (std::size_t k = 0; k < e.size(); ++k) {
    o.thetapred.push_back(c.theta[k] - e[k]);
    o.prec.push_back(1.0 / s2_of_person[k]);
    o.loglik1.push_back(log_density(e[k], s2_of_person[k]));
  }
  return o;
}

void expect_equal(const Outputs& got, const Outputs& want) {
  EXPECT_EQ(got.sigma2, want.sigma2);
  EXPECT_EQ(got.prec, want.prec);
  EXPECT_EQ(got.thetapred, want.thetapred);
  EXPECT_EQ(got.loglik1, want.loglik1);
}

TEST(SampleSigma, PerGroupBranchDrawsOneChiSquarePerGroupWithItsSizeAsDegreesOfFreedom) {
  // Every COMMONVAR byte but 1 selects the per-group branch: 0, 2, 255.
  for (const int8_t cv : {int8_t{0}, int8_t{2}, int8_t{-1}}) {
    SigmaCall c = two_groups(cv);
    DeviateScript script({Chi(1.7), Chi(2.9)});
    const Outputs got = c.run();
    ASSERT_EQ(script.drawn().size(), 2u);
    EXPECT_EQ(script.drawn()[0].parameter, 2.0);
    EXPECT_EQ(script.drawn()[1].parameter, 3.0);
    expect_equal(got, expected(c, {1.7, 2.9}));
    EXPECT_NE(got.sigma2[0], got.sigma2[1]);
  }
}

TEST(SampleSigma, CommonBranchDrawsOnceWithNPersonDegreesOfFreedom) {
  SigmaCall c = two_groups(1);
  DeviateScript script({Chi(4.1)});
  const Outputs got = c.run();
  ASSERT_EQ(script.drawn().size(), 1u);
  EXPECT_EQ(script.drawn()[0].parameter, 5.0);
  expect_equal(got, expected(c, {4.1}));
  EXPECT_EQ(got.sigma2[0], got.sigma2[1]);
}

TEST(SampleSigma, LogDensityUsesTwoPiInSinglePrecision) {
  SigmaCall c = two_groups(0);
  DeviateScript script({Chi(1.7), Chi(2.9)});
  const Outputs got = c.run();
  const std::vector<double> e = c.residuals();
  // The difference from 2 pi in double precision is about 1e-7 in every
  // log density: large enough to tell the two apart.
  const double s2 = got.sigma2[0];
  EXPECT_EQ(got.loglik1[0], log_density(e[0], s2));
  EXPECT_NE(got.loglik1[0], log_density(e[0], s2, 6.283185307179586));
  EXPECT_NEAR(got.loglik1[0] - log_density(e[0], s2, 6.283185307179586),
              -0.5 * std::log(6.283185958862305 / 6.283185307179586), 1e-15);
}

TEST(SampleSigma, WritesGroupByGroupOrAllAtOnce) {
  // The outputs are given overlapping storage, so what is left in each
  // cell shows which write came last: per group, THETAPRED of its rows,
  // SIGMA2(j), PREC of its rows, LOGLIK1 of its rows; when common,
  // THETAPRED during the group loop, then all of SIGMA2, PREC and LOGLIK1.
  for (const int8_t cv : {int8_t{0}, int8_t{1}}) {
    SigmaCall c = two_groups(cv);
    const Outputs want = cv == 1 ? expected(c, {4.1}) : expected(c, {1.7, 2.9});
    std::vector<double> sigma_loglik(5, -777.0), thetapred_prec(5, -777.0);
    DeviateScript script(cv == 1 ? std::vector<Deviate>{Chi(4.1)}
                                 : std::vector<Deviate>{Chi(1.7), Chi(2.9)});
    c.run(sigma_loglik.data(), sigma_loglik.data(), thetapred_prec.data(), thetapred_prec.data());
    EXPECT_EQ(thetapred_prec, want.prec);
    std::vector<double> last = want.loglik1;
    // Per group, SIGMA2(2) is written after group 1's LOGLIK1(2).
    if (cv == 0) last[1] = want.sigma2[1];
    EXPECT_EQ(sigma_loglik, last) << "COMMONVAR " << int{cv};
  }
}

TEST(SampleSigma, ResidualsFollowTheDesigns) {
  // No random part: BETA is not read, THETAPRED is the fixed part.
  SigmaCall c = two_groups(0);
  c.structdim = {0, 0, 1, 0};
  c.alpha = {0.45, -0.2};
  c.beta.assign(4, kNaN);
  c.xrandom.assign(5, kNaN);
  {
    DeviateScript script({Chi(1.7), Chi(2.9)});
    expect_equal(c.run(), expected(c, {1.7, 2.9}));
  }
  // No fixed coefficient (random intercept, NFIXED 0): ALPHA not read.
  SigmaCall d = two_groups(0);
  d.structdim = {1, 1, 0, 0};
  d.alpha = {kNaN};
  d.xfixed.assign(5, kNaN);
  {
    DeviateScript script({Chi(1.7), Chi(2.9)});
    expect_equal(d.run(), expected(d, {1.7, 2.9}));
  }
  // A fixed intercept only: THETAPRED is ALPHA(1) up to rounding.
  SigmaCall f = two_groups(1);
  f.structdim = {0, 0, 0, 0};
  f.alpha = {0.45};
  DeviateScript script({Chi(4.1)});
  const Outputs got = f.run();
  for (double p : got.thetapred) EXPECT_NEAR(p, 0.45, 1e-15);
}

TEST(SampleSigma, EntryValuesOfTheOutputsDoNotMatter) {
  SigmaCall c = two_groups(0);
  Outputs a, b;
  {
    DeviateScript script({Chi(1.7), Chi(2.9)});
    a = c.run(kNaN);
  }
  DeviateScript script({Chi(1.7), Chi(2.9)});
  b = c.run(3.0);
  expect_equal(a, b);
}

TEST(SampleSigma, SmallAndEmptyGroups) {
  // A group of one person draws with one degree of freedom from its single
  // squared residual; an empty group is accepted with a common variance and
  // receives it too.
  SigmaCall c = two_groups(0);
  c.nlevel2 = 3;
  c.gsize2 = {1.0, 1.0, 3.0};
  c.beta = {0.2, 0.2, -0.5, 1.3, 1.3, 0.6};
  {
    DeviateScript script({Chi(0.8), Chi(1.1), Chi(2.9)});
    expect_equal(c.run(), expected(c, {0.8, 1.1, 2.9}));
    EXPECT_EQ(script.drawn()[0].parameter, 1.0);
  }
  c.commonvar = 1;
  c.gsize2 = {2.0, 0.0, 3.0};
  DeviateScript script({Chi(4.1)});
  const Outputs got = c.run();
  expect_equal(got, expected(c, {4.1}));
  EXPECT_EQ(got.sigma2[1], got.sigma2[0]);
}

// The law: SIGMA2 = SS / X with X chi-square with df degrees of freedom, so
// P(SIGMA2 <= s) = P(X >= SS / s).
std::function<double(double)> scaled_inverse_chi_square(double ss, double df) {
  return [ss, df](double s) {
    boost::math::chi_squared chi(df);
    return s <= 0.0 ? 0.0 : boost::math::cdf(boost::math::complement(chi, ss / s));
  };
}

TEST(SampleSigma, DrawsFollowTheScaledInverseChiSquare) {
  const int draws = 20000;
  for (const int8_t cv : {int8_t{0}, int8_t{1}}) {
    SigmaCall c = two_groups(cv);
    const std::vector<double> e = c.residuals();
    const double ss1 = e[0] * e[0] + e[1] * e[1];
    const double ss2 = e[2] * e[2] + e[3] * e[3] + e[4] * e[4];
    std::vector<double> s1, s2;
    seed(cv == 1 ? 211 : 212);
    for (int t = 0; t < draws; ++t) {
      const Outputs o = c.run();
      s1.push_back(o.sigma2[0]);
      s2.push_back(o.sigma2[1]);
    }
    if (cv == 1) {
      EXPECT_GT(ks_pvalue(s1, scaled_inverse_chi_square(ss1 + ss2, 5.0)), 1e-3);
      EXPECT_EQ(s1, s2);
    } else {
      EXPECT_GT(ks_pvalue(s1, scaled_inverse_chi_square(ss1, 2.0)), 1e-3);
      EXPECT_GT(ks_pvalue(s2, scaled_inverse_chi_square(ss2, 3.0)), 1e-3);
      // Independent groups: the ranks of the two variances are uncorrelated.
      std::vector<double> u1, u2;
      for (int t = 0; t < draws; ++t) {
        u1.push_back(scaled_inverse_chi_square(ss1, 2.0)(s1[static_cast<std::size_t>(t)]));
        u2.push_back(scaled_inverse_chi_square(ss2, 3.0)(s2[static_cast<std::size_t>(t)]));
      }
      EXPECT_NEAR(correlation(u1, u2), 0.0, 4.0 / std::sqrt(draws));
    }
  }
}

struct Refusal {
  const char* what;
  void (*breaks)(SigmaCall&);
  const char* message;
};

TEST(SampleSigmaDeathTest, BrokenPreconditionsAreRefusedBeforeAnyWrite) {
  ASSERT_TRUE(death_tests_fork());
  const Refusal cases[] = {
      {"RANINT 2", [](SigmaCall& c) { c.structdim[0] = 2; },
       "SAMPLESIGMA: STRUCTDIM\\(1\\) = RANINT = 2: it must be 0 or 1"},
      {"negative NRSLOPE", [](SigmaCall& c) { c.structdim[1] = -1; },
       "SAMPLESIGMA: STRUCTDIM\\(2\\) = NRSLOPE = -1: it must not be negative"},
      {"sizes beyond NPERSON", [](SigmaCall& c) { c.gsize2 = {2.0, 4.0}; },
       "SAMPLESIGMA: GSIZE2 sums to 6: the level-2 group sizes must sum to NPERSON = 5"},
      {"fractional size", [](SigmaCall& c) { c.gsize2 = {1.5, 3.5}; },
       "SAMPLESIGMA: GSIZE2\\(1\\) = 1.5: a group size must be a whole number"},
      {"negative size", [](SigmaCall& c) { c.gsize2 = {6.0, -1.0}; },
       "SAMPLESIGMA: GSIZE2\\(2\\) = -1: a group size must be a whole number, not negative"},
      {"empty group, per group", [](SigmaCall& c) { c.gsize2 = {5.0, 0.0}; },
       "SAMPLESIGMA: GSIZE2\\(2\\) = 0: an empty level-2 group has no residual variance"},
      {"no level-2 group", [](SigmaCall& c) { c.nlevel2 = 0; },
       "SAMPLESIGMA: NLEVEL2 = 0: there must be at least one level-2 group"},
      {"no person, common", [](SigmaCall& c) {
         c.commonvar = 1;
         c.nperson = 0;
         c.gsize2 = {0.0, 0.0};
       },
       "SAMPLESIGMA: NPERSON = 0: the common residual variance needs at least one person"},
  };
  for (const Refusal& r : cases) {
    SigmaCall c = two_groups(0);
    r.breaks(c);
    const std::vector<double> five(5, -777.0), two(2, -777.0);
    SharedArray<double> loglik1(five), sigma2(two), prec(five), thetapred(five);
    EXPECT_EXIT(c.run(loglik1.data(), sigma2.data(), prec.data(), thetapred.data()),
                testing::ExitedWithCode(EXIT_FAILURE), r.message)
        << r.what;
    EXPECT_EQ(loglik1.values(), five) << r.what;
    EXPECT_EQ(sigma2.values(), two) << r.what;
    EXPECT_EQ(prec.values(), five) << r.what;
    EXPECT_EQ(thetapred.values(), five) << r.what;
  }
}

}  // namespace
}  // namespace zavok::test
