/*
 * zavok: Bayesian estimation of multilevel item response models by Markov
 * chain Monte Carlo.
 *
 * Every routine takes all of its arguments by address and returns nothing;
 * the host owns every array.  Matrices are stored column by column and are
 * indexed from 1 in the descriptions below; "a x b" gives the extents in
 * storage order.  Doubles are 64-bit IEEE values, int32_t / int16_t / int8_t
 * are the host's 32-bit, 16-bit and one-byte integer cells.
 *
 * Counts (persons, items, groups, iterations) must be at most 32767.
 *
 * No routine returns a status.  Each checks its arguments at entry, before it
 * writes anything, and refuses a call that breaks its contract by ending the
 * process with one line on standard error that names the routine, the
 * argument and the rule, such as
 *   zavok: SAMPLEB: SIGMA2(2) = -1: a residual variance must be positive
 * A host that must survive bad input checks it first or makes the call in a
 * child process.  Memory that cannot be had ends the process the same way,
 * naming the routine and the size asked for.
 */
#ifndef ZAVOK_H
#define ZAVOK_H

#include <stdint.h>

#if defined(ZAVOK_BUILDING)
#define ZAVOK_API __attribute__((visibility("default")))
#else
#define ZAVOK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Estimation ------------------------------------------------------- */

