// SAMPLEITEM: parameters of dichotomous items.
//
// Model: Z(j,l) = a (THETA(j) - OFFSET(j,l)) - b + e in measurement group g,
// with (a, b) = (DISCR(g,l), DIFF(g,l)).  With two or more groups the group
// parameters of item l share the prior a ~ N(DISCRMEAN(l), DISCRVAR(l)),
// b ~ N(DIFFMEAN(l), DIFFVAR(l)), whose hyper-parameters are drawn first from
// the current group parameters; with one group the prior is nearly flat
// (variance 100000).  Then, group by group and item by item, (a, b) is drawn
// from its bivariate normal conditional: with effective abilities
// t = THETA - OFFSET (times OBSERVED when IMPUTE is clear),
//   precision A = [ sum t^2 + 1/DISCRVAR   -sum t        ]
//                 [ -sum t                 n + 1/DIFFVAR ],
//   mean      V r, V = A^-1,  r = (sum t Z + DISCRMEAN/DISCRVAR,
//                                  -sum Z + DIFFMEAN/DIFFVAR).

#include <cmath>
#include <cstdint>

#include "driver/zavok.h"
#include "platform/dense.hpp"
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

// Single-precision constants, widened.
constexpr double kRateFloor = 0.009999999776482582;       // 0.01: prior rate of the precisions
constexpr double kVarianceFloor = 9.999999747378752e-05;  // 1e-4: added to a smaller variance
constexpr double kFlatVariance = 100000.0;                // the one-group prior
constexpr double kDiscrCap = 5.0;
constexpr double kLastRedraw = 100.0;  // redraws while the counter is at most this: 101

struct Arrays {
  Mat<double> z;
  Vec<double> theta;
  Mat<double> offset;
  Vec<double> groupsize;
  Mat<double> discr, diff;
  Vec<double> discrvar, diffvar;
  Mat<double> observed;
  Vec<double> discrmean, diffmean;
  Mat<double> itemdev;
};

// The standardised draw z of a normal law with mean m and standard
// deviation s truncated below at 0, by inversion of one uniform deviate U:
// z = Phi^-1(u), u = U (1 - q) + q, q = 1 - PHI(m/s).
//
// u leaves the open interval of Phi^-1 when PHI(m/s) has saturated at 0 (m
// more than about 5.4 s below 0) and also when U lies within a few ulps of 1
// and PHI(m/s) <= 0.5 (u then rounds up to 1).  There the same U is mapped on
// the mirrored lower tail, in double precision: z = -Phi^-1((1 - U) Phi(m/s)),
// the law truncated at 0 as intended; once that probability underflows too
// (m/s below about -37) the normal tail beyond alpha = -m/s is exponential
// with rate alpha to within 1/alpha^2, and z = alpha - log(1 - U) / alpha.
double truncated_at_zero(double m, double s, double U) {
  const double q = 1.0 - PHI(m / s);
  const double u = U * (1.0 - q) + q;
  if (!(u >= 1.0)) return inverse_phi(u);
  const double lower = m / s;
  const double tail = (1.0 - U) * platform::normal_cdf(lower);
  if (tail > 0.0) return -inverse_phi(tail);
  const double alpha = -lower;
  return alpha - std::log(1.0 - U) / alpha;
}

