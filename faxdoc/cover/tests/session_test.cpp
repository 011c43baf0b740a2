// The exports: the template index, sessions, the settings, rendering into contexts and metafile
// files, attached bitmaps, and a cover page through the page-job library.
#include <tiffio.h>

#include <span>

#include "cover_fixture.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/machine.h"
#include "plat/ui.h"
#include "svcore.h"
#include "svpages.h"
#include "svtest/fax_cover_objects.h"

namespace {

namespace gdi = plat::gdi;
namespace fs = std::filesystem;
namespace ct = svtest::cover;
using svtest::party;
using svtest::shape;
using svtest::text;
using SessionTest = svtest::CoverTest;

TEST_F(SessionTest, IndexLinesAndNameLookups) {
  writeFile(templates() / "a.cse", ct::writeTemplate({}, {}));
  writeFile(templates() / "b.cse", ct::writeTemplate({}, {}));
  writeIndex(
      "Memo|a.cse|40|10\r\nMemo|a.cse|40|10\r\nmemo|b.cse|30|5\r\nRows0|a.cse|40|0\r\n"
      "Missing|nofile.cse|1|1\r\n|a.cse|1|1\r\nNoFile||1|1\r\nB|b.cse|2|3");
  svcover::unloadLibrary();
  const int32_t s = OpenCSE(0);
  ASSERT_NE(s, 0);
  uint32_t size = 0;
  EXPECT_EQ(GetAllTemplates(s, nullptr, &size), 3);
  EXPECT_EQ(size, 12u);
  char buffer[32];
  size = sizeof buffer;
  EXPECT_EQ(GetAllTemplates(s, buffer, &size), 3);
  EXPECT_STREQ(buffer, "Memo;memo;B;");
  std::memset(buffer, 'z', sizeof buffer);
  size = 3;
  EXPECT_EQ(GetAllTemplates(s, buffer, &size), 3);
  EXPECT_EQ(std::string(buffer, 4), "Memz");  // no terminator
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(GetAllTemplates(s, buffer, nullptr), 3);

  int32_t columns = -1, rows = -1;
  EXPECT_EQ(GetTemplateMemoSize(s, "MEMO", &columns, &rows), 0);
  EXPECT_EQ(columns, 40);
  EXPECT_EQ(rows, 10);
  EXPECT_EQ(GetTemplateMemoSize(s, "Rows0", &columns, &rows), SVCOVER_E_FAIL);
  EXPECT_EQ(columns, 0);
  const std::string aPath = (templates() / "a.cse").string();
  EXPECT_EQ(GetTemplatePath(s, "memo", buffer, sizeof buffer), int32_t(aPath.size()));
  EXPECT_EQ(GetTemplatePath(s, "none", buffer, sizeof buffer), 0);

  EXPECT_EQ(GetTemplateName(s, buffer, sizeof buffer), 0);  // nothing loaded
  int32_t pageSize[2] = {};
  EXPECT_EQ(GetTemplateProperties(s, pageSize), -5);
  EXPECT_EQ(NumTemplatePages(s), 0);
  ASSERT_EQ(LoadTemplate(s, "MEMO"), 0);
  EXPECT_EQ(GetTemplateName(s, buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "Memo");
  EXPECT_EQ(GetTemplateProperties(s, pageSize), 9);
  EXPECT_EQ(pageSize[0], 2100);
  EXPECT_EQ(pageSize[1], 2970);
  EXPECT_EQ(GetTemplateProperties(s, nullptr), -1);
  EXPECT_EQ(NumTemplatePages(s), 1);

  char* preview = buffer;
  Preview(s, &preview);
  EXPECT_EQ(preview, buffer);

  // Unknown handles.
  const int32_t unknown = (s + 1) & 0xFFFF;
  EXPECT_EQ(CloseSession(unknown), 0);
  EXPECT_EQ(GetAllTemplates(unknown, nullptr, &size), 0);
  EXPECT_EQ(LoadTemplate(unknown, "Memo"), SVCOVER_E_FAIL);
  EXPECT_EQ(GetTemplateProperties(unknown, pageSize), -1);
  EXPECT_EQ(CloseSession(s), 1);
  EXPECT_EQ(NumTemplatePages(s), 0);

  const int32_t fss = OpenFSS(0x1234);
  EXPECT_EQ(uint32_t(fss) >> 16, 0x1234u);
  EXPECT_NE(fss & 0xFFFF, 0);
  EXPECT_EQ(LoadTemplate(fss, "B"), 0);  // the low 16 bits are the handle
  EXPECT_EQ(CloseSession(fss & 0xFFFF), 1);
}

TEST_F(SessionTest, TemplateProblemsShowTheirMessages) {
  ct::Header newer;
  newer.version = 0x10001;
  writeFile(templates() / "New.cse", ct::writeTemplate(newer, {}));
  writeFile(templates() / "Held.cse", ct::writeTemplate({}, {}));
  writeIndex("New|New.cse|1|1\nHeld|Held.cse|1|1\n");
  svcover::unloadLibrary();
  plat::resetMessageBoxes();
  const int32_t s = OpenCSE(7);
  EXPECT_EQ(LoadTemplate(s, "New"), SVCOVER_E_FAIL);
  EXPECT_EQ(NumTemplatePages(s), 0);
  {
    auto held = plat::files::open(templates() / "Held.cse", plat::files::Access::ReadWrite, plat::files::Share::None,
                                  plat::files::Disposition::OpenExisting);
    ASSERT_TRUE(held);
    EXPECT_EQ(LoadTemplate(s, "Held"), SVCOVER_E_FAIL);
  }
  EXPECT_EQ(LoadTemplate(s, "Nothing"), SVCOVER_E_FAIL);
  const auto log = plat::messageBoxLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].text, "Cannot open the cover sheet template '<New>' because it is a different version.");
  EXPECT_EQ(log[0].caption, "Cover Sheet");
  EXPECT_EQ(log[0].owner, 7u);
  EXPECT_EQ(log[1].text, "Cannot use the cover sheet template '<Held>' because it is currently edited.");
  EXPECT_EQ(log[2].text, "Cannot find the cover sheet template '<>'.");
  EXPECT_EQ(LoadTemplate(s, "Held"), 0);
}

