// Internal storage and summary routines of the driver.  Every argument is
// passed by address.
#pragma once

#include <cstdint>

namespace zavok {

// HPD's exchange sort of c(1..n) by one of its kernels, all with the same
// result: fastest picks the quickest this processor runs; a kernel the
// processor or the build lacks falls back to the scalar one.
enum class SortKernel { fastest, scalar, sse2, avx2 };
void exchange_sort(int64_t n, double* c, SortKernel kernel);

// Row it of ITEMTRACE and ITEMPARTRACE; the item-side running means from the
// burn-in on.  DRIVERVALUE is the driver's own double at position 12.
void STOREITEM(int16_t* it, int16_t* HATCOUNT, int32_t* NITER, int32_t* NPERSON, int32_t* NITEM,
               int32_t* NCAT, int32_t* NGROUP, double* OBSERVED, double* ITEMTRACE, double* LLK,
               double* AUGLLK, double* DRIVERVALUE, double* DISCRVAR, double* DIFFVAR,
               double* ACCRATE, double* ITEMPARTRACE, double* CUTOFFVAR, double* DISCR,
               double* CUTOFF, double* DIFF, double* BURNIN, double* DISCRHAT, double* CUTOFFHAT,
               double* DIFFHAT, double* CUTOFFMEAN, double* CUTOFFMEANHAT, double* THETA,
               double* THETAHAT, double* DISCRMEAN, double* DIFFMEAN, double* DISCRMEANHAT,
               double* DIFFMEANHAT, double* ITEMDEV);

// Row it of the structural traces and the running means TCOVHAT and BETAHAT.
void STORELEVEL2(int16_t* it, int32_t* NPERSON, int32_t* NLEVEL2, int32_t* STRUCTDIM,
                 int32_t* WSELECT, double* GSIZE2, int32_t* NITER, double* BETA, double* ALPHA,
                 double* GAMMA, double* SIGMA2, double* TPREC, double* GAMMATRACE,
                 double* SIGMA2TRACE, double* ALPHATRACE, double* TRACE, double* BETAHAT,
                 double* TCOVTRACE, int16_t* RIDGEFLAG, double* LOGLIK1, double* LOGLIK2,
                 double* TCOVHAT);

// Whether the plug-in totals exist for these groups: they pair level-2 group
// g with measurement group g (counts as the loops cut them to 16 bits), so
// every level-2 group needs a measurement group of its number.
inline bool plug_in_totals_formed(int32_t ngroup, int32_t nlevel2) {
  return static_cast<int16_t>(nlevel2) <= static_cast<int16_t>(ngroup);
}

// The three plug-in log-likelihood totals at the running posterior means.
void LOGLIKHAT(double* XTRUE, double* Z, double* THETA, double* DISCRHAT, double* CUTOFFHAT,
               double* DIFFHAT, double* THETAOFFSET, int32_t* NPERSON, int32_t* NITEM,
               int32_t* NCAT, int32_t* NGROUP, double* GROUPSIZE, int32_t* NLEVEL2,
               double* GSIZE2, int32_t* STRUCTDIM, int8_t* IMPUTE, double* BETA, double* XFIXED,
               double* XRANDOM, double* WDESIGN, double* ALPHAHAT, double* SIGMA2HAT,
               double* GAMMAHAT, double* TCOVHAT, double* OBSERVED, double* LLHAT,
               double* BETAHAT, double* DISCRVAR, double* DIFFVAR, double* DISCRMEAN,
               double* DIFFMEAN, double* CUTOFFMEANHAT, double* CUTOFFVAR, int8_t* COMMONVAR,
               double* THETAPRED);

// The same with the leading dimension of OBSERVED given last.
void LOGLIKHAT(double* XTRUE, double* Z, double* /*THETA*/, double* DISCRHAT, double* CUTOFFHAT,
               double* DIFFHAT, double* THETAOFFSET, int32_t* NPERSON, int32_t* NITEM,
               int32_t* NCAT, int32_t* NGROUP, double* GROUPSIZE, int32_t* NLEVEL2, double* GSIZE2,
               int32_t* STRUCTDIM, int8_t* IMPUTE, double* /*BETA*/, double* XFIXED,
               double* XRANDOM, double* WDESIGN, double* ALPHAHAT, double* SIGMA2HAT,
               double* GAMMAHAT, double* TCOVHAT, double* OBSERVED, double* LLHAT, double* BETAHAT,
               double* DISCRVAR, double* DIFFVAR, double* DISCRMEAN, double* DIFFMEAN,
               double* CUTOFFMEANHAT, double* CUTOFFVAR, int8_t* /*COMMONVAR*/, double* THETAPRED,
               int64_t observed_ld);

// Posterior predictive check of the measurement model at one set of values.
// Positions 2 and 3 are not read.
void PPMC(double* RESPONSE, double* UNUSED2, double* UNUSED3, double* DISCR, double* DIFF,
          double* CUTOFF, double* THETA, double* THETAOFFSET, int32_t* NPERSON, int32_t* NITEM,
          int32_t* NCAT, int32_t* NGROUP, double* GROUPSIZE, double* ORIND, double* SCIND,
          double* REPCNT, double* EXPCNT, double* SCINDP, double* REPCNTP, double* EXPCNTP);

}  // namespace zavok
