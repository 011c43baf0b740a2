// The page decoder against a decoder that delivers whatever the input says: its page's size,
// depth and delivery order, progressive or whole, and bands of any rectangle and progress. A band
// outside the page, a depth that is not kept or a refused dither gives a status, never a write
// outside the bitmap; no step reports more rectangles than it was given room for.
#include <svtest/fuzz_seeds.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plat/bytes.h"
#include "plat/global_memory.h"
#include "viewer/dib.h"
#include "viewer/page_decoder.h"

namespace {

// The input: a 16-byte head, then 12-byte bands.
//   0  u16 page width (1..256)        2  u16 page height (1..256)
//   4  u8  delivery (0 top down, 1 bottom up, 2 any order, 3 columns, other: as given)
//   5  u8  bits (0: 1, 1: 4, 2: 8, 3: 16, 4: 24, other: as given)
//   6  u8  page flags                 7  u8  bit 0 progressive rows, bit 1 no progress counts
//   8  u16 wanted width (0..300)      10 u16 wanted height (0..300)
//   12 u8  wanted bits (0: 8, 1: 16, 2: 24, 3: 32, other: as given)
//   13 u8  dither mode                14 u8  page decode flags   15 u8 gamma in tenths (0: 1.0)
// Band: i16 left, top, right, bottom; u16 rows done; u16 rows total.
struct Script {
  uint32_t width = 1, height = 1, delivery = 1, bits = 24, pageFlags = 0;
  bool progressive = false, noCounts = false;
  std::vector<PlugInDecodeBand> bands;
  size_t next = 0;
  std::vector<uint8_t> pixels;  // one row (or column) of the widest kind
};

class ScriptedDecoder final : public viewer::DecoderEntries {
 public:
  explicit ScriptedDecoder(Script& s) : m_s(s) {}
  int32_t GetImageInfo(void*, PlugInImageInfo* info) override {
    *info = {0, 0x545346, m_s.width, m_s.height, 8, 3, 1};
    return 0;
  }
  int32_t GetPageInfo(void*, int32_t page, PlugInPageInfo* info) override {
    if (page != 0)
      return -9;
    info->flags = m_s.pageFlags;
    info->width = m_s.width;
    info->height = m_s.height;
    info->bitsPerSample = 8;
    info->samplesPerPixel = 3;
    return 0;
  }
  int32_t PageDecode(void*, const PlugInDecodeParams*, PlugInDecodeResult* result) override {
    const int bits = int(m_s.bits);
    const auto size = viewer::DibImageSize(int32_t(m_s.width), int32_t(m_s.height), bits);
    if (!size)
      return -1;
    const uint32_t colours = bits <= 8 ? 1u << bits : 0;
    plat::HGLOBAL block = plat::GlobalAlloc(plat::kGhnd, 40 + 4 * colours + *size);
    auto* p = static_cast<uint8_t*>(plat::GlobalLock(block));
    plat::storeLe32(p, 40);
    plat::storeLe32(p + 4, m_s.width);
    plat::storeLe32(p + 8, m_s.height);
    plat::storeLe16(p + 12, 1);
    plat::storeLe16(p + 14, uint16_t(bits));
    for (size_t i = 0; i < *size; ++i)
      p[40 + 4 * colours + i] = m_s.pixels[i % m_s.pixels.size()];
    result->dib = block;
    return 0;
  }
  int32_t PageDecodeStart(void*, const PlugInDecodeParams*, PlugInDecodeFormat* format) override {
    if (!m_s.progressive)
      return -4;
    format->delivery = m_s.delivery;
    format->width = m_s.width;
    format->height = m_s.height;
    format->bitsPerPixel = m_s.bits;
    format->paletteCount = m_s.bits <= 8 ? 1u << m_s.bits : 0;
    for (uint32_t i = 0; i < 256; ++i)
      format->palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    return 0;
  }
  int32_t PageDecodeStep(void*, PlugInDecodeBand* band) override {
    if (m_s.next >= m_s.bands.size())
      return -5;
    *band = m_s.bands[m_s.next++];
    band->pixels = m_s.pixels.data();
    if (m_s.noCounts)
      band->done = band->total = 0;
    return 0;
  }
  int32_t PageDecodeStop(void*) override { return 0; }

