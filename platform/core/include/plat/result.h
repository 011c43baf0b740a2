// A value or the Win32 error that stopped it: what a function inside a library returns when it
// can fail. The error is turned into an export's own status once, at the export.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "plat/win32.h"

namespace plat {

// A Win32 error number (never kSuccess), as the platform's calls report it.
struct Error {
  uint32_t code;
};

// The error of a failed step, for `return plat::fail(err::kAccessDenied);`.
constexpr Error fail(uint32_t code) { return Error{code}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_value(std::move(value)) {}
  Result(Error e) : m_error(e.code == err::kSuccess ? err::kGenFailure : e.code) {}

  bool ok() const { return m_value.has_value(); }
  explicit operator bool() const { return ok(); }
  // The Win32 error; kSuccess when the result holds a value.
  uint32_t error() const { return m_error; }

  T& value() & { return *m_value; }
  const T& value() const& { return *m_value; }
  T&& value() && { return std::move(*m_value); }
  T* operator->() { return &*m_value; }
  const T* operator->() const { return &*m_value; }
  T& operator*() & { return *m_value; }
  const T& operator*() const& { return *m_value; }
  T valueOr(T fallback) const& { return m_value ? *m_value : std::move(fallback); }

 private:
  std::optional<T> m_value;
  uint32_t m_error = err::kSuccess;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : m_error(e.code == err::kSuccess ? err::kGenFailure : e.code) {}

  bool ok() const { return m_error == err::kSuccess; }
  explicit operator bool() const { return ok(); }
  uint32_t error() const { return m_error; }

 private:
  uint32_t m_error = err::kSuccess;
};

// The Result<void> of a Win32-style status: success for kSuccess, else that error.
inline Result<void> fromStatus(uint32_t status) {
  if (status == err::kSuccess)
    return {};
  return Error{status};
}

}  // namespace plat

// Unwraps a Result inside a function that itself returns a Result: the value of the expression,
// or an early return of its error. `auto file = SV_TRY(openFile(path));`, `SV_TRY(step());`.
#define SV_TRY(expr)                                 \
  ({                                                 \
    auto&& svTryResult_ = (expr);                    \
    if (!svTryResult_.ok())                          \
      return ::plat::Error{svTryResult_.error()};    \
    ::plat::detail::unwrap(std::move(svTryResult_)); \
  })

namespace plat::detail {
template <class T>
T unwrap(Result<T>&& r) {
  return std::move(r).value();
}
inline void unwrap(Result<void>&&) {}
}  // namespace plat::detail
