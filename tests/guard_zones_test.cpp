// Guard zones: every host array of ZAVOK and of the exported samplers lives
// between canary cells, and after the call no canary has changed and every
// array, or part of one, that the contract does not write is bit for bit as
// it was passed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/zavok.h"
#include "support/guarded.hpp"
#include "support/level2_design.hpp"
#include "support/problem.hpp"
#include "support/scenarios.hpp"
#include "support/seed.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// ---------------------------------------------------------------------------
// ZAVOK

GuardedCall guarded_zavok(const Problem& p) {
  // The problem is const while ZAVOK needs writable arrays, so the run works on the arrays held by
  // c. The problem keeps the values as passed, and the checks later read the sizes and the burn-in
  // from it.
  GuardedCall c;
  // The names are the keys under which the checks look the arrays up, so they must match the
  // strings used in expect_contract_writes and expect_branch_ran.
  double* RESPONSE = c.add("RESPONSE", p.response);
  double* RRDESIGN = c.add("RRDESIGN", p.rrdesign);
  double* DISCR = c.add("DISCR", p.discr);
  double* CUTOFF = c.add("CUTOFF", p.cutoff);
  double* THETA = c.add("THETA", p.theta);
  // Scalars get guard zones like arrays, since ZAVOK takes them by address. Their type matters
  // later: an int32_t entry is looked up with expect_unchanged<int32_t>.
  int32_t* NPERSON = c.scalar("NPERSON", p.nperson);
  int32_t* NITEM = c.scalar("NITEM", p.nitem);
  int32_t* NCAT = c.scalar("NCAT", p.ncat);
  int32_t* NGROUP = c.scalar("NGROUP", p.ngroup);
  double* GROUPSIZE = c.add("GROUPSIZE", p.groupsize);
  int32_t* NITER = c.scalar("NITER", p.niter);
  double* THETAHAT = c.add("THETAHAT", p.thetahat);
  double* DISCRHAT = c.add("DISCRHAT", p.discrhat);
  double* CUTOFFHAT = c.add("CUTOFFHAT", p.cutoffhat);
  double* ITEMTRACE = c.add("ITEMTRACE", p.itemtrace);
  double* DIFFHAT = c.add("DIFFHAT", p.diffhat);
  double* ITEMPARTRACE = c.add("ITEMPARTRACE", p.itempartrace);
  double* XRANDOM = c.add("XRANDOM", p.xrandom);
  double* XFIXED = c.add("XFIXED", p.xfixed);
  double* WLEVEL2 = c.add("WLEVEL2", p.wlevel2);
  double* BETA = c.add("BETA", p.beta);
  double* ALPHA = c.add("ALPHA", p.alpha);
  double* GAMMA = c.add("GAMMA", p.gamma);
  double* SIGMA2 = c.add("SIGMA2", p.sigma2);
  double* TPREC = c.add("TPREC", p.tprec);
  int32_t* NLEVEL2 = c.scalar("NLEVEL2", p.nlevel2);
  int32_t* STRUCTDIM =
      c.add("STRUCTDIM", std::vector<int32_t>(p.structdim.begin(), p.structdim.end()));
  int32_t* WSELECT = c.add("WSELECT", p.wselect);
  double* GSIZE2 = c.add("GSIZE2", p.gsize2);
  double* GAMMATRACE = c.add("GAMMATRACE", p.gammatrace);
  double* SIGMA2TRACE = c.add("SIGMA2TRACE", p.sigma2trace);
  double* ALPHATRACE = c.add("ALPHATRACE", p.alphatrace);
  double* TRACE = c.add("TRACE", p.trace);
  double* BETAHAT = c.add("BETAHAT", p.betahat);
  double* TCOVTRACE = c.add("TCOVTRACE", p.tcovtrace);
  int32_t* NTESTLET = c.scalar("NTESTLET", p.ntestlet);
  double* TESTLETTRACE = c.add("TESTLETTRACE", p.testlettrace);
  // Most arguments are double pointers, so the compiler cannot notice two that are swapped. Naming
  // each local after its parameter lets the order be checked by eye against the declaration.
  ZAVOK(RESPONSE, RRDESIGN, DISCR, CUTOFF, THETA, NPERSON, NITEM, NCAT, NGROUP, GROUPSIZE, NITER,
        THETAHAT, DISCRHAT, CUTOFFHAT, ITEMTRACE, DIFFHAT, ITEMPARTRACE, XRANDOM, XFIXED,
        WLEVEL2, BETA, ALPHA, GAMMA, SIGMA2, TPREC, NLEVEL2, STRUCTDIM, WSELECT, GSIZE2,
        GAMMATRACE, SIGMA2TRACE, ALPHATRACE, TRACE, BETAHAT, TCOVTRACE, NTESTLET, TESTLETTRACE);
  return c;
}

