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
//
// The rows.  A row is z R with z a row of Q standard normal deviates and R
// the upper Cholesky factor of the inverse of SSQ (of SSQ + I when ridged).
// That factor takes a pivot within 64 Q eps of its diagonal element for 0,
// so once the deviations are collinear to 1 - R^2 of about 1e-14 (SSQ,
// scaled to unit diagonal, of condition number 1e14 and more) it loses a
// pivot, though SSQ is positive definite and its determinant may be far
// above the ridge bound: a chain makes such deviations when it drives them
// toward collinearity (the improper posterior's collapse toward a singular
// covariance: a nearly singular SSQ gives a precision huge along the
// collinear direction, which pins BETA along it, which makes SSQ more
// singular).  And in SSQ + I the identity is lost to the rounding of SSQ
// once the deviations reach some 1e8.  Neither needs the inverse.  With
// U = Q_u R_u the Householder QR of the deviations (Q_u with orthonormal
// columns, R_u upper triangular Q x Q), R_u^T R_u = U^T U = SSQ, and the row
//
//   v = z R_u^-T,  that is  R_u v^T = z^T  (back substitution),
//
// has covariance E[v^T v] = R_u^-1 E[z^T z] R_u^-T = R_u^-1 R_u^-T
// = (R_u^T R_u)^-1 = SSQ^-1: the law of z R.  With the ridge the deviations
// are stacked over the identity, [U; I] = Q_u R_u, and R_u^T R_u = SSQ + I.
// Householder QR is backward stable column by column: R_u is the exact
// factor of U + dU with each column of dU within a small multiple of eps of
// that column of U, so it keeps every dimension that U keeps in floating
// point (U's condition number is the square root of SSQ's, so that R_u
// holds up to an SSQ of condition number some 1e30, where the inverse's
// factor stops at 1e14), and where U is collinear to within rounding it
// draws for deviations within rounding of U.  Stacked, the identity's rows
// keep every singular value at 1 or above whatever the size of the
// deviations (until eps times the deviations approaches 1).  Where the
// inverse's factor has full rank it is used as it is; otherwise the rows
// come from R_u.  Either way each row takes Q standard normal deviates in
// order, and the rows, the passes, the determinant rule and the ridge
// (decided by the determinant of SSQ alone) are the same.  Only an R_u with
// a pivot that is not a positive number cannot be drawn from: the stacked
// one has none, and a pivot of U's own that is 0 to within the rounding of
// its column makes the determinant 0, which takes the ridge; a pivot that is
// not a number (deviations near the square root of the double range) is
// refused.
//
// The passes.  Whether a pass is added is decided on det TPREC.  The formed
// sum's determinant is rounding noise of some eps T11 T22 once the law's
// scale is collinear to 1 - R^2 of 1e-15 or so (the same deviations that
// send the rows to R_u), often negative, and would add passes at random.
// Whichever factor F draws the rows v = z F, TPREC = F' G F with G = Z'Z the
// sum of the outer products of the rows' standard normal deviates, so
// det TPREC = det(F'F) det G exactly, G being well conditioned; that form
// decides where the formed determinant does not hold to rounding, and the
// formed one, as it always did, everywhere else.
//
// The draw as it is handed on.  The sum of the outer products is positive
// definite in exact arithmetic, but formed in floating point each entry
// carries a rounding error of a few eps times the sum's largest entries
// (relative to the diagonal, a few eps times the number of rows); when the
// law's scale is so ill-conditioned (some 1e15 and more) that the smallest
// eigenvalue lies below that error, the formed sum can come out indefinite,
// or so nearly singular that SAMPLEB and SAMPLEGAMMA, which take TPREC next,
// would refuse it.  TPREC is handed on only when every pivot of its Cholesky
// factor, relative to its own diagonal element, lies above the factor's own
// rounding bound 2 (Q + 1) eps; otherwise its diagonal is raised by that
// bound times 1, 2, 4, ... of each diagonal element until it does: a change
// of the order of the sum's own rounding, which leaves the unrepresentable
// smallest eigenvalue at the rounding bound relative to the largest.  Its
// determinant is then taken again for the level-2 constant.  A sum that no
// such change makes positive definite (rows that are not finite numbers) is
// refused, and RIDGEFLAG and TPREC are written only after that test.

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
using ftn::Vec;

