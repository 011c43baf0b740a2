// The colour-cube and median-cut quantisers, display reduction, pixel-format conversion and the
// halftone palette.
#include "viewer/quantize.h"

#include <plat/bytes.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace viewer {

namespace {

// The ordered-dither thresholds of the three colour planes; the second plane's are the first's with
// the rows moved down by three.
constexpr uint8_t kFirstPlaneMatrix[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                             {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                             {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                             {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
constexpr uint8_t kThirdPlaneMatrix[8][8] = {{44, 28, 35, 19, 47, 31, 32, 16}, {4, 52, 11, 59, 7, 55, 8, 56},
                                             {36, 20, 43, 27, 39, 23, 50, 24}, {14, 62, 1, 49, 13, 61, 2, 50},
                                             {46, 30, 33, 17, 45, 29, 34, 18}, {6, 54, 9, 57, 5, 53, 10, 58},
                                             {38, 22, 41, 26, 37, 21, 42, 26}, {12, 60, 3, 51, 15, 63, 0, 48}};

// Both y and x must be 0 to 7. The second plane's row 0 reads row 5 of the first matrix and its
// row 3 reads row 0.
constexpr int ditherThreshold(int plane, int y, int x) {
  return plane == 0   ? kFirstPlaneMatrix[y][x]
         : plane == 1 ? kFirstPlaneMatrix[(y + 5) % 8][x]
                      : kThirdPlaneMatrix[y][x];
}

constexpr int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The bytes 0 or 1 to one bit, first pixel in the most significant bit.
void packBits1(const uint8_t* in, int32_t width, uint8_t* out) {
  // The inner loop also stops at width, so a partial last byte keeps zeros in its unused low bits
  // and nothing is read past the row: 10 pixels give 2 bytes, the second with pixels 8 and 9 in
  // bits 7 and 6.
  for (int32_t x = 0; x < width; x += 8) {
    uint8_t b = 0;
    for (int32_t i = 0; i < 8 && x + i < width; ++i)
      b |= uint8_t((in[x + i] & 1) << (7 - i));
    out[x / 8] = b;
  }
}

void packBits4(const uint8_t* in, int32_t width, uint8_t* out) {
  // The left pixel goes to the high half of the byte. With an odd width the last low half is 0 and
  // in[width] is not read.
  for (int32_t x = 0; x < width; x += 2)
    out[x / 2] = uint8_t((in[x] & 15) << 4 | (x + 1 < width ? (in[x + 1] & 15) : 0));
}

// One row of palette indices, one a byte, to a row of the given depth.
void packIndices(const uint8_t* indices, int outBits, int32_t width, uint8_t* out) {
  // A depth other than 8 or 4 falls through to one bit a pixel and keeps just the lowest bit of
  // each index, so the caller has to pass 1, 4 or 8.
  if (outBits == 8)
    std::memcpy(out, indices, size_t(width));
  else if (outBits == 4)
    packBits4(indices, width, out);
  else
    packBits1(indices, width, out);
}

}  // namespace

bool WidenRowTo24(const uint8_t* src, int bitCount, const DibHeader& palette, int32_t width, uint8_t* out) {
  switch (bitCount) {
    case 24:
      std::memcpy(out, src, size_t(width) * 3);
      return true;
    case 16:
      for (int32_t x = 0; x < width; ++x) {
        const uint16_t v = plat::loadLe16(src + 2 * x);
        // Five bits move to the top of the byte and the low three stay 0, so a full component of
        // 31 becomes 248, not 255. The masks drop the neighbouring components' bits, and bit 15
        // has no effect.
        out[3 * x] = uint8_t((v << 3) & 0xFF);
        out[3 * x + 1] = uint8_t((v >> 2) & 0xF8);
        out[3 * x + 2] = uint8_t((v >> 7) & 0xF8);
      }
      return true;
    case 1:
    case 4:
    case 8:
      for (int32_t x = 0; x < width; ++x) {
        const RgbQuad c = palette.colour(DibPixelIndex(src, bitCount, x));
        out[3 * x] = c.blue;
        out[3 * x + 1] = c.green;
        out[3 * x + 2] = c.red;
      }
      return true;
    // The output row is left untouched here, so a caller that ignores the result would go on with
    // whatever the buffer held before.
    default:
      return false;
  }
}

// ---- Colour cube -------------------------------------------------------------------------------

bool ColorCubeQuantizer::Init(int colours, int mode, int32_t width, int inputBits, const RgbQuad* sourcePalette,
                              int paletteCount) {
  if (mode < 0 || mode > 4 || width < 1 || colours < 0)
    return false;
  m_mode = mode;
  m_width = width;
  m_wanted = colours;
  m_actual = 0;
  m_inputBits = inputBits;
  m_levels = {0, 0, 0};
  m_palR.fill(0);
  m_palG.fill(0);
  m_palB.fill(0);
  for (auto& t : m_colourIndex)
    t.fill(0);
  // The palette is copied, so the caller's array is not needed after Init. Entries beyond
  // paletteCount stay black from the fill above.
  if (sourcePalette)
    for (int i = 0; i < std::min(paletteCount, 256); ++i) {
      m_palB[size_t(i)] = sourcePalette[i].blue;
      m_palG[size_t(i)] = sourcePalette[i].green;
      m_palR[size_t(i)] = sourcePalette[i].red;
    }
  if (colours >= 2 && colours <= 256) {
    // The general search below would give 6 x 6 x 6 = 216 for this count, because one more green
    // level makes 252. The fixed blue 5, green 8, red 6 uses all 240 entries.
    if (colours == 240) {
      m_levels = {5, 8, 6};
    } else {
      // n becomes the largest whole number whose cube fits: 6 for 256 colours, as 7 x 7 x 7 is
      // 343. Counts 2 to 7 leave n at 1 and therefore build no cube.
      int n = 1;
      while ((n + 1) * (n + 1) * (n + 1) <= colours)
        ++n;
      if (n >= 2) {
        m_levels = {n, n, n};
        int total = n * n * n;
        // Spare entries buy one more level for green, then red, then blue, stopping at the first
        // that does not fit. For 256, green goes to 7 (252 colours), and red would need 294, so
        // the cube stays at 252.
        for (int c : {1, 2, 0}) {
          if (total / m_levels[size_t(c)] * (m_levels[size_t(c)] + 1) > colours)
            break;
          total = total / m_levels[size_t(c)] * (m_levels[size_t(c)] + 1);
          ++m_levels[size_t(c)];
        }
      }
    }
    if (m_levels[0] >= 2) {
      m_actual = m_levels[0] * m_levels[1] * m_levels[2];
      // blksize becomes the distance in the palette between neighbouring levels of a component.
      // For the 5 x 8 x 6 cube it is 48 for blue, 6 for green and 1 for red, so levels 4, 3, 0 are
      // entry 4 * 48 + 3 * 6 + 0 = 210.
      int blksize = m_actual;
      for (size_t c = 0; c < 3; ++c) {
        const int levels = m_levels[c];
        blksize /= levels;
        for (int i = 0; i < m_actual; ++i) {
          const int j = (i / blksize) % levels;
          // Levels are spread evenly over 0 to 255 with rounding; five levels give 0, 64, 128, 191
          // and 255. The division needs at least two levels, which the test on m_levels above
          // ensures.
          m_colourMap[c][size_t(i)] = uint8_t((255 * j + (levels - 1) / 2) / (levels - 1));
        }
        int j = 0;
        for (int v = 0; v <= 255; ++v) {
          // j moves on once v passes the middle between two levels. With six levels the first
          // limit is (255 + 5) / 10 = 26, so 0 to 26 take level 0 and 27 starts level 1.
          while (v > ((2 * j + 1) * 255 + (levels - 1)) / (2 * (levels - 1)))
            ++j;
          // The level is stored already multiplied by its distance, so that the three components'
          // entries only need adding to give a palette index.
          m_colourIndex[c][size_t(v + 255)] = blksize * j;
        }
        // The values outside 0 to 255 repeat the end entries. The ordered dither can thus add its
        // offset to a component and look the sum up without clamping first.
        for (int v = -255; v < 0; ++v)
          m_colourIndex[c][size_t(v + 255)] = m_colourIndex[c][255];
        for (int v = 256; v <= 510; ++v)
          m_colourIndex[c][size_t(v + 255)] = m_colourIndex[c][255 + 255];
      }
    }
  }
  // Dithering into a cube needs one.
  if ((mode == 1 || mode == 2) && m_actual == 0)
    return false;
  // Tables of an earlier Init are emptied first, so a quantiser started again in another mode
  // carries no old errors or thresholds along.
  try {
    for (auto& e : m_errors)
      e.clear();
    m_dither.clear();
    // The two additional slots, one at each end, let the error walk read one place ahead and write
    // one behind at both edges of the row, in either direction.
    if (mode == 2)
      for (auto& e : m_errors)
        e.assign(size_t(width) + 2, 0);
    if (mode == 1 || mode == 3 || mode == 4) {
      m_dither.assign(64 * 3 * 256, 0);
      for (int cell = 0; cell < 64; ++cell)
        for (int k = 0; k < 3; ++k) {
          const int d = ditherThreshold(k, cell / 8, cell % 8);
          uint8_t* t = &m_dither[(size_t(cell) * 3 + size_t(k)) * 256];
          for (int v = 0; v < 256; ++v) {
            if (mode == 1) {
              // The threshold becomes a shift of about half a level step either way. With six
              // levels it runs from 16575 / 650 = 25 at threshold 0 to -23 at 63; with two levels,
              // the widest case, from 127 to -119, still inside the -255 to 510 range of the index
              // table.
              const int offset = (16575 - 510 * d) / (130 * (m_levels[size_t(k)] - 1));
              t[v] = uint8_t(m_colourIndex[size_t(k)][size_t(v + offset + 255)]);
            } else {
              // The three bits that will be lost decide, against the threshold, whether the value
              // goes up to the next multiple of 8. For 100 the remainder is 4: thresholds up to 36
              // give 104, higher ones 96.
              const int bump = (v & 7) * 63 > (d - 1) * 7 ? 1 : 0;
              // Without the limit a raised top value would be 256 and wrap to 0 in the byte,
              // turning the brightest pixels black.
              t[v] = uint8_t(std::min(255, ((v >> 3) + bump) << 3));
            }
          }
        }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ColorCubeQuantizer::pixelComponents(const uint8_t* src, int32_t x, int& b, int& g, int& r) const {
  switch (m_inputBits) {
    case 24:
      b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
      return;
    case 16: {
      const uint16_t v = plat::loadLe16(src + 2 * x);
      b = (v << 3) & 0xFF, g = (v >> 2) & 0xF8, r = (v >> 7) & 0xF8;
      return;
    }
    default: {
      // Palette input is resolved through the copy made by Init, so without a source palette each
      // index reads as black.
      const uint8_t i = DibPixelIndex(src, m_inputBits, x);
      b = m_palB[i], g = m_palG[i], r = m_palR[i];
      return;
    }
  }
}

void ColorCubeQuantizer::MapRow(const uint8_t* src, uint8_t* dst, int32_t row, int32_t first, int32_t last) {
  // A last column that is negative or too large means the end of the row. A first column at or
  // past the width leaves an empty range in the modes that honour it.
  if (last < 0 || last >= m_width)
    last = m_width - 1;
  first = std::clamp(first, 0, m_width);
  const bool palettedInput = m_inputBits <= 8;
  // These cases map the whole row whatever range was asked for, so dst must have room for the full
  // width. In the others pixels are written at their own column of dst, not counted from first.
  if ((m_mode == 0 && m_actual > 0) || (m_mode == 1 && palettedInput) || m_mode == 2)
    first = 0, last = m_width - 1;
  const auto& i0 = m_colourIndex[0];
  const auto& i1 = m_colourIndex[1];
  const auto& i2 = m_colourIndex[2];
  switch (m_mode) {
    case 0:
      for (int32_t x = first; x <= last; ++x) {
        int b, g, r;
        pixelComponents(src, x, b, g, r);
        // Only a count past 256 asks for 16-bit rows; a count too small for a cube still writes
        // one index byte a pixel (all 0, the cube being empty).
        if (m_wanted > 256)
          plat::storeLe16(dst + 2 * x, uint16_t((r >> 3) << 10 | (g >> 3) << 5 | b >> 3));
        else
          dst[x] = uint8_t(i0[size_t(b + 255)] + i1[size_t(g + 255)] + i2[size_t(r + 255)]);
      }
      return;
    case 1:
      for (int32_t x = first; x <= last; ++x) {
        int b, g, r;
        pixelComponents(src, x, b, g, r);
        // The low three bits of row and column pick one of 64 cells, each with 256 bytes for blue,
        // green and red in that order. The bytes are parts of a palette index, so they must be
        // read in the component order they were built with.
        const uint8_t* t = &m_dither[size_t((row & 7) * 8 + (x & 7)) * 3 * 256];
        dst[x] = uint8_t(t[b] + t[256 + g] + t[512 + r]);
      }
      return;
    case 3:
    case 4:
      for (int32_t x = first; x <= last; ++x) {
        int b, g, r;
        pixelComponents(src, x, b, g, r);
        const uint8_t* t = &m_dither[size_t(((row + 1) & 7) * 8 + (x & 7)) * 3 * 256];
        // In these modes a table depends on its threshold plane alone and not on a component's
        // levels, so red can use plane 0 and blue plane 2, the reverse of mode 1.
        const int R = t[r], G = t[256 + g], B = t[512 + b];
        if (m_mode == 3) {
          plat::storeLe16(dst + 2 * x, uint16_t((R >> 3) << 10 | (G & 0xF8) << 2 | B >> 3));
        } else {
          dst[3 * x] = uint8_t(B);
          dst[3 * x + 1] = uint8_t(G);
          dst[3 * x + 2] = uint8_t(R);
        }
      }
      return;
    case 2: {
      // Each of the three component passes below adds its part of the index to dst, so the row has
      // to start from zero.
      std::memset(dst, 0, size_t(m_width));
      // Odd rows run from right to left, which keeps the diffused error from drifting to one side.
      // The stored errors are those of the row mapped before, so rows should come once each and in
      // order after Init.
      const bool backward = (row & 1) != 0;
      const int dir = backward ? -1 : 1;
      for (size_t c = 0; c < 3; ++c) {
        // The error for column x lies in slot x + 1. The pointer starts one slot behind the first
        // pixel in the walking direction, so ep[dir] is that pixel's own slot and ep[0] the slot
        // of the pixel just left.
        int16_t* ep = m_errors[c].data() + (backward ? m_width + 1 : 0);
        int32_t x = backward ? m_width - 1 : 0;
        int cur = 0, belowerr = 0, bpreverr = 0;
        for (int32_t n = 0; n < m_width; ++n, x += dir, ep += dir) {
          int comp[3];
          pixelComponents(src, x, comp[0], comp[1], comp[2]);
          // Errors are kept in sixteenths; adding 8 before the shift rounds them. cur still holds
          // seven sixteenths of the previous pixel's error, and the slot holds what the row above
          // left for this column.
          cur = (cur + ep[dir] + 8) >> 4;
          cur = clamp255(cur + comp[c]);
          const int pix = m_colourIndex[c][size_t(cur + 255)];
          dst[x] = uint8_t(dst[x] + pix);
          // pix is itself the palette entry with this level and level 0 in the other two
          // components, so the colour map gives back the level's value: with 240 colours, blue 96
          // is level 2, value 128.
          cur -= m_colourMap[c][size_t(pix)];
          // The error e is shared by repeated addition of 2e: 3e goes below the previous pixel, 5e
          // straight below, e below the next and 7e on to the next pixel. For e = 16 those are 48,
          // 80, 16 and 112, together 16 * 16.
          const int bnexterr = cur, delta = cur * 2;
          cur += delta;
          // The slot of the pixel just left is complete only now, and its old value has already
          // been used, so one row of errors serves for both reading and writing.
          ep[0] = int16_t(bpreverr + cur);
          cur += delta;
          bpreverr = belowerr + cur;
          belowerr = bnexterr;
          cur += delta;
        }
        // The last pixel's slot has no successor to complete it, so what has gathered for it is
        // written after the loop.
        ep[0] = int16_t(bpreverr);
      }
      return;
    }
    default:
      return;
  }
}

// out needs room for the entries of the built cube, which can be fewer than the colours asked for,
// such as 252 for 256. Without a cube nothing is written and the result is 0.
int ColorCubeQuantizer::GetPalette(RgbQuad* out) const {
  for (int i = 0; i < m_actual; ++i)
    out[i] = {m_colourMap[0][size_t(i)], m_colourMap[1][size_t(i)], m_colourMap[2][size_t(i)], 0};
  return m_actual;
}

// ---- Median cut --------------------------------------------------------------------------------

bool MedianCutQuantizer::Init(int colours, bool errorDiffusion, int32_t width, const RgbQuad* palette) {
  if (colours < 1 || colours > 256 || width < 1)
    return false;
  try {
    // The same 65536 cells serve twice: as pixel counts while the picture is scanned, then as a
    // cache from colour cell to palette index. Blue and red keep five bits, green six.
    m_histogram.assign(32 * 64 * 32, 0);
    m_errors.assign((size_t(width) + 2) * 3, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // These fields must be set before SetPalette runs, since it takes the number of entries to read
  // from m_wanted.
  m_wanted = colours;
  m_count = 0;
  m_width = width;
  m_dither = errorDiffusion;
  m_leftToRight = true;
  if (palette)
    SetPalette(palette);
  return true;
}

void MedianCutQuantizer::Prescan(const uint8_t* row) {
  for (int32_t x = 0; x < m_width; ++x) {
    uint16_t& c = cell(row[3 * x] >> 3, row[3 * x + 1] >> 2, row[3 * x + 2] >> 3);
    // The count stops at its maximum. Wrapping to 0 would make a very common colour look unused
    // and drop it from the boxes.
    if (c != 65535)
      ++c;
  }
}

// Pulls each side of the box in to the first plane that holds a used cell, each search using the
// sides already tightened. FinishPass1 relies on tight boxes: both end planes are used, so a cut
// between them leaves colours in both halves.
void MedianCutQuantizer::shrink(Box& box) {
  auto anyIn = [&](int b0, int b1, int g0, int g1, int r0, int r1) {
    for (int b = b0; b <= b1; ++b)
      for (int g = g0; g <= g1; ++g)
        for (int r = r0; r <= r1; ++r)
          if (cell(b, g, r))
            return true;
    return false;
  };
  for (int b = box.b0; b <= box.b1; ++b)
    if (anyIn(b, b, box.g0, box.g1, box.r0, box.r1)) {
      box.b0 = b;
      break;
    }
  for (int b = box.b1; b >= box.b0; --b)
    if (anyIn(b, b, box.g0, box.g1, box.r0, box.r1)) {
      box.b1 = b;
      break;
    }
  for (int g = box.g0; g <= box.g1; ++g)
    if (anyIn(box.b0, box.b1, g, g, box.r0, box.r1)) {
      box.g0 = g;
      break;
    }
  for (int g = box.g1; g >= box.g0; --g)
    if (anyIn(box.b0, box.b1, g, g, box.r0, box.r1)) {
      box.g1 = g;
      break;
    }
  for (int r = box.r0; r <= box.r1; ++r)
    if (anyIn(box.b0, box.b1, box.g0, box.g1, r, r)) {
      box.r0 = r;
      break;
    }
  for (int r = box.r1; r >= box.r0; --r)
    if (anyIn(box.b0, box.b1, box.g0, box.g1, r, r)) {
      box.r1 = r;
      break;
    }
  // The so-called volume is the squared diagonal, with a cell's width (8, 4, 8) weighted 1 for
  // blue, 3 for green and 2 for red, as in fillInverse. The full box gives 248, 756 and 496. A box
  // of a single cell gives 0, which marks it as impossible to split.
  const int64_t lb = (box.b1 - box.b0) * 8, lg = (box.g1 - box.g0) * 12, lr = (box.r1 - box.r0) * 16;
  box.volume = lb * lb + lg * lg + lr * lr;
  // This counts the different cells in use, not the pixels in them.
  int64_t n = 0;
  for (int b = box.b0; b <= box.b1; ++b)
    for (int g = box.g0; g <= box.g1; ++g)
      for (int r = box.r0; r <= box.r1; ++r)
        n += cell(b, g, r) != 0;
  box.colours = n;
}

// Averages the centres of the used cells, weighted by their pixel counts and rounded. Three pixels
// in blue cell 10 (centre 84) and one in cell 11 (centre 92) give 344 / 4 = 86. An empty box gives
// black.
RgbQuad MedianCutQuantizer::boxColour(const Box& box) {
  int64_t total = 0, sb = 0, sg = 0, sr = 0;
  for (int b = box.b0; b <= box.b1; ++b)
    for (int g = box.g0; g <= box.g1; ++g)
      for (int r = box.r0; r <= box.r1; ++r)
        if (int64_t n = cell(b, g, r)) {
          total += n;
          sb += (8 * b + 4) * n;
          sg += (4 * g + 2) * n;
          sr += (8 * r + 4) * n;
        }
  if (total == 0)
    return {};
  return {uint8_t((sb + total / 2) / total), uint8_t((sg + total / 2) / total), uint8_t((sr + total / 2) / total), 0};
}

// Turns the counts into a palette, so it has to run after the last Prescan and before the first
// MapRow. It starts from one box around all used cells and splits until m_wanted boxes exist or
// none can be split.
void MedianCutQuantizer::FinishPass1() {
  std::vector<Box> boxes;
  boxes.reserve(size_t(m_wanted));
  boxes.push_back({0, 31, 0, 63, 0, 31, 0, 0});
  shrink(boxes[0]);
  while (int(boxes.size()) < m_wanted) {
    Box* pick = nullptr;
    // Early splits go to the box with the most different colours, later ones to the largest box,
    // which gives rare but distant colours a share. For 256 colours the change comes at 129 boxes.
    if (2 * int(boxes.size()) <= m_wanted) {
      int64_t most = 0;
      for (auto& b : boxes)
        if (b.volume > 0 && b.colours > most)
          most = b.colours, pick = &b;
    } else {
      int64_t most = 0;
      for (auto& b : boxes)
        if (b.volume > most)
          most = b.volume, pick = &b;
    }
    // No box larger than one cell is left, so the picture has fewer different cells than colours
    // wanted, and m_count ends up lower: three used cells give three colours.
    if (!pick)
      break;
    Box old = *pick, added = old;
    const int64_t lb = (old.b1 - old.b0) * 8, lg = (old.g1 - old.g0) * 12, lr = (old.r1 - old.r0) * 16;
    // The longest weighted side is cut at its middle; on a tie green goes before red and red
    // before blue. The full box is cut along green into 0 to 31 and 32 to 63. A picked box has
    // volume above 0, so its longest side spans at least two planes.
    if (lg >= lr && lg >= lb) {
      const int cut = (old.g0 + old.g1) / 2;
      old.g1 = cut, added.g0 = cut + 1;
    } else if (lr > lg && lr >= lb) {
      const int cut = (old.r0 + old.r1) / 2;
      old.r1 = cut, added.r0 = cut + 1;
    } else {
      const int cut = (old.b0 + old.b1) / 2;
      old.b1 = cut, added.b0 = cut + 1;
    }
    shrink(old);
    shrink(added);
    *pick = old;
    // push_back comes after the write through pick, as adding an element may move the vector's
    // contents and leave that pointer stale.
    boxes.push_back(added);
  }
  m_count = int(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const RgbQuad c = boxColour(boxes[i]);
    m_blue[i] = c.blue, m_green[i] = c.green, m_red[i] = c.red;
  }
  // From here on a cell of 0 means not looked up yet, so the pixel counts must go, but only after
  // boxColour has used them.
  std::fill(m_histogram.begin(), m_histogram.end(), 0);
}

// Reads as many entries as Init was asked for, so the array must hold at least that many. The
// cells are cleared because cached answers belong to the palette before.
void MedianCutQuantizer::SetPalette(const RgbQuad* entries) {
  m_count = m_wanted;
  for (int i = 0; i < m_count; ++i) {
    m_blue[size_t(i)] = entries[i].blue;
    m_green[size_t(i)] = entries[i].green;
    m_red[size_t(i)] = entries[i].red;
  }
  std::fill(m_histogram.begin(), m_histogram.end(), 0);
}

// Finds the nearest palette entry for a whole block of 4 x 8 x 4 cells, 32 values wide on each
// axis, since neighbouring pixels tend to need neighbouring cells. The limits are the centres of
// the block's first and last cells, such as 4 to 28 for blue in block 0.
void MedianCutQuantizer::fillInverse(int cb, int cg, int cr) {
  const int minB = (cb >> 2) * 32 + 4, minG = (cg >> 3) * 32 + 2, minR = (cr >> 2) * 32 + 4;
  const int maxB = minB + 24, maxG = minG + 28, maxR = minR + 24;
  // Gives the squared weighted distance from a palette value to the nearest and to the farthest
  // point of the block along one axis. Inside the block the nearest is 0 and the farthest is the
  // end on the other side of the centre.
  auto axis = [](int x, int lo, int hi, int scale, int64_t& least, int64_t& most) {
    const int centre = (lo + hi) >> 1;
    int64_t t;
    if (x < lo) {
      t = int64_t(x - lo) * scale, least = t * t;
      t = int64_t(x - hi) * scale, most = t * t;
    } else if (x > hi) {
      t = int64_t(x - hi) * scale, least = t * t;
      t = int64_t(x - lo) * scale, most = t * t;
    } else {
      least = 0;
      t = int64_t(x <= centre ? x - hi : x - lo) * scale, most = t * t;
    }
  };
  int64_t least[256], minMost = std::numeric_limits<int64_t>::max();
  for (int i = 0; i < m_count; ++i) {
    int64_t l0, m0, l1, m1, l2, m2;
    axis(m_blue[size_t(i)], minB, maxB, 1, l0, m0);
    axis(m_green[size_t(i)], minG, maxG, 3, l1, m1);
    axis(m_red[size_t(i)], minR, maxR, 2, l2, m2);
    least[i] = l0 + l1 + l2;
    // Some entry lies within minMost of every cell in the block, so one whose least distance is
    // greater cannot be nearest anywhere in it. Counting blue alone in block 4 to 28, entry 10 is
    // at most 18 away (324) and entry 60 at least 32 (1024), so 60 drops out.
    minMost = std::min(minMost, m0 + m1 + m2);
  }
  uint8_t candidates[256];
  int nc = 0;
  for (int i = 0; i < m_count; ++i)
    if (least[i] <= minMost)
      candidates[nc++] = uint8_t(i);
  const int b0 = (cb >> 2) << 2, g0 = (cg >> 3) << 3, r0 = (cr >> 2) << 2;
  for (int ib = 0; ib < 4; ++ib)
    for (int ig = 0; ig < 8; ++ig)
      for (int ir = 0; ir < 4; ++ir) {
        const int x = minB + 8 * ib, y = minG + 4 * ig, z = minR + 8 * ir;
        int64_t best = std::numeric_limits<int64_t>::max();
        int pick = 0;
        for (int k = 0; k < nc; ++k) {
          const int i = candidates[k];
          const int64_t db = m_blue[size_t(i)] - x, dg = 3 * (m_green[size_t(i)] - y), dr = 2 * (m_red[size_t(i)] - z);
          const int64_t d = db * db + dg * dg + dr * dr;
          // Strictly less, so of equally near entries the one with the lowest index wins.
          if (d < best)
            best = d, pick = i;
        }
        // Stored plus one to keep 0 for cells not filled; the highest value, 256, is why a cell
        // needs more than a byte.
        cell(b0 + ib, g0 + ig, r0 + ir) = uint16_t(pick + 1);
      }
}

// Takes cell coordinates (5, 6 and 5 bits), not byte values. fillInverse writes the requested cell
// through the same vector without resizing it, so the reference c then holds the answer.
int MedianCutQuantizer::lookup(int b, int g, int r) {
  if (m_count == 0)
    return 0;
  uint16_t& c = cell(b, g, r);
  if (c == 0)
    fillInverse(b, g, r);
  return c - 1;
}

void MedianCutQuantizer::MapRow(const uint8_t* row, uint8_t* out, int32_t width) {
  // The error row was sized for the width given to Init, so a wider request is cut to that and the
  // remaining output bytes are left alone.
  width = std::min(width, m_width);
  if (!m_dither) {
    for (int32_t x = 0; x < width; ++x)
      out[x] = uint8_t(lookup(row[3 * x] >> 3, row[3 * x + 1] >> 2, row[3 * x + 2] >> 3));
    return;
  }
  // Damps large errors so that they do not smear across the picture: up to 16 they pass whole,
  // from there to 48 at half slope, and beyond that they stay at 32. So 40 becomes 28 and -100
  // becomes -32.
  auto limit = [](int e) {
    const int a = e < 0 ? -e : e;
    const int m = a < 16 ? a : a < 48 ? 16 + (a - 16) / 2 : 32;
    return e < 0 ? -m : m;
  };
  // The direction is remembered between calls and not taken from a row number, so the rows of one
  // picture have to arrive in order, each once. Init sets it back to left to right.
  const bool ltr = m_leftToRight;
  const int dir = ltr ? 1 : -1;
  int32_t x = ltr ? 0 : width - 1;
  int16_t* ep = m_errors.data() + (ltr ? 0 : size_t(width + 1) * 3);
  int cur[3] = {0, 0, 0}, belowerr[3] = {0, 0, 0}, bpreverr[3] = {0, 0, 0};
  const uint8_t* pal[3] = {m_blue.data(), m_green.data(), m_red.data()};
  for (int32_t n = 0; n < width; ++n, x += dir, ep += 3 * dir) {
    for (int c = 0; c < 3; ++c) {
      // The same sharing of the error as in the colour cube, but with three values a slot and all
      // components together, because the palette index depends on all three at once.
      cur[c] = limit((cur[c] + ep[3 * dir + c] + 8) >> 4);
      cur[c] = clamp255(cur[c] + row[3 * x + c]);
    }
    const int idx = lookup(cur[0] >> 3, cur[1] >> 2, cur[2] >> 3);
    out[x] = uint8_t(idx);
    for (int c = 0; c < 3; ++c) {
      // The cell lookup drops low bits, yet the error is taken from the full byte value, so that
      // loss is diffused as well.
      int e = cur[c] - pal[c][idx];
      const int bnexterr = e, delta = e * 2;
      e += delta;
      ep[c] = int16_t(bpreverr[c] + e);
      e += delta;
      bpreverr[c] = belowerr[c] + e;
      belowerr[c] = bnexterr;
      e += delta;
      cur[c] = e;
    }
  }
  for (int c = 0; c < 3; ++c)
    ep[c] = int16_t(bpreverr[c]);
  m_leftToRight = !m_leftToRight;
}

int MedianCutQuantizer::GetPalette(RgbQuad* out) const {
  for (int i = 0; i < m_count; ++i)
    out[i] = {m_blue[size_t(i)], m_green[size_t(i)], m_red[size_t(i)], 0};
  return m_count;
}

// ---- Whole pictures ----------------------------------------------------------------------------

namespace {

// A view that owns neither header nor pixels; both must outlive it. Rows are numbered as they lie
// in memory, and width and height are positive.
struct Source {
  const DibHeader& header;
  const uint8_t* bits;
  int32_t width, height;
  int bitCount;
  size_t stride;
  const uint8_t* row(int32_t r) const { return bits + size_t(r) * stride; }
};

// Reports (done, total) and answers false when the caller stops.
bool report(DibProgressCallback progress, void* context, int32_t done, int32_t total) {
  // The callers pass the index of the row just finished, so the last report of a picture is total
  // - 1.
  return !progress || progress(context, done, total) != 0;
}

std::unique_ptr<Dib> medianCut(const Source& s, int colours, const RgbQuad* fixed, int outBits,
                               DibProgressCallback progress, void* context) {
  MedianCutQuantizer q;
  if (!q.Init(colours, true, s.width, fixed))
    return nullptr;
  std::vector<uint8_t> wide(size_t(s.width) * 3), indices(size_t(s.width));
  // Without a fixed palette the source is read twice, once to count and once to map, and progress
  // runs over both passes. With one, Init has already set the colours and only mapping remains.
  const bool twoPass = fixed == nullptr;
  const int32_t total = twoPass ? 2 * s.height : s.height;
  if (twoPass) {
    for (int32_t r = 0; r < s.height; ++r) {
      WidenRowTo24(s.row(r), s.bitCount, s.header, s.width, wide.data());
      q.Prescan(wide.data());
      if (!report(progress, context, r, total))
        return nullptr;
    }
    q.FinishPass1();
  }
  RgbQuad pal[256];
  // The palette may have fewer entries than asked for, and its size is known only after the first
  // pass, so the picture is created here and not earlier.
  const int n = q.GetPalette(pal);
  auto out = Dib::Create(s.width, s.height, outBits, n, pal);
  if (!out)
    return nullptr;
  for (int32_t r = 0; r < s.height; ++r) {
    WidenRowTo24(s.row(r), s.bitCount, s.header, s.width, wide.data());
    q.MapRow(wide.data(), indices.data(), s.width);
    packIndices(indices.data(), outBits, s.width, out->row(r));
    if (!report(progress, context, twoPass ? s.height + r : r, total))
      return nullptr;
  }
  return out;
}

// Indices of a paletted source unpacked or repacked to the output depth, with its palette.
std::unique_ptr<Dib> repackIndices(const Source& s, int outBits, int paletteEntries, DibProgressCallback progress,
                                   void* context) {
  // The index values stay as they are and so the palette is taken over in order. This fits only a
  // target depth that can hold every source index.
  const auto pal = PaletteEntries(s.header, uint32_t(paletteEntries));
  auto out = Dib::Create(s.width, s.height, outBits, paletteEntries, pal.data());
  if (!out)
    return nullptr;
  std::vector<uint8_t> indices(size_t(s.width));
  for (int32_t r = 0; r < s.height; ++r) {
    for (int32_t x = 0; x < s.width; ++x)
      indices[size_t(x)] = DibPixelIndex(s.row(r), s.bitCount, x);
    packIndices(indices.data(), outBits, s.width, out->row(r));
    if (!report(progress, context, r, s.height))
      return nullptr;
  }
  return out;
}

std::unique_ptr<Dib> copyPicture(const Source& s, int paletteEntries) {
  const auto pal = PaletteEntries(s.header, uint32_t(paletteEntries));
  return Dib::Create(s.width, s.height, s.bitCount, paletteEntries, pal.data(), s.bits);
}

}  // namespace

std::unique_ptr<Dib> ReduceColors(const Dib& dib, int ditherType, int kind, int colours, const RgbQuad* fixedPalette) {
  const DibHeader* h = dib.header();
  if (!h || !dib.bits() || ditherType < 0 || ditherType > 3)
    return nullptr;
  // A given palette is accepted only together with error diffusion, and only with kind 8, since
  // 16-bit output refuses that dither type below.
  if (fixedPalette && ditherType != 2)
    return nullptr;
  if (kind == 8) {
    if (colours < 2 || colours > 256)
      return nullptr;
  } else if (kind == 16) {
    if (colours != 0 || (ditherType != 0 && ditherType != 1))
      return nullptr;
  } else {
    return nullptr;
  }
  const Source s{*h, dib.bits(), dib.width(), dib.height(), dib.bitCount(), dib.stride()};
  if (s.bitCount != 1 && s.bitCount != 4 && s.bitCount != 8 && s.bitCount != 16 && s.bitCount != 24)
    return nullptr;
  std::vector<uint8_t> wide(size_t(s.width) * 3);
  // Error diffusion into a given palette goes this way too, because the colour cube can only
  // dither into the colours it builds itself.
  if (kind == 8 && (ditherType == 3 || (ditherType == 2 && fixedPalette))) {
    // The median cut never writes more entries than the table the result has.
    const int n = std::min(236, colours);
    MedianCutQuantizer q;
    if (!q.Init(n, true, s.width))
      return nullptr;
    if (fixedPalette) {
      // Reads n entries, so no more than the first 236 of the given palette are used, even when
      // colours is 256.
      q.SetPalette(fixedPalette);
    } else {
      for (int32_t r = 0; r < s.height; ++r) {
        WidenRowTo24(s.row(r), s.bitCount, s.header, s.width, wide.data());
        q.Prescan(wide.data());
      }
      q.FinishPass1();
    }
    auto out = Dib::Create(s.width, s.height, 8, colours);
    if (!out)
      return nullptr;
    out->header()->info.biClrUsed = out->header()->info.biClrImportant = uint32_t(colours);
    q.GetPalette(out->header()->colours.data());
    for (int32_t r = 0; r < s.height; ++r) {
      WidenRowTo24(s.row(r), s.bitCount, s.header, s.width, wide.data());
      q.MapRow(wide.data(), out->row(r), s.width);
    }
    return out;
  }
  ColorCubeQuantizer q;
  // For 8 bits the dither types 0 to 2 equal the quantiser's modes. For 16 bits, type 0 becomes
  // plain truncation and type 1 the ordered 5-5-5 mode.
  const int mode = kind == 16 ? (ditherType == 0 ? 0 : 3) : ditherType;
  // Modes 0 and 3 read blue, green, red bytes: other depths are widened first.
  const bool widen = (mode == 0 || mode == 3) && s.bitCount != 24;
  const int inBits = widen ? 24 : s.bitCount;
  const uint32_t palLen = PaletteLength(h->info);
  const auto srcPal = PaletteEntries(*h, palLen);
  // The palette is handed over only when rows are not widened; widening has already replaced
  // indices by colours. The count 65536 is what selects 16-bit rows in mode 0.
  if (!q.Init(kind == 16 ? 65536 : colours, mode, s.width, inBits, palLen && !widen ? srcPal.data() : nullptr,
              int(palLen)))
    return nullptr;
  auto out = Dib::Create(s.width, s.height, kind, kind == 8 ? colours : 0);
  if (!out)
    return nullptr;
  if (kind == 8) {
    out->header()->info.biClrUsed = out->header()->info.biClrImportant = uint32_t(colours);
    q.GetPalette(out->header()->colours.data());
  }
  for (int32_t r = 0; r < s.height; ++r) {
    const uint8_t* src = s.row(r);
    if (widen) {
      WidenRowTo24(src, s.bitCount, s.header, s.width, wide.data());
      src = wide.data();
    }
    // The row number picks the line of the dither matrix and, in error diffusion, the direction,
    // so it must be the real one.
    q.MapRow(src, out->row(r), r, 0, -1);
  }
  return out;
}

int ConvertToPixelFormat(int sourceCode, const DibHeader& header, std::span<const uint8_t> bits, int targetCode,
                         ConvertedPicture& out, DibProgressCallback progress, void* context,
                         const RgbQuad* fixedPalette, int colours) {
  using namespace pixel_format;
  // Frees a picture that out still owns, so header and bits must not belong to it. A call that
  // returns 0 leaves out empty.
  out = ConvertedPicture{};
  if (PixelFormatCost(sourceCode, targetCode) < 0)
    return 0;
  const BitmapInfoHeader& i = header.info;
  const int bitCount = i.biBitCount;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24)
    return 0;
  // The smallest 32-bit number is refused because its absolute value does not fit the int32_t
  // width and height used below.
  if (i.biWidth == 0 || i.biHeight == 0 || i.biWidth == std::numeric_limits<int32_t>::min() ||
      i.biHeight == std::numeric_limits<int32_t>::min())
    return 0;
  const auto size = DibImageSize(i.biWidth, i.biHeight, bitCount);
  if (!size || bits.size() < *size)
    return 0;
  // Nothing is copied: out points to the caller's header and pixels, which must live as long as it
  // is used. A fixed palette on a paletted picture still needs the conversion, since the colours
  // change.
  if (targetCode == sourceCode && (bitCount > 8 || !fixedPalette)) {
    out.header = &header;
    out.bits = bits.data();
    return 1;
  }
  const Source s{header,
                 bits.data(),
                 int32_t(std::abs(int64_t(i.biWidth))),
                 int32_t(std::abs(int64_t(i.biHeight))),
                 bitCount,
                 DibStride(i.biWidth, bitCount)};
  const int palLen = int(PaletteLength(i));
  std::vector<uint8_t> wide(size_t(s.width) * 3);
  std::unique_ptr<Dib> result;
  // Creates the result and lets fill write it row by row. A stop or a failed allocation gives
  // null, and the partly filled picture is released on the way out.
  auto perRow = [&](int outBits, int entries, const RgbQuad* pal, auto&& fill) -> std::unique_ptr<Dib> {
    auto d = Dib::Create(s.width, s.height, outBits, entries, pal);
    if (!d)
      return nullptr;
    for (int32_t r = 0; r < s.height; ++r) {
      fill(s.row(r), d->row(r));
      if (!report(progress, context, r, s.height))
        return nullptr;
    }
    return d;
  };
  const bool fromPalette = bitCount <= 8;
  if (fixedPalette && (targetCode == kPalette4 || targetCode == kPalette8)) {
    // With colours 0 the full 16 or 256 entries are read from the fixed palette, so the array has
    // to be that long.
    const int n =
        colours ? std::min(colours, targetCode == kPalette4 ? 16 : 256) : (targetCode == kPalette4 ? 16 : 256);
    result = medianCut(s, n, fixedPalette, targetCode == kPalette4 ? 4 : 8, progress, context);
  } else {
    switch (targetCode) {
      case k16: {
        ColorCubeQuantizer q;
        if (!q.Init(65536, 3, s.width, 24))
          return 0;
        // fill is not told the row, so the count is kept here; a constant number would repeat one
        // line of the dither matrix down the whole picture.
        int32_t rowNumber = 0;
        result = perRow(16, 0, nullptr, [&](const uint8_t* src, uint8_t* dst) {
          WidenRowTo24(src, bitCount, header, s.width, wide.data());
          q.MapRow(wide.data(), dst, rowNumber++, 0, -1);
        });
        break;
      }
      case k24:
        result = perRow(24, 0, nullptr,
                        [&](const uint8_t* src, uint8_t* dst) { WidenRowTo24(src, bitCount, header, s.width, dst); });
        break;
      case kGrey1:
      case kPalette1:
        if (targetCode == kPalette1 && sourceCode == kPalette1) {
          result = copyPicture(s, std::min(palLen, 2));
        } else {
          // The median-cut mapper with two fixed colours acts as a black and white error
          // diffusion.
          const RgbQuad bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
          result = medianCut(s, 2, bw, 1, progress, context);
        }
        break;
      case kGrey4:
        if (sourceCode == kGrey1) {
          result = repackIndices(s, 4, std::min(palLen, 2), progress, context);
        } else if (sourceCode == kGrey4) {
          result = copyPicture(s, palLen);
        } else {
          RgbQuad greys[16];
          // Steps of 17 spread 16 greys exactly from 0 to 255, as 15 * 17 = 255.
          for (int k = 0; k < 16; ++k)
            greys[k] = {uint8_t(k * 17), uint8_t(k * 17), uint8_t(k * 17), 0};
          result = medianCut(s, 16, greys, 4, progress, context);
        }
        break;
      case kPalette4:
        if (sourceCode == k16 || sourceCode == k24)
          result = medianCut(s, 16, nullptr, 4, progress, context);
        else if (sourceCode == kGrey1 || sourceCode == kPalette1)
          result = repackIndices(s, 4, palLen, progress, context);
        else if (sourceCode == kGrey4 || sourceCode == kPalette4)
          result = copyPicture(s, palLen);
        else
          result = medianCut(s, colours ? std::min(colours, 16) : 16, nullptr, 4, progress, context);
        break;
      case kGrey8: {
        RgbQuad ramp[256];
        for (int k = 0; k < 256; ++k)
          ramp[k] = {uint8_t(k), uint8_t(k), uint8_t(k), 0};
        // Entry k of the ramp is grey k, so the computed grey level is itself the index and no
        // search or dithering is needed.
        result = perRow(8, 256, ramp, [&](const uint8_t* src, uint8_t* dst) {
          for (int32_t x = 0; x < s.width; ++x) {
            if (bitCount == 24) {
              dst[x] = GreyLevel(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
            } else if (bitCount == 16) {
              const uint16_t v = plat::loadLe16(src + 2 * x);
              // Five bits times 8 reach 248 at most, so 16-bit white becomes grey 248 while 24-bit
              // white becomes 255.
              dst[x] = GreyLevel(uint8_t((v & 31) * 8), uint8_t(((v >> 5) & 31) * 8), uint8_t(((v >> 10) & 31) * 8));
            } else {
              const RgbQuad c = header.colour(DibPixelIndex(src, bitCount, x));
              dst[x] = GreyLevel(c.blue, c.green, c.red);
            }
          }
        });
        if (result)
          result->header()->info.biClrUsed = 256;
        break;
      }
      case kPalette8:
        if (!fromPalette)
          result = medianCut(s, colours ? std::min(colours, 256) : 256, nullptr, 8, progress, context);
        else if (bitCount == 8)
          result = copyPicture(s, palLen);
        else
          result = repackIndices(s, 8, palLen, progress, context);
        break;
      default:
        return 0;
    }
  }
  if (!result)
    return 0;
  // The count is set for results built on the two fixed colours; a one-bit palette picture copied
  // from its own format keeps the count it was created with.
  if (targetCode == kGrey1 || (targetCode == kPalette1 && sourceCode != kPalette1))
    result->header()->info.biClrUsed = 2;
  if (targetCode == kGrey4 && sourceCode != kGrey1 && sourceCode != kGrey4)
    result->header()->info.biClrUsed = 16;
  // Both pointers are read before the move, which leaves result null. The picture itself stays
  // where it is, so they remain valid for as long as out.owned holds it.
  out.header = result->header();
  out.bits = result->bits();
  out.owned = std::move(result);
  return 1;
}

LogicalPalette CreateHalftonePalette(double gamma) {
  ColorCubeQuantizer q;
  // Mode 0 allocates no tables and 240 colours give the 5 x 8 x 6 cube, so this call succeeds and
  // GetPalette fills all of pal. No row is mapped, so the width of 1 merely passes the check.
  q.Init(240, 0, 1, 24);
  RgbQuad pal[240];
  q.GetPalette(pal);
  GammaTable t;
  if (gamma != 1.0)
    t.Set(gamma);
  LogicalPalette p;
  p.entries.resize(240);
  for (int i = 0; i < 240; ++i) {
    RgbQuad c = pal[i];
    if (gamma != 1.0)
      c = {t.map8(c.blue), t.map8(c.green), t.map8(c.red), 0};
    // Entries keep the cube's order, so indices from a 240-colour quantiser fit this palette. Red
    // comes first here, while RgbQuad starts with blue.
    p.entries[size_t(i)] = {c.red, c.green, c.blue, 0};
  }
  return p;
}

}  // namespace viewer
