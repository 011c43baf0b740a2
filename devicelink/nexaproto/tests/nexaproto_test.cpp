// Checks of the protocol tables: checksums, block layout, row lookup and the sense mapping.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "nexaproto.h"

namespace {

using namespace nexa;

TEST(NexaProto, ChecksumClosesToZero) {
  std::vector<uint8_t> p{0x01, 0x02, 0x00};
  closeWithChecksum(p);
  EXPECT_EQ(p.back(), 0xFD);
  EXPECT_TRUE(checksumOk(p));
  p[0] ^= 0x10;
  EXPECT_FALSE(checksumOk(p));
  static_assert(checksumOf(std::array<uint8_t, 0>{}) == 0);
}

TEST(NexaProto, BlockEncodesFieldsBigEndian) {
  auto b = CommandBlock::make(Op::DeleteFile, unit::kStore);
  b.setBe16(3, 0x1234);
  const std::array<uint8_t, 10> want{0xE0, 0x60, 0x00, 0x12, 0x34, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), b.encode().begin()));
  b.setLength(0x0102);
  EXPECT_EQ(b.bytes[7], 0x01);
  EXPECT_EQ(b.bytes[8], 0x02);
  auto d = CommandBlock::decode(b.encode());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->length(), 0x0102);
  EXPECT_EQ(d->unitIndex(), 3u);
  EXPECT_FALSE(CommandBlock::decode(std::span<const uint8_t>(want.data(), 9)));
}

TEST(NexaProto, EveryBlockShapeFindsItsOwnRow) {
  std::set<std::pair<uint8_t, uint8_t>> seen;
  for (const auto& row : kCommandSet) {
    EXPECT_TRUE(seen.insert({code(row.op), row.variant}).second) << row.exportName;
    EXPECT_EQ(findByExport(row.exportName), &row);
    auto b = CommandBlock::make(row.op, row.unit == unit::kFromCaller ? 0x40 : row.unit);
    if (row.op == Op::Queue)
      b.bytes[6] = row.variant;
    EXPECT_EQ(findByBlock(b), &row) << row.exportName;
  }
  EXPECT_EQ(findByBlock(CommandBlock::make(static_cast<Op>(0xC0), 0)), nullptr);
}

TEST(NexaProto, SenseMappingTable) {
  struct Case {
    uint8_t key;
    uint16_t code;
    uint8_t unitByte;
    uint16_t want;
  };
  const Case cases[] = {
      {0, 0x1234, 0xA0, result::kSuccess},
      {2, 0x0000, 0x20, result::kScannerNotReady},
      {2, 0x0000, 0x40, result::kPrinterError},
      {2, 0x0000, 0xA0, result::kUnknownError},
      {3, 0x3A00, 0xA0, result::kNoDocumentInAdf},
      {3, 0x3A00, 0x40, result::kNoPaperInTray},
      {3, 0x0000, 0xA0, result::kMediumError},
      {4, 0x9999, 0x00, result::kHardwareError},
      {5, 0x2600, 0x60, result::kInvalidParameter},
      {5, 0x2690, 0x60, result::kChecksumError},
      {5, 0x2C81, 0x60, result::kLineAlreadyReleased},
      {5, 0x4242, 0x60, result::kSoftwareError},
      {7, 0x8000, 0x20, result::kUnknownError},
      {11, 0x1400, 0x80, result::kDataNotFound},
      {11, 0x2100, 0x00, result::kOutOfMemory},
      {12, 0x0000, 0x00, result::kUnknownError},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mapSense(c.key, c.code, c.unitByte), c.want)
        << int(c.key) << "/" << std::hex << c.code << " unit " << int(c.unitByte);
}

TEST(NexaProto, SenseForGivesARowThatMapsBack) {
  for (const auto& row : kSenseRows) {
    const uint8_t unitByte = row.unitCount ? row.units[0] : 0x60;
    auto s = senseFor(row.result, unitByte);
    ASSERT_TRUE(s) << row.result;
    EXPECT_EQ(mapSense(s->key, senseCode(s->asc, s->ascq), unitByte), row.result);
  }
  EXPECT_FALSE(senseFor(result::kScannerDoorOpen, 0x40));
}

}  // namespace
