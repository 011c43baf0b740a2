// The typed records of the fax objects and SvTime16, byte for byte against their layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fax_records.h"
#include "plat/bytes.h"

namespace {

using namespace svfax;

void putText(std::vector<uint8_t>& b, size_t offset, const std::string& text) {
  std::memcpy(b.data() + offset, text.data(), text.size());
}

// The 16 bytes of a time at an offset, stored field by field as the layout has them.
void putTime(std::vector<uint8_t>& b, size_t offset, const SvTime16& t) {
  const uint16_t fields[] = {
      t.year, t.month, t.day, t.hour, t.minute, t.second, static_cast<uint16_t>(t.biasSeconds), t.daylight};
  for (size_t i = 0; i < 8; ++i)
    plat::storeLe16(b, offset + 2 * i, fields[i]);
}

const SvTime16 kCreated{2026, 12, 27, 9, 30, 15, -3600, 1};
const SvTime16 kDue{2026, 12, 27, 9, 30, 45, -3600, 1};
const SvTime16 kStart{2026, 12, 27, 9, 31, 0, -3600, 1};
const SvTime16 kState{2026, 12, 27, 9, 35, 59, -3600, 1};

// A record with the common head of the examples: device "DEV0001", made at kCreated.
template <class Record>
Record headed(const std::string& name) {
  Record r;
  r.deviceKey = "DEV0001";
  r.created = kCreated;
  r.name = name;
  return r;
}

// A record's bytes with the common head of the examples: device "DEV0001", made at kCreated.
std::vector<uint8_t> headedRecord(size_t size, uint16_t type, const std::string& name) {
  std::vector<uint8_t> e(size, 0);
  putText(e, 0, "DEV0001");
  putTime(e, 8, kCreated);
  plat::storeLe16(e, 24, type);
  putText(e, 26, name);
  return e;
}

// The record encodes to exactly the bytes and decodes from them back to itself.
template <class Record, class Decode>
void expectRoundTrip(const Record& record, const std::vector<uint8_t>& bytes, Decode decode) {
  EXPECT_EQ(encodeRecord(record), bytes);
  const auto back = decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, record);
}

TEST(FaxRecords, TheFaxJobRecordHoldsEveryFieldAtItsOffset) {
  FaxJobRecord j = headed<FaxJobRecord>("Ann Recipient");
  j.state = JSTATE_SCHEDULED | JSTATE_MOD_DEVICE | JSTATE_MOD_RETRY;
  j.retries = 2;
  j.due = kDue;
  j.sendStatus = kSendStatusSendLater;
  j.flags = kJobFlagOwnCover | kJobFlagNoSentCopy;
  j.requiredAction = static_cast<uint32_t>(RequiredAction::SendLater);
  j.abortion = 1;
  j.result = 0x81000000u;
  j.pageCount = 3;
  j.docPages = 2;
  j.fileSize = 123456;
  j.colorType = kColorTypeColor;
  j.resolution = 2;
  j.reserved2 = 0x0102;
  j.cover = 0x01000201;
  j.document = 0x01000202;
  j.faxNumber = "+44 20 7946 0000";
  j.sendAs = 1;
  j.company = "Example Ltd";
  j.email = "ann@example.org";
  j.activityId = 77;
  j.startTime = kStart;
  j.usageTime = 95;
  j.deviceResult = 6;
  j.stateTime = kState;

  std::vector<uint8_t> e = headedRecord(794, 514, "Ann Recipient");
  plat::storeLe32(e, 154, 0x80010006u);
  plat::storeLe32(e, 158, 2);
  putTime(e, 162, kDue);
  const uint32_t dwords[][2] = {{178, 4},           {182, 6}, {186, 3},          {190, 4},          {194, 1},
                                {198, 0x81000000u}, {202, 3}, {206, 1},          {210, 2},          {214, 123456},
                                {218, 4},           {222, 2}, {228, 0x01000201}, {232, 0x01000202}, {750, 77},
                                {770, 95},          {774, 6}};
  for (const auto& d : dwords)
    plat::storeLe32(e, d[0], d[1]);
  plat::storeLe16(e, 226, 0x0102);
  putText(e, 236, "+44 20 7946 0000");
  plat::storeLe16(e, 364, 1);
  putText(e, 366, "Example Ltd");
  putText(e, 494, "ann@example.org");
  putTime(e, 754, kStart);
  putTime(e, 778, kState);

  expectRoundTrip(j, e, decodeJobRecord);
  EXPECT_EQ(jobState(j.state), JSTATE_SCHEDULED);
  EXPECT_EQ(jobModifiers(j.state), JSTATE_MOD_DEVICE | JSTATE_MOD_RETRY);
}