/*
 * One whole estimation: a Markov chain of NITER iterations, no thinning.  On
 * return the host's arrays hold the last draws, the traces and the posterior
 * means; RESPONSE is returned exactly as passed.  Each call seeds the
 * calling thread's generator from the clock.
 *
 * The model.  Person i of measurement group g answers item l; e ~ N(0, 1).
 *   Dichotomous items (NCAT 1): Z = DISCR(g,l) * (THETA(i) - u) - DIFF(g,l)
 *     + e, and the response is 1 exactly when Z > 0: P(1) = Phi(a (theta -
 *     u) - b).  The difficulty is subtracted after the discrimination (the
 *     form a (theta - beta) has b = a beta); u is the person's effect for the
 *     item's testlet, 0 outside testlets.
 *   Graded items (NCAT >= 2): Z = DISCR(g,l) * THETA(i) + e, and the response
 *     is category c exactly when CUTOFF(l,c,g) <= Z < CUTOFF(l,c+1,g):
 *     P(category c or above) = Phi(a theta - CUTOFF(l,c,g)), c = 2..NCAT, the
 *     thresholds on the scale of Z.  Entries 1 and NCAT+1 are outer bounds
 *     that nothing moves: pass -HUGE_VAL and HUGE_VAL, which give this model
 *     (a finite bound cuts the extreme categories short in the threshold
 *     move, the imputations and the forced-response draws).  Start the free
 *     thresholds strictly increasing between them; three equal free thresholds
 *     in a row are refused, since the move never separates them.
 *   Several measurement groups: item parameters per group, tied by
 *     item-level means and variances that are drawn too.
 *   Structure: THETA(i) = x_i BETA(j,.) + f_i ALPHA + e, e ~ N(0, SIGMA2(j)),
 *     j person i's level-2 group; with RANINT 1 x_i = (1, XRANDOM(i,.)) and
 *     f_i = XFIXED(i,.), with RANINT 0 x_i = XRANDOM(i,.) and f_i = (1,
 *     XFIXED(i,.)).  BETA(j,.)' = W_j GAMMA + u_j, u_j ~ N(0, TPREC^-1):
 *     GAMMA(1..NRANDOM) are the intercepts of the NRANDOM coefficient
 *     equations (RANINT 1: GAMMA(1) the mean intercept, GAMMA(1+s) the mean
 *     slope of XRANDOM(.,s)), GAMMA(NRANDOM+e) the coefficient of WLEVEL2(.,e)
 *     in every equation k with WSELECT(k,e) exactly 1 (a covariate with two
 *     coefficients is passed as two columns).  NFIXCOEF = NFIXED - RANINT + 1
 *     may be 0 (RANINT 1, no XFIXED): then ALPHA and ALPHATRACE are never
 *     touched.
 *   No structural part: STRUCTDIM (0,0,0,0), NLEVEL2 = NGROUP, GSIZE2 =
 *     GROUPSIZE (one group: NLEVEL2 1, GSIZE2(1) = NPERSON).  NFIXCOEF is 1:
 *     the abilities are N(ALPHA(1), SIGMA2(j)), mean and variance drawn in
 *     every iteration from the second.  (STRUCTDIM (1,0,0,1) with one level-2
 *     group runs too, but is another model.)
 *   Testlets (dichotomous items; NTESTLET >= 2 switches them on): sizes in
 *     TESTLETTRACE(c,1), c = 1..NTESTLET; consecutive runs of items from item
 *     1, later items in none.  Z = a (theta - u_c) - b, u_c ~ N(0, V), one V
 *     for all testlets (start 0.1, prior 1/V); the effects of each testlet
 *     are centred over all persons; a testlet of two items or fewer carries
 *     no effect and does not enter V.  One testlet: NTESTLET 2 with a second
 *     size of 0.
 *
 * First settings (README, "First settings"; each a test and a C example):
 * MEAN0 0, SD0 1, CLAMP 0, BURNIN NITER/5, IMPUTE 0, FIXDISCR 0, and
 *   IDENTRULE 1, COMMONVAR 0 (1 with persons in schools): one group, either
 *     item type, with or without schools, with or without testlets; the
 *     results on the standardised scale of the abilities;
 *   IDENTRULE 1, COMMONVAR 0: dichotomous items in several groups, with or
 *     without schools (COMMONVAR 1 turns rule 1 into a rescaling, under
 *     which an item far from the abilities drifts; for one residual variance
 *     take rule 4 with COMMONVAR 1);
 *   IDENTRULE 2, COMMONVAR 0 (1 with schools): graded items in several
 *     groups (under rule 1 nothing holds their unit and the discriminations
 *     drift);
 * the last two on the scale of every group's items: discriminations of
 * geometric mean 1, difficulties (second free thresholds) of mean 0.  Start
 * values: DISCR 1, THETA 0, difficulties 0, graded thresholds as above (for
 * instance evenly from -1 to 1), SIGMA2 1, ALPHA, BETA and GAMMA 0, TPREC the
 * identity, DISCRHAT, DIFFHAT and CUTOFFHAT 0.  Every person-indexed array
 * (RESPONSE, the marks of RRDESIGN, THETA, THETAHAT, XRANDOM, XFIXED, the
 * effect columns of TESTLETTRACE) holds the persons in one order, in which
 * the measurement groups and the level-2 groups each come one after the
 * other (schools in several measurement groups: those of group 1 first).
 *
 * ZAVOK checks at its entry every input the run reads and refuses, before
 * it writes anything, a call that breaks a rule (README.md, "Refusals"):
 * counts from 1 (0 for NLEVEL2, NTESTLET and STRUCTDIM) to 32767, a BURNIN
 * from -32768 to NITER, measurement group sizes that cover the persons,
 * responses that are exactly their codes (0 or 1, 1 to NCAT, 9 missing) with
 * at least one observed, randomized-response designs that give every answer
 * a probability, start thresholds in order strictly inside their outer
 * bounds, start values, covariates and scale options that are finite and at
 * most 1e75 in magnitude, testlet sizes from 0 to 127, and structural designs
 * of full column rank (the random and fixed columns together).  Two things
 * can still end a run after it has written into the host's arrays: memory
 * that cannot be had, and a chain that leaves the finite numbers or carries
 * a threshold out of its item's order, reported as
 *   zavok: ZAVOK: iteration <it>, <step>: <quantity>: ...; likely cause: ...
 *
 * The option row, TRACE(1,1) to TRACE(1,8), read once at the start.  INT(x)
 * truncates toward zero (a NaN, or a value beyond 32 bits, gives 0 below);
 * "16 bits" keeps the low 16 bits of INT(x) as a signed value, "low byte"
 * its low 8 bits as a signed value.
 *
 *   cell  name       read as                            first setting
 *   (1,1) MEAN0      the double                         0
 *   (1,2) SD0        the double                         1
 *   (1,3) IDENTRULE  INT cut to 16 bits                 1 (graded items in
 *                                                       several groups: 2)
 *   (1,4) CLAMP      INT cut to 16 bits; 1 acts         0
 *   (1,5) BURNIN     the double                         about NITER / 5
 *   (1,6) IMPUTE     set when INT cut to 16 bits is     0, or 1 to impute
 *                    not 0                              missing responses
 *   (1,7) COMMONVAR  1 when INT cut to 16 bits is 1,    0 (1 with schools,
 *                    else the low byte; 1 acts          as the first
 *                                                       settings say)
 *   (1,8) FIXDISCR   0 when INT cut to 16 bits is 0,    0
 *                    else the low byte; 1 acts
 *
 * Cells 1 to 5 and 7 are written back as read (3 and 4 as their 16-bit
 * values, 7 as its byte: 257 comes back 1, 200 comes back -56).  Cells 6 and
 * 8 keep the host's values, except that graded runs with two or more items
 * write KSD(1,2), the proposal scale of item 2 in group 1, into column 8 of
 * every row of TRACE, row 1 included.
 *
 *   MEAN0, SD0  the location and scale that the rule gives the abilities:
 *               "place" maps THETA to THETA * SD0 + MEAN0, "rescale"
 *               multiplies THETA by SD0 / (its standard deviation).  They
 *               are placed with dichotomous items under rule 1 with one
 *               group and rule 3 with several, and with graded items and
 *               one group under every rule; rescaled with dichotomous items
 *               and several groups under rule 5, and with several groups
 *               under rule 1 with COMMONVAR 1.  There ZAVOK refuses an SD0
 *               that is not positive and at most 1e75, and a MEAN0 beyond
 *               +-1e75 (or not a number) where it places; elsewhere
 *               neither is used.
 *   CLAMP       1, graded items only: every ability is clamped to [-4, 4]
 *               after each ability draw.
 *   BURNIN      THETAHAT, DISCRHAT, DIFFHAT and CUTOFFHAT average the
 *               iterations from INT(BURNIN) on (with a BURNIN below 1 their
 *               entry values count as one draw); at most NITER.  BETAHAT
 *               and the testlet means average every iteration.  The
 *               plug-in totals in TRACE columns 5 to 7 are formed in the
 *               iterations after BURNIN, only when BURNIN exceeds 50 and
 *               NLEVEL2 is at most NGROUP (they pair level-2 group g with
 *               measurement group g); otherwise those columns keep the
 *               host's values, and any BURNIN runs.
 *   IMPUTE      set: every missing dichotomous response is imputed in
 *               every iteration and every cell has weight 1; clear: a
 *               missing cell has weight 0.  Missing graded responses are
 *               always imputed.  Without missing responses the draws are
 *               the same either way; only a set IMPUTE forms the
 *               augmented-data log-likelihoods (ITEMTRACE column 2 and
 *               the third plug-in total of dichotomous runs).
 *   COMMONVAR   1: one level-1 residual variance for all level-2 groups
 *               (an empty group is then allowed); with two or more
 *               measurement groups under rule 1 it also rescales the
 *               abilities after the item step.
 *   FIXDISCR    1: every discrimination is set back to 1 after each item
 *               step, a model with equal discriminations.
 *
 * IDENTRULE.  The latent scale has no location and no unit of its own; the
 * rule fixes them in every iteration, after the steps named below.
 * "Standardise": the abilities to mean 0 and standard deviation 1 over all
 * persons.  "Geo": a group's discriminations scaled to geometric mean 1.
 * "Centre": a group's difficulties shifted to mean 0, or its free thresholds
 * shifted by the mean over the items of the second free threshold (of the
 * only one when NCAT is 2).  What holds the unit of the scale: [A] the
 * abilities (their spread is set); [I] the items (a geometric mean of
 * discriminations, or item 1's discrimination); [-] nothing, which leaves it
 * to the structural model.
 *
 *   Dichotomous items, one group:
 *     1      after the ability draw: standardise, then place         [A]
 *     2      after the item draw: geo and centre                     [I]
 *     3      after the item draw: DISCR(1,1) = 1, DIFF(1,1) = 0      [I]
 *     other  nothing                                                 [-]
 *   Dichotomous items, two or more groups, after the item draw:
 *     1      every group: geo and centre                             [I]
 *            with COMMONVAR 1 instead: rescale, centre every group   [A]
 *     2      every group: DISCR(g,1) = 1, DIFF(g,1) = 0              [I]
 *     3      standardise, then place                                 [A]
 *     4      in SAMPLEITEM: the item-level means of the              [I]
 *            discriminations to geometric mean 1, of the
 *            difficulties to mean 0
 *     5      in SAMPLEITEM: the item-level means of the              [A]
 *            difficulties to mean 0; then rescale
 *     other  nothing                                                 [-]
 *   Graded items, one group: under every rule, place after every ability
 *   draw (clamp after it when CLAMP is 1), and
 *     1      standardise before placing                              [A]
 *     2      geo after the discrimination draw; after the threshold  [I]
 *            move, item 1's first threshold held at 0
 *     3      geo after the discrimination draw; centre after the     [I]
 *            threshold move
 *     other  nothing more                                            [-]
 *   Graded items, two or more groups: under every rule, clamp after the
 *   ability draw when CLAMP is 1 and centre every group after the
 *   threshold move, and
 *     1      nothing more                                            [-]
 *            with COMMONVAR 1: rescale after the discrimination draw [A]
 *     other  every group: geo after the discrimination draw          [I]
 *
 * Under [I] and [-] the abilities take their spread from the structural
 * model (the level-1 variance SIGMA2 is drawn there).  Under [-] the ability
 * variance and the discriminations drift against each other (graded items
 * in three groups under rule 1: discriminations of mean 2.03 against 1.05).
 * Under [I] the unit holds as firmly as the items are informative: with 15
 * or 20 items in every group it holds, but with one group the item prior is
 * nearly flat and with few items a single discrimination can run off.  With
 * dichotomous items in several groups the rescaling or standardising after
 * the item draw (rule 1 with COMMONVAR 1, rules 3 and 5) lets an item far
 * from the abilities drift along its ridge.  These are properties of the
 * model, not faults.  On LSAT6 (1000 persons, 5 dichotomous items, one
 * group) rule 1 matches the classical marginal maximum-likelihood estimates
 * within 0.02; rule 2 sent one discrimination to 351 in 5000 iterations;
 * rule 3, anchoring item 1, a weak item, took the ability variance to 5e-7
 * and the other discriminations into the hundreds.  With graded items and
 * one group the placing after every ability draw compounds unless rule 1
 * standardises first: under rules 2, 3 and others keep MEAN0 0 and SD0 1.
 * Rule 2 with graded items and one group holds item 1's first threshold at
 * 0: ZAVOK refuses a run in which 0 does not lie strictly between item 1's
 * outer bounds CUTOFF(1,1,1) and CUTOFF(1,NCAT+1,1).
 *
 * Discriminations are kept positive.  A negative draw is redrawn: for
 * dichotomous items up to 101 times per item, group and iteration (a draw
 * still negative then stays); for graded items from a budget of 101 redraws
 * for the whole run, after which a negative draw becomes 1.  Items keyed
 * against the ability (roll-call votes where "yes" lies on either side,
 * reversed questionnaire items) must be recoded so that every item rises
 * with the ability (y to 1 - y, or to NCAT + 1 - y; a missing 9 stays 9).
 *
 * Traces, row it for iteration it (the structural ones from row 2 on):
 *   ITEMTRACE     column 1: the log-likelihood of the responses, summed over
 *                 the items and groups (dichotomous items: every ability at
 *                 its mean given Z and its prior; graded: at the thresholds
 *                 the threshold move starts from); dichotomous column 2: the
 *                 augmented-data log-likelihood (IMPUTE set, else 0); graded
 *                 with three or more groups, column 2: the running
 *                 acceptance rate of the threshold moves over the items and
 *                 groups, column 3: that of item 1 in group 1.  Columns 1 to
 *                 NITEM are set to 0 at entry.  The dichotomous sums take
 *                 SIGMA2 at each person's measurement group: the model's own
 *                 when the level-2 groups are the measurement groups or
 *                 COMMONVAR is 1.
 *   ITEMPARTRACE  one group: DISCR(1,k) in column k, the difficulty (graded:
 *                 CUTOFF(k,2,1)) in column NITEM+k; several groups: the
 *                 between-group variances of item k's discriminations and of
 *                 its difficulties (graded: first free thresholds).
 *   TRACE         columns 1-4, the structural log-likelihood: one level-2
 *                 group, column 1 alone (the level-1 sum); more, column 1 the
 *                 total, 2 the level-1 sum, 3 the level-2 sum (with random
 *                 coefficients), 4 the ridge flag of the TPREC draw; columns
 *                 5-7 the plug-in totals (BURNIN > 50, after BURNIN, and
 *                 NLEVEL2 <= NGROUP; the model's own when the level-2 groups
 *                 are the measurement groups); column 8, graded items with
 *                 NITEM >= 2, KSD(1,2).
 *   GAMMATRACE, SIGMA2TRACE, ALPHATRACE the draws, TCOVTRACE TPREC^-1 column
 *                 by column; with one level-2 group only SIGMA2TRACE and
 *                 ALPHATRACE.
 * Cells that no step writes keep the host's values.  Inputs that come back
 * changed: GROUPSIZE(1) as NPERSON with one group, the option row as above,
 * column 1 of TESTLETTRACE (the sizes replaced by the variance trace).  An
 * array of no cells is not read: pass an address of one cell.
 */
