// The exports of svenhance: the factory and delete functions, and DeScreen, Scale and
// UnsharpMask through the interface as the WIA driver calls them.
#include "svenhance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

struct Deleter {
  void operator()(CSImageEnhance* e) const { (void)DeleteImgEnhObj(e); }
};
using Enhancer = std::unique_ptr<CSImageEnhance, Deleter>;

Enhancer makeEnhancer() {
  CSImageEnhance* e = nullptr;
  EXPECT_EQ(CreateImgEnhObj(&e), 1);
  EXPECT_NE(e, nullptr);
  return Enhancer(e);
}

TEST(Factory, CreatesAndDeletes) {
  CSImageEnhance* e = reinterpret_cast<CSImageEnhance*>(uintptr_t(0xDEADBEEF));
  EXPECT_EQ(CreateImgEnhObj(&e), 1);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(dynamic_cast<CS_ImageEnhance*>(e), nullptr);
  EXPECT_EQ(DeleteImgEnhObj(e), 1);
  EXPECT_EQ(DeleteImgEnhObj(nullptr), 1);
}

// ---- DeScreen ----

uint32_t bytesPerPixel(uint32_t bits) { return bits == 48 ? 6 : bits / 8; }
uint32_t sampleBytes(uint32_t bits) { return bits == 16 || bits == 48 ? 2 : 1; }
uint32_t channelsOf(uint32_t bits) { return bits == 24 || bits == 48 ? 3 : 1; }

struct Image {
  uint32_t bits, width, height, stride;
  std::vector<uint8_t> bytes;
  uint32_t sample(uint32_t x, uint32_t y, uint32_t c) const {
    const uint8_t* p = bytes.data() + size_t(y) * stride + (size_t(x) * channelsOf(bits) + c) * sampleBytes(bits);
    return sampleBytes(bits) == 1 ? p[0] : uint32_t(p[0] | p[1] << 8);
  }
  void set(uint32_t x, uint32_t y, uint32_t c, uint32_t v) {
    uint8_t* p = bytes.data() + size_t(y) * stride + (size_t(x) * channelsOf(bits) + c) * sampleBytes(bits);
    p[0] = uint8_t(v);
    if (sampleBytes(bits) == 2)
      p[1] = uint8_t(v >> 8);
  }
};

Image blank(uint32_t bits, uint32_t width, uint32_t height) {
  const uint32_t stride = (width * bytesPerPixel(bits) + 3) & ~3u;
  return Image{bits, width, height, stride, std::vector<uint8_t>(size_t(stride) * height, 0)};
}

Image randomImage(std::mt19937& rng, uint32_t bits, uint32_t width, uint32_t height) {
  Image im = blank(bits, width, height);
  const uint32_t top = sampleBytes(bits) == 1 ? 255 : 65535;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < channelsOf(bits); ++c)
        im.set(x, y, c, std::uniform_int_distribution<uint32_t>(0, top)(rng));
  return im;
}

struct Output {
  double scale = 0;
  uint32_t pixels = 0, lines = 0, bytesPerLine = 0;
  std::vector<uint8_t> rows;  // the reported lines, each of pixels x bytes per pixel
};

// Sends the image as bands of the given heights and gathers the reported lines.
Output descreenBands(CSImageEnhance& e, const Image& im, uint32_t dpi, const std::vector<uint32_t>& heights) {
  Output out;
  uint32_t y = 0;
  for (size_t b = 0; b < heights.size(); ++b) {
    const uint32_t h = heights[b];
    std::vector<uint8_t> outBuffer((size_t(im.stride) + 48) * (h + 6) + 10240, 0xEE);
    _DescreenInfo info{};
    info.bitsPerPixel = im.bits;
    info.onlyBand = heights.size() == 1;
    info.lastBand = b + 1 == heights.size();
    info.bandIndex = uint32_t(b);
    info.requestedXResolution = dpi;
    info.pixelsPerLine = im.width;
    info.lines = h;
    info.bytesPerLine = im.stride;
    info.data = im.bytes.data() + size_t(y) * im.stride;
    info.outData = outBuffer.data();
    info.outLines = 0xDEADBEEF;
    EXPECT_EQ(e.DeScreen(&info), 0);
    EXPECT_NE(info.outLines, 0xDEADBEEF);
    out.scale = info.scale;
    out.pixels = info.outPixelsPerLine;
    out.bytesPerLine = info.outBytesPerLine;
    out.lines += info.outLines;
    for (uint32_t k = 0; k < info.outLines; ++k) {
      const uint8_t* row = outBuffer.data() + size_t(k) * info.outBytesPerLine;
      out.rows.insert(out.rows.end(), row, row + size_t(info.outPixelsPerLine) * bytesPerPixel(im.bits));
    }
    y += h;
  }
  return out;
}