// Single-precision constants, widened.
constexpr double kPriorRate = 0.10000000149011612;           // 0.1f
constexpr double kVarianceFloor = 0.0010000000474974513;     // 0.001f
constexpr double kRidgeBound = 9.99999993922529e-09;         // 1e-8f
constexpr double kDeterminantBound = 9.999999974752427e-07;  // 1e-6f
constexpr int kMaxPasses = 11;
// The raise of TPREC's diagonal, relative to each element, stops at 1024
// times the rounding bound of the pivots: beyond it, no rounding explains
// the draw.
constexpr double kMaxRaise = 1024.0;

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
// symmetric).  A is positive semi-definite; a pivot that is 0 to within
// rounding, or negative through rounding, comes of an SSQ that is
// ill-conditioned or singular to within rounding, and sends the rows to the
// factor of the deviations.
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

// The rounding bound of a Cholesky pivot of a Q x Q matrix, relative to its
// diagonal element.
double pivot_rounding(int32_t Q) {
  return 2.0 * (Q + 1) * std::numeric_limits<double>::epsilon();
}

// The first column (1-based) at which the exactly symmetric Q x Q matrix t
// is not positive definite beyond rounding, or 0: a diagonal element that
// is not a positive finite number, a pivot of t scaled to unit diagonal
// (1 - R^2 of its column regressed on the columns before it) not above
// pivot_rounding(Q), or a pivot that is not positive in the test of SAMPLEB
// and SAMPLEGAMMA.  `work` holds Q x Q doubles.
int weak_pivot(int32_t Q, const double* t, double* work) {
  auto at = [Q](const double* m, int r, int c) { return m[r + static_cast<int64_t>(c) * Q]; };
  for (int k = 0; k < Q; ++k) {
    if (!(at(t, k, k) > 0.0) || !std::isfinite(at(t, k, k))) return k + 1;
  }
  for (int c = 0; c < Q; ++c) {
    for (int r = c; r < Q; ++r) {
      work[r + static_cast<int64_t>(c) * Q] =
          at(t, r, c) / (std::sqrt(at(t, r, r)) * std::sqrt(at(t, c, c)));
    }
  }
  if (const int k = first_weak_pivot(Q, work, pivot_rounding(Q)); k != 0) return k;
  return first_weak_pivot_of_symmetric_part(Q, t, work);
}

// The determinant of SSQ = U'U, from the Householder factor R_u of the
// deviations U (J x Q) into `r` (Q x Q): the square of the product of its
// pivots.  Householder QR is backward stable column by column (R_u is the
// exact factor of U + dU, each column of dU within some Q J eps of the
// length of that column of U), so a pivot R_u(k,k) no larger than
// 2 Q (J + Q) eps |U(.,k)| is a dimension that U lacks to within rounding
// (1 - R^2 of column k on the columns before it of some 1e-29 and below):
// SSQ is singular and its determinant 0.  Otherwise the pivot is U's own,
// however small beside the others, and the determinant is taken as it
// stands.  (The product of the eps-sized residues that exactly collinear
// columns leave grows as the fourth power of their size, and would pass
// any absolute bound once they are large.)
double ssq_determinant(int32_t J, int32_t Q, const double* dev, const Mat<double>& ssq, double* r) {
  platform::gram_factor(J, Q, dev, false, r);
  const double tolerance =
      2.0 * Q * (static_cast<double>(J) + Q) * std::numeric_limits<double>::epsilon();
  double p = 1.0;
  for (int32_t k = 1; k <= Q; ++k) {
    const double pivot = r[(k - 1) + static_cast<int64_t>(k - 1) * Q];
    if (!(pivot > tolerance * std::sqrt(ssq(k, k)))) return 0.0;
    p *= pivot;
  }
  return p * p;
}

// Whether the determinant `det` of the formed sum t (Q x Q) of `rows` outer
// products is its determinant to rounding.  Divided by the product of the
// diagonal, det is the determinant of t scaled to unit diagonal, whose
// cofactors are at most 1 in size; each scaled entry of the sum carries a
// rounding error of at most some rows eps, and the determinant's own
// arithmetic a few eps more, so the scaled determinant is off by at most
// some Q^2 (rows + 2) eps.  The formed determinant holds while the scaled
// one is 1024 times larger than that; below it (a draw whose rows are
// collinear to 1 - R^2 of some 1e-11 and less) it is rounding noise, often
// negative.
bool formed_determinant_holds(int32_t Q, const double* t, double det, int64_t rows) {
  double scaled = det;
  for (int32_t k = 0; k < Q; ++k) scaled /= t[k + static_cast<int64_t>(k) * Q];
  return scaled > 1024.0 * Q * Q * (static_cast<double>(rows) + 2.0) *
                      std::numeric_limits<double>::epsilon();
}