ZAVOK_API void ZAVOK(
    double* RESPONSE,     /*  1 NPERSON x NITEM: 0/1 or 1..NCAT, 9 missing (restored) */
    double* RRDESIGN,     /*  2 (NPERSON+3) x NITEM: 1 marks a randomized cell; column 1,
                                rows NPERSON+1..+3: design (0 Warner, 1 forced), p1, p2 */
    double* DISCR,        /*  3 NGROUP x NITEM (group first): start in, last draw out */
    double* CUTOFF,       /*  4 NITEM x (NCAT+1) x NGROUP: graded thresholds, entries 1 and
                                NCAT+1 the outer bounds; dichotomous (NITEM x 2 x NGROUP
                                cells): the first NITEM cells group 1's difficulties, in
                                and out, the next NITEM read and unused */
    double* THETA,        /*  5 NPERSON: abilities, start in, last draw out */
    int32_t* NPERSON,     /*  6 number of persons */
    int32_t* NITEM,       /*  7 number of items */
    int32_t* NCAT,        /*  8 1 for dichotomous items, else the number of categories */
    int32_t* NGROUP,      /*  9 number of measurement groups */
    double* GROUPSIZE,    /* 10 NGROUP: persons per measurement group, stored group after
                                group; in and out: with one group it comes back NPERSON */
    int32_t* NITER,       /* 11 number of iterations (rows of every trace) */
    double* THETAHAT,     /* 12 NPERSON: posterior means of the abilities (0 at entry) */
    double* DISCRHAT,     /* 13 NGROUP x NITEM: posterior means of DISCR (entry values count,
                                pass zeros) */
    double* CUTOFFHAT,    /* 14 NITEM x (NCAT-1) x NGROUP: (l,c-1,g) the mean of CUTOFF(l,c,g),
                                graded items (pass zeros) */
    double* ITEMTRACE,    /* 15 NITER x max(NITEM,3): item-side log-likelihood sums and
                                acceptance rates */
    double* DIFFHAT,      /* 16 NGROUP x NITEM: posterior means of every group's difficulties,
                                dichotomous items (pass zeros) */
    double* ITEMPARTRACE, /* 17 NITER x 2*NITEM: item parameters (one group) or hyper-variances */
    double* XRANDOM,      /* 18 NPERSON x NRSLOPE: person covariates with random slopes */
    double* XFIXED,       /* 19 NPERSON x NFIXED: person covariates with fixed slopes */
    double* WLEVEL2,      /* 20 NLEVEL2 x (NGAMMA-NRANDOM): group covariates, (j,e) */
    double* BETA,         /* 21 NLEVEL2 x NRANDOM: random coefficients, (j,k) in the order of
                                the random-part design: start in, last draw out */
    double* ALPHA,        /* 22 NFIXCOEF: fixed coefficients, last draw out (start not used) */
    double* GAMMA,        /* 23 NGAMMA: the NRANDOM equation intercepts, then one per
                                WLEVEL2 column: start in, last draw out */
    double* SIGMA2,       /* 24 NLEVEL2: level-1 residual variances, last draw out */
    double* TPREC,        /* 25 NRANDOM x NRANDOM: precision matrix of the random coefficients,
                                positive definite: start in, last draw out */
    int32_t* NLEVEL2,     /* 26 number of level-2 groups */
    int32_t* STRUCTDIM,   /* 27 4: RANINT, NRSLOPE, NFIXED, NGAMMA */
    int32_t* WSELECT,     /* 28 NRANDOM x (NGAMMA-NRANDOM): (k,e) 1 where group covariate e
                                enters the equation of random coefficient k */
    double* GSIZE2,       /* 29 NLEVEL2: persons per level-2 group, stored group after group */
    double* GAMMATRACE,   /* 30 NITER x NGAMMA */
    double* SIGMA2TRACE,  /* 31 NITER x NLEVEL2 */
    double* ALPHATRACE,   /* 32 NITER x NFIXCOEF */
    double* TRACE,        /* 33 NITER x 8: options in row 1; structural sums, plug-in totals */
    double* BETAHAT,      /* 34 NLEVEL2 x NRANDOM: mean of BETA over the start and every draw */
    double* TCOVTRACE,    /* 35 NITER x NRANDOM^2: TPREC^-1, (k,k') in column (k'-1)*NRANDOM+k */
    int32_t* NTESTLET,    /* 36 number of testlets (above 1 switches them on) */
    double* TESTLETTRACE  /* 37 NITER x (NTESTLET+1): sizes in column 1, rows 1..NTESTLET;
                                with NPERSON < NITER start effects in and their means out in
                                rows 1..NPERSON of columns 2..NTESTLET+1; the variance
                                trace out in column 1 */
);

