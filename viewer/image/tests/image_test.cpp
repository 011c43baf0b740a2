// The image object and the page decoder over the standard plug-ins: opening, page information,
// whole and progressive decodes (the progressive rows of the picture plug-in and the row-by-row
// hand-out of a page-job page), scaling and colour reduction.
#include <gtest/gtest.h>

#include <fstream>

#include "plat/ascii.h"

#include "image_fixture.h"

using namespace viewer;
using namespace viewer_test;

TEST(FitSize, ScalesIntoTheBoxAndNeverEnlarges) {
  struct Case {
    int32_t boxW, boxH, w, h;
    FittedSize expected;
  } cases[] = {{800, 0, 4000, 3000, {800, 600}}, {8000, 8000, 4000, 3000, {4000, 3000}},
               {10, 10, 1, 5000, {1, 10}},       {0, 0, 640, 480, {640, 480}},
               {100, 100, 0, 50, {0, 0}},        {1280, 1024, 6000, 4000, {1280, 853}}};
  for (const Case& c : cases)
    EXPECT_EQ(FitSize(c.boxW, c.boxH, c.w, c.h), c.expected) << c.w << "x" << c.h;
}

class ImageObject : public PlugInFixture {};

TEST_F(ImageObject, AFileNoDecoderTakesIsRefusedAndAMissingOneFailsItsSource) {
  const std::string junk = file("junk.dat");
  std::ofstream(junk) << "not a picture at all";
  Image image(*m_host, junk.c_str());
  EXPECT_EQ(image.Open(), image_status::kNoDecoder);
  EXPECT_EQ(image.GetFormatName(), "Unknown");
  EXPECT_FALSE(image.Decode({}));
  Image missing(*m_host, file("missing.jpg").c_str());
  EXPECT_EQ(missing.Open(), image_status::kSourceFailed);
  EXPECT_EQ(missing.GetWidth(0), 0);
}

TEST_F(ImageObject, PagesAreDescribedAndAPageBeyondTheLastIsRefused) {
  const std::string path = writePages("three.pgj", 3);
  Image image(*m_host, path.c_str());
  EXPECT_EQ(image.CountPages(), 0);
  EXPECT_EQ(image.GetPageCount(), 3);
  EXPECT_EQ(image.GetImageWidth(2), 96);
  EXPECT_EQ(image.GetImageHeight(2), 128);
  EXPECT_EQ(image.SetCurrentPage(1), 0);
  EXPECT_EQ(image.SetCurrentPage(5), image_status::kNoPage);
  EXPECT_EQ(image.GetCurrentPage(), 1);
  // A page other than the current one is ready as soon as its record exists.
  EXPECT_TRUE(image.IsPageReady(0));
  EXPECT_FALSE(image.IsPageReady(1));
  EXPECT_FALSE(image.IsDecoding());  // nothing stays open between operations
}

// The pixel (x, y) of a decoded page as 0xRRGGBB.
uint32_t pixel(const plat::gdi::Bitmap& b, int32_t x, int32_t y) {
  const plat::gdi::COLORREF c = b.colorAt(x, y);
  return uint32_t(plat::gdi::redOf(c)) << 16 | uint32_t(plat::gdi::greenOf(c)) << 8 | plat::gdi::blueOf(c);
}

bool near(uint32_t a, uint32_t b, int tol) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tol)
      return false;
  return true;
}

