// Textbook dense algebra on small column-major matrices, written out
// independently of the library, for the expected values of the samplers.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace zavok::test {

// An n x n matrix stored column by column.
struct Square {
  int n = 0;
  std::vector<double> a;
  explicit Square(int size, double fill = 0.0)
      : n(size), a(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), fill) {}
  // The vector must already hold size * size values column by column; its length is not compared
  // with n.
  Square(int size, std::vector<double> column_major) : n(size), a(std::move(column_major)) {}
  // Indices are 0-based and unchecked: in a 3 x 3 matrix, cell (1, 2) is a[1 + 2 * 3] = a[7].
  double& operator()(int i, int j) { return a[static_cast<std::size_t>(i + j * n)]; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>(i + j * n)]; }
};

inline Square operator+(const Square& x, const Square& y) {
  Square s(x.n);
  for (std::size_t k = 0; k < s.a.size(); ++k) s.a[k] = x.a[k] + y.a[k];
  return s;
}

inline Square operator*(const Square& x, double f) {
  Square s(x.n);
  for (std::size_t k = 0; k < s.a.size(); ++k) s.a[k] = x.a[k] * f;
  return s;
}

inline std::vector<double> operator*(const Square& x, const std::vector<double>& v) {
  std::vector<double> y(static_cast<std::size_t>(x.n), 0.0);
  for (int i = 0; i < x.n; ++i) {
    for (int j = 0; j < x.n; ++j) y[static_cast<std::size_t>(i)] += x(i, j) * v[static_cast<std::size_t>(j)];
  }
  return y;
}

// x is taken by value, so the caller's vector stays as it was; y needs at least as many elements
// as x.
inline std::vector<double> operator+(std::vector<double> x, const std::vector<double>& y) {
  for (std::size_t k = 0; k < x.size(); ++k) x[k] += y[k];
  return x;
}

// Gauss-Jordan elimination with partial pivoting.
inline Square inverse(Square m) {
  const int n = m.n;
  Square inv(n);
  for (int i = 0; i < n; ++i) inv(i, i) = 1.0;
  for (int c = 0; c < n; ++c) {
    // The largest cell at or below the diagonal becomes the pivot, so a zero on the diagonal of an
    // invertible matrix is swapped away before the division.
    int p = c;
    for (int r = c + 1; r < n; ++r) {
      if (std::fabs(m(r, c)) > std::fabs(m(p, c))) p = r;
    }
    for (int j = 0; j < n; ++j) {
      std::swap(m(c, j), m(p, j));
      std::swap(inv(c, j), inv(p, j));
    }
    // Copied first, because m(c, c) itself becomes 1 at j == c while later columns still need the
    // old pivot.
    const double d = m(c, c);
    for (int j = 0; j < n; ++j) {
      m(c, j) /= d;
      inv(c, j) /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      // Copied for the same reason: m(r, c) is cleared at j == c, before the row is finished.
      const double f = m(r, c);
      for (int j = 0; j < n; ++j) {
        m(r, j) -= f * m(c, j);
        inv(r, j) -= f * inv(c, j);
      }
    }
  }
  return inv;
}

inline double determinant(Square m) {
  double det = 1.0;
  for (int c = 0; c < m.n; ++c) {
    int p = c;
    for (int r = c + 1; r < m.n; ++r) {
      if (std::fabs(m(r, c)) > std::fabs(m(p, c))) p = r;
    }
    if (p != c) {
      // Each row exchange flips the sign: columns {0, 1}, {1, 0} need one swap and give -1.
      det = -det;
      for (int j = 0; j < m.n; ++j) std::swap(m(c, j), m(p, j));
    }
    det *= m(c, c);
    // After pivoting, a zero here means the rest of the column is zero too, so return before f
    // divides by it.
    if (m(c, c) == 0.0) return 0.0;
    for (int r = c + 1; r < m.n; ++r) {
      const double f = m(r, c) / m(c, c);
      for (int j = c; j < m.n; ++j) m(r, j) -= f * m(c, j);
    }
  }
  return det;
}

// The upper triangular R with R'R = m.
inline Square cholesky_upper(const Square& m) {
  // m must be symmetric positive definite; only its upper triangle is read. Columns {4, 2}, {2, 5}
  // give r(0,0) = 2, r(0,1) = 2 / 2 = 1 and r(1,1) = sqrt(5 - 1) = 2.
  Square r(m.n);
  for (int j = 0; j < m.n; ++j) {
    for (int i = 0; i <= j; ++i) {
      double s = m(i, j);
      for (int k = 0; k < i; ++k) s -= r(k, i) * r(k, j);
      r(i, j) = i == j ? std::sqrt(s) : s / r(i, i);
    }
  }
  return r;
}

// The row z R.
inline std::vector<double> row_times(const std::vector<double>& z, const Square& r) {
  std::vector<double> y(static_cast<std::size_t>(r.n), 0.0);
  for (int j = 0; j < r.n; ++j) {
    for (int i = 0; i < r.n; ++i) y[static_cast<std::size_t>(j)] += z[static_cast<std::size_t>(i)] * r(i, j);
  }
  return y;
}

}  // namespace zavok::test
