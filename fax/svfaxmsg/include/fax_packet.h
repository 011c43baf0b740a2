// The fax document packet: the 752-byte request to send a fax that travels as the payload of one
// message of the fax IPC stream to the redirector, and the 8-byte error packet of a sender that
// could not build one. Little-endian; texts in the ANSI code page, zero-terminated within their
// width.
//
//   Offset  Width      Field            Meaning
//   0       u32        dwSizeXfrHdr     752
//   4       u32        dwReplyId        creation tick of the sender's stream object, 0 for none
//   8       u32        dwActionVerb     ActionVerb below
//   12      u32        dwIsColor        1 for 24-bit colour pages, 0 for black and white
//   16      u32        dwSubFunction    by verb: 1 for IMAGENAME_AVAILABLE, the fax job's object
//                                       id for SEND_FAX_JOB, else 0
//   20      u32        dwResolution     3 400x400, 2 400x200, 1 200x200, 0 anything else
//   24      u32        dwImageWidth     page width in pixels
//   28      u32        dwImageLines     page height in lines
//   32      char[260]  szImageFileName  full path of the page-job file, "" for none
//   292     char[260]  szAuxText        second path-sized text, filled by no writer
//   552     char[64]   docName          document name
//   616     char[64]   docComment       document comment
//   680     char[64]   docOrigin        "\\" + computer name, or "LOCAL"
//   744     char[8]    szDeviceCode     the sending device's key (at most 7 characters)
//
// The error packet: u32 size 8, u32 reply id 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/result.h"

namespace svfaxmsg {

inline constexpr uint32_t kPacketSize = 752;
inline constexpr uint32_t kErrorPacketSize = 8;

// The text fields: offset and width in the packet.
struct TextField {
  uint32_t offset;
  uint32_t width;
};
inline constexpr TextField kImageFileName{32, 260};
inline constexpr TextField kAuxText{292, 260};
inline constexpr TextField kDocName{552, 64};
inline constexpr TextField kDocComment{616, 64};
inline constexpr TextField kDocOrigin{680, 64};
inline constexpr TextField kDeviceCode{744, 8};

// Offsets of the number fields.
inline constexpr uint32_t kOffSize = 0;
inline constexpr uint32_t kOffReplyId = 4;
inline constexpr uint32_t kOffActionVerb = 8;
inline constexpr uint32_t kOffIsColor = 12;
inline constexpr uint32_t kOffSubFunction = 16;
inline constexpr uint32_t kOffResolution = 20;
inline constexpr uint32_t kOffImageWidth = 24;
inline constexpr uint32_t kOffImageLines = 28;

enum ActionVerb : uint32_t {
  IMAGENAME_AVAILABLE = 1,
  ERROR_REPLY = 2,
  DOC_TO_RASTERIZE = 3,
  SEND_FAX_JOB = 4,
  QUICK_FAX = 5,
};

// The highest resolution code.
inline constexpr uint32_t kMaxResolution = 3;

struct FaxDocumentPacket {
  uint32_t dwSizeXfrHdr = kPacketSize;
  uint32_t dwReplyId = 0;
  uint32_t dwActionVerb = 0;
  uint32_t dwIsColor = 0;
  uint32_t dwSubFunction = 0;
  uint32_t dwResolution = 0;
  uint32_t dwImageWidth = 0;
  uint32_t dwImageLines = 0;
  std::string szImageFileName;
  std::string szAuxText;
  std::string docName;
  std::string docComment;
  std::string docOrigin;
  std::string szDeviceCode;
  bool operator==(const FaxDocumentPacket&) const = default;
};

// The 752 bytes of the packet. A text longer than its width less one is cut there.
std::vector<uint8_t> encodePacket(const FaxDocumentPacket& packet);

// Reads a packet as the redirector may act on it: exactly 752 bytes, dwSizeXfrHdr 752, every
// text terminated within its width, a verb from 1 to 5, a colour flag of 0 or 1 and a resolution
// code of at most 3. kInvalidData for anything else.
plat::Result<FaxDocumentPacket> decodePacket(std::span<const uint8_t> payload);

// The error packet's 8 bytes.
inline constexpr std::array<uint8_t, kErrorPacketSize> kErrorPacket{8, 0, 0, 0, 0, 0, 0, 0};

// What a payload of the stream is: a document packet that decodePacket takes, the error packet,
// or neither (refused).
enum class PayloadKind { Document, Error, Refused };
PayloadKind classifyPayload(std::span<const uint8_t> payload);

// The text of a field of the payload, up to its terminator or its width, or empty when the
// payload does not hold the whole field.
std::string_view payloadText(std::span<const uint8_t> payload, TextField field);

}  // namespace svfaxmsg
