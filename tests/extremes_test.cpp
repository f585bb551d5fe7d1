// Extremes: where the clamps and floors of the model promise finite values
// (the latent-response draws, the threshold step, the item log-likelihood
// and the plug-in totals), inputs at the edges of the preconditions never
// stop the process and never put a NaN into a result: predictors far beyond
// +-40, variances and proposal scales from denormals to 1e300, saturated
// probabilities, randomized and missing cells.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "driver/summaries.hpp"
#include "driver/zavok.h"
#include "measurement/measurement.hpp"
#include "platform/phi.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

using Vector = std::vector<double>;

constexpr double kDenormal = std::numeric_limits<double>::denorm_min();
const double kScales[] = {kDenormal, 1e-300, 1e-10, 1.0, 1e10, 1e300};
const double kLocations[] = {-1e6, -55.0, -41.0, 0.0, 41.0, 55.0, 1e6};

void expect_finite(const Vector& v, const char* name) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_TRUE(std::isfinite(v[i])) << name << "(" << i + 1 << ") = " << v[i];
  }
}

// Dichotomous latent responses: observed 0s and 1s, a randomized cell of
// each design and a missing cell, at predictors far out on both sides.
TEST(Extremes, DichotomousLatentResponsesAtPredictorsBeyondForty) {
  for (double theta : kLocations) {
    for (double design : {0.0, 1.0}) {
      for (int8_t impute : {int8_t{0}, int8_t{-1}}) {
        int32_t np = 4, ni = 2, ng = 1;
        // Person 1 answers 1, 2 answers 0, 3 is randomized, 4 is missing.
        Vector response{1, 0, 1, 9, 0, 1, 0, 9}, observed{1, 1, 1, 0, 1, 1, 1, 0};
        Vector rr(7 * 2, 0.0);
        rr[2] = rr[9] = 1.0;
        rr[4] = design;
        rr[5] = 0.7;
        rr[6] = 0.4;
        Vector discr{1.0, 3.0}, diff{0.5, -2.0}, th(4, theta), offset(8, 0.0), groupsize{4.0};
        Vector z(8, 0.0), xtrue = response;
        seed(11);
        ::SAMPLEZG(response.data(), observed.data(), rr.data(), discr.data(), diff.data(),
                 th.data(), offset.data(), &np, &ni, &ng, groupsize.data(), z.data(),
                 xtrue.data(), &impute);
        SCOPED_TRACE(testing::Message() << "theta " << theta << " design " << design);
        expect_finite(z, "Z");
        for (double x : xtrue) EXPECT_TRUE(x == 0.0 || x == 1.0 || x == 9.0) << x;
      }
    }
  }
}

// Graded latent responses: predictors far beyond every threshold, outer
// bounds close (where PHI saturates inside the category) and far.
TEST(Extremes, GradedLatentResponsesAtPredictorsBeyondForty) {
  for (double theta : kLocations) {
    for (double outer : {8.0, 1e6}) {
      int32_t np = 3, ni = 1, nc = 3, ng = 1;
      Vector response{1, 3, 9}, observed{1, 1, 0}, rr(6, 0.0);
      rr[0] = 1.0;  // person 1 forced response
      rr[3] = 1.0;
      rr[4] = 0.3;
      rr[5] = 0.5;
      Vector discr{1.5}, cutoff{-outer, -0.5, 0.5, outer}, th(3, theta), groupsize{3.0};
      Vector z(3, 0.0), xtrue = response;
      xtrue[2] = 2.0;
      seed(12);
      ::SAMPLEZGP(response.data(), observed.data(), rr.data(), discr.data(), cutoff.data(),
                th.data(), &np, &ni, &nc, &ng, groupsize.data(), z.data(), xtrue.data());
      SCOPED_TRACE(testing::Message() << "theta " << theta << " outer " << outer);
      expect_finite(z, "Z");
      for (double x : xtrue) EXPECT_TRUE(x >= 1.0 && x <= 3.0) << x;
    }
  }
}

