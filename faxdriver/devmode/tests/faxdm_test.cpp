// The fax DEVMODE: its defaults byte by byte, the merge of applications' records of every
// version, resolutions, paper in pixels and the match against the spooler's forms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "faxdm.h"
#include "plat/bytes.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace faxdrv;
namespace f = plat::devmode;

uint16_t u16(std::span<const uint8_t> r, size_t at) { return plat::loadLe16(r, at); }
uint32_t u32(std::span<const uint8_t> r, size_t at) { return plat::loadLe32(r, at); }

// A null device name makes SetDefaultDevMode use the driver's own printer name, which the first
// test expects as "Tarvex Sorvana Fax". The metric flag picks the default paper, A4 when true and
// Letter when false.
SvFaxDm defaults(bool metric = true) {
  SvFaxDm r;
  SetDefaultDevMode(r, nullptr, metric);
  return r;
}

// Reads UTF-16 units up to a zero or up to 32 units. A name stored without its terminator
// therefore comes back 32 long, which lets a test see a missing terminator.
std::u16string nameAt(std::span<const uint8_t> r, size_t at) {
  std::u16string s;
  for (size_t i = 0; i < 32 && u16(r, at + 2 * i); ++i)
    s.push_back(char16_t(u16(r, at + 2 * i)));
  return s;
}

// An application's record of `publicSize` bytes with `extra` private bytes, fields as given.
std::vector<uint8_t> appRecord(uint16_t publicSize, uint16_t extra, uint32_t fields) {
  // Zero filled, so a name or field a test doesn't set reads as empty or 0. The private part
  // starts at `publicSize`, not at a fixed 220, and the two sizes written into the record add up
  // to the buffer's length.
  std::vector<uint8_t> r(size_t{publicSize} + extra, 0);
  plat::storeLe16(r, dm::kSpecVersion, 0x0320);
  plat::storeLe16(r, dm::kSize, publicSize);
  plat::storeLe16(r, dm::kDriverExtra, extra);
  plat::storeLe32(r, dm::kFields, fields);
  return r;
}

TEST(FaxDevMode, DefaultsByteByByte) {
  const SvFaxDm r = defaults(true);
  EXPECT_EQ(nameAt(r, dm::kDeviceName), u"Tarvex Sorvana Fax");
  // Offsets written as 220 + priv:: lie in the private part, which starts right after the 220
  // public bytes. `width` chooses between a 16-bit and a 32-bit load, so a 2-byte field is
  // compared without its neighbour.
  struct Field {
    size_t at;
    uint32_t value;
    int width;
  } fields[] = {
      {dm::kSpecVersion, 0x0401, 2},
      {dm::kDriverVersion, 0x5000, 2},
      {dm::kSize, 220, 2},
      {dm::kDriverExtra, 240, 2},
      {dm::kFields, 0x00012C03, 4},
      {dm::kOrientation, 1, 2},
      {dm::kPaperSize, 9, 2},
      {dm::kScale, 100, 2},
      {dm::kCopies, 1, 2},
      {dm::kDefaultSource, 15, 2},
      {dm::kPrintQuality, 200, 2},
      {dm::kColor, 1, 2},
      {dm::kDuplex, 1, 2},
      {dm::kYResolution, 200, 2},
      {dm::kTTOption, 3, 2},
      {dm::kCollate, 0, 2},
      {220 + priv::kSignature, 0x4D504C44, 4},
      {220 + priv::kMetric, 1, 4},
      {220 + priv::kOne28, 1, 2},
      {220 + priv::kColorAdjustment, 24, 2},
      {220 + priv::kColorAdjustment + 6, 10000, 2},
      {220 + priv::kColorAdjustment + 14, 10000, 2},
      {220 + priv::kOne220, 1, 4},
      {220 + priv::kOne224, 1, 2},
      {220 + priv::kLineWidth, 1728, 2},
      {220 + priv::kLineMode, 0, 2},
  };
  for (const Field& x : fields)
    EXPECT_EQ(x.width == 2 ? u16(r, x.at) : u32(r, x.at), x.value) << "offset " << x.at;
  // The signature 0x4D504C44 is stored low byte first, 44 4C 50 4D, so it reads as "DLPM" in
  // memory.
  EXPECT_EQ(std::memcmp(r.data() + 220, "DLPM", 4), 0);
  EXPECT_EQ(nameAt(r, dm::kFormName), u"A4");

  const SvFaxDm letter = defaults(false);
  EXPECT_EQ(u16(letter, dm::kPaperSize), 1);
  EXPECT_EQ(nameAt(letter, dm::kFormName), u"Letter");
  // The name field holds 32 units. The long name must be cut to 31 so that the last unit stays
  // zero; without that zero nameAt would return 32.
  SvFaxDm named;
  SetDefaultDevMode(named, u"A printer name longer than thirty-one characters", true);
  EXPECT_EQ(nameAt(named, dm::kDeviceName).size(), 31u);
}

