// The fault guard: code that faults or throws inside it ends there and the caller goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "plat/fault_guard.h"

namespace {

// A write to an address no mapping holds.
void fault() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

}  // namespace

TEST(FaultGuard, AFaultOrAnExceptionEndsTheGuardedCodeAndTheCallerGoesOn) {
  int reached = 0;
  EXPECT_TRUE(plat::guarded([&] { ++reached; }));
  EXPECT_FALSE(plat::guarded([&] {
    ++reached;
    fault();
    reached += 100;  // never
  }));
  EXPECT_FALSE(plat::guarded([&] { throw std::runtime_error("plug-in"); }));
  EXPECT_EQ(reached, 2);
  // Again on the same thread: the guard is ready for the next fault.
  EXPECT_FALSE(plat::guarded([] { fault(); }));
}

TEST(FaultGuard, AnInnerGuardTakesItsFaultAndTheOuterOneGoesOn) {
  bool innerResult = true, after = false;
  EXPECT_TRUE(plat::guarded([&] {
    innerResult = plat::guarded([] { fault(); });
    after = true;
  }));
  EXPECT_FALSE(innerResult);
  EXPECT_TRUE(after);
  // The outer guard still catches what comes after the inner one.
  EXPECT_FALSE(plat::guarded([&] {
    (void)plat::guarded([] {});
    fault();
  }));
}
