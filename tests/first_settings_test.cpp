// The first settings of the README, one per design: started from the neutral
// start values that a host passes, each recovers the simulated truth on the
// scale that its identification rule fixes, and nothing drifts.
//
// Every tolerance comes from the data.  The item parameters are compared in
// units of their posterior standard deviations where a trace holds them
// (one group), else of their standard errors at the truth with the
// abilities known; graded items in several groups under rule 1, whose unit
// drifts, come out about 9 of these units off.  The abilities and testlet
// effects are compared with the posterior variance that the test
// information gives, and the structural parameters and the testlet variance
// with their posterior standard deviations from the traces.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/linear_algebra.hpp"
#include "support/problem.hpp"
#include "support/simulate.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// ---------------------------------------------------------------------------
// The designs and the first setting of each, as the README's table gives
// them.

enum class Items { dichotomous, graded };

struct Design {
  const char* name;
  Items items;
  int groups;      // measurement groups
  bool two_level;  // persons in schools: random intercept and slope, a school covariate
  bool testlets;   // two testlets of five items from item 1
};

// The option cells that differ between the rows: IDENTRULE and COMMONVAR.
// Every row has MEAN0 0, SD0 1, CLAMP 0, BURNIN a fifth of NITER, IMPUTE 0
// and FIXDISCR 0.
struct Setting {
  int identrule, commonvar;
};

Setting first_setting(const Design& d) {
  // Graded items in several groups: rule 1 leaves the unit to the
  // structural model and the discriminations drift; rule 2 holds every
  // group's discriminations at geometric mean 1.
  if (d.items == Items::graded && d.groups > 1) return {2, d.two_level ? 1 : 0};
  // Dichotomous items in several groups: rule 1 holds every group's item
  // parameters; COMMONVAR 1 would turn it into a rescaling of the
  // abilities, under which an extreme item drifts.
  if (d.groups > 1) return {1, 0};
  // One group: rule 1 standardises the abilities.
  return {1, d.two_level ? 1 : 0};
}

// One group under rule 1 gives the standardised scale of the abilities; the
// other rows the scale of the item parameters: every group's
// discriminations with geometric mean 1, its difficulties (graded: second
// free thresholds) with mean 0.  The simulation draws the items on that
// scale.
bool standardised_scale(const Design& d) { return d.groups == 1; }

constexpr int kIterations = 1000;
constexpr int kBurnin = kIterations / 5;
constexpr int kItems = 15;
constexpr int kCategories = 4;
constexpr int kTestlets = 2;
constexpr int kTestletSize = 5;
constexpr double kTestletVariance = 0.5;
constexpr int kSchools = 24, kPerSchool = 25;

// ---------------------------------------------------------------------------
// The call a host makes under the first setting, on simulated data.

struct Estimation {
  Design design;
  Problem p;
  Truth truth;                 // items and abilities, on the stated scale
  Simulator::TwoLevel level2;  // structural parameters, on the stated scale
  std::vector<double> effect;  // testlet effects, NPERSON x kTestlets, on the stated scale
  double testletvar = 0.0;
};

// The testlet of item k (0-based), or -1.
int testlet_of(const Estimation& r, int k) {
  return r.design.testlets && k < kTestlets * kTestletSize ? k / kTestletSize : -1;
}

double effect_of(const Estimation& r, int i, int k) {
  const int c = testlet_of(r, k);
  return c < 0 ? 0.0 : r.effect[static_cast<std::size_t>(i + c * r.p.nperson)];
}

// The option row.
void set_options(Problem& p, const Setting& s) {
  p.option(1) = 0.0;  // MEAN0
  p.option(2) = 1.0;  // SD0
  p.option(3) = s.identrule;
  p.option(4) = 0.0;  // CLAMP
  p.option(5) = kBurnin;
  p.option(6) = 0.0;  // IMPUTE
  p.option(7) = s.commonvar;
  p.option(8) = 0.0;  // FIXDISCR
}