 private:
  Script& m_s;
};

svtest::fuzz::Seeds seeds() {
  auto head = [](uint16_t w, uint16_t h, uint8_t delivery, uint8_t bits, uint8_t mode, uint16_t ww, uint16_t wh,
                 uint8_t wbits, uint8_t dither, uint8_t flags) {
    std::vector<uint8_t> v(16, 0);
    plat::storeLe16(v.data(), w);
    plat::storeLe16(v.data() + 2, h);
    v[4] = delivery;
    v[5] = bits;
    v[7] = mode;
    plat::storeLe16(v.data() + 8, ww);
    plat::storeLe16(v.data() + 10, wh);
    v[12] = wbits;
    v[13] = dither;
    v[14] = flags;
    return v;
  };
  auto rows = [](std::vector<uint8_t> v, uint16_t w, uint16_t h, bool bottomUp) {
    for (uint16_t y = 0; y < h; ++y) {
      const uint16_t top = bottomUp ? uint16_t(h - 1 - y) : y;
      uint8_t b[12];
      plat::storeLe16(b, 0);
      plat::storeLe16(b + 2, top);
      plat::storeLe16(b + 4, w);
      plat::storeLe16(b + 6, uint16_t(top + 1));
      plat::storeLe16(b + 8, uint16_t(y + 1));
      plat::storeLe16(b + 10, h);
      v.insert(v.end(), b, b + 12);
    }
    return v;
  };
  return {{"rows-scaled-8bit", rows(head(40, 30, 0, 4, 1, 20, 15, 0, 1, 0), 40, 30, false)},
          {"rows-bottom-up-optimised", rows(head(24, 16, 1, 4, 1, 24, 16, 0, 3, 0), 24, 16, true)},
          {"any-order-grey", rows(head(32, 32, 2, 2, 1, 16, 16, 2, 2, 8), 32, 32, false)},
          {"whole-1bit", head(64, 48, 0, 0, 0, 30, 20, 2, 0, 0)},
          // Rows smaller than the size asked: the bitmap takes the rows' size.
          {"rows-smaller-than-asked", head(64, 40, 0, 0, 0, 300, 200, 0, 2, 0)}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16)
    return 0;
  Script s;
  s.width = 1 + plat::loadLe16(data) % 256;
  s.height = 1 + plat::loadLe16(data + 2) % 256;
  static const uint32_t deliveries[] = {PLUGIN_ROWS_TOP_DOWN, PLUGIN_ROWS_BOTTOM_UP, PLUGIN_ROWS_ANY_ORDER,
                                        PLUGIN_COLUMNS_LEFT_RIGHT};
  static const uint32_t depths[] = {1, 4, 8, 16, 24};
  s.delivery = data[4] < 4 ? deliveries[data[4]] : data[4];
  s.bits = data[5] < 5 ? depths[data[5]] : data[5];
  s.pageFlags = data[6];
  s.progressive = data[7] & 1;
  s.noCounts = data[7] & 2;
  viewer::PageDecodeParams params;
  params.width = plat::loadLe16(data + 8) % 301;
  params.height = plat::loadLe16(data + 10) % 301;
  static const int32_t wanted[] = {8, 16, 24, 32};
  params.bitsPerPixel = data[12] < 4 ? wanted[data[12]] : data[12];
  params.ditherMode = data[13] % 6;
  params.flags = data[14];
  params.gamma = data[15] ? data[15] / 10.0 : 1.0;
  for (size_t at = 16; at + 12 <= size; at += 12) {
    PlugInDecodeBand b{};
    b.rect = {int16_t(plat::loadLe16(data + at)), int16_t(plat::loadLe16(data + at + 2)),
              int16_t(plat::loadLe16(data + at + 4)), int16_t(plat::loadLe16(data + at + 6))};
    b.rowsDone = b.done = plat::loadLe16(data + at + 8);
    b.rowsTotal = b.total = plat::loadLe16(data + at + 10);
    s.bands.push_back(b);
  }
  s.pixels.resize(4 * 600 + 16);
  for (size_t i = 0; i < s.pixels.size(); ++i)
    s.pixels[i] = uint8_t(i * 31 + size);
  ScriptedDecoder entries(s);
  {
    viewer::PageDecoder decoder(entries, nullptr);
    if (decoder.Start(params) == 0)
      for (int i = 0; i < 400 && decoder.GetProgress(false) < 10000; ++i) {
        viewer::DecodeRect rects[8];
        int32_t count = 0;
        if (decoder.Step(8, &count, rects) != 0)
          break;
        if (count > 8)
          std::abort();  // more rectangles than room was given for
      }
    (void)decoder.TakeBitmap(true);
  }
  {
    viewer::PageDecoder whole(entries, nullptr);
    (void)whole.DecodeWhole(params);
  }
  return 0;
}
