// LOGLIKHAT: the plug-in log-likelihood totals at the running posterior
// means, against the model's formulas written out for small fixtures.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/summaries.hpp"
#include "measurement/measurement.hpp"
#include "platform/normal_distribution.hpp"
#include "platform/phi.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// Checks the three totals of LOGLIKHAT by building a small call, recomputing the totals from the
// formulas and comparing the two. `measurement` fills the item side and sets NLEVEL2, which
// `give_structure` then reads to size the structural arrays. `reference` must see the call before
// `call()` runs, because the routine may raise TCOVHAT in place. It forms one term per person or
// group and adds them only at the end. Other tests use a single cell, where the term is known
// exactly, simulated data, or input that must end the process.
constexpr double kFloor = 4.539993096841499e-05;  // e^-10 in single precision
// 1 - kCeiling is about 4.5419e-05, while kFloor is about 4.5400e-05, because the ceiling was
// rounded to single precision. Expected values at the upper bound must therefore use log(1 -
// kCeiling), not log(kFloor).
constexpr double kCeiling = 0.9999545812606812;   // 1 - e^-10 in single precision
constexpr double kTwoPi = 6.283185958862305;      // 6.283186 in single precision
// Added to both diagonal elements of a 2 by 2 TCOVHAT. The floor on det V in `reference` has the
// same value but is a separate rule.
constexpr double kRidge = 9.999999747378752e-05;  // 1e-4 in single precision

using Vector = std::vector<double>;
const Vector kUnread = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};  // arrays that must not be read

// Every argument of one call.  Arrays that a case must not read hold NaN, so
// a finite total shows they were left alone.
struct PlugInCall {
  int32_t np = 3, ni = 2, ncat = 1, ng = 1, nl2 = 1;
  std::array<int32_t, 4> structdim{0, 0, 0, 0};  // RANINT, NRSLOPE, NFIXED, NGAMMA
  // `reference` tests only the lowest bit of `impute`, so -1 means imputing and 0 means not. It
  // never reads `commonvar`, whose 77 is just a recognisable filler.
  int8_t impute = -1, commonvar = 77;
  Vector xtrue, z, theta = kUnread, discrhat, cutoffhat = kUnread, diffhat = kUnread,
                   offset = kUnread, groupsize, gsize2, beta = kUnread, xfixed = kUnread,
                   xrandom = kUnread, wdesign = kUnread, alphahat = kUnread, sigma2hat,
                   gammahat = kUnread, tcovhat = kUnread, observed = kUnread, betahat = kUnread,
                   discrvar = kUnread, diffvar = kUnread, discrmean = kUnread,
                   diffmean = kUnread, cutoffmeanhat = kUnread, cutoffvar = kUnread, thetapred;
  // Starting from -777 makes a total that the routine leaves unwritten fail the comparison.
  std::array<double, 3> llhat{-777.0, -777.0, -777.0};

  int nrandom() const { return structdim[0] + structdim[1]; }

  // The arrays are passed by pointer and TCOVHAT may come back changed, so copy any earlier value
  // first. A second call on the same object starts from the changed matrix.
  void call() {
    LOGLIKHAT(xtrue.data(), z.data(), theta.data(), discrhat.data(), cutoffhat.data(),
              diffhat.data(), offset.data(), &np, &ni, &ncat, &ng, groupsize.data(), &nl2,
              gsize2.data(), structdim.data(), &impute, beta.data(), xfixed.data(),
              xrandom.data(), wdesign.data(), alphahat.data(), sigma2hat.data(), gammahat.data(),
              tcovhat.data(), observed.data(), llhat.data(), betahat.data(), discrvar.data(),
              diffvar.data(), discrmean.data(), diffmean.data(), cutoffmeanhat.data(),
              cutoffvar.data(), &commonvar, thetapred.data());
  }
};

// ---------------------------------------------------------------------------
// Fixtures: three persons, two items, one group of three or two groups (2, 1).

enum class Items { dichotomous, dichotomous_missing, two_categories, four_categories };