// Start thresholds of every item in every group: outer bounds -inf and
// +inf, the free thresholds evenly from -1 to 1 (0 when there is one).
void neutral_thresholds(Problem& p) {
  const int ni = p.nitem, nc = p.ncat;
  for (int g = 0; g < p.ngroup; ++g) {
    for (int c = 1; c <= nc + 1; ++c) {
      const double v = c == 1        ? -HUGE_VAL
                       : c == nc + 1 ? HUGE_VAL
                       : nc == 2     ? 0.0
                                     : -1.0 + 2.0 * (c - 2) / (nc - 2);
      for (int k = 0; k < ni; ++k) p.cutoff[k + (c - 1) * ni + g * (nc + 1) * ni] = v;
    }
  }
}

// Dichotomous responses with testlet effects, Z = a (theta - u) - b + e, and
// the testlet sizes in rows 1 to NTESTLET of column 1 of TESTLETTRACE.
// NPERSON is below NITER, so the effects start from the person columns
// (zeros) and their means come back there.
void testlet_responses(Estimation& r, Simulator& sim) {
  Problem& p = r.p;
  r.effect.assign(static_cast<std::size_t>(kTestlets * p.nperson), 0.0);
  for (double& u : r.effect) u = std::sqrt(kTestletVariance) * sim.normal();
  r.testletvar = kTestletVariance;
  for (int i = 0; i < p.nperson; ++i) {
    for (int k = 0; k < p.nitem; ++k) {
      const double x = r.truth.theta[i] - effect_of(r, i, k);
      const double z = r.truth.discr[k] * x - r.truth.diff[k] + sim.normal();
      p.resp(i + 1, k + 1) = z > 0.0 ? 1.0 : 0.0;
    }
  }
  for (int c = 0; c < kTestlets; ++c) p.testlettrace[c] = kTestletSize;
}

// The level-2 coefficients and the variances of the two-level model as the
// sample realised them, which the posterior follows rather than the
// generating values: the regression of the schools' intercepts on their
// covariate and the mean of their slopes; the covariance of the schools'
// deviations from their level-2 equations and the mean square of the
// persons' residuals.
void realised_level2(Simulator::TwoLevel& m, const Problem& p) {
  const int J = p.nlevel2;
  const std::vector<double> w(p.wlevel2.begin(), p.wlevel2.begin() + J);
  const double mw = mean(w), mb0 = mean(m.b0);
  double swb = 0.0, sww = 0.0;
  for (int j = 0; j < J; ++j) {
    swb += (w[j] - mw) * (m.b0[j] - mb0);
    sww += (w[j] - mw) * (w[j] - mw);
  }
  double s00 = 0.0, s01 = 0.0, s11 = 0.0, ss = 0.0;
  for (int j = 0; j < J; ++j) {
    const double u0 = m.b0[j] - m.g0 - m.gc * w[j], u1 = m.b1[j] - m.g1;
    s00 += u0 * u0;
    s01 += u0 * u1;
    s11 += u1 * u1;
    for (int i = j * kPerSchool; i < (j + 1) * kPerSchool; ++i) {
      const double e = m.theta[i] - m.b0[j] - m.b1[j] * p.xrandom[i] - m.alpha * p.xfixed[i];
      ss += e * e;
    }
  }
  m.t00 = s00 / J;
  m.t01 = s01 / J;
  m.t11 = s11 / J;
  m.sigma2 = ss / p.nperson;
  m.gc = swb / sww;
  m.g0 = mb0 - m.gc * mw;
  m.g1 = mean(m.b1);
}

