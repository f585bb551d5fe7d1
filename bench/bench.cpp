// Cost of whole estimations per person x item x iteration, against the
// reference kernel timed in the same run.
//
//   zavok_bench           the full set of workloads, 5 repetitions each
//   zavok_bench --short   a few iterations of each, once (keeps it building)
//   zavok_bench --only W  the reference kernel and workload W alone (to profile it)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/reference_kernel.hpp"
#include "platform/random.hpp"
#include "support/problem.hpp"
#include "support/seed.hpp"
#include "support/simulate.hpp"

namespace zavok::bench {
namespace {

using test::Problem;
using test::Simulator;

struct Workload {
  std::string name;
  int nperson, nitem, iterations, repetitions;
  std::function<Problem(int iterations)> build;
};

double seconds_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Problem dichotomous(int nperson, int nitem, int ngroup, int iterations, double burnin,
                    double missing) {
  Problem p;
  p.nperson = nperson;
  p.nitem = nitem;
  p.ngroup = ngroup;
  p.nlevel2 = ngroup;
  p.niter = iterations;
  p.allocate();
  p.option(3) = 1.0;
  p.option(5) = std::min(burnin, static_cast<double>(iterations));  // at most NITER
  Simulator sim(7);
  sim.dichotomous(p);
  if (missing > 0.0) {
    sim.make_missing(p, missing);
    p.option(6) = 1.0;  // IMPUTE
  }
  return p;
}

Problem graded(int nperson, int nitem, int iterations) {
  Problem p;
  p.nperson = nperson;
  p.nitem = nitem;
  p.ncat = 4;
  p.niter = iterations;
  p.allocate();
  p.option(5) = std::min(100, iterations);
  Simulator sim(8);
  const test::Truth t = sim.graded(p);
  p.cutoff = t.cutoff;
  return p;
}

// Persons in 50 schools of 40, random intercept and slope, one fixed
// covariate, one school covariate on the intercept.
Problem multilevel(int iterations) {
  Problem p;
  p.nitem = 20;
  p.niter = iterations;
  Simulator sim(9);
  const Simulator::TwoLevel m = sim.two_level(p, 50, 40);
  p.option(5) = std::min(50, iterations);
  sim.dichotomous(p, 0.6, 1.6, &m.theta);
  return p;
}

// The host's arrays of a problem, in bytes.
double host_bytes(const Problem& p) {
  double cells = 0.0;
  for (const auto* v : {&p.response, &p.rrdesign, &p.discr, &p.cutoff, &p.theta, &p.groupsize,
                        &p.thetahat, &p.discrhat, &p.cutoffhat, &p.itemtrace, &p.diffhat,
                        &p.itempartrace, &p.xrandom, &p.xfixed, &p.wlevel2, &p.beta, &p.alpha,
                        &p.gamma, &p.sigma2, &p.tprec, &p.gsize2, &p.gammatrace, &p.sigma2trace,
                        &p.alphatrace, &p.trace, &p.betahat, &p.tcovtrace, &p.testlettrace}) {
    cells += static_cast<double>(v->size());
  }
  return 8.0 * cells;
}

// The memory run, in a process of its own: D1 at 16000 x 80.
int memory_run() {
  Problem p = dichotomous(16000, 80, 1, 25, 10, 0.0);
  zavok::test::PinnedSeed pin(42);
  p.run();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double peak = static_cast<double>(u.ru_maxrss) * 1024.0;
  std::printf("D1 16000x80 peak resident memory %.1f MB, host arrays %.1f MB, ratio %.2f\n",
              peak / 1048576.0, host_bytes(p) / 1048576.0, peak / host_bytes(p));
  return 0;
}

}  // namespace
}  // namespace zavok::bench

int main(int argc, char** argv) {
  using namespace zavok::bench;
  if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) return memory_run();
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const char* only = argc > 2 && std::strcmp(argv[1], "--only") == 0 ? argv[2] : nullptr;
  const int repetitions = short_mode ? 1 : 5;
  auto iters = [&](int n) { return short_mode ? 20 : n; };

  // Every workload runs its chain as long as D1's: the cost of a cell grows
  // as the chain leaves its start values (more probabilities in the tails of
  // the inverse normal), so shorter runs would look cheaper.  The largest
  // size is repeated three times rather than five; the burn-in is a fifth of
  // the run, as in D1.
  const std::vector<Workload> workloads = {
      {"D1", 1000, 20, iters(500), 5, [](int n) { return dichotomous(1000, 20, 1, n, 100, 0.0); }},
      {"D2", 1000, 20, iters(500), 5, [](int n) { return dichotomous(1000, 20, 3, n, 100, 0.1); }},
      {"P1", 1000, 20, iters(500), 5, [](int n) { return graded(1000, 20, n); }},
      {"M1", 2000, 20, iters(500), 5, [](int n) { return multilevel(n); }},
      {"D1 250x10", 250, 10, iters(500), 5,
       [](int n) { return dichotomous(250, 10, 1, n, n / 5, 0.0); }},
      {"D1 4000x40", 4000, 40, iters(500), 5,
       [](int n) { return dichotomous(4000, 40, 1, n, n / 5, 0.0); }},
      {"D1 16000x80", 16000, 80, iters(short_mode ? 5 : 500), 3,
       [](int n) { return dichotomous(16000, 80, 1, n, n / 5, 0.0); }},
  };

  // The reference kernel.
  std::vector<double> ref;
  double checksum = 0.0;
  const int ref_iterations = short_mode ? 5 : 500;  // as long as D1, for a steady figure
  for (int r = 0; r < repetitions; ++r) {
    ref.push_back(seconds_of([&] { checksum += reference_kernel(1000, 20, ref_iterations, 3); }));
  }
  const double ref_ns = median(ref) * 1e9 / (1000.0 * 20.0 * ref_iterations);
  std::printf("reference kernel: %.2f ns per cell and iteration (checksum %.3g)\n", ref_ns, checksum);
  std::printf("%-14s %12s %10s\n", "workload", "ns/cell/it", "ratio");

  for (const Workload& w : workloads) {
    if (only != nullptr && w.name != only) continue;
    std::vector<double> t;
    for (int r = 0; r < std::min(repetitions, w.repetitions); ++r) {
      Problem p = w.build(w.iterations);
      zavok::test::PinnedSeed pin(42);
      t.push_back(seconds_of([&] { p.run(); }));
    }
    const double ns =
        median(t) * 1e9 / (static_cast<double>(w.nperson) * w.nitem * w.iterations);
    std::printf("%-14s %12.2f %10.3f\n", w.name.c_str(), ns, ns / ref_ns);
    std::fflush(stdout);
  }

  if (!short_mode && only == nullptr) {
    // The peak resident memory of a run is measured in a fresh process.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/proc/self/exe", argv[0], "--memory", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}
