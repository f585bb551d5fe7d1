// SAMPLEDISCR: discriminations of the graded response model.
//
// Given Z, the discrimination of item l in group g is the slope of a
// regression through the origin of Z(.,l) on THETA over the persons of the
// group, with a normal prior N(m(l), DISCRVAR(l)).  With two or more groups
// the prior variance is drawn as a scaled inverse chi-square from the spread
// of the group discriminations, and the prior mean from the normal around
// their average truncated below at 0.

#include <cmath>
#include <cstdint>

#include "driver/zavok.h"
#include "measurement/measurement.hpp"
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

using ftn::Mat;
using ftn::Vec;

constexpr const char* kRoutine = "SAMPLEDISCR";
constexpr double kVarianceFloor = 0.009999999776482582;  // single-precision 0.01
constexpr double kVarianceCap = 100.0;
constexpr double kOneGroupVariance = 100000.0;
constexpr double kRedrawBudget = 100.0;
constexpr double kDiscrCap = 5.0;

// Persons of group g: rows first to first + count - 1, count being the size
// truncated and taken as a 16-bit integer (0 when negative).
struct GroupPersons {
  int32_t first;
  int32_t count;
};

GroupPersons persons_of(ftn::GroupWalk& walk, double size) {
  const int16_t n = ftn::int16(size);
  return {walk.next().first, n > 0 ? n : 0};
}

void require_group_persons(int32_t ngroup, const double* groupsize, int32_t nperson) {
  ftn::GroupWalk walk(groupsize);
  for (int32_t g = 1; g <= ngroup; ++g) {
    const GroupPersons p = persons_of(walk, groupsize[g - 1]);
    require_rows_within(kRoutine, "GROUPSIZE", g, groupsize[g - 1], {p.first, p.first + p.count - 1}, nperson);
  }
}

// A draw from the normal with mean abar and standard deviation s truncated
// below at 0, by inversion: u = U*(1 - q) + q with q = 1 - PHI(abar/s).  When
// PHI(abar/s) is 0 (abar more than about 5.4 standard deviations below 0) or
// u rounds to 1, u has left the open interval; the same deviate is then
// carried through the upper tail in double precision,
// 1 - Phi(z) = (1 - U)*Phi(abar/s), so the draw still lies above abar and
// above 0.  Beyond the range of Phi in double precision the tail is
// exponential: z - alpha ~ Exp(alpha) with alpha = -abar/s.
double truncated_prior_mean(double abar, double s, double u_deviate) {
  const double p = PHI(abar / s);
  const double q = 1.0 - p;
  const double u = u_deviate * (1.0 - q) + q;
  if (u < 1.0) return s * inverse_phi(u) + abar;
  const double tail = platform::normal_cdf(abar / s);
  if (tail > 1e-300) return abar - s * inverse_phi((1.0 - u_deviate) * tail);
  const double alpha = -abar / s;
  return s * (-std::log1p(-u_deviate)) / alpha;
}

