// The person rows that a measurement routine visits must lie inside the
// person-indexed arrays.  The group sizes come from the host; a set of sizes
// that reaches past NPERSON (or, cut to 16 bits, below row 1) is refused
// before the routine writes anything.
#pragma once

#include <cstdint>

#include "platform/fortran.hpp"
#include "platform/terminal_error.hpp"

namespace zavok {

// Refuses a group whose rows [rows.first, rows.last] are not empty and reach
// outside 1 to nperson.
inline void require_rows_within(const char* routine, int64_t g, ftn::Rows rows, int32_t nperson,
                                double size) {
  if (rows.empty() || (rows.first >= 1 && rows.last <= nperson)) return;
  platform::terminal_error(routine,
                           "GROUPSIZE(%lld) = %.17g puts the persons of group %lld in rows %d to "
                           "%d, outside 1 to NPERSON = %d",
                           static_cast<long long>(g), size, static_cast<long long>(g), rows.first,
                           rows.last, nperson);
}

// The rows of groups 1 to ngroups, as the samplers that cut the row bounds to
// 16 bits visit them, must lie inside 1 to nperson.
inline void require_group_rows_cut16(const char* routine, int64_t ngroups, const double* sizes,
                                     int32_t nperson) {
  ftn::GroupWalk walk(sizes);
  for (int64_t g = 1; g <= ngroups; ++g) {
    require_rows_within(routine, g, ftn::cut16(walk.next()), nperson, sizes[g - 1]);
  }
}

}  // namespace zavok
