// SAMPLEB: the normal conditional of each level-2 group's random
// coefficients, the guards of the least-squares cross-product, the empty
// group's prior draw and the determinants DETB.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/zavok.h"
#include "platform/dense.hpp"
#include "support/linear_algebra.hpp"
#include "support/normal_law.hpp"
#include "support/shared_memory.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

constexpr double kLift = 9.999999747378752e-06;         // 1e-5 in single precision
constexpr double kDetFloor = 9.99999993922529e-09;      // 1e-8 in single precision

struct Draw {
  std::vector<double> beta, detb;
};

struct BCall {
  int32_t nperson = 0, nlevel2 = 0;
  std::array<int32_t, 4> structdim{0, 0, 0, 0};
  std::vector<double> theta, xrandom, xfixed, alpha, gsize2, sigma2, wdesign, gamma, tprec;

  int q() const { return structdim[0] + structdim[1]; }
  int f() const { return structdim[2] - structdim[0] + 1; }

  void run(double* beta, double* detb) {
    SAMPLEB(theta.data(), xrandom.data(), xfixed.data(), alpha.data(), &nperson, &nlevel2,
            structdim.data(), gsize2.data(), sigma2.data(), wdesign.data(), gamma.data(),
            tprec.data(), beta, detb);
  }
  Draw run(double fill = -777.0) {
    Draw d{std::vector<double>(static_cast<std::size_t>(nlevel2 * q()), fill),
           std::vector<double>(static_cast<std::size_t>(nlevel2), fill)};
    run(d.beta.data(), d.detb.data());
    return d;
  }

  double xr(int i, int k) const {
    const std::size_t n = static_cast<std::size_t>(nperson);
    if (structdim[0] == 1) {
      return k == 0 ? 1.0 : xrandom[static_cast<std::size_t>(k - 1) * n + static_cast<std::size_t>(i)];
    }
    return xrandom[static_cast<std::size_t>(k) * n + static_cast<std::size_t>(i)];
  }
  double xf(int i, int k) const {
    const std::size_t n = static_cast<std::size_t>(nperson);
    if (structdim[0] == 0) {
      return k == 0 ? 1.0 : xfixed[static_cast<std::size_t>(k - 1) * n + static_cast<std::size_t>(i)];
    }
    return xfixed[static_cast<std::size_t>(k) * n + static_cast<std::size_t>(i)];
  }
  // First row (0-based) and size of group j (0-based).
  int first(int j) const {
    int s = 0;
    for (int g = 0; g < j; ++g) s += static_cast<int>(gsize2[static_cast<std::size_t>(g)]);
    return s;
  }
  int size(int j) const { return static_cast<int>(gsize2[static_cast<std::size_t>(j)]); }
  Square t() const { return Square(q(), tprec); }
};

// The group's cross-product X'X and X'y, y the abilities less the fixed part.
struct GroupData {
  Square c;
  std::vector<double> xty;
};

GroupData group_data(const BCall& b, int j) {
  GroupData g{Square(b.q()), std::vector<double>(static_cast<std::size_t>(b.q()), 0.0)};
  for (int i = b.first(j); i < b.first(j) + b.size(j); ++i) {
    double y = b.theta[static_cast<std::size_t>(i)];
    for (int k = 0; k < b.f(); ++k) y -= b.xf(i, k) * b.alpha[static_cast<std::size_t>(k)];
    for (int r = 0; r < b.q(); ++r) {
      g.xty[static_cast<std::size_t>(r)] += b.xr(i, r) * y;
      for (int s = 0; s < b.q(); ++s) g.c(r, s) += b.xr(i, r) * b.xr(i, s);
    }
  }
  return g;
}

