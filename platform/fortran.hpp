// Fortran-style semantics shared by every routine of the library.
//
// The host contract keeps Fortran's conventions: 1-based column-major
// arrays, INT (truncation toward zero), counts and codes cut to 16 or 8
// bits, single-precision roundings, and persons stored group after group.
// These helpers keep all of that in one place, so that each sampler reads
// like the model it implements.
#pragma once

#include <cstdint>

namespace zavok::ftn {

// INT(x): truncation toward zero to a 32-bit integer.  A value that is not a
// number or that does not fit converts to -2^31 (whose low 16 bits and low
// byte are 0).
inline int32_t INT(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// The low 16 bits / the low byte of an integer, read as signed values.
inline int16_t low16(int32_t i) { return static_cast<int16_t>(static_cast<uint16_t>(i)); }
inline int8_t low8(int32_t i) { return static_cast<int8_t>(static_cast<uint8_t>(i)); }

// INT(x) cut to 16 bits: how codes held in doubles are compared.
inline int16_t int16(double x) { return low16(INT(x)); }
// INT(x) cut to 8 bits.
inline int8_t int8(double x) { return low8(INT(x)); }

// Round to the nearest single-precision value and widen back.
inline double sp(double x) { return static_cast<double>(static_cast<float>(x)); }

// n converted to single precision, minus 1.0 in single precision, widened:
// the weight of the old value in several running means.
inline double sp_minus_one(double n) {
  return static_cast<double>(static_cast<float>(n) - 1.0f);
}

// 2*pi and -log(2*pi)/2 as the normal log densities have always been formed:
// the single-precision literals 6.283186 and -0.9189386 (the first widened),
// not their double-precision values.
inline constexpr double kTwoPiSingle = 6.283185958862305;
inline constexpr float kMinusHalfLogTwoPiSingle = -0.9189385771751404f;

// Bit 0 of a one-byte logical (the driver stores true as all bits set).
inline bool flag(int8_t b) { return (b & 1) != 0; }

// 1-based views of host arrays, stored column by column.
template <class T>
class Vec {
 public:
  Vec() = default;
  explicit Vec(T* p) : p_(p) {}
  T& operator()(int64_t i) const { return p_[i - 1]; }
  T* data() const { return p_; }

 private:
  T* p_ = nullptr;
};

template <class T>
class Mat {
 public:
  Mat() = default;
  Mat(T* p, int64_t ld) : p_(p), ld_(ld) {}
  T& operator()(int64_t i, int64_t j) const { return p_[(i - 1) + (j - 1) * ld_]; }
  // Pointer to the first element of column j.
  T* col(int64_t j) const { return p_ + (j - 1) * ld_; }
  T* data() const { return p_; }
  int64_t ld() const { return ld_; }

 private:
  T* p_ = nullptr;
  int64_t ld_ = 0;
};

template <class T>
class Cube {
 public:
  Cube() = default;
  Cube(T* p, int64_t d1, int64_t d2) : p_(p), d1_(d1), d2_(d2) {}
  T& operator()(int64_t i, int64_t j, int64_t k) const {
    return p_[(i - 1) + ((j - 1) + (k - 1) * d2_) * d1_];
  }
  T* data() const { return p_; }

 private:
  T* p_ = nullptr;
  int64_t d1_ = 0, d2_ = 0;
};

// Person rows of group g when persons are stored group by group.
//
// With S_g the sum of sizes(1..g) in double precision, the rows are
// INT((1 - sizes(g)) + S_g) to INT(S_g); a group whose last row lies below
// its first has no rows.  `cut16` applies the 16-bit cut that several
// samplers make to both bounds.
struct Rows {
  int32_t first;
  int32_t last;
  bool empty() const { return last < first; }
  int32_t count() const { return empty() ? 0 : last - first + 1; }
};

inline Rows cut16(Rows r) { return {low16(r.first), low16(r.last)}; }

// Walks the groups in order, carrying the running sum of the sizes (the same
// additions, in the same order, as forming each sum afresh).
class GroupWalk {
 public:
  explicit GroupWalk(const double* sizes) : sizes_(sizes) {}
  // Rows of the next group (groups must be taken 1, 2, 3, ...).
  Rows next() {
    const double size = sizes_[g_++];
    sum_ = sum_ + size;
    return {INT((1.0 - size) + sum_), INT(sum_)};
  }

 private:
  const double* sizes_;
  int64_t g_ = 0;
  double sum_ = 0.0;
};

// Rows of group g (1-based), the sum formed afresh.
inline Rows group_rows(const double* sizes, int64_t g) {
  double sum = 0.0;
  for (int64_t h = 0; h < g; ++h) sum = sum + sizes[h];
  return {INT((1.0 - sizes[g - 1]) + sum), INT(sum)};
}

}  // namespace zavok::ftn
