// Instruction-set features of the processor, read once.
//
// The kernels that have an AVX2 form pick it through these at run time, in
// ordinary code: an ifunc resolver would run while the dynamic loader
// relocates, before a sanitizer's runtime is ready.
#pragma once

namespace zavok::platform {

// Which build of such a kernel runs: the fastest this processor can, or the
// baseline one (which the tests run as well, whatever the processor).
enum class KernelChoice { fastest, baseline };

#if defined(__x86_64__)
inline bool cpu_has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

inline bool cpu_has_avx2_fma() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return yes;
}
#else
inline bool cpu_has_avx2() { return false; }
inline bool cpu_has_avx2_fma() { return false; }
#endif

}  // namespace zavok::platform
