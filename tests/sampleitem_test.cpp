// SAMPLEITEM: the hyper-parameters of one and of several groups, the
// identification of the hyper-means, the bivariate normal pairs with their
// redraws, cap and deviation statistic, all with scripted deviates; the laws
// of the gamma-drawn variances, of the hyper-means and of the pairs; and the
// truncated draw of the mean discrimination where PHI has saturated.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "driver/zavok.h"
#include "platform/normal_distribution.hpp"
#include "platform/phi.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

constexpr double kFloor = 9.999999747378752e-05;  // 1e-4 in single precision
constexpr double kRate = 0.009999999776482582;    // 0.01 in single precision

struct ItemCall {
  int32_t nperson, nitem, ngroup;
  std::vector<double> z, theta, offset, groupsize, discr, diff, discrvar, diffvar, observed,
      discrmean, diffmean, itemdev;
  int8_t impute = -1;
  int16_t identrule = 1;

  ItemCall(int32_t np, int32_t ni, std::vector<double> sizes)
      : nperson(np), nitem(ni), ngroup(static_cast<int32_t>(sizes.size())),
        groupsize(std::move(sizes)) {
    const auto n = static_cast<std::size_t>(np) * ni;
    const auto m = static_cast<std::size_t>(std::max(ngroup, 1)) * ni;
    z.assign(n, 0.0);
    offset.assign(n, 0.0);
    observed.assign(n, 1.0);
    theta.assign(np, 0.0);
    discr.assign(m, 1.0);
    diff.assign(m, 0.0);
    discrvar.assign(ni, -3.0);
    diffvar.assign(ni, -3.0);
    discrmean.assign(ni, -3.0);
    diffmean.assign(ni, -3.0);
    itemdev.assign(2 * static_cast<std::size_t>(ni), 7.0);
  }
  std::size_t cell(int j, int l) const { return (j - 1) + static_cast<std::size_t>(l - 1) * nperson; }
  std::size_t gcell(int g, int l) const { return (g - 1) + static_cast<std::size_t>(l - 1) * ngroup; }

  // The iteration counter is not read: a null pointer stands for it.
  void run() {
    int32_t np = nperson, ni = nitem, ng = ngroup;
    SAMPLEITEM(z.data(), theta.data(), offset.data(), &np, &ni, &ng, groupsize.data(),
               discr.data(), diff.data(), discrvar.data(), diffvar.data(), observed.data(),
               &impute, nullptr, &identrule, discrmean.data(), diffmean.data(), itemdev.data());
  }

  // Fills abilities and latent responses from the model with the given
  // parameters, so that the conditional is well determined.
  void simulate(uint64_t s) {
    seed(s);
    platform::Generator& gen = platform::thread_generator();
    for (int j = 1; j <= nperson; ++j) theta[j - 1] = gen.normal();
    for (int l = 1; l <= nitem; ++l) {
      for (int j = 1; j <= nperson; ++j) {
        z[cell(j, l)] = (0.8 + 0.1 * l) * (theta[j - 1] - offset[cell(j, l)]) - 0.2 * l + gen.normal();
      }
    }
  }
};

// The bivariate normal conditional of (DISCR(g,l), DIFF(g,l)) given prior
// variances va, vb and means ma, mb, written out from the model, with the
// upper Cholesky factor of its covariance.
struct Pair {
  double a11, a22, mu1, mu2, r11, r12, r22;
  // The pair that the row (z1, z2) gives.
  double discr(double z1) const { return mu1 + z1 * r11; }
  double diff(double z1, double z2) const { return mu2 + z1 * r12 + z2 * r22; }
  // The first deviate that makes the discrimination equal `target`.
  double z1_for(double target) const { return (target - mu1) / r11; }
};

