// ITEMLOGLIK: observed-data and augmented-data log-likelihood of every
// dichotomous item in every measurement group, with each ability replaced by
// its conditional mean given the latent responses and the structural prior.

#include <cstdint>

#include "measurement/likelihood_terms.hpp"
#include "measurement/measurement.hpp"
#include "platform/branchless.hpp"
#include "platform/fortran.hpp"
#include "platform/phi.hpp"
#include "platform/row_checks.hpp"
#include "platform/terminal_error.hpp"
#include "platform/work_array.hpp"

namespace zavok {
namespace {

using ftn::Mat;
using ftn::Rows;
using ftn::Vec;

struct ItemLoglik {
  int64_t np, ni, ng;
  bool every_cell;  // IMPUTE set: every cell has weight 1 and AUGLLK is formed
  Mat<const double> XTRUE, Z, DISCR, DIFF, THETAOFFSET, OBSERVED;
  Vec<const double> GROUPSIZE, DISCRMEAN, DIFFMEAN, DISCRVAR, DIFFVAR, THETAPRED, SIGMA2;
  Mat<double> LLK, AUGLLK;

  // Refusals, before anything is written: SIGMA2 is read at each person's
  // measurement group, and every group's rows index the person arrays.
  void require_preconditions(int32_t nlevel2) const {
    if (ng > nlevel2) {
      platform::terminal_error("ITEMLOGLIK",
                               "NGROUP = %lld exceeds NLEVEL2 = %d: the residual variance SIGMA2 "
                               "is taken at each person's measurement group",
                               static_cast<long long>(ng), nlevel2);
    }
    ftn::GroupWalk walk(GROUPSIZE.data());
    for (int64_t g = 1; g <= ng; ++g) {
      require_rows_within("ITEMLOGLIK", "GROUPSIZE", g, GROUPSIZE(g), walk.next(), np);
    }
  }

  void run() const {
    platform::Work<double> thetacond_store(static_cast<std::size_t>(np), 0.0);
    const Vec<double> thetacond(thetacond_store.data());

    ftn::GroupWalk walk(GROUPSIZE.data());
    for (int64_t g = 1; g <= ng; ++g) {
      conditional_means(walk.next(), g, ni, Z, DISCR, &DIFF, SIGMA2(g), THETAPRED, thetacond);
    }

    for (int64_t g = 1; g <= ng; ++g) {
      for (int64_t l = 1; l <= ni; ++l) LLK(l, g) = AUGLLK(l, g) = 0.0;
    }

    platform::Work<double> scratch(static_cast<std::size_t>(3 * np));
    for (int64_t l = 1; l <= ni; ++l) {
      ftn::GroupWalk groups(GROUPSIZE.data());
      for (int64_t g = 1; g <= ng; ++g) {
        const Rows rows = groups.next();
        if (every_cell) AUGLLK(l, g) = augmented(l, g, rows, thetacond);
        LLK(l, g) = observed(l, g, rows, thetacond, scratch.data());
      }
    }
  }

  // -0.5 sum_i (Z(i,l) + DIFF(g,l) - THETACOND(i) DISCR(g,l))^2 - 0.5 T, with
  // T the prior term of the group's item parameters (0 with one group).
  double augmented(int64_t l, int64_t g, Rows rows, const Vec<double>& thetacond) const {
    const double a = DISCR(g, l), b = DIFF(g, l);
    double ss = 0.0;
    for (int64_t i = rows.first; i <= rows.last; ++i) {
      const double r = (Z(i, l) + b) - thetacond(i) * a;
      ss = ss + r * r;
    }
    double t = 0.0;
    if (ng > 1) {
      const double da = a - DISCRMEAN(l), db = b - DIFFMEAN(l);
      t = (da * da) / DISCRVAR(l) + (db * db) / DIFFVAR(l);
    }
    return -0.5 * ss - 0.5 * t;
  }

