// Fixed seeds for tests and benchmarks.
#pragma once

#include <cstdint>

#include "platform/random.hpp"

namespace zavok::test {

// Seeds the calling thread's generator with a fixed value.
inline void seed(uint64_t s) { platform::thread_generator().seed(s); }

// While alive, ZAVOK's seeding from the clock uses a fixed seed on this thread.
class PinnedSeed {
 public:
  explicit PinnedSeed(uint64_t s) { platform::thread_generator().pin_clock_seed(s); }
  ~PinnedSeed() { platform::thread_generator().unpin_clock_seed(); }
  PinnedSeed(const PinnedSeed&) = delete;
  PinnedSeed& operator=(const PinnedSeed&) = delete;
};

}  // namespace zavok::test
