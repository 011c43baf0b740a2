// The machine clock in real, scaled and manual modes.
#include "plat/clock.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace plat {

namespace {

uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

double scaleFromEnvironment() {
  const char* s = std::getenv("SORVANA_TIME_SCALE");
  if (!s || !*s)
    return 1.0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  return (end != s && v > 0.0) ? v : 1.0;
}

}  // namespace

struct Clock::State {
  mutable std::mutex lock;
  Mode mode = Mode::Real;
  double scale = 1.0;
  // Real mode: machine ms = baseMs + (monotonic - baseNs) * scale.
  uint64_t baseMs = 0;
  uint64_t baseNs = 0;
  uint64_t manualMs = 0;
  // Wall time at machine time wallAtMs.
  std::chrono::system_clock::time_point wallAt;
  uint64_t wallAtMs = 0;

  uint64_t nowLocked() const {
    if (mode == Mode::Manual)
      return manualMs;
    uint64_t ns = monotonicNs() - baseNs;
    return baseMs + static_cast<uint64_t>(static_cast<double>(ns) * scale / 1e6);
  }
};

Clock& Clock::instance() {
  static Clock clock;
  return clock;
}

Clock::Clock() : m_state(*new State) {
  // Every process of a machine counts from the system's boot, so tick counts agree between
  // processes that share a scale.
  m_state.scale = scaleFromEnvironment();
  m_state.baseNs = 0;
  m_state.baseMs = 0;
  m_state.wallAtMs = m_state.nowLocked();
  m_state.wallAt = std::chrono::system_clock::now();
}

Clock::Mode Clock::mode() const {
  std::lock_guard g(m_state.lock);
  return m_state.mode;
}

double Clock::scale() const {
  std::lock_guard g(m_state.lock);
  return m_state.scale;
}

void Clock::setReal(double scale) {
  std::lock_guard g(m_state.lock);
  uint64_t now = m_state.nowLocked();
  m_state.mode = Mode::Real;
  m_state.scale = scale > 0.0 ? scale : 1.0;
  m_state.baseMs = now;
  m_state.baseNs = monotonicNs();
}

void Clock::setManual() {
  std::lock_guard g(m_state.lock);
  m_state.manualMs = m_state.nowLocked();
  m_state.mode = Mode::Manual;
}

void Clock::advance(uint64_t ms) {
  std::lock_guard g(m_state.lock);
  if (m_state.mode == Mode::Manual)
    m_state.manualMs += ms;
}

uint64_t Clock::nowMs() const {
  std::lock_guard g(m_state.lock);
  return m_state.nowLocked();
}

std::chrono::system_clock::time_point Clock::wallTime() const {
  std::lock_guard g(m_state.lock);
  return m_state.wallAt + std::chrono::milliseconds(m_state.nowLocked() - m_state.wallAtMs);
}

LocalTime Clock::localTime() const {
  auto wall = wallTime();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ms / 1000);
  tm t{};
  localtime_r(&secs, &t);
  LocalTime lt{};
  lt.year = static_cast<uint16_t>(t.tm_year + 1900);
  lt.month = static_cast<uint16_t>(t.tm_mon + 1);
  lt.dayOfWeek = static_cast<uint16_t>(t.tm_wday);
  lt.day = static_cast<uint16_t>(t.tm_mday);
  lt.hour = static_cast<uint16_t>(t.tm_hour);
  lt.minute = static_cast<uint16_t>(t.tm_min);
  lt.second = static_cast<uint16_t>(t.tm_sec);
  lt.milliseconds = static_cast<uint16_t>(ms % 1000);
  lt.biasMinutes = static_cast<int32_t>(-t.tm_gmtoff / 60);
  tzset();
  lt.daylightRule = daylight != 0;
  return lt;
}

void Clock::sleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  Deadline d(ms);
  while (!d.expired())
    std::this_thread::sleep_for(d.realSlice());
}

std::chrono::nanoseconds Clock::realSlice(uint64_t deadlineMs) const {
  using namespace std::chrono;
  // A cap keeps long waits responsive to a change of mode or scale.
  constexpr nanoseconds kCap = milliseconds(100);
  std::lock_guard g(m_state.lock);
  uint64_t now = m_state.nowLocked();
  if (deadlineMs != UINT64_MAX && now >= deadlineMs)
    return nanoseconds(0);
  if (m_state.mode == Mode::Manual)
    return milliseconds(1);
  if (deadlineMs == UINT64_MAX)
    return kCap;
  double realNs = static_cast<double>(deadlineMs - now) * 1e6 / m_state.scale;
  nanoseconds slice(static_cast<int64_t>(realNs) + 1);
  return slice < kCap ? slice : kCap;
}

uint32_t Clock::hostLimit(uint32_t ms) const {
  std::lock_guard g(m_state.lock);
  if (ms == kInfinite || m_state.mode == Mode::Manual || m_state.scale <= 1.0)
    return ms;
  const double scaled = static_cast<double>(ms) * m_state.scale;
  return scaled >= static_cast<double>(kInfinite - 1) ? kInfinite - 1 : static_cast<uint32_t>(scaled);
}

uint32_t Deadline::remaining() const {
  if (infinite())
    return kInfinite;
  uint64_t now = Clock::instance().nowMs();
  if (now >= m_at)
    return 0;
  uint64_t left = m_at - now;
  return left >= kInfinite ? kInfinite - 1 : static_cast<uint32_t>(left);
}

}  // namespace plat
