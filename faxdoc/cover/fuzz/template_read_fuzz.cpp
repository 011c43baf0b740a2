// Fuzzes the template reader with any bytes, and draws what it accepts.
#include <cstdint>

#include "svtest/cover_template.h"
#include "svtest/fax_cover_objects.h"
#include "svtest/fuzz_seeds.h"
#include "template.h"

namespace {

namespace ct = svtest::cover;

svtest::fuzz::Seeds seeds() {
  ct::Object t = ct::drawObject("CDrawText", {100, 100, 1000, 400});
  t.text = "[Sender Name]\r\n[Begin Repeat]\r\n[Recipient Name]\r\n[End Repeat]";
  ct::Object u = t;
  u.utf16 = true;
  ct::Object r = ct::drawObject("CDrawRect");
  r.kind = 5;
  r.rect = {0, 0, 500, 500};
  ct::Object img = ct::drawObject("CDrawImage", {0, 0, 200, 200});
  img.dib = ct::greyDib(3, 3, 9);
  ct::Object g = ct::drawObject("CDrawGroup");
  g.members = {1, 2};
  ct::Object ref;
  ref.reference = true;
  ref.referenceIndex = 2;
  ct::Header old;
  old.version = 0xFFFF;
  old.paperCode = 2;
  return {{"every_kind", ct::writeTemplate({}, {t, r, img, g, ref, t})},
          {"big_tags", ct::writeTemplate({}, {r, u, r, img}, {true, true})},
          {"old_version", ct::writeTemplate(old, {r})}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = svcover::parseTemplate({data, size});
  if (parsed.result != 0)
    return 0;
  auto bitmap = plat::gdi::Bitmap::create(64, 64, 24);
  if (!bitmap)
    return 0;
  auto dc = plat::gdi::Dc::onBitmap(*bitmap);
  for (auto& o : parsed.objects)
    (void)o->draw(*dc, 20, {0, 0});
  return 0;
}
