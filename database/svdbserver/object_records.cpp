// The field tables of the object records and the time stamp.
#include "object_records.h"

#include <tuple>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "svdb_record.h"

namespace svdbserver {
namespace {

// The same numbering as RecordField::type. kText is the one that changes handling: text is written
// up to its terminator, and read one byte short of its width so that the zeroed record keeps a
// final zero.
constexpr uint8_t kWord = 2, kDword = 3, kText = 4, kStruct = 5;

// The head every record starts with: device key, time stamp, type and name.
constexpr RecordField head(plat::Field f, uint32_t attribute, uint8_t type) {
  return {static_cast<uint16_t>(f.offset), static_cast<uint16_t>(f.width), attribute, type};
}
// A macro because the four entries must expand inside each array's initializer.
#define HEAD                                                                                           \
  head(svdb::object_record::kDeviceKey, 1000, kText), head(svdb::object_record::kTime, 1003, kStruct), \
      head(svdb::object_record::kType, 1002, kWord), head(svdb::object_record::kName, 1001, kText)

constexpr RecordField kFolder[] = {HEAD};

// Rows are offset, width, attribute, type. They resume at 414, not at 154 as in the fax tables;
// readRecord clears its buffer first, so bytes that no row covers come back zero.
constexpr RecordField kDocument[] = {
    HEAD,
    {414, 4, 1204, kDword},
    {418, 128, 1300, kText},
    {546, 128, 1301, kText},
    {674, 4, 1100, kDword},
    {678, 4, 1101, kDword},
    {682, 16, 1308, kStruct},
    {698, 4, 1306, kDword},
    {702, 4, 1400, kDword},
    {706, 256, 1401, kText},
    {962, 256, 1402, kText},
    {1218, 2, 1403, kWord},
    {1220, 4, 1404, kDword},
    {1224, 4, 1405, kDword},
};

// Fields are packed without padding: the word at 226 is followed by a dword at 228. An attribute's
// offset depends on the kind: 1204 lies at 182 here, at 158 in a fax log and at 414 in a document.
constexpr RecordField kFaxJob[] = {
    HEAD,
    {154, 4, 200, kDword},
    {158, 4, 201, kDword},
    {162, 16, 202, kStruct},
    {178, 4, 1201, kDword},
    {182, 4, 1204, kDword},
    {186, 4, 1202, kDword},
    {190, 4, 1203, kDword},
    {194, 4, 1206, kDword},
    {198, 4, 1205, kDword},
    {202, 4, 1100, kDword},
    {206, 4, 1207, kDword},
    {210, 4, 1208, kDword},
    {214, 4, 1101, kDword},
    {218, 4, 1304, kDword},
    {222, 4, 1314, kDword},
    {226, 2, 1305, kWord},
    {228, 4, 1310, kDword},
    {232, 4, 1309, kDword},
    {236, 128, 1301, kText},
    {364, 2, 1311, kWord},
    {366, 128, 1312, kText},
    {494, 256, 1313, kText},
    {750, 4, 1209, kDword},
    {754, 16, 1210, kStruct},
    {770, 4, 1211, kDword},
    {774, 4, 1212, kDword},
    {778, 16, 1213, kStruct},
};

constexpr RecordField kFaxLog[] = {
    HEAD,
    {154, 4, 1201, kDword},
    {158, 4, 1204, kDword},
    {162, 16, 1308, kStruct},
    {178, 4, 1306, kDword},
    {182, 4, 1100, kDword},
    {186, 4, 1101, kDword},
    {190, 128, 1301, kText},
    {318, 4, 1500, kDword},
    {322, 2, 1501, kWord},
};

#undef HEAD

}  // namespace

RecordKind recordKind(uint16_t type) {
  // Tested before the exact types, so the folder bit wins whatever other bits are set.
  if (type & svdb::kTypeFolderBit)
    return RecordKind::Folder;
  switch (type) {
    case svdb::kTypeDocument:
      return RecordKind::Document;
    case svdb::kTypeFaxJob:
      return RecordKind::FaxJob;
    case svdb::kTypeFaxLog:
      return RecordKind::FaxLog;
    default:
      return RecordKind::None;
  }
}

// The spans point at constant tables of static storage, so callers may keep them.
std::span<const RecordField> recordFields(RecordKind kind) {
  switch (kind) {
    case RecordKind::Folder:
      return kFolder;
    case RecordKind::Document:
      return kDocument;
    case RecordKind::FaxJob:
      return kFaxJob;
    case RecordKind::FaxLog:
      return kFaxLog;
    case RecordKind::None:
      return {};
  }
  return {};
}

// Must reach the end of the kind's last row (1228 for a document, 1224 + 4), because writeRecord
// checks a record against this size alone before it reads the fields.
size_t recordSize(RecordKind kind) {
  switch (kind) {
    case RecordKind::Folder:
      return svdb::kFolderRecordSize;
    case RecordKind::Document:
      return svdb::kDocumentRecordSize;
    case RecordKind::FaxJob:
      return svdb::kFaxJobRecordSize;
    case RecordKind::FaxLog:
      return svdb::kFaxLogRecordSize;
    case RecordKind::None:
      return 0;
  }
  return 0;
}

SvTime16 nowLocal() {
  plat::LocalTime lt = plat::Clock::instance().localTime();
  SvTime16 t;
  t.year = lt.year;
  t.month = lt.month;
  t.day = lt.day;
  t.hour = lt.hour;
  t.minute = lt.minute;
  t.second = lt.second;
  // Wraps beyond 16 bits: 600 minutes give 36000 seconds, stored as -29536.
  t.biasSeconds = static_cast<int16_t>(static_cast<uint16_t>(lt.biasMinutes * 60));
  t.daylight = lt.daylightRule ? 1 : 0;
  return t;
}

void encodeTime(const SvTime16& t, uint8_t out[16]) {
  const uint16_t v[8] = {t.year,    t.month, t.day, t.hour, t.minute, t.second, static_cast<uint16_t>(t.biasSeconds),
                         t.daylight};
  // Fixes the byte order whatever the host's: year 2024 (0x07E8) becomes E8 07.
  for (int i = 0; i < 8; ++i)
    plat::storeLe16(out + 2 * i, v[i]);
}

SvTime16 decodeTime(const uint8_t in[16]) {
  uint16_t v[8];
  for (int i = 0; i < 8; ++i)
    v[i] = plat::loadLe16(in + 2 * i);
  // Filled by position, so this order must match SvTime16's members and encodeTime.
  return SvTime16{v[0], v[1], v[2], v[3], v[4], v[5], static_cast<int16_t>(v[6]), v[7]};
}

int compareTimes(const SvTime16& a, const SvTime16& b) {
  // Bias and daylight are left out: stamps from different zones compare by local clock reading,
  // and may be equal here though their bytes differ.
  auto key = [](const SvTime16& t) { return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second); };
  if (key(a) < key(b))
    return -1;
  return key(b) < key(a) ? 1 : 0;
}

}  // namespace svdbserver
