// SAMPLESTRUCT: one structural step, the five structural samplers in their
// fixed order, each on the values the samplers before it have just drawn.

#include <cstdint>

#include "driver/zavok.h"
#include "platform/work_array.hpp"
#include "structural/designs.hpp"
#include "structural/preconditions.hpp"
#include "structural/structural.hpp"

namespace zavok {

void SAMPLESTRUCT(double* THETA, double* XRANDOM, double* XFIXED, double* WDESIGN, double* BETA,
                  double* ALPHA, double* GAMMA, double* SIGMA2, double* PREC, int8_t* COMMONVAR,
                  double* TPREC, int32_t* NPERSON, int32_t* NLEVEL2, int32_t* STRUCTDIM,
                  int32_t* /*WSELECT: not read*/, double* GSIZE2, double* THETAPRED,
                  double* LOGLIK1, double* LOGLIK2, int16_t* RIDGEFLAG) {
  const StructDims d = StructDims::of(STRUCTDIM);
  // Refuse a broken design before any sampler writes.
  require_structure("SAMPLESTRUCT", STRUCTDIM, d.NRANDOM != 0);
  require_level2_sizes("SAMPLESTRUCT", *NLEVEL2, GSIZE2, *NPERSON, *COMMONVAR == 1);

  // The determinants of the groups' posterior covariances of BETA, from
  // SAMPLEB to SAMPLECOVAR within this step.
  platform::Work<double> DETB(static_cast<std::size_t>(*NLEVEL2 > 0 ? *NLEVEL2 : 0) + 1);

  if (d.NFIXED - d.RANINT >= 0) {
    chain::SAMPLEBFIXED(THETA, XRANDOM, XFIXED, BETA, NPERSON, NLEVEL2, STRUCTDIM, GSIZE2, PREC,
                        COMMONVAR, ALPHA);
  }
  chain::SAMPLESIGMA(THETA, XRANDOM, XFIXED, BETA, ALPHA, GSIZE2, NPERSON, NLEVEL2, STRUCTDIM,
                     LOGLIK1, SIGMA2, PREC, THETAPRED, COMMONVAR);
  if (d.NRANDOM != 0) {
    chain::SAMPLEB(THETA, XRANDOM, XFIXED, ALPHA, NPERSON, NLEVEL2, STRUCTDIM, GSIZE2, SIGMA2,
                   WDESIGN, GAMMA, TPREC, BETA, DETB.data());
    chain::SAMPLEGAMMA(BETA, WDESIGN, TPREC, NLEVEL2, STRUCTDIM, GAMMA);
    chain::SAMPLECOVAR(BETA, WDESIGN, GAMMA, NLEVEL2, STRUCTDIM, LOGLIK2, TPREC, RIDGEFLAG,
                       DETB.data());
  }
}

}  // namespace zavok
