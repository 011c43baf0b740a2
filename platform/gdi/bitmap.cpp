// Bitmaps of the drawing layer (DIB sections) and the packed DIB form.
//
// Packed DIB, as read and written here (little-endian):
//   0  u32 header size (40; larger headers are skipped over)   4  i32 width   8  i32 height
//   (positive: bottom row first; negative: top row first)       12 u16 planes (1)
//   14 u16 bit count (1, 4, 8, 24, 32)   16 u32 compression (0)   20 u32 image size
//   24 i32, 28 i32 pixels per metre      32 u32 colours used       36 u32 colours important
//   then the colour table (colours used, or 2^bits when 0, for 1 to 8 bits; 4 bytes blue, green,
//   red, 0 each) and the rows, each padded to 4 bytes.
#include <algorithm>
#include <new>

#include "gdi_internal.h"
#include "plat/bytes.h"
#include "plat/win32.h"

namespace plat::gdi {

namespace {

// A pixel takes at most 4 bytes, row padding included, so this caps the pixel store at 2^30 bytes
// and stride times height fits 32 bits in toPackedDib.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// Gives 2^bits entries for 1, 4 and 8 bits and none for the direct-colour depths. The 4-bit table
// is written red, green, blue and is turned round into the blue-first order of RgbQuad; the 8-bit
// one is a grey ramp whose index equals its intensity.
std::vector<RgbQuad> defaultPalette(uint32_t bits) {
  std::vector<RgbQuad> p;
  if (bits == 1) {
    p = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  } else if (bits == 4) {
    static const uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                       {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                       {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                       {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    for (const auto& c : vga)
      p.push_back({c[2], c[1], c[0], 0});
  } else if (bits == 8) {
    for (int i = 0; i < 256; ++i)
      p.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 0});
  }
  return p;
}

// Rounds a row up to whole 32-bit units. Five pixels at 24 bits: (120 + 31) / 32 is 4 units, so 16
// bytes for 15 of data. Callers check the pixel limit first, so that the result fits 32 bits.
uint32_t strideOf(int32_t width, uint32_t bits) {
  return static_cast<uint32_t>((uint64_t(width) * bits + 31) / 32 * 4);
}

bool validDepth(uint32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32; }

}  // namespace

// The palette counts for depths up to 8 bits: an empty one is replaced by the default, another is
// cut or extended to 2^bits entries. colorOf relies on that length, as it masks a pixel value to
// the depth and indexes without a check. Pixels start as zero.
Result<Bitmap> Bitmap::create(int32_t width, int32_t height, uint32_t bits, std::vector<RgbQuad> palette) {
  if (width < 1 || height < 1 || !validDepth(bits) || uint64_t(width) * uint64_t(height) > kMaxPixels)
    return fail(err::kInvalidParameter);
  Bitmap b;
  b.m_width = width;
  b.m_height = height;
  b.m_bits = bits;
  b.m_stride = strideOf(width, bits);
  try {
    if (bits <= 8) {
      if (palette.empty())
        palette = defaultPalette(bits);
      palette.resize(size_t{1} << bits);
      b.m_palette = std::move(palette);
      b.m_nearest.resize(1024);
    }
    b.m_pixels.assign(size_t(b.m_stride) * size_t(height), 0);
  } catch (const std::bad_alloc&) {
    return fail(err::kNotEnoughMemory);
  }
  return b;
}

// Accepts a file whose pixel offset, at byte 10, is the place where a packed DIB has its rows. For
// 8 bits with a zero colour count that is 14 + 40 + 4 * 256 = 1078. A gap before the pixels is
// refused, since fromPackedDib does not see the offset.
Result<Bitmap> Bitmap::fromBmpFile(std::span<const uint8_t> file) {
  constexpr size_t kFileHeader = 14;
  if (file.size() < kFileHeader + 40 || file[0] != 'B' || file[1] != 'M')
    return fail(err::kInvalidData);
  const uint32_t pixels = loadLe32(file, 10);
  const auto dib = file.subspan(kFileHeader);
  const uint32_t headerSize = loadLe32(dib, 0), bits = loadLe16(dib, 14), used = loadLe32(dib, 32);
  // The packed DIB keeps its colour table right after the header: the pixels must follow it.
  const uint64_t colours = bits <= 8 ? (used ? used : uint64_t{1} << bits) : 0;
  // The sum is taken in 64 bits, so a huge header size or colour count cannot wrap round to a
  // match.
  if (headerSize < 40 || pixels != kFileHeader + uint64_t(headerSize) + 4 * colours)
    return fail(err::kInvalidData);
  return fromPackedDib(dib);
}

Result<Bitmap> Bitmap::fromPackedDib(std::span<const uint8_t> dib) {
  ByteReader r(dib);
  const uint32_t headerSize = r.le32();
  const int32_t width = static_cast<int32_t>(r.le32());
  const int32_t rawHeight = static_cast<int32_t>(r.le32());
  const uint16_t planes = r.le16();
  const uint16_t bits = r.le16();
  const uint32_t compression = r.le32();
  // The stored image size and resolution are passed over: the size is worked out from the stride
  // below, and the resolution is not carried into the bitmap.
  r.skip(12);
  const uint32_t used = r.le32();
  r.skip(4);
  // INT32_MIN is refused because its negation, taken next, does not fit 32 bits.
  if (!r.ok() || headerSize < 40 || headerSize > dib.size() || planes != 1 || compression != 0 || !validDepth(bits) ||
      width < 1 || rawHeight == 0 || rawHeight == INT32_MIN)
    return fail(err::kInvalidData);
  const int32_t height = rawHeight < 0 ? -rawHeight : rawHeight;
  if (uint64_t(width) * uint64_t(height) > kMaxPixels)
    return fail(err::kInvalidData);
  r.seek(headerSize);
  std::vector<RgbQuad> palette;
  if (bits <= 8) {
    const uint32_t entries = used ? used : (1u << bits);
    // A count above 2^bits passes up to 256, for example 16 colours at 1 bit; create then cuts the
    // palette to 2.
    if (entries > 256 || uint64_t(entries) * 4 > r.remaining())
      return fail(err::kInvalidData);
    for (uint32_t i = 0; i < entries; ++i) {
      RgbQuad q;
      q.blue = r.u8();
      q.green = r.u8();
      q.red = r.u8();
      q.reserved = r.u8();
      palette.push_back(q);
    }
  }
  const uint32_t stride = strideOf(width, bits);
  // Checked before create allocates, so that a short input claiming a large picture fails without
  // reserving memory for it.
  if (uint64_t(stride) * uint64_t(height) > r.remaining())
    return fail(err::kInvalidData);
  Result<Bitmap> made = create(width, height, bits, std::move(palette));
  if (!made)
    return fail(made.error());
  Bitmap& b = *made;
  const std::span<const uint8_t> rows = r.take(size_t(stride) * size_t(height));
  for (int32_t i = 0; i < height; ++i) {
    // Row 0 of the bitmap is the top one. In a bottom-up picture of 3 rows the first stored row
    // goes to y = 2.
    const int32_t y = rawHeight > 0 ? height - 1 - i : i;
    std::copy_n(rows.data() + size_t(i) * stride, stride, b.row(y));
  }
  return made;
}

std::vector<uint8_t> Bitmap::toPackedDib() const {
  std::vector<uint8_t> out;
  out.reserve(40 + m_palette.size() * 4 + m_pixels.size());
  ByteWriter w(out);
  w.le32(40);
  w.le32(static_cast<uint32_t>(m_width));
  w.le32(static_cast<uint32_t>(m_height));
  w.le16(1);
  w.le16(static_cast<uint16_t>(m_bits));
  w.le32(0);
  w.le32(m_stride * static_cast<uint32_t>(m_height));
  // Dots per inch become pixels per metre in whole numbers: 96 gives 960000 / 254 = 3779.
  w.le32(static_cast<uint32_t>(m_xDpi * 10000 / 254));
  w.le32(static_cast<uint32_t>(m_yDpi * 10000 / 254));
  w.le32(static_cast<uint32_t>(m_palette.size()));
  w.le32(0);
  for (const RgbQuad& q : m_palette) {
    w.u8(q.blue);
    w.u8(q.green);
    w.u8(q.red);
    w.u8(0);
  }
  for (int32_t y = m_height - 1; y >= 0; --y)
    w.bytes(std::span<const uint8_t>(row(y), m_stride));
  return out;
}

// Raw value of a pixel: a palette index up to 8 bits, else blue, green and red from the low byte
// up. The leftmost pixel sits in the highest bits of a byte, so at 1 bit x = 10 is byte 1, shift
// 5. The coordinates are not checked; the caller has to clip.
uint32_t Bitmap::value(int32_t x, int32_t y) const {
  const uint8_t* p = row(y);
  switch (m_bits) {
    case 1:
      return (p[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      return (p[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8:
      return p[x];
    case 24:
      p += size_t(x) * 3;
      return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    default:
      return loadLe32(p + size_t(x) * 4);
  }
}

// Below 8 bits it rewrites the pixel's own bits and keeps the neighbours in the same byte. Bits of
// v above the depth are dropped.
void Bitmap::setValue(int32_t x, int32_t y, uint32_t v) {
  uint8_t* p = row(y);
  switch (m_bits) {
    case 1: {
      const uint8_t bit = uint8_t(0x80 >> (x & 7));
      p[x >> 3] = (v & 1) ? (p[x >> 3] | bit) : (p[x >> 3] & ~bit);
      break;
    }
    case 4: {
      uint8_t& b = p[x >> 1];
      b = (x & 1) ? uint8_t((b & 0xF0) | (v & 0xF)) : uint8_t((b & 0x0F) | (v & 0xF) << 4);
      break;
    }
    case 8:
      p[x] = static_cast<uint8_t>(v);
      break;
    case 24:
      p += size_t(x) * 3;
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    default:
      storeLe32(p + size_t(x) * 4, v);
  }
}

// Direct depths swap red and blue, since a COLORREF has red in its low byte. Palette depths search
// for the nearest entry by squared distance, the lowest index winning a tie, and remember it in a
// slot picked from the colour's bits; another colour with the same slot replaces it.
uint32_t Bitmap::valueOf(COLORREF c) const {
  c &= 0xFFFFFF;
  if (m_bits > 8)
    return blueOf(c) | uint32_t{greenOf(c)} << 8 | uint32_t{redOf(c)} << 16;
  Nearest& slot = m_nearest[(c ^ (c >> 10) ^ (c >> 20)) & 1023];
  if (slot.color == c)
    return slot.value;
  uint32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < m_palette.size(); ++i) {
    const RgbQuad& q = m_palette[i];
    const int64_t dr = int(q.red) - redOf(c), dg = int(q.green) - greenOf(c), db = int(q.blue) - blueOf(c);
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<uint32_t>(i);
      if (d == 0)
        break;
    }
  }
  slot = {c, best};
  return best;
}

COLORREF Bitmap::colorOf(uint32_t v) const {
  if (m_bits > 8)
    return rgb(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
  const RgbQuad& q = m_palette[v & ((1u << m_bits) - 1)];
  return rgb(q.red, q.green, q.blue);
}

size_t Bitmap::setColorTable(std::span<const RgbQuad> entries) {
  const size_t n = std::min(entries.size(), m_palette.size());
  std::copy_n(entries.begin(), n, m_palette.begin());
  m_nearest.clear();
  return n;
}

void Bitmap::fill(COLORREF color) {
  const uint32_t v = valueOf(color);
  for (int32_t y = 0; y < m_height; ++y)
    fillSpan(*this, y, 0, m_width, v);
}

// Sets the values of pixels x0..x1-1 of row y.
void fillSpan(Bitmap& b, int32_t y, int32_t x0, int32_t x1, uint32_t v) {
  // No clipping here: x0 and x1 must lie inside the row, with x0 not above x1. The value v is
  // already in the bitmap's own depth, as valueOf gives it.
  uint8_t* p = b.row(y);
  switch (b.bits()) {
    case 8:
      std::fill(p + x0, p + x1, static_cast<uint8_t>(v));
      return;
    case 32:
      for (int32_t x = x0; x < x1; ++x)
        storeLe32(p + size_t(x) * 4, v);
      return;
    case 24:
      for (int32_t x = x0; x < x1; ++x) {
        uint8_t* q = p + size_t(x) * 3;
        q[0] = uint8_t(v);
        q[1] = uint8_t(v >> 8);
        q[2] = uint8_t(v >> 16);
      }
      return;
    case 1: {
      // Whole bytes in the middle, bit by bit at the ends.
      int32_t x = x0;
      // From x0 = 3 to x1 = 20: pixels 3 to 7 go singly, 8 to 15 as the whole byte 1, then 16 to
      // 19 singly.
      for (; x < x1 && (x & 7); ++x)
        b.setValue(x, y, v);
      const uint8_t full = (v & 1) ? 0xFF : 0x00;
      for (; x + 8 <= x1; x += 8)
        p[x >> 3] = full;
      for (; x < x1; ++x)
        b.setValue(x, y, v);
      return;
    }
    default:
      for (int32_t x = x0; x < x1; ++x)
        b.setValue(x, y, v);
  }
}

}  // namespace plat::gdi
