// Person rows of the measurement groups, checked against the person arrays.
#pragma once

#include <cstdint>

#include "platform/fortran.hpp"
#include "platform/terminal_error.hpp"

namespace zavok {

// Refuses, with the terminal error of `routine`, group sizes whose groups
// 1 to `ngroups` (rows cut to 16 bits, as the samplers walk them) put a row
// outside 1 to `nperson`.  A group whose last row lies below its first holds
// no row and always passes.  Costs one pass over the group sizes.
inline void require_group_rows_within(const char* routine, int32_t ngroups,
                                      const double* GROUPSIZE, int64_t nperson) {
  ftn::GroupWalk walk(GROUPSIZE);
  for (int32_t g = 1; g <= ngroups; ++g) {
    const ftn::Rows rows = ftn::cut16(walk.next());
    if (!rows.empty() && (rows.first < 1 || rows.last > nperson)) {
      platform::terminal_error(routine,
                               "GROUPSIZE(%d) = %.17g: measurement group %d covers person rows "
                               "%d to %d, outside 1 to NPERSON = %lld",
                               g, GROUPSIZE[g - 1], g, rows.first, rows.last,
                               static_cast<long long>(nperson));
    }
  }
}

}  // namespace zavok