  // Bernoulli log-likelihood of the true responses of group g to item l.
  // The model probabilities of the group's persons are formed all at once
  // in `phi` (one cell per row of the group), then summed in row order.
  double observed(int64_t l, int64_t g, Rows rows, const Vec<double>& thetacond,
                  double* phi) const {
    if (rows.empty()) return 0.0;
    const double a = DISCR(g, l), b = DIFF(g, l);
    const int64_t n = rows.count();
    for (int64_t k = 0; k < n; ++k) {
      const int64_t i = rows.first + k;
      phi[k] = (thetacond(i) - THETAOFFSET(i, l)) * a - b;
    }
    PHI_batch(n, phi, phi);
    // The shifted p0 of every cell, and for the common cells (a true
    // response of exactly 0 or 1 with weight 1) the argument of their one
    // logarithm, so that the logarithms run back to back; the others take
    // the general form in the sum.
    double* arg = phi + n;
    unsigned char* kind = reinterpret_cast<unsigned char*>(phi + 2 * n);
    for (int64_t k = 0; k < n; ++k) {
      const int64_t i = rows.first + k;
      double p0 = 1.0 - phi[k];
      // A shift, not a clamp: a p0 below the floor moves up by the floor,
      // and a result above the ceiling moves down by it.
      if (p0 < kLogProbabilityFloor) p0 = p0 + kLogProbabilityFloor;
      if (p0 > kLogProbabilityCeiling) p0 = p0 - kLogProbabilityFloor;
      phi[k] = p0;
      const double y = XTRUE(i, l);
      const double w = every_cell ? 1.0 : OBSERVED(i, l);
      const bool one = y == 1.0;
      const bool common = (w == 1.0) & (one | (y == 0.0)) & (p0 == p0);
      arg[k] = platform::choose(one, 1.0 - p0, p0);
      kind[k] = common ? 1 : (!every_cell && w == 0.0) ? 2 : 0;
    }
    for (int64_t k = 0; k < n; ++k) {
      if (kind[k] == 1) arg[k] = std::log(arg[k]);
    }
    double llk = 0.0;
    for (int64_t k = 0; k < n; ++k) {
      const int64_t i = rows.first + k;
      if (kind[k] == 1) {
        llk += arg[k];
      } else if (kind[k] == 0) {
        llk += bernoulli_cell(phi[k], XTRUE(i, l), every_cell ? 1.0 : OBSERVED(i, l), every_cell);
      } else {
        llk += 0.0;
      }
    }
    return llk;
  }
};

}  // namespace

void ITEMLOGLIK(double* XTRUE, double* Z, double* DISCR, double* DIFF, double* THETAOFFSET,
                int32_t* NPERSON, int32_t* NITEM, int32_t* NGROUP, double* GROUPSIZE, double* LLK,
                double* OBSERVED, int8_t* IMPUTE, double* DISCRMEAN, double* DIFFMEAN,
                double* DISCRVAR, double* DIFFVAR, double* AUGLLK, double* THETAPRED,
                int32_t* NLEVEL2, double* SIGMA2, int64_t observed_ld) {
  const int64_t np = *NPERSON, ni = *NITEM, ng = *NGROUP;
  // With no item or no group there is nothing to evaluate and nothing to write.
  if (ng < 1 || ni < 1) return;
  const ItemLoglik routine{np,
                           ni,
                           ng,
                           ftn::flag(*IMPUTE),
                           Mat<const double>(XTRUE, np),
                           Mat<const double>(Z, np),
                           Mat<const double>(DISCR, ng),
                           Mat<const double>(DIFF, ng),
                           Mat<const double>(THETAOFFSET, np),
                           Mat<const double>(OBSERVED, observed_ld),
                           Vec<const double>(GROUPSIZE),
                           Vec<const double>(DISCRMEAN),
                           Vec<const double>(DIFFMEAN),
                           Vec<const double>(DISCRVAR),
                           Vec<const double>(DIFFVAR),
                           Vec<const double>(THETAPRED),
                           Vec<const double>(SIGMA2),
                           Mat<double>(LLK, ni),
                           Mat<double>(AUGLLK, ni)};
  routine.require_preconditions(*NLEVEL2);
  routine.run();
}

void ITEMLOGLIK(double* XTRUE, double* Z, double* DISCR, double* DIFF, double* THETAOFFSET,
                int32_t* NPERSON, int32_t* NITEM, int32_t* NGROUP, double* GROUPSIZE, double* LLK,
                double* OBSERVED, int8_t* IMPUTE, double* DISCRMEAN, double* DIFFMEAN,
                double* DISCRVAR, double* DIFFVAR, double* AUGLLK, double* THETAPRED,
                int32_t* NLEVEL2, double* SIGMA2) {
  ITEMLOGLIK(XTRUE, Z, DISCR, DIFF, THETAOFFSET, NPERSON, NITEM, NGROUP, GROUPSIZE, LLK, OBSERVED,
             IMPUTE, DISCRMEAN, DIFFMEAN, DISCRVAR, DIFFVAR, AUGLLK, THETAPRED, NLEVEL2, SIGMA2,
             *NPERSON);
}

}  // namespace zavok