/* ---- Intervals -------------------------------------------------------- */

/*
 * Sorts CHAIN in place (ascending) and returns its highest-posterior-density
 * interval (LOWER[0], UPPER[0]) and its equal-tail interval (LOWER[1],
 * UPPER[1]) at total tail probability TAILPROB.  Needs NDRAW >= 1 and
 * 1 <= TAILPROB * NDRAW, TAILPROB <= 1.
 */
ZAVOK_API void HPD(
    int32_t* NDRAW,   /* number of draws in the chain */
    double* TAILPROB, /* total tail probability (0.05 for 95 % intervals) */
    double* CHAIN,    /* NDRAW: the chain, returned sorted */
    double* LOWER,    /* 2: lower bounds (HPD, equal-tail) */
    double* UPPER     /* 2: upper bounds (HPD, equal-tail) */
);

/* ---- Measurement model: conditional samplers -------------------------- */

/*
 * Latent responses of dichotomous items, item by item, group by group,
 * person by person: the true response behind each randomized answer
 * (Warner's design or forced response), then the latent response truncated
 * to the side of the true response; a missing cell is imputed (IMPUTE set)
 * or gets the latent response 0.  NITEM and NGROUP count as their low
 * 16 bits.
 */
ZAVOK_API void SAMPLEZG(
    double* RESPONSE,    /* NPERSON x NITEM: 0/1, 9 missing; missing cells imputed when IMPUTE is set */
    double* OBSERVED,    /* NPERSON x NITEM: 1 observed, 0 missing */
    double* RRDESIGN,    /* (NPERSON+3) x NITEM: 1 marks a randomized cell; column 1 rows NPERSON+1..+3: design (0 Warner, 1 forced), p1, p2 */
    double* DISCR,       /* NGROUP x NITEM: discriminations */
    double* DIFF,        /* NGROUP x NITEM: difficulties */
    double* THETA,       /* NPERSON: abilities */
    double* THETAOFFSET, /* NPERSON x NITEM: testlet effects (0 without testlets) */
    int32_t* NPERSON,    /* number of persons */
    int32_t* NITEM,      /* number of items */
    int32_t* NGROUP,     /* number of measurement groups */
    double* GROUPSIZE,   /* NGROUP: persons per measurement group */
    double* Z,           /* NPERSON x NITEM: latent responses, out */
    double* XTRUE,       /* NPERSON x NITEM: true responses, in/out */
    int8_t* IMPUTE       /* one byte: bit 0 set imputes the missing responses */
);

