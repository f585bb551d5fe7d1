/*
 * Obtains raw memory for work arrays and words the failures that end the process. An overflowing
 * size or a failed malloc goes to no_memory, so callers of allocate_work never receive null;
 * exceptions are worded by describe_exception and reported through end_on_exception.
 */
#include "platform/work_array.hpp"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "platform/terminal_error.hpp"

namespace zavok::platform {

namespace {

const char* routine_name() {
  const char* routine = running_routine();
  return routine != nullptr ? routine : "work array";
}

}  // namespace

void no_memory(std::size_t count, std::size_t size) {
  char text[256];
  if (size != 0 && count > SIZE_MAX / size) {
    std::snprintf(text, sizeof text,
                  "memory for a work array of %zu values of %zu bytes (more than %zu bytes) "
                  "cannot be had",
                  count, size, static_cast<std::size_t>(SIZE_MAX));
  } else {
    std::snprintf(text, sizeof text,
                  "memory for a work array of %zu bytes (%zu values of %zu bytes) cannot be had",
                  count * size, count, size);
  }
  fatal_message(routine_name(), text);
}

void* allocate_work(std::size_t count, std::size_t size) {
  // Tested by division because the product itself would wrap, and a huge request would then get a
  // small block.
  if (size != 0 && count > SIZE_MAX / size) no_memory(count, size);
  const std::size_t bytes = count * size;
  // malloc(0) may return null, which would be taken for a failure, so an empty array asks for one
  // byte.
  void* p = std::malloc(bytes > 0 ? bytes : 1);
  if (p == nullptr) no_memory(count, size);
  return p;
}

void describe_exception(char* text, std::size_t size) noexcept {
  try {
    // Rethrows the exception being handled; with none in flight this would call std::terminate.
    // The derived types are caught before std::exception, which would otherwise take them.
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
  fatal_message(routine, text);
}

}  // namespace zavok::platform