// W_j GAMMA.
std::vector<double> w_gamma(const BCall& b, int j) {
  const int q = b.q(), rows = b.nlevel2 * q;
  std::vector<double> t(static_cast<std::size_t>(q), 0.0);
  for (int k = 0; k < q; ++k) {
    for (int s = 0; s < b.structdim[3]; ++s) {
      t[static_cast<std::size_t>(k)] +=
          b.wdesign[static_cast<std::size_t>(s * rows + j * q + k)] * b.gamma[static_cast<std::size_t>(s)];
    }
  }
  return t;
}

struct Normal {
  std::vector<double> mean;
  Square cov;
};

// The model's conditional: covariance (X'X/SIGMA2 + TPREC)^-1, mean
// V (X'y/SIGMA2 + TPREC W GAMMA).
Normal conditional(const BCall& b, int j) {
  const GroupData g = group_data(b, j);
  const double s2 = b.sigma2[static_cast<std::size_t>(j)];
  Normal n{{}, inverse(g.c * (1.0 / s2) + b.t())};
  std::vector<double> data = g.xty;
  for (double& v : data) v /= s2;
  n.mean = n.cov * (data + b.t() * w_gamma(b, j));
  return n;
}

// The data term of the mean both ways that SAMPLEB forms it, bit for bit:
// P b with b = (C^-1 X') y, the least-squares estimate through the
// platform's inverse of the cross-product C, and X'y / SIGMA2 directly, each
// sum taken over the rows in order.
std::vector<double> least_squares_term(const BCall& b, int j) {
  const int q = b.q();
  const GroupData g = group_data(b, j);
  std::vector<double> a(g.c.a.size()), est(static_cast<std::size_t>(q), 0.0), p(a.size()),
      term(est.size());
  platform::invert(q, g.c.a.data(), a.data());
  for (int i = b.first(j); i < b.first(j) + b.size(j); ++i) {
    double y = b.theta[static_cast<std::size_t>(i)], fx = 0.0;
    for (int k = 0; k < b.f(); ++k) fx += b.xf(i, k) * b.alpha[static_cast<std::size_t>(k)];
    y -= fx;
    for (int r = 0; r < q; ++r) {
      double h = 0.0;
      for (int c = 0; c < q; ++c) h += a[static_cast<std::size_t>(r + c * q)] * b.xr(i, c);
      est[static_cast<std::size_t>(r)] += h * y;
    }
  }
  const double inv = 1.0 / b.sigma2[static_cast<std::size_t>(j)];
  for (std::size_t k = 0; k < a.size(); ++k) p[k] = g.c.a[k] * inv;
  platform::matrix_vector(q, q, p.data(), est.data(), term.data());
  return term;
}

std::vector<double> direct_term(const BCall& b, int j) {
  std::vector<double> term = group_data(b, j).xty;
  for (double& v : term) v *= 1.0 / b.sigma2[static_cast<std::size_t>(j)];
  return term;
}

// Group j's draw with the row z and the data term `data`, formed as SAMPLEB
// forms it: V the symmetrised inverse of P + TPREC, mean
// V (data + TPREC W_j GAMMA), plus z R with R'R = V.
std::vector<double> formed_draw(const BCall& b, int j, const std::vector<double>& data,
                                const std::vector<double>& z) {
  const int q = b.q();
  const GroupData g = group_data(b, j);
  const double inv = 1.0 / b.sigma2[static_cast<std::size_t>(j)];
  std::vector<double> v(g.c.a.size()), r(v.size()), t3(static_cast<std::size_t>(q)),
      mean(t3.size()), t1(t3.size());
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = g.c.a[k] * inv + b.tprec[k];
  platform::invert(q, v.data(), v.data());
  platform::symmetrize(q, v.data());
  const std::vector<double> t2 = w_gamma(b, j);
  platform::matrix_vector(q, q, b.tprec.data(), t2.data(), t3.data());
  for (int k = 0; k < q; ++k) t1[static_cast<std::size_t>(k)] = data[static_cast<std::size_t>(k)] + t3[static_cast<std::size_t>(k)];
  platform::matrix_vector(q, q, v.data(), t1.data(), mean.data());
  platform::cholesky_upper_semidefinite(q, v.data(), r.data());
  for (int c = 0; c < q; ++c) {
    double s = 0.0;
    for (int a = 0; a <= c; ++a) s += z[static_cast<std::size_t>(a)] * r[static_cast<std::size_t>(a + c * q)];
    mean[static_cast<std::size_t>(c)] += s;
  }
  return mean;
}