Pair conditional(const ItemCall& c, int g, int l, double va, double vb, double ma, double mb) {
  double first = 1.0;
  for (int h = 1; h < g; ++h) first += c.groupsize[h - 1];
  const int n_rows = static_cast<int>(c.groupsize[g - 1]);
  const bool all = c.impute & 1;
  double tt = 0, st = 0, tz = 0, zs = 0, n = 0;
  for (int j = static_cast<int>(first); j < static_cast<int>(first) + n_rows; ++j) {
    const double w = all ? 1.0 : c.observed[c.cell(j, l)];
    const double t = (c.theta[j - 1] - c.offset[c.cell(j, l)]) * w;
    tt += t * t;
    st += t;
    tz += t * c.z[c.cell(j, l)];
    zs += c.z[c.cell(j, l)];
    n += w;
  }
  const double a11 = tt + 1 / va, a12 = -st, a22 = n + 1 / vb;
  const double det = a11 * a22 - a12 * a12;
  const double v11 = a22 / det, v12 = -a12 / det, v22 = a11 / det;
  const double r1 = tz + ma / va, r2 = -zs + mb / vb;
  Pair p{a11, a22, v11 * r1 + v12 * r2, v12 * r1 + v22 * r2, 0, 0, 0};
  p.r11 = std::sqrt(v11);
  p.r12 = v12 / p.r11;
  p.r22 = std::sqrt(v22 - p.r12 * p.r12);
  return p;
}

constexpr double kTol = 1e-11;

// Phi^-1 of the truncated draw of the mean discrimination.
double mean_discr_quantile(double m, double s, double u) {
  const double q = 1.0 - PHI(m / s);
  return platform::normal_quantile(u * (1.0 - q) + q);
}

// ---------------------------------------------------------------------------

TEST(SampleItem, OneGroupHasAFlatPriorAndCoversEveryPerson) {
  ItemCall c(5, 3, {2.0});  // GROUPSIZE(1) is set to NPERSON whatever it holds
  c.simulate(1);
  c.discr = {0.8, 1.2, 2.5};
  c.diff = {-0.5, 0.1, 0.9};
  c.identrule = 4;  // not consulted with one group
  const double u0 = 0.35, e0 = -0.6;
  const float phi1 = static_cast<float>(boost::math::cdf(boost::math::normal(), 1.0));
  const double q = static_cast<double>(1.0f - phi1);
  const double dm = std::sqrt(100000.0) * platform::normal_quantile(u0 * (1.0 - q) + q) +
                    (0.8 + 1.2 + 2.5) / 3.0;
  const double fm = e0 * std::sqrt(100000.0) + (-0.5 + 0.1 + 0.9) / 3.0;

  c.groupsize = {5.0};
  std::vector<Pair> pairs;
  for (int l = 1; l <= 3; ++l) pairs.push_back(conditional(c, 1, l, 1e5, 1e5, dm, fm));
  c.groupsize = {2.0};
  // Item 3's discrimination comes out at 6: no cap with one group.
  const std::vector<double> z1 = {0.4, -0.2, pairs[2].z1_for(6.0)};
  const std::vector<double> z2 = {1.1, 0.3, -0.7};
  DeviateScript s({U(u0), N(e0), N(z1[0]), N(z2[0]), N(z1[1]), N(z2[1]), N(z1[2]), N(z2[2])});
  c.run();
  EXPECT_EQ(s.remaining(), 0u);

  EXPECT_EQ(c.groupsize[0], 5.0);
  for (int l = 1; l <= 3; ++l) {
    SCOPED_TRACE(l);
    EXPECT_EQ(c.discrvar[l - 1], 100000.0);
    EXPECT_EQ(c.diffvar[l - 1], 100000.0);
    EXPECT_EQ(c.discrmean[l - 1], dm);
    EXPECT_EQ(c.diffmean[l - 1], fm);
    EXPECT_EQ(c.itemdev[l - 1], 0.0);
    EXPECT_EQ(c.itemdev[3 + l - 1], 0.0);
    const Pair& p = pairs[l - 1];
    EXPECT_NEAR(c.discr[l - 1], p.discr(z1[l - 1]), kTol);
    EXPECT_NEAR(c.diff[l - 1], p.diff(z1[l - 1], z2[l - 1]), kTol);
  }
  EXPECT_NEAR(c.discr[2], 6.0, kTol);
  // The mean discrimination lies above one prior standard deviation under
  // the item average.
  EXPECT_GT(dm, (0.8 + 1.2 + 2.5) / 3.0 - std::sqrt(100000.0));
}

