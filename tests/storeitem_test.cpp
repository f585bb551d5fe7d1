// STOREITEM: the rows of the item traces in both branches, the burn-in test
// with its count, and the running means.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/summaries.hpp"
#include "platform/fortran.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

using ftn::Cube;
using ftn::Mat;

constexpr double kUntouched = -777.0;

// Every argument of one STOREITEM call.  The traces start at a sentinel, so
// that every cell written shows; the running means start at finite values
// that are not 0, so that every update shows.
struct Store {
  int16_t it = 1, hatcount = 1;
  int32_t niter, np, ni, ncat, ng;
  int64_t itemtrace_columns;
  double drivervalue = 0.625, burnin = 1.0;
  std::vector<double> observed, itemtrace, llk, augllk, discrvar, diffvar, accrate, itempartrace,
      cutoffvar, discr, cutoff, diff, discrhat, cutoffhat, diffhat, cutoffmean, cutoffmeanhat,
      theta, thetahat, discrmean, diffmean, discrmeanhat, diffmeanhat, itemdev;

  Store(int32_t iterations, int32_t nperson, int32_t nitem, int32_t ncategories, int32_t ngroup)
      : niter(iterations), np(nperson), ni(nitem), ncat(ncategories), ng(ngroup) {
    const auto n = [](int64_t a) { return static_cast<std::size_t>(a > 0 ? a : 0); };
    itemtrace_columns = std::max(ni, 3) + 1;
    observed.assign(n(np * ni), 1.0);
    itemtrace.assign(n(niter * itemtrace_columns), kUntouched);
    itempartrace.assign(n(niter * 2 * ni), kUntouched);
    // Quarters, so that the sums are exact in any order.
    for (int64_t c = 0; c < ni * ng; ++c) {
      llk.push_back(-0.25 * static_cast<double>(3 * c + 1));
      augllk.push_back(-0.5 * static_cast<double>(c + 2));
    }
    for (int k = 1; k <= ni; ++k) {
      discrvar.push_back(0.1 * k);
      diffvar.push_back(0.2 * k + 0.01);
      discrmean.push_back(1.0 + 0.03 * k);
      diffmean.push_back(-0.4 + 0.07 * k);
      discrmeanhat.push_back(0.9 + 0.01 * k);
      diffmeanhat.push_back(-0.2 - 0.01 * k);
    }
    accrate.assign(n(ng * ni), 0.0);
    for (std::size_t c = 0; c < accrate.size(); ++c) accrate[c] = 0.31 + 0.01 * c;
    cutoffvar.assign(n(ni * (ncat - 1)), 0.0);
    for (std::size_t c = 0; c < cutoffvar.size(); ++c) cutoffvar[c] = 0.2 + 0.05 * c;
    for (int64_t c = 0; c < ng * ni; ++c) {
      discr.push_back(0.8 + 0.05 * c);
      diff.push_back(-1.0 + 0.15 * c);
      discrhat.push_back(1.1 - 0.02 * c);
      diffhat.push_back(0.3 + 0.04 * c);
    }
    cutoff.assign(n(ni * (ncat + 1) * ng), 0.0);
    for (std::size_t c = 0; c < cutoff.size(); ++c) cutoff[c] = -2.0 + 0.3 * c;
    cutoffhat.assign(n(ni * (ncat - 1) * ng), 0.0);
    for (std::size_t c = 0; c < cutoffhat.size(); ++c) cutoffhat[c] = 0.5 + 0.125 * c;
    cutoffmean.assign(n(ni * (ncat + 1)), 0.0);
    for (std::size_t c = 0; c < cutoffmean.size(); ++c) cutoffmean[c] = -1.5 + 0.25 * c;
    cutoffmeanhat.assign(n(ni * (ncat + 1)), 0.0);
    for (std::size_t c = 0; c < cutoffmeanhat.size(); ++c) cutoffmeanhat[c] = 0.7 - 0.1 * c;
    for (int j = 1; j <= np; ++j) {
      theta.push_back(0.3 * j - 1.0);
      thetahat.push_back(0.05 * j);
    }
    itemdev.assign(n(2 * ni), 0.0);
  }

