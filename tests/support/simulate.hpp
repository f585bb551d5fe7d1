// Data simulated from the model, for recovery tests, the example and the
// benchmarks.  A generator of its own (not the library's), so simulating
// never disturbs the library's stream.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/problem.hpp"

namespace zavok::test {

struct Truth {
  std::vector<double> theta;   // NPERSON
  std::vector<double> discr;   // NGROUP x NITEM
  std::vector<double> diff;    // NGROUP x NITEM (dichotomous)
  std::vector<double> cutoff;  // NITEM x (NCAT+1) x NGROUP (polytomous)
};

class Simulator {
 public:
  explicit Simulator(uint64_t seed) : rng_(seed) {}
  double normal() { return normal_(rng_); }
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  bool bernoulli(double p) { return uniform(0.0, 1.0) < p; }

  // Dichotomous normal-ogive items: discriminations uniform on [a_lo, a_hi],
  // difficulties and (unless given) abilities standard normal; groups after
  // the first shift every item parameter by a small normal deviation.
  // Fills the problem's responses, group sizes and neutral start values.
  Truth dichotomous(Problem& p, double a_lo = 0.6, double a_hi = 1.6,
                    const std::vector<double>* theta = nullptr, double group_sd = 0.15,
                    bool centred = false) {
    Truth t;
    const int np = p.nperson, ni = p.nitem, ng = p.ngroup;
    t.theta = theta ? *theta : std::vector<double>(np);
    if (!theta) {
      for (double& v : t.theta) v = normal();
    }
    t.discr.assign(static_cast<std::size_t>(ng * ni), 0.0);
    t.diff.assign(static_cast<std::size_t>(ng * ni), 0.0);
    for (int k = 0; k < ni; ++k) {
      const double a = uniform(a_lo, a_hi), b = normal();
      for (int g = 0; g < ng; ++g) {
        t.discr[g + k * ng] = g == 0 ? a : std::max(0.2, a + group_sd * normal());
        t.diff[g + k * ng] = g == 0 ? b : b + group_sd * normal();
      }
    }
    if (centred) {
      // Item parameters on the scale that the hyper-mean rules fix: every
      // group's difficulties sum to 0 and its discriminations have
      // geometric mean 1.
      for (int g = 0; g < ng; ++g) {
        double sum = 0.0, logs = 0.0;
        for (int k = 0; k < ni; ++k) {
          sum += t.diff[g + k * ng];
          logs += std::log(t.discr[g + k * ng]);
        }
        for (int k = 0; k < ni; ++k) {
          t.diff[g + k * ng] -= sum / ni;
          t.discr[g + k * ng] /= std::exp(logs / ni);
        }
      }
    }
    split_groups(p);
    for (int g = 0, i = 0; g < ng; ++g) {
      for (int n = 0; n < static_cast<int>(p.groupsize[g]); ++n, ++i) {
        for (int k = 0; k < ni; ++k) {
          const double z = t.discr[g + k * ng] * t.theta[i] - t.diff[g + k * ng] + normal();
          p.resp(i + 1, k + 1) = z > 0.0 ? 1.0 : 0.0;
        }
      }
    }
    return t;
  }

