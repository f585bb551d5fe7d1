// Faults found by the reliability checks (fuzzing, extremes, refusals), each
// kept as the case that showed it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/zavok.h"
#include "platform/dense.hpp"
#include "support/level2_design.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// Three random coefficients and two level-2 groups: SSQ = U'U has rank 2,
// but with deviations of some hundreds its computed determinant is rounding
// noise above the ridge bound, so no ridge is added and the symmetrised
// inverse of the (numerically singular) SSQ comes out slightly indefinite.
// The Wishart draw used to stop the process in the Cholesky factor.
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
  EXPECT_TRUE(ridge == 0 || ridge == 1);
  for (int a = 0; a < 3; ++a) {
    EXPECT_GE(tprec[a + 3 * a], 0.0);
    for (int b = 0; b < 3; ++b) {
      EXPECT_TRUE(std::isfinite(tprec[a + 3 * b]));
      EXPECT_EQ(tprec[a + 3 * b], tprec[b + 3 * a]);
    }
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

}  // namespace
}  // namespace zavok::test
