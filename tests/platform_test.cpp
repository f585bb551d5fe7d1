// The platform layer and the shared Fortran semantics.

#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/dense.hpp"
#include "platform/draws.hpp"
#include "platform/fortran.hpp"
#include "platform/normal_distribution.hpp"
#include "platform/phi.hpp"
#include "platform/random.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

using platform::Generator;
using platform::thread_generator;

TEST(Fortran, IntTruncatesAndMapsTheUnrepresentableToMinInt) {
  EXPECT_EQ(ftn::INT(3.9), 3);
  EXPECT_EQ(ftn::INT(-3.9), -3);
  EXPECT_EQ(ftn::INT(-0.5), 0);
  EXPECT_EQ(ftn::INT(2147483647.0), 2147483647);
  EXPECT_EQ(ftn::INT(2147483648.0), INT32_MIN);
  EXPECT_EQ(ftn::INT(-2147483648.9), INT32_MIN);
  EXPECT_EQ(ftn::INT(-2147483649.0), INT32_MIN);
  EXPECT_EQ(ftn::INT(kNaN), INT32_MIN);
  EXPECT_EQ(ftn::INT(INFINITY), INT32_MIN);
}

TEST(Fortran, LowBitsAreSigned) {
  EXPECT_EQ(ftn::int16(65539.0), 3);
  EXPECT_EQ(ftn::int16(65545.0), 9);
  EXPECT_EQ(ftn::int16(40000.0), -25536);
  EXPECT_EQ(ftn::int16(kNaN), 0);
  EXPECT_EQ(ftn::int8(200.0), -56);
  EXPECT_EQ(ftn::int8(257.0), 1);
  EXPECT_EQ(ftn::int8(1e12), 0);  // INT gives -2^31, whose low byte is 0
}

TEST(Fortran, SinglePrecisionHelpers) {
  EXPECT_EQ(ftn::sp(1.00000001), 1.0);
  EXPECT_EQ(ftn::sp(0.05), 0.05000000074505806);
  EXPECT_EQ(ftn::sp_minus_one(1.0), 0.0);
  EXPECT_EQ(ftn::sp_minus_one(32767.0), 32766.0);
  EXPECT_TRUE(ftn::flag(int8_t{-1}));
  EXPECT_TRUE(ftn::flag(int8_t{1}));
  EXPECT_FALSE(ftn::flag(int8_t{2}));
}

TEST(Fortran, GroupRowsFollowTheRunningSums) {
  const double sizes[] = {3.0, 0.0, 2.0};
  ftn::GroupWalk walk(sizes);
  const ftn::Rows g1 = walk.next(), g2 = walk.next(), g3 = walk.next();
  EXPECT_EQ(g1.first, 1);
  EXPECT_EQ(g1.last, 3);
  EXPECT_EQ(g2.first, 4);
  EXPECT_EQ(g2.last, 3);
  EXPECT_TRUE(g2.empty());
  EXPECT_EQ(g2.count(), 0);
  EXPECT_EQ(g3.first, 4);
  EXPECT_EQ(g3.last, 5);
  for (int g = 1; g <= 3; ++g) {
    const ftn::Rows a = ftn::group_rows(sizes, g);
    const ftn::Rows b = g == 1 ? g1 : g == 2 ? g2 : g3;
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.last, b.last);
  }
  // Fractional sizes truncate both bounds; the 16-bit cut wraps.
  const double fractional[] = {2.5, 2.5};
  const ftn::Rows f = ftn::group_rows(fractional, 2);
  EXPECT_EQ(f.first, 3);  // INT(1 - 2.5 + 5.0) = INT(3.5)
  EXPECT_EQ(f.last, 5);
  EXPECT_EQ(ftn::cut16({40000, 40001}).first, -25536);
}

TEST(Fortran, ViewsAreOneBasedColumnMajor) {
  double a[] = {1, 2, 3, 4, 5, 6};
  const ftn::Mat<double> m(a, 2);
  EXPECT_EQ(m(1, 1), 1);
  EXPECT_EQ(m(2, 1), 2);
  EXPECT_EQ(m(1, 3), 5);
  const ftn::Cube<double> c(a, 1, 2);
  EXPECT_EQ(c(1, 2, 1), 2);
  EXPECT_EQ(c(1, 1, 2), 3);
  EXPECT_EQ(c(1, 2, 3), 6);
}