// Cell i (0-based) of an NITER-row trace as (row, column), both from 1.
struct Cell {
  int64_t row, col;
};
// The traces are stored column by column. With 30 rows, cell 64 is row 64 % 30 + 1 = 5 of column
// 64 / 30 + 1 = 3, and cell 30 is row 1 of column 2.
Cell cell_of(std::size_t i, int64_t rows) {
  return {static_cast<int64_t>(i) % rows + 1, static_cast<int64_t>(i) / rows + 1};
}

// What the contract lets ZAVOK write, array by array; everything else must
// come back bit for bit.
void expect_contract_writes(const Problem& p, const GuardedCall& c) {
  // In the checks below a predicate returns true for the cells that may change, and a call without
  // a predicate allows no change at all. An array that is not named here, such as THETA or SIGMA2,
  // may be written in full.
  const bool dichotomous = p.ncat == 1;
  const int64_t niter = p.niter;
  // This is row 1 of column 5. It is read from the problem and not from the guarded TRACE, because
  // the run may overwrite that very cell.
  const double burnin = p.trace[4 * niter];
  // The limit is strict: a burn-in of exactly 50 gives no plug-in totals.
  const bool plug_in = burnin > 50.0;
  const bool reduced = p.nlevel2 == 1;
  const int nrandom = p.nrandom();

  // RESPONSE has to come back whole even when it contains missing codes, unlike in SAMPLEZG and
  // SAMPLEZGP, which may fill those cells in.
  for (const char* name : {"RESPONSE", "RRDESIGN", "XRANDOM", "XFIXED", "WLEVEL2", "GSIZE2"}) {
    c.expect_unchanged(name);
  }
  // These entries are integers, so the type has to be given; without it the lookup is for an array
  // of doubles.
  for (const char* name :
       {"WSELECT", "STRUCTDIM", "NPERSON", "NITEM", "NCAT", "NGROUP", "NITER", "NLEVEL2",
        "NTESTLET"}) {
    c.expect_unchanged<int32_t>(name);
  }
  // With one group the item steps set GROUPSIZE(1) to NPERSON, which it
  // already holds here.
  c.expect_unchanged("GROUPSIZE");

  c.expect_unchanged("TRACE", [&](std::size_t i) {
    const Cell t = cell_of(i, niter);
    // Column 8 is open in every row, but only for graded responses with at least two items.
    const bool ksd = !dichotomous && p.nitem >= 2 && t.col == 8;
    // Row 1 has its own rule and must be handled first: its columns 2 to 5 may change even in the
    // reduced model, where the rules for later rows would refuse them. Column 6 of this row has to
    // stay as passed.
    if (t.row == 1) return t.col <= 5 || t.col == 7 || ksd;
    if (t.col == 1) return true;
    // Columns 2, 3 and 4 belong to the level-2 part, and column 3 also needs a random effect. When
    // these tests fail, the cell falls through to the last return, which is false for every column
    // but 8.
    if ((t.col == 2 || t.col == 4) && !reduced) return true;
    if (t.col == 3 && !reduced && nrandom >= 1) return true;
    // With a burn-in of 51, row 51 must stay as passed and row 52 is the first that may be
    // written. The return settles columns 5 to 7 completely, so the rule for column 8 never sees
    // them.
    if (t.col >= 5 && t.col <= 7) return plug_in && static_cast<double>(t.row) > burnin;
    return ksd;
  });
  c.expect_unchanged("TESTLETTRACE", [&](std::size_t i) {
    // Without testlets, or with graded responses, not one cell may change.
    if (!dichotomous || p.ntestlet <= 1) return false;
    const Cell t = cell_of(i, niter);
    if (t.col == 1) return true;
    // The columns after the first hold a value per person, in rows 1 to NPERSON, and are used only
    // when there are fewer persons than iterations. With 200 persons and 300 iterations, rows 201
    // to 300 must keep their contents; with 300 or more persons only column 1 may change.
    return p.nperson < p.niter && t.row <= p.nperson;
  });
  c.expect_unchanged("ITEMTRACE", [&](std::size_t i) {
    const Cell t = cell_of(i, niter);
    // Normally the columns up to NITEM are the whole allowance. The lines below matter only for
    // very short tests: one dichotomous item still opens column 2, and one or two graded items
    // with more than two groups open the columns up to 3.
    if (t.col <= p.nitem || t.col == 1) return true;
    if (dichotomous) return t.col == 2;
    return p.ngroup > 2 && t.col <= 3;
  });
  if (dichotomous) {
    c.expect_unchanged("CUTOFFHAT");
    // For dichotomous items only the first NITEM cells of CUTOFF are open, whatever the size of
    // the array.
    c.expect_unchanged("CUTOFF", [&](std::size_t i) { return i < static_cast<std::size_t>(p.nitem); });
  } else {
    // DIFFHAT is the counterpart of CUTOFFHAT: each of the two response types leaves the other's
    // array alone.
    c.expect_unchanged("DIFFHAT");
  }
  // Row 1 of the structural traces is the start; iteration 1 stores nothing.
  const auto from_row_2 = [&](std::size_t i) { return cell_of(i, niter).row >= 2; };
  c.expect_unchanged("SIGMA2TRACE", from_row_2);
  c.expect_unchanged("ALPHATRACE", from_row_2);
  // Covariances are stored only if there is a random effect and more than one level-2 group.
  // expect_branch_ran uses the opposite of this condition to demand that they were stored, so
  // change both together.
  if (reduced || nrandom == 0) {
    c.expect_unchanged("TCOVTRACE");
  } else {
    c.expect_unchanged("TCOVTRACE", from_row_2);
  }
  if (reduced) {
    c.expect_unchanged("GAMMATRACE");
  } else {
    c.expect_unchanged("GAMMATRACE", from_row_2);
  }
  // Without random effects the whole level-2 part is idle, and its arrays must come back
  // untouched.
  if (nrandom == 0) {
    for (const char* name : {"BETA", "GAMMA", "TPREC", "BETAHAT"}) c.expect_unchanged(name);
  }
}

