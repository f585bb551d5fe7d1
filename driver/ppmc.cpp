// PPMC: a posterior predictive check of the measurement model.
//
// At one set of abilities and item parameters, one replicated response
// matrix YREP is simulated from the model and compared with the observed
// responses through two discrepancies:
//   - the score counts: for every total score s, (count - e)^2 / e with e the
//     caller's expected count, for the replicated and the observed data, and
//     over all scores together;
//   - for dichotomous items, the odds ratio of every item pair.
// Each comparison gives an indicator, 1 when the replicated discrepancy is
// strictly larger than the observed one.

#include <algorithm>
#include <cstdint>

#include "driver/summaries.hpp"
#include "platform/fortran.hpp"
#include "platform/phi.hpp"
#include "platform/random.hpp"
#include "platform/row_checks.hpp"
#include "platform/terminal_error.hpp"
#include "platform/work_array.hpp"

namespace zavok {
namespace {

using ftn::Cube;
using ftn::int16;
using ftn::Mat;
using ftn::Vec;

constexpr const char* kRoutine = "PPMC";

// Every loop over persons, items and groups runs on a 16-bit count, and the
// group rows must lie within the person arrays.
void require_sizes(int32_t nperson, int32_t nitem, int32_t ncat, int32_t ngroup,
                   const double* groupsize) {
  const struct {
    const char* name;
    int32_t value;
  } counts[] = {{"NPERSON", nperson}, {"NITEM", nitem}, {"NGROUP", ngroup}};
  for (const auto& c : counts) {
    if (c.value < 0 || c.value > INT16_MAX) {
      platform::terminal_error(kRoutine, "%s = %d: it must lie within 0 to 32767", c.name,
                               c.value);
    }
  }
  if (ncat < 1 || ncat > INT16_MAX) {
    platform::terminal_error(kRoutine,
                             "NCAT = %d: it must be 1 (dichotomous items) or 2 to 32767", ncat);
  }
  require_group_rows(kRoutine, "GROUPSIZE", groupsize, ngroup, nperson, true);
}

inline double indicator(bool b) { return b ? 1.0 : 0.0; }

// Row sums of a person-by-item matrix, each row summed over the items in
// ascending order.
platform::Work<double> row_sums(Mat<const double> y, int32_t nperson, int32_t nitem) {
  platform::Work<double> sums(static_cast<std::size_t>(nperson), 0.0);
  for (int32_t l = 1; l <= nitem; ++l) {
    const double* col = y.col(l);
    for (int32_t j = 0; j < nperson; ++j) sums[j] = sums[j] + col[j];
  }
  return sums;
}

// The squared-deviation discrepancy of every score value, its indicator in
// indicators(1..n) and the indicator of the totals in indicators(n+1).  A
// score value whose expected count is not above 0 carries no discrepancy
// (both terms 0, indicator 0) in either branch, so that no score value can
// turn the totals into infinities or NaN.
void score_indicators(const double* replicated, const platform::Work<double>& observed,
                      const double* expected, int32_t n, double* indicators) {
  double total_rep = 0.0;
  double total_obs = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double e = expected[i];
    double d_rep = 0.0;
    double d_obs = 0.0;
    if (e > 0.0) {
      const double r = replicated[i] - e;
      const double o = observed[i] - e;
      d_rep = r * r / e;
      d_obs = o * o / e;
    }
    indicators[i] = indicator(d_rep > d_obs);
    total_rep = total_rep + d_rep;
    total_obs = total_obs + d_obs;
  }
  indicators[n] = indicator(total_rep > total_obs);
}

// The 2 x 2 table of items k and m over all persons.
struct Table {
  double t11 = 0.0, t10 = 0.0, t01 = 0.0, t00 = 0.0;
};

Table pair_table(Mat<const double> y, int32_t nperson, int32_t k, int32_t m) {
  Table t;
  const double* a = y.col(k);
  const double* b = y.col(m);
  for (int32_t j = 0; j < nperson; ++j) {
    t.t11 = t.t11 + a[j] * b[j];
    t.t10 = t.t10 + a[j] * (1.0 - b[j]);
    t.t01 = t.t01 + (1.0 - a[j]) * b[j];
    t.t00 = t.t00 + (1.0 - a[j]) * (1.0 - b[j]);
  }
  return t;
}

double odds_ratio(const Table& t) { return (t.t11 * t.t00) / (t.t10 * t.t01); }

// 1 when the replicated odds ratio exceeds the observed one.  When either
// table has an empty off-diagonal cell (t10 * t01 = 0) its odds ratio is not
// finite (infinite, or 0/0); both tables then take the Haldane-Anscombe
// correction, 0.5 added to each of their four cells, so that the two odds
// ratios are finite, positive and compared on the same footing.  A pair
// whose tables are both complete is compared as it stands.
double pair_indicator(Table obs, Table rep) {
  if (obs.t10 * obs.t01 == 0.0 || rep.t10 * rep.t01 == 0.0) {
    for (Table* t : {&obs, &rep}) {
      t->t11 += 0.5;
      t->t10 += 0.5;
      t->t01 += 0.5;
      t->t00 += 0.5;
    }
  }
  return indicator(odds_ratio(rep) > odds_ratio(obs));
}

struct Inputs {
  Mat<const double> response, discr, diff, offset;
  Cube<const double> cutoff;
  Vec<const double> theta;
  const double* groupsize;
  int32_t nperson, nitem, ncat, ngroup;
};

// Items, then groups, then the persons of each group: YREP(j,l) = 1 when
// PHI of the predictor exceeds one uniform deviate.
void replicate_dichotomous(const Inputs& in, Mat<double> yrep, platform::Generator& gen) {
  for (int32_t l = 1; l <= in.nitem; ++l) {
    ftn::GroupWalk walk(in.groupsize);
    for (int32_t g = 1; g <= in.ngroup; ++g) {
      const ftn::Rows rows = ftn::cut16(walk.next());
      for (int32_t j = rows.first; j <= rows.last; ++j) {
        const double p = PHI((in.theta(j) - in.offset(j, l)) * in.discr(g, l) - in.diff(g, l));
        if (p > gen.uniform()) yrep(j, l) = 1.0;
      }
    }
  }
}

// Groups, then the persons of each group, then the items: one uniform
// deviate per cell picks the category whose cumulative interval holds it.
void replicate_polytomous(const Inputs& in, Mat<double> yrep, platform::Generator& gen) {
  const int32_t ncat = in.ncat;
  ftn::GroupWalk walk(in.groupsize);
  for (int32_t g = 1; g <= in.ngroup; ++g) {
    const ftn::Rows rows = ftn::cut16(walk.next());
    for (int32_t j = rows.first; j <= rows.last; ++j) {
      for (int32_t l = 1; l <= in.nitem; ++l) {
        const double m = in.theta(j) * in.discr(g, l);
        const double u = gen.uniform();
        double below = 0.0;  // S(c-1)
        for (int32_t c = 1; c <= ncat; ++c) {
          double p;
          if (c == 1) {
            p = 1.0 - PHI(m - in.cutoff(l, 2, g));
          } else if (c == ncat) {
            p = PHI(m - in.cutoff(l, ncat, g));
          } else {
            p = PHI(m - in.cutoff(l, c, g)) - PHI(m - in.cutoff(l, c + 1, g));
          }
          const double upto = below + p;  // S(c)
          const bool hit = c == 1 ? p > u : (u >= below && upto > u);
          if (hit) {
            yrep(j, l) = static_cast<double>(c);
            break;
          }
          below = upto;
        }
      }
    }
  }
}

void dichotomous(const Inputs& in, Mat<const double> yrep, double* ORIND, double* SCIND,
                 double* REPCNT, const double* EXPCNT) {
  const int32_t scores = in.nitem + 1;
  // Score counts: a row sum equal to s (exactly, in double) counts at s + 1.
  platform::Work<double> observed(static_cast<std::size_t>(scores), 0.0);
  auto tally = [&](const platform::Work<double>& sums, double* counts) {
    for (const double s : sums) {
      if (s >= 0.0 && s <= static_cast<double>(in.nitem) && s == static_cast<double>(ftn::INT(s))) {
        counts[ftn::INT(s)] += 1.0;
      }
    }
  };
  tally(row_sums(yrep, in.nperson, in.nitem), REPCNT);
  tally(row_sums(in.response, in.nperson, in.nitem), observed.data());
  score_indicators(REPCNT, observed, EXPCNT, scores, SCIND);

  const Mat<double> orind(ORIND, in.nitem);
  for (int32_t k = 1; k <= in.nitem; ++k) {
    for (int32_t m = k + 1; m <= in.nitem; ++m) {
      orind(k, m) = pair_indicator(pair_table(in.response, in.nperson, k, m),
                                   pair_table(yrep, in.nperson, k, m));
    }
  }
}

void polytomous(const Inputs& in, Mat<const double> yrep, double* SCINDP, double* REPCNTP,
                const double* EXPCNTP) {
  // Score values NITEM to NCAT * NITEM: a row sum, truncated and cut to 16
  // bits, equal to s counts at s - NITEM + 1.
  const int32_t lowest = in.nitem;
  const int32_t highest = in.ncat * in.nitem;
  const int32_t scores = highest - lowest + 1;
  platform::Work<double> observed(static_cast<std::size_t>(scores), 0.0);
  auto tally = [&](const platform::Work<double>& sums, double* counts) {
    for (const double s : sums) {
      const int32_t score = int16(s);
      if (score >= lowest && score <= highest) counts[score - lowest] += 1.0;
    }
  };
  tally(row_sums(yrep, in.nperson, in.nitem), REPCNTP);
  tally(row_sums(in.response, in.nperson, in.nitem), observed.data());
  score_indicators(REPCNTP, observed, EXPCNTP, scores, SCINDP);
}

}  // namespace

