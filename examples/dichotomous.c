/* Dichotomous items, one measurement group: the first setting of the README,
 * rule 1, which standardises the abilities, so that every result comes out
 * on the scale of abilities with mean 0 and standard deviation 1.  Without
 * an argument there is no structural model; with "schools" the persons sit
 * in schools, with a two-level regression and one residual variance over
 * the schools (COMMONVAR 1). */
#include <string.h>

#include "host.h"

enum { NITEM = 15, NITER = 1000 };

int main(int argc, char** argv) {
  const int schools = argc > 1 && strcmp(argv[1], "schools") == 0;
  host_call c = {0};
  double a[NITEM], b[NITEM], m, s, *theta;
  int i, k, ok = 1;

  c.nitem = NITEM;
  c.ncat = 1;
  c.niter = NITER;
  /* One group; 500 persons without a structural model (STRUCTDIM 0, the
   * abilities N(ALPHA(1), SIGMA2(1)), NLEVEL2 1, GSIZE2(1) = NPERSON), or
   * persons in schools. */
  theta = host_design(&c, 500, 1, schools);

  /* The data: Z = a theta - b + e, the response 1 when Z > 0. */
  for (k = 0; k < NITEM; ++k) a[k] = uniform_deviate(0.6, 1.6), b[k] = normal_deviate();
  for (i = 0; i < c.nperson; ++i) {
    for (k = 0; k < NITEM; ++k) {
      AT(c.response, c.nperson, i + 1, k + 1) = a[k] * theta[i] - b[k] + normal_deviate() > 0;
    }
  }

  /* MEAN0 0, SD0 1, IDENTRULE 1, CLAMP 0, BURNIN NITER/5, IMPUTE 0,
   * COMMONVAR 1 with schools, FIXDISCR 0. */
  host_options(&c, 0.0, 1.0, 1, 0, NITER / 5, 0, schools ? 1 : 0, 0);
  host_run(&c);

  /* The truth on the standardised scale. */
  mean_sd(theta, c.nperson, &m, &s);
  for (k = 0; k < NITEM; ++k) b[k] -= a[k] * m, a[k] *= s;
  for (i = 0; i < c.nperson; ++i) theta[i] = (theta[i] - m) / s;
  printf("dichotomous items, one group%s:\n", schools ? ", persons in schools" : "");
  ok &= report("discriminations DISCRHAT", c.discrhat, a, NITEM, 0.5);
  ok &= report("difficulties DIFFHAT", c.diffhat, b, NITEM, 0.9);
  ok &= report("abilities THETAHAT", c.thetahat, theta, c.nperson, 0.8);
  if (schools) report_schools(&c, m, s);
  host_free(&c);
  free(theta);
  return ok ? 0 : 1;
}
