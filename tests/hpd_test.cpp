// HPD: the exchange sort with its roundings, the ranks and the windows.

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "driver/summaries.hpp"
#include "driver/zavok.h"
#include "platform/fortran.hpp"
#include "support/exit_watch.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

struct Intervals {
  double lower[2], upper[2];
};

Intervals hpd(std::vector<double>& chain, double tail) {
  Intervals r{};
  int32_t n = static_cast<int32_t>(chain.size());
  HPD(&n, &tail, chain.data(), r.lower, r.upper);
  return r;
}

// The sort, written out as the contract states it.
std::vector<double> reference_sort(std::vector<double> c) {
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    for (std::size_t j = i + 1; j < c.size(); ++j) {
      if (c[i] > c[j]) {
        const double t = c[i];
        c[i] = c[j];
        c[j] = ftn::sp(t);
      }
    }
  }
  return c;
}

TEST(Hpd, ThousandDrawsAtFivePercent) {
  seed(11);
  std::vector<double> chain(1000);
  for (double& v : chain) v = platform::thread_generator().normal();
  const std::vector<double> sorted = reference_sort(chain);
  const Intervals r = hpd(chain, 0.05);
  EXPECT_EQ(chain, sorted);
  // lo = 25, hi = 975; the equal-tail interval comes from the sorted chain.
  EXPECT_EQ(r.lower[1], sorted[24]);
  EXPECT_EQ(r.upper[1], sorted[974]);
  // 50 windows of 951 values; the narrowest, first on ties.
  int best = 0;
  float width = static_cast<float>(sorted[950]) - static_cast<float>(sorted[0]);
  for (int i = 1; i < 50; ++i) {
    const float w = static_cast<float>(sorted[i + 950]) - static_cast<float>(sorted[i]);
    if (width > w) {
      width = w;
      best = i;
    }
  }
  EXPECT_EQ(r.lower[0], static_cast<float>(sorted[best]));
  EXPECT_EQ(r.upper[0], static_cast<float>(sorted[best + 950]));
}

TEST(Hpd, RankEdgeCases) {
  // 20 draws at 0.05: lo = 1 (0.5 rounds away from zero), hi = 20 (19.5).
  std::vector<double> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(i + 0.1);
  Intervals r = hpd(twenty, 0.05);
  EXPECT_EQ(r.lower[1], twenty[0]);
  EXPECT_EQ(r.upper[1], twenty[19]);
  EXPECT_EQ(r.lower[0], static_cast<float>(twenty[0]));
  EXPECT_EQ(r.upper[0], static_cast<float>(twenty[19]));

  // One draw with TAILPROB 1: no sort, both intervals the one value.
  std::vector<double> one{1.00000001};
  r = hpd(one, 1.0);
  EXPECT_EQ(one[0], 1.00000001);
  EXPECT_EQ(r.lower[0], 1.0);
  EXPECT_EQ(r.upper[0], 1.0);
  EXPECT_EQ(r.lower[1], 1.00000001);
  EXPECT_EQ(r.upper[1], 1.00000001);

  // TAILPROB 1 with 10 draws: lo = hi = 5, windows of one value and width 0.
  std::vector<double> ten{0.3, 0.1, 0.9, 0.5, 0.7, 0.2, 0.8, 0.4, 0.6, 1.0};
  r = hpd(ten, 1.0);
  EXPECT_EQ(r.lower[0], static_cast<float>(ten[0]));
  EXPECT_EQ(r.upper[0], static_cast<float>(ten[0]));
  EXPECT_EQ(r.lower[1], ten[4]);
  EXPECT_EQ(r.upper[1], ten[4]);
}

TEST(Hpd, ExchangesRoundTheValueMovedUp) {
  std::vector<double> chain{1.00000001, 1.0};
  hpd(chain, 1.0);
  EXPECT_EQ(chain[0], 1.0);
  EXPECT_EQ(chain[1], 1.0);

  // An already sorted chain makes no exchange; the HPD bounds still round.
  std::vector<double> sorted{0.1, 0.2, 0.30000001, 1.0};
  const std::vector<double> copy = sorted;
  const Intervals r = hpd(sorted, 0.5);
  EXPECT_EQ(sorted, copy);
  EXPECT_EQ(r.lower[0], static_cast<float>(0.1));
}

TEST(Hpd, EqualWidthsKeepTheFirstWindow) {
  std::vector<double> chain{0.0, 1.0, 2.0, 3.0, 4.0};
  const Intervals r = hpd(chain, 0.4);  // lo = 1, hi = 4: windows of 4 values, all width 3
  EXPECT_EQ(r.lower[0], 0.0);
  EXPECT_EQ(r.upper[0], 3.0);
}

