/*
 * Argument checks and rank diagnostics for the level-1 and level-2 samplers. The require functions
 * return silently when their rule holds and otherwise end in a terminal error at the first broken
 * one. The two defect functions accumulate a cross-product over the persons and hand it to
 * rank_defect, returning the offending column instead of refusing, so a caller can decide what to
 * do with it. Column numbers are 1-based positions in the assembled design, and
 * refuse_fixed_column and regression_column_name translate them back to the host's arrays,
 * allowing for the intercept.
 */
#include "structural/preconditions.hpp"

#include <cmath>
#include <cstdio>

#include "platform/terminal_error.hpp"
#include "platform/value_checks.hpp"
#include "platform/work_array.hpp"
#include "structural/pivots.hpp"

namespace zavok {

// STRUCTDIM(4) is read only when need_ngamma is set. By then RANINT is known to be 0 or 1 and
// NRSLOPE not negative, so the NRANDOM it is compared with is not negative either.
void require_structure(const char* routine, const int32_t* STRUCTDIM, bool need_ngamma) {
  const int32_t ranint = STRUCTDIM[0], nrslope = STRUCTDIM[1], nfixed = STRUCTDIM[2];
  if (ranint != 0 && ranint != 1) {
    platform::terminal_error(routine, "STRUCTDIM(1) = RANINT = %d: it must be 0 or 1", ranint);
  }
  if (nrslope < 0) {
    platform::terminal_error(routine, "STRUCTDIM(2) = NRSLOPE = %d: it must not be negative",
                             nrslope);
  }
  if (nfixed < 0) {
    platform::terminal_error(routine, "STRUCTDIM(3) = NFIXED = %d: it must not be negative",
                             nfixed);
  }
  if (need_ngamma && STRUCTDIM[3] < ranint + nrslope) {
    platform::terminal_error(routine,
                             "STRUCTDIM(4) = NGAMMA = %d: it must be at least NRANDOM = %d",
                             STRUCTDIM[3], ranint + nrslope);
  }
}

void require_level2_sizes(const char* routine, int32_t NLEVEL2, const double* GSIZE2,
                          int32_t NPERSON, bool allow_empty) {
  if (NLEVEL2 < 1) {
    platform::terminal_error(routine, "NLEVEL2 = %d: there must be at least one level-2 group",
                             NLEVEL2);
  }
  double sum = 0.0;
  for (int32_t j = 0; j < NLEVEL2; ++j) {
    const double n = GSIZE2[j];
    // The negated comparison also catches NaN. Infinity equals its own floor and passes here, but
    // it makes the sum infinite, which the comparison with NPERSON then refuses.
    if (!(n >= 0.0) || n != std::floor(n)) {
      platform::terminal_error(routine, "GSIZE2(%d) = %.17g: a group size must be a whole number, "
                               "not negative", j + 1, n);
    }
    if (!allow_empty && n == 0.0) {
      platform::terminal_error(routine, "GSIZE2(%d) = 0: an empty level-2 group has no residual "
                               "variance of its own (COMMONVAR is not 1)", j + 1);
    }
    sum += n;
  }
  // Exact equality is sound because the terms are whole numbers, which doubles add without
  // rounding up to 2^53. Sizes 3, 0, 2 match NPERSON = 5, so group blocks laid end to end cover
  // each person once.
  if (sum != static_cast<double>(NPERSON)) {
    platform::terminal_error(routine, "GSIZE2 sums to %.17g: the level-2 group sizes must sum to "
                             "NPERSON = %d", sum, NPERSON);
  }
}

void refuse_fixed_column(const char* routine, const StructDims& d, int a, const char* rule) {
  if (d.RANINT == 0 && a == 1) platform::terminal_error(routine, "the fixed intercept %s", rule);
  // With RANINT = 0 the design's column 1 is the intercept, so a = 3 names XFIXED column 2; with
  // RANINT = 1 there is no shift and a = 3 names XFIXED column 3.
  platform::terminal_error(routine, "XFIXED column %d %s", a - (d.RANINT == 0 ? 1 : 0), rule);
}

RankDefect fixed_design_defect(const StructDims& d, const double* XFIXED, int32_t NPERSON) {
  const int f = d.NFIXCOEF;
  // A design without columns counts as full rank.
  if (f < 1) return {0, nullptr};
  const Design xf = fixed_design(d, XFIXED, NPERSON);
  platform::Work<double> m(static_cast<std::size_t>(f) * f, 0.0), work(m.size());
  // Both triangles are filled because rank_defect averages each entry with its mirror. With no
  // persons the matrix stays 0 and column 1 is reported as zero.
  for (int64_t i = 1; i <= NPERSON; ++i) {
    for (int b = 1; b <= f; ++b) {
      for (int a = 1; a <= f; ++a) m[(a - 1) + (b - 1) * f] += xf(i, a) * xf(i, b);
    }
  }
  return rank_defect(f, NPERSON, m.data(), work.data());
}

void require_fixed_design_rank(const char* routine, const int32_t* STRUCTDIM,
                               const double* XFIXED, int32_t NPERSON) {
  const StructDims d = StructDims::of(STRUCTDIM);
  const RankDefect defect = fixed_design_defect(d, XFIXED, NPERSON);
  if (defect.column != 0) refuse_fixed_column(routine, d, defect.column, defect.rule);
}

void require_level1_inputs(const char* routine, const StructDims& d, int32_t NPERSON,
                           int32_t NLEVEL2, const double* GSIZE2, const double* THETA,
                           const double* XRANDOM, const double* XFIXED, const double* BETA) {
  require_finite(routine, "THETA", THETA, Extent::vector(NPERSON));
  require_finite(routine, "XRANDOM", XRANDOM, Extent::matrix(NPERSON, d.NRSLOPE));
  require_finite(routine, "XFIXED", XFIXED, Extent::matrix(NPERSON, d.NFIXED));
  // A null BETA skips the coefficient check, and GSIZE2 is then not read at all.
  if (BETA == nullptr) return;
  for (int32_t j = 1; j <= NLEVEL2; ++j) {
    if (GSIZE2[j - 1] == 0.0) continue;  // an empty group's coefficients are not read
    for (int32_t k = 1; k <= d.NRANDOM; ++k) {
      // BETA is stored column by column with NLEVEL2 rows: for NLEVEL2 = 10, BETA(2,3) sits at
      // offset 1 + 2 * 10 = 21. The 64-bit factor keeps the product from overflowing.
      const double b = BETA[(j - 1) + int64_t{k - 1} * NLEVEL2];
      if (std::isfinite(b)) continue;
      platform::terminal_error(routine, "BETA(%d,%d) = %.17g: the value must be a finite number",
                               j, k, b);
    }
  }
}

void require_level2_inputs(const char* routine, const StructDims& d, int32_t NLEVEL2,
                           const double* WDESIGN, const double* GAMMA, const double* TPREC) {
  require_finite(routine, "WDESIGN", WDESIGN,
                 Extent::matrix(int64_t{NLEVEL2} * (d.NRANDOM > 0 ? d.NRANDOM : 0), d.NGAMMA));
  if (GAMMA != nullptr) require_finite(routine, "GAMMA", GAMMA, Extent::vector(d.NGAMMA));
  if (TPREC != nullptr) require_finite(routine, "TPREC", TPREC, Extent::matrix(d.NRANDOM, d.NRANDOM));
}

RankDefect regression_design_defect(const StructDims& d, const double* XRANDOM,
                                    const double* XFIXED, int32_t NPERSON) {
  const int q = d.NRANDOM > 0 ? d.NRANDOM : 0, f = d.NFIXCOEF > 0 ? d.NFIXCOEF : 0, n = q + f;
  if (n < 1) return {0, nullptr};
  const Design xr = random_design(d, XRANDOM, NPERSON), xf = fixed_design(d, XFIXED, NPERSON);
  // Columns 1 to q come from the random part and the rest from the fixed part. RANINT puts the
  // column of ones in exactly one of them, so the intercept enters once. As pivots are taken in
  // this order, a fixed column that repeats a random one is the column reported.
  auto x = [&](int64_t i, int c) { return c <= q ? xr(i, c) : xf(i, c - q); };
  platform::Work<double> m(static_cast<std::size_t>(n) * n, 0.0), work(m.size());
  for (int64_t i = 1; i <= NPERSON; ++i) {
    for (int b = 1; b <= n; ++b) {
      for (int a = 1; a <= n; ++a) m[(a - 1) + (b - 1) * n] += x(i, a) * x(i, b);
    }
  }
  return rank_defect(n, NPERSON, m.data(), work.data());
}

void regression_column_name(const StructDims& d, int c, char* text) {
  const int q = d.NRANDOM > 0 ? d.NRANDOM : 0;
  if (c <= q) {
    if (d.RANINT == 1 && c == 1) {
      std::snprintf(text, 64, "the random intercept");
    } else {
      // With RANINT = 1 the intercept takes position 1, so c = 3 is XRANDOM column 2; with RANINT
      // = 0 it is column 3.
      std::snprintf(text, 64, "XRANDOM column %d", c - d.RANINT);
    }
    return;
  }
  // Position within the fixed part: for RANINT = 0 and q = 2, c = 5 gives a = 3, which is XFIXED
  // column 2 after the fixed intercept.
  const int a = c - q;
  if (d.RANINT == 0 && a == 1) {
    std::snprintf(text, 64, "the fixed intercept");
  } else {
    std::snprintf(text, 64, "XFIXED column %d", a - (d.RANINT == 0 ? 1 : 0));
  }
}

}  // namespace zavok
