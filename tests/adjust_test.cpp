// ADJUST: the identification steps of every branch, PHASE and group count,
// the operations on abilities and item parameters, and the tuning of the
// threshold proposals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "measurement/measurement.hpp"
#include "platform/fortran.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

using ftn::Cube;
using ftn::Mat;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Every array and scalar of one ADJUST call, filled with values that make
// each step visible: abilities with two values outside [-4, 4],
// discriminations whose geometric mean is not 1, difficulties and
// thresholds off centre, rates and scales away from their start values.
struct State {
  int16_t it = 1, phase = 1, rule = 1, clamp = 1;
  int32_t np, ni, ng, ncat;
  double mean0 = 0.5, sd0 = 3.0;
  int8_t commonvar = 0;
  std::vector<double> theta, discr, cutoff, diff, accrate, cutoffacc, ksd, meanrate, meanacc,
      meansd, varacc, vartune, varrate;

  State(int32_t nperson, int32_t nitem, int32_t ngroup, int32_t ncategories)
      : np(nperson), ni(nitem), ng(ngroup), ncat(ncategories) {
    for (int j = 1; j <= np; ++j) theta.push_back(3.1 * std::sin(1.7 * j) + 0.4);
    theta[0] = -5.5;
    if (np > 1) theta[1] = 4.7;
    for (int l = 1; l <= ni; ++l) {
      for (int g = 1; g <= ng; ++g) {
        discr.push_back(0.6 + 0.1 * ((g * 7 + l * 3) % 11));
        diff.push_back(std::sin(g + 0.3 * l) + 0.25);
        accrate.push_back(0.37);
        cutoffacc.push_back((g + l) % 2 == 0 ? 1.0 : 0.0);
        ksd.push_back(0.05000000074505806);
      }
    }
    const int ncol = ncat + 1;
    cutoff.assign(static_cast<std::size_t>(ni) * ncol * ng, 0.0);
    const Cube<double> c(cutoff.data(), ni, ncol);
    for (int g = 1; g <= ng; ++g) {
      for (int l = 1; l <= ni; ++l) {
        c(l, 1, g) = -20.0;
        c(l, ncol, g) = 20.0 + l;
        for (int k = 2; k <= ncat; ++k) c(l, k, g) = -1.0 + 0.7 * k + 0.05 * l + 0.1 * g;
      }
    }
    for (int l = 1; l <= ni; ++l) {
      meanrate.push_back(0.41);
      meansd.push_back(0.05000000074505806);
      varacc.push_back(l % 2 == 0 ? 1.0 : 0.0);
      vartune.push_back(1.0);
      varrate.push_back(0.29);
    }
    for (int k = 1; k < std::max(ncat, 2); ++k) {
      for (int l = 1; l <= ni; ++l) meanacc.push_back((k * l) % 3 == 0 ? 0.0 : 1.0);
    }
  }

  // One call; ADJUST draws no deviate, and an empty script proves it.
  void call() {
    DeviateScript none(std::vector<Deviate>{});
    ADJUST(&it, &phase, &rule, &clamp, &np, &ni, &ng, &ncat, &mean0, &sd0, theta.data(),
           discr.data(), cutoff.data(), diff.data(), accrate.data(), cutoffacc.data(), ksd.data(),
           meanrate.data(), meanacc.data(), meansd.data(), varacc.data(), vartune.data(),
           varrate.data(), &commonvar);
  }

  Mat<double> D() { return Mat<double>(discr.data(), ng); }
  Mat<double> B() { return Mat<double>(diff.data(), ng); }
  Cube<double> C() { return Cube<double>(cutoff.data(), ni, ncat + 1); }
};

// ---------------------------------------------------------------------------
// The operations, written out from their definitions.

struct MeanSd {
  double m, s;
};

MeanSd mean_sd(const std::vector<double>& t) {
  const double n = static_cast<double>(t.size());
  double sum = 0.0;
  for (double v : t) sum += v;
  const double m = sum / n;
  double ss = 0.0;
  for (double v : t) ss += (m - v) * (m - v);
  return {m, std::sqrt(ss / (n - 1.0))};
}

