/*
 * Keeps one random engine per thread and turns its words into uniform, normal, chi-square and
 * gamma deviates. Public draws first look at hooks_: a script supplies the value in place of the
 * engine, a recorder logs the value the engine gave. The raw_ methods skip that test, so a gamma
 * or chi-square deviate reaches the hooks once, under its own kind. Scripts and recorders install
 * themselves on the calling thread's generator and detach when destroyed.
 */
#include "platform/random.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/normal_distribution.hpp"
#include "platform/terminal_error.hpp"
#include "platform/work_array.hpp"

namespace zavok::platform {

namespace {
constexpr double kNoParameter = std::numeric_limits<double>::quiet_NaN();
}

Generator& thread_generator() {
  // Every thread's generator starts from the same built-in state, so threads that are never seeded
  // repeat one another's stream.
  thread_local Generator generator;
  return generator;
}

void Generator::seed(uint64_t value) { engine_.seed(value); }

void Generator::seed_from_clock() {
  if (pinned_) {
    seed(pinned_seed_);
    return;
  }
  static std::atomic<uint64_t> calls{0};
  const uint64_t t = static_cast<uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  const uint64_t id = std::hash<std::thread::id>{}(std::this_thread::get_id());
  const uint64_t n = calls.fetch_add(1, std::memory_order_relaxed);
  const uint64_t where = reinterpret_cast<uintptr_t>(this);
  // Distinct calls give distinct words (the call count alone differs), and
  // splitmix64 spreads them over the whole state.
  const uint64_t words[4] = {t, id, n, where};
  engine_.seed(words);
}

// The uniform lies between 2^-53 and 1 - 2^-53, so the unchecked inverse never meets 0 or 1, where
// the quantile is infinite.
double Generator::raw_normal() { return normal_quantile_unchecked(raw_uniform()); }

double DrawStream::normal() {
  if (!direct_) return g_.normal();
  return normal_quantile_unchecked(uniform());
}

// Marsaglia and Tsang (2000), with the shape < 1 boost G(a) = G(a+1) U^(1/a).
double Generator::raw_gamma(double shape) {
  // Shape 0.25 draws a gamma of shape 1.25 and multiplies it by U^4. The recursion goes one level
  // deep, and the gamma is drawn before U, an order the stream depends on.
  if (shape < 1.0) {
    const double g = raw_gamma(shape + 1.0);
    return g * std::pow(raw_uniform(), 1.0 / shape);
  }
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    double x, v;
    // v is cubed and its logarithm taken below, so a normal that makes it zero or negative is
    // drawn again; at shape 1, c is about 0.408 and x must exceed about -2.45.
    do {
      x = raw_normal();
      v = 1.0 + c * x;
    } while (v <= 0.0);
    v = v * v * v;
    const double u = raw_uniform();
    const double x2 = x * x;
    // This cheap bound accepts many candidates without a logarithm; the next test is the exact
    // one, and failing both starts over with a new normal and uniform.
    if (u < 1.0 - 0.0331 * x2 * x2) return d * v;
    if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v))) return d * v;
  }
}

double Generator::hooked_uniform() {
  if (hooks_->script != nullptr) return hooks_->script->take(DeviateKind::uniform, kNoParameter);
  const double u = raw_uniform();
  hooks_->recorder->record(DeviateKind::uniform, u, kNoParameter);
  return u;
}

double Generator::normal() {
  if (hooks_ == nullptr) return raw_normal();
  if (hooks_->script != nullptr) return hooks_->script->take(DeviateKind::normal, kNoParameter);
  const double z = raw_normal();
  hooks_->recorder->record(DeviateKind::normal, z, kNoParameter);
  return z;
}

void Generator::fill_normal(int64_t n, double* out) {
  if (hooks_ != nullptr) {
    for (int64_t i = 0; i < n; ++i) out[i] = normal();
    return;
  }
  // Uniforms are drawn in order and inverted in place, one per normal, which leaves the engine
  // where n single calls would.
  for (int64_t i = 0; i < n; ++i) out[i] = raw_uniform();
  normal_quantile_batch(n, out, out);
}

