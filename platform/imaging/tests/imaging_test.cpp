// The imaging stand-in: bitmap conversions, multi-page TIFF writing and reading, previews, JPEG.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "plat/imaging.h"

namespace img = plat::imaging;
namespace fs = std::filesystem;

namespace {

class ImagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::path(::testing::TempDir()) / ("imaging_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string path(const char* name) const { return (m_dir / name).string(); }

  fs::path m_dir;
};

// A 1-bit page with a black bar, or a 24-bit page with colour blocks.
img::Bitmap page(uint32_t w, uint32_t h, uint32_t bits, uint8_t shade = 0) {
  img::Bitmap b;
  EXPECT_EQ(b.create(w, h, bits), img::kSuccess);
  b.fillWhite();
  for (uint32_t y = h / 4; y < h / 2; ++y) {
    uint8_t* row = b.imageRow(y);
    if (bits == 1) {
      std::memset(row, 0x00, w / 16);
    } else {
      for (uint32_t x = 0; x < w / 2; ++x) {
        row[x * 3] = shade;
        row[x * 3 + 1] = 40;
        row[x * 3 + 2] = 200;
      }
    }
  }
  return b;
}

bool sameRows(const img::Bitmap& a, const img::Bitmap& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.bits() != b.bits())
    return false;
  const size_t n = (size_t{a.width()} * a.bits() + 7) / 8;
  for (uint32_t y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.imageRow(y), b.imageRow(y), n) != 0)
      return false;
  }
  return true;
}

TEST(Bitmap, RowsOrderDepthAndScale) {
  img::Bitmap b;
  EXPECT_EQ(b.create(0, 5, 1), img::kInvalidParameter);
  EXPECT_EQ(b.create(10, 5, 4), img::kNotSupported);
  EXPECT_EQ(b.create(70000, 5, 1), img::kNotSupported);
  ASSERT_EQ(b.create(33, 4, 1, img::ColorOrder::Rgb, img::RowOrder::BottomUp), img::kSuccess);
  EXPECT_EQ(b.bytesPerRow(), 8u);  // 33 bits padded to 4 bytes
  b.fillWhite();
  b.imageRow(0)[0] = 0x00;  // top row starts black; bottom-up keeps it last in memory
  EXPECT_EQ(b.memoryRow(3)[0], 0x00);
  b.setRowOrder(img::RowOrder::TopDown);
  EXPECT_EQ(b.memoryRow(0)[0], 0x00);
  EXPECT_EQ(b.imageRow(0)[0], 0x00);

  ASSERT_EQ(b.convert(24), img::kSuccess);
  EXPECT_EQ(b.imageRow(0)[0], 0);
  EXPECT_EQ(b.imageRow(0)[8 * 3], 255);
  ASSERT_EQ(b.scale(66, 8), img::kSuccess);
  EXPECT_EQ(b.imageRow(1)[15 * 3], 0);    // pixel 7 of row 0, doubled
  EXPECT_EQ(b.imageRow(2)[15 * 3], 255);  // row 1 was white
  ASSERT_EQ(b.convert(1), img::kSuccess);
  EXPECT_EQ(b.imageRow(0)[0], 0x00);
  EXPECT_EQ(b.imageRow(0)[2] & 0x80, 0x80);
}

