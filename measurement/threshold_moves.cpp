/*
 * Moves all free thresholds of a graded item by one Metropolis-Hastings step, with the argument
 * checks and tail-accurate log probabilities that the step needs. A ThresholdStep wraps the
 * caller's arrays: require_valid only reads them, and enter must run before any move because the
 * proposed rows point into the array it fills. Each move then writes a proposal, multiplies a
 * threshold ratio by likelihood_ratio and passes the product with one uniform to settle, which
 * alone writes CUTOFF. LLK is summed at the thresholds held before that decision, whether or not
 * the move is accepted.
 */
#include "measurement/threshold_moves.hpp"

#include <cmath>
#include <limits>

#include "platform/normal_distribution.hpp"
#include "platform/row_checks.hpp"
#include "platform/terminal_error.hpp"

namespace zavok::thresholds {
namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// log Phi(x) for x <= 0.  Beyond -30, where Phi nears the bottom of the
// double range, the asymptotic series
// Phi(x) = phi(x)/|x| * (1 - 1/x^2 + 3/x^4 - 15/x^6 + 105/x^8 - ...)
// (next term below 1e-12 there).
double log_normal_cdf_lower(double x) {
  // Phi(-30) is about 5e-198, still a normal double, so its log can be taken directly up to the
  // switch.
  if (x > -30.0) return std::log(platform::normal_cdf(x));
  const double r = 1.0 / (x * x);
  // Horner form of the bracket without its leading 1, which log1p restores; at x = -40, r is
  // 0.000625 and the sum about -0.000624.
  const double series = r * (-1.0 + r * (3.0 + r * (-15.0 + r * 105.0)));
  constexpr double kLogSqrtTwoPi = 0.91893853320467274178;
  return -0.5 * x * x - std::log(-x) - kLogSqrtTwoPi + std::log1p(series);
}

}  // namespace

double log_normal_interval(double lo, double hi) {
  // Written as a negation so that an end that is not a number also counts as empty.
  if (!(lo < hi)) return kMinusInfinity;
  // Near 1 doubles are about 1e-16 apart, so an upper-tail difference would round away; (6, 7)
  // becomes (-7, -6), which has the same mass.
  if (lo >= 0.0) {  // mirror both ends into the lower tail
    const double t = lo;
    lo = -hi;
    hi = -t;
  }
  if (hi <= 0.0) {
    const double lh = log_normal_cdf_lower(hi);
    // Phi(hi) is factored out, so only the ratio Phi(lo)/Phi(hi) is exponentiated and the result
    // stays finite even where both values underflow. With lo at minus infinity the ratio is 0 and
    // lh remains.
    return lh + std::log1p(-std::exp(log_normal_cdf_lower(lo) - lh));
  }
  return std::log(platform::normal_cdf(hi) - platform::normal_cdf(lo));
}

double flat_prior_ratio(Row c, Row n, int32_t ncat, double s) {
  double r = 1.0;
  for (int32_t j = 2; j <= ncat; ++j) {
    // Needs the complete proposal, since n(j + 1) is read here and in reverse_mass; for j = ncat
    // that is the fixed outer bound.
    if (!(c(j) < n(j + 1))) return 0.0;
    r = r * forward_mass(c, n, j, s) / reverse_mass(c, n, j, s);
  }
  return r;
}

bool ascending(Row n, int32_t ncat) {
  for (int32_t k = 1; k <= ncat; ++k) {
    // Ties pass, so an empty category is allowed; a threshold that is not a number fails.
    if (!(n(k) <= n(k + 1))) return false;
  }
  return true;
}

