// Death tests of refusals: proves, inside the child, that a refused call
// wrote nothing before it ended the process.
//
// A refusal ends the process through std::exit, which runs the atexit
// handlers.  `watch_at_exit` copies an array and arranges that, at exit, the
// array is compared with its copy; a difference prints a line and turns the
// exit status into kChangedAtExit, so that an EXPECT_EXIT(..., ExitedWithCode
// (EXIT_FAILURE), ...) around the call fails.  Call it inside the death-test
// statement, right before the refused call.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zavok::test {

inline constexpr int kChangedAtExit = 3;

namespace exit_watch_detail {

struct Watched {
  const void* address;
  std::vector<unsigned char> copy;
};

inline std::vector<Watched>& watched() {
  static std::vector<Watched> list;
  return list;
}

inline void check_at_exit() {
  for (const Watched& w : watched()) {
    if (std::memcmp(w.address, w.copy.data(), w.copy.size()) != 0) {
      std::fputs("a refused call wrote into its arguments\n", stderr);
      std::_Exit(kChangedAtExit);
    }
  }
}

// The list is constructed before the handler is registered, so that at exit
// the handler runs before the list is destroyed.
inline void register_once() {
  watched();
  static const bool registered = std::atexit(check_at_exit) == 0;
  (void)registered;
}

}  // namespace exit_watch_detail

template <class T>
void watch_at_exit(const T* array, std::size_t count) {
  exit_watch_detail::register_once();
  const auto* bytes = reinterpret_cast<const unsigned char*>(array);
  exit_watch_detail::watched().push_back({array, {bytes, bytes + count * sizeof(T)}});
}

}  // namespace zavok::test