TEST(Hpd, MatchesTheReferenceSortWithTies) {
  seed(12);
  std::vector<double> chain(3000);
  for (double& v : chain) v = std::floor(platform::thread_generator().normal() * 20.0) / 7.0;
  chain[17] = std::numeric_limits<double>::infinity();
  chain[2000] = -0.0;
  const std::vector<double> sorted = reference_sort(chain);
  hpd(chain, 0.1);
  for (std::size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(chain[i], sorted[i]) << i;
}

// Every kernel of the sort against the contract's loop: lengths around the
// wavefront's group and block sizes, where the ragged starts and ends meet,
// and a longer chain with ties, signed zeros, infinities and NaNs.
TEST(Hpd, EverySortKernelMatchesTheReference) {
  seed(14);
  std::vector<std::vector<double>> chains;
  for (int n = 2; n <= 70; ++n) {
    std::vector<double> c(n);
    for (double& v : c) v = platform::thread_generator().normal();
    chains.push_back(c);
  }
  std::vector<double> odd(2500);
  for (double& v : odd) v = std::floor(platform::thread_generator().normal() * 9.0) / 3.0;
  odd[3] = kNaN;
  odd[40] = -0.0;
  odd[41] = 0.0;
  odd[700] = std::numeric_limits<double>::infinity();
  odd[701] = -std::numeric_limits<double>::infinity();
  odd[1500] = 1e300;  // beyond single precision: moves up as an infinity
  odd[2499] = kNaN;
  chains.push_back(odd);
  for (const SortKernel kernel : {SortKernel::scalar, SortKernel::sse2, SortKernel::avx2}) {
    for (const std::vector<double>& chain : chains) {
      const std::vector<double> sorted = reference_sort(chain);
      std::vector<double> c = chain;
      exchange_sort(static_cast<int64_t>(c.size()), c.data(), kernel);
      for (std::size_t i = 0; i < c.size(); ++i) {
        const bool same = std::isnan(sorted[i])
                              ? std::isnan(c[i])
                              : c[i] == sorted[i] && std::signbit(c[i]) == std::signbit(sorted[i]);
        ASSERT_TRUE(same) << "kernel " << static_cast<int>(kernel) << ", n = " << c.size()
                          << ", position " << i << ": " << c[i] << " against " << sorted[i];
      }
    }
  }
}

TEST(Hpd, LongChainSortsQuickly) {
  seed(13);
  std::vector<double> chain(32767);
  for (double& v : chain) v = platform::thread_generator().normal();
  // Processor time of this thread, so that other tests running beside it
  // do not count.
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  };
  const double start = cpu();
  hpd(chain, 0.05);
  const double seconds = cpu() - start;
  EXPECT_TRUE(std::is_sorted(chain.begin(), chain.end()));
  RecordProperty("seconds", std::to_string(seconds));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(seconds, 0.5);
#endif
}

TEST(HpdDeathTest, RanksOutsideTheChainAreRefused) {
  std::vector<double> chain{1.0, 2.0, 3.0};
  const std::vector<double> copy = chain;
  // 0.05 * 3 draws: lo rounds to 0.
  EXPECT_EXIT(hpd(chain, 0.05), testing::ExitedWithCode(EXIT_FAILURE),
              "HPD: TAILPROB = 0.05.* with NDRAW = 3 gives interval ranks 0 to 3");
  EXPECT_EXIT(hpd(chain, 1.5), testing::ExitedWithCode(EXIT_FAILURE),
              "HPD: TAILPROB = 1.5 must lie in");
  std::vector<double> empty;
  EXPECT_EXIT(hpd(empty, 0.05), testing::ExitedWithCode(EXIT_FAILURE),
              "HPD: NDRAW = 0: the chain must hold at least one draw");
  // A draw that is not a number has no place in the order: refused before
  // the sort moves anything.
  std::vector<double> holed{3.0, 1.0, kNaN, 2.0};
  const std::vector<double> holed_copy = holed;
  EXPECT_EXIT(
      {
        watch_at_exit(holed.data(), holed.size());
        hpd(holed, 0.5);
      },
      testing::ExitedWithCode(EXIT_FAILURE),
      "HPD: CHAIN\\(3\\) = nan: a chain of draws must hold numbers only");
  EXPECT_EQ(chain, copy);
}

}  // namespace
}  // namespace zavok::test
