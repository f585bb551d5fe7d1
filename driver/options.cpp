/*
 * Converts between the first row of a column-major matrix and Options, narrowing some cells to
 * integers on the way in.
 */
#include "driver/options.hpp"

#include "platform/fortran.hpp"

namespace zavok {

Options read_options(const double* trace, int64_t ld) {
  // Column c starts (c - 1) * ld doubles in: with ld = 100, cell(3) is trace[200].
  auto cell = [&](int64_t c) { return trace[(c - 1) * ld]; };
  Options o{};
  o.MEAN0 = cell(1);
  o.SD0 = cell(2);
  o.IDENTRULE = ftn::int16(cell(3));
  o.CLAMP = ftn::int16(cell(4));
  o.BURNIN = cell(5);
  o.IMPUTE = ftn::int16(cell(6)) != 0 ? int8_t{-1} : int8_t{0};
  o.COMMONVAR = ftn::int16(cell(7)) == 1 ? int8_t{1} : ftn::int8(cell(7));
  o.FIXDISCR = ftn::int16(cell(8)) == 0 ? int8_t{0} : ftn::int8(cell(8));
  return o;
}

void write_options(const Options& o, double* trace, int64_t ld) {
  auto cell = [&](int64_t c) -> double& { return trace[(c - 1) * ld]; };
  cell(1) = o.MEAN0;
  cell(2) = o.SD0;
  // The narrowed integer goes back, so 2.7 returns as 2.
  cell(3) = o.IDENTRULE;
  cell(4) = o.CLAMP;
  cell(5) = o.BURNIN;
  cell(7) = o.COMMONVAR;
}

}  // namespace zavok