TEST(FaxDevMode, MergingApplicationsRecords) {
  // A version 0x0320 record without a private part: its fields are taken, the sizes and version
  // stay the driver's, and the paper follows the metric flag when it names none.
  {
    // Starts from inch defaults, so Letter is what must survive a record that names no paper.
    // Metric defaults would give A4 in the checks below.
    SvFaxDm t = defaults(false);
    // 188 public bytes are fewer than the driver's 220, so the merge has to cope with a record
    // that ends before the target's last public fields.
    std::vector<uint8_t> in = appRecord(188, 0, f::kDmOrientation | f::kDmPrintQuality);
    plat::storeLe16(in, dm::kOrientation, 3);
    plat::storeLe16(in, dm::kPrintQuality, 400);
    ASSERT_TRUE(ValidateSetDevMode(t, in));
    EXPECT_EQ(u16(t, dm::kSize), 220);
    EXPECT_EQ(u16(t, dm::kDriverExtra), 240);
    EXPECT_EQ(u16(t, dm::kSpecVersion), 0x0401);
    EXPECT_EQ(u16(t, dm::kOrientation), 1) << "orientation 3 becomes portrait";
    EXPECT_EQ(u16(t, dm::kPrintQuality), 400);
    EXPECT_EQ(u16(t, dm::kPaperSize), 1);
    EXPECT_EQ(nameAt(t, dm::kFormName), u"Letter");
    // The record set none of these three bits, so they must come from the target: merging adds to
    // the target's fields and doesn't replace the mask with the application's.
    EXPECT_EQ(u32(t, dm::kFields) & (f::kDmPaperSize | f::kDmFormName | f::kDmColor),
              f::kDmPaperSize | f::kDmFormName | f::kDmColor);
  }
  // A private part without the signature is ignored; one with it replaces all 240 bytes.
  for (bool signed_ : {false, true}) {
    // Line width and line mode are written in both passes, so the signature alone explains the
    // different results. In the signed pass 3456 is kept although the quality is still 200: the
    // merge copies the private width and doesn't work it out again from the resolution.
    SvFaxDm t = defaults();
    std::vector<uint8_t> in = appRecord(220, 240, f::kDmPaperSize);
    plat::storeLe16(in, dm::kPaperSize, kPaperLegal);
    if (signed_)
      plat::storeLe32(in, 220 + priv::kSignature, priv::kSignatureValue);
    plat::storeLe16(in, 220 + priv::kLineWidth, 3456);
    plat::storeLe16(in, 220 + priv::kLineMode, 2);
    ASSERT_TRUE(ValidateSetDevMode(t, in));
    EXPECT_EQ(u16(t, dm::kPaperSize), kPaperLegal);
    EXPECT_EQ(u16(t, 220 + priv::kLineWidth), signed_ ? 3456 : 1728);
    EXPECT_EQ(u16(t, 220 + priv::kLineMode), signed_ ? 2 : 0);
    EXPECT_EQ(u32(t, dm::kFields) & f::kDmFormName, 0u) << "a paper size clears the form name";
  }
  // A form name alone; colour carried over.
  {
    // The target starts with A4 both as size and as name. Naming a form has to drop the paper size
    // bit, or the record would claim A4 and Legal at once. The five units copied need no
    // terminator, as the record is zero filled.
    SvFaxDm t = defaults();
    std::vector<uint8_t> in = appRecord(220, 0, f::kDmFormName | f::kDmColor);
    const char16_t legal[] = u"Legal";
    for (size_t i = 0; i < 5; ++i)
      plat::storeLe16(in, dm::kFormName + 2 * i, legal[i]);
    plat::storeLe16(in, dm::kColor, kColour);
    ASSERT_TRUE(ValidateSetDevMode(t, in));
    EXPECT_EQ(nameAt(t, dm::kFormName), u"Legal");
    EXPECT_EQ(u32(t, dm::kFields) & f::kDmPaperSize, 0u);
    EXPECT_EQ(u16(t, dm::kColor), kColour);
  }
  // Unusable records leave the target as it was.
  const SvFaxDm before = defaults();
  // Three ways to be unusable: 3 bytes can't hold the size fields, the second record promises 220
  // + 240 = 460 bytes but is cut to 300, and the third has a version of 0.
  std::vector<std::vector<uint8_t>> bad = {{1, 2, 3}, appRecord(220, 240, 0)};
  bad[1].resize(300);  // its sizes pass its end
  std::vector<uint8_t> versionZero = appRecord(100, 0, f::kDmOrientation);
  plat::storeLe16(versionZero, dm::kSpecVersion, 0);
  bad.push_back(versionZero);
  for (const auto& in : bad) {
    SvFaxDm t = before;
    EXPECT_FALSE(ValidateSetDevMode(t, in)) << in.size();
    // Comparing the whole record shows that a refused merge writes nothing, not even the fields it
    // could read before it gave up.
    EXPECT_EQ(t, before);
  }
  SvFaxDm t = before;
  // An empty record means no wishes and succeeds without a change, unlike the 3-byte one above.
  EXPECT_TRUE(ValidateSetDevMode(t, {}));
  EXPECT_EQ(t, before);
}