// det TPREC from the rows' own deviates, exact to rounding whatever the
// conditioning of TPREC.  The rows v = z F have covariance V = F'F, so
// TPREC = F' G F with G = Z'Z the sum of the outer products of the standard
// normal deviates z, and det TPREC = det V det G.  G is a Wishart draw with
// identity scale and Q + 3 or more degrees of freedom, well conditioned
// (but for a chance far below 1e-9), so its formed determinant holds.  The
// rows come either from the upper factor R of SSQ^-1 (F = R, det V the
// square of R's pivots) or from the triangular factor R_u of the deviations
// (F = R_u^-T, det V one over the square of R_u's pivots).
double drawn_determinant(int32_t Q, const double* g, const double* r, bool from_deviations) {
  double det = platform::determinant(Q, g);
  for (int32_t k = 0; k < Q; ++k) {
    const double pivot = r[k + static_cast<int64_t>(k) * Q];
    det = from_deviations ? det / pivot / pivot : det * pivot * pivot;
  }
  return det;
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
  // one row of Q values.  Once the factor is made, SSQ's cells hold the
  // draw of TPREC until it is written, and A's cells the sum G of the outer
  // products of the rows' standard normal deviates.
  platform::Work<double> scratch(static_cast<std::size_t>(JQ) + 3 * QQ +
                                 static_cast<std::size_t>(Q));
  double* const dev_cells = scratch.data();
  double* const ssq_cells = dev_cells + JQ;
  double* const a_cells = ssq_cells + QQ;
  double* const r_cells = a_cells + QQ;
  double* const row = r_cells + QQ;
  double* const draw_cells = ssq_cells;
  double* const g_cells = a_cells;

  const Mat<const double> beta(beta_cells, J);
  const Mat<const double> w(wdesign_cells, JQ);
  const Vec<const double> gamma(gamma_cells);
  const Mat<double> dev(dev_cells, J);
  const Mat<double> ssq(ssq_cells, Q);
  const Mat<double> tprec(tprec_cells, Q);
  const Mat<double> draw(draw_cells, Q);
  const Mat<double> deviate_sum(g_cells, Q);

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
    // The conjugate gamma: the prior Gamma(1, rate 0.1) times the J normal
    // deviations gives shape 1 + J/2 (a half for an odd J) and rate
    // SSQ/2 + 0.1; the variance 1/TPREC is floored at 0.001 in single
    // precision.
    const double shape = 1.0 + 0.5 * static_cast<double>(J);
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
    // bound; from U, a singular SSQ has the determinant 0 (exactly 0 with
    // fewer groups than coefficients).  A cells serve as scratch.
    const double det_ssq = ssq_determinant(J, Q, dev_cells, ssq, a_cells);
    const bool ridge = det_ssq < kRidgeBound;
    if (ridge) {
      for (int64_t k = 1; k <= Q; ++k) ssq(k, k) += 1.0;
    }
    // The rows' factor: the upper Cholesky factor of SSQ^-1 where that has
    // full rank, otherwise the triangular factor of the deviations.
    row_factor(Q, ssq_cells, a_cells, r_cells);
    const bool from_deviations = zero_pivot(Q, r_cells) != 0;
    if (from_deviations) {
      platform::gram_factor(J, Q, dev_cells, ridge, r_cells);
      if (const int32_t k = zero_pivot(Q, r_cells); k != 0) {
        platform::terminal_error("SAMPLECOVAR",
                                 "pivot %d of the triangular factor of the deviations BETA - W "
                                 "GAMMA%s is %.17g, not a positive finite number, and the "
                                 "Wishart draw of TPREC has no positive definite scale",
                                 k, ridge ? " stacked over the ridge" : "",
                                 r_cells[(k - 1) + static_cast<int64_t>(k - 1) * Q]);
      }
    }
    // One row from its Q standard normal deviates z, drawn into `row`,
    // whose outer products G takes on first: then, in place, z R (each
    // entry summed as the platform's multivariate normal row sums it, the
    // last entry first so that each reads the deviates before it), or the
    // solution v of R_u v' = z'.  With `first` the sums TPREC and G start
    // from its outer products, else they take them on.
    auto add_row = [&](bool first) {
      if (from_deviations) {
        gen.fill_normal(Q, row);
      } else {
        for (int32_t a = 0; a < Q; ++a) row[a] = gen.normal();
      }
      for (int64_t c = 1; c <= Q; ++c) {
        for (int64_t r = 1; r <= Q; ++r) {
          const double e = row[r - 1] * row[c - 1];
          deviate_sum(r, c) = first ? e : deviate_sum(r, c) + e;
        }
      }
      if (from_deviations) {
        platform::solve_upper(Q, r_cells, row);
      } else {
        for (int32_t b = Q - 1; b >= 0; --b) {
          double v = 0.0;
          for (int32_t a = 0; a <= b; ++a) v += row[a] * r_cells[a + static_cast<int64_t>(b) * Q];
          row[b] = v;
        }
      }
      for (int64_t c = 1; c <= Q; ++c) {
        for (int64_t r = 1; r <= Q; ++r) {
          const double t = row[r - 1] * row[c - 1];
          draw(r, c) = first ? t : draw(r, c) + t;
        }
      }
    };

    // One row, then passes of J + Q + 1 rows each until the determinant is
    // large enough (or not a number), eleven passes at most.  The
    // determinant is that of the formed sum where it holds, else the exact
    // det V det G: a sum that rounding has made singular or indefinite
    // would otherwise add passes at random.
    add_row(true);
    const int64_t rows_per_pass = static_cast<int64_t>(J) + Q + 1;
    int64_t rows = 1;
    double det = 0.0;
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
      for (int64_t n = 0; n < rows_per_pass; ++n) add_row(false);
      rows += rows_per_pass;
      det = platform::determinant(Q, draw_cells);
      if (!formed_determinant_holds(Q, draw_cells, det, rows)) {
        det = drawn_determinant(Q, g_cells, r_cells, from_deviations);
      }
      if (!(det < kDeterminantBound)) break;
    }

    // A sum that rounding leaves indefinite or singular is raised (see the
    // top), from its diagonal as drawn, kept in `row`.
    if (weak_pivot(Q, draw_cells, a_cells) != 0) {
      for (int64_t k = 1; k <= Q; ++k) row[k - 1] = draw(k, k);
      for (double raise = 1.0;; raise *= 2.0) {
        const double factor = 1.0 + raise * pivot_rounding(Q);
        for (int64_t k = 1; k <= Q; ++k) draw(k, k) = row[k - 1] * factor;
        const int k = weak_pivot(Q, draw_cells, a_cells);
        if (k == 0) break;
        if (raise >= kMaxRaise) {
          platform::terminal_error("SAMPLECOVAR",
                                   "the Wishart draw of TPREC, a sum of %lld outer products, is "
                                   "not positive definite within rounding (Cholesky pivot %d): "
                                   "its rows are not all finite numbers, or their products leave "
                                   "the double range",
                                   static_cast<long long>(rows), k);
        }
      }
      det = platform::determinant(Q, draw_cells);
    }
    *ridgeflag = ridge ? 1 : 0;
    for (std::size_t k = 0; k < QQ; ++k) tprec_cells[k] = draw_cells[k];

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

