// The messages between the device server's clients and its request server: the 16-byte header
// SvsRequestHdr, the request types with their minimum lengths, the reply lengths and statuses,
// and the attribute record SvsAttrRecord. All fields are little-endian and are read and written
// field by field. Every message is the payload of one session-layer frame on a connection to the
// network service "Sorvana Object API".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "plat/bytes.h"

namespace svs {

inline constexpr char kObjectServiceName[] = "Sorvana Object API";
inline constexpr uint16_t kRequestMagic = 0x4350;
inline constexpr size_t kHeaderLength = 16;

// Request types.
inline constexpr uint16_t SVREQ_OPEN_OBJECT = 3;
inline constexpr uint16_t SVREQ_CLOSE_OBJECT = 4;
inline constexpr uint16_t SVREQ_WRITE_ATTRIBUTE = 5;
inline constexpr uint16_t SVREQ_READ_ATTRIBUTE = 6;
inline constexpr uint16_t SVREQ_WRITE_DATA = 10;
inline constexpr uint16_t SVREQ_READ_DATA = 11;
inline constexpr uint16_t SVREQ_GET_SERVER_INFO = 24;
inline constexpr uint16_t SVREQ_ABORT_DATA = 43;
inline constexpr uint16_t SVREQ_QUERY_STATUS = 44;
inline constexpr uint16_t SVREQ_EVENT_FUNC = 45;

// Reply statuses of the request server itself (1 to 51 are the objects' MFDERR_ codes).
inline constexpr uint16_t SVREQERR_UNKNOWN_REQUEST = 0x8001;
inline constexpr uint16_t SVREQERR_NO_MEMORY = 0x8003;
inline constexpr uint16_t SVREQERR_NO_HANDLE = 0x8004;
inline constexpr uint16_t SVREQERR_NOS_FAILURE = 0x8005;
inline constexpr uint16_t SVREQERR_BAD_HANDLE = 0x8007;
inline constexpr uint16_t SVREQERR_SHORT_REQUEST = 0x8008;
inline constexpr uint16_t SVREQERR_BAD_SERVER_INDEX = 0x8013;

// ---------------------------------------------------------------------------------------------
// Byte layout, little-endian, read and written field by field through the tables below.
//
// Header (16 bytes), first in every request and reply:
//   0  u16  total length of the message
//   2  u16  magic 4350h
//   4  u8   reserved
//   5  u8   flags: bit 0 more data follows (never set by this server)
//   6  u16  reserved
//   8  u16  request id, echoed by the reply
//   10 u32  the requester's address
//   14 u16  the request type in a request, the status in a reply
//
// Bodies from offset 16, request and reply of each type:
//   open object          request: u16 object type, the device name to the end (at most 127)
//                        reply:   u32 handle, u16 device type
//   close, abort, query  request: u32 handle (abort: one byte of data follows)
//                        query status reply: u16 job status, u16 job error
//   write/read attribute request: u32 handle, u16 record count, u16 reserved, u16 list length,
//                                 the list of attribute records
//                        read reply: u16 reserved, u16 list length, the list
//   write data           request: u32 handle, u16 length, u32 flag, the data
//                        reply:   u16 bytes taken
//   read data            request: u32 handle, u16 the most bytes wanted
//                        reply:   u16 flags, u16 length, the data
//   server information   request: u16 server index (0: this host)
//                        reply:   the 66-byte server record, or this host's 48-byte name
//   event function       request: u32 handle, u16 function, u32 first value, u32 second value
//
// Attribute record: u8 value type, u16 value length, u16 attribute id, then the value.
// ---------------------------------------------------------------------------------------------

inline constexpr size_t kServerRecordLength = 66;
inline constexpr size_t kHostNameLength = 48;
inline constexpr size_t kMaxDeviceName = 127;

namespace header {
inline constexpr plat::Field kTotalLength = plat::field::le16(0);
inline constexpr plat::Field kMagic = plat::field::le16(2);
inline constexpr plat::Field kReserved1 = plat::field::u8(4);
inline constexpr plat::Field kFlags = plat::field::u8(5);
inline constexpr plat::Field kReserved2 = plat::field::le16(6);
inline constexpr plat::Field kRequestId = plat::field::le16(8);
inline constexpr plat::Field kRequesterAddress = plat::field::le32(10);
inline constexpr plat::Field kTypeOrStatus = plat::field::le16(14);
}  // namespace header

// Every type that names an object: close, attributes, data, status, abort and event function.
namespace object_request {
inline constexpr plat::Field kHandle = plat::field::le32(16);
}

namespace open_request {
inline constexpr plat::Field kObjectType = plat::field::le16(16);
inline constexpr size_t kDeviceName = 18;  // the name runs to the end of the request
}  // namespace open_request

namespace open_reply {
inline constexpr plat::Field kHandle = plat::field::le32(16);
inline constexpr plat::Field kDeviceType = plat::field::le16(20);
}  // namespace open_reply

namespace attribute_request {
inline constexpr plat::Field kRecordCount = plat::field::le16(20);
inline constexpr plat::Field kReserved = plat::field::le16(22);
inline constexpr plat::Field kListLength = plat::field::le16(24);
inline constexpr size_t kList = 26;
}  // namespace attribute_request

namespace read_attribute_reply {
inline constexpr plat::Field kListLength = plat::field::le16(18);
inline constexpr size_t kList = 20;
}  // namespace read_attribute_reply

namespace write_data_request {
inline constexpr plat::Field kLength = plat::field::le16(20);
inline constexpr plat::Field kFlag = plat::field::le32(22);
inline constexpr size_t kData = 26;
}  // namespace write_data_request

namespace write_data_reply {
inline constexpr plat::Field kTaken = plat::field::le16(16);
}

namespace read_data_request {
inline constexpr plat::Field kMaximum = plat::field::le16(20);
}

namespace read_data_reply {
inline constexpr plat::Field kFlags = plat::field::le16(16);
inline constexpr plat::Field kLength = plat::field::le16(18);
inline constexpr size_t kData = 20;
}  // namespace read_data_reply

namespace query_status_reply {
inline constexpr plat::Field kJobStatus = plat::field::le16(16);
inline constexpr plat::Field kJobError = plat::field::le16(18);
}  // namespace query_status_reply

namespace server_info_request {
inline constexpr plat::Field kIndex = plat::field::le16(16);
}

namespace server_info_reply {
inline constexpr plat::Field kServerRecord = plat::field::bytes(16, kServerRecordLength);
inline constexpr plat::Field kHostName = plat::field::text(16, kHostNameLength);
}  // namespace server_info_reply

namespace event_request {
inline constexpr plat::Field kFunction = plat::field::le16(20);
inline constexpr plat::Field kFirst = plat::field::le32(22);
inline constexpr plat::Field kSecond = plat::field::le32(26);
}  // namespace event_request

namespace attr_record {
inline constexpr plat::Field kValueType = plat::field::u8(0);
inline constexpr plat::Field kLength = plat::field::le16(1);
inline constexpr plat::Field kId = plat::field::le16(3);
inline constexpr size_t kHeadLength = 5;
}  // namespace attr_record

// A field of the body as it lies in a body laid out without the header before it.
constexpr plat::Field inBody(plat::Field f) {
  return {static_cast<uint32_t>(f.offset - kHeaderLength), f.width, f.kind};
}
constexpr size_t inBody(size_t offset) { return offset - kHeaderLength; }

// Reply lengths (read attribute and read data add their list or data).

inline constexpr uint16_t kOpenReplyLength = open_reply::kDeviceType.end();
inline constexpr uint16_t kWriteAttrReplyLength = 20;
inline constexpr uint16_t kReadAttrReplyLength = read_attribute_reply::kList;
inline constexpr uint16_t kWriteDataReplyLength = write_data_reply::kTaken.end();
inline constexpr uint16_t kReadDataReplyLength = read_data_reply::kData;
inline constexpr uint16_t kServerInfoReplyLength = server_info_reply::kServerRecord.end();
inline constexpr uint16_t kQueryStatusReplyLength = query_status_reply::kJobError.end();
inline constexpr uint16_t kPlainReplyLength = kHeaderLength;

// The request types: each one's trace name and the shortest request the server accepts, the
// fixed part that its client sends before any list, data or name.
struct RequestSpec {
  uint16_t type;
  const char* name;
  uint16_t minimumLength;
};

inline constexpr RequestSpec kRequests[] = {
    {.type = SVREQ_OPEN_OBJECT, .name = "SVREQ_OPEN_OBJECT", .minimumLength = open_request::kDeviceName},
    {.type = SVREQ_CLOSE_OBJECT, .name = "SVREQ_CLOSE_OBJECT", .minimumLength = object_request::kHandle.end()},
    {.type = SVREQ_WRITE_ATTRIBUTE, .name = "SVREQ_WRITE_ATTRIBUTE", .minimumLength = attribute_request::kList},
    {.type = SVREQ_READ_ATTRIBUTE, .name = "SVREQ_READ_ATTRIBUTE", .minimumLength = attribute_request::kList},
    {.type = SVREQ_WRITE_DATA, .name = "SVREQ_WRITE_DATA", .minimumLength = write_data_request::kData},
    {.type = SVREQ_READ_DATA, .name = "SVREQ_READ_DATA", .minimumLength = read_data_request::kMaximum.end()},
    {.type = SVREQ_GET_SERVER_INFO,
     .name = "SVREQ_GET_SERVER_INFO",
     .minimumLength = server_info_request::kIndex.end()},
    {.type = SVREQ_ABORT_DATA, .name = "SVREQ_ABORT_DATA", .minimumLength = object_request::kHandle.end()},
    {.type = SVREQ_QUERY_STATUS, .name = "SVREQ_QUERY_STATUS", .minimumLength = object_request::kHandle.end()},
    {.type = SVREQ_EVENT_FUNC, .name = "SVREQ_EVENT_FUNC", .minimumLength = event_request::kSecond.end()},
};

constexpr const RequestSpec* findRequest(uint16_t type) {
  for (const RequestSpec& r : kRequests)
    if (r.type == type)
      return &r;
  return nullptr;
}

// The shortest request of a type the server accepts; nullopt for a type it does not know.
constexpr std::optional<uint16_t> minimumRequestLength(uint16_t type) {
  const RequestSpec* r = findRequest(type);
  return r ? std::optional<uint16_t>(r->minimumLength) : std::nullopt;
}

// The trace name of a request type ("SVREQ_OPEN_OBJECT"), or null for an unknown one.
constexpr const char* requestName(uint16_t type) {
  const RequestSpec* r = findRequest(type);
  return r ? r->name : nullptr;
}

// The header first in every request and reply. `typeOrStatus` is the request type in a request
// and the status in a reply; `flags` bit 0 (more data follows) is never set by this server.
struct SvsRequestHdr {
  uint16_t totalLength = 0;
  uint16_t magic = kRequestMagic;
  uint8_t reserved1 = 0;
  uint8_t flags = 0;
  uint16_t reserved2 = 0;
  uint16_t requestId = 0;
  uint32_t requesterAddress = 0;
  uint16_t typeOrStatus = 0;

