// ITEMLOGLIK: the Bernoulli and latent-normal log-likelihoods of every
// dichotomous item and group, at the conditional means of the abilities.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "measurement/measurement.hpp"
#include "platform/normal_distribution.hpp"
#include "platform/phi.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

constexpr double kFloor = 4.539993096841499e-05;    // e^-10 in single precision
constexpr double kCeiling = 0.9999545812606812;     // 1 - e^-10 in single precision

// Every argument of one call; persons, items and groups as small as the
// cases need.
struct ItemCall {
  int32_t np = 3, ni = 2, ng = 1, nl2 = 1;
  int8_t impute = -1;  // the driver's true: all bits set
  std::vector<double> xtrue, z, discr, diff, offset, groupsize, observed, discrmean, diffmean,
      discrvar, diffvar, thetapred, sigma2;
  std::vector<double> llk, augllk;

  void call() {
    llk.assign(static_cast<std::size_t>(ni * ng), -777.0);
    augllk.assign(static_cast<std::size_t>(ni * ng), -777.0);
    ITEMLOGLIK(xtrue.data(), z.data(), discr.data(), diff.data(), offset.data(), &np, &ni, &ng,
               groupsize.data(), llk.data(), observed.data(), &impute, discrmean.data(),
               diffmean.data(), discrvar.data(), diffvar.data(), augllk.data(), thetapred.data(),
               &nl2, sigma2.data());
  }
  double LLK(int l, int g) const { return llk[(l - 1) + (g - 1) * ni]; }
  double AUGLLK(int l, int g) const { return augllk[(l - 1) + (g - 1) * ni]; }
};

// Three persons, two items; one group of three or two groups (2, 1).
ItemCall three_persons(int groups) {
  ItemCall c;
  c.ng = c.nl2 = groups;
  // Persons by rows, items by columns, stored column by column.
  c.z = {0.7, -1.1, 0.3, /* item 2 */ -0.4, 0.9, 1.6};
  c.xtrue = {1.0, 0.0, 1.0, /* item 2 */ 0.0, 1.0, 1.0};
  c.offset = {0.2, 0.0, 0.05, /* item 2 */ -0.1, 0.3, 0.0};
  c.observed.assign(6, 1.0);
  c.thetapred = {0.1, -0.3, 0.5};
  c.discrmean = {1.1, 0.8};
  c.diffmean = {-0.2, 0.4};
  c.discrvar = {0.5, 0.25};
  c.diffvar = {2.0, 0.75};
  if (groups == 1) {
    c.groupsize = {3.0};
    c.discr = {1.3, 0.6};
    c.diff = {-0.5, 0.8};
    c.sigma2 = {0.9};
  } else {
    c.groupsize = {2.0, 1.0};
    c.discr = {1.3, 0.7, /* item 2 */ 0.6, 1.8};  // (group, item)
    c.diff = {-0.5, 0.2, /* item 2 */ 0.8, -1.0};
    c.sigma2 = {0.9, 1.7};
  }
  return c;
}

// The model's quantities, written out for the small fixtures.
struct Expected {
  std::vector<double> llk, augllk;  // (item, group)
};

int group_of(const ItemCall& c, int i) {
  double last = 0.0;
  for (int g = 1; g <= c.ng; ++g) {
    last += c.groupsize[g - 1];
    if (i <= last) return g;
  }
  return 0;
}

