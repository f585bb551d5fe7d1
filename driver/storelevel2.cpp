// STORELEVEL2: the structural side of one iteration.
//
// Row it of TRACE gets the structural log-likelihood sums and the ridge flag;
// the draws of GAMMA, SIGMA2 and ALPHA go to their traces, the covariance of
// the random coefficients (the inverse of TPREC) to TCOVTRACE; TCOVHAT and
// BETAHAT carry their running means on.  With one level-2 group only the
// level-1 sum, the residual variance and the fixed coefficients are stored.

#include <cstdint>

#include "driver/summaries.hpp"
#include "platform/dense.hpp"
#include "platform/fortran.hpp"
#include "platform/work_array.hpp"
#include "structural/designs.hpp"

namespace zavok {
namespace {

using ftn::Mat;
using ftn::Vec;

struct Level2Arrays {
  const double* GSIZE2;
  const double* BETA;
  const double* ALPHA;
  const double* GAMMA;
  const double* SIGMA2;
  const double* TPREC;
  double* GAMMATRACE;
  double* SIGMA2TRACE;
  double* ALPHATRACE;
  double* TRACE;
  double* BETAHAT;
  double* TCOVTRACE;
  const double* LOGLIK1;
  const double* LOGLIK2;
  double* TCOVHAT;
};

double sum_of(const double* x, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i];
  return s;
}

void store_level2(int16_t it, int32_t nperson, int32_t nlevel2, const StructDims& dims,
                  int32_t niter, const int16_t* ridgeflag, const Level2Arrays& a) {
  const Mat<double> trace(a.TRACE, niter);
  const Mat<double> sigma2trace(a.SIGMA2TRACE, niter);
  const Mat<double> alphatrace(a.ALPHATRACE, niter);
  const Vec<const double> loglik1(a.LOGLIK1);
  const double level1 = sum_of(a.LOGLIK1, nperson);

  if (nlevel2 == 1) {
    trace(it, 1) = level1;
    sigma2trace(it, 1) = a.SIGMA2[0];
    for (int64_t k = 1; k <= dims.NFIXCOEF; ++k) alphatrace(it, k) = a.ALPHA[k - 1];
    return;
  }

  const int32_t nrandom = dims.NRANDOM;

  // TRACE row it: the total group by group, the level-1 part, the flag and
  // the level-2 part.
  if (nrandom >= 1) {
    double total = 0.0;
    ftn::GroupWalk groups(a.GSIZE2);
    for (int64_t j = 1; j <= nlevel2; ++j) {
      const ftn::Rows rows = groups.next();
      double group = 0.0;
      for (int64_t i = rows.first; i <= rows.last; ++i) group += loglik1(i);
      total = (total + a.LOGLIK2[j - 1]) + group;
    }
    trace(it, 1) = total;
  } else {
    trace(it, 1) = level1;
  }
  trace(it, 2) = level1;
  trace(it, 4) = static_cast<double>(*ridgeflag);
  if (nrandom >= 1) trace(it, 3) = sum_of(a.LOGLIK2, nlevel2);

  // The draws.
  const Mat<double> gammatrace(a.GAMMATRACE, niter);
  for (int64_t s = 1; s <= dims.NGAMMA; ++s) gammatrace(it, s) = a.GAMMA[s - 1];
  for (int64_t j = 1; j <= nlevel2; ++j) sigma2trace(it, j) = a.SIGMA2[j - 1];
  for (int64_t k = 1; k <= dims.NFIXCOEF; ++k) alphatrace(it, k) = a.ALPHA[k - 1];

  if (nrandom < 1) return;

  // The covariance of the random coefficients and its running mean.  With
  // one coefficient the driver's starting value counts as the first of it
  // values; with two or more it gets weight 0 and the mean runs over the
  // it - 1 matrices of iterations 2 to it.
  const double n = static_cast<double>(it);
  const double n_minus_1 = static_cast<double>(it - 1);
  const double n_minus_2 = static_cast<double>(it - 2);
  const Mat<double> tcovtrace(a.TCOVTRACE, niter);
  if (nrandom == 1) {
    const double v = 1.0 / a.TPREC[0];
    tcovtrace(it, 1) = v;
    a.TCOVHAT[0] = (a.TCOVHAT[0] * n_minus_1 + v) / n;
  } else {
    const auto cells = static_cast<std::size_t>(nrandom) * static_cast<std::size_t>(nrandom);
    platform::Work<double> inverse(cells);
    platform::invert(nrandom, a.TPREC, inverse.data());
    for (std::size_t c = 0; c < cells; ++c) {
      a.TCOVHAT[c] = (a.TCOVHAT[c] * n_minus_2 + inverse[c]) / n_minus_1;
    }
    // Column by column: cell (k, k') goes to column (k' - 1) NRANDOM + k.
    for (std::size_t c = 0; c < cells; ++c) tcovtrace(it, static_cast<int64_t>(c) + 1) = inverse[c];
  }

  const Mat<double> betahat(a.BETAHAT, nlevel2);
  const Mat<const double> beta(a.BETA, nlevel2);
  for (int64_t k = 1; k <= nrandom; ++k) {
    for (int64_t j = 1; j <= nlevel2; ++j) {
      betahat(j, k) = (betahat(j, k) * n_minus_1 + beta(j, k)) / n;
    }
  }
}

}  // namespace

void STORELEVEL2(int16_t* it, int32_t* NPERSON, int32_t* NLEVEL2, int32_t* STRUCTDIM,
                 int32_t* /*WSELECT, not read*/, double* GSIZE2, int32_t* NITER, double* BETA,
                 double* ALPHA, double* GAMMA, double* SIGMA2, double* TPREC, double* GAMMATRACE,
                 double* SIGMA2TRACE, double* ALPHATRACE, double* TRACE, double* BETAHAT,
                 double* TCOVTRACE, int16_t* RIDGEFLAG, double* LOGLIK1, double* LOGLIK2,
                 double* TCOVHAT) {
  const Level2Arrays arrays{GSIZE2,  BETA,       ALPHA,       GAMMA,      SIGMA2,
                            TPREC,   GAMMATRACE, SIGMA2TRACE, ALPHATRACE, TRACE,
                            BETAHAT, TCOVTRACE,  LOGLIK1,     LOGLIK2,    TCOVHAT};
  store_level2(*it, *NPERSON, *NLEVEL2, StructDims::of(STRUCTDIM), *NITER, RIDGEFLAG, arrays);
}

}  // namespace zavok
