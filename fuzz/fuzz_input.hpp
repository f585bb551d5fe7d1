// Decoding a fuzz input into the arguments of a call.
//
// The bytes are read in order; past the end every read gives its smallest
// choice, so every input, the empty one included, decodes to a call.  The
// harnesses build only calls that meet the preconditions of the routine
// they call: what the fuzzer varies is the sizes (small), the layout of the
// groups (empty groups, one item, two persons) and the values, which reach
// the extremes that the routines must carry without aborting: predictors far
// beyond +-40, variances from denormals through 1e-300 to 1e300.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zavok::fuzz {

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }

  // A whole number from lo to hi.
  int32_t in(int32_t lo, int32_t hi) {
    const uint32_t span = static_cast<uint32_t>(hi - lo) + 1;
    return lo + static_cast<int32_t>(word() % span);
  }
  bool flag() { return (byte() & 1) != 0; }

  // A value of ordinary size: -scale to scale in steps of scale/32768.
  double ordinary(double scale = 3.0) {
    return scale * (static_cast<double>(word()) - 32768.0) / 32768.0;
  }

  // A real number that reaches the extremes: mostly ordinary, otherwise 0,
  // a value beyond +-40, a huge or a tiny magnitude, or a denormal.
  double real(double scale = 3.0) {
    const uint8_t kind = byte();
    const double sign = (kind & 0x80) ? -1.0 : 1.0;
    switch (kind % 8) {
      case 0: case 1: case 2: case 3: return ordinary(scale);
      case 4: return 0.0;
      case 5: return sign * (40.0 + static_cast<double>(word()) / 64.0);
      case 6: return sign * magnitude();
      default: return sign * denormal();
    }
  }

  // A positive number, mostly near 1, otherwise anywhere from a denormal to
  // 1e300 (a variance, a precision, a proposal scale).
  double positive() {
    const uint8_t kind = byte();
    switch (kind % 4) {
      case 0: case 1: return 0.05 + 3.0 * static_cast<double>(word()) / 65536.0;
      case 2: return magnitude();
      default: return denormal();
    }
  }

  // A probability strictly inside (0,1), now and then very close to either end.
  double probability() {
    const uint8_t kind = byte();
    const double u = (static_cast<double>(word()) + 0.5) / 65536.0;
    switch (kind % 4) {
      case 0: return std::ldexp(1.0, -1 - static_cast<int>(word() % 52));
      case 1: return 1.0 - std::ldexp(1.0, -1 - static_cast<int>(word() % 52));
      default: return u;
    }
  }

  // Sizes of `groups` groups that sum to `total`; some groups may be empty.
  std::vector<double> split(int32_t total, int32_t groups, bool allow_empty) {
    std::vector<double> sizes(static_cast<std::size_t>(groups), allow_empty ? 0.0 : 1.0);
    int32_t left = total - (allow_empty ? 0 : groups);
    for (int32_t g = 0; g + 1 < groups && left > 0; ++g) {
      const int32_t n = in(0, left);
      sizes[static_cast<std::size_t>(g)] += n;
      left -= n;
    }
    sizes.back() += left;
    return sizes;
  }

 private:
  // 10^e for e from -300 to 300.
  double magnitude() { return std::pow(10.0, static_cast<double>(in(-300, 300))); }
  // A denormal: a multiple of the smallest one.
  double denormal() { return std::ldexp(static_cast<double>(1 + word() % 4096), -1074); }

  const uint8_t* p_;
  const uint8_t* end_;
};

// A value that is not a number in a result the routine promises finite
// stops the run as a finding.
inline void require_no_nan(const double* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(values[i])) std::abort();
  }
}
inline void require_no_nan(const std::vector<double>& values) {
  require_no_nan(values.data(), values.size());
}

}  // namespace zavok::fuzz
