// A thread's state: one per thread, destroyed when the thread ends, and null for what runs after.
#include "plat/thread_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> g_destroyed{0};
std::atomic<int> g_seenByOwnDestructor{-1};

struct Counter {
  int value = 0;
  ~Counter() {
    ++g_destroyed;
    // What the state's own destructor calls finds it gone already.
    g_seenByOwnDestructor = plat::threadState<Counter>() == nullptr ? 0 : 1;
  }
};

// Destroyed after the thread's Counter: it was made before it.
struct LateCaller {
  bool* sawNull = nullptr;
  ~LateCaller() { *sawNull = plat::threadState<Counter>() == nullptr; }
};

TEST(ThreadState, EachThreadHasItsOwnAndWhatRunsAfterItsEndSeesNull) {
  g_destroyed = 0;
  Counter* mine = plat::threadState<Counter>();
  ASSERT_NE(mine, nullptr);
  mine->value = 7;
  EXPECT_EQ(plat::threadState<Counter>(), mine);

  bool lateSawNull = false;
  int otherValue = -1;
  std::thread([&] {
    thread_local LateCaller late;
    late.sawNull = &lateSawNull;
    Counter* other = plat::threadState<Counter>();
    otherValue = other->value;
    other->value = 3;
  }).join();
  EXPECT_EQ(otherValue, 0);
  EXPECT_EQ(g_destroyed.load(), 1);
  EXPECT_EQ(g_seenByOwnDestructor.load(), 0);
  EXPECT_TRUE(lateSawNull);
  EXPECT_EQ(plat::threadState<Counter>()->value, 7);
}

}  // namespace
