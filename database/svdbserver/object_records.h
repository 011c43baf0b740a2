// The four object records (folder, document, fax job, fax-log entry) as lists of attribute
// fields, and the time stamp the server writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "svdb_fields.h"

namespace svdbserver {

// One field of an object record: where it lies, how wide it is, which attribute it holds.
struct RecordField {
  uint16_t offset;
  uint16_t width;
  uint32_t attribute;
  uint8_t type;  // 1 byte, 2 u16, 3 u32, 4 text, 5 structure
};

enum class RecordKind { Folder, Document, FaxJob, FaxLog, None };

RecordKind recordKind(uint16_t type);
// The fields of a kind's record in their order (the head first).
std::span<const RecordField> recordFields(RecordKind kind);
size_t recordSize(RecordKind kind);

// Offsets the operations look at directly.
inline constexpr size_t kNameOffset = svdb::object_record::kName.offset;
inline constexpr size_t kNameWidth = svdb::object_record::kName.width;
inline constexpr size_t kTimeOffset = svdb::object_record::kTime.offset;
inline constexpr size_t kDocumentPathOffset = svdb::object_record::kDocumentPath.offset;
inline constexpr size_t kDocumentPathWidth = svdb::object_record::kDocumentPath.width;

// The 16-byte time record, little-endian: year, month, day, hour, minute, second, the time
// zone's bias in seconds (cut to 16 bits), the daylight flag.
struct SvTime16 {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int16_t biasSeconds = 0;
  uint16_t daylight = 0;
};
SvTime16 nowLocal();
void encodeTime(const SvTime16& t, uint8_t out[16]);
SvTime16 decodeTime(const uint8_t in[16]);
// Orders two time stamps by their date and time fields, most significant first.
int compareTimes(const SvTime16& a, const SvTime16& b);

}  // namespace svdbserver