std::vector<double> draw_of(const Normal& n, const std::vector<double>& z) {
  return n.mean + row_times(z, cholesky_upper(n.cov));
}

std::vector<double> row(const Draw& d, int j, int q, int nlevel2) {
  std::vector<double> r;
  for (int k = 0; k < q; ++k) r.push_back(d.beta[static_cast<std::size_t>(k * nlevel2 + j)]);
  return r;
}

// A random intercept and slope, two fixed covariates, groups of 3 and 4 and
// one level-2 covariate entering the intercept's equation.
BCall two_coefficients() {
  BCall b;
  b.nperson = 7;
  b.nlevel2 = 2;
  b.structdim = {1, 1, 2, 3};
  b.theta = {0.3, -1.2, 0.8, 2.1, -0.4, 1.0, 0.2};
  b.xrandom = {0.5, -1.0, 1.5, 0.2, -0.7, 1.1, -0.3};
  b.xfixed = {1.0, 0.4, -0.3, 2.2, 0.9, 0.1, -1.0, /**/ -0.6, 1.1, 0.0, 0.7, -1.4, 0.5, 0.3};
  b.alpha = {0.25, -0.4};
  b.gsize2 = {3.0, 4.0};
  b.sigma2 = {0.8, 1.3};
  // Rows (1, 0, w_j) and (0, 1, 0) per group; w = (0.6, -1.1).
  b.wdesign = {1, 0, 1, 0, /**/ 0, 1, 0, 1, /**/ 0.6, 0, -1.1, 0};
  b.gamma = {0.1, -0.2, 0.5};
  b.tprec = {2.0, 0.3, 0.3, 1.5};
  return b;
}

TEST(SampleB, RandomInterceptIsTheScalarConjugateDraw) {
  // C = n, A = 1/n, b the group mean of y, P = n (1/SIGMA2), V = 1/(P + T),
  // DETB = V, mean = V (P b + T W GAMMA), BETA = mean + z sqrt(V).
  BCall b;
  b.nperson = 5;
  b.nlevel2 = 2;
  b.structdim = {1, 0, 1, 2};
  b.theta = {0.3, -1.2, 0.8, 2.1, -0.4};
  b.xfixed = {1.0, 0.4, -0.3, 2.2, 0.9};
  b.alpha = {0.25};
  b.gsize2 = {3.0, 2.0};
  b.sigma2 = {0.8, 1.3};
  b.wdesign = {1.0, 1.0, 0.6, -1.1};
  b.gamma = {0.1, 0.5};
  b.tprec = {2.0};
  DeviateScript script({N(0.7), N(-1.3)});
  const Draw d = b.run();
  EXPECT_EQ(script.remaining(), 0u);
  const double z[2] = {0.7, -1.3};
  for (int j = 0; j < 2; ++j) {
    const int first = j == 0 ? 0 : 3, n = j == 0 ? 3 : 2;
    const double a = 1.0 / n;
    double est = 0.0;
    for (int i = first; i < first + n; ++i) {
      est += a * (b.theta[static_cast<std::size_t>(i)] - (0.0 + b.xfixed[static_cast<std::size_t>(i)] * 0.25));
    }
    const double p = n * (1.0 / b.sigma2[static_cast<std::size_t>(j)]);
    const double v = 1.0 / (p + 2.0);
    const double t2 = (0.0 + 1.0 * 0.1) + b.wdesign[static_cast<std::size_t>(2 + j)] * 0.5;
    const double m = v * (p * est + 2.0 * t2);
    EXPECT_EQ(d.detb[static_cast<std::size_t>(j)], v);
    EXPECT_EQ(d.beta[static_cast<std::size_t>(j)], m + z[j] * std::sqrt(v));
  }
}

