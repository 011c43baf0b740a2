// The table-database reader: directories, item bounds, mode formats, keys and unpacking.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "svtest/printimage_table_fixture.h"
#include "tabledb.h"
#include "tabledb_writer.h"

namespace {

using namespace svtest::tabledb;

class TableDb : public svtest::PrintImageTableFixture {
 protected:
  void SetUp() override {
    PrintImageTableFixture::SetUp();
    useTableFile(7, "t.db");
  }
  void writeBytes(const Bytes& b) {
    std::ofstream f(root() / "t.db", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  int16_t read(uint32_t slot, uint16_t number, tabledb::TableRequest& r) {
    return tabledb::readItemOf(settings, slot, "DLHT", number, r);
  }
};

TEST_F(TableDb, DirectoryLookupTakesTheFirstEntryOfItsSlot) {
  TableDbWriter w;
  w.add(20, 5, {1, 2, 3}).add(20, 5, {9}).addEntry(20, 16, 6, {7}).add(16, 6, {4, 4});
  w.writeTo(root() / "t.db");
  tabledb::TableRequest r;
  ASSERT_EQ(read(20, 5, r), 0);
  EXPECT_EQ(r.size, 3u);
  EXPECT_EQ(r.data[2], 3);
  EXPECT_EQ(read(20, 6, r), -138) << "kind 16 in the slot-20 directory";
  EXPECT_EQ(r.data, nullptr);
  EXPECT_TRUE(r.block.empty());
  EXPECT_EQ(read(16, 6, r), 0);
  EXPECT_EQ(r.size, 2u);
  EXPECT_EQ(read(20, 99, r), -138);
}

TEST_F(TableDb, CountsSizesAndOffsetsAreCheckedAgainstTheFile) {
  Bytes good = TableDbWriter().add(20, 5, {1, 2, 3}).build();
  uint32_t dir20 = uint32_t(good[20] | good[21] << 8);
  uint32_t item = 24;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"directory beyond the file", 20, 0x7FFFFFF0},
      {"entry count beyond the file", dir20, 0x10000000},
      {"item offset beyond the file", dir20 + 4 + 8, 0xFFFFFFF0},
      {"item size beyond the file", item, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    set32(b, c.at, c.value);
    writeBytes(b);
    tabledb::TableRequest r;
    EXPECT_EQ(read(20, 5, r), -138) << c.what;
  }
  writeBytes(Bytes(good.begin(), good.begin() + 22));
  tabledb::TableRequest r;
  EXPECT_EQ(read(20, 5, r), -138) << "truncated";
}

TEST_F(TableDb, PathsAndOpenModes) {
  EXPECT_EQ(tabledb::buildPath("C:\\tables", "t.db"), "C:\\tables\\t.db");
  EXPECT_EQ(tabledb::buildPath("C:\\tables\\", "t.db"), "C:\\tables\\\\t.db");
  EXPECT_EQ(tabledb::buildPath(nullptr, "t.db"), "t.db");
  EXPECT_EQ(tabledb::buildPath(std::string(284, 'd').c_str(), "t.db"), "") << "over the 288-byte buffer";
  TableDbWriter().add(20, 1, {1}).writeTo(root() / "t.db");
  tabledb::TableFile f;
  ASSERT_TRUE(tabledb::setFileName(f, "t.db", 20));
  f.directory = tableDir.c_str();
  EXPECT_EQ(tabledb::openTable(f, 0), 0);
  EXPECT_EQ(tabledb::openTable(f, 1), 0);
  EXPECT_EQ(tabledb::openTable(f, 2), -138);
  EXPECT_FALSE(tabledb::setFileName(f, std::string(32, 'n').c_str(), 64)) << "does not fit 31 characters";
  EXPECT_TRUE(tabledb::setFileName(f, std::string(31, 'n').c_str(), 64));
  std::memset(settings.tableFileName, 'x', sizeof settings.tableFileName);
  tabledb::TableRequest r;
  EXPECT_EQ(read(20, 1, r), -138) << "a name without its terminator in the settings field";
}

TEST_F(TableDb, FormatWordGivesFormatAndExtraValue) {
  struct Case {
    uint32_t word;
    int32_t format;
    uint32_t extra;
  } cases[] = {
      {0x00AB0001, 1, 0x00AB0000}, {0x12345602, 0x5602, 0x12340000}, {0xFFFF5600, 0, 0x5600}, {0x00000000, 0, 0}};
  for (const auto& c : cases) {
    ModeRecordSpec rec;
    TableDbWriter().add(8, 1007, modeItem(c.word, {rec})).writeTo(root() / "t.db");
    EXPECT_EQ(tabledb::readModeFormat(settings), c.format) << std::hex << c.word;
    if (c.format <= 2) {
      tabledb::ModeSettings m;
      ASSERT_EQ(tabledb::readModeSettings(settings, m), 0) << std::hex << c.word;
      EXPECT_EQ(m.extra, c.extra);
    } else {
      tabledb::ModeSettings m;
      EXPECT_EQ(tabledb::readMode(settings, m), -128) << "unknown format at the mapping step";
      EXPECT_EQ(tabledb::readModeSettings(settings, m), -138);
    }
  }
}

TEST_F(TableDb, RecordSearchByKey) {
  settings.modeKeyLow = 3;
  settings.modeClass = 5;
  settings.modeVariant = 2;
  settings.modeKeyHigh = 0x1ff;
  settings.modeKeyExtA = 1;
  settings.modeKeyExtB = 3;
  EXPECT_EQ(tabledb::modeKey(0, settings), 3u | (5u << 5) | (2u << 14) | (0xffu << 16));
  EXPECT_EQ(tabledb::modeKey(1, settings), 3u | (5u << 5) | (2u << 14) | (0x1fu << 16) | (1u << 21) | (3u << 23));
  ModeRecordSpec a, b;
  a.key = 1;
  a.tableNumber = 11;
  b.key = tabledb::modeKey(1, settings);
  b.tableNumber = 22;
  TableDbWriter().add(8, 1007, modeItem(2, {a, b, b})).writeTo(root() / "t.db");
  tabledb::ModeSettings m;
  ASSERT_EQ(tabledb::readMode(settings, m), 0);
  EXPECT_EQ(m.tableNumber, 22u);
  TableDbWriter().add(8, 1007, modeItem(1, {b})).writeTo(root() / "t.db");
  EXPECT_EQ(tabledb::readMode(settings, m), -128) << "format 1 uses key kind 0";
  TableDbWriter().add(8, 1007, modeItem(2, {})).writeTo(root() / "t.db");
  EXPECT_EQ(tabledb::readMode(settings, m), -128) << "no records";
  Bytes item = modeItem(2, {a});
  set32(item, 4, 1000);
  TableDbWriter().add(8, 1007, item).writeTo(root() / "t.db");
  EXPECT_EQ(tabledb::readMode(settings, m), -138) << "record count beyond the item";
  item = modeItem(2, {b});
  item.resize(item.size() - 8);
  TableDbWriter().add(8, 1007, item).writeTo(root() / "t.db");
  EXPECT_EQ(tabledb::readMode(settings, m), -138) << "matching record cut short";
}

TEST_F(TableDb, UnpackingOfTheThreeFormats) {
  ModeRecordSpec r;
  r.tableNumber = 0xFFFF;
  r.P = -1;
  r.planes[0] = {5, 16, 4, 0xABC, 305, 0xC};
  r.planes[1] = {0, 2, 1, 7, 0, 1};
  r.planes[2] = {0, 2, 0, 9, 7, 0};  // names a method but has no output bits
  r.planes[7] = {0, 2, 1, 7, 0, 3};
  r.G[2] = 77;
  r.R[1] = 55;
  r.S[0] = 0x11223344;
  std::strcpy(r.D, "first name");
  std::strcpy(r.E, "second name");
  r.F[0] = 'T';
  for (uint32_t format : {0u, 1u, 2u}) {
    tabledb::ModeSettings m;
    Bytes body = modeBody(format, r);
    ASSERT_EQ(tabledb::unpackModeRecord(format, 0x50000, body, settings, m), 0);
    EXPECT_EQ(m.planeCount, 3u) << format;
    EXPECT_EQ(m.planes[0].methodOptions, 5u);
    EXPECT_EQ(m.planes[0].levelCount, 16u);
    EXPECT_EQ(m.planes[0].outputBits, 4u);
    EXPECT_EQ(m.planes[0].tableNumber, 0xABCu);
    EXPECT_EQ(m.planes[0].methodCode, 305u);
    EXPECT_EQ(m.planes[0].matrixVariant, 0xCu);
    EXPECT_EQ(m.planes[7].matrixVariant, 3u);
    EXPECT_EQ(m.planes[2].methodCode, 7u);
    EXPECT_EQ(m.S[0], 0x11223344u);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.E), "second name");
    EXPECT_EQ(m.F[0], 'T');
    EXPECT_EQ(m.extra, 0x50000u);
    EXPECT_STREQ(m.tableFileName, "t.db");
    if (format == 0) {
      EXPECT_EQ(m.R[1], 55);
      EXPECT_EQ(m.tableNumber, 0xFFFFu);
    } else {
      EXPECT_EQ(m.G[2], 77);
    }
    if (format == 2) {
      EXPECT_EQ(m.tableNumber, 0xFFFFFFFFu) << "header values widen with their sign";
      EXPECT_EQ(m.P, -1);
    }
    EXPECT_EQ(tabledb::unpackModeRecord(format, 0, std::span<const uint8_t>(body).first(body.size() - 1), settings, m),
              -138);
  }
  tabledb::ModeSettings m;
  EXPECT_EQ(tabledb::unpackModeRecord(3, 0, modeBody(1, r), settings, m), -138);
}

TEST_F(TableDb, PlaneCountRuleForMethod256) {
  struct Case {
    int used;
    uint32_t code0, expected;
  } cases[] = {{4, 256, 3}, {3, 256, 3}, {5, 256, 5}, {4, 0, 4}};
  for (const auto& c : cases) {
    ModeRecordSpec r;
    for (int p = 0; p < c.used; ++p)
      r.planes[p] = {0, 2, 1, 1, p == 0 ? c.code0 : 0, 0};
    tabledb::ModeSettings m;
    ASSERT_EQ(tabledb::unpackModeRecord(1, 0, modeBody(1, r), settings, m), 0);
    EXPECT_EQ(m.planeCount, c.expected) << c.used << "/" << c.code0;
  }
}

}  // namespace
