// Faults found by the reliability checks (fuzzing, extremes, refusals), each
// kept as the case that showed it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "driver/zavok.h"
#include "platform/dense.hpp"
#include "structural/pivots.hpp"
#include "support/level2_design.hpp"
#include "support/problem.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// Three random coefficients and two level-2 groups: SSQ = U'U has rank 2,
// but with deviations of some hundreds its computed determinant is rounding
// noise above the ridge bound.  No ridge was added, the symmetrised inverse
// of the (numerically singular) SSQ came out slightly indefinite, and the
// Wishart draw stopped the process in the Cholesky factor.  With fewer
// groups than coefficients det SSQ is 0 exactly, and the ridge applies.
TEST(ReliabilityRegressions, CovarianceDrawWithMoreRandomCoefficientsThanGroups) {
  int32_t J = 2;
  int32_t structdim[4] = {1, 2, 0, 3};
  std::vector<double> beta{-1.44708251953125, -1.44708251953125, -1.44708251953125,
                           1.41229248046875,  -822.953125,       -40.1875};
  std::vector<double> gamma{1.4296875, -306.953125, 0.0};
  std::vector<double> wdesign = level2_design(J, 1, 2, 3, {}, {});
  std::vector<double> detb{0.19117431640624999, 1e-100}, loglik2(2), tprec(9);
  int16_t ridge = -1;
  seed(5);
  SAMPLECOVAR(beta.data(), wdesign.data(), gamma.data(), &J, structdim, loglik2.data(),
              tprec.data(), &ridge, detb.data());
  EXPECT_EQ(ridge, 1);
  std::vector<double> work(9);
  EXPECT_EQ(first_weak_pivot_of_symmetric_part(3, tprec.data(), work.data()), 0);
  for (int a = 0; a < 3; ++a) {
    EXPECT_GE(tprec[a + 3 * a], 0.0);
    for (int b = 0; b < 3; ++b) {
      EXPECT_TRUE(std::isfinite(tprec[a + 3 * b]));
      EXPECT_EQ(tprec[a + 3 * b], tprec[b + 3 * a]);
    }
  }
}

// One level-2 group and two random coefficients: SSQ = u'u has rank 1, and
// for these deviations its computed determinant is rounding noise above the
// ridge bound.  The row covariance then had a zero pivot and the draw gave a
// singular TPREC, which the next structural step refused.  The determinant
// of an SSQ with fewer groups than coefficients is 0 exactly, so the ridge
// rule itself applies, and TPREC is positive definite.
TEST(ReliabilityRegressions, CovarianceDrawOfASingularSumOfSquaresTakesTheRidge) {
  for (const auto& [u1, u2] : {std::pair{777.125, 8888.25}, std::pair{3141.5, 999.5}}) {
    int32_t J = 1;
    int32_t structdim[4] = {1, 1, 0, 2};
    std::vector<double> beta{u1, u2}, gamma{0.0, 0.0};
    std::vector<double> wdesign = level2_design(J, 1, 1, 2, {}, {});
    std::vector<double> detb{0.5}, loglik2(1), tprec(4);
    const double ssq[4] = {u1 * u1, u1 * u2, u2 * u1, u2 * u2};
    ASSERT_GE(platform::determinant(2, ssq), 9.99999993922529e-09);  // escapes the bound
    int16_t ridge = -1;
    seed(21);
    SAMPLECOVAR(beta.data(), wdesign.data(), gamma.data(), &J, structdim, loglik2.data(),
                tprec.data(), &ridge, detb.data());
    EXPECT_EQ(ridge, 1) << "u = (" << u1 << ", " << u2 << ")";
    EXPECT_GT(tprec[0], 0.0);
    EXPECT_GT(tprec[0] * tprec[3] - tprec[1] * tprec[2], 0.0) << "u = (" << u1 << ", " << u2 << ")";
    EXPECT_TRUE(std::isfinite(loglik2[0]));
  }
}

// The factor of a matrix that rounding made slightly indefinite: a zero row
// where the exact factor has a (near) zero pivot; the factor of a positive
// definite matrix is the one cholesky_upper gives, bit for bit.
TEST(ReliabilityRegressions, SemidefiniteFactorTakesANegativePivotAsZero) {
  const double indefinite[] = {1.0, 1.0, 1.0, 1.0 - 1e-10};
  double r[4];
  platform::cholesky_upper_semidefinite(2, indefinite, r);
  EXPECT_EQ(r[0], 1.0);
  EXPECT_EQ(r[1], 0.0);
  EXPECT_EQ(r[2], 1.0);
  EXPECT_EQ(r[3], 0.0);
  const double pd[] = {4.0, 2.0, 2.0, 5.0};
  double r1[4], r2[4];
  platform::cholesky_upper(2, pd, r1);
  platform::cholesky_upper_semidefinite(2, pd, r2);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r1[k], r2[k]);
}