// The run went through the steps the scenario is meant to cover, and what
// they left is finite.
void expect_branch_ran(const Problem& p, const GuardedCall& c) {
  // The contract check only sets an upper limit on the writes, so a run that skipped a step would
  // pass it. These checks ask the reverse, that the cells of the step did change.
  const int64_t niter = p.niter;
  const Guarded<double>& trace = c.get<double>("TRACE");
  const auto finite = [](double v) { return std::isfinite(v); };
  if (p.trace[4 * niter] > 50.0) {
    for (int col = 5; col <= 7; ++col) {
      // This is the last row of the column, counted from 0: with 60 iterations and column 5 it is
      // 4 * 60 + 59 = 299. Since the row must lie after the burn-in to be written, a scenario with
      // plug-in totals needs more iterations than its burn-in.
      const std::size_t last = static_cast<std::size_t>((col - 1) * niter + niter - 1);
      EXPECT_FALSE(trace.unchanged(last)) << "plug-in total " << col - 4 << " not written";
      EXPECT_TRUE(finite(trace[last])) << "plug-in total " << col - 4;
    }
  }
  if (p.ncat == 1 && p.ntestlet > 1) {
    const Guarded<double>& t = c.get<double>("TESTLETTRACE");
    // Cell NITER - 1 is the last row of column 1, so the step must have run up to the final
    // iteration.
    EXPECT_FALSE(t.unchanged(static_cast<std::size_t>(niter - 1))) << "no testlet variance";
    EXPECT_TRUE(finite(t[static_cast<std::size_t>(niter - 1)]));
  }
  if (p.nrandom() >= 1 && p.nlevel2 != 1) {
    const Guarded<double>& t = c.get<double>("TCOVTRACE");
    EXPECT_FALSE(t.unchanged(static_cast<std::size_t>(niter - 1))) << "no covariance stored";
  }
  for (const char* name : {"THETA", "DISCR", "THETAHAT", "DISCRHAT", "SIGMA2", "ITEMTRACE"}) {
    // Every cell is looked at, including those the run never wrote, so a scenario must also pass
    // finite start values in these arrays.
    for (double v : c.get<double>(name).values()) EXPECT_TRUE(finite(v)) << name;
  }
}

// The parameter is the index of a scenario in branch_scenarios().
class ZavokGuardZones : public testing::TestWithParam<int> {};

TEST_P(ZavokGuardZones, WritesOnlyWhatTheContractGivesIt) {
  // The scenario is copied, so it stays valid after the list it came from is gone.
  const Scenario s = branch_scenarios()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(s.name);
  // Each scenario gets a seed of its own, 500 to 503, so it gives the same draws when it is run
  // alone or in another order.
  PinnedSeed pin(500 + static_cast<uint64_t>(GetParam()));
  const GuardedCall c = guarded_zavok(s.problem);
  c.expect_zones_intact();
  expect_contract_writes(s.problem, c);
  expect_branch_ran(s.problem, c);
}

// Range leaves out its upper end, so this runs the indices 0 to 3. The 4 has to equal the number
// of scenarios: one that is added to the list runs only after this bound is raised, and the index
// is not checked against the list.
INSTANTIATE_TEST_SUITE_P(EveryBranch, ZavokGuardZones, testing::Range(0, 4));

