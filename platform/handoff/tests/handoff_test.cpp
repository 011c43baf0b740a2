// Blocks handed between processes: a round trip, and the blocks a receiver must not get.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "plat/handoff.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

// Runs put, take and discard with the test process as both sender and receiver, so its own pid
// names the blocks. The first test follows a block to its single successful take and then an empty
// one; the second covers both size bounds and the removal of refused and discarded blocks.
class HandoffTest : public svtest::MachineFixture {};

TEST_F(HandoffTest, ABlockIsTakenOnceByItsTokenAndProcess) {
  const std::vector<uint8_t> bytes = {'[', 'o', 'p', 'e', 'n', ']', 0};
  auto token = handoff::put(bytes);
  ASSERT_TRUE(token.ok());
  EXPECT_NE(*token, 0u);
  const uint32_t self = static_cast<uint32_t>(getpid());

  // Another process's block of the same token is not this one.
  EXPECT_EQ(handoff::take(self + 1, *token, 100).error(), err::kInvalidHandle);
  // This succeeds only because the refused take above left the block in place.
  auto got = handoff::take(self, *token, 100);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, bytes);
  EXPECT_EQ(handoff::take(self, *token, 100).error(), err::kInvalidHandle);

  auto empty = handoff::put({});
  ASSERT_TRUE(empty.ok());
  EXPECT_NE(*empty, *token);
  // A bound of 0 still admits an empty block.
  EXPECT_TRUE(handoff::take(self, *empty, 0)->empty());
}

TEST_F(HandoffTest, ABlockOverTheReceiversBoundIsRefusedAndGone) {
  auto token = handoff::put(std::vector<uint8_t>(101, 7));
  ASSERT_TRUE(token.ok());
  const uint32_t self = static_cast<uint32_t>(getpid());
  EXPECT_EQ(handoff::take(self, *token, 100).error(), err::kInvalidData);
  // 101 bytes would now fit, so kInvalidHandle shows that the refusal removed the block.
  EXPECT_EQ(handoff::take(self, *token, 1000).error(), err::kInvalidHandle);

  EXPECT_EQ(handoff::put(std::vector<uint8_t>(handoff::kMaxBlockBytes + 1)).error(), err::kInvalidParameter);
  auto discarded = handoff::put(std::vector<uint8_t>(3));
  ASSERT_TRUE(discarded.ok());
  handoff::discard(*discarded);
  EXPECT_EQ(handoff::take(self, *discarded, 100).error(), err::kInvalidHandle);
  EXPECT_EQ(handoff::take(self, 0, 100).error(), err::kInvalidHandle);
}

}  // namespace
