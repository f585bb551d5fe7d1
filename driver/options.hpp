// The option row of TRACE: read once before the first iteration, written
// back (all but IMPUTE and FIXDISCR) at the return.
#pragma once

#include <cstdint>

#include "platform/fortran.hpp"

namespace zavok {

// A response cell is missing when INT(x) cut to 16 bits is 9.
inline bool missing_response(double x) { return ftn::int16(x) == 9; }

struct Options {
  double MEAN0;       // (1,1) location of the ability scale
  double SD0;         // (1,2) scale of the ability scale
  int16_t IDENTRULE;  // (1,3) INT(x) cut to 16 bits
  int16_t CLAMP;      // (1,4) INT(x) cut to 16 bits
  double BURNIN;      // (1,5) in iterations
  int8_t IMPUTE;      // (1,6) a one-byte logical: all bits set when true
  int8_t COMMONVAR;   // (1,7) one byte
  int8_t FIXDISCR;    // (1,8) one byte
};

// Reads row 1 of TRACE (leading dimension ld = NITER).
Options read_options(const double* trace, int64_t ld);

// Writes cells (1,1) to (1,5) and (1,7) back as read; (1,6) and (1,8) are
// left as they stand.
void write_options(const Options& options, double* trace, int64_t ld);

}  // namespace zavok
