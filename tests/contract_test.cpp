// Bad input is refused before anything is written: every rule of ZAVOK's
// contract and of the exported samplers' entry checks, one row each.  Each
// row runs in a child process that watches every host array of the call; a
// refusal must end the child with exit status 1, one line naming the
// routine, the argument and the rule, and every array as it was passed.
// The valid neighbours of the rules (equal thresholds, infinite bounds,
// BURNIN at NITER) still run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "driver/zavok.h"
#include "support/exit_watch.hpp"
#include "support/problem.hpp"
#include "support/seed.hpp"
#include "support/simulate.hpp"
#include "support/support.hpp"

namespace zavok::test {
namespace {

// Serves both sides of the contract: refused as a start value, coefficient or ability, but
// accepted as the outer bound of an item's thresholds.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Watches every host array of the problem, then runs it.
void run_watched(Problem& p) {
  // The list holds pointers, so what gets watched is the storage of the caller's Problem and not
  // copies of it. A new double array in Problem has to be added here, or a write to it before a
  // refusal goes unnoticed.
  for (const std::vector<double>* v :
       {&p.response, &p.rrdesign, &p.discr, &p.cutoff, &p.theta, &p.groupsize, &p.thetahat,
        &p.discrhat, &p.cutoffhat, &p.itemtrace, &p.diffhat, &p.itempartrace, &p.xrandom,
        &p.xfixed, &p.wlevel2, &p.beta, &p.alpha, &p.gamma, &p.sigma2, &p.tprec, &p.gsize2,
        &p.gammatrace, &p.sigma2trace, &p.alphatrace, &p.trace, &p.betahat, &p.tcovtrace,
        &p.testlettrace}) {
    // The address and length are taken now, so no vector may be resized between this point and the
    // end of the process. That is why the rows size their arrays while the problem is being made,
    // before this function sees it.
    watch_at_exit(v->data(), v->size());
  }
  // WSELECT holds integers and so cannot join the list of double vectors above.
  watch_at_exit(p.wselect.data(), p.wselect.size());
  p.run();
}

// Dichotomous items, 12 persons in 3 level-2 groups of 4, one measurement
// group, a random intercept and slope, one fixed covariate and one group
// covariate on the intercept.
Problem two_level() {
  Problem p;
  p.nperson = 12;
  p.nitem = 4;
  p.nlevel2 = 3;
  // The messages of the BURNIN rows quote NITER = 10, and the sizes of the testlet arrays follow
  // from it, so a change here must be carried over to those rows.
  p.niter = 10;
  // The entries are the random intercept, the random slopes, the fixed covariates and NGAMMA.
  // NGAMMA is 3 because the design has one column for each of the 1 + 1 random coefficients and
  // one more for the group covariate.
  p.structdim = {1, 1, 1, 3};
  // The counts come first and the element writes below come after, since those index into arrays
  // that must already have their size.
  p.allocate();
  // One entry per random coefficient for the single group covariate: the 1 puts it in the equation
  // of the intercept, the 0 keeps it out of the equation of the slope.
  p.wselect = {1, 0};
  p.wlevel2 = {-1.0, 0.5, 2.0};
  p.gsize2 = {4.0, 4.0, 4.0};
  for (int i = 0; i < p.nperson; ++i) {
    // The two covariates must vary over the persons and must not be linear combinations of each
    // other or of the intercept, or the rank rule would refuse this base problem. The rank rows
    // break just that, with a constant column or a copied one.
    p.xrandom[i] = std::sin(1.0 + i);
    p.xfixed[i] = std::cos(2.0 * i);
    // Here i counts from 0 while resp() counts from 1, hence i + 1. For the first person i + 2k is
    // 2, 4, 6, 8 over the four items, so only item 3 is answered with 1.
    for (int k = 1; k <= p.nitem; ++k) p.resp(i + 1, k) = (i + 2 * k) % 3 == 0 ? 1.0 : 0.0;
  }
  // One start variance for each of the three level-2 groups; each must be positive, as 0 is
  // refused.
  p.sigma2.assign(3, 1.0);
  return p;
}

// Dichotomous items in two measurement groups of 6.
Problem two_groups() {
  Problem p;
  p.nperson = 12;
  p.nitem = 4;
  p.ngroup = 2;
  p.nlevel2 = 2;
  p.niter = 10;
  p.allocate();
  // GROUPSIZE splits the persons into measurement groups and GSIZE2 into level-2 groups. The
  // values agree here, but the GROUPSIZE rows change only the first, whose sum must stay at
  // NPERSON = 12 when there are two or more groups.
  p.groupsize = {6.0, 6.0};
  p.gsize2 = {6.0, 6.0};
  for (int i = 1; i <= p.nperson; ++i) {
    // The codes alternate like a checkerboard: person 1 answers 0, 1, 0, 1 and person 2 answers 1,
    // 0, 1, 0, so each person and each item has both codes.
    for (int k = 1; k <= p.nitem; ++k) p.resp(i, k) = (i + k) % 2;
  }
  return p;
}

// Graded items with `ncat` categories, one group, and the neutral thresholds
// of the problem: -4 < -1 < 1 < 4 with three categories, -4 < -1 < 0 < 1 < 4
// with four.
Problem graded_items(int ncat) {
  Problem p;
  p.nperson = 10;
  p.nitem = 3;
  // Set before allocate(), because CUTOFF has NCAT + 1 columns per group: the free thresholds
  // between two outer bounds.
  p.ncat = ncat;
  p.niter = 10;
  p.allocate();
  for (int i = 1; i <= p.nperson; ++i) {
    // The remainder runs from 0 to ncat - 1, so adding 1 keeps the code within the valid
    // categories. With three categories item 1 gets 3, 1, 2, 3 and so on down the persons; with
    // three or four, ten persons are enough for each item to show every category.
    for (int k = 1; k <= p.nitem; ++k) p.resp(i, k) = 1 + (i + k) % ncat;
  }
  return p;
}

// These wrappers take no argument because the row builder below accepts a plain function pointer
// of type Problem (*)().
Problem graded() { return graded_items(3); }
Problem graded4() { return graded_items(4); }

// Element (l, c, g) of CUTOFF, counted from 1 as in the messages: items run fastest, then the NCAT
// + 1 thresholds, then the groups. With 3 items and 3 categories, cut(p, 2, 3) is 1 + 2 * 3 =
// element 7. Columns 1 and NCAT + 1 are the outer bounds, those between are the free thresholds.
// The reference holds only until cutoff is resized.
double& cut(Problem& p, int l, int c, int g = 1) {
  return p.cutoff[static_cast<std::size_t>((l - 1) + ((c - 1) + (g - 1) * (p.ncat + 1)) * p.nitem)];
}

// A row stores a recipe and not a finished problem, so each use starts from a fresh base and no
// change leaks into another row. The message may be just the beginning of the line, but its
// brackets, plus signs and the like must be escaped.
struct Row {
  const char* rule;
  std::function<Problem()> make;
  const char* message;  // regular expression of the line after "zavok: "
};

// Each row: the base problem broken in one place.
std::vector<Row> zavok_rows() {
  // Joins a base problem and one change into a function that can be called later. The inner lambda
  // captures both by value because it is stored in the row and outlives this call; references
  // would dangle.
  auto with = [](Problem (*base)(), std::function<void(Problem&)> change) {
    return [base, change] {
      Problem p = base();
      change(p);
      return p;
    };
  };
  return {
      // Counts beyond 16 bits and the burn-in.
      {"NITER beyond 16 bits", with(two_groups, [](Problem& p) { p.niter = 40000; }),
       "ZAVOK: NITER = 40000: it must lie from 1 to 32767"},
      {"NPERSON beyond 16 bits", with(two_groups, [](Problem& p) { p.nperson = 40000; }),
       "ZAVOK: NPERSON = 40000: it must lie from 1 to 32767"},
      {"STRUCTDIM beyond 16 bits", with(two_level, [](Problem& p) { p.structdim[2] = 40000; }),
       "ZAVOK: STRUCTDIM\\(3\\) = NFIXED = 40000: it must lie from 0 to 32767"},
      {"BURNIN beyond NITER", with(two_groups, [](Problem& p) { p.option(5) = 11.0; }),
       "ZAVOK: BURNIN = 11: the posterior means average the iterations from BURNIN on, so it "
       "must be a number from -32768 to NITER = 10"},
      {"BURNIN not a number", with(two_groups, [](Problem& p) { p.option(5) = kNaN; }),
       "ZAVOK: BURNIN = nan"},
      {"BURNIN that the 16-bit cut wraps", with(two_groups, [](Problem& p) { p.option(5) = -40000; }),
       "ZAVOK: BURNIN = -40000"},
      // Measurement groups.
      {"GROUPSIZE short of NPERSON", with(two_groups, [](Problem& p) { p.groupsize = {6.0, 2.0}; }),
       "ZAVOK: GROUPSIZE sums to 8: with two or more measurement groups the group sizes must "
       "sum to NPERSON = 12"},
      {"GROUPSIZE not whole", with(two_groups, [](Problem& p) { p.groupsize = {6.5, 5.5}; }),
       "ZAVOK: GROUPSIZE\\(1\\) = 6.5: the size of a measurement group must be a whole number"},
      // Responses.
      {"a dichotomous response between the codes",
       with(two_groups, [](Problem& p) { p.resp(3, 2) = 0.5; }),
       "ZAVOK: RESPONSE\\(3,2\\) = 0.5: a response of a dichotomous item must be exactly 0 or 1, "
       "or 9 for a missing one"},
      {"a code that the 16-bit cut would make valid",
       with(two_groups, [](Problem& p) { p.resp(1, 1) = 65537.0; }), "ZAVOK: RESPONSE\\(1,1\\) = 65537"},
      {"a missing code that is not exactly 9",
       with(two_groups, [](Problem& p) { p.resp(2, 1) = 9.0000001; }), "ZAVOK: RESPONSE\\(2,1\\) = 9.00000009"},
      {"a graded response between the categories",
       with(graded, [](Problem& p) { p.resp(4, 3) = 2.5; }),
       "ZAVOK: RESPONSE\\(4,3\\) = 2.5: a response of a graded item must be a whole category from "
       "1 to NCAT = 3, or 9 for a missing one"},
      {"no observed response",
       with(two_groups, [](Problem& p) { p.response.assign(p.response.size(), 9.0); }),
       "ZAVOK: RESPONSE holds no observed response \\(every cell is 9\\)"},
      // Randomized response of dichotomous items.
      {"a mark other than 0 or 1", with(two_groups, [](Problem& p) { p.rrdesign[4] = 2.0; }),
       "ZAVOK: RRDESIGN\\(5,1\\) = 2: the randomized-response mark of an observed response must be "
       "exactly 0 or 1"},
      {"Warner's probability beyond 1", with(two_groups, [](Problem& p) {
         // The mark of person 5 turns this response into a randomized one, so that the design
         // parameters of column 1 matter. They follow the 12 marks: the design code in row 13, p1
         // in row 14.
         p.rrdesign[4] = 1.0;
         p.rrdesign[13] = 1.5;  // row NPERSON+2 of column 1
       }),
       "ZAVOK: RRDESIGN\\(14,1\\) = p1 = 1.5: Warner's design needs a probability p1 strictly "
       "between 0 and 1"},
      {"a design code other than 0 or 1", with(two_groups, [](Problem& p) {
         p.rrdesign[4] = 1.0;
         p.rrdesign[12] = 0.5;
         // A valid p1, strictly between 0 and 1, so that the code 0.5 in the row before it is the
         // only broken value.
         p.rrdesign[13] = 0.7;
       }),
       "ZAVOK: RRDESIGN\\(13,1\\) = 0.5: the randomized-response design code must be exactly 0"},
      // Start thresholds and difficulties.
      {"free thresholds out of order", with(graded, [](Problem& p) { cut(p, 2, 3) = -2.0; }),
       "ZAVOK: CUTOFF\\(2,3,1\\) = -2: the free thresholds of an item must be finite \\(magnitude "
       "at most 1e\\+75\\), in order \\(never decreasing\\) and strictly inside its outer bounds "
       "-4 and 4"},
      {"a threshold that is not a number", with(graded, [](Problem& p) { cut(p, 1, 2) = kNaN; }),
       "ZAVOK: CUTOFF\\(1,2,1\\) = nan"},
      {"a threshold far outside the scale", with(graded, [](Problem& p) {
         cut(p, 1, 2) = -1e300;
         // With the lower bound at minus infinity, -1e300 is in order and inside its bounds, which
         // leaves the limit on the magnitude as the only rule it breaks. With the bound still at
         // -4 the row would not isolate that limit.
         cut(p, 1, 1) = -kInf;
       }),
       "ZAVOK: CUTOFF\\(1,2,1\\) = -1.0000000000000001e\\+300"},
      {"three equal free thresholds", with(graded4, [](Problem& p) {
         // Columns 2 to 4 are the three free thresholds of an item with four categories; with
         // three categories there are only two, so this row needs graded4. The message names the
         // third, as the first two alone would be an allowed pair.
         cut(p, 2, 2) = 0.5;
         cut(p, 2, 3) = 0.5;
         cut(p, 2, 4) = 0.5;
       }),
       "ZAVOK: CUTOFF\\(2,4,1\\) = 0.5: three free thresholds of an item are equal, which the "
       "threshold move cannot separate \\(two equal neighbours are allowed\\)"},
      {"an outer bound inside the thresholds", with(graded, [](Problem& p) { cut(p, 3, 4) = 0.5; }),
       "ZAVOK: CUTOFF\\(3,3,1\\) = 1: .*strictly inside its outer bounds -4 and 0.5"},
      {"outer bounds swapped", with(graded, [](Problem& p) {
         // Columns 1 and 4 are the outer bounds when NCAT is 3. The free thresholds -1 and 1 are
         // untouched, and the expected line blames the pair of bounds, not a threshold.
         cut(p, 1, 1) = 4.0;
         cut(p, 1, 4) = -4.0;
       }),
       "ZAVOK: CUTOFF\\(1,1,1\\) = 4, CUTOFF\\(1,4,1\\) = -4: the outer bounds of an item must be "
       "numbers, the lower below the upper"},
      {"a difficulty that is not finite", with(two_groups, [](Problem& p) { p.cutoff[2] = kInf; }),
       "ZAVOK: CUTOFF\\(3\\) = inf: a start difficulty must be a finite number of magnitude at "
       "most 1e\\+75"},
      // Start values, entry values of the means, scale options.
      {"a start ability far outside the scale", with(two_groups, [](Problem& p) { p.theta[4] = 1e300; }),
       "ZAVOK: THETA\\(5\\) = 1.0000000000000001e\\+300: a start value must be a finite number of "
       "magnitude at most 1e\\+75"},
      {"a start discrimination that is not a number",
       with(two_groups, [](Problem& p) { p.discr[3] = kNaN; }), "ZAVOK: DISCR\\(2,2\\) = nan"},
      {"an entry value of a running mean that is not a number",
       with(graded, [](Problem& p) { p.cutoffhat[1] = kNaN; }), "ZAVOK: CUTOFFHAT\\(2,1,1\\) = nan"},
      {"a start residual variance of 0", with(two_groups, [](Problem& p) { p.sigma2[1] = 0.0; }),
       "ZAVOK: SIGMA2\\(2\\) = 0: a start residual variance must be a positive finite number"},
      {"SD0 far outside the scale", with(two_groups, [](Problem& p) {
         // SD0 sets the scale under identification rule 3, so the rule has to be chosen along with
         // the bad value.
         p.option(3) = 3.0;
         p.option(2) = 1e300;
       }),
       "ZAVOK: SD0 = 1.0000000000000001e\\+300: identification rule 3 sets the scale of the "
       "abilities by SD0, which must be a positive finite number of at most 1e\\+75"},
      {"a start random coefficient that is not a number",
       with(two_level, [](Problem& p) { p.beta[4] = kNaN; }),
       "ZAVOK: BETA\\(2,2\\) = nan: a start value must be a finite number"},
      {"a start level-2 coefficient that is not finite",
       with(two_level, [](Problem& p) { p.gamma[2] = -kInf; }), "ZAVOK: GAMMA\\(3\\) = -inf"},
      {"a covariate that is not a number", with(two_level, [](Problem& p) { p.xrandom[7] = kNaN; }),
       "ZAVOK: XRANDOM\\(8,1\\) = nan: a covariate must be a finite number"},
      {"a covariate far outside the scale", with(two_level, [](Problem& p) { p.xfixed[0] = 1e300; }),
       "ZAVOK: XFIXED\\(1,1\\) = 1.0000000000000001e\\+300: a covariate"},
      {"a group covariate that is not a number",
       with(two_level, [](Problem& p) { p.wlevel2[1] = kNaN; }),
       "ZAVOK: WLEVEL2\\(2,1\\) = nan: a covariate must be a finite number"},
      // The regression design of the abilities.
      {"a random slope on a constant covariate",
       with(two_level, [](Problem& p) { p.xrandom.assign(12, 2.0); }),
       "ZAVOK: the regression design of the abilities \\(the random-part columns, then the "
       "fixed-part columns\\) has no full column rank: XRANDOM column 1 is, to within rounding, a "
       "linear combination of the columns before it"},
      {"XRANDOM equal to XFIXED", with(two_level, [](Problem& p) { p.xfixed = p.xrandom; }),
       "ZAVOK: the regression design .* XFIXED column 1 is, to within rounding, a linear "
       "combination"},
      {"a constant fixed covariate beside the random intercept",
       with(two_level, [](Problem& p) { p.xfixed.assign(12, -0.5); }),
       "ZAVOK: the regression design .* XFIXED column 1 is, to within rounding"},
      // Testlets.
      {"a testlet size beyond a byte", with(two_groups, [](Problem& p) {
         p.ntestlet = 2;
         // This gives the array its size of 10 * 3 = 30 while the problem is still being made; the
         // first entries then carry the testlet sizes on entry.
         p.testlettrace.assign(static_cast<std::size_t>(p.niter * 3), 0.0);
         // Cut to eight bits, 260 would become 260 - 256 = 4, a believable size for a test of four
         // items. The check therefore has to look at the number as passed.
         p.testlettrace[0] = 260.0;
         p.testlettrace[1] = 2.0;
       }),
       "ZAVOK: TESTLETTRACE\\(1,1\\) = 260: a testlet size must be a whole number from 0 to 127"},
  };
}

// The problem is made in the parent, while the watching and the run happen in the child, so the
// refusal ends only the child and the loop goes on. The pattern is anchored at the start alone:
// the first output must be the refusal, and a row may leave out the end of the line.
TEST(ContractDeathTest, EveryBrokenRuleIsRefusedBeforeAnyWrite) {
  for (const Row& row : zavok_rows()) {
    Problem p = row.make();
    EXPECT_EXIT(run_watched(p), testing::ExitedWithCode(EXIT_FAILURE),
                std::string("^zavok: ") + row.message)
        << row.rule;
  }
}

// The problems the rows break run as they stand, and so do the valid
// neighbours of the rules.
TEST(Contract, TheValidNeighboursOfTheRulesRun) {
  const std::vector<std::pair<const char*, std::function<Problem()>>> runs = {
      {"persons in schools", two_level},
      {"two measurement groups", two_groups},
      {"graded items", graded},
      {"BURNIN at NITER",
       [] {
         Problem p = two_groups();
         // The last value allowed: the means then rest on iteration 10 alone, while 11 would leave
         // nothing to average and is refused above.
         p.option(5) = 10.0;
         return p;
       }},
      {"equal free thresholds and infinite outer bounds",
       [] {
         Problem p = graded();
         cut(p, 1, 1) = -kInf;
         // Equal neighbours satisfy the order rule, which only forbids a decrease, and any finite
         // value lies strictly inside infinite bounds.
         cut(p, 1, 2) = 0.0;
         cut(p, 1, 3) = 0.0;
         cut(p, 1, 4) = kInf;
         return p;
       }},
      {"two pairs of equal free thresholds",
       [] {
         Problem p = graded4();
         // Item 1 becomes -4, -0.5, -0.5, 1, 4 and item 2 below becomes -4, -1, 0.5, 0.5, 4. The
         // pair sits once at the lower and once at the upper end of the free thresholds, and
         // neither item has three equal ones.
         cut(p, 1, 2) = cut(p, 1, 3) = -0.5;
         cut(p, 2, 3) = cut(p, 2, 4) = 0.5;
         return p;
       }},
      {"an empty testlet and a testlet of two items",
       [] {
         Problem p = two_groups();
         p.ntestlet = 2;
         p.testlettrace.assign(static_cast<std::size_t>(p.niter * 3), 0.0);
         // The sizes 0 and 2 are both within 0 to 127, and together they cover two of the four
         // items.
         p.testlettrace[0] = 0.0;
         p.testlettrace[1] = 2.0;
         return p;
       }},
  };
  // These runs go to a child as well, because a wrongful refusal ends the process: there it fails
  // one expectation and does not stop the whole test program.
  for (const auto& [what, make] : runs) {
    Problem p = make();
    PinnedSeed pin(5);
    EXPECT_EXIT(
        {
          p.run();
          for (double v : p.thetahat) {
            // Status 2 sets a run that finished with a mean that is not finite apart from a
            // refusal, which ends with status 1.
            if (!std::isfinite(v)) std::exit(2);
          }
          std::exit(0);
        },
        testing::ExitedWithCode(0), "")
        << what;
  }
}

// With one measurement group every person belongs to it: GROUPSIZE(1)
// comes back as NPERSON, and a run passed any size within the persons draws
// the same chain, bit for bit, as one passed NPERSON (iteration 1 included).
TEST(Contract, OneGroupHoldsEveryPersonFromTheFirstIteration) {
  // The reference run, with GROUPSIZE left as the base problem has it.
  Problem whole = two_level();
  {
    // The inner block ends this pin before the loop sets its own, so each run starts from seed 6
    // afresh and the chains can be compared.
    PinnedSeed pin(6);
    whole.run();
  }
  // An empty group, one holding part of the persons, and the full 12, which also shows that the
  // same input and seed repeat the chain.
  for (const double size : {0.0, 5.0, 12.0}) {
    Problem p = two_level();
    p.groupsize[0] = size;
    PinnedSeed pin(6);
    p.run();
    // The comparisons are exact on purpose: a tolerance would hide a first iteration that used the
    // passed size.
    EXPECT_EQ(p.groupsize[0], 12.0) << size;
    EXPECT_EQ(p.theta, whole.theta) << size;
    EXPECT_EQ(p.thetahat, whole.thetahat) << size;
    EXPECT_EQ(p.itemtrace, whole.itemtrace) << size;
  }
}

// ---------------------------------------------------------------------------
// The exported samplers refuse what they cannot draw from at their own
// entry; each row makes one call on small, otherwise valid arrays.

struct SamplerRow {
  // Unlike the problems above, the arrays are locals of the call, so the watching has to happen
  // inside it. They are still there when the process ends, because std::exit does not unwind the
  // stack.
  const char* rule;
  std::function<void()> call;  // watches its arrays, then calls
  const char* message;
};

// Registers the arrays from left to right. The parameters are plain references, so a temporary,
// whose storage would be gone before the exit, does not compile.
template <class... V>
void watch(V&... v) {
  (watch_at_exit(v.data(), v.size()), ...);
}

// Four persons, two items, one group; two level-2 groups of two with a
// random intercept and slope.
int32_t np = 4, ni = 2, ng = 1, nc = 3, nl = 2;
// Random intercept, one random slope, no fixed covariate, NGAMMA = 2: as many columns as random
// coefficients, so there is no group covariate. Calls that need another structure declare their
// own sd.
int32_t structdim[4] = {1, 1, 0, 2};
using V = std::vector<double>;

// Valid calls of the samplers that take two rows each; a row breaks one
// array and then makes the call.
struct ThetaPCall {
  // Z is 4 persons by 2 items, column by column; the prior means and precisions have one entry per
  // person. Note the braces: size{4.0} is one element with the value 4, while V(4, 0.0) is four
  // elements.
  V z = V(8, 0.3), discr = V(2, 1.0), pred = V(4, 0.0), prec = V(4, 1.0), size{4.0},
    theta = V(4, 0.0);
  // A row changes its array first and calls this afterwards, so the values being watched already
  // include the broken one.
  void operator()() {
    watch(z, discr, pred, prec, size, theta);
    SAMPLETHETAP(z.data(), discr.data(), pred.data(), prec.data(), &np, &ni, &ng, size.data(),
                 theta.data());
  }
};

// RRDESIGN has 14 / 2 = 7 rows per item: the marks of the four persons, then the design
// parameters, beginning with the design code in row 5 and p1 in row 6. All marks are 0, so no
// response is randomized until a row sets one.
struct ZgCall {
  V response{1, 0, 1, 0, 0, 1, 1, 0}, observed = V(8, 1.0), rr = V(14, 0.0), discr = V(2, 1.0),
    diff = V(2, 0.0), theta = V(4, 0.0), offset = V(8, 0.0), size{4.0}, z = V(8, 0.0),
    xtrue = response;
  int8_t impute = 0;
  void operator()() {
    watch(response, observed, rr, discr, diff, theta, offset, size, z, xtrue);
    SAMPLEZG(response.data(), observed.data(), rr.data(), discr.data(), diff.data(), theta.data(),
             offset.data(), &np, &ni, &ng, size.data(), z.data(), xtrue.data(), &impute);
  }
};

// WDESIGN is 4 by 2, column by column: two identity blocks, one per level-2 group, as BUILDW lays
// them out without covariates. TPREC is the 2 by 2 identity. XFIXED and ALPHA have a single
// element because there are no fixed covariates, yet the call still needs a pointer.
struct BCall {
  V theta{0.1, 0.2, 0.3, 0.4}, xrandom{0.5, -0.5, 1.0, 2.0}, xfixed = V(1), alpha = V(1),
    gsize2{2.0, 2.0}, sigma2{1.0, 1.0}, wdesign{1, 0, 1, 0, 0, 1, 0, 1}, gamma{0.0, 0.0},
    tprec{1, 0, 0, 1}, beta = V(4, 0.0), detb = V(2, 0.0);
  void operator()() {
    watch(theta, xrandom, alpha, gsize2, sigma2, wdesign, gamma, tprec, beta, detb);
    SAMPLEB(theta.data(), xrandom.data(), xfixed.data(), alpha.data(), &np, &nl, structdim,
            gsize2.data(), sigma2.data(), wdesign.data(), gamma.data(), tprec.data(), beta.data(),
            detb.data());
  }
};

// The lambdas capture nothing and build their arrays when called, so the rows are independent of
// each other and of their order.
std::vector<SamplerRow> sampler_rows() {
  return {
      {"SAMPLETHETAP: a precision of 0",
       [] {
         ThetaPCall c;
         c.prec[1] = 0.0;
         c();
       },
       "SAMPLETHETAP: PREC\\(2\\) = 0: a prior precision must be a positive finite number"},
      {"SAMPLETHETAP: a latent response that is not a number",
       [] {
         ThetaPCall c;
         // Element 5 is person 2 of item 2, since 5 = (2 - 1) + (2 - 1) * 4.
         c.z[5] = kNaN;
         c();
       },
       "SAMPLETHETAP: Z\\(2,2\\) = nan: the value must be a finite number"},
      {"SAMPLETHETA: a prior mean that is not finite",
       [] {
         V z(8, 0.3), offset(8, 0.0), discr(2, 1.0), diff(2, 0.0), pred{0.0, 0.0, kInf, 0.0},
             prec(4, 1.0), size{4.0}, theta(4, 0.0), observed(8, 1.0);
         int8_t impute = 0;
         watch(z, offset, discr, diff, pred, prec, size, theta, observed);
         SAMPLETHETA(z.data(), offset.data(), discr.data(), diff.data(), pred.data(), prec.data(),
                     &np, &ni, &ng, size.data(), theta.data(), observed.data(), &impute);
       },
       "SAMPLETHETA: THETAPRED\\(3\\) = inf"},
      {"SAMPLEZG: an ability that is not a number",
       [] {
         ZgCall c;
         c.theta[1] = kNaN;
         c();
       },
       "SAMPLEZG: THETA\\(2\\) = nan"},
      {"SAMPLEZG: Warner's probability of 1",
       [] {
         ZgCall c;
         c.rr[0] = 1.0;
         // Row 6 of column 1. The limit itself is tested: exactly 1 must be refused because the
         // interval is open. The mark set just before makes the response of person 1 a randomized
         // one.
         c.rr[5] = 1.0;  // p1
         c();
       },
       "SAMPLEZG: RRDESIGN\\(6,1\\) = p1 = 1: Warner's design needs a probability p1 strictly "
       "between 0 and 1"},
      {"SAMPLEZGP: thresholds out of order",
       [] {
         // CUTOFF is 2 items by 4 thresholds, column by column, so item 1 reads -4, 1, -1, 4 and
         // item 2 reads -4, -1, 1, 4. Only item 1 is out of order, and its third threshold is the
         // one named.
         V response{1, 2, 3, 1, 2, 3, 1, 2}, observed(8, 1.0), rr(14, 0.0), discr(2, 1.0),
             cutoff{-4, -4, 1, -1, -1, 1, 4, 4}, theta(4, 0.0), size{4.0}, z(8, 0.0),
             xtrue = response;
         watch(response, observed, rr, discr, cutoff, theta, size, z, xtrue);
         SAMPLEZGP(response.data(), observed.data(), rr.data(), discr.data(), cutoff.data(),
                   theta.data(), &np, &ni, &nc, &ng, size.data(), z.data(), xtrue.data());
       },
       "SAMPLEZGP: CUTOFF\\(1,3,1\\) = -1: the free thresholds of an item must be finite"},
      {"SAMPLEITEM: an ability that is not finite",
       [] {
         V z(8, 0.3), theta{0.1, -kInf, 0.3, 0.4}, offset(8, 0.0), size{4.0}, discr(2, 1.0),
             diff(2, 0.0), discrvar(2), diffvar(2), observed(8, 1.0), discrmean(2), diffmean(2),
             itemdev(4);
         int8_t impute = 0;
         int16_t iter = 1, rule = 1;
         watch(z, theta, offset, size, discr, diff, discrvar, diffvar, observed, discrmean,
               diffmean, itemdev);
         SAMPLEITEM(z.data(), theta.data(), offset.data(), &np, &ni, &ng, size.data(),
                    discr.data(), diff.data(), discrvar.data(), diffvar.data(), observed.data(),
                    &impute, &iter, &rule, discrmean.data(), diffmean.data(), itemdev.data());
       },
       "SAMPLEITEM: THETA\\(2\\) = -inf"},
      {"SAMPLEDISCR: a discrimination that is not a number",
       [] {
         // DISCR has the groups as rows and the items as columns, so with one group the second
         // element is (1,2).
         V z(8, 0.3), theta{0.1, 0.2, 0.3, 0.4}, size{4.0}, reject{0.0}, discr{1.0, kNaN},
             discrvar(2), aux(2);
         watch(z, theta, size, reject, discr, discrvar, aux);
         SAMPLEDISCR(z.data(), theta.data(), &np, &ni, &ng, size.data(), reject.data(),
                     discr.data(), discrvar.data(), aux.data());
       },
       "SAMPLEDISCR: DISCR\\(1,2\\) = nan"},
      {"SAMPLEB: an ability that is not a number",
       [] {
         BCall c;
         c.theta[1] = kNaN;
         c();
       },
       "SAMPLEB: THETA\\(2\\) = nan: the value must be a finite number"},
      {"SAMPLEB: a level-2 coefficient that is not finite",
       [] {
         BCall c;
         c.gamma[1] = kInf;
         c();
       },
       "SAMPLEB: GAMMA\\(2\\) = inf"},
      {"SAMPLESIGMA: a fixed coefficient that is not a number",
       [] {
         V theta{0.1, 0.2, 0.3, 0.4}, xrandom{0.5, -0.5, 1.0, 2.0}, xfixed(1), beta(4, 0.1),
             alpha{kNaN}, gsize2{2.0, 2.0}, loglik1(4), sigma2(2), prec(4), pred(4);
         // There is neither a random intercept nor a fixed covariate, yet ALPHA(1) is expected to
         // be checked, so a count of 0 fixed covariates does not excuse its value.
         int32_t sd[4] = {0, 1, 0, 1};
         int8_t commonvar = 0;
         watch(theta, xrandom, beta, alpha, gsize2, loglik1, sigma2, prec, pred);
         SAMPLESIGMA(theta.data(), xrandom.data(), xfixed.data(), beta.data(), alpha.data(),
                     gsize2.data(), &np, &nl, sd, loglik1.data(), sigma2.data(), prec.data(),
                     pred.data(), &commonvar);
       },
       "SAMPLESIGMA: ALPHA\\(1\\) = nan"},
      {"SAMPLEBFIXED: a random coefficient of a group with persons that is not a number",
       [] {
         // BETA has one coefficient for each of the two groups, so its second element is (2,1).
         // GSIZE2 gives that group two persons, which is the case the row is about.
         V theta{0.1, 0.2, 0.3, 0.4}, xrandom(1), xfixed{0.5, -0.5, 1.0, 2.0}, beta{0.1, kNaN},
             gsize2{2.0, 2.0}, prec(4, 1.0), alpha(1);
         int32_t sd[4] = {1, 0, 1, 2};
         int8_t commonvar = 0;
         watch(theta, xfixed, beta, gsize2, prec, alpha);
         SAMPLEBFIXED(theta.data(), xrandom.data(), xfixed.data(), beta.data(), &np, &nl, sd,
                      gsize2.data(), prec.data(), &commonvar, alpha.data());
       },
       "SAMPLEBFIXED: BETA\\(2,1\\) = nan"},
      {"SAMPLEGAMMA: a precision that is not a number",
       [] {
         // The last element of the 2 by 2 matrix, a diagonal one; the rest of the precision is the
         // identity.
         V beta(4, 0.1), wdesign{1, 0, 1, 0, 0, 1, 0, 1}, tprec{1, 0, 0, kNaN}, gamma(2);
         watch(beta, wdesign, tprec, gamma);
         SAMPLEGAMMA(beta.data(), wdesign.data(), tprec.data(), &nl, structdim, gamma.data());
       },
       "SAMPLEGAMMA: TPREC\\(2,2\\) = nan"},
      {"SAMPLECOVAR: a level-2 coefficient that is not a number",
       [] {
         V beta{0.1, 0.5, -0.3, 0.2}, wdesign{1, 0, 1, 0, 0, 1, 0, 1}, gamma{kNaN, 0.0},
             loglik2(2), tprec(4), detb{1.0, 1.0};
         int16_t ridge = 0;
         watch(beta, wdesign, gamma, loglik2, tprec, detb);
         SAMPLECOVAR(beta.data(), wdesign.data(), gamma.data(), &nl, structdim, loglik2.data(),
                     tprec.data(), &ridge, detb.data());
       },
       "SAMPLECOVAR: GAMMA\\(1\\) = nan"},
      {"HPD: a draw that is not a number",
       [] {
         // A NaN compares false with every number, so a chain that holds one cannot be put in
         // order.
         V chain{0.3, kNaN, 0.1, 0.2}, lower(2, 0.0), upper(2, 0.0);
         int32_t n = 4;
         double tail = 0.5;
         watch(chain, lower, upper);
         HPD(&n, &tail, chain.data(), lower.data(), upper.data());
       },
       "HPD: CHAIN\\(2\\) = nan: a chain of draws must hold numbers only"},
  };
}

TEST(ContractDeathTest, TheExportedSamplersRefuseWhatTheyCannotDrawFrom) {
  for (const SamplerRow& row : sampler_rows()) {
    // The child only makes the call, as each row does its own watching. A sampler that accepted
    // the value and returned would fail here too, because the statement must end the process.
    EXPECT_EXIT(row.call(), testing::ExitedWithCode(EXIT_FAILURE),
                std::string("^zavok: ") + row.message)
        << row.rule;
  }
}

}  // namespace
}  // namespace zavok::test
