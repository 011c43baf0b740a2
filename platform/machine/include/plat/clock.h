// The machine clock: every tick count, local time and timed wait of the platform layer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

// The all-ones time-out that waits without limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

struct LocalTime {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
  int32_t biasMinutes;  // UTC = local + bias, positive west of Greenwich
  bool daylightRule;    // the zone has a daylight-saving rule
};

// Real mode runs on the system clock, faster by SORVANA_TIME_SCALE when set. Manual mode
// advances only through advance(); waits wake when their deadline passes.
class Clock {
 public:
  enum class Mode { Real, Manual };

  static Clock& instance();

  Mode mode() const;
  double scale() const;
  // Real mode at the given scale (1 = wall speed), keeping the current time.
  void setReal(double scale = 1.0);
  // Manual mode, frozen at the current time.
  void setManual();
  // Manual mode only: moves time on and wakes the waits whose deadline passed.
  void advance(uint64_t ms);

  // Milliseconds since "system start" (the clock's creation), wrapping as a 32-bit count.
  uint32_t tickCount() const { return static_cast<uint32_t>(nowMs()); }
  uint64_t nowMs() const;
  // The wall time that corresponds to nowMs(): start time plus elapsed machine time.
  std::chrono::system_clock::time_point wallTime() const;
  LocalTime localTime() const;

  // Sleeps the calling thread for ms machine milliseconds (0 yields).
  void sleep(uint32_t ms);

  // Waits on cv (a std::condition_variable with its std::unique_lock, or a
  // std::condition_variable_any with any lock) until pred() holds or ms machine milliseconds
  // pass. Returns pred().
  template <class CondVar, class Lock, class Pred>
  bool waitFor(CondVar& cv, Lock& lock, uint32_t ms, Pred pred);

  // For waits on native objects (sockets, futexes, other processes): how long to block in real
  // time before looking at the deadline again. In manual mode a short slice, since time moves
  // by advance() and not by itself. Returns zero once the deadline has passed.
  std::chrono::nanoseconds realSlice(uint64_t deadlineMs) const;
  uint64_t deadline(uint32_t ms) const { return ms == kInfinite ? UINT64_MAX : nowMs() + ms; }
  // The length of a time-out that bounds work done at host speed (another thread's or process's
  // reply): ms itself at wall speed and in manual mode; under a faster clock the machine
  // milliseconds that ms of host time take, so that the host's own delays (a loaded scheduler)
  // do not become a time-out. Waits that the system itself takes stay on the machine clock.
  uint32_t hostLimit(uint32_t ms) const;

 private:
  Clock();
  struct State;
  State& m_state;
};

class Deadline {
 public:
  explicit Deadline(uint32_t ms) : m_at(Clock::instance().deadline(ms)) {}
  bool infinite() const { return m_at == UINT64_MAX; }
  bool expired() const { return !infinite() && Clock::instance().nowMs() >= m_at; }
  uint64_t at() const { return m_at; }
  // Machine milliseconds left, kInfinite for no limit.
  uint32_t remaining() const;
  std::chrono::nanoseconds realSlice() const { return Clock::instance().realSlice(m_at); }

 private:
  uint64_t m_at;
};

template <class CondVar, class Lock, class Pred>
bool Clock::waitFor(CondVar& cv, Lock& lock, uint32_t ms, Pred pred) {
  Deadline d(ms);
  while (!pred()) {
    if (d.expired())
      return false;
    if (d.infinite() && mode() == Mode::Real)
      cv.wait(lock);
    else
      cv.wait_for(lock, d.realSlice());
  }
  return true;
}

}  // namespace plat
