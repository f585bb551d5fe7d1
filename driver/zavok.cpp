// ZAVOK: one whole estimation, a Markov chain of NITER iterations.
//
// The driver makes no random draw of its own: every draw happens inside the
// routines it calls, in the order below, so the order of the calls fixes the
// random stream.

#include <algorithm>
#include <optional>
#include <cstdlib>
#include <utility>
#include <cstdint>

#include "driver/burnin_means.hpp"
#include "driver/chain_watch.hpp"
#include "driver/contract.hpp"
#include "driver/options.hpp"
#include "driver/summaries.hpp"
#include "driver/zavok.h"
#include "measurement/measurement.hpp"
#include "platform/fortran.hpp"
#include "platform/random.hpp"
#include "platform/work_array.hpp"
#include "structural/structural.hpp"

namespace zavok {
namespace {

using ftn::Mat;

using Work = platform::Work<double>;

// An array of doubles that the system hands out zeroed (calloc): pages that
// are never written are never made resident.
class ZeroedArray {
 public:
  ZeroedArray() = default;
  explicit ZeroedArray(std::size_t n)
      : p_(static_cast<double*>(std::calloc(n > 0 ? n : 1, sizeof(double)))) {
    if (p_ == nullptr) platform::no_memory(n, sizeof(double));
  }
  ZeroedArray(ZeroedArray&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ZeroedArray& operator=(ZeroedArray&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ZeroedArray() { std::free(p_); }
  double* data() const { return p_; }

 private:
  double* p_ = nullptr;
};

std::size_t extent(int64_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

class Driver {
 public:
  explicit Driver(const Host& h);
  void run();

 private:
  void start_up();
  void create_work_arrays();
  void set_up_testlets();
  void set_up_responses();
  void fill_start_values();
  void adjust();
  void dichotomous_side();
  void graded_side();
  void store_item_side();
  void structural_side();
  void burn_in_means();
  void plug_in_totals();
  void finish();

  const Host& h_;

  // Sizes read at the start-up.
  int64_t np_, ni_, ncat_, ng_, niter_, nl2_, ntestlet_;
  int64_t ranint_, nrslope_, nfixed_, ngamma_, nrandom_, nfixcoef_;

  Options opt_{};

  // Work arrays of the call, created and given their start values by
  // start_up().
  Work Z_, XTRUE_, OBSERVED_;
  // The host's responses at the missing cells, the only cells that the
  // latent-response steps write into RESPONSE (imputations): restored at the
  // end.
  platform::Work<std::pair<std::size_t, double>> YSAVE_;
  // The testlet offsets, zero-initialised by the system: without testlets
  // nothing writes them, and reading untouched zero pages costs no memory.
  ZeroedArray THETAOFFSET_;
  // XTRUE: with no randomized cell the true responses are the responses
  // themselves at every moment of the run (the latent-response steps copy
  // RESPONSE into XTRUE and write imputations into both), so RESPONSE itself
  // serves and no copy is kept.
  double* xtrue_ = nullptr;
  int64_t observed_ld_ = 0;
  Work PREC_, THETAPRED_;
  Work DIFF_, KSD_, CUTOFFACC_, ACCRATE_;
  Work LLK_, AUGLLK_;
  Work CUTOFFVAR_, CUTOFFMEAN_, CUTOFFMEANHAT_;
  Work DISCRVAR_, DIFFVAR_, DISCRMEAN_, DIFFMEAN_, DISCRMEANHAT_, DIFFMEANHAT_;
  Work ITEMDEV_, AUX_;
  Work CUTOFFMEANACC_, CUTOFFVARACC_, CUTOFFMEANRATE_, CUTOFFVARRATE_, CUTOFFMEANSD_,
      CUTOFFVARTUNE_;
  BurnInMeans means_;
  Work TCOVHAT_;
  Work LOGLIK1_, LOGLIK2_;
  Work WDESIGN_;
  platform::Work<int32_t> TESTLETSIZE_;
  double TESTLETVAR_ = 0.0;
  Work TESTLETEFF_, TESTLETHAT_;
  double LLHAT_[3] = {0.0, 0.0, 0.0};
  int16_t PHASE_ = 1;
  int16_t HATCOUNT_ = 1;
  int16_t RIDGEFLAG_ = 0;
  double REJECTCOUNT_ = 0.0;
  // The double that the driver hands STOREITEM at its position 12 (the
  // second ITEMTRACE column of polytomous runs with three or more groups):
  // the running acceptance rate of the threshold moves, averaged over every
  // item and measurement group.
  double meanrate_ = 0.0;
  int16_t it_ = 1;
  // Reports a chain that leaves the finite numbers; created once the work
  // arrays exist.
  std::optional<ChainWatch> watch_;
  void at(const char* step) { watch_->at(step); }
};

Driver::Driver(const Host& h) : h_(h) {
  // The sizes from the host's cells, and the numbers of random and fixed
  // coefficients that STRUCTDIM implies.
  np_ = *h.NPERSON;
  ni_ = *h.NITEM;
  ncat_ = *h.NCAT;
  ng_ = *h.NGROUP;
  niter_ = *h.NITER;
  nl2_ = *h.NLEVEL2;
  ntestlet_ = *h.NTESTLET;
  ranint_ = h.STRUCTDIM[0];
  nrslope_ = h.STRUCTDIM[1];
  nfixed_ = h.STRUCTDIM[2];
  ngamma_ = h.STRUCTDIM[3];
  nrandom_ = ranint_ + nrslope_;
  nfixcoef_ = nfixed_ - ranint_ + 1;
}

void Driver::run() {
  start_up();
  watch_.emplace(ChainState{np_, ni_, ncat_, ng_, nl2_, nrandom_, nfixcoef_, ngamma_, h_.THETA,
                            h_.DISCR, DIFF_.data(), h_.CUTOFF, h_.SIGMA2, h_.ALPHA, h_.BETA,
                            h_.GAMMA, h_.TPREC, PREC_.data(), THETAPRED_.data(), opt_.IDENTRULE,
                            opt_.COMMONVAR},
                 &it_);
  // What a routine refuses while the chain runs is the run's failure.
  const platform::ScopedRunFailureHandler failures(*watch_);
  // NITER is at most 32767 (the contract), so it is the iteration count.
  const int16_t iterations = ftn::low16(static_cast<int32_t>(niter_));
  it_ = 1;
  for (int32_t n = 1; n <= iterations; ++n) {
    if (ncat_ == 1) {
      dichotomous_side();
    } else {
      graded_side();
    }
    watch_->check();
    at("the storage of the item side");
    store_item_side();
    at("the structural step");
    structural_side();
    watch_->check();
    burn_in_means();
    at("the plug-in totals");
    plug_in_totals();
    it_ = static_cast<int16_t>(it_ + 1);
  }
  finish();
}

// Start-up: work arrays and their start values, in this order.
void Driver::start_up() {
  create_work_arrays();
  // The only seeding in the library: each call starts its stream from the
  // clock.
  platform::thread_generator().seed_from_clock();
  set_up_testlets();
  set_up_responses();
  opt_ = read_options(h_.TRACE, niter_);
  fill_start_values();
}

// Every work array but the level-2 design (built in iteration 1) and the
// testlet arrays, at its extent for this call.
void Driver::create_work_arrays() {
  const std::size_t cells = extent(np_ * ni_);
  const std::size_t items = extent(ni_);
  const std::size_t group_items = extent(ng_ * ni_);
  Z_.assign(cells, 0.0);
  THETAOFFSET_ = ZeroedArray(cells);
  PREC_.assign(extent(np_), 0.0);
  THETAPRED_.assign(extent(np_), 0.0);
  DIFF_.assign(group_items, 0.0);
  KSD_.assign(group_items, 0.0);
  CUTOFFACC_.assign(group_items, 0.0);
  ACCRATE_.assign(group_items, 0.0);
  LLK_.assign(group_items, 0.0);
  AUGLLK_.assign(group_items, 0.0);
  CUTOFFVAR_.assign(extent(ni_ * (ncat_ - 1)), 0.0);
  CUTOFFMEAN_.assign(extent(ni_ * (ncat_ + 1)), 0.0);
  CUTOFFMEANHAT_.assign(extent(ni_ * (ncat_ + 1)), 0.0);
  DISCRVAR_.assign(items, 0.0);
  DIFFVAR_.assign(items, 0.0);
  DISCRMEAN_.assign(items, 0.0);
  DIFFMEAN_.assign(items, 0.0);
  DISCRMEANHAT_.assign(items, 0.0);
  DIFFMEANHAT_.assign(items, 0.0);
  ITEMDEV_.assign(extent(ni_ * 2), 0.0);
  AUX_.assign(items, 0.0);
  CUTOFFMEANACC_.assign(extent(ni_ * (ncat_ - 1)), 0.0);
  CUTOFFVARACC_.assign(items, 0.0);
  CUTOFFMEANRATE_.assign(items, 0.0);
  CUTOFFVARRATE_.assign(items, 0.0);
  CUTOFFMEANSD_.assign(items, 0.0);
  CUTOFFVARTUNE_.assign(items, 0.0);
  means_.SIGMA2HAT.assign(extent(nl2_), 0.0);
  means_.ALPHAHAT.assign(extent(nfixcoef_), 0.0);
  means_.GAMMAHAT.assign(extent(ngamma_), 0.0);
  TCOVHAT_.assign(extent(nrandom_ * nrandom_), 0.0);
  LOGLIK1_.assign(extent(np_), 0.0);
  LOGLIK2_.assign(extent(nl2_), 0.0);
}

// With more than one testlet (whatever NCAT is): the testlet sizes from
// column 1 of TESTLETTRACE, cut to 8 bits; the start effects from its person
// columns when NPERSON < NITER, else 0; the running means start from them.
void Driver::set_up_testlets() {
  if (ntestlet_ > 1) {
    const Mat<double> trace(h_.TESTLETTRACE, niter_);
    TESTLETEFF_.assign(extent(np_ * ntestlet_), 0.0);
    TESTLETVAR_ = 0.10000000149011612;
    TESTLETSIZE_.resize(extent(ntestlet_));
    for (int64_t c = 1; c <= ntestlet_; ++c) TESTLETSIZE_[c - 1] = ftn::int8(trace(c, 1));
    if (np_ < niter_) {
      const Mat<double> eff(TESTLETEFF_.data(), np_);
      for (int64_t c = 1; c <= ntestlet_; ++c) {
        for (int64_t i = 1; i <= np_; ++i) eff(i, c) = trace(i, c + 1);
      }
    }
    TESTLETHAT_ = TESTLETEFF_;
  }
}

// The responses: a missing cell gets weight 0 in OBSERVED and its code is
// kept aside, to be restored at the end; with no missing response one column
// of ones, read with leading dimension 0, serves every item.  The true
// responses start as a copy of RESPONSE when some cell is randomized;
// otherwise RESPONSE itself serves.  (THETAOFFSET is 0 from its allocation.)
void Driver::set_up_responses() {
  const std::size_t cells = extent(np_ * ni_);
  std::size_t missing = 0;
  for (std::size_t c = 0; c < cells; ++c) missing += missing_response(h_.RESPONSE[c]) ? 1 : 0;
  observed_ld_ = missing > 0 ? np_ : 0;
  OBSERVED_.assign(missing > 0 ? cells : extent(np_) + 1, 1.0);
  bool randomized = false;
  for (int64_t k = 0; k < ni_ && !randomized; ++k) {
    const double* marks = h_.RRDESIGN + k * (np_ + 3);
    for (int64_t i = 0; i < np_; ++i) randomized |= marks[i] != 0.0;
  }
  if (randomized) {
    XTRUE_.assign(h_.RESPONSE, h_.RESPONSE + cells);
    xtrue_ = XTRUE_.data();
  } else {
    xtrue_ = h_.RESPONSE;
  }
  for (std::size_t c = 0; c < cells; ++c) {
    if (missing_response(h_.RESPONSE[c])) {
      OBSERVED_[c] = 0.0;
      YSAVE_.emplace_back(c, h_.RESPONSE[c]);
    }
  }
}

// Start values: every ability with prior mean 0 and precision 1 until the
// first structural step; the proposal scales at 0.05 (single precision);
// group 1's difficulties from the first NITEM cells of CUTOFF and the
// hyper-means of the thresholds from group 1's thresholds; the item-level
// prior means at 1 (discriminations) and 0 (difficulties); the running means
// and rates at 0, SIGMA2HAT at 1.
void Driver::fill_start_values() {
  // With one measurement group every person belongs to it: the item steps
  // set GROUPSIZE(1) to NPERSON, and so does the start-up, so that the steps
  // of iteration 1 that run before them see every person too.
  if (ng_ == 1) h_.GROUPSIZE[0] = static_cast<double>(np_);
  std::fill(PREC_.begin(), PREC_.end(), 1.0);
  std::fill(means_.SIGMA2HAT.begin(), means_.SIGMA2HAT.end(), 1.0);
  std::fill(THETAPRED_.begin(), THETAPRED_.end(), 0.0);
  HATCOUNT_ = 1;
  PHASE_ = 1;
  {
    const Mat<double> itemtrace(h_.ITEMTRACE, niter_);
    for (int64_t k = 1; k <= ni_; ++k) std::fill_n(itemtrace.col(k), extent(niter_), 0.0);
  }
  std::fill(LOGLIK1_.begin(), LOGLIK1_.end(), 0.0);
  std::fill(LOGLIK2_.begin(), LOGLIK2_.end(), 0.0);
  RIDGEFLAG_ = 0;
  std::fill_n(h_.THETAHAT, extent(np_), 0.0);
  std::fill(KSD_.begin(), KSD_.end(), 0.05000000074505806);
  std::fill(CUTOFFMEANSD_.begin(), CUTOFFMEANSD_.end(), 0.05000000074505806);
  std::fill(CUTOFFVARTUNE_.begin(), CUTOFFVARTUNE_.end(), 1.0);
  std::fill(ACCRATE_.begin(), ACCRATE_.end(), 0.0);
  std::fill(DIFF_.begin(), DIFF_.end(), 0.0);
  {
    const Mat<double> diff(DIFF_.data(), ng_);
    for (int64_t k = 1; k <= ni_; ++k) diff(1, k) = h_.CUTOFF[k - 1];
  }
  {
    // CUTOFFMEAN(k,c) := CUTOFF(k,c,1), c = 1 to NCAT+1.
    const Mat<double> cutoff(h_.CUTOFF, ni_);
    const Mat<double> mean(CUTOFFMEAN_.data(), ni_);
    for (int64_t c = 1; c <= ncat_ + 1; ++c) {
      for (int64_t k = 1; k <= ni_; ++k) mean(k, c) = cutoff(k, c);
    }
  }
  if (ncat_ >= 2) std::fill(CUTOFFVAR_.begin(), CUTOFFVAR_.end(), 0.20000000298023224);
  std::fill(DISCRMEAN_.begin(), DISCRMEAN_.end(), 1.0);
  std::fill(DIFFMEAN_.begin(), DIFFMEAN_.end(), 0.0);
  std::fill(DISCRMEANHAT_.begin(), DISCRMEANHAT_.end(), 0.0);
  std::fill(DIFFMEANHAT_.begin(), DIFFMEANHAT_.end(), 0.0);
  std::fill(CUTOFFMEANHAT_.begin(), CUTOFFMEANHAT_.end(), 0.0);
  std::fill(AUGLLK_.begin(), AUGLLK_.end(), 0.0);
  std::fill(LLK_.begin(), LLK_.end(), 0.0);
  std::fill(means_.ALPHAHAT.begin(), means_.ALPHAHAT.end(), 0.0);
  std::fill(means_.GAMMAHAT.begin(), means_.GAMMAHAT.end(), 0.0);
  REJECTCOUNT_ = 0.0;
  std::fill(CUTOFFMEANACC_.begin(), CUTOFFMEANACC_.end(), 0.0);
  std::fill(CUTOFFVARACC_.begin(), CUTOFFVARACC_.end(), 0.0);
  std::fill(CUTOFFMEANRATE_.begin(), CUTOFFMEANRATE_.end(), 0.0);
  std::fill(CUTOFFVARRATE_.begin(), CUTOFFVARRATE_.end(), 0.0);
}

// The after-step adjustment; the same arguments at every call site.
void Driver::adjust() {
  at("the identification of the scale");
  ADJUST(&it_, &PHASE_, &opt_.IDENTRULE, &opt_.CLAMP, h_.NPERSON, h_.NITEM, h_.NGROUP, h_.NCAT,
         &opt_.MEAN0, &opt_.SD0, h_.THETA, h_.DISCR, h_.CUTOFF, DIFF_.data(), ACCRATE_.data(),
         CUTOFFACC_.data(), KSD_.data(), CUTOFFMEANRATE_.data(), CUTOFFMEANACC_.data(),
         CUTOFFMEANSD_.data(), CUTOFFVARACC_.data(), CUTOFFVARTUNE_.data(),
         CUTOFFVARRATE_.data(), &opt_.COMMONVAR);
}

// The dichotomous side of one iteration.
void Driver::dichotomous_side() {
  // Latent responses, abilities and the adjustment after them, then the
  // discriminations and difficulties.
  at("the draw of the latent responses");
  SAMPLEZG(h_.RESPONSE, OBSERVED_.data(), h_.RRDESIGN, h_.DISCR, DIFF_.data(), h_.THETA,
           THETAOFFSET_.data(), h_.NPERSON, h_.NITEM, h_.NGROUP, h_.GROUPSIZE, Z_.data(),
           xtrue_, &opt_.IMPUTE, observed_ld_, false);
  at("the draw of the abilities");
  SAMPLETHETA(Z_.data(), THETAOFFSET_.data(), h_.DISCR, DIFF_.data(), THETAPRED_.data(),
              PREC_.data(), h_.NPERSON, h_.NITEM, h_.NGROUP, h_.GROUPSIZE, h_.THETA,
              OBSERVED_.data(), &opt_.IMPUTE, observed_ld_);
  adjust();
  at("the draw of the item parameters");
  SAMPLEITEM(Z_.data(), h_.THETA, THETAOFFSET_.data(), h_.NPERSON, h_.NITEM, h_.NGROUP,
             h_.GROUPSIZE, h_.DISCR, DIFF_.data(), DISCRVAR_.data(), DIFFVAR_.data(),
             OBSERVED_.data(), &opt_.IMPUTE, &it_, &opt_.IDENTRULE, DISCRMEAN_.data(),
             DIFFMEAN_.data(), ITEMDEV_.data(), observed_ld_);

  // FIXDISCR 1 holds every discrimination at 1; then the adjustment after the
  // item step.
  if (opt_.FIXDISCR == 1) std::fill_n(h_.DISCR, extent(ng_ * ni_), 1.0);
  adjust();

  // Group 1's difficulties go into the first NITEM cells of CUTOFF, where the
  // host reads them.
  {
    const Mat<double> diff(DIFF_.data(), ng_);
    for (int64_t k = 1; k <= ni_; ++k) h_.CUTOFF[k - 1] = diff(1, k);
  }

  // Testlet effects and their variance; the variance into column 1 of
  // TESTLETTRACE, and the running mean of the effects over every iteration
  // (the start value has weight 0: in iteration 1, m = 0).
  if (ntestlet_ > 1) {
    at("the draw of the testlet effects");
    SAMPLETESTLET(h_.RESPONSE, Z_.data(), h_.THETA, h_.DISCR, DIFF_.data(), h_.NPERSON,
                  h_.NGROUP, h_.NITEM, h_.NTESTLET, h_.GROUPSIZE, TESTLETSIZE_.data(),
                  &TESTLETVAR_, TESTLETEFF_.data(), THETAOFFSET_.data(), OBSERVED_.data(),
                  &opt_.IMPUTE, observed_ld_);
    const Mat<double> trace(h_.TESTLETTRACE, niter_);
    trace(it_, 1) = TESTLETVAR_;
    const double n = static_cast<double>(static_cast<float>(it_));
    const double m = ftn::sp_minus_one(n);
    for (std::size_t c = 0; c < TESTLETHAT_.size(); ++c) {
      TESTLETHAT_[c] = (TESTLETHAT_[c] * m + TESTLETEFF_[c]) / n;
    }
  }

  // The item log-likelihoods of the iteration.
  at("the item log-likelihoods");
  ITEMLOGLIK(xtrue_, Z_.data(), h_.DISCR, DIFF_.data(), THETAOFFSET_.data(), h_.NPERSON,
             h_.NITEM, h_.NGROUP, h_.GROUPSIZE, LLK_.data(), OBSERVED_.data(), &opt_.IMPUTE,
             DISCRMEAN_.data(), DIFFMEAN_.data(), DISCRVAR_.data(), DIFFVAR_.data(),
             AUGLLK_.data(), THETAPRED_.data(), h_.NLEVEL2, h_.SIGMA2, observed_ld_);

  // PHASE back to 1: the next adjustment is the one after the ability step.
  PHASE_ = 1;
}

// The graded side of one iteration.
void Driver::graded_side() {
  // Latent responses (missing ones always imputed), abilities and the
  // adjustment after them, then the discriminations.
  at("the draw of the latent responses");
  SAMPLEZGP(h_.RESPONSE, OBSERVED_.data(), h_.RRDESIGN, h_.DISCR, h_.CUTOFF, h_.THETA,
            h_.NPERSON, h_.NITEM, h_.NCAT, h_.NGROUP, h_.GROUPSIZE, Z_.data(), xtrue_,
            observed_ld_, false);
  at("the draw of the abilities");
  chain::SAMPLETHETAP(Z_.data(), h_.DISCR, THETAPRED_.data(), PREC_.data(), h_.NPERSON,
                      h_.NITEM, h_.NGROUP, h_.GROUPSIZE, h_.THETA);
  adjust();
  at("the draw of the discriminations");
  chain::SAMPLEDISCR(Z_.data(), h_.THETA, h_.NPERSON, h_.NITEM, h_.NGROUP, h_.GROUPSIZE,
                     &REJECTCOUNT_, h_.DISCR, DISCRVAR_.data(), AUX_.data());

  // FIXDISCR 1 holds every discrimination at 1; then the adjustment after the
  // discrimination step.
  if (opt_.FIXDISCR == 1) std::fill_n(h_.DISCR, extent(ng_ * ni_), 1.0);
  adjust();

  // The thresholds; the adjustment after them also tunes their proposals.
  at("the threshold move");
  chain::SAMPLECUTOFFGS(xtrue_, h_.DISCR, h_.CUTOFF, h_.THETA, h_.NPERSON, h_.NITEM, h_.NCAT,
                        h_.NGROUP, h_.GROUPSIZE, CUTOFFACC_.data(), KSD_.data(),
                        CUTOFFVAR_.data(), h_.RRDESIGN, LLK_.data(), CUTOFFMEAN_.data());
  adjust();

  // PHASE back to 1: the next adjustment is the one after the ability step.
  // The proposal scale of item 2 in group 1 goes into column 8 of TRACE.
  PHASE_ = 1;
  if (ni_ >= 2) {
    const Mat<double> trace(h_.TRACE, niter_);
    const Mat<double> ksd(KSD_.data(), ng_);
    trace(it_, 8) = ksd(1, 2);
  }
}

// The item side of the iteration into its traces, and its running means
// from the burn-in on.
void Driver::store_item_side() {
  if (ncat_ != 1 && ng_ > 2) {
    double sum = 0.0;
    for (double r : ACCRATE_) sum += r;
    meanrate_ = ACCRATE_.empty() ? 0.0 : sum / static_cast<double>(ACCRATE_.size());
  }
  STOREITEM(&it_, &HATCOUNT_, h_.NITER, h_.NPERSON, h_.NITEM, h_.NCAT, h_.NGROUP, OBSERVED_.data(),
            h_.ITEMTRACE, LLK_.data(), AUGLLK_.data(), &meanrate_, DISCRVAR_.data(),
            DIFFVAR_.data(), ACCRATE_.data(), h_.ITEMPARTRACE, CUTOFFVAR_.data(), h_.DISCR,
            h_.CUTOFF, DIFF_.data(), &opt_.BURNIN, h_.DISCRHAT, h_.CUTOFFHAT, h_.DIFFHAT,
            CUTOFFMEAN_.data(), CUTOFFMEANHAT_.data(), h_.THETA, h_.THETAHAT, DISCRMEAN_.data(),
            DIFFMEAN_.data(), DISCRMEANHAT_.data(), DIFFMEANHAT_.data(), ITEMDEV_.data());
}

// The structural side: in iteration 1 no draw, only the level-2 design and
// the start of the running means TCOVHAT and BETAHAT; from iteration 2 on
// the structural step and its traces.
void Driver::structural_side() {
  if (it_ == 1) {
    WDESIGN_.assign(nrandom_ != 0 ? extent(nl2_ * nrandom_ * ngamma_) : 1, 0.0);
    if (nrandom_ != 0) BUILDW(h_.NLEVEL2, h_.STRUCTDIM, h_.WSELECT, h_.WLEVEL2, WDESIGN_.data());
    if (nrandom_ > 0) {
      std::copy_n(h_.TPREC, extent(nrandom_ * nrandom_), TCOVHAT_.begin());
      if (nl2_ > 0) std::copy_n(h_.BETA, extent(nl2_ * nrandom_), h_.BETAHAT);
    }
    return;
  }

  SAMPLESTRUCT(h_.THETA, h_.XRANDOM, h_.XFIXED, WDESIGN_.data(), h_.BETA, h_.ALPHA, h_.GAMMA,
               h_.SIGMA2, PREC_.data(), &opt_.COMMONVAR, h_.TPREC, h_.NPERSON, h_.NLEVEL2,
               h_.STRUCTDIM, h_.WSELECT, h_.GSIZE2, THETAPRED_.data(), LOGLIK1_.data(),
               LOGLIK2_.data(), &RIDGEFLAG_);
  STORELEVEL2(&it_, h_.NPERSON, h_.NLEVEL2, h_.STRUCTDIM, h_.WSELECT, h_.GSIZE2, h_.NITER,
              h_.BETA, h_.ALPHA, h_.GAMMA, h_.SIGMA2, h_.TPREC, h_.GAMMATRACE, h_.SIGMA2TRACE,
              h_.ALPHATRACE, h_.TRACE, h_.BETAHAT, h_.TCOVTRACE, &RIDGEFLAG_, LOGLIK1_.data(),
              LOGLIK2_.data(), TCOVHAT_.data());
}

// The driver's own running means of the structural parameters, from the
// first iteration whose number is at least BURNIN.
void Driver::burn_in_means() { means_.update(it_, opt_.BURNIN, h_.SIGMA2, h_.ALPHA, h_.GAMMA); }

// The plug-in log-likelihood totals into columns 5 to 7 of TRACE, in the
// iterations after a burn-in of more than 50.  They take the conditional mean
// of the abilities of level-2 group g at measurement group g, so they exist
// only where every level-2 group has a measurement group of its number; with
// more level-2 groups (persons in schools, one measurement group) the columns
// keep what the host put there.
void Driver::plug_in_totals() {
  const double t = static_cast<double>(it_);
  if (!(t > opt_.BURNIN && opt_.BURNIN > 50.0)) return;
  if (!plug_in_totals_formed(static_cast<int32_t>(ng_), static_cast<int32_t>(nl2_))) return;
  LOGLIKHAT(xtrue_, Z_.data(), h_.THETA, h_.DISCRHAT, h_.CUTOFFHAT, h_.DIFFHAT,
            THETAOFFSET_.data(), h_.NPERSON, h_.NITEM, h_.NCAT, h_.NGROUP, h_.GROUPSIZE,
            h_.NLEVEL2, h_.GSIZE2, h_.STRUCTDIM, &opt_.IMPUTE, h_.BETA, h_.XFIXED, h_.XRANDOM,
            WDESIGN_.data(), means_.ALPHAHAT.data(), means_.SIGMA2HAT.data(),
            means_.GAMMAHAT.data(), TCOVHAT_.data(), OBSERVED_.data(), LLHAT_, h_.BETAHAT,
            DISCRVAR_.data(), DIFFVAR_.data(), DISCRMEAN_.data(), DIFFMEAN_.data(),
            CUTOFFMEANHAT_.data(), CUTOFFVAR_.data(), &opt_.COMMONVAR, THETAPRED_.data(),
            observed_ld_);
  const Mat<double> trace(h_.TRACE, niter_);
  trace(it_, 5) = LLHAT_[0];
  trace(it_, 6) = LLHAT_[1];
  trace(it_, 7) = LLHAT_[2];
}

// The end of the call: the running means of the testlet effects back into
// TESTLETTRACE, RESPONSE restored, the options written back.
void Driver::finish() {
  if (ncat_ == 1 && np_ < niter_ && ntestlet_ > 1) {
    const Mat<double> trace(h_.TESTLETTRACE, niter_);
    const Mat<double> hat(TESTLETHAT_.data(), np_);
    for (int64_t c = 1; c <= ntestlet_; ++c) {
      for (int64_t i = 1; i <= np_; ++i) trace(i, c + 1) = hat(i, c);
    }
  }
  for (const auto& [cell, value] : YSAVE_) h_.RESPONSE[cell] = value;
  write_options(opt_, h_.TRACE, niter_);
}

}  // namespace
}  // namespace zavok

extern "C" void ZAVOK(double* RESPONSE, double* RRDESIGN, double* DISCR, double* CUTOFF,
                      double* THETA, int32_t* NPERSON, int32_t* NITEM, int32_t* NCAT,
                      int32_t* NGROUP, double* GROUPSIZE, int32_t* NITER, double* THETAHAT,
                      double* DISCRHAT, double* CUTOFFHAT, double* ITEMTRACE, double* DIFFHAT,
                      double* ITEMPARTRACE, double* XRANDOM, double* XFIXED, double* WLEVEL2,
                      double* BETA, double* ALPHA, double* GAMMA, double* SIGMA2, double* TPREC,
                      int32_t* NLEVEL2, int32_t* STRUCTDIM, int32_t* WSELECT, double* GSIZE2,
                      double* GAMMATRACE, double* SIGMA2TRACE, double* ALPHATRACE, double* TRACE,
                      double* BETAHAT, double* TCOVTRACE, int32_t* NTESTLET,
                      double* TESTLETTRACE) {
  zavok::platform::entry_point("ZAVOK", [&] {
    const zavok::Host host{RESPONSE,    RRDESIGN,   DISCR,     CUTOFF,       THETA,     NPERSON,
                           NITEM,       NCAT,       NGROUP,    GROUPSIZE,    NITER,     THETAHAT,
                           DISCRHAT,    CUTOFFHAT,  ITEMTRACE, DIFFHAT,      ITEMPARTRACE, XRANDOM,
                           XFIXED,      WLEVEL2,    BETA,      ALPHA,        GAMMA,     SIGMA2,
                           TPREC,       NLEVEL2,    STRUCTDIM, WSELECT,      GSIZE2,    GAMMATRACE,
                           SIGMA2TRACE, ALPHATRACE, TRACE,     BETAHAT,      TCOVTRACE, NTESTLET,
                           TESTLETTRACE};
    zavok::require_contract(host);
    zavok::Driver(host).run();
  });
}
