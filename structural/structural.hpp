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
void SAMPLESTRUCT(double* THETA, double* XRANDOM, double* XFIXED, double* WDESIGN, double* BETA,
                  double* ALPHA, double* GAMMA, double* SIGMA2, double* PREC, int8_t* COMMONVAR,
                  double* TPREC, int32_t* NPERSON, int32_t* NLEVEL2, int32_t* STRUCTDIM,
                  int32_t* WSELECT, double* GSIZE2, double* THETAPRED, double* LOGLIK1,
                  double* LOGLIK2, int16_t* RIDGEFLAG);

}  // namespace zavok
