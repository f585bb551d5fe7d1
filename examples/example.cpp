// The example estimation: data simulated from the model, estimated by ZAVOK,
// and the estimates printed beside the truth with 95 % intervals from the
// traces (HPD on the draws after the burn-in).
//
// Three runs: dichotomous items; persons in schools with a structural
// regression; graded items with four categories.

#include <zavok.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// One generator with a fixed seed serves all three runs, so every execution simulates the same
// data on a given library. Adding, removing or reordering a draw changes everything simulated
// after it, including the data of the later runs.
std::mt19937_64 rng(2027);
double normal() { return std::normal_distribution<double>()(rng); }
double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }

// Centres both vectors in a first pass and sums products of deviations in a second; the divisors n
// cancel, so none appear. The index runs over a, so b must be at least as long, and a constant
// vector leaves 0/0.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= a.size(), mb /= b.size();
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb), saa += (a[i] - ma) * (a[i] - ma), sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// Every host array of one ZAVOK call, sized by the argument contract.
struct Estimation {
  int32_t nperson, nitem, ncat = 1, ngroup = 1, niter, nlevel2 = 1, ntestlet = 0;
  int32_t structdim[4] = {0, 0, 0, 0};
  std::vector<double> response, rrdesign, discr, cutoff, theta, groupsize, thetahat, discrhat,
      cutoffhat, itemtrace, diffhat, itempartrace, xrandom, xfixed, wlevel2, beta, alpha, gamma,
      sigma2, tprec, gsize2, gammatrace, sigma2trace, alphatrace, trace, betahat, tcovtrace,
      testlettrace;
  std::vector<int32_t> wselect;

  Estimation(int np, int ni, int ncategories, int iterations, int level2, const int32_t dims[4])
      : nperson(np), nitem(ni), ncat(ncategories), niter(iterations), nlevel2(level2) {
    std::copy(dims, dims + 4, structdim);
    // The sizes follow from dims: {1, 1, 1, 3} gives nr = 2, nf = 1 and ng = 3, while four zeros
    // give nr = 0, nf = 1 and ng = 0. ng may not be smaller than nr, since ng - nr counts the
    // columns of wlevel2.
    const int nr = dims[0] + dims[1], nf = dims[2] - dims[0] + 1, ng = dims[3];
    // At least one element is allocated even when a dimension is 0, as for cutoffhat with ncat 1
    // or xrandom without a structural model, so that data() never hands ZAVOK a null pointer.
    auto cells = [](long n) { return static_cast<std::size_t>(std::max(n, 1L)); };
    response.assign(cells(long(np) * ni), 0.0);
    rrdesign.assign(cells(long(np + 3) * ni), 0.0);
    discr.assign(cells(ni), 1.0);
    cutoff.assign(cells(long(ni) * (ncat + 1)), 0.0);
    theta.assign(cells(np), 0.0);
    groupsize.assign(1, np);
    thetahat.assign(cells(np), 0.0);
    discrhat.assign(cells(ni), 0.0);
    cutoffhat.assign(cells(long(ni) * (ncat - 1)), 0.0);
    itemtrace.assign(cells(long(iterations) * std::max(ni, 3)), 0.0);
    diffhat.assign(cells(ni), 0.0);
    itempartrace.assign(cells(long(iterations) * 2 * ni), 0.0);
    xrandom.assign(cells(long(np) * dims[1]), 0.0);
    xfixed.assign(cells(long(np) * dims[2]), 0.0);
    wlevel2.assign(cells(long(level2) * (ng - nr)), 0.0);
    beta.assign(cells(long(level2) * nr), 0.0);
    alpha.assign(cells(nf), 0.0);
    gamma.assign(cells(ng), 0.0);
    sigma2.assign(cells(level2), 1.0);
    tprec.assign(cells(long(nr) * nr), 0.0);
    // Steps along the diagonal of the nr by nr matrix: with nr = 2 it sets elements 0 and 3. With
    // nr = 0 nothing is set and the single spare cell stays 0.
    for (int k = 0; k < nr; ++k) tprec[k * (nr + 1)] = 1.0;
    wselect.assign(cells(long(nr) * (ng - nr)), 0);
    gsize2.assign(cells(level2), 0.0);
    // Puts all persons in the first level-2 group, which is complete for level2 = 1. With more
    // groups the caller must fill in every size, as schools() does.
    gsize2[0] = np;
    gammatrace.assign(cells(long(iterations) * ng), 0.0);
    sigma2trace.assign(cells(long(iterations) * level2), 0.0);
    alphatrace.assign(cells(long(iterations) * nf), 0.0);
    trace.assign(cells(long(iterations) * 8), 0.0);
    betahat.assign(cells(long(level2) * nr), 0.0);
    tcovtrace.assign(cells(long(iterations) * nr * nr), 0.0);
    testlettrace.assign(cells(iterations), 0.0);
  }
  // Options travel in the first row of trace, option c at the top of column c: with niter 1000,
  // option(5) is trace[4000]. They must be set before run(), and those left alone keep the 0 of
  // the constructor.
  double& option(int c) { return trace[(c - 1) * niter]; }
  // Persons vary fastest, as in a Fortran array. Unlike the column number of option(), i and k
  // count from 0.
  double& resp(int i, int k) { return response[i + k * nperson]; }

