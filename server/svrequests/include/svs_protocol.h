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

// Reply lengths (read attribute and read data add their list or data).
inline constexpr uint16_t kOpenReplyLength = 22;
inline constexpr uint16_t kWriteAttrReplyLength = 20;
inline constexpr uint16_t kReadAttrReplyLength = 20;
inline constexpr uint16_t kWriteDataReplyLength = 18;
inline constexpr uint16_t kReadDataReplyLength = 20;
inline constexpr uint16_t kServerInfoReplyLength = 82;
inline constexpr uint16_t kQueryStatusReplyLength = 20;
inline constexpr uint16_t kPlainReplyLength = 16;
inline constexpr size_t kServerRecordLength = 66;
inline constexpr size_t kHostNameLength = 48;
inline constexpr size_t kMaxDeviceName = 127;

// Body offsets.
inline constexpr size_t kOffHandle = 16;       // u32, every type that names an object
inline constexpr size_t kOffObjectType = 16;   // open: u16
inline constexpr size_t kOffDeviceName = 18;   // open: up to the end of the request
inline constexpr size_t kOffRecordCount = 20;  // attributes: u16
inline constexpr size_t kOffListLength = 24;   // attributes: u16
inline constexpr size_t kOffList = 26;
inline constexpr size_t kOffDataLength = 20;  // write data: u16; read data: the maximum
inline constexpr size_t kOffDataFlag = 22;    // write data: u32
inline constexpr size_t kOffData = 26;
inline constexpr size_t kOffServerIndex = 16;    // server information: u16
inline constexpr size_t kOffEventFunction = 20;  // event function: u16, then two u32
inline constexpr size_t kOffEventFirst = 22;
inline constexpr size_t kOffEventSecond = 26;

// The shortest request of a type the server accepts; nullopt for a type it does not know.
constexpr std::optional<uint16_t> minimumRequestLength(uint16_t type) {
  switch (type) {
    case SVREQ_OPEN_OBJECT:
    case SVREQ_GET_SERVER_INFO:
      return 18;
    case SVREQ_CLOSE_OBJECT:
    case SVREQ_ABORT_DATA:
    case SVREQ_QUERY_STATUS:
      return 20;
    case SVREQ_READ_DATA:
      return 22;
    case SVREQ_WRITE_ATTRIBUTE:
    case SVREQ_READ_ATTRIBUTE:
    case SVREQ_WRITE_DATA:
      return 26;
    case SVREQ_EVENT_FUNC:
      return 30;
    default:
      return std::nullopt;
  }
}

// The trace name of a request type ("SVREQ_OPEN_OBJECT"), or null for an unknown one.
constexpr const char* requestName(uint16_t type) {
  switch (type) {
    case SVREQ_OPEN_OBJECT:
      return "SVREQ_OPEN_OBJECT";
    case SVREQ_CLOSE_OBJECT:
      return "SVREQ_CLOSE_OBJECT";
    case SVREQ_WRITE_ATTRIBUTE:
      return "SVREQ_WRITE_ATTRIBUTE";
    case SVREQ_READ_ATTRIBUTE:
      return "SVREQ_READ_ATTRIBUTE";
    case SVREQ_WRITE_DATA:
      return "SVREQ_WRITE_DATA";
    case SVREQ_READ_DATA:
      return "SVREQ_READ_DATA";
    case SVREQ_GET_SERVER_INFO:
      return "SVREQ_GET_SERVER_INFO";
    case SVREQ_ABORT_DATA:
      return "SVREQ_ABORT_DATA";
    case SVREQ_QUERY_STATUS:
      return "SVREQ_QUERY_STATUS";
    case SVREQ_EVENT_FUNC:
      return "SVREQ_EVENT_FUNC";
    default:
      return nullptr;
  }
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
    const uint8_t* p = bytes.data();
    SvsRequestHdr h;
    h.totalLength = plat::loadLe16(p);
    h.magic = plat::loadLe16(p + 2);
    h.reserved1 = p[4];
    h.flags = p[5];
    h.reserved2 = plat::loadLe16(p + 6);
    h.requestId = plat::loadLe16(p + 8);
    h.requesterAddress = plat::loadLe32(p + 10);
    h.typeOrStatus = plat::loadLe16(p + 14);
    return h;
  }
  // Writes the header over the first 16 bytes of `out` (which holds at least 16).
  void write(std::span<uint8_t> out) const {
    uint8_t* p = out.data();
    plat::storeLe16(p, totalLength);
    plat::storeLe16(p + 2, magic);
    p[4] = reserved1;
    p[5] = flags;
    plat::storeLe16(p + 6, reserved2);
    plat::storeLe16(p + 8, requestId);
    plat::storeLe32(p + 10, requesterAddress);
    plat::storeLe16(p + 14, typeOrStatus);
  }
};

// One record of an attribute list: value type, value length, attribute id, then the value.
struct SvsAttrRecord {
  static constexpr size_t kHeadLength = 5;
  uint8_t valueType = 0;
  uint16_t length = 0;
  uint16_t id = 0;

  // The record at `offset` of `list`, whose value must lie inside it; nullopt otherwise.
  static std::optional<SvsAttrRecord> read(std::span<const uint8_t> list, size_t offset) {
    if (offset > list.size() || list.size() - offset < kHeadLength)
      return std::nullopt;
    const uint8_t* p = list.data() + offset;
    SvsAttrRecord r{p[0], plat::loadLe16(p + 1), plat::loadLe16(p + 3)};
    if (list.size() - offset - kHeadLength < r.length)
      return std::nullopt;
    return r;
  }
  // Appends the record and its value (`value` holds `length` bytes, or is empty for zeros).
  void append(plat::ByteWriter& out, std::span<const uint8_t> value = {}) const {
    out.u8(valueType).le16(length).le16(id);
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
    const size_t length = plat::loadLe16(list.data() + offset + 1);
    if (list.size() - offset - SvsAttrRecord::kHeadLength < length)
      return std::nullopt;
    offset += SvsAttrRecord::kHeadLength + length;
  }
  return offset;
}

}  // namespace svs