double Generator::chi_square(double df) {
  if (!(df > 0.0) || !std::isfinite(df)) {
    operation_error("chi-square deviate", "degrees of freedom %.17g are not a positive number", df);
  }
  if (hooks_ != nullptr && hooks_->script != nullptr) {
    return hooks_->script->take(DeviateKind::chi_square, df);
  }
  const double x = 2.0 * raw_gamma(0.5 * df);
  if (hooks_ != nullptr) hooks_->recorder->record(DeviateKind::chi_square, x, df);
  return x;
}

double Generator::gamma(double shape) {
  if (!(shape > 0.0) || !std::isfinite(shape)) {
    operation_error("gamma deviate", "shape %.17g is not a positive number", shape);
  }
  if (hooks_ != nullptr && hooks_->script != nullptr) {
    return hooks_->script->take(DeviateKind::gamma, shape);
  }
  const double x = raw_gamma(shape);
  if (hooks_ != nullptr) hooks_->recorder->record(DeviateKind::gamma, x, shape);
  return x;
}

void Generator::multivariate_normal_row(int k, const double* r_upper, double* row) {
  // z0 first, in order, then row(b) = sum over a <= b of z0(a) R(a,b).
  double z0[64];
  Work<double> big;
  double* z = z0;
  if (k > 64) {
    big.resize(static_cast<std::size_t>(k));
    z = big.data();
  }
  for (int a = 0; a < k; ++a) z[a] = normal();
  for (int b = 0; b < k; ++b) {
    double s = 0.0;
    // With k = 2, row[1] = z[0] * r_upper[2] + z[1] * r_upper[3]; entries below the diagonal are
    // never read.
    for (int a = 0; a <= b; ++a) s += z[a] * r_upper[a + static_cast<std::ptrdiff_t>(b) * k];
    row[b] = s;
  }
}

// ---------------------------------------------------------------------------

const char* deviate_kind_name(DeviateKind kind) {
  switch (kind) {
    case DeviateKind::uniform: return "uniform";
    case DeviateKind::normal: return "normal";
    case DeviateKind::chi_square: return "chi-square";
    case DeviateKind::gamma: return "gamma";
  }
  return "?";
}

DeviateScript::DeviateScript(std::vector<Deviate> script) : script_(std::move(script)) {
  Generator& g = thread_generator();
  // Throwing before anything is installed leaves the earlier hooks in force, as the destructor of
  // a half-built object does not run.
  if (g.hooks_ != nullptr) throw std::logic_error("deviate hooks do not nest");
  g.hook_storage_ = {this, nullptr};
  g.hooks_ = &g.hook_storage_;
}

// Must run on the thread that built the script, since it clears the hooks of whichever thread
// calls it.
DeviateScript::~DeviateScript() {
  Generator& g = thread_generator();
  g.hooks_ = nullptr;
  g.hook_storage_ = {};
}

double DeviateScript::take(DeviateKind kind, double parameter) {
  if (next_ >= script_.size()) {
    throw std::logic_error("deviate script exhausted: draw " + std::to_string(next_ + 1) +
                           " asks for a " + deviate_kind_name(kind) + " deviate");
  }
  const Deviate& d = script_[next_];
  if (d.kind != kind) {
    throw std::logic_error("deviate script: draw " + std::to_string(next_ + 1) + " asks for a " +
                           deviate_kind_name(kind) + " deviate, the script has a " +
                           deviate_kind_name(d.kind) + " deviate");
  }
  // A refused draw throws before this point, so the position and the drawn list count only entries
  // handed out.
  ++next_;
  drawn_.push_back({kind, d.value, parameter});
  return d.value;
}

DeviateRecorder::DeviateRecorder() {
  Generator& g = thread_generator();
  if (g.hooks_ != nullptr) throw std::logic_error("deviate hooks do not nest");
  g.hook_storage_ = {nullptr, this};
  g.hooks_ = &g.hook_storage_;
}

DeviateRecorder::~DeviateRecorder() {
  Generator& g = thread_generator();
  g.hooks_ = nullptr;
  g.hook_storage_ = {};
}

std::size_t DeviateRecorder::count(DeviateKind kind) const {
  std::size_t n = 0;
  for (const Deviate& d : drawn_) n += d.kind == kind ? 1 : 0;
  return n;
}

}  // namespace zavok::platform