Expected expected(const ItemCall& c) {
  auto a = [&](int g, int k) { return c.discr[(g - 1) + (k - 1) * c.ng]; };
  auto b = [&](int g, int k) { return c.diff[(g - 1) + (k - 1) * c.ng]; };
  auto cell = [&](const std::vector<double>& m, int i, int k) { return m[(i - 1) + (k - 1) * c.np]; };
  const bool every_cell = (c.impute & 1) != 0;

  // Conditional mean of ability i given Z and the prior N(THETAPRED, SIGMA2):
  // (THETAPRED/s + sum_k (Z + DIFF) DISCR) / (sum_k DISCR^2 + 1/s).
  std::vector<double> thetacond(c.np);
  for (int i = 1; i <= c.np; ++i) {
    const int g = group_of(c, i);
    const double s = c.sigma2[g - 1];
    double regression = 0.0, information = 0.0;
    for (int k = 1; k <= c.ni; ++k) {
      regression += (cell(c.z, i, k) + b(g, k)) * a(g, k);
      information += a(g, k) * a(g, k);
    }
    thetacond[i - 1] = (c.thetapred[i - 1] / s + regression) / (information + 1.0 / s);
  }

  Expected e;
  e.llk.assign(c.ni * c.ng, 0.0);
  e.augllk.assign(c.ni * c.ng, 0.0);
  for (int l = 1; l <= c.ni; ++l) {
    for (int g = 1; g <= c.ng; ++g) {
      double squares = 0.0, loglik = 0.0;
      for (int i = 1; i <= c.np; ++i) {
        if (group_of(c, i) != g) continue;
        const double residual = (cell(c.z, i, l) + b(g, l)) - thetacond[i - 1] * a(g, l);
        squares += residual * residual;
        // P(response 0) with the testlet offset in the predictor, moved
        // away from 0 and 1 by the floor.
        double p0 = 1.0 - PHI((thetacond[i - 1] - cell(c.offset, i, l)) * a(g, l) - b(g, l));
        if (p0 < kFloor) p0 += kFloor;
        if (p0 > kCeiling) p0 -= kFloor;
        const double y = cell(c.xtrue, i, l);
        const double w = every_cell ? 1.0 : cell(c.observed, i, l);
        if (w == 0.0) continue;  // a missing cell carries no term
        loglik += y * std::log(1.0 - p0) + (1.0 - y) * std::log(p0);
      }
      double prior = 0.0;
      if (c.ng > 1) {
        const double da = a(g, l) - c.discrmean[l - 1], db = b(g, l) - c.diffmean[l - 1];
        prior = da * da / c.discrvar[l - 1] + db * db / c.diffvar[l - 1];
      }
      e.llk[(l - 1) + (g - 1) * c.ni] = loglik;
      if (every_cell) e.augllk[(l - 1) + (g - 1) * c.ni] = -0.5 * squares - 0.5 * prior;
    }
  }
  return e;
}

TEST(ItemLoglik, EveryCellCountsWhenImputingAndTheAugmentedTermHasTheGroupPrior) {
  for (int groups : {1, 2}) {
    ItemCall c = three_persons(groups);
    c.impute = -1;
    {
      DeviateScript no_draws({});
      c.call();
    }
    const Expected e = expected(c);
    for (int g = 1; g <= c.ng; ++g) {
      for (int l = 1; l <= c.ni; ++l) {
        EXPECT_EQ(c.LLK(l, g), e.llk[(l - 1) + (g - 1) * c.ni]) << groups << " groups, item " << l;
        EXPECT_EQ(c.AUGLLK(l, g), e.augllk[(l - 1) + (g - 1) * c.ni])
            << groups << " groups, item " << l;
      }
    }
  }
}

TEST(ItemLoglik, WithoutImputationAMissingCellAddsNothingWhateverItsCode) {
  for (int groups : {1, 2}) {
    ItemCall c = three_persons(groups);
    c.impute = 0;
    // Person 2 did not answer item 1: weight 0, code 9, latent response 0.
    c.observed[1] = 0.0;
    c.xtrue[1] = 9.0;
    c.z[1] = 0.0;
    c.call();
    const Expected e = expected(c);
    for (int g = 1; g <= c.ng; ++g) {
      for (int l = 1; l <= c.ni; ++l) {
        EXPECT_EQ(c.LLK(l, g), e.llk[(l - 1) + (g - 1) * c.ni]) << groups << " groups, item " << l;
        EXPECT_EQ(c.AUGLLK(l, g), 0.0) << "no augmented term without imputation";
      }
    }
    // The code of the missing cell does not matter.
    const double with_nine = c.LLK(1, 1);
    c.xtrue[1] = 0.0;
    c.call();
    EXPECT_EQ(c.LLK(1, 1), with_nine);
  }
}

// One person answering one item: the probability of a 0 response set through
// the testlet offset, which moves the predictor and nothing else.
struct OneCell {
  ItemCall c;
  double p0;  // 1 - PHI(eta) before any bound
};

OneCell one_cell(double eta, double y) {
  OneCell o;
  ItemCall& c = o.c;
  c.np = c.ni = c.ng = c.nl2 = 1;
  c.z = {0.4};
  c.xtrue = {y};
  c.discr = {1.0};
  c.diff = {0.0};
  c.groupsize = {1.0};
  c.observed = {1.0};
  c.thetapred = {0.0};
  c.sigma2 = {1.0};
  c.discrmean = c.diffmean = c.discrvar = c.diffvar = {1.0};
  const double thetacond = (0.0 / 1.0 + (0.4 + 0.0) * 1.0) / (1.0 * 1.0 + 1.0 / 1.0);
  c.offset = {thetacond - eta};
  o.p0 = 1.0 - PHI((thetacond - c.offset[0]) * 1.0 - 0.0);
  return o;
}