// Hyper-parameters of several groups, computed from the model for one item.
struct Hyper {
  double discrvar, diffvar, discrmean, diffmean, m_a, s;
};

Hyper several_groups_hyper(const ItemCall& c, int l, double g1, double g2, double u, double e) {
  const double G = c.ngroup;
  double m_a = 0, m_b = 0, ss_a = 0, ss_b = 0;
  for (int g = 1; g <= c.ngroup; ++g) {
    m_a += c.discr[c.gcell(g, l)];
    m_b += c.diff[c.gcell(g, l)];
  }
  m_a /= G;
  m_b /= G;
  for (int g = 1; g <= c.ngroup; ++g) {
    ss_a += std::pow(c.discr[c.gcell(g, l)] - m_a, 2);
    ss_b += std::pow(c.diff[c.gcell(g, l)] - m_b, 2);
  }
  Hyper h{};
  h.discrvar = 1.0 / (g1 * (1.0 / (ss_a * 0.5 + kRate)));
  h.diffvar = 1.0 / (g2 * (1.0 / (ss_b * 0.5 + kRate)));
  if (h.discrvar < kFloor) h.discrvar += kFloor;
  if (h.diffvar < kFloor) h.diffvar += kFloor;
  h.m_a = m_a;
  h.s = std::sqrt(h.discrvar / G);
  h.discrmean = h.s * mean_discr_quantile(m_a, h.s, u) + m_a;
  h.diffmean = e * std::sqrt(h.diffvar / G) + m_b;
  return h;
}

// Three groups of two persons, three items.
ItemCall three_groups() {
  ItemCall c(6, 3, {2, 2, 2});
  c.simulate(2);
  c.discr = {1.9, 2.3, 2.1, 0.7, 0.7, 0.7, 1.5, 1.8, 2.4};
  c.diff = {0.2, -0.1, 0.4, 1.0, 1.2, 0.9, -0.3, -0.3, -0.3};
  return c;
}

struct HyperScript {
  double g1, g2, u, e;
};
// Item 2: equal discriminations and a large precision (a variance under the
// floor); item 3: the same for the difficulties.
const std::vector<HyperScript> kHyperScript = {
    {1.7, 0.9, 0.45, 0.3}, {5e4, 2.2, 0.8, -1.2}, {0.6, 4e5, 0.1, 0.5}};

// The hyper-parameters of the three items of `three_groups` from the model,
// with their deviates (gamma, gamma, uniform, normal per item) appended to
// the script.
std::vector<Hyper> hyper_of_three_items(const ItemCall& c, std::vector<Deviate>& script) {
  std::vector<Hyper> h;
  for (int l = 1; l <= 3; ++l) {
    const HyperScript& k = kHyperScript[l - 1];
    h.push_back(several_groups_hyper(c, l, k.g1, k.g2, k.u, k.e));
    for (const Deviate& d : {Gam(k.g1), Gam(k.g2), U(k.u), N(k.e)}) script.push_back(d);
  }
  return h;
}

