// The handle table as linked from the library's objects, where its counter can be set.
#include <gtest/gtest.h>

#include "handles_testing.h"
#include "svbase.h"

namespace {

TEST(HandleTable, NumberAfterTheLastIsOneAndLivesWhereItIsLookedUp) {
  ASSERT_EQ(SvBaseInitializeHandleFuncs(0), 1);
  svbase::setNextHandleNumber(0xFFFFFFFEu);
  EXPECT_EQ(SvBaseNewHandle(5), 0xFFFFFFFFu);
  EXPECT_EQ(SvBaseCheckHandle(0xFFFFFFFFu), 5u);
  EXPECT_EQ(SvBaseNewHandle(6), 1u);
  EXPECT_EQ(SvBaseCheckHandle(1), 6u);
  EXPECT_EQ(SvBaseDeleteHandle(1), 6u);
  EXPECT_EQ(SvBaseDeleteHandle(0xFFFFFFFFu), 5u);
  SvBaseShutdownHandleFuncs();
}

}  // namespace