TEST(ReliabilityRegressionsDeathTest, SemidefiniteFactorStillRefusesANaN) {
  const double a[] = {1.0, std::nan(""), std::nan(""), 1.0};
  double r[4];
  EXPECT_EXIT(platform::cholesky_upper_semidefinite(2, a, r),
              testing::ExitedWithCode(EXIT_FAILURE), "Cholesky factor: the 2 x 2 matrix");
}

// Precisions 200 orders of magnitude apart (SIGMA2 of 1e-100 beside a TPREC
// entry of 1e16): the inverse of the positive definite P + TPREC came out
// with a negative diagonal, and the draw stopped the process after the
// first group's coefficients were written.
TEST(ReliabilityRegressions, RandomCoefficientsUnderPrecisionsFarApart) {
  int32_t np = 3, nl = 3;
  int32_t structdim[4] = {0, 2, 2, 2};
  std::vector<double> theta{-3.0, 1.75286865234375, 1.75286865234375};
  std::vector<double> xrandom{0.33233379109700517, 0.66566666666666663, 1.0005781250000001,
                              0.1101111111111111,  0.4450225694444444,  0.99901397705078121};
  std::vector<double> xfixed{0.33233333333333331, 0.66566666666666663, 1.0002968750000001,
                             0.11141305202907985, 0.44474638536241318, 1.0003019409179688};
  std::vector<double> alpha{-3.0, 1.75286865234375, 1.75286865234375};
  std::vector<double> gsize2{1.0, 1.0, 1.0}, sigma2{0.63557128906250004, 1e-100, 1e-100};
  std::vector<double> wdesign = level2_design(nl, 0, 2, 2, {}, {});
  std::vector<double> gamma{0.90911865234375, -1000000.0};
  std::vector<double> tprec{1e16, -38186978.475435816, -38186978.475435816, 3.0076110839843748};
  std::vector<double> beta(6, 0.0), detb(3, 0.0);
  seed(9);
  SAMPLEB(theta.data(), xrandom.data(), xfixed.data(), alpha.data(), &np, &nl, structdim,
          gsize2.data(), sigma2.data(), wdesign.data(), gamma.data(), tprec.data(), beta.data(),
          detb.data());
  for (double b : beta) EXPECT_TRUE(std::isfinite(b));
  for (double d : detb) EXPECT_TRUE(std::isfinite(d));
}

// A level-2 group whose one residual is exactly 0 (the ability on its
// prediction): SS/X is 0, and the precision 1/0 used to reach the next
// steps as infinity.  The variance is raised to the smallest normal
// single-precision number and everything written is finite.
TEST(ReliabilityRegressions, ResidualVarianceOfAVanishingResidual) {
  int32_t np = 2, nl = 2;
  int32_t structdim[4] = {0, 0, 0, 0};  // a fixed intercept only
  std::vector<double> theta{0.5, 2.0}, alpha{0.5}, gsize2{1.0, 1.0};
  std::vector<double> loglik1(2), sigma2(2), prec(2), pred(2);
  int8_t commonvar = 0;
  DeviateScript script({Chi(0.7), Chi(1.3)});
  SAMPLESIGMA(theta.data(), nullptr, nullptr, nullptr, alpha.data(), gsize2.data(), &np, &nl,
              structdim, loglik1.data(), sigma2.data(), prec.data(), pred.data(), &commonvar);
  EXPECT_EQ(sigma2[0], 1.1754943508222875e-38);
  EXPECT_EQ(prec[0], 1.0 / 1.1754943508222875e-38);
  EXPECT_EQ(sigma2[1], (1.5 * 1.5) / 1.3);  // an ordinary draw is as it was
  for (double v : loglik1) EXPECT_TRUE(std::isfinite(v));
}

// A TPREC that the precision step drew positive definite but with a
// condition number near 1e14: its pivots fall below the relative bound of
// the level-2 step, which used to refuse it (and then its U) mid-run.
TEST(ReliabilityRegressions, LevelTwoCoefficientsUnderAnIllConditionedPrecision) {
  int32_t J = 3;
  int32_t structdim[4] = {1, 1, 0, 2};
  const double c = 1.0 - 1e-14;
  std::vector<double> tprec{1.0, c, c, 1.0}, beta{0.1, 0.2, 0.3, -0.1, 0.0, 0.4}, gamma(2);
  std::vector<double> wdesign = level2_design(J, 1, 1, 2, {}, {});
  seed(4);
  SAMPLEGAMMA(beta.data(), wdesign.data(), tprec.data(), &J, structdim, gamma.data());
  for (double g : gamma) EXPECT_TRUE(std::isfinite(g));
}

