// SAMPLETESTLET: the effect draws of every person, the centring, the copy
// into THETAOFFSET and the variance draw; the law of the effect draw given
// the latent responses, and its stationary law given the responses when it
// alternates with SAMPLEZG.

#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/zavok.h"
#include "measurement/measurement.hpp"
#include "support/support.hpp"
#include "support/threshold_call.hpp"

namespace zavok::test {
namespace {

constexpr double kUntouched = 7.5;  // THETAOFFSET cells that no testlet owns

// The arguments of one call, with smooth non-trivial values in every cell.
struct Testlets {
  int32_t np, ni, ng, nt;
  std::vector<double> response, z, theta, discr, diff, groupsize, eff, offset, observed;
  std::vector<int32_t> size;
  double var = 0.25;
  int8_t impute = -1;  // all bits set, as the driver stores true

  Testlets(int32_t nperson, int32_t nitem, std::vector<double> groups, std::vector<int32_t> sizes)
      : np(nperson),
        ni(nitem),
        ng(static_cast<int32_t>(groups.size())),
        nt(static_cast<int32_t>(sizes.size())),
        groupsize(std::move(groups)),
        size(std::move(sizes)) {
    const auto cells = static_cast<std::size_t>(np * ni);
    response.assign(cells, 0.0);
    observed.assign(cells, 1.0);
    offset.assign(cells, kUntouched);
    z.resize(cells);
    for (int j = 1; j <= np; ++j) {
      for (int k = 1; k <= ni; ++k) Z(j, k) = 0.37 * j - 0.23 * k + 0.11 * ((j * k) % 3);
    }
    for (int j = 1; j <= np; ++j) theta.push_back(0.13 * j - 0.41);
    discr.resize(static_cast<std::size_t>(ng * ni));
    diff.resize(discr.size());
    for (int g = 1; g <= ng; ++g) {
      for (int k = 1; k <= ni; ++k) {
        discr[(g - 1) + (k - 1) * ng] = 0.7 + 0.09 * k + 0.21 * g;
        diff[(g - 1) + (k - 1) * ng] = 0.17 * k - 0.29 * g;
      }
    }
    eff.resize(static_cast<std::size_t>(np * nt));
    for (int c = 1; c <= nt; ++c) {
      for (int j = 1; j <= np; ++j) U0(j, c) = 0.031 * j * c - 0.05 * c + 0.017;
    }
  }

  double& Y(int j, int k) { return response[(j - 1) + (k - 1) * np]; }
  double& Z(int j, int k) { return z[(j - 1) + (k - 1) * np]; }
  double& O(int j, int k) { return observed[(j - 1) + (k - 1) * np]; }
  double& U0(int j, int c) { return eff[(j - 1) + (c - 1) * np]; }
  double A(int g, int k) const { return discr[(g - 1) + (k - 1) * ng]; }
  double B(int g, int k) const { return diff[(g - 1) + (k - 1) * ng]; }
  double offset_at(int j, int k) const { return offset[(j - 1) + (k - 1) * np]; }

  // Sets the responses of person j to the items first, first+1, ...
  void answers(int j, int first, std::vector<double> y) {
    for (std::size_t i = 0; i < y.size(); ++i) Y(j, first + static_cast<int>(i)) = y[i];
  }

  // The full-conditional draw of u(j,c) for person j of group g over the
  // items first..last, from the normal deviate e: precision
  // P = 1/TESTLETVAR + sum (w a) a, S = sum (w a)(a theta - z - b),
  // u = sqrt(1/P) e + S/P.
  double draw(int j, int g, int first, int last, double e) {
    double p = 1.0 / var, s = 0.0;
    for (int k = first; k <= last; ++k) {
      const double w = (impute & 1) ? 1.0 : O(j, k);
      p = p + (w * A(g, k)) * A(g, k);
      s = s + (w * A(g, k)) * ((A(g, k) * theta[j - 1] - Z(j, k)) - B(g, k));
    }
    return std::sqrt(1.0 / p) * e + s / p;
  }

