// The fax document packet, written and read field by field.
#include <algorithm>
#include <cstring>

#include "fax_packet.h"
#include "plat/bytes.h"

namespace svfaxmsg {

namespace {

// Fills exactly the field's width and leaves room for at least one zero. The device code "DEV0001"
// has 7 characters in a width of 8, so one zero follows; an eighth character would be cut.
void putText(plat::ByteWriter& out, std::string_view text, TextField field) {
  const size_t n = std::min<size_t>(text.size(), field.width - 1);
  out.text(text.substr(0, n)).zeros(field.width - n);
}

// The text of a field, and whether it is terminated within its width.
struct FieldText {
  // Points into the bytes given, so it is valid only as long as they are.
  std::string_view text;
  bool terminated;
};

// The search stops at the field's end. In a field of 8 bytes, 7 characters and a zero count as
// terminated, 8 characters do not.
FieldText fieldText(std::span<const uint8_t> bytes) {
  const char* p = reinterpret_cast<const char*>(bytes.data());
  const size_t n = strnlen(p, bytes.size());
  return {std::string_view(p, n), n < bytes.size()};
}

}  // namespace

// The order of the writes is the layout: 8 numbers take 32 bytes and the texts 720, together 752.
// Numbers are written unchecked, so a bad verb is refused only by decodePacket.
std::vector<uint8_t> encodePacket(const FaxDocumentPacket& packet) {
  std::vector<uint8_t> out;
  out.reserve(kPacketSize);
  plat::ByteWriter w(out);
  w.le32(packet.dwSizeXfrHdr)
      .le32(packet.dwReplyId)
      .le32(packet.dwActionVerb)
      .le32(packet.dwIsColor)
      .le32(packet.dwSubFunction)
      .le32(packet.dwResolution)
      .le32(packet.dwImageWidth)
      .le32(packet.dwImageLines);
  putText(w, packet.szImageFileName, kImageFileName);
  putText(w, packet.szAuxText, kAuxText);
  putText(w, packet.docName, kDocName);
  putText(w, packet.docComment, kDocComment);
  putText(w, packet.docOrigin, kDocOrigin);
  putText(w, packet.szDeviceCode, kDeviceCode);
  return out;
}

plat::Result<FaxDocumentPacket> decodePacket(std::span<const uint8_t> payload) {
  // Checked first, so that the reads below, which add up to 752 bytes, stay within the payload.
  if (payload.size() != kPacketSize)
    return plat::fail(plat::err::kInvalidData);
  plat::ByteReader r(payload);
  FaxDocumentPacket p;
  p.dwSizeXfrHdr = r.le32();
  p.dwReplyId = r.le32();
  p.dwActionVerb = r.le32();
  p.dwIsColor = r.le32();
  p.dwSubFunction = r.le32();
  p.dwResolution = r.le32();
  p.dwImageWidth = r.le32();
  p.dwImageLines = r.le32();
  bool terminated = true;
  // Only the widths are used here, not the offsets, so this list must keep the order in which
  // encodePacket writes the texts.
  for (auto [field, text] : {std::pair{kImageFileName, &p.szImageFileName}, std::pair{kAuxText, &p.szAuxText},
                             std::pair{kDocName, &p.docName}, std::pair{kDocComment, &p.docComment},
                             std::pair{kDocOrigin, &p.docOrigin}, std::pair{kDeviceCode, &p.szDeviceCode}}) {
    const FieldText f = fieldText(r.take(field.width));
    terminated = terminated && f.terminated;
    *text = std::string(f.text);
  }
  if (!r.ok() || !terminated || p.dwSizeXfrHdr != kPacketSize)
    return plat::fail(plat::err::kInvalidData);
  // The bounds are the first and last verb of the enum; a verb added after QUICK_FAX is refused
  // until this test is widened.
  if (p.dwActionVerb < IMAGENAME_AVAILABLE || p.dwActionVerb > QUICK_FAX || p.dwIsColor > 1 ||
      p.dwResolution > kMaxResolution)
    return plat::fail(plat::err::kInvalidData);
  return p;
}

PayloadKind classifyPayload(std::span<const uint8_t> payload) {
  // The size must be compared first, because std::equal reads as many bytes from kErrorPacket as
  // the payload has.
  if (payload.size() == kErrorPacketSize && std::equal(payload.begin(), payload.end(), kErrorPacket.begin()))
    return PayloadKind::Error;
  return decodePacket(payload) ? PayloadKind::Document : PayloadKind::Refused;
}

// Unlike decodePacket this accepts a payload of any length: with 300 bytes the image file name can
// be read and the aux text is empty. The result points into the payload.
std::string_view payloadText(std::span<const uint8_t> payload, TextField field) {
  if (payload.size() < field.offset + field.width)
    return {};
  return fieldText(payload.subspan(field.offset, field.width)).text;
}

}  // namespace svfaxmsg
