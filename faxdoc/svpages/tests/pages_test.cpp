// Page reading and writing: every read form and every write form, with the sizes, orders and
// endings that callers rely on.
#include <tiffio.h>

#include <bit>
#include <fstream>

#include "plat/bytes.h"
#include "plat/gdi.h"
#include "plat/imaging.h"
#include "svpages_fixture.h"
#include "svtest/t4_sink.h"
#include "t4.h"

namespace {

namespace fs = std::filesystem;
using svtest::barRows;
using svtest::colourRows;
using svtest::fileBytes;
using svtest::form;
using PageFormsTest = svtest::PagesTest;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return plat::loadLe32(std::span<const uint8_t>(b), at); }

std::vector<uint8_t> t4Of(const std::vector<uint8_t>& rows, uint32_t width, uint32_t height) {
  svtest::VectorSink sink;
  svpages::t4::encodePage(
      width / 8, height, [&](uint32_t y) { return rows.data() + y * (width / 8); }, sink);
  return sink.bytes;
}

// Top-down rows of a 1-bit DIB (bottom row first, rows padded to 4 bytes), unpadded.
std::vector<uint8_t> rowsOfDib(const std::vector<uint8_t>& dib, size_t header, uint32_t width, uint32_t height,
                               bool topFirst = false) {
  const size_t stride = (width + 31) / 32 * 4, rowBytes = (width + 7) / 8;
  std::vector<uint8_t> rows(rowBytes * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t from = topFirst ? y : height - 1 - y;
    std::memcpy(rows.data() + y * rowBytes, dib.data() + header + from * stride, rowBytes);
  }
  return rows;
}