TEST(SampleItem, SeveralGroupsDrawTheHyperParametersItemByItem) {
  for (const int16_t rule : {int16_t{1}, int16_t{2}, int16_t{3}, int16_t{4}, int16_t{5}}) {
    SCOPED_TRACE(rule);
    ItemCall c = three_groups();
    c.identrule = rule;
    std::vector<Deviate> script;
    const std::vector<Hyper> h = hyper_of_three_items(c, script);
    for (int i = 0; i < 9; ++i) {
      script.push_back(N(0.1));
      script.push_back(N(0.1));
    }
    DeviateScript s(script);
    c.run();
    EXPECT_EQ(s.remaining(), 0u);
    for (std::size_t i = 0; i < 12; i += 4) {
      EXPECT_EQ(s.drawn()[i].parameter, 2.5);  // shape G/2 + 1
      EXPECT_EQ(s.drawn()[i + 1].parameter, 2.5);
    }

    // The floors add to the variance rather than replace it.
    EXPECT_EQ(c.discrvar[1], 1.0 / (5e4 * (1.0 / kRate)) + kFloor);
    EXPECT_EQ(c.diffvar[2], h[2].diffvar);
    EXPECT_GT(c.diffvar[2], kFloor);
    for (int l = 1; l <= 3; ++l) {
      EXPECT_EQ(c.discrvar[l - 1], h[l - 1].discrvar);
      EXPECT_EQ(c.diffvar[l - 1], h[l - 1].diffvar);
      EXPECT_GT(h[l - 1].discrmean, 0.0);  // truncated below at 0
    }

    // Identification of the hyper-means.
    double prod = 1.0, sum = 0.0;
    for (const Hyper& x : h) {
      prod *= x.discrmean;
      sum += x.diffmean;
    }
    const double f = std::pow(prod, static_cast<double>(-1.0f / 3.0f));
    for (int l = 1; l <= 3; ++l) {
      const double dm = rule == 4 ? h[l - 1].discrmean * f : h[l - 1].discrmean;
      const double fm = rule == 4 || rule == 5 ? h[l - 1].diffmean - sum / 3.0 : h[l - 1].diffmean;
      EXPECT_EQ(c.discrmean[l - 1], dm) << "item " << l;
      EXPECT_EQ(c.diffmean[l - 1], fm) << "item " << l;
    }
    if (rule == 4) {
      // The exponent is the single-precision -1/3, not -1/3.
      EXPECT_NE(c.discrmean[0], h[0].discrmean * std::pow(prod, -1.0 / 3.0));
      EXPECT_NEAR(c.discrmean[0] * c.discrmean[1] * c.discrmean[2], 1.0, 1e-6);
    }
    if (rule == 4 || rule == 5) {
      EXPECT_NEAR(c.diffmean[0] + c.diffmean[1] + c.diffmean[2], 0.0, 1e-12);
    }
  }
}

TEST(SampleItem, PairsOfSeveralGroupsWithCapAndDeviation) {
  ItemCall c = three_groups();
  c.impute = 0;
  c.observed[c.cell(1, 1)] = 0.0;
  c.z[c.cell(1, 1)] = 0.0;  // as the latent-response step leaves a missing cell
  std::vector<Deviate> script;
  const std::vector<Hyper> h = hyper_of_three_items(c, script);
  // Groups outside, items inside; pair (2,3) is driven to 7 and capped.
  std::vector<Pair> pairs;
  std::vector<double> z1, z2;
  for (int g = 1; g <= 3; ++g) {
    for (int l = 1; l <= 3; ++l) {
      const Hyper& x = h[l - 1];
      pairs.push_back(conditional(c, g, l, x.discrvar, x.diffvar, x.discrmean, x.diffmean));
      z1.push_back(g == 2 && l == 3 ? pairs.back().z1_for(7.0) : 0.2 * g - 0.1 * l);
      z2.push_back(0.3 * l - 0.25 * g);
      script.push_back(N(z1.back()));
      script.push_back(N(z2.back()));
    }
  }
  DeviateScript s(script);
  c.run();
  EXPECT_EQ(s.remaining(), 0u);
  std::vector<double> dev(6, 0.0);
  for (int g = 1; g <= 3; ++g) {
    for (int l = 1; l <= 3; ++l) {
      SCOPED_TRACE(testing::Message() << "group " << g << " item " << l);
      const std::size_t i = (g - 1) * 3 + (l - 1);
      const Pair& p = pairs[i];
      if (g == 2 && l == 3) {
        EXPECT_EQ(c.discr[c.gcell(g, l)], 5.0);
      } else {
        EXPECT_NEAR(c.discr[c.gcell(g, l)], p.discr(z1[i]), kTol);
      }
      EXPECT_NEAR(c.diff[c.gcell(g, l)], p.diff(z1[i], z2[i]), kTol);
      dev[l - 1] += p.a11 * std::pow(h[l - 1].discrmean - p.mu1, 2);
      dev[3 + l - 1] += p.a22 * std::pow(h[l - 1].diffmean - p.mu2, 2);
    }
  }
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c.itemdev[i], dev[i], 1e-9 * (1 + dev[i])) << i;
}

