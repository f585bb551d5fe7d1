// Cholesky pivots of a small symmetric matrix, for the refusal checks of the
// structural samplers (a precision matrix that must be positive definite, a
// cross-product that must have full rank).
#pragma once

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

}  // namespace zavok
