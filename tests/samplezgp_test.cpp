// SAMPLEZGP: latent responses of graded items, the true category behind a
// forced-response answer and the imputation of missing responses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/zavok.h"
#include "platform/draws.hpp"
#include "platform/phi.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

constexpr double kInf = INFINITY;

// The arrays of one SAMPLEZGP call: every response observed in category 1,
// nothing randomized, discriminations 1, abilities 0, one group of all.
struct Zgp {
  int32_t nperson, nitem, ncat, ngroup;
  std::vector<double> response, observed, rrdesign, discr, cutoff, theta, groupsize, z, xtrue;

  Zgp(int32_t np, int32_t ni, int32_t nc, int32_t ng = 1)
      : nperson(np), nitem(ni), ncat(nc), ngroup(ng) {
    const auto n = [](int64_t v) { return static_cast<std::size_t>(v > 0 ? v : 0); };
    response.assign(n(int64_t{np} * ni), 1.0);
    observed.assign(response.size(), 1.0);
    rrdesign.assign(n((int64_t{np} + 3) * ni), 0.0);
    discr.assign(n(int64_t{ng} * ni), 1.0);
    cutoff.assign(n(int64_t{ni} * (nc + 1) * ng), 0.0);
    for (int32_t g = 1; g <= ng; ++g) {
      for (int32_t l = 1; l <= ni; ++l) {
        for (int32_t k = 1; k <= nc + 1; ++k) t(l, k, g) = -3.0 + 6.0 * (k - 1) / nc;
      }
    }
    theta.assign(n(np), 0.0);
    groupsize.assign(n(ng), 0.0);
    if (ng >= 1) groupsize[0] = np;
    z.assign(response.size(), -99.0);
    xtrue.assign(response.size(), 1.0);
  }

  double& y(int64_t j, int64_t l) { return response[(j - 1) + (l - 1) * nperson]; }
  double& obs(int64_t j, int64_t l) { return observed[(j - 1) + (l - 1) * nperson]; }
  double& mark(int64_t j, int64_t l) { return rrdesign[(j - 1) + (l - 1) * (nperson + 3)]; }
  double& a(int64_t g, int64_t l) { return discr[(g - 1) + (l - 1) * ngroup]; }
  double& t(int64_t l, int64_t k, int64_t g) {
    return cutoff[(l - 1) + ((k - 1) + (g - 1) * (ncat + 1)) * nitem];
  }
  double& zz(int64_t j, int64_t l) { return z[(j - 1) + (l - 1) * nperson]; }
  double& x(int64_t j, int64_t l) { return xtrue[(j - 1) + (l - 1) * nperson]; }
  void set_thresholds(int64_t l, int64_t g, std::vector<double> v) {
    for (std::size_t k = 0; k < v.size(); ++k) t(l, static_cast<int64_t>(k) + 1, g) = v[k];
  }
  void forced_response(double p1, double p2) {
    rrdesign[nperson] = 1.0;
    rrdesign[nperson + 1] = p1;
    rrdesign[nperson + 2] = p2;
  }
  // Every response observed in category c, XTRUE a copy of RESPONSE.
  void all_in(double c) {
    for (double& v : response) v = c;
    xtrue = response;
  }

  void run() {
    SAMPLEZGP(response.data(), observed.data(), rrdesign.data(), discr.data(), cutoff.data(),
              theta.data(), &nperson, &nitem, &ncat, &ngroup, groupsize.data(), z.data(),
              xtrue.data());
  }
};

// The latent response of a cell whose category lies between thresholds lo
// and hi (an open end passed as an infinity), drawn from uniform u: the
// normal around m truncated to (lo, hi), by inversion with the clamp.
double truncated_z(double m, double lo, double hi, double u) {
  const double a = PHI(lo - m), b = PHI(hi - m);
  return m + inverse_phi(clamp_probability(a + u * (b - a)));
}