TEST(SampleB, ScriptedRowsGiveEachGroupItsConditionalInOrder) {
  BCall b = two_coefficients();
  const std::vector<double> z{0.9, -1.7, 0.35, 1.2};
  DeviateScript script(normals(z));
  const Draw d = b.run();
  EXPECT_EQ(script.remaining(), 0u);
  for (int j = 0; j < 2; ++j) {
    const Normal n = conditional(b, j);
    const std::vector<double> zj(z.begin() + 2 * j, z.begin() + 2 * j + 2);
    expect_near(row(d, j, 2, 2), draw_of(n, zj), 1e-12);
    EXPECT_NEAR(d.detb[static_cast<std::size_t>(j)], determinant(n.cov), 1e-14);
  }
}

// A group of rows (x, 0) and (0, y) pairs with a fixed intercept: the
// cross-product is diagonal, so each guard can be put exactly at its
// threshold.  TPREC is small beside the cross-product, so that the data term
// shows in the draw down to its last bits.
BCall diagonal_group(const std::vector<std::array<double, 2>>& rows) {
  BCall b;
  b.nperson = static_cast<int32_t>(rows.size());
  b.nlevel2 = 1;
  b.structdim = {0, 2, 0, 2};
  const double theta[] = {0.93, -0.41, 1.37, 0.29};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    b.theta.push_back(theta[i]);
    b.xrandom.push_back(rows[i][0]);
  }
  for (const auto& r : rows) b.xrandom.push_back(r[1]);
  b.alpha = {0.1};
  b.gsize2 = {static_cast<double>(rows.size())};
  b.sigma2 = {0.8};
  b.wdesign = {1, 0, 0, 1};
  b.gamma = {0.2, -0.3};
  b.tprec = {1e-7, 2e-8, 2e-8, 3e-7};
  return b;
}

// A double x near sqrt(target - a^2) with x*x == target - a^2 and
// a^2 + x*x == target, so that the sum of squares of the rows (a, x) lands
// exactly on target.
double completing_root(double target, double a) {
  const double rest = target - a * a;
  double x = std::sqrt(rest);
  for (int k = 0; k < 64; ++k) x = std::nextafter(x, 0.0);
  for (int k = 0; k < 128; ++k, x = std::nextafter(x, 1.0)) {
    if (x * x == rest && a * a + x * x == target) return x;
  }
  return kNaN;
}

TEST(SampleB, GuardsDecideBelowTheirThresholdsOnly) {
  // Every draw is the conjugate one.  Where no guard acts the data term is
  // P b, b the least-squares estimate through the inverse of C, bit for bit
  // as it always was; where one acts (a diagonal entry strictly below 1e-5,
  // or a determinant of the lifted copy strictly below 1e-8) it is X'y /
  // SIGMA2 itself.  The two agree to rounding, and differ in their last bits
  // here.
  const double a = 0x1p-11;
  const double b1 = completing_root(kLift, a);
  ASSERT_FALSE(std::isnan(b1));
  const double c1 = completing_root(kDetFloor * 0x1p14, 0.0);
  ASSERT_FALSE(std::isnan(c1));
  const double d2 = 0x1p-7;  // its square 2^-14 times c1^2 is the floor exactly
  {
    const double diag[4] = {c1 * c1, 0.0, 0.0, d2 * d2};
    ASSERT_EQ(platform::determinant(2, diag), kDetFloor);
  }
  struct Case {
    const char* what;
    std::vector<std::array<double, 2>> rows;
    bool guarded;
  };
  const Case cases[] = {
      {"diagonal entry at 1e-5", {{a, 0.0}, {b1, 0.0}, {0.0, 1.0}}, false},
      {"diagonal entry below 1e-5", {{a, 0.0}, {std::nextafter(b1, 0.0), 0.0}, {0.0, 1.0}}, true},
      {"determinant at 1e-8", {{c1, 0.0}, {0.0, d2}}, false},
      {"determinant below 1e-8", {{std::nextafter(c1, 0.0), 0.0}, {0.0, d2}}, true},
  };
  for (const Case& c : cases) {
    BCall b = diagonal_group(c.rows);
    const std::vector<double> z{0.4, -0.6};
    DeviateScript script(normals(z));
    const Draw d = b.run();
    expect_near(d.beta, draw_of(conditional(b, 0), z), 1e-12);
    const std::vector<double> lsq = formed_draw(b, 0, least_squares_term(b, 0), z);
    const std::vector<double> direct = formed_draw(b, 0, direct_term(b, 0), z);
    ASSERT_NE(lsq, direct) << c.what;
    EXPECT_EQ(d.beta, c.guarded ? direct : lsq) << c.what;
  }
}

