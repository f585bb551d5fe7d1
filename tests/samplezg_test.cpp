// SAMPLEZG: every kind of cell with scripted deviates, the loop order and the
// 16-bit counts, the clamp in the tails, and the laws of the truncated
// latent responses, of the true response behind a randomized answer and of
// the imputed latent response.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "driver/zavok.h"
#include "platform/draws.hpp"
#include "platform/normal_distribution.hpp"
#include "platform/phi.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// The arrays of one SAMPLEZG call, 1-based accessors, neutral contents:
// everybody in one group, observed responses 0, no randomized cell.
struct ZgCall {
  int32_t nperson, nitem, ngroup;
  std::vector<double> response, observed, rrdesign, discr, diff, theta, offset, groupsize, z,
      xtrue;
  int8_t impute = 0;

  ZgCall(int32_t np, int32_t ni, int32_t ng, int32_t discr_rows = 0)
      : nperson(np), nitem(ni), ngroup(ng) {
    const auto n = static_cast<std::size_t>(np) * ni;
    const std::size_t rows = discr_rows > 0 ? discr_rows : ng;
    response.assign(n, 0.0);
    observed.assign(n, 1.0);
    rrdesign.assign(static_cast<std::size_t>(np + 3) * ni, 0.0);
    discr.assign(rows * ni, 1.0);
    diff.assign(rows * ni, 0.0);
    theta.assign(np, 0.0);
    offset.assign(n, 0.0);
    groupsize.assign(ng, 0.0);
    groupsize[0] = np;
    z.assign(n, -99.0);
    xtrue.assign(n, -77.0);
  }

  std::size_t cell(int j, int l) const { return (j - 1) + static_cast<std::size_t>(l - 1) * nperson; }
  std::size_t gcell(int g, int l) const {
    return (g - 1) + static_cast<std::size_t>(l - 1) * (discr.size() / nitem);
  }
  void design(double code, double p1, double p2) {
    rrdesign[nperson] = code;
    rrdesign[nperson + 1] = p1;
    rrdesign[nperson + 2] = p2;
  }
  void run() {
    int32_t ni = nitem, ng = ngroup, np = nperson;
    run_with(np, ni, ng);
  }
  void run_with(int32_t np, int32_t ni, int32_t ng) {
    SAMPLEZG(response.data(), observed.data(), rrdesign.data(), discr.data(), diff.data(),
             theta.data(), offset.data(), &np, &ni, &ng, groupsize.data(), z.data(),
             xtrue.data(), &impute);
  }
};

// Posterior probability that the true response equals the recorded answer y,
// written out from the two designs' answer probabilities.
double recorded_is_true(int code, int y, double P, double p1, double p2) {
  const double yes_if_1 = code == 0 ? p1 : p1 + (1 - p1) * p2;  // Pr(a = 1 | x = 1)
  const double yes_if_0 = code == 0 ? 1 - p1 : (1 - p1) * p2;   // Pr(a = 1 | x = 0)
  const double like1 = y == 1 ? yes_if_1 : 1 - yes_if_1;
  const double like0 = y == 1 ? yes_if_0 : 1 - yes_if_0;
  return y == 1 ? P * like1 / (P * like1 + (1 - P) * like0)
                : (1 - P) * like0 / (P * like1 + (1 - P) * like0);
}

// The latent response of an observed cell with true response x and
// inversion deviate u.
double truncated_z(double eta, int x, double u) {
  const double P = PHI(eta);
  const double c = x == 1 ? (1.0 - P) + P * u : (1.0 - P) * u;
  return eta + platform::normal_quantile(clamp_probability(c));
}

std::string kinds(const std::vector<Deviate>& d) {
  std::string s;
  for (const Deviate& x : d) s += x.kind == DeviateKind::uniform ? 'U' : 'N';
  return s;
}

// One cell of the table below, person j of a one-item call.
struct Kind {
  const char* what;
  double response, observed, mark, xtrue_in;
  int flip;           // randomized cells: 0 keeps the recorded answer, 1 flips it
  const char* draws;  // the deviates the cell consumes, in order
  double xtrue_out;   // -1: the drawn true response; else the exact value
};

struct Design {
  const char* name;
  int code;
  double p1, p2;
};