Output descreenWhole(CSImageEnhance& e, const Image& im, uint32_t dpi) {
  return descreenBands(e, im, dpi, {im.height});
}

// The diamond average written out plainly, for whole images.
std::vector<uint8_t> referenceDescreen(const Image& im, int r, int s) {
  std::vector<uint8_t> out;
  const int w = int(im.width), h = int(im.height);
  Image row = blank(im.bits, uint32_t(w / s), 1);
  for (int y = 0; y + s <= h || (s == 1 && y < h); y += s) {
    for (int x = 0; x / s < w / s; x += s)
      for (uint32_t c = 0; c < channelsOf(im.bits); ++c) {
        uint32_t sum = 0, count = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            if (std::abs(dx) + std::abs(dy) <= r && x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
              sum += im.sample(uint32_t(x + dx), uint32_t(y + dy), c), ++count;
        row.set(uint32_t(x / s), 0, c, sum / count);
      }
    out.insert(out.end(), row.bytes.begin(), row.bytes.begin() + size_t(w / s) * bytesPerPixel(im.bits));
  }
  return out;
}

TEST(DeScreen, NullRecordDoesNothing) {
  auto e = makeEnhancer();
  EXPECT_EQ(e->DeScreen(nullptr), 0);
}

// A marker alone on a zero background: the output at its place is the marker over the number of
// diamond positions that lie inside the image there.
TEST(DeScreen, AveragesOverTheDiamondInsideTheImage) {
  struct Case {
    uint32_t dpi, x, y, count;
  } cases[] = {
      {100, 0, 0, 3},  {100, 1, 0, 4},  {100, 1, 1, 5},                                    // r = 1
      {450, 2, 2, 13}, {450, 0, 2, 9},  {450, 2, 0, 9},  {450, 1, 2, 12}, {450, 0, 0, 6},  // r = 2
      {180, 6, 6, 25}, {180, 0, 6, 16}, {180, 0, 0, 10},                                   // r = 3
  };
  auto e = makeEnhancer();
  for (const Case& c : cases) {
    Image im = blank(16, 12, 12);
    im.set(c.x, c.y, 0, 65520);
    const Output out = descreenWhole(*e, im, c.dpi);
    const uint32_t s = c.dpi == 180 ? 3 : 1;
    const size_t at = (size_t(c.y / s) * out.pixels + c.x / s) * 2;
    EXPECT_EQ(uint32_t(out.rows[at] | out.rows[at + 1] << 8), 65520 / c.count) << c.dpi << " " << c.x << "," << c.y;
  }
}

TEST(DeScreen, OneBandAt100DpiAveragesCornersEdgesAndInside) {
  auto e = makeEnhancer();
  Image im = blank(8, 3, 3);
  const uint8_t pixels[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  for (int i = 0; i < 9; ++i)
    im.set(i % 3, i / 3, 0, pixels[i]);
  const Output out = descreenWhole(*e, im, 100);
  EXPECT_EQ(out.scale, 1.0);
  EXPECT_EQ(out.lines, 3u);
  EXPECT_EQ(out.bytesPerLine, 4u);
  // (10+20+40)/3, (10+20+30+50)/4, (20+30+60)/3; (10+40+50+70)/4, (20+40+50+60+80)/5, ...
  EXPECT_EQ(out.rows, (std::vector<uint8_t>{23, 27, 36, 42, 50, 57, 63, 72, 76}));
}

TEST(DeScreen, HalvesA101PixelLineAt250Dpi) {
  auto e = makeEnhancer();
  std::mt19937 rng(1);
  const Image im = randomImage(rng, 8, 101, 6);
  const Output out = descreenWhole(*e, im, 250);
  EXPECT_EQ(out.scale, 2.0);
  EXPECT_EQ(out.pixels, 50u);
  EXPECT_EQ(out.bytesPerLine, 52u);
  EXPECT_EQ(out.lines, 3u);
  EXPECT_EQ(out.rows, referenceDescreen(im, 2, 2));
}

TEST(DeScreen, ThreeBandsAt180DpiReportOneThreeAndFourLines) {
  auto e = makeEnhancer();
  std::mt19937 rng(2);
  const Image im = randomImage(rng, 24, 20, 24);
  std::vector<uint32_t> reported;
  Output all;
  for (uint32_t b = 0; b < 3; ++b) {
    std::vector<uint8_t> outBuffer((size_t(im.stride) + 48) * 14 + 10240);
    _DescreenInfo info{};
    info.bitsPerPixel = 24;
    info.lastBand = b == 2;
    info.bandIndex = b;
    info.requestedXResolution = 180;
    info.pixelsPerLine = 20;
    info.lines = 8;
    info.bytesPerLine = im.stride;
    info.data = im.bytes.data() + size_t(b) * 8 * im.stride;
    info.outData = outBuffer.data();
    EXPECT_EQ(e->DeScreen(&info), 0);
    EXPECT_EQ(info.scale, 3.0);
    EXPECT_EQ(info.outPixelsPerLine, 6u);
    EXPECT_EQ(info.outBytesPerLine, 20u);  // (6 x 3 + 3) rounded down to a multiple of 4
    reported.push_back(info.outLines);
  }
  EXPECT_EQ(reported, (std::vector<uint32_t>{1, 3, 4}));
}

// Each requested resolution band has its filter up to its edges: 25-150 dpi radius 1, 151-200
// radius 3 with a third of the lines and pixels, 201-300 radius 2 with half, 301-600 radius 2.
TEST(DeScreen, EachBandEdgeHasItsBandsFilter) {
  auto e = makeEnhancer();
  std::mt19937 rng(4);
  const Image im = randomImage(rng, 8, 13, 9);
  const struct {
    uint32_t dpi;
    int r, s;
  } cases[] = {{25, 1, 1}, {150, 1, 1}, {151, 3, 3}, {200, 3, 3}, {201, 2, 2}, {300, 2, 2}, {301, 2, 1}, {600, 2, 1}};
  for (const auto& c : cases) {
    const Output out = descreenWhole(*e, im, c.dpi);
    EXPECT_EQ(out.scale, double(c.s)) << c.dpi;
    EXPECT_EQ(out.pixels, 13u / c.s) << c.dpi;
    EXPECT_EQ(out.rows, referenceDescreen(im, c.r, c.s)) << c.dpi;
  }
}

// Whole images and the same images in random bands give the same bytes, and both equal the plain
// diamond average, for every depth and filter (16-bit samples above 32,767 included).
TEST(DeScreen, BandsGiveTheBytesOfTheWholeImage) {
  auto e = makeEnhancer();
  std::mt19937 rng(3);
  const struct {
    uint32_t dpi;
    int r, s;
  } filters[] = {{100, 1, 1}, {450, 2, 1}, {250, 2, 2}, {180, 3, 3}};
  for (int round = 0; round < 60; ++round)
    for (uint32_t bits : {8u, 16u, 24u, 48u})
      for (const auto& f : filters) {
        const uint32_t width = std::uniform_int_distribution<uint32_t>(1, 45)(rng);
        const uint32_t height = std::uniform_int_distribution<uint32_t>(1, 30)(rng);
        const Image im = randomImage(rng, bits, width, height);
        std::vector<uint32_t> heights;
        for (uint32_t left = height; left;) {
          const uint32_t h = std::min(left, std::uniform_int_distribution<uint32_t>(1, 10)(rng));
          heights.push_back(h);
          left -= h;
        }
        const Output whole = descreenWhole(*e, im, f.dpi);
        const Output banded = descreenBands(*e, im, f.dpi, heights);
        ASSERT_EQ(whole.rows, referenceDescreen(im, f.r, f.s)) << bits << " " << f.dpi << " " << width << "x" << height;
        ASSERT_EQ(banded.lines, whole.lines) << bits << " " << f.dpi << " " << width << "x" << height;
        ASSERT_EQ(banded.rows, whole.rows) << bits << " " << f.dpi << " " << width << "x" << height;
      }
}

// A band the filter cannot take leaves the record's out fields as they were.
TEST(DeScreen, RefusedBandsLeaveTheRecordUnwritten) {
  auto e = makeEnhancer();
  std::vector<uint8_t> data(64 * 8, 7), out(20000, 0xEE);
  auto record = [&](uint32_t bits, uint32_t dpi, uint32_t index, uint32_t pixels, uint32_t bpl) {
    _DescreenInfo info{};
    info.bitsPerPixel = bits;
    info.bandIndex = index;
    info.onlyBand = index == 0;
    info.lastBand = 1;
    info.requestedXResolution = dpi;
    info.pixelsPerLine = pixels;
    info.lines = 8;
    info.bytesPerLine = bpl;
    info.data = data.data();
    info.outData = out.data();
    info.scale = -1;
    info.outPixelsPerLine = info.outLines = info.outBytesPerLine = 0xDEADBEEF;
    return info;
  };
  struct Case {
    const char* what;
    uint32_t bits, dpi, index, pixels, bpl;
  } cases[] = {
      {"depth 32", 32, 300, 0, 8, 32},
      {"below 25 dpi", 8, 24, 0, 8, 8},
      {"above 600 dpi", 8, 601, 0, 8, 8},
      {"lines shorter than their pixels", 24, 300, 0, 8, 20},
      {"later band with no image open", 8, 300, 1, 8, 8},
  };
  for (const Case& c : cases) {
    _DescreenInfo info = record(c.bits, c.dpi, c.index, c.pixels, c.bpl);
    EXPECT_EQ(e->DeScreen(&info), 0) << c.what;
    EXPECT_EQ(info.outLines, 0xDEADBEEF) << c.what;
    EXPECT_EQ(info.scale, -1) << c.what;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; })) << c.what;
  }
  // A later band whose lines are wider than the first band's does not continue the image.
  _DescreenInfo first = record(8, 300, 0, 8, 8);
  first.onlyBand = 0;
  EXPECT_EQ(e->DeScreen(&first), 0);
  std::fill(out.begin(), out.end(), 0xEE);
  _DescreenInfo wider = record(8, 300, 1, 16, 16);
  EXPECT_EQ(e->DeScreen(&wider), 0);
  EXPECT_EQ(wider.outLines, 0xDEADBEEF);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
}

