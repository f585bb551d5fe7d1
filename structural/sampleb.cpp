// SAMPLEB: the random coefficients BETA(j,.) of every level-2 group.
//
// Per group the conditional posterior is normal with precision P_j + TPREC,
// P_j = XR_j' XR_j / SIGMA2(j) the data precision, and mean
// V_j (XR_j' y / SIGMA2(j) + TPREC W_j GAMMA), V_j = (P_j + TPREC)^-1 the
// posterior covariance, y the abilities less the fixed part and W_j the
// group's block of WDESIGN.  The data term is formed as P_j b_j, b_j the
// group's least-squares estimate of its coefficients, from the inverse of
// the cross-product XR_j' XR_j, equal to XR_j' y / SIGMA2(j) up to rounding.
// Where the cross-product is nearly singular (a diagonal entry below 1e-5,
// or a determinant below 1e-8, both in single precision) that inverse is
// guarded by lifting its diagonal, and the guarded b_j is no longer the
// least-squares estimate; there the data term is XR_j' y / SIGMA2(j)
// itself, which needs no inverse.  DETB(j) receives det V_j for the
// precision-matrix step that follows, or 1/det(P_j + TPREC) where the
// determinant of the formed V_j rounds to 0 or below (a TPREC of condition
// near 1e16).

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

constexpr const char* kRoutine = "SAMPLEB";

// The guards of the least-squares cross-product: 1e-5 and 1e-8 in single
// precision, widened.
constexpr double kDiagonalLift = 9.999999747378752e-06;
constexpr double kDeterminantFloor = 9.99999993922529e-09;

// Every SIGMA2(j) positive and TPREC positive definite, checked before
// anything is written.
void require_inputs(int q, int32_t nlevel2, const double* SIGMA2, const double* TPREC,
                    double* work) {
  for (int32_t j = 0; j < nlevel2; ++j) {
    if (!(SIGMA2[j] > 0.0)) {
      platform::terminal_error(kRoutine, "SIGMA2(%d) = %.17g: a residual variance must be "
                               "positive", j + 1, SIGMA2[j]);
    }
  }
  // Positive definite: the quadratic form x' TPREC x, that is the symmetric
  // part of TPREC, has positive Cholesky pivots.
  const int weak = first_weak_pivot_of_symmetric_part(q, TPREC, work);
  if (weak != 0) {
    platform::terminal_error(kRoutine, "TPREC is not positive definite (Cholesky pivot %d of its "
                             "symmetric part is not positive): it must be a precision matrix",
                             weak);
  }
}

