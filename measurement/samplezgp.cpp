// SAMPLEZGP: data augmentation of the graded response model.
//
// For person j of measurement group g and item l the latent response is
// Z = THETA(j)*DISCR(g,l) + e, e standard normal, and the response is
// category c exactly when CUTOFF(l,c,g) <= Z < CUTOFF(l,c+1,g).  Given the
// category, Z is drawn from the normal truncated to that interval (the
// lowest category open downward, the highest open upward); a missing
// response is imputed from an untruncated draw; behind a forced-response
// answer the true category is drawn first from its posterior.

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <limits>

#include "driver/zavok.h"
#include "measurement/input_checks.hpp"
#include "platform/branchless.hpp"
#include "platform/draws.hpp"
#include "platform/fortran.hpp"
#include "platform/normal_distribution.hpp"
#include "platform/phi.hpp"
#include "platform/random.hpp"
#include "platform/row_checks.hpp"
#include "platform/terminal_error.hpp"
#include "platform/value_checks.hpp"
#include "platform/work_array.hpp"

namespace zavok {
namespace {

using ftn::INT;
using ftn::int16;
using ftn::low16;

constexpr const char* kRoutine = "SAMPLEZGP";

struct Arrays {
  ftn::Mat<double> response, observed, rrdesign, discr, z, xtrue;
  ftn::Cube<const double> cutoff;
  ftn::Vec<const double> theta;
  const double* groupsize;
  int32_t nperson, nitem, ncat, ngroup;