void ref_standardise(State& s) {
  const MeanSd ms = mean_sd(s.theta);
  for (double& v : s.theta) v = (v - ms.m) * (1.0 / ms.s);
}
void ref_place(State& s) {
  for (double& v : s.theta) v = v * s.sd0 + s.mean0;
}
void ref_rescale(State& s) {
  const MeanSd ms = mean_sd(s.theta);
  for (double& v : s.theta) v = v * (s.sd0 / ms.s);
}
void ref_clamp(State& s) {
  for (double& v : s.theta) v = std::clamp(v, -4.0, 4.0);
}
// -1/L divided in single precision.
double exponent(int32_t items) { return static_cast<double>(-1.0f / static_cast<float>(items)); }
void ref_geometric(State& s) {
  for (int g = 1; g <= s.ng; ++g) {
    double p = 1.0;
    for (int l = 1; l <= s.ni; ++l) p *= s.D()(g, l);
    const double f = std::pow(p, exponent(s.ni));
    for (int l = 1; l <= s.ni; ++l) s.D()(g, l) *= f;
  }
}
void ref_centre_difficulties(State& s) {
  for (int g = 1; g <= s.ng; ++g) {
    double sum = 0.0;
    for (int l = 1; l <= s.ni; ++l) sum += s.B()(g, l);
    const double m = sum / s.ni;
    for (int l = 1; l <= s.ni; ++l) s.B()(g, l) -= m;
  }
}
void ref_anchor(State& s) {
  for (int g = 1; g <= s.ng; ++g) {
    s.D()(g, 1) = 1.0;
    s.B()(g, 1) = 0.0;
  }
}
// The reference column of the centring: the second free threshold, or the
// only one when NCAT is 2.
int reference_column(int32_t ncat) { return ncat == 2 ? 2 : 3; }
void ref_centre_thresholds(State& s) {
  const int ref = reference_column(s.ncat);
  for (int g = 1; g <= s.ng; ++g) {
    double sum = 0.0;
    for (int l = 1; l <= s.ni; ++l) sum += s.C()(l, ref, g);
    const double m = sum / s.ni;
    for (int l = 1; l <= s.ni; ++l) {
      for (int c = 2; c <= s.ncat; ++c) s.C()(l, c, g) -= m;
    }
  }
}
// Iteration 1 of the tuning: each running rate becomes this iteration's
// indicator (the one-group form: the mean acceptance over the items); no
// scale adapts.
void ref_tune_first_iteration(State& s) {
  if (s.ng == 1) {
    double sum = 0.0;
    for (double a : s.cutoffacc) sum += a;
    for (double& r : s.accrate) r = sum / s.ni;
    return;
  }
  s.accrate = s.cutoffacc;
  const Mat<double> acc(s.meanacc.data(), s.ni);
  for (int l = 1; l <= s.ni; ++l) {
    double sum = 0.0;
    for (int c = 1; c <= s.ncat - 1; ++c) sum += acc(l, c);
    s.meanrate[l - 1] = sum / (s.ncat - 1);
  }
  s.varrate = s.varacc;
}

enum Effect { Std, Place, Rescale, Clamp, Geo, CentreDiff, Anchor, ZeroFirst, CentreThr, Tune };

void apply(State& s, Effect e) {
  switch (e) {
    case Std: ref_standardise(s); break;
    case Place: ref_place(s); break;
    case Rescale: ref_rescale(s); break;
    case Clamp: ref_clamp(s); break;
    case Geo: ref_geometric(s); break;
    case CentreDiff: ref_centre_difficulties(s); break;
    case Anchor: ref_anchor(s); break;
    case ZeroFirst: s.C()(1, 2, 1) = 0.0; break;
    case CentreThr: ref_centre_thresholds(s); break;
    case Tune: ref_tune_first_iteration(s); break;
  }
}

bool outside_clamp(const std::vector<double>& t) {
  return std::any_of(t.begin(), t.end(), [](double v) { return v < -4.0 || v > 4.0; });
}

using Array = std::vector<double> State::*;
const std::vector<Array> kTuningArrays = {&State::accrate, &State::ksd,     &State::meanrate,
                                          &State::meansd,  &State::varrate, &State::vartune};
const std::vector<Array> kAllArrays = {
    &State::theta,   &State::discr,   &State::diff,      &State::cutoff,    &State::accrate,
    &State::ksd,     &State::meanrate, &State::meansd,   &State::varrate,   &State::vartune,
    &State::cutoffacc, &State::meanacc, &State::varacc};

void expect_same(const State& got, const State& want, const std::vector<Array>& arrays,
                 const std::string& what) {
  for (std::size_t a = 0; a < arrays.size(); ++a) {
    EXPECT_EQ(got.*arrays[a], want.*arrays[a]) << what << ", array " << a;
  }
}

struct Row {
  int32_t ncat;
  int16_t phase;
  int32_t ngroup;
  int16_t rule;
  int8_t commonvar;
  std::vector<Effect> effects;
};

