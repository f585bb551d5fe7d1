// SAMPLEZG: latent responses of dichotomous items.
//
// Data augmentation of the normal-ogive model Z = DISCR (THETA - OFFSET) -
// DIFF + e, response 1 exactly when Z > 0.  For each cell: the true response
// behind a randomized answer (drawn from its posterior given the recorded
// answer), then the latent response, a normal draw around the predictor
// truncated to the side of the true response by inversion; a missing cell is
// imputed from an untruncated draw (IMPUTE set) or gets Z = 0 exactly, which
// the item step and the log-likelihoods rely on.
//
// Loops: items, then groups, then persons (16-bit counts and row bounds).
// Draws per cell: the uniform of the randomized step (marked cell with a
// recorded 0 or 1), the uniform of the inversion (true response 0 or 1), the
// normal of the imputation (missing cell, IMPUTE set).

#include <algorithm>
#include <cstdint>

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

using ftn::int16;
using ftn::Mat;
using ftn::Vec;

// The randomized-response design, one for every marked cell.  With recorded
// answer a and true response x:
//   Warner (code 0):  Pr(a = 1 | x = 1) = p1,            Pr(a = 1 | x = 0) = 1 - p1;
//   forced (code 1):  Pr(a = 1 | x = 1) = p1 + (1-p1) p2, Pr(a = 1 | x = 0) = (1-p1) p2.
// The posterior probability that the true response equals the recorded one
// is evaluated in the grouped forms below.
class Design {
 public:
  Design(const Mat<double>& rr, int64_t nperson)
      : code_(int16(rr(nperson + 1, 1))), p1_(rr(nperson + 2, 1)) {
    const double p2 = rr(nperson + 3, 1);
    a_ = 1.0 - p1_;
    b_ = (1.0 - p2) * (1.0 - p1_);
    c_ = p2 * (1.0 - p1_);
    d_ = p1_ - (1.0 - p1_);
    e_ = p1_ + b_;
    f_ = p1_ + c_;
  }

  // Whether a recorded answer y is drawn behind: a known design and y 0 or 1.
  bool draws(int16_t y) const { return (code_ == 0 || code_ == 1) && (y == 0 || y == 1); }

  // The true response (0.0 or 1.0) behind the recorded answer y, P the model
  // probability of a true 1, u the uniform deviate: the recorded answer when
  // u lies below the posterior probability of it, the other answer otherwise.
  double true_response(int16_t y, double P, double u) const {
    double t;
    if (code_ == 0) {
      t = y == 0 ? (1.0 - P) * p1_ / (p1_ - P * d_) : P * p1_ / (P * d_ + a_);
    } else {
      t = y == 0 ? (1.0 - P) * e_ / (p1_ * (1.0 - P) + b_) : P * f_ / (P * p1_ + c_);
    }
    const double recorded = y == 0 ? 0.0 : 1.0;
    return u < t ? recorded : 1.0 - recorded;
  }

 private:
  int16_t code_;
  double p1_, a_ = 0, b_ = 0, c_ = 0, d_ = 0, e_ = 0, f_ = 0;
};

struct Arrays {
  Mat<double> response, observed, rrdesign, discr, diff;
  Vec<double> theta;
  Mat<double> offset, z, xtrue;
};

// Each item and group is one column segment of persons, done in three
// passes that keep the order of the draws: the model probabilities of the
// whole segment first (no draw), then cell by cell the randomized-response
// and inversion uniforms and the imputation normals, exactly in the order
// of the persons, and last the inverse normal of the clamped probabilities
// of the observed cells.
// Every visited observed cell has a true response of 0 or 1: the recorded
// answer of an unmarked cell, the value XTRUE holds for a marked cell whose
// answer is not drawn behind (a drawn one is 0 or 1).
void require_binary_cells(const Arrays& a, const Design& design, int16_t nitem, int16_t ngroup,
                          const double* groupsize) {
  for (int32_t l = 1; l <= nitem; ++l) {
    ftn::GroupWalk walk(groupsize);
    for (int32_t g = 1; g <= ngroup; ++g) {
      const ftn::Rows rows = ftn::cut16(walk.next());
      for (int32_t j = rows.first; j <= rows.last; ++j) {
        const double seen = a.observed(j, l);
        if (!(seen == 1.0 || int16(seen) == 1)) continue;
        double x = a.response(j, l);
        if (int16(a.rrdesign(j, l)) == 1) {
          if (design.draws(int16(x))) continue;
          x = a.xtrue(j, l);
        }
        const int16_t truth = int16(x);
        if (truth != 0 && truth != 1) {
          platform::terminal_error("SAMPLEZG",
                                   "cell (%d,%d) is observed but its true response %.17g is "
                                   "neither 0 nor 1",
                                   j, l, x);
        }
      }
    }
  }
}

