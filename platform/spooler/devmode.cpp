// The DEVMODE record, field by field (the layout is in plat/devmode.h).
#include "plat/devmode.h"

#include "plat/bytes.h"
#include "plat/win32.h"

namespace plat::devmode {

namespace {

// Reads the full field even after the zero, so the reader stands at the next field. Text after the
// first zero is dropped, and a field without a zero is cut to kNameChars - 1 units.
std::u16string readName(ByteReader& r) {
  std::u16string name;
  bool ended = false;
  for (size_t i = 0; i < kNameChars; ++i) {
    const char16_t c = char16_t(r.le16());
    ended = ended || c == 0;
    if (!ended && name.size() + 1 < kNameChars)
      name += c;
  }
  return name;
}

// Fills the whole field; the last unit is 0 even when the name is too long.
void writeName(ByteWriter& w, const std::u16string& name) {
  for (size_t i = 0; i < kNameChars; ++i)
    w.le16(i + 1 < kNameChars && i < name.size() ? uint16_t(name[i]) : 0);
}

bool knownSize(uint16_t size) { return size == kSize320 || size == kSize400 || size == kSize401; }

}  // namespace

// 72 bytes are needed to reach the size words at 68 and 70. Bytes beyond size + extra are accepted
// and ignored.
Result<DevMode> read(std::span<const uint8_t> bytes) {
  if (bytes.size() < 72)
    return Error{err::kInvalidParameter};
  const uint16_t size = loadLe16(bytes.data() + 68);
  const uint16_t extra = loadLe16(bytes.data() + 70);
  if (!knownSize(size) || size_t(size) + extra > bytes.size())
    return Error{err::kInvalidParameter};
  // The public part of the record's own size, zeros after it.
  std::vector<uint8_t> pub(kSize401, 0);
  // The private part starts right at offset size, so reading a short record in place would take
  // driver data for the missing fields.
  std::copy(bytes.begin(), bytes.begin() + size, pub.begin());
  ByteReader r(pub);
  DevMode d;
  d.deviceName = readName(r);
  d.specVersion = r.le16();
  d.driverVersion = r.le16();
  d.size = r.le16();
  (void)r.le16();  // dmDriverExtra: the private part's size
  d.fields = r.le32();
  // The order is the record's layout; write() has to list the same fields in the same order.
  for (int16_t* f : {&d.orientation, &d.paperSize, &d.paperLength, &d.paperWidth, &d.scale, &d.copies, &d.defaultSource,
                     &d.printQuality, &d.color, &d.duplex, &d.yResolution, &d.ttOption, &d.collate})
    *f = int16_t(r.le16());
  d.formName = readName(r);
  d.logPixels = r.le16();
  for (uint32_t* f : {&d.bitsPerPel, &d.pelsWidth, &d.pelsHeight, &d.displayFlags, &d.displayFrequency, &d.icmMethod,
                      &d.icmIntent, &d.mediaType, &d.ditherType})
    *f = r.le32();
  r.skip(8);
  d.panningWidth = r.le32();
  d.panningHeight = r.le32();
  d.driverExtra.assign(bytes.begin() + size, bytes.begin() + size + extra);
  return d;
}

std::vector<uint8_t> write(const DevMode& d) {
  // A size read() would refuse becomes the largest one.
  const uint16_t size = knownSize(d.size) ? d.size : kSize401;
  std::vector<uint8_t> out;
  ByteWriter w(out);
  writeName(w, d.deviceName);
  // The count is capped like the copy at the end: 70000 private bytes give 65535 in both places.
  w.le16(d.specVersion).le16(d.driverVersion).le16(size).le16(uint16_t(std::min<size_t>(d.driverExtra.size(), 0xFFFF)));
  w.le32(d.fields);
  for (int16_t f : {d.orientation, d.paperSize, d.paperLength, d.paperWidth, d.scale, d.copies, d.defaultSource,
                    d.printQuality, d.color, d.duplex, d.yResolution, d.ttOption, d.collate})
    w.le16(uint16_t(f));
  writeName(w, d.formName);
  w.le16(d.logPixels);
  for (uint32_t f : {d.bitsPerPel, d.pelsWidth, d.pelsHeight, d.displayFlags, d.displayFrequency, d.icmMethod,
                     d.icmIntent, d.mediaType, d.ditherType})
    w.le32(f);
  w.zeros(8).le32(d.panningWidth).le32(d.panningHeight);
  // Cuts the fields a shorter record lacks, and so must come before the private part is appended.
  out.resize(size);
  out.insert(out.end(), d.driverExtra.begin(), d.driverExtra.begin() + std::min<size_t>(d.driverExtra.size(), 0xFFFF));
  return out;
}

bool valid(std::span<const uint8_t> bytes) { return read(bytes).ok(); }

}  // namespace plat::devmode