ThresholdStep::ThresholdStep(const double* XTRUE, const double* DISCR, double* CUTOFF,
                             const double* THETA, const int32_t* NPERSON, const int32_t* NITEM,
                             const int32_t* NCAT, const int32_t* NGROUP, const double* GROUPSIZE,
                             double* CUTOFFACC, const double* KSD, const double* RRDESIGN,
                             double* LLK)
    : xtrue_(XTRUE, *NPERSON),
      discr_(DISCR, *NGROUP),
      cutoff_(CUTOFF, *NITEM, int64_t{*NCAT} + 1),
      theta_(THETA),
      nperson_(*NPERSON),
      nitem_(*NITEM),
      ncat_(*NCAT),
      ngroup_(*NGROUP),
      groupsize_(GROUPSIZE),
      cutoffacc_(CUTOFFACC, *NGROUP),
      ksd_(KSD, *NGROUP),
      rrdesign_(RRDESIGN, int64_t{*NPERSON} + 3),
      llk_(LLK, *NITEM) {
  // The two probabilities sit below the person rows in column 1 of RRDESIGN: with 100 persons,
  // rows 102 and 103. The guard keeps this read inside the array, because the constructor runs
  // before require_valid.
  if (nitem_ >= 1 && nperson_ >= 0) {
    p1_ = rrdesign_(int64_t{nperson_} + 2, 1);
    p2_ = rrdesign_(int64_t{nperson_} + 3, 1);
    // With p1 = 0.8 and p2 = 0.5, w0 is 0.1, and a randomized cell of category probability 0.3 has
    // mass 0.8 * 0.3 + 0.1 = 0.34.
    w0_ = (1.0 - p1_) * p2_;
  }
}

void ThresholdStep::require_valid(const char* routine) const {
  using platform::terminal_error;
  if (ngroup_ < 1) {
    terminal_error(routine, "NGROUP = %d: there must be at least one measurement group", ngroup_);
  }
  if (ncat_ < 2) {
    terminal_error(routine, "NCAT = %d: graded items have at least 2 categories", ncat_);
  }
  if (nitem_ < 0 || nperson_ < 0) {
    terminal_error(routine, "NITEM = %d, NPERSON = %d: sizes must not be negative", nitem_,
                   nperson_);
  }
  const bool hierarchical = ngroup_ >= 2;
  // With one group only KSD(1,l) is checked and GROUPSIZE is not read, matching what
  // single_group_branch uses.
  const int32_t groups = hierarchical ? this->groups() : 1;
  for (int32_t l = 1; l <= items(); ++l) {
    for (int32_t g = 1; g <= groups; ++g) {
      if (!(ksd_(g, l) > 0.0)) {
        terminal_error(routine, "KSD(%d,%d) = %.17g: a proposal scale must be above 0", g, l,
                       ksd_(g, l));
      }
    }
  }
  if (hierarchical) require_group_rows(routine, "GROUPSIZE", groupsize_, groups, nperson_, true);

  bool randomized = false;
  const double top = static_cast<double>(ncat_) + 1.0;
  auto check_rows = [&](ftn::Rows rows) {
    // Branch-free first (every category plainly within 1 to NCAT); only a
    // call that fails it is searched for the cell to name.
    bool plain = true, marked = false;
    for (int32_t l = 1; l <= items(); ++l) {
      for (int32_t i = rows.first; i <= rows.last; ++i) {
        const double x = xtrue_(i, l);
        // The single & evaluates both comparisons without a branch; a value that is not a number
        // clears `plain`.
        plain &= (x >= 1.0) & (x < top);
        marked |= rrdesign_(i, l) != 0.0;
      }
    }
    randomized = randomized || marked;
    if (plain) return;
    for (int32_t l = 1; l <= items(); ++l) {
      for (int32_t i = rows.first; i <= rows.last; ++i) {
        // Converts exactly as likelihood_ratio does, so a cell that failed the quick test is
        // refused only when the category it would index with is out of range.
        const int16_t c = ftn::int16(xtrue_(i, l));
        if (c < 1 || c > ncat_) {
          terminal_error(routine,
                         "XTRUE(%d,%d) = %.17g: a true category must lie from 1 to NCAT = %d", i, l,
                         xtrue_(i, l), ncat_);
        }
        randomized = randomized || rrdesign_(i, l) != 0.0;
      }
    }
  };
  if (hierarchical) {
    ftn::GroupWalk walk = group_walk();
    for (int32_t g = 1; g <= groups; ++g) check_rows(next_group_rows(walk));
  } else {
    check_rows({1, ftn::low16(nperson_)});
  }
  // Without a randomized cell p1 and p2 enter no result, so they are not judged. Both 0 would give
  // every randomized cell the mass 0.
  if (randomized && !(p1_ >= 0.0 && p1_ <= 1.0 && p2_ >= 0.0 && p2_ <= 1.0 && p1_ + p2_ > 0.0)) {
    terminal_error(routine,
                   "RRDESIGN p1 = %.17g, p2 = %.17g: with randomized cells the forced-response "
                   "probabilities must lie in [0, 1], not both 0",
                   p1_, p2_);
  }
}