// The harness sees a write one cell past either end, and a write into a
// cell that must stay as passed.
TEST(GuardedArrays, SeeAWritePastEitherEndAndIntoAnUnchangedCell) {
  // Index -1 is the cell just before the three values and 3 the one just after. The array is built
  // anew for each, so that the damage of the first write cannot account for the second result.
  for (std::ptrdiff_t at : {-1, 3}) {
    Guarded<double> a("A", {1.0, 2.0, 3.0});
    EXPECT_TRUE(a.zones_intact());
    a.data()[at] = 0.0;
    EXPECT_FALSE(a.zones_intact()) << "cell " << at;
  }
  Guarded<int32_t> b("B", {7, 8});
  b.data()[1] = 9;
  // A write inside the array leaves the canaries alone, so the two kinds of check are independent
  // and a sampler test needs both.
  EXPECT_TRUE(b.zones_intact());
  // The result lists the changed cells that the predicate does not allow, counted from 0. The next
  // line allows the same cell and gets an empty list.
  EXPECT_EQ(b.unexpected_changes([](std::size_t) { return false; }), std::vector<std::size_t>{1});
  EXPECT_TRUE(b.unexpected_changes([](std::size_t i) { return i == 1; }).empty());
  Guarded<double> z("Z", {0.0});
  z.data()[0] = -0.0;  // bit for bit: -0.0 is a change
  EXPECT_FALSE(z.unchanged(0));
}

// ---------------------------------------------------------------------------
// The exported samplers, each on arrays of the size the contract gives it.

using Allowed = std::function<bool(std::size_t)>;

// An array that appears in none of the three lists may be changed in full; that is how the outputs
// of a sampler are marked. The names must be those used in call.
struct SamplerCase {
  std::string name;
  // The arguments are added inside the argument list of the sampler, where C++ does not fix the
  // order of evaluation. Entries are therefore found by name and not by position, and a pointer
  // already handed out must stay valid while the other arrays are added.
  std::function<void(GuardedCall&)> call;  // adds the arguments and calls
  std::vector<std::string> unchanged;      // double arrays left as passed
  std::vector<std::string> unchanged_ints;
  std::vector<std::pair<std::string, Allowed>> partly;  // arrays written in part
};

// The observation weights of a response matrix: 0 where the code is 9.
std::vector<double> observed_of(const std::vector<double>& response) {
  std::vector<double> o(response.size(), 1.0);
  // For example, the codes 1, 9, 0 give the weights 1, 0, 1.
  for (std::size_t c = 0; c < response.size(); ++c) o[c] = response[c] == 9.0 ? 0.0 : 1.0;
  return o;
}

// Each call moves the simulator on, so inserting a call in the case builders changes all the input
// arrays drawn after it.
std::vector<double> normals(Simulator& sim, std::size_t n, double scale = 1.0) {
  std::vector<double> v(n);
  for (double& x : v) x = scale * sim.normal();
  return v;
}

