// SAMPLECOVAR: the gamma and Wishart draws of the precision of the random
// coefficients, the ridge, the bounded passes and the level-2 terms.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/zavok.h"
#include "platform/dense.hpp"
#include "support/exit_watch.hpp"
#include "support/level2_design.hpp"
#include "support/problem.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

struct CovarOutput {
  std::vector<double> tprec;    // Q x Q
  std::vector<double> loglik2;  // J
  int16_t ridgeflag;
};

struct CovarInputs {
  int32_t J;
  int32_t structdim[4];
  std::vector<double> beta;   // J x Q
  std::vector<double> w;      // (J*Q) x S
  std::vector<double> gamma;  // S
  std::vector<double> detb;   // J

  int32_t Q() const { return structdim[0] + structdim[1]; }
  int32_t S() const { return structdim[3]; }

  // Entry values of TPREC and LOGLIK2 are not numbers: they must not matter.
  CovarOutput draw(int16_t ridgeflag = 7) {
    CovarOutput out{std::vector<double>(static_cast<std::size_t>(Q() * Q()), kNaN),
                    std::vector<double>(static_cast<std::size_t>(J), kNaN), ridgeflag};
    SAMPLECOVAR(beta.data(), w.data(), gamma.data(), &J, structdim, out.loglik2.data(),
                out.tprec.data(), &out.ridgeflag, detb.data());
    return out;
  }
};

// ---------------------------------------------------------------------------
// The model's formulas, written out for the expected values.

// U(j,k) = BETA(j,k) - sum_s WDESIGN((j-1)Q+k, s) GAMMA(s), summed over s.
std::vector<double> deviations(const CovarInputs& in) {
  const int J = in.J, Q = in.Q(), S = in.S();
  std::vector<double> u(static_cast<std::size_t>(J * Q));
  for (int j = 0; j < J; ++j) {
    for (int k = 0; k < Q; ++k) {
      double m = 0.0;
      for (int s = 0; s < S; ++s) m += in.w[(j * Q + k) + s * J * Q] * in.gamma[s];
      u[j + k * J] = in.beta[j + k * J] - m;
    }
  }
  return u;
}

// SSQ = U'U, each entry summed over the groups.
std::vector<double> sum_of_squares(const std::vector<double>& u, int J, int Q) {
  std::vector<double> ssq(static_cast<std::size_t>(Q * Q));
  for (int c = 0; c < Q; ++c) {
    for (int r = 0; r < Q; ++r) {
      double s = 0.0;
      for (int j = 0; j < J; ++j) s += u[j + r * J] * u[j + c * J];
      ssq[r + c * Q] = s;
    }
  }
  return ssq;
}

// LOGLIK2(j) = (log DETB(j) - u' TPREC u) * 0.5 + C / J, the quadratic form
// as the row u' TPREC times u.
std::vector<double> level2_terms(const CovarInputs& in, const std::vector<double>& u,
                                 const std::vector<double>& tprec, double C) {
  const int J = in.J, Q = in.Q();
  std::vector<double> out;
  for (int j = 0; j < J; ++j) {
    std::vector<double> row(static_cast<std::size_t>(Q));
    for (int m = 0; m < Q; ++m) {
      double s = 0.0;
      for (int k = 0; k < Q; ++k) s += u[j + k * J] * tprec[k + m * Q];
      row[m] = s;
    }
    double q = 0.0;
    for (int m = 0; m < Q; ++m) q += row[m] * u[j + m * J];
    out.push_back((std::log(in.detb[j]) - q) * 0.5 + C / static_cast<double>(J));
  }
  return out;
}

struct MatrixBranch {
  CovarOutput out;
  std::size_t rows;  // multivariate normal rows drawn
  double det;        // determinant of the last pass
};

// The matrix branch with the rows z0 R taken from `z` (Q deviates a row).
MatrixBranch matrix_branch(const CovarInputs& in, const std::vector<double>& z) {
  const int J = in.J, Q = in.Q();
  const std::vector<double> u = deviations(in);
  std::vector<double> ssq = sum_of_squares(u, J, Q);
  MatrixBranch b{{std::vector<double>(static_cast<std::size_t>(Q * Q)), {}, 0}, 0, 0.0};
  // det SSQ is 0 exactly with fewer groups than coefficients (rank at most J).
  const double det_ssq = J < Q ? 0.0 : platform::determinant(Q, ssq.data());
  if (det_ssq < 9.99999993922529e-09) {
    for (int k = 0; k < Q; ++k) ssq[k + k * Q] += 1.0;
    b.out.ridgeflag = 1;
  }
  std::vector<double> a(static_cast<std::size_t>(Q * Q)), r(a.size());
  platform::invert(Q, ssq.data(), a.data());
  platform::symmetrize(Q, a.data());
  platform::cholesky_upper(Q, a.data(), r.data());
  std::vector<double>& t = b.out.tprec;
  auto add_row = [&](bool first) {
    std::vector<double> v(static_cast<std::size_t>(Q));
    for (int c = 0; c < Q; ++c) {
      double s = 0.0;
      for (int k = 0; k <= c; ++k) s += z.at(b.rows * Q + k) * r[k + c * Q];
      v[c] = s;
    }
    ++b.rows;
    for (int c = 0; c < Q; ++c) {
      for (int k = 0; k < Q; ++k) t[k + c * Q] = (first ? 0.0 : t[k + c * Q]) + v[k] * v[c];
    }
  };
  add_row(true);
  for (int pass = 1; pass <= 11; ++pass) {
    for (int n = 0; n < J + Q + 1; ++n) add_row(false);
    b.det = platform::determinant(Q, t.data());
    if (b.det >= 9.999999974752427e-07 || std::isnan(b.det)) break;
  }
  const float jf = static_cast<float>(J);
  const double s = static_cast<double>(jf * -0.9189385771751404f - std::log(jf));
  const double x = 1.0 / b.det;
  const double C = (x > 0.0 && x < 1e10) ? s - 0.5 * std::log(x) : s;
  b.out.loglik2 = level2_terms(in, u, t, C);
  return b;
}