// What each call does, for every item type, PHASE, number of groups, rule
// and COMMONVAR that leads to a different set of steps; a case that covers
// every rule not named before it is tried with several rules, and "two or
// more groups" with 2 and with 3.
const std::vector<Row> kRows = {
    // Dichotomous items.
    {1, 1, 1, 1, 0, {Std, Place}},
    {1, 1, 1, 2, 0, {}},
    {1, 1, 1, 0, 1, {}},
    {1, 1, 1, 5, 0, {}},
    {1, 1, 3, 1, 1, {}},
    {1, 1, 2, 3, 0, {}},
    {1, 2, 1, 2, 0, {Geo, CentreDiff}},
    {1, 2, 1, 2, 1, {Geo, CentreDiff}},
    {1, 2, 1, 3, 0, {Anchor}},
    {1, 2, 1, 1, 1, {}},
    {1, 2, 1, 4, 0, {}},
    {1, 2, 1, 5, 0, {}},
    {1, 2, 3, 1, 1, {Rescale, CentreDiff}},
    {1, 2, 2, 1, 1, {Rescale, CentreDiff}},
    {1, 2, 3, 1, 0, {Geo, CentreDiff}},
    {1, 2, 3, 1, 2, {Geo, CentreDiff}},
    {1, 2, 2, 1, -1, {Geo, CentreDiff}},
    {1, 2, 3, 2, 0, {Anchor}},
    {1, 2, 3, 3, 1, {Std, Place}},
    {1, 2, 2, 5, 0, {Rescale}},
    {1, 2, 3, 4, 0, {}},
    {1, 2, 3, 0, 1, {}},
    {1, 2, 3, 6, 0, {}},
    {1, 3, 1, 1, 0, {}},
    {1, 3, 3, 1, 0, {}},
    {1, 0, 1, 1, 0, {}},
    {1, -1, 3, 3, 0, {}},
    // Polytomous items.
    {3, 1, 1, 1, 0, {Std, Place, Clamp}},
    {3, 1, 1, 2, 0, {Place, Clamp}},
    {3, 1, 1, 3, 1, {Place, Clamp}},
    {3, 1, 1, 0, 0, {Place, Clamp}},
    {3, 1, 3, 1, 1, {Clamp}},
    {3, 1, 2, 4, 0, {Clamp}},
    {3, 2, 1, 2, 0, {Geo}},
    {3, 2, 1, 3, 1, {Geo}},
    {3, 2, 1, 1, 1, {}},
    {3, 2, 1, 5, 0, {}},
    {3, 2, 3, 1, 1, {Rescale}},
    {3, 2, 3, 1, 0, {}},
    {3, 2, 2, 1, 3, {}},
    {3, 2, 3, 2, 0, {Geo}},
    {3, 2, 2, 3, 1, {Geo}},
    {3, 2, 3, 4, 0, {Geo}},
    {3, 2, 3, 5, 0, {Geo}},
    {3, 2, 3, 0, 0, {Geo}},
    {3, 3, 1, 2, 0, {ZeroFirst, Tune}},
    {3, 3, 1, 3, 0, {CentreThr, Tune}},
    {3, 3, 1, 1, 1, {Tune}},
    {3, 3, 1, 5, 0, {Tune}},
    {3, 3, 3, 1, 0, {CentreThr, Tune}},
    {3, 3, 2, 2, 1, {CentreThr, Tune}},
    {3, 3, 3, 4, 0, {CentreThr, Tune}},
    {3, 4, 1, 1, 0, {}},
    {3, 0, 3, 2, 0, {}},
    // Two categories: the same steps, the centring on the free threshold.
    {2, 3, 1, 2, 0, {ZeroFirst, Tune}},
    {2, 3, 1, 3, 0, {CentreThr, Tune}},
    {2, 3, 1, 1, 1, {Tune}},
    {2, 3, 2, 1, 0, {CentreThr, Tune}},
    {2, 3, 3, 2, 1, {CentreThr, Tune}},
};

TEST(Adjust, StepsOfEveryCallByItemTypePhaseGroupsAndRule) {
  for (const Row& r : kRows) {
    const std::string what = "NCAT " + std::to_string(r.ncat) + " PHASE " +
                             std::to_string(r.phase) + " NGROUP " + std::to_string(r.ngroup) +
                             " IDENTRULE " + std::to_string(r.rule) + " COMMONVAR " +
                             std::to_string(r.commonvar);
    State got(7, 4, r.ngroup, r.ncat);
    got.phase = r.phase;
    got.rule = r.rule;
    got.commonvar = r.commonvar;
    State want = got;
    for (Effect e : r.effects) {
      // A clamp row proves something only if there is something to clamp.
      if (e == Clamp) EXPECT_TRUE(outside_clamp(want.theta)) << what;
      apply(want, e);
    }
    want.phase = static_cast<int16_t>(r.phase + 1);
    got.call();
    EXPECT_EQ(got.phase, want.phase) << what;
    expect_same(got, want, kAllArrays, what);
    // The dichotomous branch never clamps, even with CLAMP 1.
    if (r.ncat == 1 && r.effects.empty()) EXPECT_TRUE(outside_clamp(got.theta)) << what;
  }
}

