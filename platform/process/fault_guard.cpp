// The fault guard: a per-thread jump target that the fault handlers return to.
#include "plat/fault_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <array>
#include <mutex>

namespace plat {

namespace {

constexpr std::array<int, 4> kFaults = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct Previous {
  std::array<struct sigaction, kFaults.size()> actions{};
};

Previous& previous() {
  static Previous p;
  return p;
}

thread_local sigjmp_buf* t_target = nullptr;

void onFault(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* target = t_target) {
    t_target = nullptr;
    siglongjmp(*target, 1);
  }
  // Not inside a guard: the handler that was there before takes the signal.
  for (size_t i = 0; i < kFaults.size(); ++i) {
    if (kFaults[i] != sig)
      continue;
    const struct sigaction& old = previous().actions[i];
    if (old.sa_flags & SA_SIGINFO) {
      if (old.sa_sigaction) {
        old.sa_sigaction(sig, info, context);
        return;
      }
    } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
      old.sa_handler(sig);
      return;
    }
    sigaction(sig, &old, nullptr);
    raise(sig);
    return;
  }
}

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kFaults.size(); ++i)
      sigaction(kFaults[i], &sa, &previous().actions[i]);
  });
}

// Runs fn inside the jump target; kept apart so that its locals are not live across the jump.
bool runWithTarget(void (*fn)(void*), void* context) {
  sigjmp_buf target;
  sigjmp_buf* const outer = t_target;
  if (sigsetjmp(target, 1) != 0) {
    t_target = outer;
    return false;
  }
  t_target = &target;
  fn(context);
  t_target = outer;
  return true;
}

}  // namespace

bool runGuarded(void (*fn)(void*), void* context) noexcept {
  install();
  sigjmp_buf* const outer = t_target;
  try {
    return runWithTarget(fn, context);
  } catch (...) {
    t_target = outer;
    return false;
  }
}

}  // namespace plat
