// SAMPLETESTLET: the effect draws with their skips, the centring, the copy
// into THETAOFFSET and the variance draw; the law of the effect draw.

#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdint>
#include <vector>

#include "measurement/measurement.hpp"
#include "support/support.hpp"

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
// scores 0, in between or full on each testlet.  Item 8 answers 1 for all,
// so a testlet that reached it would change scores and the draws.
TEST(SampleTestlet, DrawsSkipsCentresAndCopies) {
  Testlets t(5, 8, {3.0, 2.0}, {3, 4});
  t.answers(1, 1, {1, 0, 0, 1, 1, 1, 1, 1});  // testlet 1 drawn, testlet 2 full
  t.answers(2, 1, {0, 0, 0, 1, 0, 1, 0, 1});  // 0, drawn
  t.answers(3, 1, {1, 1, 1, 0, 0, 0, 1, 1});  // full, drawn
  t.answers(4, 1, {1, 0, 1, 0, 0, 0, 0, 1});  // drawn (group 2), 0
  t.answers(5, 1, {0, 1, 0, 1, 1, 0, 1, 1});  // drawn, drawn (group 2)
  const Testlets before = t;

  DeviateScript script({N(0.7), N(-1.1), N(0.4), N(1.6), N(-0.3), N(0.9), Chi(7.5)});
  t.run();
  EXPECT_EQ(script.remaining(), 0u);
  ASSERT_EQ(script.drawn().size(), 7u);
  EXPECT_EQ(script.drawn()[6].parameter, 10.0);  // NPERSON * NTESTLET

  Testlets r = before;
  const std::vector<double> u1 = centred({r.draw(1, 1, 1, 3, 0.7), r.U0(2, 1), r.U0(3, 1),
                                          r.draw(4, 2, 1, 3, -1.1), r.draw(5, 2, 1, 3, 0.4)});
  const std::vector<double> u2 = centred({r.U0(1, 2), r.draw(2, 1, 4, 7, 1.6),
                                          r.draw(3, 1, 4, 7, -0.3), r.U0(4, 2),
                                          r.draw(5, 2, 4, 7, 0.9)});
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
// the centring then shifts.  The variance counts every effect, zeros and
// kept ones included.
TEST(SampleTestlet, TwoItemTestletAndPersonsOutsideGroups) {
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
    EXPECT_EQ(script.drawn()[3].parameter, 8.0);
  }

  Testlets r = before;
  const std::vector<double> u1 = centred({0.0, 0.0, 0.0, r.U0(4, 1)});
  const std::vector<double> u2 = centred({r.draw(1, 1, 3, 5, -0.8), r.draw(2, 1, 3, 5, 1.3),
                                          r.draw(3, 2, 3, 5, 0.2), r.U0(4, 2)});
  EXPECT_EQ(column(t.eff, 4, 1), u1);
  EXPECT_EQ(column(t.eff, 4, 2), u2);
  EXPECT_EQ(t.var, sum_of_squares({u1, u2}) / 3.25);

  // With everybody in a group the two-item testlet is exactly 0 throughout.
  Testlets all = before;
  all.groupsize = {2.0, 2.0};
  all.answers(4, 3, {1, 1, 1});  // full on testlet 2: kept, no draw
  DeviateScript again({N(-0.8), N(1.3), N(0.2), Chi(3.25)});
  all.run();
  EXPECT_EQ(again.remaining(), 0u);
  EXPECT_EQ(column(all.eff, 4, 1), std::vector<double>(4, 0.0));
  EXPECT_EQ(column(all.offset, 4, 1), std::vector<double>(4, 0.0));
  EXPECT_EQ(column(all.offset, 4, 2), std::vector<double>(4, 0.0));
}

