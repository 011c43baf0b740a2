#include <gtest/gtest.h>

#include <thread>

#include "plat/clock.h"
#include "svtest/machine_fixture.h"

namespace {

class ClockTest : public svtest::MachineFixture {};

TEST_F(ClockTest, ManualTimeMovesOnlyWhenAdvanced) {
  auto& clock = plat::Clock::instance();
  clock.setManual();
  uint64_t t0 = clock.nowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(clock.nowMs(), t0);
  clock.advance(15000);
  EXPECT_EQ(clock.nowMs(), t0 + 15000);
  EXPECT_EQ(clock.tickCount(), static_cast<uint32_t>(t0 + 15000));
}

TEST_F(ClockTest, ManualWaitWakesWhenItsDeadlinePasses) {
  auto& clock = plat::Clock::instance();
  clock.setManual();
  std::mutex m;
  std::condition_variable cv;
  bool timedOut = false;
  bool started = false;
  std::thread waiter([&] {
    std::unique_lock lk(m);
    started = true;
    timedOut = !clock.waitFor(cv, lk, 15000, [] { return false; });
  });
  // Once the waiter has let go of the lock it is inside the wait, its deadline set.
  for (;;) {
    std::lock_guard g(m);
    if (started)
      break;
  }
  clock.advance(14999);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard g(m);
    EXPECT_FALSE(timedOut);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  clock.advance(1);
  waiter.join();
  EXPECT_TRUE(timedOut);
}

TEST_F(ClockTest, ScaledTimeRunsFaster) {
  auto& clock = plat::Clock::instance();
  clock.setReal(1000.0);
  auto start = std::chrono::steady_clock::now();
  clock.sleep(15000);
  auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(realMs, 2000);
  plat::Deadline d(1000);
  EXPECT_FALSE(d.infinite());
  EXPECT_TRUE(plat::Deadline(plat::kInfinite).infinite());
}

// A limit on another thread's work keeps at least its host time whatever the clock's speed.
TEST_F(ClockTest, HostLimitKeepsItsHostTime) {
  auto& clock = plat::Clock::instance();
  struct Case {
    double scale;  // 0: manual
    uint32_t ms, expected;
  } const cases[] = {{0, 15000, 15000},
                     {1, 15000, 15000},
                     {0.5, 15000, 15000},
                     {1000, 15000, 15000000},
                     {1000, plat::kInfinite, plat::kInfinite},
                     {1e6, 15000, plat::kInfinite - 1}};
  for (const Case& c : cases) {
    if (c.scale == 0)
      clock.setManual();
    else
      clock.setReal(c.scale);
    EXPECT_EQ(clock.hostLimit(c.ms), c.expected) << c.scale << " " << c.ms;
  }
  clock.setReal(1000.0);
  const plat::Deadline limit(clock.hostLimit(1000));  // a second of host time
  clock.sleep(5000);                                  // longer in machine time, 5 ms of host time
  EXPECT_FALSE(limit.expired());
  clock.setReal(1.0);
}

TEST_F(ClockTest, LocalTimeHasPlausibleFields) {
  plat::LocalTime t = plat::Clock::instance().localTime();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LE(t.hour, 23);
}

}  // namespace
