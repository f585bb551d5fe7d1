// The preconditions of ZAVOK's argument contract that a routine of the run
// would otherwise refuse only after the run had written into the host's
// arrays (the imputations in RESPONSE, the draws in THETA and DISCR, the
// cleared THETAHAT and ITEMTRACE): checked once, at the entry, before
// anything is written, and refused with one line naming ZAVOK, the argument
// and the rule.
#pragma once

#include <cstdint>

namespace zavok {

// The host's arguments that the checks read; none is written.
struct ContractArgs {
  double* RESPONSE;
  double* RRDESIGN;
  double* CUTOFF;
  double* GROUPSIZE;
  double* XFIXED;
  double* WLEVEL2;
  double* TPREC;
  double* GSIZE2;
  double* TRACE;
  double* TESTLETTRACE;
  int32_t* STRUCTDIM;
  int32_t* WSELECT;
  int32_t NPERSON, NITEM, NCAT, NGROUP, NITER, NLEVEL2, NTESTLET;
};

void require_contract(const ContractArgs& a);

}  // namespace zavok