// Persons group by group, items inside persons: each cell consumes its own
// uniform deviate (missing cells one more normal), and each kind of cell
// draws from its own interval.
TEST(SampleZgp, CellsInGroupPersonItemOrder) {
  Zgp p(3, 2, 3, 2);
  p.groupsize = {2.0, 1.0};
  p.set_thresholds(1, 1, {-3.0, -0.5, 0.7, 3.0});
  p.set_thresholds(2, 1, {-4.0, -1.0, 1.0, 4.0});
  p.set_thresholds(1, 2, {-3.5, 0.0, 1.2, 3.5});
  p.set_thresholds(2, 2, {-2.5, -0.3, 0.4, 2.5});
  p.discr = {1.2, 0.5, 0.8, 1.5};  // (g,l): a(1,1) 1.2, a(2,1) 0.5, a(1,2) 0.8, a(2,2) 1.5
  p.theta = {0.3, -0.4, 1.1};
  p.y(1, 1) = 1.0;  // lowest category, open downward
  p.y(1, 2) = 3.0;  // highest category, open upward
  p.y(2, 1) = 9.0;
  p.obs(2, 1) = 0.0;  // missing
  p.y(2, 2) = 2.0;
  p.y(3, 1) = 2.0;
  p.y(3, 2) = 9.0;
  p.obs(3, 2) = 0.0;
  p.xtrue = p.response;

  DeviateScript script({U(0.11), U(0.22), U(0.33), N(0.4), U(0.44), U(0.55), U(0.66), N(-0.9)});
  p.run();
  EXPECT_EQ(script.remaining(), 0u);

  const double m11 = 0.3 * 1.2, m12 = 0.3 * 0.8, m21 = -0.4 * 1.2, m22 = -0.4 * 0.8;
  const double m31 = 1.1 * 0.5, m32 = 1.1 * 1.5;
  EXPECT_EQ(p.zz(1, 1), truncated_z(m11, -kInf, -0.5, 0.11));
  EXPECT_EQ(p.zz(1, 2), truncated_z(m12, 1.0, kInf, 0.22));
  EXPECT_EQ(p.zz(2, 1), m21 + 0.4);
  EXPECT_EQ(p.zz(2, 2), truncated_z(m22, -1.0, 1.0, 0.44));
  EXPECT_EQ(p.zz(3, 1), truncated_z(m31, 0.0, 1.2, 0.55));
  EXPECT_EQ(p.zz(3, 2), m32 - 0.9);
  // Observed cells copy their response; missing ones get their category.
  EXPECT_EQ(p.x(1, 1), 1.0);
  EXPECT_EQ(p.x(1, 2), 3.0);
  EXPECT_EQ(p.x(2, 2), 2.0);
  EXPECT_EQ(p.x(3, 1), 2.0);
  EXPECT_EQ(p.y(2, 1), 2.0);  // -0.08 lies in [-0.5, 0.7)
  EXPECT_EQ(p.x(2, 1), 2.0);
  EXPECT_EQ(p.y(3, 2), 3.0);  // 0.75 lies in [0.4, 2.5)
  EXPECT_EQ(p.x(3, 2), 3.0);
  // Observed responses are never written.
  EXPECT_EQ(p.y(1, 1), 1.0);
  EXPECT_EQ(p.y(2, 2), 2.0);
}

// The true category behind a forced-response answer: the first category
// whose cumulative posterior exceeds u0; beyond the last sum (the mass
// outside the outer bounds) no category is hit and XTRUE keeps its value.
// Z is then drawn in the interval of the category that XTRUE holds.
TEST(SampleZgp, ForcedResponseSearchesTheCumulativePosterior) {
  const double p1 = 0.6, p2 = 0.3, m = 0.25;
  const std::vector<double> t = {-1.0, -0.2, 0.4, 1.2};  // tight outer bounds
  const double w0 = (1.0 - p1) * p2, w1 = p1 + w0;
  double pi[4];
  for (int c = 1; c <= 3; ++c) pi[c] = PHI(m - t[c - 1]) - PHI(m - t[c]);
  const double py = pi[2] * p1 + w0;  // recorded answer 2
  const double s1 = pi[1] * w0 / py;
  const double s2 = pi[2] * w1 / py + s1;
  const double s3 = pi[3] * w0 / py + s2;
  ASSERT_LT(s3, 1.0);

  struct Case {
    double u0, before, after;
  };
  const std::vector<Case> cases = {
      {s1 / 2, 3.0, 1.0},         {s1, 3.0, 2.0},
      {(s1 + s2) / 2, 1.0, 2.0},  {(s2 + s3) / 2, 1.0, 3.0},
      {(s3 + 1.0) / 2, 1.0, 1.0},  // no category: unchanged
  };
  const int32_t n = static_cast<int32_t>(cases.size());
  Zgp p(n, 1, 3);
  p.set_thresholds(1, 1, t);
  p.forced_response(p1, p2);
  std::vector<Deviate> script_entries;
  for (int32_t j = 1; j <= n; ++j) {
    p.theta[j - 1] = m;
    p.y(j, 1) = 2.0;
    p.mark(j, 1) = 1.0;
    p.x(j, 1) = cases[j - 1].before;
    script_entries.push_back(U(cases[j - 1].u0));
    script_entries.push_back(U(0.5));
  }
  DeviateScript script(script_entries);
  p.run();
  EXPECT_EQ(script.remaining(), 0u);
  for (int32_t j = 1; j <= n; ++j) {
    const double c = cases[j - 1].after;
    EXPECT_EQ(p.x(j, 1), c) << "u0 = " << cases[j - 1].u0;
    const double lo = c == 1.0 ? -kInf : t[static_cast<std::size_t>(c) - 1];
    const double hi = c == 3.0 ? kInf : t[static_cast<std::size_t>(c)];
    EXPECT_EQ(p.zz(j, 1), truncated_z(m, lo, hi, 0.5));
    EXPECT_EQ(p.y(j, 1), 2.0);  // the recorded answer stays
  }
}

