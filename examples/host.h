/* The arrays of one ZAVOK call, sized as the argument contract says and
 * filled with the neutral start values of the README's first settings, and
 * the simulated data of the examples.  Every example includes it; copy it
 * with the example you start from.
 *
 * A host sets the sizes, calls host_allocate (host_design does it for the
 * layouts of the first settings), puts its responses (and groups,
 * covariates, testlet sizes) into the arrays, writes the option row with
 * host_options and calls host_run. */
#ifndef ZAVOK_EXAMPLE_HOST_H
#define ZAVOK_EXAMPLE_HOST_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "zavok.h"

typedef struct {
  /* The sizes, set before host_allocate. */
  int32_t nperson, nitem, ncat, ngroup, niter, nlevel2, ntestlet;
  int32_t structdim[4]; /* RANINT, NRSLOPE, NFIXED, NGAMMA */
  /* The arrays, in the order of the arguments. */
  double *response, *rrdesign, *discr, *cutoff, *theta, *groupsize, *thetahat, *discrhat,
      *cutoffhat, *itemtrace, *diffhat, *itempartrace, *xrandom, *xfixed, *wlevel2, *beta, *alpha,
      *gamma, *sigma2, *tprec;
  int32_t* wselect;
  double *gsize2, *gammatrace, *sigma2trace, *alphatrace, *trace, *betahat, *tcovtrace,
      *testlettrace;
} host_call;

/* Element (i,j), from 1, of a matrix with ld rows, stored column by column. */
#define AT(m, ld, i, j) ((m)[((long)(j) - 1) * (long)(ld) + ((long)(i) - 1)])

/* n cells set to v; an array of no cells still gets an address. */
static double* host_cells(long n, double v) {
  double* p = malloc(sizeof(double) * (size_t)(n > 0 ? n : 1));
  long k;
  if (p == NULL) exit(2);
  for (k = 0; k < (n > 0 ? n : 1); ++k) p[k] = v;
  return p;
}

static void host_allocate(host_call* c) {
  const long np = c->nperson, ni = c->nitem, nc = c->ncat, ng = c->ngroup, nl = c->nlevel2;
  const long it = c->niter, nr = c->structdim[0] + c->structdim[1];
  const long nfixcoef = c->structdim[2] - c->structdim[0] + 1, nw = c->structdim[3] - nr;
  long g, l, k;
  c->response = host_cells(np * ni, 0.0);
  c->rrdesign = host_cells((np + 3) * ni, 0.0); /* no randomized response */
  c->discr = host_cells(ng * ni, 1.0);
  /* Dichotomous items: the first NITEM cells, group 1's difficulties, 0.
   * Graded items, every item in every group: outer bounds -inf and +inf,
   * the free thresholds evenly from -1 to 1 (0 when NCAT is 2). */
  c->cutoff = host_cells(ni * (nc + 1) * ng, 0.0);
  for (g = 0; nc >= 2 && g < ng; ++g) {
    for (k = 1; k <= nc + 1; ++k) {
      const double v = k == 1        ? -HUGE_VAL
                       : k == nc + 1 ? HUGE_VAL
                       : nc == 2     ? 0.0
                                     : -1.0 + 2.0 * (double)(k - 2) / (double)(nc - 2);
      for (l = 0; l < ni; ++l) c->cutoff[l + (k - 1) * ni + g * (nc + 1) * ni] = v;
    }
  }
  c->theta = host_cells(np, 0.0);
  c->groupsize = host_cells(ng, (double)np); /* one group: NPERSON; several: set them */
  c->thetahat = host_cells(np, 0.0);
  c->discrhat = host_cells(ng * ni, 0.0);
  c->cutoffhat = host_cells(ni * (nc - 1) * ng, 0.0);
  c->itemtrace = host_cells(it * (ni > 3 ? ni : 3), 0.0);
  c->diffhat = host_cells(ng * ni, 0.0);
  c->itempartrace = host_cells(it * 2 * ni, 0.0);
  c->xrandom = host_cells(np * c->structdim[1], 0.0);
  c->xfixed = host_cells(np * c->structdim[2], 0.0);
  c->wlevel2 = host_cells(nl * nw, 0.0);
  c->beta = host_cells(nl * nr, 0.0);
  c->alpha = host_cells(nfixcoef, 0.0);
  c->gamma = host_cells(c->structdim[3], 0.0);
  c->sigma2 = host_cells(nl, 1.0);
  c->tprec = host_cells(nr * nr, 0.0); /* the identity */
  for (k = 0; k < nr; ++k) c->tprec[k * (nr + 1)] = 1.0;
  c->wselect = calloc((size_t)(nr * nw > 0 ? nr * nw : 1), sizeof(int32_t));
  c->gsize2 = host_cells(nl, (double)np); /* one level-2 group: NPERSON; several: set them */
  c->gammatrace = host_cells(it * c->structdim[3], 0.0);
  c->sigma2trace = host_cells(it * nl, 0.0);
  c->alphatrace = host_cells(it * nfixcoef, 0.0);
  c->trace = host_cells(it * 8, 0.0);
  c->betahat = host_cells(nl * nr, 0.0);
  c->tcovtrace = host_cells(it * nr * nr, 0.0);
  c->testlettrace = host_cells(it * (c->ntestlet + 1), 0.0);
  if (c->wselect == NULL) exit(2);
}

