#include "platform/work_array.hpp"

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>

#include "platform/terminal_error.hpp"

namespace zavok::platform {

namespace {

thread_local const char* running_routine = nullptr;

const char* routine_name() { return running_routine != nullptr ? running_routine : "work array"; }

}  // namespace

RunningRoutine::RunningRoutine(const char* routine) noexcept : previous_(running_routine) {
  running_routine = routine;
}

RunningRoutine::~RunningRoutine() { running_routine = previous_; }

void no_memory(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    terminal_error(routine_name(),
                   "memory for a work array of %zu values of %zu bytes (more than %zu bytes) "
                   "cannot be had",
                   count, size, static_cast<std::size_t>(SIZE_MAX));
  }
  terminal_error(routine_name(),
                 "memory for a work array of %zu bytes (%zu values of %zu bytes) cannot be had",
                 count * size, count, size);
}

void* allocate_work(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) no_memory(count, size);
  const std::size_t bytes = count * size;
  void* p = std::malloc(bytes > 0 ? bytes : 1);
  if (p == nullptr) no_memory(count, size);
  return p;
}

void end_on_exception(const char* routine) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc& e) {
    terminal_error(routine, "memory for a work array cannot be had (%s)", e.what());
  } catch (const std::length_error& e) {
    terminal_error(routine, "a work array longer than memory can hold was asked for (%s)",
                   e.what());
  } catch (const std::exception& e) {
    terminal_error(routine, "the call ended on an internal error (%s)", e.what());
  } catch (...) {
    terminal_error(routine, "the call ended on an internal error of unknown kind");
  }
}

}  // namespace zavok::platform