  // One call; STOREITEM draws nothing, and an empty script proves it.
  void call() {
    DeviateScript none(std::vector<Deviate>{});
    STOREITEM(&it, &hatcount, &niter, &np, &ni, &ncat, &ng, observed.data(), itemtrace.data(),
              llk.data(), augllk.data(), &drivervalue, discrvar.data(), diffvar.data(),
              accrate.data(), itempartrace.data(), cutoffvar.data(), discr.data(), cutoff.data(),
              diff.data(), &burnin, discrhat.data(), cutoffhat.data(), diffhat.data(),
              cutoffmean.data(), cutoffmeanhat.data(), theta.data(), thetahat.data(),
              discrmean.data(), diffmean.data(), discrmeanhat.data(), diffmeanhat.data(),
              itemdev.data());
  }

  Mat<double> trace() { return Mat<double>(itemtrace.data(), niter); }
  Mat<double> partrace() { return Mat<double>(itempartrace.data(), niter); }
};

double sum(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

// The running means that a call may update.
struct Means {
  std::vector<double> discrhat, cutoffhat, diffhat, cutoffmeanhat, thetahat, discrmeanhat,
      diffmeanhat;
  explicit Means(const Store& s)
      : discrhat(s.discrhat),
        cutoffhat(s.cutoffhat),
        diffhat(s.diffhat),
        cutoffmeanhat(s.cutoffmeanhat),
        thetahat(s.thetahat),
        discrmeanhat(s.discrmeanhat),
        diffmeanhat(s.diffmeanhat) {}
  bool operator==(const Means&) const = default;
};

enum class Column2 { none, augllk, drivervalue };
enum class Second { difficulty, first_threshold, diffvar, cutoffvar };

struct TraceRow {
  int32_t ncat, ngroup;
  Column2 column2;
  bool column3;          // ACCRATE(1,1)
  bool first_half_discr;  // DISCR(1,k), else DISCRVAR(k)
  Second second;
};

TEST(StoreItem, TraceRowsOfEveryBranch) {
  const std::vector<TraceRow> rows = {
      {1, 1, Column2::augllk, false, true, Second::difficulty},
      {1, 2, Column2::augllk, false, false, Second::diffvar},
      {1, 3, Column2::augllk, false, false, Second::diffvar},
      {3, 1, Column2::none, false, true, Second::first_threshold},
      {3, 2, Column2::none, false, false, Second::cutoffvar},
      {3, 3, Column2::drivervalue, true, false, Second::cutoffvar},
      {2, 4, Column2::drivervalue, true, false, Second::cutoffvar},
  };
  for (const TraceRow& r : rows) {
    const std::string what = "NCAT " + std::to_string(r.ncat) + " NGROUP " +
                             std::to_string(r.ngroup);
    // Before the burn-in iteration (b = 5, it = 3): the rows are written and
    // no mean moves.
    Store s(6, 4, 3, r.ncat, r.ngroup);
    s.it = 3;
    s.burnin = 5.0;
    const Means before(s);
    s.call();
    EXPECT_EQ(Means(s), before) << what;
    EXPECT_EQ(s.hatcount, 1) << what;

    std::vector<double> trace(s.itemtrace.size(), kUntouched);
    const Mat<double> t(trace.data(), s.niter);
    t(3, 1) = sum(s.llk);
    if (r.column2 == Column2::augllk) t(3, 2) = sum(s.augllk);
    if (r.column2 == Column2::drivervalue) t(3, 2) = s.drivervalue;
    if (r.column3) t(3, 3) = s.accrate[0];
    EXPECT_EQ(s.itemtrace, trace) << what;

    std::vector<double> par(s.itempartrace.size(), kUntouched);
    const Mat<double> p(par.data(), s.niter);
    const Mat<double> discr(s.discr.data(), s.ng);
    const Cube<double> cutoff(s.cutoff.data(), s.ni, s.ncat + 1);
    for (int k = 1; k <= s.ni; ++k) {
      p(3, k) = r.first_half_discr ? discr(1, k) : s.discrvar[k - 1];
      switch (r.second) {
        case Second::difficulty: p(3, s.ni + k) = s.cutoff[k - 1]; break;
        case Second::first_threshold: p(3, s.ni + k) = cutoff(k, 2, 1); break;
        case Second::diffvar: p(3, s.ni + k) = s.diffvar[k - 1]; break;
        case Second::cutoffvar: p(3, s.ni + k) = s.cutoffvar[k - 1]; break;
      }
    }
    EXPECT_EQ(s.itempartrace, par) << what;

    // In the burn-in iteration the same rows are written again, from the
    // current values.
    s.it = 5;
    s.llk[0] = 2.5;
    s.discrvar[0] = 9.0;
    s.discr[0] = 7.0;
    s.call();
    EXPECT_EQ(s.trace()(5, 1), sum(s.llk)) << what;
    EXPECT_EQ(s.partrace()(5, 1), r.first_half_discr ? 7.0 : 9.0) << what;
  }
}

TEST(StoreItem, BurnInTestAndCount) {
  struct Case {
    double burnin;
    int16_t b;
  };
  const std::vector<Case> cases = {{10.7, 10}, {-0.5, 0}, {0.0, 0},     {65537.0, 1},
                                   {40000.0, -25536},      {3.0, 3},     {12.0, 12}};
  for (const Case& c : cases) {
    EXPECT_EQ(ftn::int16(c.burnin), c.b);
    for (int32_t ncat : {1, 3}) {
      Store s(12, 3, 2, ncat, 2);
      s.burnin = c.burnin;
      const std::vector<double> theta0 = s.thetahat, discr0 = s.discrhat;
      std::vector<double> theta_sum(3, 0.0), discr_sum(s.discr.size(), 0.0);
      int draws = 0;
      if (c.b <= 0) {
        // No iteration equals b: the count goes on from the driver's 1, and
        // the entry values stay in the mean with the weight of one draw.
        theta_sum = theta0;
        discr_sum = discr0;
        draws = 1;
      }
      for (int16_t it = 1; it <= 12; ++it) {
        s.it = it;
        for (int j = 0; j < 3; ++j) s.theta[j] = 0.5 * it - 0.3 * j;
        for (std::size_t c2 = 0; c2 < s.discr.size(); ++c2) s.discr[c2] = 1.0 + 0.01 * it * c2;
        if (it == c.b) s.hatcount = 57;  // whatever it held, it restarts at 1
        s.call();
        if (it >= c.b) {
          ++draws;
          for (int j = 0; j < 3; ++j) theta_sum[j] += s.theta[j];
          for (std::size_t c2 = 0; c2 < s.discr.size(); ++c2) discr_sum[c2] += s.discr[c2];
        }
        const int expected_count = it < c.b ? 1 : (c.b <= 0 ? it + 1 : it - c.b + 1);
        EXPECT_EQ(s.hatcount, expected_count) << c.burnin << " it " << it;
      }
      for (int j = 0; j < 3; ++j) {
        const double want = draws == 0 ? theta0[j] : theta_sum[j] / draws;
        EXPECT_NEAR(s.thetahat[j], want, 1e-14) << c.burnin << " NCAT " << ncat;
      }
      for (std::size_t c2 = 0; c2 < s.discr.size(); ++c2) {
        const double want = draws == 0 ? discr0[c2] : discr_sum[c2] / draws;
        EXPECT_NEAR(s.discrhat[c2], want, 1e-14) << c.burnin << " NCAT " << ncat;
      }
    }
  }
}

TEST(StoreItem, EveryUpdateIsProductSumDivision) {
  // Count 32000 (m = 31999, formed in single precision for the parameter
  // means and as an integer for the item-level means; both are exact), and
  // the last iteration of a 32767-iteration run with BURNIN 0, whose count
  // 32768 is one more than HATCOUNT holds: the means divide by the true
  // count, and HATCOUNT keeps its low 16 bits.
  struct Case {
    int16_t it, hatcount_in, hatcount_out;
    double n;
  };
  for (const Case& c : {Case{32000, 31999, 32000, 32000.0}, Case{32767, 32767, -32768, 32768.0},
                        Case{4, 9, 1, 1.0}}) {
    Store s(1, 3, 2, 1, 2);
    s.it = c.it;
    s.hatcount = c.hatcount_in;
    s.burnin = c.n == 1.0 ? 4.0 : 0.0;
    s.niter = 32767;
    s.itemtrace.assign(static_cast<std::size_t>(32767 * s.itemtrace_columns), kUntouched);
    s.itempartrace.assign(static_cast<std::size_t>(32767 * 2 * s.ni), kUntouched);
    const Store old = s;
    s.call();
    EXPECT_EQ(s.hatcount, c.hatcount_out);
    const double m = c.n - 1.0;
    for (std::size_t j = 0; j < s.theta.size(); ++j) {
      EXPECT_EQ(s.thetahat[j], (old.thetahat[j] * m + s.theta[j]) / c.n);
    }
    for (std::size_t g = 0; g < s.discr.size(); ++g) {
      EXPECT_EQ(s.discrhat[g], (old.discrhat[g] * m + s.discr[g]) / c.n);
      EXPECT_EQ(s.diffhat[g], (old.diffhat[g] * m + s.diff[g]) / c.n);
    }
    for (std::size_t k = 0; k < s.discrmean.size(); ++k) {
      EXPECT_EQ(s.discrmeanhat[k], (old.discrmeanhat[k] * m + s.discrmean[k]) / c.n);
      EXPECT_EQ(s.diffmeanhat[k], (old.diffmeanhat[k] * m + s.diffmean[k]) / c.n);
    }
    EXPECT_EQ(s.trace()(c.it, 1), sum(s.llk));
  }
}

TEST(StoreItem, PolytomousMeansOfTheFreeThresholdsAndAllHyperMeans) {
  Store s(4, 3, 2, 3, 2);  // NCAT 3: CUTOFF is 2 x 4 x 2, CUTOFFHAT 2 x 2 x 2
  s.it = 2;
  s.burnin = 1.0;  // b = 1: the second draw, n = 2
  s.hatcount = 1;
  Store old = s;
  s.call();
  const Cube<double> cutoff(s.cutoff.data(), 2, 4);
  const Cube<double> hat(s.cutoffhat.data(), 2, 2);
  const Cube<double> hat0(old.cutoffhat.data(), 2, 2);
  for (int g = 1; g <= 2; ++g) {
    for (int c = 1; c <= 2; ++c) {
      for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(hat(k, c, g), (hat0(k, c, g) * 1.0 + cutoff(k, c + 1, g)) / 2.0);
      }
    }
  }
  // All NCAT + 1 entries of the hyper-means, the outer bounds included.
  ASSERT_EQ(s.cutoffmeanhat.size(), 8u);
  for (std::size_t c = 0; c < 8; ++c) {
    EXPECT_EQ(s.cutoffmeanhat[c], (old.cutoffmeanhat[c] + s.cutoffmean[c]) / 2.0);
  }
  for (std::size_t g = 0; g < s.discr.size(); ++g) {
    EXPECT_EQ(s.discrhat[g], (old.discrhat[g] + s.discr[g]) / 2.0);
  }
  // The dichotomous means are not touched.
  EXPECT_EQ(s.diffhat, old.diffhat);
  EXPECT_EQ(s.discrmeanhat, old.discrmeanhat);
  EXPECT_EQ(s.diffmeanhat, old.diffmeanhat);
}

