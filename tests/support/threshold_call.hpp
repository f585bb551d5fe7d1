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
#include <utility>
#include <vector>

#include "driver/zavok.h"
#include "platform/draws.hpp"
#include "platform/normal_distribution.hpp"
#include "platform/phi.hpp"
#include "support/seed.hpp"
#include "support/support.hpp"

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
  // Hyper-means mu[1..NCAT+1] and variances tau[2..NCAT] of item l.
  void set_prior(int64_t l, const std::vector<double>& mu, const std::vector<double>& tau) {
    for (int64_t k = 1; k <= ncat + 1; ++k) mean(l, k) = mu[static_cast<std::size_t>(k)];
    for (int64_t j = 2; j <= ncat; ++j) var(l, j - 1) = tau[static_cast<std::size_t>(j)];
  }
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

// The density at x of the normal of mean m and standard deviation s
// truncated to (lo, hi), its mass from PHI floored at 1e-7.
inline double tn_density(double x, double m, double s, double lo, double hi) {
  return e((x - m) / s) / s / floor_eps(PHI((hi - m) / s) - PHI((lo - m) / s));
}

// The prior and proposal part of the Metropolis-Hastings ratio of the
// hierarchical threshold move from c to n (1-based, outer bounds included):
// p(n) q(c | n) / (p(c) q(n | c)), with the prior
// p(x) = prod_j TN(x_j; mu_j, tau_j; x_{j-1}, x_{j+1}) and the proposal
// q(y | x) = prod_j TN(y_j; m_j(x), v_j; y_{j-1}, x_{j+1}),
// v_j = 1/(1/k + 1/tau_j), m_j(x) = v_j (x_j/k + mu_j/tau_j); 0 when n is
// not in q(. | c)'s support or c not in q(. | n)'s.
inline double prior_move_ratio(const std::vector<double>& c, const std::vector<double>& n,
                               const std::vector<double>& mu, const std::vector<double>& tau,
                               double k) {
  const int C = static_cast<int>(c.size()) - 2;
  double r = 1.0;
  for (int j = 2; j <= C; ++j) {
    if (!(n[j - 1] < n[j] && n[j] < c[j + 1] && c[j - 1] < c[j] && c[j] < n[j + 1])) return 0.0;
    const double v = 1.0 / (1.0 / k + 1.0 / tau[j]), s = std::sqrt(v), sigma = std::sqrt(tau[j]);
    const double mc = v * (c[j] / k + mu[j] / tau[j]), mn = v * (n[j] / k + mu[j] / tau[j]);
    const double prior_n = tn_density(n[j], mu[j], sigma, n[j - 1], n[j + 1]);
    const double prior_c = tn_density(c[j], mu[j], sigma, c[j - 1], c[j + 1]);
    const double forward = tn_density(n[j], mc, s, n[j - 1], c[j + 1]);
    const double reverse = tn_density(c[j], mn, s, c[j - 1], n[j + 1]);
    r = r * (prior_n * reverse) / (prior_c * forward);
  }
  return r;
}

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

// The uniform at which the truncated draw around `mean` with standard
// deviation s between lo and hi lands on `target` (to rounding).
inline double placing_uniform(double mean, double s, double lo, double hi, double target) {
  const double a = PHI((lo - mean) / s), b = PHI((hi - mean) / s);
  return (platform::normal_cdf((target - mean) / s) - a) / (b - a);
}

// The deviates of SAMPLECUTOFFGS's hyper-steps for item l that leave
// hyper-mean j at mu[j] and variance j at tau[j], to rounding, from the
// state that p holds before the call: the NCAT-1 proposal uniforms that
// place the hyper-means (each proposal normal around the mean of its
// threshold over the groups, with the variance tau_j/NGROUP, truncated
// between the proposal below and the hyper-mean above), the smallest
// decision uniform, the NCAT-1 chi-squares that place the variances (the
// sum of squares around the new hyper-mean over the deviate) and the
// NCAT-1 smallest decision uniforms: every proposal is accepted where its
// ratio is not 0.  The threshold move that follows then runs under a fixed
// prior.
inline std::vector<Deviate> pinned_hyper_steps(ThresholdCall& p, int l,
                                               const std::vector<double>& mu,
                                               const std::vector<double>& tau) {
  const int G = p.ngroup, C = p.ncat;
  std::vector<double> drawn = p.means(l);  // the hyper-means as the proposal leaves them
  std::vector<Deviate> out;
  for (int j = 2; j <= C; ++j) {
    double sum = 0.0;
    for (int g = 1; g <= G; ++g) sum += p.t(l, j, g);
    const double cbar = sum / G, s = std::sqrt(p.var(l, j - 1) / G);
    const double u = placing_uniform(cbar, s, drawn[j - 1], drawn[j + 1], mu[j]);
    EXPECT_TRUE(u > 0.0 && u < 1.0) << "hyper-mean " << j << " cannot be placed at " << mu[j];
    out.push_back(U(u));
    drawn[j] = truncated(cbar, s, drawn[j - 1], drawn[j + 1], u);
  }
  out.push_back(U(1e-300));
  for (int j = 2; j <= C; ++j) {
    double ss = 0.0;
    for (int g = 1; g <= G; ++g) ss += (p.t(l, j, g) - drawn[j]) * (p.t(l, j, g) - drawn[j]);
    out.push_back(Chi(ss / tau[j]));
  }
  for (int j = 2; j <= C; ++j) out.push_back(U(1e-300));
  return out;
}

