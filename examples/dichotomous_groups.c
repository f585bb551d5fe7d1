/* Dichotomous items in three measurement groups: the first setting of the
 * README, rule 1 with COMMONVAR 0, which holds every group's discriminations
 * at geometric mean 1 and its difficulties at mean 0, the scale the results
 * come out on.  The persons are stored group after group.  Without an
 * argument there is no structural model (one level-2 group per measurement
 * group); with "schools" the persons sit in 24 schools, 8 in every group,
 * with a two-level regression and one residual variance per school. */
#include <string.h>

#include "host.h"

enum { NITEM = 15, NGROUP = 3, NITER = 1000 };

int main(int argc, char** argv) {
  const int schools = argc > 1 && strcmp(argv[1], "schools") == 0;
  host_call c = {0};
  double a[NGROUP * NITEM], b[NGROUP * NITEM], *theta;
  int g, i, k, ok = 1;

  c.nitem = NITEM;
  c.ncat = 1;
  c.niter = NITER;
  /* Three groups of 200, stored group after group; without schools one
   * level-2 group per measurement group (NLEVEL2 3, GSIZE2 = GROUPSIZE). */
  theta = host_design(&c, 600, NGROUP, schools);

  /* The data.  Every group has its own item parameters, DISCR(g,k) and
   * DIFF(g,k), near those of the others; each group's discriminations are
   * given geometric mean 1 and its difficulties mean 0, the scale of rule 1. */
  for (k = 0; k < NITEM; ++k) {
    const double a0 = uniform_deviate(0.6, 1.6), b0 = normal_deviate();
    for (g = 0; g < NGROUP; ++g) {
      a[g + k * NGROUP] = a0 * exp(0.1 * normal_deviate());
      b[g + k * NGROUP] = b0 + 0.1 * normal_deviate();
    }
  }
  for (g = 0; g < NGROUP; ++g) {
    double logs = 0.0, sum = 0.0;
    for (k = 0; k < NITEM; ++k) logs += log(a[g + k * NGROUP]), sum += b[g + k * NGROUP];
    for (k = 0; k < NITEM; ++k) {
      a[g + k * NGROUP] /= exp(logs / NITEM);
      b[g + k * NGROUP] -= sum / NITEM;
    }
  }
  for (i = 0; i < c.nperson; ++i) {
    g = i / (c.nperson / NGROUP);
    for (k = 0; k < NITEM; ++k) {
      const double z = a[g + k * NGROUP] * theta[i] - b[g + k * NGROUP] + normal_deviate();
      AT(c.response, c.nperson, i + 1, k + 1) = z > 0;
    }
  }

  /* MEAN0 0, SD0 1, IDENTRULE 1, CLAMP 0, BURNIN NITER/5, IMPUTE 0,
   * COMMONVAR 0, FIXDISCR 0. */
  host_options(&c, 0.0, 1.0, 1, 0, NITER / 5, 0, 0, 0);
  host_run(&c);

  printf("dichotomous items, %d groups%s:\n", NGROUP, schools ? ", persons in schools" : "");
  ok &= report("discriminations DISCRHAT(g,k)", c.discrhat, a, NGROUP * NITEM, 0.5);
  ok &= report("difficulties DIFFHAT(g,k)", c.diffhat, b, NGROUP * NITEM, 0.9);
  ok &= report("abilities THETAHAT", c.thetahat, theta, c.nperson, 0.8);
  if (schools) report_schools(&c, 0.0, 1.0);
  host_free(&c);
  free(theta);
  return ok ? 0 : 1;
}