// ---------------------------------------------------------------------------

// Phi by long double erfc.
long double reference_cdf(long double x) { return 0.5L * std::erfc(-x / std::sqrt(2.0L)); }

TEST(NormalDistribution, CdfMatchesALongDoubleReference) {
  for (double x = -37.0; x <= 8.5; x += 0.01) {
    const long double ref = reference_cdf(x);
    const double got = platform::normal_cdf(x);
    if (ref == 0.0L) continue;
    EXPECT_NEAR(static_cast<double>((got - ref) / ref), 0.0, 5e-13) << "x = " << x;
  }
  EXPECT_EQ(platform::normal_cdf(0.0), 0.5);
  EXPECT_EQ(platform::normal_cdf_single(1.0f), static_cast<float>(0.8413447460685429));
}

TEST(NormalDistribution, QuantileMatchesALongDoubleReference) {
  // Invert the reference by Newton's method in long double.
  auto reference_quantile = [](long double p) {
    long double x = platform::normal_quantile(static_cast<double>(p));
    for (int k = 0; k < 6; ++k) {
      const long double f = reference_cdf(x) - p;
      const long double d = std::exp(-0.5L * x * x) / std::sqrt(2.0L * 3.14159265358979323846L);
      x -= f / d;
    }
    return x;
  };
  std::vector<double> ps;
  for (double p = 1e-300; p < 1e-3; p *= 7.3) ps.push_back(p);
  for (double p = 0.0005; p < 1.0; p += 0.0005) ps.push_back(p);
  for (double q = 1e-16; q < 1e-3; q *= 3.1) ps.push_back(1.0 - q);
  for (double p : ps) {
    const long double ref = reference_quantile(p);
    const double got = platform::normal_quantile(p);
    const double tol = 1e-15 * std::max(1.0, std::fabs(static_cast<double>(ref)));
    EXPECT_NEAR(got, static_cast<double>(ref), tol) << "p = " << p;
  }
  EXPECT_EQ(platform::normal_quantile(0.5), 0.0);
}

TEST(NormalDistributionDeathTest, QuantileRejectsProbabilitiesOutsideTheOpenInterval) {
  EXPECT_EXIT(platform::normal_quantile(1.0), testing::ExitedWithCode(EXIT_FAILURE),
              "inverse normal distribution function: probability 1 is outside");
  EXPECT_EXIT(platform::normal_quantile(0.0), testing::ExitedWithCode(EXIT_FAILURE),
              "probability 0 is outside the open interval");
  EXPECT_EXIT(platform::normal_quantile(kNaN), testing::ExitedWithCode(EXIT_FAILURE),
              "probability nan");
}

TEST(Phi, EdgeCasesExactly) {
  EXPECT_EQ(PHI(0.0), 0.5);
  EXPECT_EQ(PHI(-0.0), 0.5);
  EXPECT_EQ(PHI(1.0), static_cast<double>(static_cast<float>(0.8413447460685429)));
  EXPECT_EQ(PHI(-1.0), static_cast<double>(1.0f - static_cast<float>(0.8413447460685429)));
  EXPECT_EQ(PHI(5.5), 1.0);
  EXPECT_EQ(PHI(-5.5), 0.0);
  EXPECT_EQ(PHI(5.4), 0.9999999403953552);
  EXPECT_EQ(PHI(-5.4), 0x1p-24);
  EXPECT_TRUE(std::isnan(PHI(kNaN)));
}

TEST(Phi, IsAMultipleOfTwoToTheMinus24AndMirrorsExactly) {
  for (double x = 0.0; x < 7.0; x += 0.000731) {
    const double p = PHI(x), m = PHI(-x);
    EXPECT_EQ(m, 1.0 - p) << x;
    EXPECT_EQ(std::ldexp(p, 24), std::floor(std::ldexp(p, 24))) << x;
    EXPECT_GE(p, 0.5);
  }
}