TEST(Adjust, TheStepsReachTheirTargets) {
  // Standardise, then place: mean MEAN0 and standard deviation SD0 with
  // divisor NPERSON - 1.
  State s(9, 5, 1, 1);
  s.call();
  const MeanSd ms = mean_sd(s.theta);
  EXPECT_NEAR(ms.m, s.mean0, 1e-13);
  EXPECT_NEAR(ms.s, s.sd0, 1e-13);

  // Rule 2 after the item step: geometric mean 1 (up to the single-precision
  // exponent) and difficulties centred.
  s.phase = 2;
  s.rule = 2;
  s.call();
  double p = 1.0, sum = 0.0;
  for (int l = 1; l <= s.ni; ++l) {
    p *= s.D()(1, l);
    sum += s.B()(1, l);
  }
  EXPECT_NEAR(p, 1.0, 1e-6);
  EXPECT_NEAR(sum, 0.0, 1e-14);

  // Rescale (two groups, rule 5): the abilities are multiplied by SD0/s and
  // not centred, so their spread becomes SD0 and every ratio is the same.
  State r(9, 5, 2, 1);
  r.phase = 2;
  r.rule = 5;
  const std::vector<double> before = r.theta;
  const MeanSd old = mean_sd(before);
  r.call();
  EXPECT_NEAR(mean_sd(r.theta).s, r.sd0, 1e-13);
  EXPECT_NEAR(mean_sd(r.theta).m, old.m * r.sd0 / old.s, 1e-13);
  for (std::size_t j = 0; j < before.size(); ++j) {
    EXPECT_NEAR(r.theta[j] / before[j], r.sd0 / old.s, 1e-14);
  }
}

TEST(Adjust, GeometricScalingUsesTheSinglePrecisionExponent) {
  State s(4, 3, 1, 3);
  s.discr = {2.5, 1.7, 3.1};
  s.phase = 2;
  s.rule = 2;
  s.call();
  const double e = static_cast<double>(static_cast<float>(-1.0 / 3.0));
  EXPECT_EQ(e, static_cast<double>(-1.0f / 3.0f));
  EXPECT_NE(e, -1.0 / 3.0);
  const double p = 2.5 * 1.7 * 3.1;
  EXPECT_EQ(s.discr, (std::vector<double>{2.5 * std::pow(p, e), 1.7 * std::pow(p, e),
                                          3.1 * std::pow(p, e)}));
  // The double-precision exponent would give another factor.
  EXPECT_NE(s.discr[0], 2.5 * std::pow(p, -1.0 / 3.0));
}

TEST(Adjust, GeometricScalingWithoutARealPower) {
  const double tiny = 1e-160;  // two of them multiply to a subnormal
  struct Case {
    const char* name;
    std::vector<double> discr;
    bool unchanged;
  };
  std::vector<Case> cases = {
      {"a zero discrimination", {0.0, 1.5, 2.0}, true},
      {"an infinite discrimination", {kInf, 1.5, 2.0}, true},
      {"a NaN discrimination", {kNaN, 1.5, 2.0}, true},
      {"one negative", {-0.5, 2.0, 4.0}, false},
      {"two negatives", {-0.5, -2.0, 4.0}, false},
      {"a single negative item", {-0.5}, false},
      {"a subnormal product", {tiny, tiny}, false},
      {"a product that overflows", std::vector<double>(1100, 2.0), false},
      {"a product that underflows", std::vector<double>(1100, 0.5), false},
      {"a subnormal single item", {5e-324}, true},
  };
  for (const Case& c : cases) {
    const int32_t items = static_cast<int32_t>(c.discr.size());
    State s(3, items, 1, 3);
    s.discr = c.discr;
    s.phase = 2;
    s.rule = 3;
    s.call();
    if (c.unchanged) {
      for (int l = 0; l < items; ++l) {
        if (std::isnan(c.discr[l])) {
          EXPECT_TRUE(std::isnan(s.discr[l])) << c.name;
        } else {
          EXPECT_EQ(s.discr[l], c.discr[l]) << c.name;
        }
      }
      continue;
    }
    // Every sign is kept, every value is finite, and the magnitudes get
    // geometric mean 1 up to the single-precision exponent: the sum of their
    // logarithms goes from S to S*(1 + L*e).
    double before = 0.0, after = 0.0;
    for (int l = 0; l < items; ++l) {
      EXPECT_TRUE(std::isfinite(s.discr[l])) << c.name;
      EXPECT_EQ(std::signbit(s.discr[l]), std::signbit(c.discr[l])) << c.name;
      before += std::log(std::fabs(c.discr[l]));
      after += std::log(std::fabs(s.discr[l]));
    }
    const double shrink = 1.0 + items * exponent(items);
    EXPECT_NEAR(after, before * shrink, 1e-9 * std::max(1.0, std::fabs(before))) << c.name;
    EXPECT_NEAR(after, 0.0, 1e-4) << c.name;
  }

  // A single negative item becomes -1; a product within range in magnitude
  // takes pow(|p|, e) exactly, and a subnormal product scales as accurately
  // as one within range.
  State one(3, 1, 1, 3);
  one.discr = {-0.5};
  one.phase = 2;
  one.rule = 2;
  one.call();
  EXPECT_EQ(one.discr[0], -1.0);
  State neg(3, 3, 1, 3);
  neg.discr = {-0.5, 2.0, 4.0};
  neg.phase = 2;
  neg.rule = 2;
  neg.call();
  const double f = std::pow(4.0, exponent(3));
  EXPECT_EQ(neg.discr, (std::vector<double>{-0.5 * f, 2.0 * f, 4.0 * f}));
  State sub(3, 2, 1, 3);
  sub.discr = {tiny, tiny};
  sub.phase = 2;
  sub.rule = 2;
  sub.call();
  EXPECT_NEAR(sub.discr[0], 1.0, 1e-12);
  EXPECT_NEAR(sub.discr[1], 1.0, 1e-12);
}