// ---- Scale ----

struct ImageRecord : CS_ImageData {
  ImageRecord(uint32_t w, uint32_t h, uint32_t bits, std::vector<uint8_t> bytes) {
    width = w;
    lines = h;
    bitsPerPixel = bits;
    channels = bits == 24 || bits == 48 ? 3 : 1;
    bytesPerLine = ((w * bits + 31) / 8) & ~3u;
    bytes.resize(size_t(bytesPerLine) * h);
    (void)SetData(bytes.data(), uint32_t(bytes.size()), 1);
  }
  std::vector<uint8_t> line(uint32_t y, uint32_t n) const {
    return std::vector<uint8_t>(data + size_t(y) * bytesPerLine, data + size_t(y) * bytesPerLine + n);
  }
};

TEST(Scale, WorkedExamples) {
  auto e = makeEnhancer();
  struct Case {
    const char* what;
    uint32_t w, h, bits;
    std::vector<uint8_t> in;
    uint32_t newW, newH;
    std::vector<uint8_t> firstLine;
  } cases[] = {
      {"3 to 2: (2 s0 + s1) / 3, (s1 + 2 s2) / 3", 3, 1, 8, {10, 20, 200}, 2, 1, {13, 140}},
      {"2 to 5: weights 0, 16384, 32768, 49152, 65536", 2, 1, 8, {0, 255}, 5, 1, {0, 63, 127, 191, 255}},
      {"1 to 4 repeats the pixel", 1, 1, 24, {9, 99, 199}, 4, 1, {9, 99, 199, 9, 99, 199, 9, 99, 199, 9, 99, 199}},
      {"3 lines to 2 share the middle line", 1, 3, 8, {10, 0, 0, 0, 20, 0, 0, 0, 200}, 1, 2, {13}},
      {"16-bit samples are unsigned", 2, 1, 16, {0xFF, 0xFF, 0x01, 0xFF}, 1, 1, {0x80, 0xFF}},
      // 1 0 1 1 halved: a set and a clear pixel give 127 (clear), two set ones 255 (set).
      {"1-bit halved", 4, 1, 1, {0xB0}, 2, 1, {0x40}},
  };
  for (const Case& c : cases) {
    ImageRecord im(c.w, c.h, c.bits, c.in);
    ASSERT_EQ(e->Scale(&im, c.newW, c.newH), 0) << c.what;
    EXPECT_EQ(im.width, c.newW);
    EXPECT_EQ(im.lines, c.newH);
    EXPECT_EQ(im.bytesPerLine, ((c.newW * c.bits + 31) / 8) & ~3u);
    EXPECT_EQ(im.owns, 1u);
    EXPECT_EQ(im.line(0, uint32_t(c.firstLine.size())), c.firstLine) << c.what;
  }
  // The shared line of "3 lines to 2" weighs into the second line too: (20 + 2 x 200) / 3.
  ImageRecord im(1, 3, 8, {10, 0, 0, 0, 20, 0, 0, 0, 200});
  ASSERT_EQ(e->Scale(&im, 1, 2), 0);
  EXPECT_EQ(im.line(1, 1), std::vector<uint8_t>{140});
  // Lines are interpolated like pixels: 2 lines to 5.
  ImageRecord tall(1, 2, 8, {0, 0, 0, 0, 255, 0, 0, 0});
  ASSERT_EQ(e->Scale(&tall, 1, 5), 0);
  std::vector<uint8_t> column;
  for (uint32_t y = 0; y < 5; ++y)
    column.push_back(tall.line(y, 1)[0]);
  EXPECT_EQ(column, (std::vector<uint8_t>{0, 63, 127, 191, 255}));
  // Both directions at once, shrinking across and enlarging down (one combined divisor of 2 x
  // 65,536): 2 x 2 to 1 x 3.
  ImageRecord both(2, 2, 8, {10, 30, 0, 0, 110, 130, 0, 0});
  ASSERT_EQ(e->Scale(&both, 1, 3), 0);
  EXPECT_EQ((std::vector<uint8_t>{both.line(0, 1)[0], both.line(1, 1)[0], both.line(2, 1)[0]}),
            (std::vector<uint8_t>{20, 70, 120}));
}

