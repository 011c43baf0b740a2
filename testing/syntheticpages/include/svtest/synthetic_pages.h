// Synthetic black-and-white pages (1 bit per pixel, 1 = white, rows of width / 8 bytes) for the
// coder's tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace svtest::synthetic {

struct Page {
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rows;  // height rows of width / 8 bytes

  size_t rowBytes() const { return width / 8; }
  const uint8_t* row(uint32_t y) const { return rows.data() + y * rowBytes(); }
  uint8_t* row(uint32_t y) { return rows.data() + y * rowBytes(); }
};

class Random {
 public:
  explicit Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return static_cast<uint32_t>(m_state >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint64_t m_state;
};

inline Page blank(const std::string& name, uint32_t width, uint32_t height, bool white) {
  Page p{name, width, height, std::vector<uint8_t>(size_t{width} / 8 * height, white ? 0xFF : 0x00)};
  return p;
}

inline void setBlack(Page& p, uint32_t x, uint32_t y) {
  if (x < p.width && y < p.height)
    p.row(y)[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
}

inline void blackRect(Page& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  for (uint32_t yy = y; yy < y + h && yy < p.height; ++yy) {
    for (uint32_t xx = x; xx < x + w && xx < p.width; ++xx)
      setBlack(p, xx, yy);
  }
}

// Lines of "characters": small glyphs built from strokes, with margins and paragraph gaps,
// the kind of page a fax mostly carries.
inline Page text(uint32_t width, uint32_t height, uint64_t seed) {
  Page p = blank("text", width, height, true);
  Random r(seed);
  const uint32_t margin = width / 12;
  for (uint32_t base = 120; base + 40 < height; base += 44 + (r.below(10) == 0 ? 60 : 0)) {
    uint32_t x = margin;
    const uint32_t lineEnd = width - margin - r.below(width / 3);
    while (x + 24 < lineEnd) {
      if (r.below(7) == 0) {
        x += 14;  // word gap
        continue;
      }
      const uint32_t gw = 10 + r.below(10), gh = 18 + r.below(12);
      const uint32_t top = base + 30 - gh;
      const uint32_t strokes = 1 + r.below(3);
      for (uint32_t s = 0; s < strokes; ++s) {
        switch (r.below(4)) {
          case 0:
            blackRect(p, x + r.below(gw - 3), top, 3, gh);
            break;  // stem
          case 1:
            blackRect(p, x, top + r.below(gh - 3), gw, 3);
            break;  // bar
          case 2:   // diagonal
            for (uint32_t i = 0; i < gh; ++i)
              blackRect(p, x + i * gw / gh, top + i, 3, 1);
            break;
          default:  // bowl
            blackRect(p, x, top + gh / 3, 3, gh / 2);
            blackRect(p, x + gw - 3, top + gh / 3, 3, gh / 2);
            blackRect(p, x, top + gh / 3, gw, 2);
            blackRect(p, x, top + gh - 3, gw, 3);
            break;
        }
      }
      x += gw + 3 + r.below(3);
    }
  }
  // A ruled frame and a logo block, for long runs and long vertical edges.
  blackRect(p, margin / 2, 40, width - margin, 4);
  blackRect(p, margin / 2, 40, 4, height - 80);
  blackRect(p, width - margin / 2 - 4, 40, 4, height - 80);
  blackRect(p, margin, 60, width / 5, 50);
  return p;
}

// Random pixels whose density climbs down the page from 1/64 to maxDensity/64: halftone noise,
// at its worst (32) the case that codes longer than the raw row.
inline Page noise(uint32_t width, uint32_t height, uint64_t seed, uint32_t maxDensity = 32) {
  Page p = blank("noise", width, height, true);
  Random r(seed);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t density = 1 + (y * (maxDensity - 1)) / height;
    for (uint32_t x = 0; x < width; ++x) {
      if (r.below(64) < density)
        setBlack(p, x, y);
    }
  }
  return p;
}

// Ordered-dither grey ramp: regular halftone patterns whose rows repeat with a short period.
inline Page dither(uint32_t width, uint32_t height) {
  static const uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Page p = blank("dither", width, height, true);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t level = (x * 17) / width;  // 0..16
      if (kBayer[y & 3][x & 3] < level)
        setBlack(p, x, y);
    }
  }
  return p;
}

// Rows whose runs climb through every length up to a little past 2,560, white and black, so
// that every terminating and make-up code is used; the width must be at least 2,688.
inline Page ladder(uint32_t width, uint32_t height) {
  Page p = blank("ladder", width, height, true);
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t x = (y * 3) % 2650;                // white run
    const uint32_t black = (y * 5 + 1) % 2650;  // black run
    blackRect(p, x, y, black, 1);
    x += black;
    for (uint32_t k = 0; x < width; ++k) {  // short runs of every length after it
      x += (y + k) % 64;
      const uint32_t b = (y * 7 + k) % 64 + 1;
      blackRect(p, x, y, b, 1);
      x += b;
    }
  }
  return p;
}

}  // namespace svtest::synthetic