TEST(ReliabilityRegressionsDeathTest, LevelTwoCoefficientsStillRefuseADesignWithoutFullRank) {
  // One level-2 group with a group covariate: three coefficients, two rows.
  int32_t J = 1;
  int32_t structdim[4] = {1, 1, 0, 3};
  std::vector<double> tprec{1.0, 0.0, 0.0, 1.0}, beta{0.1, 0.2}, gamma(3);
  std::vector<double> wdesign = level2_design(J, 1, 1, 3, {1, 1}, {0.7});
  EXPECT_EXIT(SAMPLEGAMMA(beta.data(), wdesign.data(), tprec.data(), &J, structdim, gamma.data()),
              testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLEGAMMA: the level-2 design WDESIGN does not have full column rank");
}

// A fixed-part design of full rank under precisions 37 orders of magnitude
// apart (one group's residual variance drifted to nearly 0): the weighted
// cross-product is singular to within rounding, and the call used to be
// refused as if the design had no full column rank.
TEST(ReliabilityRegressions, FixedCoefficientsUnderPrecisionsFarApart) {
  int32_t np = 5, nl = 1;
  int32_t structdim[4] = {0, 0, 1, 0};  // a fixed intercept and one fixed slope
  std::vector<double> theta{0.1, -0.4, 0.3, 0.9, -1.2}, xfixed{0.2, 0.4, 0.6, 0.8, 1.0};
  std::vector<double> gsize2{5.0}, prec{1.0, 1.0, 8.5e37, 1.0, 1.0}, alpha(2, 0.0);
  int8_t commonvar = 0;
  seed(3);
  SAMPLEBFIXED(theta.data(), nullptr, xfixed.data(), nullptr, &np, &nl, structdim, gsize2.data(),
               prec.data(), &commonvar, alpha.data());
  for (double a : alpha) EXPECT_TRUE(std::isfinite(a));
}

TEST(ReliabilityRegressionsDeathTest, FixedCoefficientsStillRefuseADesignWithoutFullRank) {
  int32_t np = 4, nl = 1;
  int32_t structdim[4] = {0, 0, 1, 0};
  std::vector<double> theta(4, 0.5), xfixed(4, 2.0), gsize2{4.0}, alpha(2, 0.0);
  std::vector<double> prec{1.0, 1e30, 1.0, 1.0};
  int8_t commonvar = 0;
  EXPECT_EXIT(SAMPLEBFIXED(theta.data(), nullptr, xfixed.data(), nullptr, &np, &nl, structdim,
                           gsize2.data(), prec.data(), &commonvar, alpha.data()),
              testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLEBFIXED: XFIXED column 1 is, to within rounding, a linear combination");
}

// Two level-2 groups of one person each with a variance of their own: the
// chain drifts towards a residual variance of 0 in a group, where the
// precision overflowed and the structural step then refused PREC = inf (or
// a NaN ability stopped the item step).  Every run now ends with finite
// draws.
TEST(ReliabilityRegressions, ChainsOfSinglePersonGroupsStayFinite) {
  for (uint64_t s : {63234u, 1u, 2u, 3u}) {
    Problem p;
    p.nperson = 2;
    p.nitem = 1;
    p.ngroup = 2;
    p.nlevel2 = 2;
    p.niter = 59;
    p.allocate();
    p.groupsize = {0.0, 2.0};
    p.gsize2 = {1.0, 1.0};
    p.theta = {-3.0, -3.0};
    p.sigma2 = {0.05, 0.05};
    p.alpha = {-3.0};
    p.discr = {-3.0, -3.0};
    p.cutoff[0] = -3.0;
    p.rrdesign[3] = 0.5;
    p.rrdesign[4] = 0.5;
    p.option(1) = -2.0;
    p.option(2) = 0.1;
    p.option(3) = 0.0;
    PinnedSeed pin(s);
    p.run();
    for (double v : p.sigma2) EXPECT_GT(v, 0.0) << "seed " << s;
    for (double v : p.theta) EXPECT_TRUE(std::isfinite(v)) << "seed " << s;
    for (double v : p.alpha) EXPECT_TRUE(std::isfinite(v)) << "seed " << s;
  }
}

}  // namespace
}  // namespace zavok::test