TEST(SampleItem, NegativeDiscriminationsAreRedrawnAtMost101Times) {
  for (const int ngroup : {1, 2}) {
    for (const int redraws : {0, 3, 101}) {
      SCOPED_TRACE(testing::Message() << ngroup << " groups, " << redraws << " redraws");
      ItemCall c(4, 1, ngroup == 1 ? std::vector<double>{4} : std::vector<double>{2, 2});
      c.simulate(3);
      c.discr.assign(ngroup, 1.0);
      c.diff.assign(ngroup, 0.0);
      std::vector<Deviate> script;
      Hyper hy{1e5, 1e5, 0, 0, 0, 0};
      if (ngroup == 1) {
        script = {U(0.5), N(0.0)};
        const float phi1 = static_cast<float>(boost::math::cdf(boost::math::normal(), 1.0));
        const double q = static_cast<double>(1.0f - phi1);
        hy.discrmean = std::sqrt(1e5) * platform::normal_quantile(0.5 * (1.0 - q) + q) + 1.0;
      } else {
        script = {Gam(2.0), Gam(2.0), U(0.5), N(0.0)};
        hy = several_groups_hyper(c, 1, 2.0, 2.0, 0.5, 0.0);
      }
      const Pair p = conditional(c, 1, 1, hy.discrvar, hy.diffvar, hy.discrmean, hy.diffmean);
      // The first draw and every redraw but the last give -1 - k; the 101st
      // redraw stays negative, an earlier last one gives 0.5.
      for (int k = 0; k <= redraws; ++k) {
        const bool last = k == redraws;
        script.push_back(N(p.z1_for(last && redraws < 101 ? 0.5 : -1.0 - k)));
        script.push_back(N(0.01 * k));
      }
      // Group 2's pair, when there is one, comes out positive at once.
      if (ngroup == 2) {
        script.push_back(N(0.0));
        script.push_back(N(0.0));
      }
      const double z1_last = script[script.size() - (ngroup == 2 ? 4 : 2)].value;
      DeviateScript s(script);
      c.run();
      EXPECT_EQ(s.remaining(), 0u);
      const double want = redraws < 101 ? 0.5 : -1.0 - redraws;
      EXPECT_NEAR(c.discr[0], want, 1e-9);  // the cap does not lift a negative draw
      EXPECT_NEAR(c.diff[0], p.diff(z1_last, 0.01 * redraws), kTol);
    }
  }
}

TEST(SampleItem, WithoutDataThePairIsDrawnFromItsPrior) {
  // Group 1 has no observed response to item 2 (IMPUTE clear); group 2 is
  // empty.  Both draw (DISCR, DIFF) from N((DISCRMEAN, DIFFMEAN),
  // diag(DISCRVAR, DIFFVAR)).
  ItemCall c(3, 2, {3, 0});
  c.simulate(4);
  c.impute = 0;
  for (int j = 1; j <= 3; ++j) {
    c.observed[c.cell(j, 2)] = 0.0;
    c.z[c.cell(j, 2)] = 0.0;
  }
  c.discr = {1.0, 1.4, 1.2, 1.6};
  c.diff = {0.0, 0.4, -0.2, 0.6};
  std::vector<Deviate> script;
  std::vector<Hyper> h;
  for (int l = 1; l <= 2; ++l) {
    h.push_back(several_groups_hyper(c, l, 3.0, 1.5, 0.6, 0.2));
    for (const Deviate& d : {Gam(3.0), Gam(1.5), U(0.6), N(0.2)}) script.push_back(d);
  }
  for (int i = 0; i < 4; ++i) {
    script.push_back(N(0.5));
    script.push_back(N(-0.5));
  }
  DeviateScript s(script);
  c.run();
  EXPECT_EQ(s.remaining(), 0u);
  for (const auto& [g, l] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{2, 2}}) {
    SCOPED_TRACE(testing::Message() << "group " << g << " item " << l);
    const Hyper& x = h[l - 1];
    EXPECT_NEAR(c.discr[c.gcell(g, l)], x.discrmean + 0.5 * std::sqrt(x.discrvar), kTol);
    EXPECT_NEAR(c.diff[c.gcell(g, l)], x.diffmean - 0.5 * std::sqrt(x.diffvar), kTol);
  }
}

