// Refusals and the terminal error of the numerical platform.
//
// No routine returns a status: a call that breaks its contract, or an
// argument that a platform operation rejects, ends the process with one line
// on standard error,
//   zavok: <routine>: <message>
// naming the exported routine the host called.  A platform operation names
// itself after the routine that runs it ("zavok: SAMPLEB: Cholesky factor:
// ...").  While an entry point that calls the other routines (ZAVOK) runs
// its chain, what those routines refuse is a failure of the run: an
// installed RunFailureHandler gets the line to report instead.
#pragma once

namespace zavok::platform {

// Writes "zavok: <routine>: <printf-style message>" and a newline to
// standard error and ends the process with a failure status (or hands the
// message to the run's failure handler).  Never returns.
[[noreturn]] void terminal_error(const char* routine, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The same for a platform operation (a factor, a deviate, the inverse normal
// distribution function) that rejects its argument: the line names the
// running routine, then the operation.
[[noreturn]] void operation_error(const char* operation, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes "zavok: <routine>: <text>" and ends the process, bypassing any
// failure handler: memory that cannot be had, an internal error.
[[noreturn]] void fatal_message(const char* routine, const char* text) noexcept;

// While alive, names `routine` as the one that runs on this thread; the
// routine that ran before is named again after.
class RunningRoutine {
 public:
  explicit RunningRoutine(const char* routine) noexcept;
  ~RunningRoutine();
  RunningRoutine(const RunningRoutine&) = delete;
  RunningRoutine& operator=(const RunningRoutine&) = delete;

 private:
  const char* previous_;
};

// The routine that runs on this thread, or nullptr outside every routine.
const char* running_routine() noexcept;

// Takes the refusals met while a run's chain goes on: `source` is the
// routine or, with `platform_operation`, the platform operation that
// refused, `message` its text.  It must end the process.
class RunFailureHandler {
 public:
  [[noreturn]] virtual void fail(const char* source, const char* message,
                                 bool platform_operation) noexcept = 0;

 protected:
  ~RunFailureHandler() = default;
};

// While alive, `handler` takes this thread's refusals.
class ScopedRunFailureHandler {
 public:
  explicit ScopedRunFailureHandler(RunFailureHandler& handler) noexcept;
  ~ScopedRunFailureHandler();
  ScopedRunFailureHandler(const ScopedRunFailureHandler&) = delete;
  ScopedRunFailureHandler& operator=(const ScopedRunFailureHandler&) = delete;

 private:
  RunFailureHandler* previous_;
};

}  // namespace zavok::platform
