// SAMPLETESTLET: the person-specific testlet effects and their variance.
//
// Testlet c is a run of consecutive dichotomous items whose latent responses
// share the effect u(j,c) of person j:
//   Z(j,k) = DISCR(g,k) * (THETA(j) - u(j,c)) - DIFF(g,k) + e,  e ~ N(0,1),
// so r(j,k) = DISCR(g,k) * THETA(j) - Z(j,k) - DIFF(g,k) = DISCR(g,k) * u - e.
// With the prior u ~ N(0, TESTLETVAR) the full conditional of u is normal
// with precision P = 1/TESTLETVAR + sum_k w * DISCR^2 and mean S/P,
// S = sum_k w * DISCR * r(j,k), w the cell weight (1 with IMPUTE set, else
// OBSERVED, which leaves out the cells that have no latent response).  The
// data enter through the latent responses only, so every person of a
// testlet of three items or more is drawn, whatever the testlet score: a
// person who answers all items 0 or all 1 has a proper normal conditional
// too, and one with every item missing (IMPUTE clear) draws from the prior.
// A testlet of two items or fewer carries no effect (u = 0).
//
// The effects of every testlet are centred over all persons and copied into
// the THETAOFFSET columns of its items.  The variance is then drawn from its
// conditional given the effects under the prior p(V) proportional to 1/V:
// with n effects, p(V | u) ~ V^(-n/2 - 1) exp(-SS / 2V), that is
// V = SS / X, X ~ chi-square(n).  Only the effects of testlets of three
// items or more are draws from N(0, V), so only they make up SS and n:
// counting the fixed zeros of a smaller testlet would add NPERSON
// observations at exactly 0 and drag V towards 0.  When no testlet has
// three items, nothing depends on V, and SS and n run over every effect so
// that the draw stays defined.
//
// RESPONSE is not read: the testlet score decides nothing.

#include <cmath>
#include <cstdint>

#include "platform/row_checks.hpp"
#include "measurement/measurement.hpp"
#include "platform/fortran.hpp"
#include "platform/random.hpp"
#include "platform/terminal_error.hpp"

