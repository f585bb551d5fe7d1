// STOREITEM: row it of the item traces, and the item-side running means
// from the burn-in iteration on.

#include <cstdint>

#include "driver/summaries.hpp"
#include "platform/fortran.hpp"

namespace zavok {
namespace {

using ftn::Cube;
using ftn::Mat;
using ftn::Vec;

// Sum of the NITEM x NGROUP cells of a log-likelihood matrix, in storage
// order; 0 when either extent is below 1.
double total(const double* a, int64_t nitem, int64_t ngroup) {
  double sum = 0.0;
  if (nitem < 1 || ngroup < 1) return sum;
  for (int64_t c = 0; c < nitem * ngroup; ++c) sum = sum + a[c];
  return sum;
}

// The burn-in test.  b is BURNIN truncated toward zero and cut to 16 bits.
// Before iteration b nothing is averaged and the count keeps its value; in
// iteration b the count restarts at 1; after it the count grows by one.
// Returns the count that this iteration's updates use, 0 for no update.
//
// The count is formed in 32 bits: a run with b <= 0 and NITER = 32767 reaches
// 32768 draws in its last iteration, one more than HATCOUNT can hold, and the
// means then still divide by the true count (HATCOUNT itself keeps the low 16
// bits, as it always does).
int32_t count_draws(int16_t it, int16_t& hatcount, double burnin) {
  const int16_t b = ftn::int16(burnin);
  if (it < b) return 0;
  const int32_t count = it == b ? 1 : int32_t{hatcount} + 1;
  hatcount = ftn::low16(count);
  return count;
}

// X := (X*m + x)/n over `cells` consecutive cells.
void average(double* hat, const double* x, int64_t cells, double m, double n) {
  for (int64_t c = 0; c < cells; ++c) hat[c] = (hat[c] * m + x[c]) / n;
}

inline int64_t cells(int64_t a, int64_t b) { return a > 0 && b > 0 ? a * b : 0; }

struct Arrays {
  int16_t it;
  int64_t niter, nperson, nitem, ncat, ngroup;
  double* ITEMTRACE;
  double* LLK;
  double* AUGLLK;
  double drivervalue;
  double* DISCRVAR;
  double* DIFFVAR;
  double* ACCRATE;
  double* ITEMPARTRACE;
  double* CUTOFFVAR;
  double* DISCR;
  double* CUTOFF;
  double* DIFF;
  double burnin;
  double* DISCRHAT;
  double* CUTOFFHAT;
  double* DIFFHAT;
  double* CUTOFFMEAN;
  double* CUTOFFMEANHAT;
  double* THETA;
  double* THETAHAT;
  double* DISCRMEAN;
  double* DIFFMEAN;
  double* DISCRMEANHAT;
  double* DIFFMEANHAT;
};

// Row it of ITEMPARTRACE: with several groups the item-level variances of
// the discriminations and `several_second` (the variances of the difficulties
// or of the first free thresholds); with one group the discriminations
// themselves and `one_group_second` (the difficulties or the first free
// thresholds).  Nothing is written without a group.
void write_parameter_row(const Arrays& a, const double* one_group_second,
                         const double* several_second) {
  if (a.ngroup < 1) return;
  const bool several = a.ngroup >= 2;
  // With one group DISCR(1,k) is the k-th cell of DISCR.
  const Vec<const double> first(several ? a.DISCRVAR : a.DISCR);
  const Vec<const double> second(several ? several_second : one_group_second);
  const Mat<double> row(a.ITEMPARTRACE, a.niter);
  for (int64_t k = 1; k <= a.nitem; ++k) {
    row(a.it, k) = first(k);
    row(a.it, a.nitem + k) = second(k);
  }
}

void store_polytomous(const Arrays& a, int16_t& hatcount) {
  const Mat<double> trace(a.ITEMTRACE, a.niter);
  trace(a.it, 1) = total(a.LLK, a.nitem, a.ngroup);
  if (a.ngroup > 2) {
    trace(a.it, 2) = a.drivervalue;
    trace(a.it, 3) = a.ACCRATE[0];
  }

  // One group: CUTOFF(k,2,1), the first free threshold; several: CUTOFFVAR(k,1).
  write_parameter_row(a, a.CUTOFF + a.nitem, a.CUTOFFVAR);

  const int32_t count = count_draws(a.it, hatcount, a.burnin);
  if (count == 0) return;
  const double n = static_cast<double>(count);
  const double m = ftn::sp_minus_one(n);

  average(a.DISCRHAT, a.DISCR, cells(a.ngroup, a.nitem), m, n);
  if (a.ncat >= 2) {
    // The free thresholds only: CUTOFFHAT(k,c,g) from CUTOFF(k,c+1,g).
    const Cube<double> hat(a.CUTOFFHAT, a.nitem, a.ncat - 1);
    const Cube<double> cutoff(a.CUTOFF, a.nitem, a.ncat + 1);
    for (int64_t g = 1; g <= a.ngroup; ++g) {
      for (int64_t c = 1; c <= a.ncat - 1; ++c) {
        for (int64_t k = 1; k <= a.nitem; ++k) {
          hat(k, c, g) = (hat(k, c, g) * m + cutoff(k, c + 1, g)) / n;
        }
      }
    }
  }
  // Every entry of the hyper-means, the outer bounds included.
  average(a.CUTOFFMEANHAT, a.CUTOFFMEAN, cells(a.nitem, a.ncat + 1), m, n);
  average(a.THETAHAT, a.THETA, a.nperson, m, n);
}

void store_dichotomous(const Arrays& a, int16_t& hatcount) {
  const Mat<double> trace(a.ITEMTRACE, a.niter);
  trace(a.it, 1) = total(a.LLK, a.nitem, a.ngroup);
  trace(a.it, 2) = total(a.AUGLLK, a.nitem, a.ngroup);

  const int32_t count = count_draws(a.it, hatcount, a.burnin);
  if (count != 0) {
    const double n = static_cast<double>(count);
    const double m = ftn::sp_minus_one(n);
    const int64_t parameters = cells(a.ngroup, a.nitem);
    average(a.DISCRHAT, a.DISCR, parameters, m, n);
    average(a.DIFFHAT, a.DIFF, parameters, m, n);
    average(a.THETAHAT, a.THETA, a.nperson, m, n);
    if (a.ngroup >= 2) {
      const double m_integer = static_cast<double>(count - 1);
      average(a.DISCRMEANHAT, a.DISCRMEAN, a.nitem, m_integer, n);
      average(a.DIFFMEANHAT, a.DIFFMEAN, a.nitem, m_integer, n);
    }
  }

  // One group: the first NITEM cells of CUTOFF, where the driver copied the
  // first group's difficulties; several: DIFFVAR(k).
  write_parameter_row(a, a.CUTOFF, a.DIFFVAR);
}

}  // namespace

void STOREITEM(int16_t* it, int16_t* HATCOUNT, int32_t* NITER, int32_t* NPERSON, int32_t* NITEM,
               int32_t* NCAT, int32_t* NGROUP, double* /*OBSERVED: not read*/, double* ITEMTRACE,
               double* LLK, double* AUGLLK, double* DRIVERVALUE, double* DISCRVAR, double* DIFFVAR,
               double* ACCRATE, double* ITEMPARTRACE, double* CUTOFFVAR, double* DISCR,
               double* CUTOFF, double* DIFF, double* BURNIN, double* DISCRHAT, double* CUTOFFHAT,
               double* DIFFHAT, double* CUTOFFMEAN, double* CUTOFFMEANHAT, double* THETA,
               double* THETAHAT, double* DISCRMEAN, double* DIFFMEAN, double* DISCRMEANHAT,
               double* DIFFMEANHAT, double* /*ITEMDEV: not read*/) {
  const int64_t ncat = *NCAT, ngroup = *NGROUP;
  // Position 12 is read only where it is stored: polytomous items with
  // three or more groups.
  const double drivervalue = ncat != 1 && ngroup > 2 ? *DRIVERVALUE : 0.0;
  const Arrays a{*it,          *NITER,       *NPERSON,    *NITEM,        ncat,       ngroup,
                 ITEMTRACE,    LLK,          AUGLLK,      drivervalue,   DISCRVAR,   DIFFVAR,
                 ACCRATE,      ITEMPARTRACE, CUTOFFVAR,   DISCR,         CUTOFF,     DIFF,
                 *BURNIN,      DISCRHAT,     CUTOFFHAT,   DIFFHAT,       CUTOFFMEAN, CUTOFFMEANHAT,
                 THETA,        THETAHAT,     DISCRMEAN,   DIFFMEAN,      DISCRMEANHAT,
                 DIFFMEANHAT};
  if (ncat == 1) {
    store_dichotomous(a, *HATCOUNT);
  } else {
    store_polytomous(a, *HATCOUNT);
  }
}

}  // namespace zavok