TEST(Draws, ClampOfTheTruncatedNormal) {
  EXPECT_EQ(clamp_probability(1.0), kProbabilityCeiling);
  EXPECT_EQ(clamp_probability(0.0), kProbabilityFloor);
  EXPECT_EQ(clamp_probability(-1.0), kProbabilityFloor);
  EXPECT_EQ(clamp_probability(kNaN), kProbabilityFloor);
  EXPECT_EQ(clamp_probability(0.25), 0.25);
  // The two clamp values land about 5.2 below and 5.17 above the mean.
  EXPECT_NEAR(inverse_phi(kProbabilityFloor), -5.199, 1e-3);
  EXPECT_NEAR(inverse_phi(kProbabilityCeiling), 5.166, 1e-3);
}

// ---------------------------------------------------------------------------

TEST(Random, UniformLiesStrictlyInsideTheUnitInterval) {
  seed(1);
  Generator& g = thread_generator();
  std::vector<double> u(200000);
  for (double& v : u) {
    v = g.uniform();
    ASSERT_GT(v, 0.0);
    ASSERT_LT(v, 1.0);
  }
  EXPECT_GT(ks_pvalue(u, [](double x) { return x; }), 1e-3);
}

TEST(Random, NormalDeviatesFollowTheStandardNormal) {
  seed(2);
  std::vector<double> z(100000);
  for (double& v : z) v = thread_generator().normal();
  EXPECT_GT(ks_pvalue(z, [](double x) { return platform::normal_cdf(x); }), 1e-3);
}

TEST(Random, ChiSquareDeviatesAtSeveralDegreesOfFreedom) {
  seed(3);
  for (double df : {0.3, 1.0, 2.0, 5.5, 40.0, 1000.0}) {
    std::vector<double> x(40000);
    for (double& v : x) v = thread_generator().chi_square(df);
    boost::math::chi_squared dist(df);
    EXPECT_GT(ks_pvalue(x, [&](double v) { return boost::math::cdf(dist, v); }), 1e-3)
        << "df = " << df;
  }
}

TEST(Random, GammaDeviatesAtSeveralShapes) {
  seed(4);
  for (double shape : {0.05, 0.5, 1.0, 3.0, 51.0}) {
    std::vector<double> x(40000);
    for (double& v : x) v = thread_generator().gamma(shape);
    boost::math::gamma_distribution<> dist(shape, 1.0);
    EXPECT_GT(ks_pvalue(x, [&](double v) { return boost::math::cdf(dist, v); }), 1e-3)
        << "shape = " << shape;
  }
}

TEST(RandomDeathTest, NonPositiveParametersAreTerminalErrors) {
  EXPECT_EXIT(thread_generator().chi_square(0.0), testing::ExitedWithCode(EXIT_FAILURE),
              "chi-square deviate: degrees of freedom 0 are not a positive number");
  EXPECT_EXIT(thread_generator().gamma(-1.0), testing::ExitedWithCode(EXIT_FAILURE),
              "gamma deviate: shape -1 is not a positive number");
  EXPECT_EXIT(thread_generator().chi_square(kNaN), testing::ExitedWithCode(EXIT_FAILURE),
              "degrees of freedom nan");
}

TEST(Random, MultivariateNormalRowIsZTimesTheFactor) {
  // With scripted normals the row is exactly z0 R.
  const double r[] = {2.0, 0.0, 0.5, 3.0};  // R = [2 0.5; 0 3]
  double row[2];
  {
    DeviateScript script({N(1.0), N(-2.0)});
    thread_generator().multivariate_normal_row(2, r, row);
    EXPECT_EQ(script.remaining(), 0u);
  }
  EXPECT_EQ(row[0], 2.0);
  EXPECT_EQ(row[1], 1.0 * 0.5 + -2.0 * 3.0);
  // Its covariance is R^T R.
  seed(5);
  const int n = 100000;
  double s00 = 0, s01 = 0, s11 = 0;
  for (int i = 0; i < n; ++i) {
    thread_generator().multivariate_normal_row(2, r, row);
    s00 += row[0] * row[0];
    s01 += row[0] * row[1];
    s11 += row[1] * row[1];
  }
  EXPECT_NEAR(s00 / n, 4.0, 0.08);
  EXPECT_NEAR(s01 / n, 1.0, 0.05);
  EXPECT_NEAR(s11 / n, 9.25, 0.15);
}