// Positions 2 and 3 are not read.
void PPMC(double* RESPONSE, double* /*UNUSED2*/, double* /*UNUSED3*/, double* DISCR,
          double* DIFF, double* CUTOFF, double* THETA, double* THETAOFFSET, int32_t* NPERSON,
          int32_t* NITEM, int32_t* NCAT, int32_t* NGROUP, double* GROUPSIZE, double* ORIND,
          double* SCIND, double* REPCNT, double* EXPCNT, double* SCINDP, double* REPCNTP,
          double* EXPCNTP) {
  const int32_t np = *NPERSON, ni = *NITEM, ncat = *NCAT, ng = *NGROUP;
  require_sizes(np, ni, ncat, ng, GROUPSIZE);
  const Inputs in{Mat<const double>(RESPONSE, np), Mat<const double>(DISCR, ng),
                  Mat<const double>(DIFF, ng),     Mat<const double>(THETAOFFSET, np),
                  Cube<const double>(CUTOFF, ni, int64_t{ncat} + 1),
                  Vec<const double>(THETA),        GROUPSIZE,
                  np,                              ni,
                  ncat,                            ng};

  platform::Work<double> yrep(static_cast<std::size_t>(int64_t{np} * ni), 0.0);
  const Mat<double> y(yrep.data(), np);
  std::fill_n(REPCNT, ni + 1, 0.0);
  std::fill_n(REPCNTP, (ncat - 1) * ni + 1, 0.0);

  platform::Generator& gen = platform::thread_generator();
  if (ncat == 1) {
    replicate_dichotomous(in, y, gen);
    dichotomous(in, Mat<const double>(yrep.data(), np), ORIND, SCIND, REPCNT, EXPCNT);
  } else {
    replicate_polytomous(in, y, gen);
    polytomous(in, Mat<const double>(yrep.data(), np), SCINDP, REPCNTP, EXPCNTP);
  }
}

}  // namespace zavok
