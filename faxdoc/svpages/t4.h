// The T.4 coder of black-and-white pages: two-dimensional (K = 2) coding of page rows with the
// escape line for rows that code longer than a raw 1,728-pixel row, and the decoder that turns
// such data (or any T.4 data with EOLs) back into page rows.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "plat/bytes.h"

namespace svpages::t4 {

// A raw 1,728-pixel row; coded lines longer than this go out as escape lines.
inline constexpr size_t kEscapeLimit = 216;
// The decoder's input buffer holds at least this much, and more for wide pages (see T4Decoder).
inline constexpr size_t kInputBufferSize = 657;

// Where the encoder puts each finished line; returns false when the bytes cannot be written.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(const uint8_t* data, size_t size) = 0;
};

// Codes rows of rowBytes bytes (8 pixels each, first pixel in the most significant bit, 1 =
// white) one by one, each line handed to the sink as soon as it is complete.
class Encoder {
 public:
  Encoder(size_t rowBytes, Sink& sink);

  // Codes the next row from the top. False when the sink failed.
  bool encodeRow(const uint8_t* row);
  // Writes the end of page (six EOLs with tag 1). False when the sink failed.
  bool finish();

 private:
  bool codeLine1D();
  bool codeLine2D();
  void writeEscape(const uint8_t* row);
  void putRun(bool white, uint32_t run);

  // Bit output of one line, least significant bit first. Stops storing (and says so through
  // m_overflow) once the line is past the escape limit: such a line is never written.
  void put(uint32_t code, unsigned length) {
    m_acc |= uint64_t{code} << m_accBits;
    m_accBits += length;
    if (m_accBits >= 32)
      flushWord();
  }
  void flushWord();
  void flushLine();

  size_t m_rowBytes;
  uint32_t m_width;
  Sink& m_sink;
  // Change lists (see the decoder) of the row being coded and of the row above it, one after the
  // other in m_changes: the row above's at m_refAt, the other at m_listSize - m_refAt.
  std::vector<uint32_t> m_changes;
  size_t m_listSize;
  size_t m_refAt = 0;
  uint32_t* curChanges() { return m_changes.data() + (m_listSize - m_refAt); }
  uint32_t* refChanges() { return m_changes.data() + m_refAt; }
  void swapChanges() { m_refAt = m_listSize - m_refAt; }
  std::vector<uint8_t> m_line;
  size_t m_linePos = 0;
  uint64_t m_acc = 0;
  unsigned m_accBits = 0;
  bool m_overflow = false;
  unsigned m_lineCount = 0;
  bool m_firstRow = true;
};

// Codes a whole page of `height` rows read through rowAt(y) (top row first) and its RTC.
template <typename RowAt>
bool encodePage(size_t rowBytes, uint32_t height, RowAt rowAt, Sink& sink) {
  Encoder encoder(rowBytes, sink);
  for (uint32_t y = 0; y < height; ++y) {
    if (!encoder.encodeRow(rowAt(y)))
      return false;
  }
  return encoder.finish();
}

// Decodes T.4 data into rows of a 1-bit image that the caller keeps alive: `rows` rows of
// `stride` bytes, the first decoded line going into the first row in memory. Each row is made
// white before its line is decoded into it; rows no line reaches are left as they are.
//
// The input buffer is kInputBufferSize bytes, or seven coded rows' worth when that is more, so
// that the longest line a width can code, together with the next EOL, always fits.
class Decoder {
 public:
  Decoder(uint8_t* image, uint32_t width, uint32_t rows, size_t stride);

  // Takes the next data. Ignores everything once the image is full.
  void write(std::span<const uint8_t> data);
  // The data has ended: a last line that no EOL follows (data without RTC) is decoded from what
  // there is of it.
  void finish();
  bool full() const { return m_row >= m_rows; }
  uint32_t rowsDecoded() const { return m_row; }

 private:
  enum class Run { NeedData, NoEol, Full };
  Run run(bool atEnd = false);
  // Position (in bits) of the 1 bit of the first EOL at or after `from`, or -1.
  int64_t findEol(size_t from) const;
  // An escape header around the EOL whose 1 bit is at eolOne: 0x00 or 0x03, then 0x60, 0x80.
  bool isEscape(size_t eolOne) const {
    const size_t k = eolOne >> 3;
    if (m_fill * 8 - eolOne < 12 || k == 0 || k + 1 >= m_fill)
      return false;
    const uint32_t header = plat::loadLe24(m_buffer.data() + k - 1);
    return (header == 0x806000) | (header == 0x806003);
  }
  void decodeLine(size_t begin, size_t end, bool twoDimensional);
  void changesOfRow(const uint8_t* row);
  void paintRow(uint8_t* row, const uint32_t* changes, size_t n);
  // The stream's next bits from `bit` on (at least 57 of them), the first in bit 0.
  uint64_t peek(size_t bit) const {
    uint64_t v;
    __builtin_memcpy(&v, m_buffer.data() + (bit >> 3), 8);
    if constexpr (std::endian::native == std::endian::big)
      v = __builtin_bswap64(v);
    return v >> (bit & 7);
  }

  uint8_t* m_image;
  uint32_t m_width;
  uint32_t m_rows;
  size_t m_stride;
  size_t m_rowBytes;
  uint32_t m_row = 0;
  // Change lists of the row above (all white before the first row) and of the row decoded, one
  // after the other in m_changes: the row above's at m_refAt, the other at m_listSize - m_refAt.
  std::vector<uint32_t> m_changes;
  size_t m_listSize;
  size_t m_refAt = 0;
  uint32_t* curChanges() { return m_changes.data() + (m_listSize - m_refAt); }
  const uint32_t* refChanges() const { return m_changes.data() + m_refAt; }
  void swapChanges() { m_refAt = m_listSize - m_refAt; }
  // The last one-dimensional line and the last two-dimensional line below a white row that left
  // their rows white: their length in bits (none yet: the largest size_t) and their bits.
  struct BlankLine {
    size_t length = ~size_t{0};
    uint64_t bits = 0;
  };
  BlankLine m_blank[2];
  std::vector<uint8_t> m_buffer;
  size_t m_capacity;
  size_t m_fill = 0;
  size_t m_resumeBit = 0;
};

}  // namespace svpages::t4