void sample_b(const double* THETA, const double* XRANDOM, const double* XFIXED,
              const double* ALPHA, int32_t nperson, int32_t nlevel2, const int32_t* STRUCTDIM,
              const double* GSIZE2, const double* SIGMA2, const double* WDESIGN,
              const double* GAMMA, const double* TPREC, double* BETA, double* DETB) {
  require_structure(kRoutine, STRUCTDIM, true);
  const StructDims d = StructDims::of(STRUCTDIM);
  if (d.NRANDOM < 1) {
    platform::terminal_error(kRoutine, "NRANDOM = RANINT + NRSLOPE = %d: there is no random "
                             "coefficient to draw", d.NRANDOM);
  }
  if (nlevel2 <= 0) return;
  require_level2_sizes(kRoutine, nlevel2, GSIZE2, nperson, true);

  const int q = d.NRANDOM;
  const std::size_t qq = static_cast<std::size_t>(q) * static_cast<std::size_t>(q);
  const Design xr = random_design(d, XRANDOM, nperson);
  const Design xf = fixed_design(d, XFIXED, nperson);
  const int f = xf.columns();
  const int32_t ngamma = d.NGAMMA;
  const Vec<const double> theta(THETA), alpha(ALPHA), gamma(GAMMA);
  const Mat<const double> w(WDESIGN, static_cast<int64_t>(nlevel2) * q);
  const Mat<double> beta(BETA, nlevel2);

  // The group's q x q matrices and vectors of q, made once per call.
  platform::Work<double> C(qq), A(qq), P(qq), V(qq), R(qq);
  platform::Work<double> x(q), b(q), t1(q), t2(q), t3(q), mean(q), z(q);
  require_inputs(q, nlevel2, SIGMA2, TPREC, V.data());

  platform::Generator& gen = platform::thread_generator();
  auto design_row = [&](int64_t i) {
    for (int a = 1; a <= q; ++a) x[a - 1] = xr(i, a);
  };

  GroupWalk walk(GSIZE2);
  for (int32_t j = 1; j <= nlevel2; ++j) {
    const Rows rows = walk.next();

    // C = XR_j' XR_j, each entry summed over the group's rows in order.
    for (std::size_t k = 0; k < qq; ++k) C[k] = 0.0;
    for (int64_t i = rows.first; i <= rows.last; ++i) {
      design_row(i);
      for (int c = 0; c < q; ++c) {
        for (int r = 0; r < q; ++r) C[r + c * q] += x[r] * x[c];
      }
    }

    // b = (A XR_j') y with A the inverse of C and y the abilities less the
    // fixed part.  A group without rows has b = 0 and forms no A.  With one
    // coefficient A = 1/C (no guard); a cross-product of 0 means the design
    // is 0 throughout the group, the data say nothing about the coefficient,
    // and b = 0 leaves its prior.  With two or more the guards decide on a
    // copy of C; where one acts, b holds XR_j' y instead (see the top).
    for (int k = 0; k < q; ++k) b[k] = 0.0;
    const bool estimable = !rows.empty() && (q > 1 || C[0] != 0.0);
    bool guarded = false;
    if (estimable) {
      if (q == 1) {
        A[0] = 1.0 / C[0];
      } else {
        for (std::size_t k = 0; k < qq; ++k) A[k] = C[k];
        for (int k = 0; k < q; ++k) {
          if (A[k + k * q] < kDiagonalLift) {
            A[k + k * q] += kDiagonalLift;
            guarded = true;
          }
        }
        if (platform::determinant(q, A.data()) < kDeterminantFloor) guarded = true;
        if (!guarded) platform::invert(q, A.data(), A.data());
      }
      // H(r,i) = sum_a A(r,a) XR(i,a) and b(r) += H(r,i) y(i), row by row:
      // each b(r) is summed over the rows in order (guarded: b(r) +=
      // XR(i,r) y(i)).  Without fixed coefficients the fixed part is 0.0 and
      // y(i) is THETA(i) itself.
      for (int64_t i = rows.first; i <= rows.last; ++i) {
        double fx = 0.0;
        for (int k = 1; k <= f; ++k) fx += xf(i, k) * alpha(k);
        const double y = theta(i) - fx;
        design_row(i);
        for (int r = 0; r < q; ++r) {
          if (guarded) {
            b[r] += x[r] * y;
            continue;
          }
          double hr = 0.0;
          for (int a = 0; a < q; ++a) hr += A[r + a * q] * x[a];
          b[r] += hr * y;
        }
      }
    }

    // P = C / SIGMA2(j); V = (P + TPREC)^-1, made exactly symmetric.
    const double inv_sigma2 = 1.0 / SIGMA2[j - 1];
    for (std::size_t k = 0; k < qq; ++k) P[k] = C[k] * inv_sigma2;
    for (std::size_t k = 0; k < qq; ++k) V[k] = P[k] + TPREC[k];
    platform::invert(q, V.data(), V.data());
    platform::symmetrize(q, V.data());
    double det = platform::determinant(q, V.data());
    if (!(det > 0.0 && det < HUGE_VAL)) {
      // det V is formed from the inverse; next to a TPREC of condition
      // 1e15 and more it can round to 0 or below.  V is positive definite,
      // so take it as the reciprocal of the precision's determinant.
      for (std::size_t k = 0; k < qq; ++k) R[k] = P[k] + TPREC[k];
      det = 1.0 / platform::determinant(q, R.data());
    }

    // mean = V (P b + TPREC W_j GAMMA), guarded V (XR_j' y / SIGMA2(j) +
    // TPREC W_j GAMMA).
    if (guarded) {
      for (int k = 0; k < q; ++k) t1[k] = b[k] * inv_sigma2;
    } else {
      platform::matrix_vector(q, q, P.data(), b.data(), t1.data());
    }
    const int64_t row0 = static_cast<int64_t>(j - 1) * q;
    for (int k = 1; k <= q; ++k) {
      double s = 0.0;
      for (int32_t c = 1; c <= ngamma; ++c) s += w(row0 + k, c) * gamma(c);
      t2[k - 1] = s;
    }
    platform::matrix_vector(q, q, TPREC, t2.data(), t3.data());
    for (int k = 0; k < q; ++k) t1[k] = t1[k] + t3[k];
    platform::matrix_vector(q, q, V.data(), t1.data(), mean.data());

    // V is the inverse of a positive definite matrix; with precisions many
    // orders of magnitude apart rounding can leave it slightly indefinite.
    platform::cholesky_upper_semidefinite(q, V.data(), R.data());
    gen.multivariate_normal_row(q, R.data(), z.data());
    DETB[j - 1] = det;
    for (int k = 1; k <= q; ++k) beta(j, k) = mean[k - 1] + z[k - 1];
  }
}

}  // namespace
}  // namespace zavok

namespace zavok::chain {

void SAMPLEB(double* THETA, double* XRANDOM, double* XFIXED, double* ALPHA, int32_t* NPERSON,
             int32_t* NLEVEL2, int32_t* STRUCTDIM, double* GSIZE2, double* SIGMA2, double* WDESIGN,
             double* GAMMA, double* TPREC, double* BETA, double* DETB) {
  sample_b(THETA, XRANDOM, XFIXED, ALPHA, *NPERSON, *NLEVEL2, STRUCTDIM, GSIZE2, SIGMA2, WDESIGN,
           GAMMA, TPREC, BETA, DETB);
}

}  // namespace zavok::chain

extern "C" void SAMPLEB(double* THETA, double* XRANDOM, double* XFIXED, double* ALPHA,
                        int32_t* NPERSON, int32_t* NLEVEL2, int32_t* STRUCTDIM, double* GSIZE2,
                        double* SIGMA2, double* WDESIGN, double* GAMMA, double* TPREC,
                        double* BETA, double* DETB) {
  zavok::platform::entry_point("SAMPLEB", [&] {
    using namespace zavok;
    require_structure("SAMPLEB", STRUCTDIM, true);
    const StructDims d = StructDims::of(STRUCTDIM);
    if (d.NRANDOM >= 1) {  // else refused by the draw itself, before it reads a value
      require_level1_inputs("SAMPLEB", d, *NPERSON, *NLEVEL2, GSIZE2, THETA, XRANDOM, XFIXED,
                            nullptr);
      require_finite("SAMPLEB", "ALPHA", ALPHA, Extent::vector(d.NFIXCOEF));
      require_level2_inputs("SAMPLEB", d, *NLEVEL2, WDESIGN, GAMMA, TPREC);
    }
    chain::SAMPLEB(THETA, XRANDOM, XFIXED, ALPHA, NPERSON, NLEVEL2, STRUCTDIM, GSIZE2, SIGMA2,
                   WDESIGN, GAMMA, TPREC, BETA, DETB);
  });
}
