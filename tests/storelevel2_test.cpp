// STORELEVEL2: the structural row of TRACE, the traces of the draws and the
// running means of the covariance and of the random coefficients.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cstdint>
#include <vector>

#include "driver/summaries.hpp"
#include "platform/dense.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

constexpr double kUnwritten = -777.0;

// The arguments of one call, traces filled with a sentinel.
struct Storage {
  int16_t it;
  int32_t NPERSON, NLEVEL2, NITER = 8;
  int32_t STRUCTDIM[4];
  int32_t WSELECT[1] = {0};
  std::vector<double> GSIZE2, BETA, ALPHA, GAMMA, SIGMA2, TPREC;
  std::vector<double> GAMMATRACE, SIGMA2TRACE, ALPHATRACE, TRACE, BETAHAT, TCOVTRACE;
  int16_t RIDGEFLAG = 1;
  std::vector<double> LOGLIK1, LOGLIK2, TCOVHAT;

  int32_t Q() const { return STRUCTDIM[0] + STRUCTDIM[1]; }
  int32_t P() const { return STRUCTDIM[2] - STRUCTDIM[0] + 1; }

  static std::size_t at_least_one(int64_t n) { return static_cast<std::size_t>(n > 0 ? n : 1); }

  Storage(int16_t iteration, std::vector<double> gsize2, int32_t ranint, int32_t nrslope,
          int32_t nfixed, int32_t ngamma)
      : it(iteration),
        NLEVEL2(static_cast<int32_t>(gsize2.size())),
        STRUCTDIM{ranint, nrslope, nfixed, ngamma},
        GSIZE2(std::move(gsize2)) {
    double n = 0.0;
    for (double g : GSIZE2) n += g;
    NPERSON = static_cast<int32_t>(n);
    const int32_t J = NLEVEL2, q = Q();
    auto values = [](std::size_t count, double start, double step) {
      std::vector<double> v(count);
      for (std::size_t i = 0; i < count; ++i) v[i] = start + step * static_cast<double>(i);
      return v;
    };
    BETA = values(at_least_one(J * q), 0.3, -0.55);
    BETAHAT = values(at_least_one(J * q), -1.25, 0.375);
    ALPHA = values(at_least_one(P()), 1.1, 0.2);
    GAMMA = values(at_least_one(ngamma), -0.4, 0.9);
    SIGMA2 = values(static_cast<std::size_t>(J), 0.7, 0.15);
    LOGLIK1 = values(static_cast<std::size_t>(NPERSON), -1.3, -0.0625);
    LOGLIK2 = values(static_cast<std::size_t>(J), 0.45, -0.8);
    // A precision matrix with distinct off-diagonal cells, so that the
    // column order of its inverse shows.
    TPREC.assign(at_least_one(q * q), 0.0);
    for (int32_t c = 0; c < q; ++c) {
      for (int32_t r = 0; r < q; ++r)
        TPREC[r + c * q] = r == c ? 2.0 + r : 0.1 * (r + 1) - 0.05 * c;
    }
    TCOVHAT = values(at_least_one(q * q), 1e3, 250.0);
    auto trace = [&](int64_t cols) {
      return std::vector<double>(at_least_one(NITER * cols), kUnwritten);
    };
    GAMMATRACE = trace(ngamma);
    SIGMA2TRACE = trace(J);
    ALPHATRACE = trace(P());
    TRACE = trace(8);
    TCOVTRACE = trace(q * q);
  }

  void call() {
    STORELEVEL2(&it, &NPERSON, &NLEVEL2, STRUCTDIM, WSELECT, GSIZE2.data(), &NITER, BETA.data(),
                ALPHA.data(), GAMMA.data(), SIGMA2.data(), TPREC.data(), GAMMATRACE.data(),
                SIGMA2TRACE.data(), ALPHATRACE.data(), TRACE.data(), BETAHAT.data(),
                TCOVTRACE.data(), &RIDGEFLAG, LOGLIK1.data(), LOGLIK2.data(), TCOVHAT.data());
  }

  // Row `row` of a trace with `cols` columns.
  std::vector<double> row_of(const std::vector<double>& m, int row, int cols) const {
    std::vector<double> out;
    for (int c = 0; c < cols; ++c) out.push_back(m[(row - 1) + c * NITER]);
    return out;
  }
  double trace_cell(int row, int col) const { return TRACE[(row - 1) + (col - 1) * NITER]; }
};