TEST_F(PageFormsTest, DibFormsOfAOneBitPage) {
  const std::string f = doc("a.PGJ");
  makeJob(f, {{100, 40}});
  HIMJOB job = openJob(f);
  const std::vector<uint8_t> page = barRows(100, 40);

  uint32_t calls = 0;
  const std::vector<uint8_t> dib = readAll(job, 1, form(IMKIND_DIB, 0, 100, 40, 1), 32768, &calls);
  ASSERT_EQ(dib.size(), 48u + 16 * 40);
  EXPECT_EQ(calls, 1u);  // done at the call that delivers the last bytes
  EXPECT_EQ(le32(dib, 0), 40u);
  EXPECT_EQ(le32(dib, 4), 100u);
  EXPECT_EQ(le32(dib, 8), 40u);
  EXPECT_EQ(dib[12] | dib[13] << 8, 1);
  EXPECT_EQ(dib[14] | dib[15] << 8, 1);
  EXPECT_EQ(std::vector<uint8_t>(dib.begin() + 40, dib.begin() + 48),
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  EXPECT_EQ(rowsOfDib(dib, 48, 100, 40), page);

  // A DIB file in 10-byte pieces, with the reversed row order.
  const std::vector<uint8_t> file = readAll(job, 1, form(IMKIND_DIBFILE, 0, 100, 40, 1, 0, 1), 10, &calls);
  ASSERT_EQ(file.size(), 62u + 16 * 40);
  EXPECT_EQ(calls, (62u + 16 * 40 + 9) / 10);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(le32(file, 2), file.size());
  EXPECT_EQ(le32(file, 10), 62u);
  EXPECT_EQ(le32(file, 22), 40u);  // still a positive height
  EXPECT_EQ(rowsOfDib(file, 62, 100, 40, true), page);

  // Asked at another size, the page comes scaled to it.
  const std::vector<uint8_t> big = readAll(job, 1, form(IMKIND_DIB, 0, 200, 80, 1));
  ASSERT_EQ(big.size(), 48u + 28 * 80);
  const std::vector<uint8_t> scaled = rowsOfDib(big, 48, 200, 80);
  EXPECT_EQ(scaled[15 * 25 + 1], 0x00);  // the 8 x 8 corner block, now 16 x 16
  EXPECT_EQ(scaled[16 * 25 + 1], 0xFF);
  EXPECT_EQ(scaled[2], 0xFF);
  EXPECT_EQ(scaled[24 * 25 + 5], 0x00);  // the bar (rows 10 to 12) now covers rows 20 to 25
  EXPECT_EQ(scaled[26 * 25 + 5], 0xFF);
  CloseIMJob(job);
}

TEST_F(PageFormsTest, ColourPagesInBothColourOrders) {
  const std::string f = doc("c.PGJ");
  HIMJOB job = createJob(f);
  std::vector<uint8_t> bgr = colourRows(64, 32);
  for (size_t i = 0; i < bgr.size(); i += 3)
    std::swap(bgr[i], bgr[i + 2]);
  ASSERT_EQ(writePage(job, 1, form(IMKIND_ROWS, IMVARIANT_BGR, 64, 32, 24), bgr), 0u);
  const IMJOBINFO info = jobInfo(job);
  EXPECT_EQ(info.format, 11u);
  EXPECT_EQ(info.bits, 24u);
  const std::vector<uint8_t> rgb = readAll(job, 1, form(IMKIND_DIB, 0, 64, 32, 24));
  const std::vector<uint8_t> asBgr = readAll(job, 1, form(IMKIND_DIB, IMVARIANT_BGR, 64, 32, 24));
  ASSERT_EQ(rgb.size(), 40u + 192 * 32);
  // Pixel 60 of the top row (the last DIB row): red 239, green 0, blue 128 give or take JPEG.
  const uint8_t* top = rgb.data() + 40 + 31 * 192 + 60 * 3;
  EXPECT_NEAR(top[0], 239, 12);
  EXPECT_NEAR(top[2], 128, 12);
  const uint8_t* topBgr = asBgr.data() + 40 + 31 * 192 + 60 * 3;
  EXPECT_EQ(topBgr[0], top[2]);
  EXPECT_EQ(topBgr[2], top[0]);
  CloseIMJob(job);
}

TEST_F(PageFormsTest, T4FormReadsTheCodedPageAndWritesItBack) {
  const std::string f = doc("a.PGJ"), g = doc("b.PGJ");
  makeJob(f, {{1728, 300}});
  HIMJOB job = openJob(f);
  const std::vector<uint8_t> page = barRows(1728, 300);
  uint32_t calls = 0;
  const std::vector<uint8_t> coded = readAll(job, 1, form(IMKIND_FAX, IMVARIANT_T4, 1728, 300, 1), 1000, &calls);
  EXPECT_EQ(coded, t4Of(page, 1728, 300));
  EXPECT_EQ(calls, coded.size() / 1000 + 1);
  CloseIMJob(job);

  // Written back in two pieces, once as given and once with the first line at the bottom.
  ASSERT_EQ(CreateIMJob(g.c_str()), 0u);
  job = openJob(g);
  for (uint32_t order : {0u, 1u}) {
    const int32_t n = static_cast<int32_t>(order + 1);
    const IMPAGEFORMAT t4 = form(IMKIND_FAX, IMVARIANT_T4, 1728, 300, 1, 0, order);
    ASSERT_EQ(OpenIMPage(job, n), 0u);
    ASSERT_EQ(WriteIMPage(job, n, coded.data(), 700, &t4), 0u);
    ASSERT_EQ(WriteIMPage(job, n, coded.data() + 700, static_cast<uint32_t>(coded.size() - 700), &t4), 0u);
    CloseIMPage(job, n);
  }
  EXPECT_EQ(rowsOfDib(readAll(job, 1, form(IMKIND_DIB, 0, 1728, 300, 1)), 48, 1728, 300), page);
  EXPECT_EQ(rowsOfDib(readAll(job, 2, form(IMKIND_DIB, 0, 1728, 300, 1)), 48, 1728, 300, true), page);
  CloseIMJob(job);
}

TEST_F(PageFormsTest, T4InputThatDisagreesWithTheStatedSize) {
  const std::vector<uint8_t> page = barRows(1728, 200);
  const std::vector<uint8_t> coded = t4Of(page, 1728, 200);
  const std::string f = doc("a.PGJ");
  HIMJOB job = createJob(f);
  // Fewer rows than coded lines (the rest is ignored), a narrower page (runs clipped), more rows
  // than lines (the rest white), and bytes that are no T.4 at all.
  ASSERT_EQ(writePage(job, 1, form(IMKIND_FAX, IMVARIANT_T4, 1728, 50, 1), coded), 0u);
  ASSERT_EQ(writePage(job, 2, form(IMKIND_FAX, IMVARIANT_T4, 100, 200, 1), coded), 0u);
  ASSERT_EQ(writePage(job, 3, form(IMKIND_DIB, IMVARIANT_T4, 1728, 400, 1), coded), 0u);
  std::vector<uint8_t> junk(5000);
  for (size_t i = 0; i < junk.size(); ++i)
    junk[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
  ASSERT_EQ(writePage(job, 4, form(IMKIND_DIBFILE, IMVARIANT_T4, 1728, 100, 1), junk), 0u);
  const std::vector<uint8_t> top = rowsOfDib(readAll(job, 1, form(IMKIND_DIB, 0, 1728, 50, 1)), 48, 1728, 50);
  EXPECT_EQ(top, std::vector<uint8_t>(page.begin(), page.begin() + 216 * 50));
  const std::vector<uint8_t> tall = rowsOfDib(readAll(job, 3, form(IMKIND_DIB, 0, 1728, 400, 1)), 48, 1728, 400);
  EXPECT_EQ(std::vector<uint8_t>(tall.begin(), tall.begin() + page.size()), page);
  EXPECT_EQ(std::vector<uint8_t>(tall.begin() + page.size(), tall.end()), std::vector<uint8_t>(page.size(), 0xFF));
  const IMJOBINFO info = jobInfo(job);
  EXPECT_EQ(info.pages, 4u);
  CloseIMJob(job);
}

TEST_F(PageFormsTest, JpegAndTiffReadForms) {
  const std::string f = doc("a.PGJ");
  HIMJOB job = createJob(f);
  ASSERT_EQ(writePage(job, 1, form(IMKIND_ROWS, 0, 64, 48, 24), colourRows(64, 48)), 0u);
  ASSERT_EQ(writePage(job, 2, form(IMKIND_ROWS, 0, 1728, 100, 1), barRows(1728, 100)), 0u);
  for (uint32_t variant : {0u, uint32_t{IMVARIANT_SVJPEG}}) {
    const std::vector<uint8_t> jpeg = readAll(job, 1, form(IMKIND_JPEG, variant, 64, 48, 24), 100);
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    plat::imaging::FileInfo info;
    ASSERT_EQ(plat::imaging::fileInfoMemory(jpeg, &info), plat::imaging::kSuccess) << variant;
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);
  }
  // The one-page TIFF at 200 dpi; it ends only at a read that gives no byte.
  uint32_t calls = 0;
  const std::vector<uint8_t> tiff = readAll(job, 2, form(IMKIND_FAX, 0, 1728, 100, 1), 32768, &calls);
  EXPECT_EQ(calls, tiff.size() / 32768 + 2);  // the last call delivers no byte
  plat::imaging::FileInfo info;
  ASSERT_EQ(plat::imaging::fileInfoMemory(tiff, &info), plat::imaging::kSuccess);
  EXPECT_EQ(info.pageCount, 1u);
  EXPECT_EQ(info.format, 3u);
  EXPECT_EQ(info.xResolution, 200u);
  EXPECT_EQ(info.yResolution, 200u);
  plat::imaging::Bitmap back;
  ASSERT_EQ(plat::imaging::loadPageMemory(tiff, &back, 1, plat::imaging::ColorOrder::Rgb, {1}),
            plat::imaging::kSuccess);
  EXPECT_EQ(0, std::memcmp(back.imageRow(30), barRows(1728, 100).data() + 30 * 216, 216));

  uint8_t buffer[8];
  uint32_t count = 9;
  const IMPAGEFORMAT metafileRead = form(IMKIND_METAFILE, 0, 8, 8, 1);
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  EXPECT_EQ(ReadIMPage(job, 1, buffer, 8, &metafileRead, &count), 120u);
  CloseIMJob(job);
}

// A baseline JPEG of the colour rows, optionally with a frame height of 0 and the lines in a
// DNL marker at its end instead.
std::vector<uint8_t> jpegFile(uint32_t width, uint32_t height, bool dnl) {
  plat::imaging::Bitmap b;
  b.create(width, height, 24);
  const std::vector<uint8_t> rows = colourRows(width, height);
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(b.memoryRow(y), rows.data() + y * width * 3, width * 3);
  const std::string path = ::testing::TempDir() + "/dnl_" + std::to_string(::getpid()) + ".jpg";
  plat::imaging::savePage(path, b, plat::imaging::kFormatJfif, 24, 0, 0, {});
  std::vector<uint8_t> bytes = fileBytes(path);
  fs::remove(path);
  if (!dnl)
    return bytes;
  for (size_t i = 0; i + 8 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      bytes[i + 5] = 0;
      bytes[i + 6] = 0;
      break;
    }
  }
  bytes.insert(bytes.end() - 2,
               {0xFF, 0xDC, 0x00, 0x04, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)});
  return bytes;
}

