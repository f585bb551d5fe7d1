// The arrays of one call of a threshold sampler of the graded response
// model, and the model's formulas written out for the tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "driver/draws.hpp"
#include "driver/phi.hpp"
#include "driver/zavok.h"
#include "support/seed.hpp"

namespace zavok::test {

inline constexpr double kEps = 1.0000000116860974e-07;
inline double floor_eps(double x) { return x > kEps ? x : kEps; }

// Every argument of SAMPLECUTOFFGS, SAMPLECUTOFF and SAMPLECUTOFFN: one
// group holding everybody, categories 1, discriminations 1, abilities 0,
// evenly spaced thresholds, KSD 0.05, CUTOFFVAR 0.2, CUTOFFMEAN a copy of
// group 1's thresholds, CUTOFFMEANSD 0.05 and the outputs filled with -1.
struct ThresholdCall {
  int32_t nperson, nitem, ncat, ngroup;
  std::vector<double> xtrue, discr, cutoff, theta, groupsize, cutoffacc, ksd, cutoffvar, rrdesign,
      llk, cutoffmean, cutoffmeanacc, cutoffmeansd, cutoffvaracc;

  ThresholdCall(int32_t np, int32_t ni, int32_t nc, int32_t ng)
      : nperson(np), nitem(ni), ncat(nc), ngroup(ng) {
    const auto n = [](int64_t v) { return static_cast<std::size_t>(v > 0 ? v : 0); };
    xtrue.assign(n(int64_t{np} * ni), 1.0);
    discr.assign(n(int64_t{ng} * ni), 1.0);
    cutoff.assign(n(int64_t{ni} * (nc + 1) * ng), 0.0);
    for (int g = 1; g <= ng; ++g) {
      for (int l = 1; l <= ni; ++l) {
        for (int k = 1; k <= nc + 1; ++k) t(l, k, g) = -3.0 + 6.0 * (k - 1) / nc;
      }
    }
    theta.assign(n(np), 0.0);
    groupsize.assign(n(ng), 0.0);
    if (ng >= 1) groupsize[0] = np;
    cutoffacc.assign(n(int64_t{ng} * ni), -1.0);
    ksd.assign(n(int64_t{ng} * ni), 0.05000000074505806);
    cutoffvar.assign(n(int64_t{ni} * (nc - 1)), 0.20000000298023224);
    rrdesign.assign(n((int64_t{np} + 3) * ni), 0.0);
    llk.assign(n(int64_t{ni} * ng), -1.0);
    cutoffmean.assign(n(int64_t{ni} * (nc + 1)), 0.0);
    for (int l = 1; l <= ni; ++l) {
      for (int k = 1; k <= nc + 1; ++k) mean(l, k) = t(l, k, 1);
    }
    cutoffmeanacc.assign(n(int64_t{ni} * (nc - 1)), -1.0);
    cutoffmeansd.assign(n(ni), 0.05000000074505806);
    cutoffvaracc.assign(n(ni), -1.0);
  }

  double& t(int64_t l, int64_t k, int64_t g) {
    return cutoff[(l - 1) + ((k - 1) + (g - 1) * (ncat + 1)) * nitem];
  }
  double& x(int64_t i, int64_t l) { return xtrue[(i - 1) + (l - 1) * nperson]; }
  double& a(int64_t g, int64_t l) { return discr[(g - 1) + (l - 1) * ngroup]; }
  double& acc(int64_t g, int64_t l) { return cutoffacc[(g - 1) + (l - 1) * ngroup]; }
  double& k(int64_t g, int64_t l) { return ksd[(g - 1) + (l - 1) * ngroup]; }
  double& var(int64_t l, int64_t j) { return cutoffvar[(l - 1) + (j - 1) * nitem]; }
  double& mark(int64_t i, int64_t l) { return rrdesign[(i - 1) + (l - 1) * (nperson + 3)]; }
  double& ll(int64_t l, int64_t g) { return llk[(l - 1) + (g - 1) * nitem]; }
  double& mean(int64_t l, int64_t k) { return cutoffmean[(l - 1) + (k - 1) * nitem]; }
  double& meanacc(int64_t l, int64_t j) { return cutoffmeanacc[(l - 1) + (j - 1) * nitem]; }
  void design(double p1, double p2) {
    rrdesign[nperson + 1] = p1;
    rrdesign[nperson + 2] = p2;
  }
  double p1() const { return rrdesign[nperson + 1]; }
  double p2() const { return rrdesign[nperson + 2]; }
  void set_thresholds(int64_t l, int64_t g, const std::vector<double>& v) {
    for (std::size_t c = 0; c < v.size(); ++c) t(l, static_cast<int64_t>(c) + 1, g) = v[c];
  }
  // Thresholds of item l in group g, 1-based (entry 0 unused).
  std::vector<double> row(int64_t l, int64_t g) {
    std::vector<double> v(static_cast<std::size_t>(ncat) + 2, 0.0);
    for (int64_t c = 1; c <= ncat + 1; ++c) v[static_cast<std::size_t>(c)] = t(l, c, g);
    return v;
  }
  // Hyper-means of item l, 1-based.
  std::vector<double> means(int64_t l) {
    std::vector<double> v(static_cast<std::size_t>(ncat) + 2, 0.0);
    for (int64_t c = 1; c <= ncat + 1; ++c) v[static_cast<std::size_t>(c)] = mean(l, c);
    return v;
  }