  void run() {
    SAMPLETESTLET(response.data(), z.data(), theta.data(), discr.data(), diff.data(), &np, &ng,
                  &ni, &nt, groupsize.data(), size.data(), &var, eff.data(), offset.data(),
                  observed.data(), &impute);
  }
};

// Every value minus the mean of all of them.
std::vector<double> centred(std::vector<double> u) {
  double sum = 0.0;
  for (double v : u) sum = sum + v;
  const double mean = sum / static_cast<double>(u.size());
  for (double& v : u) v = v - mean;
  return u;
}

// The sum of squares of every effect, testlet after testlet.
double sum_of_squares(const std::vector<std::vector<double>>& columns) {
  double ss = 0.0;
  for (const auto& u : columns) {
    for (double v : u) ss = ss + v * v;
  }
  return ss;
}

std::vector<double> column(const std::vector<double>& a, int np, int c) {
  return {a.begin() + (c - 1) * np, a.begin() + c * np};
}

// Testlets of 3 and 4 items over items 1-7 of 8, two groups; every person
// scores 0, in between or full on each testlet, and every one of them takes
// a normal deviate on both testlets: testlet by testlet, group by group,
// persons ascending.  Item 8 belongs to no testlet: its latent responses
// must not enter a draw, nor its THETAOFFSET column be written.
TEST(SampleTestlet, DrawsEveryPersonCentresAndCopies) {
  Testlets t(5, 8, {3.0, 2.0}, {3, 4});
  t.answers(1, 1, {1, 0, 0, 1, 1, 1, 1, 1});  // testlet 1 in between, testlet 2 full
  t.answers(2, 1, {0, 0, 0, 1, 0, 1, 0, 1});  // 0, in between
  t.answers(3, 1, {1, 1, 1, 0, 0, 0, 1, 1});  // full, in between
  t.answers(4, 1, {1, 0, 1, 0, 0, 0, 0, 1});  // in between (group 2), 0
  t.answers(5, 1, {0, 1, 0, 1, 1, 0, 1, 1});  // in between, in between (group 2)
  const Testlets before = t;

  const std::vector<double> e = {0.7, -1.1, 0.4, 1.6, -0.3, 0.9, -0.5, 1.2, 0.8, -1.7};
  DeviateScript script({N(e[0]), N(e[1]), N(e[2]), N(e[3]), N(e[4]), N(e[5]), N(e[6]), N(e[7]),
                        N(e[8]), N(e[9]), Chi(7.5)});
  t.run();
  EXPECT_EQ(script.remaining(), 0u);
  ASSERT_EQ(script.drawn().size(), 11u);
  EXPECT_EQ(script.drawn()[10].parameter, 10.0);  // NPERSON * NTESTLET

  Testlets r = before;
  const std::vector<double> u1 =
      centred({r.draw(1, 1, 1, 3, e[0]), r.draw(2, 1, 1, 3, e[1]), r.draw(3, 1, 1, 3, e[2]),
               r.draw(4, 2, 1, 3, e[3]), r.draw(5, 2, 1, 3, e[4])});
  const std::vector<double> u2 =
      centred({r.draw(1, 1, 4, 7, e[5]), r.draw(2, 1, 4, 7, e[6]), r.draw(3, 1, 4, 7, e[7]),
               r.draw(4, 2, 4, 7, e[8]), r.draw(5, 2, 4, 7, e[9])});
  EXPECT_EQ(column(t.eff, 5, 1), u1);
  EXPECT_EQ(column(t.eff, 5, 2), u2);
  for (int k = 1; k <= 8; ++k) {
    const std::vector<double> expected =
        k <= 3 ? u1 : k <= 7 ? u2 : std::vector<double>(5, kUntouched);
    EXPECT_EQ(column(t.offset, 5, k), expected) << "item " << k;
  }
  EXPECT_EQ(t.var, sum_of_squares({u1, u2}) / 7.5);
  // Nothing but the effects, the offsets and the variance is written.
  EXPECT_EQ(t.response, before.response);
  EXPECT_EQ(t.z, before.z);
}

// A testlet of two items sets every effect of the persons in a group to 0
// and draws nothing; a person outside every group keeps the effect, which
// the centring then shifts.  The variance is that of the effects of the
// testlets of three items or more: their sum of squares over a chi-square
// of NPERSON times their number of degrees of freedom; the two-item
// testlet's values count in neither.  When no testlet has three items the
// draw runs over every effect.
TEST(SampleTestlet, TwoItemTestletsAndPersonsOutsideGroups) {
  Testlets t(4, 5, {2.0, 1.0}, {2, 3});  // person 4 is in no group
  t.answers(1, 1, {1, 0, 1, 0, 0});
  t.answers(2, 1, {0, 1, 0, 1, 1});
  t.answers(3, 1, {1, 1, 1, 1, 0});
  t.answers(4, 1, {0, 1, 0, 1, 0});
  const Testlets before = t;

  {
    DeviateScript script({N(-0.8), N(1.3), N(0.2), Chi(3.25)});
    t.run();
    EXPECT_EQ(script.remaining(), 0u);
    EXPECT_EQ(script.drawn()[3].parameter, 4.0);
  }

  Testlets r = before;
  const std::vector<double> u1 = centred({0.0, 0.0, 0.0, r.U0(4, 1)});
  const std::vector<double> u2 = centred({r.draw(1, 1, 3, 5, -0.8), r.draw(2, 1, 3, 5, 1.3),
                                          r.draw(3, 2, 3, 5, 0.2), r.U0(4, 2)});
  ASSERT_NE(u1[0], 0.0);  // the kept effect makes the two-item column non-zero
  EXPECT_EQ(column(t.eff, 4, 1), u1);
  EXPECT_EQ(column(t.eff, 4, 2), u2);
  EXPECT_EQ(t.var, sum_of_squares({u2}) / 3.25);

  // With everybody in a group the two-item testlet is exactly 0 throughout,
  // and the person who scores full on testlet 2 is drawn like the others.
  Testlets all = before;
  all.groupsize = {2.0, 2.0};
  all.answers(4, 3, {1, 1, 1});
  {
    DeviateScript script({N(-0.8), N(1.3), N(0.2), N(0.6), Chi(3.25)});
    all.run();
    EXPECT_EQ(script.remaining(), 0u);
    EXPECT_EQ(script.drawn()[4].parameter, 4.0);
  }
  Testlets ra = before;
  ra.groupsize = all.groupsize;
  ra.answers(4, 3, {1, 1, 1});
  const std::vector<double> a2 = centred({ra.draw(1, 1, 3, 5, -0.8), ra.draw(2, 1, 3, 5, 1.3),
                                          ra.draw(3, 2, 3, 5, 0.2), ra.draw(4, 2, 3, 5, 0.6)});
  EXPECT_EQ(column(all.eff, 4, 1), std::vector<double>(4, 0.0));
  EXPECT_EQ(column(all.offset, 4, 1), std::vector<double>(4, 0.0));
  EXPECT_EQ(column(all.offset, 4, 2), std::vector<double>(4, 0.0));
  EXPECT_EQ(column(all.eff, 4, 2), a2);
  EXPECT_EQ(all.var, sum_of_squares({a2}) / 3.25);

  // Testlets of two items and one: nothing is drawn but the variance, over
  // all 4 * 2 effects.  Person 4's kept effects are all that is not 0.
  Testlets none = before;
  none.size = {2, 1};
  {
    DeviateScript script({Chi(2.5)});
    none.run();
    EXPECT_EQ(script.remaining(), 0u);
    EXPECT_EQ(script.drawn()[0].parameter, 8.0);
  }
  const std::vector<double> n1 = centred({0.0, 0.0, 0.0, r.U0(4, 1)});
  const std::vector<double> n2 = centred({0.0, 0.0, 0.0, r.U0(4, 2)});
  EXPECT_EQ(column(none.eff, 4, 1), n1);
  EXPECT_EQ(column(none.eff, 4, 2), n2);
  EXPECT_EQ(none.var, sum_of_squares({n1, n2}) / 2.5);
}

// IMPUTE clear: the weights drop the missing cells from P and S.  Every
// person is drawn: one with all observed items 1 and one missing, one with
// every item missing (P = 1/TESTLETVAR and S = 0: a draw from the prior),
// one with all observed items 0.
TEST(SampleTestlet, ObservationWeightsWithImputeClear) {
  Testlets t(4, 6, {4.0}, {3, 3});
  t.impute = 0;
  t.answers(1, 1, {1, 1, 9, 0, 1, 0});  // all observed 1s and one missing; in between
  t.answers(2, 1, {9, 9, 9, 1, 0, 0});  // all missing; in between
  t.answers(3, 1, {1, 1, 1, 9, 0, 9});  // full; observed 0s and missing items
  t.answers(4, 1, {0, 9, 1, 9, 1, 1});  // in between; observed 1s with a missing item
  for (int j = 1; j <= 4; ++j) {
    for (int k = 1; k <= 6; ++k) {
      if (t.Y(j, k) == 9.0) {
        t.O(j, k) = 0.0;
        t.Z(j, k) = 5.0;  // must carry weight 0
      }
    }
  }
  const Testlets before = t;

  const std::vector<double> e = {0.5, -0.6, 1.2, -1.4, 2.0, 0.3, -0.9, 1.1};
  DeviateScript script({N(e[0]), N(e[1]), N(e[2]), N(e[3]), N(e[4]), N(e[5]), N(e[6]), N(e[7]),
                        Chi(9.0)});
  t.run();
  EXPECT_EQ(script.remaining(), 0u);

  Testlets r = before;
  const std::vector<double> u1 =
      centred({r.draw(1, 1, 1, 3, e[0]), r.draw(2, 1, 1, 3, e[1]), r.draw(3, 1, 1, 3, e[2]),
               r.draw(4, 1, 1, 3, e[3])});
  const std::vector<double> u2 =
      centred({r.draw(1, 1, 4, 6, e[4]), r.draw(2, 1, 4, 6, e[5]), r.draw(3, 1, 4, 6, e[6]),
               r.draw(4, 1, 4, 6, e[7])});
  EXPECT_EQ(column(t.eff, 4, 1), u1);
  EXPECT_EQ(column(t.eff, 4, 2), u2);
  // Person 2 has no observed item on testlet 1: the draw is the prior's.
  EXPECT_EQ(r.draw(2, 1, 1, 3, e[1]), std::sqrt(1.0 / (1.0 / r.var)) * e[1]);

  // The weight really leaves the missing cell out: with it counted the
  // effect of person 1 would differ.
  Testlets counted = before;
  counted.O(1, 3) = 1.0;
  EXPECT_NE(counted.draw(1, 1, 1, 3, e[0]), r.draw(1, 1, 1, 3, e[0]));
}

// The responses decide nothing: the latent responses carry the data.  Any
// content of RESPONSE, also values no response can take, leaves every
// output as it is.
TEST(SampleTestlet, ResponsesAreNotRead) {
  Testlets t(4, 6, {4.0}, {3, 3});
  t.answers(1, 1, {0, 0, 0, 1, 1, 1});
  t.answers(3, 1, {1, 0, 1, 0, 1, 0});
  Testlets odd = t;
  odd.answers(1, 1, {32767, 32767, 2, 9, 65537.9, -3});
  odd.answers(2, 1, {kNaN, 0.9, 0.99, 1e300, 9, 9});
  odd.answers(4, 1, {-1, -1, -1, 2, 2, 2});

  const std::vector<Deviate> deviates = {N(0.3), N(0.1), N(-0.2), N(0.4), N(-1.5),
                                         N(0.6), N(0.7), N(-0.8), Chi(4.0)};
  for (Testlets* run : {&t, &odd}) {
    DeviateScript script(deviates);
    run->run();
    EXPECT_EQ(script.remaining(), 0u);
  }
  EXPECT_EQ(odd.eff, t.eff);
  EXPECT_EQ(odd.offset, t.offset);
  EXPECT_EQ(odd.var, t.var);
}

// TESTLETVAR = 0 is an infinite prior precision: every drawn effect is
// exactly 0 (1/0 makes sqrt(1/P) and S/P vanish, with no NaN), and the next
// variance is 0 again.
TEST(SampleTestlet, ZeroVarianceGivesZeroEffects) {
  Testlets t(3, 6, {3.0}, {3, 3});
  t.var = 0.0;
  for (int j = 1; j <= 3; ++j) t.answers(j, 1, {1, 0, 1, 0, 0, 1});
  DeviateScript script({N(1.7), N(-2.2), N(0.6), N(-0.4), N(3.1), N(1.0), Chi(5.0)});
  t.run();
  EXPECT_EQ(script.remaining(), 0u);
  for (double u : t.eff) EXPECT_EQ(u, 0.0);
  for (int k = 1; k <= 6; ++k) {
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(t.offset_at(j, k), 0.0);
  }
  EXPECT_EQ(t.var, 0.0);
}

// The law given the latent responses.  Prior u ~ N(0, V) and, for every
// observed item k of the testlet, r_k = a_k theta - Z_k - b_k ~ N(a_k u, 1):
// the posterior density is their product, integrated here on a grid, and
// by completing the square it is normal with mean V sum a r / (1 + V sum
// a^2) and variance V / (1 + V sum a^2).  Person 1 scores 0 on testlet 1,
// full on testlet 2 with a missing item, and has every item of testlet 3
// missing (IMPUTE clear: the prior alone).  Person 2 lies in no group with
// effect 0, so the centred effect of person 1 is exactly u/2.
// TESTLETVAR * X = SS, so SS/TESTLETVAR is chi-square with NPERSON *
// NTESTLET = 6 degrees of freedom.
TEST(SampleTestlet, LawOfTheEffectAndOfTheVariance) {
  Testlets base(2, 9, {1.0}, {3, 3, 3});
  base.impute = 0;
  base.answers(1, 1, {0, 0, 0, 1, 9, 1, 9, 9, 9});
  const std::vector<double> z = {-0.4, -1.1, -0.2, 0.9, 5.0, 0.3, 5.0, 5.0, 5.0};
  for (int k = 1; k <= 9; ++k) {
    base.Z(1, k) = z[k - 1];
    if (base.Y(1, k) == 9.0) base.O(1, k) = 0.0;
  }
  for (int c = 1; c <= 3; ++c) base.U0(2, c) = 0.0;
  base.var = 0.6;
  const double v = base.var;

  std::vector<double> location, spread;
  std::vector<GridCdf> law;
  for (int c = 1; c <= 3; ++c) {
    std::vector<double> a, r;
    for (int k = 3 * c - 2; k <= 3 * c; ++k) {
      if (base.O(1, k) == 0.0) continue;
      a.push_back(base.A(1, k));
      r.push_back(base.A(1, k) * base.theta[0] - base.Z(1, k) - base.B(1, k));
    }
    double ar = 0.0, aa = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      ar += a[i] * r[i];
      aa += a[i] * a[i];
    }
    location.push_back(v * ar / (1.0 + v * aa));
    spread.push_back(std::sqrt(v / (1.0 + v * aa)));
    law.emplace_back(
        [&, a, r](double u) {
          double log_density = -u * u / (2.0 * v);
          for (std::size_t i = 0; i < a.size(); ++i) {
            log_density -= 0.5 * (r[i] - a[i] * u) * (r[i] - a[i] * u);
          }
          return std::exp(log_density);
        },
        -8.0, 8.0);
  }