TEST_F(PageFormsTest, JpegInputWithAndWithoutDnl) {
  const std::string f = doc("a.PGJ");
  HIMJOB job = createJob(f);
  const std::vector<uint8_t> withDnl = jpegFile(64, 2200, true);
  const std::vector<uint8_t> plain = jpegFile(64, 48, false);
  // The frame gives 0 lines and the DNL 2,200: the page is 2,200 rows whatever the caller said.
  const IMPAGEFORMAT sv = form(IMKIND_JPEG, IMVARIANT_SVJPEG, 64, 100, 24);
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, withDnl.data(), 1000, &sv), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, withDnl.data() + 1000, static_cast<uint32_t>(withDnl.size() - 1000), &sv), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, nullptr, 0, nullptr), 0u);
  CloseIMPage(job, 1);
  EXPECT_EQ(writePage(job, 2, form(IMKIND_JPEG, IMVARIANT_SVJPEG, 64, 48, 24), plain), 0u);
  EXPECT_EQ(writePage(job, 3, form(IMKIND_JPEG, 0, 64, 48, 24), plain), 0u);
  // Data that is no JPEG cannot make a page.
  EXPECT_EQ(writePage(job, 4, form(IMKIND_JPEG, IMVARIANT_SVJPEG, 64, 48, 24), std::vector<uint8_t>(300, 7)), 8u);
  EXPECT_EQ(writePage(job, 4, form(IMKIND_JPEG, 0, 64, 48, 24), std::vector<uint8_t>(300, 7)), 8u);

  const uint32_t heights[] = {2200, 48, 48};
  for (int32_t n = 1; n <= 3; ++n) {
    IMPAGEINFO page{sizeof(IMPAGEINFO), 1, 0, 0, 0};
    ASSERT_EQ(ReadIMPageInfo(job, n, &page), 0u) << n;
    EXPECT_EQ(page.height, heights[n - 1]) << n;
    EXPECT_EQ(page.bits, 24u);
  }
  // Page 2 came through the separate library at 24 bits: pixel 32 of row 10 as sent.
  const std::vector<uint8_t> dib = readAll(job, 2, form(IMKIND_DIB, 0, 64, 48, 24));
  const uint8_t* px = dib.data() + 40 + (47 - 10) * 192 + 32 * 3;
  const std::vector<uint8_t> rows = colourRows(64, 48);
  EXPECT_NEAR(px[0], rows[(10 * 64 + 32) * 3], 12);
  EXPECT_NEAR(px[1], rows[(10 * 64 + 32) * 3 + 1], 12);
  CloseIMJob(job);
}