// Hyper-parameters of every item from the group parameters, two or more
// groups.  Draws per item: gamma, gamma, uniform, normal.
void draw_hyper_several(const Arrays& a, int32_t nitem, int32_t ngroup,
                        platform::Generator& gen) {
  const double G = static_cast<double>(ngroup);
  const double shape = G * 0.5 + 1.0;
  for (int32_t l = 1; l <= nitem; ++l) {
    double sum_a = 0.0, sum_b = 0.0;
    for (int32_t g = 1; g <= ngroup; ++g) {
      sum_a += a.discr(g, l);
      sum_b += a.diff(g, l);
    }
    const double m_a = sum_a / G;
    const double m_b = sum_b / G;
    double ss_a = 0.0, ss_b = 0.0;
    for (int32_t g = 1; g <= ngroup; ++g) {
      const double da = a.discr(g, l) - m_a;
      const double db = a.diff(g, l) - m_b;
      ss_a += da * da;
      ss_b += db * db;
    }

    // Precisions ~ Gamma(G/2 + 1, rate S/2 + 0.01), as unit-scale deviates
    // scaled by 1/rate.
    double prec_a = gen.gamma(shape);
    platform::scale_vector(1, 1.0 / (ss_a * 0.5 + kRateFloor), &prec_a);
    double prec_b = gen.gamma(shape);
    platform::scale_vector(1, 1.0 / (ss_b * 0.5 + kRateFloor), &prec_b);
    double var_a = 1.0 / prec_a;
    const double var_b = 1.0 / prec_b;
    if (var_a < kVarianceFloor) var_a = var_a + kVarianceFloor;
    a.discrvar(l) = var_a;
    a.diffvar(l) = var_b < kVarianceFloor ? var_b + kVarianceFloor : var_b;

    const double s = std::sqrt(a.discrvar(l) / G);
    a.discrmean(l) = s * truncated_at_zero(m_a, s, gen.uniform()) + m_a;
    a.diffmean(l) = gen.normal() * std::sqrt(a.diffvar(l) / G) + m_b;
  }
}

// Identification on the hyper-means: rule 4 scales the mean discriminations
// to a geometric mean of 1 (the exponent -1/NITEM formed in single precision)
// and centres the mean difficulties; rule 5 only centres.
void identify_means(const Arrays& a, int32_t nitem, int16_t rule) {
  if (rule == 4) {
    double p = 1.0;
    for (int32_t l = 1; l <= nitem; ++l) p *= a.discrmean(l);
    const double e = static_cast<double>(-1.0f / static_cast<float>(nitem));
    const double f = std::pow(p, e);
    for (int32_t l = 1; l <= nitem; ++l) a.discrmean(l) *= f;
  }
  if (rule == 4 || rule == 5) {
    double sum = 0.0;
    for (int32_t l = 1; l <= nitem; ++l) sum += a.diffmean(l);
    const double centre = sum / static_cast<double>(nitem);
    for (int32_t l = 1; l <= nitem; ++l) a.diffmean(l) -= centre;
  }
}

// The one-group prior: variances 100000 and one common mean of each kind,
// the mean discrimination a normal draw truncated below at one prior
// standard deviation under the item average.  Draws: uniform, normal.
void draw_hyper_one(const Arrays& a, int32_t nitem, platform::Generator& gen) {
  for (int32_t l = 1; l <= nitem; ++l) {
    a.discrvar(l) = kFlatVariance;
    a.diffvar(l) = kFlatVariance;
  }
  const double q = static_cast<double>(1.0f - platform::normal_cdf_single(1.0f));
  const double z = inverse_phi(gen.uniform() * (1.0 - q) + q);
  double sum_a = 0.0;
  for (int32_t l = 1; l <= nitem; ++l) sum_a += a.discr(1, l);
  const double discrmean = std::sqrt(kFlatVariance) * z + sum_a / static_cast<double>(nitem);
  for (int32_t l = 1; l <= nitem; ++l) a.discrmean(l) = discrmean;

  const double e = gen.normal();
  double sum_b = 0.0;
  for (int32_t l = 1; l <= nitem; ++l) sum_b += a.diff(1, l);
  const double diffmean = e * std::sqrt(kFlatVariance) + sum_b / static_cast<double>(nitem);
  for (int32_t l = 1; l <= nitem; ++l) a.diffmean(l) = diffmean;
}

// Length of the effective-ability vector of a group: its size truncated and
// taken as a 16-bit count, 0 when negative.
int32_t vector_length(double size) {
  const int16_t n = ftn::int16(size);
  return n > 0 ? n : 0;
}

