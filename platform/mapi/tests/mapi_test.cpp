// The task allocator seam and GUID creation.
#include <gtest/gtest.h>

#include "plat/mapi.h"
#include "plat/mapi_testing.h"

namespace plat::mapi {
namespace {

// Checks that a forced allocation failure strikes one call only, that new GUIDs carry the random
// kind's marks, and that record layouts stay fixed.
TEST(TaskAllocator, FailsOnceWhereTheSeamSays) {
  // With 1, the first call succeeds, the second fails and the third succeeds.
  failTaskAllocAfter(1);
  void* a = taskAlloc(8);
  void* b = taskAlloc(8);
  void* c = taskAlloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  taskFree(a);
  taskFree(c);
}

TEST(Guids, AreVersionFourAndDiffer) {
  GUID a = createGuid();
  GUID b = createGuid();
  EXPECT_FALSE(a == b);
  // The top four bits hold the version.
  EXPECT_EQ(a.data3 >> 12, 4);
  EXPECT_EQ(a.data4[0] & 0xC0, 0x80);
}

TEST(Records, KeepThePublishedFieldOrder) {
  EXPECT_EQ(offsetof(SPropValue, Value), 8u);
  EXPECT_EQ(offsetof(SRow, lpProps), 8u);
  EXPECT_EQ(offsetof(SRowSet, aRow), sizeof(void*) == 8 ? 8u : 4u);
  EXPECT_EQ(sizeof(GUID), 16u);
  EXPECT_EQ(sizeof(SPropProblem), 12u);
}

}  // namespace
}  // namespace plat::mapi