TEST_F(ImageObject, ProgressiveAndWholeDecodesGiveTheSameFittedPage) {
  auto dib = quartersPicture(400, 300);
  for (PlugInFormatTag tag : {kPng, tagOf("jpg"), kPgj}) {
    SCOPED_TRACE(tag);
    const std::string path = write("q." + std::to_string(tag), *dib, tag);
    DecodeRequest request;
    request.maxWidth = 200;
    request.maxHeight = 200;
    Image whole(*m_host, path.c_str());
    ASSERT_TRUE(whole.Decode(request));
    BitmapHandle a = whole.GetBitmap(0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width(), 200);
    EXPECT_EQ(a->height(), 150);
    EXPECT_NEAR(double(whole.GetDecodeScale(0)), 0.5, 1e-9);

    Image stepped(*m_host, path.c_str());
    ASSERT_TRUE(stepped.DecodeBegin(request));
    int32_t steps = 0, rects = 0;
    DecodeRect changed[100];
    DecodeRect covered;
    while (!stepped.IsDecodeComplete() && steps < 10000) {
      int32_t count = 0;
      ASSERT_TRUE(stepped.DecodeStep(7, &count, changed));
      rects += count;
      if (count)
        covered = {0, std::min(covered.empty() ? changed[0].top : covered.top, changed[0].top), 200,
                   std::max(covered.bottom, changed[0].bottom)};
      ++steps;
    }
    EXPECT_EQ(stepped.DecodeEnd(true), 1);
    EXPECT_GT(rects, 1);  // the page grew in several steps
    EXPECT_EQ(covered, (DecodeRect{0, 0, 200, 150}));
    BitmapHandle b = stepped.GetBitmap(0);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->width(), 200);
    ASSERT_EQ(b->height(), 150);
    EXPECT_TRUE(stepped.IsPageReady(0));
    EXPECT_EQ(stepped.GetDecodedRect(), (DecodeRect{0, 0, 200, 150}));
    int off = 0;
    for (int32_t y = 4; y < 150; y += 9)
      for (int32_t x = 4; x < 200; x += 9) {
        const uint32_t expected = quarters(x * 2, y * 2, 400, 300);
        if (std::abs(x - 100) < 4 || std::abs(y - 75) < 4)
          continue;  // the quarters' edges blur when scaled
        off += !near(pixel(*a, x, y), expected, 40) || !near(pixel(*b, x, y), expected, 40);
      }
    EXPECT_EQ(off, 0);
  }
}

TEST_F(ImageObject, TheOptimisedPaletteDecodesInTwoPassesAndTheSharedPaletteInOne) {
  auto dib = picture(120, 90, [](int32_t x, int32_t y) { return uint32_t(x * 2) << 16 | uint32_t(y * 2) << 8 | 90u; });
  const std::string path = write("ramp.png", *dib, kPng);
  struct Case {
    bool shared;
    int32_t passTwoAt;  // the progress where the first pass ends, 0 for a single pass
  } cases[] = {{false, 5000}, {true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shared);
    Image image(*m_host, path.c_str());
    DecodeRequest request;
    request.bitsPerPixel = 8;
    request.ditherMode = 3;
    request.sharedPalette = c.shared;
    ASSERT_TRUE(image.DecodeBegin(request));
    int32_t lastProgress = 0, stalls = 0, wholeReports = 0;
    for (int i = 0; i < 2000 && !image.IsDecodeComplete(); ++i) {
      int32_t count = 0;
      DecodeRect rects[100];
      ASSERT_TRUE(image.DecodeStep(10, &count, rects));
      for (int32_t k = 0; k < count; ++k)
        wholeReports += rects[k] == DecodeRect{0, 0, 120, 90};
      const int32_t p = image.GetDecodeProgress();
      stalls += p == 5000 && lastProgress == 5000;
      lastProgress = p;
    }
    ASSERT_TRUE(image.IsDecodeComplete());
    image.DecodeEnd(true);
    BitmapHandle b = image.GetBitmap(0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bits(), 8u);
    if (c.passTwoAt) {
      EXPECT_EQ(wholeReports, 1);  // pass 2 reports the whole bitmap once, at its end
      EXPECT_LE(stalls, 1);
    }
    // The colours stay close to the picture's.
    int off = 0;
    for (int32_t y = 3; y < 90; y += 11)
      for (int32_t x = 3; x < 120; x += 11)
        off += !near(pixel(*b, x, y), uint32_t(x * 2) << 16 | uint32_t(y * 2) << 8 | 90u, c.shared ? 70 : 24);
    EXPECT_EQ(off, 0);
  }
}