std::vector<Deviate> normals(const std::vector<double>& z) {
  std::vector<Deviate> script;
  for (double v : z) script.push_back(N(v));
  return script;
}

// Deterministic deviates of moderate size.
std::vector<double> varied(std::size_t n, double phase) {
  std::vector<double> z(n);
  for (std::size_t i = 0; i < n; ++i) z[i] = 1.3 * std::sin(1.7 * static_cast<double>(i) + phase);
  return z;
}

// The structural step after SAMPLECOVAR takes its TPREC: SAMPLEGAMMA and
// SAMPLEB (which refuse a TPREC that is not positive definite) run on the
// call's random intercept and slope, two persons in every group, and draw
// finite values.
void expect_next_steps_take(CovarInputs in, std::vector<double> tprec) {
  ASSERT_EQ(in.structdim[0], 1);
  ASSERT_EQ(in.structdim[1], 1);
  int32_t nperson = 2 * in.J;
  std::vector<double> gamma(static_cast<std::size_t>(in.S()), kNaN),
      detb(static_cast<std::size_t>(in.J), kNaN), theta, xrandom, xfixed{0.0}, alpha{0.0},
      gsize2(static_cast<std::size_t>(in.J), 2.0), sigma2(static_cast<std::size_t>(in.J), 1.0);
  for (int32_t i = 1; i <= nperson; ++i) {
    theta.push_back((i % 2 == 0 ? -0.1 : 0.1) * i);
    xrandom.push_back(i);
  }
  SAMPLEGAMMA(in.beta.data(), in.w.data(), tprec.data(), &in.J, in.structdim, gamma.data());
  SAMPLEB(theta.data(), xrandom.data(), xfixed.data(), alpha.data(), &nperson, &in.J, in.structdim,
          gsize2.data(), sigma2.data(), in.w.data(), gamma.data(), tprec.data(), in.beta.data(),
          detb.data());
  for (double v : gamma) EXPECT_TRUE(std::isfinite(v));
  for (double v : in.beta) EXPECT_TRUE(std::isfinite(v));
  for (double v : detb) EXPECT_GT(v, 0.0);
}

// Three groups, two random coefficients, one covariate in the second
// equation.
CovarInputs three_groups_two_coefficients() {
  CovarInputs in{3, {1, 1, 4, 3}, {}, {}, {0.25, -0.5, 0.8}, {0.3, 0.45, 0.2}};
  in.beta = {0.9, -0.6, 1.4, 0.1, -1.2, 0.35};
  in.w = level2_design(3, 1, 1, 3, {0, 1}, {0.5, -1.5, 2.0});
  return in;
}

// ---------------------------------------------------------------------------
// One random coefficient.

TEST(SampleCovar, ScalarBranchArithmetic) {
  // J = 5 groups: the shape is 1 + 5/2 = 3.5.
  CovarInputs in{5,  {1, 0, 99, 2}, {0.4, -0.3, 1.1, 0.6, -0.9},
                 {}, {0.3, -0.8},   {0.2, 0.5, 0.125, 0.3, 0.7}};
  in.w = level2_design(5, 1, 0, 2, {1}, {0.5, 1.0, -0.5, 2.0, 0.25});
  const double g = 1.7;
  DeviateScript script({Gam(g)});
  const CovarOutput out = in.draw(7);
  ASSERT_EQ(script.drawn().size(), 1u);
  EXPECT_EQ(script.drawn()[0].parameter, 3.5);

  const std::vector<double> u = deviations(in);
  const double ssq = sum_of_squares(u, 5, 1)[0];
  const double rate = 0.5 * ssq + 0.10000000149011612;
  const double t = g * (1.0 / rate);
  ASSERT_GE(1.0 / t, 0.0010000000474974513);  // not floored
  EXPECT_EQ(out.tprec[0], t);
  EXPECT_EQ(out.ridgeflag, 7);  // left as it was
  // C = -h log(2pi / TPREC), h = 5 * 0.5 in single precision.
  const double C = -2.5 * std::log(6.283185958862305 / t);
  EXPECT_EQ(out.loglik2, level2_terms(in, u, {t}, C));
}

TEST(SampleCovar, ScalarShapeIsOnePlusHalfTheGroups) {
  // The prior's shape 1 plus J/2 from the J normal deviations, odd J too.
  const std::pair<int32_t, double> cases[] = {{1, 1.5}, {2, 2.0}, {4, 3.0}, {5, 3.5}, {7, 4.5}};
  for (const auto& [J, shape] : cases) {
    CovarInputs in{J,
                   {1, 0, 0, 1},
                   std::vector<double>(J, 0.5),
                   level2_design(J, 1, 0, 1, {}, {}),
                   {0.1},
                   std::vector<double>(J, 1.0)};
    DeviateScript script({Gam(1.0)});
    in.draw();
    EXPECT_EQ(script.drawn().at(0).parameter, shape) << "J = " << J;
  }
}

TEST(SampleCovar, ScalarVarianceFloor) {
  // Every deviation 0: the rate is exactly the prior's 0.1 in single
  // precision.  The floor compares 1/TPREC with 0.001 in single precision
  // (0.0010000000474974513), so draws above 999.99995 become 1000.
  const double rate = 0.10000000149011612;
  struct Case {
    double target;  // TPREC before the floor, about
    bool floored;
  };
  const Case cases[] = {{999.99997, true}, {1500.0, true}, {999.9999, false}, {12.5, false}};
  for (const Case& c : cases) {
    CovarInputs in{2,     {0, 1, 0, 1}, {0.5, 0.5}, level2_design(2, 0, 1, 1, {}, {}),
                   {0.5}, {1.0, 2.0}};
    const double g = c.target * rate;
    DeviateScript script({Gam(g)});
    const CovarOutput out = in.draw();
    const double raw = g * (1.0 / rate);
    ASSERT_EQ(1.0 / raw < 0.0010000000474974513, c.floored) << c.target;
    if (c.target < 1000.0 && c.floored) ASSERT_GT(1.0 / raw, 0.001);  // 0.001 would not floor
    EXPECT_EQ(out.tprec[0], c.floored ? 1000.0 : raw) << c.target;
    const double C = -1.0 * std::log(6.283185958862305 / out.tprec[0]);
    EXPECT_EQ(out.loglik2, level2_terms(in, {0.0, 0.0}, out.tprec, C)) << c.target;
  }
}