/*
 * Abilities of dichotomous items: for each person a normal draw given the
 * latent responses, the difficulties and testlet effects of the person's
 * group and the prior mean THETAPRED and precision PREC.  With IMPUTE clear
 * each cell is weighted by OBSERVED.
 */
ZAVOK_API void SAMPLETHETA(
    double* Z,           /* NPERSON x NITEM: latent responses */
    double* THETAOFFSET, /* NPERSON x NITEM: testlet effects */
    double* DISCR,       /* NGROUP x NITEM: discriminations */
    double* DIFF,        /* NGROUP x NITEM: difficulties */
    double* THETAPRED,   /* NPERSON: prior mean of each ability */
    double* PREC,        /* NPERSON: prior precision of each ability (> 0) */
    int32_t* NPERSON,    /* number of persons */
    int32_t* NITEM,      /* number of items */
    int32_t* NGROUP,     /* number of measurement groups */
    double* GROUPSIZE,   /* NGROUP: persons per measurement group */
    double* THETA,       /* NPERSON: abilities, out */
    double* OBSERVED,    /* NPERSON x NITEM: weight of each cell when IMPUTE is clear */
    int8_t* IMPUTE       /* one byte: bit 0 set gives every cell weight 1 */
);

/*
 * Abilities of polytomous items: for each person a normal draw given the
 * latent responses of every item, the discriminations of the person's
 * group and the prior mean THETAPRED and precision PREC.
 */
ZAVOK_API void SAMPLETHETAP(
    double* Z,         /* NPERSON x NITEM: latent responses */
    double* DISCR,     /* NGROUP x NITEM: discriminations */
    double* THETAPRED, /* NPERSON: prior mean of each ability */
    double* PREC,      /* NPERSON: prior precision of each ability (> 0) */
    int32_t* NPERSON,  /* number of persons */
    int32_t* NITEM,    /* number of items */
    int32_t* NGROUP,   /* number of measurement groups */
    double* GROUPSIZE, /* NGROUP: persons per measurement group */
    double* THETA      /* NPERSON: abilities, out */
);

/*
 * Dichotomous item parameters: the item-level hyper-parameters from the
 * current group parameters (with one group a fixed, nearly flat prior),
 * identification rules 4 and 5 on the hyper-means, then for every group and
 * item the pair (DISCR, DIFF) from its bivariate normal conditional, a
 * negative discrimination redrawn up to 101 times; with two or more groups
 * the discriminations are capped at 5.
 */
ZAVOK_API void SAMPLEITEM(
    double* Z,           /* NPERSON x NITEM: latent responses (0 in missing cells when IMPUTE is clear) */
    double* THETA,       /* NPERSON: abilities */
    double* THETAOFFSET, /* NPERSON x NITEM: testlet effects */
    int32_t* NPERSON,    /* number of persons */
    int32_t* NITEM,      /* number of items */
    int32_t* NGROUP,     /* number of measurement groups (at least 1) */
    double* GROUPSIZE,   /* NGROUP: persons per group; with one group set to NPERSON */
    double* DISCR,       /* NGROUP x NITEM: discriminations, in/out */
    double* DIFF,        /* NGROUP x NITEM: difficulties, in/out */
    double* DISCRVAR,    /* NITEM: prior variance of the discriminations, out */
    double* DIFFVAR,     /* NITEM: prior variance of the difficulties, out */
    double* OBSERVED,    /* NPERSON x NITEM: 1 observed, 0 missing (a weight when IMPUTE is clear) */
    int8_t* IMPUTE,      /* one byte: bit 0 set counts every cell with weight 1 */
    int16_t* ITER,       /* iteration number (not read) */
    int16_t* IDENTRULE,  /* identification rule: 4 and 5 act on the hyper-means (two or more groups) */
    double* DISCRMEAN,   /* NITEM: prior mean of the discriminations, out */
    double* DIFFMEAN,    /* NITEM: prior mean of the difficulties, out */
    double* ITEMDEV      /* NITEM x 2: precision-weighted squared distances of the hyper-means, out */
);

/*
 * Latent responses of graded items (NCAT >= 2): for every person (group by
 * group) and item, the true category behind a forced-response answer, then
 * Z drawn from the normal around THETA*DISCR truncated to the category's
 * interval; a missing response is imputed from an untruncated draw.
 */
