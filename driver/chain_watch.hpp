// The watch over a running chain.  The entry checks leave the chain only
// finite start values within range; should it still leave the finite numbers
// (a scale that the identification rule leaves free drifting until the
// numbers run out), the run ends with one line that names ZAVOK, the
// iteration, the quantity and the likely cause, never with a success, and
// never naming a routine that the host did not call.
#pragma once

#include <cstdint>

#include "platform/terminal_error.hpp"

namespace zavok {

// The state the watch reads (none of it is written), with its extents.
struct ChainState {
  int64_t np, ni, ncat, ng, nl2, nrandom, nfixcoef, ngamma;
  const double* THETA;
  const double* DISCR;
  const double* DIFF;    // dichotomous items: NGROUP x NITEM
  const double* CUTOFF;  // graded items: NITEM x (NCAT+1) x NGROUP
  const double* SIGMA2;
  const double* ALPHA;
  const double* BETA;
  const double* GAMMA;
  const double* TPREC;
  const double* PREC;       // the prior precision of each ability, 1/SIGMA2
  const double* THETAPRED;  // the prior mean of each ability
  int16_t identrule;
  int8_t commonvar;
};

class ChainWatch final : public platform::RunFailureHandler {
 public:
  ChainWatch(const ChainState& state, const int16_t* iteration) noexcept
      : s_(state), it_(iteration) {}

  // The step that runs now, in words ("the draw of the abilities").
  void at(const char* step) noexcept { step_ = step; }

  // After an iteration: every quantity of the chain is finite (the
  // structural ones once a structural step has drawn them).
  void check() const noexcept;

  // A refusal met inside the chain: reported as the run's failure.
  [[noreturn]] void fail(const char* source, const char* message,
                         bool platform_operation) noexcept override;

 private:
  // The first quantity that has left the finite numbers, into text; false
  // when every one is finite.
  bool find_runaway(char* text, int size) const noexcept;
  [[noreturn]] void end(const char* what) const noexcept;

  ChainState s_;
  // Whether the runaway found last is a finite threshold out of order.
  mutable bool ordering_ = false;
  const int16_t* it_;
  const char* step_ = "the start-up";
};

}  // namespace zavok