// With one group the prior means and variances keep their NaN, since the item prior enters only
// when there are several groups. With two groups they are filled in.
PlugInCall measurement(Items items, int groups) {
  PlugInCall c;
  c.ng = c.nl2 = groups;
  c.groupsize = groups == 1 ? Vector{3.0} : Vector{2.0, 1.0};
  // Measurement groups and level-2 groups start out as the same partition. Tests that need them to
  // differ overwrite `gsize2`, `nl2` and the arrays sized by them afterwards.
  c.gsize2 = c.groupsize;
  c.z = {0.7, -1.1, 0.3, /* item 2 */ -0.4, 0.9, 1.6};
  c.thetapred = {0.1, -0.3, 0.5};
  // Stored as (group, item) with the group running fastest: with two groups, 1.3 and 0.7 are item
  // 1 in groups 1 and 2.
  c.discrhat = groups == 1 ? Vector{1.3, 0.6} : Vector{1.3, 0.7, /* item 2 */ 0.6, 1.8};
  c.sigma2hat = groups == 1 ? Vector{0.8} : Vector{0.8, 1.4};
  if (groups > 1) {
    c.discrmean = {1.1, 0.8};
    c.discrvar = {0.5, 0.25};
  }
  switch (items) {
    case Items::dichotomous:
    case Items::dichotomous_missing:
      c.ncat = 1;
      c.xtrue = {1.0, 0.0, 1.0, /* item 2 */ 0.0, 1.0, 1.0};
      c.diffhat = groups == 1 ? Vector{-0.5, 0.8} : Vector{-0.5, 0.2, /* item 2 */ 0.8, -1.0};
      c.offset = {0.2, 0.0, 0.05, /* item 2 */ -0.1, 0.3, 0.0};
      if (groups > 1) {
        c.diffmean = {-0.2, 0.4};
        c.diffvar = {2.0, 0.75};
      }
      if (items == Items::dichotomous_missing) {
        // Person 2 did not answer item 1, and nothing is imputed.
        c.impute = 0;
        // The only fixture here that fills `observed`. The imputing dichotomous cases leave it
        // NaN, so reading a weight there would spoil their totals.
        c.observed = {1.0, 0.0, 1.0, 1.0, 1.0, 1.0};
        c.xtrue[1] = 9.0;
        // The missing cell drops out of the response term but still enters the conditional mean.
        // With one group it adds (0 - 0.5) * 1.3 = -0.65 to the regression sum of person 2.
        c.z[1] = 0.0;
      }
      break;
    case Items::two_categories:
      c.ncat = 2;
      c.xtrue = {1.0, 2.0, 2.0, /* item 2 */ 2.0, 1.0, 1.0};
      // (item, free threshold, group)
      c.cutoffhat = groups == 1 ? Vector{0.1, -0.3} : Vector{0.1, -0.3, /* group 2 */ 0.25, 0.4};
      // This array has NCAT + 1 columns, so the mean of free threshold t sits in column t + 1. The
      // variances have no outer columns and are read at column t.
      c.cutoffmeanhat = {kNaN, kNaN, 0.15, -0.2, kNaN, kNaN};  // outer bounds never enter
      c.cutoffvar = {0.3, 0.6};
      break;
    case Items::four_categories:
      c.ncat = 4;
      c.xtrue = {1.0, 4.0, 2.0, /* item 2 */ 3.0, 4.0, 1.0};
      // Items run fastest, so item 1 has thresholds -0.8, 0.1, 0.9 and item 2 has -0.5, 0.0, 1.2.
      // They must rise within an item, or a category would get a negative probability before
      // clamping.
      c.cutoffhat = {-0.8, -0.5, 0.1, 0.0, 0.9, 1.2};
      if (groups > 1) {
        for (double v : {-0.7, -0.6, 0.3, -0.1, 1.0, 1.1}) c.cutoffhat.push_back(v);
      }
      c.cutoffmeanhat = {kNaN, kNaN, -0.75, -0.45, 0.2, 0.05, 0.95, 1.15, kNaN, kNaN};
      c.cutoffvar = {0.3, 0.6, 0.2, 0.4, 0.5, 0.35};
      break;
  }
  return c;
}

enum class Structure {
  fixed_only,          // fixed intercept and slope, no random coefficient
  random_intercept,    // random intercept with one level-2 covariate, fixed slope
  random_slope,        // fixed intercept, random slope
  random_both,         // random intercept and slope, no fixed part (NFIXCOEF = 0)
  random_both_ridged,  // the same with a nearly singular TCOVHAT
};

// The stacked level-2 design: row (j-1)K+q has 1 in column q and, where
// covariate e enters equation q, WLEVEL2(j,e) in column K+e.
Vector stacked_design(int J, int K, int ngamma, const Vector& wlevel2,
                      const std::vector<int>& wselect) {
  // The first K columns hold one intercept per equation, and the remaining E columns hold the
  // covariates. With J = 2, K = 2, three columns and selection {1, 0}, rows 1 and 3 get 0.4 and
  // -0.6 in column 3, while rows 2 and 4 keep 0 there.
  const int rows = J * K, E = ngamma - K;
  Vector w(static_cast<std::size_t>(rows * ngamma), 0.0);
  for (int j = 1; j <= J; ++j) {
    for (int q = 1; q <= K; ++q) {
      const int r = (j - 1) * K + q;
      w[(r - 1) + (q - 1) * rows] = 1.0;
      for (int e = 1; e <= E; ++e) {
        if (wselect[(q - 1) + (e - 1) * K] == 1) {
          w[(r - 1) + (K + e - 1) * rows] = wlevel2[(j - 1) + (e - 1) * J];
        }
      }
    }
  }
  return w;
}

// Call this after `measurement`, since it sizes BETAHAT and the design by the current `nl2`. A
// test that changes `nl2` later must also replace those arrays.
void give_structure(PlugInCall& c, Structure s) {
  const int J = c.nl2;
  auto per_group = [J](double first, double second) {
    return J == 1 ? Vector{first} : Vector{first, second};
  };
  const Vector wlevel2 = per_group(0.4, -0.6);
  switch (s) {
    case Structure::fixed_only:
      c.structdim = {0, 0, 1, 0};
      c.xfixed = {0.5, -1.0, 2.0};
      // Without a random intercept the fixed part has NFIXED + 1 = 2 coefficients: the intercept
      // 0.3, which has no column in XFIXED, and then the slope.
      c.alphahat = {0.3, -0.2};
      break;
    case Structure::random_intercept:
      c.structdim = {1, 0, 1, 2};
      c.xfixed = {0.5, -1.0, 2.0};
      // The intercept is now random, so the count 1 - 1 + 1 leaves one fixed coefficient, the
      // slope.
      c.alphahat = {-0.2};
      c.gammahat = {0.1, 0.5};
      c.wdesign = stacked_design(J, 1, 2, wlevel2, {1});
      c.betahat = per_group(0.3, -0.1);
      c.tcovhat = {0.6};
      break;
    case Structure::random_slope:
      c.structdim = {0, 1, 0, 1};
      c.xrandom = {1.5, -0.5, 0.8};
      // Here NFIXED is 0 and the intercept is fixed, so the single coefficient is that intercept
      // and XFIXED stays NaN.
      c.alphahat = {0.2};
      c.gammahat = {0.4};
      c.wdesign = stacked_design(J, 1, 1, wlevel2, {});
      c.betahat = per_group(0.35, 0.6);
      c.tcovhat = {0.9};
      break;
    case Structure::random_both:
    case Structure::random_both_ridged:
      // The fixed count is 0 - 1 + 1 = 0, so ALPHAHAT is never read and keeps its NaN. XRANDOM
      // holds the slope covariate only, because the column of ones for the random intercept is
      // implied.
      c.structdim = {1, 1, 0, 3};
      c.xrandom = {1.5, -0.5, 0.8};
      c.gammahat = {0.1, -0.2, 0.5};
      c.wdesign = stacked_design(J, 2, 3, wlevel2, {1, 0});
      c.betahat = J == 1 ? Vector{0.3, -0.25} : Vector{0.3, -0.1, /* slope */ -0.25, 0.15};
      // The second matrix has determinant 1e-4 - 0.0099999^2, about 2e-9, which is below the limit
      // near 1e-8. After the diagonal is raised it is about 2e-6, so a second pass would leave it
      // alone.
      c.tcovhat = s == Structure::random_both ? Vector{0.5, 0.1, 0.1, 0.3}
                                              : Vector{0.01, 0.0099999, 0.0099999, 0.01};
      break;
  }
}