void samplezg(const Arrays& a, int32_t nperson, int16_t nitem, int16_t ngroup,
              const double* groupsize, bool impute, bool check_cells) {
  if (nitem < 1 || ngroup < 1) return;
  require_group_rows("SAMPLEZG", "GROUPSIZE", groupsize, ngroup, nperson, true);
  const Design design(a.rrdesign, nperson);
  if (check_cells) require_binary_cells(a, design, nitem, ngroup, groupsize);
  platform::Generator& gen = platform::thread_generator();

  // Scratch of the longest segment: predictors, then probabilities, then
  // inverse normals; the rows whose latent response is inverted.
  int32_t longest = 0;
  {
    ftn::GroupWalk walk(groupsize);
    for (int32_t g = 1; g <= ngroup; ++g) {
      longest = std::max(longest, ftn::cut16(walk.next()).count());
    }
  }
  platform::Work<double> eta(static_cast<std::size_t>(longest)), P(eta.size()), c(eta.size());
  platform::Work<int32_t> inverted(eta.size());

  for (int32_t l = 1; l <= nitem; ++l) {
    ftn::GroupWalk walk(groupsize);
    for (int32_t g = 1; g <= ngroup; ++g) {
      const ftn::Rows rows = ftn::cut16(walk.next());
      if (rows.empty()) continue;
      const double discr = a.discr(g, l);
      const double diff = a.diff(g, l);
      const int32_t n = rows.count();
      const double* theta = &a.theta(rows.first);
      const double* offset = &a.offset(rows.first, l);
      for (int32_t k = 0; k < n; ++k) eta[k] = (theta[k] - offset[k]) * discr - diff;
      PHI_batch(n, eta.data(), P.data());

      // A plain segment (no mark, every cell observed with a response of
      // exactly 0 or 1) draws one uniform per cell and inverts every cell.
      const double* mark_col = &a.rrdesign(rows.first, l);
      const double* seen_col = &a.observed(rows.first, l);
      const double* resp = &a.response(rows.first, l);
      bool plain = true;
      for (int32_t k = 0; k < n; ++k) {
        plain &= (mark_col[k] == 0.0) & (seen_col[k] == 1.0) & ((resp[k] == 0.0) | (resp[k] == 1.0));
      }
      if (plain) {
        {
          platform::DrawStream draws(gen);
          for (int32_t k = 0; k < n; ++k) c[k] = draws.uniform();
        }
        double* xt = &a.xtrue(rows.first, l);
        if (xt != resp) std::copy(resp, resp + n, xt);
        for (int32_t k = 0; k < n; ++k) {
          const double p = P[k];
          c[k] = clamp_probability(
              platform::choose(resp[k] == 1.0, (1.0 - p) + p * c[k], (1.0 - p) * c[k]));
        }
        platform::normal_quantile_batch(n, c.data(), c.data());
        double* z = &a.z(rows.first, l);
        for (int32_t k = 0; k < n; ++k) z[k] = eta[k] + c[k];
        continue;
      }

      int32_t m = 0;
      platform::DrawStream draws(gen);
      for (int32_t k = 0; k < n; ++k) {
        const int32_t j = rows.first + k;
        const double p = P[k];
        double x;
        const double mark = a.rrdesign(j, l);
        if (mark != 0.0 && int16(mark) == 1) {
          const int16_t y = int16(a.response(j, l));
          if (design.draws(y)) a.xtrue(j, l) = design.true_response(y, p, draws.uniform());
          x = a.xtrue(j, l);
        } else {
          x = a.response(j, l);
          a.xtrue(j, l) = x;
        }

        // Probability of the latent response under the truncation that the
        // true response gives: Z > 0 for 1, Z < 0 for 0.
        const int16_t truth = x == 1.0 ? 1 : x == 0.0 ? 0 : int16(x);
        const bool binary = truth == 0 || truth == 1;
        double cjl = 0.0;
        if (truth == 1) {
          cjl = (1.0 - p) + p * draws.uniform();
        } else if (truth == 0) {
          cjl = (1.0 - p) * draws.uniform();
        }

        const double seen = a.observed(j, l);
        if (seen == 1.0 || int16(seen) == 1) {
          if (!binary) {
            platform::terminal_error("SAMPLEZG",
                                     "cell (%d,%d) is observed but its true response %.17g is "
                                     "neither 0 nor 1",
                                     j, l, x);
          }
          c[m] = clamp_probability(cjl);
          inverted[m] = k;
          ++m;
        } else if (impute) {
          const double zjl = eta[k] + draws.normal();
          const double imputed = zjl > 0.0 ? 1.0 : 0.0;
          a.z(j, l) = zjl;
          a.response(j, l) = imputed;
          a.xtrue(j, l) = imputed;
        } else {
          a.z(j, l) = 0.0;
        }
      }

      platform::normal_quantile_batch(m, c.data(), c.data());
      for (int32_t i = 0; i < m; ++i) {
        const int32_t k = inverted[i];
        a.z(rows.first + k, l) = eta[k] + c[i];
      }
    }
  }
}

}  // namespace
}  // namespace zavok

