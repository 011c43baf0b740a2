// The template reader: every object kind and the archive's tags, the version and paper-code
// rules, refusal of malformed bytes, and how the objects draw.
#include <gtest/gtest.h>

#include "cover_fixture.h"
#include "svtest/cover_template.h"
#include "svtest/fax_cover_objects.h"
#include "svtest/known_divergence.h"
#include "template.h"

namespace {

namespace ct = svtest::cover;
namespace gdi = plat::gdi;
using svcover::parseTemplate;
using svtest::shape;
using svtest::text;

std::vector<ct::Object> everyKind() {
  std::vector<ct::Object> v;
  ct::Object base = ct::drawObject("CDrawObj", {10, 20, 30, 40});
  base.penStyle = 0;
  base.penWidth = 7;
  base.penColor = 0x123456;
  v.push_back(base);
  ct::Object t = ct::drawObject("CDrawText", {100, 100, 900, 300});
  t.text = "Fax for [Recipient Name]\r\nfrom \xE9mile";
  t.utf16 = true;
  t.align = 1;
  t.fontHeight = 45;
  t.textRect = {110, 110, 890, 290};
  v.push_back(t);
  ct::Object img = ct::drawObject("CDrawImage", {0, 0, 400, 400});
  img.dib = ct::greyDib(4, 4, 0x80);
  v.push_back(img);
  for (int32_t kind : {3, 4, 5, 6}) {
    ct::Object r = ct::drawObject("CDrawRect");
    r.kind = kind;
    r.rect = {kind, kind, 500, 500};
    r.cornerX = 11;
    r.cornerY = 12;
    v.push_back(r);
  }
  ct::Object g = ct::drawObject("CDrawGroup", {1, 2, 3, 4});
  g.members = {5, 6, 7};
  v.push_back(g);
  ct::Object ref;  // a reference to the first object (load-table index 2, after its class)
  ref.reference = true;
  ref.referenceIndex = 2;
  v.push_back(ref);
  ct::Object null;
  null.reference = true;
  v.push_back(null);
  return v;
}

TEST(TemplateRead, EveryObjectKindWithBothTagFormsAndBothCountForms) {
  for (bool big : {false, true}) {
    const auto bytes = ct::writeTemplate({}, everyKind(), {big, big});
    auto p = parseTemplate(bytes);
    ASSERT_EQ(p.result, 0) << big;
    ASSERT_EQ(p.objects.size(), 8u);
    EXPECT_STREQ(p.objects[0]->className(), "CDrawObj");
    EXPECT_EQ(p.objects[0]->rect, (gdi::Rect{10, 20, 30, 40}));
    EXPECT_EQ(p.objects[0]->penWidth, 7);
    EXPECT_EQ(p.objects[0]->penColor, 0x123456u);
    auto* t = dynamic_cast<svcover::CDrawText*>(p.objects[1].get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, "Fax for [Recipient Name]\r\nfrom \xE9mile");
    EXPECT_EQ(t->align, 1);
    EXPECT_EQ(t->fontHeight, 45);
    EXPECT_STREQ(t->font.faceName, "Arial");
    ASSERT_EQ(t->blocks.size(), 1u);
    EXPECT_EQ(t->blocks[0].rect, (gdi::Rect{110, 110, 890, 290}));
    auto* img = dynamic_cast<svcover::CDrawImage*>(p.objects[2].get());
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->dib, ct::greyDib(4, 4, 0x80));
    auto* round = dynamic_cast<svcover::CDrawRect*>(p.objects[5].get());
    ASSERT_NE(round, nullptr);
    EXPECT_EQ(round->kind, 5);
    EXPECT_EQ(round->corner, (gdi::Point{11, 12}));
    EXPECT_EQ(dynamic_cast<svcover::CDrawRect*>(p.objects[4].get())->corner, (gdi::Point{0, 0}));
    auto* g = dynamic_cast<svcover::CDrawGroup*>(p.objects[7].get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->members, (std::vector<uint32_t>{5, 6, 7}));
    EXPECT_EQ(g->rect, (gdi::Rect{1, 2, 3, 4}));
  }
}