// ---------------------------------------------------------------------------
// The model's log-likelihood pieces, written out.

struct Reference {
  std::array<double, 3> llhat{0.0, 0.0, 0.0};
  Vector tcovhat;          // TCOVHAT after the call
  bool raised = false;     // TCOVHAT's diagonal was lifted
  bool det_term = false;   // the constant carries -log(det TCOVHAT)/2
  bool floored = false;    // some group's det V fell below the floor
};

// Group of each person (1-based; 0 when no group holds the person).
std::vector<int> group_of_persons(const Vector& sizes, int groups, int np) {
  // Element 0 is unused so that persons index directly: sizes (2, 1) for three persons give {0, 1,
  // 1, 2}. The sizes must not add up to more than `np`, because `i` is not checked while writing.
  std::vector<int> group(static_cast<std::size_t>(np + 1), 0);
  int i = 1;
  for (int g = 1; g <= groups; ++g) {
    for (int n = 0; n < static_cast<int>(sizes[g - 1]); ++n) group[i++] = g;
  }
  return group;
}

// Works on a copy of TCOVHAT and leaves the call unchanged. The conditional means come first
// because the response, augmented and level-1 terms are all built on them.
Reference reference(const PlugInCall& c) {
  const int np = c.np, ni = c.ni, ng = c.ng, J = c.nl2, ncat = c.ncat;
  const bool dichotomous = ncat == 1, imputing = (c.impute & 1) != 0;
  const int ranint = c.structdim[0], nrslope = c.structdim[1], nfixed = c.structdim[2];
  const int ngamma = c.structdim[3], K = ranint + nrslope, F = nfixed - ranint + 1;
  // Reads column-major storage with 1-based subscripts; `ld` is the number of rows.
  auto at = [](const Vector& v, int ld, int i, int j) { return v[(i - 1) + (j - 1) * ld]; };
  auto a = [&](int g, int k) { return at(c.discrhat, ng, g, k); };
  auto b = [&](int g, int k) { return at(c.diffhat, ng, g, k); };
  auto threshold = [&](int k, int t, int g) {
    // For four categories and two items, item 2, threshold 1 of group 2 is element 1 + (0 + 3) * 2
    // = 7, which is -0.6 in the fixture.
    return c.cutoffhat[(k - 1) + ((t - 1) + (g - 1) * (ncat - 1)) * ni];
  };
  const std::vector<int> mgroup = group_of_persons(c.groupsize, ng, np);
  const std::vector<int> lgroup = group_of_persons(c.gsize2, J, np);

  // The conditional mean of each ability of groups 1 to NLEVEL2.
  Vector thetacond(np + 1, 0.0);
  for (int i = 1; i <= np; ++i) {
    const int g = mgroup[i];
    // SIGMA2HAT has one value per level-2 group, so a person in a later measurement group has no
    // variance to use and keeps a mean of 0.
    if (g == 0 || g > J) continue;
    const double s = c.sigma2hat[g - 1];
    double regression = 0.0, information = 0.0;
    for (int k = 1; k <= ni; ++k) {
      // DIFFHAT is added back because the latent response has mean discrimination * ability -
      // difficulty. For polytomous items the thresholds enter only through the category
      // probabilities.
      const double zik = at(c.z, np, i, k) + (dichotomous ? b(g, k) : 0.0);
      regression += zik * a(g, k);
      information += a(g, k) * a(g, k);
    }
    // For person 1 of the one-group dichotomous fixture the regression is 0.2 * 1.3 + 0.4 * 0.6 =
    // 0.5 and the information is 1.69 + 0.36 = 2.05. The mean is (0.1 / 0.8 + 0.5) / (2.05 +
    // 1.25), about 0.189.
    thetacond[i] = (c.thetapred[i - 1] / s + regression) / (information + 1.0 / s);
  }

  // Augmented-data term of each measurement group: the latent normal
  // residuals and the prior of the group's item parameters.
  Vector A(ng + 1, 0.0);
  // Without imputation these terms stay 0, which makes the third total equal to the second.
  if (imputing) {
    for (int g = 1; g <= ng; ++g) {
      for (int k = 1; k <= ni; ++k) {
        double squares = 0.0;
        for (int i = 1; i <= np; ++i) {
          if (mgroup[i] != g) continue;
          const double r = at(c.z, np, i, k) + (dichotomous ? b(g, k) : 0.0) - a(g, k) * thetacond[i];
          squares += r * r;
        }
        double prior = 0.0;
        // With a single group the prior arrays are NaN in the fixtures, so the guard is needed for
        // a finite result.
        if (ng > 1) {
          prior = std::pow(a(g, k) - c.discrmean[k - 1], 2) / c.discrvar[k - 1];
          if (dichotomous) {
            prior += std::pow(b(g, k) - c.diffmean[k - 1], 2) / c.diffvar[k - 1];
          } else {
            for (int t = 1; t <= ncat - 1; ++t) {
              prior += std::pow(threshold(k, t, g) - at(c.cutoffmeanhat, ni, k, t + 1), 2) /
                       at(c.cutoffvar, ni, k, t);
            }
          }
        }
        A[g] += -0.5 * squares - 0.5 * prior;
      }
    }
  }

  // Observed-data term of each person: the probability of the true response,
  // clamped to [floor, ceiling].
  auto clamp = [](double p) { return std::min(kCeiling, std::max(kFloor, p)); };
  Vector O(np + 1, 0.0);
  for (int i = 1; i <= np; ++i) {
    const int g = mgroup[i];
    if (g == 0) continue;
    for (int k = 1; k <= ni; ++k) {
      const double x = at(c.xtrue, np, i, k);
      if (dichotomous) {
        // The weight is looked at only when nothing is imputed, and it only decides whether the
        // cell counts; it does not scale the term.
        const double w = imputing ? 1.0 : at(c.observed, np, i, k);
        if (w == 0.0) continue;  // a missing cell carries no term
        const double p0 = clamp(1.0 - PHI(a(g, k) * (thetacond[i] - at(c.offset, np, i, k)) - b(g, k)));
        O[i] += x * std::log(1.0 - p0) + (1.0 - x) * std::log(p0);
      } else {
        const int cat = static_cast<int>(x);
        // Skipping here also protects the threshold lookup below, which would run outside the
        // array for a code such as 9.
        if (cat < 1 || cat > ncat) continue;  // no category, no term
        const double eta = thetacond[i] * a(g, k);
        // The probability of a category is the difference of two cumulative values, and the end
        // categories use 1 and 0 so that no outer threshold is read. Person 3 has category 2 on
        // item 1, so the difference is PHI(eta + 0.8) - PHI(eta - 0.1) in group 1.
        const double upper = cat == 1 ? 1.0 : PHI(eta - threshold(k, cat - 1, g));
        const double lower = cat == ncat ? 0.0 : PHI(eta - threshold(k, cat, g));
        O[i] += std::log(clamp(upper - lower));
      }
    }
  }

  // Level-1 normal log density of THETACOND around the structural prediction.
  auto xr = [&](int i, int q) {
    // A random intercept takes coefficient 1 with an implied covariate of 1, which shifts the
    // XRANDOM columns by one.
    if (ranint == 1) return q == 1 ? 1.0 : at(c.xrandom, np, i, q - 1);
    return at(c.xrandom, np, i, q);
  };
  auto xf = [&](int i, int f) {
    // The mirror case of `xr`: the implied column of ones belongs to the fixed part exactly when
    // the intercept is not random.
    if (ranint == 0) return f == 1 ? 1.0 : at(c.xfixed, np, i, f - 1);
    return at(c.xfixed, np, i, f);
  };
  Vector D1(np + 1, 0.0);
  for (int i = 1; i <= np; ++i) {
    const int j = lgroup[i];
    if (j == 0) continue;
    double mean = 0.0;
    for (int q = 1; q <= K; ++q) mean += xr(i, q) * at(c.betahat, J, j, q);
    for (int f = 1; f <= F; ++f) mean += xf(i, f) * c.alphahat[f - 1];
    const double s = c.sigma2hat[j - 1];
    const double e = thetacond[i] - mean;
    D1[i] = -0.5 * std::log(kTwoPi * s) - 0.5 * e * e / s;
  }

  // Level-2 term: the random coefficients integrated against N(W_j GAMMA, TCOV).
  Reference ref;
  ref.tcovhat = c.tcovhat;
  Vector D2(J + 1, 0.0);
  auto det2 = [](const Vector& m) { return m[0] * m[3] - m[1] * m[2]; };
  auto inverse2 = [&](const Vector& m) {
    const double d = det2(m);
    return Vector{m[3] / d, -m[1] / d, -m[2] / d, m[0] / d};
  };
  // With no random coefficient the level-2 terms stay 0 and TCOVHAT is not touched.
  if (K == 1 || K == 2) {
    Vector& t = ref.tcovhat;
    // The test is one-sided, so a negative determinant raises the diagonal too. A single
    // coefficient is never raised, however small its variance.
    if (K == 2 && det2(t) < 9.99999993922529e-09) {
      t[0] += kRidge;
      t[3] += kRidge;
      ref.raised = true;
    }
    // The inverse must be taken after the diagonal is raised, since the quadratic form, V and the
    // constant all follow the raised matrix.
    const Vector tinv = K == 1 ? Vector{1.0 / t[0]} : inverse2(t);
    double constant;
    if (K == 1) {
      constant = -(J / 2.0) * std::log(kTwoPi * t[0]);
    } else {
      const float n = static_cast<float>(J);
      // Both operations must stay in float to reproduce the rounding of the routine. For J = 2 the
      // value is about -1.837877 - 0.693147 = -2.531024.
      const double single = static_cast<double>(n * -0.9189385771751404f - std::log(n));
      const double det_tcov = 1.0 / det2(tinv);
      // A determinant that is negative, zero or at least 1e10 leaves its logarithm out, so the
      // matrix {1, 2, 2, 1} gets the bare constant.
      ref.det_term = det_tcov > 0.0 && det_tcov < 1e10;
      constant = ref.det_term ? single - 0.5 * std::log(det_tcov) : single;
    }
    for (int j = 1; j <= J; ++j) {
      Vector S(K * K, 0.0);
      for (int i = 1; i <= np; ++i) {
        if (lgroup[i] != j) continue;
        for (int p = 1; p <= K; ++p) {
          for (int q = 1; q <= K; ++q) S[(p - 1) + (q - 1) * K] += xr(i, p) * xr(i, q);
        }
      }
      Vector P(K * K);
      // This is the precision of the group's random coefficients: the cross products of its
      // persons' covariates over the level-1 variance, plus the inverse of TCOVHAT. V is its
      // inverse.
      for (int e = 0; e < K * K; ++e) P[e] = S[e] / c.sigma2hat[j - 1] + tinv[e];
      const double det_v = K == 1 ? 1.0 / P[0] : det2(inverse2(P));
      if (det_v < 9.999999747378752e-05) ref.floored = true;
      // u_j = BETAHAT(j,.) - W_j GAMMAHAT.
      Vector u(K);
      for (int q = 1; q <= K; ++q) {
        double prediction = 0.0;
        for (int col = 1; col <= ngamma; ++col) {
          // Row (j - 1)K + q of the stacked design belongs to equation q of group j, and its
          // leading dimension is J * K.
          prediction += at(c.wdesign, J * K, (j - 1) * K + q, col) * c.gammahat[col - 1];
        }
        u[q - 1] = at(c.betahat, J, j, q) - prediction;
      }
      double quad = 0.0;
      for (int p = 1; p <= K; ++p) {
        for (int q = 1; q <= K; ++q) quad += u[p - 1] * tinv[(p - 1) + (q - 1) * K] * u[q - 1];
      }
      // The constant was formed for all J groups together, so each group takes 1/J of it and the
      // sum over groups counts it once. The floor keeps the logarithm finite when det V is tiny or
      // negative.
      D2[j] = 0.5 * (std::log(std::max(9.999999747378752e-05, det_v)) - quad) + constant / J;
    }
  }

  // Totals over the level-2 groups.
  for (int i = 1; i <= np; ++i) {
    // A person whom no level-2 group holds adds neither a response term nor a density, even when a
    // measurement group holds that person.
    if (lgroup[i] == 0) continue;
    ref.llhat[0] += O[i] + D1[i];
    ref.llhat[1] += D1[i];
  }
  for (int j = 1; j <= J; ++j) {
    ref.llhat[0] += D2[j];
    ref.llhat[1] += D2[j];
  }
  ref.llhat[2] = ref.llhat[1];
  // The sum runs to J and not to the number of measurement groups, so later groups are left out.
  // It needs J to be no larger than NGROUP, the size of `A`.
  for (int j = 1; j <= J; ++j) ref.llhat[2] += A[j];
  return ref;
}