// The pair (DISCR(g,l), DIFF(g,l)) of every group and item.
void draw_pairs(const Arrays& a, int32_t nitem, int32_t ngroup, bool impute,
                platform::Generator& gen) {
  const bool several = ngroup >= 2;
  const double flat_precision = 1.0 / kFlatVariance;
  ftn::GroupWalk walk(a.groupsize.data());
  for (int32_t g = 1; g <= ngroup; ++g) {
    const ftn::Rows rows = walk.next();
    const int32_t len = vector_length(a.groupsize(g));
    for (int32_t l = 1; l <= nitem; ++l) {
      // Sufficient statistics: over the effective-ability vector (rows
      // first .. first + len - 1) and over the rows of the group.
      double tt = 0.0, st = 0.0, tz = 0.0;
      for (int32_t k = 0; k < len; ++k) {
        const int32_t j = rows.first + k;
        double t = a.theta(j) - a.offset(j, l);
        if (!impute) t *= a.observed(j, l);
        tt += t * t;
        st += t;
        tz += t * a.z(j, l);
      }
      double zsum = 0.0, nobs = 0.0;
      for (int32_t j = rows.first; j <= rows.last; ++j) {
        zsum += a.z(j, l);
        if (!impute) nobs += a.observed(j, l);
      }
      const double n = impute ? a.groupsize(g) : nobs;

      const double prior_a = several ? 1.0 / a.discrvar(l) : flat_precision;
      const double prior_b = several ? 1.0 / a.diffvar(l) : flat_precision;
      const double A[4] = {tt + prior_a, -st, -st, n + prior_b};
      double V[4];
      platform::invert(2, A, V);
      const double r[2] = {tz + a.discrmean(l) / a.discrvar(l),
                           -zsum + a.diffmean(l) / a.diffvar(l)};
      double mu[2];
      platform::matrix_vector(2, 2, V, r, mu);
      V[1] = V[2];
      double R[4];
      // V inverts a positive definite A; rounding of a nearly singular A
      // can leave it slightly indefinite.
      platform::cholesky_upper_semidefinite(2, V, R);

      double row[2];
      gen.multivariate_normal_row(2, R, row);
      double discr = mu[0] + row[0];
      double diff = mu[1] + row[1];
      // A negative discrimination is redrawn, pair and all, at most 101 times.
      for (double k = 0.0; discr < 0.0 && k <= kLastRedraw; k += 1.0) {
        gen.multivariate_normal_row(2, R, row);
        discr = mu[0] + row[0];
        diff = mu[1] + row[1];
      }

      if (several) {
        if (discr > kDiscrCap) discr = kDiscrCap;
        const double dev_a = a.discrmean(l) - mu[0];
        const double dev_b = a.diffmean(l) - mu[1];
        a.itemdev(l, 1) += A[0] * (dev_a * dev_a);
        a.itemdev(l, 2) += A[3] * (dev_b * dev_b);
      }
      a.discr(g, l) = discr;
      a.diff(g, l) = diff;
    }
  }
}

// With two or more groups the rows come from the host's sizes: both the
// group's rows and its effective-ability vector must lie within the persons.
void require_rows(const Arrays& a, int32_t nperson, int32_t ngroup) {
  ftn::GroupWalk walk(a.groupsize.data());
  for (int32_t g = 1; g <= ngroup; ++g) {
    const ftn::Rows rows = walk.next();
    const int32_t len = vector_length(a.groupsize(g));
    const ftn::Rows vector{rows.first, rows.first + (len - 1)};
    for (const ftn::Rows& r : {rows, vector}) {
      require_rows_within("SAMPLEITEM", "GROUPSIZE", g, a.groupsize(g), r, nperson);
    }
  }
}

