// SAMPLEGAMMA: the conjugate normal draw of the level-2 coefficients.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/zavok.h"
#include "platform/normal_distribution.hpp"
#include "support/exit_watch.hpp"
#include "support/level2_design.hpp"
#include "support/normal_law.hpp"
#include "support/simulate.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

using platform::normal_cdf;

// One call's inputs: J groups, Q = RANINT + NRSLOPE random coefficients,
// S = NGAMMA level-2 coefficients.
struct GammaInputs {
  int32_t J;
  int32_t structdim[4];
  std::vector<double> beta;   // J x Q
  std::vector<double> w;      // (J*Q) x S
  std::vector<double> tprec;  // Q x Q

  int32_t Q() const { return structdim[0] + structdim[1]; }
  int32_t S() const { return structdim[3]; }

  std::vector<double> draw() {
    std::vector<double> gamma(static_cast<std::size_t>(S()), kNaN);  // entry values unused
    SAMPLEGAMMA(beta.data(), w.data(), tprec.data(), &J, structdim, gamma.data());
    return gamma;
  }
};

// Two random coefficients, one covariate shared by both equations.
GammaInputs two_coefficients_one_covariate() {
  GammaInputs in{3, {1, 1, 0, 3}, {}, {}, {2.0, 0.3, 0.3, 1.5}};
  in.beta = {0.2, -0.7, 1.1, 0.5, 0.9, -0.4};
  in.w = level2_design(3, 1, 1, 3, {1, 1}, {0.4, -0.9, 1.3});
  return in;
}

// The closed form: precision U = sum_j W_j' T W_j, mean U^-1 sum_j W_j' T b_j.
struct Posterior {
  Eigen::VectorXd mean;
  Eigen::MatrixXd cov;
};

Posterior posterior(const GammaInputs& in) {
  const int J = in.J, Q = in.Q(), S = in.S();
  const Eigen::Map<const Eigen::MatrixXd> W(in.w.data(), J * Q, S);
  const Eigen::Map<const Eigen::MatrixXd> T(in.tprec.data(), Q, Q);
  const Eigen::Map<const Eigen::MatrixXd> B(in.beta.data(), J, Q);
  Eigen::MatrixXd U = Eigen::MatrixXd::Zero(S, S);
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(S);
  for (int j = 0; j < J; ++j) {
    const Eigen::MatrixXd Wj = W.middleRows(j * Q, Q);
    U += Wj.transpose() * T * Wj;
    rhs += Wj.transpose() * T * B.row(j).transpose();
  }
  const Eigen::MatrixXd cov = U.inverse();
  return {cov * rhs, cov};
}

TEST(SampleGamma, OneCoefficientIsTheMeanPlusOneScaledNormal) {
  // A host's own single-column design (not a column of ones).
  GammaInputs in{3, {1, 0, 0, 1}, {0.3, -1.2, 0.7}, {2.0, 0.5, -1.0}, {2.5}};
  const double e = 0.8;
  DeviateScript script({N(e)});
  const std::vector<double> gamma = in.draw();
  ASSERT_EQ(script.drawn().size(), 1u);
  EXPECT_EQ(script.remaining(), 0u);

  // K(1,d) = W(d) T, U = sum_d K(1,d) W(d), mean = sum_d (V K(1,d)) b(d).
  const double t = in.tprec[0];
  double U = 0.0;
  for (double wd : in.w) U += (0.0 + wd * t) * wd;
  const double V = 1.0 / U;
  double mean = 0.0;
  for (int d = 0; d < 3; ++d) mean += (0.0 + V * (0.0 + in.w[d] * t)) * in.beta[d];
  EXPECT_EQ(gamma[0], mean + std::sqrt(V) * e);
  EXPECT_NEAR(mean, (2.0 * 0.3 - 0.5 * 1.2 - 0.7) / (4.0 + 0.25 + 1.0), 1e-15);
}

TEST(SampleGamma, GroupMeanOfTheIntercepts) {
  // Q = S = 1 with the model's design: the mean is the mean of BETA.
  GammaInputs in{4, {1, 0, 3, 1}, {0.5, 1.5, -0.25, 2.0}, {}, {0.8}};
  in.w = level2_design(4, 1, 0, 1, {}, {});
  DeviateScript script({N(-1.3)});
  const std::vector<double> gamma = in.draw();
  EXPECT_NEAR(gamma[0], 0.9375 + std::sqrt(1.0 / (4 * 0.8)) * -1.3, 1e-14);
}

