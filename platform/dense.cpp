#include "platform/dense.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <cstddef>
#include <new>

#include "platform/terminal_error.hpp"
#include "platform/work_array.hpp"

namespace zavok::platform {

namespace {

// Matrices of up to 8 x 8 live on the stack, so the samplers' small algebra
// allocates nothing; larger ones live on the heap, and when their memory
// cannot be had the message names the size of one n x n matrix.
using Small = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, 8, 8>;
using Big = Eigen::MatrixXd;

// The inverse is taken through the equilibrated copy B = D A D,
// D = diag(1/sqrt|a_ii|): A^-1 = D B^-1 D.  Whether A is invertible is
// decided on B, so that the decision does not depend on the units of the
// rows and columns (a covariate of magnitude 1e8 beside an intercept is no
// reason to call a cross-product singular).  A singular matrix gets its
// Moore-Penrose inverse.
template <class M>
void invert_impl(int n, const double* a, double* inv) {
  const M m = Eigen::Map<const Eigen::MatrixXd>(a, n, n);
  Eigen::Matrix<double, Eigen::Dynamic, 1, 0, M::MaxRowsAtCompileTime, 1> d(n);
  for (int i = 0; i < n; ++i) {
    const double v = std::fabs(m(i, i));
    d(i) = v > 0.0 && std::isfinite(v) ? 1.0 / std::sqrt(v) : 1.0;
  }
  const M scaled = d.asDiagonal() * m * d.asDiagonal();
  Eigen::FullPivLU<M> lu(scaled);
  M result;
  if (lu.isInvertible()) {
    result = d.asDiagonal() * lu.inverse() * d.asDiagonal();
  } else {
    Eigen::JacobiSVD<M> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const auto& s = svd.singularValues();
    const double tol = std::numeric_limits<double>::epsilon() * n * (s.size() ? s(0) : 0.0);
    M sinv = M::Zero(n, n);
    for (int i = 0; i < s.size(); ++i) {
      if (s(i) > tol) sinv(i, i) = 1.0 / s(i);
    }
    result = svd.matrixV() * sinv * svd.matrixU().transpose();
  }
  Eigen::Map<Eigen::MatrixXd>(inv, n, n) = result;
}

template <class M>
double determinant_impl(int n, const double* a) {
  const M m = Eigen::Map<const Eigen::MatrixXd>(a, n, n);
  return m.determinant();
}

}  // namespace

void invert(int n, const double* a, double* inv) {
  if (n <= 0) return;
  if (n == 1) {
    const double v = a[0];
    inv[0] = v != 0.0 ? 1.0 / v : 0.0;  // the generalized inverse of 0 is 0
    return;
  }
  if (n <= 8) {
    invert_impl<Small>(n, a, inv);
  } else {
    try {
      invert_impl<Big>(n, a, inv);
    } catch (const std::bad_alloc&) {
      no_memory(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), sizeof(double));
    }
  }
}

void transpose(int rows, int cols, const double* a, double* at) {
  for (int j = 0; j < cols; ++j) {
    for (int i = 0; i < rows; ++i) at[j + static_cast<std::ptrdiff_t>(i) * cols] = a[i + static_cast<std::ptrdiff_t>(j) * rows];
  }
}

namespace {

// The upper Cholesky factor; with `semidefinite` a negative pivot counts as a
// zero pivot instead of stopping the process.
//
// Each pivot is judged against its own diagonal element.  Pivot j of the
// equilibrated matrix D^-1 A D^-1 (D the square roots of the diagonal) is
// pivot j of A divided by A(j,j), 1 - R^2 of column j regressed on the
// columns before it; within 64 n eps of 0 it is 0 to within the rounding of
// the sums that formed it.  So every pivot of a positive definite matrix is
// kept however small beside the other diagonal elements (a variance of 1e-14
// beside one of 1), and the units of the rows and columns decide nothing
// about which matrix counts as singular.
void factor_upper(int n, const double* a, double* r, bool semidefinite) {
  // Column by column: R(i,j) = (A(i,j) - sum_k<i R(k,i) R(k,j)) / R(i,i).
  auto at = [n](const double* m, int i, int j) { return m[i + static_cast<std::ptrdiff_t>(j) * n]; };
  const double relative = 64.0 * n * std::numeric_limits<double>::epsilon();
  for (int j = 0; j < n; ++j) {
    const double tol = relative * std::fabs(at(a, j, j));
    for (int i = 0; i <= j; ++i) {
      double s = at(a, i, j);
      for (int k = 0; k < i; ++k) s -= r[k + static_cast<std::ptrdiff_t>(i) * n] * r[k + static_cast<std::ptrdiff_t>(j) * n];
      if (i < j) {
        const double d = r[i + static_cast<std::ptrdiff_t>(i) * n];
        r[i + static_cast<std::ptrdiff_t>(j) * n] = d > 0.0 ? s / d : 0.0;
      } else if (s > tol) {
        r[j + static_cast<std::ptrdiff_t>(j) * n] = std::sqrt(s);
      } else if (s >= -tol || (semidefinite && !std::isnan(s))) {
        r[j + static_cast<std::ptrdiff_t>(j) * n] = 0.0;  // semi-definite: a zero row
      } else {
        operation_error("Cholesky factor",
                        "the %d x %d matrix is not positive semi-definite (pivot %d is %.17g)", n, n,
                        j + 1, s);
      }
    }
    for (int i = j + 1; i < n; ++i) r[i + static_cast<std::ptrdiff_t>(j) * n] = 0.0;
  }
}

}  // namespace