void ThresholdStep::enter() {
  // Widened before multiplying so that the product is not formed in 32 bits.
  const int64_t cells = int64_t{nitem_} * (int64_t{ncat_} + 1) * ngroup_;
  // The copy also supplies entries 1 and NCAT+1 of each proposed row, which are never drawn but
  // are read as neighbours.
  proposal_.assign(cutoff_.data(), cutoff_.data() + (cells > 0 ? cells : 0));
  proposal_view_ = ftn::Cube<double>(proposal_.data(), nitem_, int64_t{ncat_} + 1);
  if (nitem_ >= 1) {
    // CUTOFFACC is NGROUP x NITEM and LLK is NITEM x NGROUP, so one flat count clears both.
    const int64_t n = int64_t{nitem_} * ngroup_;
    for (int64_t k = 0; k < n; ++k) {
      cutoffacc_.data()[k] = 0.0;
      llk_.data()[k] = 0.0;
    }
  }
}

template <Floor kFloor>
double ThresholdStep::likelihood_ratio(int64_t l, int64_t g, ftn::Rows rows, Row c, Row n) {
  const double a = discr_(g, l);
  double lambda = 1.0;
  double llk = llk_(l, g);
  // The four PHI values of every person's category, at the proposed and at
  // the current thresholds, all at once; then the products and sums in the
  // order of the persons.
  const int64_t count = rows.count();
  phi_.resize(static_cast<std::size_t>(4 * count));
  for (int64_t q = 0; q < count; ++q) {
    const int32_t i = rows.first + static_cast<int32_t>(q);
    const double eta = a * theta_(i);
    const int16_t k = ftn::int16(xtrue_(i, l));
    double* f = &phi_[static_cast<std::size_t>(4 * q)];
    // Category k has probability PHI(eta - t(k)) - PHI(eta - t(k + 1)). With eta = 0.5 and current
    // thresholds 0 and 1, f[2] and f[3] are 0.5 and -0.5, giving 0.6915 - 0.3085 = 0.383.
    f[0] = eta - n(k);
    f[1] = eta - n(k + 1);
    f[2] = eta - c(k);
    f[3] = eta - c(k + 1);
  }
  PHI_batch(4 * count, phi_.data(), phi_.data());
  for (int32_t i = rows.first; i <= rows.last; ++i) {
    const double eta = a * theta_(i);
    const int16_t k = ftn::int16(xtrue_(i, l));
    const double* f = &phi_[static_cast<std::size_t>(4 * (i - rows.first))];
    const double pn = f[0] - f[1];
    const double pc = f[2] - f[3];
    const bool randomized = rrdesign_(i, l) != 0.0;
    if constexpr (kFloor == Floor::epsilon) {
      const double fc = at_least_epsilon(pc);
      // Only the denominator is floored: pn = 5e-8 over pc = 2e-9 contributes 0.5, not 25.
      // Randomization changes the LLK term but not the ratio.
      lambda = lambda * (pn / fc);
      llk = llk + std::log(randomized ? p1_ * fc + w0_ : fc);
    } else {
      lambda = lambda * (pn / pc);
      const double mass = randomized ? p1_ * pc + w0_ : pc;
      llk = llk + (mass > 0.0 ? std::log(mass) : saturated_cell_loglik(randomized, eta, c, k));
    }
  }
  llk_(l, g) = llk;
  return lambda;
}

