// BUILDW: the layout of the stacked level-2 design.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "structural/structural.hpp"
#include "support/exit_watch.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

constexpr double kUnwritten = -777.0;

struct Built {
  std::vector<double> w;  // (NLEVEL2*NRANDOM) x NGAMMA, column by column
  int64_t rows;
  double operator()(int64_t r, int64_t c) const { return w[(r - 1) + (c - 1) * rows]; }
  std::vector<double> row(int64_t r, int64_t ncol) const {
    std::vector<double> out;
    for (int64_t c = 1; c <= ncol; ++c) out.push_back((*this)(r, c));
    return out;
  }
};

// BUILDW on a WDESIGN filled with a sentinel, so that unwritten cells show.
Built build(int32_t nlevel2, int32_t ranint, int32_t nrslope, int32_t nfixed, int32_t ngamma,
            std::vector<int32_t> wselect, std::vector<double> wlevel2) {
  int32_t structdim[4] = {ranint, nrslope, nfixed, ngamma};
  const int64_t rows = static_cast<int64_t>(nlevel2) * (ranint + nrslope);
  Built b{std::vector<double>(static_cast<std::size_t>(rows > 0 ? rows * ngamma : 1), kUnwritten),
          rows};
  wselect.push_back(0);  // keeps data() valid when there are no covariates
  wlevel2.push_back(0.0);
  BUILDW(&nlevel2, structdim, wselect.data(), wlevel2.data(), b.w.data());
  return b;
}

TEST(Buildw, TwoGroupsTwoCoefficientsTwoCovariates) {
  const double a1 = 0.75, b1 = -1.5, a2 = 2.25, b2 = 3.125;
  // WLEVEL2 rows (a1, b1), (a2, b2); WSELECT rows (1, 0), (1, 1).
  const Built w = build(2, 1, 1, 0, 4, {1, 1, 0, 1}, {a1, a2, b1, b2});
  EXPECT_EQ(w.row(1, 4), (std::vector<double>{1, 0, a1, 0}));
  EXPECT_EQ(w.row(2, 4), (std::vector<double>{0, 1, a1, b1}));
  EXPECT_EQ(w.row(3, 4), (std::vector<double>{1, 0, a2, 0}));
  EXPECT_EQ(w.row(4, 4), (std::vector<double>{0, 1, a2, b2}));
}

TEST(Buildw, OnlyAnEntryOfExactlyOneSelects) {
  struct Case {
    int32_t select1, select2;
    double row1_cov, row2_cov;
  };
  const double v = 0.5;
  const Case cases[] = {
      {1, 0, v, 0.0},  // the first equation only
      {1, 1, v, v},    // one coefficient shared by both equations
      {2, -1, 0.0, 0.0},
      {0, 1, 0.0, v},
  };
  for (const Case& c : cases) {
    // NRANDOM = 2 (random slopes only), NGAMMA = 3, one level-2 group.
    const Built w = build(1, 0, 2, 0, 3, {c.select1, c.select2}, {v});
    EXPECT_EQ(w.row(1, 3), (std::vector<double>{1, 0, c.row1_cov}))
        << "WSELECT = (" << c.select1 << ", " << c.select2 << ")";
    EXPECT_EQ(w.row(2, 3), (std::vector<double>{0, 1, c.row2_cov}))
        << "WSELECT = (" << c.select1 << ", " << c.select2 << ")";
  }
}

TEST(Buildw, NoCovariatesStacksIdentityBlocks) {
  const Built w = build(3, 1, 2, 0, 3, {}, {});
  for (int64_t r = 1; r <= 9; ++r) {
    const int64_t k = (r - 1) % 3 + 1;
    for (int64_t c = 1; c <= 3; ++c) EXPECT_EQ(w(r, c), c == k ? 1.0 : 0.0) << r << "," << c;
  }
}

TEST(Buildw, EveryCellOfALargerDesign) {
  // J = 4, NRANDOM = 3, two covariates with a mixed selection.
  const int32_t J = 4, Q = 3, E = 2;
  const std::vector<int32_t> wselect = {1, 0, 1, 1, 1, 0};  // (k, e), column by column
  std::vector<double> wlevel2;
  for (int e = 1; e <= E; ++e) {
    for (int j = 1; j <= J; ++j) wlevel2.push_back(10.0 * e + j + 0.125);
  }
  const Built w = build(J, 1, Q - 1, 5, Q + E, wselect, wlevel2);
  for (int32_t j = 1; j <= J; ++j) {
    for (int32_t k = 1; k <= Q; ++k) {
      const int64_t r = (j - 1) * Q + k;
      for (int32_t c = 1; c <= Q; ++c) EXPECT_EQ(w(r, c), c == k ? 1.0 : 0.0);
      for (int32_t e = 1; e <= E; ++e) {
        const bool selected = wselect[(k - 1) + (e - 1) * Q] == 1;
        EXPECT_EQ(w(r, Q + e), selected ? 10.0 * e + j + 0.125 : 0.0) << r << "," << e;
      }
    }
  }
}

TEST(Buildw, NoRandomCoefficientsWritesNothing) {
  const Built w = build(3, 0, 0, 2, 2, {1, 1}, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
  EXPECT_EQ(w.w, std::vector<double>(1, kUnwritten));
  // The same with a buffer as large as a design would be.
  int32_t nlevel2 = 3;
  int32_t structdim[4] = {0, 0, 2, 2};
  int32_t wselect[2] = {1, 1};
  double wlevel2[6] = {1, 2, 3, 4, 5, 6};
  std::vector<double> design(12, kUnwritten);
  BUILDW(&nlevel2, structdim, wselect, wlevel2, design.data());
  EXPECT_EQ(design, std::vector<double>(12, kUnwritten));
}

TEST(Buildw, NumberOfFixedCovariatesIsNotRead) {
  const Built a = build(2, 1, 1, 0, 3, {1, 0}, {0.3, -0.4});
  const Built b = build(2, 1, 1, -12345, 3, {1, 0}, {0.3, -0.4});
  EXPECT_EQ(a.w, b.w);
}

TEST(BuildwDeathTest, DesignNarrowerThanTheRandomPartIsRefused) {
  int32_t nlevel2 = 2;
  int32_t structdim[4] = {1, 2, 0, 2};  // NRANDOM = 3 > NGAMMA = 2
  int32_t wselect[1] = {0};
  double wlevel2[1] = {0.0};
  std::vector<double> design(12, kUnwritten);
  EXPECT_EXIT(
      {
        watch_at_exit(design.data(), design.size());
        BUILDW(&nlevel2, structdim, wselect, wlevel2, design.data());
      },
      testing::ExitedWithCode(EXIT_FAILURE), "BUILDW: STRUCTDIM\\(4\\) = NGAMMA = 2.*NRANDOM = 3");
}

}  // namespace
}  // namespace zavok::test
