/* Graded items with four categories in three measurement groups: the first
 * setting of the README, rule 2, which holds every group's discriminations at
 * geometric mean 1, and its second free thresholds at mean 0 (every rule
 * does so with several groups), the scale the results come out on.  Rule 1
 * would hold nothing, and the discriminations would drift.  The persons are
 * stored group after group.  Without an argument there is no structural
 * model (one level-2 group per measurement group); with "schools" the
 * persons sit in 24 schools, 8 in every group, with a two-level regression
 * and one residual variance over the schools (COMMONVAR 1). */
#include <string.h>

#include "host.h"

enum { NITEM = 15, NCAT = 4, NGROUP = 3, NITER = 1000 };

/* Free threshold j (2 to NCAT) of item k in group g, laid out as CUTOFFHAT. */
#define T(k, j, g) t[(k) + ((j) - 2) * NITEM + (g) * (NCAT - 1) * NITEM]

int main(int argc, char** argv) {
  const int schools = argc > 1 && strcmp(argv[1], "schools") == 0;
  host_call c = {0};
  double a[NGROUP * NITEM], t[NITEM * (NCAT - 1) * NGROUP], *theta;
  int g, i, k, j, ok = 1;

  c.nitem = NITEM;
  c.ncat = NCAT;
  c.niter = NITER;
  /* Three groups of 200, stored group after group; without schools one
   * level-2 group per measurement group (NLEVEL2 3, GSIZE2 = GROUPSIZE). */
  theta = host_design(&c, 600, NGROUP, schools);

  /* The data.  Every group has its own discriminations DISCR(g,k) and
   * thresholds CUTOFF(k,j,g), near those of the others, put on the scale of
   * rule 2. */
  for (k = 0; k < NITEM; ++k) {
    const double a0 = uniform_deviate(0.6, 1.6), location = 0.5 * normal_deviate();
    for (g = 0; g < NGROUP; ++g) {
      const double shift = 0.1 * normal_deviate();
      a[g + k * NGROUP] = a0 * exp(0.1 * normal_deviate());
      for (j = 2; j <= NCAT; ++j) T(k, j, g) = location + shift + 0.8 * (j - 3);
    }
  }
  for (g = 0; g < NGROUP; ++g) {
    double logs = 0.0, second = 0.0;
    for (k = 0; k < NITEM; ++k) logs += log(a[g + k * NGROUP]), second += T(k, 3, g);
    for (k = 0; k < NITEM; ++k) {
      a[g + k * NGROUP] /= exp(logs / NITEM);
      for (j = 2; j <= NCAT; ++j) T(k, j, g) -= second / NITEM;
    }
  }
  for (i = 0; i < c.nperson; ++i) {
    g = i / (c.nperson / NGROUP);
    for (k = 0; k < NITEM; ++k) {
      const double z = a[g + k * NGROUP] * theta[i] + normal_deviate();
      int category = 1;
      while (category < NCAT && z >= T(k, category + 1, g)) ++category;
      AT(c.response, c.nperson, i + 1, k + 1) = category;
    }
  }

  /* MEAN0 0, SD0 1, IDENTRULE 2, CLAMP 0, BURNIN NITER/5, IMPUTE 0,
   * COMMONVAR 1 with schools, FIXDISCR 0. */
  host_options(&c, 0.0, 1.0, 2, 0, NITER / 5, 0, schools ? 1 : 0, 0);
  host_run(&c);

  printf("graded items, %d groups%s:\n", NGROUP, schools ? ", persons in schools" : "");
  ok &= report("discriminations DISCRHAT(g,k)", c.discrhat, a, NGROUP * NITEM, 0.5);
  ok &= report("free thresholds CUTOFFHAT", c.cutoffhat, t, NITEM * (NCAT - 1) * NGROUP, 0.9);
  ok &= report("abilities THETAHAT", c.thetahat, theta, c.nperson, 0.8);
  if (schools) report_schools(&c, 0.0, 1.0);
  host_free(&c);
  free(theta);
  return ok ? 0 : 1;
}
