/*
 * Looks through a host array for a cell that breaks a numeric rule and ends the call with a
 * message giving the cell's indices and value. An Extent maps a running cell number to an offset
 * in memory, and one scan template serves the different rules, each passed in as a predicate.
 * first_bad_cell only reports the cell and leaves the refusal to its caller.
 */
#include "platform/value_checks.hpp"

#include <cmath>
#include <cstdio>

#include "platform/terminal_error.hpp"

namespace zavok {

int64_t Extent::cells() const {
  // A negative count gives 0 cells, even where two negative counts would multiply to a positive
  // number.
  return rows > 0 && cols > 0 && slabs > 0 ? rows * cols * slabs : 0;
}

int64_t Extent::offset(int64_t c) const {
  // j runs on through the slabs: with rows = 3 and ld = 5, cell 7 has i = 1, j = 2 and offset 11.
  // The division needs rows to be nonzero.
  const int64_t i = c % rows, j = c / rows;
  return i + j * ld;
}

namespace {

// x * 0 is 0 for a finite x and NaN for an infinity or a NaN, so the sums
// are NaN exactly when some value is not finite; four independent sums (and
// minima) keep the loop from waiting on one chain of additions.
template <bool kPositive>
bool finite_sums(const double* x, int64_t n) noexcept {
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  double least[4] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
  auto take = [&](int k, double v) {
    sum[k] += v * 0.0;
    // A NaN fails this comparison and leaves the minimum as it was; the sum catches it.
    if constexpr (kPositive) least[k] = v < least[k] ? v : least[k];
  };
  int64_t c = 0;
  for (; c + 4 <= n; c += 4) {
    for (int k = 0; k < 4; ++k) take(k, x[c + k]);
  }
  for (; c < n; ++c) take(0, x[c]);
  if ((sum[0] + sum[1]) + (sum[2] + sum[3]) != 0.0) return false;
  if constexpr (kPositive) {
    return std::fmin(std::fmin(least[0], least[1]), std::fmin(least[2], least[3])) > 0.0;
  }
  return true;
}

}  // namespace

void cell_name(const Extent& e, int64_t c, char* text) {
  // With 2 rows and 3 columns, cell 9 is named (2,2,2).
  const long long i = c % e.rows + 1, j = c / e.rows % e.cols + 1, k = c / (e.rows * e.cols) + 1;
  if (e.dims == 1) {
    std::snprintf(text, 80, "(%lld)", i);
  } else if (e.dims == 2) {
    std::snprintf(text, 80, "(%lld,%lld)", i, j);
  } else {
    std::snprintf(text, 80, "(%lld,%lld,%lld)", i, j, k);
  }
}

namespace {

// The first cell of x within e for which bad(value) holds, or -1.
template <class Bad>
int64_t first_cell(const double* x, const Extent& e, Bad&& bad) {
  const int64_t n = e.cells();
  for (int64_t c = 0; c < n; ++c) {
    if (bad(x[e.offset(c)])) return c;
  }
  return -1;
}

template <class Bad>
void require_cells(const char* routine, const char* name, const double* x, const Extent& e,
                   Bad&& bad, const char* rule) {
  const int64_t c = first_cell(x, e, bad);
  if (c < 0) return;
  char cell[80];
  cell_name(e, c, cell);
  platform::terminal_error(routine, "%s%s = %.17g: %s", name, cell, x[e.offset(c)], rule);
}

bool not_finite(double v) { return !std::isfinite(v); }
// Written as a negation so that NaN, for which both comparisons are false, counts as bad.
bool not_positive(double v) { return !(v > 0.0 && v < HUGE_VAL); }

}  // namespace

int64_t first_bad_cell(const double* x, const Extent& e, bool positive) noexcept {
  // Only without gaps between columns are the first n doubles exactly the n cells; otherwise the
  // sums would take in padding. The fast pass tells only whether a bad cell exists, so the scan
  // below then finds the first one.
  if (e.ld == e.rows) {
    const int64_t n = e.cells();
    if (positive ? finite_sums<true>(x, n) : finite_sums<false>(x, n)) return -1;
  }
  return positive ? first_cell(x, e, not_positive) : first_cell(x, e, not_finite);
}

void require_finite(const char* routine, const char* name, const double* x, const Extent& e) {
  require_cells(routine, name, x, e, not_finite, "the value must be a finite number");
}

void require_positive(const char* routine, const char* name, const double* x, const Extent& e,
                      const char* what) {
  char rule[160];
  std::snprintf(rule, sizeof rule, "%s must be a positive finite number", what);
  require_cells(routine, name, x, e, not_positive, rule);
}

void require_in_range(const char* routine, const char* name, const double* x, const Extent& e,
                      const char* what) {
  char rule[200];
  std::snprintf(rule, sizeof rule, "%s must be a finite number of magnitude at most %g", what,
                kLargestValue);
  require_cells(routine, name, x, e, [](double v) { return !(std::fabs(v) <= kLargestValue); },
                rule);
}

}  // namespace zavok