std::vector<SamplerCase> measurement_cases() {
  std::vector<SamplerCase> cases;
  // One dichotomous and one graded problem supply the sizes and designs for all the cases here;
  // names starting with d and g tell which of the two an array belongs to.
  const Problem d = dichotomous_forced_testlets().problem;
  const Problem g = graded_three_groups().problem;
  Simulator sim(21);
  const std::size_t dcells = d.response.size(), gcells = g.response.size();
  const std::vector<double> dobs = observed_of(d.response), gobs = observed_of(g.response);
  const std::vector<double> dz = normals(sim, dcells), gz = normals(sim, gcells);
  const std::vector<double> dtheta = normals(sim, d.theta.size());
  const std::vector<double> gtheta = normals(sim, g.theta.size());
  const std::vector<double> offset = normals(sim, dcells, 0.1);
  const std::vector<double> ddiff = normals(sim, d.discr.size(), 0.5);
  const std::vector<double> pred(d.theta.size(), 0.0), prec(d.theta.size(), 1.0);
  const std::vector<double> gpred(g.theta.size(), 0.0), gprec(g.theta.size(), 1.0);
  // The inner lambda copies the weights, because the predicate is stored in a case and used after
  // this function has returned. It opens the cells of weight 0 only.
  const auto missing_only = [](const std::vector<double>& obs) {
    return [obs](std::size_t i) { return obs[i] == 0.0; };
  };
  // Graded latent responses and true categories: a category per cell.
  std::vector<double> gxtrue = g.response;
  // The missing code 9 is no category, so it is replaced by 2; every cell then holds a category
  // that the threshold samplers can use.
  for (double& x : gxtrue) x = x == 9.0 ? 2.0 : x;

  // The flag is passed as an int8_t because its address goes to the sampler. The first pass is
  // without imputation, the second, with -1, turns it on.
  for (int8_t impute : {int8_t{0}, int8_t{-1}}) {
    // All the lambdas here capture by value: they run after the local arrays of this function are
    // gone. The same predicate for RESPONSE serves both passes, so even when imputing the sampler
    // may touch only the missing cells. Z and XTRUE are in no list, since they are outputs.
    cases.push_back({impute ? "SAMPLEZG, imputing" : "SAMPLEZG", [=](GuardedCall& c) {
                       SAMPLEZG(c.add("RESPONSE", d.response), c.add("OBSERVED", dobs),
                                c.add("RRDESIGN", d.rrdesign), c.add("DISCR", d.discr),
                                c.add("DIFF", ddiff), c.add("THETA", dtheta),
                                c.add("THETAOFFSET", offset), c.scalar("NPERSON", d.nperson),
                                c.scalar("NITEM", d.nitem), c.scalar("NGROUP", d.ngroup),
                                c.add("GROUPSIZE", d.groupsize),
                                c.add("Z", std::vector<double>(dcells)),
                                c.add("XTRUE", d.response), c.scalar("IMPUTE", impute));
                     },
                     {"OBSERVED", "RRDESIGN", "DISCR", "DIFF", "THETA", "THETAOFFSET", "GROUPSIZE"},
                     {"NPERSON", "NITEM", "NGROUP"},
                     {{"RESPONSE", missing_only(dobs)}}});
    // THETA is the one array missing from the lists, as the sampler draws it in place. OBSERVED
    // must stay as passed in both passes, although the imputing one deals with the missing cells
    // itself.
    cases.push_back({"SAMPLETHETA", [=](GuardedCall& c) {
                       SAMPLETHETA(c.add("Z", dz), c.add("THETAOFFSET", offset),
                                   c.add("DISCR", d.discr), c.add("DIFF", ddiff),
                                   c.add("THETAPRED", pred), c.add("PREC", prec),
                                   c.scalar("NPERSON", d.nperson), c.scalar("NITEM", d.nitem),
                                   c.scalar("NGROUP", d.ngroup), c.add("GROUPSIZE", d.groupsize),
                                   c.add("THETA", dtheta), c.add("OBSERVED", dobs),
                                   c.scalar("IMPUTE", impute));
                     },
                     {"Z", "THETAOFFSET", "DISCR", "DIFF", "THETAPRED", "PREC", "GROUPSIZE",
                      "OBSERVED"},
                     {"NPERSON", "NITEM", "NGROUP"},
                     {}});
    // The item parameters, their variances, the means and ITEMDEV are all open. ITEMDEV is given
    // two cells per item, the other work arrays one. ITER and IDENTRULE need the explicit int16_t,
    // since a plain literal would make an int entry and the pointer would not fit.
    cases.push_back(
        {"SAMPLEITEM", [=](GuardedCall& c) {
           const std::vector<double> none(static_cast<std::size_t>(d.nitem), 0.0);
           SAMPLEITEM(c.add("Z", dz), c.add("THETA", dtheta), c.add("THETAOFFSET", offset),
                      c.scalar("NPERSON", d.nperson), c.scalar("NITEM", d.nitem),
                      c.scalar("NGROUP", d.ngroup), c.add("GROUPSIZE", d.groupsize),
                      c.add("DISCR", d.discr), c.add("DIFF", ddiff), c.add("DISCRVAR", none),
                      c.add("DIFFVAR", none), c.add("OBSERVED", dobs), c.scalar("IMPUTE", impute),
                      c.scalar<int16_t>("ITER", 3), c.scalar<int16_t>("IDENTRULE", 4),
                      c.add("DISCRMEAN", none), c.add("DIFFMEAN", none),
                      c.add("ITEMDEV", std::vector<double>(2 * none.size())));
         },
         {"Z", "THETA", "THETAOFFSET", "GROUPSIZE", "OBSERVED"},
         {"NPERSON", "NITEM", "NGROUP"},
         {}});
  }
  cases.push_back({"SAMPLETHETAP", [=](GuardedCall& c) {
                     SAMPLETHETAP(c.add("Z", gz), c.add("DISCR", g.discr),
                                  c.add("THETAPRED", gpred), c.add("PREC", gprec),
                                  c.scalar("NPERSON", g.nperson), c.scalar("NITEM", g.nitem),
                                  c.scalar("NGROUP", g.ngroup), c.add("GROUPSIZE", g.groupsize),
                                  c.add("THETA", gtheta));
                   },
                   {"Z", "DISCR", "THETAPRED", "PREC", "GROUPSIZE"},
                   {"NPERSON", "NITEM", "NGROUP"},
                   {}});
  // There is no IMPUTE argument here, yet RESPONSE may still change where the weight is 0. XTRUE
  // starts from the cleaned categories and not from the raw responses.
  cases.push_back({"SAMPLEZGP", [=](GuardedCall& c) {
                     SAMPLEZGP(c.add("RESPONSE", g.response), c.add("OBSERVED", gobs),
                               c.add("RRDESIGN", g.rrdesign), c.add("DISCR", g.discr),
                               c.add("CUTOFF", g.cutoff), c.add("THETA", gtheta),
                               c.scalar("NPERSON", g.nperson), c.scalar("NITEM", g.nitem),
                               c.scalar("NCAT", g.ncat), c.scalar("NGROUP", g.ngroup),
                               c.add("GROUPSIZE", g.groupsize),
                               c.add("Z", std::vector<double>(gcells)), c.add("XTRUE", gxtrue));
                   },
                   {"OBSERVED", "RRDESIGN", "DISCR", "CUTOFF", "THETA", "GROUPSIZE"},
                   {"NPERSON", "NITEM", "NCAT", "NGROUP"},
                   {{"RESPONSE", missing_only(gobs)}}});
  // Both group counts are needed, because SAMPLEDISCR and SAMPLECUTOFFGS write different arrays
  // for one group than for several.
  for (int32_t groups : {1, 3}) {
    // One group: the whole graded problem as a single measurement group.
    const std::vector<double> sizes =
        groups == 1 ? std::vector<double>{static_cast<double>(g.nperson)} : g.groupsize;
    // discr has a cell per item and group, items one cell per item.
    const std::vector<double> discr(static_cast<std::size_t>(groups * g.nitem), 1.0);
    const std::vector<double> items(static_cast<std::size_t>(g.nitem), 0.5);
    // AUX is the difference between the two cases: it may be written with one group and must stay
    // as passed with three. DISCR, DISCRVAR and REJECTCOUNT are open in both.
    cases.push_back({groups == 1 ? "SAMPLEDISCR, one group" : "SAMPLEDISCR",
                     [=](GuardedCall& c) {
                       SAMPLEDISCR(c.add("Z", gz), c.add("THETA", gtheta),
                                   c.scalar("NPERSON", g.nperson), c.scalar("NITEM", g.nitem),
                                   c.scalar("NGROUP", groups), c.add("GROUPSIZE", sizes),
                                   c.scalar("REJECTCOUNT", 0.0), c.add("DISCR", discr),
                                   c.add("DISCRVAR", items), c.add("AUX", items));
                     },
                     groups == 1 ? std::vector<std::string>{"Z", "THETA", "GROUPSIZE"}
                                 : std::vector<std::string>{"Z", "THETA", "GROUPSIZE", "AUX"},
                     {"NPERSON", "NITEM", "NGROUP"},
                     {}});
    const int64_t ni = g.nitem, nc = g.ncat;
    // A group takes NITEM * (NCAT + 1) cells, so the case with one group passes only the first
    // block. Passing all of them would leave the guard zone too far away to catch a write into a
    // second group.
    const std::vector<double> cutoff(g.cutoff.begin(),
                                     g.cutoff.begin() + ni * (nc + 1) * groups);
    const std::vector<double> group_items(static_cast<std::size_t>(groups * ni), 0.05);
    // The means take the thresholds of the first group as start, outer bounds included. The
    // variances cover the inner thresholds only, which makes NCAT - 1 per item.
    std::vector<double> mean(cutoff.begin(), cutoff.begin() + ni * (nc + 1));
    const std::vector<double> var(static_cast<std::size_t>(ni * (nc - 1)), 0.2);
    // The outer bounds, entries 1 and NCAT+1 of every item and group.
    const auto inner_only = [ni, nc](std::size_t i) {
      // Dividing by NITEM drops the item and the remainder drops the group. With 6 items and 3
      // categories, cell 37 gives 37 / 6 = 6, 6 % 4 + 1 = 3, an inner threshold, while cell 24
      // gives 4 % 4 + 1 = 1, the lower bound of the second group.
      const int64_t k = static_cast<int64_t>(i) / ni % (nc + 1) + 1;
      return k != 1 && k != nc + 1;
    };
    // With one group CUTOFFVAR and CUTOFFMEAN must come back whole; the partial rule for
    // CUTOFFMEAN is then weaker and adds nothing. With three groups CUTOFFVAR is open and
    // CUTOFFMEAN may change at the inner thresholds only.
    cases.push_back(
        {groups == 1 ? "SAMPLECUTOFFGS, one group" : "SAMPLECUTOFFGS",
         [=](GuardedCall& c) {
           SAMPLECUTOFFGS(c.add("XTRUE", gxtrue), c.add("DISCR", discr),
                          c.add("CUTOFF", cutoff), c.add("THETA", gtheta),
                          c.scalar("NPERSON", g.nperson), c.scalar("NITEM", g.nitem),
                          c.scalar("NCAT", g.ncat), c.scalar("NGROUP", groups),
                          c.add("GROUPSIZE", sizes),
                          c.add("CUTOFFACC", std::vector<double>(group_items.size())),
                          c.add("KSD", group_items), c.add("CUTOFFVAR", var),
                          c.add("RRDESIGN", g.rrdesign),
                          c.add("LLK", std::vector<double>(group_items.size())),
                          c.add("CUTOFFMEAN", mean));
         },
         groups == 1 ? std::vector<std::string>{"XTRUE", "DISCR", "THETA", "GROUPSIZE", "KSD",
                                                "RRDESIGN", "CUTOFFVAR", "CUTOFFMEAN"}
                     : std::vector<std::string>{"XTRUE", "DISCR", "THETA", "GROUPSIZE", "KSD",
                                                "RRDESIGN"},
         {"NPERSON", "NITEM", "NCAT", "NGROUP"},
         {{"CUTOFF", inner_only}, {"CUTOFFMEAN", [ni, nc](std::size_t i) {
             // CUTOFFMEAN has no group dimension, so no remainder is taken. With 6 items and 3
             // categories its last cell, 23, gives 23 / 6 + 1 = 4, the upper bound.
             const int64_t k = static_cast<int64_t>(i) / ni + 1;
             return k != 1 && k != nc + 1;
           }}}});
  }
  return cases;
}