void cholesky_upper(int n, const double* a, double* r) { factor_upper(n, a, r, false); }

void cholesky_upper_semidefinite(int n, const double* a, double* r) {
  factor_upper(n, a, r, true);
}

double determinant(int n, const double* a) {
  if (n <= 0) return 1.0;
  if (n == 1) return a[0];
  if (n <= 8) return determinant_impl<Small>(n, a);
  try {
    return determinant_impl<Big>(n, a);
  } catch (const std::bad_alloc&) {
    no_memory(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), sizeof(double));
  }
}

double gram_determinant(int64_t rows, int cols, const double* u) {
  if (cols <= 0) return 1.0;
  if (rows < cols) return 0.0;
  try {
    const Eigen::HouseholderQR<Big> qr(Eigen::Map<const Big>(u, rows, cols));
    double p = 1.0;
    for (int k = 0; k < cols; ++k) {
      const double d = std::fabs(qr.matrixQR()(k, k));
      if (d == 0.0) return 0.0;  // not 0 times an overflowed product
      p *= d;
    }
    return p * p;
  } catch (const std::bad_alloc&) {
    no_memory(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), sizeof(double));
  }
}

void gram_factor(int64_t rows, int cols, const double* u, bool stack_identity, double* r) {
  if (cols <= 0) return;
  const int64_t extra = stack_identity ? cols : 0;
  try {
    Big m(rows + extra, cols);
    m.topRows(rows) = Eigen::Map<const Big>(u, rows, cols);
    if (stack_identity) m.bottomRows(cols).setIdentity();
    const Eigen::HouseholderQR<Big> qr(m);
    const Big& f = qr.matrixQR();
    for (int j = 0; j < cols; ++j) {
      for (int i = 0; i < cols; ++i) {
        r[i + static_cast<std::ptrdiff_t>(j) * cols] = i <= j && i < f.rows() ? f(i, j) : 0.0;
      }
    }
  } catch (const std::bad_alloc&) {
    no_memory(static_cast<std::size_t>(rows + extra) * static_cast<std::size_t>(cols),
              sizeof(double));
  }
  // A row of R may change its sign without changing R^T R.
  for (int i = 0; i < cols; ++i) {
    if (r[i + static_cast<std::ptrdiff_t>(i) * cols] < 0.0) {
      for (int j = i; j < cols; ++j) {
        double& v = r[i + static_cast<std::ptrdiff_t>(j) * cols];
        v = -v;
      }
    }
  }
}

void solve_upper(int n, const double* r, double* x) {
  for (int i = n - 1; i >= 0; --i) {
    double s = x[i];
    for (int k = i + 1; k < n; ++k) s -= r[i + static_cast<std::ptrdiff_t>(k) * n] * x[k];
    x[i] = s / r[i + static_cast<std::ptrdiff_t>(i) * n];
  }
}

void matrix_vector(int rows, int cols, const double* a, const double* x, double* y) {
  for (int i = 0; i < rows; ++i) y[i] = 0.0;
  for (int j = 0; j < cols; ++j) {
    const double xj = x[j];
    for (int i = 0; i < rows; ++i) y[i] += a[i + static_cast<std::ptrdiff_t>(j) * rows] * xj;
  }
}

void scale_vector(int n, double factor, double* x, int stride) {
  for (int i = 0; i < n; ++i) x[static_cast<std::ptrdiff_t>(i) * stride] *= factor;
}

void symmetrize(int n, double* a) {
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      double& upper = a[i + static_cast<std::ptrdiff_t>(j) * n];
      double& lower = a[j + static_cast<std::ptrdiff_t>(i) * n];
      const double m = (upper + lower) * 0.5;
      upper = m;
      lower = m;
    }
  }
}

}  // namespace zavok::platform