void expect_totals(const PlugInCall& c, const Reference& r, const std::string& what) {
  for (int t = 0; t < 3; ++t) {
    // The tolerance is relative for large totals and stays at least 1e-12 near zero. A NaN total,
    // as from reading an array that should be left alone, fails as well.
    EXPECT_NEAR(c.llhat[t], r.llhat[t], 1e-12 * (1.0 + std::fabs(r.llhat[t])))
        << what << ", LLHAT(" << t + 1 << ")";
  }
}

const char* name(Items items) {
  switch (items) {
    case Items::dichotomous: return "dichotomous";
    case Items::dichotomous_missing: return "dichotomous with a missing cell";
    case Items::two_categories: return "two categories";
    case Items::four_categories: return "four categories";
  }
  return "";
}

const char* name(Structure s) {
  switch (s) {
    case Structure::fixed_only: return "no random coefficient";
    case Structure::random_intercept: return "random intercept";
    case Structure::random_slope: return "random slope";
    case Structure::random_both: return "random intercept and slope";
    case Structure::random_both_ridged: return "nearly singular TCOVHAT";
  }
  return "";
}

TEST(PlugIn, EveryTermFollowsTheModel) {
  const Items item_cases[] = {Items::dichotomous, Items::dichotomous_missing,
                              Items::two_categories, Items::four_categories};
  const Structure structure_cases[] = {Structure::fixed_only, Structure::random_intercept,
                                       Structure::random_slope, Structure::random_both,
                                       Structure::random_both_ridged};
  for (Items items : item_cases) {
    for (int groups : {1, 2}) {
      for (Structure s : structure_cases) {
        PlugInCall c = measurement(items, groups);
        give_structure(c, s);
        const std::string what = std::string(name(items)) + ", " + std::to_string(groups) +
                                 " groups, " + name(s);
        // Taken before the call on purpose. Afterwards the ridged matrix would already be raised
        // and `raised` would come out false.
        const Reference r = reference(c);
        {
          DeviateScript no_draws({});
          c.call();
        }
        expect_totals(c, r, what);
        ASSERT_EQ(c.tcovhat.size(), r.tcovhat.size());
        for (std::size_t e = 0; e < c.tcovhat.size(); ++e) {
          if (c.nrandom() == 0) {
            EXPECT_TRUE(std::isnan(c.tcovhat[e])) << what << ": TCOVHAT is not touched";
          } else {
            EXPECT_EQ(c.tcovhat[e], r.tcovhat[e]) << what << ", TCOVHAT element " << e;
          }
        }
        // Checks the fixtures themselves: only the nearly singular one may reach the branch that
        // raises the diagonal.
        EXPECT_EQ(r.raised, s == Structure::random_both_ridged) << what;
      }
    }
  }
}

