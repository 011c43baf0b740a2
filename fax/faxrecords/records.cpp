// The typed records of the fax objects and SvTime16, written and read field by field.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "fax_records.h"
#include "plat/bytes.h"

namespace svfax {

namespace {

// Turns the fax records and their times into fixed-width little-endian bytes and back. Each record
// starts with the same header, written by putHeader and read by startDecoding, and continues with
// its own fields. No offsets are stored for those fields: position follows from the order of the
// calls, so an encoder and its decoder must list the same fields with the same widths in the same
// order. Decoders check size and type before reading any field, and the reader's state once more
// at the end.
constexpr size_t kKeyWidth = 8;
constexpr size_t kNameWidth = 128;
constexpr size_t kPathWidth = 260;
constexpr size_t kLongTextWidth = 256;
// The type follows the 8-byte key and the 16-byte time: 8 + 16 = 24. It must move if either width
// changes.
constexpr size_t kTypeOffset = 24;

// One byte is kept for the terminator, and the rest is zero-filled so that the field always takes
// its full width. With width 8, "ABCDEFGHIJ" becomes "ABCDEFG" and one zero, while "AB" gets six
// zeros. A width of 0 would wrap in width - 1.
void putText(plat::ByteWriter& w, std::string_view text, size_t width) {
  const size_t n = std::min(text.size(), width - 1);
  w.text(text.substr(0, n)).zeros(width - n);
}

// The whole width is consumed even when the text is shorter, which leaves the reader at the next
// field. A field with no zero byte is taken in full rather than read past its end.
std::string getText(plat::ByteReader& r, size_t width) {
  const std::span<const uint8_t> field = r.take(width);
  const char* p = reinterpret_cast<const char*>(field.data());
  return std::string(p, strnlen(p, field.size()));
}

void putTime(plat::ByteWriter& w, const SvTime16& t) {
  w.le16(t.year).le16(t.month).le16(t.day).le16(t.hour).le16(t.minute).le16(t.second);
  // The signed bias travels as its 16-bit pattern, -3600 as 0xF1F0, and getTime casts it back.
  w.le16(static_cast<uint16_t>(t.biasSeconds)).le16(t.daylight);
}

SvTime16 getTime(plat::ByteReader& r) {
  SvTime16 t;
  t.year = r.le16();
  t.month = r.le16();
  t.day = r.le16();
  t.hour = r.le16();
  t.minute = r.le16();
  t.second = r.le16();
  t.biasSeconds = static_cast<int16_t>(r.le16());
  t.daylight = r.le16();
  return t;
}

// The header every record starts with: device key, creation time, type, name.
template <class R>
void putHeader(plat::ByteWriter& w, const R& r) {
  // The header takes 8 + 16 + 2 + 128 = 154 bytes, so each record's own fields begin at offset
  // 154.
  putText(w, r.deviceKey, kKeyWidth);
  putTime(w, r.created);
  w.le16(r.type);
  putText(w, r.name, kNameWidth);
}

template <class R>
plat::Result<R> startDecoding(plat::ByteReader& r, std::span<const uint8_t> bytes, size_t size, uint16_t type) {
  // The size test must stand first, as it guards the look at the type at offset 24. Longer input
  // is accepted because readRecord hands over the largest record's size for each type. The look
  // does not advance the reader, so the type is read again below in its turn.
  if (bytes.size() < size || plat::loadLe16(bytes, kTypeOffset) != type)
    return plat::fail(plat::err::kInvalidData);
  R out;
  out.deviceKey = getText(r, kKeyWidth);
  out.created = getTime(r);
  out.type = r.le16();
  out.name = getText(r, kNameWidth);
  return out;
}

}  // namespace

// Points into the constant table, so the caller neither frees the entry nor needs to copy it.
const Attribute* findAttribute(uint32_t id) {
  for (const Attribute& a : kAttributes)
    if (a.id == id)
      return &a;
  return nullptr;
}

std::vector<uint8_t> encodeTime(const SvTime16& time) {
  std::vector<uint8_t> out;
  plat::ByteWriter w(out);
  putTime(w, time);
  return out;
}

// Bytes beyond 16 are ignored. A short input gives an all-zero time instead of one filled halfway.
SvTime16 decodeTime(std::span<const uint8_t> bytes) {
  plat::ByteReader r(bytes.first(std::min(bytes.size(), kSvTime16Size)));
  const SvTime16 t = getTime(r);
  return r.ok() ? t : SvTime16{};
}

SvTime16 timeFromLocal(const plat::LocalTime& local) {
  SvTime16 t;
  t.year = local.year;
  t.month = local.month;
  t.day = local.day;
  t.hour = local.hour;
  t.minute = local.minute;
  t.second = local.second;
  // The bias keeps only its low 16 bits: 480 minutes gives 28800, while 600 minutes gives 36000,
  // stored as -29536.
  t.biasSeconds = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(local.biasMinutes * 60)));
  t.daylight = local.daylightRule ? 1 : 0;
  return t;
}