TEST_F(PageFormsTest, PixelRowsSplitAnywhereWithTooManyOrTooFewRows) {
  const std::string f = doc("a.PGJ");
  HIMJOB job = createJob(f);
  // 100 pixels: 13 bytes a row given, 16 a row stored.
  const std::vector<uint8_t> page = barRows(100, 40);
  const IMPAGEFORMAT rows = form(IMKIND_ROWS, 0, 100, 30, 1);
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  for (size_t at = 0; at < page.size(); at += 7) {
    ASSERT_EQ(
        WriteIMPage(job, 1, page.data() + at, static_cast<uint32_t>(std::min<size_t>(7, page.size() - at)), &rows), 0u);
  }
  CloseIMPage(job, 1);
  ASSERT_EQ(writePage(job, 2, form(IMKIND_ROWS, 0, 100, 60, 1), page), 0u);
  EXPECT_EQ(rowsOfDib(readAll(job, 1, form(IMKIND_DIB, 0, 100, 30, 1)), 48, 100, 30),
            std::vector<uint8_t>(page.begin(), page.begin() + 13 * 30));
  const std::vector<uint8_t> tall = rowsOfDib(readAll(job, 2, form(IMKIND_DIB, 0, 100, 60, 1)), 48, 100, 60);
  EXPECT_EQ(std::vector<uint8_t>(tall.begin(), tall.begin() + page.size()), page);
  for (size_t i = page.size(); i < tall.size(); ++i) {
    ASSERT_EQ(tall[i] | ((i % 13 == 12) ? 0x0F : 0), 0xFF) << "row " << i / 13;
  }
  CloseIMJob(job);
}

