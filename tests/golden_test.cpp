// Golden outputs: with a fixed seed, every output array of short runs of the
// benchmark workloads, and of each exported sampler on a small input, hashed
// bit for bit.  They guard the optimisations of the hot paths, which must
// not change a single result.  When a change of results is intended (and
// only then), run with ZAVOK_GOLDEN_PRINT=1 to print the new values.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/zavok.h"
#include "structural/structural.hpp"
#include "support/level2_design.hpp"
#include "support/problem.hpp"
#include "support/simulate.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// FNV-1a over the bits of the arrays.
class Hash {
 public:
  // Bytes are hashed instead of values, so 0.0 and -0.0, which compare equal, give different
  // hashes, and so do NaNs with different payloads. Neither the length nor the boundary of an
  // array goes in: an empty vector leaves the hash as it was, and {1, 2} followed by {3} hashes
  // like {1, 2, 3}.
  template <class T>
  Hash& add(const std::vector<T>& v) {
    for (const T& x : v) {
      unsigned char bytes[sizeof(T)];
      std::memcpy(bytes, &x, sizeof(T));
      for (unsigned char b : bytes) h_ = (h_ ^ b) * 0x100000001B3ULL;
    }
    return *this;
  }
  // For a vector argument both overloads fit and the one above wins as the more specialised. The
  // call below therefore reaches the byte loop and does not recurse. The width of T counts: an
  // int16_t adds two bytes, a double eight.
  template <class T>
  Hash& add(const T& x) {
    return add(std::vector<T>{x});
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xCBF29CE484222325ULL;
};

// The order of the chain is part of every golden value. Swapping two arrays, or adding one,
// changes the hashes of all workloads even if ZAVOK computes the same numbers.
uint64_t hash_outputs(const Problem& p) {
  Hash h;
  h.add(p.response).add(p.discr).add(p.cutoff).add(p.theta).add(p.groupsize).add(p.thetahat)
      .add(p.discrhat).add(p.cutoffhat).add(p.itemtrace).add(p.diffhat).add(p.itempartrace)
      .add(p.beta).add(p.alpha).add(p.gamma).add(p.sigma2).add(p.tprec).add(p.gammatrace)
      .add(p.sigma2trace).add(p.alphatrace).add(p.trace).add(p.betahat).add(p.tcovtrace)
      .add(p.testlettrace);
  return h.value();
}

void expect_golden(const char* name, uint64_t got, uint64_t want) {
  // Only the presence of the variable counts, so setting it to 0 also prints. The comparison below
  // still runs while printing, so an outdated value fails as usual, and because it is an EXPECT
  // the remaining values are still printed in the same run.
  if (std::getenv("ZAVOK_GOLDEN_PRINT") != nullptr) {
    std::printf("golden %s 0x%016llXULL\n", name, static_cast<unsigned long long>(got));
  }
  EXPECT_EQ(got, want) << name << ": 0x" << std::hex << got;
}

// The sizes are set before allocate() and the options after it; keep that order when adding a
// workload.
Problem dichotomous(int ngroup, int niter, double burnin, double missing) {
  Problem p;
  p.nperson = 1000;
  p.nitem = 20;
  p.ngroup = ngroup;
  p.nlevel2 = ngroup;
  p.niter = niter;
  p.allocate();
  p.option(5) = burnin;
  Simulator sim(7);
  sim.dichotomous(p);
  // With missing at 0.0 the simulator makes no further draws and option 6 keeps what allocate()
  // and the simulation left there.
  if (missing > 0.0) {
    sim.make_missing(p, missing);
    p.option(6) = 1.0;
  }
  return p;
}

Problem graded(int ngroup, int niter) {
  Problem p;
  p.nperson = 1000;
  p.nitem = 20;
  p.ncat = 4;
  p.ngroup = ngroup;
  p.nlevel2 = ngroup;
  p.niter = niter;
  p.allocate();
  p.option(5) = 10.0;
  Simulator sim(8);
  const Truth t = sim.graded(p, 0.6, 1.6, 0.1, false, 10.0);
  // The run starts from the thresholds that the simulator returned, not from those already in p.
  p.cutoff = t.cutoff;
  return p;
}

// The problem is taken by value, so the run works on its own copy. The pin is made before the run
// and lives until the hash is taken, so each workload starts from the same seed and its value does
// not depend on the workloads before it.
uint64_t run(Problem p) {
  PinnedSeed pin(42);
  p.run();
  return hash_outputs(p);
}

TEST(Golden, Workloads) {
  expect_golden("D1", run(dichotomous(1, 30, 10, 0.0)), 0x1229FD6C2431EB96ULL);
  // The burn-in of 51 lies just above 50, the limit beyond which the guard zone tests expect the
  // plug-in totals in TRACE. With 60 iterations those totals cover rows 52 to 60. The other
  // workloads with a burn-in of 10 stay below the limit.
  expect_golden("D2", run(dichotomous(3, 60, 51, 0.1)), 0xC0F53218E1C9C954ULL);
  expect_golden("P1", run(graded(1, 30)), 0x6AC4E15DF8EBDD44ULL);
  expect_golden("P3", run(graded(3, 30)), 0x4CB5090DE7385CD1ULL);
  {
    Problem p;
    p.nitem = 20;
    p.niter = 30;
    Simulator sim(9);
    // m has to outlive the call of sim.dichotomous below, which gets a pointer to its theta.
    const Simulator::TwoLevel m = sim.two_level(p, 50, 40);
    p.option(5) = 30.0;  // NITER: the last iteration is averaged
    sim.dichotomous(p, 0.6, 1.6, &m.theta);
    expect_golden("M1", run(p), 0x08F8B6C425C68A94ULL);
  }
  {
    // There are fewer persons (200) than iterations (300), so one value per person fits into a
    // column of the NITER-row TESTLETTRACE.
    Problem p;
    p.nperson = 200;
    p.nitem = 12;
    p.ntestlet = 3;
    p.niter = 300;
    p.allocate();
    p.option(5) = 60.0;
    Simulator sim(10);
    sim.dichotomous(p);
    // The input for the testlets travels in TESTLETTRACE itself: rows 1 to 3 of column 1 get 4
    // each, and 3 * 4 = 12 is the number of items.
    for (int c = 1; c <= 3; ++c) Problem::at(p.testlettrace, p.niter, c, 1) = 4;
    for (int i = 1; i <= 200; ++i) Problem::at(p.testlettrace, p.niter, i, 2) = 0.1 * sim.normal();
    expect_golden("testlets", run(p), 0xFA1AF81FD0EEB5F3ULL);
  }
}

// Each exported sampler on a small input, one after the other on the state
// the previous ones left.
TEST(Golden, ExportedSamplers) {
  // The generator is seeded once for the whole test. Adding, removing or moving a sampler call can
  // therefore change every hash after it, not just its own.
  seed(77);
  Problem p;
  p.nperson = 60;
  p.nitem = 6;
  p.ngroup = 2;
  p.nlevel2 = 2;
  p.structdim = {1, 1, 1, 3};
  p.allocate();
  p.wselect = {1, 0};
  Simulator sim(11);
  for (int i = 0; i < 60; ++i) {
    p.xrandom[i] = sim.normal();
    p.xfixed[i] = sim.normal();
  }
  p.wlevel2 = {0.5, -0.5};
  sim.dichotomous(p);
  // There are as many level-2 groups as measurement groups, so both levels use the same sizes.
  p.gsize2 = p.groupsize;
  int32_t np = p.nperson, ni = p.nitem, ng = p.ngroup, nl = p.nlevel2, ncat = 3;
  // The arrays of 360 hold 60 persons by 6 items. The copy of the responses is made before
  // SAMPLEZG is called.
  std::vector<double> observed(360, 1.0), offset(360, 0.0), z(360, 0.0), xtrue = p.response;
  std::vector<double> diff(12, 0.0), pred(60, 0.0), prec(60, 1.0), discrvar(6), diffvar(6),
      discrmean(6), diffmean(6), itemdev(12);
  int8_t impute = 0;
  int16_t iter = 1, rule = 4;
  Hash h;
  SAMPLEZG(p.response.data(), observed.data(), p.rrdesign.data(), p.discr.data(), diff.data(),
           p.theta.data(), offset.data(), &np, &ni, &ng, p.groupsize.data(), z.data(),
           xtrue.data(), &impute);
  // RESPONSE is left out of the hash: all weights in observed are 1, and the sampler may write
  // only cells of weight 0.
  h.add(z).add(xtrue);
  expect_golden("SAMPLEZG", h.value(), 0x8A1DFCA2795C82ACULL);
  SAMPLETHETA(z.data(), offset.data(), p.discr.data(), diff.data(), pred.data(), prec.data(), &np,
              &ni, &ng, p.groupsize.data(), p.theta.data(), observed.data(), &impute);
  expect_golden("SAMPLETHETA", Hash().add(p.theta).value(), 0x6F9DEAAB36868C1AULL);
  // This reads the z of SAMPLEZG and the theta just drawn, and replaces discr and diff in place
  // for the calls that follow.
  SAMPLEITEM(z.data(), p.theta.data(), offset.data(), &np, &ni, &ng, p.groupsize.data(),
             p.discr.data(), diff.data(), discrvar.data(), diffvar.data(), observed.data(),
             &impute, &iter, &rule, discrmean.data(), diffmean.data(), itemdev.data());
  expect_golden("SAMPLEITEM",
                Hash().add(p.discr).add(diff).add(discrvar).add(diffvar).add(discrmean)
                    .add(diffmean).add(itemdev).value(),
                0xB00BA145068D55F7ULL);
  SAMPLETHETAP(z.data(), p.discr.data(), pred.data(), prec.data(), &np, &ni, &ng,
               p.groupsize.data(), p.theta.data());
  expect_golden("SAMPLETHETAP", Hash().add(p.theta).value(), 0x16DBC89A7C803D4DULL);

  // Graded responses with three categories on the same persons.
  std::vector<double> graded(360), cutoff(6 * 4 * 2), cutoffmean(6 * 4), cutoffvar(12, 0.2),
      ksd(12, 0.05), acc(12), llk(12), aux(6);
  // The codes run through 1, 2, 3 within an item, and each item starts one code later: c = 0, 1, 2
  // give 1, 2, 3, while c = 60, the first person of the second item, gives 1 + 421 % 3 = 2.
  for (int c = 0; c < 360; ++c) graded[c] = 1 + (c * 7 + c / 60) % 3;
  for (int g = 0; g < 2; ++g) {
    for (int k = 0; k < 6; ++k) {
      const double v[4] = {-10.0, -0.5, 0.5, 10.0};
      // The item index runs fastest, then the bound, then the group. The third bound of the second
      // item in the second group is cell 1 + 2 * 6 + 24 = 37 and gets 0.5.
      for (int c = 0; c < 4; ++c) cutoff[k + c * 6 + g * 24] = v[c];
    }
  }
  // The means have no group dimension, so they take the 24 cells of the first group.
  for (int c = 0; c < 24; ++c) cutoffmean[c] = cutoff[c];
  std::vector<double> gtrue = graded;
  SAMPLEZGP(graded.data(), observed.data(), p.rrdesign.data(), p.discr.data(), cutoff.data(),
            p.theta.data(), &np, &ni, &ncat, &ng, p.groupsize.data(), z.data(), gtrue.data());
  expect_golden("SAMPLEZGP", Hash().add(z).add(gtrue).value(), 0x61C606018C0DF6C4ULL);
  double reject = 0.0;
  // aux is not hashed, because with more than one group the sampler leaves it as passed.
  SAMPLEDISCR(z.data(), p.theta.data(), &np, &ni, &ng, p.groupsize.data(), &reject,
              p.discr.data(), discrvar.data(), aux.data());
  expect_golden("SAMPLEDISCR", Hash().add(p.discr).add(discrvar).add(reject).value(), 0x7B48CF6DE4E269FAULL);
  SAMPLECUTOFFGS(gtrue.data(), p.discr.data(), cutoff.data(), p.theta.data(), &np, &ni, &ncat,
                 &ng, p.groupsize.data(), acc.data(), ksd.data(), cutoffvar.data(),
                 p.rrdesign.data(), llk.data(), cutoffmean.data());
  expect_golden("SAMPLECUTOFFGS",
                Hash().add(cutoff).add(acc).add(cutoffvar).add(llk).add(cutoffmean).value(),
                0x561637A2E22175D6ULL);

  // The structural samplers.
  std::vector<double> wdesign = level2_design(nl, 1, 1, 3, p.wselect, p.wlevel2);
  std::vector<double> loglik1(60), loglik2(2), detb(2);
  int8_t commonvar = 0;
  int16_t ridge = 0;
  SAMPLEBFIXED(p.theta.data(), p.xrandom.data(), p.xfixed.data(), p.beta.data(), &np, &nl,
               p.structdim.data(), p.gsize2.data(), prec.data(), &commonvar, p.alpha.data());
  expect_golden("SAMPLEBFIXED", Hash().add(p.alpha).value(), 0x60308C9CDC76B8C1ULL);
  // From here each call feeds the next: sigma2 goes into SAMPLEB, whose beta goes into
  // SAMPLEGAMMA, and beta, gamma and detb go into SAMPLECOVAR.
  SAMPLESIGMA(p.theta.data(), p.xrandom.data(), p.xfixed.data(), p.beta.data(), p.alpha.data(),
              p.gsize2.data(), &np, &nl, p.structdim.data(), loglik1.data(), p.sigma2.data(),
              prec.data(), pred.data(), &commonvar);
  expect_golden("SAMPLESIGMA", Hash().add(p.sigma2).add(prec).add(pred).add(loglik1).value(),
                0x630808138701F033ULL);
  SAMPLEB(p.theta.data(), p.xrandom.data(), p.xfixed.data(), p.alpha.data(), &np, &nl,
          p.structdim.data(), p.gsize2.data(), p.sigma2.data(), wdesign.data(), p.gamma.data(),
          p.tprec.data(), p.beta.data(), detb.data());
  expect_golden("SAMPLEB", Hash().add(p.beta).add(detb).value(), 0x9A6A669BA2D3B318ULL);
  SAMPLEGAMMA(p.beta.data(), wdesign.data(), p.tprec.data(), &nl, p.structdim.data(),
              p.gamma.data());
  expect_golden("SAMPLEGAMMA", Hash().add(p.gamma).value(), 0xE2E65F9ACBE46203ULL);
  SAMPLECOVAR(p.beta.data(), wdesign.data(), p.gamma.data(), &nl, p.structdim.data(),
              loglik2.data(), p.tprec.data(), &ridge, detb.data());
  expect_golden("SAMPLECOVAR", Hash().add(p.tprec).add(loglik2).add(ridge).value(), 0x8155FC6704ACF898ULL);

  std::vector<double> chain(500);
  for (double& v : chain) v = sim.normal();
  int32_t n = 500;
  double tail = 0.05, lower[2], upper[2];
  // The chain is hashed along with the bounds, so the order in which the call leaves the draws
  // counts too.
  HPD(&n, &tail, chain.data(), lower, upper);
  expect_golden("HPD", Hash().add(chain).add(lower[0]).add(upper[0]).value(), 0xD3ECDF4295E9994BULL);

  // The two alternative threshold samplers on the threshold state left above.
  std::vector<double> itemvar(6, 0.2), meanacc(12), meansd(6, 0.05), varacc(6), unused(1);
  // itemvar holds one variance per item, 6 in all, whereas the samplers that take cutoffvar get 6
  // * (3 - 1) = 12.
  SAMPLECUTOFF(gtrue.data(), p.discr.data(), cutoff.data(), p.theta.data(), &np, &ni, &ncat, &ng,
               p.groupsize.data(), acc.data(), ksd.data(), itemvar.data(), p.rrdesign.data(),
               llk.data());
  expect_golden("SAMPLECUTOFF", Hash().add(cutoff).add(acc).add(itemvar).add(llk).value(),
                0x13862FEB6ACA1547ULL);
  // This starts from the thresholds SAMPLECUTOFF has just left, but from the variances and means
  // of SAMPLECUTOFFGS, so the three threshold calls cannot be reordered without new values.
  SAMPLECUTOFFN(gtrue.data(), p.discr.data(), cutoff.data(), p.theta.data(), &np, &ni, &ncat, &ng,
                p.groupsize.data(), acc.data(), ksd.data(), cutoffvar.data(), p.rrdesign.data(),
                llk.data(), meanacc.data(), meansd.data(), varacc.data(), unused.data(),
                cutoffmean.data());
  expect_golden("SAMPLECUTOFFN",
                Hash().add(cutoff).add(acc).add(cutoffvar).add(llk).add(meanacc).add(varacc)
                    .add(cutoffmean).value(),
                0x89FA9AB64AAB88FCULL);
}

}  // namespace
}  // namespace zavok::test
