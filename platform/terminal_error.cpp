#include "platform/terminal_error.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zavok::platform {

void terminal_error(const char* operation, const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "zavok: %s: ", operation);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

}  // namespace zavok::platform