SvTime16 timeNow() { return timeFromLocal(plat::Clock::instance().localTime()); }

// The text's own year is checked for being digits but not used. With now in 2025, "2403151230"
// becomes 15 March 2025, 12:30:00.
plat::Result<SvTime16> timeFromDeviceText(std::string_view text, const SvTime16& now) {
  if (text.size() != 10 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return plat::fail(plat::err::kInvalidData);
  // Relies on the length and digit test above: two(8) reads positions 8 and 9, the last of the
  // ten.
  auto two = [&](size_t at) { return static_cast<uint16_t>((text[at] - '0') * 10 + (text[at + 1] - '0')); };
  SvTime16 t = now;
  t.month = two(2);
  t.day = two(4);
  t.hour = two(6);
  t.minute = two(8);
  t.second = 0;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59)
    return plat::fail(plat::err::kInvalidData);
  return t;
}

std::weak_ordering compareTime(const SvTime16& a, const SvTime16& b) {
  // The key holds references into a and b, so nothing is copied; the first differing field
  // decides, from the year down.
  const auto key = [](const SvTime16& t) { return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second); };
  const std::strong_ordering o = key(a) <=> key(b);
  return o;
}

// Fields are packed without padding, for instance a 32-bit state at offset 154, so the struct's
// memory could not be copied out as it is. The type is written as the record holds it; a wrong one
// shows only when decoding refuses it.
std::vector<uint8_t> encodeRecord(const FaxJobRecord& j) {
  std::vector<uint8_t> out;
  out.reserve(kFaxJobRecordSize);
  plat::ByteWriter w(out);
  putHeader(w, j);
  w.le32(j.state).le32(j.retries);
  putTime(w, j.due);
  w.le32(j.jobType).le32(j.sendStatus).le32(j.flags).le32(j.requiredAction).le32(j.abortion).le32(j.result);
  w.le32(j.pageCount).le32(j.reserved1).le32(j.docPages).le32(j.fileSize).le32(j.colorType).le32(j.resolution);
  w.le16(j.reserved2).le32(j.cover).le32(j.document);
  putText(w, j.faxNumber, kNameWidth);
  w.le16(j.sendAs);
  putText(w, j.company, kNameWidth);
  putText(w, j.email, kLongTextWidth);
  w.le32(j.activityId);
  putTime(w, j.startTime);
  w.le32(j.usageTime).le32(j.deviceResult);
  putTime(w, j.stateTime);
  return out;
}

plat::Result<FaxJobRecord> decodeJobRecord(std::span<const uint8_t> bytes) {
  plat::ByteReader r(bytes);
  FaxJobRecord j = SV_TRY(startDecoding<FaxJobRecord>(r, bytes, kFaxJobRecordSize, kTypeFaxJob));
  j.state = r.le32();
  j.retries = r.le32();
  j.due = getTime(r);
  j.jobType = r.le32();
  j.sendStatus = r.le32();
  j.flags = r.le32();
  j.requiredAction = r.le32();
  j.abortion = r.le32();
  j.result = r.le32();
  j.pageCount = r.le32();
  j.reserved1 = r.le32();
  j.docPages = r.le32();
  j.fileSize = r.le32();
  j.colorType = r.le32();
  j.resolution = r.le32();
  j.reserved2 = r.le16();
  j.cover = r.le32();
  j.document = r.le32();
  j.faxNumber = getText(r, kNameWidth);
  j.sendAs = r.le16();
  j.company = getText(r, kNameWidth);
  j.email = getText(r, kLongTextWidth);
  j.activityId = r.le32();
  j.startTime = getTime(r);
  j.usageTime = r.le32();
  j.deviceResult = r.le32();
  j.stateTime = getTime(r);
  // The size test already covers the 794 bytes; this catches reads that ran past the end of the
  // input.
  if (!r.ok())
    return plat::fail(plat::err::kInvalidData);
  return j;
}

