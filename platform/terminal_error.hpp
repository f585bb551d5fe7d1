// The terminal error of the numerical platform: an argument that an operation
// rejects ends the process with a message naming the operation and the value.
#pragma once

namespace zavok::platform {

// Writes "zavok: <operation>: <printf-style message>" and a newline to
// standard error and ends the process with a failure status.  Never returns.
[[noreturn]] void terminal_error(const char* operation, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace zavok::platform
