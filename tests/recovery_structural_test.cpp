// The structural model recovers the parameters of abilities simulated from a
// two-level model: the structural step alone on known abilities, and whole
// estimations from dichotomous responses.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/dense.hpp"
#include "structural/structural.hpp"
#include "support/level2_design.hpp"
#include "support/problem.hpp"
#include "support/simulate.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// Posterior mean and standard deviation of a chain.
struct Summary {
  double mean, sd;
};

Summary summarise(const std::vector<double>& chain) {
  return {test::mean(chain), std::sqrt(variance(chain))};
}

void expect_covers(const std::vector<double>& chain, double truth, const char* what) {
  const Summary s = summarise(chain);
  EXPECT_LT(std::fabs(s.mean - truth), 3.0 * s.sd)
      << what << ": posterior mean " << s.mean << ", sd " << s.sd << ", truth " << truth;
}

// SAMPLESTRUCT, called again and again on fixed abilities, samples the
// posterior of the structural parameters given those abilities.
void structural_step_recovers(int8_t commonvar) {
  Problem p;
  Simulator sim(31);
  const Simulator::TwoLevel m = sim.two_level(p, 50, 40);
  std::vector<double> theta = m.theta;
  std::vector<double> wdesign = level2_design(p.nlevel2, 1, 1, 3, p.wselect, p.wlevel2);
  std::vector<double> prec(p.nperson, 1.0), thetapred(p.nperson), loglik1(p.nperson),
      loglik2(p.nlevel2);
  int16_t ridge = 0;
  seed(32);

  std::vector<double> g0, gc, g1, alpha, sigma2, t00, t01, t11;
  std::vector<std::vector<double>> group_sigma2(p.nlevel2);
  const int iterations = 3000, burnin = 500;
  for (int it = 1; it <= iterations; ++it) {
    SAMPLESTRUCT(theta.data(), p.xrandom.data(), p.xfixed.data(), wdesign.data(), p.beta.data(),
                 p.alpha.data(), p.gamma.data(), p.sigma2.data(), prec.data(), &commonvar,
                 p.tprec.data(), &p.nperson, &p.nlevel2, p.structdim.data(), p.wselect.data(),
                 p.gsize2.data(), thetapred.data(), loglik1.data(), loglik2.data(), &ridge);
    if (it <= burnin) continue;
    g0.push_back(p.gamma[0]);
    g1.push_back(p.gamma[1]);
    gc.push_back(p.gamma[2]);
    alpha.push_back(p.alpha[0]);
    sigma2.push_back(p.sigma2[0]);
    for (int j = 0; j < p.nlevel2; ++j) group_sigma2[j].push_back(p.sigma2[j]);
    double cov[4];
    platform::invert(2, p.tprec.data(), cov);
    t00.push_back(cov[0]);
    t01.push_back(cov[1]);
    t11.push_back(cov[3]);
  }
  expect_covers(g0, m.g0, "intercept of the intercepts");
  expect_covers(gc, m.gc, "group covariate");
  expect_covers(g1, m.g1, "mean slope");
  expect_covers(alpha, m.alpha, "fixed coefficient");
  if (commonvar == 1) {
    expect_covers(sigma2, m.sigma2, "residual variance");
  } else {
    // One variance per group of 40: nearly every group's posterior covers
    // the common truth within three standard deviations.
    int covered = 0;
    for (const auto& c : group_sigma2) {
      const Summary sv = summarise(c);
      covered += std::fabs(sv.mean - m.sigma2) < 3.0 * sv.sd;
    }
    EXPECT_GE(covered, 47);
  }
  expect_covers(t00, m.t00, "variance of the intercepts");
  expect_covers(t01, m.t01, "covariance of intercept and slope");
  expect_covers(t11, m.t11, "variance of the slopes");
  // The prior handed to the measurement side is the structural prediction
  // and the reciprocal residual variance of each person's group.
  EXPECT_EQ(prec[0], 1.0 / p.sigma2[0]);
  EXPECT_EQ(prec[p.nperson - 1], 1.0 / p.sigma2[p.nlevel2 - 1]);
}

TEST(StructuralRecovery, OneResidualVariancePerGroup) { structural_step_recovers(0); }

TEST(StructuralRecovery, OneCommonResidualVariance) { structural_step_recovers(1); }

// A whole estimation from dichotomous responses, persons in 30 schools with
// one measurement group and a burn-in of 400: the structural parameters come
// back on the scale that identification rule 1 fixes (the abilities
// standardised), within three posterior standard deviations.  With more
// level-2 groups than measurement groups there are no plug-in totals, and
// TRACE columns 5 to 7 come back as the host passed them.
TEST(StructuralRecovery, WholeEstimationFromDichotomousItems) {
  Problem p;
  p.nitem = 20;
  p.niter = 2000;
  Simulator sim(33);
  const Simulator::TwoLevel m = sim.two_level(p, 30, 50);
  const int burnin = 400;
  p.option(5) = burnin;
  p.option(7) = 1.0;  // COMMONVAR: one residual variance
  sim.dichotomous(p, 0.6, 1.6, &m.theta);
  for (int c = 5; c <= 7; ++c) {
    for (int it = 2; it <= p.niter; ++it) Problem::at(p.trace, p.niter, it, c) = -7.0;
  }

  // The standardised scale of the sample's abilities.
  const double centre = mean(m.theta), scale = std::sqrt(variance(m.theta));

  PinnedSeed pin(34);
  p.run();

  auto chain = [&](const std::vector<double>& trace, int col) {
    std::vector<double> c;
    for (int it = burnin + 1; it <= p.niter; ++it) {
      c.push_back(Problem::at(const_cast<std::vector<double>&>(trace), p.niter, it, col));
    }
    return c;
  };
  expect_covers(chain(p.gammatrace, 3), m.gc / scale, "group covariate");
  expect_covers(chain(p.gammatrace, 2), m.g1 / scale, "mean slope");
  expect_covers(chain(p.alphatrace, 1), m.alpha / scale, "fixed coefficient");
  expect_covers(chain(p.sigma2trace, 1), m.sigma2 / (scale * scale), "residual variance");
  expect_covers(chain(p.gammatrace, 1), (m.g0 - centre) / scale, "intercept of the intercepts");

  // The posterior means of the abilities average the iterations after the
  // burn-in: they follow the truth on the standardised scale.
  std::vector<double> standardised(m.theta.size());
  for (std::size_t i = 0; i < m.theta.size(); ++i) standardised[i] = (m.theta[i] - centre) / scale;
  EXPECT_GT(correlation(p.thetahat, standardised), 0.9);

  for (int c = 5; c <= 7; ++c) {
    for (int it = 2; it <= p.niter; ++it) {
      ASSERT_EQ(Problem::at(p.trace, p.niter, it, c), -7.0) << "TRACE(" << it << "," << c << ")";
    }
  }
  // The structural traces start in row 2; row 1 of GAMMATRACE stays as the
  // host passed it, and BETAHAT is the running mean of BETA.
  EXPECT_EQ(Problem::at(p.gammatrace, p.niter, 1, 1), 0.0);
  EXPECT_NE(p.betahat[0], 0.0);
}

}  // namespace
}  // namespace zavok::test