std::vector<uint8_t> encodeRecord(const FaxDocumentRecord& d) {
  std::vector<uint8_t> out;
  out.reserve(kFaxDocumentRecordSize);
  plat::ByteWriter w(out);
  putHeader(w, d);
  // The only field of 260 bytes; it fills offsets 154 to 413, and sendStatus follows at 414.
  putText(w, d.file, kPathWidth);
  w.le32(d.sendStatus);
  putText(w, d.remoteId, kNameWidth);
  putText(w, d.faxNumber, kNameWidth);
  w.le32(d.pageCount).le32(d.fileSize);
  putTime(w, d.faxTime);
  w.le32(d.usageTime).le32(d.refCount);
  putText(w, d.origin, kLongTextWidth);
  putText(w, d.comment, kLongTextWidth);
  w.le16(d.direction).le32(d.reserved).le32(d.logNumber);
  return out;
}

// This is the largest record, so it uses up the buffer of readRecord exactly.
plat::Result<FaxDocumentRecord> decodeDocumentRecord(std::span<const uint8_t> bytes) {
  plat::ByteReader r(bytes);
  FaxDocumentRecord d = SV_TRY(startDecoding<FaxDocumentRecord>(r, bytes, kFaxDocumentRecordSize, kTypeDocument));
  d.file = getText(r, kPathWidth);
  d.sendStatus = r.le32();
  d.remoteId = getText(r, kNameWidth);
  d.faxNumber = getText(r, kNameWidth);
  d.pageCount = r.le32();
  d.fileSize = r.le32();
  d.faxTime = getTime(r);
  d.usageTime = r.le32();
  d.refCount = r.le32();
  d.origin = getText(r, kLongTextWidth);
  d.comment = getText(r, kLongTextWidth);
  d.direction = r.le16();
  d.reserved = r.le32();
  d.logNumber = r.le32();
  if (!r.ok())
    return plat::fail(plat::err::kInvalidData);
  return d;
}

std::vector<uint8_t> encodeRecord(const FaxLogRecord& l) {
  std::vector<uint8_t> out;
  out.reserve(kFaxLogRecordSize);
  plat::ByteWriter w(out);
  putHeader(w, l);
  w.le32(l.logType).le32(l.sendStatus);
  putTime(w, l.faxTime);
  w.le32(l.usageTime).le32(l.pages).le32(l.fileSize);
  putText(w, l.faxNumber, kNameWidth);
  // A 32-bit number at 318 and 16 flag bits at 322 close the record at 324 bytes.
  w.le32(l.logNumber).le16(l.logFlags);
  return out;
}

// Of the 1228 bytes readRecord supplies, the last 904 are left unread here.
plat::Result<FaxLogRecord> decodeLogRecord(std::span<const uint8_t> bytes) {
  plat::ByteReader r(bytes);
  FaxLogRecord l = SV_TRY(startDecoding<FaxLogRecord>(r, bytes, kFaxLogRecordSize, kTypeFaxLog));
  l.logType = r.le32();
  l.sendStatus = r.le32();
  l.faxTime = getTime(r);
  l.usageTime = r.le32();
  l.pages = r.le32();
  l.fileSize = r.le32();
  l.faxNumber = getText(r, kNameWidth);
  l.logNumber = r.le32();
  l.logFlags = r.le16();
  if (!r.ok())
    return plat::fail(plat::err::kInvalidData);
  return l;
}

}  // namespace svfax
