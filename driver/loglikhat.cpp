// LOGLIKHAT: plug-in log-likelihood totals of the whole model, with the item
// and structural parameters at their running posterior means.
//
//   LLHAT(1) = observed-data term + level-1 term + level-2 term,
//   LLHAT(2) = level-1 term + level-2 term,
//   LLHAT(3) = augmented-data term + level-1 term + level-2 term.
//
// In order: the conditional mean THETACOND of every ability; the
// augmented-data term of every measurement group and the observed-data term
// of every person; the level-1 log density of every person at THETACOND; the
// level-2 term of every level-2 group; the totals, summed group by group.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "driver/summaries.hpp"
#include "measurement/likelihood_terms.hpp"
#include "platform/branchless.hpp"
#include "platform/dense.hpp"
#include "platform/fortran.hpp"
#include "platform/phi.hpp"
#include "platform/row_checks.hpp"
#include "platform/terminal_error.hpp"
#include "platform/work_array.hpp"
#include "structural/designs.hpp"
#include "structural/preconditions.hpp"

namespace zavok {
namespace {

using ftn::Cube;
using ftn::Mat;
using ftn::Rows;
using ftn::Vec;

// The floor under the determinant of each group's V, the determinant below
// which TCOVHAT's diagonal is raised, and the raise itself: single-precision
// 1e-4, 1e-8 and 1e-4, widened.
constexpr double kDeterminantFloor = 9.999999747378752e-05;
constexpr double kRidgeThreshold = 9.99999993922529e-09;
constexpr double kRidge = 9.999999747378752e-05;

std::size_t extent(int64_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// min(ceiling, max(floor, p)), the maximum first; a p that is not a number
// takes the floor, so both logarithms of the cell stay finite.
double clamp_log_probability(double p) {
  const double raised = kLogProbabilityFloor < p ? p : kLogProbabilityFloor;
  return raised < kLogProbabilityCeiling ? raised : kLogProbabilityCeiling;
}

struct PlugIn {
  int64_t np;
  int64_t nitem;   // NITEM: the item sums of the conditional means
  int64_t items;   // NITEM cut to 16 bits: the item loops of the measurement terms
  int64_t ncat;
  int64_t groups;  // NGROUP cut to 16 bits: groups of the measurement terms
  int64_t level2;  // NLEVEL2 cut to 16 bits: groups of the other loops
  int32_t nlevel2; // the NLEVEL2 cell, in the constant of the level-2 term
  StructDims dims;
  bool dichotomous;  // NCAT = 1
  bool every_cell;   // bit 0 of IMPUTE: imputation mode

  Mat<const double> XTRUE, Z, DISCRHAT, DIFFHAT, THETAOFFSET, OBSERVED;
  Cube<const double> CUTOFFHAT;
  Mat<const double> CUTOFFMEANHAT, CUTOFFVAR;
  Vec<const double> GROUPSIZE, GSIZE2, DISCRVAR, DIFFVAR, DISCRMEAN, DIFFMEAN, THETAPRED;
  const double* XFIXED;
  const double* XRANDOM;
  Mat<const double> WDESIGN, BETAHAT;
  Vec<const double> ALPHAHAT, SIGMA2HAT, GAMMAHAT;
  double* TCOVHAT;
  // Scratch of the observed-data terms, reused from chunk to chunk.
  mutable platform::Work<double> phi_scratch_;

  // Refusals, before anything is written.  The conditional means take the
  // persons and item parameters of level-2 group g from measurement group g,
  // so there must be no more level-2 groups than measurement groups; every
  // group's rows index the person arrays.
  void require_preconditions(const int32_t* STRUCTDIM) const {
    require_structure("LOGLIKHAT", STRUCTDIM, true);
    if (level2 > groups) {
      platform::terminal_error("LOGLIKHAT",
                               "NLEVEL2 = %lld exceeds NGROUP = %lld: the conditional mean of "
                               "each ability is taken at the measurement group of the same number",
                               static_cast<long long>(level2), static_cast<long long>(groups));
    }
    ftn::GroupWalk measurement(GROUPSIZE.data());
    for (int64_t g = 1; g <= groups; ++g) {
      const Rows rows = measurement.next();
      require_rows_within("LOGLIKHAT", "GROUPSIZE", g, GROUPSIZE(g), rows, np);
      require_rows_within("LOGLIKHAT", "GROUPSIZE", g, GROUPSIZE(g), ftn::cut16(rows), np);
    }
    ftn::GroupWalk structural(GSIZE2.data());
    for (int64_t j = 1; j <= level2; ++j) {
      require_rows_within("LOGLIKHAT", "GSIZE2", j, GSIZE2(j), structural.next(), np);
    }
  }

  // THETACOND of the persons of groups 1 to NLEVEL2, at the mean
  // item parameters of the group and the residual variance SIGMA2HAT(g).
  void conditional_means_of_all(const Vec<double>& thetacond) const {
    ftn::GroupWalk walk(GROUPSIZE.data());
    for (int64_t g = 1; g <= level2; ++g) {
      conditional_means(ftn::cut16(walk.next()), g, nitem, Z, DISCRHAT,
                        dichotomous ? &DIFFHAT : nullptr, SIGMA2HAT(g), THETAPRED, thetacond);
    }
  }

  // Group by group: the augmented-data term of every item of
  // the group, then the observed-data term of every person of it.
  void measurement_terms(const Vec<const double>& thetacond, const Vec<double>& O,
                         const Vec<double>& A) const {
    ftn::GroupWalk walk(GROUPSIZE.data());
    for (int64_t g = 1; g <= groups; ++g) {
      const Rows rows = walk.next();
      if (every_cell) {
        for (int64_t k = 1; k <= items; ++k) {
          A(g) = (A(g) - 0.5 * squared_residuals(g, k, rows, thetacond)) -
                 0.5 * item_prior(g, k);
        }
      }
      const Rows cut = ftn::cut16(rows);
      for (int64_t i0 = cut.first; i0 <= cut.last; i0 += kChunk) {
        const int64_t i1 = std::min<int64_t>(cut.last, i0 + kChunk - 1);
        observed_chunk(g, i0, i1, thetacond, O);
      }
    }
  }

  // The observed-data terms of persons i0 to i1 of group g: the PHI values
  // of all their cells are formed at once, then each person's cells are
  // summed in the order of the items.
  static constexpr int64_t kChunk = 32;
  void observed_chunk(int64_t g, int64_t i0, int64_t i1, const Vec<const double>& thetacond,
                      const Vec<double>& O) const {
    platform::Work<double>& phi = phi_scratch_;
    phi.resize(static_cast<std::size_t>(kChunk * 2 * (items > 0 ? items : 0)));
    int64_t n = 0;
    for (int64_t i = i0; i <= i1; ++i) {
      for (int64_t k = 1; k <= items; ++k) n += phi_arguments(g, k, i, thetacond(i), &phi[n]);
    }
    PHI_batch(n, phi.data(), phi.data());
    const double* next = phi.data();
    for (int64_t i = i0; i <= i1; ++i) {
      for (int64_t k = 1; k <= items; ++k) O(i) = observed_cell(k, i, next) + O(i);
    }
  }

  // The arguments of PHI that the observed-data term of cell (i,k) needs,
  // written to `args`; returns how many (0, 1 or 2).
  int64_t phi_arguments(int64_t g, int64_t k, int64_t i, double thetacond, double* args) const {
    const double a = DISCRHAT(g, k);
    if (dichotomous) {
      args[0] = a * (thetacond - THETAOFFSET(i, k)) - DIFFHAT(g, k);
      return 1;
    }
    const int16_t c = ftn::int16(XTRUE(i, k));
    if (c < 1 || c > ncat) return 0;
    // The thresholds below and above category c; the bottom category has
    // only the one above it, the top category only the one below.  Both
    // arguments are written and the count says how many are kept, so the
    // category, which is data, picks no branch.
    const double eta = thetacond * a;
    const bool bottom = c == 1, top = c == ncat;
    args[0] = eta - CUTOFFHAT(k, bottom ? c : c - 1, g);
    args[1] = eta - CUTOFFHAT(k, top ? c - 1 : c, g);
    return 2 - int64_t{bottom} - int64_t{top};
  }

  // Sum over the persons of group g of the squared latent residual of item k.
  double squared_residuals(int64_t g, int64_t k, Rows rows,
                           const Vec<const double>& thetacond) const {
    const double a = DISCRHAT(g, k);
    const double b = dichotomous ? DIFFHAT(g, k) : 0.0;
    double ss = 0.0;
    for (int64_t i = rows.first; i <= rows.last; ++i) {
      const double z = dichotomous ? Z(i, k) + b : Z(i, k);
      const double r = z - a * thetacond(i);
      ss = ss + r * r;
    }
    return ss;
  }

  // The prior term of the group's parameters of item k around the item-level
  // means; 0 with one measurement group.
  double item_prior(int64_t g, int64_t k) const {
    if (groups <= 1) return 0.0;
    const double da = DISCRHAT(g, k) - DISCRMEAN(k);
    double p = (da * da) / DISCRVAR(k);
    if (dichotomous) {
      const double db = DIFFHAT(g, k) - DIFFMEAN(k);
      return p + (db * db) / DIFFVAR(k);
    }
    // Free threshold c of the group against its hyper-mean, entry c+1 of
    // CUTOFFMEANHAT (the outer bounds do not enter), added in the order of c.
    for (int64_t c = 1; c <= ncat - 1; ++c) {
      const double dc = CUTOFFHAT(k, c, g) - CUTOFFMEANHAT(k, c + 1);
      p = p + (dc * dc) / CUTOFFVAR(k, c);
    }
    return p;
  }

  // Log-likelihood of the true response of person i to item k, from the
  // PHI values that phi_arguments asked for (`next` advances past them).
  double observed_cell(int64_t k, int64_t i, const double*& next) const {
    if (dichotomous) {
      const double p0 = clamp_log_probability(1.0 - *next++);
      return bernoulli_cell(p0, XTRUE(i, k), every_cell ? 1.0 : OBSERVED(i, k), every_cell);
    }
    // A cell that holds no category of the item (a missing code that the
    // latent-response step left in place) has no observed-data term.
    const int16_t c = ftn::int16(XTRUE(i, k));
    if (c < 1 || c > ncat) return 0.0;
    // PHI above minus PHI below: 1 above the bottom category, 0 below the top.
    const bool bottom = c == 1, top = c == ncat;
    const double above = platform::choose(bottom, 1.0, next[0]);
    const double below = platform::choose(top, 0.0, next[bottom ? 0 : 1]);
    next += 2 - int{bottom} - int{top};
    return std::log(clamp_log_probability(above - below));
  }

  // The normal log density of THETACOND(i) around the level-1
  // prediction XR(i,.) BETAHAT(j,.) + XF(i,.) ALPHAHAT with variance
  // SIGMA2HAT(j).
  void level1_densities(const Vec<const double>& thetacond, const Vec<double>& D1) const {
    const Design XR = random_design(dims, XRANDOM, np);
    const Design XF = fixed_design(dims, XFIXED, np);
    ftn::GroupWalk walk(GSIZE2.data());
    for (int64_t j = 1; j <= level2; ++j) {
      const Rows rows = walk.next();
      if (rows.empty()) continue;
      const double s = SIGMA2HAT(j);
      const double c0 = -0.5 * std::log(ftn::kTwoPiSingle * s);
      const double scale = 1.0 / std::sqrt(s);
      for (int64_t i = rows.first; i <= rows.last; ++i) {
        double r = 0.0;
        for (int64_t q = 1; q <= XR.columns(); ++q) r = r + XR(i, q) * BETAHAT(j, q);
        double f = 0.0;
        for (int64_t k = 1; k <= XF.columns(); ++k) f = f + XF(i, k) * ALPHAHAT(k);
        // With no random part r is 0 and with no fixed part f is 0; either
        // subtraction then leaves the value exactly as it is.
        const double e = (thetacond(i) - r) - f;
        const double u = e * scale;
        D1(i) = c0 - (0.5 * u) * u;
      }
    }
  }

  // Random coefficients only: the level-2 term of every level-2
  // group at BETAHAT, GAMMAHAT and TCOVHAT.  May raise TCOVHAT's diagonal.
  void level2_terms(const Vec<double>& D2) const {
    const int k = dims.NRANDOM;
    const auto kk = static_cast<std::size_t>(k) * static_cast<std::size_t>(k);

    // u_j = BETAHAT(j,.) - W_j GAMMAHAT, the prediction accumulated column by
    // column of WDESIGN; held group after group, k values each.
    const int64_t rows_w = level2 > 0 ? level2 * k : 0;
    platform::Work<double> u(extent(rows_w), 0.0);
    for (int64_t col = 1; col <= dims.NGAMMA; ++col) {
      const double gamma = GAMMAHAT(col);
      for (int64_t r = 1; r <= rows_w; ++r) u[r - 1] = u[r - 1] + WDESIGN(r, col) * gamma;
    }
    for (int64_t j = 1; j <= level2; ++j) {
      for (int64_t q = 1; q <= k; ++q) {
        double& m = u[(j - 1) * k + (q - 1)];
        m = BETAHAT(j, q) - m;
      }
    }

    // A nearly singular mean covariance is lifted off singularity, in place:
    // the raise stays in the driver's running mean.
    const double d = platform::determinant(k, TCOVHAT);
    if (k >= 2 && d < kRidgeThreshold) {
      for (int q = 0; q < k; ++q) TCOVHAT[q + q * k] = TCOVHAT[q + q * k] + kRidge;
    }
    platform::Work<double> tinv(kk);
    platform::invert(k, TCOVHAT, tinv.data());
    const double d2 = platform::determinant(k, tinv.data());

    // The additive constant, shared out equally over the groups.
    double c;
    if (k == 1) {
      const double h = static_cast<double>(static_cast<float>(nlevel2) * 0.5f);
      c = -(h * std::log(ftn::kTwoPiSingle * TCOVHAT[0]));
    } else {
      const float n = static_cast<float>(nlevel2);
      const double b = static_cast<double>(n * ftn::kMinusHalfLogTwoPiSingle - std::log(n));
      const double x = 1.0 / d2;
      c = (x > 0.0 && x < 1e10) ? b - 0.5 * std::log(x) : b;
    }
    if (level2 < 1) return;

    const Design XR = random_design(dims, XRANDOM, np);
    const Mat<const double> Tinv(tinv.data(), k);
    platform::Work<double> s_store(kk), v_store(kk), w(static_cast<std::size_t>(k));
    const Mat<double> S(s_store.data(), k);
    const double share = c / static_cast<double>(nlevel2);
    ftn::GroupWalk walk(GSIZE2.data());
    for (int64_t j = 1; j <= level2; ++j) {
      const Rows rows = walk.next();
      std::fill(s_store.begin(), s_store.end(), 0.0);
      for (int64_t i = rows.first; i <= rows.last; ++i) {
        for (int b = 1; b <= k; ++b) {
          for (int a = 1; a <= k; ++a) S(a, b) = S(a, b) + XR(i, a) * XR(i, b);
        }
      }
      // V: the posterior covariance of the group's coefficients, exactly
      // symmetric.
      const double precision = 1.0 / SIGMA2HAT(j);
      for (std::size_t e = 0; e < kk; ++e) v_store[e] = s_store[e] * precision + tinv[e];
      platform::invert(k, v_store.data(), v_store.data());
      platform::symmetrize(k, v_store.data());
      const double det_v = platform::determinant(k, v_store.data());
      const double lv = std::log(kDeterminantFloor < det_v ? det_v : kDeterminantFloor);

      // quad = u_j' TINV u_j, through w = u_j' TINV.
      const double* uj = u.data() + (j - 1) * k;
      for (int a = 1; a <= k; ++a) {
        double sum = 0.0;
        for (int b = 1; b <= k; ++b) sum = sum + uj[b - 1] * Tinv(b, a);
        w[a - 1] = sum;
      }
      double quad = 0.0;
      for (int a = 1; a <= k; ++a) quad = quad + uj[a - 1] * w[a - 1];
      D2(j) = (lv - quad) * 0.5 + share;
    }
  }

  // The three totals, level-2 group by level-2 group.
  void totals(const Vec<const double>& O, const Vec<const double>& A, const Vec<const double>& D1,
              const Vec<const double>& D2, double* LLHAT) const {
    ftn::GroupWalk walk(GSIZE2.data());
    for (int64_t j = 1; j <= level2; ++j) {
      const Rows rows = walk.next();
      double s1 = 0.0, so = 0.0;
      for (int64_t i = rows.first; i <= rows.last; ++i) {
        s1 = s1 + D1(i);
        so = so + O(i);
      }
      LLHAT[0] = so + ((s1 + D2(j)) + LLHAT[0]);
      LLHAT[1] = (LLHAT[1] + D2(j)) + s1;
      LLHAT[2] = ((LLHAT[2] + A(j)) + D2(j)) + s1;
    }
  }

  void run(double* LLHAT) const {
    LLHAT[0] = LLHAT[1] = LLHAT[2] = 0.0;
    platform::Work<double> thetacond(extent(np), 0.0), o(extent(np), 0.0), d1(extent(np), 0.0);
    // One cell per measurement group: the augmented-data terms accumulate at
    // the measurement group, the totals read the first NLEVEL2.
    platform::Work<double> a(extent(groups), 0.0);
    platform::Work<double> d2(extent(level2), 0.0);

    conditional_means_of_all(Vec<double>(thetacond.data()));
    measurement_terms(Vec<const double>(thetacond.data()), Vec<double>(o.data()),
                      Vec<double>(a.data()));
    level1_densities(Vec<const double>(thetacond.data()), Vec<double>(d1.data()));
    if (dims.NRANDOM != 0) level2_terms(Vec<double>(d2.data()));
    totals(Vec<const double>(o.data()), Vec<const double>(a.data()),
           Vec<const double>(d1.data()), Vec<const double>(d2.data()), LLHAT);
  }
};

}  // namespace

void LOGLIKHAT(double* XTRUE, double* Z, double* /*THETA*/, double* DISCRHAT, double* CUTOFFHAT,
               double* DIFFHAT, double* THETAOFFSET, int32_t* NPERSON, int32_t* NITEM,
               int32_t* NCAT, int32_t* NGROUP, double* GROUPSIZE, int32_t* NLEVEL2,
               double* GSIZE2, int32_t* STRUCTDIM, int8_t* IMPUTE, double* /*BETA*/,
               double* XFIXED, double* XRANDOM, double* WDESIGN, double* ALPHAHAT,
               double* SIGMA2HAT, double* GAMMAHAT, double* TCOVHAT, double* OBSERVED,
               double* LLHAT, double* BETAHAT, double* DISCRVAR, double* DIFFVAR,
               double* DISCRMEAN, double* DIFFMEAN, double* CUTOFFMEANHAT, double* CUTOFFVAR,
               int8_t* /*COMMONVAR*/, double* THETAPRED, int64_t observed_ld) {
  const int64_t np = *NPERSON, ni = *NITEM, ncat = *NCAT, ng = *NGROUP, nl2 = *NLEVEL2;
  const StructDims dims = StructDims::of(STRUCTDIM);
  const PlugIn routine{np,
                       ni,
                       ftn::low16(*NITEM),
                       ncat,
                       ftn::low16(*NGROUP),
                       ftn::low16(*NLEVEL2),
                       *NLEVEL2,
                       dims,
                       ncat == 1,
                       ftn::flag(*IMPUTE),
                       Mat<const double>(XTRUE, np),
                       Mat<const double>(Z, np),
                       Mat<const double>(DISCRHAT, ng),
                       Mat<const double>(DIFFHAT, ng),
                       Mat<const double>(THETAOFFSET, np),
                       Mat<const double>(OBSERVED, observed_ld),
                       Cube<const double>(CUTOFFHAT, ni, ncat - 1),
                       Mat<const double>(CUTOFFMEANHAT, ni),
                       Mat<const double>(CUTOFFVAR, ni),
                       Vec<const double>(GROUPSIZE),
                       Vec<const double>(GSIZE2),
                       Vec<const double>(DISCRVAR),
                       Vec<const double>(DIFFVAR),
                       Vec<const double>(DISCRMEAN),
                       Vec<const double>(DIFFMEAN),
                       Vec<const double>(THETAPRED),
                       XFIXED,
                       XRANDOM,
                       Mat<const double>(WDESIGN, nl2 * dims.NRANDOM),
                       Mat<const double>(BETAHAT, nl2),
                       Vec<const double>(ALPHAHAT),
                       Vec<const double>(SIGMA2HAT),
                       Vec<const double>(GAMMAHAT),
                       TCOVHAT, {}};
  routine.require_preconditions(STRUCTDIM);
  routine.run(LLHAT);
}

void LOGLIKHAT(double* XTRUE, double* Z, double* THETA, double* DISCRHAT, double* CUTOFFHAT,
               double* DIFFHAT, double* THETAOFFSET, int32_t* NPERSON, int32_t* NITEM,
               int32_t* NCAT, int32_t* NGROUP, double* GROUPSIZE, int32_t* NLEVEL2,
               double* GSIZE2, int32_t* STRUCTDIM, int8_t* IMPUTE, double* BETA,
               double* XFIXED, double* XRANDOM, double* WDESIGN, double* ALPHAHAT,
               double* SIGMA2HAT, double* GAMMAHAT, double* TCOVHAT, double* OBSERVED,
               double* LLHAT, double* BETAHAT, double* DISCRVAR, double* DIFFVAR,
               double* DISCRMEAN, double* DIFFMEAN, double* CUTOFFMEANHAT, double* CUTOFFVAR,
               int8_t* COMMONVAR, double* THETAPRED) {
  LOGLIKHAT(XTRUE, Z, THETA, DISCRHAT, CUTOFFHAT, DIFFHAT, THETAOFFSET, NPERSON, NITEM, NCAT, NGROUP,
            GROUPSIZE, NLEVEL2, GSIZE2, STRUCTDIM, IMPUTE, BETA, XFIXED, XRANDOM, WDESIGN, ALPHAHAT,
            SIGMA2HAT, GAMMAHAT, TCOVHAT, OBSERVED, LLHAT, BETAHAT, DISCRVAR, DIFFVAR, DISCRMEAN,
            DIFFMEAN, CUTOFFMEANHAT, CUTOFFVAR, COMMONVAR, THETAPRED, *NPERSON);
}

}  // namespace zavok
