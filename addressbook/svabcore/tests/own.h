// The core's tests: an interface reference released at scope end.
#pragma once

#include <utility>

template <class T>
struct Own {
  T* p = nullptr;
  Own() = default;
  Own(const Own&) = delete;
  Own& operator=(const Own&) = delete;
  ~Own() { reset(); }
  void reset() {
    if (p)
      std::exchange(p, nullptr)->Release();
  }
  T** put() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  T* get() const { return p; }
};