double sum(const std::vector<double>& x) {
  double s = 0.0;
  for (double v : x) s += v;
  return s;
}

// Every row but `row` of a trace still holds the sentinel.
void expect_other_rows_unwritten(const Storage& s, const std::vector<double>& m, int row) {
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (static_cast<int>(i % s.NITER) + 1 != row) EXPECT_EQ(m[i], kUnwritten) << i;
  }
}

// The level-1 sum of each group added to the group's level-2 term.
double group_total(const Storage& s) {
  double total = 0.0, end = 0.0;
  std::size_t next = 0;
  for (int32_t j = 0; j < s.NLEVEL2; ++j) {
    end += s.GSIZE2[j];
    double group = 0.0;
    for (; static_cast<double>(next) < end; ++next) group += s.LOGLIK1[next];
    total = (total + s.LOGLIK2[j]) + group;
  }
  return total;
}

TEST(StoreLevel2, NoRandomCoefficients) {
  Storage s(3, {2, 3, 1}, 0, 0, 2, 1);
  s.RIDGEFLAG = 0;
  const std::vector<double> tcovhat = s.TCOVHAT, betahat = s.BETAHAT;
  s.call();
  EXPECT_EQ(s.trace_cell(3, 1), sum(s.LOGLIK1));
  EXPECT_EQ(s.trace_cell(3, 2), sum(s.LOGLIK1));
  EXPECT_EQ(s.trace_cell(3, 3), kUnwritten);
  EXPECT_EQ(s.trace_cell(3, 4), 0.0);
  EXPECT_EQ(s.row_of(s.GAMMATRACE, 3, 1), s.GAMMA);
  EXPECT_EQ(s.row_of(s.SIGMA2TRACE, 3, 3), s.SIGMA2);
  EXPECT_EQ(s.row_of(s.ALPHATRACE, 3, 3), s.ALPHA);
  EXPECT_EQ(s.TCOVTRACE, std::vector<double>(1, kUnwritten));
  EXPECT_EQ(s.TCOVHAT, tcovhat);
  EXPECT_EQ(s.BETAHAT, betahat);
  for (const auto* m : {&s.GAMMATRACE, &s.SIGMA2TRACE, &s.ALPHATRACE, &s.TRACE}) {
    expect_other_rows_unwritten(s, *m, 3);
  }
}

TEST(StoreLevel2, OneRandomCoefficientCountsTheStartingValue) {
  for (const int16_t it : {int16_t{2}, int16_t{3}, int16_t{7}}) {
    // An empty second group adds its level-2 term and no level-1 rows.
    Storage s(it, {2, 0, 4}, 1, 0, 1, 2);
    s.RIDGEFLAG = 1;
    const std::vector<double> tcovhat = s.TCOVHAT, betahat = s.BETAHAT;
    s.call();
    EXPECT_EQ(s.trace_cell(it, 1), group_total(s)) << it;
    EXPECT_NEAR(s.trace_cell(it, 1), s.trace_cell(it, 2) + s.trace_cell(it, 3), 1e-12);
    EXPECT_EQ(s.trace_cell(it, 2), sum(s.LOGLIK1));
    EXPECT_EQ(s.trace_cell(it, 3), sum(s.LOGLIK2));
    EXPECT_EQ(s.trace_cell(it, 4), 1.0);
    EXPECT_EQ(s.row_of(s.GAMMATRACE, it, 2), s.GAMMA);
    const double v = 1.0 / s.TPREC[0];
    EXPECT_EQ(s.row_of(s.TCOVTRACE, it, 1), std::vector<double>{v});
    // Weight it - 1, divisor it.
    EXPECT_EQ(s.TCOVHAT[0], (tcovhat[0] * (it - 1) + v) / it) << it;
    for (std::size_t c = 0; c < betahat.size(); ++c) {
      EXPECT_EQ(s.BETAHAT[c], (betahat[c] * (it - 1) + s.BETA[c]) / it) << it;
    }
    expect_other_rows_unwritten(s, s.TCOVTRACE, it);
    expect_other_rows_unwritten(s, s.TRACE, it);
  }
  // At iteration 2: the mean of the starting precision and the new variance.
  Storage s(2, {3, 3}, 1, 0, 0, 1);
  s.TCOVHAT = {2.0};
  s.TPREC = {4.0};
  s.call();
  EXPECT_EQ(s.TCOVHAT[0], 1.125);
}