ZAVOK_API void SAMPLEZGP(
    double* RESPONSE,  /* NPERSON x NITEM: categories 1..NCAT, 9 missing; missing cells get the imputed category */
    double* OBSERVED,  /* NPERSON x NITEM: 1 where the response is observed, 0 where missing */
    double* RRDESIGN,  /* (NPERSON+3) x NITEM: marks 0 or 1; rows NPERSON+1..+3 of column 1: design code, p1, p2 */
    double* DISCR,     /* NGROUP x NITEM: discriminations */
    double* CUTOFF,    /* NITEM x (NCAT+1) x NGROUP: thresholds with their outer bounds */
    double* THETA,     /* NPERSON: abilities */
    int32_t* NPERSON,  /* number of persons */
    int32_t* NITEM,    /* number of items */
    int32_t* NCAT,     /* number of categories, at least 2 */
    int32_t* NGROUP,   /* number of measurement groups */
    double* GROUPSIZE, /* NGROUP: persons per measurement group */
    double* Z,         /* NPERSON x NITEM: latent responses, out */
    double* XTRUE      /* NPERSON x NITEM: true categories, in-out */
);

/*
 * Discriminations of graded items: with two or more groups the item-level
 * variance DISCRVAR and a prior mean are drawn first; then every DISCR(g,l)
 * from its normal full conditional given Z and THETA.  Negative draws are
 * redrawn while REJECTCOUNT <= 100 (the budget is shared across calls).
 */
ZAVOK_API void SAMPLEDISCR(
    double* Z,           /* NPERSON x NITEM: latent responses */
    double* THETA,       /* NPERSON: abilities */
    int32_t* NPERSON,    /* number of persons */
    int32_t* NITEM,      /* number of items */
    int32_t* NGROUP,     /* number of measurement groups, at least 1 */
    double* GROUPSIZE,   /* NGROUP: persons per group; with one group set to NPERSON */
    double* REJECTCOUNT, /* redraws used so far (0 at the start of a run), in-out */
    double* DISCR,       /* NGROUP x NITEM: discriminations, current in, new draws out */
    double* DISCRVAR,    /* NITEM: item-level prior variance of the discriminations, out */
    double* AUX          /* NITEM: set to 0 with one group, untouched otherwise */
);

/*
 * Thresholds of graded items: one Metropolis-Hastings move of all free
 * thresholds of each item in each group.  With one group the thresholds
 * have a flat prior between their outer bounds and KSD is the proposal's
 * standard deviation (a variance with several groups).
 *
 * With two or more groups a hierarchical prior ties each item's thresholds
 * across the groups.  Given the hyper-means mu_j = CUTOFFMEAN(l,j) and the
 * between-group variances tau_j = CUTOFFVAR(l,j-1), free threshold j of
 * group g is N(mu_j, tau_j) truncated to the interval between its own
 * neighbours CUTOFF(l,j-1,g) and CUTOFF(l,j+1,g); the thresholds' prior is
 * the product of these truncated normals, which is not normalised over the
 * ordered thresholds.  The hyper-means are flat on CUTOFFMEAN(l,1) < mu_2 <
 * ... < mu_NCAT < CUTOFFMEAN(l,NCAT+1), and each tau_j has density 1/tau_j
 * on [0.001, 1].  Per item the hyper-means move as one Metropolis-Hastings
 * block, then each variance, then each group's thresholds; each step
 * leaves the joint posterior of thresholds and hyper-parameters invariant.
 * In ZAVOK both hyper-arrays are work arrays: ITEMPARTRACE column NITEM+k
 * traces only CUTOFFVAR(k,1), the variance of item k's first free
 * threshold, and the hyper-means are not returned.
 */
ZAVOK_API void SAMPLECUTOFFGS(
    double* XTRUE,      /* NPERSON x NITEM: true categories 1..NCAT */
    double* DISCR,      /* NGROUP x NITEM: discriminations */
    double* CUTOFF,     /* NITEM x (NCAT+1) x NGROUP: thresholds with their outer bounds, in-out */
    double* THETA,      /* NPERSON: abilities */
    int32_t* NPERSON,   /* number of persons */
    int32_t* NITEM,     /* number of items */
    int32_t* NCAT,      /* number of categories, at least 2 */
    int32_t* NGROUP,    /* number of measurement groups, at least 1 */
    double* GROUPSIZE,  /* NGROUP: persons per group (read with two or more groups) */
    double* CUTOFFACC,  /* NGROUP x NITEM: 1 where the move was accepted, else 0, out */
    double* KSD,        /* NGROUP x NITEM: proposal scales, above 0 */
    double* CUTOFFVAR,  /* NITEM x (NCAT-1): between-group variances, above 0, in-out */
    double* RRDESIGN,   /* (NPERSON+3) x NITEM: randomized-response marks; p1, p2 in column 1 */
    double* LLK,        /* NITEM x NGROUP: log-likelihood at the thresholds before the move, out */
    double* CUTOFFMEAN  /* NITEM x (NCAT+1): hyper-means with their outer bounds, in-out */
);

/*
 * Thresholds of graded items, an alternative to SAMPLECUTOFFGS.  With two or
 * more groups each item has one between-group variance CUTOFFVAR(l), drawn
 * first around the thresholds' means over the groups; then, group by group
 * and item by item, one accept-or-reject move of all free thresholds of the
 * item toward the current group means (KSD a proposal variance).  With
 * several groups this move does not leave a posterior exactly invariant:
 * the prior mean of a group is the current mean over all groups, this group
 * included, and its ratio holds neither a prior nor the proposal's density.
 * SAMPLECUTOFFGS is the exact alternative: its move leaves the posterior of
 * the thresholds given its hyper-parameters invariant.  With one group the
 * same flat-prior move as SAMPLECUTOFFGS.
 */
