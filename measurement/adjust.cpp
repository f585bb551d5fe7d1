// ADJUST: the after-step adjustment of the measurement side.
//
// The latent scale of the model is identified only up to a location and a
// scale.  After the ability step, the item-parameter step and (polytomous
// items) the threshold step, the driver calls this routine with PHASE saying
// which step it follows; the call fixes the scale by standardising or
// rescaling the abilities to MEAN0 and SD0 or by constraining the item
// parameters, as the identification rule, the number of measurement groups
// and the item type direct, and then advances PHASE.  The call after the
// threshold step also keeps the running acceptance rates of the threshold
// moves and adapts their proposal scales.

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "measurement/measurement.hpp"
#include "platform/fortran.hpp"
#include "platform/terminal_error.hpp"

namespace zavok {
namespace {

using ftn::Cube;
using ftn::Mat;
using ftn::Vec;

// The steps a call can take, run in this order whenever several are due.
enum Step : unsigned {
  kStandardise = 1u << 0,         // abilities to mean 0 and sd 1
  kPlace = 1u << 1,               // abilities times SD0 plus MEAN0
  kRescale = 1u << 2,             // abilities times SD0/s, not centred
  kClamp = 1u << 3,               // abilities into [-4, 4] when CLAMP is 1
  kGeometricScaling = 1u << 4,    // each group's discriminations to geometric mean 1
  kCentreDifficulties = 1u << 5,  // each group's difficulties to mean 0
  kAnchor = 1u << 6,              // DISCR(g,1) = 1 and DIFF(g,1) = 0 in each group
  kZeroFirstThreshold = 1u << 7,  // CUTOFF(1,2,1) = 0, item 1 kept in order
  kCentreThresholds = 1u << 8,    // each group's thresholds centred (column 3, or 2 when NCAT is 2)
  kTune = 1u << 9,                // acceptance rates and proposal scales
};

// Steps of a call in the dichotomous branch.
unsigned dichotomous_steps(int16_t phase, int64_t ngroup, int16_t rule, bool commonvar) {
  if (phase == 1) return ngroup == 1 && rule == 1 ? kStandardise | kPlace : 0u;
  if (phase != 2) return 0u;
  if (ngroup == 1) {
    switch (rule) {
      case 2: return kGeometricScaling | kCentreDifficulties;
      case 3: return kAnchor;
      default: return 0u;
    }
  }
  switch (rule) {
    case 1:
      return commonvar ? kRescale | kCentreDifficulties : kGeometricScaling | kCentreDifficulties;
    case 2: return kAnchor;
    case 3: return kStandardise | kPlace;
    case 5: return kRescale;
    default: return 0u;  // rule 4 acts on the item means in the item step
  }
}

// Steps of a call in the polytomous branch.
unsigned polytomous_steps(int16_t phase, int64_t ngroup, int16_t rule, bool commonvar) {
  switch (phase) {
    case 1:
      if (ngroup != 1) return kClamp;
      return rule == 1 ? kStandardise | kPlace | kClamp : kPlace | kClamp;
    case 2:
      if (ngroup == 1) return rule == 2 || rule == 3 ? kGeometricScaling : 0u;
      if (rule == 1) return commonvar ? kRescale : 0u;
      return kGeometricScaling;
    case 3:
      if (ngroup != 1) return kCentreThresholds | kTune;
      if (rule == 2) return kZeroFirstThreshold | kTune;
      if (rule == 3) return kCentreThresholds | kTune;
      return kTune;
    default:
      return 0u;
  }
}

// Single-precision constants of the tuning, widened to double.
constexpr double kHighRate = 0.6000000238418579;             // 0.6f
constexpr double kLowRate = 0.20000000298023224;             // 0.2f
constexpr double kHighVarianceRate = 0.8999999761581421;     // 0.9f
constexpr double kLargeStep = 0.009999999776482582;          // 0.01f
constexpr double kSmallStep = 0.0010000000474974513;         // 0.001f
constexpr double kVarianceScaleFloor = 0.0020000000949949026;  // 0.002f
constexpr double kSdScaleFloor = 0.019999999552965164;       // 0.02f
constexpr double kVarianceTuneFloor = 0.20000000298023224;   // 0.2f

struct Abilities {
  Vec<double> theta;
  int64_t n;
};

// Mean m and spread s = sqrt(sum (m - theta)^2 / (N - 1)) of the abilities.
// Abilities that are all equal (say every one clamped to the same bound)
// have a spread of 0 and no scale to set: x/s is then taken as 1, so that
// standardising leaves them centred at exactly 0 and rescaling leaves them
// as they are, where dividing by the spread would make every ability
// infinite.
struct Spread {
  double m, s;
  double per_spread(double x) const { return s > 0.0 ? x / s : 1.0; }
};

Spread spread(const Abilities& a) {
  const double n = static_cast<double>(a.n);
  double sum = 0.0;
  for (int64_t j = 1; j <= a.n; ++j) sum = sum + a.theta(j);
  const double m = sum / n;
  double squares = 0.0;
  for (int64_t j = 1; j <= a.n; ++j) {
    const double d = m - a.theta(j);
    squares = squares + d * d;
  }
  return {m, std::sqrt(squares / (n - 1.0))};
}

void standardise(const Abilities& a) {
  const Spread ms = spread(a);
  const double inverse = ms.per_spread(1.0);
  for (int64_t j = 1; j <= a.n; ++j) a.theta(j) = (a.theta(j) - ms.m) * inverse;
}

void place(const Abilities& a, double mean0, double sd0) {
  for (int64_t j = 1; j <= a.n; ++j) a.theta(j) = a.theta(j) * sd0 + mean0;
}

void rescale(const Abilities& a, double sd0) {
  const double factor = spread(a).per_spread(sd0);
  for (int64_t j = 1; j <= a.n; ++j) a.theta(j) = a.theta(j) * factor;
}

void clamp(const Abilities& a) {
  for (int64_t j = 1; j <= a.n; ++j) {
    const double t = a.theta(j);
    a.theta(j) = t < -4.0 ? -4.0 : (t > 4.0 ? 4.0 : t);
  }
}

// The factor that brings the geometric mean of group g's discriminations to
// 1: pow(p, e) with p their plain product and e = -1/L formed in single
// precision.
//
// Only a positive product has a real power.  A discrimination may come out
// of the item step negative, and with very many items the product over- or
// underflows; the factor is then formed from the magnitudes, as
// exp(e * sum log|d|), which scales the geometric mean of the magnitudes to 1
// and keeps every sign (the same as pow(|p|, e), without forming |p|).  A
// product whose magnitude is a normal double takes pow(|p|, e) directly, so a
// positive product within range gets exactly pow(p, e).  When no finite
// positive factor exists (a discrimination that is 0 or not finite) the
// factor is 1: the group is left as it is and no NaN enters the chain.
double geometric_factor(const Mat<double>& discr, int64_t g, int64_t nitem, double e) {
  double p = 1.0;
  for (int64_t l = 1; l <= nitem; ++l) p = p * discr(g, l);
  const double q = std::fabs(p);
  if (q >= DBL_MIN && q <= DBL_MAX) return std::pow(q, e);
  double logs = 0.0;
  for (int64_t l = 1; l <= nitem; ++l) logs = logs + std::log(std::fabs(discr(g, l)));
  const double f = std::exp(e * logs);
  return f > 0.0 && f <= DBL_MAX ? f : 1.0;
}

struct ItemParameters {
  Mat<double> discr;  // NGROUP x NITEM
  Mat<double> diff;   // NGROUP x NITEM
  Cube<double> cutoff;  // NITEM x (NCAT+1) x NGROUP
  int64_t nitem, ngroup, ncat;
};

void geometric_scaling(const ItemParameters& q, int64_t g) {
  const double e = static_cast<double>(-1.0f / static_cast<float>(q.nitem));
  const double f = geometric_factor(q.discr, g, q.nitem, e);
  for (int64_t l = 1; l <= q.nitem; ++l) q.discr(g, l) = q.discr(g, l) * f;
}

void centre_difficulties(const ItemParameters& q, int64_t g) {
  double sum = 0.0;
  for (int64_t l = 1; l <= q.nitem; ++l) sum = sum + q.diff(g, l);
  const double mean = sum / static_cast<double>(q.nitem);
  for (int64_t l = 1; l <= q.nitem; ++l) q.diff(g, l) = q.diff(g, l) - mean;
}

void anchor(const ItemParameters& q, int64_t g) {
  q.discr(g, 1) = 1.0;
  q.diff(g, 1) = 0.0;
}

// Shifts the free thresholds 2 to NCAT of group g by the mean over the items
// of one reference column, the mean formed before anything moves: column 3,
// the second free threshold, when there are two or more free thresholds;
// column 2, the only one, when NCAT is 2.  (Column 3 is then the upper outer
// bound, which never moves: centring on it would shift the free thresholds
// by the mean of the upper bounds at every call, and they would drift off
// without end, far outside their bounds.)
void centre_thresholds(const ItemParameters& q, int64_t g) {
  const int64_t reference = q.ncat == 2 ? 2 : 3;
  double sum = 0.0;
  for (int64_t l = 1; l <= q.nitem; ++l) sum = sum + q.cutoff(l, reference, g);
  const double mean = sum / static_cast<double>(q.nitem);
  for (int64_t c = 2; c <= q.ncat; ++c) {
    for (int64_t l = 1; l <= q.nitem; ++l) q.cutoff(l, c, g) = q.cutoff(l, c, g) - mean;
  }
}

// The anchor of identification rule 2 with one group: the first threshold of
// item 1 at 0, which fixes the location of the latent scale.  Thresholds
// t(1) < t(2) < ... < t(NCAT+1) are item 1's entries of group 1, t(1) and
// t(NCAT+1) the outer bounds L and U; ZAVOK refuses a run in which 0 does
// not lie strictly between them, and the free thresholds come in ascending.
//
// Setting t(2) := 0 alone keeps them in order exactly when 0 lies below
// t(3), as it does in ordinary runs, and then nothing else changes.  When
// t(3) <= 0 (say the thresholds start from the marginal proportions of an
// item whose first two categories hold less than half the persons, or a move
// carried the two lowest below 0) it would put t(2) at or above t(3): every
// category interval of item 1 between them would be empty or reversed, the
// threshold move would reject every proposal for item 1, and its thresholds
// would stay where they are for the rest of the run.  There, the anchor
// shifts all free thresholds of item 1 by the same amount d = -t(2), which
// keeps their gaps: t(j) := t(j) - t(2) > 0 for j = 3 to NCAT.
//
// The shift can carry the top free threshold t(NCAT) to or beyond U, when the
// free thresholds span more than the room between the anchor and U.  They
// are then squeezed toward the anchor in proportion: t(j) := T * s(j)/s(NCAT),
// s(j) the shifted values and T = U/2, halfway between the anchor and U.
// Each keeps its share of the span, the top lands at exactly U/2, and the
// ratios are monotone in s(j) and at most 1, so item 1 stays in order
// strictly inside (0, U); the moves then widen its thresholds again as far
// as the data ask.
void anchor_first_threshold(const ItemParameters& q) {
  if (q.nitem < 1) return;  // no item 1
  const Cube<double>& c = q.cutoff;
  const double first = c(1, 2, 1);
  c(1, 2, 1) = 0.0;
  if (q.ncat < 3 || c(1, 3, 1) > 0.0) return;
  for (int64_t j = 3; j <= q.ncat; ++j) c(1, j, 1) = c(1, j, 1) - first;
  const double top = c(1, q.ncat, 1), upper = c(1, q.ncat + 1, 1);
  if (top < upper) return;
  const double half = 0.5 * upper;
  for (int64_t j = 3; j <= q.ncat; ++j) c(1, j, 1) = half * (c(1, j, 1) / top);
}

struct Tuning {
  Mat<double> accrate, cutoffacc, ksd;  // NGROUP x NITEM
  Vec<double> meanrate, meansd, varacc, vartune, varrate;  // NITEM
  Mat<double> meanacc;  // NITEM x (NCAT-1)
};

// Running rate after iteration n: (rate*(n-1) + x)/n.
inline double running_rate(double rate, double x, double n) { return (rate * (n - 1.0) + x) / n; }

// A proposal scale up by `up` when its rate is high; otherwise down by
// `down` when the rate is low and the scale is still above `floor`.
inline void adapt_scale(double rate, double& scale, double up, double down, double floor) {
  if (rate > kHighRate) {
    scale = scale + up;
  } else if (rate < kLowRate && scale > floor) {
    scale = scale - down;
  }
}

void tune(const Tuning& t, int16_t it, int64_t nitem, int64_t ngroup, int64_t ncat) {
  const double n = static_cast<double>(it);
  const bool adapting = it % 10 == 0;

  if (ngroup == 1) {
    // One group: every item is fed the mean acceptance over the items, and
    // KSD is a standard deviation.
    double sum = 0.0;
    for (int64_t k = 1; k <= nitem; ++k) sum = sum + t.cutoffacc(1, k);
    const double a = sum / static_cast<double>(nitem);
    for (int64_t k = 1; k <= nitem; ++k) {
      t.accrate(1, k) = running_rate(t.accrate(1, k), a, n);
      if (adapting) adapt_scale(t.accrate(1, k), t.ksd(1, k), kLargeStep, kLargeStep, kSdScaleFloor);
    }
    return;
  }

  // Several groups: KSD is a variance.
  const double nfree = static_cast<double>(ncat - 1);
  for (int64_t k = 1; k <= nitem; ++k) {
    for (int64_t g = 1; g <= ngroup; ++g) {
      t.accrate(g, k) = running_rate(t.accrate(g, k), t.cutoffacc(g, k), n);
    }
    double sum = 0.0;
    for (int64_t c = 1; c <= ncat - 1; ++c) sum = sum + t.meanacc(k, c);
    t.meanrate(k) = running_rate(t.meanrate(k), sum / nfree, n);
    t.varrate(k) = running_rate(t.varrate(k), t.varacc(k), n);
    if (!adapting) continue;

    for (int64_t g = 1; g <= ngroup; ++g) {
      adapt_scale(t.accrate(g, k), t.ksd(g, k), kLargeStep, kSmallStep, kVarianceScaleFloor);
    }
    adapt_scale(t.meanrate(k), t.meansd(k), kLargeStep, kLargeStep, kSdScaleFloor);
    // The tuning value of the variance move goes the other way: a high rate
    // lowers it (down to its floor), a low rate raises it.
    if (t.varrate(k) > kHighVarianceRate) {
      if (t.vartune(k) > kVarianceTuneFloor) t.vartune(k) = t.vartune(k) - kSmallStep;
    } else if (t.varrate(k) < kLowRate) {
      t.vartune(k) = t.vartune(k) + kSmallStep;
    }
  }
}

struct Call {
  int16_t it, rule, clamp;
  int64_t nperson, nitem, ngroup, ncat;
  double mean0, sd0;
  bool commonvar;
  Abilities abilities;
  ItemParameters items;
  Tuning tuning;
};

void adjust(const Call& c, int16_t& phase) {
  const unsigned steps = c.ncat == 1 ? dichotomous_steps(phase, c.ngroup, c.rule, c.commonvar)
                                     : polytomous_steps(phase, c.ngroup, c.rule, c.commonvar);

  if ((steps & (kStandardise | kRescale)) != 0 && c.nperson < 2) {
    platform::terminal_error("ADJUST",
                             "NPERSON = %lld: the spread of the abilities needs at least 2 "
                             "persons (identification rule %d, PHASE %d)",
                             static_cast<long long>(c.nperson), c.rule, phase);
  }

  const Abilities& a = c.abilities;
  if (steps & kStandardise) standardise(a);
  if (steps & kPlace) place(a, c.mean0, c.sd0);
  if (steps & kRescale) rescale(a, c.sd0);
  if ((steps & kClamp) && c.clamp == 1) clamp(a);

  const ItemParameters& q = c.items;
  for (int64_t g = 1; g <= q.ngroup; ++g) {
    if (steps & kGeometricScaling) geometric_scaling(q, g);
    if (steps & kCentreDifficulties) centre_difficulties(q, g);
    if (steps & kAnchor) anchor(q, g);
  }
  if (steps & kZeroFirstThreshold) anchor_first_threshold(q);
  if (steps & kCentreThresholds) {
    for (int64_t g = 1; g <= q.ngroup; ++g) centre_thresholds(q, g);
  }
  if (steps & kTune) tune(c.tuning, c.it, c.nitem, c.ngroup, c.ncat);

  phase = static_cast<int16_t>(phase + 1);
}

}  // namespace

namespace {

// Every step that some call of an iteration takes with these options.
unsigned steps_of_an_iteration(int32_t ncat, int32_t ngroup, int16_t rule, int8_t commonvar) {
  unsigned steps = 0u;
  for (int16_t phase = 1; phase <= 3; ++phase) {
    steps |= ncat == 1 ? dichotomous_steps(phase, ngroup, rule, commonvar == 1)
                       : polytomous_steps(phase, ngroup, rule, commonvar == 1);
  }
  return steps;
}

}  // namespace

bool adjust_spreads_abilities(int32_t ncat, int32_t ngroup, int16_t rule, int8_t commonvar) {
  return (steps_of_an_iteration(ncat, ngroup, rule, commonvar) & (kStandardise | kRescale)) != 0;
}

AbilityScale adjust_ability_scale(int32_t ncat, int32_t ngroup, int16_t rule, int8_t commonvar) {
  const unsigned steps = steps_of_an_iteration(ncat, ngroup, rule, commonvar);
  return {(steps & kPlace) != 0, (steps & kRescale) != 0};
}

void ADJUST(int16_t* it, int16_t* PHASE, int16_t* IDENTRULE, int16_t* CLAMP, int32_t* NPERSON,
            int32_t* NITEM, int32_t* NGROUP, int32_t* NCAT, double* MEAN0, double* SD0,
            double* THETA, double* DISCR, double* CUTOFF, double* DIFF, double* ACCRATE,
            double* CUTOFFACC, double* KSD, double* CUTOFFMEANRATE, double* CUTOFFMEANACC,
            double* CUTOFFMEANSD, double* CUTOFFVARACC, double* CUTOFFVARTUNE,
            double* CUTOFFVARRATE, int8_t* COMMONVAR) {
  const int64_t np = *NPERSON, ni = *NITEM, ng = *NGROUP, ncat = *NCAT;
  const Call call{
      *it,
      *IDENTRULE,
      *CLAMP,
      np,
      ni,
      ng,
      ncat,
      *MEAN0,
      *SD0,
      *COMMONVAR == 1,
      {Vec<double>(THETA), np},
      {Mat<double>(DISCR, ng), Mat<double>(DIFF, ng), Cube<double>(CUTOFF, ni, ncat + 1), ni, ng,
       ncat},
      {Mat<double>(ACCRATE, ng), Mat<double>(CUTOFFACC, ng), Mat<double>(KSD, ng),
       Vec<double>(CUTOFFMEANRATE), Vec<double>(CUTOFFMEANSD), Vec<double>(CUTOFFVARACC),
       Vec<double>(CUTOFFVARTUNE), Vec<double>(CUTOFFVARRATE), Mat<double>(CUTOFFMEANACC, ni)},
  };
  adjust(call, *PHASE);
}

}  // namespace zavok