TEST(Scale, EqualSizeCopiesTheImage) {
  auto e = makeEnhancer();
  std::mt19937 rng(4);
  for (uint32_t bits : {1u, 8u, 16u, 24u, 48u}) {
    std::vector<uint8_t> bytes(size_t(((7 * bits + 31) / 8) & ~3u) * 5);
    for (auto& b : bytes)
      b = uint8_t(rng());
    if (bits == 1)  // only the 7 pixels survive; the fill bits become clear
      for (size_t y = 0; y < 5; ++y)
        bytes[y * 4] &= 0xFE, bytes[y * 4 + 1] = bytes[y * 4 + 2] = bytes[y * 4 + 3] = 0;
    ImageRecord im(7, 5, bits, bytes);
    ASSERT_EQ(e->Scale(&im, 7, 5), 0) << bits;
    for (uint32_t y = 0; y < 5; ++y) {
      const size_t n = (7 * bits + 7) / 8;
      EXPECT_EQ(im.line(y, uint32_t(n)),
                std::vector<uint8_t>(bytes.begin() + y * im.bytesPerLine, bytes.begin() + y * im.bytesPerLine + n))
          << bits;
    }
  }
}

TEST(Scale, RefusesBadSizesAndDepthsLeavingTheImage) {
  auto e = makeEnhancer();
  struct Case {
    const char* what;
    uint32_t bits, newW, newH, bytesPerLine;
  } cases[] = {
      {"new width 0", 8, 0, 2, 4},
      {"new lines 0", 8, 2, 0, 4},
      {"depth 32", 32, 2, 2, 8},
      {"depth 4", 4, 2, 2, 4},
      {"lines shorter than their pixels", 24, 2, 2, 4},
  };
  for (const Case& c : cases) {
    ImageRecord im(2, 2, c.bits == 32 || c.bits == 4 ? 8 : c.bits, {1, 2, 0, 0, 3, 4, 0, 0});
    im.bitsPerPixel = c.bits;
    im.bytesPerLine = c.bytesPerLine;
    const uint8_t* before = im.data;
    EXPECT_EQ(e->Scale(&im, c.newW, c.newH), 1) << c.what;
    EXPECT_EQ(im.data, before) << c.what;
    EXPECT_EQ(im.width, 2u) << c.what;
    EXPECT_EQ(im.lines, 2u) << c.what;
  }
  EXPECT_EQ(e->Scale(nullptr, 1, 1), 1);
}