void sampleitem(const Arrays& a, int32_t nperson, int32_t nitem, int32_t ngroup, bool impute,
                int16_t identrule) {
  if (ngroup < 1) {
    platform::terminal_error("SAMPLEITEM", "NGROUP = %d: at least one measurement group is needed",
                             ngroup);
  }
  if (ngroup >= 2) require_rows(a, nperson, ngroup);
  platform::Generator& gen = platform::thread_generator();

  for (int32_t l = 1; l <= nitem; ++l) {
    a.itemdev(l, 1) = 0.0;
    a.itemdev(l, 2) = 0.0;
  }
  if (ngroup >= 2) {
    draw_hyper_several(a, nitem, ngroup, gen);
    identify_means(a, nitem, identrule);
  } else {
    draw_hyper_one(a, nitem, gen);
    a.groupsize(1) = static_cast<double>(nperson);
  }
  draw_pairs(a, nitem, ngroup, impute, gen);
}

}  // namespace
}  // namespace zavok

namespace zavok {

// The same with the leading dimension of OBSERVED given (0 for one column
// that serves every item).
void SAMPLEITEM(double* Z, double* THETA, double* THETAOFFSET, int32_t* NPERSON, int32_t* NITEM,
                int32_t* NGROUP, double* GROUPSIZE, double* DISCR, double* DIFF, double* DISCRVAR,
                double* DIFFVAR, double* OBSERVED, int8_t* IMPUTE, int16_t* /*ITER: not read*/,
                int16_t* IDENTRULE, double* DISCRMEAN, double* DIFFMEAN, double* ITEMDEV,
                int64_t observed_ld) {
  using zavok::ftn::Mat;
  using zavok::ftn::Vec;
  const int32_t nperson = *NPERSON;
  const int32_t nitem = *NITEM;
  const int32_t ngroup = *NGROUP;
  const zavok::Arrays a{Mat<double>(Z, nperson),     Vec<double>(THETA),
                        Mat<double>(THETAOFFSET, nperson), Vec<double>(GROUPSIZE),
                        Mat<double>(DISCR, ngroup),  Mat<double>(DIFF, ngroup),
                        Vec<double>(DISCRVAR),       Vec<double>(DIFFVAR),
                        Mat<double>(OBSERVED, observed_ld), Vec<double>(DISCRMEAN),
                        Vec<double>(DIFFMEAN),       Mat<double>(ITEMDEV, nitem)};
  zavok::sampleitem(a, nperson, nitem, ngroup, zavok::ftn::flag(*IMPUTE), *IDENTRULE);
}

}  // namespace zavok

extern "C" void SAMPLEITEM(double* Z, double* THETA, double* THETAOFFSET, int32_t* NPERSON,
                           int32_t* NITEM, int32_t* NGROUP, double* GROUPSIZE, double* DISCR,
                           double* DIFF, double* DISCRVAR, double* DIFFVAR, double* OBSERVED,
                           int8_t* IMPUTE, int16_t* ITER /* not read */, int16_t* IDENTRULE,
                           double* DISCRMEAN, double* DIFFMEAN, double* ITEMDEV) {
  zavok::platform::entry_point("SAMPLEITEM", [&] {
    using namespace zavok;
    const int32_t np = *NPERSON, ni = *NITEM, ng = *NGROUP;
    require_finite("SAMPLEITEM", "Z", Z, Extent::matrix(np, ni));
    require_finite("SAMPLEITEM", "THETA", THETA, Extent::vector(np));
    require_finite("SAMPLEITEM", "THETAOFFSET", THETAOFFSET, Extent::matrix(np, ni));
    require_finite("SAMPLEITEM", "DISCR", DISCR, Extent::matrix(ng, ni));
    require_finite("SAMPLEITEM", "DIFF", DIFF, Extent::matrix(ng, ni));
    if (!ftn::flag(*IMPUTE)) {
      require_finite("SAMPLEITEM", "OBSERVED", OBSERVED, Extent::matrix(np, ni));
    }
    zavok::SAMPLEITEM(Z, THETA, THETAOFFSET, NPERSON, NITEM, NGROUP, GROUPSIZE, DISCR, DIFF,
                      DISCRVAR, DIFFVAR, OBSERVED, IMPUTE, ITER, IDENTRULE, DISCRMEAN, DIFFMEAN,
                      ITEMDEV, *NPERSON);
  });
}