namespace zavok::chain {

void SAMPLECOVAR(double* BETA, double* WDESIGN, double* GAMMA, int32_t* NLEVEL2,
                 int32_t* STRUCTDIM, double* LOGLIK2, double* TPREC, int16_t* RIDGEFLAG,
                 double* DETB) {
  sample_covar(BETA, WDESIGN, GAMMA, *NLEVEL2, STRUCTDIM, LOGLIK2, TPREC, RIDGEFLAG, DETB);
}

}  // namespace zavok::chain

extern "C" void SAMPLECOVAR(double* BETA, double* WDESIGN, double* GAMMA, int32_t* NLEVEL2,
                            int32_t* STRUCTDIM, double* LOGLIK2, double* TPREC, int16_t* RIDGEFLAG,
                            double* DETB) {
  zavok::platform::entry_point("SAMPLECOVAR", [&] {
    using namespace zavok;
    require_structure("SAMPLECOVAR", STRUCTDIM, true);
    const StructDims d = StructDims::of(STRUCTDIM);
    if (d.NRANDOM >= 1) {  // else refused by the draw itself, before it reads a value
      require_finite("SAMPLECOVAR", "BETA", BETA, Extent::matrix(*NLEVEL2, d.NRANDOM));
      require_level2_inputs("SAMPLECOVAR", d, *NLEVEL2, WDESIGN, GAMMA, nullptr);
      require_finite("SAMPLECOVAR", "DETB", DETB, Extent::vector(*NLEVEL2));
    }
    chain::SAMPLECOVAR(BETA, WDESIGN, GAMMA, NLEVEL2, STRUCTDIM, LOGLIK2, TPREC, RIDGEFLAG, DETB);
  });
}