// ---- UnsharpMask ----

TEST(UnsharpMask, LonePixelKeepsItsValueAndDarkensItsNeighbours) {
  auto e = makeEnhancer();
  // 5 x 5 grey with a stride of 8: the three bytes after each line must stay as they are.
  std::vector<uint8_t> band(8 * 5, 0xAB);
  for (int y = 0; y < 5; ++y)
    std::fill_n(band.begin() + 8 * y, 5, 100);
  band[8 * 2 + 2] = 200;
  EXPECT_EQ(e->UnsharpMask(band.data(), 5, 5, 8, 8), 0);
  const uint8_t expected[5][5] = {{100, 100, 100, 100, 100},
                                  {100, 88, 76, 88, 100},
                                  {100, 76, 200, 76, 100},
                                  {100, 88, 76, 88, 100},
                                  {100, 100, 100, 100, 100}};
  for (int y = 0; y < 5; ++y) {
    EXPECT_TRUE(std::equal(expected[y], expected[y] + 5, band.begin() + 8 * y)) << y;
    EXPECT_TRUE(std::all_of(band.begin() + 8 * y + 5, band.begin() + 8 * y + 8, [](uint8_t b) { return b == 0xAB; }));
  }
}

TEST(UnsharpMask, BandsOfThreeLinesOrFewerStayUnchanged) {
  auto e = makeEnhancer();
  for (uint32_t lines : {3u, 4u}) {
    std::vector<uint8_t> band(4 * lines * 3, 100);
    band[4 * 3 + 3] = 250;
    const auto before = band;
    EXPECT_EQ(e->UnsharpMask(band.data(), 4, lines, 12, 24), 0);
    EXPECT_EQ(band == before, lines == 3) << lines;
  }
  // Whatever the engine reports (here a stride too small), the result is 0.
  std::vector<uint8_t> band(64, 100);
  band[5] = 0;
  const auto before = band;
  EXPECT_EQ(e->UnsharpMask(band.data(), 8, 8, 4, 8), 0);
  EXPECT_EQ(band, before);
}

}  // namespace
