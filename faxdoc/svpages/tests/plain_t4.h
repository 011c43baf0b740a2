// A T.4 decoder written out plainly for the tests: bit by bit, codes matched against the
// Recommendation's code tables as text, a row of pixels at a time, by the rules the page decoder
// follows (lines from EOL to EOL, escape lines, the rest of a line that cannot be decoded left
// white). Slow, and independent of the decoder's lookup tables and change lists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace plaint4 {

struct Code {
  const char* bits;  // first bit first
  uint32_t run;
};

// Each colour's codes: terminating 0 to 63, then make-up 64 to 1,728.
const Code kWhite[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},         {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},       {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},      {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},     {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},    {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},    {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},    {"11011", 64},
    {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},   {"00110111", 384},
    {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},   {"011001100", 704},
    {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};
const Code kBlack[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};
// The make-up codes of both colours, 1,792 to 2,560.
const Code kExtended[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// The T.4 data, a bit at a time from bit 0 of each byte.
struct Bits {
  const std::vector<uint8_t>& bytes;
  size_t size() const { return bytes.size() * 8; }
  int at(size_t i) const { return (bytes[i / 8] >> (i % 8)) & 1; }
  bool matches(size_t pos, size_t end, const char* code) const {
    for (size_t i = 0; code[i]; ++i)
      if (pos + i >= end || at(pos + i) != code[i] - '0')
        return false;
    return true;
  }
};

// Position of the 1 bit of the first EOL (eleven 0 bits or more, then a 1) at or after `from`.
inline int64_t findEol(const Bits& b, size_t from) {
  size_t zeros = 0;
  for (size_t i = from; i < b.size(); ++i) {
    if (b.at(i) == 0)
      ++zeros;
    else if (zeros >= 11)
      return static_cast<int64_t>(i);
    else
      zeros = 0;
  }
  return -1;
}

inline bool isEscape(const std::vector<uint8_t>& d, size_t eol) {
  const size_t k = eol / 8;
  if (d.size() * 8 - eol < 12 || k == 0 || k + 1 >= d.size())
    return false;
  return (d[k - 1] == 0x00 || d[k - 1] == 0x03) && d[k] == 0x60 && d[k + 1] == 0x80;
}

// A run of one colour: make-up codes, then a terminating code; false when no code matches.
inline bool readRun(const Bits& b, size_t& pos, size_t end, bool black, uint32_t& run) {
  run = 0;
  for (;;) {
    const Code* found = nullptr;
    const Code* table = black ? kBlack : kWhite;
    const size_t n = black ? std::size(kBlack) : std::size(kWhite);
    for (size_t i = 0; i < n && !found; ++i)
      if (b.matches(pos, end, table[i].bits))
        found = &table[i];
    for (size_t i = 0; i < std::size(kExtended) && !found; ++i)
      if (b.matches(pos, end, kExtended[i].bits))
        found = &kExtended[i];
    if (!found)
      return false;
    pos += std::string(found->bits).size();
    run += found->run;
    if (found->run < 64)
      return true;
    if (run > (1u << 24))
      return false;
  }
}

// The rows the data reaches, at most h, as pixels (1 = black).
inline std::vector<std::vector<uint8_t>> decode(const std::vector<uint8_t>& data, uint32_t w, uint32_t h) {
  const Bits b{data};
  const size_t rowBytes = (w + 7) / 8;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> ref(w, 0);
  int64_t eol = findEol(b, 0);
  while (eol >= 0 && rows.size() < h) {
    const bool escape = isEscape(data, static_cast<size_t>(eol));
    size_t begin, searchFrom;
    if (escape) {
      begin = (eol / 8 + 2) * 8;
      searchFrom = begin + rowBytes * 8;
    } else {
      begin = eol + 2;
      searchFrom = begin;
    }
    // A line ends where the next EOL (or escape header) begins; an escape line is a row of bytes
    // long. The last line runs to the end of the data.
    const int64_t next = searchFrom <= b.size() ? findEol(b, searchFrom) : -1;
    size_t end = b.size();
    if (next >= 0) {
      const size_t nextStart = isEscape(data, next) ? (next / 8 - 1) * 8 : next - 11;
      end = std::max(nextStart, searchFrom);
    }
    std::vector<uint8_t> row(w, 0);
    auto paint = [&](int64_t from, int64_t to, bool black) {
      for (int64_t x = std::max<int64_t>(from, 0); x < to && x < w; ++x)
        row[x] = black;
    };
    if (escape) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t byte = begin / 8 + x / 8;
        if (byte < data.size())
          row[x] = (data[byte] >> (x % 8)) & 1;  // the byte inverted and bit-reversed: 1 = black
      }
    } else if (begin > b.size()) {
      // The data ends before the tag bit: the row stays white.
    } else if (b.at(eol + 1) == 1) {
      size_t pos = begin;
      uint32_t x = 0;
      bool black = false;
      uint32_t run;
      while (x < w && readRun(b, pos, end, black, run)) {
        const uint32_t to = run >= w - x ? w : x + run;
        paint(x, to, black);
        x = to;
        black = !black;
      }
    } else {
      size_t pos = begin;
      int64_t a0 = -1;
      bool black = false;
      // b1: the first change on the reference row after a0 to the colour opposite a0's.
      auto changeAfter = [&](int64_t from, bool toBlack) -> int64_t {
        for (int64_t p = std::max<int64_t>(from + 1, 0); p < w; ++p)
          if (ref[p] == toBlack && (p == 0 ? 0 : ref[p - 1]) != toBlack)
            return p;
        return w;
      };
      while (a0 < static_cast<int64_t>(w)) {
        const int64_t b1 = changeAfter(a0, !black);
        const int64_t b2 = changeAfter(b1, black);
        if (b.matches(pos, end, "0001")) {
          pos += 4;
          paint(a0, b2, black);
          a0 = b2;
          continue;
        }
        struct V {
          const char* c;
          int d;
        } vs[] = {{"1", 0}, {"011", 1}, {"000011", 2}, {"0000011", 3}, {"010", -1}, {"000010", -2}, {"0000010", -3}};
        const V* v = nullptr;
        for (const V& x : vs)
          if (!v && b.matches(pos, end, x.c))
            v = &x;
        if (v) {
          pos += std::string(v->c).size();
          const int64_t a1 = b1 + v->d;
          if (a1 <= a0) {
            paint(a0, w, black);  // left of a0: the rest of the row in the current colour
            break;
          }
          paint(a0, a1, black);
          a0 = a1;
          black = !black;
          continue;
        }
        if (!b.matches(pos, end, "001"))
          break;  // no mode: the rest of the row stays white
        pos += 3;
        const int64_t start = a0 < 0 ? 0 : a0;
        uint32_t run;
        if (!readRun(b, pos, end, black, run))
          break;
        paint(start, start + run, black);
        a0 = start + run;
        black = !black;
        if (!readRun(b, pos, end, black, run))
          break;
        paint(a0, a0 + run, black);
        a0 += run;
        black = !black;
      }
    }
    rows.push_back(row);
    ref = row;
    eol = next;
  }
  return rows;
}

}  // namespace plaint4