// A structural model of 12 persons in three level-2 groups with a random
// intercept and slope, one fixed slope and one group covariate.
std::vector<SamplerCase> structural_cases() {
  Simulator sim(22);
  const int32_t np = 12, nl = 3;
  // The sizes add up to the 12 persons and differ, so a mix-up of groups would move the boundaries
  // between them. A new size here needs np changed with it.
  const std::vector<double> gsize2{4.0, 5.0, 3.0};
  // beta has two cells per group, one for the intercept and one for the slope.
  const std::vector<double> theta = normals(sim, np), xrandom = normals(sim, np),
                            xfixed = normals(sim, np), beta = normals(sim, nl * 2, 0.2);
  const std::vector<double> wlevel2 = normals(sim, nl);
  const std::vector<double> wdesign = level2_design(nl, 1, 1, 3, {1, 1}, wlevel2);
  // tprec is a symmetric 2 by 2 matrix and has to stay positive definite to serve as a precision:
  // here 2.0 * 1.5 - 0.3 * 0.3 = 2.91. The three gammas match the last entry of structdim.
  const std::vector<double> tprec{2.0, 0.3, 0.3, 1.5}, gamma{0.1, -0.2, 0.3};
  const std::vector<double> sigma2{0.8, 1.2, 1.0}, prec(np, 1.0), alpha{0.5};
  const std::vector<int32_t> structdim{1, 1, 1, 3};
  std::vector<SamplerCase> cases;
  for (int8_t common : {int8_t{0}, int8_t{1}}) {
    // ALPHA is the only array that may change, with and without the common variance.
    cases.push_back({common ? "SAMPLEBFIXED, common variance" : "SAMPLEBFIXED",
                     [=](GuardedCall& c) {
                       SAMPLEBFIXED(c.add("THETA", theta), c.add("XRANDOM", xrandom),
                                    c.add("XFIXED", xfixed), c.add("BETA", beta),
                                    c.scalar("NPERSON", np), c.scalar("NLEVEL2", nl),
                                    c.add("STRUCTDIM", structdim), c.add("GSIZE2", gsize2),
                                    c.add("PREC", prec), c.scalar("COMMONVAR", common),
                                    c.add("ALPHA", alpha));
                     },
                     {"THETA", "XRANDOM", "XFIXED", "BETA", "GSIZE2", "PREC"},
                     {"NPERSON", "NLEVEL2", "STRUCTDIM"},
                     {}});
    // Here PREC is an output, whereas SAMPLEBFIXED only reads it. LOGLIK1, SIGMA2 and THETAPRED
    // are open as well.
    cases.push_back({common ? "SAMPLESIGMA, common variance" : "SAMPLESIGMA",
                     [=](GuardedCall& c) {
                       SAMPLESIGMA(c.add("THETA", theta), c.add("XRANDOM", xrandom),
                                   c.add("XFIXED", xfixed), c.add("BETA", beta),
                                   c.add("ALPHA", alpha), c.add("GSIZE2", gsize2),
                                   c.scalar("NPERSON", np), c.scalar("NLEVEL2", nl),
                                   c.add("STRUCTDIM", structdim),
                                   c.add("LOGLIK1", std::vector<double>(np)),
                                   c.add("SIGMA2", sigma2), c.add("PREC", prec),
                                   c.add("THETAPRED", std::vector<double>(np)),
                                   c.scalar("COMMONVAR", common));
                     },
                     {"THETA", "XRANDOM", "XFIXED", "BETA", "ALPHA", "GSIZE2"},
                     {"NPERSON", "NLEVEL2", "STRUCTDIM"},
                     {}});
  }
  // DETB gets one cell per level-2 group. It is written here but only read by SAMPLECOVAR, where
  // it is on the list of unchanged arrays.
  cases.push_back({"SAMPLEB", [=](GuardedCall& c) {
                     SAMPLEB(c.add("THETA", theta), c.add("XRANDOM", xrandom),
                             c.add("XFIXED", xfixed), c.add("ALPHA", alpha),
                             c.scalar("NPERSON", np), c.scalar("NLEVEL2", nl),
                             c.add("STRUCTDIM", structdim), c.add("GSIZE2", gsize2),
                             c.add("SIGMA2", sigma2), c.add("WDESIGN", wdesign),
                             c.add("GAMMA", gamma), c.add("TPREC", tprec), c.add("BETA", beta),
                             c.add("DETB", std::vector<double>(nl)));
                   },
                   {"THETA", "XRANDOM", "XFIXED", "ALPHA", "GSIZE2", "SIGMA2", "WDESIGN",
                    "GAMMA", "TPREC"},
                   {"NPERSON", "NLEVEL2", "STRUCTDIM"},
                   {}});
  cases.push_back({"SAMPLEGAMMA", [=](GuardedCall& c) {
                     SAMPLEGAMMA(c.add("BETA", beta), c.add("WDESIGN", wdesign),
                                 c.add("TPREC", tprec), c.scalar("NLEVEL2", nl),
                                 c.add("STRUCTDIM", structdim), c.add("GAMMA", gamma));
                   },
                   {"BETA", "WDESIGN", "TPREC"},
                   {"NLEVEL2", "STRUCTDIM"},
                   {}});
  // The flag is an int16_t, a type that neither list covers, and the sampler may set it. LOGLIK2
  // and TPREC are the other outputs.
  cases.push_back({"SAMPLECOVAR", [=](GuardedCall& c) {
                     SAMPLECOVAR(c.add("BETA", beta), c.add("WDESIGN", wdesign),
                                 c.add("GAMMA", gamma), c.scalar("NLEVEL2", nl),
                                 c.add("STRUCTDIM", structdim),
                                 c.add("LOGLIK2", std::vector<double>(nl)), c.add("TPREC", tprec),
                                 c.scalar<int16_t>("RIDGEFLAG", 0),
                                 c.add("DETB", std::vector<double>{0.5, 0.4, 0.6}));
                   },
                   {"BETA", "WDESIGN", "GAMMA", "DETB"},
                   {"NLEVEL2", "STRUCTDIM"},
                   {}});
  const std::vector<double> chain = normals(sim, 200);
  // CHAIN is in no list, so the call is free to rearrange the draws in place. TAILPROB is a double
  // and thus stands among the double arrays although it is a scalar.
  cases.push_back({"HPD", [=](GuardedCall& c) {
                     HPD(c.scalar("NDRAW", int32_t{200}), c.scalar("TAILPROB", 0.05),
                         c.add("CHAIN", chain), c.add("LOWER", std::vector<double>(2)),
                         c.add("UPPER", std::vector<double>(2)));
                   },
                   {"TAILPROB"},
                   {"NDRAW"},
                   {}});
  return cases;
}

void run_sampler_case(const SamplerCase& s) {
  SCOPED_TRACE(s.name);
  // Seeding before every case makes its draws independent of the cases before it, unlike in the
  // golden test, where the samplers share one stream.
  seed(77);
  GuardedCall c;
  s.call(c);
  // The zones are checked for all arguments, including the outputs that no list names; for those
  // this is the only check.
  c.expect_zones_intact();
  for (const std::string& name : s.unchanged) c.expect_unchanged(name);
  for (const std::string& name : s.unchanged_ints) c.expect_unchanged<int32_t>(name);
  for (const auto& [name, allowed] : s.partly) c.expect_unchanged(name, allowed);
}

TEST(SamplerGuardZones, MeasurementSamplersWriteOnlyTheirOutputs) {
  for (const SamplerCase& s : measurement_cases()) run_sampler_case(s);
}

TEST(SamplerGuardZones, StructuralSamplersAndIntervalsWriteOnlyTheirOutputs) {
  for (const SamplerCase& s : structural_cases()) run_sampler_case(s);
}

}  // namespace
}  // namespace zavok::test
