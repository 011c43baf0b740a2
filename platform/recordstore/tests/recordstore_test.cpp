// Tests of the indexed-record store: values, open modes, searches and transactions.
#include "plat/recordstore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

class RecordStoreTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    folder = (root() / "store").string();
    std::filesystem::create_directories(folder);
    ASSERT_EQ(OdbInitialize(&db), 0u);
    ASSERT_EQ(OdbOpen(db, folder.c_str(), odb::kOpenCreate), 0u);
  }
  void TearDown() override {
    OdbShutdown(db);
    MachineFixture::TearDown();
  }
  std::vector<std::pair<uint32_t, uint32_t>> drain(OdbSearch s) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    uint32_t first, attr, index;
    while (OdbReadSearchResult(db, s, &first, &attr, &index, nullptr, nullptr, nullptr, nullptr) == 0)
      out.emplace_back(attr, index);
    return out;
  }
  std::string folder;
  OdbHandle db = 0;
};

TEST_F(RecordStoreTest, ValuesKeepTypeAndLengthAndSurviveReopen) {
  const char text[] = "Inbox";
  ASSERT_EQ(OdbWrite(db, 7, 1001, 0, 4, sizeof text, text), 0u);
  ASSERT_EQ(OdbWrite(db, 7, 1001, 0, 4, 3, "ab"), 0u);  // a write replaces
  ASSERT_EQ(OdbClose(db), 0u);
  ASSERT_EQ(OdbOpen(db, folder.c_str(), odb::kOpenExisting), 0u);
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  uint8_t type = 0;
  uint16_t length = 0;
  ASSERT_EQ(OdbRead(db, 7, 1001, 0, 2, &type, &length, buf), 0u);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(length, 3);  // the stored length, though the buffer took 2
  EXPECT_EQ(std::string(buf, 3), "abx");
  EXPECT_EQ(OdbRead(db, 7, 1001, 1, sizeof buf, &type, &length, buf), err::kNoMatch);
  EXPECT_EQ(OdbRead(db, 8, 1001, 0, sizeof buf, nullptr, nullptr, buf), err::kNoMatch);
  EXPECT_EQ(OdbDelete(db, 7, 1001, 0), 0u);
  EXPECT_EQ(OdbDelete(db, 7, 1001, 0), err::kNoMatch);
}

TEST_F(RecordStoreTest, OpenModesAndBadHandles) {
  OdbHandle other = 0;
  ASSERT_EQ(OdbInitialize(&other), 0u);
  const std::string empty = (root() / "empty").string();
  std::filesystem::create_directories(empty);
  EXPECT_EQ(OdbOpen(other, empty.c_str(), odb::kOpenExisting), err::kOpenFailed);
  EXPECT_EQ(OdbOpen(other, empty.c_str(), 5), err::kInvalidParameter);
  EXPECT_EQ(OdbOpen(other, empty.c_str(), odb::kOpenCreate), 0u);
  EXPECT_EQ(OdbShutdown(other), 0u);
  EXPECT_EQ(OdbWrite(other, 1, 1, 0, 1, 1, "a"), err::kInvalidHandle);
  EXPECT_EQ(OdbRead(12345, 1, 1, 0, 0, nullptr, nullptr, nullptr), err::kInvalidHandle);
  OdbSearch s = 99;
  EXPECT_EQ(OdbBeginSearch(db, 1, 0, 0, 77, &s), err::kInvalidParameter);
  uint32_t a, b, c;
  EXPECT_EQ(OdbReadSearchResult(db, 4242, &a, &b, &c, nullptr, nullptr, nullptr, nullptr), err::kInvalidHandle);
}