TEST(SampleCovar, ScalarDrawsFollowTheConjugateGammaLaw) {
  // The precision tau of J deviations u_j ~ N(0, 1/tau) under the prior
  // Gamma(1, rate 0.1): the posterior is Gamma(1 + J/2, rate 0.1 + SSQ/2),
  // the prior's rate the single-precision 0.1 of the library.  J = 7 is the
  // odd number of groups whose half-count must not be dropped.
  const std::vector<double> u = {0.4, -1.1, 0.9, 1.6, -0.2, 0.0, 0.7};
  seed(9001);
  for (const int32_t J : {6, 7}) {
    CovarInputs in{J,
                   {1, 0, 0, 1},
                   std::vector<double>(u.begin(), u.begin() + J),
                   level2_design(J, 1, 0, 1, {}, {}),
                   {0.1},
                   std::vector<double>(static_cast<std::size_t>(J), 1.0)};
    const double ssq = sum_of_squares(deviations(in), J, 1)[0];
    const boost::math::gamma_distribution<double> law(1.0 + 0.5 * J,
                                                      1.0 / (0.1f + 0.5 * ssq));
    std::vector<double> x(20000);
    for (double& v : x) v = in.draw().tprec[0];
    EXPECT_GT(ks_pvalue(x, [&](double v) { return boost::math::cdf(law, v); }), 1e-3) << J;
    EXPECT_NEAR(mean(x), boost::math::mean(law),
                4.5 * boost::math::standard_deviation(law) / std::sqrt(20000.0))
        << J;
  }
}

// ---------------------------------------------------------------------------
// Two or more random coefficients.

TEST(SampleCovar, MatrixBranchPassesAndTheirRows) {
  const CovarInputs base = three_groups_two_coefficients();
  const std::size_t Q = 2, per_pass = 3 + 2 + 1;
  struct Case {
    const char* what;
    std::vector<double> z;
    std::size_t rows;
  };
  std::vector<double> rank_one_then_varied(std::vector<double>((1 + 2 * per_pass) * Q, 0.6));
  for (double v : varied(per_pass * Q, 0.3)) rank_one_then_varied.push_back(v);
  const std::vector<Case> cases = {
      {"the first pass suffices", varied((per_pass + 1) * Q, 0.0), per_pass + 1},
      // Identical rows keep TPREC of rank one: eleven passes, then stop.
      {"never large enough", std::vector<double>((1 + 11 * per_pass) * Q, 0.6), 1 + 11 * per_pass},
      // The sum is not reset between passes: varied rows in pass 3 lift it.
      {"large enough after three passes", rank_one_then_varied, 1 + 3 * per_pass},
  };
  for (const Case& c : cases) {
    CovarInputs in = base;
    const MatrixBranch expected = matrix_branch(in, c.z);
    ASSERT_EQ(expected.rows, c.rows) << c.what;
    DeviateScript script(normals(c.z));
    const CovarOutput out = in.draw(7);
    EXPECT_EQ(script.remaining(), 0u) << c.what;  // one more draw would have thrown
    EXPECT_EQ(script.drawn().size(), c.rows * Q) << c.what;
    EXPECT_EQ(out.ridgeflag, 0) << c.what;
    EXPECT_EQ(out.tprec, expected.out.tprec) << c.what;
    EXPECT_EQ(out.tprec[1], out.tprec[2]) << c.what;
    EXPECT_EQ(out.loglik2, expected.out.loglik2) << c.what;
  }
}

TEST(SampleCovar, MatrixBranchConstantTakesTheLogDeterminantOnlyWhenUsable) {
  // First pass: 1/det inside (0, 1e10), so C = s - 0.5 log(1/det) with
  // s = J (-0.9189385771751404) - log J in single precision.
  const float jf = 3.0f;
  const double s = static_cast<double>(jf * -0.9189385771751404f - std::log(jf));
  {
    CovarInputs in = three_groups_two_coefficients();
    const std::vector<double> z = varied(14, 0.0);  // 7 rows of 2
    const MatrixBranch b = matrix_branch(in, z);
    ASSERT_GT(1.0 / b.det, 0.0);
    ASSERT_LT(1.0 / b.det, 1e10);
    DeviateScript script(normals(z));
    const CovarOutput out = in.draw();
    const std::vector<double> u = deviations(in);
    EXPECT_EQ(out.loglik2, level2_terms(in, u, out.tprec, s - 0.5 * std::log(1.0 / b.det)));
    // The constant over all groups is s + 0.5 log det TPREC, the weight 0.5
    // and not J/2, the count J and not J Q.
    double total = 0.0;
    for (int j = 0; j < 3; ++j) {
      double q = 0.0;
      for (int k = 0; k < 2; ++k) {
        for (int m = 0; m < 2; ++m) q += u[j + 3 * k] * out.tprec[k + 2 * m] * u[j + 3 * m];
      }
      total += out.loglik2[j] - 0.5 * (std::log(in.detb[j]) - q);
    }
    EXPECT_NEAR(total, 3 * -0.9189385771751404 - std::log(3.0) + 0.5 * std::log(b.det), 1e-6);
  }

  // Rank-one rows through all eleven passes: det far below 1e-6, 1/det not
  // below 1e10 (or not positive), so C = s.
  CovarInputs flat = three_groups_two_coefficients();
  const std::vector<double> same(2 * (1 + 11 * 6), 0.6);
  const MatrixBranch f = matrix_branch(flat, same);
  ASSERT_FALSE(1.0 / f.det > 0.0 && 1.0 / f.det < 1e10);
  DeviateScript script(normals(same));
  const CovarOutput out = flat.draw();
  EXPECT_EQ(out.loglik2, level2_terms(flat, deviations(flat), out.tprec, s));
}