// Only the forced-response design (code 1) redraws the true category; under
// any other code a marked cell takes its category from XTRUE without a
// draw.  A marked cell that is missing is imputed like any missing cell.
TEST(SampleZgp, OtherDesignCodesAndMissingMarkedCellsDrawNoTrueCategory) {
  Zgp p(2, 1, 3);
  p.rrdesign[2] = 0.0;  // Warner's code
  p.rrdesign[3] = 0.7;
  p.rrdesign[4] = 0.2;
  p.mark(1, 1) = 1.0;
  p.y(1, 1) = 1.0;
  p.x(1, 1) = 3.0;
  p.mark(2, 1) = 1.0;
  p.obs(2, 1) = 0.0;
  p.y(2, 1) = 9.0;
  Zgp q = p;
  {
    DeviateScript script({U(0.3), U(0.8), N(0.1)});
    p.run();
    EXPECT_EQ(script.remaining(), 0u);
  }
  EXPECT_EQ(p.x(1, 1), 3.0);
  EXPECT_EQ(p.zz(1, 1), truncated_z(0.0, 1.0, kInf, 0.3));
  EXPECT_EQ(p.zz(2, 1), 0.1);
  EXPECT_EQ(p.x(2, 1), 2.0);  // thresholds -3, -1, 1, 3
  EXPECT_EQ(p.y(2, 1), 2.0);

  // The same cells under forced response: the observed one draws u0 first.
  q.forced_response(0.7, 0.2);
  DeviateScript script2({U(1e-9), U(0.3), U(0.8), N(0.1)});
  q.run();
  EXPECT_EQ(script2.remaining(), 0u);
  EXPECT_EQ(q.x(1, 1), 1.0);  // u0 below S(1)
}

// Imputation: the category c - 1 of the first threshold c with
// CUTOFF(l,c,g) > Z, so a Z exactly at a threshold belongs to the category
// above it; Z below the lower outer bound is category 1, and Z at or above
// the upper outer bound the highest category (open upward, as for an
// observed response).  Every missing cell draws an unused uniform first.
TEST(SampleZgp, ImputationSearchesTheThresholds) {
  const std::vector<double> t = {-2.0, -0.5, 0.5, 2.0};
  struct Case {
    double e, category;
  };
  const std::vector<Case> cases = {{0.5, 3.0},  {-0.5, 2.0}, {0.4999, 2.0}, {-0.5001, 1.0},
                                   {-3.0, 1.0}, {2.0, 3.0},  {7.0, 3.0}};
  const int32_t n = static_cast<int32_t>(cases.size());
  Zgp p(n, 1, 3);
  p.set_thresholds(1, 1, t);
  std::vector<Deviate> entries;
  for (int32_t j = 1; j <= n; ++j) {
    p.obs(j, 1) = 0.0;
    p.y(j, 1) = 9.0;
    p.x(j, 1) = 9.0;
    entries.push_back(U(0.999));
    entries.push_back(N(cases[j - 1].e));
  }
  p.mark(1, 1) = 1.0;  // marked or not, a missing cell is imputed
  p.forced_response(0.5, 0.5);
  DeviateScript script(entries);
  p.run();
  EXPECT_EQ(script.remaining(), 0u);
  for (int32_t j = 1; j <= n; ++j) {
    EXPECT_EQ(p.zz(j, 1), cases[j - 1].e);
    EXPECT_EQ(p.y(j, 1), cases[j - 1].category) << "Z = " << cases[j - 1].e;
    EXPECT_EQ(p.x(j, 1), cases[j - 1].category) << "Z = " << cases[j - 1].e;
  }
}

