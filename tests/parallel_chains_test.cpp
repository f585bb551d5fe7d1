// Parallel chains: ZAVOK keeps no state of its own and every thread draws
// from its own generator, so eight threads running estimations at once on
// separate arrays each get, bit for bit, the result of the same run made
// alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/problem.hpp"
#include "support/scenarios.hpp"
#include "support/seed.hpp"

namespace zavok::test {
namespace {

constexpr int kThreads = 8;
constexpr int kRepeats = 6;  // runs per thread, so that the threads overlap

// Every output array of a run, in argument order.
std::vector<std::vector<double>> outputs(const Problem& p) {
  return {p.response,  p.discr,      p.cutoff,     p.theta,        p.groupsize,
          p.thetahat,  p.discrhat,   p.cutoffhat,  p.itemtrace,    p.diffhat,
          p.itempartrace, p.beta,    p.alpha,      p.gamma,        p.sigma2,
          p.tprec,     p.gammatrace, p.sigma2trace, p.alphatrace,  p.trace,
          p.betahat,   p.tcovtrace,  p.testlettrace};
}

// Bit for bit (a NaN equals itself, -0.0 differs from 0.0).
bool identical(const std::vector<std::vector<double>>& a,
               const std::vector<std::vector<double>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].size() != b[k].size()) return false;
    if (!a[k].empty() &&
        std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(double)) != 0) {
      return false;
    }
  }
  return true;
}

uint64_t seed_of(int thread) { return 7000 + static_cast<uint64_t>(thread); }

TEST(ParallelChains, EightThreadsEachReproduceTheirRunMadeAlone) {
  const std::vector<Scenario> scenarios = branch_scenarios();
  auto scenario_of = [&](int t) { return scenarios[static_cast<std::size_t>(t) % scenarios.size()]; };

  // The runs made alone, one after the other on this thread.
  std::vector<std::vector<std::vector<double>>> alone(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    PinnedSeed pin(seed_of(t));
    Problem p = scenario_of(t).problem;
    p.run();
    alone[static_cast<std::size_t>(t)] = outputs(p);
  }

  // The same runs, all threads at once, each on its own arrays.
  std::vector<int> matches(kThreads, 0);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Problem fresh = scenario_of(t).problem;
      PinnedSeed pin(seed_of(t));
      start.arrive_and_wait();
      for (int r = 0; r < kRepeats; ++r) {
        Problem p = fresh;
        p.run();
        if (identical(outputs(p), alone[static_cast<std::size_t>(t)])) {
          ++matches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(matches[static_cast<std::size_t>(t)], kRepeats)
        << "thread " << t << " (" << scenario_of(t).name << ")";
  }

  // Different seeds give different chains: the comparison can tell runs apart.
  EXPECT_FALSE(identical(alone[0], alone[4]));
}

}  // namespace
}  // namespace zavok::test
