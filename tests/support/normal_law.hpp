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

// `draws` rows from `draw()` follow N(mean, cov): whitened by the upper
// Cholesky factor R of cov (u R = x - mean), their components are standard
// normal (Kolmogorov-Smirnov, mean and variance) and uncorrelated.
inline void expect_normal_law(const std::function<std::vector<double>()>& draw,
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
  const double se = 1.0 / std::sqrt(static_cast<double>(draws));
  for (int c = 0; c < k; ++c) {
    const std::vector<double>& w = white[static_cast<std::size_t>(c)];
    EXPECT_GT(ks_pvalue(w, phi), 1e-3) << "component " << c + 1;
    EXPECT_NEAR(test::mean(w), 0.0, 4.0 * se) << "component " << c + 1;
    EXPECT_NEAR(variance(w), 1.0, 0.05) << "component " << c + 1;
  }
  for (int c = 1; c < k; ++c) {
    EXPECT_NEAR(correlation(white[0], white[static_cast<std::size_t>(c)]), 0.0, 4.0 * se)
        << "components 1 and " << c + 1;
  }
}

}  // namespace zavok::test