TEST(FaxDevMode, ResolutionsAreBroughtToTheFaxsOwn) {
  // Quality becomes 200 or 400: 300 goes down to 200 and 600 down to 400. At 200 the lines become
  // 100, 200 or 400, so 50 rises to 100 and 500 falls to 400. Quality 400 forces 400 lines, as
  // 400/100 shows. The private line width follows the quality, 1728 at 200 and 3456 at 400.
  struct Case {
    int16_t quality, y;
    int16_t wantQuality, wantY;
    uint16_t lineWidth;
  } cases[] = {
      {300, 200, 200, 200, 1728}, {600, 200, 400, 400, 3456}, {200, 50, 200, 100, 1728},  {200, 300, 200, 200, 1728},
      {200, 500, 200, 400, 1728}, {400, 100, 400, 400, 3456}, {200, 100, 200, 100, 1728},
  };
  for (const Case& c : cases) {
    SvFaxDm r = defaults();
    plat::storeLe16(r, dm::kPrintQuality, uint16_t(c.quality));
    plat::storeLe16(r, dm::kYResolution, uint16_t(c.y));
    ValidateResolutions(r);
    EXPECT_EQ(int16_t(u16(r, dm::kPrintQuality)), c.wantQuality) << c.quality << "/" << c.y;
    EXPECT_EQ(int16_t(u16(r, dm::kYResolution)), c.wantY) << c.quality << "/" << c.y;
    EXPECT_EQ(u16(r, 220 + priv::kLineWidth), c.lineWidth) << c.quality << "/" << c.y;
  }
}

TEST(FaxDevMode, PaperInPixels) {
  // Pixels are tenths of a millimetre times dots per inch over 254, rounded down. A4 at 200 is
  // 2100 * 200 / 254 = 1653 wide and 2970 * 200 / 254 = 2338 long; at 100 lines the length is
  // 1169.
  struct Case {
    uint16_t paper;
    int16_t quality, y;
    int32_t width, height;
  } cases[] = {
      {kPaperLetter, 200, 200, 1700, 2200}, {kPaperLegal, 200, 200, 1700, 2800},
      {kPaperA4, 200, 200, 1653, 2338},     {kPaperLetter, 400, 400, 3400, 4400},
      {kPaperLegal, 400, 400, 3400, 5600},  {kPaperA4, 400, 400, 3307, 4677},
      {kPaperA4, 200, 100, 1653, 1169},     {kPaperLetter, 200, 100, 1700, 1100},
      {kPaperLegal, 200, 100, 1700, 1400},  {7, 200, 200, 1653, 2338},  // any other paper is A4
  };
  for (const Case& c : cases) {
    SvFaxDm r = defaults();
    plat::storeLe16(r, dm::kPaperSize, c.paper);
    plat::storeLe16(r, dm::kPrintQuality, uint16_t(c.quality));
    plat::storeLe16(r, dm::kYResolution, uint16_t(c.y));
    const PixelSize p = ConvertFormInfo2Pixels(r);
    EXPECT_EQ(p.width, c.width) << c.paper << " at " << c.quality << "x" << c.y;
    EXPECT_EQ(p.height, c.height) << c.paper << " at " << c.quality << "x" << c.y;
    // The conversion also stores its result in the record.
    EXPECT_EQ(u32(r, dm::kPelsWidth), uint32_t(c.width));
    EXPECT_EQ(u32(r, dm::kPelsHeight), uint32_t(c.height));
  }
  // Landscape swaps the two resolutions, not the paper's sides: the width is 2100 * 100 / 254 =
  // 826 and the length keeps 2970 * 200 / 254 = 2338.
  SvFaxDm landscape = defaults();
  plat::storeLe16(landscape, dm::kOrientation, 2);
  plat::storeLe16(landscape, dm::kYResolution, 100);
  const PixelSize p = ConvertFormInfo2Pixels(landscape);
  EXPECT_EQ(p.width, 826) << "the width at the 100 lines, the length at the 200 dots";
  EXPECT_EQ(p.height, 2338);
  EXPECT_EQ(GetCurrentFormInfo(landscape).name, u"A4");
  EXPECT_EQ(GetCurrentFormInfo(landscape).paperLength, 2970);
}