TEST(SampleGamma, SeveralCoefficientsTakeOneMultivariateRow) {
  GammaInputs in = two_coefficients_one_covariate();
  const double z0[3] = {0.5, -1.0, 0.25};
  DeviateScript script({N(z0[0]), N(z0[1]), N(z0[2])});
  const std::vector<double> gamma = in.draw();
  EXPECT_EQ(script.remaining(), 0u);
  ASSERT_EQ(script.drawn().size(), 3u);

  // mean + z0 R with R' R the covariance U^-1.
  const Posterior p = posterior(in);
  const Eigen::MatrixXd R = p.cov.llt().matrixU();
  const Eigen::RowVectorXd z = Eigen::Map<const Eigen::RowVectorXd>(z0, 3) * R;
  for (int s = 0; s < 3; ++s) EXPECT_NEAR(gamma[s], p.mean(s) + z(s), 1e-12) << s;
}

TEST(SampleGamma, WithoutCovariatesTheMeanIsTheColumnMeansOfBeta) {
  // Zero deviates leave the posterior mean alone.
  struct Case {
    int32_t J;
    std::vector<double> beta;
    double mean1, mean2;
  };
  const Case cases[] = {
      {4, {0.5, 1.5, -0.25, 2.0, 1.0, -3.0, 0.5, 0.25}, 0.9375, -0.3125},
      {1, {0.75, -2.5}, 0.75, -2.5},  // one group: BETA(1,.) itself
  };
  for (const Case& c : cases) {
    GammaInputs in{
        c.J, {0, 2, 0, 2}, c.beta, level2_design(c.J, 0, 2, 2, {}, {}), {1.5, -0.4, -0.4, 0.9}};
    DeviateScript script({N(0.0), N(0.0)});
    const std::vector<double> gamma = in.draw();
    EXPECT_NEAR(gamma[0], c.mean1, 1e-14) << "J = " << c.J;
    EXPECT_NEAR(gamma[1], c.mean2, 1e-14) << "J = " << c.J;
  }
}

TEST(SampleGamma, DrawsFollowTheConjugateNormal) {
  GammaInputs in = two_coefficients_one_covariate();
  const Posterior p = posterior(in);
  seed(20240611);
  constexpr int n = 20000;
  std::vector<std::vector<double>> x(3, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    const std::vector<double> g = in.draw();
    for (int s = 0; s < 3; ++s) x[s][i] = g[s];
  }
  for (int s = 0; s < 3; ++s) {
    const double sd = std::sqrt(p.cov(s, s));
    EXPECT_NEAR(mean(x[s]), p.mean(s), 4.5 * sd / std::sqrt(n)) << s;
    EXPECT_NEAR(variance(x[s]), p.cov(s, s), 4.5 * p.cov(s, s) * std::sqrt(2.0 / n)) << s;
    EXPECT_GT(ks_pvalue(x[s], [&](double v) { return normal_cdf((v - p.mean(s)) / sd); }), 1e-3);
    for (int t = 0; t < s; ++t) {
      const double rho = p.cov(s, t) / std::sqrt(p.cov(s, s) * p.cov(t, t));
      EXPECT_NEAR(correlation(x[s], x[t]), rho, 4.5 * (1 - rho * rho) / std::sqrt(n)) << s << t;
    }
  }
}

TEST(SampleGamma, OneCoefficientDrawsFollowTheConjugateNormal) {
  GammaInputs in{3, {1, 0, 0, 1}, {0.3, -1.2, 0.7}, {2.0, 0.5, -1.0}, {2.5}};
  const Posterior p = posterior(in);
  seed(77);
  std::vector<double> x(20000);
  for (double& v : x) v = in.draw()[0];
  const double sd = std::sqrt(p.cov(0, 0));
  EXPECT_GT(ks_pvalue(x, [&](double v) { return normal_cdf((v - p.mean(0)) / sd); }), 1e-3);
  EXPECT_NEAR(variance(x), p.cov(0, 0), 4.5 * p.cov(0, 0) * std::sqrt(2.0 / 20000));
}