TEST_F(ImagingTest, MultiPageFileWithMixedPagesAndPreview) {
  const std::string f = path("job.tif");
  img::SaveOptions opts;
  opts.flags = img::kSavePagePosition | img::kSavePreview;
  opts.previewWidth = opts.previewHeight = 120;
  opts.previewBits = 24;
  opts.privateTag = std::vector<uint8_t>(120 * 120 / 8, 0x5A);
  const img::Bitmap p1 = page(1728, 400, 1);
  const img::Bitmap p2 = page(640, 480, 24, 90);
  ASSERT_EQ(img::savePage(f, p1, img::kFormatTif, 1, 0, img::kSaveNewFile, opts), img::kSuccess);
  opts.privateTag.clear();
  opts.pageNumber = 2;
  ASSERT_EQ(img::savePage(f, p2, img::kFormatTifJpeg, 24, 0, img::kSaveAppend, opts), img::kSuccess);
  opts.flags = img::kSavePagePosition;
  opts.pageNumber = 3;
  ASSERT_EQ(img::savePage(f, p1, img::kFormatTif, 1, 0, img::kSaveNewFile, opts), img::kSuccess);

  img::FileInfo info;
  ASSERT_EQ(img::fileInfo(f, &info), img::kSuccess);
  EXPECT_EQ(info.pageCount, 3u);  // the two previews are not pages
  EXPECT_EQ(info.format, img::kFormatTif);
  EXPECT_EQ(info.bits, 1u);
  img::LoadOptions second{2};
  ASSERT_EQ(img::fileInfo(f, &info, &second), img::kSuccess);
  EXPECT_EQ(info.width, 640u);
  EXPECT_EQ(info.bits, 24u);
  img::LoadOptions fourth{4};
  EXPECT_EQ(img::fileInfo(f, &info, &fourth), img::kPageNotFound);

  img::Bitmap back;
  ASSERT_EQ(img::loadPage(f, &back, 0, img::ColorOrder::Rgb, img::LoadOptions{3}), img::kSuccess);
  EXPECT_TRUE(sameRows(back, p1));
  ASSERT_EQ(img::loadPage(f, &back, 0, img::ColorOrder::Bgr, img::LoadOptions{2}), img::kSuccess);
  ASSERT_EQ(back.bits(), 24u);
  const uint8_t* px = back.imageRow(150);  // inside the block: BGR 200, 40, 90 give or take JPEG
  EXPECT_NEAR(px[0], 200, 12);
  EXPECT_NEAR(px[1], 40, 12);
  EXPECT_NEAR(px[2], 90, 12);

  // The file as another reader sees it: tag 65281 on page 1, a 120 x 120 reduced image behind.
  TIFF* t = TIFFOpen(f.c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint16_t compression = 0;
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  EXPECT_EQ(compression, COMPRESSION_NONE);
  ASSERT_TRUE(TIFFReadDirectory(t));
  uint32_t type = 0, w = 0;
  TIFFGetField(t, TIFFTAG_SUBFILETYPE, &type);
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  EXPECT_EQ(type, uint32_t{FILETYPE_REDUCEDIMAGE});
  EXPECT_EQ(w, 120u);
  ASSERT_TRUE(TIFFReadDirectory(t));
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  EXPECT_EQ(compression, COMPRESSION_JPEG);
  TIFFClose(t);
  std::ifstream raw(f, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(raw)), {});
  EXPECT_NE(bytes.find(std::string(1800, '\x5A')), std::string::npos);
  EXPECT_EQ(bytes.substr(0, 4), std::string("II*\0", 4));
}

TEST_F(ImagingTest, AppendNeedsAFileWithPagesAndANewFileReplacesTheOld) {
  const std::string f = path("empty.tif");
  std::ofstream(f).close();
  const img::Bitmap p = page(64, 16, 1);
  img::SaveOptions opts;
  EXPECT_NE(img::savePage(f, p, img::kFormatTif, 1, 0, img::kSaveAppend, opts), img::kSuccess);
  EXPECT_NE(img::savePage(path("missing.tif"), p, img::kFormatTif, 1, 0, img::kSaveAppend, opts), img::kSuccess);
  ASSERT_EQ(img::savePage(f, p, img::kFormatTif, 1, 0, img::kSaveNewFile, opts), img::kSuccess);
  ASSERT_EQ(img::savePage(f, p, img::kFormatTif, 1, 0, img::kSaveAppend, opts), img::kSuccess);
  ASSERT_EQ(img::savePage(f, p, img::kFormatTif, 1, 0, img::kSaveNewFile, opts), img::kSuccess);
  img::FileInfo info;
  ASSERT_EQ(img::fileInfo(f, &info), img::kSuccess);
  EXPECT_EQ(info.pageCount, 1u);
}