void PrintTo(const Design& d, std::ostream* os) {
  *os << d.name << " (p1 " << d.p1 << ", p2 " << d.p2 << ")";
}

class SampleZgCells : public testing::TestWithParam<Design> {};

TEST_P(SampleZgCells, EveryKindOfCellDrawsInOrderAndWritesItsValues) {
  const Design d = GetParam();
  // clang-format off
  const std::vector<Kind> clear = {
      {"observed 1",                           1, 1, 0,   -7, 0, "U",  1},
      {"observed 0",                           0, 1, 0,   -7, 0, "U",  0},
      {"observed, randomized 0 kept",          0, 1, 1,   -7, 0, "UU", -1},
      {"observed, randomized 0 flipped",       0, 1, 1,   -7, 1, "UU", -1},
      {"observed, randomized 1 kept",          1, 1, 1,   -7, 0, "UU", -1},
      {"observed, randomized 1 flipped",       1, 1, 1,   -7, 1, "UU", -1},
      {"mark 1.7 counts as randomized",        1, 1, 1.7, -7, 1, "UU", -1},
      {"mark 0.9 does not",                    1, 1, 0.9, -7, 0, "U",  1},
      {"missing, not randomized",              9, 0, 0,   -7, 0, "",   9},
      {"missing randomized, XTRUE 9 kept",     9, 0, 1,    9, 0, "",   9},
      {"missing randomized, XTRUE 1 kept",     9, 0, 1,    1, 0, "U",  1},
      {"missing randomized 0 still drawn",     0, 0, 1,   -7, 1, "UU", -1},
  };
  const std::vector<Kind> imputing = {
      {"observed 1",                           1, 1, 0,   -7, 0, "U",   1},
      {"missing, first imputation",            9, 0, 0,   -7, 0, "N",   -1},
      {"missing, imputed 0 before",            0, 0, 0,   -7, 0, "UN",  -1},
      {"missing randomized, imputed 1 before", 1, 0, 1,   -7, 1, "UUN", -1},
      {"missing randomized, response 9",       9, 0, 1,    9, 0, "N",   -1},
  };
  // clang-format on
  for (const bool impute : {false, true}) {
    const std::vector<Kind>& table = impute ? imputing : clear;
    const int n = static_cast<int>(table.size());
    ZgCall c(n, 1, 1);
    c.impute = impute ? int8_t{-1} : int8_t{0};
    c.design(d.code, d.p1, d.p2);
    c.discr[0] = 1.3;
    c.diff[0] = 0.4;

    // Build the script from the model, cell by cell.
    std::vector<Deviate> script;
    std::vector<double> want_z(n), want_x(n);
    for (int j = 1; j <= n; ++j) {
      const Kind& k = table[j - 1];
      SCOPED_TRACE(k.what);
      c.theta[j - 1] = -1.5 + 0.35 * j;
      c.offset[c.cell(j, 1)] = 0.25;
      c.response[c.cell(j, 1)] = k.response;
      c.observed[c.cell(j, 1)] = k.observed;
      c.rrdesign[c.cell(j, 1)] = k.mark;
      c.xtrue[c.cell(j, 1)] = k.xtrue_in;
      const double eta = (c.theta[j - 1] - 0.25) * 1.3 - 0.4;
      const double P = PHI(eta);
      const std::size_t before = script.size();
      double x = k.response;
      if (static_cast<int>(k.mark) == 1) {
        x = k.xtrue_in;
        if (k.response == 0 || k.response == 1) {
          const int y = static_cast<int>(k.response);
          const double t = recorded_is_true(d.code, y, P, d.p1, d.p2);
          script.push_back(U(k.flip ? t + 1e-9 : t - 1e-9));
          x = k.flip ? 1 - y : y;
        }
      }
      const double u = 0.05 + 0.9 * j / n;
      if (x == 0 || x == 1) script.push_back(U(u));
      double zz = 0.0;
      if (k.observed == 1) {
        zz = truncated_z(eta, static_cast<int>(x), u);
      } else if (impute) {
        const double e = j % 2 ? 0.8 : -1.1;
        script.push_back(N(e));
        zz = eta + e;
        x = zz > 0 ? 1.0 : 0.0;
      }
      EXPECT_EQ(kinds({script.begin() + before, script.end()}), k.draws);
      if (k.xtrue_out != -1) EXPECT_EQ(x, k.xtrue_out);
      want_z[j - 1] = zz;
      want_x[j - 1] = x;
    }

    const std::vector<double> response_in = c.response;
    DeviateScript s(script);
    c.run();
    EXPECT_EQ(s.remaining(), 0u);
    for (int j = 1; j <= n; ++j) {
      const Kind& k = table[j - 1];
      SCOPED_TRACE(std::string(d.name) + ", IMPUTE " + (impute ? "set: " : "clear: ") + k.what);
      EXPECT_EQ(c.z[j - 1], want_z[j - 1]);
      EXPECT_EQ(c.xtrue[j - 1], want_x[j - 1]);
      // Only imputed cells write RESPONSE, with the imputed value.
      const bool imputed = impute && k.observed == 0;
      EXPECT_EQ(c.response[j - 1], imputed ? want_x[j - 1] : response_in[j - 1]);
      if (k.observed == 1) EXPECT_EQ(c.z[j - 1] > 0, want_x[j - 1] == 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Designs, SampleZgCells,
    testing::Values(Design{"Warner", 0, 0.7, 0.2}, Design{"forced response", 1, 0.6, 0.3},
                    Design{"Warner without information", 0, 0.5, 0.9},
                    Design{"forced response, every answer forced", 1, 0.0, 0.35}),
    [](const testing::TestParamInfo<Design>& i) {
      std::string s = i.param.name;
      for (char& ch : s) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return s;
    });

TEST(SampleZg, UninformativeDesignsGiveTheModelProbability) {
  // Warner with p1 = 0.5, and forced response with p1 = 0, carry no
  // information: the true response behind a recorded 1 is 1 with probability
  // P, behind a recorded 0 it is 0 with probability 1 - P.
  for (const Design d : {Design{"Warner", 0, 0.5, 0.7}, Design{"forced", 1, 0.0, 0.7}}) {
    for (const int y : {0, 1}) {
      ZgCall c(1, 1, 1);
      c.design(d.code, d.p1, d.p2);
      c.theta[0] = 0.4;
      c.rrdesign[0] = 1;
      c.response[0] = y;
      const double P = PHI(0.4);
      const double t = y == 1 ? P : 1 - P;
      for (const double eps : {-1e-12, 1e-12}) {
        DeviateScript s({U(t + eps), U(0.5)});
        c.run();
        EXPECT_EQ(c.xtrue[0], eps < 0 ? y : 1 - y) << d.name << " y " << y;
      }
    }
  }
}

TEST(SampleZg, ClampInTheTails) {
  ZgCall c(3, 1, 1);
  c.theta = {6.0, 6.0, -6.0};
  c.response = {0, 1, 1};
  DeviateScript s({U(0.3), U(0.3), U(0.6)});
  c.run();
  // PHI(6) = 1: a 0 gives c = 0, clamped to the floor (about 0.80 above 0)...
  EXPECT_EQ(c.z[0], 6.0 + platform::normal_quantile(1.0000000116860974e-07));
  EXPECT_NEAR(c.z[0], 0.80, 0.01);
  // ...a 1 gives c = U untouched...
  EXPECT_EQ(c.z[1], 6.0 + platform::normal_quantile(0.3));
  // ...and PHI(-6) = 0 with a 1 gives c = 1, clamped to the ceiling.
  EXPECT_EQ(c.z[2], -6.0 + platform::normal_quantile(0.9999998807907104));
  EXPECT_NEAR(c.z[2], -0.83, 0.01);
}

TEST(SampleZg, ItemsThenGroupsThenPersons) {
  // Three persons in two groups (sizes 2 and 1), two items; each cell gets
  // its own uniform, so each latent response shows where it sits in the order.
  ZgCall c(3, 2, 2);
  c.groupsize = {2, 1};
  c.theta = {0.2, -0.4, 1.1};
  c.discr = {1.0, 2.0, 0.5, 1.5};  // (group, item), column by column
  c.diff = {0.1, -0.3, 0.7, 0.0};
  c.response = {1, 0, 1, 0, 1, 1};
  for (std::size_t i = 0; i < c.offset.size(); ++i) c.offset[i] = 0.1 * static_cast<double>(i);
  std::vector<Deviate> script;
  for (int i = 1; i <= 6; ++i) script.push_back(U(0.1 * i));
  DeviateScript s(script);
  c.run();
  int order = 0;
  for (int l = 1; l <= 2; ++l) {
    for (int j = 1; j <= 3; ++j) {
      const int g = j <= 2 ? 1 : 2;
      const double eta =
          (c.theta[j - 1] - c.offset[c.cell(j, l)]) * c.discr[c.gcell(g, l)] - c.diff[c.gcell(g, l)];
      ++order;
      EXPECT_EQ(c.z[c.cell(j, l)],
                truncated_z(eta, static_cast<int>(c.response[c.cell(j, l)]), 0.1 * order))
          << "person " << j << " item " << l;
    }
  }
}

TEST(SampleZg, CountsAreCutToSixteenBits) {
  {
    // NITEM 65537 visits one item, NGROUP 65538 two groups; the full NGROUP
    // stays the leading dimension of DISCR and DIFF.
    ZgCall c(2, 1, 2, 65538);
    c.groupsize = {1, 1};
    c.response = {1, 1};
    c.discr[c.gcell(2, 1)] = 2.0;
    c.diff[c.gcell(2, 1)] = 0.5;
    c.theta = {0.3, 0.3};
    DeviateScript s({U(0.4), U(0.4)});
    c.run_with(2, 65537, 65538);
    EXPECT_EQ(s.remaining(), 0u);
    EXPECT_EQ(c.z[0], truncated_z(0.3, 1, 0.4));
    EXPECT_EQ(c.z[1], truncated_z(0.3 * 2.0 - 0.5, 1, 0.4));
  }
  {
    // 65536 items or groups are no items or groups: nothing is drawn.
    ZgCall c(2, 1, 1);
    DeviateScript s({});
    c.run_with(2, 65536, 1);
    c.run_with(2, 1, 65536);
    c.run_with(2, 0, 1);
    EXPECT_EQ(c.z, std::vector<double>(2, -99.0));
  }
  {
    // The row bounds are cut too: with sizes 65536 and 2, group 1 (rows 1 to
    // 65536, cut to 1 to 0) is skipped and group 2 (rows 65537 to 65538) is
    // visited at rows 1 and 2.
    const int32_t np = 65538;
    ZgCall c(np, 1, 2);
    c.groupsize = {65536, 2};
    c.response[0] = c.response[1] = 1;
    c.theta[0] = c.theta[1] = 0.5;
    c.discr = {1.0, 3.0};
    DeviateScript s({U(0.25), U(0.75)});
    c.run();
    EXPECT_EQ(s.remaining(), 0u);
    EXPECT_EQ(c.z[0], truncated_z(0.5 * 3.0, 1, 0.25));
    EXPECT_EQ(c.z[1], truncated_z(0.5 * 3.0, 1, 0.75));
    EXPECT_EQ(c.z[2], -99.0);
    EXPECT_EQ(c.z[np - 1], -99.0);
  }
}

TEST(SampleZg, GroupsUseTheirOwnParametersAndSkipEmptyGroups) {
  // Sizes (1, 0, 1): group 2 has no row; person 2 belongs to group 3.
  ZgCall c(2, 1, 3);
  c.groupsize = {1, 0, 1};
  c.theta = {0.5, 0.5};
  c.discr = {1.0, 7.0, 2.0};
  c.diff = {0.0, 7.0, -1.0};
  c.response = {0, 1};
  DeviateScript s({U(0.5), U(0.5)});
  c.run();
  EXPECT_EQ(c.z[0], truncated_z(0.5, 0, 0.5));
  EXPECT_EQ(c.z[1], truncated_z(0.5 * 2.0 + 1.0, 1, 0.5));
}

// ---------------------------------------------------------------------------
// Laws, from many cells at fixed inputs.

TEST(SampleZgLaw, LatentResponsesAreTruncatedNormals) {
  const int n = 20000;
  ZgCall c(n, 2, 1);
  const double eta = 0.3 * 1.2 + 0.1;
  std::fill(c.theta.begin(), c.theta.end(), 0.3);
  c.discr = {1.2, 1.2};
  c.diff = {-0.1, -0.1};
  for (int j = 1; j <= n; ++j) c.response[c.cell(j, 1)] = 1;  // item 2 all 0
  seed(101);
  c.run();
  const boost::math::normal nd(eta, 1.0);
  const double below = boost::math::cdf(nd, 0.0);
  const std::vector<double> z1(c.z.begin(), c.z.begin() + n), z0(c.z.begin() + n, c.z.end());
  EXPECT_GT(ks_pvalue(z1, [&](double x) { return (boost::math::cdf(nd, x) - below) / (1 - below); }),
            1e-3);
  EXPECT_GT(ks_pvalue(z0, [&](double x) { return boost::math::cdf(nd, x) / below; }), 1e-3);
  EXPECT_GT(*std::min_element(z1.begin(), z1.end()), 0.0);
  EXPECT_LT(*std::max_element(z0.begin(), z0.end()), 0.0);
}

TEST(SampleZgLaw, TrueResponseBehindARandomizedAnswer) {
  struct Case {
    int code;
    double p1, p2;
    int recorded;
  };
  const int n = 20000;
  for (const Case k : {Case{0, 0.75, 0.0, 1}, Case{0, 0.8, 0.0, 0}, Case{1, 0.5, 0.4, 0},
                       Case{1, 0.7, 0.2, 1}}) {
    ZgCall c(n, 1, 1);
    c.design(k.code, k.p1, k.p2);
    std::fill(c.theta.begin(), c.theta.end(), 0.2);
    std::fill(c.rrdesign.begin(), c.rrdesign.begin() + n, 1.0);
    std::fill(c.response.begin(), c.response.end(), k.recorded);
    seed(202 + k.code);
    c.run();
    const double t = recorded_is_true(k.code, k.recorded, PHI(0.2), k.p1, k.p2);
    double same = 0;
    for (int j = 0; j < n; ++j) {
      same += c.xtrue[j] == k.recorded;
      ASSERT_EQ(c.z[j] > 0, c.xtrue[j] == 1);  // the latent response follows the true one
    }
    EXPECT_GT(chi_square_pvalue({same, n - same}, {t, 1 - t}), 1e-3)
        << "design " << k.code << " recorded " << k.recorded << ": " << same / n << " vs " << t;
  }
}

TEST(SampleZgLaw, ImputedLatentResponsesAreUntruncated) {
  const int n = 20000;
  ZgCall c(n, 1, 1);
  c.impute = 1;
  std::fill(c.theta.begin(), c.theta.end(), -0.4);
  std::fill(c.observed.begin(), c.observed.end(), 0.0);
  std::fill(c.response.begin(), c.response.end(), 9.0);
  seed(303);
  c.run();
  const boost::math::normal nd(-0.4, 1.0);
  EXPECT_GT(ks_pvalue(c.z, [&](double x) { return boost::math::cdf(nd, x); }), 1e-3);
  for (int j = 0; j < n; ++j) {
    ASSERT_EQ(c.response[j], c.z[j] > 0 ? 1.0 : 0.0);
    ASSERT_EQ(c.xtrue[j], c.response[j]);
  }
}

// ---------------------------------------------------------------------------

TEST(SampleZgDeathTest, RefusesAnObservedCellWithoutABinaryResponse) {
  ZgCall c(2, 1, 1);
  c.response = {1, 2};
  EXPECT_EXIT(c.run(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLEZG: cell \\(2,1\\) is observed but its true response 2 is neither 0 nor 1");
}

TEST(SampleZgDeathTest, RefusesGroupsBeyondThePersons) {
  ZgCall c(2, 1, 2);
  c.groupsize = {1, 2};
  EXPECT_EXIT(c.run(), testing::ExitedWithCode(EXIT_FAILURE),
              "SAMPLEZG: GROUPSIZE\\(2\\) = [-0-9.e+]+ places group 2 at person rows 2 to 3; the rows of "
              "every group must lie within 1 to NPERSON = 2");
}

}  // namespace
}  // namespace zavok::test