TEST_F(RecordStoreTest, SearchModesSelectTheirMatches) {
  const uint8_t zero[4] = {};
  for (uint32_t child : {0x08000101u, 0x01000100u, 0x01000102u, 0x11000103u})
    ASSERT_EQ(OdbWrite(db, 0xFF000000u, 21, child, 3, 4, zero), 0u);
  ASSERT_EQ(OdbWrite(db, 0xFF000000u, 2, 0, 3, 4, zero), 0u);

  struct Case {
    uint32_t mode, attr, key;
    std::vector<std::pair<uint32_t, uint32_t>> expected;
  };
  const std::vector<Case> cases = {
      {odb::kSearchObject, 0, 0, {{2, 0}, {21, 0x01000100}, {21, 0x01000102}, {21, 0x08000101}, {21, 0x11000103}}},
      {odb::kSearchAttribute, 21, 0, {{21, 0x01000100}, {21, 0x01000102}, {21, 0x08000101}, {21, 0x11000103}}},
      {odb::kSearchAttributeClass, 21, 0x01000000, {{21, 0x01000100}, {21, 0x01000102}}},
      {odb::kSearchAttributeClass, 21, 0x11000000, {{21, 0x11000103}}},
  };
  for (const auto& c : cases) {
    OdbSearch s = 0;
    ASSERT_EQ(OdbBeginSearch(db, 0xFF000000u, c.attr, c.key, c.mode, &s), 0u) << c.mode;
    EXPECT_EQ(drain(s), c.expected) << c.mode << " " << c.key;
    EXPECT_EQ(OdbEndSearch(db, s), 0u);
  }
  OdbSearch s = 77;
  EXPECT_EQ(OdbBeginSearch(db, 0xFF000000u, 21, 0x12000000, odb::kSearchAttributeClass, &s), err::kNoMatch);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(OdbEndSearch(db, s), 0u);
}

TEST_F(RecordStoreTest, SearchGoesOnWhileReturnedValuesAreDeleted) {
  const uint8_t zero[4] = {};
  for (uint32_t i = 0; i < 10; ++i)
    ASSERT_EQ(OdbWrite(db, 5, 21, 0x01000100 + i, 3, 4, zero), 0u);
  OdbSearch s = 0;
  ASSERT_EQ(OdbBeginSearch(db, 5, 21, 0, odb::kSearchAttribute, &s), 0u);
  uint32_t first, attr, index, seen = 0;
  while (OdbReadSearchResult(db, s, &first, &attr, &index, nullptr, nullptr, nullptr, nullptr) == 0) {
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(index, 0x01000100 + seen);
    ASSERT_EQ(OdbDelete(db, 5, attr, index), 0u);
    ++seen;
  }
  EXPECT_EQ(seen, 10u);
  EXPECT_EQ(OdbBeginSearch(db, 5, 21, 0, odb::kSearchAttribute, &s), err::kNoMatch);
}

TEST_F(RecordStoreTest, TransactionsNestAndCommitAtTheOuterEnd) {
  EXPECT_EQ(OdbEndTransaction(db), err::kInvalidFunction);
  ASSERT_EQ(OdbBeginTransaction(db), 0u);
  ASSERT_EQ(OdbBeginTransaction(db), 0u);
  ASSERT_EQ(OdbWrite(db, 1, 1, 0, 1, 1, "a"), 0u);
  ASSERT_EQ(OdbEndTransaction(db), 0u);
  // Another connection does not see the write before the outer end commits it.
  OdbHandle reader = 0;
  ASSERT_EQ(OdbInitialize(&reader), 0u);
  ASSERT_EQ(OdbOpen(reader, folder.c_str(), odb::kOpenExisting), 0u);
  uint8_t v = 0;
  EXPECT_EQ(OdbRead(reader, 1, 1, 0, 1, nullptr, nullptr, &v), err::kNoMatch);
  ASSERT_EQ(OdbEndTransaction(db), 0u);
  EXPECT_EQ(OdbRead(reader, 1, 1, 0, 1, nullptr, nullptr, &v), 0u);
  EXPECT_EQ(v, 'a');
  OdbShutdown(reader);
}

}  // namespace