std::optional<std::string> coverValue(const char* name) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Cover Sheet") != 0)
    return std::nullopt;
  auto v = k.readString(name);
  if (v && !v->empty() && v->back() == '\0')
    v->pop_back();
  return v;
}

TEST_F(SessionTest, SettingsAreKeptAndWrittenAsTheSystemDoes) {
  auto sender = party("Ann Example", "555-1", "555-2", "Example Ltd");
  ASSERT_EQ(SetTemplateInfo(1, "Memo", sender.data()), 0);
  EXPECT_FALSE(coverValue("Sender name"));  // the NT family writes when the library unloads
  int32_t enable = 0;
  char name[8];
  std::vector<uint8_t> back(COVER_PARTY_RECORD_SIZE, 0xAA);
  ASSERT_EQ(GetTemplateInfo(&enable, name, sizeof name, back.data()), 0);
  EXPECT_EQ(enable, 1);
  EXPECT_STREQ(name, "Memo");
  EXPECT_EQ(back, sender);
  EXPECT_EQ(GetTemplateInfo(&enable, name, 0, back.data()), SVCOVER_E_FAIL);
  EXPECT_EQ(SetTemplateInfo(1, nullptr, sender.data()), SVCOVER_E_FAIL);
  svcover::unloadLibrary();
  EXPECT_EQ(coverValue("Sender name"), "Ann Example");
  EXPECT_EQ(coverValue("Enable cover sheet"), "1");
  EXPECT_EQ(coverValue("Fax number"), "555-1");
  plat::RegKey k;
  ASSERT_EQ(k.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Cover Sheet"), 0u);
  plat::AccessList list;
  ASSERT_EQ(plat::RegGetKeyAccessList(k.get(), &list), 0u);
  EXPECT_TRUE(
      list.check("SomeUser", plat::access::kKeySetValue | plat::access::kKeyQueryValue, plat::kKeyGenericMapping));

  // Read back at the next start; on Windows 9x written at once.
  std::memset(name, 0, sizeof name);
  ASSERT_EQ(GetTemplateInfo(&enable, name, sizeof name, back.data()), 0);
  EXPECT_STREQ(name, "Memo");
}

// The family is worked out once per process (each case runs in a process of its own).
TEST_F(SessionTest, SettingsOnWindows9xAreWrittenAtOnce) {
  setWindows("98");
  if (SvCoreIsNT() != 0)
    GTEST_SKIP() << "the family was worked out earlier in this process";
  auto other = party("Bob");
  ASSERT_EQ(SetTemplateInfo(0, "Other", other.data()), 0);
  EXPECT_EQ(coverValue("Sender name"), "Bob");
  EXPECT_EQ(coverValue("Template name"), "Other");
}

// A canvas of the colour given.
struct Canvas {
  gdi::Bitmap bitmap;
  std::unique_ptr<gdi::Dc> dc;
  Canvas(int32_t w, int32_t h, gdi::COLORREF colour) {
    bitmap = *gdi::Bitmap::create(w, h, 24);
    bitmap.fill(colour);
    dc = gdi::Dc::onBitmap(bitmap);
  }
  struct Pixel {
    int32_t x, y;
    gdi::COLORREF colour;
  };
  void expectPixels(std::span<const Pixel> pixels) const {
    for (const Pixel& p : pixels)
      EXPECT_EQ(bitmap.colorAt(p.x, p.y), p.colour) << "at " << p.x << ", " << p.y;
  }
};

TEST_F(SessionTest, RenderCentresThePageInTheRectangle) {
  // A black block in the page's top-left quarter.
  const int32_t s = openWith("A4", {}, {shape(4, {0, 0, 1050, 1485}, 0, 1, 0)});
  Canvas c(240, 240, 0x0000FF);
  const SVCOVER_RECT r{0, 0, 210, 210};
  ASSERT_EQ(RenderTemplate(s, c.dc.get(), 1, &r), 0);
  // Scale 70: the height limits; the margin of 31 leaves the strips as they were.
  const Canvas::Pixel scaled[] = {{30, 100, 0x0000FF}, {180, 100, 0x0000FF},     {178, 100, 0xFFFFFF},
                                  {31, 1, 0x000000},   {31 + 72, 102, 0x000000}, {31 + 75, 106, 0xFFFFFF},
                                  {100, 220, 0x0000FF}};
  c.expectPixels(scaled);

  EXPECT_EQ(RenderTemplate(s, c.dc.get(), 0, &r), SVCOVER_E_INVALIDARG);
  EXPECT_EQ(RenderTemplate(s, c.dc.get(), 2, &r), SVCOVER_E_INVALIDARG);
  EXPECT_EQ(RenderTemplate(s, nullptr, 1, &r), SVCOVER_E_FAIL);
  // Without a rectangle: the context's clip box.
  Canvas whole(297, 420, 0x0000FF);
  ASSERT_EQ(RenderTemplate(s, whole.dc.get(), 1, nullptr), 0);
  EXPECT_EQ(whole.bitmap.colorAt(5, 5), 0x000000u);
  EXPECT_EQ(whole.bitmap.colorAt(290, 400), 0xFFFFFFu);
}

TEST_F(SessionTest, AttachedBitmapOnPageOne) {
  const int32_t s = openWith("Pic", {}, {shape(4, {100, 100, 300, 300}, 0, 1, 0)});
  const fs::path bmp = templates() / "logo.bmp";
  writeFile(bmp, ct::bmpFile(ct::greyDib(4, 4, 0x40)));
  CoverImageRecord image{};
  image.ImageWidth = 400;
  image.ImageHeight = 200;
  image.ScalePercent = 100;
  image.RasterOp = gdi::rop::kSrcCopy;
  std::strcpy(image.BitmapPath, bmp.c_str());
  ASSERT_EQ(AttachBitmap(s, 1, &image), 0);
  Canvas c(210, 297, 0x0000FF);
  const SVCOVER_RECT r{0, 0, 210, 297};
  ASSERT_EQ(RenderTemplate(s, c.dc.get(), 1, &r), 0);
  // Scale 100: the picture's 40 by 20 pixels centred at (105, 148); (20, 20) is the template's
  // own block.
  const Canvas::Pixel placed[] = {{105, 148, 0x404040}, {86, 139, 0x404040},  {124, 157, 0x404040},
                                  {84, 148, 0xFFFFFF},  {105, 160, 0xFFFFFF}, {20, 20, 0x000000}};
  c.expectPixels(placed);

  CoverImageRecord missing = image;
  std::strcpy(missing.BitmapPath, (templates() / "none.bmp").c_str());
  EXPECT_EQ(AttachBitmap(s, 1, &missing), SVCOVER_E_FAIL);
  EXPECT_EQ(AttachBitmap(s, 1, nullptr), SVCOVER_E_FAIL);
  writeFile(templates() / "short.bmp", {'B', 'M', 1, 2, 3});
  std::strcpy(missing.BitmapPath, (templates() / "short.bmp").c_str());
  EXPECT_EQ(AttachBitmap(s, 1, &missing), SVCOVER_E_FAIL);
  ASSERT_EQ(AttachBitmap(s, 1, &image), 0);
  EXPECT_EQ(AttachBitmap(s, 0, nullptr), 0);  // removes them
  Canvas again(210, 297, 0x0000FF);
  ASSERT_EQ(RenderTemplate(s, again.dc.get(), 1, &r), 0);
  EXPECT_EQ(again.bitmap.colorAt(105, 148), 0xFFFFFFu);
}

class EmfTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    gdi::PrinterInfo p;
    p.name = "Fax Printer";
    p.dpiX = p.dpiY = 100;
    ASSERT_TRUE(gdi::addPrinter(p));
  }
};

