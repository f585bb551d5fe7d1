// A whole ZAVOK call with every host array sized by the argument contract.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "driver/zavok.h"

namespace zavok::test {

// Owns the sizes and host arrays of one ZAVOK call. Set the size fields first, then call
// allocate(), overwrite the cells a test cares about, and finish with run(), which hands ZAVOK
// pointers into these vectors. Changing a size after allocate() does not resize anything, so the
// arrays and the sizes passed along would disagree.
struct Problem {
  // Sizes.
  int32_t nperson = 10;
  int32_t nitem = 4;
  int32_t ncat = 1;
  int32_t ngroup = 1;
  int32_t niter = 5;
  int32_t nlevel2 = 1;
  int32_t ntestlet = 0;
  std::array<int32_t, 4> structdim{0, 0, 0, 0};  // RANINT, NRSLOPE, NFIXED, NGAMMA

  // Host arrays, in argument order.
  std::vector<double> response, rrdesign, discr, cutoff, theta, groupsize, thetahat, discrhat,
      cutoffhat, itemtrace, diffhat, itempartrace, xrandom, xfixed, wlevel2, beta, alpha, gamma,
      sigma2, tprec;
  std::vector<int32_t> wselect;
  std::vector<double> gsize2, gammatrace, sigma2trace, alphatrace, trace, betahat, tcovtrace,
      testlettrace;

  int nrandom() const { return structdim[0] + structdim[1]; }
  // One more than NFIXED less RANINT: all-zero structdim gives 1, while RANINT 1 with NFIXED 2
  // gives 2.
  int nfixcoef() const { return structdim[2] - structdim[0] + 1; }
  int ncovariates() const { return structdim[3] - nrandom(); }

