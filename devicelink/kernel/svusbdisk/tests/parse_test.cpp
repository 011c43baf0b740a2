// The status wrapper's verdicts and the configuration descriptor's first interface.
#include <gtest/gtest.h>

#include "parse.h"
#include "plat/bytes.h"
#include "svtest/known_divergence.h"

namespace svusbdisk {
namespace {

// Lays the fields at their fixed offsets 0, 4, 8 and 12 instead of using the driver's own field
// table, so a wrong offset there would show up.
std::vector<uint8_t> wrapper(uint32_t signature, uint32_t tag, uint32_t residue, uint8_t status) {
  std::vector<uint8_t> w(kCswSize);
  plat::storeLe32(w, 0, signature);
  plat::storeLe32(w, 4, tag);
  plat::storeLe32(w, 8, residue);
  w[12] = status;
  return w;
}

TEST(StatusWrapper, OnlyTheCommandsOwnPassingWrapperPasses) {
  // The read is short: 2048 bytes asked less 1536 moved makes 512 the only residue that can pass.
  const CommandInfo read{.tag = 7, .length = 2048, .toHost = true, .moved = 1536};
  const CommandInfo write{.tag = 7, .length = 2048, .toHost = false, .moved = 2048};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t received;
    CommandInfo command;
    StatusVerdict verdict;
  };
  // Most rows change one thing from a passing wrapper. The write passes with a residue of 100
  // because only the upper bound applies to it, while 4096 is above its length of 2048. The rows
  // with 12 and 31 received bytes keep a full wrapper in the buffer, so the count alone makes them
  // invalid.
  const Case cases[] = {
      {"short read, counted", wrapper(kCswSignature, 7, 512, 0), 13, read, StatusVerdict::Passed},
      {"write with residue", wrapper(kCswSignature, 7, 100, 0), 13, write, StatusVerdict::Passed},
      {"failed", wrapper(kCswSignature, 7, 512, 1), 13, read, StatusVerdict::Failed},
      {"phase error", wrapper(kCswSignature, 7, 512, 2), 13, read, StatusVerdict::Invalid},
      {"signature", wrapper(0x12345678, 7, 512, 0), 13, read, StatusVerdict::Invalid},
      {"another command's tag", wrapper(kCswSignature, 6, 512, 0), 13, read, StatusVerdict::Invalid},
      {"residue above the length", wrapper(kCswSignature, 7, 4096, 0), 13, write, StatusVerdict::Invalid},
      {"residue not what came", wrapper(kCswSignature, 7, 0, 0), 13, read, StatusVerdict::Invalid},
      {"received short", wrapper(kCswSignature, 7, 512, 0), 12, read, StatusVerdict::Invalid},
      {"received long", wrapper(kCswSignature, 7, 512, 0), 31, read, StatusVerdict::Invalid},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as the rows share one expectation.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(checkStatusWrapper(c.bytes, c.received, c.command), c.verdict);
  }
  SV_KNOWN_DIVERGENCE(checkStatusWrapper(wrapper(kCswSignature, 6, 512, 0), 13, read) == StatusVerdict::Invalid,
                      "a status wrapper counts only with its command's own tag and a residue that matches what came, "
                      "so that a stale wrapper is never taken for the command's status");
}

TEST(CommandWrapper, FieldsAndTheLimitOfSixteenBytes) {
  std::array<uint8_t, kCbwSize> w{};
  // A ten-byte read of two blocks at block address 5; the 5 is the last byte of the big-endian
  // address.
  const uint8_t cb[10] = {0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0};
  ASSERT_TRUE(buildCommandWrapper(w, 9, 1024, true, 1, cb));
  EXPECT_EQ(plat::loadLe32(w, 0), kCbwSignature);
  EXPECT_EQ(plat::loadLe32(w, 4), 9u);
  EXPECT_EQ(plat::loadLe32(w, 8), 1024u);
  // The direction flag: the top bit is set for data to the host.
  EXPECT_EQ(w[12], 0x80);
  EXPECT_EQ(w[13], 1);
  EXPECT_EQ(w[14], 10);
  // The command block starts at offset 15, so its byte 5 lands at offset 20.
  EXPECT_EQ(w[20], 5);
  // Seventeen bytes is the first length above the limit, and an empty block is the other refused
  // end.
  EXPECT_FALSE(buildCommandWrapper(w, 9, 0, false, 0, std::vector<uint8_t>(17)));
  EXPECT_FALSE(buildCommandWrapper(w, 9, 0, false, 0, {}));
}

TEST(Configuration, TheFirstInterfaceOfAnyClass) {
  const std::vector<uint8_t> config = {
      9, 2, 41,   0, 2,  1,    0, 0x80, 50, 5, 0x24, 1, 2, 3,            // a class descriptor first
      9, 4, 0,    0, 2,  0xFF, 0, 0,    0,                               // vendor interface
      7, 5, 0x01, 2, 64, 0,    0, 9,    4,  1, 0,    2, 8, 6, 0x50, 0};  // mass storage second
  // The walk goes from offset 9 over the five-byte class descriptor to offset 14 and stops at the
  // vendor interface. The mass storage interface behind it is not preferred.
  auto first = firstInterface(config);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->interfaceClass, 0xFF);
  EXPECT_EQ(configurationHeader(config)->value, 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each row ends the walk in another way. With the header only, offset 9 is already the end. The
  // cut interface has all its bytes present, but 9 + 9 = 18 runs past the total length of 14,
  // which shows that the total length binds too.
  const Case bad[] = {
      {"empty", {}},
      {"header only", {9, 2, 9, 0, 0, 1, 0, 0, 0}},
      {"zero-length descriptor", {9, 2, 20, 0, 1, 1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"interface cut by the total length", {9, 2, 14, 0, 1, 1, 0, 0, 0, 9, 4, 0, 0, 2, 8, 6, 0x50, 0}},
      {"not a configuration", {9, 4, 0, 0, 2, 8, 6, 0x50, 0}},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(firstInterface(c.bytes));
  }
}

}  // namespace
}  // namespace svusbdisk