// A template with every object kind and every field code.
std::vector<ct::Object> everything() {
  std::string codes;
  for (const auto& c : ct::kFieldCodes)
    if (c.find("Recipient") == std::string::npos)
      codes += c + "\r\n";
  ct::Object img = ct::drawObject("CDrawImage", {1200, 200, 1800, 600});
  img.dib = ct::greyDib(8, 8, 0x20);
  ct::Object base = ct::drawObject("CDrawObj", {50, 50, 2050, 2920});
  ct::Object group = ct::drawObject("CDrawGroup");
  group.members = {1, 2};
  std::string block = "[Begin Repeat]\r\n";
  for (const auto& c : ct::kFieldCodes)
    if (c.find("Recipient") != std::string::npos)
      block += c + " ";
  block += "\r\n[End Repeat]\r\nEnd";
  return {base,
          text(codes, {100, 100, 1100, 1200}),
          img,
          shape(3, {100, 1250, 2000, 1250}),
          shape(4, {100, 1300, 600, 1500}, 0, 1, 0x00FF00),
          shape(5, {700, 1300, 1200, 1500}),
          shape(6, {1300, 1300, 1800, 1500}),
          group,
          text(block, {100, 1600, 2000, 2800})};
}

TEST_F(EmfTest, EveryObjectAndCodeWithOneAndSixtyRecipients) {
  ct::Header h;
  h.separatorOn = 1;
  h.separatorPenWidth = 5;
  const int32_t s = openWith("All", h, everything());
  auto sender = party("Ann");
  std::vector<std::vector<uint8_t>> records;
  for (int i = 0; i < 60; ++i)
    records.push_back(party("Person " + std::to_string(i), "555"));
  std::vector<uint8_t*> pointers;
  for (auto& r : records)
    pointers.push_back(r.data());
  std::vector<uint8_t> fax(COVER_FAX_RECORD_SIZE, 0);
  std::memcpy(fax.data() + COVER_FAX_DATE, "1/2/26", 6);
  for (uint32_t count : {1u, 60u}) {
    std::vector<uint8_t> list(sizeof(CoverRecipientList) + count * sizeof(uint8_t*));
    auto* l = reinterpret_cast<CoverRecipientList*>(list.data());
    l->count = count;
    std::memcpy(l->records, pointers.data(), count * sizeof(uint8_t*));
    ASSERT_EQ(ReplaceFaxFields(s, "Fax Printer", l, sender.data(), fax.data()), 0);
    const int32_t pages = NumTemplatePages(s);
    EXPECT_EQ(pages, count == 1 ? 1 : 3) << count;
    for (int32_t p = 1; p <= pages; ++p) {
      const fs::path out = root() / ("page" + std::to_string(p) + ".emf");
      ASSERT_EQ(EMFRendering(s, out.c_str(), p, "Fax Printer"), 0);
      auto mf = gdi::Metafile::load(out);
      ASSERT_TRUE(mf) << p;
      EXPECT_EQ(mf->frame(), (gdi::Rect{0, 0, 20980, 29692}));
      EXPECT_GT(mf->recordCount(), 2u);
    }
    EXPECT_EQ(EMFRendering(s, (root() / "x.emf").c_str(), pages + 1, "Fax Printer"), SVCOVER_E_INVALIDARG);
  }
  const fs::path none = root() / "none.emf";
  EXPECT_EQ(EMFRendering(s, none.c_str(), 1, "No Such Printer"), SVCOVER_E_FAIL);
  EXPECT_EQ(EMFRendering(s, nullptr, 1, "Fax Printer"), SVCOVER_E_FAIL);
  EXPECT_EQ(EMFRendering(s, none.c_str(), 1, nullptr), SVCOVER_E_FAIL);
  EXPECT_FALSE(fs::exists(none));
  // A file that cannot be written is a failure and leaves nothing behind.
  const fs::path nowhere = root() / "missing" / "a.emf";
  EXPECT_EQ(EMFRendering(s, nowhere.c_str(), 1, "Fax Printer"), SVCOVER_E_FAIL);
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
  fs::create_directories(root() / "folder.emf");
  EXPECT_EQ(EMFRendering(s, (root() / "folder.emf").c_str(), 1, "Fax Printer"), SVCOVER_E_FAIL);
  EXPECT_TRUE(fs::is_directory(root() / "folder.emf"));
}