// The persons of one group in a law test: predictors and categories.
struct GroupData {
  std::vector<double> eta;
  std::vector<int> cat;
};

// The model's density, up to a constant, of one group's free thresholds
// c[2..NCAT] between the outer bounds c[1] and c[NCAT+1]: the likelihood of
// the group's persons times prod_j TN(c_j; mu_j, tau_j; c_{j-1}, c_{j+1}),
// each threshold's normal truncated between its neighbours.  Exact normal
// distribution function; 0 outside the ordered thresholds.
inline double threshold_density(const std::vector<double>& c, const std::vector<double>& mu,
                                const std::vector<double>& tau, const GroupData& data) {
  const int C = static_cast<int>(c.size()) - 2;
  for (int k = 1; k <= C; ++k) {
    if (!(c[k] < c[k + 1])) return 0.0;
  }
  double log_d = 0.0;
  for (int j = 2; j <= C; ++j) {
    const double sd = std::sqrt(tau[j]), z = (c[j] - mu[j]) / sd;
    log_d += -0.5 * z * z - std::log(platform::normal_cdf((c[j + 1] - mu[j]) / sd) -
                                     platform::normal_cdf((c[j - 1] - mu[j]) / sd));
  }
  double d = std::exp(log_d);
  for (std::size_t i = 0; i < data.eta.size(); ++i) {
    const int k = data.cat[i];
    d *= platform::normal_cdf(data.eta[i] - c[k]) - platform::normal_cdf(data.eta[i] - c[k + 1]);
  }
  return d;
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

// Uniform deviates strictly inside (0,1) for scripts.
class Uniforms {
 public:
  explicit Uniforms(uint64_t s) : rng_(s) {}
  double operator()() { return (static_cast<double>(rng_() >> 11) + 0.5) * 0x1p-53; }

 private:
  std::mt19937_64 rng_;
};

// The law of one group's free thresholds (NCAT = 2 or 3) between the outer
// bounds lo and hi, threshold_density: draws by rejection from the uniform
// law on the ordered thresholds, and the distribution function of each free
// threshold by quadrature.
class GroupThresholdLaw {
 public:
  GroupThresholdLaw(int ncat, double lo, double hi, std::vector<double> mu, std::vector<double> tau,
                    GroupData data)
      : ncat_(ncat),
        lo_(lo),
        hi_(hi),
        mu_(std::move(mu)),
        tau_(std::move(tau)),
        data_(std::move(data)) {
    // The largest density on a grid, with room for what lies between.
    const int n = 200;
    for (int a = 0; a <= n; ++a) {
      for (int b = a; b <= (ncat_ == 3 ? n : a); ++b) {
        top_ = std::max(top_, (*this)({at(a, n), at(b, n)}));
      }
    }
    top_ *= 1.5;
  }

  // The density at free thresholds x (x[0] = threshold 2).
  double operator()(const std::vector<double>& x) const {
    std::vector<double> c = {0.0, lo_};
    c.insert(c.end(), x.begin(), x.begin() + (ncat_ - 1));
    c.push_back(hi_);
    return threshold_density(c, mu_, tau_, data_);
  }

  // Thresholds 1 to NCAT+1 of one draw.
  std::vector<double> draw(Uniforms& u) const {
    for (;;) {
      std::vector<double> x = {lo_ + (hi_ - lo_) * u(), lo_ + (hi_ - lo_) * u()};
      if (ncat_ == 3 && x[0] > x[1]) std::swap(x[0], x[1]);
      const double d = (*this)(x);
      EXPECT_LE(d, top_) << "the rejection bound is too low";
      if (u() * top_ < d) {
        std::vector<double> c = {lo_, x[0]};
        if (ncat_ == 3) c.push_back(x[1]);
        c.push_back(hi_);
        return c;
      }
    }
  }

  int ncat() const { return ncat_; }
  double lo() const { return lo_; }
  double hi() const { return hi_; }
  // The hyper-means 1 to NCAT+1 (the outer bounds at both ends) and the
  // variances 2 to NCAT.
  std::vector<double> means() const {
    std::vector<double> m = mu_;
    m.resize(static_cast<std::size_t>(ncat_) + 2);
    m[1] = lo_;
    m[static_cast<std::size_t>(ncat_) + 1] = hi_;
    return m;
  }
  const std::vector<double>& variances() const { return tau_; }
  const GroupData& data() const { return data_; }

  // The distribution function of free threshold j.
  GridCdf marginal(int j) const {
    if (ncat_ == 2) return GridCdf([this](double x) { return (*this)({x}); }, lo_, hi_, 4000);
    return GridCdf(
        [this, j](double x) {
          // The other threshold integrated out by the midpoint rule.
          const double from = j == 2 ? x : lo_, to = j == 2 ? hi_ : x;
          const int n = 400;
          double sum = 0.0;
          for (int k = 0; k < n; ++k) {
            const double y = from + (to - from) * (k + 0.5) / n;
            sum += j == 2 ? (*this)({x, y}) : (*this)({y, x});
          }
          return sum * (to - from) / n;
        },
        lo_, hi_, 2000);
  }

 private:
  double at(int k, int n) const { return lo_ + (hi_ - lo_) * (k + 0.5) / (n + 1); }

  int ncat_;
  double lo_, hi_;
  std::vector<double> mu_, tau_;
  GroupData data_;
  double top_ = 0.0;
};

// The arrays of a law test: `items` items and `groups` groups that each
// hold the law's persons, every group's thresholds a draw from the law, the
// hyper-means and variances at the law's, the hyper-means bounded by the
// outer bounds.
inline ThresholdCall law_test_call(const GroupThresholdLaw& law, int32_t items, int32_t groups,
                                   Uniforms& u) {
  const GroupData& data = law.data();
  const int per_group = static_cast<int>(data.eta.size());
  ThresholdCall p(per_group * groups, items, law.ncat(), groups);
  p.groupsize.assign(groups, per_group);
  p.theta.clear();
  for (int g = 1; g <= groups; ++g) p.theta.insert(p.theta.end(), data.eta.begin(), data.eta.end());
  for (int l = 1; l <= items; ++l) {
    for (int g = 1; g <= groups; ++g) {
      p.set_thresholds(l, g, law.draw(u));
      for (int i = 1; i <= per_group; ++i) p.x((g - 1) * per_group + i, l) = data.cat[i - 1];
    }
    p.set_prior(l, law.means(), law.variances());
  }
  return p;
}

// The laws of the threshold moves' law tests: one free threshold between
// outer bounds at +-1, with and without persons, and two free thresholds
// between outer bounds at +-1.2, where the truncation masses move with the
// neighbours.
inline std::vector<std::pair<const char*, GroupThresholdLaw>> threshold_law_cases() {
  const std::vector<double> eta = {-1.2, -0.4, 0.3, 0.9, 1.6};
  const GroupData nobody, five{eta, {1, 1, 2, 1, 2}}, five3{eta, {1, 2, 2, 3, 2}};
  const std::vector<double> mu2 = {0, 0, 0.0}, tau2 = {0, 0, 0.25};
  const std::vector<double> mu3 = {0, 0, -0.4, 0.4}, tau3 = {0, 0, 0.3, 0.3};
  return {{"two categories, five persons", {2, -1.0, 1.0, mu2, tau2, five}},
          {"three categories, no persons", {3, -1.2, 1.2, mu3, tau3, nobody}},
          {"three categories, five persons", {3, -1.2, 1.2, mu3, tau3, five3}}};
}

// Threshold j of every item in every group.
inline std::vector<double> thresholds_at(ThresholdCall& p, int j) {
  std::vector<double> x;
  for (int l = 1; l <= p.nitem; ++l) {
    for (int g = 1; g <= p.ngroup; ++g) x.push_back(p.t(l, j, g));
  }
  return x;
}

// Every free threshold of every item and group follows its marginal under
// the law (Kolmogorov-Smirnov).
inline void expect_thresholds_follow(ThresholdCall& p, const GroupThresholdLaw& law) {
  for (int j = 2; j <= law.ncat(); ++j) {
    const std::vector<double> x = thresholds_at(p, j);
    const GridCdf marginal = law.marginal(j);
    EXPECT_GT(ks_pvalue(x, marginal), 1e-3)
        << "threshold " << j << ": KS distance " << ks_distance(x, marginal);
  }
}

}  // namespace zavok::test
