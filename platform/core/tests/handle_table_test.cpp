// The handle table: numbers handed out once, a closed or foreign handle reaching nothing.
#include "plat/handle_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HandleTable, HandsOutEachNumberOnceAndRefusesHandlesNotOpen) {
  plat::HandleTable<std::string> table(0x5E70);
  void* a = table.add("first");
  void* b = table.add("second");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a), 0x5E70u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b), 0x5E71u);

  EXPECT_EQ(table.with(a, [](std::string& s) { return s.size(); }), 5u);
  EXPECT_TRUE(table.with(b, [](std::string& s) {
    s += "!";
    return true;
  }));
  EXPECT_EQ(table.take(b), "second!");

  // Closed, never handed out, or the value after the last one: nothing is reached.
  for (void* h : {b, static_cast<void*>(nullptr), reinterpret_cast<void*>(uintptr_t{0x5E72})}) {
    EXPECT_FALSE(table.with(h, [](std::string&) { return true; }));
    EXPECT_FALSE(table.take(h));
  }
  // A closed number is not handed out again.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table.add("third")), 0x5E72u);
}

TEST(HandleTable, TakesIntegerHandles) {
  plat::HandleTable<int, uint32_t> table(4);
  uint32_t h = table.add(9);
  EXPECT_EQ(h, 4u);
  EXPECT_EQ(table.take(h), 9);
  EXPECT_FALSE(table.take(h));
}

}  // namespace