/* The option row, TRACE(1,1) to TRACE(1,8). */
static void host_options(host_call* c, double mean0, double sd0, double identrule, double clamp,
                         double burnin, double impute, double commonvar, double fixdiscr) {
  const double row[8] = {mean0, sd0, identrule, clamp, burnin, impute, commonvar, fixdiscr};
  int k;
  for (k = 1; k <= 8; ++k) AT(c->trace, c->niter, 1, k) = row[k - 1];
}

static void host_run(host_call* c) {
  ZAVOK(c->response, c->rrdesign, c->discr, c->cutoff, c->theta, &c->nperson, &c->nitem, &c->ncat,
        &c->ngroup, c->groupsize, &c->niter, c->thetahat, c->discrhat, c->cutoffhat, c->itemtrace,
        c->diffhat, c->itempartrace, c->xrandom, c->xfixed, c->wlevel2, c->beta, c->alpha, c->gamma,
        c->sigma2, c->tprec, &c->nlevel2, c->structdim, c->wselect, c->gsize2, c->gammatrace,
        c->sigma2trace, c->alphatrace, c->trace, c->betahat, c->tcovtrace, &c->ntestlet,
        c->testlettrace);
}

static void host_free(host_call* c) {
  double* arrays[] = {c->response,  c->rrdesign,     c->discr,       c->cutoff,     c->theta,
                      c->groupsize, c->thetahat,     c->discrhat,    c->cutoffhat,  c->itemtrace,
                      c->diffhat,   c->itempartrace, c->xrandom,     c->xfixed,     c->wlevel2,
                      c->beta,      c->alpha,        c->gamma,       c->sigma2,     c->tprec,
                      c->gsize2,    c->gammatrace,   c->sigma2trace, c->alphatrace, c->trace,
                      c->betahat,   c->tcovtrace,    c->testlettrace};
  size_t k;
  for (k = 0; k < sizeof arrays / sizeof arrays[0]; ++k) free(arrays[k]);
  free(c->wselect);
}

/* ---- Persons in schools ------------------------------------------------ */

/* The layout of persons in schools: NLEVEL2 schools of the same size, stored
 * school after school (with several measurement groups, the schools of group
 * 1 first).  STRUCTDIM (1, 1, 1, 3): a random intercept and a random slope
 * on XRANDOM(.,1), a fixed coefficient of XFIXED(.,1), and a school covariate
 * WLEVEL2(.,1) in the intercept's equation.  Before host_allocate. */
static void schools_layout(host_call* c, int schools, int per_school) {
  c->nperson = schools * per_school;
  c->nlevel2 = schools;
  c->structdim[0] = 1;
  c->structdim[1] = 1;
  c->structdim[2] = 1;
  c->structdim[3] = 3;
}

/* ---- Simulated data ---------------------------------------------------- */

/* Standard normal deviates, Box-Muller over rand(): the data are the same in
 * every run, the chain is not (ZAVOK seeds from the clock). */
static double normal_deviate(void) {
  const double u = (rand() + 1.0) / (RAND_MAX + 2.0), v = (rand() + 1.0) / (RAND_MAX + 2.0);
  return sqrt(-2.0 * log(u)) * cos(6.283185307179586 * v);
}

static double uniform_deviate(double a, double b) { return a + (b - a) * rand() / RAND_MAX; }

/* GSIZE2, WSELECT and the covariates of schools_layout, and abilities from
 * the two-level model: theta = b0 + b1 x + 0.3 f + e, e ~ N(0, 0.5), with
 * b0 = 0.2 + 0.5 w + u0 and b1 = 0.4 + u1 for school covariate w, u0 and u1
 * of variances 0.3 and 0.1.  After host_allocate. */