TEST_F(ImageObject, ADepthOrDitherTheTargetCannotTakeFailsTheStart) {
  auto dib = picture(
      64, 48, [](int32_t x, int32_t y) { return uint32_t(x * 4) << 16 | uint32_t(y * 5) << 8 | uint32_t(x + y); });
  const std::string path = write("d.png", *dib, kPng);
  struct Case {
    int32_t bits, dither, status;
  } cases[] = {{16, 2, page_status::kBadDither}, {4, 1, page_status::kNoResult}, {16, 1, 0}, {8, 2, 0}};
  for (const Case& c : cases) {
    Image image(*m_host, path.c_str());
    DecodeRequest request;
    request.bitsPerPixel = c.bits;
    request.ditherMode = c.dither;
    EXPECT_EQ(image.DecodeBegin(request), c.status == 0) << c.bits << "/" << c.dither;
    EXPECT_EQ(image.status(), c.status);
    EXPECT_EQ(image.IsDecoding(), c.status == 0);  // a refused start leaves nothing open
    if (c.status == 0) {
      while (!image.IsDecodeComplete())
        ASSERT_TRUE(image.DecodeStep(10, nullptr, nullptr));
      image.DecodeEnd(true);
    }
  }
}

TEST_F(ImageObject, RotationTurnsTheDecodedPageAndItsSize) {
  auto dib = quartersPicture(64, 48);
  const std::string path = write("r.png", *dib, kPng);
  Image image(*m_host, path.c_str());
  ASSERT_TRUE(image.Decode({}));
  ASSERT_TRUE(image.Rotate(90));
  EXPECT_EQ(image.GetWidth(0), 48);
  EXPECT_EQ(image.GetHeight(0), 64);
  EXPECT_EQ(image.GetRotation(), 90);
  EXPECT_TRUE(image.Rotate(-90));
  EXPECT_EQ(image.GetRotation(), 0);
  EXPECT_FALSE(image.Rotate(45));
  BitmapHandle detached = image.DetachBitmap(0);
  ASSERT_TRUE(detached);
  EXPECT_EQ(detached->width(), 64);
  EXPECT_FALSE(image.DetachBitmap(0));  // the page no longer owns it
}

TEST_F(ImageObject, DescriptionsNameTheColoursTheSizeAndTheFormat) {
  const std::string path = writePages("desc.pgj", 2);
  Image image(*m_host, path.c_str());
  ASSERT_EQ(image.CountPages(), 0);
  EXPECT_EQ(image.GetColorDescription(), image.GetImageBitsPerPixel(0) == 1 ? "2" : "Truecolor");
  std::string name;
  ASSERT_TRUE(m_host->GetFormatName(name, kPgj, false));
  struct Case {
    const char* path;
    int32_t w, h, bits, count;
    bool parenthesised, folder;
    std::string expected;
  } cases[] = {
      {"C:\\Faxes\\In.PGJ", 1728, 2200, 1, 3, true, false, "in.pgj (3@1728x2200x2 " + plat::toLowerAscii(name) + ")"},
      {"C:\\Faxes\\In.PGJ", 640, 480, 24, 1, false, true, "c:\\faxes\\in.pgj 640x480x24b " + plat::toLowerAscii(name)},
      {"C:\\Faxes\\In.PGJ", 0, 480, 24, 1, false, false, "In.PGJ "},  // no size: the path part only, as it is
      {nullptr, 10, 20, 9, 1, false, false, "10x20 " + plat::toLowerAscii(name)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatImageDescription(*m_host, c.path, kPgj, c.w, c.h, c.bits, c.count, c.parenthesised, c.folder),
              c.expected);
  EXPECT_TRUE(IsImageFileName(*m_host, "photo.JPG"));
  EXPECT_FALSE(IsImageFileName(*m_host, "notes.txt"));
  EXPECT_FALSE(IsImageFileName(*m_host, "noextension"));
  Image unknown(*m_host, file("none.jpg").c_str());
  EXPECT_EQ(unknown.GetColorDescription(), "Unknown");
}