TEST(FaxDevMode, TheSpoolersFormsMatchByPaperNameOrSize) {
  // Form sizes are in thousandths of a millimetre and DEVMODE sizes in tenths, a factor of 100:
  // 215900 here is 2159 there. The local `f` hides the namespace alias of the same name inside
  // this lambda.
  auto form = [](const char* name, int32_t w, int32_t l) {
    plat::FormInfo1 f;
    f.flags = plat::kFormBuiltin;
    f.name = name;
    f.size = {w, l};
    f.imageableArea = {0, 0, w, l};
    return f;
  };
  // The order counts. A paper size is matched as a position starting at 1, so Legal is 5 and A4 is
  // 6 here, and of the two forms sized like Letter the first one wins.
  const std::vector<plat::FormInfo1> forms = {form("Letter", 215900, 279400),  form("Letter Small", 215900, 279400),
                                              form("Tabloid", 279400, 431800), form("Ledger", 431800, 279400),
                                              form("Legal", 215900, 355600),   form("A4", 210000, 297000)};
  // A size within 1 mm of Letter.
  SvFaxDm r = defaults();
  plat::storeLe32(r, dm::kFields, f::kDmPaperLength | f::kDmPaperWidth);
  // 2163 is 0.4 mm over Letter's 2159 and 2790 is 0.4 mm under its 2794. A match writes the form's
  // exact size, index and name back into the record.
  plat::storeLe16(r, dm::kPaperWidth, 2163);
  plat::storeLe16(r, dm::kPaperLength, 2790);
  plat::FormInfo1 got;
  ASSERT_TRUE(ValidateDevModeForm(forms, r, &got));
  EXPECT_EQ(got.name, "Letter");
  EXPECT_EQ(u16(r, dm::kPaperSize), 1);
  EXPECT_EQ(u16(r, dm::kPaperWidth), 2159);
  EXPECT_EQ(nameAt(r, dm::kFormName), u"Letter");
  // A size of no form: described, the record unchanged.
  SvFaxDm custom = defaults();
  plat::storeLe32(custom, dm::kFields, f::kDmPaperLength | f::kDmPaperWidth);
  // 100 by 150 mm is far from the listed forms, so the call still succeeds but describes the size
  // itself: 1000 tenths become 100000 thousandths.
  plat::storeLe16(custom, dm::kPaperWidth, 1000);
  plat::storeLe16(custom, dm::kPaperLength, 1500);
  const SvFaxDm before = custom;
  ASSERT_TRUE(ValidateDevModeForm(forms, custom, &got));
  EXPECT_EQ(custom, before);
  EXPECT_EQ(got.size.cx, 100000);
  // By name, case ignored; by paper size index; an index past the forms fails.
  SvFaxDm byName = defaults();
  plat::storeLe32(byName, dm::kFields, f::kDmFormName);
  const char16_t legal[] = u"LEGAL";
  // Six units, so the terminator is copied too and nothing of the old name can follow the new one.
  for (size_t i = 0; i < 6; ++i)
    plat::storeLe16(byName, dm::kFormName + 2 * i, legal[i]);
  ASSERT_TRUE(ValidateDevModeForm(forms, byName, &got));
  EXPECT_EQ(u16(byName, dm::kPaperSize), 5);
  SvFaxDm bySize = defaults();
  plat::storeLe32(bySize, dm::kFields, f::kDmPaperSize);
  plat::storeLe16(bySize, dm::kPaperSize, 6);
  ASSERT_TRUE(ValidateDevModeForm(forms, bySize, &got));
  EXPECT_EQ(got.name, "A4");
  // Position 8 lies past the five forms passed here, and an empty list has no position that could
  // match.
  plat::storeLe16(bySize, dm::kPaperSize, 8);
  EXPECT_FALSE(ValidateDevModeForm(std::vector<plat::FormInfo1>(forms.begin(), forms.begin() + 5), bySize, &got));
  EXPECT_FALSE(ValidateDevModeForm(std::vector<plat::FormInfo1>{}, bySize, &got));
}

class FaxDevModeLocale : public svtest::MachineFixture {};

TEST_F(FaxDevModeLocale, TheMetricFlagFollowsTheUsersMeasure) {
  EXPECT_FALSE(IsMetricCountry()) << "the English (United States) locale measures in inches";
  const std::string ini = (machine().root() / "text.ini").string();
  // The second call has to see this write, so IsMetricCountry may not keep its first answer. An
  // iMeasure of 0 means metric.
  ASSERT_TRUE(plat::WritePrivateProfileString("Text", "iMeasure", "0", ini.c_str()));
  EXPECT_TRUE(IsMetricCountry());
}

}  // namespace