static void simulate_schools(host_call* c, double* theta) {
  const int per_school = c->nperson / c->nlevel2;
  int j, i;
  c->wselect[0] = 1; /* the covariate in the intercept's equation */
  c->wselect[1] = 0; /* not in the slope's */
  for (j = 0; j < c->nlevel2; ++j) {
    const double w = normal_deviate();
    const double b0 = 0.2 + 0.5 * w + sqrt(0.3) * normal_deviate();
    const double b1 = 0.4 + sqrt(0.1) * normal_deviate();
    c->gsize2[j] = per_school;
    c->wlevel2[j] = w;
    for (i = j * per_school; i < (j + 1) * per_school; ++i) {
      c->xrandom[i] = normal_deviate();
      c->xfixed[i] = normal_deviate();
      theta[i] = b0 + b1 * c->xrandom[i] + 0.3 * c->xfixed[i] + sqrt(0.5) * normal_deviate();
    }
  }
}

/* ---- The layouts of the first settings -------------------------------- */

/* Sets the layout, allocates (host_allocate) and returns the abilities of
 * the simulated data; the item sizes and NITER are set before.  The persons
 * are in NGROUP measurement groups of equal size, stored group after group
 * (GROUPSIZE).  Without schools: NPERSON persons, no structural model
 * (STRUCTDIM (0, 0, 0, 0)), the level-2 groups the measurement groups
 * (NLEVEL2 = NGROUP, GSIZE2 = GROUPSIZE) and standard normal abilities.
 * With schools: schools_layout's 24 schools of 25, nested in the groups,
 * and simulate_schools's abilities. */
static double* host_design(host_call* c, int nperson, int ngroup, int schools) {
  double* theta;
  int g, i;
  c->ngroup = ngroup;
  if (schools) {
    schools_layout(c, 24, 25);
  } else {
    c->nperson = nperson;
    c->nlevel2 = ngroup;
  }
  host_allocate(c);
  for (g = 0; g < ngroup; ++g) {
    c->groupsize[g] = c->nperson / ngroup;
    if (!schools) c->gsize2[g] = c->groupsize[g];
  }
  theta = host_cells(c->nperson, 0.0);
  if (schools) {
    simulate_schools(c, theta);
  } else {
    for (i = 0; i < c->nperson; ++i) theta[i] = normal_deviate();
  }
  return theta;
}

/* ---- What came back ---------------------------------------------------- */

/* Mean and standard deviation (divisor n - 1): rule 1 with one group puts
 * the results on the scale where the abilities have mean 0 and standard
 * deviation 1, and the truth maps to it through these. */
static void mean_sd(const double* x, long n, double* m, double* s) {
  double sum = 0.0, squares = 0.0;
  long i;
  for (i = 0; i < n; ++i) sum += x[i];
  *m = sum / n;
  for (i = 0; i < n; ++i) squares += (x[i] - *m) * (x[i] - *m);
  *s = sqrt(squares / (n - 1));
}

static double correlation(const double* a, const double* b, long n) {
  double ma = 0, mb = 0, ab = 0, aa = 0, bb = 0;
  long i;
  for (i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= n, mb /= n;
  for (i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma),
        bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / sqrt(aa * bb);
}

/* The posterior mean of column col of an NITER-row trace after the burn-in. */
static double trace_mean(const host_call* c, const double* m, int col) {
  const int burnin = (int)AT(c->trace, c->niter, 1, 5);
  double s = 0.0;
  int it;
  for (it = burnin + 1; it <= c->niter; ++it) s += AT(m, c->niter, it, col);
  return s / (c->niter - burnin);
}

/* Prints the correlation of estimates with the truth; 1 when it is at least
 * `least`. */
static int report(const char* what, const double* estimate, const double* truth, long n,
                  double least) {
  const double r = correlation(estimate, truth, n);
  printf("  %-34s correlation with the truth %.3f\n", what, r);
  return r >= least;
}

/* The structural coefficients of persons in schools beside the truth, on the
 * scale where the abilities have had mean m and standard deviation s. */
static void report_schools(const host_call* c, double m, double s) {
  printf("  %-34s %8.3f  (truth %.3f)\n", "mean intercept, GAMMA(1)",
         trace_mean(c, c->gammatrace, 1), (0.2 - m) / s);
  printf("  %-34s %8.3f  (truth %.3f)\n", "mean slope, GAMMA(2)", trace_mean(c, c->gammatrace, 2),
         0.4 / s);
  printf("  %-34s %8.3f  (truth %.3f)\n", "school covariate, GAMMA(3)",
         trace_mean(c, c->gammatrace, 3), 0.5 / s);
  printf("  %-34s %8.3f  (truth %.3f)\n", "fixed coefficient, ALPHA(1)",
         trace_mean(c, c->alphatrace, 1), 0.3 / s);
}

#endif