// The truth on the standardised scale theta* = (theta - m)/s, every other
// parameter mapped so that the model stays the same.
void standardise_truth(Estimation& r) {
  Truth& t = r.truth;
  const double m = mean(t.theta), s = std::sqrt(variance(t.theta));
  const int ni = r.p.nitem, nc = r.p.ncat;
  for (int k = 0; k < ni; ++k) {
    const double a = t.discr[k];
    t.discr[k] = a * s;
    if (r.design.items == Items::dichotomous) {
      t.diff[k] -= a * m;
    } else {
      for (int c = 2; c <= nc; ++c) t.cutoff[k + (c - 1) * ni] -= a * m;
    }
  }
  for (double& v : t.theta) v = (v - m) / s;
  for (double& u : r.effect) u /= s;
  r.testletvar /= s * s;
  Simulator::TwoLevel& l = r.level2;
  l.g0 = (l.g0 - m) / s;
  l.gc /= s;
  l.g1 /= s;
  l.alpha /= s;
  l.sigma2 /= s * s;
  l.t00 /= s * s;
  l.t01 /= s * s;
  l.t11 /= s * s;
}

// Sizes, layouts, data, start values and the option row of one design.
// Problem::allocate gives the neutral start values: discriminations 1,
// difficulties 0, abilities 0, BETA, ALPHA and GAMMA 0, SIGMA2 1, TPREC the
// identity; graded items get neutral_thresholds.
Estimation build(const Design& d, uint64_t seed) {
  Estimation r{d, Problem{}, Truth{}, Simulator::TwoLevel{}, {}, 0.0};
  Problem& p = r.p;
  p.ncat = d.items == Items::dichotomous ? 1 : kCategories;
  p.ngroup = d.groups;
  p.nitem = kItems;
  p.niter = kIterations;
  p.ntestlet = d.testlets ? kTestlets : 0;
  Simulator sim(seed);
  const std::vector<double>* theta = nullptr;
  if (d.two_level) {
    // Persons school after school; with several measurement groups the
    // schools nest in them.  STRUCTDIM (1, 1, 1, 3): a random intercept and
    // a random slope, one fixed covariate, a school covariate on the
    // intercept (WSELECT (1, 0)).
    r.level2 = sim.two_level(p, kSchools, kPerSchool);
    realised_level2(r.level2, p);
    theta = &r.level2.theta;
  } else {
    // No structural model: STRUCTDIM 0, a fixed intercept ALPHA(1), the
    // mean of the abilities; the level-2 groups are the measurement groups
    // (GSIZE2 = GROUPSIZE, which the simulation sets).
    p.nperson = d.groups == 1 ? 500 : 200 * d.groups;
    p.nlevel2 = d.groups;
    p.allocate();
  }
  const bool items_scale = !standardised_scale(d);
  if (d.items == Items::dichotomous) {
    r.truth = sim.dichotomous(p, 0.6, 1.6, theta, 0.1, items_scale);
    if (d.testlets) testlet_responses(r, sim);
  } else {
    r.truth = sim.graded(p, 0.6, 1.6, 0.1, items_scale, HUGE_VAL, theta);
    neutral_thresholds(p);
  }
  set_options(p, first_setting(d));
  if (standardised_scale(d)) standardise_truth(r);
  return r;
}

