#include "platform/work_array.hpp"

#include <cstdint>
#include <cstdio>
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

void describe_exception(char* text, std::size_t size) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc& e) {
    std::snprintf(text, size, "memory for a work array cannot be had (%s)", e.what());
  } catch (const std::length_error& e) {
    std::snprintf(text, size, "a work array longer than memory can hold was asked for (%s)",
                  e.what());
  } catch (const std::exception& e) {
    std::snprintf(text, size, "the call ended on an internal error (%s)", e.what());
  } catch (...) {
    std::snprintf(text, size, "the call ended on an internal error of unknown kind");
  }
}

void end_on_exception(const char* routine, const char* text) noexcept {
  terminal_error(routine, "%s", text);
}

}  // namespace zavok::platform