void sample_discr(Mat<const double> z, Vec<const double> theta, int32_t nperson, int32_t nitem,
                  int32_t ngroup, double* groupsize, double& rejectcount, Mat<double> discr,
                  Vec<double> discrvar, Vec<double> aux) {
  if (nperson < 0) {
    platform::terminal_error(kRoutine, "NPERSON = %d must not be negative", nperson);
  }
  if (ngroup >= 2) require_group_persons(ngroup, groupsize, nperson);

  platform::Generator& gen = platform::thread_generator();
  platform::Work<double> prior_mean(static_cast<std::size_t>(nitem > 0 ? nitem : 0), 1.0);
  const Vec<double> m(prior_mean.data());

  if (ngroup >= 2) {
    const double groups = static_cast<double>(ngroup);
    for (int32_t l = 1; l <= nitem; ++l) {
      double sum = 0.0;
      for (int32_t g = 1; g <= ngroup; ++g) sum += discr(g, l);
      const double abar = sum / groups;
      const double r = gen.chi_square(groups);
      double ss = 0.0;
      for (int32_t g = 1; g <= ngroup; ++g) {
        const double d = discr(g, l) - abar;
        ss += d * d;
      }
      double v = ss / r;
      if (v < kVarianceFloor) {
        v = v + kVarianceFloor;
      } else if (v > kVarianceCap) {
        v = kVarianceCap;
      }
      discrvar(l) = v;
      const double s = std::sqrt(discrvar(l) / groups);
      m(l) = truncated_prior_mean(abar, s, gen.uniform());
    }
  } else {
    if (ngroup == 1) groupsize[0] = static_cast<double>(nperson);
    for (int32_t l = 1; l <= nitem; ++l) discrvar(l) = kOneGroupVariance;
  }

  ftn::GroupWalk walk(groupsize);
  for (int32_t g = 1; g <= ngroup; ++g) {
    const GroupPersons persons = persons_of(walk, groupsize[g - 1]);
    const int64_t last = int64_t{persons.first} + persons.count - 1;
    for (int32_t l = 1; l <= nitem; ++l) {
      double tt = 0.0, tz = 0.0;
      for (int64_t j = persons.first; j <= last; ++j) {
        tt += theta(j) * theta(j);
        tz += theta(j) * z(j, l);
      }
      const double q = 1.0 / discrvar(l) + tt;
      const double s = m(l) / discrvar(l) + tz;
      const double sd = std::sqrt(1.0 / q), mean = s / q;
      double d = gen.normal() * sd + mean;
      while (d < 0.0 && rejectcount <= kRedrawBudget) {
        d = gen.normal() * sd + mean;
        rejectcount = rejectcount + 1.0;
      }
      if (ngroup >= 2) {
        if (d > kDiscrCap) d = kDiscrCap;
      } else if (d > kDiscrCap) {
        d = 1.0;
      }
      if (d < 0.0) d = 1.0;
      discr(g, l) = d;
    }
    // With one group AUX is cleared after every item; clearing it once after
    // the items leaves the same zeros.
    if (ngroup == 1 && nitem >= 1) {
      for (int32_t l = 1; l <= nitem; ++l) aux(l) = 0.0;
    }
  }
}

}  // namespace
}  // namespace zavok

namespace zavok::chain {

void SAMPLEDISCR(double* Z, double* THETA, int32_t* NPERSON, int32_t* NITEM, int32_t* NGROUP,
                 double* GROUPSIZE, double* REJECTCOUNT, double* DISCR, double* DISCRVAR,
                 double* AUX) {
  const int32_t nperson = *NPERSON, ngroup = *NGROUP;
  sample_discr(Mat<const double>(Z, nperson), Vec<const double>(THETA), nperson, *NITEM, ngroup,
               GROUPSIZE, *REJECTCOUNT, Mat<double>(DISCR, ngroup), Vec<double>(DISCRVAR),
               Vec<double>(AUX));
}

}  // namespace zavok::chain

extern "C" void SAMPLEDISCR(double* Z, double* THETA, int32_t* NPERSON, int32_t* NITEM,
                            int32_t* NGROUP, double* GROUPSIZE, double* REJECTCOUNT, double* DISCR,
                            double* DISCRVAR, double* AUX) {
  zavok::platform::entry_point("SAMPLEDISCR", [&] {
    using namespace zavok;
    const int32_t np = *NPERSON, ni = *NITEM, ng = *NGROUP;
    require_finite("SAMPLEDISCR", "Z", Z, Extent::matrix(np, ni));
    require_finite("SAMPLEDISCR", "THETA", THETA, Extent::vector(np));
    require_finite("SAMPLEDISCR", "DISCR", DISCR, Extent::matrix(ng, ni));
    require_finite("SAMPLEDISCR", "REJECTCOUNT", REJECTCOUNT, Extent::vector(1));
    chain::SAMPLEDISCR(Z, THETA, NPERSON, NITEM, NGROUP, GROUPSIZE, REJECTCOUNT, DISCR, DISCRVAR,
                       AUX);
  });
}