TEST_F(EmfTest, LandscapeFrameIsTwiceThePageHeight) {
  ct::Header h;
  h.pageWidth = 2970;
  h.pageHeight = 2100;
  const int32_t s = openWith("Wide", h, {shape(4, {0, 0, 100, 100})});
  const fs::path out = root() / "wide.emf";
  ASSERT_EQ(EMFRendering(s, out.c_str(), 1, "Fax Printer"), 0);
  auto mf = gdi::Metafile::load(out);
  ASSERT_TRUE(mf);
  // 1169 by 826 printer pixels, the height doubled to 1652.
  EXPECT_EQ(mf->frame(), (gdi::Rect{0, 0, 1169 * 2540 / 100, 1652 * 2540 / 100}));
}

TEST_F(EmfTest, CoverPageGoesIntoAPageJobThatLibtiffReads) {
  const int32_t s =
      openWith("Job", {}, {shape(4, {200, 200, 1900, 800}, 0, 1, 0), text("Hello", {200, 900, 1900, 1200})});
  const fs::path emf = root() / "cover.emf";
  ASSERT_EQ(EMFRendering(s, emf.c_str(), 1, "Fax Printer"), 0);
  auto bytes = plat::files::readAll(emf);
  ASSERT_TRUE(bytes);
  const std::string job = (root() / "cover.PGJ").string();
  ASSERT_EQ(CreateIMJob(job.c_str()), 0u);
  uint32_t e = 0;
  HIMJOB j = OpenIMJob(job.c_str(), nullptr, 0, &e);
  ASSERT_NE(j, nullptr);
  const IMPAGEFORMAT f{IMKIND_METAFILE, 0, 826, 1169, 1, 0, 0};
  ASSERT_EQ(OpenIMPage(j, 1), 0u);
  ASSERT_EQ(WriteIMPage(j, 1, bytes->data(), uint32_t(bytes->size()), &f), 0u);
  ASSERT_EQ(WriteIMPage(j, 1, nullptr, 0, nullptr), 0u);
  CloseIMPage(j, 1);
  CloseIMJob(j);

  TIFF* tif = TIFFOpen(job.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  EXPECT_EQ(w, 826u);
  EXPECT_EQ(h, 1169u);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), 1);
  // The black block: 0.1 mm 200 to 800 is rows 78 to 315 at 100 dpi.
  std::vector<uint8_t> row(TIFFScanlineSize(tif));
  uint32_t black = 0;
  for (uint32_t y = 0; y < 200; ++y) {
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), y), 1);
    if (y == 150)
      for (uint32_t x = 100; x < 700; x += 8) {
        uint16_t photometric = 0;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        const bool set = (row[x / 8] >> (7 - x % 8)) & 1;
        black += (photometric == PHOTOMETRIC_MINISWHITE) == set ? 1 : 0;
      }
  }
  TIFFClose(tif);
  EXPECT_GT(black, 60u);
}

}  // namespace