  // Graded items with ncat categories: discriminations uniform on
  // [a_lo, a_hi], free thresholds the sorted values of ncat - 1 standard
  // normal draws spread around an item location, outer bounds at -1000 and
  // 1000 (wide enough that every latent response lies inside).
  // With `centred`, every group's discriminations have geometric mean 1 and
  // its second free thresholds (first when NCAT is 2) mean 0, the scale that
  // the identification by the item parameters fixes.  The abilities are
  // standard normal unless given.
  Truth graded(Problem& p, double a_lo = 0.6, double a_hi = 1.6, double group_sd = 0.1,
               bool centred = false, double outer = 1000.0,
               const std::vector<double>* theta = nullptr) {
    Truth t;
    const int np = p.nperson, ni = p.nitem, ng = p.ngroup, nc = p.ncat;
    t.theta = theta ? *theta : std::vector<double>(static_cast<std::size_t>(np));
    if (!theta) {
      for (double& v : t.theta) v = normal();
    }
    t.discr.assign(static_cast<std::size_t>(ng * ni), 0.0);
    t.cutoff.assign(static_cast<std::size_t>(ni * (nc + 1) * ng), 0.0);
    auto cut = [&](int k, int c, int g) -> double& {
      return t.cutoff[static_cast<std::size_t>(k + (c - 1) * ni + g * (nc + 1) * ni)];
    };
    for (int k = 0; k < ni; ++k) {
      const double a = uniform(a_lo, a_hi);
      const double location = 0.5 * normal();
      std::vector<double> free(static_cast<std::size_t>(nc - 1));
      for (int c = 0; c < nc - 1; ++c) {
        free[c] = location + 1.6 * (c - 0.5 * (nc - 2)) / std::max(1, nc - 2) + 0.2 * normal();
      }
      std::sort(free.begin(), free.end());
      for (int g = 0; g < ng; ++g) {
        t.discr[g + k * ng] = g == 0 ? a : std::max(0.2, a + group_sd * normal());
        const double shift = g == 0 ? 0.0 : group_sd * normal();
        cut(k, 1, g) = -outer;
        cut(k, nc + 1, g) = outer;
        for (int c = 2; c <= nc; ++c) cut(k, c, g) = free[c - 2] + shift;
      }
    }
    if (centred) {
      const int ref = nc >= 3 ? 3 : 2;
      for (int g = 0; g < ng; ++g) {
        double logs = 0.0, sum = 0.0;
        for (int k = 0; k < ni; ++k) {
          logs += std::log(t.discr[g + k * ng]);
          sum += cut(k, ref, g);
        }
        for (int k = 0; k < ni; ++k) {
          t.discr[g + k * ng] /= std::exp(logs / ni);
          for (int c = 2; c <= nc; ++c) cut(k, c, g) -= sum / ni;
        }
      }
    }
    split_groups(p);
    for (int g = 0, i = 0; g < ng; ++g) {
      for (int n = 0; n < static_cast<int>(p.groupsize[g]); ++n, ++i) {
        for (int k = 0; k < ni; ++k) {
          const double z = t.discr[g + k * ng] * t.theta[i] + normal();
          int c = 1;
          while (c < nc && z >= cut(k, c + 1, g)) ++c;
          p.resp(i + 1, k + 1) = c;
        }
      }
    }
    return t;
  }

  // Persons in J level-2 groups of n, a random intercept and a random slope
  // on one person covariate, one fixed covariate, one group covariate on the
  // intercept: theta_i = b0_j + b1_j x_i + alpha f_i + e_i, e ~ N(0, sigma2),
  // (b0_j, b1_j) = (g0 + gc w_j, g1) + u_j, u_j ~ N(0, T).  Sets the sizes,
  // the structure and the covariates of the problem (allocate() must follow
  // the sizes, so it is called here) and returns the abilities.
  struct TwoLevel {
    double g0 = 0.2, gc = 0.5, g1 = 0.4, alpha = 0.3, sigma2 = 0.5;
    double t00 = 0.3, t01 = 0.05, t11 = 0.1;  // covariance of the random coefficients
    std::vector<double> theta, b0, b1;
  };
  TwoLevel two_level(Problem& p, int groups, int per_group) {
    TwoLevel m;
    p.nperson = groups * per_group;
    p.nlevel2 = groups;
    p.structdim = {1, 1, 1, 3};
    p.allocate();
    p.wselect = {1, 0};
    const double l00 = std::sqrt(m.t00), l10 = m.t01 / l00;
    const double l11 = std::sqrt(m.t11 - l10 * l10);
    for (int j = 0; j < groups; ++j) {
      p.gsize2[j] = per_group;
      p.wlevel2[j] = normal();
      const double z0 = normal(), z1 = normal();
      m.b0.push_back(m.g0 + m.gc * p.wlevel2[j] + l00 * z0);
      m.b1.push_back(m.g1 + l10 * z0 + l11 * z1);
    }
    for (int i = 0; i < p.nperson; ++i) {
      const int j = i / per_group;
      p.xrandom[i] = normal();
      p.xfixed[i] = normal();
      m.theta.push_back(m.b0[j] + m.b1[j] * p.xrandom[i] + m.alpha * p.xfixed[i] +
                        std::sqrt(m.sigma2) * normal());
    }
    return m;
  }

  // Marks a share of the cells missing (code 9).
  void make_missing(Problem& p, double share) {
    for (double& r : p.response) {
      if (bernoulli(share)) r = 9.0;
    }
  }

 private:
  // Equal measurement groups, which are also the level-2 groups when the
  // problem has as many of them.
  void split_groups(Problem& p) {
    const int ng = p.ngroup;
    for (int g = 0; g < ng; ++g) {
      p.groupsize[g] = static_cast<double>(p.nperson / ng + (g < p.nperson % ng ? 1 : 0));
    }
    if (p.nlevel2 == ng) p.gsize2 = p.groupsize;
  }

  std::mt19937_64 rng_;
  std::normal_distribution<double> normal_;
};

}  // namespace zavok::test