TEST(Random, ScriptsCheckKindAndRecordParameters) {
  DeviateScript script({U(0.25), Chi(3.5), Gam(0.7)});
  Generator& g = thread_generator();
  EXPECT_EQ(g.uniform(), 0.25);
  EXPECT_THROW(g.normal(), std::logic_error);  // the script has a chi-square next
  EXPECT_EQ(g.chi_square(7.0), 3.5);
  EXPECT_EQ(g.gamma(2.5), 0.7);
  EXPECT_THROW(g.uniform(), std::logic_error);  // exhausted
  ASSERT_EQ(script.drawn().size(), 3u);
  EXPECT_EQ(script.drawn()[1].parameter, 7.0);
  EXPECT_EQ(script.drawn()[2].parameter, 2.5);
}

TEST(Random, RecorderCountsEveryDeviateWithoutChangingTheStream) {
  seed(6);
  const double a = thread_generator().uniform(), b = thread_generator().chi_square(3.0);
  seed(6);
  DeviateRecorder recorder;
  EXPECT_EQ(thread_generator().uniform(), a);
  EXPECT_EQ(thread_generator().chi_square(3.0), b);
  EXPECT_EQ(recorder.count(DeviateKind::uniform), 1u);
  EXPECT_EQ(recorder.count(DeviateKind::chi_square), 1u);
  EXPECT_EQ(recorder.drawn()[1].parameter, 3.0);
}

TEST(Random, FixedSeedsReproduceAndClockSeedsDiffer) {
  Generator& g = thread_generator();
  g.seed(77);
  const double a = g.uniform();
  g.seed(77);
  EXPECT_EQ(g.uniform(), a);
  g.seed_from_clock();
  const double c1 = g.uniform();
  g.seed_from_clock();
  const double c2 = g.uniform();
  EXPECT_NE(c1, c2);
  g.pin_clock_seed(77);
  g.seed_from_clock();
  EXPECT_EQ(g.uniform(), a);
  g.unpin_clock_seed();
}

TEST(Random, ThreadsDrawTheirOwnStreams) {
  // Two threads seeded from the clock at the same moment draw different
  // streams; a fixed seed in one thread does not disturb the other.
  std::vector<double> a(1000), b(1000);
  auto fill = [](std::vector<double>* out) {
    thread_generator().seed_from_clock();
    for (double& v : *out) v = thread_generator().uniform();
  };
  std::thread ta(fill, &a), tb(fill, &b);
  ta.join();
  tb.join();
  EXPECT_NE(a, b);

  seed(8);
  const double first = thread_generator().uniform();
  std::thread other([] {
    thread_generator().seed(8);
    for (int i = 0; i < 100; ++i) thread_generator().uniform();
  });
  other.join();
  seed(8);
  EXPECT_EQ(thread_generator().uniform(), first);
}

// ---------------------------------------------------------------------------

TEST(Dense, InverseAndGeneralizedInverse) {
  const double a[] = {4.0, 1.0, 1.0, 3.0};
  double inv[4];
  platform::invert(2, a, inv);
  const double det = 11.0;
  EXPECT_NEAR(inv[0], 3.0 / det, 1e-15);
  EXPECT_NEAR(inv[1], -1.0 / det, 1e-15);
  EXPECT_NEAR(inv[3], 4.0 / det, 1e-15);

  // A singular matrix gets its Moore-Penrose inverse: for [1 2; 2 4],
  // A+ = A / 25.
  const double s[] = {1.0, 2.0, 2.0, 4.0};
  platform::invert(2, s, inv);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(inv[i], s[i] / 25.0, 1e-15);
  // Invertibility does not depend on the units: an intercept beside a
  // covariate of magnitude 1e8 is a well-posed cross-product.
  double m[4] = {0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < 100; ++i) {
    const double x = 1e6 * i;
    m[0] += 1.0;
    m[1] += x;
    m[3] += x * x;
  }
  m[2] = m[1];
  platform::invert(2, m, inv);
  const double d2 = m[0] * m[3] - m[1] * m[2];
  EXPECT_NEAR(inv[0], m[3] / d2, 1e-12 * m[3] / d2);
  EXPECT_NEAR(inv[3], m[0] / d2, 1e-12 * m[0] / d2);
  const double zero[] = {0.0};
  platform::invert(1, zero, inv);
  EXPECT_EQ(inv[0], 0.0);
}