  seed(20240611);
  constexpr int kCalls = 4000;
  std::vector<std::vector<double>> draws(3);
  std::vector<double> scaled_ss;
  for (int i = 0; i < kCalls; ++i) {
    Testlets t = base;
    t.run();
    for (int c = 1; c <= 3; ++c) draws[c - 1].push_back(2.0 * t.U0(1, c));
    scaled_ss.push_back(sum_of_squares({t.eff}) / t.var);
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(ks_pvalue(draws[c], [&](double x) { return law[c](x); }), 1e-3)
        << "testlet " << c + 1;
    EXPECT_NEAR(mean(draws[c]), location[c], 5.0 * spread[c] / std::sqrt(kCalls));
    EXPECT_NEAR(variance(draws[c]) / (spread[c] * spread[c]), 1.0, 0.1);
  }
  EXPECT_NEAR(location[2], 0.0, 0.0);  // no observed item: the prior
  EXPECT_NEAR(spread[2], std::sqrt(v), 1e-15);
  const boost::math::chi_squared chi(6.0);
  EXPECT_GT(ks_pvalue(scaled_ss, [&](double x) { return boost::math::cdf(chi, x); }), 1e-3);
}

// The law given the responses.  With the abilities, the item parameters
// and TESTLETVAR held fixed, SAMPLEZG and SAMPLETESTLET alternate as in an
// estimation; the effect of a person on a testlet then has the stationary
// law p(u | y) proportional to N(u; 0, V) prod_k Phi(s_k (a_k (theta - u)
// - b_k)), s_k = 1 for a response 1 and -1 for a 0, integrated on a grid.
// Person 1 scores 0 on testlet 1, full on testlet 2 and in between on
// testlet 3; many independent chains start at u = 0 and the effects of the
// last sweep are compared with that law.  Person 2 lies in no group and
// holds effect 0, so each call's effect of person 1 is the difference of
// the two centred values; the harness writes it back uncentred.
TEST(SampleTestlet, AlternatingWithTheLatentResponsesKeepsThePosterior) {
  Testlets base(2, 9, {1.0}, {3, 3, 3});
  base.answers(1, 1, {0, 0, 0, 1, 1, 1, 1, 0, 1});
  base.var = 0.6;
  for (int c = 1; c <= 3; ++c) base.U0(1, c) = base.U0(2, c) = 0.0;
  std::fill(base.offset.begin(), base.offset.end(), 0.0);
  const double v = base.var;
  const double theta = base.theta[0];

  const auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  std::vector<GridCdf> law;
  for (int c = 1; c <= 3; ++c) {
    law.emplace_back(
        [&, c](double u) {
          double density = std::exp(-u * u / (2.0 * v));
          for (int k = 3 * c - 2; k <= 3 * c; ++k) {
            const double eta = base.A(1, k) * (theta - u) - base.B(1, k);
            density *= phi(base.Y(1, k) == 1.0 ? eta : -eta);
          }
          return density;
        },
        -8.0, 8.0);
  }

  seed(20240612);
  constexpr int kChains = 3000, kSweeps = 25;
  std::vector<double> rrdesign(static_cast<std::size_t>((base.np + 3) * base.ni), 0.0);
  std::vector<std::vector<double>> draws(3);
  for (int chain = 0; chain < kChains; ++chain) {
    Testlets t = base;
    std::vector<double> xtrue = t.response;
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
      ::SAMPLEZG(t.response.data(), t.observed.data(), rrdesign.data(), t.discr.data(),
                 t.diff.data(), t.theta.data(), t.offset.data(), &t.np, &t.ni, &t.ng,
                 t.groupsize.data(), t.z.data(), xtrue.data(), &t.impute);
      t.var = v;
      t.run();
      for (int c = 1; c <= 3; ++c) {
        const double u = t.U0(1, c) - t.U0(2, c);
        t.U0(1, c) = u;
        t.U0(2, c) = 0.0;
        for (int k = 3 * c - 2; k <= 3 * c; ++k) {
          t.offset[static_cast<std::size_t>((k - 1) * t.np)] = u;
        }
      }
    }
    for (int c = 1; c <= 3; ++c) draws[c - 1].push_back(t.U0(1, c));
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(ks_pvalue(draws[c], [&](double x) { return law[c](x); }), 1e-3)
        << "testlet " << c + 1;
  }
}

using SampleTestletDeathTest = ::testing::Test;

TEST_F(SampleTestletDeathTest, RefusesLayoutsOutsideTheArrays) {
  // Testlets of 3 and 4 items need 7 items.
  EXPECT_EXIT(Testlets(3, 6, {3.0}, {3, 4}).run(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLETESTLET: TESTLETSIZE\\(2\\) = 4: testlet 2 ends at item 7, beyond NITEM = 6");
  EXPECT_EXIT(Testlets(3, 6, {3.0}, {3, -2, 3}).run(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLETESTLET: TESTLETSIZE\\(2\\) = -2: .*negative");
  EXPECT_EXIT(Testlets(3, 6, {2.0, 2.0}, {3, 3}).run(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLETESTLET: GROUPSIZE\\(2\\) = 2 places group 2 at person rows 3 "
              "to 4; the rows of every group must lie within 1 to NPERSON = 3");
  EXPECT_EXIT(Testlets(3, 6, {3.0}, {}).run(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLETESTLET: NPERSON = 3, NTESTLET = 0: both must be at least 1");
}

}  // namespace
}  // namespace zavok::test