// The threshold step with one and with two groups, every proposal scale and
// between-group variance from a denormal to 1e300, abilities far out: the
// thresholds stay in order and LLK, the hyper-means and the variances are
// finite.
TEST(Extremes, ThresholdStepAtEveryScale) {
  for (int32_t ng : {1, 2}) {
    for (double scale : kScales) {
      for (double theta : {-55.0, 0.0, 55.0}) {
        int32_t np = 4, ni = 2, nc = 3;
        const int64_t g = ng;
        Vector xtrue{1, 2, 3, 3, 3, 2, 1, 1}, discr(static_cast<std::size_t>(2 * g), 1.2);
        Vector th{theta, -theta, 0.5, theta}, groupsize(static_cast<std::size_t>(g), 0.0);
        groupsize[0] = ng == 1 ? 4.0 : 3.0;
        if (ng == 2) groupsize[1] = 1.0;
        Vector cutoff;
        for (int64_t h = 0; h < g; ++h) {
          for (double t : {-8.0, -8.0, -1.0, -1.0, 1.0, 1.0, 8.0, 8.0}) cutoff.push_back(t);
        }
        Vector acc(static_cast<std::size_t>(2 * g)), ksd(acc.size(), scale), llk(acc.size());
        Vector var(4, scale), mean{-8.0, -8.0, -1.0, -1.0, 1.0, 1.0, 8.0, 8.0};
        Vector rr(7 * 2, 0.0);
        rr[1] = 1.0;  // a randomized cell
        rr[5] = 0.6;
        rr[6] = 0.3;
        seed(13);
        SAMPLECUTOFFGS(xtrue.data(), discr.data(), cutoff.data(), th.data(), &np, &ni, &nc, &ng,
                       groupsize.data(), acc.data(), ksd.data(), var.data(), rr.data(),
                       llk.data(), mean.data());
        SCOPED_TRACE(testing::Message() << "groups " << ng << " scale " << scale << " theta "
                                        << theta);
        expect_finite(cutoff, "CUTOFF");
        expect_finite(llk, "LLK");
        expect_finite(var, "CUTOFFVAR");
        expect_finite(mean, "CUTOFFMEAN");
        for (int64_t h = 0; h < g; ++h) {
          for (int64_t l = 0; l < 2; ++l) {
            for (int64_t k = 0; k < 3; ++k) {
              EXPECT_LE(cutoff[l + 2 * (k + 4 * h)], cutoff[l + 2 * (k + 1 + 4 * h)]);
            }
          }
        }
      }
    }
  }
}

// The item log-likelihood and the plug-in totals at every residual variance
// from a denormal to 1e300, with prior means of the abilities away from 0:
// with a variance whose reciprocal overflows, the conditional mean of an
// ability (THETAPRED/s + T)/(B + 1/s) used to be inf/inf.  It is now the
// prior mean, as the formula tends to.
TEST(Extremes, LogLikelihoodsAtEveryResidualVariance) {
  for (double s : kScales) {
    for (double pred : {-55.0, -3.0, 2.5, 1e6}) {
      int32_t np = 2, ni = 2, ng = 1, nl = 1;
      int8_t impute = -1;
      Vector xtrue{1, 0, 0, 1}, z{0.3, -0.2, -1.0, 0.8}, discr{1.0, 2.0}, diff{0.0, 0.5};
      Vector offset(4, 0.0), groupsize{2.0}, observed(4, 1.0), dm{1.0, 1.0}, fm{0.0, 0.0};
      Vector dv{1.0, 1.0}, fv{1.0, 1.0}, thetapred(2, pred), sigma2{s}, llk(2), aug(2);
      ITEMLOGLIK(xtrue.data(), z.data(), discr.data(), diff.data(), offset.data(), &np, &ni, &ng,
                 groupsize.data(), llk.data(), observed.data(), &impute, dm.data(), fm.data(),
                 dv.data(), fv.data(), aug.data(), thetapred.data(), &nl, sigma2.data());
      SCOPED_TRACE(testing::Message() << "s " << s << " THETAPRED " << pred);
      expect_finite(llk, "LLK");
      for (double a : aug) EXPECT_FALSE(std::isnan(a));
      if (s == kDenormal) {
        // THETACOND is THETAPRED: item 1, persons 1 and 2 with responses 1, 0.
        const double eta = pred * 1.0 - 0.0;
        double p0 = 1.0 - PHI(eta);
        if (p0 < 4.539993096841499e-05) p0 = p0 + 4.539993096841499e-05;
        if (p0 > 0.9999545812606812) p0 = p0 - 4.539993096841499e-05;
        EXPECT_EQ(llk[0], std::log(1.0 - p0) + std::log(p0));
      }

      int32_t nc = 1;
      int32_t structdim[4] = {1, 0, 0, 1};  // a random intercept
      Vector cutoffhat(1), beta(1), xfixed(1), xrandom(1), wdesign{1.0}, alphahat(1);
      Vector gammahat{0.2}, tcovhat{s}, betahat{0.1}, meanhat(4), cvar(2), llhat(3);
      Vector theta(2);
      int8_t commonvar = 0;
      LOGLIKHAT(xtrue.data(), z.data(), theta.data(), discr.data(), cutoffhat.data(), diff.data(),
                offset.data(), &np, &ni, &nc, &ng, groupsize.data(), &nl, groupsize.data(),
                structdim, &impute, beta.data(), xfixed.data(), xrandom.data(), wdesign.data(),
                alphahat.data(), sigma2.data(), gammahat.data(), tcovhat.data(), observed.data(),
                llhat.data(), betahat.data(), dv.data(), fv.data(), dm.data(), fm.data(),
                meanhat.data(), cvar.data(), &commonvar, thetapred.data());
      for (double t : llhat) EXPECT_FALSE(std::isnan(t)) << "LLHAT";
    }
  }
}

}  // namespace
}  // namespace zavok::test
