// adv_usm and adv_usm_cancel: checks, size queries, band assembly and carried lines, the two
// filters, and whole images against the same images in bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "sharpen5.h"
#include "svtest/adv_database_writer.h"

namespace {

using namespace svtest::advdb;

// Written into the test database and passed with each call; the two must agree or the lookup fails
// with ADV_TYPE_DIFFERS.
constexpr uint32_t kType = 0x5345;

AdvSelection selection(uint8_t kind = 0, uint8_t subA = 0, uint8_t subB = 0, uint16_t code = 0, uint16_t flag = 0) {
  return AdvSelection{kind, subA, subB, 0, code, flag, 0};
}

// Keeps the database, the name and the selection alive across the bands of an image. The image
// itself lives in the library's process-wide state, so two Filter objects do not give two
// independent images.
struct Filter {
  std::vector<uint8_t> db;
  std::array<uint8_t, 16> name = entryName("Photo");
  AdvSelection sel{};
  explicit Filter(const SetSpec& s) : db(database(kType, {{.name = "Photo", .sets = {s}}})) {}
  // size is the capacity when data is given and receives the needed capacity when data is null.
  int32_t run(void* data, uint32_t* size, const AdvBandDescriptor& in, AdvBandDescriptor& out) {
    return adv_usm(data, size, &in, &out, &sel, name.data(), db.data(), kType);
  }
};

// Both resolutions are 300, so the tests vary only the format, the line count and the flags.
AdvBandDescriptor band(uint32_t width, uint32_t stride, uint32_t lines, uint8_t flags, uint8_t channels = 1,
                       uint8_t bits = 8) {
  return {.width = width,
          .stride = stride,
          .lines = lines,
          .xResolution = 300,
          .yResolution = 300,
          .channels = channels,
          .bitsPerSample = bits,
          .bandFlags = flags,
          .reserved = 0};
}

// Radii are stored in tenths: 20 means 2.0 and 30 means 3.0.
SetSpec radii(uint8_t smooth, uint8_t sharpen) {
  SetSpec s;
  s.smoothRadius = smooth, s.sharpenRadius = sharpen;
  return s;
}

// The first row breaks many fields at once to show that the width is checked first; the other rows
// keep the earlier checks satisfied. With 2 channels, for example, the stride is 16 = 8 x 2, so
// the channel check is reached. The last row relies on the row before it, whose flags 3 opened and
// ended an image, so no image is open.
TEST(AdvUsm, ChecksTheBandAndTheSelectionInOrder) {
  Filter f(SetSpec{});
  struct Case {
    const char* what;
    AdvBandDescriptor b;
    AdvSelection sel;
    bool query;
    int32_t code;
  } cases[] = {
      {"width 0 before anything", {0, 0, 0, 0, 0, 9, 9, 9, 0}, selection(), false, ADV_BAD_WIDTH},
      {"stride below the pixels", {8, 20, 8, 300, 300, 3, 8, 3, 0}, selection(), false, ADV_BAD_STRIDE},
      {"stride not a multiple of 4", {8, 10, 8, 300, 300, 1, 8, 3, 0}, selection(), false, ADV_BAD_STRIDE},
      {"lines 0", {8, 8, 0, 300, 300, 1, 8, 3, 0}, selection(), false, ADV_BAD_LINES},
      {"x resolution 0", {8, 8, 8, 0, 300, 1, 8, 3, 0}, selection(), false, ADV_BAD_X_RESOLUTION},
      {"y resolution 0", {8, 8, 8, 300, 0, 1, 8, 3, 0}, selection(), false, ADV_BAD_Y_RESOLUTION},
      {"resolutions differ", {8, 8, 8, 300, 600, 1, 8, 3, 0}, selection(), false, ADV_RESOLUTIONS_DIFFER},
      {"channels 2", {8, 16, 8, 300, 300, 2, 8, 3, 0}, selection(), false, ADV_BAD_CHANNELS},
      {"bits 12", {8, 16, 8, 300, 300, 1, 12, 3, 0}, selection(), false, ADV_BAD_BITS},
      {"band flags 4", {8, 8, 8, 300, 300, 1, 8, 4, 0}, selection(), false, ADV_BAD_BAND},
      {"band flags 7 with a buffer", {8, 8, 8, 300, 300, 1, 8, 7, 0}, selection(), false, ADV_BAD_BAND},
      {"kind 2", {8, 8, 8, 300, 300, 1, 8, 3, 0}, selection(2), false, ADV_BAD_KIND},
      {"subA 3", {8, 8, 8, 300, 300, 1, 8, 3, 0}, selection(0, 3), false, ADV_BAD_SUB_A},
      {"subB 2", {8, 8, 8, 300, 300, 1, 8, 3, 0}, selection(0, 0, 2), false, ADV_BAD_SUB_B},
      {"flag 2", {8, 8, 8, 300, 300, 1, 8, 3, 0}, selection(0, 0, 0, 0, 2), false, ADV_BAD_FLAG},
      {"code 0x4000", {8, 8, 8, 300, 300, 1, 8, 3, 0}, selection(0, 0, 0, 0x4000), false, ADV_BAD_CODE},
      {"code 0xF000 is allowed", {8, 8, 8, 300, 300, 1, 8, 3, 0}, selection(0, 0, 0, 0xF000), false, ADV_OK},
      {"middle band with no image", {8, 8, 8, 300, 300, 1, 8, 0, 0}, selection(), false, ADV_BAD_BAND},
  };
  for (const Case& c : cases) {
    f.sel = c.sel;
    std::vector<uint8_t> data(4096, 0x5A);
    const auto before = data;
    uint32_t size = uint32_t(data.size());
    AdvBandDescriptor out{};
    // The filler shows whether a refused call wrote to the output description; the copy of data
    // does the same for the buffer.
    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(f.run(data.data(), &size, c.b, out), c.code) << c.what;
    if (c.code != ADV_OK) {
      EXPECT_EQ(data, before) << c.what;
      EXPECT_EQ(out.lines, 0xEEEEEEEEu) << c.what;
    }
  }
}

// Flags 1: smoothing needs (100 + 4 + 1) x 400 = 42000 and yields 98 lines, sharpening needs (98 +
// 6 + 1) x 400, the same, and yields 95. Flags 3: no lines are held back, so sharpening needs (100
// + 6 + 1) x 400 = 42800. Flags 7 allows for lines held back by earlier bands: smoothing yields
// 102, sharpening needs (102 + 7) x 400 = 43600 and yields 105.
TEST(AdvUsm, SizeQueriesReportTheCapacityAndTheLines) {
  Filter f(radii(20, 30));  // margins 2 and 3
  struct Case {
    uint8_t flags;
    uint32_t size, lines;
  } cases[] = {{ADV_FIRST_BAND, 42000, 95}, {ADV_SIZE_QUERY_ALL, 43600, 105}, {3, 42800, 100}};
  for (const Case& c : cases) {
    uint32_t size = 0xDEADBEEF;
    AdvBandDescriptor out{};
    ASSERT_EQ(f.run(nullptr, &size, band(100, 400, 100, c.flags), out), 0);
    EXPECT_EQ(size, c.size) << int(c.flags);
    EXPECT_EQ(out.lines, c.lines) << int(c.flags);
  }
}

// One byte below the 42000 that smoothing alone needs for 100 lines with margin 2, so the first
// stage already refuses. The vector is a byte longer than the stated capacity, since the stated
// size is what counts.
TEST(AdvUsm, RefusesABufferBelowTheStageNeed) {
  Filter f(radii(20, 30));
  std::vector<uint8_t> data(42000);
  uint32_t size = 41999;
  AdvBandDescriptor out{};
  EXPECT_EQ(f.run(data.data(), &size, band(100, 400, 100, 3), out), ADV_BUFFER_TOO_SMALL);
}

// Sharpening alone with a gain of 100 everywhere at radius 1.5 (the 3 x 3 block): v + (v - b),
// with b the mean of the side and the diagonal means; missing neighbours are left out.
TEST(AdvUsm, SharpensWithTheMeansOfTheNeighboursInside) {
  // With both thresholds 0 the gain table has neither a smoothing part nor a ramp, so the gain is
  // 100 whatever the activity index, and the expected values depend on the blur alone.
  SetSpec s;
  s.smoothEnable = 0, s.lowThreshold = 0, s.highThreshold = 0, s.amount = 100;
  Filter f(s);
  // Three lines of stride 4, followed by working room for the stages beyond the image.
  std::vector<uint8_t> data(4 * 3 + 4 * 6 + 64, 0);
  const uint8_t image[3][3] = {{100, 100, 100}, {100, 200, 100}, {100, 100, 100}};
  for (int y = 0; y < 3; ++y)
    std::memcpy(&data[4 * y], image[y], 3);
  uint32_t size = uint32_t(data.size());
  AdvBandDescriptor out{};
  ASSERT_EQ(f.run(data.data(), &size, band(3, 4, 3, 3), out), 0);
  ASSERT_EQ(out.lines, 3u);
  // Corner: mx 400, md 800, b 150; side: mx 533, md 400, b 116; centre: b 100, 300 held at 255.
  const uint8_t expected[3][3] = {{50, 84, 50}, {84, 255, 84}, {50, 84, 50}};
  // mx and md are four times the means of the side and the diagonal neighbours, so b = (mx + md) /
  // 8. Corner: 1200 / 8 = 150 and 100 + (100 - 150) = 50. Side: 933 / 8 = 116 and 100 - 16 = 84.
  for (int y = 0; y < 3; ++y)
    EXPECT_TRUE(std::equal(expected[y], expected[y] + 3, &data[4 * y])) << y;
  // The width is 3 and the stride 4, so byte 3 is padding of the first line.
  EXPECT_EQ(data[3], 0);  // the byte after the pixels stays
}

// 16-bit samples blur by the plain mean of the eight points inside; the activity index is
// taken on the high bytes.
TEST(AdvUsm, SixteenBitSamplesBlurByTheMeanOfAllPointsInside) {
  // The same image scaled by 256, with the same flat gain of 100, so that the different blur rule
  // shows in the results: a corner gives 25600 + (25600 - 34133) = 17067, and the centre's 76800
  // is held at 65535.
  SetSpec s;
  s.smoothEnable = 0, s.lowThreshold = 0, s.highThreshold = 0, s.amount = 100;
  Filter f(s);
  std::vector<uint16_t> data(4 * 3 + 4 * 6 + 64, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      data[4 * y + x] = x == 1 && y == 1 ? 51200 : 25600;
  // The capacity is in bytes, while the vector counts 16-bit samples; likewise the stride of 8
  // bytes is 4 samples.
  uint32_t size = uint32_t(data.size() * 2);
  AdvBandDescriptor out{};
  ASSERT_EQ(f.run(data.data(), &size, band(3, 8, 3, 3, 1, 16), out), 0);
  // Corner: b = (2 x 25600 + 51200) / 3 = 34133; side: b = (4 x 25600 + 51200) / 5 = 30720.
  const uint16_t expected[3][3] = {{17067, 20480, 17067}, {20480, 65535, 20480}, {17067, 20480, 17067}};
  for (int y = 0; y < 3; ++y)
    EXPECT_TRUE(std::equal(expected[y], expected[y] + 3, &data[4 * y])) << y;
}

TEST(AdvUsm, SmoothsTowardsTheNeighboursByTheCurve) {
  SetSpec s;
  s.sharpenEnable = 0;  // the curve: 100 at distance 0, falling to 0 at 765
  Filter f(s);
  std::vector<uint8_t> data(4 * 3 + 4 * 6 + 64, 100);
  data[4 + 1] = 110;
  uint32_t size = uint32_t(data.size());
  AdvBandDescriptor out{};
  ASSERT_EQ(f.run(data.data(), &size, band(3, 4, 3, 3), out), 0);
  // Distance 30: x = 30/765 on the first segment, y = 1 - 0.5 x 0.0392 / 0.25 = 0.9215, weight
  // 92; the centre: (100 x 110 + 8 x 92 x 100) / (100 + 736) = 101.19.
  EXPECT_EQ(data[4 + 1], 101);
  // A corner: neighbours 100, 100 and the centre 110 at weight 92: (10000 + 92 x 110 + 2 x 100 x
  // 100) / 392 = 102.3.
  EXPECT_EQ(data[0], 102);
}

// Each stage has margin 3 and holds back 3 lines until the following lines arrive: the first band
// yields 10 - 3 - 3 = 4. The last band releases both margins, 10 + 3 + 3 = 16, so all 20 lines
// come back.
TEST(AdvUsm, TwoBandsOfTenLinesReturnFourThenSixteen) {
  std::mt19937 rng(5);
  std::vector<uint8_t> image(20 * 12);
  for (auto& b : image)
    b = uint8_t(rng());
  Filter f(radii(30, 30));
  std::vector<uint8_t> banded;
  uint32_t returned[2];
  for (int b = 0; b < 2; ++b) {
    const AdvBandDescriptor in = band(12, 12, 10, b == 0 ? ADV_FIRST_BAND : ADV_LAST_BAND);
    uint32_t size = 0;
    AdvBandDescriptor out{};
    // The query uses the same description as the call after it. It must not disturb the image in
    // progress, or the second band would be refused.
    ASSERT_EQ(f.run(nullptr, &size, in, out), 0);
    // The second band: the smoothing stage hands 13 lines on to the sharpening stage.
    EXPECT_EQ(size, (b == 0 ? 10 + 7 : 13 + 7) * 12u);
    std::vector<uint8_t> data(size);
    std::memcpy(data.data(), &image[b * 120], 120);
    ASSERT_EQ(f.run(data.data(), &size, in, out), 0);
    returned[b] = out.lines;
    // Finished lines start at the beginning of the buffer on each call, so joining them in call
    // order rebuilds the image.
    banded.insert(banded.end(), data.begin(), data.begin() + out.lines * 12);
  }
  EXPECT_EQ(returned[0], 4u);
  EXPECT_EQ(returned[1], 16u);
  // 20 lines plus 2 x 3 + 1 lines of working room, the capacity for margin 3.
  std::vector<uint8_t> whole((20 + 7) * 12);
  std::memcpy(whole.data(), image.data(), image.size());
  uint32_t size = uint32_t(whole.size());
  AdvBandDescriptor out{};
  ASSERT_EQ(f.run(whole.data(), &size, band(12, 12, 20, 3), out), 0);
  ASSERT_EQ(out.lines, 20u);
  EXPECT_EQ(banded, std::vector<uint8_t>(whole.begin(), whole.begin() + 240));
}

// A stage that is off holds back no lines: even a first band that is not the last returns all 5.
// The image stays open afterwards, which is harmless to later tests because they start with a
// first band of their own.
TEST(AdvUsm, BothStagesOffReturnTheBandAsItIs) {
  SetSpec s;
  s.smoothEnable = s.sharpenEnable = 0;
  Filter f(s);
  std::vector<uint8_t> data(64 * 4);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i);
  const auto before = data;
  uint32_t size = uint32_t(data.size());
  AdvBandDescriptor out{};
  out.reserved = 0x77;
  ASSERT_EQ(f.run(data.data(), &size, band(16, 16, 5, ADV_FIRST_BAND), out), 0);
  // The description is copied out whole except for reserved, which must keep the caller's value.
  EXPECT_EQ(out.lines, 5u);
  EXPECT_EQ(out.reserved, 0x77);
  EXPECT_EQ(data, before);
}

// A band that does not continue the image in progress is refused: after cancel, after a failed
// first band, or with another stride.
TEST(AdvUsm, LaterBandsNeedTheirImage) {
  Filter f(radii(20, 20));
  std::vector<uint8_t> data(4096);
  uint32_t size = uint32_t(data.size());
  AdvBandDescriptor out{};
  ASSERT_EQ(f.run(data.data(), &size, band(8, 8, 8, ADV_FIRST_BAND), out), 0);
  // A mismatching stride is refused without closing the image, so the matching middle band on the
  // next line still succeeds.
  EXPECT_EQ(f.run(data.data(), &size, band(8, 12, 8, 0), out), ADV_BAD_BAND);
  EXPECT_EQ(f.run(data.data(), &size, band(8, 8, 8, 0), out), 0);
  EXPECT_EQ(adv_usm_cancel(), 0);
  EXPECT_EQ(f.run(data.data(), &size, band(8, 8, 8, ADV_LAST_BAND), out), ADV_BAD_BAND);

  // Opens a new image first, so that the refusal at the end can only come from the failed first
  // band, which closes it.
  ASSERT_EQ(f.run(data.data(), &size, band(8, 8, 8, ADV_FIRST_BAND), out), 0);
  f.name = entryName("Missing");
  EXPECT_EQ(f.run(data.data(), &size, band(8, 8, 8, ADV_FIRST_BAND), out), ADV_NO_ENTRY);
  EXPECT_EQ(f.run(data.data(), &size, band(8, 8, 8, 0), out), ADV_BAD_BAND);
}

// Whole images and the same images in random bands (first bands shorter than the margins
// included) give the same bytes, for every format and a range of radii.
TEST(AdvUsm, BandsGiveTheBytesOfTheWholeImage) {
  std::mt19937 rng(6);
  for (int round = 0; round < 40; ++round)
    for (uint8_t channels : {1, 3})
      for (uint8_t bits : {8, 16}) {
        // Radii from 1.5 to 6.0, so margins go up to 6 and many bands are shorter than them.
        const uint8_t smooth = uint8_t(std::uniform_int_distribution<int>(15, 60)(rng));
        const uint8_t sharpen = uint8_t(std::uniform_int_distribution<int>(15, 60)(rng));
        SetSpec s = radii(smooth, sharpen);
        // One round in five turns smoothing off and another turns sharpening off; the remaining
        // three run both stages.
        s.smoothEnable = round % 5 != 1, s.sharpenEnable = round % 5 != 2;
        Filter f(s);
        const uint32_t width = std::uniform_int_distribution<uint32_t>(1, 20)(rng);
        const uint32_t lines = std::uniform_int_distribution<uint32_t>(1, 40)(rng);
        // Rounds up to a multiple of 4: 5 RGB pixels of 8 bits take 15 bytes, and (15 + 3) & ~3 =
        // 16.
        const uint32_t stride = (width * channels * bits / 8 + 3) & ~3u;
        std::vector<uint8_t> image(size_t(stride) * lines);
        for (auto& b : image)
          b = uint8_t(rng());
        // A stage needs at most 2 x 6 + 1 lines beyond those it is handed. The second 2 x 6 leaves
        // room for lines that smoothing held back from earlier bands and passes on together.
        const uint32_t capacity = (lines + 4 * 6 + 1) * stride;

        std::vector<uint8_t> whole(capacity);
        std::memcpy(whole.data(), image.data(), image.size());
        uint32_t size = capacity;
        AdvBandDescriptor out{};
        ASSERT_EQ(f.run(whole.data(), &size, band(width, stride, lines, 3, channels, bits), out), 0);
        ASSERT_EQ(out.lines, lines);

        std::vector<uint8_t> banded;
        for (uint32_t y = 0; y < lines;) {
          const uint32_t h = std::min(lines - y, std::uniform_int_distribution<uint32_t>(1, 9)(rng));
          // A band that covers the whole image gets both flags. The last band must be marked,
          // since it releases the lines still held back.
          const uint8_t flags = uint8_t((y == 0 ? ADV_FIRST_BAND : 0) | (y + h == lines ? ADV_LAST_BAND : 0));
          std::vector<uint8_t> data(capacity);
          std::memcpy(data.data(), &image[size_t(y) * stride], size_t(h) * stride);
          size = capacity;
          ASSERT_EQ(f.run(data.data(), &size, band(width, stride, h, flags, channels, bits), out), 0);
          // out.lines may be 0 while a short band only fills the margins; then nothing is
          // appended.
          banded.insert(banded.end(), data.begin(), data.begin() + size_t(out.lines) * stride);
          y += h;
        }
        // Checked before the line comparison, which indexes banded by the lines of the whole
        // image.
        ASSERT_EQ(banded.size(), image.size()) << int(channels) << "x" << int(bits);
        // Compares the pixel bytes of each line and leaves out the padding up to the stride, which
        // is not part of the result.
        for (uint32_t y = 0; y < lines; ++y)
          ASSERT_TRUE(std::equal(&banded[size_t(y) * stride], &banded[size_t(y) * stride] + width * channels * bits / 8,
                                 &whole[size_t(y) * stride]))
              << int(channels) << "x" << int(bits) << " radii " << int(smooth) << "," << int(sharpen) << " line " << y;
      }
}

// Radii from 1.5 to just under 2 all use the 3 x 3 neighbourhood.
TEST(AdvUsm, RadiiBelowTwoUseTheThreeByThreeBlock) {
  std::mt19937 rng(7);
  std::vector<uint8_t> image(16 * 16);
  for (auto& b : image)
    b = uint8_t(rng());
  std::vector<uint8_t> results[2];
  int i = 0;
  for (uint8_t r : {15, 19}) {
    Filter f(radii(r, r));
    results[i] = image;
    // Room for 40 lines during the call; the vector is cut back to the 16 image lines before the
    // comparison.
    results[i].resize(16 * 40);
    uint32_t size = uint32_t(results[i].size());
    AdvBandDescriptor out{};
    ASSERT_EQ(f.run(results[i].data(), &size, band(16, 16, 16, 3), out), 0);
    results[i].resize(16 * 16);
    ++i;
  }
  EXPECT_EQ(results[0], results[1]);
  // Without this, two runs that changed nothing would also compare equal.
  EXPECT_NE(results[0], image);
}

}  // namespace