TEST(SampleGamma, DrawsFollowTheConjugateNormalWhateverTheUnitsOfTheCovariate) {
  // A random intercept regressed on one group covariate of mean 0.5 and sd
  // 0.2 in units of 1 and of 1e7 over 60 groups, TPREC = 2.5: the law of the
  // model is the straight line of BETA on the covariate with residual
  // variance 1/2.5.  Whitened against it, the draws from the same generator
  // state give the same standardised result in both units.
  constexpr int32_t J = 60;
  std::vector<WhitenedLaw> laws;
  for (const double unit : {1.0, 1e7}) {
    Simulator sim(505);
    std::vector<double> covariate, beta;
    for (int j = 0; j < J; ++j) {
      const double g = sim.normal();
      covariate.push_back(unit * (0.5 + 0.2 * g));
      beta.push_back(-0.4 + 0.3 * g + 0.6 * sim.normal());
    }
    GammaInputs in{J, {1, 0, 0, 2}, beta, level2_design(J, 1, 0, 2, {1}, covariate), {2.5}};
    const LineLaw law = straight_line_law(covariate, beta, 1.0 / 2.5);
    seed(506);
    laws.push_back(whitened_law([&in] { return in.draw(); }, law.mean, law.cov));
    expect_standard_normal(laws.back());
  }
  expect_same_standardised_law(laws[0], laws[1], 1e-9);
}

TEST(SampleGammaDeathTest, BrokenPreconditionsAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* what;
    GammaInputs in;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no level-2 groups", {0, {1, 0, 0, 1}, {0.0}, {1.0}, {1.0}}, "SAMPLEGAMMA: NLEVEL2 = 0"},
      {"no random coefficient", {2, {0, 0, 0, 1}, {0.0}, {1.0}, {1.0}}, "SAMPLEGAMMA: NRANDOM"},
      {"fewer level-2 coefficients than random coefficients",
       {2, {1, 1, 0, 1}, {0, 0, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1}},
       "SAMPLEGAMMA: STRUCTDIM\\(4\\) = NGAMMA = 1"},
      {"indefinite TPREC",
       {2, {1, 1, 0, 2}, {0, 0, 0, 0}, level2_design(2, 1, 1, 2, {}, {}), {1, 2, 2, 1}},
       "SAMPLEGAMMA: TPREC is not positive definite"},
      {"negative TPREC",
       {2, {1, 0, 0, 1}, {0, 0}, {1, 1}, {-0.5}},
       "SAMPLEGAMMA: TPREC is not positive definite"},
      {"one group with a covariate",
       {1, {1, 0, 0, 2}, {0.4}, level2_design(1, 1, 0, 2, {1}, {0.7}), {2.0}},
       "SAMPLEGAMMA: the level-2 design WDESIGN does not have full column rank"},
      {"a covariate that is constant over the groups",
       {3, {1, 0, 0, 2}, {0.4, 0.1, -0.2}, level2_design(3, 1, 0, 2, {1}, {2.0, 2.0, 2.0}), {2.0}},
       "SAMPLEGAMMA: the level-2 design WDESIGN does not have full column rank"},
  };
  for (Case c : cases) {
    const std::size_t s = static_cast<std::size_t>(c.in.S());
    std::vector<double> gamma(s, 42.0);
    EXPECT_EXIT(
        {
          watch_at_exit(gamma.data(), s);
          watch_at_exit(c.in.beta.data(), c.in.beta.size());
          watch_at_exit(c.in.tprec.data(), c.in.tprec.size());
          watch_at_exit(c.in.w.data(), c.in.w.size());
          SAMPLEGAMMA(c.in.beta.data(), c.in.w.data(), c.in.tprec.data(), &c.in.J, c.in.structdim,
                      gamma.data());
        },
        testing::ExitedWithCode(EXIT_FAILURE), c.message)
        << c.what;
  }
}

TEST(ExitWatchDeathTest, AWriteBeforeTheExitIsCaught) {
  std::vector<double> x(3, 1.0);
  EXPECT_EXIT(
      {
        watch_at_exit(x.data(), x.size());
        x[1] = 2.0;
        std::exit(EXIT_FAILURE);
      },
      testing::ExitedWithCode(kChangedAtExit), "wrote into its arguments");
}

}  // namespace
}  // namespace zavok::test