TEST(SampleItem, ImputeSetCountsEveryCell) {
  // With IMPUTE set the weights are ignored and n is the group size.
  ItemCall c(4, 1, {4});
  c.simulate(5);
  c.observed.assign(4, 0.0);
  c.impute = 1;
  DeviateScript s({U(0.5), N(0.0), N(0.3), N(0.3)});
  const double q = static_cast<double>(
      1.0f - static_cast<float>(boost::math::cdf(boost::math::normal(), 1.0)));
  const double dm = std::sqrt(1e5) * platform::normal_quantile(0.5 * (1.0 - q) + q) + 1.0;
  const Pair p = conditional(c, 1, 1, 1e5, 1e5, dm, 0.0);
  c.run();
  EXPECT_NEAR(c.discr[0], p.discr(0.3), kTol);
  EXPECT_NEAR(c.diff[0], p.diff(0.3, 0.3), kTol);
}

// ---------------------------------------------------------------------------
// Where PHI(m_a/s) has saturated at 0, or u rounds up to 1, the mean
// discrimination is drawn on the mirrored lower tail in double precision.

TEST(SampleItem, MeanDiscriminationWherePhiHasSaturated) {
  struct Case {
    const char* what;
    double discr, gamma, u;
  };
  const double umax = 1.0 - 0x1p-53;
  for (const Case k : {Case{"PHI(m/s) = 0", -0.1, 1e4, 0.3},
                       Case{"u rounds to 1 at PHI(m/s) = 0.5", 0.0, 2.0, umax},
                       Case{"Phi(m/s) underflows", -1.0, 1e4, 0.3}}) {
    SCOPED_TRACE(k.what);
    ItemCall c(2, 1, {1, 1});
    c.discr = {k.discr, k.discr};
    DeviateScript s({Gam(k.gamma), Gam(1.0), U(k.u), N(0.0), N(0.0), N(0.0), N(0.0), N(0.0)});
    c.run();
    const double m = k.discr;
    const double sd = std::sqrt(c.discrvar[0] / 2.0);
    const double a = -m / sd;
    const double tail = (1.0 - k.u) * boost::math::cdf(boost::math::normal(), -a);
    const double z = tail > 0 ? -boost::math::quantile(boost::math::normal(), tail)
                              : a - std::log(1.0 - k.u) / a;
    EXPECT_TRUE(std::isfinite(c.discrmean[0]));
    EXPECT_GT(c.discrmean[0], 0.0);
    EXPECT_NEAR(c.discrmean[0], m + sd * z, 1e-9 * sd * std::fabs(z));
    EXPECT_TRUE(std::isfinite(c.discr[0]));
  }
}

TEST(SampleItemLaw, SaturatedMeanDiscriminationIsTruncatedAtZero) {
  // Mean discrimination -0.5 with no spread: m_a/s lies below -5.42, where
  // PHI is 0, in about nine calls out of ten.  Each draw, mapped through its own truncated
  // distribution function, must be uniform.
  const int calls = 3000;
  std::vector<double> u;
  seed(606);
  for (int i = 0; i < calls; ++i) {
    ItemCall c(2, 1, {1, 1});
    c.discr = {-0.5, -0.5};
    c.run();
    const double s = std::sqrt(c.discrvar[0] / 2.0);
    const boost::math::normal nd;
    // 1 - F(x) = Phi((m - x)/s) / Phi(m/s), in the lower tail.
    u.push_back(1.0 - boost::math::cdf(nd, (-0.5 - c.discrmean[0]) / s) /
                          boost::math::cdf(nd, -0.5 / s));
  }
  EXPECT_GT(ks_pvalue(u, [](double x) { return std::clamp(x, 0.0, 1.0); }), 1e-3);
}

