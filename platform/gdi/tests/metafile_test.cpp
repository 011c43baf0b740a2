// The metafile: a recorded drawing plays back into the pixels of the drawing itself, at any
// scale, through its bytes and a file; damaged bytes give an error.
#include <gtest/gtest.h>

#include <cstring>

#include "gdi_pictures.h"
#include "plat/bytes.h"
#include "plat/gdi.h"
#include "svtest/machine_fixture.h"

using namespace plat::gdi;
using gditest::make;
using gditest::sameBitmaps;

namespace {

// A drawing that uses every kind of record.
void scene(Dc& dc, const Dc& checker) {
  // The scaling test measures this red square, so moving it means working out that test's pixels
  // again.
  dc.fillRect({4, 4, 14, 14}, {bs::kSolid, 0x0000FF, 0});
  const int level = dc.saveDc();
  // The clip cuts the ellipse, which would reach (70,46), at x = 60 and y = 40. The restore brings
  // back clip, pen and brush together.
  dc.intersectClipRect(0, 0, 60, 40);
  dc.selectPen({ps::kSolid, 2, 0xFF0000});
  dc.selectBrush({bs::kHatched, 0x00FF00, hs::kDiagCross});
  dc.ellipse(30, 10, 70, 46);
  dc.restoreDc(level);
  dc.selectPen({ps::kDash, 0, 0});
  dc.moveTo(0, 46);
  dc.lineTo(95, 20);
  const Point zigzag[] = {{20, 40}, {25, 30}, {30, 40}, {35, 30}};
  dc.polyline(zigzag);
  dc.setRop2(r2::kXorPen);
  dc.selectBrush({bs::kSolid, 0xFFFFFF, 0});
  const Point star[] = {{50, 2}, {56, 20}, {40, 8}, {60, 8}, {44, 20}};
  // The star's edges cross one another. Winding mode fills its centre as well, where the alternate
  // mode would leave a hole.
  dc.setPolyFillMode(kWinding);
  dc.polygon(star);
  dc.setRop2(r2::kCopyPen);
  dc.roundRect(62, 30, 90, 46, 8, 8);
  dc.setMapMode(mm::kAnisotropic);
  dc.setWindowExt(2, 2);
  dc.setViewportExt(1, 1);
  // Two window units make one pixel, so this lands at (75,2) to (90,10).
  dc.rectangle(150, 4, 180, 20);
  // Back to one unit per pixel, or the text and blits below would land at half their coordinates.
  dc.setMapMode(mm::kText);
  LogFont font;
  // A negative height asks for the height of the characters themselves rather than that of the
  // whole text cell.
  font.height = -12;
  std::strcpy(font.faceName, "Arial");
  dc.selectFont(font);
  dc.setTextColor(0x800080);
  dc.setBkMode(kTransparent);
  dc.textOut(2, 18, "Fax 01");
  Rect box{2, 30, 40, 46};
  dc.drawText("two words", &box, dt::kWordBreak | dt::kCenter);
  dc.bitBlt(70, 2, 8, 8, &checker, 0, 0, rop::kSrcCopy);
  dc.selectBrush({bs::kSolid, 0, 0});
  dc.patBlt(80, 2, 6, 6, rop::kPatInvert);
  dc.setPixel(94, 46, 0x00FF00);
  dc.excludeClipRect(0, 0, 4, 4);
  // The excluded corner hides x 0 to 3, so only x 4 to 7 in rows 0 and 1 turn black.
  dc.fillRect({0, 0, 8, 2}, {bs::kSolid, 0, 0});
  dc.selectClipRect(nullptr);
}

Bitmap checkerBitmap() {
  Bitmap b = make(8, 8, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      b.setValue(x, y, (x + y) & 1);
  return b;
}

// Records scene() against a 96 x 48 reference context, which gives the metafile its size and
// resolution. The returned metafile outlives that context and its bitmap, both of which end with
// this function.
Metafile record(const Dc& checker) {
  Bitmap reference = make(96, 48, 24);
  auto ref = Dc::onBitmap(reference);
  const Rect frame{0, 0, 2540, 1270};  // 96 x 48 pixels at 96 dpi
  auto mdc = MetafileDc::create(ref.get(), &frame);
  EXPECT_EQ(mdc->getDeviceCaps(caps::kTechnology), caps::kMetafile);
  EXPECT_EQ(mdc->getDeviceCaps(caps::kHorzRes), 96);
  EXPECT_EQ(mdc->getDeviceCaps(caps::kLogPixelsY), 96);
  scene(*mdc, checker);
  return mdc->close();
}

// The fixture provides machine(), whose temporary directory holds the file that is saved and
// loaded below.
class GdiMetafile : public svtest::MachineFixture {};

}  // namespace

TEST_F(GdiMetafile, PlaybackMatchesTheDirectDrawing) {
  Bitmap checker = checkerBitmap();
  auto checkerDc = Dc::onBitmap(checker);
  // The recording is made on a 24-bit reference but played at 1, 4 and 24 bits. Records must
  // therefore keep full colours and leave the reduction to the target, as direct drawing does.
  for (uint32_t bits : {1u, 4u, 24u}) {
    Bitmap direct = make(96, 48, bits);
    scene(*Dc::onBitmap(direct), *checkerDc);
    const Metafile mf = record(*checkerDc);
    Bitmap played = make(96, 48, bits);
    ASSERT_TRUE(Dc::onBitmap(played)->playMetafile(mf, {0, 0, 96, 48}));
    EXPECT_TRUE(sameBitmaps(direct, played)) << bits;
    // Two blank bitmaps would also match, so the drawing must leave more than 100 white pixels and
    // fewer than 4608 - 300 = 4308.
    EXPECT_GT(gditest::countColour(direct, 0xFFFFFF), 100);
    EXPECT_LT(gditest::countColour(direct, 0xFFFFFF), 96 * 48 - 300);

    // Through its bytes: the same drawing, and the same bytes once more.
    const std::vector<uint8_t> bytes = mf.write();
    plat::Result<Metafile> back = Metafile::read(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->write(), bytes);
    EXPECT_EQ(back->frame(), (Rect{0, 0, 2540, 1270}));
    Bitmap again = make(96, 48, bits);
    ASSERT_TRUE(Dc::onBitmap(again)->playMetafile(*back, {0, 0, 96, 48}));
    EXPECT_TRUE(sameBitmaps(direct, again)) << bits;
  }
}

TEST_F(GdiMetafile, PlaybackScalesTheFrameToTheRectangle) {
  Bitmap checker = checkerBitmap();
  auto checkerDc = Dc::onBitmap(checker);
  const Metafile mf = record(*checkerDc);
  Bitmap big = make(200, 100, 24);
  auto dc = Dc::onBitmap(big);
  // The frame of 96 x 48 pixels goes into 192 x 96, so everything doubles and then moves by (4,2).
  ASSERT_TRUE(dc->playMetafile(mf, {4, 2, 196, 98}));
  // The red square 4..14 lands at 4 + 2 * 4 = 12 up to 4 + 2 * 14 = 32.
  EXPECT_EQ(big.colorAt(12, 2 + 8), 0x0000FFu);
  EXPECT_EQ(big.colorAt(31, 2 + 27), 0x0000FFu);
  // The pixels just outside the square on either side, x 11 and 32, show that neither edge was
  // rounded outwards.
  EXPECT_NE(big.colorAt(11, 2 + 8), 0x0000FFu);
  EXPECT_NE(big.colorAt(32, 2 + 27), 0x0000FFu);
  // The context's own state is as it was.
  EXPECT_EQ(dc->mapMode(), mm::kText);
  // The scene selects pens, mapping modes and clips of its own, so playback has to put back what
  // the caller had.
  EXPECT_EQ(dc->pen(), LogPen{});
  Rect clip;
  EXPECT_EQ(dc->clipBox(&clip), kSimpleRegion);
  EXPECT_EQ(clip, (Rect{0, 0, 200, 100}));
}

TEST_F(GdiMetafile, FrameFromTheDrawingAndFiles) {
  auto mdc = MetafileDc::create(nullptr, nullptr);
  mdc->fillRect({10, 20, 106, 68}, {bs::kSolid, 0, 0});
  const Metafile mf = mdc->close();
  // One pixel is 2540 / 96 = 26.458 units. Left and top round down (264.58 to 264, 529.17 to 529),
  // right and bottom round up (2804.58 to 2805, 1799.17 to 1800), so the frame encloses the whole
  // drawing.
  EXPECT_EQ(mf.frame(), (Rect{264, 529, 2805, 1800}));  // pixels at 96 dpi in 0.01 mm
  EXPECT_EQ(mf.recordCount(), 1u);
  EXPECT_EQ(mdc->close().recordCount(), 0u);  // closed once

  const auto path = machine().tempDir() / "drawing.svm";
  ASSERT_TRUE(mf.save(path).ok());
  plat::Result<Metafile> loaded = Metafile::load(path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->write(), mf.write());
  EXPECT_EQ(Metafile::load(machine().tempDir() / "missing.svm").error(), plat::err::kFileNotFound);
}

TEST_F(GdiMetafile, DamagedBytesAreRefused) {
  auto mdc = MetafileDc::create(nullptr, nullptr);
  const Point line[] = {{0, 0}, {5, 5}};
  mdc->polyline(line);
  mdc->textOut(0, 0, "ab");
  const std::vector<uint8_t> good = mdc->close().write();
  ASSERT_TRUE(Metafile::read(good).ok());

  // One record of a type with a payload written by hand.
  auto single = [](uint16_t type, const std::vector<uint32_t>& payload) {
    std::vector<uint8_t> out{'S', 'V', 'M', 'F'};
    plat::ByteWriter w(out);
    // After the 4 letters come version and header size, the frame at offset 8, the resolution at
    // 24 and the record count at 32. The length of the records follows at 36, then 8 zero bytes
    // fill the header to 48. The patched() calls below rely on these offsets.
    w.le16(1).le16(48).le32(0).le32(0).le32(100).le32(100).le32(96).le32(96).le32(1);
    // Each record has 8 bytes of its own header before the payload, so MoveTo with two values
    // makes 16.
    w.le32(static_cast<uint32_t>(8 + 4 * payload.size())).zeros(8);
    w.le16(type).le16(0).le32(static_cast<uint32_t>(4 * payload.size()));
    for (uint32_t v : payload)
      w.le32(v);
    return out;
  };
  // This proves the hand-written header good, so a refusal of single() below comes from its type
  // or payload.
  ASSERT_TRUE(Metafile::read(single(18, {1, 2})).ok());  // a well-formed MoveTo
  auto patched = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    plat::storeLe32(b.data() + at, v);
    return b;
  };
  std::vector<uint8_t> badVersion = good;
  // An unknown version is reported as not supported rather than as damaged, so it stays out of the
  // list below.
  plat::storeLe16(badVersion.data() + 4, 2);
  EXPECT_EQ(Metafile::read(badVersion).error(), plat::err::kNotSupported);