  void run() {
    // The arguments are matched by position and nearly all are plain double pointers, so the
    // compiler would not notice two swapped arrays.
    ZAVOK(response.data(), rrdesign.data(), discr.data(), cutoff.data(), theta.data(), &nperson,
          &nitem, &ncat, &ngroup, groupsize.data(), &niter, thetahat.data(), discrhat.data(),
          cutoffhat.data(), itemtrace.data(), diffhat.data(), itempartrace.data(), xrandom.data(),
          xfixed.data(), wlevel2.data(), beta.data(), alpha.data(), gamma.data(), sigma2.data(),
          tprec.data(), &nlevel2, structdim, wselect.data(), gsize2.data(), gammatrace.data(),
          sigma2trace.data(), alphatrace.data(), trace.data(), betahat.data(), tcovtrace.data(),
          &ntestlet, testlettrace.data());
  }

  // The 95 % HPD interval of column col of an NITER-row trace, after burnin.
  void interval(const std::vector<double>& m, int col, int burnin, double& lo, double& hi) const {
    // With niter 1000, burnin 250 and col 2 this takes elements 1250 to 1999, 750 draws. HPD works
    // on this copy, so the trace itself cannot be changed; burnin must be below niter.
    std::vector<double> chain(m.begin() + (col - 1) * niter + burnin, m.begin() + col * niter);
    int32_t n = static_cast<int32_t>(chain.size());
    double tail = 0.05, lower[2], upper[2];
    HPD(&n, &tail, chain.data(), lower, upper);
    lo = lower[0];
    hi = upper[0];
  }
};

void print_row(const char* name, double truth, double estimate, double lo, double hi) {
  std::printf("  %-22s %8.3f %9.3f   [%7.3f, %7.3f]%s\n", name, truth, estimate, lo, hi,
              truth < lo || truth > hi ? "  *" : "");
}

// kBurnin goes both to ZAVOK as option 5 and to interval(), which keeps the printed intervals on
// the draws after the same burn-in.
constexpr int kIterations = 1000, kBurnin = 250;
const int32_t kNoStructure[4] = {0, 0, 0, 0};

