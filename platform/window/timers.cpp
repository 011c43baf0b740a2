// Window and thread timers, and the system broadcasts that tests and the session layer deliver.
#include <algorithm>

#include "plat/clock.h"
#include "plat/win32.h"
#include "window_state.h"

namespace plat {

namespace window_detail {

uint64_t nextTimerDue(ThreadQueue& q) {
  std::lock_guard g(q.timerLock);
  uint64_t due = UINT64_MAX;
  for (const auto& t : q.timers)
    due = std::min(due, t.due);
  return due;
}

}  // namespace window_detail

using namespace window_detail;

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs, TimerProc timerProc) {
  ThreadQueue* q = nullptr;
  auto& p = proc();
  if (hwnd == 0) {
    q = currentQueue(true);
    std::lock_guard g(p.lock);
    id = ++p.nextThreadTimer;
  } else {
    auto w = localWindow(hwnd);
    if (!w) {
      setLastError(err::kInvalidWindowHandle);
      return 0;
    }
    std::lock_guard g(p.lock);
    q = p.queueOf(w->tid);
    if (q) {
      std::lock_guard tg(q->timerLock);
      std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
      q->timers.push_back(Timer{hwnd, id, elapseMs, Clock::instance().nowMs() + elapseMs, timerProc});
      q->wake();
      return id == 0 ? 1 : id;
    }
  }
  if (!q) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  std::lock_guard tg(q->timerLock);
  q->timers.push_back(Timer{0, id, elapseMs, Clock::instance().nowMs() + elapseMs, timerProc});
  return id;
}

BOOL KillTimer(HWND hwnd, uintptr_t id) {
  auto& p = proc();
  ThreadQueue* q = nullptr;
  std::lock_guard g(p.lock);
  if (hwnd == 0) {
    q = p.queueOf(currentTid());
  } else {
    auto w = p.windows.find(hwnd);
    if (w != p.windows.end())
      q = p.queueOf(w->second->tid);
  }
  if (!q) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  std::lock_guard tg(q->timerLock);
  size_t removed = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  return removed ? 1 : 0;
}

LRESULT DeliverSystemMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendMessage(hwnd, msg, wParam, lParam);
}

std::vector<std::pair<HWND, LRESULT>> BroadcastSystemMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  std::vector<std::pair<HWND, LRESULT>> answers;
  bool query = msg == wm::kQueryEndSession ||
               (msg == wm::kPowerBroadcast && (wParam == pbt::kApmQuerySuspend || wParam == pbt::kApmQueryStandby));
  for (const auto& e : liveEntries()) {
    uintptr_t r = 0;
    if (!SendMessageTimeout(e.hwnd, msg, wParam, lParam, kSmtoNormal, kInfinite, &r))
      continue;
    answers.emplace_back(e.hwnd, static_cast<LRESULT>(r));
    LRESULT v = static_cast<LRESULT>(r);
    if (query &&
        ((msg == wm::kQueryEndSession && v == 0) || (msg == wm::kPowerBroadcast && v == pbt::kBroadcastQueryDeny)))
      break;
  }
  return answers;
}

}  // namespace plat