// Far beyond an interval PHI saturates: lo = hi and the clamp keeps the
// inverse normal defined, landing Z at m + Phi^-1(1e-7).
TEST(SampleZgp, SaturatedIntervalsAreClamped) {
  Zgp p(2, 1, 3);
  p.set_thresholds(1, 1, {-3.0, -1.0, 1.0, 3.0});
  p.theta = {8.0, -8.0};  // 7 above threshold 2, 7 below threshold 3
  p.y(1, 1) = 2.0;
  p.y(2, 1) = 2.0;
  DeviateScript script({U(0.5), U(0.5)});
  p.run();
  EXPECT_EQ(p.zz(1, 1), 8.0 + inverse_phi(kProbabilityFloor));
  EXPECT_EQ(p.zz(2, 1), -8.0 + inverse_phi(kProbabilityCeiling));
}

TEST(SampleZgp, VisitsOnlyTheRowsAndItemsItIsGiven) {
  {
    Zgp p(3, 1, 3);
    p.groupsize = {2.0};
    DeviateScript script({U(0.5), U(0.5)});
    p.run();
    EXPECT_EQ(p.zz(3, 1), -99.0);  // after the last group
    EXPECT_NE(p.zz(2, 1), -99.0);
  }
  {
    Zgp p(3, 0, 3);
    DeviateScript script({});
    p.run();  // a draw would throw
  }
  {
    Zgp p(3, 1, 3, 0);
    DeviateScript script({});
    p.run();
    EXPECT_EQ(p.zz(1, 1), -99.0);
  }
  {
    // GROUPSIZE (1, 0, 2): the empty middle group visits nobody, and the
    // persons of group 3 use its discriminations.
    Zgp p(3, 1, 3, 3);
    p.groupsize = {1.0, 0.0, 2.0};
    p.discr = {1.0, 1.0, 2.0};
    p.theta = {0.0, 0.5, 0.5};
    DeviateScript script({U(0.2), U(0.3), U(0.4)});
    p.run();
    EXPECT_EQ(p.zz(2, 1), truncated_z(1.0, -kInf, -1.0, 0.3));
  }
}

// ---------------------------------------------------------------------------
// The law of each draw at fixed inputs.

double truncated_cdf(double x, double m, double lo, double hi) {
  const double a = platform::normal_cdf(lo - m), b = platform::normal_cdf(hi - m);
  return (platform::normal_cdf(x - m) - a) / (b - a);
}

TEST(SampleZgpLaw, ObservedCellsAreTruncatedNormals) {
  const int32_t n = 4000;
  Zgp p(n, 3, 3);
  const std::vector<double> t = {-3.0, -0.2, 0.9, 3.0};
  for (int32_t l = 1; l <= 3; ++l) {
    p.set_thresholds(l, 1, t);
    p.a(1, l) = 0.6;
    for (int32_t j = 1; j <= n; ++j) p.y(j, l) = l;
  }
  for (double& v : p.theta) v = 0.5;
  p.xtrue = p.response;
  seed(2024);
  p.run();
  const double m = 0.3;
  const double bounds[3][2] = {{-kInf, -0.2}, {-0.2, 0.9}, {0.9, kInf}};
  for (int32_t l = 1; l <= 3; ++l) {
    std::vector<double> zs(p.z.begin() + (l - 1) * n, p.z.begin() + l * n);
    const double lo = bounds[l - 1][0], hi = bounds[l - 1][1];
    for (double v : zs) {
      ASSERT_GT(v, lo);
      ASSERT_LT(v, hi);
    }
    EXPECT_GT(ks_pvalue(zs, [&](double x) { return truncated_cdf(x, m, lo, hi); }), 1e-3)
        << "category " << l;
  }
}

TEST(SampleZgpLaw, MissingCellsAreUntruncatedNormals) {
  const int32_t n = 4000;
  Zgp p(n, 1, 4);
  p.set_thresholds(1, 1, {-10.0, -0.7, 0.1, 0.8, 10.0});
  for (int32_t j = 1; j <= n; ++j) {
    p.obs(j, 1) = 0.0;
    p.y(j, 1) = 9.0;
    p.theta[j - 1] = -0.4;
  }
  p.a(1, 1) = 1.5;
  seed(77);
  p.run();
  const double m = -0.4 * 1.5;
  std::vector<double> zs = p.z;
  EXPECT_GT(ks_pvalue(zs, [&](double x) { return platform::normal_cdf(x - m); }), 1e-3);
  for (int32_t j = 1; j <= n; ++j) {
    const double z = p.zz(j, 1), c = p.x(j, 1);
    ASSERT_EQ(p.y(j, 1), c);
    ASSERT_LE(p.t(1, static_cast<int64_t>(c), 1), z);
    ASSERT_GT(p.t(1, static_cast<int64_t>(c) + 1, 1), z);
  }
}