void dichotomous() {
  const int np = 1000, ni = 10;
  Estimation e(np, ni, 1, kIterations, 1, kNoStructure);
  std::vector<double> a(ni), b(ni), theta(np);
  for (int k = 0; k < ni; ++k) a[k] = uniform(0.6, 1.6), b[k] = normal();
  for (int i = 0; i < np; ++i) {
    // Drawn from N(0, 1), the abilities already lie close to the standardised scale, so the truth
    // is printed here without rescaling.
    theta[i] = normal();
    for (int k = 0; k < ni; ++k) e.resp(i, k) = a[k] * theta[i] - b[k] + normal() > 0 ? 1 : 0;
  }
  e.option(2) = 1.0;  // SD0
  e.option(3) = 1.0;  // IDENTRULE 1: abilities standardised
  e.option(5) = kBurnin;
  e.run();

  std::printf("Dichotomous items: %d persons, %d items, %d iterations (burn-in %d)\n", np, ni,
              kIterations, kBurnin);
  std::printf("  %-22s %8s %9s   %s\n", "parameter", "true", "estimate", "95 % HPD interval");
  for (int k = 0; k < ni; ++k) {
    char name[32];
    double lo, hi;
    std::snprintf(name, sizeof name, "discrimination %d", k + 1);
    e.interval(e.itempartrace, k + 1, kBurnin, lo, hi);
    print_row(name, a[k], e.discrhat[k], lo, hi);
    std::snprintf(name, sizeof name, "difficulty %d", k + 1);
    // The first ni columns of itempartrace hold the discriminations and the next ni the
    // difficulties: with ni = 10, difficulty 1 is column 11.
    e.interval(e.itempartrace, ni + k + 1, kBurnin, lo, hi);
    print_row(name, b[k], e.diffhat[k], lo, hi);
  }
  std::printf("  correlations with the truth: discriminations %.3f, difficulties %.3f, "
              "abilities %.3f\n\n",
              correlation(a, e.discrhat), correlation(b, e.diffhat), correlation(theta, e.thetahat));
}

void schools() {
  const int J = 50, n = 40, np = J * n, ni = 20;
  // Random intercept and a random slope on x, a fixed effect of f, a school
  // covariate w on the intercept: NRANDOM 2, NFIXCOEF 1, NGAMMA 3.
  const int32_t dims[4] = {1, 1, 1, 3};
  Estimation e(np, ni, 1, kIterations, J, dims);
  const double g0 = 0.2, gw = 0.5, g1 = 0.4, alpha = 0.3, sigma2 = 0.5;
  // One entry per random effect for the single covariate w: it enters the intercept (1) but not
  // the slope (0). The length must stay nr * (ng - nr) = 2.
  e.wselect = {1, 0};
  std::vector<double> theta(np), a(ni), b(ni);
  for (int k = 0; k < ni; ++k) a[k] = uniform(0.6, 1.6), b[k] = normal();
  for (int j = 0; j < J; ++j) {
    // The call receives no school number per person: membership follows from these sizes and the
    // storage order, so the persons of a school must be adjacent. School j = 1 holds persons 40 to
    // 79, and 50 sizes of 40 add up to np.
    e.gsize2[j] = n;
    e.wlevel2[j] = normal();
    // The variances 0.3 here and 0.1 below are repeated as the truth in the last two rows of the
    // table; change them together.
    const double b0 = g0 + gw * e.wlevel2[j] + std::sqrt(0.3) * normal();
    const double b1 = g1 + std::sqrt(0.1) * normal();
    for (int i = j * n; i < (j + 1) * n; ++i) {
      e.xrandom[i] = normal();
      e.xfixed[i] = normal();
      theta[i] = b0 + b1 * e.xrandom[i] + alpha * e.xfixed[i] + std::sqrt(sigma2) * normal();
      for (int k = 0; k < ni; ++k) e.resp(i, k) = a[k] * theta[i] - b[k] + normal() > 0 ? 1 : 0;
    }
  }
  e.option(2) = 1.0;
  e.option(3) = 1.0;
  e.option(5) = kBurnin;
  e.option(7) = 1.0;  // COMMONVAR: one residual variance
  e.run();

  // Rule 1 standardises the abilities: the truth on that scale.
  double m = 0, s = 0;
  for (double t : theta) m += t;
  m /= np;
  for (double t : theta) s += (t - m) * (t - m);
  s = std::sqrt(s / (np - 1));
  std::printf("Persons in schools: %d schools of %d, %d items (truth on the standardised scale)\n",
              J, n, ni);
  std::printf("  %-22s %8s %9s   %s\n", "parameter", "true", "estimate", "95 % HPD interval");
  auto row = [&](const char* name, double truth, const std::vector<double>& tr, int col) {
    double lo, hi, sum = 0;
    // Averages the draws after the burn-in in column col, counted from 1: column 4 covers elements
    // 3250 to 3999.
    for (int it = kBurnin; it < kIterations; ++it) sum += tr[(col - 1) * kIterations + it];
    e.interval(tr, col, kBurnin, lo, hi);
    print_row(name, truth, sum / (kIterations - kBurnin), lo, hi);
  };
  // Standardising maps theta to (theta - m) / s, so the shift touches the intercept alone,
  // coefficients divide by s and variances by s squared. With s = 1.25 the slope 0.4 becomes 0.32
  // and the residual variance 0.5 also becomes 0.32.
  row("intercept", (g0 - m) / s, e.gammatrace, 1);
  row("mean slope of x", g1 / s, e.gammatrace, 2);
  row("school covariate w", gw / s, e.gammatrace, 3);
  row("fixed effect of f", alpha / s, e.alphatrace, 1);
  row("residual variance", sigma2 / (s * s), e.sigma2trace, 1);
  row("variance of intercepts", 0.3 / (s * s), e.tcovtrace, 1);
  // Each row of tcovtrace holds the 2 by 2 covariance matrix in four columns; the variances are
  // the diagonal, columns 1 and 4.
  row("variance of slopes", 0.1 / (s * s), e.tcovtrace, 4);
  std::printf("  correlation of the abilities with the truth %.3f\n\n",
              correlation(theta, e.thetahat));
}

