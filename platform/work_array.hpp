// Work arrays, and the guard of every exported entry point.
//
// Nothing but a message crosses the C interface.  A work array that cannot
// be had ends the process with one line naming the routine that runs (the
// exported entry point the host called, or the innermost one when one
// calls another) and the size asked for; the entry guard turns whatever the
// C++ code may still throw into the same one-line message, so that a host
// never sees an exception and never carries on with half-written arrays.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/terminal_error.hpp"

namespace zavok::platform {

// Ends the process: `count` values of `size` bytes each could not be had
// for a work array of the routine that runs.
[[noreturn]] void no_memory(std::size_t count, std::size_t size);

// Memory for `count` values of `size` bytes (not initialised; release it
// with std::free), or the end of the process through no_memory.
void* allocate_work(std::size_t count, std::size_t size);

// The allocator of the routines' work arrays: every allocation knows its
// size, so that a failure names it.
template <class T>
struct WorkAllocator {
  using value_type = T;
  WorkAllocator() noexcept = default;
  template <class U>
  WorkAllocator(const WorkAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_work(n, sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <class U>
  bool operator==(const WorkAllocator<U>&) const noexcept {
    return true;
  }
};

// A work array: a std::vector whose memory comes through allocate_work.
template <class T>
using Work = std::vector<T, WorkAllocator<T>>;

// What went wrong, as the message says it: the exception in flight put in
// words, into `text` (`size` bytes); called from a catch-all handler only.
void describe_exception(char* text, std::size_t size) noexcept;

// Ends the process with the message of a call that ended on an exception.
[[noreturn]] void end_on_exception(const char* routine, const char* text) noexcept;

// The body of the exported routine `routine`, guarded: no exception leaves
// it.  The process ends after the handler, once the exception is released.
template <class Body>
void entry_point(const char* routine, Body&& body) noexcept {
  const RunningRoutine running(routine);
  char text[256];
  try {
    std::forward<Body>(body)();
    return;
  } catch (...) {
    describe_exception(text, sizeof text);
  }
  end_on_exception(routine, text);
}

}  // namespace zavok::platform