TEST(FaxRecords, TheDocumentRecordHoldsEveryFieldAtItsOffset) {
  FaxDocumentRecord d = headed<FaxDocumentRecord>("Fax00012");
  d.file = "C:\\Data\\Fax00012.PGJ";
  d.sendStatus = 1;
  d.remoteId = "REMOTE STATION";
  d.faxNumber = "0123456789";
  d.pageCount = 4;
  d.fileSize = 65536;
  d.faxTime = kStart;
  d.usageTime = 120;
  d.refCount = 3;
  d.origin = "\\\\OFFICE-PC";
  d.comment = "quarterly";
  d.direction = kDirectionReceived;
  d.reserved = 0;
  d.logNumber = 5003;

  std::vector<uint8_t> e = headedRecord(1228, 513, "Fax00012");
  putText(e, 154, "C:\\Data\\Fax00012.PGJ");
  plat::storeLe32(e, 414, 1);
  putText(e, 418, "REMOTE STATION");
  putText(e, 546, "0123456789");
  plat::storeLe32(e, 674, 4);
  plat::storeLe32(e, 678, 65536);
  putTime(e, 682, kStart);
  plat::storeLe32(e, 698, 120);
  plat::storeLe32(e, 702, 3);
  putText(e, 706, "\\\\OFFICE-PC");
  putText(e, 962, "quarterly");
  plat::storeLe16(e, 1218, 2);
  plat::storeLe32(e, 1224, 5003);

  expectRoundTrip(d, e, decodeDocumentRecord);
}

TEST(FaxRecords, TheFaxLogRecordHoldsEveryFieldAtItsOffset) {
  FaxLogRecord l = headed<FaxLogRecord>("5003");
  l.logType = kLogTypeReception;
  l.sendStatus = 2;
  l.faxTime = kStart;
  l.usageTime = 61;
  l.pages = 4;
  l.fileSize = 65536;
  l.faxNumber = "0123456789";
  l.logNumber = 5003;
  l.logFlags = kLogFlagMarkedForDeletion;

  std::vector<uint8_t> e = headedRecord(324, 515, "5003");
  plat::storeLe32(e, 154, 8);
  plat::storeLe32(e, 158, 2);
  putTime(e, 162, kStart);
  plat::storeLe32(e, 178, 61);
  plat::storeLe32(e, 182, 4);
  plat::storeLe32(e, 186, 65536);
  putText(e, 190, "0123456789");
  plat::storeLe32(e, 318, 5003);
  plat::storeLe16(e, 322, 1);

  expectRoundTrip(l, e, decodeLogRecord);
}

TEST(FaxRecords, TextsAreCutToTheirWidthAndOtherTypesOrShortRecordsAreRefused) {
  FaxJobRecord j;
  j.deviceKey = "LONGDEVICEKEY";
  j.email = std::string(300, 'e');
  const std::vector<uint8_t> bytes = encodeRecord(j);
  ASSERT_EQ(bytes.size(), kFaxJobRecordSize);
  const auto back = decodeJobRecord(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->deviceKey, "LONGDEV");
  EXPECT_EQ(back->email, std::string(255, 'e'));

  EXPECT_EQ(decodeJobRecord(std::span(bytes).first(793)).error(), plat::err::kInvalidData);
  EXPECT_EQ(decodeDocumentRecord(bytes).error(), plat::err::kInvalidData);  // too short and a job
  const std::vector<uint8_t> log = encodeRecord(FaxLogRecord{});
  EXPECT_EQ(decodeJobRecord(std::vector<uint8_t>(794, 0)).error(), plat::err::kInvalidData);  // type 0
  std::vector<uint8_t> logAsLarger = log;
  logAsLarger.resize(kFaxDocumentRecordSize, 0);  // what a read into the largest buffer gives
  EXPECT_TRUE(decodeLogRecord(logAsLarger));
  EXPECT_EQ(decodeDocumentRecord(logAsLarger).error(), plat::err::kInvalidData);
}