void graded() {
  const int np = 1000, ni = 8, nc = 4;
  Estimation e(np, ni, nc, kIterations, 1, kNoStructure);
  std::vector<double> a(ni), theta(np), first(ni);
  std::vector<std::vector<double>> cut(ni, std::vector<double>(nc + 1));
  for (int k = 0; k < ni; ++k) {
    a[k] = uniform(0.6, 1.6);
    const double location = 0.5 * normal();
    cut[k] = {-10.0, location - 0.8, location, location + 0.8, 10.0};
    first[k] = cut[k][1];
    // Every item starts from the same thresholds, -10, -1, 0, 1, 10, rather than from the true
    // ones in cut. Items vary fastest, so threshold c of item k is at k + c * ni.
    for (int c = 0; c <= nc; ++c) e.cutoff[k + c * ni] = c == 0 ? -10.0 : c == nc ? 10.0 : c - 2.0;
  }
  for (int i = 0; i < np; ++i) {
    theta[i] = normal();
    for (int k = 0; k < ni; ++k) {
      const double z = a[k] * theta[i] + normal();
      // The category is 1 plus the number of inner thresholds at or below z. With thresholds -0.8,
      // 0, 0.8 a z of 0.3 passes two and gives 3; the test c < nc caps the result at 4, and the
      // outer bounds are never compared.
      int c = 1;
      while (c < nc && z >= cut[k][c]) ++c;
      e.resp(i, k) = c;
    }
  }
  e.option(2) = 1.0;
  e.option(3) = 1.0;
  e.option(5) = kBurnin;
  e.run();

  std::printf("Graded items: %d persons, %d items, %d categories\n", np, ni, nc);
  std::printf("  %-22s %8s %9s   %s\n", "parameter", "true", "estimate", "95 % HPD interval");
  std::vector<double> firsthat(ni);
  for (int k = 0; k < ni; ++k) {
    char name[32];
    double lo, hi;
    std::snprintf(name, sizeof name, "discrimination %d", k + 1);
    e.interval(e.itempartrace, k + 1, kBurnin, lo, hi);
    print_row(name, a[k], e.discrhat[k], lo, hi);
    std::snprintf(name, sizeof name, "first threshold %d", k + 1);
    e.interval(e.itempartrace, ni + k + 1, kBurnin, lo, hi);
    // The first ni elements of cutoffhat are the first free thresholds of the items. They are
    // copied out because correlation() needs a vector matching first.
    firsthat[k] = e.cutoffhat[k];
    print_row(name, first[k], firsthat[k], lo, hi);
  }
  std::printf("  correlations with the truth: discriminations %.3f, first thresholds %.3f, "
              "abilities %.3f\n",
              correlation(a, e.discrhat), correlation(first, firsthat),
              correlation(theta, e.thetahat));
}

}  // namespace

int main() {
  dichotomous();
  schools();
  graded();
  std::printf("\n(* marks a true value outside its interval; about 1 in 20 is expected.)\n");
  return 0;
}