TEST(ItemLoglik, SaturatedProbabilitiesAreShiftedAwayFromTheBoundsNotClamped) {
  // A PHI value just above 1 - floor: P(0) is a few 2^-24 below the floor.
  const double just_below = platform::normal_quantile(1.0 - 760.7 * 0x1p-24);
  struct Case {
    const char* what;
    double eta, y, p0_after;
  };
  const Case cases[] = {
      {"PHI = 1: P(0) = 0 becomes the floor", 9.0, 0.0, kFloor},
      {"PHI = 0: P(0) = 1 becomes 1 - floor", -9.0, 1.0, 1.0 - kFloor},
      {"P(0) just below the floor moves up by it", just_below, 0.0, kNaN},
      {"an inner probability is untouched", 0.3, 1.0, kNaN},
  };
  for (const Case& k : cases) {
    OneCell o = one_cell(k.eta, k.y);
    double p0 = k.p0_after;
    if (std::isnan(p0)) {
      ASSERT_GT(o.p0, 0.0) << k.what;
      p0 = o.p0 < kFloor ? o.p0 + kFloor : o.p0;
    }
    if (k.eta == just_below) {
      ASSERT_LT(o.p0, kFloor);
      EXPECT_GT(p0, kFloor);
      EXPECT_LT(p0, 2.0 * kFloor);
    }
    o.c.call();
    const double expected_llk = k.y == 1.0 ? std::log(1.0 - p0) : std::log(p0);
    EXPECT_EQ(o.c.LLK(1, 1), expected_llk) << k.what;
    EXPECT_TRUE(std::isfinite(o.c.LLK(1, 1))) << k.what;
  }
}

TEST(ItemLoglik, SimulatedResponsesAreLikelierAtTheTrueItemParameters) {
  // 400 persons in two groups, eight items: latent responses and responses
  // drawn from the model at known parameters.
  ItemCall c;
  c.np = 400;
  c.ni = 8;
  c.ng = c.nl2 = 2;
  c.impute = -1;
  c.groupsize = {250.0, 150.0};
  c.sigma2 = {1.0, 1.0};
  c.thetapred.assign(c.np, 0.0);
  c.offset.assign(c.np * c.ni, 0.0);
  c.observed.assign(c.np * c.ni, 1.0);
  c.discrmean.assign(c.ni, 1.0);
  c.diffmean.assign(c.ni, 0.0);
  c.discrvar.assign(c.ni, 1.0);
  c.diffvar.assign(c.ni, 1.0);
  c.discr.resize(c.ng * c.ni);
  c.diff.resize(c.ng * c.ni);
  for (int k = 0; k < c.ni; ++k) {
    for (int g = 0; g < c.ng; ++g) {
      c.discr[g + k * c.ng] = 0.7 + 0.1 * k + 0.2 * g;
      c.diff[g + k * c.ng] = -1.0 + 0.3 * k - 0.4 * g;
    }
  }
  seed(20240611);
  auto& gen = platform::thread_generator();
  c.z.resize(c.np * c.ni);
  c.xtrue.resize(c.np * c.ni);
  for (int i = 0; i < c.np; ++i) {
    const int g = i < 250 ? 0 : 1;
    const double theta = gen.normal();
    for (int k = 0; k < c.ni; ++k) {
      const double zik = c.discr[g + k * c.ng] * theta - c.diff[g + k * c.ng] + gen.normal();
      c.z[i + k * c.np] = zik;
      c.xtrue[i + k * c.np] = zik > 0.0 ? 1.0 : 0.0;
    }
  }
  auto total = [](const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return s;
  };
  c.call();
  const double at_truth = total(c.llk);
  // Difficulties moved far apart: half the items harder, half easier.
  for (int k = 0; k < c.ni; ++k) {
    for (int g = 0; g < c.ng; ++g) c.diff[g + k * c.ng] += k % 2 == 0 ? 1.5 : -1.5;
  }
  c.call();
  EXPECT_GT(at_truth, total(c.llk) + 50.0);
}

TEST(ItemLoglikDeathTest, RefusesGroupsThatDoNotFitTheArrays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    ItemCall c = three_persons(2);
    c.nl2 = 1;  // SIGMA2 holds one value, but there are two measurement groups
    EXPECT_EXIT(c.call(), testing::ExitedWithCode(EXIT_FAILURE),
                "ITEMLOGLIK: NGROUP = 2 exceeds NLEVEL2 = 1");
  }
  {
    ItemCall c = three_persons(2);
    c.groupsize = {2.0, 2.0};  // rows 3 to 4 of three persons
    EXPECT_EXIT(c.call(), testing::ExitedWithCode(EXIT_FAILURE),
                "ITEMLOGLIK: GROUPSIZE\\(2\\) = 2 places group [0-9]+ at person rows 3 to 4");
  }
}

}  // namespace
}  // namespace zavok::test