  // The header at the start of `bytes`; nullopt when fewer than 16 bytes are given.
  static std::optional<SvsRequestHdr> read(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHeaderLength)
      return std::nullopt;
    SvsRequestHdr h;
    h.totalLength = static_cast<uint16_t>(plat::readField(bytes, header::kTotalLength));
    h.magic = static_cast<uint16_t>(plat::readField(bytes, header::kMagic));
    h.reserved1 = static_cast<uint8_t>(plat::readField(bytes, header::kReserved1));
    h.flags = static_cast<uint8_t>(plat::readField(bytes, header::kFlags));
    h.reserved2 = static_cast<uint16_t>(plat::readField(bytes, header::kReserved2));
    h.requestId = static_cast<uint16_t>(plat::readField(bytes, header::kRequestId));
    h.requesterAddress = plat::readField(bytes, header::kRequesterAddress);
    h.typeOrStatus = static_cast<uint16_t>(plat::readField(bytes, header::kTypeOrStatus));
    return h;
  }
  // Writes the header over the first 16 bytes of `out` (which holds at least 16).
  void write(std::span<uint8_t> out) const {
    plat::writeField(out, header::kTotalLength, totalLength);
    plat::writeField(out, header::kMagic, magic);
    plat::writeField(out, header::kReserved1, reserved1);
    plat::writeField(out, header::kFlags, flags);
    plat::writeField(out, header::kReserved2, reserved2);
    plat::writeField(out, header::kRequestId, requestId);
    plat::writeField(out, header::kRequesterAddress, requesterAddress);
    plat::writeField(out, header::kTypeOrStatus, typeOrStatus);
  }
};