TEST(PlugIn, WithoutImputationTheAugmentedTotalHoldsTheStructuralTermsAlone) {
  for (Structure s : {Structure::fixed_only, Structure::random_both}) {
    PlugInCall c = measurement(Items::four_categories, 2);
    give_structure(c, s);
    c.impute = 0;
    c.call();
    // Exact equality is right here because nothing is added to the second total.
    EXPECT_EQ(c.llhat[2], c.llhat[1]) << name(s);
    EXPECT_NE(c.llhat[0], c.llhat[1]) << name(s);
  }
}

// One person answering one item in one group, with a fixed intercept only:
// LLHAT(2) is the level-1 density and LLHAT(1) adds the cell's term to it,
// both exactly.
PlugInCall one_cell(int ncat, double xtrue) {
  PlugInCall c;
  c.np = c.ni = c.ng = c.nl2 = 1;
  c.ncat = ncat;
  c.impute = 0;
  c.groupsize = c.gsize2 = {1.0};
  c.z = {0.4};
  c.xtrue = {xtrue};
  c.discrhat = {1.0};
  c.sigma2hat = {1.0};
  c.thetapred = {0.0};
  c.structdim = {0, 0, 0, 0};
  // The intercept 0.2 equals the conditional mean of this cell, so the residual is 0 and the
  // level-1 density reduces to -log(2 pi)/2.
  c.alphahat = {0.2};
  if (ncat == 1) {
    c.diffhat = {0.0};
    c.offset = {0.0};
    c.observed = {1.0};
  } else {
    c.cutoffhat.assign(static_cast<std::size_t>(ncat - 1), 0.0);
  }
  return c;
}