ZAVOK_API void SAMPLECUTOFF(
    double* XTRUE,     /* NPERSON x NITEM: true categories 1..NCAT */
    double* DISCR,     /* NGROUP x NITEM: discriminations */
    double* CUTOFF,    /* NITEM x (NCAT+1) x NGROUP: thresholds with their outer bounds, in-out */
    double* THETA,     /* NPERSON: abilities */
    int32_t* NPERSON,  /* number of persons */
    int32_t* NITEM,    /* number of items */
    int32_t* NCAT,     /* number of categories, at least 2 */
    int32_t* NGROUP,   /* number of measurement groups, at least 1 */
    double* GROUPSIZE, /* NGROUP: persons per group (read with two or more groups) */
    double* CUTOFFACC, /* NGROUP x NITEM: 1 where the move was accepted, else 0, out */
    double* KSD,       /* NGROUP x NITEM: proposal scales, above 0 */
    double* CUTOFFVAR, /* NITEM: one between-group variance per item, out (two or more groups) */
    double* RRDESIGN,  /* (NPERSON+3) x NITEM: randomized-response marks; p1, p2 in column 1 */
    double* LLK        /* NITEM x NGROUP: log-likelihood at the thresholds before the move, out */
);

/*
 * Thresholds of graded items under hyper-means CUTOFFMEAN and one
 * between-group variance per item (CUTOFFVAR(l,1), written into every column
 * of the item), both moved by Metropolis-Hastings steps: with two or more
 * groups first each item's variance, then each hyper-mean in turn (a random
 * walk truncated between its neighbours as they stand at its decision),
 * then, group by group and item by item, the joint move of the item's free
 * thresholds.  Every move is exact for its conditional posterior; the
 * variance's candidate never falls below 0.01, so the variance lives on
 * [0.01, inf), and a variance below 0.01 on entry takes the first
 * candidate.  With one group the same flat-prior move as SAMPLECUTOFFGS. *
 * The variance's prior, proportional to tau^(-3/2) exp(-1/(2 tau)), has no
 * mean, and as tau grows each threshold's truncated normal tends to the
 * uniform law on its interval: the posterior keeps the prior's tau^(-3/2)
 * tail, and its mean is infinite whatever the data.  Summarise the
 * variance's draws by their median and intervals, not their mean.
 */
ZAVOK_API void SAMPLECUTOFFN(
    double* XTRUE,         /* NPERSON x NITEM: true categories 1..NCAT */
    double* DISCR,         /* NGROUP x NITEM: discriminations */
    double* CUTOFF,        /* NITEM x (NCAT+1) x NGROUP: thresholds with their outer bounds, in-out */
    double* THETA,         /* NPERSON: abilities */
    int32_t* NPERSON,      /* number of persons */
    int32_t* NITEM,        /* number of items */
    int32_t* NCAT,         /* number of categories, at least 2 */
    int32_t* NGROUP,       /* number of measurement groups, at least 1 */
    double* GROUPSIZE,     /* NGROUP: persons per group (read with two or more groups) */
    double* CUTOFFACC,     /* NGROUP x NITEM: 1 where the threshold move was accepted, else 0, out */
    double* KSD,           /* NGROUP x NITEM: proposal scales, above 0 */
    double* CUTOFFVAR,     /* NITEM x (NCAT-1): item variance in column 1 (above 0), written into every column, in-out */
    double* RRDESIGN,      /* (NPERSON+3) x NITEM: randomized-response marks; p1, p2 in column 1 */
    double* LLK,           /* NITEM x NGROUP: log-likelihood at the thresholds before the move, out */
    double* CUTOFFMEANACC, /* NITEM x (NCAT-1): 1 where the hyper-mean move was accepted, else 0, out */
    double* CUTOFFMEANSD,  /* NITEM: variance of each item's hyper-mean proposals, above 0 */
    double* CUTOFFVARACC,  /* NITEM: 1 where the variance move was accepted, else 0, out */
    double* UNUSED18,      /* not read */
    double* CUTOFFMEAN     /* NITEM x (NCAT+1): hyper-means with their outer bounds, in-out */
);

/* ---- Structural model: conditional samplers --------------------------- */

/*
 * Level-1 designs: with RANINT = 1 the random part is a column of ones
 * followed by XRANDOM and the fixed part is XFIXED; with RANINT = 0 the
 * random part is XRANDOM and the fixed part is a column of ones followed by
 * XFIXED.  NRANDOM = RANINT + NRSLOPE, NFIXCOEF = NFIXED - RANINT + 1.  The
 * persons are stored level-2 group after level-2 group; GSIZE2 holds whole
 * numbers, not negative, that sum to NPERSON.
 */

/*
 * Draws the fixed coefficients ALPHA from their normal full conditional
 * given the abilities, the random coefficients and the prior precision of
 * every ability (flat prior).  Needs NFIXCOEF >= 1 and a fixed-part design of
 * full column rank.  Takes one multivariate normal row of NFIXCOEF deviates.
 */
ZAVOK_API void SAMPLEBFIXED(
    double* THETA,      /* NPERSON: abilities */
    double* XRANDOM,    /* NPERSON x NRSLOPE: covariates with random slopes */
    double* XFIXED,     /* NPERSON x NFIXED: covariates with fixed slopes */
    double* BETA,       /* NLEVEL2 x NRANDOM: random coefficients */
    int32_t* NPERSON,   /* number of persons */
    int32_t* NLEVEL2,   /* number of level-2 groups */
    int32_t* STRUCTDIM, /* 4: RANINT, NRSLOPE, NFIXED (NGAMMA not read) */
    double* GSIZE2,     /* NLEVEL2: persons per level-2 group */
    double* PREC,       /* NPERSON: prior precision of each ability (only PREC(1) when COMMONVAR is 1) */
    int8_t* COMMONVAR,  /* one byte: 1 for one residual variance common to all groups */
    double* ALPHA       /* NFIXCOEF: the draw (out) */
);

/*
 * Draws the level-1 residual variances, one per level-2 group (degrees of
 * freedom GSIZE2(j), every group non-empty) or, with COMMONVAR 1, one common
 * to all groups (NPERSON degrees of freedom), from their scaled inverse
 * chi-square conditionals, and writes the prior of every ability and the
 * level-1 log densities at the draw.
 */
