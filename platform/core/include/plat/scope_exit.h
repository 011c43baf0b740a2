// Runs a function when the scope ends, unless released: for clean-up that no owner type covers.
#pragma once

#include <utility>

namespace plat {

template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F f) : m_f(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (m_armed)
      m_f();
  }
  // The clean-up is no longer wanted (the work succeeded and its result is kept).
  void release() { m_armed = false; }

 private:
  F m_f;
  bool m_armed = true;
};

// `auto undo = plat::onScopeExit([&] { remove(path); });`
template <class F>
ScopeExit<F> onScopeExit(F f) {
  return ScopeExit<F>(std::move(f));
}

}  // namespace plat