// The template body lives in this source file, so callers in other translation units, such as
// instances of move_under_prior, link against these instantiations.
template double ThresholdStep::likelihood_ratio<Floor::none>(int64_t, int64_t, ftn::Rows, Row, Row);
template double ThresholdStep::likelihood_ratio<Floor::epsilon>(int64_t, int64_t, ftn::Rows, Row,
                                                                Row);

// PHI rounds the category probability to 0 only when both ends of the
// category lie more than about 5.42 standard deviations on the same side of
// eta; the exact log-probability of the interval is then finite and is
// used instead of log(0).  A category interval that is empty or reversed
// (thresholds out of order, outside the model) has no probability at all;
// its term is log(kEpsilon), the floor that the hierarchical step applies,
// so that no -infinity reaches LLK.
double ThresholdStep::saturated_cell_loglik(bool randomized, double eta, Row c, int32_t k) const {
  double lp = log_normal_interval(eta - c(k + 1), eta - c(k));
  // Ends so distant that their squares overflow make both tail logs minus infinity, and their
  // difference is not a number.
  if (std::isnan(lp)) lp = kMinusInfinity;
  double term = lp;
  // When w0 is 0 the sum stays in logs: at lp = -800, exp(lp) would underflow to 0, while log(p1)
  // + lp is finite.
  if (randomized) term = w0_ > 0.0 ? std::log(w0_ + p1_ * std::exp(lp)) : std::log(p1_) + lp;
  return term > kMinusInfinity ? term : std::log(kEpsilon);
}

void ThresholdStep::settle(int64_t l, int64_t g, double u, double r, Row c, Row n) {
  // The caller has already drawn u, so a rejection here uses as many deviates as an acceptance. It
  // leaves CUTOFF alone and CUTOFFACC at the 0 set by enter.
  if (!(ascending(n, categories()) && metropolis_accept(u, r))) return;
  for (int64_t k = 1; k <= int64_t{ncat_} + 1; ++k) c(k) = n(k);
  cutoffacc_(g, l) = 1.0;
}

void require_positive_variances(const char* routine, const double* CUTOFFVAR, int32_t nitem,
                                int32_t items, int32_t columns) {
  // `nitem` is the leading dimension of the array, while `items` is how many rows are visited.
  const ftn::Mat<const double> var(CUTOFFVAR, nitem);
  for (int32_t l = 1; l <= items; ++l) {
    for (int32_t j = 1; j <= columns; ++j) {
      if (!(var(l, j) > 0.0)) {
        platform::terminal_error(routine,
                                 "CUTOFFVAR(%d,%d) = %.17g: a between-group variance must be "
                                 "above 0",
                                 l, j, var(l, j));
      }
    }
  }
}

void single_group_branch(ThresholdStep& step, platform::Generator& gen) {
  const int32_t ncat = step.categories();
  const ftn::Rows everybody{1, step.persons()};
  for (int32_t l = 1; l <= step.items(); ++l) {
    const double s = step.ksd(1, l);
    const Row c = step.current(l, 1), n = step.proposed(l, 1);
    // Must run upward: n(j - 1) is the value just drawn, while c(j + 1) is still the current one.
    for (int32_t j = 2; j <= ncat; ++j) n(j) = truncated_draw(gen, c(j), s, n(j - 1), c(j + 1));
    double r = flat_prior_ratio(c, n, ncat, s);
    r = r * step.likelihood_ratio<Floor::none>(l, 1, everybody, c, n);
    step.settle(l, 1, gen.uniform(), r, c, n);
  }
}

}  // namespace zavok::thresholds