  // Sizes every array from the sizes above and fills neutral start values:
  // responses 0, discriminations 1, thresholds 0 (polytomous: -4, evenly
  // spaced free thresholds, +4), abilities 0, one group holding everybody,
  // SIGMA2 1, TPREC the identity, and the option row
  // (MEAN0 0, SD0 1, IDENTRULE 1, CLAMP 0, BURNIN 0, IMPUTE 0, COMMONVAR 0,
  // FIXDISCR 0).
  void allocate() {
    // Negative extents become 0, as when ncovariates() is negative because NGAMMA is smaller than
    // nrandom().
    auto n = [](int64_t v) { return static_cast<std::size_t>(v > 0 ? v : 0); };
    // Widened to 64 bits so that products such as np * ni are not formed in 32 bits.
    const int64_t np = nperson, ni = nitem, ng = ngroup, nl = nlevel2, it = niter;
    // The start response is 0 only for ncat 1; with more categories every cell starts at 1.
    response.assign(n(np * ni), ncat == 1 ? 0.0 : 1.0);
    rrdesign.assign(n((np + 3) * ni), 0.0);
    discr.assign(n(ng * ni), 1.0);
    cutoff.assign(n(ni * (ncat + 1) * ng), 0.0);
    if (ncat >= 2) {
      for (int64_t g = 0; g < ng; ++g) {
        for (int64_t c = 1; c <= ncat + 1; ++c) {
          // For ncat 4 the five columns are -4, -1, 0, 1, 4. For ncat 2 the single free threshold
          // is -1, and max() keeps the divisor from being 0.
          const double v = c == 1 ? -4.0 : c == ncat + 1 ? 4.0 : -1.0 + 2.0 * (c - 2) / std::max(1, ncat - 2);
          // Item runs fastest, then threshold, then group: with ni 4 and ncat 3, item 2, threshold
          // 3 of the second group is cell 1 + (2 + 1 * 4) * 4 = 25.
          for (int64_t k = 1; k <= ni; ++k) cutoff[(k - 1) + ((c - 1) + g * (ncat + 1)) * ni] = v;
        }
      }
    }
    theta.assign(n(np), 0.0);
    groupsize.assign(n(ng), 0.0);
    // Further groups keep size 0, so a test with several groups must distribute the persons
    // itself.
    if (ng >= 1) groupsize[0] = static_cast<double>(np);
    thetahat.assign(n(np), 0.0);
    discrhat.assign(n(ng * ni), 0.0);
    cutoffhat.assign(n(ni * (ncat - 1) * ng), 0.0);
    // At least three columns, even with fewer than three items.
    itemtrace.assign(n(it * std::max<int64_t>(ni, 3)), 0.0);
    diffhat.assign(n(ng * ni), 0.0);
    itempartrace.assign(n(it * 2 * ni), 0.0);
    xrandom.assign(n(np * structdim[1]), 0.0);
    xfixed.assign(n(np * structdim[2]), 0.0);
    wlevel2.assign(n(nl * ncovariates()), 0.0);
    beta.assign(n(nl * nrandom()), 0.0);
    alpha.assign(n(nfixcoef()), 0.0);
    gamma.assign(n(structdim[3]), 0.0);
    sigma2.assign(n(nl), 1.0);
    tprec.assign(n(nrandom() * nrandom()), 0.0);
    for (int k = 0; k < nrandom(); ++k) tprec[k + k * nrandom()] = 1.0;
    wselect.assign(n(nrandom() * ncovariates()), 0);
    gsize2.assign(n(nl), 0.0);
    if (nl >= 1) gsize2[0] = static_cast<double>(np);
    gammatrace.assign(n(it * structdim[3]), 0.0);
    sigma2trace.assign(n(it * nl), 0.0);
    alphatrace.assign(n(it * nfixcoef()), 0.0);
    trace.assign(n(it * 8), 0.0);
    betahat.assign(n(nl * nrandom()), 0.0);
    tcovtrace.assign(n(it * nrandom() * nrandom()), 0.0);
    testlettrace.assign(n(it * (ntestlet + 1)), 0.0);
    // Arrays of extent 0 still need an address.
    for (auto* v : {&response, &rrdesign, &discr, &cutoff, &theta, &groupsize, &thetahat,
                    &discrhat, &cutoffhat, &itemtrace, &diffhat, &itempartrace, &xrandom,
                    &xfixed, &wlevel2, &beta, &alpha, &gamma, &sigma2, &tprec, &gsize2,
                    &gammatrace, &sigma2trace, &alphatrace, &trace, &betahat, &tcovtrace,
                    &testlettrace}) {
      // reserve() provides storage for data() to point at while size() stays 0.
      if (v->empty()) v->reserve(1);
    }
    // Handled apart because the loop above holds pointers to vectors of double, and this one holds
    // int32_t.
    if (wselect.empty()) wselect.reserve(1);
    // Without iterations TRACE has no first row to write. This must follow trace.assign, which
    // would reset the options to 0.
    if (it >= 1) {
      option(1) = 0.0;  // MEAN0
      option(2) = 1.0;  // SD0
      option(3) = 1.0;  // IDENTRULE
    }
  }

  // Cell (1,c) of TRACE: the option row.
  double& option(int c) { return trace[static_cast<std::size_t>((c - 1) * niter)]; }
  // Cell (i,j) of an NITER-row trace matrix.
  static double& at(std::vector<double>& m, int64_t ld, int64_t i, int64_t j) {
    // Indices are 1-based and ld is the row count: with ld 5, cell (2, 3) is m[1 + 2 * 5] = m[11].
    return m[static_cast<std::size_t>((i - 1) + (j - 1) * ld)];
  }
  double& resp(int64_t i, int64_t k) { return at(response, nperson, i, k); }

  void run() {
    // Nothing is copied: what ZAVOK writes lands in these vectors, so a second run() starts from
    // what the first left behind unless allocate() restores the start values.
    ZAVOK(response.data(), rrdesign.data(), discr.data(), cutoff.data(), theta.data(), &nperson,
          &nitem, &ncat, &ngroup, groupsize.data(), &niter, thetahat.data(), discrhat.data(),
          cutoffhat.data(), itemtrace.data(), diffhat.data(), itempartrace.data(), xrandom.data(),
          xfixed.data(), wlevel2.data(), beta.data(), alpha.data(), gamma.data(), sigma2.data(),
          tprec.data(), &nlevel2, structdim.data(), wselect.data(), gsize2.data(),
          gammatrace.data(), sigma2trace.data(), alphatrace.data(), trace.data(), betahat.data(),
          tcovtrace.data(), &ntestlet, testlettrace.data());
  }
};

}  // namespace zavok::test