TEST(SampleB, ZeroColumnIsLiftedWithoutChangingTheDataTerm) {
  // A random slope whose covariate is 0 throughout the group: the first
  // guard lifts the zero entry, b(2) is 0 and P b still equals X'y/SIGMA2.
  BCall b = two_coefficients();
  for (int i = 0; i < 3; ++i) b.xrandom[static_cast<std::size_t>(i)] = 0.0;
  DeviateScript script(normals({0.9, -1.7, 0.35, 1.2}));
  const Draw d = b.run();
  expect_near(row(d, 0, 2, 2), draw_of(conditional(b, 0), {0.9, -1.7}), 1e-12);
  expect_near(row(d, 1, 2, 2), draw_of(conditional(b, 1), {0.35, 1.2}), 1e-12);
}

TEST(SampleB, EmptyGroupIsDrawnFromItsPrior) {
  BCall b = two_coefficients();
  b.nlevel2 = 3;
  b.gsize2 = {3.0, 0.0, 4.0};
  b.sigma2 = {0.8, 5.0, 1.3};
  // Rows (1, 0, w_j), (0, 1, 0) for w = (0.6, 2.0, -1.1).
  b.wdesign = {1, 0, 1, 0, 1, 0, /**/ 0, 1, 0, 1, 0, 1, /**/ 0.6, 0, 2.0, 0, -1.1, 0};
  const std::vector<double> z{0.9, -1.7, 0.35, 1.2, -0.2, 0.5};
  DeviateScript script(normals(z));
  const Draw d = b.run();
  // Prior: mean V TPREC W_2 GAMMA = W_2 GAMMA, covariance V = TPREC^-1.
  const Normal prior{w_gamma(b, 1), inverse(b.t())};
  expect_near(row(d, 1, 2, 3), draw_of(prior, {0.35, 1.2}), 1e-12);
  EXPECT_NEAR(d.detb[1], 1.0 / determinant(b.t()), 1e-14);
  expect_near(row(d, 0, 2, 3), draw_of(conditional(b, 0), {0.9, -1.7}), 1e-12);
  expect_near(row(d, 2, 2, 3), draw_of(conditional(b, 2), {-0.2, 0.5}), 1e-12);
}