TEST(SampleCovar, NearlySingularSumOfSquaresIsRidged) {
  // One group: SSQ = u u' has rank one, so its determinant is below 1e-8;
  // the flag is set whatever it held.
  for (const int16_t flag_in : {int16_t{0}, int16_t{1}, int16_t{-3}}) {
    CovarInputs in{1,          {0, 2, 0, 2}, {0.8, -0.4}, level2_design(1, 0, 2, 2, {}, {}),
                   {0.1, 0.2}, {0.6}};
    const std::vector<double> z = varied(2 * (1 + 1 + 2 + 1), 1.0);
    const MatrixBranch expected = matrix_branch(in, z);
    ASSERT_EQ(expected.out.ridgeflag, 1);
    ASSERT_EQ(expected.rows, 5u);
    DeviateScript script(normals(z));
    const CovarOutput out = in.draw(flag_in);
    EXPECT_EQ(out.ridgeflag, 1);
    EXPECT_EQ(out.tprec, expected.out.tprec);
    EXPECT_EQ(out.loglik2, expected.out.loglik2);
    // The ridge makes the row covariance (u u' + I)^-1.
    std::vector<double> ssq = sum_of_squares(deviations(in), 1, 2);
    EXPECT_NEAR(platform::determinant(2, ssq.data()), 0.0, 1e-15);
  }
}

TEST(SampleCovar, WishartDrawsHaveTheirDegreesOfFreedomTimesTheScale) {
  // J = 4 groups, Q = 3 coefficients, one covariate: J + Q + 2 = 9 degrees
  // of freedom and scale A = SSQ^-1 while the first pass suffices.
  CovarInputs in{4, {1, 2, 0, 4}, {}, {}, {0.1, -0.2, 0.3, 0.5}, {0.5, 0.5, 0.5, 0.5}};
  in.beta = {0.9, -0.6, 1.4, 0.1, -1.2, 0.35, 0.7, -0.8, 0.2, 1.5, -0.5, 0.05};
  in.w = level2_design(4, 1, 2, 4, {0, 1, 1}, {0.5, -1.5, 2.0, 1.0});
  const int Q = 3;
  const double df = 9.0;
  std::vector<double> ssq = sum_of_squares(deviations(in), 4, Q);
  Eigen::Matrix3d A = Eigen::Map<Eigen::Matrix3d>(ssq.data()).inverse();

  seed(4242);
  constexpr int n = 20000;
  DeviateRecorder recorder;
  std::vector<std::vector<double>> cells(Q * Q, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    const CovarOutput out = in.draw();
    ASSERT_EQ(out.ridgeflag, 0);
    for (int c = 0; c < Q * Q; ++c) cells[c][i] = out.tprec[c];
  }
  EXPECT_EQ(recorder.count(DeviateKind::normal), static_cast<std::size_t>(n) * 9 * Q);
  for (int c = 0; c < Q; ++c) {
    for (int r = 0; r < Q; ++r) {
      // E W = df A; Var W(r,c) = df (A(r,c)^2 + A(r,r) A(c,c)).
      const double sd = std::sqrt(df * (A(r, c) * A(r, c) + A(r, r) * A(c, c)));
      EXPECT_NEAR(mean(cells[r + c * Q]), df * A(r, c), 4.5 * sd / std::sqrt(n)) << r << c;
    }
    // A diagonal cell is A(c,c) times a chi-square with df degrees of freedom.
    const boost::math::chi_squared chi(df);
    EXPECT_GT(
        ks_pvalue(cells[c + c * Q],
                  [&](double v) { return boost::math::cdf(chi, std::fmax(v / A(c, c), 0.0)); }),
        1e-3)
        << c;
  }
}

// Three groups, a random intercept whose deviations are near 1e7 and a
// slope whose deviations are near 1: SSQ is positive definite (det about
// 7.7e14) and ill-conditioned, its inverse's intercept variance some 1e-14
// of the slope's.
CovarInputs deviations_of_very_different_sizes() {
  CovarInputs in{3, {1, 1, 0, 2}, {1.2e7, -0.7e7, 0.4e7, 0.9, 1.3, -1.1}, {}, {0.0, 0.0},
                 {0.5, 0.5, 0.5}};
  in.w = level2_design(3, 1, 1, 2, {}, {});
  return in;
}

TEST(SampleCovar, IllConditionedSumOfSquaresTakesNoRidgeAndGivesAPositiveDefiniteDraw) {
  CovarInputs in = deviations_of_very_different_sizes();
  std::vector<double> ssq = sum_of_squares(deviations(in), 3, 2);
  ASSERT_GT(platform::determinant(2, ssq.data()), 1e14);
  const Eigen::Matrix2d A = Eigen::Map<Eigen::Matrix2d>(ssq.data()).inverse();

  // det TPREC stays far below 1e-6, so all eleven passes run: TPREC is a
  // Wishart draw with 7 + 10 * 6 = 67 degrees of freedom and scale SSQ^-1.
  const double df = 67.0;
  seed(77077);
  constexpr int n = 20000;
  std::vector<std::vector<double>> cells(4, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    const CovarOutput out = in.draw(7);
    ASSERT_EQ(out.ridgeflag, 0);
    ASSERT_GT(out.tprec[0], 0.0);
    ASSERT_GT(out.tprec[3] - out.tprec[1] * out.tprec[1] / out.tprec[0], 0.0);
    for (int c = 0; c < 4; ++c) cells[c][i] = out.tprec[c];
  }
  for (int c = 0; c < 2; ++c) {
    for (int r = 0; r < 2; ++r) {
      const double sd = std::sqrt(df * (A(r, c) * A(r, c) + A(r, r) * A(c, c)));
      EXPECT_NEAR(mean(cells[r + c * 2]), df * A(r, c), 4.5 * sd / std::sqrt(n)) << r << c;
    }
    const boost::math::chi_squared chi(df);
    EXPECT_GT(
        ks_pvalue(cells[c + c * 2],
                  [&](double v) { return boost::math::cdf(chi, std::fmax(v / A(c, c), 0.0)); }),
        1e-3)
        << c;
  }

  // The next structural step takes the drawn TPREC.
  expect_next_steps_take(in, in.draw().tprec);
}

// ---------------------------------------------------------------------------
// Deviations whose sum of squares the inverse's factor cannot take.

