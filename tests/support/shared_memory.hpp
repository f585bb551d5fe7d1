// Host arrays in memory shared with forked children.
//
// A death test runs the call in a child process, so the parent never sees
// what the child wrote to ordinary memory.  Arrays placed in a shared
// anonymous mapping are the same pages in both processes: after EXPECT_EXIT
// the parent sees every write the child made before it ended, and can prove
// that a refused call wrote nothing.  This needs the "fast" death-test style
// (fork without exec), gtest's default on Linux.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace zavok::test {

template <class T>
class SharedArray {
 public:
  explicit SharedArray(const std::vector<T>& values) : size_(values.size()) {
    void* p = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    for (std::size_t i = 0; i < size_; ++i) data_[i] = values[i];
  }
  ~SharedArray() { munmap(data_, bytes()); }
  SharedArray(const SharedArray&) = delete;
  SharedArray& operator=(const SharedArray&) = delete;

  T* data() { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  std::vector<T> values() const { return std::vector<T>(data_, data_ + size_); }

 private:
  std::size_t bytes() const { return (size_ > 0 ? size_ : 1) * sizeof(T); }
  T* data_ = nullptr;
  std::size_t size_;
};

// Shared arrays are only seen by the parent when death tests fork.
inline bool death_tests_fork() { return GTEST_FLAG_GET(death_test_style) == std::string("fast"); }

}  // namespace zavok::test
