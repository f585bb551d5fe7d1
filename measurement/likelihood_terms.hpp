// Pieces shared by the item log-likelihood and the plug-in totals: the
// conditional mean of each ability, the log-likelihood of one dichotomous
// cell and its probability bounds, and the check that a group's person rows
// lie inside the stored persons.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/branchless.hpp"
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
//
// A logarithm whose factor is an exact 0 adds an exact (signed) zero, so it
// is not computed: with p0 inside the bounds both logarithms are finite, and
// the sum is bit for bit the same.  (The sign of a zero term cannot show:
// the sums it joins start at +0.)  A p0 that is not a number takes the full
// form.
inline double bernoulli_cell(double p0, double xtrue, double w, bool every_cell) {
  // The common cells first: a response of exactly 0 or 1 with weight 1, and
  // weight 0 (Y and w (1 - y) both 0 whatever the code).
  const bool one = xtrue == 1.0;
  if ((p0 == p0) & (every_cell | (w == 1.0)) & (one | (xtrue == 0.0))) {
    return std::log(platform::choose(one, 1.0 - p0, p0));
  }
  if (!every_cell && w == 0.0) return 0.0;
  const int16_t y = ftn::int16(xtrue);
  const double not_y = static_cast<double>(1.0f - static_cast<float>(y));
  const double a = every_cell ? static_cast<double>(y) : static_cast<double>(ftn::int16(xtrue * w));
  const double b = every_cell ? not_y : w * not_y;
  if (p0 == p0) {
    if (b == 0.0) return a == 0.0 ? 0.0 : a * std::log(1.0 - p0);
    if (a == 0.0) return b * std::log(p0);
  }
  return a * std::log(1.0 - p0) + b * std::log(p0);
}

}  // namespace zavok
