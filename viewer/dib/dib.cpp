// Dib records, gamma tables, palettes, pixel-format codes and cropping.
#include "viewer/dib.h"

#include <plat/bytes.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace viewer {

namespace {

// Gate shared by Create and AttachGlobal. 32 passes here, but GetDibPixelFormat gives no code for
// it, ApplyGamma leaves its pixels alone and CropDib refuses it.
bool knownBitCount(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// Largest picture a record takes: rows of at most 2 GiB in all.
constexpr size_t kMaxImageBytes = size_t(1) << 31;

}  // namespace

// A zero biClrUsed means a full table: 16 entries at 4 bits, none at 24. A non-zero count holds at
// any depth, so a 24-bit picture can carry a table too, and whoever locates the bits must skip it.
uint32_t PaletteLength(const BitmapInfoHeader& h) {
  if (h.biClrUsed != 0)
    return std::min<uint32_t>(h.biClrUsed, 256);
  return h.biBitCount <= 8 ? (1u << h.biBitCount) : 0;
}

// Rows are padded to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8
// words, 32 bytes. An unsupported depth gives 0, which callers must rule out themselves.
size_t DibStride(int32_t width, int bitCount) {
  if (bitCount <= 0 || bitCount > 32)
    return 0;
  uint64_t w = uint64_t(std::abs(int64_t(width)));
  return size_t((w * uint64_t(bitCount) + 31) / 32 * 4);
}

std::optional<size_t> DibImageSize(int32_t width, int32_t height, int bitCount) {
  uint64_t stride = DibStride(width, bitCount);
  uint64_t rows = uint64_t(std::abs(int64_t(height)));
  // Dividing the limit instead of multiplying keeps the test itself from overflowing. A zero
  // stride skips it and yields size 0, not a failure.
  if (stride != 0 && rows > kMaxImageBytes / stride)
    return std::nullopt;
  return size_t(stride * rows);
}

// Both tables are rebuilt only when the exponent changes; 0 counts as 1 and so never reaches the
// division.
void GammaTable::Set(double gamma) {
  if (gamma == 0.0)
    gamma = 1.0;
  if (gamma == m_gamma)
    return;
  m_gamma = gamma;
  const double e = 1.0 / gamma;
  // Results are cut down, not rounded: with gamma 2, entry 64 is sqrt(64/255) * 255 = 127.7,
  // stored as 127.
  for (int i = 0; i < 256; ++i)
    m_table8[size_t(i)] = uint8_t(std::pow(i * 0.00392156862745098, e) * 255);
  for (int i = 0; i < 32; ++i)
    m_table5[size_t(i)] = uint16_t(std::pow(i * 0.03225806451612903, e) * 31);
}

// Makes a record with its own zeroed or copied bits. A given palette must hold colourCount entries
// and given bits the full padded size, since neither length can be checked here. The smallest
// int32 is refused because its magnitude would not fit the result of width() or height().
std::unique_ptr<Dib> Dib::Create(int32_t width, int32_t height, int bitCount, int colourCount, const RgbQuad* palette,
                                 const uint8_t* bits) {
  if (width == 0 || height == 0 || width == std::numeric_limits<int32_t>::min() ||
      height == std::numeric_limits<int32_t>::min() || !knownBitCount(bitCount) || colourCount < 0 || colourCount > 256)
    return nullptr;
  auto size = DibImageSize(width, height, bitCount);
  if (!size)
    return nullptr;
  try {
    auto dib = std::make_unique<Dib>();
    DibHeader h;
    h.info.biWidth = width;
    h.info.biHeight = height;
    h.info.biBitCount = uint16_t(bitCount);
    // A full table is written as 0, which PaletteLength turns back into the same number: 256
    // colours at 8 bits store 0, while 16 colours store 16.
    h.info.biClrUsed =
        (colourCount != 0 && (bitCount >= 16 || colourCount < (1 << bitCount))) ? uint32_t(colourCount) : 0;
    h.colours.assign(size_t(colourCount), RgbQuad{});
    if (palette)
      std::copy(palette, palette + colourCount, h.colours.begin());
    dib->m_header = std::move(h);
    dib->m_ownedBits.assign(*size, 0);
    if (bits)
      std::memcpy(dib->m_ownedBits.data(), bits, *size);
    dib->m_bits = dib->m_ownedBits.data();
    dib->m_bitsSize = *size;
    dib->m_ownsBits = true;
    return dib;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Takes over a packed block (header, colour table, bits) and points into it, so the pixels are not
// copied. Every failure returns null.
std::unique_ptr<Dib> Dib::AttachGlobal(std::vector<uint8_t> block) {
  plat::ByteReader r(block);
  BitmapInfoHeader info;
  info.biSize = r.le32();
  info.biWidth = int32_t(r.le32());
  info.biHeight = int32_t(r.le32());
  info.biPlanes = r.le16();
  info.biBitCount = r.le16();
  info.biCompression = r.le32();
  info.biSizeImage = r.le32();
  info.biXPelsPerMeter = int32_t(r.le32());
  info.biYPelsPerMeter = int32_t(r.le32());
  info.biClrUsed = r.le32();
  info.biClrImportant = r.le32();
  if (!r.ok() || info.biSize < kInfoHeaderSize || info.biSize > block.size() || info.biCompression != kBiRgb ||
      !knownBitCount(info.biBitCount) || info.biWidth == 0 || info.biHeight == 0 ||
      info.biWidth == std::numeric_limits<int32_t>::min() || info.biHeight == std::numeric_limits<int32_t>::min())
    return nullptr;
  // The colour table starts after the size the header states, which may be longer than the 40
  // bytes read above.
  r.seek(info.biSize);
  const uint32_t n = PaletteLength(info);
  DibHeader h;
  h.info = info;
  h.colours.resize(n);
  for (auto& c : h.colours) {
    c.blue = r.u8();
    c.green = r.u8();
    c.red = r.u8();
    c.reserved = r.u8();
  }
  auto size = DibImageSize(info.biWidth, info.biHeight, info.biBitCount);
  // The second ok() catches a block that ends inside the colour table. Bytes beyond the picture
  // are allowed.
  if (!r.ok() || !size || r.remaining() < *size)
    return nullptr;
  try {
    auto dib = std::make_unique<Dib>();
    // Kept as an offset and made a pointer only once the block is in its final member.
    const size_t offset = r.position();
    dib->m_block = std::move(block);
    dib->m_header = std::move(h);
    dib->m_bits = dib->m_block.data() + offset;
    dib->m_bitsSize = *size;
    dib->m_ownsBits = false;
    return dib;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Writes the short header whatever biSize says, so the extra fields of a longer attached header
// are dropped. The table length comes from PaletteLength, as in AttachGlobal, not from the number
// of colours stored.
std::vector<uint8_t> PackDibHeader(const DibHeader& h) {
  std::vector<uint8_t> out;
  plat::ByteWriter w(out);
  const BitmapInfoHeader& i = h.info;
  w.le32(uint32_t(kInfoHeaderSize))
      .le32(uint32_t(i.biWidth))
      .le32(uint32_t(i.biHeight))
      .le16(i.biPlanes)
      .le16(i.biBitCount)
      .le32(i.biCompression)
      .le32(i.biSizeImage)
      .le32(uint32_t(i.biXPelsPerMeter))
      .le32(uint32_t(i.biYPelsPerMeter))
      .le32(i.biClrUsed)
      .le32(i.biClrImportant);
  for (uint32_t k = 0; k < PaletteLength(i); ++k) {
    RgbQuad c = h.colour(k);
    w.u8(c.blue).u8(c.green).u8(c.red).u8(c.reserved);
  }
  return out;
}

std::vector<uint8_t> PackDib(const Dib& dib) {
  const DibHeader* h = dib.header();
  if (!h)
    return {};
  std::vector<uint8_t> out = PackDibHeader(*h);
  plat::ByteWriter w(out);
  w.bytes(dib.bitsSpan());
  return out;
}

// Leaves the record as if empty: width and height become 0 and PackDib returns nothing. The bits
// pointer must go with the buffers it points into.
void Dib::Free() {
  m_block.clear();
  m_block.shrink_to_fit();
  m_ownedBits.clear();
  m_ownedBits.shrink_to_fit();
  m_header.reset();
  m_bits = nullptr;
  m_bitsSize = 0;
  m_ownsBits = false;
}

// Magnitudes only; a negative biHeight, which marks top-down rows in a DIB, does not show here.
// Widening first keeps abs defined for every value.
int32_t Dib::width() const { return m_header ? int32_t(std::abs(int64_t(m_header->info.biWidth))) : 0; }
int32_t Dib::height() const { return m_header ? int32_t(std::abs(int64_t(m_header->info.biHeight))) : 0; }

// Changes the record in place, so repeated calls add up. Up to 8 bits only the colours change and
// the pixel indexes stay.
void Dib::ApplyGamma(double gamma) {
  if (!m_header)
    return;
  GammaTable t;
  t.Set(gamma);
  const int bits = bitCount();
  if (bits <= 8) {
    // The two lengths can differ: Create with no colours at 8 bits stores none, yet PaletteLength
    // says 256.
    const size_t n = std::min<size_t>(PaletteLength(m_header->info), m_header->colours.size());
    for (size_t i = 0; i < n; ++i) {
      RgbQuad& c = m_header->colours[i];
      c.blue = t.map8(c.blue);
      c.green = t.map8(c.green);
      c.red = t.map8(c.red);
    }
  } else if (bits == 16) {
    // Pixels hold three 5-bit channels, each mapped through the small table and put back in its
    // place.
    for (size_t i = 0; i + 2 <= m_bitsSize; i += 2) {
      uint16_t v = plat::loadLe16(m_bits + i);
      uint16_t out = uint16_t(t.map5(uint8_t(v >> 10)) << 10 | t.map5(uint8_t(v >> 5)) << 5 | t.map5(uint8_t(v)));
      plat::storeLe16(m_bits + i, out);
    }
  } else if (bits == 24) {
    // One table serves all channels, so byte order is irrelevant and row padding can be mapped
    // along with the pixels.
    for (size_t i = 0; i < m_bitsSize; ++i)
      m_bits[i] = t.map8(m_bits[i]);
  }
}

// Leaves the record unchanged, unlike ApplyGamma, and reorders blue-green-red into red-green-blue.
// Gamma 1 bypasses the table, so the colours come through exactly.
std::optional<LogicalPalette> Dib::CreatePalette(double gamma) const {
  if (!m_header || bitCount() > 8)
    return std::nullopt;
  GammaTable t;
  if (gamma != 1.0)
    t.Set(gamma);
  LogicalPalette p;
  const uint32_t n = PaletteLength(m_header->info);
  p.entries.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    RgbQuad c = m_header->colour(i);
    if (gamma != 1.0)
      c = {t.map8(c.blue), t.map8(c.green), t.map8(c.red), c.reserved};
    p.entries[i] = {c.red, c.green, c.blue, 0};
  }
  return p;
}

std::vector<RgbQuad> PaletteEntries(const DibHeader& header, uint32_t n) {
  std::vector<RgbQuad> out(n);
  for (uint32_t i = 0; i < n; ++i)
    out[i] = header.colour(i);
  return out;
}

// Tests only that the channels are equal, not that the entries form a ramp; pixel values need not
// follow brightness.
bool IsGreyPalette(const DibHeader* header) {
  if (!header || header->info.biBitCount > 8)
    return false;
  const uint32_t n = PaletteLength(header->info);
  for (uint32_t i = 0; i < n; ++i) {
    RgbQuad c = header->colour(i);
    if (c.blue != c.green || c.green != c.red)
      return false;
  }
  return true;
}

int GetDibPixelFormat(const DibHeader* header) {
  if (!header)
    return pixel_format::kNone;
  const int bits = header->info.biBitCount;
  switch (bits) {
    case 1:
    case 4:
    case 8:
      // 8-bit grey gives 72 and 4-bit colour 132, codes that the cost table below knows.
      return (IsGreyPalette(header) ? 64 : 128) + bits;
    case 16:
      return pixel_format::k16;
    case 24:
      return pixel_format::k24;
    default:
      return pixel_format::kNone;
  }
}

namespace {

constexpr int kCodes[8] = {37, 40, 65, 68, 72, 129, 132, 136};
// Loss flag times 16 plus cost, source by row, target by column, in the order of kCodes.
constexpr uint8_t kCost[8][8] = {
    {0x00, 0x01, 0x17, 0x15, 0x14, 0x16, 0x13, 0x12}, {0x11, 0x00, 0x17, 0x15, 0x14, 0x16, 0x13, 0x12},
    {0x06, 0x07, 0x00, 0x02, 0x03, 0x01, 0x04, 0x05}, {0x04, 0x05, 0x16, 0x00, 0x02, 0x17, 0x01, 0x03},
    {0x02, 0x03, 0x16, 0x14, 0x00, 0x17, 0x15, 0x01}, {0x03, 0x04, 0x15, 0x16, 0x17, 0x00, 0x01, 0x02},
    {0x02, 0x03, 0x17, 0x15, 0x14, 0x16, 0x00, 0x01}, {0x01, 0x02, 0x17, 0x15, 0x14, 0x16, 0x13, 0x00},
};

int codeIndex(int code) {
  for (int i = 0; i < 8; ++i)
    if (kCodes[i] == code)
      return i;
  return -1;
}

}  // namespace

// From 72 to 129 the entry is 0x17: loss 1, cost 7. An unknown code returns -1 and leaves the loss
// untouched.
int PixelFormatCost(int from, int to, int* loss) {
  const int f = codeIndex(from), t = codeIndex(to);
  if (f < 0 || t < 0)
    return -1;
  if (loss)
    *loss = kCost[f][t] >> 4;
  return kCost[f][t] & 15;
}

int ChooseEncoderPixelFormat(int source, const int* codes, int count) {
  int best = std::numeric_limits<int>::max(), result = -1;
  for (int i = count - 1; i >= 0; --i) {
    const int cost = PixelFormatCost(source, codes[i]);
    // One unknown code spoils the whole list, even after a good match; an empty list gives -1
    // instead.
    if (cost == -1)
      return 0;
    // Cost alone is enough: in each row of the table the lossless targets cost less than the lossy
    // ones. Source 132 offered 72 (cost 4) and 136 (cost 1) takes 136.
    if (cost < best) {
      best = cost;
      result = codes[i];
    }
  }
  return result;
}

// Copies a rectangle, right and bottom exclusive, into a new record of the same depth and colours.
// Null stands for bad input, failed allocation and a stop by the callback alike.
std::unique_ptr<Dib> CropDib(const Dib& dib, const DibRect& rect, DibProgressCallback progress, void* context) {
  const DibHeader* h = dib.header();
  if (!h || !dib.bits())
    return nullptr;
  const int32_t W = dib.width(), H = dib.height();
  // The rectangle must lie inside the picture: the rows and columns outside it are not there.
  if (rect.left < 0 || rect.top < 0 || rect.right > W || rect.bottom > H || rect.right <= rect.left ||
      rect.bottom <= rect.top)
    return nullptr;
  const int bits = dib.bitCount();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24)
    return nullptr;
  const int32_t w = rect.right - rect.left, hh = rect.bottom - rect.top;
  const uint32_t n = PaletteLength(h->info);
  const auto pal = PaletteEntries(*h, n);
  auto out = Dib::Create(w, hh, bits, int(n), pal.data());
  if (!out)
    return nullptr;
  int lastPercent = -1;
  for (int32_t r = 0; r < hh; ++r) {
    // Rows counted from the top are the last ones in memory.
    const uint8_t* src = dib.row(H - 1 - (rect.top + r));
    // With H = 100, top = 10 and 20 rows cropped, the first pass copies row 89 to row 19.
    uint8_t* dst = out->row(hh - 1 - r);
    if (bits >= 8) {
      const size_t bpp = size_t(bits / 8);
      std::memcpy(dst, src + size_t(rect.left) * bpp, size_t(w) * bpp);
    } else if (bits == 4) {
      // Pixels are ORed in below, so the row must start at zero.
      std::memset(dst, 0, out->stride());
      for (int32_t j = 0; j < w; ++j) {
        const int32_t x = rect.left + j;
        // Even columns sit in the high half of a byte. With left = 3, the first pixel comes from
        // the low half of byte 1 and lands in the high half of byte 0.
        const uint8_t v = (x & 1) ? (src[x / 2] & 0x0F) : (src[x / 2] >> 4);
        dst[j / 2] |= (j & 1) ? v : uint8_t(v << 4);
      }
    } else {
      std::memset(dst, 0, out->stride());
      for (int32_t j = 0; j < w; ++j) {
        const int32_t x = rect.left + j;
        // The leftmost pixel is the top bit: with left = 10, bit 0x20 of byte 1 becomes bit 0x80
        // of byte 0.
        if (src[x / 8] & (0x80 >> (x % 8)))
          dst[j / 8] |= uint8_t(0x80 >> (j % 8));
      }
    }
    // The 64-bit product keeps very tall crops from overflowing. The callback runs only when the
    // percentage changes, and starting from -1 lets 0 be reported.
    const int percent = int(int64_t(r + 1) * 100 / hh);
    if (progress && percent != lastPercent) {
      lastPercent = percent;
      if (!progress(context, percent, 100))
        return nullptr;
    }
  }
  return out;
}

}  // namespace viewer
