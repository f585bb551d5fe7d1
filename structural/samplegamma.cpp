// SAMPLEGAMMA: the level-2 coefficients from their conditional posterior.
//
// With the flat prior, given the random coefficients BETA and their precision
// matrix TPREC, GAMMA is normal with precision U = sum_j W_j^T TPREC W_j and
// mean U^-1 sum_j W_j^T TPREC BETA(j,.)^T, W_j being group j's block of the
// stacked design.  Both sums run through K = [W_1^T TPREC, ..., W_J^T TPREC],
// so that U = K WDESIGN and the mean is (U^-1 K) b, b the rows of BETA
// stacked group after group.

#include <cmath>
#include <cstdint>
#include <limits>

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

using ftn::Mat;

// 0 when the n x n matrix `a` (its upper triangle read as a symmetric matrix)
// is numerically positive definite; otherwise the 1-based column whose
// Cholesky pivot is not above 64 n eps times that column's diagonal element
// (or is not a number).  `work` holds n x n doubles.
int failing_pivot(int n, const double* a, double* work) {
  const Mat<const double> m(a, n);
  const Mat<double> r(work, n);
  const double tol = 64.0 * n * std::numeric_limits<double>::epsilon();
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= j; ++i) {
      double s = m(i, j);
      for (int k = 1; k < i; ++k) s -= r(k, i) * r(k, j);
      if (i < j) {
        r(i, j) = s / r(i, i);
      } else {
        if (!(s > tol * m(j, j))) return j;
        r(j, j) = std::sqrt(s);
      }
    }
  }
  return 0;
}

// Where the stacked design (JQ x S) loses full column rank, judged on
// WDESIGN' WDESIGN (0: it has full rank); `m` and `work` hold S x S doubles.
int stacked_design_defect(int64_t JQ, int32_t S, const Mat<const double>& w, double* m,
                          double* work) {
  for (int64_t c = 1; c <= S; ++c) {
    for (int64_t r = 1; r <= S; ++r) {
      double sum = 0.0;
      for (int64_t d = 1; d <= JQ; ++d) sum += w(d, r) * w(d, c);
      m[(r - 1) + (c - 1) * S] = sum;
    }
  }
  return rank_defect(S, JQ, m, work).column;
}