  // Thresholds of item l in group g, entry k.
  double t(int64_t l, int64_t k, int64_t g) const { return cutoff(l, k, g); }
};

bool is_category(int32_t k, int32_t ncat) { return k >= 1 && k <= ncat; }

[[noreturn]] void refuse_cell(const char* array, int64_t j, int64_t l, double value,
                              const char* rule, int32_t ncat) {
  platform::terminal_error(kRoutine, "%s(%d,%d) = %.17g: %s from 1 to NCAT = %d", array,
                           static_cast<int>(j), static_cast<int>(l), value, rule, ncat);
}

// Everything the cells index by must be valid before any cell is written:
// the rows of every group, the marks of the observed cells, and the
// categories from which thresholds are looked up.
// Whether every observed cell of the groups is plainly valid: observation
// weights exactly 0 or 1, marks exactly 0 or 1, and the categories that the
// draws use within 1 to NCAT.  Branch-free over contiguous persons, so that
// the check costs little; a call that fails it gets the detailed check.
bool plainly_valid(const Arrays& a, bool forced_response, int16_t ngroup, int16_t nitem) {
  const double top = static_cast<double>(a.ncat) + 1.0;
  bool bad = false;
  for (int64_t l = 1; l <= nitem; ++l) {
    ftn::GroupWalk walk(a.groupsize);
    for (int64_t g = 1; g <= ngroup; ++g) {
      const ftn::Rows rows = ftn::cut16(walk.next());
      for (int64_t j = rows.first; j <= rows.last; ++j) {
        const double seen = a.observed(j, l), mark = a.rrdesign(j, l);
        const double y = a.response(j, l), x = a.xtrue(j, l);
        const bool y_ok = (y >= 1.0) & (y < top);
        const bool x_ok = (x >= 1.0) & (x < top);
        const bool ok = (seen == 0.0) |
                        ((seen == 1.0) & (((mark == 0.0) & y_ok) |
                                          ((mark == 1.0) & (!forced_response | y_ok) & x_ok)));
        bad |= !ok;
      }
    }
  }
  return !bad;
}

void require_valid_cells(const Arrays& a, bool forced_response, bool check_cells) {
  if (a.ncat < 2) {
    platform::terminal_error(kRoutine, "NCAT = %d: graded items have at least 2 categories",
                             a.ncat);
  }
  if (a.nperson < 0) {
    platform::terminal_error(kRoutine, "NPERSON = %d must not be negative", a.nperson);
  }
  const int16_t ngroup = low16(a.ngroup), nitem = low16(a.nitem);
  require_group_rows(kRoutine, "GROUPSIZE", a.groupsize, ngroup, a.nperson, true);
  if (!check_cells || plainly_valid(a, forced_response, ngroup, nitem)) return;
  ftn::GroupWalk walk(a.groupsize);
  for (int64_t g = 1; g <= ngroup; ++g) {
    const ftn::Rows rows = ftn::cut16(walk.next());
    for (int64_t j = rows.first; j <= rows.last; ++j) {
      for (int64_t l = 1; l <= nitem; ++l) {
        if (int16(a.observed(j, l)) != 1) continue;
        const double mark = a.rrdesign(j, l), y = a.response(j, l);
        if (mark == 0.0) {
          if (!is_category(INT(y), a.ncat)) {
            refuse_cell("RESPONSE", j, l, y, "an observed response must be a category", a.ncat);
          }
        } else if (mark == 1.0) {
          if (forced_response && !is_category(INT(y), a.ncat)) {
            refuse_cell("RESPONSE", j, l, y, "a forced-response answer must be a category", a.ncat);
          }
          if (!is_category(INT(a.xtrue(j, l)), a.ncat)) {
            refuse_cell("XTRUE", j, l, a.xtrue(j, l),
                        "the true category of a randomized cell must lie", a.ncat);
          }
        } else {
          platform::terminal_error(kRoutine,
                                   "RRDESIGN(%d,%d) = %.17g: the mark of an observed cell must be "
                                   "exactly 0 or 1",
                                   static_cast<int>(j), static_cast<int>(l), mark);
        }
      }
    }
  }
}

// The forced-response design: with probability p1 the answer is the true
// category, otherwise every category is forced with probability p2.  So the
// recorded answer y has probability w1 = p1 + w0 given the true category y
// and w0 = (1 - p1)*p2 given any other.
struct ForcedResponse {
  double p1, w0, w1;
};

// Draws the true category of a forced-response cell from its posterior
// pi(c)*w(c)/PY, searching the cumulative sums upward; a draw beyond the
// last sum (the model probabilities leave out the mass beyond the outer
// bounds) hits no category and leaves XTRUE as it is.
void draw_true_category(const Arrays& a, const ForcedResponse& fr, platform::DrawStream& gen,
                        int64_t j, int64_t l, int64_t g, double m) {
  const double u0 = gen.uniform();
  const int32_t y = INT(a.response(j, l));
  const double py = (PHI(m - a.t(l, y, g)) - PHI(m - a.t(l, y + 1, g))) * fr.p1 + fr.w0;
  const int16_t y16 = low16(y);
  const int16_t ncat = low16(a.ncat);
  double above = PHI(m - a.t(l, 1, g));
  double previous = 0.0;
  for (int32_t c = 1; c <= ncat; ++c) {
    const double below = PHI(m - a.t(l, c + 1, g));
    const double pi = above - below;
    above = below;
    const double w = c == y16 ? fr.w1 : fr.w0;
    const double s = c == 1 ? pi * w / py : pi * w / py + previous;
    const bool hit = c == 1 ? s > u0 : (u0 >= previous && s > u0);
    if (hit) {
      a.xtrue(j, l) = static_cast<double>(c);
      return;
    }
    previous = s;
  }
}

// The PHI arguments of the truncated draw of an observed cell in category x
// (the normal around m truncated to the category's interval): the lower and
// the upper end of the interval of PHI values.  Category 1 is open downward
// and category NCAT upward, which the arguments -inf and +inf give exactly
// (PHI is then exactly 0 and 1), so that every category takes the same
// arithmetic without a branch.  The caller has checked that x is a category.
inline void interval_arguments(const Arrays& a, int64_t l, int64_t g, double m, double x,
                               double* args) {
  const int32_t k = INT(x);
  const double inf = std::numeric_limits<double>::infinity();
  args[0] = platform::choose(k == 1, -inf, a.t(l, k, g) - m);
  args[1] = platform::choose(k == a.ncat, inf, a.t(l, k + 1, g) - m);
}

// The probability of the inversion from the interval's PHI values.
inline double inversion_probability(const double* phi, double u) {
  const double lo = phi[0], hi = phi[1];
  return clamp_probability(lo + u * (hi - lo));
}

// The category of a latent response: the first c with CUTOFF(l,c+1,g) > z.
// A z at or above the upper outer bound lies in the highest category, which
// is open upward like the interval that an observed response in it draws
// from.
int16_t category_of(const Arrays& a, int64_t l, int64_t g, double z) {
  const int16_t ncat = low16(a.ncat);
  for (int32_t c = 2; c <= ncat + 1; ++c) {
    if (a.t(l, c, g) > z) return static_cast<int16_t>(c - 1);
  }
  return ncat;
}

void sample_zgp(const Arrays& a, bool check_cells) {
  const int16_t nitem = low16(a.nitem), ngroup = low16(a.ngroup);
  ForcedResponse fr{0.0, 0.0, 0.0};
  bool forced_response = false;
  if (a.nitem >= 1 && a.nperson >= 0) {
    const int64_t n = a.nperson;
    const double p1 = a.rrdesign(n + 2, 1), p2 = a.rrdesign(n + 3, 1);
    const double w0 = (1.0 - p1) * p2;
    fr = {p1, w0, p1 + w0};
    forced_response = int16(a.rrdesign(n + 1, 1)) == 1;
  }
  require_valid_cells(a, forced_response, check_cells);

  platform::Generator& gen = platform::thread_generator();
  // Persons are taken a few at a time: the PHI values of the plain observed
  // cells first (no draw), then cell by cell in the order of persons and
  // items every deviate, and last the inverse normal of the clamped
  // probabilities of the observed cells.
  constexpr int64_t kChunk = 16;
  const std::size_t cells = static_cast<std::size_t>(kChunk * (nitem > 0 ? nitem : 0));
  platform::Work<double> phi(2 * cells), p(cells), mean(cells);
  platform::Work<int32_t> at(cells);
  platform::Work<double*> target(cells);
  platform::Work<unsigned char> plain(cells);
  ftn::GroupWalk walk(a.groupsize);
  for (int64_t g = 1; g <= ngroup; ++g) {
    const ftn::Rows rows = ftn::cut16(walk.next());
    for (int64_t j0 = rows.first; j0 <= rows.last; j0 += kChunk) {
      const int64_t j1 = std::min<int64_t>(rows.last, j0 + kChunk - 1);

      int64_t args = 0, cell = 0;
      for (int64_t j = j0; j <= j1; ++j) {
        const double theta = a.theta(j);
        for (int64_t l = 1; l <= nitem; ++l, ++cell) {
          const double m = theta * a.discr(g, l);
          mean[cell] = m;
          const double seen = a.observed(j, l);
          plain[cell] = (seen == 1.0 || int16(seen) == 1) && a.rrdesign(j, l) != 1.0;
          if (!plain[cell]) continue;
          at[cell] = static_cast<int32_t>(args);
          interval_arguments(a, l, g, m, a.response(j, l), &phi[args]);
          args += 2;
        }
      }
      PHI_batch(args, phi.data(), phi.data());

      int64_t inverted = 0;
      cell = 0;
      {
        platform::DrawStream draws(gen);
        for (int64_t j = j0; j <= j1; ++j) {
          for (int64_t l = 1; l <= nitem; ++l, ++cell) {
            const double m = mean[cell];
            if (plain[cell]) {
              a.xtrue(j, l) = a.response(j, l);
              p[inverted] = inversion_probability(&phi[at[cell]], draws.uniform());
              at[inverted] = static_cast<int32_t>(cell);
              target[inverted++] = &a.z(j, l);
              continue;
            }
            if (int16(a.observed(j, l)) != 1) {
              draws.uniform();  // the truncated draw's deviate, drawn for every cell
              const double z = m + draws.normal();
              a.z(j, l) = z;
              const double c = static_cast<double>(category_of(a, l, g, z));
              a.response(j, l) = c;
              a.xtrue(j, l) = c;
              continue;
            }
            // A marked observed cell: its true category first.
            if (forced_response) draw_true_category(a, fr, draws, j, l, g, m);
            double own[2];
            interval_arguments(a, l, g, m, a.xtrue(j, l), own);
            own[0] = PHI(own[0]);
            own[1] = PHI(own[1]);
            p[inverted] = inversion_probability(own, draws.uniform());
            at[inverted] = static_cast<int32_t>(cell);
            target[inverted++] = &a.z(j, l);
          }
        }
      }

      platform::normal_quantile_batch(inverted, p.data(), p.data());
      for (int64_t q = 0; q < inverted; ++q) *target[q] = mean[at[q]] + p[q];
    }
  }
}

}  // namespace
}  // namespace zavok