TEST(Dense, CholeskyDeterminantAndProducts) {
  const double a[] = {4.0, 2.0, 2.0, 5.0};
  double r[4];
  platform::cholesky_upper(2, a, r);
  EXPECT_EQ(r[0], 2.0);
  EXPECT_EQ(r[1], 0.0);
  EXPECT_EQ(r[2], 1.0);
  EXPECT_EQ(r[3], 2.0);
  EXPECT_NEAR(platform::determinant(2, a), 16.0, 1e-14);
  const double a3[] = {2, 0, 1, 0, 3, 0, 1, 0, 2};
  EXPECT_NEAR(platform::determinant(3, a3), 9.0, 1e-14);

  // Semi-definite: a zero pivot gives a zero row.
  const double psd[] = {1.0, 1.0, 1.0, 1.0};
  platform::cholesky_upper(2, psd, r);
  EXPECT_EQ(r[0], 1.0);
  EXPECT_EQ(r[2], 1.0);
  EXPECT_EQ(r[3], 0.0);

  double y[2];
  const double x[] = {1.0, -1.0};
  platform::matrix_vector(2, 2, a, x, y);
  EXPECT_EQ(y[0], 2.0);
  EXPECT_EQ(y[1], -3.0);
  double v[] = {2.0};
  platform::scale_vector(1, 0.25, v);
  EXPECT_EQ(v[0], 0.5);
  double t[] = {1, 2, 3, 4, 5, 6}, tt[6];
  platform::transpose(2, 3, t, tt);
  EXPECT_EQ(tt[1], 3.0);
  EXPECT_EQ(tt[3], 2.0);
  double m[] = {1.0, 2.0, 4.0, 5.0};
  platform::symmetrize(2, m);
  EXPECT_EQ(m[1], 3.0);
  EXPECT_EQ(m[2], 3.0);
}

// R^T R against A, each entry to `tol` relative to sqrt(A(a,a) A(b,b)): the
// accuracy a factor can have on the equilibrated matrix.
void expect_factor_reproduces(int n, const double* a, const double* r, double tol) {
  for (int b = 0; b < n; ++b) {
    for (int c = 0; c < n; ++c) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += r[k + b * n] * r[k + c * n];
      const double scale = std::sqrt(a[b + b * n] * a[c + c * n]);
      EXPECT_NEAR(s, a[b + c * n], tol * scale) << "entry (" << b + 1 << "," << c + 1 << ")";
    }
  }
}

TEST(Dense, CholeskyIsExactForPositiveDefiniteMatricesOfAnyScale) {
  // A variance of 1e-15 beside one of 1.
  const double d[] = {1.0, 0.0, 0.0, 1e-15};
  double r[4];
  platform::cholesky_upper(2, d, r);
  EXPECT_EQ(r[0], 1.0);
  EXPECT_EQ(r[2], 0.0);
  EXPECT_EQ(r[3], std::sqrt(1e-15));
  expect_factor_reproduces(2, d, r, 1e-15);

  // The covariance (X'X)^-1 of an intercept and a covariate of mean 5e6 and
  // sd 2e6: the slope's variance is some 1e-14 of the intercept's, and the
  // two correlate at about -0.93.
  double m[4] = {0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < 200; ++i) {
    const double x = 5e6 + 2e6 * std::sin(0.37 * i + 0.2) * 1.41;
    m[0] += 1.0;
    m[1] += x;
    m[3] += x * x;
  }
  m[2] = m[1];
  double v[4];
  platform::invert(2, m, v);
  platform::symmetrize(2, v);
  ASSERT_LT(v[3], 1e-12 * v[0]);
  for (auto factor : {&platform::cholesky_upper, &platform::cholesky_upper_semidefinite}) {
    factor(2, v, r);
    EXPECT_GT(r[3], 0.0);
    expect_factor_reproduces(2, v, r, 1e-13);
  }
}

