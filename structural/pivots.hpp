// Cholesky pivots of a small symmetric matrix, for the refusal checks of the
// structural samplers (a precision matrix that must be positive definite, a
// cross-product that must have full rank).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace zavok {

// Factors the symmetric n x n matrix whose lower triangle `s` holds (column
// by column, the upper triangle is not read) as L L^T, in place, and returns
// the first k (1-based) whose pivot s(k,k) - sum_j<k L(k,j)^2 is not above
// `floor` (a pivot that is not a number counts as not above it), or 0 when
// every pivot is above it.  With floor 0 it tells whether the matrix is
// positive definite; on a matrix scaled to unit diagonal each pivot is
// 1 - R^2 of that column regressed on the columns before it.
inline int first_weak_pivot(int n, double* s, double floor) {
  auto at = [n, s](int i, int j) -> double& { return s[i + static_cast<int64_t>(j) * n]; };
  for (int k = 0; k < n; ++k) {
    double d = at(k, k);
    for (int j = 0; j < k; ++j) d -= at(k, j) * at(k, j);
    if (!(d > floor)) return k + 1;
    const double root = std::sqrt(d);
    at(k, k) = root;
    for (int i = k + 1; i < n; ++i) {
      double v = at(i, k);
      for (int j = 0; j < k; ++j) v -= at(i, j) * at(k, j);
      at(i, k) = v / root;
    }
  }
  return 0;
}

// The same test on the symmetric part (A + A^T)/2 of the n x n matrix `a`
// (not changed), in `work` (n x n doubles): 0 when it is positive definite.
inline int first_weak_pivot_of_symmetric_part(int n, const double* a, double* work) {
  for (int b = 0; b < n; ++b) {
    for (int r = b; r < n; ++r) {
      work[r + static_cast<int64_t>(b) * n] =
          0.5 * (a[r + static_cast<int64_t>(b) * n] + a[b + static_cast<int64_t>(r) * n]);
    }
  }
  return first_weak_pivot(n, work, 0.0);
}

// The first column (1-based) at which a design of `rows` rows, through its
// cross-product M (F x F), loses full column rank, and the rule it breaks;
// column 0 when it has full rank.  Judged on M scaled to unit diagonal: the
// pivot of column a is 1 - R^2 of that column regressed on the columns
// before it, and a pivot within the rounding error of the sums over the
// rows counts as 0.  `work` holds F x F doubles.  The rules are worded for
// the fixed-part design of the level-1 regression.
struct RankDefect {
  enum Kind { none, not_finite, zero, combination };
  int column;
  const char* rule;
  Kind kind = none;
};

inline RankDefect rank_defect(int f, int64_t rows, const double* m, double* work) {
  auto at = [f](const double* x, int i, int j) { return x[i + static_cast<int64_t>(j) * f]; };
  for (int a = 0; a < f; ++a) {
    const double maa = at(m, a, a);
    if (!std::isfinite(maa)) {
      return {a + 1, "holds a value that is not a finite number (or whose square overflows)",
              RankDefect::not_finite};
    }
    if (maa == 0.0) {
      return {a + 1, "is 0 for every person: the fixed-part design has no full column rank",
              RankDefect::zero};
    }
  }
  for (int b = 0; b < f; ++b) {
    for (int a = b; a < f; ++a) {
      const double mab = 0.5 * (at(m, a, b) + at(m, b, a));
      work[a + static_cast<int64_t>(b) * f] = mab / std::sqrt(at(m, a, a) * at(m, b, b));
    }
  }
  const double floor = 4.0 * (static_cast<double>(rows) + f) * DBL_EPSILON;
  const int weak = first_weak_pivot(f, work, floor);
  if (weak != 0) {
    return {weak, "is, to within rounding, a linear combination of the fixed-part columns "
                  "before it: the fixed-part design has no full column rank",
            RankDefect::combination};
  }
  return {0, nullptr};
}

}  // namespace zavok