TEST(SampleB, DeterminantStaysPositiveNextToAnIllConditionedPrecision) {
  // An empty group draws from its prior, V = TPREC^-1, so DETB is
  // 1/det TPREC.  TPREC = big s s' + small t t' (s, t orthonormal, oblique
  // to the axes) with a condition number near 1e16, which a chain driven
  // collinear reaches: the entries of the formed V are far larger than
  // det V, whose product terms cancel to 0 or below.  DETB is then taken as
  // the reciprocal of the precision's determinant, which stays positive, so
  // that log DETB in the level-2 terms is a number.
  struct Case {
    double big, small, angle;
  };
  const Case cases[] = {{96330603335847.891, 0.0060755316592113881, 0.29400674022557871},
                        {6668614178681224.0, 0.018275248925648448, 0.10119780301278136},
                        {943362494325405.75, 0.0023324344662720461, 1.0423698526633509}};
  BCall b = two_coefficients();
  b.nlevel2 = 3;
  b.gsize2 = {3.0, 0.0, 4.0};
  b.sigma2 = {0.8, 5.0, 1.3};
  b.wdesign = {1, 0, 1, 0, 1, 0, /**/ 0, 1, 0, 1, 0, 1, /**/ 0.6, 0, 2.0, 0, -1.1, 0};
  for (const Case& k : cases) {
    const double c = std::cos(k.angle), s = std::sin(k.angle);
    const double off = (k.big - k.small) * c * s;
    b.tprec = {k.big * c * c + k.small * s * s, off, off, k.big * s * s + k.small * c * c};
    std::vector<double> v(4);
    platform::invert(2, b.tprec.data(), v.data());
    platform::symmetrize(2, v.data());
    EXPECT_FALSE(platform::determinant(2, v.data()) > 0.0) << k.big;  // the case at hand
    DeviateScript script(normals({0.9, -1.7, 0.35, 1.2, -0.2, 0.5}));
    const Draw d = b.run();
    EXPECT_GT(d.detb[1], 0.0) << k.big;
    EXPECT_LT(d.detb[1], HUGE_VAL) << k.big;
    EXPECT_EQ(d.detb[1], 1.0 / platform::determinant(2, b.tprec.data())) << k.big;
  }
}

TEST(SampleB, SingleCoefficientWithoutDataKeepsItsPrior) {
  // One random slope whose covariate is 0 throughout a non-empty group: the
  // data carry nothing about it, and the draw is the prior's, V = 1/TPREC,
  // mean V TPREC W GAMMA, with no division by the zero cross-product.
  BCall b;
  b.nperson = 3;
  b.nlevel2 = 2;
  b.structdim = {0, 1, 0, 2};
  b.theta = {0.5, 1.5, -0.5};
  b.xrandom = {0.0, 0.0, 2.0};
  b.alpha = {0.1};
  b.gsize2 = {2.0, 1.0};
  b.sigma2 = {1.0, 1.0};
  b.wdesign = {1.0, 1.0, 0.4, -0.2};
  b.gamma = {0.3, 0.5};
  b.tprec = {4.0};
  DeviateScript script({N(0.8), N(0.1)});
  const Draw d = b.run();
  const double v = 1.0 / (0.0 + 4.0);
  const double t2 = (0.0 + 1.0 * 0.3) + 0.4 * 0.5;
  EXPECT_EQ(d.beta[0], v * (0.0 + 4.0 * t2) + 0.8 * std::sqrt(v));
  EXPECT_EQ(d.detb[0], v);
  expect_near({d.beta[1]}, draw_of(conditional(b, 1), {0.1}), 1e-14);
}

TEST(SampleB, NoLevel2GroupsMeansNothingDrawnOrWritten) {
  BCall b = two_coefficients();
  b.nlevel2 = 0;
  DeviateScript script({});
  std::vector<double> beta(4, -777.0), detb(2, -777.0);
  b.run(beta.data(), detb.data());
  EXPECT_EQ(beta, std::vector<double>(4, -777.0));
  EXPECT_EQ(detb, std::vector<double>(2, -777.0));
}