TEST(Dense, CholeskyJudgesSingularityOnTheEquilibratedMatrix) {
  // The same correlation matrices in every pair of units: a positive
  // definite one keeps both pivots, a singular one gets a zero row, and the
  // units decide neither.
  const double pd[] = {1.0, 0.9, 0.9, 1.0};
  const double singular[] = {1.0, 1.0, 1.0, 1.0};
  for (const auto& [d1, d2] : {std::pair{1.0, 1.0}, std::pair{1e8, 1e-2}, std::pair{1e-6, 1e9}}) {
    const double scale[] = {d1, d2};
    double a[4], s[4], r[4];
    for (int b = 0; b < 2; ++b) {
      for (int c = 0; c < 2; ++c) {
        a[b + 2 * c] = scale[b] * pd[b + 2 * c] * scale[c];
        s[b + 2 * c] = scale[b] * singular[b + 2 * c] * scale[c];
      }
    }
    platform::cholesky_upper_semidefinite(2, a, r);
    EXPECT_GT(r[3], 0.0) << d1 << ", " << d2;
    expect_factor_reproduces(2, a, r, 1e-15);
    platform::cholesky_upper_semidefinite(2, s, r);
    EXPECT_EQ(r[3], 0.0) << d1 << ", " << d2;
    expect_factor_reproduces(2, s, r, 1e-15);
  }
}

TEST(Dense, GramDeterminantFromTheFactorItself) {
  // Columns (1, 0, 0) and (2, 3, 4): U'U = [1 2; 2 29], det 25.
  const double u[] = {1.0, 0.0, 0.0, 2.0, 3.0, 4.0};
  EXPECT_NEAR(platform::gram_determinant(3, 2, u), 25.0, 1e-13);
  // Fewer rows than columns: rank at most the rows, det 0 exactly.
  EXPECT_EQ(platform::gram_determinant(1, 2, u), 0.0);
  // Collinear columns of some 1e3: from U the determinant is of the order
  // of (eps |U|^2)^2, where that of the formed U'U is rounding noise of the
  // order of eps |U|^4.
  const double x = 560.28529384622948, y = -698.80519759184392, r = -0.2144;
  const double c[] = {x, y, r * x, r * y};
  EXPECT_LT(platform::gram_determinant(2, 2, c), 1e-18);
}

TEST(Dense, GramFactorOfTheDeviationsAndOfThemStackedOverTheIdentity) {
  // Columns (1, 0, 0) and (2, 3, 4): U'U = [1 2; 2 29] = R'R with
  // R = [1 2; 0 5], the diagonal taken positive whatever the signs of U.
  const double u[] = {-1.0, 0.0, 0.0, -2.0, 3.0, 4.0};
  double r[4];
  platform::gram_factor(3, 2, u, false, r);
  EXPECT_NEAR(r[0], 1.0, 1e-15);
  EXPECT_NEAR(r[2], 2.0, 1e-15);
  EXPECT_NEAR(r[3], 5.0, 1e-14);
  EXPECT_EQ(r[1], 0.0);
  // One row (1e9, 3e9) over the identity: R'R = u u' + I, whose identity
  // the formed sum loses: r11 = sqrt(1 + a^2), r12 = ab / r11,
  // r22 = sqrt((1 + a^2 + b^2) / (1 + a^2)).
  const double a = 1e9, b = 3e9, big[] = {a, b};
  platform::gram_factor(1, 2, big, true, r);
  const double r11 = std::sqrt(1.0 + a * a);
  EXPECT_NEAR(r[0], r11, 1e-15 * r11);
  EXPECT_NEAR(r[2], a * b / r11, 1e-15 * b);
  EXPECT_NEAR(r[3], std::sqrt((1.0 + a * a + b * b) / (1.0 + a * a)), 1e-6);
  EXPECT_EQ(r[1], 0.0);
  // R x = y by back substitution: x = (1, -2) for R = [1 2; 0 5], y = (-3, -10).
  const double upper[] = {1.0, 0.0, 2.0, 5.0};
  double x[] = {-3.0, -10.0};
  platform::solve_upper(2, upper, x);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(x[1], -2.0);
}

