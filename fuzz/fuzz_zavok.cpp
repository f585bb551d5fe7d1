// libFuzzer harness of ZAVOK: whole estimations of up to 12 persons, 5
// items and 60 iterations on both item branches, every structural form,
// testlets, randomized and missing responses, every option, built from the
// input to meet the preconditions of the argument contract.  A refusal (the
// process ends through exit, which libFuzzer reports) or a sanitizer report
// is a finding.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/zavok.h"
#include "fuzz/fuzz_input.hpp"
#include "platform/random.hpp"

namespace zavok::fuzz {
namespace {

using Cells = std::vector<double>;

std::size_t n_of(int64_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// A location bounded by 1e6 (see fuzz_samplers.cpp).
double location(Input& in) {
  const double x = in.real();
  return std::fabs(x) > 1e6 ? std::copysign(1e6, x) : x;
}

struct Call {
  int32_t np, ni, nc, ng, niter, nl, nt;
  int32_t structdim[4];
  Cells response, rrdesign, discr, cutoff, theta, groupsize, thetahat, discrhat, cutoffhat,
      itemtrace, diffhat, itempartrace, xrandom, xfixed, wlevel2, beta, alpha, gamma, sigma2,
      tprec, gsize2, gammatrace, sigma2trace, alphatrace, trace, betahat, tcovtrace, testlettrace;
  std::vector<int32_t> wselect;

  explicit Call(Input& in) {
    const bool dichotomous = in.flag();
    nc = dichotomous ? 1 : in.in(2, 5);
    ng = in.in(1, 3);
    np = in.in(std::max(2, ng), 12);
    ni = in.in(1, 5);
    niter = in.in(1, 60);
    // A burn-in leaves at least one iteration to average.
    const uint8_t b = in.byte() % 5;
    const double burnin = std::min<double>(
        b == 0 ? 0.0 : b == 1 ? 0.5 : b == 2 ? niter / 2 : b == 3 ? 51.0 : 70.0, niter);
    const bool plug_in = burnin > 50.0;
    const int8_t commonvar = in.flag() ? 1 : 0;

    // Groups: any number of level-2 groups from NGROUP on (persons in
    // schools, one measurement group); the plug-in totals are formed only
    // where the level-2 groups are the measurement groups.
    nl = ng + in.in(0, 2);
    if (nl > np) nl = ng;
    groupsize = in.split(np, ng, !(plug_in && commonvar != 1));
    gsize2 = nl == ng ? groupsize : in.split(np, nl, commonvar == 1);
    if (commonvar != 1 && std::find(gsize2.begin(), gsize2.end(), 0.0) != gsize2.end()) {
      gsize2 = in.split(np, nl, false);
      if (plug_in) groupsize = gsize2;
    }

    // Structure: random and fixed coefficients, one group covariate when
    // the stacked level-2 design can have full column rank.  Any number of
    // groups goes with any number of random coefficients: where the level-2
    // model leaves the deviations fewer dimensions than coefficients (two
    // groups for two random coefficients, or three with a group covariate),
    // the chain drives them collinear, and SAMPLECOVAR draws from their
    // own factor until the ridge takes them.
    // The regression design, random and fixed columns together (q + f of
    // them), has no more columns than persons.
    const int32_t ranint = in.in(0, 1);
    int32_t nrslope = in.in(0, 2), nfixed = in.in(0, 2);
    while (ranint + nrslope + nfixed - ranint + 1 > np && nfixed > 0) --nfixed;
    while (ranint + nrslope + nfixed - ranint + 1 > np) --nrslope;
    const int32_t q = ranint + nrslope;
    const int32_t f = nfixed - ranint + 1;
    const int32_t ncov = nl >= 2 && q >= 1 ? in.in(0, 1) : 0;
    structdim[0] = ranint;
    structdim[1] = nrslope;
    structdim[2] = nfixed;
    structdim[3] = q + ncov;

    const int64_t cells = int64_t{np} * ni, gi = int64_t{ng} * ni;
    response.resize(n_of(cells));
    for (double& r : response) {
      const uint8_t v = in.byte();
      r = (v & 7) == 7 ? 9.0 : dichotomous ? (v >> 3) & 1 : 1 + (v >> 3) % nc;
    }
    if (std::all_of(response.begin(), response.end(), [](double r) { return r == 9.0; })) {
      response[0] = 1.0;  // at least one observed response
    }
    rrdesign.assign(n_of((int64_t{np} + 3) * ni), 0.0);
    const bool randomized = in.flag();
    if (randomized) {
      for (int32_t l = 0; l < ni; ++l) {
        for (int32_t i = 0; i < np; ++i) {
          const uint8_t m = in.byte();
          rrdesign[n_of(i + (int64_t{np} + 3) * l)] = (m & 3) == 0 ? 1.0 : 0.0;
        }
      }
    }
    const double code = dichotomous ? (in.flag() ? 1.0 : 0.0) : 1.0;
    rrdesign[n_of(np)] = code;
    rrdesign[n_of(np + 1)] = code == 0.0 ? in.probability() : (in.flag() ? 0.0 : in.probability());
    rrdesign[n_of(np + 2)] = in.probability();

    discr.resize(n_of(gi));
    for (double& d : discr) d = in.flag() ? 0.5 + in.ordinary(0.4) : location(in);
    cutoff.assign(n_of(int64_t{ni} * (nc + 1) * ng), 0.0);
    if (dichotomous) {
      for (int32_t l = 0; l < ni; ++l) cutoff[n_of(l)] = location(in);
    } else {
      for (int32_t g = 0; g < ng; ++g) {
        for (int32_t l = 0; l < ni; ++l) {
          // Strictly inside the outer bounds; two equal free thresholds at
          // most (three in a row are refused: no move separates them).
          double t = location(in);
          bool tie = false;
          for (int32_t k = 0; k <= nc; ++k) {
            cutoff[n_of(l + int64_t{ni} * (k + int64_t{nc + 1} * g))] = t;
            double next = t + std::min(in.positive(), 1e6);
            const bool strict = k == 0 || k == nc - 1 || tie;
            if (strict && !(next > t)) next = std::nextafter(t, 1e308);
            tie = !(next > t);
            t = next;
          }
        }
      }
    }
    theta.resize(n_of(np));
    for (double& t : theta) t = location(in);
    thetahat.assign(n_of(np), 0.0);
    discrhat.assign(n_of(gi), 0.0);
    cutoffhat.assign(n_of(gi * (nc - 1)), 0.0);
    itemtrace.assign(n_of(int64_t{niter} * std::max(ni, 3)), 0.0);
    diffhat.assign(n_of(gi), 0.0);
    itempartrace.assign(n_of(int64_t{niter} * 2 * ni), 0.0);

    // Person covariates: perturbed powers of distinct points, a different
    // power for every column of XRANDOM and XFIXED, so that the regression
    // design has full column rank; group covariates distinct across the
    // groups.
    auto covariates = [&](int32_t columns, int32_t first_power) {
      Cells x(n_of(int64_t{np} * columns));
      for (int32_t k = 0; k < columns; ++k) {
        for (int32_t i = 0; i < np; ++i) {
          x[n_of(i + int64_t{np} * k)] =
              std::pow(static_cast<double>(i + 1) / np, first_power + k) + in.ordinary(1e-3);
        }
      }
      return x;
    };
    xrandom = covariates(nrslope, 1);
    xfixed = covariates(nfixed, 1 + nrslope);
    wlevel2.resize(n_of(int64_t{nl} * ncov));
    for (int32_t j = 0; j < nl * ncov; ++j) wlevel2[n_of(j)] = j + in.ordinary(0.1);
    wselect.assign(n_of(int64_t{q} * ncov), 1);
    beta.resize(n_of(int64_t{nl} * q));
    for (double& v : beta) v = location(in);
    alpha.resize(n_of(f));
    for (double& v : alpha) v = location(in);
    gamma.resize(n_of(q + ncov));
    for (double& v : gamma) v = location(in);
    sigma2.resize(n_of(nl));
    for (double& s : sigma2) s = std::min(in.positive(), 1e75);
    tprec.assign(n_of(int64_t{q} * q), 0.0);
    for (int32_t a = 0; a < q; ++a) tprec[n_of(a + int64_t{q} * a)] = std::clamp(in.positive(), 1e-6, 1e6);

    gammatrace.assign(n_of(int64_t{niter} * (q + ncov)), 0.0);
    sigma2trace.assign(n_of(int64_t{niter} * nl), 0.0);
    alphatrace.assign(n_of(int64_t{niter} * f), 0.0);
    trace.assign(n_of(int64_t{niter} * 8), 0.0);
    betahat.assign(n_of(int64_t{nl} * q), 0.0);
    tcovtrace.assign(n_of(int64_t{niter} * q * q), 0.0);

    // Testlets: consecutive items, sizes 1 to the items left.
    nt = in.in(0, 3);
    if (nt > ni || nt > niter) nt = 0;
    testlettrace.assign(n_of(int64_t{niter} * (nt + 1)), 0.0);
    int32_t left = ni;
    for (int32_t c = 0; c < nt; ++c) {
      const int32_t size = in.in(1, std::max(1, left - (nt - 1 - c)));
      testlettrace[n_of(c)] = size;
      left -= size;
    }
    if (np < niter) {  // the start effects, rows 1 to NPERSON of columns 2 on
      for (int64_t k = int64_t{niter}; k < static_cast<int64_t>(testlettrace.size()); ++k) {
        testlettrace[n_of(k)] = in.ordinary(0.5);
      }
    }

    // The option row.
    trace[0] = in.ordinary(2.0);                   // MEAN0
    trace[n_of(niter)] = 1.0 + in.ordinary(0.9);       // SD0
    trace[n_of(2 * niter)] = in.in(0, 6);          // IDENTRULE
    trace[n_of(3 * niter)] = in.in(0, 1);          // CLAMP
    trace[n_of(4 * niter)] = burnin;               // BURNIN
    trace[n_of(5 * niter)] = in.in(0, 1);          // IMPUTE
    trace[n_of(6 * niter)] = commonvar;            // COMMONVAR
    trace[n_of(7 * niter)] = in.in(0, 1);          // FIXDISCR

    // Rule 2 with one group of graded items anchors the first threshold of
    // item 1 at 0, which must lie strictly between item 1's outer bounds:
    // when it does not, the item's thresholds move so that the first free
    // one is 0 (each outer bound lies strictly beyond its neighbour).
    if (!dichotomous && ng == 1 && trace[n_of(2 * niter)] == 2.0 &&
        !(cutoff[0] < 0.0 && 0.0 < cutoff[n_of(int64_t{ni} * nc)])) {
      const double first = cutoff[n_of(ni)];
      for (int32_t k = 0; k <= nc; ++k) cutoff[n_of(int64_t{ni} * k)] -= first;
      // The shift rounds: restore the strict steps next to the bounds and
      // after a pair of equal thresholds.
      bool tie = false;
      for (int32_t k = 1; k <= nc; ++k) {
        double& t = cutoff[n_of(int64_t{ni} * k)];
        const double below = cutoff[n_of(int64_t{ni} * (k - 1))];
        const bool strict = k == 1 || k == nc || tie;
        if (strict && !(t > below)) t = std::nextafter(below, 1e308);
        tie = !(t > below);
      }
    }
    widen_bounds_under_centring();
  }

  // Where the identification centres the thresholds (two or more groups,
  // or rule 3 with one), the centring shifts the free thresholds and not the
  // bounds: the bounds get room, or the run would end, rightly, when a
  // threshold crosses one.
  void widen_bounds_under_centring() {
    if (nc == 1 || !(ng >= 2 || trace[n_of(2 * niter)] == 3.0)) return;
    for (int32_t g = 0; g < ng; ++g) {
      for (int32_t l = 0; l < ni; ++l) {
        cutoff[n_of(l + int64_t{ni} * int64_t{nc + 1} * g)] = -1e9;
        cutoff[n_of(l + int64_t{ni} * (nc + int64_t{nc + 1} * g))] = 1e9;
      }
    }
  }

  void run() {
    for (Cells* v : {&cutoffhat, &diffhat, &xrandom, &xfixed, &wlevel2, &beta, &alpha, &gamma,
                     &tprec, &gammatrace, &alphatrace, &betahat, &tcovtrace}) {
      if (v->empty()) v->reserve(1);
    }
    if (wselect.empty()) wselect.reserve(1);
    ZAVOK(response.data(), rrdesign.data(), discr.data(), cutoff.data(), theta.data(), &np, &ni,
          &nc, &ng, groupsize.data(), &niter, thetahat.data(), discrhat.data(), cutoffhat.data(),
          itemtrace.data(), diffhat.data(), itempartrace.data(), xrandom.data(), xfixed.data(),
          wlevel2.data(), beta.data(), alpha.data(), gamma.data(), sigma2.data(), tprec.data(),
          &nl, structdim, wselect.data(), gsize2.data(), gammatrace.data(), sigma2trace.data(),
          alphatrace.data(), trace.data(), betahat.data(), tcovtrace.data(), &nt,
          testlettrace.data());
  }
};

}  // namespace
}  // namespace zavok::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  zavok::fuzz::Input in(data, size);
  const uint64_t seed = in.word();
  zavok::fuzz::Call call(in);
  zavok::platform::thread_generator().pin_clock_seed(seed);
  call.run();
  zavok::platform::thread_generator().unpin_clock_seed();
  return 0;
}