TEST(TemplateRead, VersionAndOldPaperCodes) {
  struct Case {
    uint32_t version;
    int32_t stored;
    int result;
    int32_t paper;
  } cases[] = {{0xFFFF, 4, 0, 1},  {0xFFFF, 0, 0, 9},   {0xFFFF, 5, 0, 5},     {0xFFFF, 9, 0, 0},
               {0x10000, 4, 0, 4}, {0x10001, 4, -2, 0}, {0xFFFFFFFF, 9, -2, 0}};
  for (const Case& c : cases) {
    ct::Header h;
    h.version = c.version;
    h.paperCode = c.stored;
    auto p = parseTemplate(ct::writeTemplate(h, {}));
    EXPECT_EQ(p.result, c.result) << c.version << " " << c.stored;
    if (c.result == 0) {
      EXPECT_EQ(p.header.paperCode, c.paper) << c.version << " " << c.stored;
    }
  }
}

TEST(TemplateRead, MalformedArchivesAreRefused) {
  auto good = ct::writeTemplate({}, everyKind());
  // Every cut of a good file is refused.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_NE(parseTemplate(std::span(good.data(), n)).result, 0) << n;

  auto withObject = [](ct::Object o) { return ct::writeTemplate({}, {o}); };
  ct::Object unknown = ct::drawObject("CDrawPie");
  ct::Object longName;
  longName.cls = std::string(64, 'C');
  ct::Object outOfRange;
  outOfRange.reference = true;
  outOfRange.referenceIndex = 5;
  ct::Object aClass = shape(4, {0, 0, 10, 10});
  std::vector<std::vector<uint8_t>> bad = {withObject(unknown), withObject(longName), withObject(outOfRange)};
  // A reference to a class index as an object, and a class tag naming an object.
  ct::Object classAsObject;
  classAsObject.reference = true;
  classAsObject.referenceIndex = 1;
  bad.push_back(ct::writeTemplate({}, {aClass, classAsObject}));
  auto objectAsClass = ct::writeTemplate({}, {aClass, aClass});
  const size_t second = 80 + 2 + 6 + 9 + 72;  // after the first element: class and a 72-byte record
  ASSERT_EQ(objectAsClass[second], 0x01);     // the second tag: 0x8001
  objectAsClass[second] = 0x02;               // 0x8002 names the first object
  bad.push_back(objectAsClass);
  auto schema = withObject(aClass);
  schema[80 + 2 + 2] = 1;  // schema 1
  bad.push_back(schema);
  // A string longer than the file, and a count beyond the bytes.
  auto longText = withObject(text("x", {0, 0, 10, 10}));
  const size_t at = 80 + 2 + 6 + 9 + 72;
  ASSERT_EQ(longText[at], 1);
  longText[at] = 0xFF;
  longText.insert(longText.begin() + at + 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  bad.push_back(longText);
  auto count = ct::writeTemplate({}, {});
  count[80] = 0xFE;
  bad.push_back(count);
  for (size_t i = 0; i < bad.size(); ++i) {
    auto p = parseTemplate(bad[i]);
    EXPECT_EQ(p.result, -1) << i;
    EXPECT_TRUE(p.objects.empty()) << i;
  }
}

struct Canvas {
  gdi::Bitmap bitmap;
  std::unique_ptr<gdi::Dc> dc;
  Canvas() {
    bitmap = *gdi::Bitmap::create(220, 300, 24);
    bitmap.fill(0xFFFFFF);
    dc = gdi::Dc::onBitmap(bitmap);
  }
};

TEST(TemplateDraw, ShapesLandAtTheScaledPlaces) {
  // Scale 100: one device pixel per 10 template units, moved by the origin (5, 5).
  std::vector<ct::Object> objects = {shape(4, {100, 100, 500, 300}, 0x0000FF, 1, 0x00FF00),
                                     shape(3, {600, 1000, 600, 2000}, 0xFF0000),
                                     shape(6, {1000, 100, 2000, 900}, 0, 1, 0x000000)};
  auto p = parseTemplate(ct::writeTemplate({}, objects));
  ASSERT_EQ(p.result, 0);
  Canvas c;
  for (auto& o : p.objects)
    ASSERT_EQ(o->draw(*c.dc, 100, {5, 5}), 0);
  EXPECT_EQ(c.bitmap.colorAt(15, 15), 0x0000FFu);   // frame of the rectangle
  EXPECT_EQ(c.bitmap.colorAt(35, 25), 0x00FF00u);   // its fill
  EXPECT_EQ(c.bitmap.colorAt(65, 150), 0xFF0000u);  // the line
  EXPECT_EQ(c.bitmap.colorAt(155, 55), 0x000000u);  // inside the ellipse
  EXPECT_EQ(c.bitmap.colorAt(106, 6), 0xFFFFFFu);   // outside its curve, in the box corner
  EXPECT_EQ(c.bitmap.colorAt(60, 60), 0xFFFFFFu);
}

TEST(TemplateDraw, TextImageAndEightBitColourLimit) {
  ct::Object t = text("HHHH", {100, 100, 2000, 600}, 200);
  t.fillOn = 1;
  t.fillColor = 0xF0F0F0;  // on an 8-bit screen limited to 0xDFDFDF
  ct::Object img = ct::drawObject("CDrawImage", {100, 1000, 1100, 2000});
  img.penStyle = 5;
  img.dib = ct::greyDib(2, 2, 0x40);
  auto p = parseTemplate(ct::writeTemplate({}, {t, img}));
  ASSERT_EQ(p.result, 0);
  Canvas c;
  for (auto& o : p.objects)
    ASSERT_EQ(o->draw(*c.dc, 100, {0, 0}), 0);
  int dark = 0;
  for (int y = 10; y < 60; ++y)
    for (int x = 10; x < 200; ++x)
      dark += c.bitmap.colorAt(x, y) == 0 ? 1 : 0;
  EXPECT_GT(dark, 20);                              // the letters
  EXPECT_EQ(c.bitmap.colorAt(190, 55), 0xF0F0F0u);  // the background
  EXPECT_EQ(c.bitmap.colorAt(60, 150), 0x404040u);  // the picture

  EXPECT_EQ(svcover::limitColour(0xF0F0F0), 0xDFDFDFu);
  EXPECT_EQ(svcover::limitColour(0xFFFFFF), 0xFFFFFFu);
  EXPECT_EQ(svcover::limitColour(0xDFDFDE), 0xDFDFDEu);
}

TEST(TemplateDraw, LengthsPastAnyPageAreCutBeforeScaling) {
  // A template may say anything: every length is cut to 100 m on reading, so that drawing works
  // the font and the places out without overflow.
  constexpr int32_t kMax = svcover::kMaxTemplateLength;
  for (const int32_t v : {INT32_MAX, INT32_MIN, kMax + 1, -kMax - 1}) {
    const int32_t cut = v > 0 ? kMax : -kMax;
    ct::Object t = text("HH", {v, v, v, v}, v);
    t.penWidth = v;
    ct::Object r = shape(5, {0, 0, v, v});
    r.cornerX = r.cornerY = v;
    ct::Header h;
    h.pageWidth = h.pageHeight = h.separatorPenWidth = v;
    auto p = parseTemplate(ct::writeTemplate(h, {t, r}));
    ASSERT_EQ(p.result, 0) << v;
    EXPECT_EQ(p.header.pageWidth, cut);
    EXPECT_EQ(p.header.separatorPenWidth, cut);
    const auto& text = dynamic_cast<const svcover::CDrawText&>(*p.objects[0]);
    SV_KNOWN_DIVERGENCE(text.fontHeight == cut,
                        "template lengths past 100 m are cut on reading, so that scaling them cannot overflow");
    EXPECT_EQ(text.rect.left, cut);
    EXPECT_EQ(text.penWidth, cut);
    const auto& rect = dynamic_cast<const svcover::CDrawRect&>(*p.objects[1]);
    EXPECT_EQ(rect.corner.y, cut);
    Canvas c;
    for (const int32_t scale : {20, 1000})
      for (auto& o : p.objects)
        (void)o->draw(*c.dc, scale, {0, 0});  // drawn or refused, never wrapped
  }
}

}  // namespace