// J groups and two random coefficients (a random intercept and slope) whose
// deviations are BETA itself: GAMMA is 0.
CovarInputs deviations_of_two_coefficients(int32_t J, std::vector<double> u) {
  CovarInputs in{J, {1, 1, 0, 2}, std::move(u), level2_design(J, 1, 1, 2, {}, {}), {0.0, 0.0},
                 std::vector<double>(static_cast<std::size_t>(J), 0.5)};
  return in;
}

// Three groups whose deviations are collinear: the columns are integers c
// and c + d, divided by 2^k, so that SSQ is exact in long double and its
// determinant exact from the minors.
CovarInputs collinear_integers(const double (&c)[3], const double (&d)[3], int k) {
  std::vector<double> u(6);
  for (int j = 0; j < 3; ++j) {
    u[j] = std::ldexp(c[j], -k);
    u[j + 3] = std::ldexp(c[j] + d[j], -k);
  }
  return deviations_of_two_coefficients(3, u);
}

// Collinear to 1 - R^2 of 1.6e-14: integers of some 1e7 that differ by
// (1, 1, -1), over 2^k (k = 12 gives deviations of some 2000).  SSQ is
// positive definite, its determinant far above the ridge bound.
CovarInputs collinear_deviations(int k) {
  return collinear_integers({7340033.0, -5242887.0, 9437189.0}, {1.0, 1.0, -1.0}, k);
}

// One group, deviations (1e9, 3e9): the ridge's identity is lost in the
// rounding of the formed SSQ + I.
CovarInputs ridge_beside_a_billion() { return deviations_of_two_coefficients(1, {1e9, 3e9}); }

// Whether the upper Cholesky factor of the inverse of the call's SSQ (plus
// the identity when `ridge`) has a pivot that is 0 to within rounding, so
// that the call cannot draw through it.
bool inverse_factor_loses_a_pivot(const CovarInputs& in, bool ridge) {
  const int Q = in.Q();
  std::vector<double> ssq = sum_of_squares(deviations(in), in.J, Q), a(ssq.size()), r(ssq.size());
  if (ridge) {
    for (int k = 0; k < Q; ++k) ssq[k + k * Q] += 1.0;
  }
  platform::invert(Q, ssq.data(), a.data());
  platform::symmetrize(Q, a.data());
  platform::cholesky_upper_semidefinite(Q, a.data(), r.data());
  for (int k = 0; k < Q; ++k) {
    if (!(r[k + k * Q] > 0.0)) return true;
  }
  return false;
}

// The 2 x 2 scale S = U'U (+ I) from sums and minors in long double: exact
// for the deviations above.  The determinant is the sum of the squared 2 x 2
// minors of U (and, with the ridge, det S = det U'U + trace U'U + 1).
struct Scale2 {
  long double s11, s12, s22, det;
};

Scale2 exact_scale(const CovarInputs& in, bool ridge) {
  const std::vector<double> u = deviations(in);
  const int J = in.J;
  Scale2 s{0, 0, 0, 0};
  for (int j = 0; j < J; ++j) {
    const long double a = u[j], b = u[j + J];
    s.s11 += a * a;
    s.s12 += a * b;
    s.s22 += b * b;
    for (int i = 0; i < j; ++i) {
      const long double minor = static_cast<long double>(u[i]) * b - a * u[i + J];
      s.det += minor * minor;
    }
  }
  if (ridge) {
    s.det += s.s11 + s.s22 + 1.0L;
    s.s11 += 1.0L;
    s.s22 += 1.0L;
  }
  return s;
}

// The upper triangular R with R'R = S.
struct Factor2 {
  long double r11, r12, r22;
};

Factor2 exact_factor(const CovarInputs& in, bool ridge) {
  const Scale2 s = exact_scale(in, ridge);
  const long double r11 = std::sqrt(s.s11);
  return {r11, s.s12 / r11, std::sqrt(s.det / s.s11)};
}

// The row covariance A = S^-1, A[r][c].
struct Cov2 {
  long double a[2][2];
};

Cov2 exact_row_covariance(const CovarInputs& in, bool ridge) {
  const Scale2 s = exact_scale(in, ridge);
  return {{{s.s22 / s.det, -s.s12 / s.det}, {-s.s12 / s.det, s.s11 / s.det}}};
}

// Draws of a 2 x 2 TPREC, cells[r + 2 c][draw], against Wishart(df, A):
// E T = df A, Var T(r,c) = df (A(r,c)^2 + A(r,r) A(c,c)), and T(c,c) / A(c,c)
// chi-square with df degrees of freedom.
void expect_wishart2(const std::vector<std::vector<double>>& cells, const Cov2& A, double df) {
  const double n = static_cast<double>(cells[0].size());
  for (int c = 0; c < 2; ++c) {
    for (int r = 0; r < 2; ++r) {
      const double arc = static_cast<double>(A.a[r][c]);
      const double sd = std::sqrt(df * (arc * arc + static_cast<double>(A.a[r][r] * A.a[c][c])));
      EXPECT_NEAR(mean(cells[r + 2 * c]), df * arc, 4.5 * sd / std::sqrt(n)) << r << c;
    }
    const boost::math::chi_squared chi(df);
    const double acc = static_cast<double>(A.a[c][c]);
    EXPECT_GT(ks_pvalue(cells[c + 2 * c],
                        [&](double v) { return boost::math::cdf(chi, std::fmax(v / acc, 0.0)); }),
              1e-3)
        << c;
  }
}

// TPREC in long double, cell (r, c) of a 2 x 2 matrix.
long double cell(const std::vector<double>& t, int r, int c) { return t[r + 2 * c]; }

// Positive definite in exact arithmetic, as its entries stand.
bool positive_definite2(const std::vector<double>& t) {
  return cell(t, 0, 0) > 0 && cell(t, 0, 0) * cell(t, 1, 1) - cell(t, 0, 1) * cell(t, 1, 0) > 0;
}

