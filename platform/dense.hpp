// Small dense matrix operations on column-major arrays of doubles.
#pragma once

#include <cstdint>

namespace zavok::platform {

// inv := A^-1 for an n x n matrix; for a singular matrix the Moore-Penrose
// generalized inverse.  `a` and `inv` may be the same array.
void invert(int n, const double* a, double* inv);

// at := A^T for a rows x cols matrix (at is cols x rows).  Must not alias.
void transpose(int rows, int cols, const double* a, double* at);

// r := the upper triangular R with R^T R = A, zeros below the diagonal, for
// an exactly symmetric positive (semi-)definite A.  R^T R equals A to
// relative rounding whatever the scale of A's rows and columns.  A pivot is
// zero when it is within 64 n eps of 0 relative to its own diagonal element
// (on the equilibrated matrix, so not by the units), and a zero pivot of a
// semi-definite matrix gives a zero row.  A matrix that is not positive
// semi-definite is a terminal error.  `a` and `r` may be the same array.
void cholesky_upper(int n, const double* a, double* r);

// The same for a matrix that is positive semi-definite in exact arithmetic
// but may come out slightly indefinite through rounding, such as the
// symmetrised inverse of a Gram matrix that is singular to within rounding:
// a negative pivot gives a zero row, as a zero pivot does.  A pivot that is
// not a number is still a terminal error.
void cholesky_upper_semidefinite(int n, const double* a, double* r);

// det(A) for an n x n matrix (1 for n = 0).
double determinant(int n, const double* a);

// det(U^T U) for a rows x cols matrix U (column-major, leading dimension
// rows): the squared product of the diagonal of R in the Householder QR
// U = Q R, and 0 when rows < cols (U^T U then has rank at most rows).  From
// U itself the determinant of a Gram matrix that is singular, or nearly so,
// comes out at its size; the determinant of the formed U^T U is rounding
// noise of the order of eps times the square of its entries.
double gram_determinant(int64_t rows, int cols, const double* u);

// r := the upper triangular R (cols x cols, non-negative diagonal, zeros
// below it) of the Householder QR of U (rows x cols, column-major, leading
// dimension rows), or of U stacked over the cols x cols identity when
// `stack_identity`: R^T R = U^T U, or U^T U + I, without the product being
// formed.  R is the exact factor of U + dU with every column of dU within a
// small multiple of eps of that column of U (and of [U; I] likewise), so it
// keeps every dimension that U keeps in floating point, and the identity
// beside columns of any size.  A zero row of R stands for a dimension that U
// lacks (always, from row `rows` on, when rows < cols and no identity is
// stacked).
void gram_factor(int64_t rows, int cols, const double* u, bool stack_identity, double* r);

// x := R^-1 x for an upper triangular n x n R with a non-zero diagonal
// (back substitution, no inverse formed).
void solve_upper(int n, const double* r, double* x);

// y := A x for a rows x cols matrix.  y must not alias x.
void matrix_vector(int rows, int cols, const double* a, const double* x, double* y);

// x := factor * x for n elements spaced by stride.
void scale_vector(int n, double factor, double* x, int stride = 1);

// a := (A + A^T) * 0.5, both terms taken before any entry changes: the exact
// symmetrisation that precedes every Cholesky factor of a covariance.
void symmetrize(int n, double* a);

}  // namespace zavok::platform