TEST(SvTime16, IsStoredFieldByFieldAndOrdersByDateAndTimeAlone) {
  const SvTime16 t{2047, 12, 31, 23, 59, 59, -7200, 1};
  const std::vector<uint8_t> bytes = encodeTime(t);
  const std::vector<uint8_t> expected{0xFF, 0x07, 12, 0, 31, 0, 23, 0, 59, 0, 59, 0, 0xE0, 0xE3, 1, 0};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(decodeTime(bytes), t);
  EXPECT_EQ(decodeTime(std::span(bytes).first(15)), SvTime16{});

  struct Case {
    SvTime16 earlier, later;
  } cases[] = {
      {{2047, 12, 31, 23, 59, 59, 0, 0}, {2048, 1, 1, 0, 0, 0, 0, 0}},
      {{2026, 3, 5, 9, 0, 0, 0, 0}, {2026, 3, 5, 10, 0, 0, 0, 0}},
      {{2026, 3, 5, 9, 59, 0, 0, 0}, {2026, 3, 5, 10, 0, 0, 0, 0}},
      {{2026, 2, 28, 12, 0, 0, 0, 0}, {2026, 3, 1, 0, 0, 0, 0, 0}},
      {{2026, 3, 5, 10, 0, 1, 0, 0}, {2026, 3, 5, 10, 0, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareTime(c.earlier, c.later), std::weak_ordering::less);
    EXPECT_EQ(compareTime(c.later, c.earlier), std::weak_ordering::greater);
  }
  const SvTime16 summer{2026, 7, 1, 8, 0, 0, -7200, 1};
  const SvTime16 winter{2026, 7, 1, 8, 0, 0, -3600, 0};
  EXPECT_EQ(compareTime(summer, winter), std::weak_ordering::equivalent);
  EXPECT_NE(summer, winter);
}

TEST(SvTime16, IsBuiltFromTheLocalTimeAndFromTheDevicesStartText) {
  const plat::LocalTime local{2026, 12, 0, 27, 14, 5, 9, 500, -60, true};
  const SvTime16 t = timeFromLocal(local);
  EXPECT_EQ(t, (SvTime16{2026, 12, 27, 14, 5, 9, -3600, 1}));
  const plat::LocalTime farWest{2026, 1, 0, 2, 3, 4, 5, 0, 600, false};  // 36000 s, cut to 16 bits
  EXPECT_EQ(timeFromLocal(farWest).biasSeconds, static_cast<int16_t>(36000));

  const auto start = timeFromDeviceText("2611301742", t);
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, (SvTime16{2026, 11, 30, 17, 42, 0, -3600, 1}));
  for (const char* bad : {"261130174", "26113017421", "26x1301742", "2613301742", "2611002400", "2611302460"})
    EXPECT_EQ(timeFromDeviceText(bad, t).error(), plat::err::kInvalidData) << bad;
}

TEST(FaxAttributes, EveryIdHasOneEntryWithTheTypeOfItsRecordField) {
  for (const Attribute& a : kAttributes)
    EXPECT_EQ(findAttribute(a.id), &a) << a.name;
  EXPECT_EQ(findAttribute(9999), nullptr);
  EXPECT_EQ(findAttribute(SVAID_SCH_TIME)->type, AttrType::Struct);
  EXPECT_EQ(findAttribute(SVAID_JOB_SEND_AS)->type, AttrType::Word);
  EXPECT_EQ(findAttribute(SVAID_DOC_ORIGIN)->type, AttrType::String);
  EXPECT_TRUE(isHostJobType(kJobTypeFax));
  EXPECT_FALSE(isHostJobType(kLogTypeReception));
}

}  // namespace
