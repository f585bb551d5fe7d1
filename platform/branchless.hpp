// A choice between two doubles made without a branch.
//
// In the loops over cells the condition is a response, 0 or 1 at random, which
// a branch predictor gets wrong half the time; the mask costs a few cycles
// whatever the data.  Both values are computed; the one chosen is returned
// bit for bit.
#pragma once

#include <bit>
#include <cstdint>

namespace zavok::platform {

inline double choose(bool condition, double if_true, double if_false) {
  const uint64_t mask = uint64_t{0} - static_cast<uint64_t>(condition);
  return std::bit_cast<double>((std::bit_cast<uint64_t>(if_true) & mask) |
                               (std::bit_cast<uint64_t>(if_false) & ~mask));
}

}  // namespace zavok::platform