namespace zavok {

// The same with the leading dimension of OBSERVED given (0 for one column
// that serves every item), and the check of the cells optional.
void SAMPLEZGP(double* RESPONSE, double* OBSERVED, double* RRDESIGN, double* DISCR,
               double* CUTOFF, double* THETA, int32_t* NPERSON, int32_t* NITEM, int32_t* NCAT,
               int32_t* NGROUP, double* GROUPSIZE, double* Z, double* XTRUE, int64_t observed_ld,
               bool check_cells) {
  using namespace zavok::ftn;
  const int32_t nperson = *NPERSON, nitem = *NITEM, ncat = *NCAT, ngroup = *NGROUP;
  const zavok::Arrays a{Mat<double>(RESPONSE, nperson),
                        Mat<double>(OBSERVED, observed_ld),
                        Mat<double>(RRDESIGN, int64_t{nperson} + 3),
                        Mat<double>(DISCR, ngroup),
                        Mat<double>(Z, nperson),
                        Mat<double>(XTRUE, nperson),
                        Cube<const double>(CUTOFF, nitem, int64_t{ncat} + 1),
                        Vec<const double>(THETA),
                        GROUPSIZE,
                        nperson,
                        nitem,
                        ncat,
                        ngroup};
  zavok::sample_zgp(a, check_cells);
}

}  // namespace zavok

