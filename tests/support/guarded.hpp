// Host arrays with guard zones: canary cells before and after the extent
// that the contract gives an argument, and a copy of the values as passed.
//
// A routine that writes one cell past either end of an array changes a
// canary; a routine that writes into an array (or a part of one) that the
// contract leaves alone changes a cell against its copy.  Both are checked
// bit for bit, so a NaN written over a NaN is still seen as unchanged and
// -0.0 over 0.0 as a change.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zavok::test {

class GuardedBase {
 public:
  explicit GuardedBase(std::string name) : name_(std::move(name)) {}
  virtual ~GuardedBase() = default;
  const std::string& name() const { return name_; }
  // Whether every canary before and after the extent is as it was laid.
  virtual bool zones_intact() const = 0;

 private:
  std::string name_;
};

template <class T>
class Guarded : public GuardedBase {
 public:
  // Canary cells on each side of the extent.
  static constexpr std::size_t kZone = 16;
  static constexpr unsigned char kCanary = 0xA5;

  Guarded(std::string name, const std::vector<T>& values)
      : GuardedBase(std::move(name)), size_(values.size()), cells_(values.size() + 2 * kZone) {
    std::memset(static_cast<void*>(cells_.data()), kCanary, cells_.size() * sizeof(T));
    if (size_ > 0) std::memcpy(static_cast<void*>(data()), values.data(), size_ * sizeof(T));
    initial_ = values;
  }

  // The first cell of the extent; a valid address also for an extent of 0.
  T* data() { return cells_.data() + kZone; }
  const T* data() const { return cells_.data() + kZone; }
  std::size_t size() const { return size_; }
  T operator[](std::size_t i) const { return data()[i]; }
  std::vector<T> values() const { return std::vector<T>(data(), data() + size_); }
  const std::vector<T>& initial() const { return initial_; }

  bool zones_intact() const override {
    const auto* bytes = reinterpret_cast<const unsigned char*>(cells_.data());
    const std::size_t zone = kZone * sizeof(T);
    const std::size_t after = (kZone + size_) * sizeof(T);
    for (std::size_t b = 0; b < zone; ++b) {
      if (bytes[b] != kCanary || bytes[after + b] != kCanary) return false;
    }
    return true;
  }

  // Whether cell i (0-based) holds, bit for bit, the value it was passed with.
  bool unchanged(std::size_t i) const {
    return std::memcmp(data() + i, initial_.data() + i, sizeof(T)) == 0;
  }

  // The cells (0-based) that changed and that `may_change` does not allow.
  std::vector<std::size_t> unexpected_changes(
      const std::function<bool(std::size_t)>& may_change) const {
    std::vector<std::size_t> cells;
    for (std::size_t i = 0; i < size_; ++i) {
      if (!unchanged(i) && !may_change(i)) cells.push_back(i);
    }
    return cells;
  }

 private:
  std::size_t size_;
  std::vector<T> cells_;
  std::vector<T> initial_;
};

// The arguments of one call, each in its own guarded array.
class GuardedCall {
 public:
  template <class T>
  T* add(const std::string& name, const std::vector<T>& values) {
    auto array = std::make_unique<Guarded<T>>(name, values);
    T* p = array->data();
    arrays_.push_back(std::move(array));
    return p;
  }
  template <class T>
  T* scalar(const std::string& name, T value) {
    return add(name, std::vector<T>{value});
  }

  template <class T>
  const Guarded<T>& get(const std::string& name) const {
    for (const auto& a : arrays_) {
      if (a->name() == name) return dynamic_cast<const Guarded<T>&>(*a);
    }
    throw std::logic_error("no guarded argument " + name);
  }

  // Every canary of every argument is intact.
  void expect_zones_intact() const {
    for (const auto& a : arrays_) EXPECT_TRUE(a->zones_intact()) << a->name() << ": guard zone written";
  }

  // Argument `name` is bit for bit as passed, apart from the cells that
  // `may_change` allows (0-based cell index).
  template <class T = double>
  void expect_unchanged(const std::string& name,
                        const std::function<bool(std::size_t)>& may_change = nullptr) const {
    const Guarded<T>& a = get<T>(name);
    const std::vector<std::size_t> cells =
        a.unexpected_changes(may_change ? may_change : [](std::size_t) { return false; });
    EXPECT_TRUE(cells.empty()) << name << ": " << cells.size() << " cell(s) written, the first "
                               << (cells.empty() ? 0 : cells.front() + 1);
  }

 private:
  std::vector<std::unique_ptr<GuardedBase>> arrays_;
};

}  // namespace zavok::test