// IMPUTE clear: the score counts observed 1s only and the weights drop the
// missing cells from P and S; a person with every item missing scores 0.
TEST(SampleTestlet, ObservationWeightsWithImputeClear) {
  Testlets t(4, 6, {4.0}, {3, 3});
  t.impute = 0;
  t.answers(1, 1, {1, 1, 9, 0, 1, 0});  // all observed 1s, one missing: drawn
  t.answers(2, 1, {9, 9, 9, 1, 0, 0});  // all missing: score 0, kept
  t.answers(3, 1, {1, 1, 1, 9, 0, 9});  // full: kept; testlet 2 all observed 0s: kept
  t.answers(4, 1, {0, 9, 1, 9, 1, 1});  // drawn; observed 1s with a missing item: drawn
  for (int j = 1; j <= 4; ++j) {
    for (int k = 1; k <= 6; ++k) {
      if (t.Y(j, k) == 9.0) {
        t.O(j, k) = 0.0;
        t.Z(j, k) = 5.0;  // must carry weight 0
      }
    }
  }
  const Testlets before = t;

  DeviateScript script({N(0.5), N(-0.6), N(1.2), N(-1.4), N(2.0), Chi(9.0)});
  t.run();
  EXPECT_EQ(script.remaining(), 0u);

  Testlets r = before;
  const std::vector<double> u1 = centred(
      {r.draw(1, 1, 1, 3, 0.5), r.U0(2, 1), r.U0(3, 1), r.draw(4, 1, 1, 3, -0.6)});
  const std::vector<double> u2 = centred({r.draw(1, 1, 4, 6, 1.2), r.draw(2, 1, 4, 6, -1.4),
                                          r.U0(3, 2), r.draw(4, 1, 4, 6, 2.0)});
  EXPECT_EQ(column(t.eff, 4, 1), u1);
  EXPECT_EQ(column(t.eff, 4, 2), u2);

  // The weight really leaves the missing cell out: with it counted the
  // effect of person 1 would differ.
  Testlets counted = before;
  counted.O(1, 3) = 1.0;
  EXPECT_NE(counted.draw(1, 1, 1, 3, 0.5), r.draw(1, 1, 1, 3, 0.5));
}

// Each score term is truncated and cut to 16 bits, and so is the running
// sum: 32767 + 32767 + 2 wraps to 0 (kept), 32767 + 32767 + 5 to 3 = the size
// (kept), 65537.9 counts 1 (drawn), 0.9 + 0.99 counts 0 (kept).
TEST(SampleTestlet, ScoreIsSixteenBit) {
  Testlets t(4, 6, {4.0}, {3, 3});
  t.answers(1, 1, {32767, 32767, 2, 1, 0, 0});
  t.answers(2, 1, {32767, 32767, 5, 1, 0, 0});
  t.answers(3, 1, {65537.9, 0, 0, 1, 0, 0});
  t.answers(4, 1, {0.9, 0.99, 0, 1, 0, 0});
  const Testlets before = t;

  DeviateScript script({N(0.3), N(0.1), N(0.2), N(0.3), N(0.4), Chi(4.0)});
  t.run();
  EXPECT_EQ(script.remaining(), 0u);
  Testlets r = before;
  EXPECT_EQ(column(t.eff, 4, 1),
            centred({r.U0(1, 1), r.U0(2, 1), r.draw(3, 1, 1, 3, 0.3), r.U0(4, 1)}));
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

// The law at fixed inputs: u(1,c) is normal with precision P and mean S/P.
// Person 2 lies in no group with effect 0, so the centred effect of person 1
// is exactly u/2.  TESTLETVAR * X = SS, so SS/TESTLETVAR is chi-square with
// NPERSON * NTESTLET = 4 degrees of freedom.
TEST(SampleTestlet, LawOfTheEffectAndOfTheVariance) {
  Testlets base(2, 6, {1.0}, {3, 3});
  base.answers(1, 1, {1, 0, 1, 1, 9, 0});
  base.impute = 0;
  base.O(1, 5) = 0.0;  // one missing cell: weight 0 in testlet 2
  base.U0(2, 1) = base.U0(2, 2) = 0.0;
  base.var = 0.6;

  std::vector<double> precision, location;
  for (int c = 1; c <= 2; ++c) {
    double p = 1.0 / base.var, s = 0.0;
    for (int k = 3 * c - 2; k <= 3 * c; ++k) {
      const double a = base.A(1, k) * base.O(1, k);
      p += a * base.A(1, k);
      s += a * (base.A(1, k) * base.theta[0] - base.Z(1, k) - base.B(1, k));
    }
    precision.push_back(p);
    location.push_back(s / p);
  }

  seed(20240611);
  constexpr int kCalls = 4000;
  std::vector<std::vector<double>> draws(2);
  std::vector<double> scaled_ss;
  for (int i = 0; i < kCalls; ++i) {
    Testlets t = base;
    t.run();
    for (int c = 1; c <= 2; ++c) draws[c - 1].push_back(2.0 * t.U0(1, c));
    scaled_ss.push_back(sum_of_squares({t.eff}) / t.var);
  }
  for (int c = 0; c < 2; ++c) {
    const boost::math::normal law(location[c], 1.0 / std::sqrt(precision[c]));
    EXPECT_GT(ks_pvalue(draws[c], [&](double x) { return boost::math::cdf(law, x); }), 1e-3)
        << "testlet " << c + 1;
    EXPECT_NEAR(mean(draws[c]), location[c], 5.0 / std::sqrt(precision[c] * kCalls));
    EXPECT_NEAR(variance(draws[c]) * precision[c], 1.0, 0.1);
  }
  const boost::math::chi_squared chi(4.0);
  EXPECT_GT(ks_pvalue(scaled_ss, [&](double x) { return boost::math::cdf(chi, x); }), 1e-3);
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
