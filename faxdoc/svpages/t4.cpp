// The T.4 encoder and decoder: code tables, bit output and input, run finding on page rows.
#include "t4.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace svpages::t4 {
namespace {

// ---------------------------------------------------------------------------------------------
// Code tables, as the Recommendation writes them (first bit on the left). The stream carries
// each code first bit first from bit 0 of a byte upwards, so the tables below are turned into
// bit-reversed values once, at compile time.

struct CodeText {
  uint16_t run;
  const char* bits;
};

constexpr CodeText kWhiteTerminating[] = {
    {0, "00110101"},  {1, "000111"},    {2, "0111"},      {3, "1000"},      {4, "1011"},      {5, "1100"},
    {6, "1110"},      {7, "1111"},      {8, "10011"},     {9, "10100"},     {10, "00111"},    {11, "01000"},
    {12, "001000"},   {13, "000011"},   {14, "110100"},   {15, "110101"},   {16, "101010"},   {17, "101011"},
    {18, "0100111"},  {19, "0001100"},  {20, "0001000"},  {21, "0010111"},  {22, "0000011"},  {23, "0000100"},
    {24, "0101000"},  {25, "0101011"},  {26, "0010011"},  {27, "0100100"},  {28, "0011000"},  {29, "00000010"},
    {30, "00000011"}, {31, "00011010"}, {32, "00011011"}, {33, "00010010"}, {34, "00010011"}, {35, "00010100"},
    {36, "00010101"}, {37, "00010110"}, {38, "00010111"}, {39, "00101000"}, {40, "00101001"}, {41, "00101010"},
    {42, "00101011"}, {43, "00101100"}, {44, "00101101"}, {45, "00000100"}, {46, "00000101"}, {47, "00001010"},
    {48, "00001011"}, {49, "01010010"}, {50, "01010011"}, {51, "01010100"}, {52, "01010101"}, {53, "00100100"},
    {54, "00100101"}, {55, "01011000"}, {56, "01011001"}, {57, "01011010"}, {58, "01011011"}, {59, "01001010"},
    {60, "01001011"}, {61, "00110010"}, {62, "00110011"}, {63, "00110100"},
};

constexpr CodeText kWhiteMakeup[] = {
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},    {320, "00110110"},
    {384, "00110111"},   {448, "01100100"},   {512, "01100101"},   {576, "01101000"},   {640, "01100111"},
    {704, "011001100"},  {768, "011001101"},  {832, "011010010"},  {896, "011010011"},  {960, "011010100"},
    {1024, "011010101"}, {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"},
    {1664, "011000"},    {1728, "010011011"},
};

constexpr CodeText kBlackTerminating[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
};

constexpr CodeText kBlackMakeup[] = {
    {64, "0000001111"},      {128, "000011001000"},   {192, "000011001001"},   {256, "000001011011"},
    {320, "000000110011"},   {384, "000000110100"},   {448, "000000110101"},   {512, "0000001101100"},
    {576, "0000001101101"},  {640, "0000001001010"},  {704, "0000001001011"},  {768, "0000001001100"},
    {832, "0000001001101"},  {896, "0000001110010"},  {960, "0000001110011"},  {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"},
    {1344, "0000001010011"}, {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"},
    {1600, "0000001011011"}, {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Make-up codes of 1,792 to 2,560 pixels, the same for both colours.
constexpr CodeText kExtendedMakeup[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

enum class Mode : uint8_t { Invalid, Pass, Horizontal, V0, VR1, VR2, VR3, VL1, VL2, VL3 };

struct ModeText {
  Mode mode;
  const char* bits;
};

constexpr ModeText kModes[] = {
    {Mode::Pass, "0001"}, {Mode::Horizontal, "001"}, {Mode::V0, "1"},
    {Mode::VR1, "011"},   {Mode::VR2, "000011"},     {Mode::VR3, "0000011"},
    {Mode::VL1, "010"},   {Mode::VL2, "000010"},     {Mode::VL3, "0000010"},
};

struct Code {
  uint16_t value = 0;  // bit-reversed: the first bit of the code in bit 0
  uint8_t length = 0;
};

constexpr Code reversed(const char* bits) {
  Code c;
  for (unsigned i = 0; bits[i] != '\0'; ++i) {
    if (bits[i] == '1')
      c.value = static_cast<uint16_t>(c.value | (1u << i));
    c.length = static_cast<uint8_t>(i + 1);
  }
  return c;
}

// Codes the encoder writes, by run length: terminating codes 0..63 and make-up codes by
// run / 64 (1..40).
struct ColourCodes {
  std::array<Code, 64> terminating{};
  std::array<Code, 41> makeup{};
};

constexpr ColourCodes makeColourCodes(const CodeText (&term)[64], const CodeText (&makeup)[27]) {
  ColourCodes c;
  for (const auto& t : term)
    c.terminating[t.run] = reversed(t.bits);
  for (const auto& m : makeup)
    c.makeup[m.run / 64] = reversed(m.bits);
  for (const auto& m : kExtendedMakeup)
    c.makeup[m.run / 64] = reversed(m.bits);
  return c;
}

constexpr ColourCodes kWhiteCodes = makeColourCodes(kWhiteTerminating, kWhiteMakeup);
constexpr ColourCodes kBlackCodes = makeColourCodes(kBlackTerminating, kBlackMakeup);

constexpr Code modeCode(Mode mode) {
  for (const auto& m : kModes) {
    if (m.mode == mode)
      return reversed(m.bits);
  }
  return {};
}

// EOL (eleven 0 bits and a 1) with its tag bit.
constexpr uint32_t kEol = 0x800;
constexpr unsigned kEolBits = 12;

// Decoder tables, indexed by the next bits of the stream (first bit in bit 0).
struct RunEntry {
  uint16_t run = 0;
  uint8_t length = 0;  // 0: no code
  uint8_t makeup = 0;
};

constexpr unsigned kWhiteLookupBits = 12;
constexpr unsigned kBlackLookupBits = 13;
constexpr unsigned kModeLookupBits = 7;

template <unsigned N>
struct RunLookup {
  std::array<RunEntry, (1u << N)> entries{};
};

template <unsigned N>
constexpr void addRun(RunLookup<N>& t, const CodeText& text, bool makeup) {
  const Code c = reversed(text.bits);
  for (uint32_t high = 0; high < (1u << (N - c.length)); ++high) {
    RunEntry& e = t.entries[c.value | (high << c.length)];
    e.run = text.run;
    e.length = c.length;
    e.makeup = makeup ? 1 : 0;
  }
}

template <unsigned N>
constexpr RunLookup<N> makeRunLookup(const CodeText (&term)[64], const CodeText (&makeup)[27]) {
  RunLookup<N> t;
  for (const auto& c : term)
    addRun(t, c, false);
  for (const auto& c : makeup)
    addRun(t, c, true);
  for (const auto& c : kExtendedMakeup)
    addRun(t, c, true);
  return t;
}

enum class ModeKind : uint8_t { Invalid, Vertical, Pass, Horizontal };

struct ModeEntry {
  Mode mode = Mode::Invalid;
  uint8_t length = 0;
  ModeKind kind = ModeKind::Invalid;
  int8_t delta = 0;  // vertical modes: a1 - b1
};

constexpr ModeEntry modeEntry(Mode mode, uint8_t length) {
  switch (mode) {
    case Mode::Pass:
      return {mode, length, ModeKind::Pass, 0};
    case Mode::Horizontal:
      return {mode, length, ModeKind::Horizontal, 0};
    case Mode::V0:
      return {mode, length, ModeKind::Vertical, 0};
    case Mode::VR1:
      return {mode, length, ModeKind::Vertical, 1};
    case Mode::VR2:
      return {mode, length, ModeKind::Vertical, 2};
    case Mode::VR3:
      return {mode, length, ModeKind::Vertical, 3};
    case Mode::VL1:
      return {mode, length, ModeKind::Vertical, -1};
    case Mode::VL2:
      return {mode, length, ModeKind::Vertical, -2};
    case Mode::VL3:
      return {mode, length, ModeKind::Vertical, -3};
    case Mode::Invalid:
      break;
  }
  return {};
}

constexpr std::array<ModeEntry, (1u << kModeLookupBits)> makeModeLookup() {
  std::array<ModeEntry, (1u << kModeLookupBits)> t{};
  for (const auto& m : kModes) {
    const Code c = reversed(m.bits);
    for (uint32_t high = 0; high < (1u << (kModeLookupBits - c.length)); ++high) {
      t[c.value | (high << c.length)] = modeEntry(m.mode, c.length);
    }
  }
  return t;
}

constexpr auto kWhiteLookup = makeRunLookup<kWhiteLookupBits>(kWhiteTerminating, kWhiteMakeup);
constexpr auto kBlackLookup = makeRunLookup<kBlackLookupBits>(kBlackTerminating, kBlackMakeup);
constexpr auto kModeLookup = makeModeLookup();

// Two runs at once: the terminating code of a run of one colour and the terminating code of the
// run of the other colour after it, when both fit in the index and neither run is empty (so that
// each ends after the one before). Length 0: no such pair here.
struct PairEntry {
  uint8_t first = 0;
  uint8_t second = 0;
  uint8_t length = 0;
  uint8_t both = 0;  // first + second
};

constexpr unsigned kPairLookupBits = 12;

constexpr std::array<PairEntry, (1u << kPairLookupBits)> makePairLookup(const CodeText (&first)[64],
                                                                        const CodeText (&second)[64]) {
  std::array<PairEntry, (1u << kPairLookupBits)> t{};
  for (const auto& a : first) {
    const Code ca = reversed(a.bits);
    for (const auto& b : second) {
      const Code cb = reversed(b.bits);
      const unsigned length = ca.length + cb.length;
      if (length > kPairLookupBits || a.run == 0 || b.run == 0)
        continue;
      const uint32_t code = ca.value | (uint32_t{cb.value} << ca.length);
      for (uint32_t high = 0; high < (1u << (kPairLookupBits - length)); ++high) {
        t[code | (high << length)] = {static_cast<uint8_t>(a.run), static_cast<uint8_t>(b.run),
                                      static_cast<uint8_t>(length), static_cast<uint8_t>(a.run + b.run)};
      }
    }
  }
  return t;
}

constexpr auto kWhiteBlackPairs = makePairLookup(kWhiteTerminating, kBlackTerminating);
constexpr auto kBlackWhitePairs = makePairLookup(kBlackTerminating, kWhiteTerminating);

constexpr std::array<uint8_t, 256> makeReverse() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if (i & (1u << b))
        r |= 0x80u >> b;
    }
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr auto kReverse = makeReverse();

// ---------------------------------------------------------------------------------------------
// Rows: 1 = white, first pixel in the most significant bit. Rows carry 8 bytes of padding so
// that a word can be read at any byte of the row.

inline uint64_t loadBigEndian(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little)
    v = __builtin_bswap64(v);
  return v;
}

inline uint64_t loadLittleEndian(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap64(v);
  return v;
}

// The change list of the first w pixels of a row of (w + 7) / 8 bytes: the positions where the
// colour changes (the pixel before the first counting as white), a change to black at even
// entries and to white at odd ones, closed by four entries of w. Returns the number of changes.
inline size_t rowChanges(const uint8_t* row, uint32_t w, uint32_t* out) {
  const size_t bytes = (size_t{w} + 7) / 8;
  size_t n = 0;
  uint64_t before = 1;
  auto word = [&](size_t at, uint64_t v) {
    uint64_t t = v ^ ((v >> 1) | (before << 63));  // a bit for each pixel unlike the one before it
    before = v & 1;
    if (at * 8 + 64 > w)
      t &= ~(~uint64_t{0} >> (w - at * 8));
    while (t != 0) {
      const unsigned lead = static_cast<unsigned>(std::countl_zero(t));
      out[n++] = static_cast<uint32_t>(at * 8 + lead);
      t ^= (uint64_t{1} << 63) >> lead;
    }
  };
  size_t at = 0;
  // Rows are mostly long stretches of one colour: 64 bytes of the colour before them hold no
  // change and are passed over at once.
  for (; at + 64 <= bytes; at += 64) {
    const uint64_t same = 0 - before;
    uint64_t diff = 0;
    for (size_t k = 0; k < 64; k += 8)
      diff |= loadLittleEndian(row + at + k) ^ same;
    if (diff == 0)
      continue;
    for (size_t k = 0; k < 64; k += 8)
      word(at + k, loadBigEndian(row + at + k));
  }
  for (; at + 8 <= bytes; at += 8)
    word(at, loadBigEndian(row + at));
  if (at < bytes) {
    uint8_t tail[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(tail, row + at, bytes - at);
    word(at, loadBigEndian(tail));
  }
  for (int i = 0; i < 4; ++i)
    out[n + i] = w;
  return n;
}

// Makes pixels [from, to) black.
inline void clearPixels(uint8_t* row, uint32_t from, uint32_t to) {
  if (from >= to)
    return;
  const uint32_t firstByte = from >> 3, lastByte = (to - 1) >> 3;
  const uint8_t headMask = static_cast<uint8_t>(0xFFu >> (from & 7));
  const uint8_t tailMask = static_cast<uint8_t>(0xFFu << (7 - ((to - 1) & 7)));
  if (firstByte == lastByte) {
    row[firstByte] &= static_cast<uint8_t>(~(headMask & tailMask));
    return;
  }
  row[firstByte] &= static_cast<uint8_t>(~headMask);
  if (lastByte > firstByte + 1)
    std::memset(row + firstByte + 1, 0, lastByte - firstByte - 1);
  row[lastByte] &= static_cast<uint8_t>(~tailMask);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encoder

Encoder::Encoder(size_t rowBytes, Sink& sink)
    : m_rowBytes(rowBytes),
      m_width(static_cast<uint32_t>(rowBytes * 8)),
      m_sink(sink),
      m_changes(2 * (size_t{m_width} + 8), m_width),
      m_listSize(size_t{m_width} + 8),
      // One line past the escape limit is all that is ever kept: longer lines are not written.
      m_line(kEscapeLimit + 16) {}

void Encoder::flushWord() {
  if (m_linePos + 4 <= m_line.size()) {
    const uint32_t w = static_cast<uint32_t>(m_acc);
    m_line[m_linePos] = static_cast<uint8_t>(w);
    m_line[m_linePos + 1] = static_cast<uint8_t>(w >> 8);
    m_line[m_linePos + 2] = static_cast<uint8_t>(w >> 16);
    m_line[m_linePos + 3] = static_cast<uint8_t>(w >> 24);
    m_linePos += 4;
  } else {
    m_overflow = true;
  }
  m_acc >>= 32;
  m_accBits -= 32;
}

// Completes the line with 0 bits to the next byte boundary.
void Encoder::flushLine() {
  if (m_linePos + 8 <= m_line.size()) {
    // The bits above m_accBits are 0: all eight bytes go out, the line taking the ones it needs.
    uint64_t v = m_acc;
    if constexpr (std::endian::native == std::endian::big)
      v = __builtin_bswap64(v);
    std::memcpy(m_line.data() + m_linePos, &v, 8);
    m_linePos += (m_accBits + 7) / 8;
    m_accBits = 0;
  }
  while (m_accBits > 0) {
    if (m_linePos < m_line.size()) {
      m_line[m_linePos++] = static_cast<uint8_t>(m_acc);
    } else {
      m_overflow = true;
    }
    m_acc >>= 8;
    m_accBits = m_accBits > 8 ? m_accBits - 8 : 0;
  }
  m_acc = 0;
}

void Encoder::putRun(bool white, uint32_t run) {
  const ColourCodes& codes = white ? kWhiteCodes : kBlackCodes;
  while (run > 63) {
    const uint32_t makeup = std::min<uint32_t>(run / 64, 40);
    const Code c = codes.makeup[makeup];
    put(c.value, c.length);
    run -= makeup * 64;
    if (m_overflow)
      return;
  }
  const Code c = codes.terminating[run];
  put(c.value, c.length);
}

bool Encoder::codeLine1D() {
  put(kEol | (1u << kEolBits), kEolBits + 1);
  const uint32_t* changes = curChanges();
  uint32_t a = 0;
  bool white = true;
  // Each run ends at the next change, the last one at the end of the row.
  for (size_t i = 0; a < m_width && !m_overflow; ++i) {
    const uint32_t b = changes[i];
    putRun(white, b - a);
    a = b;
    white = !white;
  }
  return true;
}

// On the change lists of the row and the row above: a1 is the first change of the row after a0,
// b1 the first change of the row above after a0 to the colour opposite a0's (a change at an even
// entry when a0 is white), b2 the change after b1.
bool Encoder::codeLine2D() {
  put(kEol, kEolBits + 1);
  const uint32_t* cur = curChanges();
  const uint32_t* ref = refChanges();
  const int64_t w = m_width;
  int64_t a0 = -1;
  bool white = true;
  size_t i = 0, j = 0;
  static constexpr Code kPass = modeCode(Mode::Pass);
  static constexpr Code kHorizontal = modeCode(Mode::Horizontal);
  static constexpr Code kVertical[7] = {modeCode(Mode::VL3), modeCode(Mode::VL2), modeCode(Mode::VL1),
                                        modeCode(Mode::V0),  modeCode(Mode::VR1), modeCode(Mode::VR2),
                                        modeCode(Mode::VR3)};
  while (a0 < w && !m_overflow) {
    while (cur[i] <= a0)
      ++i;
    const uint32_t a1 = cur[i];
    // Every entry before j - 1 lies at or before a0 (j being the last b1), so b1 is found from there.
    size_t k = j > 0 ? j - 1 : 0;
    if ((k & 1) != (white ? 0u : 1u))
      ++k;
    while (ref[k] <= a0)
      k += 2;
    j = k;
    const uint32_t b1 = ref[k];
    const uint32_t b2 = ref[k + 1];
    if (b2 < a1) {
      put(kPass.value, kPass.length);
      a0 = b2;
      continue;
    }
    const int64_t d = static_cast<int64_t>(a1) - static_cast<int64_t>(b1);
    if (d >= -3 && d <= 3) {
      const Code c = kVertical[d + 3];
      put(c.value, c.length);
      a0 = a1;
      white = !white;
      continue;
    }
    const uint32_t a2 = cur[i + 1];
    const uint32_t from = a0 < 0 ? 0 : static_cast<uint32_t>(a0);
    put(kHorizontal.value, kHorizontal.length);
    putRun(white, a1 - from);
    putRun(!white, a2 - a1);
    a0 = a2;
  }
  return true;
}

void Encoder::writeEscape(const uint8_t* row) {
  m_line.resize(std::max(m_line.size(), m_rowBytes + 3));
  m_line[0] = m_firstRow ? 0x03 : 0x00;
  m_line[1] = 0x60;
  m_line[2] = 0x80;
  for (size_t i = 0; i < m_rowBytes; ++i)
    m_line[3 + i] = static_cast<uint8_t>(~kReverse[row[i]]);
  m_linePos = m_rowBytes + 3;
}

bool Encoder::encodeRow(const uint8_t* row) {
  swapChanges();
  rowChanges(row, m_width, curChanges());
  if (m_lineCount >= 2)
    m_lineCount = 0;
  m_linePos = 0;
  m_acc = 0;
  m_accBits = 0;
  m_overflow = false;
  if (m_lineCount == 0) {
    codeLine1D();
  } else {
    codeLine2D();
  }
  flushLine();
  ++m_lineCount;
  if (m_overflow || m_linePos > kEscapeLimit) {
    writeEscape(row);
    m_lineCount = 0;
  }
  m_firstRow = false;
  const bool ok = m_sink.write(m_line.data(), m_linePos);
  m_linePos = 0;
  return ok;
}

bool Encoder::finish() {
  m_linePos = 0;
  m_acc = 0;
  m_accBits = 0;
  m_overflow = false;
  for (int i = 0; i < 6; ++i)
    put(kEol | (1u << kEolBits), kEolBits + 1);
  flushLine();
  return m_sink.write(m_line.data(), m_linePos);
}

// ---------------------------------------------------------------------------------------------
// Decoder

Decoder::Decoder(uint8_t* image, uint32_t width, uint32_t rows, size_t stride)
    : m_image(image),
      m_width(width),
      m_rows(rows),
      m_stride(stride),
      m_rowBytes((static_cast<size_t>(width) + 7) / 8),
      m_changes(2 * (size_t{width} + 8), width),
      m_listSize(size_t{width} + 8),
      m_capacity(std::max(kInputBufferSize, 7 * m_rowBytes + 32)) {
  // Words are read up to 8 bytes past the fill count, which stays zero there.
  m_buffer.assign(m_capacity + 16, 0);
}

int64_t Decoder::findEol(size_t from) const {
  const size_t limit = m_fill * 8;
  size_t pos = from;
  // Looks at 56 bits at a time for a start of eleven 0 bits (bits past the data count as 1).
  while (pos + 11 < limit + 1) {
    const size_t avail = std::min<size_t>(56, limit - pos);
    const uint64_t w = peek(pos) | (~uint64_t{0} << avail);
    const uint64_t z = ~w;
    const uint64_t z2 = z & (z >> 1);
    const uint64_t z4 = z2 & (z2 >> 2);
    const uint64_t z8 = z4 & (z4 >> 4);
    const uint64_t z11 = z8 & (z2 >> 8) & (z >> 10);
    if (z11 != 0) {
      const unsigned zeros = static_cast<unsigned>(std::countr_zero(z11));
      // The 1 bit that ends the zeros: mostly in the same bits, possibly far on when fill bits
      // are long (the bits past the data are set, so a 1 is always found here).
      const unsigned more = static_cast<unsigned>(std::countr_zero(w >> (zeros + 11)));
      if (zeros + 11 + more < avail)
        return static_cast<int64_t>(pos + zeros + 11 + more);
      size_t one = pos + zeros + 11;
      while (one < limit) {
        const size_t n = std::min<size_t>(56, limit - one);
        const uint64_t bits = peek(one) & ((uint64_t{1} << n) - 1);
        if (bits != 0)
          return static_cast<int64_t>(one + static_cast<unsigned>(std::countr_zero(bits)));
        one += n;
      }
      return -1;
    }
    if (avail < 56)
      break;
    pos += 46;
  }
  return -1;
}

namespace {

// The line's bits, read through a register that is topped up from the buffer every few codes.
struct BitReader {
  const uint8_t* buffer;
  size_t pos;  // bit position of the next code
  uint64_t acc = 0;
  unsigned left = 0;

  BitReader(const uint8_t* b, size_t p) : buffer(b), pos(p) { refill(); }
  void refill() {
    acc = loadLittleEndian(buffer + (pos >> 3)) >> (pos & 7);
    left = 56;
  }
  void consume(unsigned n) {
    acc >>= n;
    pos += n;
    left -= n;
    if (left < 16)
      refill();
  }
};

// Reads a run (make-up codes and a terminating code); false when a code matches nothing or runs
// past the end of the line.
inline bool readRun(BitReader& in, size_t end, bool white, uint32_t& run) {
  run = 0;
  for (;;) {
    const RunEntry& e = white ? kWhiteLookup.entries[in.acc & ((1u << kWhiteLookupBits) - 1)]
                              : kBlackLookup.entries[in.acc & ((1u << kBlackLookupBits) - 1)];
    if (e.length == 0 || in.pos + e.length > end)
      return false;
    in.consume(e.length);
    run += e.run;
    if (!e.makeup)
      return true;
    // Many make-up codes in a row cannot make a run longer than any row; stop them early.
    if (run > (1u << 24))
      return false;
  }
}

}  // namespace

// Lines are decoded against the change list of the row above: the positions where its colour
// changes, a black run starting at even entries and a white run at odd ones, closed by entries
// of the width. b1 then moves along the list instead of searching the row's pixels.
// (Its one caller is the line loop of run(), into which it goes whole.)
__attribute__((always_inline)) inline void Decoder::decodeLine(size_t begin, size_t end, bool twoDimensional) {
  uint8_t* row = m_image + m_row * m_stride;
  const uint32_t w = m_width;
  uint32_t* cur = curChanges();
  size_t n = 0;
  // Records a change; a change where the last one was cancels it (a run of no pixels).
  auto change = [&](uint32_t p) {
    if (n > 0 && cur[n - 1] == p) {
      --n;
    } else {
      cur[n++] = p;
    }
  };
  BitReader in(m_buffer.data(), begin);
  int64_t a0;
  bool white = true;
  bool filledToEnd = false;
  if (!twoDimensional) {
    uint32_t x = 0;
    // A white run, then a black one, and so on from the start of the row.
    while (x < w) {
      // Most often the two are short: both in one look. Each ends after the change before it,
      // and the two end inside the row.
      const PairEntry& pe = kWhiteBlackPairs[in.acc & ((1u << kPairLookupBits) - 1)];
      if (pe.length != 0 && in.pos + pe.length <= end && pe.both < w - x) {
        in.consume(pe.length);
        cur[n] = x + pe.first;
        x += pe.both;
        cur[n + 1] = x;
        n += 2;
        continue;
      }
      uint32_t run;
      if (!readRun(in, end, true, run))
        break;
      x = run >= w - x ? w : x + run;
      white = false;
      if (x >= w)
        break;
      change(x);
      if (!readRun(in, end, false, run))
        break;
      x = run >= w - x ? w : x + run;
      white = true;
      if (x < w)
        change(x);
    }
    a0 = x;
  } else {
    const uint32_t* ref = refChanges();
    // b1 is the first change of the row above after a0 that starts a run of the colour opposite
    // to a0's: the first entry from k on, stepping by two, that lies after a0. k has the parity
    // of such changes, and every entry before k - 1 lies at or before a0.
    size_t k = 0;
    a0 = -1;
    while (a0 < static_cast<int64_t>(w)) {
      const ModeEntry& m = kModeLookup[in.acc & ((1u << kModeLookupBits) - 1)];
      if (m.kind == ModeKind::Invalid || in.pos + m.length > end)
        break;
      in.consume(m.length);
      if (m.kind == ModeKind::Vertical) {
        while (static_cast<int64_t>(ref[k]) <= a0)
          k += 2;
        const int64_t a1 = static_cast<int64_t>(ref[k]) + m.delta;
        if (a1 <= a0) {
          filledToEnd = true;
          break;
        }
        a0 = a1;
        white = !white;
        // The colour turns: the entry before b1 has the other parity (and lies at or before a0 if
        // b1 was the first entry).
        k = k > 0 ? k - 1 : 1;
        if (a1 < static_cast<int64_t>(w))
          cur[n++] = static_cast<uint32_t>(a1);  // after a0: no cancel
        continue;
      }
      if (m.kind == ModeKind::Pass) {
        while (static_cast<int64_t>(ref[k]) <= a0)
          k += 2;
        a0 = ref[k + 1];  // b2
        k += 2;           // b1 now lies at or before a0
        continue;
      }
      // Horizontal: two runs, the first in a0's colour; the colour stays, and so does k.
      const int64_t start = a0 < 0 ? 0 : a0;
      const PairEntry& pe = (white ? kWhiteBlackPairs : kBlackWhitePairs)[in.acc & ((1u << kPairLookupBits) - 1)];
      if (pe.length != 0 && in.pos + pe.length <= end && start + pe.first + pe.second < static_cast<int64_t>(w)) {
        in.consume(pe.length);
        a0 = start + pe.first;
        cur[n] = static_cast<uint32_t>(a0);
        a0 += pe.second;
        cur[n + 1] = static_cast<uint32_t>(a0);
        n += 2;
        continue;
      }
      uint32_t run;
      if (!readRun(in, end, white, run))
        break;
      a0 = start + run;
      white = !white;
      if (a0 < static_cast<int64_t>(w))
        change(static_cast<uint32_t>(a0));
      if (!readRun(in, end, white, run))
        break;
      a0 += run;
      white = !white;
      if (a0 < static_cast<int64_t>(w))
        change(static_cast<uint32_t>(a0));
    }
  }
  // A line that ends inside a black run leaves the rest of the row white.
  if (!white && !filledToEnd && a0 < static_cast<int64_t>(w))
    change(static_cast<uint32_t>(a0 < 0 ? 0 : a0));
  for (int i = 0; i < 4; ++i)
    cur[n + i] = w;
  cur[n + 4] = ~uint32_t{0};  // where painting stops
  if (n != 0)
    paintRow(row, cur, n);
  swapChanges();
}

// Makes the pixels between each change at an even entry and the change after it (or the end of
// the row) black; the row is white before. Rows with many changes are painted a word at a time:
// a pixel is black when an odd number of changes lie at or before it.
void Decoder::paintRow(uint8_t* row, const uint32_t* changes, size_t n) {
  const uint32_t w = m_width;
  if (n < 32) {
    for (size_t i = 0; i < n; i += 2)
      clearPixels(row, changes[i], i + 1 < n ? changes[i + 1] : w);
    return;
  }
  // The entries of the width after the last change go into the last word when the row ends
  // inside it: they only turn pixels past the row's end, which are not painted. The entry after
  // them stops the painting.
  const size_t words = (size_t{w} + 63) / 64;
  size_t i = 0;
  uint64_t carry = 0;
  for (size_t k = 0; k < words; ++k) {
    uint64_t x = 0;
    const uint64_t limit = (k + 1) * 64;
    for (; changes[i] < limit; ++i)
      x |= (uint64_t{1} << 63) >> (changes[i] & 63);
    if (x == 0 && carry == 0)
      continue;  // white there already
    x ^= x >> 1;
    x ^= x >> 2;
    x ^= x >> 4;
    x ^= x >> 8;
    x ^= x >> 16;
    x ^= x >> 32;
    x ^= carry;
    carry = (x & 1) ? ~uint64_t{0} : 0;
    uint64_t white = ~x;
    const size_t at = k * 8;
    if (at + 8 <= m_rowBytes) {
      if constexpr (std::endian::native == std::endian::little)
        white = __builtin_bswap64(white);
      std::memcpy(row + at, &white, 8);
    } else {
      for (size_t b = 0; at + b < m_rowBytes; ++b)
        row[at + b] = static_cast<uint8_t>(white >> (56 - 8 * b));
    }
  }
  if (w & 7)
    row[w >> 3] |= static_cast<uint8_t>(0xFFu >> (w & 7));
}

// The change list of a row given as pixels (an escape line), the reference of a two-dimensional
// line after it.
void Decoder::changesOfRow(const uint8_t* row) {
  (void)rowChanges(row, m_width, curChanges());  // the count is in the list: it ends in entries of the width
  swapChanges();
}

Decoder::Run Decoder::run(bool atEnd) {
  Run result = Run::NeedData;
  size_t cursor = m_resumeBit;  // where the next line may begin
  size_t keep = 0;              // bits at the front of the buffer that are done with
  bool decodedAny = false;
  int64_t pendingEol = -1;  // the next line's EOL, found while ending the line before it
  bool pendingEscape = false;
  for (;;) {
    const int64_t eolFound = pendingEol >= 0 ? pendingEol : findEol(cursor);
    if (eolFound < 0) {
      if (!decodedAny) {
        m_fill = 0;
        m_resumeBit = 0;
        std::memset(m_buffer.data(), 0, m_buffer.size());
        return Run::NoEol;
      }
      keep = cursor;
      break;
    }
    const size_t eol = static_cast<size_t>(eolFound);
    const bool escape = pendingEol >= 0 ? pendingEscape : isEscape(eol);
    pendingEol = -1;
    // Should the line have to wait, its EOL (or the escape header, which may begin in the byte
    // the cursor is in) stays in the buffer.
    auto lineStart = [&] {
      const size_t start = escape ? ((eol >> 3) - 1) * 8 : eol - 11;
      return start < cursor ? cursor & ~size_t{7} : start;
    };
    const size_t fillBits = m_fill * 8;
    size_t dataBegin, searchFrom;
    if (escape) {
      dataBegin = (eol >> 3) + 2;  // bytes
      searchFrom = (dataBegin + m_rowBytes) * 8;
    } else {
      dataBegin = eol + 2;  // bits: after the 1 bit and the tag bit
      searchFrom = dataBegin;
    }
    int64_t next = -1;
    if (searchFrom <= fillBits)
      next = findEol(searchFrom);
    size_t lineEnd;
    bool nextEscape = false;
    if (next >= 0) {
      nextEscape = isEscape(static_cast<size_t>(next));
      const size_t nextStart = nextEscape ? ((static_cast<size_t>(next) >> 3) - 1) * 8 : static_cast<size_t>(next) - 11;
      lineEnd = std::max(nextStart, searchFrom);
    } else if (atEnd || (m_fill >= m_capacity && lineStart() < 8)) {
      // A line longer than the whole buffer, or the last line of data that ends without RTC,
      // never sees the next EOL: decode what there is of it.
      lineEnd = fillBits;
    } else {
      keep = lineStart();
      break;
    }
    uint8_t* row = m_image + m_row * m_stride;
    std::memset(row, 0xFF, m_rowBytes);
    if (escape) {
      const size_t have = std::min(m_rowBytes, m_fill - std::min(m_fill, dataBegin));
      for (size_t i = 0; i < have; ++i)
        row[i] = kReverse[static_cast<uint8_t>(~m_buffer[dataBegin + i])];
      changesOfRow(row);
    } else {
      const bool twoDimensional = dataBegin <= fillBits && ((m_buffer[(eol + 1) >> 3] >> ((eol + 1) & 7)) & 1) == 0;
      const size_t end = dataBegin <= fillBits ? lineEnd : dataBegin;
      // A line whose bits are those of the last line of its kind that left the row white (a
      // two-dimensional one below a white row) leaves this row white too.
      const size_t length = end - dataBegin;
      BlankLine& blank = m_blank[twoDimensional ? 1 : 0];
      const bool whiteAbove = !twoDimensional || refChanges()[0] >= m_width;
      const uint64_t bits = length <= 56 ? peek(dataBegin) & ((uint64_t{1} << length) - 1) : 0;
      if (length <= 56 && whiteAbove && blank.length == length && blank.bits == bits) {
        uint32_t* cur = curChanges();
        for (int i = 0; i < 4; ++i)
          cur[i] = m_width;
        cur[4] = ~uint32_t{0};
        swapChanges();
      } else {
        decodeLine(dataBegin, end, twoDimensional);
        if (length <= 56 && whiteAbove && refChanges()[0] >= m_width) {
          blank.length = length;
          blank.bits = bits;
        }
      }
    }
    pendingEol = next;
    pendingEscape = nextEscape;
    ++m_row;
    decodedAny = true;
    cursor = lineEnd;
    keep = lineEnd;
    if (m_row >= m_rows) {
      result = Run::Full;
      break;
    }
  }
  // Remove the decoded bytes from the front; the bit position within the first kept byte is
  // where the next search resumes.
  const size_t dropBytes = std::min(keep / 8, m_fill);
  if (dropBytes > 0) {
    std::memmove(m_buffer.data(), m_buffer.data() + dropBytes, m_fill - dropBytes);
    std::memset(m_buffer.data() + (m_fill - dropBytes), 0, dropBytes);
    m_fill -= dropBytes;
  }
  m_resumeBit = keep - dropBytes * 8;
  return result;
}

void Decoder::write(std::span<const uint8_t> data) {
  while (!data.empty() && !full()) {
    const size_t take = std::min(data.size(), m_capacity - m_fill);
    std::memcpy(m_buffer.data() + m_fill, data.data(), take);
    m_fill += take;
    data = data.subspan(take);
    const Run r = run();
    if (r == Run::NoEol)
      return;  // the rest of this call's data is dropped with the buffer
    if (r == Run::Full)
      return;
  }
}

void Decoder::finish() {
  if (!full() && m_fill > 0)
    run(true);
  m_fill = 0;
  m_resumeBit = 0;
}

}  // namespace svpages::t4