// One record of an attribute list: value type, value length, attribute id, then the value.
struct SvsAttrRecord {
  static constexpr size_t kHeadLength = attr_record::kHeadLength;
  uint8_t valueType = 0;
  uint16_t length = 0;
  uint16_t id = 0;

  // The record at `offset` of `list`, whose value must lie inside it; nullopt otherwise.
  static std::optional<SvsAttrRecord> read(std::span<const uint8_t> list, size_t offset) {
    if (offset > list.size() || list.size() - offset < kHeadLength)
      return std::nullopt;
    const auto head = list.subspan(offset, kHeadLength);
    SvsAttrRecord r{static_cast<uint8_t>(plat::readField(head, attr_record::kValueType)),
                    static_cast<uint16_t>(plat::readField(head, attr_record::kLength)),
                    static_cast<uint16_t>(plat::readField(head, attr_record::kId))};
    if (list.size() - offset - kHeadLength < r.length)
      return std::nullopt;
    return r;
  }
  // Writes the record's head over the first 5 bytes of `out`.
  void writeHead(std::span<uint8_t> out) const {
    plat::writeField(out, attr_record::kValueType, valueType);
    plat::writeField(out, attr_record::kLength, length);
    plat::writeField(out, attr_record::kId, id);
  }
  // Appends the record and its value (`value` holds `length` bytes, or is empty for zeros).
  void append(plat::ByteWriter& out, std::span<const uint8_t> value = {}) const {
    uint8_t head[kHeadLength];
    writeHead(head);
    out.bytes(head);
    if (value.empty())
      out.zeros(length);
    else
      out.bytes(value.first(length));
  }
};

// The bytes that `count` records take at the start of `list`, each 5 + its length; nullopt when
// a record reaches beyond the list.
constexpr std::optional<size_t> attrListExtent(std::span<const uint8_t> list, uint16_t count) {
  size_t offset = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (list.size() - offset < SvsAttrRecord::kHeadLength)
      return std::nullopt;
    const size_t length = plat::readField(list.subspan(offset), attr_record::kLength);
    if (list.size() - offset - SvsAttrRecord::kHeadLength < length)
      return std::nullopt;
    offset += SvsAttrRecord::kHeadLength + length;
  }
  return offset;
}

}  // namespace svs