// With outer bounds where PHI is exactly 0 and 1 the model probabilities add
// up to 1 and the drawn true category follows the posterior
// pi(c)*w(c) / sum, w = p1 + (1 - p1)*p2 for the recorded answer and
// (1 - p1)*p2 for the others.
TEST(SampleZgpLaw, ForcedResponseTrueCategoryFollowsItsPosterior) {
  const int32_t n = 20000, ncat = 4;
  const double p1 = 0.5, p2 = 0.25, m = 0.3;
  const std::vector<double> t = {-9.0, -0.8, 0.2, 1.0, 9.0};
  Zgp p(n, 1, ncat);
  p.set_thresholds(1, 1, t);
  p.forced_response(p1, p2);
  for (int32_t j = 1; j <= n; ++j) {
    p.theta[j - 1] = m;
    p.mark(j, 1) = 1.0;
    p.y(j, 1) = 3.0;
    p.x(j, 1) = 3.0;
  }
  seed(5150);
  p.run();
  std::vector<double> counts(ncat, 0.0), post(ncat, 0.0);
  double total = 0.0;
  for (int c = 1; c <= ncat; ++c) {
    const double pi = platform::normal_cdf(m - t[c - 1]) - platform::normal_cdf(m - t[c]);
    post[c - 1] = pi * (c == 3 ? p1 + (1 - p1) * p2 : (1 - p1) * p2);
    total += post[c - 1];
  }
  for (double& v : post) v /= total;
  for (int32_t j = 1; j <= n; ++j) counts[static_cast<std::size_t>(p.x(j, 1)) - 1] += 1.0;
  EXPECT_GT(chi_square_pvalue(counts, post), 1e-3);
}

// ---------------------------------------------------------------------------
// Refusals: arguments that would index outside the arrays.

TEST(SampleZgpDeathTest, RefusesCellsOutsideTheModel) {
  {
    Zgp p(2, 1, 3);
    p.mark(2, 1) = 0.5;
    EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE),
                "SAMPLEZGP: RRDESIGN\\(2,1\\) = 0.5: the mark of an observed cell must be "
                "exactly 0 or 1");
  }
  {
    Zgp p(2, 1, 3);
    p.y(2, 1) = 4.0;
    EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE),
                "SAMPLEZGP: RESPONSE\\(2,1\\) = 4: an observed response must be a category");
    p.y(2, 1) = 0.0;
    EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE), "RESPONSE\\(2,1\\) = 0");
  }
  {
    Zgp p(2, 1, 3);
    p.mark(1, 1) = 1.0;
    p.x(1, 1) = 9.0;
    EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE),
                "SAMPLEZGP: XTRUE\\(1,1\\) = 9: the true category of a randomized cell");
    p.x(1, 1) = 2.0;
    p.forced_response(0.5, 0.5);
    p.y(1, 1) = 7.0;
    EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE),
                "SAMPLEZGP: RESPONSE\\(1,1\\) = 7: a forced-response answer must be a category");
  }
  {
    Zgp p(2, 1, 3);
    p.obs(2, 1) = 0.0;
    p.y(2, 1) = 9.0;  // missing: its code is never a category
    DeviateScript script({U(0.5), U(0.5), N(0.0)});
    p.run();
    EXPECT_EQ(script.remaining(), 0u);
  }
}

TEST(SampleZgpDeathTest, RefusesGroupsBeyondThePersonsAndTooFewCategories) {
  {
    Zgp p(3, 1, 3, 2);
    p.groupsize = {2.0, 2.0};
    EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE),
                "SAMPLEZGP: GROUPSIZE\\(2\\) = 2 places group 2 at person rows 3 to 4; "
                "the rows of every group must lie within 1 to NPERSON = 3");
  }
  {
    Zgp p(3, 1, 1);
    EXPECT_EXIT(p.run(), testing::ExitedWithCode(EXIT_FAILURE),
                "SAMPLEZGP: NCAT = 1: graded items have at least 2 categories");
  }
}

}  // namespace
}  // namespace zavok::test
