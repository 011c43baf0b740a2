// Feeds arbitrary bytes to the metafile reader and plays what it accepts into bitmaps of two
// depths, then checks that the bytes it writes read back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plat/gdi.h"
#include "svtest/fuzz_seeds.h"

using namespace plat::gdi;
using plat::Result;

namespace {

svtest::fuzz::Seed seedOf(const Metafile& mf) { return mf.write(); }

// Well-formed recordings to start from, so that mutated inputs can get past the format checks and
// reach playback. Each group exercises different calls: shapes, text, and blits with mapping and
// clipping.
svtest::fuzz::Seeds seeds() {
  svtest::fuzz::Seeds out;
  {
    auto dc = MetafileDc::create(nullptr, nullptr);
    dc->selectPen({ps::kDash, 0, 0xFF});
    dc->selectBrush({bs::kHatched, 0xFF00, hs::kCross});
    dc->rectangle(1, 1, 30, 20);
    dc->ellipse(5, 5, 40, 40);
    dc->roundRect(2, 2, 20, 20, 5, 5);
    const Point pts[] = {{0, 0}, {30, 5}, {10, 30}, {40, 40}};
    dc->setPolyFillMode(kWinding);
    dc->polygon(pts);
    dc->polyline(pts);
    // The mode is state that applies to what follows, so the diagonal below is drawn with XOR
    // while the shapes above are not.
    dc->setRop2(r2::kXorPen);
    dc->moveTo(0, 39);
    dc->lineTo(39, 0);
    dc->setPixel(3, 3, 0xFF);
    out.push_back({"shapes", seedOf(dc->close())});
  }
  {
    auto dc = MetafileDc::create(nullptr, nullptr);
    LogFont f;
    f.height = -11;
    f.weight = kFwBold;
    f.underline = 1;
    std::strcpy(f.faceName, "Arial");
    dc->selectFont(f);
    dc->setTextAlign(ta::kCenter | ta::kBaseline);
    dc->setBkColor(0xFF);
    dc->textOut(20, 15, "Page 1");
    // Zero is left and top, so the centred baseline alignment used for textOut does not carry over
    // into drawText.
    dc->setTextAlign(0);
    Rect r{0, 20, 40, 40};
    dc->drawText("cover sheet", &r, dt::kWordBreak | dt::kRight);
    out.push_back({"text", seedOf(dc->close())});
  }
  {
    Result<Bitmap> pattern = Bitmap::create(4, 4, 4);
    // The value is a colour table index, which at 4 bits may be 0 to 15.
    pattern->setValue(1, 1, 9);
    auto dc = MetafileDc::create(nullptr, nullptr);
    dc->saveDc();
    // On the platform, extents take effect only in the isotropic and anisotropic modes, so the
    // mode comes first.
    dc->setMapMode(mm::kIsotropic);
    dc->setWindowExt(10, 10);
    dc->setViewportExt(20, 30);
    dc->setWindowOrg(-2, -2);
    dc->intersectClipRect(0, 0, 15, 15);
    dc->excludeClipRect(2, 2, 4, 4);
    dc->stretchDiBits(0, 0, 16, 16, 0, 0, 4, 4, *pattern, rop::kSrcInvert);
    dc->patBlt(1, 1, 5, 5, rop::kDstInvert);
    // Goes back one level, dropping the mapping and both clip changes before the fill.
    dc->restoreDc(-1);
    const Rect clip{0, 0, 10, 10};
    dc->selectClipRect(&clip);
    dc->fillRect({0, 0, 40, 40}, {bs::kSolid, 0x808080, 0});
    out.push_back({"blits", seedOf(dc->close())});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  // Fonts are looked up once before the inputs, so that the font configuration's own allocations
  // are not taken for a leak of the first input.
  auto dc = MetafileDc::create(nullptr, nullptr);
  Size size;
  dc->getTextExtent("x", &size);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<Metafile> mf = Metafile::read(std::span<const uint8_t>(data, size));
  if (!mf)
    return 0;
  // One depth goes through a colour table and the other stores colours directly. The bitmap is
  // declared before the context because it must outlive it.
  for (uint32_t bits : {1u, 24u}) {
    Result<Bitmap> target = Bitmap::create(48, 40, bits);
    auto dc = Dc::onBitmap(*target);
    dc->playMetafile(*mf, {0, 0, 48, 40});
  }
  // The comparison is between two written forms, not with the input, so accepted bytes need not
  // match what write produces. Aborting is what makes the fuzzer report a mismatch.
  const std::vector<uint8_t> written = mf->write();
  Result<Metafile> again = Metafile::read(written);
  if (!again || again->write() != written)
    std::abort();
  return 0;
}
