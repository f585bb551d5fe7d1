// Internal routines of the structural model (the exported samplers are
// declared in driver/zavok.h).  Every argument is passed by address.
#pragma once

#include <cstdint>

namespace zavok {

// Builds the stacked level-2 design WDESIGN ((NLEVEL2*NRANDOM) x NGAMMA).
void BUILDW(int32_t* NLEVEL2, int32_t* STRUCTDIM, int32_t* WSELECT, double* WLEVEL2,
            double* WDESIGN);

// One structural step: SAMPLEBFIXED, SAMPLESIGMA and, with random
// coefficients, SAMPLEB, SAMPLEGAMMA and SAMPLECOVAR, in that order.
// The structural samplers as the structural step calls them within ZAVOK's
// chain: the exported routines' arguments, without the value checks of the
// exported entry points (ZAVOK checked its contract once at its entry, and
// its watch over the chain reports a value that leaves the finite numbers).
namespace chain {

void SAMPLEBFIXED(double* THETA, double* XRANDOM, double* XFIXED, double* BETA, int32_t* NPERSON,
                  int32_t* NLEVEL2, int32_t* STRUCTDIM, double* GSIZE2, double* PREC,
                  int8_t* COMMONVAR, double* ALPHA);
void SAMPLESIGMA(double* THETA, double* XRANDOM, double* XFIXED, double* BETA, double* ALPHA,
                 double* GSIZE2, int32_t* NPERSON, int32_t* NLEVEL2, int32_t* STRUCTDIM,
                 double* LOGLIK1, double* SIGMA2, double* PREC, double* THETAPRED,
                 int8_t* COMMONVAR);
void SAMPLEB(double* THETA, double* XRANDOM, double* XFIXED, double* ALPHA, int32_t* NPERSON,
             int32_t* NLEVEL2, int32_t* STRUCTDIM, double* GSIZE2, double* SIGMA2, double* WDESIGN,
             double* GAMMA, double* TPREC, double* BETA, double* DETB);
void SAMPLEGAMMA(double* BETA, double* WDESIGN, double* TPREC, int32_t* NLEVEL2,
                 int32_t* STRUCTDIM, double* GAMMA);
void SAMPLECOVAR(double* BETA, double* WDESIGN, double* GAMMA, int32_t* NLEVEL2,
                 int32_t* STRUCTDIM, double* LOGLIK2, double* TPREC, int16_t* RIDGEFLAG,
                 double* DETB);

}  // namespace chain

void SAMPLESTRUCT(double* THETA, double* XRANDOM, double* XFIXED, double* WDESIGN, double* BETA,
                  double* ALPHA, double* GAMMA, double* SIGMA2, double* PREC, int8_t* COMMONVAR,
                  double* TPREC, int32_t* NPERSON, int32_t* NLEVEL2, int32_t* STRUCTDIM,
                  int32_t* WSELECT, double* GSIZE2, double* THETAPRED, double* LOGLIK1,
                  double* LOGLIK2, int16_t* RIDGEFLAG);

}  // namespace zavok
