// Person rows of groups, checked against the person arrays.
//
// The routines take each group's rows from its size alone.  Sizes that do
// not fit the persons (a sum beyond NPERSON, a negative or non-finite size,
// bounds that wrap when cut to 16 bits) would send them outside the arrays,
// so such a call is refused before anything is drawn or written.
#pragma once

#include <cstdint>

#include "platform/fortran.hpp"
#include "platform/terminal_error.hpp"

namespace zavok {

// Refuses group g of the size array `sizes` (named for the message) when its
// rows reach outside 1 to nperson; a group without rows always passes.
inline void require_rows_within(const char* routine, const char* sizes, int64_t g, double size,
                                ftn::Rows rows, int64_t nperson) {
  if (rows.empty() || (rows.first >= 1 && rows.last <= nperson)) return;
  platform::terminal_error(routine,
                           "%s(%lld) = %.17g places group %lld at person rows %d to %d; the rows "
                           "of every group must lie within 1 to NPERSON = %lld",
                           sizes, static_cast<long long>(g), size, static_cast<long long>(g),
                           rows.first, rows.last, static_cast<long long>(nperson));
}

// The same for groups 1 to ngroup, walked as the routines walk them; `cut`
// applies the 16-bit cut of the row bounds that some routines make.
inline void require_group_rows(const char* routine, const char* sizes_name, const double* sizes,
                               int64_t ngroup, int64_t nperson, bool cut) {
  ftn::GroupWalk walk(sizes);
  for (int64_t g = 1; g <= ngroup; ++g) {
    ftn::Rows rows = walk.next();
    if (cut) rows = ftn::cut16(rows);
    require_rows_within(routine, sizes_name, g, sizes[g - 1], rows, nperson);
  }
}

}  // namespace zavok
