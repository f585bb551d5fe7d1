// ZAVOK's argument contract, checked once at the entry, before anything is
// written: every count within what the loops can count, every group size,
// response, randomized-response design, threshold, start value, covariate
// and option that the run reads, and the designs of the structural model.
// A call that breaks it is refused with one line naming ZAVOK, the argument
// and the rule.
#pragma once

#include <cstdint>

namespace zavok {

// The host's arguments of ZAVOK, by position.
struct Host {
  double* RESPONSE;
  double* RRDESIGN;
  double* DISCR;
  double* CUTOFF;
  double* THETA;
  int32_t* NPERSON;
  int32_t* NITEM;
  int32_t* NCAT;
  int32_t* NGROUP;
  double* GROUPSIZE;
  int32_t* NITER;
  double* THETAHAT;
  double* DISCRHAT;
  double* CUTOFFHAT;
  double* ITEMTRACE;
  double* DIFFHAT;
  double* ITEMPARTRACE;
  double* XRANDOM;
  double* XFIXED;
  double* WLEVEL2;
  double* BETA;
  double* ALPHA;
  double* GAMMA;
  double* SIGMA2;
  double* TPREC;
  int32_t* NLEVEL2;
  int32_t* STRUCTDIM;
  int32_t* WSELECT;
  double* GSIZE2;
  double* GAMMATRACE;
  double* SIGMA2TRACE;
  double* ALPHATRACE;
  double* TRACE;
  double* BETAHAT;
  double* TCOVTRACE;
  int32_t* NTESTLET;
  double* TESTLETTRACE;
};

// Reads the host's arguments (writes none) and refuses a call that breaks
// the contract.
void require_contract(const Host& h);

}  // namespace zavok