TEST_F(PageFormsTest, WriteFormsAndStatesThatDoNothingOrFail) {
  const std::string f = doc("a.PGJ");
  makeJob(f, {{64, 8}});
  HIMJOB job = openJob(f);
  const uint8_t data[16] = {};
  const IMPAGEFORMAT unknown = form(42, 0, 8, 8, 1);
  const IMPAGEFORMAT dib = form(IMKIND_DIB, 0, 64, 8, 1);
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  EXPECT_EQ(WriteIMPage(job, 1, data, 16, nullptr), 0u);     // no form: nothing happens
  EXPECT_EQ(WriteIMPage(job, 1, nullptr, 0, &unknown), 0u);  // no data: nothing happens
  EXPECT_EQ(WriteIMPage(job, 1, data, 16, &unknown), 5u);
  uint8_t buffer[16];
  uint32_t count = 0;
  ASSERT_EQ(ReadIMPage(job, 1, buffer, 16, &dib, &count), 0u);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(WriteIMPage(job, 1, data, 16, &dib), 5u);  // a reading page cannot be written
  CloseIMPage(job, 1);
  // A page that cannot be loaded (no such page) fails its first read with 8 and stays new.
  ASSERT_EQ(OpenIMPage(job, 7), 0u);
  EXPECT_EQ(ReadIMPage(job, 7, buffer, 16, &dib, &count), 8u);
  EXPECT_EQ(ReadIMPage(job, 7, buffer, 16, &dib, &count), 8u);
  CloseIMJob(job);

  // Pages of a damaged file do not load; the job still answers.
  std::vector<uint8_t> bytes = fileBytes(f);
  bytes.resize(bytes.size() / 2);
  job = openJob(bytes);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  const uint32_t r = ReadIMPage(job, 1, buffer, 16, &dib, &count);
  EXPECT_TRUE(r == 0u || r == 8u);
  CloseIMJob(job);
}

TEST_F(PageFormsTest, FirstPageWithPreviewCarriesTheTagAndAReducedImage) {
  const std::string f = doc("p.PGJ");
  HIMJOB job = createJob(f);
  ASSERT_EQ(writePage(job, 1, form(IMKIND_ROWS, 0, 240, 240, 1, IMFLAG_PREVIEW), barRows(240, 240)), 0u);
  ASSERT_EQ(writePage(job, 2, form(IMKIND_ROWS, 0, 240, 240, 1, IMFLAG_PREVIEW), barRows(240, 240)), 0u);
  const IMJOBINFO info = jobInfo(job);
  EXPECT_EQ(info.pages, 2u);
  EXPECT_EQ(info.format, 11u);  // the first page, written as a new file with its preview
  CloseIMJob(job);

  TIFF* t = TIFFOpen(f.c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::vector<std::pair<uint32_t, uint32_t>> dirs;  // (subfile type, width)
  uint32_t tagCount = 0;
  do {
    uint32_t type = 0, width = 0;
    TIFFGetField(t, TIFFTAG_SUBFILETYPE, &type);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    dirs.emplace_back(type, width);
    uint32_t n = 0;
    void* data = nullptr;
    if (dirs.size() == 1 && TIFFGetField(t, plat::imaging::kPrivateTag, &n, &data))
      tagCount = n;
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{2, 240}, {1, 120}, {2, 240}, {1, 120}};
  EXPECT_EQ(dirs, expected);
  EXPECT_EQ(tagCount, 120u * 120 / 8);  // the copy at the page's own 1 bit per pixel
}

}  // namespace