// THETACOND of `one_cell`: (0/1 + 0.4*1) / (1*1 + 1/1).
constexpr double kOneCellThetacond = (0.0 / 1.0 + (0.4 + 0.0) * 1.0) / (1.0 * 1.0 + 1.0 / 1.0);

TEST(PlugIn, SaturatedProbabilitiesAreClampedWhereTheItemLoglikShiftsThem) {
  // A PHI value a few 2^-24 above 1 - floor: P(0) just below the floor.
  const double just_below = platform::normal_quantile(1.0 - 760.7 * 0x1p-24);
  struct Case {
    const char* what;
    int ncat;
    double eta, xtrue;
    double clamped_term;  // the cell's log-likelihood under the clamp
  };
  const Case cases[] = {
      {"P(0) = 0 under a 0", 1, 9.0, 0.0, std::log(kFloor)},
      {"P(0) = 1 under a 1", 1, -9.0, 1.0, std::log(1.0 - kCeiling)},
      {"P(0) just below the floor under a 0", 1, just_below, 0.0, std::log(kFloor)},
      {"category 1 of 2 with P = 0", 2, 9.0, 1.0, std::log(kFloor)},
      {"category 2 of 2 with P = 1", 2, 9.0, 2.0, std::log(kCeiling)},
      {"category 4 of 4 with P = 0", 4, -9.0, 4.0, std::log(kFloor)},
  };
  for (const Case& k : cases) {
    PlugInCall c = one_cell(k.ncat, k.xtrue);
    // Place the predictor: through the offset for dichotomous items, through
    // the thresholds for polytomous ones.
    if (k.ncat == 1) {
      // With discrimination 1 and difficulty 0 the predictor is the conditional mean minus the
      // offset, so this offset makes it equal to eta: for eta = 9 it is 0.2 - 9 = -8.8.
      c.offset = {kOneCellThetacond - k.eta};
    } else {
      // All thresholds coincide, so only the first and last categories can have probability. The
      // last one has PHI(eta), which is 0 to rounding for eta = -9.
      c.cutoffhat.assign(static_cast<std::size_t>(k.ncat - 1), kOneCellThetacond - k.eta);
    }
    c.call();
    EXPECT_EQ(c.llhat[0], k.clamped_term + c.llhat[1]) << k.what;

    if (k.ncat == 1) {
      // The same cell through the item log-likelihood, which shifts instead.
      double llk = 0.0, augllk = 0.0;
      // One group has no item prior, so DISCRHAT stands in for the prior means and variances.
      ITEMLOGLIK(c.xtrue.data(), c.z.data(), c.discrhat.data(), c.diffhat.data(),
                 c.offset.data(), &c.np, &c.ni, &c.ng, c.groupsize.data(), &llk,
                 c.observed.data(), &c.impute, c.discrhat.data(), c.discrhat.data(),
                 c.discrhat.data(), c.discrhat.data(), &augllk, c.thetapred.data(), &c.nl2,
                 c.sigma2hat.data());
      const double p0 = 1.0 - PHI((kOneCellThetacond - c.offset[0]) * 1.0 - 0.0);
      // At P(0) = 0 adding the floor and clamping to it give the same number. Just below the floor
      // they part: the shift gives nearly twice the floor, the clamp the floor itself.
      if (k.eta == 9.0) {
        EXPECT_EQ(llk, k.clamped_term) << k.what << ": shift and clamp agree at P(0) = 0";
      } else {
        EXPECT_NE(llk, k.clamped_term) << k.what;
        const double shifted = p0 < kFloor ? p0 + kFloor : p0 - kFloor;
        EXPECT_EQ(llk, k.xtrue == 1.0 ? std::log(1.0 - shifted) : std::log(shifted)) << k.what;
      }
    }
  }
}

TEST(PlugIn, ACellWithoutAResponseAddsExactlyNothing) {
  struct Case {
    const char* what;
    int ncat;
    double xtrue, observed;
  };
  const Case cases[] = {
      {"missing dichotomous cell holding 9", 1, 9.0, 0.0},
      {"missing dichotomous cell holding 1", 1, 1.0, 0.0},
      {"polytomous cell left at the missing code", 4, 9.0, 1.0},
      {"polytomous cell holding 0", 4, 0.0, 1.0},
  };
  for (const Case& k : cases) {
    PlugInCall c = one_cell(k.ncat, k.xtrue);
    // The weight matters for dichotomous cells alone; the polytomous cases are skipped because 9
    // and 0 lie outside categories 1 to 4.
    if (k.ncat == 1) c.observed = {k.observed};
    c.call();
    EXPECT_EQ(c.llhat[0], c.llhat[1]) << k.what;
    EXPECT_TRUE(std::isfinite(c.llhat[0])) << k.what;
  }
}

