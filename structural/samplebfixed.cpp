// SAMPLEBFIXED: the fixed coefficients ALPHA of the level-1 regression.
//
// With a flat prior the full conditional of ALPHA is normal with mean
// (X_F' D X_F)^-1 X_F' D r and covariance (X_F' D X_F)^-1, where X_F is the
// fixed-part design, r the abilities less their random part and D the
// diagonal of PREC.  With one residual variance common to all groups
// (COMMONVAR = 1) D is PREC(1) times the identity: the unweighted
// cross-product is used and the covariance is scaled by 1/PREC(1).

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "driver/zavok.h"
#include "platform/value_checks.hpp"
#include "platform/dense.hpp"
#include "platform/fortran.hpp"
#include "platform/random.hpp"
#include "platform/terminal_error.hpp"
#include "platform/work_array.hpp"
#include "structural/designs.hpp"
#include "structural/pivots.hpp"
#include "structural/preconditions.hpp"

namespace zavok {
namespace {

using ftn::GroupWalk;
using ftn::Mat;
using ftn::Rows;
using ftn::Vec;

constexpr const char* kRoutine = "SAMPLEBFIXED";

// A prior precision must be a positive finite number.
inline void require_precision(const Vec<const double> prec, int64_t i) {
  const double p = prec(i);
  if (!(p > 0.0 && p < HUGE_VAL)) {
    platform::terminal_error(kRoutine, "PREC(%lld) = %.17g: a prior precision must be a positive "
                             "finite number", static_cast<long long>(i), p);
  }
}

void sample_bfixed(const double* THETA, const double* XRANDOM, const double* XFIXED,
                   const double* BETA, int32_t nperson, int32_t nlevel2, const int32_t* STRUCTDIM,
                   const double* GSIZE2, const double* PREC, int8_t commonvar, double* ALPHA) {
  require_structure(kRoutine, STRUCTDIM, false);
  const StructDims d = StructDims::of(STRUCTDIM);
  if (d.NFIXCOEF < 1) {
    platform::terminal_error(kRoutine, "NFIXCOEF = NFIXED - RANINT + 1 = %d: there is no fixed "
                             "coefficient to draw", d.NFIXCOEF);
  }
  if (nperson < 1) {
    platform::terminal_error(kRoutine, "NPERSON = %d: the fixed coefficients need at least one "
                             "person", nperson);
  }
  require_level2_sizes(kRoutine, nlevel2, GSIZE2, nperson, true);
  const bool common = commonvar == 1;
  const Vec<const double> prec(PREC);
  // PREC(1) here; in the weighted branch every PREC(i) as the cross-product
  // reads it, still before anything is written.
  if (common) require_precision(prec, 1);

  const int f = d.NFIXCOEF;
  const int q = d.NRANDOM;
  const int64_t ff = static_cast<int64_t>(f) * f;
  const Design xf = fixed_design(d, XFIXED, nperson);
  const Design xr = random_design(d, XRANDOM, nperson);
  const Vec<const double> theta(THETA);
  const Mat<const double> beta(BETA, nlevel2);

  // M, V (then C and R in place), the checks' scratch, the design row x and
  // its weighted twin w, the mean and the normal row.
  platform::Work<double> M(static_cast<std::size_t>(ff)), V(M.size()), S(M.size());
  platform::Work<double> x(static_cast<std::size_t>(f)), w(x.size()), mean(x.size()), z(x.size());
  const Mat<double> mm(M.data(), f), vv(V.data(), f);

  // x := row i of X_F and w := row i of X_W = X_F(i,.) PREC(i); when common
  // the weight is 1.0, which leaves w equal to x.
  auto design_row = [&](int64_t i) {
    const double p = common ? 1.0 : prec(i);
    for (int a = 1; a <= f; ++a) {
      x[a - 1] = xf(i, a);
      w[a - 1] = x[a - 1] * p;
    }
  };

  // M = X_W' X_F (X_F' X_F when common), each entry summed over persons in order.
  for (int64_t i = 1; i <= nperson; ++i) {
    if (!common) require_precision(prec, i);
    design_row(i);
    for (int b = 1; b <= f; ++b) {
      const double xb = x[b - 1];
      for (int a = 1; a <= f; ++a) mm(a, b) += w[a - 1] * xb;
    }
  }
  // Positive weights do not change the rank of the design, but precisions
  // many orders of magnitude apart (a group whose residual variance has
  // drifted to nearly 0) make the weighted cross-product singular to within
  // rounding; the design's own rank is then judged on X_F' X_F.
  RankDefect defect = rank_defect(f, nperson, M.data(), S.data());
  if (defect.column != 0 && !common) defect = fixed_design_defect(d, XFIXED, nperson);
  if (defect.column != 0) refuse_fixed_column(kRoutine, d, defect.column, defect.rule);

  platform::invert(f, M.data(), V.data());
  platform::symmetrize(f, V.data());

  // mean = (V X_W') r: P(a,i) = sum_b V(a,b) X_W(i,b), then mean(a) sums
  // P(a,i) r(i) over persons in order.  The persons are taken group by group
  // (which is person order), r(i) being THETA(i) less the random part of the
  // person's group.
  GroupWalk walk(GSIZE2);
  for (int32_t j = 1; j <= nlevel2; ++j) {
    const Rows rows = walk.next();
    for (int64_t i = rows.first; i <= rows.last; ++i) {
      double t = 0.0;
      for (int k = 1; k <= q; ++k) t = t + xr(i, k) * beta(j, k);
      const double r = theta(i) - t;
      design_row(i);
      for (int a = 1; a <= f; ++a) {
        double p = 0.0;
        for (int b = 1; b <= f; ++b) p += vv(a, b) * w[b - 1];
        mean[a - 1] += p * r;
      }
    }
  }

  if (common) {
    const double s = 1.0 / prec(1);
    for (double& v : V) v = v * s;
  }
  // V is the inverse of a positive definite cross-product, semi-definite
  // up to the rounding of an ill-conditioned one.
  platform::cholesky_upper_semidefinite(f, V.data(), V.data());
  platform::thread_generator().multivariate_normal_row(f, V.data(), z.data());
  for (int a = 0; a < f; ++a) ALPHA[a] = mean[a] + z[a];
}

}  // namespace
}  // namespace zavok