extern "C" void SAMPLEZGP(double* RESPONSE, double* OBSERVED, double* RRDESIGN, double* DISCR,
                          double* CUTOFF, double* THETA, int32_t* NPERSON, int32_t* NITEM,
                          int32_t* NCAT, int32_t* NGROUP, double* GROUPSIZE, double* Z,
                          double* XTRUE) {
  zavok::platform::entry_point("SAMPLEZGP", [&] {
    using namespace zavok;
    // Items, categories and groups count in 16 bits.
    const int64_t items = std::max<int16_t>(ftn::low16(*NITEM), 0);
    const int64_t groups = std::max<int16_t>(ftn::low16(*NGROUP), 0);
    require_finite("SAMPLEZGP", "DISCR", DISCR, Extent::block(groups, items, *NGROUP));
    require_finite("SAMPLEZGP", "THETA", THETA, Extent::vector(*NPERSON));
    if (ftn::low16(*NCAT) >= 2) {
      require_ordered_thresholds("SAMPLEZGP", "CUTOFF", CUTOFF,
                                 {*NITEM, *NCAT, items, ftn::low16(*NCAT), groups, true}, DBL_MAX);
    }
    zavok::SAMPLEZGP(RESPONSE, OBSERVED, RRDESIGN, DISCR, CUTOFF, THETA, NPERSON, NITEM, NCAT,
                     NGROUP, GROUPSIZE, Z, XTRUE, *NPERSON, true);
  });
}