TEST(StoreLevel2, SeveralRandomCoefficientsGiveTheStartingMatrixWeightZero) {
  for (const int32_t nrslope : {1, 2}) {
    const int32_t q = 1 + nrslope;
    Storage s(2, {1, 2, 2}, 1, nrslope, 0, q);
    for (double& t : s.TCOVHAT) t = 5e7;  // finite: multiplied by 0 at iteration 2
    s.call();
    std::vector<double> inverse(static_cast<std::size_t>(q * q));
    platform::invert(q, s.TPREC.data(), inverse.data());
    EXPECT_EQ(s.TCOVHAT, inverse);
    // The covariance column by column: V(1,1), V(2,1), ..., V(1,2), ...
    const Eigen::MatrixXd V = Eigen::Map<const Eigen::MatrixXd>(s.TPREC.data(), q, q).inverse();
    const std::vector<double> row = s.row_of(s.TCOVTRACE, 2, q * q);
    for (int c = 0; c < q; ++c) {
      for (int r = 0; r < q; ++r) EXPECT_NEAR(row[r + c * q], V(r, c), 1e-14) << r << c;
    }
    EXPECT_NE(row[1], row[q]);  // V(2,1) and V(1,2) differ: the order shows
    EXPECT_EQ(s.trace_cell(2, 1), group_total(s));
  }
  // Later iterations: weight it - 2, divisor it - 1.
  Storage s(5, {2, 2}, 1, 1, 0, 2);
  const std::vector<double> tcovhat = s.TCOVHAT, betahat = s.BETAHAT;
  s.call();
  std::vector<double> inverse(4);
  platform::invert(2, s.TPREC.data(), inverse.data());
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(s.TCOVHAT[c], (tcovhat[c] * 3 + inverse[c]) / 4) << c;
    EXPECT_EQ(s.TCOVTRACE[4 + c * s.NITER], inverse[c]) << c;
    EXPECT_EQ(s.BETAHAT[c], (betahat[c] * 4 + s.BETA[c]) / 5) << c;
  }
}

TEST(StoreLevel2, OneLevel2GroupStoresTheReducedForm) {
  // With random coefficients present, their arrays are neither read nor
  // written: they are passed as null pointers here.
  Storage s(4, {6}, 1, 1, 3, 4);
  s.call();  // builds a valid full call's storage, then the reduced call below
  Storage r(4, {6}, 1, 1, 3, 4);
  STORELEVEL2(&r.it, &r.NPERSON, &r.NLEVEL2, r.STRUCTDIM, nullptr, r.GSIZE2.data(), &r.NITER,
              nullptr, r.ALPHA.data(), nullptr, r.SIGMA2.data(), nullptr, nullptr,
              r.SIGMA2TRACE.data(), r.ALPHATRACE.data(), r.TRACE.data(), nullptr, nullptr, nullptr,
              r.LOGLIK1.data(), nullptr, nullptr);
  EXPECT_EQ(r.trace_cell(4, 1), sum(r.LOGLIK1));
  for (int c = 2; c <= 4; ++c) EXPECT_EQ(r.trace_cell(4, c), kUnwritten) << c;
  EXPECT_EQ(r.row_of(r.SIGMA2TRACE, 4, 1), r.SIGMA2);
  EXPECT_EQ(r.row_of(r.ALPHATRACE, 4, 3), r.ALPHA);
  expect_other_rows_unwritten(r, r.TRACE, 4);
  expect_other_rows_unwritten(r, r.ALPHATRACE, 4);
  // The same through the ordinary arguments leaves the other arrays alone.
  EXPECT_EQ(s.GAMMATRACE, r.GAMMATRACE);
  EXPECT_EQ(s.TCOVTRACE, r.TCOVTRACE);
  EXPECT_EQ(s.TCOVHAT, r.TCOVHAT);
  EXPECT_EQ(s.BETAHAT, r.BETAHAT);
  EXPECT_EQ(s.TRACE, r.TRACE);
}

}  // namespace
}  // namespace zavok::test
