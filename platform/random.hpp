// Random deviates: one generator per calling thread.
//
// Every deviate of the library comes from the generator of the calling
// thread, so the order of the draws inside each routine fixes the stream.
// A routine takes the generator once (`thread_generator()`) and draws from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavok::platform {

class DeviateScript;
class DeviateRecorder;

// xoshiro256+ (Blackman and Vigna, 2018): 256 bits of state, period
// 2^256 - 1; its upper 52 bits, the ones the uniform deviate uses, pass the
// usual batteries of tests.  Seeded through splitmix64.
class Xoshiro256Plus {
 public:
  void seed(uint64_t value) {
    for (uint64_t& w : s_) w = splitmix64(value);
  }
  void seed(const uint64_t (&words)[4]) {
    uint64_t mix = 0;
    for (int i = 0; i < 4; ++i) {
      mix ^= words[i];
      s_[i] = splitmix64(mix);
    }
  }
  uint64_t operator()() {
    const uint64_t result = s_[0] + s_[3];
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = (s_[3] << 45) | (s_[3] >> 19);
    return result;
  }

 private:
  static uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint64_t s_[4] = {0x180EC6D33CFD0ABAULL, 0xD5A61266F0C9392CULL, 0xA9582618E03FC9AAULL,
                    0x39ABDC4529B1661CULL};
};

class Generator {
 public:
  // A uniform deviate strictly inside (0,1): one of 2^52 equally spaced points.
  double uniform() {
    if (hooks_ != nullptr) return hooked_uniform();
    return raw_uniform();
  }
  // A standard normal deviate (by inversion of one uniform deviate).
  double normal();
  // n standard normal deviates into out, the same as n calls of normal().
  void fill_normal(int64_t n, double* out);
  // A chi-square deviate with df > 0 real degrees of freedom.  A df that is
  // not positive (or not finite) is a terminal error.
  double chi_square(double df);
  // A gamma deviate with unit scale and shape > 0 (terminal error otherwise).
  double gamma(double shape);
  // One row z0.R of the multivariate normal law: z0 is a row of k independent
  // standard normal deviates, R a k x k upper triangular factor stored column
  // by column.  The caller adds the mean.
  void multivariate_normal_row(int k, const double* r_upper, double* row);

  // Reseed: from the clock (mixed with the thread and a per-process call
  // count, so that chains started together in parallel threads never share a
  // seed), or from a fixed value.
  void seed_from_clock();
  void seed(uint64_t value);

  // Test hook: while set, seed_from_clock() uses this fixed seed instead of
  // the clock (so a whole estimation is reproducible bit for bit).
  void pin_clock_seed(uint64_t value) {
    pinned_ = true;
    pinned_seed_ = value;
  }
  void unpin_clock_seed() { pinned_ = false; }

 private:
  friend class DeviateScript;
  friend class DeviateRecorder;
  friend class DrawStream;
  struct Hooks {
    DeviateScript* script = nullptr;
    DeviateRecorder* recorder = nullptr;
  };

  double raw_uniform() {
    return (static_cast<double>(engine_() >> 12) + 0.5) * 0x1p-52;
  }
  double raw_normal();
  double raw_gamma(double shape);
  double hooked_uniform();

  Xoshiro256Plus engine_;
  Hooks* hooks_ = nullptr;
  Hooks hook_storage_;
  bool pinned_ = false;
  uint64_t pinned_seed_ = 0;
};

// The generator of the calling thread.
Generator& thread_generator();

// The thread's generator taken into a hot loop: the state is copied into
// this object (so that it stays in registers) and written back when the
// stream ends; every deviate is the one the generator itself would give, in
// the same order.  With test hooks installed (scripted or recorded
// deviates) every draw goes through the generator.
class DrawStream {
 public:
  explicit DrawStream(Generator& g) : g_(g), engine_(g.engine_), direct_(g.hooks_ == nullptr) {}
  ~DrawStream() {
    if (direct_) g_.engine_ = engine_;
  }
  DrawStream(const DrawStream&) = delete;
  DrawStream& operator=(const DrawStream&) = delete;

  double uniform() {
    if (!direct_) return g_.uniform();
    return (static_cast<double>(engine_() >> 12) + 0.5) * 0x1p-52;
  }
  double normal();

 private:
  Generator& g_;
  Xoshiro256Plus engine_;
  bool direct_;
};

// ---------------------------------------------------------------------------
// Test hooks (internal, not exported).

enum class DeviateKind { uniform, normal, chi_square, gamma };

// One deviate: its kind, its value and the parameter it was drawn with (the
// degrees of freedom of a chi-square deviate, the shape of a gamma deviate,
// NaN for the others).
struct Deviate {
  DeviateKind kind;
  double value;
  double parameter;
};

const char* deviate_kind_name(DeviateKind kind);

// While alive, the deviates of the calling thread come from `script` in
// order: every draw must match the kind of the next entry, and running past
// the end or drawing the wrong kind throws std::logic_error.  A multivariate
// normal row consumes k normal entries.  Scripts do not nest.
class DeviateScript {
 public:
  explicit DeviateScript(std::vector<Deviate> script);
  ~DeviateScript();
  DeviateScript(const DeviateScript&) = delete;
  DeviateScript& operator=(const DeviateScript&) = delete;

  // The deviates consumed so far, with the parameters they were asked for.
  const std::vector<Deviate>& drawn() const { return drawn_; }
  std::size_t remaining() const { return script_.size() - next_; }

  double take(DeviateKind kind, double parameter);

 private:
  std::vector<Deviate> script_;
  std::vector<Deviate> drawn_;
  std::size_t next_ = 0;
};

// While alive, every deviate that the calling thread's generator hands out is
// recorded (the generator itself runs as usual).
class DeviateRecorder {
 public:
  DeviateRecorder();
  ~DeviateRecorder();
  DeviateRecorder(const DeviateRecorder&) = delete;
  DeviateRecorder& operator=(const DeviateRecorder&) = delete;

  const std::vector<Deviate>& drawn() const { return drawn_; }
  std::size_t count(DeviateKind kind) const;
  void record(DeviateKind kind, double value, double parameter) {
    drawn_.push_back({kind, value, parameter});
  }

 private:
  std::vector<Deviate> drawn_;
};

}  // namespace zavok::platform
