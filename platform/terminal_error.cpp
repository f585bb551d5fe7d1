/*
 * Turns a refusal into one line on standard error and the end of the process, or hands it to the
 * failure handler installed on this thread. The running routine and the handler are thread-local
 * pointers set by scope objects that put the earlier value back, so scopes must close in reverse
 * order of opening.
 */
#include "platform/terminal_error.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zavok::platform {
namespace {

thread_local const char* running = nullptr;
thread_local RunFailureHandler* handler = nullptr;

[[noreturn]] void end(const char* routine, const char* text) noexcept {
  std::fflush(stdout);
  std::fprintf(stderr, "zavok: %s: %s\n", routine, text);
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

[[noreturn]] void refuse(const char* source, const char* text) {
  if (handler != nullptr) handler->fail(source, text, false);
  end(source, text);
}

}  // namespace

void terminal_error(const char* routine, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  refuse(routine, text);
}

// An operation's message names the routine that runs it, before the
// operation: "zavok: SAMPLEB: Cholesky factor: ...".
void operation_error(const char* operation, const char* format, ...) {
  // Shorter than text below, so that even a full detail leaves room for an operation name of 254
  // characters and the separator.
  char detail[768];
  va_list args;
  va_start(args, format);
  std::vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  if (handler != nullptr) handler->fail(operation, detail, true);
  char text[1024];
  std::snprintf(text, sizeof text, "%s: %s", operation, detail);
  // With no routine running, the operation stands in the routine's place and is not repeated in
  // the text.
  end(running != nullptr ? running : operation, running != nullptr ? text : detail);
}

void fatal_message(const char* routine, const char* text) noexcept { end(routine, text); }

RunningRoutine::RunningRoutine(const char* routine) noexcept : previous_(running) {
  running = routine;
}

RunningRoutine::~RunningRoutine() { running = previous_; }

const char* running_routine() noexcept { return running; }

ScopedRunFailureHandler::ScopedRunFailureHandler(RunFailureHandler& h) noexcept
    : previous_(handler) {
  handler = &h;
}

ScopedRunFailureHandler::~ScopedRunFailureHandler() { handler = previous_; }

}  // namespace zavok::platform