TEST(PlugIn, ANearlySingularMeanCovarianceKeepsItsRaisedDiagonal) {
  struct Case {
    const char* what;
    Structure structure;
    Vector tcovhat;
    bool raised;
  };
  const Case cases[] = {
      {"two coefficients, determinant 2e-9", Structure::random_both,
       {0.01, 0.0099999, 0.0099999, 0.01}, true},
      {"two coefficients, negative determinant", Structure::random_both,
       {1.0, 2.0, 2.0, 1.0}, true},
      {"two coefficients, determinant 0.14", Structure::random_both, {0.5, 0.1, 0.1, 0.3}, false},
      {"one coefficient, however small", Structure::random_intercept, {1e-12}, false},
  };
  for (const Case& k : cases) {
    PlugInCall c = measurement(Items::dichotomous, 2);
    give_structure(c, k.structure);
    // Must come after `give_structure`, which sets its own TCOVHAT.
    c.tcovhat = k.tcovhat;
    c.call();
    const int K = c.nrandom();
    for (int p = 0; p < K; ++p) {
      for (int q = 0; q < K; ++q) {
        const double before = k.tcovhat[p + q * K];
        // Only the diagonal may change. The matrix {1, 2, 2, 1} has determinant -3, so it is
        // raised once and stays indefinite; the routine does not repeat the step.
        const double expected = p == q && k.raised ? before + 9.999999747378752e-05 : before;
        EXPECT_EQ(c.tcovhat[p + q * K], expected) << k.what << ", element (" << p + 1 << ","
                                                   << q + 1 << ")";
      }
    }
  }
}

TEST(PlugIn, TheLevelTwoTermTakesItsConstantAndFloorsAsTheModelSays) {
  struct Case {
    const char* what;
    int groups;
    Structure structure;
    Vector tcovhat;      // empty: the structure's own
    double sigma2hat;    // 0: the fixture's own
    bool det_term, floored;
  };
  // (With a large TCOVHAT a one-person group's V is nearly singular, so that
  // case keeps all three persons in one group.)
  const Case cases[] = {
      {"one coefficient: -(J/2) log(2 pi TCOVHAT)", 2, Structure::random_intercept, {}, 0.0,
       false, false},
      {"two coefficients, det TCOVHAT inside (0, 1e10)", 2, Structure::random_both, {}, 0.0, true,
       false},
      {"two coefficients, det TCOVHAT of 2e10", 1, Structure::random_both, {2e5, 0.0, 0.0, 1e5},
       0.0, false, false},
      {"two coefficients, negative det TCOVHAT", 2, Structure::random_both, {1.0, 2.0, 2.0, 1.0},
       0.0, false, true},
      {"a group whose V has a tiny determinant", 2, Structure::random_both, {}, 1e-3, true, true},
  };
  for (const Case& k : cases) {
    PlugInCall c = measurement(Items::dichotomous, k.groups);
    give_structure(c, k.structure);
    if (!k.tcovhat.empty()) c.tcovhat = k.tcovhat;
    // With a variance of 1e-3 the cross products dominate the precision. Group 1 has cross
    // products with determinant 4, so det V is about 1 / (4 * 10^6) = 2.5e-7, well under the
    // floor.
    if (k.sigma2hat != 0.0) c.sigma2hat.assign(c.sigma2hat.size(), k.sigma2hat);
    const Reference r = reference(c);
    // These assertions make sure each case really reaches the branch its label names; otherwise
    // matching totals would prove little about it.
    ASSERT_EQ(r.det_term, k.det_term) << k.what;
    ASSERT_EQ(r.floored, k.floored) << k.what;
    c.call();
    expect_totals(c, r, k.what);
  }
  // The constant is formed in single precision; in double precision it would
  // differ by far more than the tolerance above.
  const float n = 2.0f;
  const double single = static_cast<double>(n * -0.9189385771751404f - std::log(n));
  EXPECT_GT(std::fabs(single - (2.0 * -0.9189385771751404 - std::log(2.0))), 1e-8);
}

TEST(PlugIn, NoLevelTwoGroupGivesZeroTotals) {
  for (Structure s : {Structure::fixed_only, Structure::random_both_ridged}) {
    PlugInCall c = measurement(Items::dichotomous, 1);
    give_structure(c, s);
    // Cleared after the fixture is built, and the arrays sized by level-2 groups turn NaN so that
    // any use of them would show in the totals.
    c.nl2 = 0;
    c.gsize2 = kUnread;
    c.sigma2hat = kUnread;
    c.betahat = kUnread;
    const Vector before = c.tcovhat;
    c.call();
    // The three persons still sit in a measurement group with valid responses, yet the totals are
    // exactly 0 because no level-2 group holds them.
    EXPECT_EQ(c.llhat[0], 0.0) << name(s);
    EXPECT_EQ(c.llhat[1], 0.0) << name(s);
    EXPECT_EQ(c.llhat[2], 0.0) << name(s);
    if (s == Structure::random_both_ridged) {
      // The determinant is tested before the groups are counted.
      EXPECT_EQ(c.tcovhat[0], before[0] + kRidge);
      EXPECT_EQ(c.tcovhat[3], before[3] + kRidge);
      EXPECT_EQ(c.tcovhat[1], before[1]);
      EXPECT_EQ(c.tcovhat[2], before[2]);
    }
  }
}