TEST(SampleCovar, DeviationsTheInverseCannotFactorDrawRowsFromTheirOwnFactor) {
  // A row with covariance S^-1 = (R'R)^-1 is v = z R^-T, that is R v' = z':
  // v2 = z2 / r22, v1 = (z1 - r12 v2) / r11, z the row's Q deviates in
  // order; TPREC is the sum of the outer products of the rows, with the
  // passes and the flag as ever.
  struct Case {
    const char* what;
    CovarInputs in;
    bool ridge;
    std::size_t rows;  // 1 + passes (J + Q + 1)
  };
  const Case cases[] = {
      {"collinear deviations of some 2000", collinear_deviations(12), false, 7},
      // det TPREC stays below 1e-6 through all eleven passes.
      {"the same in units 4096 times larger", collinear_deviations(0), false, 1 + 11 * 6},
      {"the ridge beside deviations of a billion", ridge_beside_a_billion(), true, 1 + 11 * 4},
  };
  for (const Case& c : cases) {
    CovarInputs in = c.in;
    ASSERT_EQ(platform::gram_determinant(in.J, 2, deviations(in).data()) < 9.99999993922529e-09,
              c.ridge)
        << c.what;
    ASSERT_TRUE(inverse_factor_loses_a_pivot(in, c.ridge)) << c.what;
    const std::vector<double> z = varied(2 * c.rows, 0.7);
    const Factor2 R = exact_factor(in, c.ridge);
    long double t[2][2] = {{0, 0}, {0, 0}}, g[2][2] = {{0, 0}, {0, 0}};
    for (std::size_t n = 0; n < c.rows; ++n) {
      const long double v2 = z[2 * n + 1] / R.r22;
      const long double v[2] = {(z[2 * n] - R.r12 * v2) / R.r11, v2};
      for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 2; ++k) {
          t[r][k] += v[r] * v[k];
          g[r][k] += static_cast<long double>(z[2 * n + r]) * z[2 * n + k];
        }
      }
    }

    DeviateScript script(normals(z));
    const CovarOutput out = in.draw(7);
    EXPECT_EQ(script.remaining(), 0u) << c.what;
    EXPECT_EQ(out.ridgeflag, c.ridge ? 1 : 0) << c.what;
    const long double largest = std::fmax(std::fabs(t[0][0]), std::fabs(t[1][1]));
    for (int r = 0; r < 2; ++r) {
      for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(out.tprec[r + 2 * k], static_cast<double>(t[r][k]),
                    1e-7 * static_cast<double>(largest))
            << c.what << " " << r << k;
      }
    }
    EXPECT_TRUE(positive_definite2(out.tprec)) << c.what;
    // The level-2 terms take det TPREC = det G / det S, G the sum of the
    // outer products of the rows' deviates (the formed sum's determinant is
    // rounding noise here).
    const float jf = static_cast<float>(in.J);
    const double s = static_cast<double>(jf * -0.9189385771751404f - std::log(jf));
    const long double det_t =
        (g[0][0] * g[1][1] - g[0][1] * g[1][0]) / exact_scale(in, c.ridge).det;
    const double x = static_cast<double>(1.0L / det_t);
    const std::vector<double> want = level2_terms(
        in, deviations(in), out.tprec, (x > 0.0 && x < 1e10) ? s - 0.5 * std::log(x) : s);
    for (int j = 0; j < in.J; ++j) EXPECT_NEAR(out.loglik2[j], want[j], 1e-8) << c.what << j;
  }
}

TEST(SampleCovar, CollinearDeviationsGiveTheWishartLawOfTheirSumOfSquares) {
  // TPREC ~ Wishart(df, S^-1) makes the whitened R TPREC R' (R'R = S) a
  // Wishart(df, I): diagonal cells chi-square with df degrees of freedom,
  // off-diagonal cells of mean 0 and variance df.  The whitening reaches
  // the direction in which the deviations are collinear, where TPREC is
  // some 1e14 times smaller than across it.  With one pass the determinant
  // of TPREC is of the order of 20, but computed with an error of the order
  // of 1 (eps times the square of its largest eigenvalue, some 1e8): now
  // and then it comes out below 1e-6, and a second pass runs.  The law is
  // that of the draws of one pass.
  struct Case {
    const char* what;
    CovarInputs in;
    double df;
  };
  const Case cases[] = {
      {"deviations of some 2000, one pass", collinear_deviations(12), 7.0},
      {"deviations of some 1e7, eleven passes", collinear_deviations(0), 67.0},
  };
  constexpr int n = 20000;
  seed(31337);
  for (const Case& c : cases) {
    CovarInputs in = c.in;
    ASSERT_TRUE(inverse_factor_loses_a_pivot(in, false)) << c.what;
    const Factor2 R = exact_factor(in, false);
    std::vector<double> w11, w22, w12;
    DeviateRecorder recorder;
    for (int i = 0; i < n; ++i) {
      const std::size_t before = recorder.drawn().size();
      const CovarOutput out = in.draw();
      const std::size_t rows = (recorder.drawn().size() - before) / 2;
      ASSERT_EQ(out.ridgeflag, 0) << c.what;
      ASSERT_TRUE(positive_definite2(out.tprec)) << c.what;
      ASSERT_EQ((rows - 1) % 6, 0u) << c.what;
      if (rows != static_cast<std::size_t>(c.df)) continue;
      // R T R' with R = [r11 r12; 0 r22].
      const long double a = cell(out.tprec, 0, 0), b = cell(out.tprec, 0, 1),
                        d = cell(out.tprec, 1, 1);
      w11.push_back(
          static_cast<double>(R.r11 * R.r11 * a + 2 * R.r11 * R.r12 * b + R.r12 * R.r12 * d));
      w12.push_back(static_cast<double>(R.r22 * (R.r11 * b + R.r12 * d)));
      w22.push_back(static_cast<double>(R.r22 * R.r22 * d));
    }
    ASSERT_EQ(recorder.count(DeviateKind::normal), recorder.drawn().size()) << c.what;
    ASSERT_GE(w11.size(), static_cast<std::size_t>(0.999 * n)) << c.what;
    const auto m = static_cast<double>(w11.size());
    const boost::math::chi_squared chi(c.df);
    for (const auto* w : {&w11, &w22}) {
      EXPECT_NEAR(mean(*w), c.df, 4.5 * std::sqrt(2.0 * c.df / m)) << c.what;
      EXPECT_GT(ks_pvalue(*w, [&](double v) { return boost::math::cdf(chi, std::fmax(v, 0.0)); }),
                1e-3)
          << c.what;
    }
    EXPECT_NEAR(mean(w12), 0.0, 4.5 * std::sqrt(c.df / m)) << c.what;
    // Var W12 = df; the sample variance has sd about df sqrt(2 (1 + 1/df) / m).
    EXPECT_NEAR(variance(w12), c.df, 4.5 * c.df * std::sqrt(2.0 * (1.0 + 1.0 / c.df) / m))
        << c.what;
  }
}