  // Some counts are chosen to wrap in 32 bits. 0x40000000 points of 8 bytes make 2^33, which wraps
  // to 0, and a text length of 0xFFFFFFF0 plus the 36 bytes before it wraps to 20. Sizes must be
  // checked in a way that cannot overflow before anything is allocated or read.
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      std::vector<uint8_t>(good.begin(), good.begin() + 20),
      std::vector<uint8_t>(good.begin(), good.end() - 1),
      patched(0, 0x46564D53),   // "SMVF"
      patched(8, 0x7FFFFFFF),   // frame left beyond its right
      patched(24, 0),           // no resolution
      patched(32, 0xFFFFFFFF),  // hostile record count
      patched(36, 7),           // records' length not the rest of the file
      single(0, {}),
      single(99, {}),
      single(18, {1}),                                                  // MoveTo short
      single(18, {1, 2, 3}),                                            // and long
      single(20, {0x40000000, 1, 2}),                                   // Polyline of a billion points
      single(20, {1, 1, 2}),                                            // of one point
      single(28, {0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFF0}),                 // text longer than the record
      single(28, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0x41, 5, 1, 2, 3, 4, 5}),  // more advances than bytes
      single(29, {0, 0, 1, 1, 0, 0, 1, 1, 0xCC0020, 8, 40, 1}),         // a DIB cut short
      single(17, {0, 0, 0, 0, 0, 0, 0, 40}),                            // a face name of 40
  };
  for (size_t i = 0; i < bad.size(); ++i)
    EXPECT_EQ(Metafile::read(bad[i]).error(), plat::err::kInvalidData) << i;
}

TEST_F(GdiMetafile, HostileCoordinatesPlayQuickly) {
  auto mdc = MetafileDc::create(nullptr, nullptr);
  mdc->setMapMode(mm::kAnisotropic);
  mdc->setWindowExt(1, 1);
  // Each unit becomes 100,000 pixels, so a coordinate of 2,000,000,000 maps to 2 x 10^14, far
  // beyond 32 bits. The line, ellipse and font height below all go through this scale.
  mdc->setViewportExt(100000, 100000);
  mdc->moveTo(-2000000000, -2000000000);
  mdc->lineTo(2000000000, 2000000000);
  mdc->ellipse(-2000000000, -2000000000, 2000000000, 2000000000);
  LogFont huge;
  huge.height = -2000000000;
  mdc->selectFont(huge);
  mdc->textOut(0, 0, "W");
  mdc->setMapMode(mm::kText);
  mdc->fillRect({0, 0, 1, 1}, {bs::kSolid, 0, 0});
  const Metafile mf = mdc->close();
  Bitmap b = make(50, 50, 24);
  EXPECT_TRUE(Dc::onBitmap(b)->playMetafile(mf, {0, 0, 50, 50}));
}