ZAVOK_API void SAMPLESIGMA(
    double* THETA,      /* NPERSON: abilities */
    double* XRANDOM,    /* NPERSON x NRSLOPE: covariates with random slopes */
    double* XFIXED,     /* NPERSON x NFIXED: covariates with fixed slopes */
    double* BETA,       /* NLEVEL2 x NRANDOM: random coefficients */
    double* ALPHA,      /* NFIXCOEF: fixed coefficients */
    double* GSIZE2,     /* NLEVEL2: persons per level-2 group */
    int32_t* NPERSON,   /* number of persons */
    int32_t* NLEVEL2,   /* number of level-2 groups */
    int32_t* STRUCTDIM, /* 4: RANINT, NRSLOPE, NFIXED (NGAMMA not read) */
    double* LOGLIK1,    /* NPERSON: level-1 log density of each person (out) */
    double* SIGMA2,     /* NLEVEL2: residual variance of each level-2 group (out) */
    double* PREC,       /* NPERSON: 1/SIGMA2 of the person's group (out) */
    double* THETAPRED,  /* NPERSON: structural prediction of each ability (out) */
    int8_t* COMMONVAR   /* one byte: 1 for one residual variance common to all groups */
);

/*
 * Draws the random coefficients of every level-2 group from their normal
 * conditional given the abilities, ALPHA, SIGMA2, GAMMA and TPREC (needs
 * NRANDOM >= 1, SIGMA2 positive, TPREC positive definite), and writes the
 * determinant of each group's posterior covariance.  Takes one multivariate
 * normal row of NRANDOM deviates per group; an empty group is drawn from its
 * prior.  With NLEVEL2 = 0 it does nothing.
 */
ZAVOK_API void SAMPLEB(
    double* THETA,      /* NPERSON: abilities */
    double* XRANDOM,    /* NPERSON x NRSLOPE: covariates with random slopes */
    double* XFIXED,     /* NPERSON x NFIXED: covariates with fixed slopes */
    double* ALPHA,      /* NFIXCOEF: fixed coefficients */
    int32_t* NPERSON,   /* number of persons */
    int32_t* NLEVEL2,   /* number of level-2 groups */
    int32_t* STRUCTDIM, /* 4: RANINT, NRSLOPE, NFIXED, NGAMMA */
    double* GSIZE2,     /* NLEVEL2: persons per level-2 group */
    double* SIGMA2,     /* NLEVEL2: level-1 residual variance of each group */
    double* WDESIGN,    /* (NLEVEL2*NRANDOM) x NGAMMA: stacked level-2 design */
    double* GAMMA,      /* NGAMMA: level-2 coefficients */
    double* TPREC,      /* NRANDOM x NRANDOM: precision matrix of the random coefficients */
    double* BETA,       /* NLEVEL2 x NRANDOM: random coefficients, one row per group (out) */
    double* DETB        /* NLEVEL2: determinant of each group's posterior covariance (out) */
);

/*
 * Draws the level-2 coefficients GAMMA from their normal conditional
 * posterior given BETA and TPREC (flat prior): precision
 * U = sum_j W_j^T TPREC W_j, mean U^-1 sum_j W_j^T TPREC BETA(j,.)^T, W_j the
 * NRANDOM rows of group j in WDESIGN.  Needs NLEVEL2 >= 1, NRANDOM >= 1,
 * NGAMMA >= NRANDOM, TPREC positive definite and WDESIGN of full column rank.
 */
ZAVOK_API void SAMPLEGAMMA(
    double* BETA,       /* NLEVEL2 x NRANDOM: random coefficients of every level-2 group */
    double* WDESIGN,    /* (NLEVEL2*NRANDOM) x NGAMMA: stacked level-2 design */
    double* TPREC,      /* NRANDOM x NRANDOM: precision matrix of the random coefficients */
    int32_t* NLEVEL2,   /* number of level-2 groups */
    int32_t* STRUCTDIM, /* 4: RANINT, NRSLOPE, NFIXED (not read), NGAMMA */
    double* GAMMA       /* NGAMMA: level-2 coefficients, out (entry values not read) */
);

/*
 * Draws TPREC, the precision matrix of the random coefficients, from the
 * deviations U = BETA - (W_j GAMMA)^T and their sum of squares SSQ = U^T U: a
 * gamma draw with one random coefficient, a Wishart draw with scale SSQ^-1
 * (the identity added to SSQ when det SSQ < 1e-8, and enlarged while its
 * determinant is small) with two or more.  Writes the level-2
 * log-likelihood term of every group and, with two or more random
 * coefficients, the ridge flag.  Deviations that are collinear to within
 * rounding (few level-2 groups drive the chain there) are drawn exactly
 * through the triangular factor of U itself.  Needs RANINT 0 or 1,
 * NRANDOM >= 1, NLEVEL2 >= 1 and finite deviations.
 */
ZAVOK_API void SAMPLECOVAR(
    double* BETA,       /* NLEVEL2 x NRANDOM: random coefficients of every level-2 group */
    double* WDESIGN,    /* (NLEVEL2*NRANDOM) x NGAMMA: stacked level-2 design */
    double* GAMMA,      /* NGAMMA: level-2 coefficients */
    int32_t* NLEVEL2,   /* number of level-2 groups */
    int32_t* STRUCTDIM, /* 4: RANINT, NRSLOPE, NFIXED (not read), NGAMMA */
    double* LOGLIK2,    /* NLEVEL2: level-2 log-likelihood term of every group, out */
    double* TPREC,      /* NRANDOM x NRANDOM: the new precision matrix, out (entry values not read) */
    int16_t* RIDGEFLAG, /* 1 when the identity was added to SSQ, else 0 (written when NRANDOM >= 2) */
    double* DETB        /* NLEVEL2: determinant of each group's posterior covariance of BETA */
);

#ifdef __cplusplus
}
#endif

#endif /* ZAVOK_H */
