// The reference kernel: the least arithmetic the dichotomous model needs per
// cell and iteration, written plainly in scalar C++.
#pragma once

#include <cstdint>

namespace zavok::bench {

// Runs `iterations` sweeps over an nperson x nitem matrix and returns a
// checksum (so that nothing is optimised away).
double reference_kernel(int nperson, int nitem, int iterations, uint64_t seed);

}  // namespace zavok::bench