TEST(DenseDeathTest, CholeskyOfAnIndefiniteMatrixIsATerminalError) {
  const double a[] = {1.0, 2.0, 2.0, 1.0};
  double r[4];
  EXPECT_EXIT(platform::cholesky_upper(2, a, r), testing::ExitedWithCode(EXIT_FAILURE),
              "Cholesky factor: the 2 x 2 matrix is not positive semi-definite");
}

}  // namespace
}  // namespace zavok::test

namespace zavok::test {
namespace {

TEST(Phi, BatchEqualsTheScalarBitForBit) {
  // Random arguments over the whole range, the edge cases, and arguments
  // whose Phi lies right at a midpoint between two single-precision values
  // (the batch must then take the exact path).
  std::vector<double> x;
  seed(14);
  for (int i = 0; i < 400000; ++i) x.push_back(3.0 * thread_generator().normal());
  for (double v : {0.0, -0.0, 1.0, -1.0, 5.4, -5.4, 5.42, -5.42, 5.5, -5.5, 5.5000001, 2.75,
                   -2.75, 1e-300, -1e-300, 40.0, -40.0, kNaN, double(INFINITY), -double(INFINITY)}) {
    x.push_back(v);
  }
  for (int k = 1; k < 4000; ++k) {
    // Phi(t) = 1 - (k + 0.5) 2^-24 exactly, inverted in double.
    const double target = 1.0 - (k + 0.5) * 0x1p-24;
    const double t = platform::normal_quantile(target);
    x.push_back(t);
    x.push_back(-t);
    x.push_back(std::nextafter(t, 0.0));
  }
  // The fastest build this processor runs and the baseline one, whose
  // polynomials differ.
  for (const platform::KernelChoice choice :
       {platform::KernelChoice::fastest, platform::KernelChoice::baseline}) {
    std::vector<double> batch(x.size());
    PHI_batch(static_cast<int64_t>(x.size()), x.data(), batch.data(), choice);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double scalar = PHI(x[i]);
      if (std::isnan(scalar)) {
        EXPECT_TRUE(std::isnan(batch[i])) << x[i];
      } else {
        ASSERT_EQ(std::memcmp(&scalar, &batch[i], sizeof scalar), 0)
            << "x = " << x[i] << ": " << scalar << " vs " << batch[i];
      }
    }
  }
  // In place, and a length that is not a multiple of the block.
  std::vector<double> inplace(x.begin(), x.begin() + 77);
  PHI_batch(77, inplace.data(), inplace.data());
  for (int i = 0; i < 77; ++i) EXPECT_EQ(inplace[i], PHI(x[i]));
}

}  // namespace
}  // namespace zavok::test

namespace zavok::test {
namespace {

TEST(NormalDistribution, QuantileBatchEqualsTheScalarBitForBit) {
  std::vector<double> p;
  seed(15);
  for (int i = 0; i < 200000; ++i) p.push_back(thread_generator().uniform());
  for (double v : {0.5, 0.075, 0.925, 0.075 + 1e-17, 1e-300, 1e-7, 1.0 - 1e-16, 0.0745, 0.9255,
                   kProbabilityFloor, kProbabilityCeiling, 1e-12, 1.3887943864964021e-11}) {
    p.push_back(v);
  }
  for (const platform::KernelChoice choice :
       {platform::KernelChoice::fastest, platform::KernelChoice::baseline}) {
    std::vector<double> out(p.size());
    platform::normal_quantile_batch(static_cast<int64_t>(p.size()), p.data(), out.data(), choice);
    for (std::size_t i = 0; i < p.size(); ++i) {
      const double scalar = platform::normal_quantile_unchecked(p[i]);
      ASSERT_EQ(std::memcmp(&scalar, &out[i], sizeof scalar), 0) << "p = " << p[i];
    }
  }
  std::vector<double> inplace(p.begin(), p.begin() + 99);
  platform::normal_quantile_batch(99, inplace.data(), inplace.data());
  for (int i = 0; i < 99; ++i) EXPECT_EQ(inplace[i], platform::normal_quantile_unchecked(p[i]));
}

}  // namespace
}  // namespace zavok::test
