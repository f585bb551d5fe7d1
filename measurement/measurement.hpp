// Internal routines of the measurement model (the exported samplers are
// declared in driver/zavok.h).  Every argument is passed by address, as the
// driver passes them.
#pragma once

#include <cstdint>

namespace zavok {

// After-step identification of the latent scale and tuning of the threshold
// proposals; acts according to PHASE and then advances it.
void ADJUST(int16_t* it, int16_t* PHASE, int16_t* IDENTRULE, int16_t* CLAMP, int32_t* NPERSON,
            int32_t* NITEM, int32_t* NGROUP, int32_t* NCAT, double* MEAN0, double* SD0,
            double* THETA, double* DISCR, double* CUTOFF, double* DIFF, double* ACCRATE,
            double* CUTOFFACC, double* KSD, double* CUTOFFMEANRATE, double* CUTOFFMEANACC,
            double* CUTOFFMEANSD, double* CUTOFFVARACC, double* CUTOFFVARTUNE,
            double* CUTOFFVARRATE, int8_t* COMMONVAR);

// Whether some call of ADJUST in a run with these options standardises or
// rescales the abilities, which needs at least two persons.
bool adjust_spreads_abilities(int32_t ncat, int32_t ngroup, int16_t rule, int8_t commonvar);

// Whether some call of ADJUST in a run with these options places the
// abilities (THETA * SD0 + MEAN0) or rescales them (THETA * SD0 / spread).
struct AbilityScale {
  bool placed, rescaled;
};
AbilityScale adjust_ability_scale(int32_t ncat, int32_t ngroup, int16_t rule, int8_t commonvar);

// Observed-data and augmented-data log-likelihood of every dichotomous item
// and measurement group, at the conditional means of the abilities.
void ITEMLOGLIK(double* XTRUE, double* Z, double* DISCR, double* DIFF, double* THETAOFFSET,
                int32_t* NPERSON, int32_t* NITEM, int32_t* NGROUP, double* GROUPSIZE, double* LLK,
                double* OBSERVED, int8_t* IMPUTE, double* DISCRMEAN, double* DIFFMEAN,
                double* DISCRVAR, double* DIFFVAR, double* AUGLLK, double* THETAPRED,
                int32_t* NLEVEL2, double* SIGMA2);

// Refuses testlets that the testlet step cannot take: NPERSON and NTESTLET
// at least 1 (their product a 32-bit count), and the testlet sizes, in
// order, not negative and ending within the NITEM items.
void require_testlet_layout(const char* routine, int32_t nperson, int32_t nitem,
                            int32_t ntestlet, const int32_t* sizes);

// Person-specific testlet effects and their common variance (RESPONSE is not
// read: every person of a testlet of three items or more is drawn).
void SAMPLETESTLET(double* RESPONSE, double* Z, double* THETA, double* DISCR, double* DIFF,
                   int32_t* NPERSON, int32_t* NGROUP, int32_t* NITEM, int32_t* NTESTLET,
                   double* GROUPSIZE, int32_t* TESTLETSIZE, double* TESTLETVAR,
                   double* TESTLETEFF, double* THETAOFFSET, double* OBSERVED, int8_t* IMPUTE);

// The samplers as the driver calls them: the same arguments, with the
// leading dimension of OBSERVED given last (0 when one column of weights
// serves every item, as when no response is missing).  The driver has
// checked the responses once at its entry, and the latent-response steps
// keep every cell a valid one, so SAMPLEZG and SAMPLEZGP need not check
// their cells again before they write (`check_cells` false).
void SAMPLEZG(double* RESPONSE, double* OBSERVED, double* RRDESIGN, double* DISCR, double* DIFF,
              double* THETA, double* THETAOFFSET, int32_t* NPERSON, int32_t* NITEM, int32_t* NGROUP,
              double* GROUPSIZE, double* Z, double* XTRUE, int8_t* IMPUTE, int64_t observed_ld,
              bool check_cells);
void SAMPLEZGP(double* RESPONSE, double* OBSERVED, double* RRDESIGN, double* DISCR, double* CUTOFF,
               double* THETA, int32_t* NPERSON, int32_t* NITEM, int32_t* NCAT, int32_t* NGROUP,
               double* GROUPSIZE, double* Z, double* XTRUE, int64_t observed_ld,
               bool check_cells);
void SAMPLETHETA(double* Z, double* THETAOFFSET, double* DISCR, double* DIFF, double* THETAPRED,
                 double* PREC, int32_t* NPERSON, int32_t* NITEM, int32_t* NGROUP, double* GROUPSIZE,
                 double* THETA, double* OBSERVED, int8_t* IMPUTE, int64_t observed_ld);
void SAMPLEITEM(double* Z, double* THETA, double* THETAOFFSET, int32_t* NPERSON, int32_t* NITEM,
                int32_t* NGROUP, double* GROUPSIZE, double* DISCR, double* DIFF, double* DISCRVAR,
                double* DIFFVAR, double* OBSERVED, int8_t* IMPUTE, int16_t* /*ITER: not read*/,
                int16_t* IDENTRULE, double* DISCRMEAN, double* DIFFMEAN, double* ITEMDEV,
                int64_t observed_ld);
void ITEMLOGLIK(double* XTRUE, double* Z, double* DISCR, double* DIFF, double* THETAOFFSET,
                int32_t* NPERSON, int32_t* NITEM, int32_t* NGROUP, double* GROUPSIZE, double* LLK,
                double* OBSERVED, int8_t* IMPUTE, double* DISCRMEAN, double* DIFFMEAN,
                double* DISCRVAR, double* DIFFVAR, double* AUGLLK, double* THETAPRED,
                int32_t* NLEVEL2, double* SIGMA2, int64_t observed_ld);
void SAMPLETESTLET(double* RESPONSE, double* Z, double* THETA, double* DISCR, double* DIFF,
                   int32_t* NPERSON, int32_t* NGROUP, int32_t* NITEM, int32_t* NTESTLET,
                   double* GROUPSIZE, int32_t* TESTLETSIZE, double* TESTLETVAR, double* TESTLETEFF,
                   double* THETAOFFSET, double* OBSERVED, int8_t* IMPUTE, int64_t observed_ld);

// Samplers as ZAVOK's chain calls them: the exported routines' arguments,
// without the value checks of the exported entry points (ZAVOK checked its
// contract once at its entry, and its watch over the chain reports a value
// that leaves the finite numbers).
namespace chain {

void SAMPLETHETAP(double* Z, double* DISCR, double* THETAPRED, double* PREC, int32_t* NPERSON,
                  int32_t* NITEM, int32_t* NGROUP, double* GROUPSIZE, double* THETA);
void SAMPLEDISCR(double* Z, double* THETA, int32_t* NPERSON, int32_t* NITEM, int32_t* NGROUP,
                 double* GROUPSIZE, double* REJECTCOUNT, double* DISCR, double* DISCRVAR,
                 double* AUX);
void SAMPLECUTOFFGS(double* XTRUE, double* DISCR, double* CUTOFF, double* THETA, int32_t* NPERSON,
                    int32_t* NITEM, int32_t* NCAT, int32_t* NGROUP, double* GROUPSIZE,
                    double* CUTOFFACC, double* KSD, double* CUTOFFVAR, double* RRDESIGN,
                    double* LLK, double* CUTOFFMEAN);

}  // namespace chain

}  // namespace zavok
