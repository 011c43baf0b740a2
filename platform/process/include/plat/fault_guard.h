// A guard that survives a fault in foreign code: a processor fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) raised on the calling thread while the guarded code runs, or an exception leaving it,
// ends the guarded code and is reported to the caller instead of ending the process. What the
// guarded code had not cleaned up when it was cut short is left as it is.
#pragma once

#include <type_traits>
#include <utility>

namespace plat {

// Runs fn(context); true when it returned, false when it faulted or threw. Faults outside a
// guard go to the handlers that were installed before the first guard (the sanitizers' reports,
// the fatal-signal record, the default end of the process). Guards nest.
bool runGuarded(void (*fn)(void*), void* context) noexcept;

template <class F>
bool guarded(F&& f) noexcept {
  using Fn = std::remove_reference_t<F>;
  return runGuarded([](void* c) { (*static_cast<Fn*>(c))(); }, &f);
}

}  // namespace plat