TEST_F(ImagingTest, MemoryImageReadsAsTheFileDoes) {
  const std::string f = path("m.tif");
  const img::Bitmap p = page(200, 100, 1);
  ASSERT_EQ(img::savePage(f, p, img::kFormatTif, 1, 0, img::kSaveNewFile, {}), img::kSuccess);
  ASSERT_EQ(img::convertPage(f, f, img::kFormatTif, 100, 50, 1, 0, {1},
                             img::SaveOptions{img::kSavePagePosition, 2, 0, 0, 0, {}}),
            img::kSuccess);
  std::ifstream in(f, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  img::FileInfo info;
  img::LoadOptions two{2};
  ASSERT_EQ(img::fileInfoMemory(bytes, &info, &two), img::kSuccess);
  EXPECT_EQ(info.pageCount, 2u);
  EXPECT_EQ(info.width, 100u);  // the copied page, scaled
  img::Bitmap a, b;
  ASSERT_EQ(img::loadPageMemory(bytes, &a, 0, img::ColorOrder::Rgb, {1}), img::kSuccess);
  ASSERT_EQ(img::loadPage(f, &b, 0, img::ColorOrder::Rgb, {1}), img::kSuccess);
  EXPECT_TRUE(sameRows(a, b));
  EXPECT_TRUE(sameRows(a, p));
}

TEST_F(ImagingTest, DamagedFilesFailWithAStatus) {
  const std::string f = path("ok.tif");
  ASSERT_EQ(img::savePage(f, page(512, 300, 24), img::kFormatTifJpeg, 24, 0, img::kSaveNewFile, {}), img::kSuccess);
  std::ifstream in(f, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  img::FileInfo info;
  img::Bitmap b;
  for (size_t cut : {size_t{0}, size_t{4}, size_t{8}, size_t{100}, bytes.size() / 2, bytes.size() - 10}) {
    const std::span<const uint8_t> part(bytes.data(), cut);
    const int i = img::fileInfoMemory(part, &info);
    const int l = img::loadPageMemory(part, &b, 24, img::ColorOrder::Rgb, {1});
    EXPECT_TRUE(i == img::kSuccess || i < 0) << cut;
    EXPECT_TRUE(l == img::kSuccess || l < 0) << cut;
  }
  const std::vector<uint8_t> junk = {'B', 'M', 1, 2, 3};
  EXPECT_EQ(img::fileInfoMemory(junk, &info), img::kInvalidFormat);
  EXPECT_EQ(img::fileInfo(path("none.tif"), &info), img::kFileNotFound);
}

TEST_F(ImagingTest, JpegFilesAndTheSeparateJpegLibrary) {
  const img::Bitmap p = page(96, 64, 24, 30);
  const std::string j = path("p.jpg");
  ASSERT_EQ(img::savePage(j, p, img::kFormatJfif, 24, 2, img::kSaveNewFile, {}), img::kSuccess);
  img::FileInfo info;
  ASSERT_EQ(img::fileInfo(j, &info), img::kSuccess);
  EXPECT_EQ(info.format, img::kFormatJfif);
  EXPECT_EQ(info.width, 96u);

  // Raw rows in, JPEG out, padded rows back.
  const std::string raw = path("rows.raw"), jpg = path("s.jpg"), out = path("rows.out");
  {
    std::ofstream r(raw, std::ios::binary);
    for (uint32_t y = 0; y < 64; ++y)
      r.write(reinterpret_cast<const char*>(p.imageRow(y)), 96 * 3);
  }
  ASSERT_EQ(img::compressRgbFileToJpeg(raw, 96, 64, jpg, 6), 0);
  ASSERT_EQ(img::decompressJpegFile(jpg, 6, out, 2), 0);
  EXPECT_EQ(fs::file_size(out), 96u * 3 * 64);
  EXPECT_NE(img::decompressJpegFile(raw, 6, out, 2), 0);
}

}  // namespace

namespace {

// A bottom-up bitmap file: 8 bits with a colour table (grey or not) or 24 bits, rows of the
// pixel's x + y.
std::vector<uint8_t> bitmapFile(uint32_t w, uint32_t h, uint16_t bits, bool greyTable) {
  const uint32_t stride = (w * bits + 31) / 32 * 4, colours = bits == 8 ? 256 : 0, offset = 54 + 4 * colours;
  std::vector<uint8_t> f(offset + stride * h);
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      f[at + i] = uint8_t(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  le32(2, uint32_t(f.size()));
  le32(10, offset);
  le32(14, 40);
  le32(18, w);
  le32(22, h);
  f[26] = 1;
  f[28] = uint8_t(bits);
  for (uint32_t i = 0; i < colours; ++i) {
    f[54 + 4 * i] = uint8_t(i);
    f[55 + 4 * i] = uint8_t(i);
    f[56 + 4 * i] = greyTable ? uint8_t(i) : uint8_t(255 - i);
  }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w * bits / 8; ++x)
      f[offset + (h - 1 - y) * stride + x] = uint8_t(x + y);
  return f;
}

}  // namespace

TEST(ImagingBitmapFiles, ReadTopRowFirstAndRefuseWhatTheyDoNotHold) {
  img::Bitmap b;
  ASSERT_EQ(img::loadPageMemory(bitmapFile(5, 3, 8, true), &b, 0, img::ColorOrder::Rgb, img::LoadOptions{}),
            img::kSuccess);
  EXPECT_EQ(b.bits(), 8u);
  EXPECT_EQ(b.memoryRow(2)[4], 6);  // x 4, y 2
  ASSERT_EQ(img::loadPageMemory(bitmapFile(5, 3, 8, false), &b, 0, img::ColorOrder::Rgb, img::LoadOptions{}),
            img::kSuccess);
  EXPECT_EQ(b.bits(), 24u);  // a colour table gives colour
  EXPECT_EQ(b.memoryRow(1)[0], 255 - 1);
  ASSERT_EQ(img::loadPageMemory(bitmapFile(4, 2, 24, false), &b, 0, img::ColorOrder::Rgb, img::LoadOptions{}),
            img::kSuccess);
  EXPECT_EQ(b.memoryRow(1)[0], 1 + 2);  // red is the file's third byte
  std::vector<uint8_t> shortFile = bitmapFile(5, 3, 8, true);
  shortFile.resize(shortFile.size() - 1);
  std::vector<uint8_t> compressed = bitmapFile(5, 3, 8, true);
  compressed[30] = 1;
  std::vector<uint8_t> huge = bitmapFile(5, 3, 8, true);
  huge[25] = 0x7F;  // 2^31 rows claimed
  for (const auto& bad : {shortFile, compressed, huge})
    EXPECT_NE(img::loadPageMemory(bad, &b, 0, img::ColorOrder::Rgb, img::LoadOptions{}), img::kSuccess);
  img::LoadOptions second;
  second.pageNumber = 2;
  EXPECT_EQ(img::loadPageMemory(bitmapFile(5, 3, 8, true), &b, 0, img::ColorOrder::Rgb, second), img::kPageNotFound);
}
