// Nothing but a message crosses the C interface: a work array that cannot be
// had, or anything else the C++ code throws, ends the process with one line
// naming the routine (and, for a work array, the size asked for), and a C++
// host's catch never sees an exception.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "driver/zavok.h"
#include "platform/work_array.hpp"
#include "support/problem.hpp"
#include "support/support.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZAVOK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZAVOK_TEST_SANITIZED 1
#endif
#endif

#if defined(ZAVOK_TEST_SANITIZED)
// AddressSanitizer and ThreadSanitizer end the process with a report of
// their own when their allocator cannot serve a malloc, unless it may
// return null; then malloc returns null as it does without them, and the
// library's own message is what a host sees.  (Their operator new still
// reports instead of throwing; the work arrays come from malloc.)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace zavok::test {
namespace {

constexpr int kCaught = 7;    // the host's catch saw an exception
constexpr int kReturned = 8;  // the call came back

// `call` as a C++ host makes it: inside a try block whose catch would carry
// on.  The child's exit status tells which way it left.
void call_as_host(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    std::fputs("the host caught an exception\n", stderr);
    std::_Exit(kCaught);
  }
  std::_Exit(kReturned);
}

void limit_address_space(std::size_t extra);

TEST(EntryPointsDeathTest, AWorkArrayThatCannotBeHadEndsTheProcessNamingItsSize) {
  // 1000 random coefficients of one level-2 group: SAMPLECOVAR's scratch of
  // J Q + 3 Q^2 + Q doubles is 24 MB, and the process may take 8 MB more
  // than it holds when SAMPLECOVAR is called.  (A sanitizer may warn of the
  // failed allocation on a line of its own before the message.)
  int32_t J = 1;
  const int q = 1000;
  int32_t structdim[4] = {1, q - 1, 0, q};
  std::vector<double> beta(q, 0.5), wdesign(static_cast<std::size_t>(q) * q, 0.0), gamma(q, 0.0),
      tprec(static_cast<std::size_t>(q) * q, 0.0);
  for (int k = 0; k < q; ++k) wdesign[k + static_cast<std::size_t>(k) * q] = 1.0;
  double loglik2[1] = {0.0}, detb[1] = {1.0};
  int16_t ridge = 0;
  EXPECT_EXIT(call_as_host([&] {
                limit_address_space(std::size_t{8} << 20);
                SAMPLECOVAR(beta.data(), wdesign.data(), gamma.data(), &J, structdim, loglik2,
                            tprec.data(), &ridge, detb);
              }),
              testing::ExitedWithCode(EXIT_FAILURE),
              "zavok: SAMPLECOVAR: memory for a work array of 24016000 bytes "
              "\\(3002000 values of 8 bytes\\) cannot be had\n$");
}

TEST(EntryPointsDeathTest, WhateverTheCodeThrowsEndsTheProcessWithOneLine) {
  struct Case {
    std::function<void()> body;
    const char* message;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); },
       "^zavok: SAMPLEB: memory for a work array cannot be had \\(std::bad_alloc\\)\n$"},
      {[] { throw std::length_error("cannot create std::vector larger than max_size()"); },
       "^zavok: SAMPLEB: a work array longer than memory can hold was asked for \\(cannot "
       "create std::vector larger than max_size\\(\\)\\)\n$"},
      {[] { throw std::runtime_error("a broken invariant"); },
       "^zavok: SAMPLEB: the call ended on an internal error \\(a broken invariant\\)\n$"},
      {[] { throw 7; }, "^zavok: SAMPLEB: the call ended on an internal error of unknown kind\n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(call_as_host([&] { platform::entry_point("SAMPLEB", c.body); }),
                testing::ExitedWithCode(EXIT_FAILURE), c.message);
  }
  // A body that throws nothing returns.
  EXPECT_EXIT(call_as_host([] { platform::entry_point("SAMPLEB", [] {}); }),
              testing::ExitedWithCode(kReturned), "");
}

// Lowers this process's address-space limit to what it uses now plus
// `extra` bytes.
void limit_address_space(std::size_t extra) {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  const bool read = statm != nullptr && std::fscanf(statm, "%lu", &pages) == 1;
  if (statm != nullptr) std::fclose(statm);
  if (!read) std::_Exit(9);
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra;
  rlimit r{};
  getrlimit(RLIMIT_AS, &r);
  r.rlim_cur = limit;
  if (setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(10);
}

TEST(EntryPointsDeathTest, AnEstimationUnderASmallAddressSpaceEndsWithTheMessage) {
  // 2000 persons and 1000 items: the latent responses alone take 16 MB,
  // and the process may take 8 MB more than it holds when ZAVOK is called.
  Problem p;
  p.nperson = 2000;
  p.nitem = 1000;
  p.niter = 2;
  p.allocate();
  EXPECT_EXIT(call_as_host([&] {
                limit_address_space(std::size_t{8} << 20);
                p.run();
              }),
              testing::ExitedWithCode(EXIT_FAILURE),
              "^zavok: ZAVOK: memory for a work array of 16000000 bytes \\(2000000 values of 8 "
              "bytes\\) cannot be had\n$");
}

}  // namespace
}  // namespace zavok::test