void sample_gamma(const double* beta_cells, const double* wdesign_cells, const double* tprec_cells,
                  int32_t nlevel2, const int32_t* structdim, double* gamma_out) {
  const StructDims dims = StructDims::of(structdim);
  const int32_t J = nlevel2;
  const int32_t Q = dims.NRANDOM;
  const int32_t S = dims.NGAMMA;
  if (J < 1) {
    platform::terminal_error("SAMPLEGAMMA",
                             "NLEVEL2 = %d: there must be at least one level-2 group", J);
  }
  if (Q < 1) {
    platform::terminal_error("SAMPLEGAMMA",
                             "NRANDOM = RANINT + NRSLOPE = %d: there must be at least one random "
                             "coefficient",
                             Q);
  }
  if (S < Q) {
    platform::terminal_error("SAMPLEGAMMA",
                             "STRUCTDIM(4) = NGAMMA = %d: it must be at least NRANDOM = %d", S, Q);
  }

  const int64_t JQ = static_cast<int64_t>(J) * Q;
  const auto SS = static_cast<std::size_t>(S) * static_cast<std::size_t>(S);
  // K (S x JQ), then U, V, R (S x S each), then z, the mean and one column of
  // V K (S each).
  platform::Work<double> scratch(static_cast<std::size_t>(S) * static_cast<std::size_t>(JQ) +
                                 3 * SS + 3 * static_cast<std::size_t>(S));
  double* const k_cells = scratch.data();
  double* const u_cells = k_cells + static_cast<std::size_t>(S) * static_cast<std::size_t>(JQ);
  double* const v_cells = u_cells + SS;
  double* const r_cells = v_cells + SS;
  double* const z = r_cells + SS;
  double* const mean = z + S;
  double* const vk = mean + S;

  // A TPREC drawn by the precision step is positive definite but can be so
  // ill-conditioned that its pivots fall below the relative bound; it is
  // refused only when it is not positive definite at all.
  if (const int col = failing_pivot(Q, tprec_cells, v_cells);
      col != 0 && first_weak_pivot_of_symmetric_part(Q, tprec_cells, v_cells) != 0) {
    platform::terminal_error("SAMPLEGAMMA",
                             "TPREC is not positive definite (its Cholesky pivot %d is not "
                             "positive)",
                             col);
  }

  const Mat<const double> beta(beta_cells, J);
  const Mat<const double> w(wdesign_cells, JQ);
  const Mat<const double> tprec(tprec_cells, Q);
  const Mat<double> K(k_cells, S);
  const Mat<double> U(u_cells, S);
  const Mat<double> V(v_cells, S);

  // K: block j holds W_j^T TPREC, each entry summed over k in order.
  for (int64_t j = 1; j <= J; ++j) {
    const int64_t base = (j - 1) * Q;
    for (int64_t m = 1; m <= Q; ++m) {
      for (int64_t s = 1; s <= S; ++s) {
        double sum = 0.0;
        for (int64_t k = 1; k <= Q; ++k) sum += w(base + k, s) * tprec(k, m);
        K(s, base + m) = sum;
      }
    }
  }

  // U = K WDESIGN, every entry accumulated over d in order.
  for (int64_t c = 1; c <= S; ++c) {
    for (int64_t r = 1; r <= S; ++r) U(r, c) = 0.0;
  }
  for (int64_t d = 1; d <= JQ; ++d) {
    for (int64_t c = 1; c <= S; ++c) {
      const double wdc = w(d, c);
      for (int64_t r = 1; r <= S; ++r) U(r, c) += K(r, d) * wdc;
    }
  }
  // U singular to within the bound: through the design (refused), or only
  // through an ill-conditioned TPREC while the stacked design has full
  // column rank (then U goes on to the inverse).
  if (const int col = failing_pivot(S, u_cells, r_cells);
      col != 0 && stacked_design_defect(JQ, S, w, r_cells, v_cells) != 0) {
    platform::terminal_error("SAMPLEGAMMA",
                             "the level-2 design WDESIGN does not have full column rank NGAMMA = "
                             "%d (the posterior precision of GAMMA is singular at column %d)",
                             S, col);
  }

  // The covariance and the deviate.
  platform::Generator& gen = platform::thread_generator();
  if (S == 1) {
    V(1, 1) = 1.0 / U(1, 1);
    const double e = gen.normal();
    z[0] = std::sqrt(V(1, 1)) * e;
  } else {
    platform::invert(S, u_cells, v_cells);
    platform::symmetrize(S, v_cells);
    // V is the inverse of a positive definite matrix, semi-definite up to
    // the rounding of an ill-conditioned U.
    platform::cholesky_upper_semidefinite(S, v_cells, r_cells);
    gen.multivariate_normal_row(S, r_cells, z);
  }

  // The mean: column d of V K, then its product with b(d), over d in order.
  for (int64_t r = 0; r < S; ++r) mean[r] = 0.0;
  for (int64_t j = 1; j <= J; ++j) {
    for (int64_t k = 1; k <= Q; ++k) {
      const int64_t d = (j - 1) * Q + k;
      for (int64_t r = 1; r <= S; ++r) {
        double sum = 0.0;
        for (int64_t t = 1; t <= S; ++t) sum += V(r, t) * K(t, d);
        vk[r - 1] = sum;
      }
      const double b = beta(j, k);
      for (int64_t r = 0; r < S; ++r) mean[r] += vk[r] * b;
    }
  }

  for (int64_t s = 0; s < S; ++s) gamma_out[s] = mean[s] + z[s];
}

}  // namespace
}  // namespace zavok

namespace zavok::chain {

void SAMPLEGAMMA(double* BETA, double* WDESIGN, double* TPREC, int32_t* NLEVEL2,
                 int32_t* STRUCTDIM, double* GAMMA) {
  sample_gamma(BETA, WDESIGN, TPREC, *NLEVEL2, STRUCTDIM, GAMMA);
}

}  // namespace zavok::chain

extern "C" void SAMPLEGAMMA(double* BETA, double* WDESIGN, double* TPREC, int32_t* NLEVEL2,
                            int32_t* STRUCTDIM, double* GAMMA) {
  zavok::platform::entry_point("SAMPLEGAMMA", [&] {
    using namespace zavok;
    require_structure("SAMPLEGAMMA", STRUCTDIM, true);
    const StructDims d = StructDims::of(STRUCTDIM);
    if (d.NRANDOM >= 1) {  // else refused by the draw itself, before it reads a value
      require_finite("SAMPLEGAMMA", "BETA", BETA, Extent::matrix(*NLEVEL2, d.NRANDOM));
      require_level2_inputs("SAMPLEGAMMA", d, *NLEVEL2, WDESIGN, nullptr, TPREC);
    }
    chain::SAMPLEGAMMA(BETA, WDESIGN, TPREC, NLEVEL2, STRUCTDIM, GAMMA);
  });
}