TEST(SampleCovar, RidgeBesideDeviationsOfABillionGivesTheWishartLawOfTheRidgedSum) {
  // S = u u' + I with u = (1e9, 3e9): the row covariance is
  // A = S^-1 = I - u u' / (1 + |u|^2), and all eleven passes run (det TPREC
  // is of the order of 1e-16), so TPREC ~ Wishart(45, A): E T = 45 A,
  // Var T(r,c) = 45 (A(r,c)^2 + A(r,r) A(c,c)), T(c,c) / A(c,c) chi-square.
  CovarInputs in = ridge_beside_a_billion();
  const long double a = 1e9L, b = 3e9L, norm = 1.0L + a * a + b * b;
  const Cov2 A{{{1.0L - a * a / norm, -a * b / norm}, {-a * b / norm, 1.0L - b * b / norm}}};
  constexpr int n = 20000;
  seed(2718);
  std::vector<std::vector<double>> cells(4, std::vector<double>(n));
  double along_u = 0.0;  // the largest u' T u / (|u|^2 trace T) drawn
  for (int i = 0; i < n; ++i) {
    const CovarOutput out = in.draw(0);
    ASSERT_EQ(out.ridgeflag, 1);
    ASSERT_TRUE(positive_definite2(out.tprec));
    for (int k = 0; k < 4; ++k) cells[k][i] = out.tprec[k];
    const long double q = a * a * cell(out.tprec, 0, 0) + 2 * a * b * cell(out.tprec, 0, 1) +
                          b * b * cell(out.tprec, 1, 1);
    along_u = std::fmax(along_u, static_cast<double>(
                                     q / ((a * a + b * b) * (out.tprec[0] + out.tprec[3]))));
  }
  expect_wishart2(cells, A, 45.0);
  // Along u the law's TPREC is 1e-19 of its trace, beyond double precision
  // beside the rest: it is held near the rounding of the sum, no higher.
  EXPECT_LT(along_u, 1e-12);
}

// 20000 draws of TPREC (2 x 2) from `in`, each with the ridge flag `ridge`
// and `rows` rows, follow Wishart(rows, A), A the exact inverse of SSQ (of
// SSQ + I with the ridge).
void expect_law_of_rows(CovarInputs in, bool ridge, std::size_t rows, uint64_t s) {
  seed(s);
  std::vector<std::vector<double>> cells(4);
  DeviateRecorder recorder;
  for (int i = 0; i < 20000; ++i) {
    const std::size_t before = recorder.drawn().size();
    const CovarOutput out = in.draw(7);
    ASSERT_EQ(out.ridgeflag, ridge ? 1 : 0) << i;
    ASSERT_EQ((recorder.drawn().size() - before) / 2, rows) << i;
    for (int k = 0; k < 4; ++k) cells[k].push_back(out.tprec[k]);
  }
  expect_wishart2(cells, exact_row_covariance(in, ridge), static_cast<double>(rows));
}

TEST(SampleCovar, DeviationsCollinearToOneInTenToTheSixteenPassOnTheDeterminantOfTheDraw) {
  // Columns c and c + (1, -2, 1), c of some 7e7, over 2^14: deviations of
  // some 4500, collinear to 1 - R^2 = 0.96e-16, det SSQ = 0.39.  The rows
  // v = z R^-T (R'R = SSQ) make TPREC = R^-1 G R^-T with G = Z'Z the sum of
  // the outer products of their standard normal deviates z, so
  // det TPREC = det G / det SSQ: some 100 after one pass, and below 1e-6
  // only when det G is below 4e-7 (for the 7 rows of one pass, a chance far
  // below 1e-9).  The first pass suffices, and TPREC ~ Wishart(7, SSQ^-1).
  // The determinant of the sum as formed carries a rounding error of some
  // eps T11 T22, about 300: noise larger than the determinant itself.
  const CovarInputs in =
      collinear_integers({73400330.0, -52428870.0, 94371890.0}, {1.0, -2.0, 1.0}, 14);
  const Scale2 s = exact_scale(in, false);
  ASSERT_NEAR(static_cast<double>(s.det / (s.s11 * s.s22)), 0.96e-16, 0.01e-16);
  ASSERT_NEAR(static_cast<double>(s.det), 0.39, 0.01);
  expect_law_of_rows(in, false, 7, 16016);
}

TEST(SampleCovar, ExactlyCollinearDeviationsOfAMillionTakeTheRidge) {
  // u2 = 2 u1 exactly, u1 of some 1e6: SSQ = U'U is singular.  The
  // Householder factor of U finds it within rounding, its last pivot some
  // eps |u| (a determinant of some eps^2 |u|^4, above the ridge bound), and
  // the rule counts it as 0: the ridge.  A = (SSQ + I)^-1 is 1 along
  // (2, -1), the direction SSQ lacks, and 1 / (1 + 5 |u1|^2) along (1, 2);
  // det TPREC = det G det A stays far below 1e-6 through all eleven passes,
  // so TPREC ~ Wishart(1 + 11 (3 + 2 + 1) = 67, A), of the order of 67 along
  // (2, -1).  Unridged, the draw along (2, -1) is the inverse of the
  // rounding residue of SSQ there, some 1e16 and more.
  const double u1[3] = {1234567.0, -987654.0, 1456789.0};
  const CovarInputs in =
      deviations_of_two_coefficients(3, {u1[0], u1[1], u1[2], 2 * u1[0], 2 * u1[1], 2 * u1[2]});
  ASSERT_EQ(exact_scale(in, false).det, 0.0L);
  expect_law_of_rows(in, true, 67, 1000001);
}