TEST(SampleB, ReadsOnlyWhatTheModelUses) {
  // Without fixed coefficients y is THETA itself and ALPHA, XFIXED are not
  // read; without random slopes XRANDOM is not read; entry values of BETA and
  // DETB do not matter; SIGMA2(j) enters group j alone.
  BCall b = two_coefficients();
  b.structdim = {1, 0, 0, 2};
  b.alpha = {kNaN};
  b.xfixed.assign(7, kNaN);
  b.xrandom.assign(7, kNaN);
  b.wdesign = {1.0, 1.0, 0.6, -1.1};
  b.gamma = {0.1, 0.5};
  b.tprec = {2.0};
  Draw first;
  {
    DeviateScript script({N(0.3), N(-0.9)});
    first = b.run(kNaN);
  }
  BCall plain = b;
  plain.xfixed.clear();
  plain.xrandom.clear();
  expect_near({first.beta[0]}, draw_of(conditional(plain, 0), {0.3}), 1e-14);
  b.sigma2[1] = 7.0;
  DeviateScript script({N(0.3), N(-0.9)});
  const Draw second = b.run(5.0);
  EXPECT_EQ(second.beta[0], first.beta[0]);
  EXPECT_EQ(second.detb[0], first.detb[0]);
  EXPECT_NE(second.beta[1], first.beta[1]);
}

// Many draws of group j at fixed inputs against `law`; DETB(j) is the
// determinant of its covariance at every draw (to rounding relative to it
// once it exceeds 1).
void expect_law(BCall b, int j, const Normal& law, uint64_t s) {
  seed(s);
  double detb = kNaN;
  expect_normal_law(
      [&] {
        const Draw d = b.run();
        detb = d.detb[static_cast<std::size_t>(j)];
        return row(d, j, b.q(), b.nlevel2);
      },
      law.mean, law.cov);
  const double det = determinant(law.cov);
  EXPECT_NEAR(detb, det, 1e-14 * std::fmax(1.0, std::fabs(det)));
}

TEST(SampleB, DrawsFollowTheConditionalAndThePrior) {
  BCall b = two_coefficients();
  expect_law(b, 0, conditional(b, 0), 301);
  expect_law(b, 1, conditional(b, 1), 302);
  b.nlevel2 = 3;
  b.gsize2 = {3.0, 0.0, 4.0};
  b.sigma2 = {0.8, 5.0, 1.3};
  b.wdesign = {1, 0, 1, 0, 1, 0, /**/ 0, 1, 0, 1, 0, 1, /**/ 0.6, 0, 2.0, 0, -1.1, 0};
  expect_law(b, 1, Normal{w_gamma(b, 1), inverse(b.t())}, 303);
}

TEST(SampleB, ACovariateOfAMillionthKeepsTheConjugateLaw) {
  // A random intercept and slope; group 1's slope covariate is of the order
  // of 1e-6, so its cross-product 2.4e-11 is below the lift 1e-5 of the
  // least-squares guard, while group 2's covariate is of the order of 1.
  // The slope of group 1 is of the order of 1e6, TPREC takes that unit, and
  // the data carry the slope (some 30 posterior standard deviations from 0).
  // Both groups follow the conjugate normal law of the model, mean
  // V (X'y / SIGMA2 + TPREC W GAMMA), whatever the guard does.
  BCall b;
  b.nperson = 14;
  b.nlevel2 = 2;
  b.structdim = {1, 1, 0, 2};
  const double x1[8] = {0.3, 1.1, 2.0, 2.7, 3.5, 4.2, 5.1, 5.8};
  const double wiggle[8] = {0.2, -0.5, 0.4, 0.1, -0.3, 0.6, -0.2, -0.1};
  for (int i = 0; i < 8; ++i) {
    b.xrandom.push_back(1e-6 * x1[i]);
    b.theta.push_back(0.5 + 4e6 * b.xrandom.back() + wiggle[i]);
  }
  const double x2[6] = {-1.2, 0.4, 0.9, -0.3, 1.6, -0.8};
  for (int i = 0; i < 6; ++i) {
    b.xrandom.push_back(x2[i]);
    b.theta.push_back(-0.2 + 0.7 * x2[i] + wiggle[i]);
  }
  b.gsize2 = {8.0, 6.0};
  b.sigma2 = {0.6, 1.1};
  b.wdesign = {1, 0, 1, 0, /**/ 0, 1, 0, 1};
  b.gamma = {0.3, 5e5};
  b.tprec = {1.5, 1e-7, 1e-7, 2e-12};
  const GroupData g = group_data(b, 0);
  ASSERT_LT(g.c(1, 1), kLift);  // the guard acts for group 1
  ASSERT_GT(group_data(b, 1).c(1, 1), kLift);
  const Normal law = conditional(b, 0);
  ASSERT_GT(std::fabs(law.mean[1]) / std::sqrt(law.cov(1, 1)), 20.0);
  expect_law(b, 0, law, 304);
  expect_law(b, 1, conditional(b, 1), 305);
}

