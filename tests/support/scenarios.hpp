// Small whole estimations, one per branch of the driver, for the reliability
// checks (guard zones, parallel chains, memory): dichotomous items with
// randomized and missing responses and testlets, graded items with one and
// three measurement groups, and structural models with 0, 1 and 2 random
// coefficients.  Every one runs the plug-in totals or not as its burn-in
// says, and keeps within the preconditions of the argument contract.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/problem.hpp"
#include "support/simulate.hpp"

namespace zavok::test {

struct Scenario {
  std::string name;
  Problem problem;
};

namespace scenario_detail {

// A structural model with `ranint` and `nrslope` random coefficients,
// `nfixed` fixed slopes and `ncov` group covariates.
inline void structure(Problem& p, int32_t ranint, int32_t nrslope, int32_t nfixed,
                      int32_t ncov) {
  p.structdim = {ranint, nrslope, nfixed, ranint + nrslope + ncov};
}

// Covariates drawn standard normal, every group covariate selected by every
// equation, small start coefficients.
inline void fill_structure(Problem& p, Simulator& sim) {
  for (double& x : p.xrandom) x = sim.normal();
  for (double& x : p.xfixed) x = sim.normal();
  for (double& x : p.wlevel2) x = sim.normal();
  for (int32_t& s : p.wselect) s = 1;
  for (double& b : p.beta) b = 0.1 * sim.normal();
  for (double& s : p.sigma2) s = 1.0;
}

// Marks a share of the cells as collected by randomized response and writes
// the design into rows NPERSON+1 to NPERSON+3 of column 1.
inline void randomize(Problem& p, Simulator& sim, double share, double code, double p1,
                      double p2) {
  const int64_t rows = int64_t{p.nperson} + 3;
  for (int64_t k = 0; k < p.nitem; ++k) {
    for (int64_t i = 0; i < p.nperson; ++i) {
      if (sim.bernoulli(share)) p.rrdesign[i + k * rows] = 1.0;
    }
  }
  p.rrdesign[p.nperson] = code;
  p.rrdesign[p.nperson + 1] = p1;
  p.rrdesign[p.nperson + 2] = p2;
}

inline void testlets(Problem& p, const std::vector<int>& sizes) {
  for (std::size_t c = 0; c < sizes.size(); ++c) p.testlettrace[c] = sizes[c];
}

}  // namespace scenario_detail

// Dichotomous items in two groups (the level-2 groups), forced response on a
// fifth of the cells, a tenth missing and imputed, two testlets whose start
// effects are read (NPERSON < NITER), one random coefficient with a group
// covariate, and a burn-in above 50.
inline Scenario dichotomous_forced_testlets() {
  using namespace scenario_detail;
  Simulator sim(11);
  Problem p;
  p.nperson = 40;
  p.nitem = 7;
  p.ngroup = 2;
  p.nlevel2 = 2;
  p.niter = 60;
  p.ntestlet = 2;
  structure(p, 1, 0, 1, 1);
  p.allocate();
  fill_structure(p, sim);
  sim.dichotomous(p);
  sim.make_missing(p, 0.1);
  randomize(p, sim, 0.2, 1.0, 0.7, 0.5);
  testlets(p, {3, 4});
  for (int64_t c = 2; c <= 3; ++c) {
    for (int64_t i = 1; i <= p.nperson; ++i) Problem::at(p.testlettrace, p.niter, i, c) = 0.05;
  }
  p.option(5) = 51.0;  // BURNIN
  p.option(6) = 1.0;   // IMPUTE
  return {"dichotomous, forced response, imputed, testlets, one random coefficient", p};
}

// Dichotomous items in one group over three level-2 groups, Warner's design,
// missing responses left out, three testlets (NPERSON >= NITER, so their
// effects start at 0), a common residual variance, fixed slopes only.
inline Scenario dichotomous_warner_fixed_only() {
  using namespace scenario_detail;
  Simulator sim(12);
  Problem p;
  p.nperson = 30;
  p.nitem = 9;
  p.ngroup = 1;
  p.nlevel2 = 3;
  p.niter = 25;
  p.ntestlet = 3;
  structure(p, 0, 0, 2, 0);
  p.allocate();
  fill_structure(p, sim);
  sim.dichotomous(p);
  p.gsize2 = {10.0, 12.0, 8.0};
  sim.make_missing(p, 0.1);
  randomize(p, sim, 0.2, 0.0, 0.8, 0.0);
  testlets(p, {3, 3, 2});
  p.option(5) = 10.0;  // BURNIN
  p.option(7) = 1.0;   // COMMONVAR
  return {"dichotomous, Warner, missing left out, no random coefficient", p};
}

// Graded items with four categories in three groups (the level-2 groups),
// forced response, missing responses, two random coefficients with a group
// covariate, testlet arrays that the graded branch reads but never writes,
// and a burn-in above 50.
inline Scenario graded_three_groups() {
  using namespace scenario_detail;
  Simulator sim(13);
  Problem p;
  p.nperson = 45;
  p.nitem = 5;
  p.ncat = 4;
  p.ngroup = 3;
  p.nlevel2 = 3;
  p.niter = 60;
  p.ntestlet = 2;
  structure(p, 1, 1, 1, 1);
  p.allocate();
  fill_structure(p, sim);
  const Truth t = sim.graded(p, 0.6, 1.6, 0.1, false, 8.0);
  p.cutoff = t.cutoff;
  sim.make_missing(p, 0.1);
  randomize(p, sim, 0.15, 1.0, 0.7, 0.25);
  testlets(p, {2, 3});
  p.option(5) = 51.0;  // BURNIN
  p.option(8) = 1.0;   // FIXDISCR
  return {"graded, three groups, forced response, missing, two random coefficients", p};
}

// Graded items in one group and one level-2 group (the reduced structural
// storage), a single item (TRACE column 8 is never written), two categories,
// a random intercept and a burn-in above 50.
inline Scenario graded_one_item() {
  using namespace scenario_detail;
  Simulator sim(14);
  Problem p;
  p.nperson = 20;
  p.nitem = 1;
  p.ncat = 2;
  p.ngroup = 1;
  p.nlevel2 = 1;
  p.niter = 55;
  structure(p, 1, 0, 0, 0);
  p.allocate();
  fill_structure(p, sim);
  const Truth t = sim.graded(p, 0.6, 1.6, 0.1, false, 8.0);
  p.cutoff = t.cutoff;
  p.option(3) = 2.0;   // IDENTRULE
  p.option(4) = 1.0;   // CLAMP
  p.option(5) = 51.0;  // BURNIN
  return {"graded, one group, one item, random intercept", p};
}

inline std::vector<Scenario> branch_scenarios() {
  return {dichotomous_forced_testlets(), dichotomous_warner_fixed_only(), graded_three_groups(),
          graded_one_item()};
}

}  // namespace zavok::test