namespace {

namespace gdi = plat::gdi;

// A drawing two inches wide and one high: a black block, a framed ellipse and a line of text.
gdi::Metafile coverDrawing() {
  const gdi::Rect frame{0, 0, 5080, 2540};
  auto dc = gdi::MetafileDc::create(nullptr, &frame);
  dc->fillRect({10, 10, 50, 40}, {gdi::bs::kSolid, 0, 0});
  dc->selectBrush({gdi::bs::kSolid, 0x0000FF, 0});
  dc->ellipse(80, 20, 180, 90);
  gdi::LogFont font;
  font.height = -20;
  std::strcpy(font.faceName, "Arial");
  dc->selectFont(font);
  dc->setBkMode(gdi::kTransparent);
  dc->textOut(60, 50, "Cover");
  return dc->close();
}

// The drawing as the page stores it: played into a white bitmap of the page's size.
gdi::Bitmap played(const gdi::Metafile& mf, int32_t width, int32_t height, uint32_t bits) {
  plat::Result<gdi::Bitmap> b = gdi::Bitmap::create(width, height, bits);
  b->fill(0xFFFFFF);
  gdi::Dc::onBitmap(*b)->playMetafile(mf, {0, 0, width, height});
  return std::move(b).value();
}

}  // namespace

TEST_F(PageFormsTest, MetafilePagesAreDrawnAtThePageSize) {
  const std::string f = doc("m.PGJ");
  HIMJOB job = createJob(f);
  const gdi::Metafile mf = coverDrawing();
  const std::vector<uint8_t> bytes = mf.write();
  // A 1-bit page at twice the drawing's resolution, its bytes in two pieces.
  const IMPAGEFORMAT mono = form(IMKIND_METAFILE, 0, 384, 192, 1);
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, bytes.data(), 100, &mono), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, bytes.data() + 100, static_cast<uint32_t>(bytes.size() - 100), &mono), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, nullptr, 0, nullptr), 0u);
  CloseIMPage(job, 1);
  // A colour page with a preview.
  ASSERT_EQ(writePage(job, 2, form(IMKIND_METAFILE, 0, 192, 96, 24, IMFLAG_PREVIEW), bytes), 0u);

  const gdi::Bitmap expected = played(mf, 384, 192, 1);
  const std::vector<uint8_t> dib = readAll(job, 1, form(IMKIND_DIB, 0, 384, 192, 1));
  const std::vector<uint8_t> rows = rowsOfDib(dib, 48, 384, 192);
  size_t black = 0;
  for (uint32_t y = 0; y < 192; ++y) {
    ASSERT_EQ(std::memcmp(rows.data() + y * 48, expected.row(int32_t(y)), 48), 0) << "row " << y;
    for (uint32_t x = 0; x < 48; ++x)
      black += 8 - std::popcount(static_cast<unsigned>(rows[y * 48 + x]));
  }
  EXPECT_GT(black, 80u * 60);  // the block alone is 80 x 60 pixels at this size

  IMPAGEINFO info{};
  info.size = sizeof info;
  info.version = 1;
  ASSERT_EQ(ReadIMPageInfo(job, 2, &info), 0u);
  EXPECT_EQ(info.bits, 24u);
  const std::vector<uint8_t> colour = readAll(job, 2, form(IMKIND_DIB, IMVARIANT_BGR, 192, 96, 24));
  // The ellipse's red centre, row 55 from the top (DIB row 40), column 130; JPEG is near enough.
  const uint8_t* centre = colour.data() + 40 + 40 * 576 + 130 * 3;
  EXPECT_LT(centre[0], 60);
  EXPECT_GT(centre[2], 200);
  CloseIMJob(job);
}

TEST_F(PageFormsTest, MetafilePagesOfDamagedDrawingsAreNotStored) {
  const std::string f = doc("m.PGJ");
  HIMJOB job = createJob(f);
  std::vector<uint8_t> bytes = coverDrawing().write();
  bytes.resize(bytes.size() - 3);
  const IMPAGEFORMAT mono = form(IMKIND_METAFILE, 0, 64, 32, 1);
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, bytes.data(), static_cast<uint32_t>(bytes.size()), &mono), 0u);
  EXPECT_EQ(WriteIMPage(job, 1, nullptr, 0, nullptr), 8u);
  EXPECT_EQ(WriteIMPage(job, 1, bytes.data(), 4, &mono), 38u);  // the page is done
  CloseIMPage(job, 1);
  CloseIMJob(job);
  EXPECT_EQ(pageCount(f), 0u);
}
