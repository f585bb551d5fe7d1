// Checks on draws of the normal samplers: scripted rows, vectors compared
// to a tolerance, and the law of many draws against a closed-form mean and
// covariance.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "support/linear_algebra.hpp"
#include "support/support.hpp"

namespace zavok::test {

// A script of standard normal deviates.
inline std::vector<Deviate> normals(const std::vector<double>& z) {
  std::vector<Deviate> s;
  for (double v : z) s.push_back(N(v));
  return s;
}

// Element by element, to `tol` relative to 1 + |want|.
inline void expect_near(const std::vector<double>& got, const std::vector<double>& want,
                        double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_NEAR(got[k], want[k], tol * (1.0 + std::fabs(want[k]))) << "element " << k + 1;
  }
}

// The summary of `draws` rows from `draw()` whitened against N(mean, cov) by
// the upper Cholesky factor R of cov (u R = x - mean): for every component
// its mean, variance and Kolmogorov-Smirnov p-value against the standard
// normal, and the correlation of component 1 with each later one.
struct WhitenedLaw {
  int draws = 0;
  std::vector<double> mean, variance, ks_pvalue, correlation_with_first;
};

inline WhitenedLaw whitened_law(const std::function<std::vector<double>()>& draw,
                                const std::vector<double>& mean, const Square& cov,
                                int draws = 20000) {
  const int k = cov.n;
  const Square r = cholesky_upper(cov);
  std::vector<std::vector<double>> white(static_cast<std::size_t>(k));
  for (int t = 0; t < draws; ++t) {
    const std::vector<double> x = draw();
    std::vector<double> u(static_cast<std::size_t>(k));
    for (int c = 0; c < k; ++c) {
      double v = x[static_cast<std::size_t>(c)] - mean[static_cast<std::size_t>(c)];
      for (int a = 0; a < c; ++a) v -= u[static_cast<std::size_t>(a)] * r(a, c);
      u[static_cast<std::size_t>(c)] = v / r(c, c);
    }
    for (int c = 0; c < k; ++c) white[static_cast<std::size_t>(c)].push_back(u[static_cast<std::size_t>(c)]);
  }
  const auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  WhitenedLaw law;
  law.draws = draws;
  for (int c = 0; c < k; ++c) {
    const std::vector<double>& w = white[static_cast<std::size_t>(c)];
    law.mean.push_back(test::mean(w));
    law.variance.push_back(variance(w));
    law.ks_pvalue.push_back(ks_pvalue(w, phi));
    if (c > 0) law.correlation_with_first.push_back(correlation(white[0], w));
  }
  return law;
}

// The whitened components are standard normal and uncorrelated.
inline void expect_standard_normal(const WhitenedLaw& law) {
  const double se = 1.0 / std::sqrt(static_cast<double>(law.draws));
  for (std::size_t c = 0; c < law.mean.size(); ++c) {
    EXPECT_GT(law.ks_pvalue[c], 1e-3) << "component " << c + 1;
    EXPECT_NEAR(law.mean[c], 0.0, 4.0 * se) << "component " << c + 1;
    EXPECT_NEAR(law.variance[c], 1.0, 0.05) << "component " << c + 1;
  }
  for (std::size_t c = 0; c < law.correlation_with_first.size(); ++c) {
    EXPECT_NEAR(law.correlation_with_first[c], 0.0, 4.0 * se) << "components 1 and " << c + 2;
  }
}

// `draws` rows from `draw()` follow N(mean, cov).
inline void expect_normal_law(const std::function<std::vector<double>()>& draw,
                              const std::vector<double>& mean, const Square& cov,
                              int draws = 20000) {
  expect_standard_normal(whitened_law(draw, mean, cov, draws));
}

// Two whitened summaries that agree to `tol`: the same standardised result.
inline void expect_same_standardised_law(const WhitenedLaw& a, const WhitenedLaw& b, double tol) {
  ASSERT_EQ(a.mean.size(), b.mean.size());
  for (std::size_t c = 0; c < a.mean.size(); ++c) {
    EXPECT_NEAR(a.mean[c], b.mean[c], tol) << "component " << c + 1;
    EXPECT_NEAR(a.variance[c], b.variance[c], tol) << "component " << c + 1;
  }
  for (std::size_t c = 0; c < a.correlation_with_first.size(); ++c) {
    EXPECT_NEAR(a.correlation_with_first[c], b.correlation_with_first[c], tol)
        << "components 1 and " << c + 2;
  }
}

// The conditional law of (a, b) in the straight line y = a + b x + e,
// e ~ N(0, s2), under a flat prior: slope Sxy/Sxx with variance s2/Sxx,
// intercept ybar - b xbar with variance s2 (1/N + xbar^2/Sxx), covariance
// -s2 xbar/Sxx.  Formed from centred sums, so accurate whatever the scale
// of x.
struct LineLaw {
  std::vector<double> mean;
  Square cov;
};

inline LineLaw straight_line_law(const std::vector<double>& x, const std::vector<double>& y,
                                 double s2) {
  const double n = static_cast<double>(x.size());
  const double xbar = test::mean(x), ybar = test::mean(y);
  double sxx = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxx += (x[i] - xbar) * (x[i] - xbar);
    sxy += (x[i] - xbar) * (y[i] - ybar);
  }
  const double b = sxy / sxx;
  const double c = -s2 * xbar / sxx;
  return {{ybar - b * xbar, b}, Square(2, {s2 * (1.0 / n + xbar * xbar / sxx), c, c, s2 / sxx})};
}

}  // namespace zavok::test