namespace zavok {
namespace {

using ftn::flag;
using ftn::low16;
using ftn::Mat;
using ftn::Rows;
using ftn::Vec;

constexpr const char* kRoutine = "SAMPLETESTLET";

}  // namespace

// The preconditions whose breach would read or write outside the arrays, or
// stop the variance draw after the effects were already written.
void require_testlet_layout(const char* routine, int32_t nperson, int32_t nitem,
                            int32_t ntestlet, const int32_t* sizes) {
  const int16_t testlets = low16(ntestlet);
  const int64_t df = static_cast<int64_t>(nperson) * ntestlet;
  if (nperson < 1 || ntestlet < 1 || df > INT32_MAX) {
    platform::terminal_error(routine,
                             "NPERSON = %d, NTESTLET = %d: both must be at least 1, and their "
                             "product (the degrees of freedom of the variance) a 32-bit count",
                             nperson, ntestlet);
  }
  int64_t last = 0;
  for (int32_t c = 1; c <= testlets; ++c) {
    if (sizes[c - 1] < 0) {
      platform::terminal_error(routine, "TESTLETSIZE(%d) = %d: a testlet cannot hold a negative "
                               "number of items", c, sizes[c - 1]);
    }
    last += sizes[c - 1];
    if (last > nitem) {
      platform::terminal_error(routine, "TESTLETSIZE(%d) = %d: testlet %d ends at item %lld, "
                               "beyond NITEM = %d", c, sizes[c - 1], c,
                               static_cast<long long>(last), nitem);
    }
  }
}

namespace {

struct Testlets {
  Mat<const double> z, discr, diff, observed;
  Vec<const double> theta;
  const double* groupsize;
  int32_t nperson;
  int16_t groups, testlets;
  bool impute;
  Vec<const int32_t> size;
  Mat<double> effect, offset;
};

// A testlet of two items or fewer carries no effect.
bool carries_effect(const Testlets& t, int32_t c) { return t.size(c) >= 3; }

// Draws u(j,c) for every person of group g, items k = first..last of the
// testlet, or sets it to 0 when the testlet carries no effect.
void draw_group(const Testlets& t, int32_t c, int32_t first, int32_t last, int32_t g, Rows rows,
                double prior_precision, platform::Generator& gen) {
  if (!carries_effect(t, c)) {
    for (int32_t j = rows.first; j <= rows.last; ++j) t.effect(j, c) = 0.0;
    return;
  }
  for (int32_t j = rows.first; j <= rows.last; ++j) {
    double precision = prior_precision;
    double s = 0.0;
    const double theta = t.theta(j);
    for (int32_t k = first; k <= last; ++k) {
      const double a = t.discr(g, k);
      const double wa = t.impute ? a : t.observed(j, k) * a;
      precision = precision + wa * a;
      s = s + wa * ((a * theta - t.z(j, k)) - t.diff(g, k));
    }
    // A TESTLETVAR of 0 makes the precision infinite: sqrt(1/P) and S/P are
    // then exactly 0, and so is the effect.
    t.effect(j, c) = std::sqrt(1.0 / precision) * gen.normal() + s / precision;
  }
}

void sample_testlets(const Testlets& t, double* testletvar, int32_t ntestlet) {
  platform::Generator& gen = platform::thread_generator();
  const double prior_precision = 1.0 / *testletvar;
  const double persons = static_cast<double>(t.nperson);

  int32_t last = 0;
  for (int32_t c = 1; c <= t.testlets; ++c) {
    last = last + t.size(c);
    const int32_t first = last - t.size(c) + 1;

    ftn::GroupWalk walk(t.groupsize);
    for (int32_t g = 1; g <= t.groups; ++g) {
      draw_group(t, c, first, last, g, ftn::cut16(walk.next()), prior_precision, gen);
    }

    // Centre over every person, also those outside every group, whose
    // effects no step draws.
    double* u = t.effect.col(c);
    double sum = 0.0;
    for (int32_t j = 0; j < t.nperson; ++j) sum = sum + u[j];
    const double mean = sum / persons;
    for (int32_t j = 0; j < t.nperson; ++j) u[j] = u[j] - mean;

    for (int32_t k = first; k <= last; ++k) {
      double* o = t.offset.col(k);
      for (int32_t j = 0; j < t.nperson; ++j) o[j] = u[j];
    }
  }

  // TESTLETVAR | u: the sum of squares of the effects that are draws from
  // N(0, TESTLETVAR) over a chi-square deviate with as many degrees of
  // freedom (the product in 32-bit integers).
  int32_t drawn = 0;
  for (int32_t c = 1; c <= ntestlet; ++c) drawn = drawn + (carries_effect(t, c) ? 1 : 0);
  const bool every = drawn == 0;
  double ss = 0.0;
  for (int32_t c = 1; c <= ntestlet; ++c) {
    if (!every && !carries_effect(t, c)) continue;
    const double* u = t.effect.col(c);
    for (int32_t j = 0; j < t.nperson; ++j) ss = ss + u[j] * u[j];
  }
  const int32_t df = t.nperson * (every ? ntestlet : drawn);
  *testletvar = ss / gen.chi_square(static_cast<double>(df));
}

}  // namespace

// NITEM is read only to refuse testlets that run past the last item.
void SAMPLETESTLET(double* /*RESPONSE: not read*/, double* Z, double* THETA, double* DISCR,
                   double* DIFF, int32_t* NPERSON, int32_t* NGROUP, int32_t* NITEM,
                   int32_t* NTESTLET, double* GROUPSIZE, int32_t* TESTLETSIZE, double* TESTLETVAR,
                   double* TESTLETEFF, double* THETAOFFSET, double* OBSERVED, int8_t* IMPUTE,
                   int64_t observed_ld) {
  const int32_t np = *NPERSON;
  const Testlets t{Mat<const double>(Z, np),
                   Mat<const double>(DISCR, *NGROUP),
                   Mat<const double>(DIFF, *NGROUP),
                   Mat<const double>(OBSERVED, observed_ld),
                   Vec<const double>(THETA),
                   GROUPSIZE,
                   np,
                   low16(*NGROUP),
                   low16(*NTESTLET),
                   flag(*IMPUTE),
                   Vec<const int32_t>(TESTLETSIZE),
                   Mat<double>(TESTLETEFF, np),
                   Mat<double>(THETAOFFSET, np)};
  require_testlet_layout(kRoutine, np, *NITEM, *NTESTLET, TESTLETSIZE);
  require_group_rows(kRoutine, "GROUPSIZE", GROUPSIZE, t.groups, np, true);
  sample_testlets(t, TESTLETVAR, *NTESTLET);
}

void SAMPLETESTLET(double* RESPONSE, double* Z, double* THETA, double* DISCR, double* DIFF,
                   int32_t* NPERSON, int32_t* NGROUP, int32_t* NITEM, int32_t* NTESTLET,
                   double* GROUPSIZE, int32_t* TESTLETSIZE, double* TESTLETVAR,
                   double* TESTLETEFF, double* THETAOFFSET, double* OBSERVED, int8_t* IMPUTE) {
  SAMPLETESTLET(RESPONSE, Z, THETA, DISCR, DIFF, NPERSON, NGROUP, NITEM, NTESTLET, GROUPSIZE,
                TESTLETSIZE, TESTLETVAR, TESTLETEFF, THETAOFFSET, OBSERVED, IMPUTE, *NPERSON);
}

}  // namespace zavok