namespace zavok {

// The same with the leading dimension of OBSERVED given (0 for one column
// that serves every item); `check_cells` checks every observed cell before
// anything is written.
void SAMPLEZG(double* RESPONSE, double* OBSERVED, double* RRDESIGN, double* DISCR, double* DIFF,
              double* THETA, double* THETAOFFSET, int32_t* NPERSON, int32_t* NITEM, int32_t* NGROUP,
              double* GROUPSIZE, double* Z, double* XTRUE, int8_t* IMPUTE, int64_t observed_ld,
              bool check_cells) {
  using zavok::ftn::Mat;
  const int32_t nperson = *NPERSON;
  const int64_t ld = nperson;
  const zavok::Arrays a{Mat<double>(RESPONSE, ld),     Mat<double>(OBSERVED, observed_ld),
                        Mat<double>(RRDESIGN, ld + 3), Mat<double>(DISCR, *NGROUP),
                        Mat<double>(DIFF, *NGROUP),    zavok::ftn::Vec<double>(THETA),
                        Mat<double>(THETAOFFSET, ld),  Mat<double>(Z, ld),
                        Mat<double>(XTRUE, ld)};
  zavok::samplezg(a, nperson, zavok::ftn::low16(*NITEM), zavok::ftn::low16(*NGROUP), GROUPSIZE,
                  zavok::ftn::flag(*IMPUTE), check_cells);
}

}  // namespace zavok

extern "C" void SAMPLEZG(double* RESPONSE, double* OBSERVED, double* RRDESIGN, double* DISCR,
                         double* DIFF, double* THETA, double* THETAOFFSET, int32_t* NPERSON,
                         int32_t* NITEM, int32_t* NGROUP, double* GROUPSIZE, double* Z,
                         double* XTRUE, int8_t* IMPUTE) {
  zavok::platform::entry_point("SAMPLEZG", [&] {
    using namespace zavok;
    // Items and groups count in 16 bits.
    const int32_t np = *NPERSON;
    const int64_t items = std::max<int16_t>(ftn::low16(*NITEM), 0);
    const int64_t groups = std::max<int16_t>(ftn::low16(*NGROUP), 0);
    require_finite("SAMPLEZG", "DISCR", DISCR, Extent::block(groups, items, *NGROUP));
    require_finite("SAMPLEZG", "DIFF", DIFF, Extent::block(groups, items, *NGROUP));
    require_finite("SAMPLEZG", "THETA", THETA, Extent::vector(np));
    require_finite("SAMPLEZG", "THETAOFFSET", THETAOFFSET, Extent::matrix(np, items));
    require_dichotomous_design("SAMPLEZG", RRDESIGN, np, items);
    zavok::SAMPLEZG(RESPONSE, OBSERVED, RRDESIGN, DISCR, DIFF, THETA, THETAOFFSET, NPERSON, NITEM,
                    NGROUP, GROUPSIZE, Z, XTRUE, IMPUTE, *NPERSON, true);
  });
}