// Whether every category of every graded item holds a response.  With one
// group a category that nobody chose leaves nothing between its two
// thresholds: they meet, and the joint threshold move, which keeps them in
// order, can then shift them only by their gap, so they stay where they
// met.  (With several groups the between-group prior holds them apart as
// long as some group uses the category.)  The settings promise nothing for
// such data.
bool every_category_used(const Problem& p) {
  if (p.ncat == 1) return true;
  for (int k = 1; k <= p.nitem; ++k) {
    std::vector<int> count(static_cast<std::size_t>(p.ncat + 1), 0);
    for (int i = 1; i <= p.nperson; ++i) {
      ++count[static_cast<std::size_t>(p.response[(i - 1) + (k - 1) * p.nperson])];
    }
    if (std::find(count.begin() + 1, count.end(), 0) != count.end()) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// What the data say: Fisher information at the truth.

const boost::math::normal kNormal;

double density(double x) { return std::isfinite(x) ? boost::math::pdf(kNormal, x) : 0.0; }
double below(double x) {
  return std::isfinite(x) ? boost::math::cdf(kNormal, x) : (x > 0.0 ? 1.0 : 0.0);
}
double above(double x) { return below(-x); }

// One person's response to one item at the truth: the probability of each
// category, its derivative by the predictor eta, and its gradient in the
// item's parameters (the discrimination, then the difficulty or the free
// thresholds).
struct Cell {
  std::vector<double> p, dp;
  std::vector<std::vector<double>> grad;
};

Cell cell(const Estimation& r, int g, int i, int k) {
  const int ni = r.p.nitem, ng = r.p.ngroup, nc = r.p.ncat;
  const double a = r.truth.discr[g + k * ng];
  Cell c;
  if (r.design.items == Items::dichotomous) {
    const double x = r.truth.theta[i] - effect_of(r, i, k);
    const double eta = a * x - r.truth.diff[g + k * ng], f = density(eta);
    c.p = {above(eta), below(eta)};
    c.dp = {-f, f};
    for (double d : c.dp) c.grad.push_back({d * x, -d});
    return c;
  }
  std::vector<double> t(static_cast<std::size_t>(nc + 2), HUGE_VAL);
  t[1] = -HUGE_VAL;
  for (int j = 2; j <= nc; ++j) t[j] = r.truth.cutoff[k + (j - 1) * ni + g * (nc + 1) * ni];
  const double theta = r.truth.theta[i], eta = a * theta;
  for (int j = 1; j <= nc; ++j) {
    const double lo = density(eta - t[j]), hi = density(eta - t[j + 1]);
    // The probability of category j, from the tail that keeps its digits.
    c.p.push_back(eta - t[j] > 0.0 ? above(eta - t[j + 1]) - above(eta - t[j])
                                   : below(eta - t[j]) - below(eta - t[j + 1]));
    c.dp.push_back(lo - hi);
    std::vector<double> grad(static_cast<std::size_t>(nc), 0.0);
    grad[0] = theta * (lo - hi);
    if (j >= 2) grad[j - 1] = -lo;
    if (j + 1 <= nc) grad[j] = hi;
    c.grad.push_back(grad);
  }
  return c;
}

// The information about eta in one response; a category too far out to
// have a probability in double precision adds nothing.
double eta_information(const Cell& c) {
  double w = 0.0;
  for (std::size_t j = 0; j < c.p.size(); ++j) {
    if (c.p[j] > 0.0) w += c.dp[j] * c.dp[j] / c.p[j];
  }
  return w;
}

// Standard errors of every item's parameters with the abilities known, per
// group and item (index g * NITEM + k).
std::vector<std::vector<double>> item_standard_errors(const Estimation& r) {
  const Problem& p = r.p;
  const int size = r.design.items == Items::dichotomous ? 2 : p.ncat;
  std::vector<std::vector<double>> se;
  for (int g = 0, first = 0; g < p.ngroup; first += static_cast<int>(p.groupsize[g]), ++g) {
    for (int k = 0; k < p.nitem; ++k) {
      Square info(size);
      for (int i = first; i < first + static_cast<int>(p.groupsize[g]); ++i) {
        const Cell c = cell(r, g, i, k);
        for (std::size_t j = 0; j < c.p.size(); ++j) {
          if (c.p[j] <= 0.0) continue;
          for (int x = 0; x < size; ++x) {
            for (int y = 0; y < size; ++y) info(x, y) += c.grad[j][x] * c.grad[j][y] / c.p[j];
          }
        }
      }
      const Square v = inverse(info);
      std::vector<double> s;
      for (int x = 0; x < size; ++x) s.push_back(std::sqrt(v(x, x)));
      se.push_back(s);
    }
  }
  return se;
}

// The posterior variance of every ability and testlet effect that the test
// information gives with the item parameters known: the inverse of prior
// precision plus information in (theta, u(1), ..., u(kTestlets)), the prior
// variance of the abilities being their variance on the stated scale.
struct PosteriorVariances {
  std::vector<double> theta, effect;  // NPERSON; NPERSON x kTestlets
};

PosteriorVariances posterior_variances(const Estimation& r) {
  const Problem& p = r.p;
  const int n = 1 + (r.design.testlets ? kTestlets : 0);
  const double v = variance(r.truth.theta);
  PosteriorVariances out;
  out.effect.assign(static_cast<std::size_t>(kTestlets * p.nperson), 0.0);
  for (int g = 0, i = 0; g < p.ngroup; ++g) {
    for (int m = 0; m < static_cast<int>(p.groupsize[g]); ++m, ++i) {
      Square info(n);
      info(0, 0) = 1.0 / v;
      for (int c = 1; c < n; ++c) info(c, c) = 1.0 / r.testletvar;
      for (int k = 0; k < p.nitem; ++k) {
        const double a = r.truth.discr[g + k * p.ngroup];
        const double w = a * a * eta_information(cell(r, g, i, k));
        const int c = testlet_of(r, k) + 1;  // 0: no testlet
        info(0, 0) += w;
        if (c > 0) {
          info(0, c) -= w;
          info(c, 0) -= w;
          info(c, c) += w;
        }
      }
      const Square cov = inverse(info);
      out.theta.push_back(cov(0, 0));
      for (int c = 1; c < n; ++c) {
        out.effect[static_cast<std::size_t>(i + (c - 1) * p.nperson)] = cov(c, c);
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The checks.

double rms(const std::vector<double>& x) {
  double s = 0.0;
  for (double v : x) s += v * v;
  return std::sqrt(s / static_cast<double>(x.size()));
}

double max_abs(const std::vector<double>& x) {
  double m = 0.0;
  for (double v : x) m = std::max(m, std::fabs(v));
  return m;
}

// The draws of column col of an NITER-row trace after the burn-in.
std::vector<double> chain(const Problem& p, const std::vector<double>& trace, int col) {
  std::vector<double> c;
  for (int it = kBurnin + 1; it <= p.niter; ++it) {
    c.push_back(trace[static_cast<std::size_t>((it - 1) + (col - 1) * p.niter)]);
  }
  return c;
}

double sd(const std::vector<double>& x) { return std::sqrt(variance(x)); }

// The truth within 4 posterior standard deviations of the posterior mean; a
// variance on the log scale, where its posterior is nearly symmetric.
void expect_covered(std::vector<double> draws, double truth, bool is_variance,
                    const std::string& what) {
  if (is_variance) {
    for (double& v : draws) v = std::log(v);
    truth = std::log(truth);
  }
  EXPECT_LT(std::fabs(mean(draws) - truth), 4.0 * sd(draws))
      << what << (is_variance ? " (log scale)" : "") << ": posterior mean " << mean(draws)
      << ", sd " << sd(draws) << ", truth " << truth;
}

void expect_coefficient(const Problem& p, const std::vector<double>& trace, int col, double truth,
                        const std::string& what) {
  expect_covered(chain(p, trace, col), truth, false, what);
}

void expect_variance(const Problem& p, const std::vector<double>& trace, int col, double truth,
                     const std::string& what) {
  expect_covered(chain(p, trace, col), truth, true, what);
}

// Errors of the item parameters, in units of their posterior standard
// deviations where ITEMPARTRACE holds the draws (one group:
// discriminations, difficulties, first free thresholds), else of their
// standard errors: the posterior means, and the last draws of the
// discriminations, which a drifting unit carries off the furthest.
void expect_errors(const std::vector<double>& z, double rms_bound, double max_bound,
                   const char* what) {
  EXPECT_LT(rms(z), rms_bound) << what << ": largest error " << max_abs(z);
  EXPECT_LT(max_abs(z), max_bound) << what << ": root mean square error " << rms(z);
}

void expect_items_recovered(const Estimation& r) {
  const Problem& p = r.p;
  const int ni = p.nitem, ng = p.ngroup, nc = p.ncat;
  const std::vector<std::vector<double>> se = item_standard_errors(r);
  const bool traced = ng == 1;
  std::vector<double> discr, last, location;
  for (int g = 0; g < ng; ++g) {
    for (int k = 0; k < ni; ++k) {
      const std::vector<double>& s = se[static_cast<std::size_t>(g * ni + k)];
      const std::size_t c = static_cast<std::size_t>(g + k * ng);
      const double sa = traced ? sd(chain(p, p.itempartrace, k + 1)) : s[0];
      const double sb = traced ? sd(chain(p, p.itempartrace, ni + k + 1)) : s[1];
      discr.push_back((p.discrhat[c] - r.truth.discr[c]) / sa);
      last.push_back((p.discr[c] - r.truth.discr[c]) / sa);
      if (r.design.items == Items::dichotomous) {
        location.push_back((p.diffhat[c] - r.truth.diff[c]) / sb);
        continue;
      }
      for (int j = 2; j <= nc; ++j) {
        const double hat = p.cutoffhat[k + (j - 2) * ni + g * (nc - 1) * ni];
        const double truth = r.truth.cutoff[k + (j - 1) * ni + g * (nc + 1) * ni];
        location.push_back((hat - truth) / (j == 2 ? sb : s[j - 1]));
      }
    }
  }
  expect_errors(discr, 2.0, 4.5, "discriminations, posterior means");
  expect_errors(location, 2.0, 4.5, "difficulties or free thresholds, posterior means");
  // A draw lies about sqrt(2) times as far from the truth as the mean does.
  expect_errors(last, 3.0, 6.0, "discriminations, last draws");
}

// The posterior means of the abilities (and testlet effects) against the
// truth: their mean square error, and their correlation with the truth,
// sqrt(1 - E(posterior variance) / variance), within what the information
// allows.
void expect_means_recovered(const std::vector<double>& hat, const std::vector<double>& truth,
                            const std::vector<double>& posterior_variance, double variance,
                            const char* what) {
  double squares = 0.0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    squares += (hat[i] - truth[i]) * (hat[i] - truth[i]);
  }
  const double rmse = std::sqrt(squares / static_cast<double>(truth.size()));
  const double expected = std::sqrt(mean(posterior_variance));
  const double corr = correlation(hat, truth);
  const double corr_expected = std::sqrt(1.0 - mean(posterior_variance) / variance);
  // The sampling standard deviation of a correlation rho over n pairs is
  // about (1 - rho^2)/sqrt(n).
  const double corr_sd =
      (1.0 - corr_expected * corr_expected) / std::sqrt(static_cast<double>(truth.size()));
  EXPECT_LT(rmse, 1.2 * expected) << what << ": root mean square error " << rmse
                                  << ", the information gives " << expected;
  EXPECT_GT(corr, corr_expected - 4.0 * corr_sd) << what << ": correlation with the truth " << corr
                                                 << ", the information gives " << corr_expected;
}

void expect_structure_recovered(const Estimation& r) {
  const Problem& p = r.p;
  const Simulator::TwoLevel& m = r.level2;
  if (!r.design.two_level) {
    // The fixed intercept and the residual variance of each level-2 group:
    // the mean of the abilities, and their variance in each group.
    expect_coefficient(p, p.alphatrace, 1, mean(r.truth.theta), "mean of the abilities");
    for (int g = 0, first = 0; g < p.nlevel2; first += static_cast<int>(p.gsize2[g]), ++g) {
      const auto begin = r.truth.theta.begin() + first;
      const std::vector<double> group(begin, begin + static_cast<int>(p.gsize2[g]));
      expect_variance(p, p.sigma2trace, g + 1, variance(group),
                      "variance of the abilities in group " + std::to_string(g + 1));
    }
    return;
  }
  expect_coefficient(p, p.gammatrace, 1, m.g0, "intercept of the intercepts");
  expect_coefficient(p, p.gammatrace, 2, m.g1, "mean slope");
  expect_coefficient(p, p.gammatrace, 3, m.gc, "school covariate");
  expect_coefficient(p, p.alphatrace, 1, m.alpha, "fixed coefficient");
  expect_variance(p, p.tcovtrace, 1, m.t00, "variance of the intercepts");
  // (The variance of the slopes, which schools of 25 with 15 items
  // determine only weakly, piles up near 0 and is left out.)
  if (p.trace[static_cast<std::size_t>(6 * p.niter)] == 1.0) {
    expect_variance(p, p.sigma2trace, 1, m.sigma2, "residual variance");
    return;
  }
  // One residual variance per school: nearly every school's posterior
  // covers the common truth.
  int covered = 0;
  for (int j = 1; j <= p.nlevel2; ++j) {
    std::vector<double> logs = chain(p, p.sigma2trace, j);
    for (double& v : logs) v = std::log(v);
    covered += std::fabs(mean(logs) - std::log(m.sigma2)) < 4.0 * sd(logs);
  }
  EXPECT_GE(covered, p.nlevel2 - 2) << "residual variances of the schools";
}

void PrintTo(const Design& d, std::ostream* os) { *os << d.name; }

class FirstSetting : public ::testing::TestWithParam<Design> {};

TEST_P(FirstSetting, RecoversFromNeutralStartValues) {
  const Design& d = GetParam();
  Estimation r =
      build(d, 2100 + static_cast<uint64_t>(d.groups * 10 + d.two_level * 2 + d.testlets));
  Problem& p = r.p;
  ASSERT_TRUE(every_category_used(p)) << "the simulation left a category empty";
  const std::vector<double> response = p.response;
  std::vector<double> options;
  for (int c = 1; c <= 8; ++c) options.push_back(p.option(c));
  PinnedSeed pin(21);
  p.run();

  expect_items_recovered(r);
  const PosteriorVariances pv = posterior_variances(r);
  expect_means_recovered(p.thetahat, r.truth.theta, pv.theta, variance(r.truth.theta), "abilities");
  expect_structure_recovered(r);
  if (d.testlets) {
    expect_variance(p, p.testlettrace, 1, r.testletvar, "testlet variance");
    // The means of the effects, rows 1 to NPERSON of columns 2 to
    // NTESTLET + 1, average every iteration from the first.
    std::vector<double> hat;
    for (int c = 2; c <= kTestlets + 1; ++c) {
      for (int i = 1; i <= p.nperson; ++i) {
        hat.push_back(Problem::at(p.testlettrace, p.niter, i, c));
      }
    }
    expect_means_recovered(hat, r.effect, pv.effect, r.testletvar, "testlet effects");
  }

  // Of the inputs, RESPONSE and the option row come back as passed (cell 8
  // of graded runs holds KSD(1,2)); with one group GROUPSIZE(1) is NPERSON.
  EXPECT_EQ(p.response, response);
  for (int c = 1; c <= 7; ++c) EXPECT_EQ(p.option(c), options[c - 1]) << "TRACE(1," << c << ")";
  if (d.items == Items::dichotomous) EXPECT_EQ(p.option(8), options[7]);
  if (p.ngroup == 1) EXPECT_EQ(p.groupsize[0], p.nperson);
}

const Design kDesigns[] = {
    {"DichotomousOneGroup", Items::dichotomous, 1, false, false},
    {"DichotomousOneGroupTwoLevel", Items::dichotomous, 1, true, false},
    {"DichotomousThreeGroups", Items::dichotomous, 3, false, false},
    {"DichotomousThreeGroupsTwoLevel", Items::dichotomous, 3, true, false},
    {"GradedOneGroup", Items::graded, 1, false, false},
    {"GradedOneGroupTwoLevel", Items::graded, 1, true, false},
    {"GradedThreeGroups", Items::graded, 3, false, false},
    {"GradedThreeGroupsTwoLevel", Items::graded, 3, true, false},
    {"DichotomousTestlets", Items::dichotomous, 1, false, true},
};

INSTANTIATE_TEST_SUITE_P(Designs, FirstSetting, ::testing::ValuesIn(kDesigns),
                         [](const ::testing::TestParamInfo<Design>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zavok::test