  void samplecutoffgs() {
    SAMPLECUTOFFGS(xtrue.data(), discr.data(), cutoff.data(), theta.data(), &nperson, &nitem, &ncat,
                   &ngroup, groupsize.data(), cutoffacc.data(), ksd.data(), cutoffvar.data(),
                   rrdesign.data(), llk.data(), cutoffmean.data());
  }
  void samplecutoff() {
    SAMPLECUTOFF(xtrue.data(), discr.data(), cutoff.data(), theta.data(), &nperson, &nitem, &ncat,
                 &ngroup, groupsize.data(), cutoffacc.data(), ksd.data(), cutoffvar.data(),
                 rrdesign.data(), llk.data());
  }
  void samplecutoffn() {
    double unused = 0.0;
    SAMPLECUTOFFN(xtrue.data(), discr.data(), cutoff.data(), theta.data(), &nperson, &nitem, &ncat,
                  &ngroup, groupsize.data(), cutoffacc.data(), ksd.data(), cutoffvar.data(),
                  rrdesign.data(), llk.data(), cutoffmeanacc.data(), cutoffmeansd.data(),
                  cutoffvaracc.data(), &unused, cutoffmean.data());
  }
};

// A one-group problem with random abilities, discriminations, categories,
// ordered thresholds and randomized cells, for comparing routines call for
// call.
inline ThresholdCall random_single_group_problem(uint32_t seed, int32_t np, int32_t ni,
                                                 int32_t nc) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  ThresholdCall p(np, ni, nc, 1);
  for (double& v : p.theta) v = -2.0 + 4.0 * unit(rng);
  for (double& v : p.discr) v = 0.5 + unit(rng);
  for (double& v : p.xtrue) v = 1.0 + std::floor(nc * unit(rng));
  for (int l = 1; l <= ni; ++l) {
    double c = -3.0 - unit(rng);
    for (int k = 1; k <= nc + 1; ++k) {
      p.t(l, k, 1) = c;
      c += 0.3 + 1.2 * unit(rng);
    }
    p.k(1, l) = 0.05 + 0.4 * unit(rng);
    for (int i = 1; i <= np; ++i) p.mark(i, l) = unit(rng) < 0.2 ? 1.0 : 0.0;
  }
  p.design(0.8, 0.3);
  return p;
}

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// With one group the alternative samplers make SAMPLECUTOFFGS's flat-prior
// move: from the same problem and seed, `calls` calls of each leave the same
// thresholds, acceptance indicators, log-likelihoods and generator state,
// with moves both accepted and rejected.  Returns the alternative's arrays.
inline ThresholdCall expect_flat_prior_move_of_gs(const ThresholdCall& problem,
                                                  void (ThresholdCall::*alternative)(), uint64_t s,
                                                  int calls = 15) {
  ThresholdCall gs = problem, alt = problem;
  double accepted = 0.0;
  seed(s);
  for (int call = 0; call < calls; ++call) {
    gs.samplecutoffgs();
    for (double a : gs.cutoffacc) accepted += a;
  }
  const double next_gs = platform::thread_generator().uniform();
  seed(s);
  for (int call = 0; call < calls; ++call) (alt.*alternative)();
  const double next_alt = platform::thread_generator().uniform();
  EXPECT_TRUE(same_bits(alt.cutoff, gs.cutoff)) << "seed " << s;
  EXPECT_TRUE(same_bits(alt.cutoffacc, gs.cutoffacc));
  EXPECT_TRUE(same_bits(alt.llk, gs.llk));
  EXPECT_EQ(next_alt, next_gs);
  EXPECT_GT(accepted, 0.0);
  EXPECT_LT(accepted, static_cast<double>(calls) * problem.nitem);
  return alt;
}

