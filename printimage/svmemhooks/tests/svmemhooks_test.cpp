// The allocation callbacks and the counting period.
#include <gtest/gtest.h>

#include <cstring>

#include "svmemhooks.h"

extern "C" int32_t svmemhooksTotal();

namespace {

TEST(MemoryHooks, PlainPair) {
  int context = 0;
  void* p = ZMHmalloc(&context, 16);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 16);
  ZMHfree(&context, p);
  ZMHfree(nullptr, nullptr);
  KVO_free(nullptr, nullptr);
  EXPECT_EQ(ZMHmalloc(nullptr, -1), nullptr);
}

TEST(MemoryHooks, CountingPeriod) {
  KVO_free(nullptr, KVO_malloc(nullptr, 10));
  KVO_free(nullptr, KVO_malloc(nullptr, 7));
  EXPECT_EQ(svmemhooksTotal(), 7) << "counting off: the last size only";
  KVO_mallocStart();
  EXPECT_EQ(svmemhooksTotal(), 0);
  KVO_free(nullptr, KVO_malloc(nullptr, 10));
  KVO_free(nullptr, KVO_malloc(nullptr, 5));
  EXPECT_EQ(svmemhooksTotal(), 15);
  EXPECT_EQ(KVO_mallocEnd(), 0);
  EXPECT_EQ(svmemhooksTotal(), 0);
  KVO_free(nullptr, KVO_malloc(nullptr, 3));
  EXPECT_EQ(svmemhooksTotal(), 3);
}

}  // namespace
