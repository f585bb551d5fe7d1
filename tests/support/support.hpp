// Shared test support: scripted deviates, seeds and distribution checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "platform/random.hpp"
#include "support/seed.hpp"

namespace zavok::test {

using platform::Deviate;
using platform::DeviateKind;
using platform::DeviateRecorder;
using platform::DeviateScript;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Entries of a deviate script.
inline Deviate U(double v) { return {DeviateKind::uniform, v, kNaN}; }
inline Deviate N(double v) { return {DeviateKind::normal, v, kNaN}; }
inline Deviate Chi(double v) { return {DeviateKind::chi_square, v, kNaN}; }
inline Deviate Gam(double v) { return {DeviateKind::gamma, v, kNaN}; }

// ---------------------------------------------------------------------------
// Distribution checks.  With fixed seeds the outcome is deterministic; the
// thresholds only need to reject a wrong law with overwhelming power.

// The one-sample Kolmogorov-Smirnov distance between the empirical
// distribution of `x` and the continuous distribution function `cdf`.
inline double ks_distance(std::vector<double> x, const std::function<double(double)>& cdf) {
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double f = cdf(x[i]);
    d = std::max({d, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
  }
  return d;
}

// Two-sided p-value of the one-sample Kolmogorov-Smirnov test of `x`
// against the continuous distribution function `cdf`.
inline double ks_pvalue(std::vector<double> x, const std::function<double(double)>& cdf) {
  const double n = static_cast<double>(x.size());
  const double d = ks_distance(std::move(x), cdf);
  const double sn = std::sqrt(n);
  const double lambda = (sn + 0.12 + 0.11 / sn) * d;
  if (lambda < 0.2) return 1.0;
  double p = 0.0;
  for (int k = 1; k <= 100; ++k) {
    const double term = std::exp(-2.0 * k * k * lambda * lambda);
    p += (k % 2 == 1 ? 2.0 : -2.0) * term;
    if (term < 1e-16) break;
  }
  return std::clamp(p, 0.0, 1.0);
}

// p-value of Pearson's chi-square test of counts against probabilities
// (cells with expected count below 5 are pooled into their neighbour).
inline double chi_square_pvalue(const std::vector<double>& counts,
                                const std::vector<double>& probabilities) {
  const double n = std::accumulate(counts.begin(), counts.end(), 0.0);
  double stat = 0.0, o = 0.0, e = 0.0;
  int cells = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    o += counts[i];
    e += n * probabilities[i];
    if (e >= 5.0 || i + 1 == counts.size()) {
      if (e > 0.0) {
        stat += (o - e) * (o - e) / e;
        ++cells;
      }
      o = e = 0.0;
    }
  }
  if (cells < 2) return 1.0;
  boost::math::chi_squared dist(cells - 1);
  return boost::math::cdf(boost::math::complement(dist, stat));
}

inline double mean(const std::vector<double>& x) {
  return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

inline double variance(const std::vector<double>& x) {
  const double m = mean(x);
  double s = 0.0;
  for (double v : x) s += (v - m) * (v - m);
  return s / static_cast<double>(x.size() - 1);
}

inline double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double ma = mean(a), mb = mean(b);
  double sab = 0.0, saa = 0.0, sbb = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

}  // namespace zavok::test
