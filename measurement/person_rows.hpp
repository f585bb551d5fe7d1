// Person rows of the measurement groups, checked against the person arrays.
//
// The samplers take each group's rows from GROUPSIZE alone.  Sizes that do
// not fit the persons (a sum beyond NPERSON, a negative or non-finite size,
// bounds that wrap when cut to 16 bits) would send them outside the arrays,
// so a call whose groups reach outside rows 1 to NPERSON is refused before
// anything is drawn or written.  The check walks the groups once per call.
#pragma once

#include <cstdint>

#include "platform/fortran.hpp"
#include "platform/terminal_error.hpp"

namespace zavok {

[[noreturn]] inline void refuse_group_rows(const char* routine, int64_t g, ftn::Rows rows,
                                           int32_t nperson) {
  platform::terminal_error(routine,
                           "GROUPSIZE(%lld) places measurement group %lld at person rows %d to %d, "
                           "outside rows 1 to NPERSON = %d",
                           static_cast<long long>(g), static_cast<long long>(g), rows.first,
                           rows.last, nperson);
}

// Refuses the call unless every group 1..ngroup with rows lies within rows 1
// to nperson; `cut` applies the 16-bit cut of the row bounds that some
// samplers make.
inline void require_group_rows(const char* routine, const double* sizes, int64_t ngroup,
                               int32_t nperson, bool cut) {
  ftn::GroupWalk walk(sizes);
  for (int64_t g = 1; g <= ngroup; ++g) {
    ftn::Rows rows = walk.next();
    if (cut) rows = ftn::cut16(rows);
    if (!rows.empty() && (rows.first < 1 || rows.last > nperson)) {
      refuse_group_rows(routine, g, rows, nperson);
    }
  }
}

}  // namespace zavok
