// libFuzzer harness of the exported conditional samplers, HPD, and the two
// internal routines whose floors and clamps promise finite results
// (ITEMLOGLIK, LOGLIKHAT).  The first byte picks the routine; the rest
// builds a call that meets its preconditions.  A refusal (the process ends
// through exit, which libFuzzer reports), a sanitizer report, or a NaN in a
// result that the routine promises finite is a finding.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/summaries.hpp"
#include "driver/zavok.h"
#include "fuzz/fuzz_input.hpp"
#include "measurement/measurement.hpp"
#include "platform/random.hpp"
#include "structural/structural.hpp"

namespace zavok::fuzz {
namespace {

using Cells = std::vector<double>;

// Turns a signed 64-bit count or index into a size. Zero and negative values give 0, so a product
// of sizes that comes out empty makes an empty vector instead of wrapping to a huge one.
std::size_t n_of(int64_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Takes the whole range of Input::real, up to magnitudes of 1e300; factors is the bounded variant.
Cells reals(Input& in, int64_t n, double scale = 3.0) {
  Cells v(n_of(n));
  for (double& x : v) x = in.real(scale);
  return v;
}

// Locations: abilities, item parameters, coefficients, covariates and latent
// responses, far beyond +-40 now and then but bounded by 1e6, so that the
// quadratic forms of the model stay within the double range.  (Scales,
// below, take the whole range.)
Cells factors(Input& in, int64_t n) {
  Cells v(n_of(n));
  for (double& x : v) {
    x = in.real();
    // copysign keeps the side of zero: a draw of -1e300 becomes -1e6, not 1e6.
    if (std::fabs(x) > 1e6) x = std::copysign(1e6, x);
  }
  return v;
}

// Scales from a denormal to 1e300, with no bound. Callers whose routine needs a narrower range
// clamp the cells themselves, as Structure does with sigma2.
Cells positives(Input& in, int64_t n) {
  Cells v(n_of(n));
  for (double& x : v) x = in.positive();
  return v;
}

// Ascending thresholds NITEM x (NCAT+1) x NGROUP: the outer bounds strictly
// outside the free thresholds.
Cells thresholds(Input& in, int32_t nitem, int32_t ncat, int32_t ngroup) {
  Cells c(n_of(int64_t{nitem} * (ncat + 1) * ngroup));
  for (int32_t g = 0; g < ngroup; ++g) {
    for (int32_t l = 0; l < nitem; ++l) {
      // t walks up through the ncat + 1 bounds of one item in one group, beginning with the lower
      // outer bound. It is limited to 1e6 like the other locations.
      double t = in.real(4.0);
      if (std::fabs(t) > 1e6) t = std::copysign(1e6, t);
      bool tie = false;
      for (int32_t k = 0; k <= ncat; ++k) {
        c[n_of(l + int64_t{nitem} * (k + int64_t{ncat + 1} * g))] = t;
        // The step is positive but may vanish in the sum: 2.0 + 1e-300 is 2.0 again. The cap of
        // 1e6 keeps even the last bound finite and moderate.
        double next = t + std::min(in.positive(), 1e6);
        // Strictly above the lower outer bound, strictly below the upper one,
        // two equal free thresholds at most (three in a row are refused).
        const bool strict = k == 0 || k == ncat - 1 || tie;
        // A vanished step is replaced by the next double upwards where a strict increase is
        // needed. With ncat 5 the free thresholds are k = 1 to 4: if 1 and 2 are equal, tie forces
        // 3 above 2, and 4 may then equal 3 again.
        if (strict && !(next > t)) next = std::nextafter(t, 1e308);
        // Judged after the correction above, so a raised step clears the tie.
        tie = !(next > t);
        t = next;
      }
    }
  }
  return c;
}

// Randomized-response marks and the design in rows NPERSON+1 to +3 of
// column 1.  `exact` keeps the marks at 0.0 and 1.0.
Cells rrdesign(Input& in, int32_t nperson, int32_t nitem, bool exact, double code) {
  // Three rows follow the persons in each column. At least one column is allocated, so that the
  // design cells of column 1 exist even with no items.
  const int64_t rows = int64_t{nperson} + 3;
  Cells r(n_of(rows * std::max(nitem, 1)), 0.0);
  for (int32_t l = 0; l < nitem; ++l) {
    for (int32_t i = 0; i < nperson; ++i) {
      const uint8_t m = in.byte();
      double mark = (m & 3) == 0 ? 1.0 : 0.0;
      // The two inexact marks override the first choice: byte 4 has its low two bits clear and
      // would give 1.0, but bits 2 and 3 make it 1.7. Byte 0, which is also what an exhausted
      // input yields, stays 1.0.
      if (!exact && (m & 12) == 4) mark = 1.7;
      if (!exact && (m & 12) == 8) mark = 0.9;
      r[n_of(i + rows * l)] = mark;
    }
  }
  // Only the first design row is filled here; callers write their two probabilities into rows
  // NPERSON+2 and NPERSON+3 afterwards.
  r[n_of(nperson)] = code;
  return r;
}

// ---------------------------------------------------------------------------

void samplezg(Input& in) {
  // ng may be 0, but the group sizes and item parameters are then still built for one group. The
  // sizes sum to a drawn total of at most np, so some persons may lie outside every group.
  int32_t np = in.in(1, 12), ni = in.in(0, 6), ng = in.in(0, 4);
  Cells sizes = in.split(in.in(0, np), std::max(ng, 1), true);
  sizes.resize(n_of(std::max(ng, 1)));
  const int64_t cells = int64_t{np} * ni;
  Cells response(n_of(cells)), observed(n_of(cells));
  for (std::size_t c = 0; c < response.size(); ++c) {
    const uint8_t b = in.byte();
    observed[c] = (b & 3) == 3 ? 0.0 : 1.0;
    // A missing cell holds either 9 or an ordinary 0 or 1, so the routine has to go by observed
    // and not by the response. Byte 7 gives a missing 9, byte 3 a missing 0, byte 4 an observed 1.
    response[c] = observed[c] == 0.0 ? ((b & 4) ? 9.0 : (b >> 3) & 1) : (b >> 2) & 1;
  }
  const double code = in.flag() ? 1.0 : 0.0;
  Cells rr = rrdesign(in, np, ni, false, code);
  rr[n_of(np + 1)] = in.probability();
  rr[n_of(np + 2)] = in.probability();
  const int64_t gi = int64_t{std::max(ng, 1)} * ni;
  // Declarators are initialised from left to right, so the bytes go to discr, diff and theta in
  // that order. Reordering them changes what a stored input decodes to.
  Cells discr = factors(in, gi), diff = factors(in, gi), theta = factors(in, np);
  Cells offset = factors(in, cells), z(n_of(cells), 0.0), xtrue = response;
  // The flag is passed as one signed byte, -1 for on and 0 for off, as in the other harness
  // functions that take it.
  int8_t impute = in.flag() ? int8_t{-1} : int8_t{0};
  ::SAMPLEZG(response.data(), observed.data(), rr.data(), discr.data(), diff.data(), theta.data(),
           offset.data(), &np, &ni, &ng, sizes.data(), z.data(), xtrue.data(), &impute);
  require_no_nan(z);
  require_no_nan(xtrue);
}

void samplezgp(Input& in) {
  int32_t np = in.in(1, 10), ni = in.in(0, 5), nc = in.in(2, 6), ng = in.in(0, 3);
  const int32_t groups = std::max(ng, 1);
  Cells sizes = in.split(in.in(0, np), groups, true);
  const int64_t cells = int64_t{np} * ni;
  Cells response(n_of(cells)), observed(n_of(cells));
  for (std::size_t c = 0; c < response.size(); ++c) {
    const uint8_t b = in.byte();
    observed[c] = (b & 7) == 7 ? 0.0 : 1.0;
    // Categories run from 1 to nc. Byte 41 with nc 3 is observed and gives 1 + 5 % 3 = 3. The
    // missing mark 9 lies above the largest nc, 6, so the loop below can recognise it by value.
    response[c] = observed[c] == 0.0 ? 9.0 : 1 + (b >> 3) % nc;
  }
  Cells rr = rrdesign(in, np, ni, true, 1.0);
  // The first probability may be exactly 0 here, while the second stays strictly inside (0,1).
  rr[n_of(np + 1)] = in.flag() ? 0.0 : in.probability();
  rr[n_of(np + 2)] = in.probability();
  Cells xtrue = response;
  // A missing cell needs a real category in xtrue before the call, so the mark 9 is replaced by
  // one drawn from 1 to nc.
  for (std::size_t c = 0; c < xtrue.size(); ++c) {
    if (xtrue[c] == 9.0) xtrue[c] = 1 + in.byte() % nc;
  }
  Cells discr = factors(in, int64_t{groups} * ni), theta = factors(in, np);
  Cells cutoff = thresholds(in, ni, nc, groups), z(n_of(cells), 0.0);
  ::SAMPLEZGP(response.data(), observed.data(), rr.data(), discr.data(), cutoff.data(),
            theta.data(), &np, &ni, &nc, &ng, sizes.data(), z.data(), xtrue.data());
  require_no_nan(z);
  require_no_nan(xtrue);
  require_no_nan(response);
}

// np and ni may be 0, which makes the data arrays empty, but there is at least one group, and the
// sizes sum to exactly np.
void samplecutoffgs(Input& in) {
  int32_t np = in.in(0, 10), ni = in.in(0, 4), nc = in.in(2, 5), ng = in.in(1, 3);
  Cells sizes = in.split(np, ng, true);
  const int64_t cells = int64_t{np} * ni;
  Cells xtrue(n_of(cells));
  for (double& x : xtrue) x = 1 + in.byte() % nc;
  Cells rr = rrdesign(in, np, ni, false, 1.0);
  // Both probabilities may sit on their end points, p1 at 1 and p2 at 0, as well as strictly
  // between.
  double p1 = in.flag() ? 1.0 : in.probability(), p2 = in.flag() ? 0.0 : in.probability();
  rr[n_of(np + 1)] = p1;
  rr[n_of(np + 2)] = p2;
  Cells discr = factors(in, int64_t{ng} * ni), theta = factors(in, np);
  Cells cutoff = thresholds(in, ni, nc, ng);
  Cells mean(n_of(int64_t{ni} * (nc + 1)));
  // The prior means must ascend like the thresholds themselves, so they come from the same
  // generator, for a single group; the copy fills mean completely.
  const Cells hyper = thresholds(in, ni, nc, 1);
  std::copy(hyper.begin(), hyper.end(), mean.begin());
  Cells ksd = positives(in, int64_t{ng} * ni), var = positives(in, int64_t{ni} * (nc - 1));
  Cells acc(n_of(int64_t{ng} * ni)), llk(acc.size());
  SAMPLECUTOFFGS(xtrue.data(), discr.data(), cutoff.data(), theta.data(), &np, &ni, &nc, &ng,
                 sizes.data(), acc.data(), ksd.data(), var.data(), rr.data(), llk.data(),
                 mean.data());
  // The list holds pointers, so the five results are checked without copying them.
  for (const Cells* v : {&cutoff, &mean, &var, &acc, &llk}) require_no_nan(*v);
}

void sampletheta(Input& in) {
  int32_t np = in.in(1, 12), ni = in.in(0, 6), ng = in.in(0, 3);
  const int32_t groups = std::max(ng, 1);
  Cells sizes = in.split(in.in(0, np), groups, true);
  const int64_t cells = int64_t{np} * ni;
  Cells z = reals(in, cells), discr = factors(in, int64_t{groups} * ni);
  Cells theta(n_of(np)), pred = reals(in, np), prec = positives(in, np);
  // One flag picks between the two ability samplers. They share z, discr, pred and prec; only the
  // first also takes offsets, difficulties, observation marks and the imputation flag. Neither
  // result goes through require_no_nan, so a NaN in theta is not reported here.
  if (in.flag()) {
    Cells offset = reals(in, cells), diff = reals(in, int64_t{groups} * ni);
    Cells observed(n_of(cells));
    for (double& w : observed) w = in.byte() & 1;
    int8_t impute = in.flag() ? int8_t{-1} : int8_t{0};
    ::SAMPLETHETA(z.data(), offset.data(), discr.data(), diff.data(), pred.data(), prec.data(), &np,
                &ni, &ng, sizes.data(), theta.data(), observed.data(), &impute);
  } else {
    SAMPLETHETAP(z.data(), discr.data(), pred.data(), prec.data(), &np, &ni, &ng, sizes.data(),
                 theta.data());
  }
}

void sampleitem(Input& in) {
  int32_t np = in.in(0, 12), ni = in.in(0, 5), ng = in.in(1, 3);
  Cells sizes = in.split(np, ng, true);
  const int64_t cells = int64_t{np} * ni, gi = int64_t{ng} * ni;
  Cells z = factors(in, cells), theta = factors(in, np), offset = factors(in, cells);
  Cells discr = factors(in, gi), diff = factors(in, gi);
  Cells observed(n_of(cells));
  for (double& w : observed) w = in.byte() & 1;
  int8_t impute = in.flag() ? int8_t{-1} : int8_t{0};
  // The iteration number and the rule are 16-bit arguments, unlike the 32-bit sizes, and their
  // types must match because they are passed by address.
  int16_t it = 1, rule = static_cast<int16_t>(in.in(1, 5));
  Cells dv(n_of(ni)), fv(n_of(ni)), dm(n_of(ni)), fm(n_of(ni)), dev(n_of(2 * int64_t{ni}));
  ::SAMPLEITEM(z.data(), theta.data(), offset.data(), &np, &ni, &ng, sizes.data(), discr.data(),
             diff.data(), dv.data(), fv.data(), observed.data(), &impute, &it, &rule, dm.data(),
             fm.data(), dev.data());
}

void samplediscr(Input& in) {
  int32_t np = in.in(0, 12), ni = in.in(0, 5), ng = in.in(1, 3);
  Cells sizes = in.split(np, ng, true);
  Cells z = factors(in, int64_t{np} * ni), theta = factors(in, np);
  Cells discr = factors(in, int64_t{ng} * ni), var(n_of(ni)), aux(n_of(ni));
  // A whole number from 0 to 102, held in a double because the routine takes its address as one.
  double reject = in.in(0, 102);
  SAMPLEDISCR(z.data(), theta.data(), &np, &ni, &ng, sizes.data(), &reject, discr.data(),
              var.data(), aux.data());
}

void itemloglik(Input& in) {
  // There are as many level-2 groups as measurement groups, or one more; only sigma2 is sized by
  // nl.
  int32_t np = in.in(0, 10), ni = in.in(0, 5), ng = in.in(1, 3), nl = ng + in.in(0, 1);
  Cells sizes = in.split(in.in(0, np), ng, true);
  const int64_t cells = int64_t{np} * ni, gi = int64_t{ng} * ni;
  int8_t impute = in.flag() ? int8_t{-1} : int8_t{0};
  Cells xtrue(n_of(cells)), observed(n_of(cells));
  for (std::size_t c = 0; c < xtrue.size(); ++c) {
    const uint8_t b = in.byte();
    observed[c] = (b & 3) == 3 ? 0.0 : 1.0;
    // A missing cell holds 9 only without imputation. With impute on it must already hold 0 or 1:
    // byte 7 gives 9 in the first case and 1 in the second.
    xtrue[c] = observed[c] == 0.0 && !impute ? 9.0 : (b >> 2) & 1;
  }
  Cells z = factors(in, cells), discr = factors(in, gi), diff = factors(in, gi);
  Cells offset = factors(in, cells), pred = factors(in, np), sigma2 = positives(in, nl);
  Cells dm = reals(in, ni), fm = reals(in, ni), dv = positives(in, ni), fv = positives(in, ni);
  Cells llk(n_of(gi)), aug(n_of(gi));
  ITEMLOGLIK(xtrue.data(), z.data(), discr.data(), diff.data(), offset.data(), &np, &ni, &ng,
             sizes.data(), llk.data(), observed.data(), &impute, dm.data(), fm.data(), dv.data(),
             fv.data(), aug.data(), pred.data(), &nl, sigma2.data());
  require_no_nan(llk);
  require_no_nan(aug);
}

// A symmetric positive definite q x q matrix: a diagonal of positive values
// with a small correlation.
Cells positive_definite(Input& in, int32_t q) {
  Cells m(n_of(int64_t{q} * q), 0.0);
  Cells d(n_of(q));
  // The clamp keeps the square roots within 1e-50 to 1e50, so the products below neither overflow
  // nor vanish.
  for (double& v : d) v = std::clamp(in.positive(), 1e-100, 1e100);
  for (int32_t a = 0; a < q; ++a) {
    m[n_of(a + int64_t{q} * a)] = d[n_of(a)];
    for (int32_t b = 0; b < a; ++b) {
      const double r = 0.3 * in.ordinary(1.0) * std::sqrt(d[n_of(a)]) * std::sqrt(d[n_of(b)]);
      // Dividing by q - 1 bounds the correlations in each row to a sum of 0.3 in absolute value,
      // which keeps the matrix positive definite. For q = 3 each is at most 0.15. Both halves get
      // the same value, so the matrix is exactly symmetric.
      m[n_of(a + int64_t{q} * b)] = m[n_of(b + int64_t{q} * a)] = r / std::max(1, q - 1);
    }
  }
  return m;
}

void loglikhat(Input& in) {
  int32_t nc = in.flag() ? 1 : in.in(2, 4);
  int32_t np = in.in(1, 10), ni = in.in(1, 4), ng = in.in(1, 3), nl = ng;
  Cells sizes = in.split(np, ng, true), gsize2 = sizes;
  int32_t ranint = in.in(0, 1), nrslope = in.in(0, 1), nfixed = in.in(0, 1);
  // f counts the fixed coefficients and is 0 when there is a random intercept and no fixed
  // covariate; alphahat is then empty.
  const int32_t q = ranint + nrslope, f = nfixed - ranint + 1;
  int32_t structdim[4] = {ranint, nrslope, nfixed, q + in.in(0, 1)};
  const int32_t ngamma = structdim[3];
  const int64_t cells = int64_t{np} * ni, gi = int64_t{ng} * ni;
  int8_t impute = in.flag() ? int8_t{-1} : int8_t{0}, commonvar = 0;
  Cells xtrue(n_of(cells)), observed(n_of(cells));
  for (std::size_t c = 0; c < xtrue.size(); ++c) {
    const uint8_t b = in.byte();
    // Only dichotomous data have missing cells here; graded responses are all observed.
    observed[c] = (b & 3) == 3 && nc == 1 ? 0.0 : 1.0;
    xtrue[c] = nc == 1 ? (observed[c] == 0.0 && !impute ? 9.0 : (b >> 2) & 1) : 1 + (b >> 2) % nc;
  }
  Cells z = factors(in, cells), theta(n_of(np)), discrhat = factors(in, gi);
  Cells diffhat = factors(in, gi), offset = factors(in, cells);
  Cells cutoffhat(n_of(gi * std::max(nc - 1, 0)));
  if (nc >= 2) {
    const Cells t = thresholds(in, ni, nc, ng);
    for (int32_t g = 0; g < ng; ++g) {
      for (int32_t c = 2; c <= nc; ++c) {
        for (int32_t l = 0; l < ni; ++l) {
          // Drops the outer bounds, since cutoffhat holds just the nc - 1 free thresholds. With nc
          // 3, columns 1 and 2 of the four in t go to columns 0 and 1, and the stride between
          // groups shrinks from four columns to two.
          cutoffhat[n_of(l + int64_t{ni} * ((c - 2) + int64_t{nc - 1} * g))] =
              t[n_of(l + int64_t{ni} * ((c - 1) + int64_t{nc + 1} * g))];
        }
      }
    }
  }
  Cells meanhat = thresholds(in, ni, std::max(nc, 1), 1);
  meanhat.resize(n_of(int64_t{ni} * (nc + 1)));
  Cells cvar = positives(in, int64_t{ni} * std::max(nc - 1, 1));
  Cells beta = factors(in, int64_t{nl} * q), xfixed = factors(in, int64_t{np} * nfixed);
  Cells xrandom = factors(in, int64_t{np} * nrslope), wlevel2 = factors(in, nl * (ngamma - q));
  std::vector<int32_t> wselect(n_of(int64_t{q} * (ngamma - q)), 1);
  // One cell is kept even when q is 0, so that data() has something to point to. BUILDW must fill
  // the design before LOGLIKHAT reads it.
  Cells wdesign(n_of(std::max<int64_t>(int64_t{nl} * q * ngamma, 1)), 0.0);
  if (q > 0) BUILDW(&nl, structdim, wselect.data(), wlevel2.data(), wdesign.data());
  Cells alphahat = factors(in, f), sigma2hat = positives(in, nl), gammahat = factors(in, ngamma);
  Cells tcovhat = positive_definite(in, q), betahat = factors(in, int64_t{nl} * q);
  Cells dv = positives(in, ni), fv = positives(in, ni), dm = reals(in, ni), fm = reals(in, ni);
  Cells pred = factors(in, np), llhat(3, 0.0);
  LOGLIKHAT(xtrue.data(), z.data(), theta.data(), discrhat.data(), cutoffhat.data(),
            diffhat.data(), offset.data(), &np, &ni, &nc, &ng, sizes.data(), &nl, gsize2.data(),
            structdim, &impute, beta.data(), xfixed.data(), xrandom.data(), wdesign.data(),
            alphahat.data(), sigma2hat.data(), gammahat.data(), tcovhat.data(), observed.data(),
            llhat.data(), betahat.data(), dv.data(), fv.data(), dm.data(), fm.data(),
            meanhat.data(), cvar.data(), &commonvar, pred.data());
  require_no_nan(llhat);
  require_no_nan(tcovhat);
}

// Person covariates, columns k = 1, 2, ...: powers t^k of distinct points
// t in (0, 1], slightly perturbed, so that with an intercept they make a
// design of full column rank whenever there are more persons than columns.
Cells covariates(Input& in, int32_t np, int32_t columns) {
  Cells x(n_of(int64_t{np} * columns));
  for (int32_t k = 0; k < columns; ++k) {
    for (int32_t i = 0; i < np; ++i) {
      const double t = static_cast<double>(i + 1) / np;
      // k counts from 0, so the exponent starts at 1 and no column is a near copy of the
      // intercept. For person 2 of 4, column 2 holds 0.5 squared, 0.25, give or take 0.001.
      x[n_of(i + int64_t{np} * k)] = std::pow(t, k + 1) + in.ordinary(1e-3);
    }
  }
  return x;
}

// The structural samplers on a model of up to 12 persons in up to 4
// level-2 groups.
struct Structure {
  int32_t np, nl;
  int32_t structdim[4];
  int32_t q, f, ngamma;
  Cells gsize2, theta, xrandom, xfixed, beta, alpha, gamma, sigma2, tprec, wdesign;
  int8_t commonvar;

  // The sizes are drawn first because every later array is sized by them. The members are filled
  // in the order the bytes are read.
  explicit Structure(Input& in) {
    nl = in.in(1, 4);
    // At least one person per group, because split starts each group at 1 when empty groups are
    // not allowed.
    np = in.in(nl, 12);
    commonvar = in.flag() ? 1 : 0;
    // Empty groups occur only together with a common variance.
    gsize2 = in.split(np, nl, commonvar == 1);
    const int32_t ranint = in.in(0, 1), nrslope = in.in(0, 2), nfixed = in.in(0, 2);
    q = ranint + nrslope;
    f = nfixed - ranint + 1;
    // Group covariates only with as many groups as the stacked design needs
    // for full column rank.
    const int32_t ncov = nl >= 2 && q >= 1 ? in.in(0, 1) : 0;
    ngamma = q + ncov;
    structdim[0] = ranint;
    structdim[1] = nrslope;
    structdim[2] = nfixed;
    structdim[3] = ngamma;
    theta = factors(in, np);
    xrandom = covariates(in, np, nrslope);
    xfixed = covariates(in, np, nfixed);
    beta = factors(in, int64_t{nl} * q);
    alpha = factors(in, f);
    gamma = factors(in, ngamma);
    sigma2 = positives(in, nl);
    for (double& s : sigma2) s = std::clamp(s, 1e-100, 1e100);
    tprec = positive_definite(in, q);
    Cells wlevel2(n_of(int64_t{nl} * ncov));
    // Distinct across the groups, so that the stacked design has full rank.
    for (int32_t j = 0; j < nl * ncov; ++j) wlevel2[n_of(j)] = j + in.ordinary(0.1);
    std::vector<int32_t> wselect(n_of(int64_t{q} * ncov), 1);
    wdesign.assign(n_of(std::max<int64_t>(int64_t{nl} * q * ngamma, 1)), 0.0);
    if (q > 0) BUILDW(&nl, structdim, wselect.data(), wlevel2.data(), wdesign.data());
  }
};

void structural(Input& in) {
  Structure s(in);
  // The choice is read after the whole model, so the same leading bytes build the same Structure
  // whichever sampler runs.
  const uint8_t which = in.byte() % 5;
  Cells prec = positives(in, s.np), detb(n_of(s.nl));
  for (double& d : detb) d = std::clamp(in.positive(), 1e-100, 1e100);
  Cells loglik1(n_of(s.np)), pred(n_of(s.np)), loglik2(n_of(s.nl));
  int16_t ridge = 0;
  // SAMPLEBFIXED needs a fixed-part design of full column rank.
  const bool distinct_covariates = s.np >= s.f + 1;
  switch (which) {
    case 0:
      if (s.f >= 1 && distinct_covariates) {
        // prec keeps its full range for SAMPLESIGMA and is narrowed only for this call.
        for (double& p : prec) p = std::clamp(p, 1e-100, 1e100);
        SAMPLEBFIXED(s.theta.data(), s.xrandom.data(), s.xfixed.data(), s.beta.data(), &s.np,
                     &s.nl, s.structdim, s.gsize2.data(), prec.data(), &s.commonvar,
                     s.alpha.data());
      }
      break;
    case 1:
      SAMPLESIGMA(s.theta.data(), s.xrandom.data(), s.xfixed.data(), s.beta.data(),
                  s.alpha.data(), s.gsize2.data(), &s.np, &s.nl, s.structdim, loglik1.data(),
                  s.sigma2.data(), prec.data(), pred.data(), &s.commonvar);
      break;
    case 2:
      // Without random coefficients beta, gamma and tprec are empty, so this case and the two
      // after it make no call.
      if (s.q >= 1) {
        SAMPLEB(s.theta.data(), s.xrandom.data(), s.xfixed.data(), s.alpha.data(), &s.np, &s.nl,
                s.structdim, s.gsize2.data(), s.sigma2.data(), s.wdesign.data(), s.gamma.data(),
                s.tprec.data(), s.beta.data(), detb.data());
      }
      break;
    case 3:
      if (s.q >= 1) {
        SAMPLEGAMMA(s.beta.data(), s.wdesign.data(), s.tprec.data(), &s.nl, s.structdim,
                    s.gamma.data());
      }
      break;
    default:
      if (s.q >= 1) {
        SAMPLECOVAR(s.beta.data(), s.wdesign.data(), s.gamma.data(), &s.nl, s.structdim,
                    loglik2.data(), s.tprec.data(), &ridge, detb.data());
      }
      break;
  }
}

void hpd(Input& in) {
  int32_t n = in.in(1, 60);
  // Keeps at least one draw's share in the tail: with n = 60 a probability of 2^-52 is raised to
  // 1/60, and with n = 1 the tail becomes 1.
  double tail = std::max(in.probability(), 1.0 / n);
  Cells chain = reals(in, n, 10.0), lower(2), upper(2);
  HPD(&n, &tail, chain.data(), lower.data(), upper.data());
}

}  // namespace
}  // namespace zavok::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zavok::fuzz;
  // The leading two bytes seed the generator and the next one picks the routine. Seeding from the
  // input on each run makes the random draws repeat when a stored input is replayed. An empty
  // input seeds with 0 and runs samplezg at its smallest sizes.
  Input in(data, size);
  zavok::platform::thread_generator().seed(in.word());
  switch (in.byte() % 11) {
    case 0: samplezg(in); break;
    case 1: samplezgp(in); break;
    case 2: samplecutoffgs(in); break;
    case 3: sampletheta(in); break;
    case 4: sampleitem(in); break;
    case 5: samplediscr(in); break;
    case 6: itemloglik(in); break;
    case 7: loglikhat(in); break;
    case 8: case 9: structural(in); break;
    default: hpd(in); break;
  }
  return 0;
}