// Every group's free thresholds shift by the mean over the items of the
// reference column, formed before anything moves: column 3 with two or more
// free thresholds, column 2, the only free one, when NCAT is 2.  The outer
// bounds never move, and the reference column comes out with mean 0, so
// that a second call leaves the thresholds where the first put them: the
// centring does not drift.
TEST(Adjust, ThresholdsAreCentredOnTheirReferenceColumn) {
  for (int32_t ncat : {2, 3, 4}) {
    for (int32_t ng : {1, 2}) {
      const std::string what = "NCAT " + std::to_string(ncat) + " NGROUP " + std::to_string(ng);
      const int ref = reference_column(ncat);
      State s(5, 3, ng, ncat);
      s.rule = 3;  // one group: centring under rule 3
      const Cube<double> c = s.C();
      // Distinct values in the reference column of each group.
      for (int g = 1; g <= ng; ++g) {
        for (int l = 1; l <= 3; ++l) c(l, ref, g) = 0.3 * l + 1.5 * g + 0.125;
      }
      std::vector<double> before = s.cutoff;
      const Cube<double> old(before.data(), 3, ncat + 1);
      s.phase = 3;
      s.call();
      for (int g = 1; g <= ng; ++g) {
        const double m = (old(1, ref, g) + old(2, ref, g) + old(3, ref, g)) / 3.0;
        for (int l = 1; l <= 3; ++l) {
          EXPECT_EQ(c(l, 1, g), old(l, 1, g)) << what;
          EXPECT_EQ(c(l, ncat + 1, g), old(l, ncat + 1, g)) << what;
          for (int k = 2; k <= ncat; ++k) EXPECT_EQ(c(l, k, g), old(l, k, g) - m) << what << k;
        }
        EXPECT_NEAR(c(1, ref, g) + c(2, ref, g) + c(3, ref, g), 0.0, 1e-14) << what;
      }
      const std::vector<double> once = s.cutoff;
      s.phase = 3;
      s.call();
      for (std::size_t i = 0; i < once.size(); ++i) {
        EXPECT_NEAR(s.cutoff[i], once[i], 1e-14) << what << ", cell " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The anchor of rule 2 with one group.

// Item 1's thresholds of group 1, entries 1 to NCAT+1.
std::vector<double> item_one(State& s) {
  std::vector<double> t;
  for (int k = 1; k <= s.ncat + 1; ++k) t.push_back(s.C()(1, k, 1));
  return t;
}

// A rule-2 call after the threshold step with item 1's thresholds set to t;
// every other cell of CUTOFF must come out as it went in.
std::vector<double> anchored(const std::vector<double>& t) {
  const int32_t ncat = static_cast<int32_t>(t.size()) - 1;
  State s(6, 3, 1, ncat);
  s.phase = 3;
  s.rule = 2;
  for (int k = 1; k <= ncat + 1; ++k) s.C()(1, k, 1) = t[k - 1];
  std::vector<double> others = s.cutoff;
  s.call();
  const std::vector<double> got = item_one(s);
  for (int k = 1; k <= ncat + 1; ++k) s.C()(1, k, 1) = others[(k - 1) * 3];
  EXPECT_EQ(s.cutoff, others) << "a cell outside item 1 changed";
  return got;
}

TEST(Adjust, TheAnchorKeepsItemOneInOrder) {
  struct Case {
    const char* name;
    std::vector<double> start, want;
  };
  const std::vector<Case> cases = {
      // 0 below the second threshold: only the first changes, as in every
      // ordinary run.
      {"second above 0", {-10, -0.7, 0.4, 1.1, 10}, {-10, 0, 0.4, 1.1, 10}},
      {"first above 0", {-10, 0.25, 0.5, 10}, {-10, 0, 0.5, 10}},
      {"two categories", {-10, -3, 10}, {-10, 0, 10}},
      {"two categories, first above 0", {-4, 3.5, 4}, {-4, 0, 4}},
      // 0 at or above the second threshold: every free threshold of item 1
      // shifts by the same amount.
      {"second below 0", {-10, -1.5, -0.5, 0.25, 10}, {-10, 0, 1.0, 1.75, 10}},
      {"second at 0", {-10, -0.5, 0.0, 2.0, 10}, {-10, 0, 0.5, 2.5, 10}},
      {"all below 0", {-10, -3, -2, -1, -0.5, 10}, {-10, 0, 1, 2, 2.5, 10}},
      // The shift would carry the top to or past the upper bound: the shifted
      // thresholds are squeezed in proportion, the top halfway between the
      // anchor and the bound.
      {"top shifted onto the bound", {-10, -3, -1, 5, 8}, {-10, 0, 1, 4, 8}},
      {"top shifted past the bound", {-10, -6, -3, 0, 6, 10}, {-10, 0, 1.25, 2.5, 5, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(anchored(c.start), c.want) << c.name;
}

// Ordered starts of every kind, with 0 strictly between the outer bounds:
// the anchor puts the first threshold at exactly 0 and leaves item 1
// strictly ascending inside its bounds; it changes nothing but the first
// threshold whenever 0 lies below the second, and keeps the gaps of the
// free thresholds whenever the shifted ones fit below the upper bound.
TEST(Adjust, TheAnchorOverManyStarts) {
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int kept = 0, shifted = 0, squeezed = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const int32_t ncat = 2 + trial % 5;
    const double lower = -0.1 - 6.0 * unit(rng), upper = 0.1 + 6.0 * unit(rng);
    std::vector<double> t(static_cast<std::size_t>(ncat + 1));
    t.front() = lower;
    t.back() = upper;
    for (int k = 1; k < ncat; ++k) t[k] = lower + (upper - lower) * unit(rng);
    std::sort(t.begin() + 1, t.end() - 1);
    const std::string what = "trial " + std::to_string(trial);
    const std::vector<double> got = anchored(t);
    EXPECT_EQ(got[1], 0.0) << what;
    EXPECT_EQ(got.front(), lower) << what;
    EXPECT_EQ(got.back(), upper) << what;
    for (int k = 1; k <= ncat; ++k) EXPECT_LT(got[k - 1], got[k]) << what << ", entry " << k;
    if (ncat == 2 || t[2] > 0.0) {
      std::vector<double> want = t;
      want[1] = 0.0;
      EXPECT_EQ(got, want) << what;
      ++kept;
    } else if (t[ncat - 1] - t[1] < upper) {
      for (int k = 2; k < ncat; ++k) EXPECT_EQ(got[k], t[k] - t[1]) << what;
      ++shifted;
    } else {
      const double factor = got[ncat - 1] / (t[ncat - 1] - t[1]);
      EXPECT_EQ(got[ncat - 1], 0.5 * upper) << what;
      for (int k = 2; k < ncat; ++k) EXPECT_NEAR(got[k], (t[k] - t[1]) * factor, 1e-14) << what;
      ++squeezed;
    }
  }
  // Every branch is exercised.
  EXPECT_GT(kept, 500);
  EXPECT_GT(shifted, 200);
  EXPECT_GT(squeezed, 50);
}

TEST(Adjust, ClampActsOnlyWhenClampIsOne) {
  for (int16_t clamp : {0, 1, 2, -1}) {
    State s(8, 2, 3, 3);  // polytomous, PHASE 1, several groups: clamp only
    s.clamp = clamp;
    const std::vector<double> before = s.theta;
    s.call();
    for (std::size_t j = 0; j < before.size(); ++j) {
      EXPECT_EQ(s.theta[j], clamp == 1 ? std::clamp(before[j], -4.0, 4.0) : before[j]);
    }
  }
}

// ---------------------------------------------------------------------------
// Tuning.

// A polytomous state with `ng` groups and one item right before the
// threshold-step adjustment of iteration it.
State tuning_state(int32_t ng, int16_t it) {
  State s(4, 1, ng, 3);
  s.phase = 3;
  s.it = it;
  return s;
}

TEST(Adjust, RunningRatesOfSeveralGroups) {
  State s(4, 3, 2, 4);
  s.phase = 3;
  s.it = 7;
  State old = s;
  s.call();
  const Mat<double> acc(old.meanacc.data(), 3);
  for (std::size_t c = 0; c < old.accrate.size(); ++c) {
    EXPECT_EQ(s.accrate[c], (old.accrate[c] * 6.0 + old.cutoffacc[c]) / 7.0);
  }
  for (int k = 1; k <= 3; ++k) {
    const double a = (acc(k, 1) + acc(k, 2) + acc(k, 3)) / 3.0;
    EXPECT_EQ(s.meanrate[k - 1], (old.meanrate[k - 1] * 6.0 + a) / 7.0);
    EXPECT_EQ(s.varrate[k - 1], (old.varrate[k - 1] * 6.0 + old.varacc[k - 1]) / 7.0);
  }
  // Iteration 7 does not adapt.
  EXPECT_EQ(s.ksd, old.ksd);
  EXPECT_EQ(s.meansd, old.meansd);
  EXPECT_EQ(s.vartune, old.vartune);
}

TEST(Adjust, IterationOneTakesTheIndicatorsWhateverTheRatesHeld) {
  for (int32_t ng : {1, 3}) {
    State s(4, 3, ng, 3);
    s.phase = 3;
    s.it = 1;
    for (std::size_t c = 0; c < s.accrate.size(); ++c) s.accrate[c] = c % 2 ? 1e300 : -7.5;
    s.meanrate = {1e300, -3.0, 0.99};
    s.varrate = {-1e300, 42.0, 0.5};
    State want = s;
    ref_tune_first_iteration(want);
    s.call();
    EXPECT_EQ(s.accrate, want.accrate) << ng;
    EXPECT_EQ(s.meanrate, want.meanrate) << ng;
    EXPECT_EQ(s.varrate, want.varrate) << ng;
  }
}

TEST(Adjust, ScalesAdaptEveryTenthIteration) {
  for (int16_t it : {1, 9, 10, 11, 19, 20, 25, 30, 32760}) {
    State s = tuning_state(2, it);
    std::fill(s.accrate.begin(), s.accrate.end(), 0.95);
    std::fill(s.cutoffacc.begin(), s.cutoffacc.end(), 1.0);
    s.call();
    const bool adapts = it % 10 == 0;
    for (double k : s.ksd) {
      EXPECT_EQ(k, adapts ? 0.05000000074505806 + 0.009999999776482582 : 0.05000000074505806)
          << it;
    }
  }
}

// One tuning case: the running rate is held at `rate` (old rate and
// indicator equal, which keeps a single-precision value exactly), the scale
// starts at `before` and must end at `after`.
struct ScaleCase {
  double rate, before, after;
};

TEST(Adjust, ThresholdScaleWithSeveralGroups) {
  const double up = 0.009999999776482582, down = 0.0010000000474974513;
  const double floor = 0.0020000000949949026;
  const std::vector<ScaleCase> cases = {
      {0.75, 0.05, 0.05 + up},
      {0.9, 5.0, 5.0 + up},  // no upper bound
      {0.6000000238418579, 0.05, 0.05},
      {0.4, 0.05, 0.05},
      {0.20000000298023224, 0.05, 0.05},
      {0.1, 0.05, 0.05 - down},
      {0.0, 0.0021, 0.0021 - down},
      {0.1, floor, floor},
      {0.1, 0.0015, 0.0015},
  };
  for (const ScaleCase& c : cases) {
    State s = tuning_state(3, 10);
    std::fill(s.accrate.begin(), s.accrate.end(), c.rate);
    std::fill(s.cutoffacc.begin(), s.cutoffacc.end(), c.rate);
    std::fill(s.ksd.begin(), s.ksd.end(), c.before);
    s.call();
    for (std::size_t g = 0; g < s.ksd.size(); ++g) {
      EXPECT_EQ(s.accrate[g], (c.rate * 9.0 + c.rate) / 10.0);
      EXPECT_EQ(s.ksd[g], c.after) << c.rate << " " << c.before;
    }
  }
  EXPECT_EQ(floor, static_cast<double>(0.002f));
  EXPECT_EQ(up, static_cast<double>(0.01f));
  EXPECT_EQ(down, static_cast<double>(0.001f));
}

TEST(Adjust, HyperMeanScale) {
  const double step = 0.009999999776482582, floor = 0.019999999552965164;
  const std::vector<ScaleCase> cases = {
      {0.8, 0.05, 0.05 + step},
      {0.6000000238418579, 0.05, 0.05},
      {0.5, 0.05, 0.05},
      {0.20000000298023224, 0.05, 0.05},
      {0.1, 0.05, 0.05 - step},
      {0.1, floor, floor},
      {0.1, 0.025, 0.025 - step},
  };
  for (const ScaleCase& c : cases) {
    State s = tuning_state(2, 20);
    s.meanrate = {c.rate};
    s.meanacc = {c.rate, c.rate};  // their mean is the rate itself
    s.meansd = {c.before};
    s.call();
    EXPECT_EQ(s.meanrate[0], (c.rate * 19.0 + c.rate) / 20.0);
    EXPECT_EQ(s.meansd[0], c.after) << c.rate << " " << c.before;
  }
  EXPECT_EQ(floor, static_cast<double>(0.02f));
}

TEST(Adjust, VarianceTuningValueMovesAgainstItsRate) {
  const double step = 0.0010000000474974513, floor = 0.20000000298023224;
  const std::vector<ScaleCase> cases = {
      {0.95, 1.0, 1.0 - step},
      {0.95, floor, floor},  // a high rate at the floor changes nothing
      {0.95, 0.1, 0.1},
      {0.8999999761581421, 1.0, 1.0},
      {0.5, 1.0, 1.0},
      {0.20000000298023224, 1.0, 1.0},
      {0.1, 1.0, 1.0 + step},
      {0.1, 0.1, 0.1 + step},  // no floor when raising
  };
  for (const ScaleCase& c : cases) {
    State s = tuning_state(2, 30);
    s.varrate = {c.rate};
    s.varacc = {c.rate};
    s.vartune = {c.before};
    s.call();
    EXPECT_EQ(s.varrate[0], (c.rate * 29.0 + c.rate) / 30.0);
    EXPECT_EQ(s.vartune[0], c.after) << c.rate << " " << c.before;
  }
  EXPECT_EQ(0.8999999761581421, static_cast<double>(0.9f));
  EXPECT_EQ(0.6000000238418579, static_cast<double>(0.6f));
  EXPECT_EQ(floor, static_cast<double>(0.2f));
}

TEST(Adjust, OneGroupFeedsEveryItemTheMeanAcceptance) {
  const double step = 0.009999999776482582, floor = 0.019999999552965164;
  // Four items, acceptance 1, 1, 0, 1 in iteration 10: a = 0.75.
  State s(4, 4, 1, 3);
  s.phase = 3;
  s.it = 10;
  s.cutoffacc = {1.0, 1.0, 0.0, 1.0};
  s.accrate = {0.7, 0.1, 0.05, 0.0};
  s.ksd = {0.5, 0.5, floor, 0.03};
  State old = s;
  s.call();
  const double a = 3.0 / 4.0;
  std::vector<double> rate(4), ksd = old.ksd;
  for (int k = 0; k < 4; ++k) rate[k] = (old.accrate[k] * 9.0 + a) / 10.0;
  EXPECT_EQ(s.accrate, rate);
  // Rates 0.705, 0.165, 0.12, 0.075: up; down; at the floor; down.
  ksd[0] += step;
  ksd[1] -= step;
  ksd[3] -= step;
  EXPECT_EQ(s.ksd, ksd);
  // The hyper-mean and variance moves are not tuned with one group.
  EXPECT_EQ(s.meanrate, old.meanrate);
  EXPECT_EQ(s.meansd, old.meansd);
  EXPECT_EQ(s.varrate, old.varrate);
  EXPECT_EQ(s.vartune, old.vartune);
}

TEST(Adjust, OnlyTheThresholdStepTunes) {
  // Polytomous calls at PHASE 1 and 2 and every dichotomous call leave the
  // tuning state alone, even in an adapting iteration.
  for (int32_t ncat : {1, 3}) {
    for (int16_t phase : {1, 2, 3}) {
      if (ncat == 3 && phase == 3) continue;
      State s(5, 3, 2, ncat);
      s.it = 10;
      s.phase = phase;
      s.rule = 4;
      const State old = s;
      s.call();
      expect_same(s, old, kTuningArrays,
                   "NCAT " + std::to_string(ncat) + " PHASE " + std::to_string(phase));
    }
  }
}

TEST(Adjust, OnePersonIsEnoughWhenTheAbilitiesAreOnlyPlaced) {
  State s(1, 2, 1, 3);  // polytomous, one group, rule 2: place, then clamp
  s.rule = 2;
  s.theta = {0.5};
  s.call();
  EXPECT_EQ(s.theta[0], 0.5 * s.sd0 + s.mean0);
}

// Every ability equal (two persons clamped to the same bound, as a chain
// once gave): a spread of 0 sets no scale.  Standardising centres them at 0
// before MEAN0 and SD0 place them; rescaling leaves them as they were.
TEST(Adjust, AbilitiesWithoutSpreadStayFinite) {
  State standardised(2, 1, 1, 2);  // graded, one group, rule 1: standardise, then place
  standardised.theta = {4.0, 4.0};
  standardised.call();
  EXPECT_EQ(standardised.theta, std::vector<double>(2, standardised.mean0));

  State rescaled(2, 2, 3, 1);  // dichotomous, several groups, rule 5: rescale
  rescaled.phase = 2;
  rescaled.rule = 5;
  rescaled.clamp = 0;  // the clamp would hide an infinite ability
  rescaled.theta = {-4.0, -4.0};
  rescaled.call();
  EXPECT_EQ(rescaled.theta, std::vector<double>(2, -4.0));
}

TEST(AdjustDeathTest, TheSpreadOfOnePersonIsRefused) {
  State std1(1, 2, 1, 1);  // dichotomous, one group, rule 1: standardise
  EXPECT_EXIT(std1.call(), testing::ExitedWithCode(EXIT_FAILURE),
              "ADJUST: NPERSON = 1: the spread of the abilities needs at least 2 persons");
  State rescale1(1, 2, 3, 1);  // dichotomous, several groups, rule 5: rescale
  rescale1.phase = 2;
  rescale1.rule = 5;
  EXPECT_EXIT(rescale1.call(), testing::ExitedWithCode(EXIT_FAILURE), "ADJUST: NPERSON = 1");
}

}  // namespace
}  // namespace zavok::test
