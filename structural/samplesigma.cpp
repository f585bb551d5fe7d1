// SAMPLESIGMA: the level-1 residual variances, one per level-2 group or one
// common to all groups, and the prior of every ability that follows from
// them.
//
// Under a prior density proportional to 1/SIGMA2 the conditional posterior of
// a residual variance is scaled inverse chi-square: the sum of squared
// residuals over a chi-square deviate.  From the same residuals e(i) the
// routine hands the measurement side THETAPRED = THETA - e (the structural
// prediction) and PREC = 1/SIGMA2 of the person's group, and writes LOGLIK1,
// the normal log density of each residual at the new variance.

#include <cmath>
#include <cstdint>

#include "driver/zavok.h"
#include "platform/value_checks.hpp"
#include "platform/fortran.hpp"
#include "platform/random.hpp"
#include "platform/terminal_error.hpp"
#include "platform/work_array.hpp"
#include "structural/designs.hpp"
#include "structural/preconditions.hpp"

namespace zavok {
namespace {

using ftn::GroupWalk;
using ftn::Mat;
using ftn::Rows;
using ftn::Vec;

constexpr const char* kRoutine = "SAMPLESIGMA";

// The draw SS/X of a residual variance.  A level-2 group whose residuals all
// but vanish (one person whose ability sits on its prediction; the chain of
// such a group drifts towards a variance of 0) would hand out a precision
// 1/SIGMA2 that overflows, or whose products with the abilities and the
// designs do, and then infinities and NaNs through the whole chain.  A draw
// below the smallest normal single-precision number, 1.1754943508222875e-38
// (a variance no data of this model means), is raised to it, so the
// precision stays below 8.5e37.
constexpr double kSmallestVariance = 1.1754943508222875e-38;
double residual_variance(double ss, double x) {
  const double s2 = ss / x;
  return s2 < kSmallestVariance ? kSmallestVariance : s2;
}

// LOGLIK1 over rows first..last: the normal log density of each residual at
// variance s2, c - (0.5 z) z with c = -0.5 log(2 pi s2) and z = e / sqrt(s2),
// the reciprocal square root formed once.
void log_densities(const Rows rows, double s2, const double* e, double* loglik1) {
  const double c = -0.5 * std::log(ftn::kTwoPiSingle * s2);
  const double inv_sd = 1.0 / std::sqrt(s2);
  for (int64_t i = rows.first; i <= rows.last; ++i) {
    const double z = e[i - 1] * inv_sd;
    loglik1[i - 1] = c - (0.5 * z) * z;
  }
}

void sample_sigma(const double* THETA, const double* XRANDOM, const double* XFIXED,
                  const double* BETA, const double* ALPHA, const double* GSIZE2, int32_t nperson,
                  int32_t nlevel2, const int32_t* STRUCTDIM, double* LOGLIK1, double* SIGMA2,
                  double* PREC, double* THETAPRED, int8_t commonvar) {
  require_structure(kRoutine, STRUCTDIM, false);
  const bool common = commonvar == 1;
  if (common && nperson < 1) {
    platform::terminal_error(kRoutine, "NPERSON = %d: the common residual variance needs at "
                             "least one person", nperson);
  }
  require_level2_sizes(kRoutine, nlevel2, GSIZE2, nperson, common);

  const StructDims d = StructDims::of(STRUCTDIM);
  const Design xr = random_design(d, XRANDOM, nperson);
  const Design xf = fixed_design(d, XFIXED, nperson);
  const int q = xr.columns(), f = xf.columns();
  const Vec<const double> theta(THETA), alpha(ALPHA);
  const Mat<const double> beta(BETA, nlevel2);
  platform::Work<double> residual(static_cast<std::size_t>(nperson));
  double* const e = residual.data();
  platform::Generator& gen = platform::thread_generator();

  GroupWalk walk(GSIZE2);
  for (int32_t j = 1; j <= nlevel2; ++j) {
    const Rows rows = walk.next();
    // e(i) = (THETA(i) - random part) - fixed part; a part with no columns
    // is 0.0, and subtracting 0.0 leaves a value unchanged.
    for (int64_t i = rows.first; i <= rows.last; ++i) {
      double r = 0.0;
      for (int k = 1; k <= q; ++k) r += xr(i, k) * beta(j, k);
      double fx = 0.0;
      for (int k = 1; k <= f; ++k) fx += xf(i, k) * alpha(k);
      e[i - 1] = (theta(i) - r) - fx;
      THETAPRED[i - 1] = theta(i) - e[i - 1];
    }
    if (common) continue;

    double ss = 0.0;
    for (int64_t i = rows.first; i <= rows.last; ++i) ss += e[i - 1] * e[i - 1];
    const double s2 = residual_variance(ss, gen.chi_square(GSIZE2[j - 1]));
    SIGMA2[j - 1] = s2;
    const double precision = 1.0 / s2;
    for (int64_t i = rows.first; i <= rows.last; ++i) PREC[i - 1] = precision;
    log_densities(rows, s2, e, LOGLIK1);
  }
  if (!common) return;

  double ss = 0.0;
  for (int64_t i = 0; i < nperson; ++i) ss += e[i] * e[i];
  const double s2 = residual_variance(ss, gen.chi_square(static_cast<double>(nperson)));
  for (int32_t j = 0; j < nlevel2; ++j) SIGMA2[j] = s2;
  const double precision = 1.0 / s2;
  for (int64_t i = 0; i < nperson; ++i) PREC[i] = precision;
  log_densities({1, nperson}, s2, e, LOGLIK1);
}

}  // namespace
}  // namespace zavok

namespace zavok::chain {

void SAMPLESIGMA(double* THETA, double* XRANDOM, double* XFIXED, double* BETA, double* ALPHA,
                 double* GSIZE2, int32_t* NPERSON, int32_t* NLEVEL2, int32_t* STRUCTDIM,
                 double* LOGLIK1, double* SIGMA2, double* PREC, double* THETAPRED,
                 int8_t* COMMONVAR) {
  sample_sigma(THETA, XRANDOM, XFIXED, BETA, ALPHA, GSIZE2, *NPERSON, *NLEVEL2, STRUCTDIM, LOGLIK1,
               SIGMA2, PREC, THETAPRED, *COMMONVAR);
}

}  // namespace zavok::chain

extern "C" void SAMPLESIGMA(double* THETA, double* XRANDOM, double* XFIXED, double* BETA,
                            double* ALPHA, double* GSIZE2, int32_t* NPERSON, int32_t* NLEVEL2,
                            int32_t* STRUCTDIM, double* LOGLIK1, double* SIGMA2, double* PREC,
                            double* THETAPRED, int8_t* COMMONVAR) {
  zavok::platform::entry_point("SAMPLESIGMA", [&] {
    using namespace zavok;
    require_structure("SAMPLESIGMA", STRUCTDIM, false);
    const StructDims d = StructDims::of(STRUCTDIM);
    require_level1_inputs("SAMPLESIGMA", d, *NPERSON, *NLEVEL2, GSIZE2, THETA, XRANDOM, XFIXED,
                          BETA);
    require_finite("SAMPLESIGMA", "ALPHA", ALPHA, Extent::vector(d.NFIXCOEF));
    chain::SAMPLESIGMA(THETA, XRANDOM, XFIXED, BETA, ALPHA, GSIZE2, NPERSON, NLEVEL2, STRUCTDIM, LOGLIK1,
                SIGMA2, PREC, THETAPRED, COMMONVAR);
  });
}