namespace zavok::chain {

void SAMPLEBFIXED(double* THETA, double* XRANDOM, double* XFIXED, double* BETA, int32_t* NPERSON,
                  int32_t* NLEVEL2, int32_t* STRUCTDIM, double* GSIZE2, double* PREC,
                  int8_t* COMMONVAR, double* ALPHA) {
  sample_bfixed(THETA, XRANDOM, XFIXED, BETA, *NPERSON, *NLEVEL2, STRUCTDIM, GSIZE2, PREC,
                *COMMONVAR, ALPHA);
}

}  // namespace zavok::chain

extern "C" void SAMPLEBFIXED(double* THETA, double* XRANDOM, double* XFIXED, double* BETA,
                             int32_t* NPERSON, int32_t* NLEVEL2, int32_t* STRUCTDIM,
                             double* GSIZE2, double* PREC, int8_t* COMMONVAR, double* ALPHA) {
  zavok::platform::entry_point("SAMPLEBFIXED", [&] {
    using namespace zavok;
    require_structure("SAMPLEBFIXED", STRUCTDIM, false);
    const StructDims d = StructDims::of(STRUCTDIM);
    require_level1_inputs("SAMPLEBFIXED", d, *NPERSON, *NLEVEL2, GSIZE2, THETA, XRANDOM, XFIXED,
                          BETA);
    chain::SAMPLEBFIXED(THETA, XRANDOM, XFIXED, BETA, NPERSON, NLEVEL2, STRUCTDIM, GSIZE2, PREC,
                 COMMONVAR, ALPHA);
  });
}
