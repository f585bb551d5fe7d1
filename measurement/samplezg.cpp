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

#include <cstdint>

#include "driver/draws.hpp"
#include "driver/phi.hpp"
#include "driver/zavok.h"
#include "platform/fortran.hpp"
#include "platform/random.hpp"
#include "platform/row_checks.hpp"
#include "platform/terminal_error.hpp"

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

// Every visited observed cell has a true response of 0 or 1: the recorded
// answer of an unmarked cell, the value XTRUE holds for a marked cell whose
// answer is not drawn behind (a drawn one is 0 or 1).  Checked over all
// cells before any is written.
void require_binary_cells(const Arrays& a, const Design& design, int16_t nitem, int16_t ngroup,
                          const double* groupsize) {
  for (int32_t l = 1; l <= nitem; ++l) {
    ftn::GroupWalk walk(groupsize);
    for (int32_t g = 1; g <= ngroup; ++g) {
      const ftn::Rows rows = ftn::cut16(walk.next());
      for (int32_t j = rows.first; j <= rows.last; ++j) {
        if (int16(a.observed(j, l)) != 1) continue;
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
              const double* groupsize, bool impute) {
  if (nitem < 1 || ngroup < 1) return;
  require_group_rows("SAMPLEZG", "GROUPSIZE", groupsize, ngroup, nperson, true);
  const Design design(a.rrdesign, nperson);
  require_binary_cells(a, design, nitem, ngroup, groupsize);
  platform::Generator& gen = platform::thread_generator();

  for (int32_t l = 1; l <= nitem; ++l) {
    ftn::GroupWalk walk(groupsize);
    for (int32_t g = 1; g <= ngroup; ++g) {
      const ftn::Rows rows = ftn::cut16(walk.next());
      const double discr = a.discr(g, l);
      const double diff = a.diff(g, l);
      for (int32_t j = rows.first; j <= rows.last; ++j) {
        const double eta = (a.theta(j) - a.offset(j, l)) * discr - diff;
        const double P = PHI(eta);

        double x;
        if (int16(a.rrdesign(j, l)) == 1) {
          const int16_t y = int16(a.response(j, l));
          if (design.draws(y)) a.xtrue(j, l) = design.true_response(y, P, gen.uniform());
          x = a.xtrue(j, l);
        } else {
          x = a.response(j, l);
          a.xtrue(j, l) = x;
        }

        // Probability of the latent response under the truncation that the
        // true response gives: Z > 0 for 1, Z < 0 for 0.
        const int16_t truth = int16(x);
        double c = 0.0;
        if (truth == 1) {
          c = (1.0 - P) + P * gen.uniform();
        } else if (truth == 0) {
          c = (1.0 - P) * gen.uniform();
        }

        if (int16(a.observed(j, l)) == 1) {
          a.z(j, l) = eta + inverse_phi(clamp_probability(c));
        } else if (impute) {
          const double zjl = eta + gen.normal();
          const double imputed = zjl > 0.0 ? 1.0 : 0.0;
          a.z(j, l) = zjl;
          a.response(j, l) = imputed;
          a.xtrue(j, l) = imputed;
        } else {
          a.z(j, l) = 0.0;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zavok

extern "C" void SAMPLEZG(double* RESPONSE, double* OBSERVED, double* RRDESIGN, double* DISCR,
                         double* DIFF, double* THETA, double* THETAOFFSET, int32_t* NPERSON,
                         int32_t* NITEM, int32_t* NGROUP, double* GROUPSIZE, double* Z,
                         double* XTRUE, int8_t* IMPUTE) {
  using zavok::ftn::Mat;
  const int32_t nperson = *NPERSON;
  const int64_t ld = nperson;
  const zavok::Arrays a{Mat<double>(RESPONSE, ld),     Mat<double>(OBSERVED, ld),
                        Mat<double>(RRDESIGN, ld + 3), Mat<double>(DISCR, *NGROUP),
                        Mat<double>(DIFF, *NGROUP),    zavok::ftn::Vec<double>(THETA),
                        Mat<double>(THETAOFFSET, ld),  Mat<double>(Z, ld),
                        Mat<double>(XTRUE, ld)};
  zavok::samplezg(a, nperson, zavok::ftn::low16(*NITEM), zavok::ftn::low16(*NGROUP), GROUPSIZE,
                  zavok::ftn::flag(*IMPUTE));
}