TEST(StoreItem, DichotomousMeansByGroupCount) {
  for (int32_t ng : {1, 2}) {
    Store s(4, 3, 2, 1, ng);
    s.it = 3;
    s.burnin = 3.0;  // b = it: every mean becomes the current value
    const Store old = s;
    s.call();
    EXPECT_EQ(s.hatcount, 1);
    EXPECT_EQ(s.thetahat, s.theta);
    EXPECT_EQ(s.discrhat, s.discr);
    EXPECT_EQ(s.diffhat, s.diff);
    EXPECT_EQ(s.cutoffhat, old.cutoffhat);
    EXPECT_EQ(s.cutoffmeanhat, old.cutoffmeanhat);
    if (ng >= 2) {
      EXPECT_EQ(s.discrmeanhat, s.discrmean);
      EXPECT_EQ(s.diffmeanhat, s.diffmean);
    } else {
      EXPECT_EQ(s.discrmeanhat, old.discrmeanhat);
      EXPECT_EQ(s.diffmeanhat, old.diffmeanhat);
    }
  }
}

TEST(StoreItem, NoGroupWritesNoParameterRow) {
  for (int32_t ncat : {1, 3}) {
    Store s(2, 2, 2, ncat, 0);
    s.call();
    for (double v : s.itempartrace) EXPECT_EQ(v, kUntouched);
    EXPECT_EQ(s.trace()(1, 1), 0.0);
  }
}

}  // namespace
}  // namespace zavok::test