struct Refusal {
  const char* what;
  void (*breaks)(BCall&);
  const char* message;
};

TEST(SampleBDeathTest, BrokenPreconditionsAreRefusedBeforeAnyWrite) {
  ASSERT_TRUE(death_tests_fork());
  const Refusal cases[] = {
      {"no random coefficient", [](BCall& b) { b.structdim = {0, 0, 2, 0}; },
       "SAMPLEB: NRANDOM = RANINT \\+ NRSLOPE = 0: there is no random coefficient to draw"},
      {"RANINT 2", [](BCall& b) { b.structdim[0] = 2; },
       "SAMPLEB: STRUCTDIM\\(1\\) = RANINT = 2: it must be 0 or 1"},
      {"NGAMMA below NRANDOM", [](BCall& b) { b.structdim[3] = 1; },
       "SAMPLEB: STRUCTDIM\\(4\\) = NGAMMA = 1: it must be at least NRANDOM = 2"},
      {"sizes short of NPERSON", [](BCall& b) { b.gsize2 = {3.0, 3.0}; },
       "SAMPLEB: GSIZE2 sums to 6: the level-2 group sizes must sum to NPERSON = 7"},
      {"fractional size", [](BCall& b) { b.gsize2 = {3.5, 3.5}; },
       "SAMPLEB: GSIZE2\\(1\\) = 3.5: a group size must be a whole number"},
      {"zero variance", [](BCall& b) { b.sigma2[1] = 0.0; },
       "SAMPLEB: SIGMA2\\(2\\) = 0: a residual variance must be positive"},
      {"negative variance", [](BCall& b) { b.sigma2[0] = -1.0; },
       "SAMPLEB: SIGMA2\\(1\\) = -1: a residual variance must be positive"},
      {"variance not a number", [](BCall& b) { b.sigma2[0] = kNaN; },
       "SAMPLEB: SIGMA2\\(1\\) = nan: a residual variance must be positive"},
      {"indefinite TPREC", [](BCall& b) { b.tprec = {1.0, 2.0, 2.0, 1.0}; },
       "SAMPLEB: TPREC is not positive definite \\(Cholesky pivot 2"},
      {"zero TPREC", [](BCall& b) { b.tprec = {0.0, 0.0, 0.0, 0.0}; },
       "SAMPLEB: TPREC is not positive definite \\(Cholesky pivot 1"},
      {"TPREC not a number", [](BCall& b) { b.tprec[3] = kNaN; },
       "SAMPLEB: TPREC\\(2,2\\) = nan: the value must be a finite number"},
  };
  for (const Refusal& r : cases) {
    BCall b = two_coefficients();
    r.breaks(b);
    const std::vector<double> four(4, -777.0), two(2, -777.0);
    SharedArray<double> beta(four), detb(two);
    EXPECT_EXIT(b.run(beta.data(), detb.data()), testing::ExitedWithCode(EXIT_FAILURE), r.message)
        << r.what;
    EXPECT_EQ(beta.values(), four) << r.what;
    EXPECT_EQ(detb.values(), two) << r.what;
  }
}

}  // namespace
}  // namespace zavok::test
