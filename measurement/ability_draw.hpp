// The ability step shared by both item branches.
//
// Given the latent responses, each person's ability has a normal full
// conditional: with data term S = sum_k a_k y_k and data precision
// R = sum_k a_k^2 over the items (y_k the latent response moved to the scale
// a_k theta + e), and the structural prior N(m, 1/p),
//   theta | Z ~ N((m p + S) / Q, 1 / Q),  Q = R + p.
// The terms are accumulated item by item into per-person work vectors, each
// person's sums running over the items in ascending order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/fortran.hpp"
#include "platform/random.hpp"
#include "platform/row_checks.hpp"
#include "platform/work_array.hpp"

namespace zavok {

// Visits groups 1..ngroup and, in each, the persons of the group in ascending
// order: `accumulate(g, rows, s, r)` adds the data terms of every item into
// s[i] and r[i] (zeroed, person rows.first + i), then each person's ability is
// drawn with one standard normal deviate.
template <class Accumulate>
void sample_abilities(const char* routine, int32_t nperson, int32_t ngroup,
                      const double* groupsize, const double* thetapred, const double* prec,
                      double* theta, Accumulate&& accumulate) {
  if (ngroup < 1) return;
  require_group_rows(routine, "GROUPSIZE", groupsize, ngroup, nperson, false);
  platform::Work<double> s(static_cast<std::size_t>(std::max(nperson, 0)));
  platform::Work<double> r(s.size()), e(s.size());
  platform::Generator& gen = platform::thread_generator();
  ftn::GroupWalk walk(groupsize);
  for (int32_t g = 1; g <= ngroup; ++g) {
    const ftn::Rows rows = walk.next();
    if (rows.empty()) continue;
    const int32_t n = rows.count();
    std::fill_n(s.begin(), n, 0.0);
    std::fill_n(r.begin(), n, 0.0);
    accumulate(g, rows, s.data(), r.data());
    gen.fill_normal(n, e.data());
    for (int32_t i = 0; i < n; ++i) {
      const int32_t j0 = rows.first - 1 + i;  // 0-based person row
      const double q = r[i] + prec[j0];
      theta[j0] = std::sqrt(1.0 / q) * e[i] + (thetapred[j0] * prec[j0] + s[i]) / q;
    }
  }
}

}  // namespace zavok
