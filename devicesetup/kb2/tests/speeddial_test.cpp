// Speed-dial entries: their bytes, the slot rows, the memory estimate and the texts taken from
// address-book recipients.
#include <gtest/gtest.h>

#include <memory>

#include "plat/bytes.h"
#include "speeddial.h"

namespace {

using namespace devsetup;

// Checks the speed-dial code from the raw record up to whole lists. Entries are filled through
// their setters and then read as bytes at literal offsets, so a shifted field shows even when
// getter and setter agree. Later tests cover the mapping between slots and rows, the block
// estimate up to its warning threshold, and the cleaning of recipient names and numbers.
TEST(SpeedDialEntries, FieldsLieAtTheirOffsetsAndGroupsHoldAtMost163Members) {
  SpeedDialEntry single(sde::kCoded, 7, sde::kSingle);
  single.setName("Alice Archer");
  single.setNumber("0301234567");
  // This is a view of the entry's own bytes, so the write to byte 216 below changes the entry
  // itself.
  auto b = single.bytes();
  EXPECT_EQ(b.size(), 218u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 7);
  EXPECT_EQ(b[2], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 3), "Alice Archer");
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 51), "0301234567");
  b[216] = 0x34;  // the trailing value is carried
  const SpeedDialEntry copy = SpeedDialEntry::fromBytes(b);
  EXPECT_EQ(copy.bytes()[216], 0x34);
  EXPECT_EQ(copy.number(), "0301234567");

  SpeedDialEntry group(sde::kOneTouch, 3, sde::kGroup);
  // 0x83 is coded dial 3; the order is deliberately unsorted so that sorting has something to
  // move.
  EXPECT_TRUE(group.setMembers({0x83, 5, 1}));
  group.sortMembers();
  EXPECT_EQ(plat::loadLe16(group.bytes().data() + 51), 3);
  EXPECT_EQ(group.members(), (std::vector<uint8_t>{1, 5, 0x83}));  // one-touch keys first
  std::vector<uint8_t> full(163, 9);
  EXPECT_TRUE(group.setMembers(full));
  EXPECT_EQ(group.members().size(), 163u);
  // The 164th member makes the call fail, and the 163 stored before must remain.
  full.push_back(9);
  EXPECT_FALSE(group.setMembers(full));
  EXPECT_EQ(group.members().size(), 163u);
  group.empty();
  EXPECT_EQ(group.type(), sde::kEmpty);
  EXPECT_EQ(group.slot(), 3);  // bank and slot stay, so the write empties that slot
}

TEST(SpeedDialEntries, RowsListOneTouchKeysThenCodedDials) {
  // Rows 0 to 7 are the one-touch keys, rows 8 to 57 the coded dials.
  const Slots s{8, 50};
  EXPECT_EQ(s.rows(), 58u);
  EXPECT_EQ(s.row(sde::kOneTouch, 5), 4u);
  EXPECT_EQ(s.row(sde::kCoded, 0), 8u);
  EXPECT_EQ(s.row(sde::kOneTouch, 0), std::nullopt);
  EXPECT_EQ(s.row(sde::kCoded, 50), std::nullopt);
  EXPECT_EQ(s.label(4), "05:");
  EXPECT_EQ(s.label(8), "*00:");
  EXPECT_EQ(s.label(57), "*49:");
  EXPECT_EQ(memberByte(sde::kCoded, 3), 131);
  EXPECT_EQ(memberByte(sde::kOneTouch, 3), 3);
  EXPECT_EQ(s.rowOfMember(131), 11u);
  EXPECT_EQ(s.rowOfMember(3), 2u);
}

TEST(SpeedDialEntries, TheEstimateCountsDialUnitsInBlocksOfTwenty) {
  // Ten "P" make 20 units and so two blocks, just as twenty digits do; "Office" has no dial
  // characters and costs nothing. In the last number the brackets are free, which leaves 11 units
  // and one block.
  struct Case {
    const char* number;
    int32_t blocks;
  } cases[] = {
      {"01234567890123456789", 2}, {"0123456789012345678", 1}, {"01234P6789", 1}, {"PPPPPPPPPP", 2}, {"Office", 0},
      {"+49 (30) 1234", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    SpeedDialList list;
    list.push_back(std::make_unique<SpeedDialEntry>(sde::kOneTouch, 1, sde::kSingle));
    list.back()->setNumber(c.number);
    EXPECT_EQ(speedDialEstimate(list), c.blocks);
  }
  SpeedDialList list;
  EXPECT_EQ(speedDialEstimate(list), 0);
  // 111 groups at two blocks make 222; the four-digit number adds one and the empty entry none.
  for (int i = 0; i < 111; ++i)
    list.push_back(std::make_unique<SpeedDialEntry>(sde::kCoded, i, sde::kGroup));
  list.push_back(std::make_unique<SpeedDialEntry>(sde::kCoded, 111, sde::kSingle));
  list.back()->setNumber("0123");
  list.push_back(std::make_unique<SpeedDialEntry>(sde::kCoded, 112, sde::kEmpty));
  EXPECT_EQ(speedDialEstimate(list), 223);  // one block short of the warning
  // Turning the empty entry into a one-digit number adds the last block, 223 to 224.
  list.back()->setType(sde::kSingle);
  list.back()->setNumber("5");
  EXPECT_EQ(speedDialEstimate(list), kEstimateWarning);
}

TEST(SpeedDialEntries, RecipientTextsAreMadeFitForTheDevice) {
  EXPECT_EQ(entryName("Christopher Columbus", 1252, 25), "Christopher Colu");  // 16 of 20
  EXPECT_EQ(entryName("M\xFCller", 1252, 25), "M\xFCller");                    // a German device shows it
  EXPECT_EQ(entryName("M\xFCller", 1252, 1), "M.ller");                        // a US device does not
  EXPECT_EQ(entryName("\x82\xA0Sato", 932, 0).substr(0, 2), "..");             // each half of a double-byte one
  EXPECT_EQ(entryNumber("", 1), "");
  // Only acceptance is checked here, not the normalised form.
  EXPECT_FALSE(entryNumber("030 1234567", 25).empty());
}

}  // namespace
