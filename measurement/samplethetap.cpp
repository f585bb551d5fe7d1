// SAMPLETHETAP: abilities of polytomous items.
//
// Z(j,k) = DISCR(g,k) THETA(j) + e for every item: the polytomous latent
// responses are imputed in every missing cell, so every cell counts with
// weight 1, and the thresholds do not enter.

#include <cstdint>

#include "driver/zavok.h"
#include "measurement/ability_draw.hpp"
#include "measurement/measurement.hpp"
#include "platform/fortran.hpp"
#include "platform/value_checks.hpp"
#include "platform/work_array.hpp"

namespace zavok {
namespace {

using ftn::Mat;

// Adds the data terms of every item to s and r for the persons of group g.
void accumulate(const Mat<double>& z, const Mat<double>& discr, int32_t nitem, int32_t g,
                ftn::Rows rows, double* s, double* r) {
  const int32_t n = rows.count();
  for (int32_t k = 1; k <= nitem; ++k) {
    const double d = discr(g, k);
    const double dd = d * d;
    const double* zk = z.col(k) + (rows.first - 1);
    for (int32_t i = 0; i < n; ++i) {
      s[i] += zk[i] * d;
      r[i] += dd;
    }
  }
}

}  // namespace
}  // namespace zavok

namespace zavok::chain {

void SAMPLETHETAP(double* Z, double* DISCR, double* THETAPRED, double* PREC, int32_t* NPERSON,
                  int32_t* NITEM, int32_t* NGROUP, double* GROUPSIZE, double* THETA) {
  const int32_t nperson = *NPERSON;
  const int32_t nitem = *NITEM;
  const Mat<double> z(Z, nperson), discr(DISCR, *NGROUP);
  sample_abilities("SAMPLETHETAP", nperson, *NGROUP, GROUPSIZE, THETAPRED, PREC, THETA,
                   [&](int32_t g, ftn::Rows rows, double* s, double* r) {
                     accumulate(z, discr, nitem, g, rows, s, r);
                   });
}

}  // namespace zavok::chain

extern "C" void SAMPLETHETAP(double* Z, double* DISCR, double* THETAPRED, double* PREC,
                             int32_t* NPERSON, int32_t* NITEM, int32_t* NGROUP, double* GROUPSIZE,
                             double* THETA) {
  zavok::platform::entry_point("SAMPLETHETAP", [&] {
    using namespace zavok;
    const int32_t np = *NPERSON, ni = *NITEM, ng = *NGROUP;
    require_finite("SAMPLETHETAP", "Z", Z, Extent::matrix(np, ni));
    require_finite("SAMPLETHETAP", "DISCR", DISCR, Extent::matrix(ng, ni));
    require_finite("SAMPLETHETAP", "THETAPRED", THETAPRED, Extent::vector(np));
    require_positive("SAMPLETHETAP", "PREC", PREC, Extent::vector(np), "a prior precision");
    chain::SAMPLETHETAP(Z, DISCR, THETAPRED, PREC, NPERSON, NITEM, NGROUP, GROUPSIZE, THETA);
  });
}
