// The watch over ZAVOK's chain: a chain that leaves the finite numbers ends
// the run with one line naming ZAVOK, the iteration, the step and the
// quantity, never with a success and never naming a routine the host did
// not call.  The chain is led there by replaying the deviates of a run with
// one of them replaced by a value that is not a number.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/random.hpp"
#include "platform/terminal_error.hpp"
#include "support/problem.hpp"
#include "support/seed.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// Dichotomous items, persons in two level-2 groups of 5 (one measurement
// group), with or without a random intercept.
Problem small_two_level(bool random_intercept) {
  Problem p;
  p.nperson = 10;
  p.nitem = 3;
  p.nlevel2 = 2;
  p.niter = 6;
  p.structdim = random_intercept ? std::array<int32_t, 4>{1, 0, 0, 1}
                                 : std::array<int32_t, 4>{0, 0, 0, 0};
  p.allocate();
  p.gsize2 = {5.0, 5.0};
  for (int i = 1; i <= p.nperson; ++i) {
    for (int k = 1; k <= p.nitem; ++k) p.resp(i, k) = (i + k) % 3 == 0 ? 0.0 : 1.0;
  }
  return p;
}

// The deviates of a whole run of `p`, with the n-th chi-square deviate (the
// residual variance of a level-2 group: group 1 then 2 in every iteration
// from the second) replaced by NaN.
std::vector<platform::Deviate> deviates_with_nan_chi_square(Problem p, int n) {
  std::vector<platform::Deviate> drawn;
  {
    PinnedSeed pin(8);
    platform::DeviateRecorder recorder;
    p.run();
    drawn = recorder.drawn();
  }
  int seen = 0;
  for (platform::Deviate& d : drawn) {
    if (d.kind == platform::DeviateKind::chi_square && ++seen == n) d.value = kNaN;
  }
  EXPECT_GE(seen, n);
  return drawn;
}

TEST(ChainWatchDeathTest, AChainThatLeavesTheFiniteNumbersEndsTheRunNamingTheIteration) {
  // The third chi-square deviate is group 1's of iteration 3.  Without a
  // random intercept nothing downstream refuses the variance: the watch
  // finds it after the structural step.  With one, the draw of the random
  // intercepts meets it within the step, and the watch names it all the
  // same, not the inner routine.
  for (const bool random_intercept : {false, true}) {
    Problem p = small_two_level(random_intercept);
    const std::vector<platform::Deviate> script = deviates_with_nan_chi_square(p, 3);
    EXPECT_EXIT(
        {
          platform::DeviateScript replay(script);
          p.run();
          std::exit(0);
        },
        testing::ExitedWithCode(EXIT_FAILURE),
        "^zavok: ZAVOK: iteration 3, the structural step: SIGMA2\\(1\\) = nan: the chain has left "
        "the finite numbers; likely cause: .*\n$")
        << (random_intercept ? "random intercept" : "fixed part only");
  }
}

TEST(ChainWatch, TheUntouchedReplayRunsToTheEnd) {
  // The replay itself is faithful: with no deviate replaced, the run
  // completes and draws the same chain as the recorded one.
  Problem p = small_two_level(true);
  Problem recorded = p;
  std::vector<platform::Deviate> drawn;
  {
    PinnedSeed pin(8);
    platform::DeviateRecorder recorder;
    recorded.run();
    drawn = recorder.drawn();
  }
  platform::DeviateScript replay(drawn);
  p.run();
  EXPECT_EQ(replay.remaining(), 0u);
  EXPECT_EQ(p.sigma2trace, recorded.sigma2trace);
  EXPECT_EQ(p.theta, recorded.theta);
}

TEST(ChainWatchDeathTest, APlatformOperationNamesTheRoutineThatRunsIt) {
  EXPECT_EXIT(
      {
        const platform::RunningRoutine running("SAMPLEB");
        platform::operation_error("Cholesky factor", "the 2 x 2 matrix is not positive");
      },
      testing::ExitedWithCode(EXIT_FAILURE),
      "^zavok: SAMPLEB: Cholesky factor: the 2 x 2 matrix is not positive\n$");
}

}  // namespace
}  // namespace zavok::test
