/* Dichotomous items in two testlets of five items, one measurement group,
 * no structural model: the first setting of the README, rule 1, which
 * standardises the abilities.  Z = a (theta - u) - b + e, with one effect u
 * per person and testlet and one variance common to both testlets.  A single
 * testlet would be NTESTLET 2 with a second size of 0. */
#include "host.h"

enum { NPERSON = 500, NITEM = 15, NTESTLET = 2, SIZE = 5, NITER = 1000 };

int main(void) {
  host_call c = {0};
  double a[NITEM], b[NITEM], u[NPERSON * NTESTLET], m, s, variance, *theta;
  int i, k, t, ok = 1;

  c.nitem = NITEM;
  c.ncat = 1;
  c.niter = NITER;
  c.ntestlet = NTESTLET; /* TESTLETTRACE is NITER x (NTESTLET+1) */
  theta = host_design(&c, NPERSON, 1, 0); /* one group, no structural model */

  /* Testlet t holds items t*SIZE+1 to (t+1)*SIZE: the sizes in rows 1 to
   * NTESTLET of column 1.  NPERSON < NITER, so the effects start from rows 1
   * to NPERSON of columns 2 and 3 (zeros) and their means come back there. */
  for (t = 0; t < NTESTLET; ++t) AT(c.testlettrace, NITER, t + 1, 1) = SIZE;

  /* The data, with testlet effects of variance 0.5. */
  for (i = 0; i < NPERSON * NTESTLET; ++i) u[i] = sqrt(0.5) * normal_deviate();
  for (k = 0; k < NITEM; ++k) a[k] = uniform_deviate(0.6, 1.6), b[k] = normal_deviate();
  for (i = 0; i < NPERSON; ++i) {
    for (k = 0; k < NITEM; ++k) {
      const double effect = k < NTESTLET * SIZE ? u[i + (k / SIZE) * NPERSON] : 0.0;
      AT(c.response, NPERSON, i + 1, k + 1) =
          a[k] * (theta[i] - effect) - b[k] + normal_deviate() > 0;
    }
  }

  /* MEAN0 0, SD0 1, IDENTRULE 1, CLAMP 0, BURNIN NITER/5, IMPUTE 0,
   * COMMONVAR 0, FIXDISCR 0. */
  host_options(&c, 0.0, 1.0, 1, 0, NITER / 5, 0, 0, 0);
  host_run(&c);

  /* The truth on the standardised scale. */
  mean_sd(theta, NPERSON, &m, &s);
  for (k = 0; k < NITEM; ++k) b[k] -= a[k] * m, a[k] *= s;
  for (i = 0; i < NPERSON; ++i) theta[i] = (theta[i] - m) / s;
  for (i = 0; i < NPERSON * NTESTLET; ++i) u[i] /= s;
  variance = trace_mean(&c, c.testlettrace, 1); /* column 1: the variance of every iteration */
  printf("dichotomous items in %d testlets:\n", NTESTLET);
  ok &= report("discriminations DISCRHAT", c.discrhat, a, NITEM, 0.5);
  ok &= report("difficulties DIFFHAT", c.diffhat, b, NITEM, 0.9);
  ok &= report("abilities THETAHAT", c.thetahat, theta, NPERSON, 0.8);
  ok &= report("testlet effects", c.testlettrace + NITER, u, NPERSON, 0.3);
  ok &= report("", c.testlettrace + 2 * NITER, u + NPERSON, NPERSON, 0.3);
  printf("  %-34s %8.3f  (truth %.3f)\n", "testlet variance", variance, 0.5 / (s * s));
  host_free(&c);
  free(theta);
  return ok ? 0 : 1;
}