TEST(PlugIn, MoreMeasurementGroupsThanLevelTwoGroupsStayInsideTheArrays) {
  // Two measurement groups, one level-2 group holding everybody: the
  // augmented term of group 2 is not part of any total, and the person of
  // measurement group 2 enters with a conditional mean of 0.
  PlugInCall c = measurement(Items::four_categories, 2);
  give_structure(c, Structure::random_intercept);
  c.nl2 = 1;
  c.gsize2 = {3.0};
  c.sigma2hat = {0.8};
  c.betahat = {0.3};
  // The design has to be rebuilt, not just cut short, because its leading dimension falls from 2
  // to 1.
  c.wdesign = stacked_design(1, 1, 2, {0.4}, {1});
  const Reference r = reference(c);
  c.call();
  expect_totals(c, r, "two measurement groups, one level-2 group");
}

TEST(PlugIn, SimulatedDataAreLikelierAtTheTrueParameters) {
  // 300 persons in two groups, six items, a random intercept with one
  // level-2 covariate and a fixed slope; everything drawn from the model.
  PlugInCall c;
  c.np = 300;
  c.ni = 6;
  c.ng = c.nl2 = 2;
  c.groupsize = c.gsize2 = {180.0, 120.0};
  c.structdim = {1, 0, 1, 2};
  c.sigma2hat = {0.6, 0.9};
  c.alphahat = {0.5};
  c.gammahat = {0.2, 0.7};
  const Vector wlevel2 = {1.0, -1.0};
  c.wdesign = stacked_design(2, 1, 2, wlevel2, {1});
  c.tcovhat = {0.25};
  c.discrmean = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  c.diffmean = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  c.discrvar = c.diffvar = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  c.discrhat.resize(12);
  c.diffhat.resize(12);
  for (int k = 0; k < 6; ++k) {
    for (int g = 0; g < 2; ++g) {
      c.discrhat[g + 2 * k] = 0.8 + 0.1 * k + 0.1 * g;
      c.diffhat[g + 2 * k] = -1.0 + 0.4 * k + 0.2 * g;
    }
  }
  seed(7331);
  auto& gen = platform::thread_generator();
  c.betahat.resize(2);
  // The factor 0.5 is the standard deviation matching the TCOVHAT of 0.25 above.
  for (int j = 0; j < 2; ++j) c.betahat[j] = 0.2 + 0.7 * wlevel2[j] + 0.5 * gen.normal();
  c.xfixed.resize(300);
  c.thetapred.resize(300);
  c.offset.assign(300 * 6, 0.0);
  c.observed.assign(300 * 6, 1.0);
  c.z.resize(300 * 6);
  c.xtrue.resize(300 * 6);
  for (int i = 0; i < 300; ++i) {
    const int g = i < 180 ? 0 : 1;
    c.xfixed[i] = gen.normal();
    // Uses the same slope 0.5 as ALPHAHAT, so the abilities are drawn around the prediction that
    // the level-1 density evaluates.
    c.thetapred[i] = c.betahat[g] + 0.5 * c.xfixed[i];
    const double theta = c.thetapred[i] + std::sqrt(c.sigma2hat[g]) * gen.normal();
    for (int k = 0; k < 6; ++k) {
      const double zik = c.discrhat[g + 2 * k] * theta - c.diffhat[g + 2 * k] + gen.normal();
      c.z[i + 300 * k] = zik;
      c.xtrue[i + 300 * k] = zik > 0.0 ? 1.0 : 0.0;
    }
  }
  c.call();
  const double at_truth = c.llhat[0];
  EXPECT_TRUE(std::isfinite(at_truth));
  // Item difficulties moved far apart and the structural coefficients off.
  PlugInCall far = c;
  for (int k = 0; k < 6; ++k) {
    for (int g = 0; g < 2; ++g) far.diffhat[g + 2 * k] += k % 2 == 0 ? 1.5 : -1.5;
  }
  far.alphahat = {-1.5};
  far.gammahat = {2.0, -1.0};
  far.call();
  EXPECT_GT(at_truth, far.llhat[0] + 50.0);
}

TEST(PlugInDeathTest, RefusesStructuresAndGroupsThatDoNotFitTheArrays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    PlugInCall c = measurement(Items::dichotomous, 1);
    give_structure(c, Structure::random_intercept);
    c.structdim[0] = 2;
    EXPECT_EXIT(c.call(), testing::ExitedWithCode(EXIT_FAILURE),
                "LOGLIKHAT: STRUCTDIM\\(1\\) = RANINT = 2: it must be 0 or 1");
  }
  {
    PlugInCall c = measurement(Items::dichotomous, 1);
    give_structure(c, Structure::fixed_only);
    c.nl2 = 2;
    c.gsize2 = {2.0, 1.0};
    c.sigma2hat = {1.0, 1.0};
    EXPECT_EXIT(c.call(), testing::ExitedWithCode(EXIT_FAILURE),
                "LOGLIKHAT: NLEVEL2 = 2 exceeds NGROUP = 1");
  }
  {
    PlugInCall c = measurement(Items::dichotomous, 2);
    give_structure(c, Structure::fixed_only);
    // The sizes add up to 5, but there are only three persons, so the second group would end past
    // the last row.
    c.gsize2 = {2.0, 3.0};
    EXPECT_EXIT(c.call(), testing::ExitedWithCode(EXIT_FAILURE),
                "LOGLIKHAT: GSIZE2\\(2\\) = 3 places group [0-9]+ at person rows 3 to 5");
  }
  {
    PlugInCall c = measurement(Items::dichotomous, 2);
    give_structure(c, Structure::fixed_only);
    // The sizes still add up to three persons, so a check of their sum alone would accept them.
    // The start row of each group has to be tested as well.
    c.groupsize = {-1.0, 4.0};  // group 2 would start at row 0
    EXPECT_EXIT(c.call(), testing::ExitedWithCode(EXIT_FAILURE),
                "LOGLIKHAT: GROUPSIZE\\(2\\) = 4 places group [0-9]+ at person rows 0 to 3");
  }
}

}  // namespace
}  // namespace zavok::test
