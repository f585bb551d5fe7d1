/* Graded items with four categories, one measurement group: the first
 * setting of the README, rule 1, which standardises the abilities, so that
 * every result comes out on the scale of abilities with mean 0 and standard
 * deviation 1.  host_allocate starts the thresholds of every item at -inf,
 * -1, 0, 1, +inf.  Without an argument there is no structural model; with
 * "schools" the persons sit in schools, with a two-level regression and one
 * residual variance over the schools (COMMONVAR 1). */
#include <string.h>

#include "host.h"

enum { NITEM = 15, NCAT = 4, NITER = 1000 };

int main(int argc, char** argv) {
  const int schools = argc > 1 && strcmp(argv[1], "schools") == 0;
  host_call c = {0};
  double a[NITEM], t[NITEM * (NCAT - 1)], m, s, *theta;
  int i, k, j, ok = 1;

  c.nitem = NITEM;
  c.ncat = NCAT;
  c.niter = NITER;
  /* One group; 500 persons without a structural model (STRUCTDIM 0, the
   * abilities N(ALPHA(1), SIGMA2(1)), NLEVEL2 1, GSIZE2(1) = NPERSON), or
   * persons in schools. */
  theta = host_design(&c, 500, 1, schools);

  /* The data: Z = a theta + e, category j when t(j) <= Z < t(j+1), the free
   * thresholds t(2) < t(3) < t(4) of item k in t[k + (j-2) NITEM]. */
  for (k = 0; k < NITEM; ++k) {
    const double location = 0.5 * normal_deviate();
    a[k] = uniform_deviate(0.6, 1.6);
    for (j = 2; j <= NCAT; ++j) t[k + (j - 2) * NITEM] = location + 0.8 * (j - 3);
  }
  for (i = 0; i < c.nperson; ++i) {
    for (k = 0; k < NITEM; ++k) {
      const double z = a[k] * theta[i] + normal_deviate();
      int category = 1;
      while (category < NCAT && z >= t[k + (category - 1) * NITEM]) ++category;
      AT(c.response, c.nperson, i + 1, k + 1) = category;
    }
  }

  /* MEAN0 0, SD0 1, IDENTRULE 1, CLAMP 0, BURNIN NITER/5, IMPUTE 0,
   * COMMONVAR 1 with schools, FIXDISCR 0. */
  host_options(&c, 0.0, 1.0, 1, 0, NITER / 5, 0, schools ? 1 : 0, 0);
  host_run(&c);

  /* The truth on the standardised scale; CUTOFFHAT(k,j-1,1) is the mean of
   * the free threshold CUTOFF(k,j,1), the same layout as t. */
  mean_sd(theta, c.nperson, &m, &s);
  for (k = 0; k < NITEM; ++k) {
    for (j = 2; j <= NCAT; ++j) t[k + (j - 2) * NITEM] -= a[k] * m;
    a[k] *= s;
  }
  for (i = 0; i < c.nperson; ++i) theta[i] = (theta[i] - m) / s;
  printf("graded items, one group%s:\n", schools ? ", persons in schools" : "");
  ok &= report("discriminations DISCRHAT", c.discrhat, a, NITEM, 0.5);
  ok &= report("free thresholds CUTOFFHAT", c.cutoffhat, t, NITEM * (NCAT - 1), 0.9);
  ok &= report("abilities THETAHAT", c.thetahat, theta, c.nperson, 0.8);
  if (schools) report_schools(&c, m, s);
  host_free(&c);
  free(theta);
  return ok ? 0 : 1;
}
