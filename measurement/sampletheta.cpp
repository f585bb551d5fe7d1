// SAMPLETHETA: abilities of dichotomous items.
//
// The latent response of person j to item k, moved to the ability scale, is
// Z(j,k) + DIFF(g,k) + OFFSET(j,k) DISCR(g,k) = DISCR(g,k) THETA(j) + e.  With
// IMPUTE clear every term is weighted by OBSERVED(j,k) (a factor, so 0 drops
// a missing cell and any other value scales it).

#include <cstdint>

#include "driver/zavok.h"
#include "measurement/ability_draw.hpp"
#include "platform/fortran.hpp"
#include "platform/value_checks.hpp"
#include "platform/work_array.hpp"

namespace zavok {
namespace {

using ftn::Mat;

struct Arrays {
  Mat<double> z, offset, observed, discr, diff;
};

// Adds the data terms of every item to s and r for the persons of group g.
void accumulate(const Arrays& a, int32_t nitem, bool impute, int32_t g, ftn::Rows rows,
                double* s, double* r) {
  const int32_t n = rows.count();
  for (int32_t k = 1; k <= nitem; ++k) {
    const double d = a.discr(g, k);
    const double b = a.diff(g, k);
    const double* zk = a.z.col(k) + (rows.first - 1);
    const double* uk = a.offset.col(k) + (rows.first - 1);
    if (impute) {
      const double dd = d * d;
      for (int32_t i = 0; i < n; ++i) {
        s[i] += ((zk[i] + b) + uk[i] * d) * d;
        r[i] += dd;
      }
    } else {
      const double* wk = a.observed.col(k) + (rows.first - 1);
      for (int32_t i = 0; i < n; ++i) {
        const double w = wk[i];
        s[i] += ((zk[i] + b) + uk[i] * d) * (d * w);
        r[i] += (w * d) * d;
      }
    }
  }
}

}  // namespace
}  // namespace zavok

namespace zavok {

// The same with the leading dimension of OBSERVED given (0 for one column
// that serves every item).
void SAMPLETHETA(double* Z, double* THETAOFFSET, double* DISCR, double* DIFF,
                            double* THETAPRED, double* PREC, int32_t* NPERSON, int32_t* NITEM,
                            int32_t* NGROUP, double* GROUPSIZE, double* THETA, double* OBSERVED,
                            int8_t* IMPUTE, int64_t observed_ld) {
  using zavok::ftn::Mat;
  const int32_t nperson = *NPERSON;
  const int32_t nitem = *NITEM;
  const bool impute = zavok::ftn::flag(*IMPUTE);
  const zavok::Arrays a{Mat<double>(Z, nperson), Mat<double>(THETAOFFSET, nperson),
                        Mat<double>(OBSERVED, observed_ld), Mat<double>(DISCR, *NGROUP),
                        Mat<double>(DIFF, *NGROUP)};
  zavok::sample_abilities("SAMPLETHETA", nperson, *NGROUP, GROUPSIZE, THETAPRED, PREC, THETA,
                          [&](int32_t g, zavok::ftn::Rows rows, double* s, double* r) {
                            zavok::accumulate(a, nitem, impute, g, rows, s, r);
                          });
}

}  // namespace zavok

extern "C" void SAMPLETHETA(double* Z, double* THETAOFFSET, double* DISCR, double* DIFF,
                            double* THETAPRED, double* PREC, int32_t* NPERSON, int32_t* NITEM,
                            int32_t* NGROUP, double* GROUPSIZE, double* THETA, double* OBSERVED,
                            int8_t* IMPUTE) {
  zavok::platform::entry_point("SAMPLETHETA", [&] {
    using namespace zavok;
    const int32_t np = *NPERSON, ni = *NITEM, ng = *NGROUP;
    require_finite("SAMPLETHETA", "Z", Z, Extent::matrix(np, ni));
    require_finite("SAMPLETHETA", "THETAOFFSET", THETAOFFSET, Extent::matrix(np, ni));
    require_finite("SAMPLETHETA", "DISCR", DISCR, Extent::matrix(ng, ni));
    require_finite("SAMPLETHETA", "DIFF", DIFF, Extent::matrix(ng, ni));
    require_finite("SAMPLETHETA", "THETAPRED", THETAPRED, Extent::vector(np));
    require_positive("SAMPLETHETA", "PREC", PREC, Extent::vector(np), "a prior precision");
    if (!ftn::flag(*IMPUTE)) {
      require_finite("SAMPLETHETA", "OBSERVED", OBSERVED, Extent::matrix(np, ni));
    }
    zavok::SAMPLETHETA(Z, THETAOFFSET, DISCR, DIFF, THETAPRED, PREC, NPERSON, NITEM, NGROUP,
                       GROUPSIZE, THETA, OBSERVED, IMPUTE, *NPERSON);
  });
}
