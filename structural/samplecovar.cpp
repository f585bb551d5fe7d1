// SAMPLECOVAR: the precision matrix of the random coefficients.
//
// The deviations U(j,.) = BETA(j,.) - (W_j GAMMA)^T of the level-2 groups
// give the sum of squares SSQ = U^T U.  With one random coefficient the
// precision is a gamma draw; with two or more it is a sum of outer products
// of normal rows with covariance SSQ^-1 (a Wishart draw), ridged when the
// determinant of SSQ is below 1e-8 (in single precision) and enlarged, a
// bounded number of times, while its own determinant is too small.  The
// level-2 log-likelihood term of every group follows from the new
// precision.

#include <cmath>
#include <cstdint>

#include "driver/zavok.h"
#include "platform/dense.hpp"
#include "platform/fortran.hpp"
#include "platform/random.hpp"
#include "platform/terminal_error.hpp"
#include "platform/work_array.hpp"
#include "structural/designs.hpp"

namespace zavok {
namespace {

using ftn::Mat;
using ftn::Vec;

// Single-precision constants, widened.
constexpr double kPriorRate = 0.10000000149011612;           // 0.1f
constexpr double kVarianceFloor = 0.0010000000474974513;     // 0.001f
constexpr double kRidgeBound = 9.99999993922529e-09;         // 1e-8f
constexpr double kDeterminantBound = 9.999999974752427e-07;  // 1e-6f
constexpr int kMaxPasses = 11;

// Level-2 log-likelihood terms: with u the deviations of group j,
// LOGLIK2(j) = (log DETB(j) - u^T TPREC u) * 0.5 + C / J.
void level2_terms(int32_t J, int32_t Q, const Mat<double>& dev, const Mat<double>& tprec,
                  const double* detb, double constant, double* row, double* loglik2) {
  const double share = constant / static_cast<double>(J);
  for (int64_t j = 1; j <= J; ++j) {
    for (int64_t m = 1; m <= Q; ++m) {
      double s = 0.0;
      for (int64_t k = 1; k <= Q; ++k) s += dev(j, k) * tprec(k, m);
      row[m - 1] = s;
    }
    double q = 0.0;
    for (int64_t m = 1; m <= Q; ++m) q += row[m - 1] * dev(j, m);
    loglik2[j - 1] = (std::log(detb[j - 1]) - q) * 0.5 + share;
  }
}

// The upper factor R of the row covariance A = SSQ^-1 (made exactly
// symmetric).  A is positive semi-definite; a negative pivot can only be the
// rounding of an SSQ that is singular to within rounding.
void row_factor(int32_t Q, const double* ssq, double* a, double* r) {
  platform::invert(Q, ssq, a);
  platform::symmetrize(Q, a);
  platform::cholesky_upper_semidefinite(Q, a, r);
}

// The first pivot (1-based) of the upper triangular factor r (Q x Q) that is
// zero, or 0 when there is none.
int32_t zero_pivot(int32_t Q, const double* r) {
  for (int32_t k = 0; k < Q; ++k) {
    if (!(r[k + static_cast<int64_t>(k) * Q] > 0.0)) return k + 1;
  }
  return 0;
}

void sample_covar(const double* beta_cells, const double* wdesign_cells, const double* gamma_cells,
                  int32_t nlevel2, const int32_t* structdim, double* loglik2, double* tprec_cells,
                  int16_t* ridgeflag, const double* detb) {
  const StructDims dims = StructDims::of(structdim);
  const int32_t J = nlevel2;
  const int32_t Q = dims.NRANDOM;
  const int32_t S = dims.NGAMMA;
  if (dims.RANINT != 0 && dims.RANINT != 1) {
    platform::terminal_error("SAMPLECOVAR", "STRUCTDIM(1) = RANINT = %d: it must be 0 or 1",
                             dims.RANINT);
  }
  if (Q < 1) {
    platform::terminal_error("SAMPLECOVAR",
                             "NRANDOM = RANINT + NRSLOPE = %d: there must be at least one random "
                             "coefficient",
                             Q);
  }
  if (J < 1) {
    platform::terminal_error("SAMPLECOVAR",
                             "NLEVEL2 = %d: there must be at least one level-2 group", J);
  }

  const int64_t JQ = static_cast<int64_t>(J) * Q;
  const auto QQ = static_cast<std::size_t>(Q) * static_cast<std::size_t>(Q);
  // The deviations (J x Q), SSQ, its inverse A and the factor R (Q x Q each),
  // one row of Q values.
  platform::Work<double> scratch(static_cast<std::size_t>(JQ) + 3 * QQ +
                                 static_cast<std::size_t>(Q));
  double* const dev_cells = scratch.data();
  double* const ssq_cells = dev_cells + JQ;
  double* const a_cells = ssq_cells + QQ;
  double* const r_cells = a_cells + QQ;
  double* const row = r_cells + QQ;

  const Mat<const double> beta(beta_cells, J);
  const Mat<const double> w(wdesign_cells, JQ);
  const Vec<const double> gamma(gamma_cells);
  const Mat<double> dev(dev_cells, J);
  const Mat<double> ssq(ssq_cells, Q);
  const Mat<double> tprec(tprec_cells, Q);

  // Deviations from the level-2 prediction WDESIGN GAMMA (each entry summed
  // over the columns of WDESIGN in order), and their sum of squares.
  for (int64_t j = 1; j <= J; ++j) {
    for (int64_t k = 1; k <= Q; ++k) {
      const int64_t d = (j - 1) * Q + k;
      double prediction = 0.0;
      for (int64_t s = 1; s <= S; ++s) prediction += w(d, s) * gamma(s);
      dev(j, k) = beta(j, k) - prediction;
    }
  }
  for (int64_t c = 1; c <= Q; ++c) {
    for (int64_t r = 1; r <= Q; ++r) {
      double sum = 0.0;
      for (int64_t j = 1; j <= J; ++j) sum += dev(j, r) * dev(j, c);
      ssq(r, c) = sum;
    }
  }
  // A deviation that is not a finite number, or whose square overflows,
  // leaves no scale for the draw (with one coefficient a precision of 0).
  for (int64_t k = 1; k <= Q; ++k) {
    if (!std::isfinite(ssq(k, k))) {
      platform::terminal_error("SAMPLECOVAR",
                               "the deviations BETA - W GAMMA of random coefficient %lld are not "
                               "all finite numbers, or their squares overflow",
                               static_cast<long long>(k));
    }
  }

  platform::Generator& gen = platform::thread_generator();
  double constant;
  if (Q == 1) {
    // Gamma with shape J/2 + 1 (the integer half of J) and rate SSQ/2 + 0.1;
    // the variance 1/TPREC is floored at 0.001 in single precision.
    const double shape = static_cast<double>(J / 2 + 1);
    const double rate = 0.5 * ssq(1, 1) + kPriorRate;
    const double g = gen.gamma(shape);
    tprec(1, 1) = g * (1.0 / rate);
    if (1.0 / tprec(1, 1) < kVarianceFloor) tprec(1, 1) = 1000.0;
    const double h = static_cast<double>(static_cast<float>(J) * 0.5f);
    constant = -h * std::log(ftn::kTwoPiSingle / tprec(1, 1));
  } else {
    // The ridge, by the determinant of SSQ = U'U, taken from the deviations
    // U themselves.  The determinant of the formed SSQ is rounding noise of
    // the order of eps times the square of its entries, and for a singular
    // SSQ (fewer groups than random coefficients, or deviations that a
    // degenerate chain has made collinear) it can come out far above the
    // bound; from U, a singular SSQ has the determinant 0 up to the rounding
    // of U (exactly 0 with fewer groups than coefficients).
    const double det_ssq = platform::gram_determinant(J, Q, dev_cells);
    const bool ridge = det_ssq < kRidgeBound;
    if (ridge) {
      for (int64_t k = 1; k <= Q; ++k) ssq(k, k) += 1.0;
    }
    row_factor(Q, ssq_cells, a_cells, r_cells);
    // The Wishart draw needs a positive definite scale SSQ^-1: a factor with
    // a zero pivot would give a singular TPREC, which no later step can use.
    // That happens only when SSQ is singular to within rounding and yet not
    // ridged, or when the deviations are so large (some 1e8) that the
    // identity is lost in the rounding of SSQ + I.  The first takes
    // deviations collinear to within rounding whose determinant, even from
    // the deviations themselves, is above the bound: very large collinear
    // deviations of a host's call, or those of a chain whose level-2 model
    // leaves the deviations fewer than NRANDOM dimensions (two groups for
    // two random coefficients, say), which drives them collinear, when they
    // exceed some 25.
    if (const int32_t k = zero_pivot(Q, r_cells); k != 0) {
      double largest = 0.0;
      for (int64_t c = 1; c <= Q; ++c) largest = std::fmax(largest, std::sqrt(ssq(c, c)));
      if (ridge) {
        platform::terminal_error("SAMPLECOVAR",
                                 "the sum of squares of the deviations BETA - W GAMMA plus the "
                                 "ridge is singular to within rounding (pivot %d of its inverse "
                                 "is 0): deviations of magnitude %.6g drown the identity, and the "
                                 "Wishart draw of TPREC has no positive definite scale",
                                 k, largest);
      }
      platform::terminal_error("SAMPLECOVAR",
                               "the sum of squares of the deviations BETA - W GAMMA is singular "
                               "to within rounding (pivot %d of its inverse is 0) while its "
                               "determinant %.17g is not below the ridge bound: the deviations "
                               "of the NLEVEL2 = %d groups lie, to within rounding, in fewer "
                               "than NRANDOM = %d dimensions, and the Wishart draw of TPREC has "
                               "no positive definite scale",
                               k, det_ssq, J, Q);
    }
    *ridgeflag = ridge ? 1 : 0;

    // One row, then passes of J + Q + 1 rows each until the determinant is
    // large enough (or not a number), eleven passes at most.
    gen.multivariate_normal_row(Q, r_cells, row);
    for (int64_t c = 1; c <= Q; ++c) {
      for (int64_t r = 1; r <= Q; ++r) tprec(r, c) = row[r - 1] * row[c - 1];
    }
    const int64_t rows_per_pass = static_cast<int64_t>(J) + Q + 1;
    double det = 0.0;
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
      for (int64_t n = 0; n < rows_per_pass; ++n) {
        gen.multivariate_normal_row(Q, r_cells, row);
        for (int64_t c = 1; c <= Q; ++c) {
          for (int64_t r = 1; r <= Q; ++r) tprec(r, c) += row[r - 1] * row[c - 1];
        }
      }
      det = platform::determinant(Q, tprec_cells);
      if (!(det < kDeterminantBound)) break;
    }

    // J (-0.5 log 2 pi) - log J in single precision, plus half the
    // log-determinant of TPREC while 1/det is a usable positive number.
    const float jf = static_cast<float>(J);
    const double s = static_cast<double>(jf * ftn::kMinusHalfLogTwoPiSingle - std::log(jf));
    const double x = 1.0 / det;
    constant = (0.0 < x && x < 10000000000.0) ? s - 0.5 * std::log(x) : s;
  }

  level2_terms(J, Q, dev, tprec, detb, constant, row, loglik2);
}

}  // namespace
}  // namespace zavok

extern "C" void SAMPLECOVAR(double* BETA, double* WDESIGN, double* GAMMA, int32_t* NLEVEL2,
                            int32_t* STRUCTDIM, double* LOGLIK2, double* TPREC, int16_t* RIDGEFLAG,
                            double* DETB) {
  zavok::platform::entry_point("SAMPLECOVAR", [&] {
    zavok::sample_covar(BETA, WDESIGN, GAMMA, *NLEVEL2, STRUCTDIM, LOGLIK2, TPREC, RIDGEFLAG,
                        DETB);
  });
}
