// The viewer's in-memory device-independent bitmap and the helpers every image operation
// shares: creation, packed DIBs, gamma tables, palettes, cropping, and the plug-in pixel-format
// codes with the choice of the format an encoder is handed.
//
// Rows are stored bottom-up and padded to four bytes; 1, 4 and 8 bits are palette indices (most
// significant bit or nibble first), 16 bits is 5-5-5, 24 bits is blue, green, red.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace viewer {

struct RgbQuad {
  uint8_t blue = 0, green = 0, red = 0, reserved = 0;
  friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};

// The 40-byte header of a device-independent bitmap, as numbers.
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

inline constexpr uint32_t kBiRgb = 0;
inline constexpr uint32_t kBiBitfields = 3;
inline constexpr size_t kInfoHeaderSize = 40;

// A header and the colour table that follows it. `colours` holds the entries allocated with
// the header; colour(i) answers a black entry past them, so that a header whose palette
// length claims more entries than were given is never read past.
struct DibHeader {
  BitmapInfoHeader info;
  std::vector<RgbQuad> colours;

  RgbQuad colour(size_t i) const { return i < colours.size() ? colours[i] : RgbQuad{}; }
};

// The number of colour-table entries a header implies: biClrUsed capped at 256, else 2 to the
// bit count for up to 8 bits, else none.
uint32_t PaletteLength(const BitmapInfoHeader& h);
// Bytes of one row, padded to four; 0 when the width or bit count is out of range.
size_t DibStride(int32_t width, int bitCount);
// Bytes of all rows; nullopt when they would not fit in memory sizes.
std::optional<size_t> DibImageSize(int32_t width, int32_t height, int bitCount);

// The first n colour-table entries of a header (black past those it carries).
std::vector<RgbQuad> PaletteEntries(const DibHeader& header, uint32_t n);
// The palette index of pixel x of a 1-, 4- or 8-bit row.
inline uint8_t DibPixelIndex(const uint8_t* row, int bitCount, int32_t x) {
  switch (bitCount) {
    case 1:
      return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4:
      return (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4);
    default:
      return row[x];
  }
}

// A palette for the display: version 0x300 and red, green, blue, flags entries.
struct PaletteEntry {
  uint8_t red = 0, green = 0, blue = 0, flags = 0;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};
struct LogicalPalette {
  uint16_t palVersion = 0x300;
  std::vector<PaletteEntry> entries;
};

// Progress of an operation: (context, done, total) -> nonzero to go on, zero to stop.
using DibProgressCallback = int (*)(void* context, int32_t done, int32_t total);

class GammaTable {
 public:
  // Computes the tables for gamma (0 counts as 1.0); nothing is done when gamma is the one
  // already computed.
  void Set(double gamma);
  double gamma() const { return m_gamma; }
  uint8_t map8(uint8_t v) const { return m_table8[v]; }
  uint16_t map5(uint8_t v) const { return m_table5[v & 31]; }

 private:
  double m_gamma = -1.0;
  std::array<uint8_t, 256> m_table8{};
  std::array<uint16_t, 32> m_table5{};
};

// One bitmap: its header with the colour table, and its bits, which the record owns or which
// lie inside the packed DIB block it holds.
class Dib {
 public:
  Dib() = default;
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;
  Dib(Dib&&) noexcept = default;
  Dib& operator=(Dib&&) noexcept = default;

  // A new bitmap of the size and depth asked, with colourCount entries (copied from palette when
  // given, else zero) and the bits copied when given (else zero). Null for a zero or negative
  // size that cannot be laid out, an unknown bit count, more than 256 colours or no memory.
  static std::unique_ptr<Dib> Create(int32_t width, int32_t height, int bitCount, int colourCount,
                                     const RgbQuad* palette = nullptr, const uint8_t* bits = nullptr);
  // Takes a packed DIB (header, colour table of the palette length, rows) as it comes from a
  // decoder. Every field is checked against the block: a header that claims more than the block
  // holds, an unknown depth or a compressed layout gives null.
  static std::unique_ptr<Dib> AttachGlobal(std::vector<uint8_t> block);

  void Free();

  bool empty() const { return !m_header; }
  DibHeader* header() { return m_header ? &*m_header : nullptr; }
  const DibHeader* header() const { return m_header ? &*m_header : nullptr; }
  uint8_t* bits() { return m_bits; }
  const uint8_t* bits() const { return m_bits; }
  std::span<uint8_t> bitsSpan() { return {m_bits, m_bitsSize}; }
  std::span<const uint8_t> bitsSpan() const { return {m_bits, m_bitsSize}; }
  bool ownsBits() const { return m_ownsBits; }
  bool hasGlobalBlock() const { return !m_block.empty(); }

  int32_t width() const;   // |biWidth|
  int32_t height() const;  // |biHeight|
  int bitCount() const { return m_header ? m_header->info.biBitCount : 0; }
  size_t stride() const { return DibStride(width(), bitCount()); }
  // Row r in memory order (row 0 is the bottom row of the picture).
  uint8_t* row(int32_t r) { return m_bits + size_t(r) * stride(); }
  const uint8_t* row(int32_t r) const { return m_bits + size_t(r) * stride(); }

  // Gamma through a GammaTable, in place: the palette for 1, 4 and 8 bits, the 5-bit fields for
  // 16 bits, every byte for 24 bits.
  void ApplyGamma(double gamma);
  // The palette-length entries as a display palette, through a GammaTable unless gamma is 1.0;
  // nullopt above 8 bits.
  std::optional<LogicalPalette> CreatePalette(double gamma) const;

 private:
  std::vector<uint8_t> m_block;  // the packed DIB this record wraps, or empty
  std::optional<DibHeader> m_header;
  std::vector<uint8_t> m_ownedBits;
  uint8_t* m_bits = nullptr;
  size_t m_bitsSize = 0;
  bool m_ownsBits = false;
};

// The plug-in pixel-format codes.
namespace pixel_format {
inline constexpr int kNone = 0;
inline constexpr int k16 = 37;
inline constexpr int k24 = 40;
inline constexpr int kGrey1 = 65;
inline constexpr int kGrey4 = 68;
inline constexpr int kGrey8 = 72;
inline constexpr int kPalette1 = 129;
inline constexpr int kPalette4 = 132;
inline constexpr int kPalette8 = 136;
}  // namespace pixel_format

bool IsGreyPalette(const DibHeader* header);
int GetDibPixelFormat(const DibHeader* header);
// The cost (0 to 7, lower preferred) of converting between two codes, -1 when either is not
// one of the eight; *loss, when given, is 1 when colour information is lost.
int PixelFormatCost(int from, int to, int* loss = nullptr);
// The code of the list that the source converts to most cheaply (later entries win ties), 0 when
// the list holds a code without a cost, -1 for an empty list.
int ChooseEncoderPixelFormat(int source, const int* codes, int count);

// The part of the picture inside rect (left, top, right, bottom counted from the top-left
// corner), with the same depth and palette. Null when the rectangle is empty or leaves the
// picture, on a stop from the callback or without memory.
struct DibRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
std::unique_ptr<Dib> CropDib(const Dib& dib, const DibRect& rect, DibProgressCallback progress = nullptr,
                             void* context = nullptr);

// The packed-DIB form of a record (header, palette-length colour table, rows), as a decoder
// hands it over.
std::vector<uint8_t> PackDib(const Dib& dib);
// The header and its palette-length colour table alone, as an encoder is handed them.
std::vector<uint8_t> PackDibHeader(const DibHeader& header);

}  // namespace viewer
