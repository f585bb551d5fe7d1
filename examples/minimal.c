/* A short ZAVOK call from C: simulated dichotomous responses, a few
 * iterations, and the option row as ZAVOK wrote it back. */
#include <stdio.h>
#include <stdlib.h>

#include "zavok.h"

/* BURNIN is passed as 10 in options, which leaves 10 of the NIT iterations after the burn-in. */
enum { NP = 500, NI = 10, NIT = 20 };

int main(void) {
  /* Static storage starts at zero, so rrdesign marks no randomized response and every ability in
     theta starts at 0 without a loop. */
  static double response[NP * NI], rrdesign[(NP + 3) * NI], theta[NP], thetahat[NP];
  static double itemtrace[NIT * NI], itempartrace[NIT * 2 * NI], trace[NIT * 8];
  static double sigma2trace[NIT], alphatrace[NIT], testlettrace[NIT];
  double discr[NI], cutoff[2 * NI], discrhat[NI], diffhat[NI], cutoffhat[1];
  double groupsize[1] = {NP}, gsize2[1] = {NP}, sigma2[1] = {1.0}, alpha[1] = {0.0};
  /* With all four cells of structdim 0 these arrays have no cells to hold; one cell each still
     gives the call an address. */
  double xrandom[1], xfixed[1], wlevel2[1], beta[1], gamma[1], tprec[1], betahat[1];
  double gammatrace[1], tcovtrace[1];
  int32_t nperson = NP, nitem = NI, ncat = 1, ngroup = 1, niter = NIT, nlevel2 = 1;
  int32_t ntestlet = 0, structdim[4] = {0, 0, 0, 0}, wselect[1] = {0};
  const char* names[8] = {"MEAN0", "SD0", "IDENTRULE", "CLAMP",
                          "BURNIN", "IMPUTE", "COMMONVAR", "FIXDISCR"};
  const double options[8] = {0.0, 1.0, 3.9, 0.0, 10.0, 0.0, 200.0, 0.0};
  int i, k;

  srand(1);
  for (k = 0; k < NI; ++k) {
    discr[k] = 1.0;
    cutoff[k] = 0.0;
    discrhat[k] = diffhat[k] = 0.0;
    for (i = 0; i < NP; ++i) response[i + k * NP] = rand() % 2;
  }
  /* TRACE is stored column by column with NIT rows, so row 1 of column k + 1 lies at k * NIT:
     BURNIN, k = 4, goes to cell 80. options stays a separate copy because the call writes into
     this row. */
  for (k = 0; k < 8; ++k) trace[k * NIT] = options[k];

  ZAVOK(response, rrdesign, discr, cutoff, theta, &nperson, &nitem, &ncat, &ngroup, groupsize,
        &niter, thetahat, discrhat, cutoffhat, itemtrace, diffhat, itempartrace, xrandom, xfixed,
        wlevel2, beta, alpha, gamma, sigma2, tprec, &nlevel2, structdim, wselect, gsize2,
        gammatrace, sigma2trace, alphatrace, trace, betahat, tcovtrace, &ntestlet, testlettrace);

  printf("option row of TRACE after the call (passed -> returned):\n");
  for (k = 0; k < 8; ++k) printf("  %-9s %8.2f -> %8.2f\n", names[k], options[k], trace[k * NIT]);
  return 0;
}