TEST(SampleCovar, DrawsThatTheNextStepsTake) {
  // Deviations collinear to within rounding whose Householder determinant
  // is a rounding residue above the ridge bound (two groups of some 1e7,
  // the second column 1.5 times the first, rounded), which the ridge takes;
  // those of two groups that a chain drove collinear to 1 - R^2 of 1e-14
  // (det 3e-4), the collinear and the ridged deviations above: the ridge
  // where the rule calls for it and nowhere else, and a TPREC positive
  // definite for SAMPLEGAMMA and SAMPLEB.
  const double x = 5724394.9357359745, y = 9139430.0321866814;
  struct Case {
    const char* what;
    CovarInputs in;
    int16_t ridgeflag;
  };
  const Case cases[] = {
      {"collinear to within rounding", deviations_of_two_coefficients(2, {x, y, 1.5 * x, 1.5 * y}),
       1},
      {"deviations of a degenerate chain",
       deviations_of_two_coefficients(
           2, {560.28529384622948, -698.80519759184392, -120.12695024733443, 149.82609004812309}),
       0},
      {"collinear deviations of some 2000", collinear_deviations(12), 0},
      {"the ridge beside deviations of a billion", ridge_beside_a_billion(), 1},
  };
  seed(99);
  for (const Case& c : cases) {
    ASSERT_TRUE(inverse_factor_loses_a_pivot(c.in, c.ridgeflag == 1)) << c.what;
    for (int i = 0; i < 50; ++i) {
      CovarInputs in = c.in;
      const CovarOutput out = in.draw(7);
      ASSERT_EQ(out.ridgeflag, c.ridgeflag) << c.what;
      ASSERT_TRUE(positive_definite2(out.tprec)) << c.what;
      for (double v : out.loglik2) ASSERT_TRUE(std::isfinite(v)) << c.what;
      expect_next_steps_take(in, out.tprec);
    }
  }
}

TEST(SampleCovarDeathTest, DeviationsOrRowsThatAreNotFiniteAreRefusedBeforeAnyWrite) {
  // With one coefficient as with two, a deviation that is not a number or
  // whose square overflows; a row deviate that is not a number (scripted:
  // the generator gives none), whose determinant stops the passes after the
  // first, so that the refused sum has 7 outer products.
  struct Case {
    const char* what;
    int32_t J, Q;
    std::vector<double> beta;
    std::vector<double> z;  // scripted row deviates, if any
    const char* message;
  };
  std::vector<double> nan_row = varied(14, 0.0);
  nan_row[0] = kNaN;
  const Case cases[] = {
      {"a deviation that is not a number", 3, 2, {0.5, 1.5, -0.5, 0.25, kNaN, 0.75}, {},
       "SAMPLECOVAR: BETA\\(2,2\\) = nan: the value must be a finite number"},
      {"a square that overflows", 2, 1, {1e155, 2.0}, {},
       "SAMPLECOVAR: the deviations BETA - W GAMMA of random coefficient 1 are not all finite"},
      {"a row deviate that is not a number", 3, 2, {0.9, -0.6, 1.4, 0.1, -1.2, 0.35}, nan_row,
       "SAMPLECOVAR: the Wishart draw of TPREC, a sum of 7 outer products, is not positive "
       "definite"},
  };
  for (const Case& c : cases) {
    CovarInputs in{c.J, {1, c.Q - 1, 0, c.Q}, c.beta, level2_design(c.J, 1, c.Q - 1, c.Q, {}, {}),
                   std::vector<double>(static_cast<std::size_t>(c.Q), 0.0),
                   std::vector<double>(static_cast<std::size_t>(c.J), 0.5)};
    std::vector<double> tprec(static_cast<std::size_t>(c.Q * c.Q), 42.0),
        loglik2(static_cast<std::size_t>(c.J), 42.0);
    int16_t ridgeflag = 5;
    EXPECT_EXIT(
        {
          DeviateScript script(normals(c.z));
          watch_at_exit(tprec.data(), tprec.size());
          watch_at_exit(loglik2.data(), loglik2.size());
          watch_at_exit(&ridgeflag, 1);
          SAMPLECOVAR(in.beta.data(), in.w.data(), in.gamma.data(), &in.J, in.structdim,
                      loglik2.data(), tprec.data(), &ridgeflag, in.detb.data());
        },
        testing::ExitedWithCode(EXIT_FAILURE), c.message)
        << c.what;
  }
}

TEST(SampleCovarDeathTest, RefusedBeforeAnyWrite) {
  struct Case {
    const char* what;
    int32_t J;
    int32_t structdim[4];
    const char* message;
  };
  const Case cases[] = {
      {"no random coefficient", 3, {0, 0, 1, 1}, "SAMPLECOVAR: NRANDOM = RANINT \\+ NRSLOPE = 0"},
      {"a negative slope count", 3, {1, -1, 1, 1},
       "SAMPLECOVAR: STRUCTDIM\\(2\\) = NRSLOPE = -1: it must not be negative"},
      {"RANINT of 2", 3, {2, 0, 0, 2}, "SAMPLECOVAR: STRUCTDIM\\(1\\) = RANINT = 2"},
      {"no level-2 groups", 0, {1, 1, 0, 2}, "SAMPLECOVAR: NLEVEL2 = 0"},
  };
  for (Case c : cases) {
    std::vector<double> beta(12, 0.5), w(48, 1.0), gamma(4, 0.1), detb(3, 1.0);
    std::vector<double> tprec(4, 42.0), loglik2(3, 42.0);
    int16_t ridgeflag = 5;
    EXPECT_EXIT(
        {
          watch_at_exit(tprec.data(), tprec.size());
          watch_at_exit(loglik2.data(), loglik2.size());
          watch_at_exit(&ridgeflag, 1);
          SAMPLECOVAR(beta.data(), w.data(), gamma.data(), &c.J, c.structdim, loglik2.data(),
                      tprec.data(), &ridgeflag, detb.data());
        },
        testing::ExitedWithCode(EXIT_FAILURE), c.message)
        << c.what;
  }
}

}  // namespace
}  // namespace zavok::test
