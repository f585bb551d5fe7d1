// Checks of the values in the host's arrays, made by the exported routines at
// their entry, before anything is written: a value that is not finite, or
// not positive where the model needs a precision or a variance, is refused
// with one line naming the routine, the cell and the rule.
#pragma once

#include <cstdint>

namespace zavok {

// The cells of a host array that a routine reads: rows x cols x slabs,
// stored column by column with leading dimension ld (at least rows), and how
// many indices name a cell: "X(i)", "X(i,j)" or "X(i,j,k)".
struct Extent {
  int64_t rows, cols = 1, slabs = 1, ld = 0;
  int dims = 1;
  static Extent vector(int64_t n) { return {n, 1, 1, n, 1}; }
  static Extent matrix(int64_t rows, int64_t cols) { return {rows, cols, 1, rows, 2}; }
  // Rows 1 to `rows` of the first `cols` columns of a matrix with leading
  // dimension ld.
  static Extent block(int64_t rows, int64_t cols, int64_t ld) { return {rows, cols, 1, ld, 2}; }
  static Extent cube(int64_t rows, int64_t cols, int64_t slabs) {
    return {rows, cols, slabs, rows, 3};
  }
  int64_t cells() const;
  // The offset of the 0-based cell c (counted over rows x cols x slabs).
  int64_t offset(int64_t c) const;
};

// The first cell (0-based, counted over rows x cols x slabs) of x that is
// not finite (or, with `positive`, not above 0), or -1 when there is none.
// A contiguous array is first tested whole in a loop that keeps four
// independent sums: it runs in every iteration of a chain over every
// ability.
int64_t first_bad_cell(const double* x, const Extent& e, bool positive) noexcept;

// "(i)", "(i,j)" or "(i,j,k)" of the 0-based cell c, into text (80 bytes).
void cell_name(const Extent& e, int64_t c, char* text);

// Every cell of x is a finite number.
void require_finite(const char* routine, const char* name, const double* x, const Extent& e);

// Every cell of x is a positive finite number; `what` says what x holds
// ("a prior precision").
void require_positive(const char* routine, const char* name, const double* x, const Extent& e,
                      const char* what);

// The largest magnitude of a start value, a covariate or a scale option of
// ZAVOK: the samplers form sums over up to 32767 persons of squared products
// of two such values, which stay finite only while each value is at most the
// fourth root of DBL_MAX / 32767, about 2.7e75.
inline constexpr double kLargestValue = 1e75;

// Every cell of x is finite and at most kLargestValue in magnitude; `what`
// says what x holds ("a start value", "a covariate").
void require_in_range(const char* routine, const char* name, const double* x, const Extent& e,
                      const char* what);

}  // namespace zavok