// The laws at fixed inputs: two groups of 20 persons and two items, the
// group parameters reset before every call.
TEST(SampleItemLaw, GammaVariancesHyperMeansAndBivariatePairs) {
  ItemCall base(40, 2, {20, 20});
  base.simulate(7);
  // Abilities away from 0 correlate the discrimination and the difficulty.
  for (double& t : base.theta) t += 1.0;
  base.discr = {0.9, 1.4, 1.1, 0.6};
  base.diff = {-0.2, 0.5, 0.3, 0.1};
  const double G = 2.0;
  std::vector<double> prec_a, prec_b, mean_a, mean_b, w1, w2;
  seed(707);
  for (int i = 0; i < 4000; ++i) {
    ItemCall c = base;
    c.run();
    for (int l = 1; l <= 2; ++l) {
      const double a1 = base.discr[base.gcell(1, l)], a2 = base.discr[base.gcell(2, l)];
      const double b1 = base.diff[base.gcell(1, l)], b2 = base.diff[base.gcell(2, l)];
      const double m_a = (a1 + a2) / G, m_b = (b1 + b2) / G;
      const double rate_a = ((a1 - m_a) * (a1 - m_a) + (a2 - m_a) * (a2 - m_a)) * 0.5 + kRate;
      const double rate_b = ((b1 - m_b) * (b1 - m_b) + (b2 - m_b) * (b2 - m_b)) * 0.5 + kRate;
      prec_a.push_back(rate_a / c.discrvar[l - 1]);  // Gamma(G/2 + 1) with unit scale
      prec_b.push_back(rate_b / c.diffvar[l - 1]);
      const double s = std::sqrt(c.discrvar[l - 1] / G);
      const boost::math::normal nd;
      const double lo = boost::math::cdf(nd, -m_a / s);
      mean_a.push_back((boost::math::cdf(nd, (c.discrmean[l - 1] - m_a) / s) - lo) / (1 - lo));
      mean_b.push_back((c.diffmean[l - 1] - m_b) / std::sqrt(c.diffvar[l - 1] / G));
      // Whiten each pair with its own conditional, from the returned
      // hyper-parameters.
      for (int g = 1; g <= 2; ++g) {
        const Pair p = conditional(base, g, l, c.discrvar[l - 1], c.diffvar[l - 1],
                                   c.discrmean[l - 1], c.diffmean[l - 1]);
        const double x1 = (c.discr[c.gcell(g, l)] - p.mu1) / p.r11;
        w1.push_back(x1);
        w2.push_back((c.diff[c.gcell(g, l)] - p.mu2 - x1 * p.r12) / p.r22);
      }
    }
  }
  const boost::math::gamma_distribution<> gam(G * 0.5 + 1.0);
  const boost::math::normal nd;
  auto gamma_cdf = [&](double x) { return x <= 0 ? 0.0 : boost::math::cdf(gam, x); };
  auto normal_cdf = [&](double x) { return boost::math::cdf(nd, x); };
  EXPECT_GT(ks_pvalue(prec_a, gamma_cdf), 1e-3);
  EXPECT_GT(ks_pvalue(prec_b, gamma_cdf), 1e-3);
  EXPECT_GT(ks_pvalue(mean_a, [](double x) { return std::clamp(x, 0.0, 1.0); }), 1e-3);
  EXPECT_GT(ks_pvalue(mean_b, normal_cdf), 1e-3);
  EXPECT_GT(ks_pvalue(w1, normal_cdf), 1e-3);
  EXPECT_GT(ks_pvalue(w2, normal_cdf), 1e-3);
  EXPECT_LT(std::fabs(correlation(w1, w2)), 0.03);
}

// ---------------------------------------------------------------------------

TEST(SampleItemDeathTest, RefusesCallsWithoutGroupsOrWithGroupsBeyondThePersons) {
  ItemCall none(3, 1, {});
  EXPECT_EXIT(none.run(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLEITEM: NGROUP = 0: at least one measurement group is needed");
  ItemCall beyond(4, 1, {2, 3});
  EXPECT_EXIT(beyond.run(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLEITEM: GROUPSIZE\\(2\\) = [-0-9.e+]+ places group 2 at person rows 3 to 5");
}

}  // namespace
}  // namespace zavok::test