// Two items of three categories, two groups of two persons, distinct
// thresholds, discriminations and proposal scales, one randomized cell per
// item (p1 = 0.7, p2 = 0.4).
inline ThresholdCall two_item_two_group_problem() {
  ThresholdCall p(4, 2, 3, 2);
  p.groupsize = {2.0, 2.0};
  p.set_thresholds(1, 1, {-3.0, -0.5, 0.5, 3.0});
  p.set_thresholds(1, 2, {-3.0, -0.3, 0.8, 3.0});
  p.set_thresholds(2, 1, {-2.5, -1.0, 0.2, 2.5});
  p.set_thresholds(2, 2, {-2.5, -0.6, 0.9, 2.5});
  p.a(1, 1) = 1.1;
  p.a(2, 1) = 0.9;
  p.a(1, 2) = 0.7;
  p.a(2, 2) = 1.3;
  p.k(1, 1) = 0.05;
  p.k(2, 1) = 0.2;
  p.k(1, 2) = 0.1;
  p.k(2, 2) = 0.3;
  p.theta = {-0.8, 0.6, 0.2, 1.4};
  p.xtrue = {1.0, 3.0, 2.0, 3.0, 2.0, 2.0, 1.0, 3.0};
  p.design(0.7, 0.4);
  p.mark(2, 1) = 1.0;
  p.mark(3, 2) = 1.0;
  return p;
}

// P(t): the probability of category c at predictor eta.
inline double category_p(double eta, const std::vector<double>& t, int c) {
  return PHI(eta - t[c]) - PHI(eta - t[c + 1]);
}

// The truncated normal draw by inversion, from the uniform u.
inline double truncated(double mean, double s, double lo, double hi, double u) {
  const double a = PHI((lo - mean) / s), b = PHI((hi - mean) / s);
  return mean + s * inverse_phi(clamp_probability(a + (b - a) * u));
}

// The normal kernel exp(-(x^2/2)).
inline double e(double x) { return std::exp(-(0.5 * x * x)); }

// The likelihood ratio prod P(n)/P(c) and the log-likelihood at c of
// persons first..last of item l in group g; `floored` floors P(c) at 1e-7.
struct PersonTerms {
  double lambda = 1.0, llk = 0.0;
};

inline PersonTerms person_terms(ThresholdCall& p, int l, int g, int first, int last,
                                const std::vector<double>& c, const std::vector<double>& n,
                                bool floored) {
  PersonTerms r;
  for (int i = first; i <= last; ++i) {
    const double eta = p.a(g, l) * p.theta[i - 1];
    const int cat = static_cast<int>(p.x(i, l));
    const double pn = category_p(eta, n, cat);
    double pc = category_p(eta, c, cat);
    if (floored) pc = floor_eps(pc);
    r.lambda = r.lambda * (pn / pc);
    r.llk += std::log(p.mark(i, l) != 0.0 ? p.p1() * pc + (1.0 - p.p1()) * p.p2() : pc);
  }
  return r;
}

// The distribution function of a density on [lo, hi], by the trapezoid rule
// on a fine grid, with its inverse.
class GridCdf {
 public:
  GridCdf(const std::function<double(double)>& density, double lo, double hi, int cells = 20000)
      : lo_(lo), hi_(hi), cdf_(static_cast<std::size_t>(cells) + 1, 0.0) {
    double prev = density(lo);
    for (int k = 1; k <= cells; ++k) {
      const double d = density(lo + (hi - lo) * k / cells);
      cdf_[k] = cdf_[k - 1] + 0.5 * (prev + d);
      prev = d;
    }
    for (double& v : cdf_) v /= cdf_.back();
  }
  double operator()(double x) const {
    if (x <= lo_) return 0.0;
    if (x >= hi_) return 1.0;
    const double pos = (x - lo_) / (hi_ - lo_) * cells();
    const auto k = static_cast<std::size_t>(pos);
    return cdf_[k] + (pos - static_cast<double>(k)) * (cdf_[k + 1] - cdf_[k]);
  }
  double quantile(double u) const {
    const auto it = std::lower_bound(cdf_.begin(), cdf_.end(), u);
    const auto k = static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - cdf_.begin(), 1));
    const double f = (u - cdf_[k - 1]) / (cdf_[k] - cdf_[k - 1]);
    return lo_ + (hi_ - lo_) * (static_cast<double>(k - 1) + f) / cells();
  }

 private:
  double cells() const { return static_cast<double>(cdf_.size() - 1); }
  double lo_, hi_;
  std::vector<double> cdf_;
};

}  // namespace zavok::test
