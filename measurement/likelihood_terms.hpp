// Pieces shared by the item log-likelihood and the plug-in totals: the
// conditional mean of each ability, the log-likelihood of one dichotomous
// cell and its probability bounds, and the check that a group's person rows
// lie inside the stored persons.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/fortran.hpp"

namespace zavok {

// e^-10 and 1 - e^-10 rounded to single precision and widened: the bounds
// that keep both logarithms of a cell finite when PHI saturates at 0 or 1.
inline constexpr double kLogProbabilityFloor = 4.539993096841499e-05;
inline constexpr double kLogProbabilityCeiling = 0.9999545812606812;

// The conditional mean of each ability of one group given the latent
// responses and the structural prior N(THETAPRED(i), s):
//
//   THETACOND(i) = (THETAPRED(i)/s + sum_k z(i,k) a(k)) / (sum_k a(k)^2 + 1/s),
//
// a(k) = DISCR(g,k), z(i,k) = Z(i,k) + DIFF(g,k) for dichotomous items (`diff`
// given) and Z(i,k) for polytomous items (`diff` null).  Both sums run from 0
// over k = 1 to NITEM in order; each person's sum is carried in `thetacond`
// while the items are taken column by column.
inline void conditional_means(ftn::Rows rows, int64_t g, int64_t nitem,
                              const ftn::Mat<const double>& Z,
                              const ftn::Mat<const double>& discr,
                              const ftn::Mat<const double>* diff, double s,
                              const ftn::Vec<const double>& thetapred,
                              const ftn::Vec<double>& thetacond) {
  if (rows.empty()) return;
  double sumsq = 0.0;
  for (int64_t k = 1; k <= nitem; ++k) sumsq = sumsq + discr(g, k) * discr(g, k);
  for (int64_t i = rows.first; i <= rows.last; ++i) thetacond(i) = 0.0;
  for (int64_t k = 1; k <= nitem; ++k) {
    const double a = discr(g, k);
    if (diff != nullptr) {
      const double b = (*diff)(g, k);
      for (int64_t i = rows.first; i <= rows.last; ++i) {
        thetacond(i) = thetacond(i) + (Z(i, k) + b) * a;
      }
    } else {
      for (int64_t i = rows.first; i <= rows.last; ++i) thetacond(i) = thetacond(i) + Z(i, k) * a;
    }
  }
  const double denominator = sumsq + 1.0 / s;
  for (int64_t i = rows.first; i <= rows.last; ++i) {
    const double mean = (thetapred(i) / s + thetacond(i)) / denominator;
    // A variance so small that 1/s or THETAPRED/s overflows (a denormal s)
    // makes the quotient inf/inf; the same mean with numerator and
    // denominator multiplied by s is then finite (it tends to THETAPRED).
    thetacond(i) = std::isfinite(mean)
                       ? mean
                       : (thetapred(i) + s * thetacond(i)) / (s * sumsq + 1.0);
  }
}

// Log-likelihood of one dichotomous cell whose response 0 has probability p0
// (already kept inside the bounds), y = XTRUE truncated and cut to 16 bits:
//   every cell counted:     y log(1 - p0) + (1 - y) log(p0);
//   weighted by w:          Y log(1 - p0) + (w (1 - y)) log(p0),
//                           Y = XTRUE*w truncated and cut to 16 bits,
// 1 - y formed in single precision.  A cell of weight 0 adds exactly 0,
// whatever its code.
inline double bernoulli_cell(double p0, double xtrue, double w, bool every_cell) {
  const int16_t y = ftn::int16(xtrue);
  const double not_y = static_cast<double>(1.0f - static_cast<float>(y));
  const double l1 = std::log(1.0 - p0);
  const double l0 = std::log(p0);
  if (every_cell) return y * l1 + not_y * l0;
  return ftn::int16(xtrue * w) * l1 + (w * not_y) * l0;
}

}  // namespace zavok
