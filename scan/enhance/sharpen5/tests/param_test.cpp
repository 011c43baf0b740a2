// adv_usm_param: finding a parameter set, its checks, the curve and gain table it builds, and
// writing values back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sharpen5.h"
#include "svtest/adv_database_writer.h"

namespace {

using namespace svtest::advdb;

constexpr uint32_t kType = 0x5345;

// adv_usm_param reads just xResolution from the description, so the other fields are merely
// plausible values.
AdvBandDescriptor bandAt(uint32_t dpi) {
  return AdvBandDescriptor{.width = 8,
                           .stride = 8,
                           .lines = 8,
                           .xResolution = dpi,
                           .yResolution = dpi,
                           .channels = 1,
                           .bitsPerSample = 8,
                           .bandFlags = 3,
                           .reserved = 0};
}

// The parameters are kept on the heap because the gain table alone takes 3061 x 4 = 12244 bytes.
struct Read {
  int32_t code;
  std::unique_ptr<AdvParameters> p;
};

AdvSelection selection(uint8_t kind, uint8_t subA = 0, uint8_t subB = 0, uint16_t code = 0, uint16_t flag = 0,
                       uint16_t extra = 0) {
  return AdvSelection{kind, subA, subB, 0, code, flag, extra};
}

// The structure is filled with 0xCD before the read, so a field that the call leaves unset shows
// up as a wrong value and does not pass for a zero.
Read readSet(std::vector<uint8_t>& db, uint32_t dpi, AdvSelection sel = {}, std::string_view name = "Photo") {
  auto p = std::make_unique<AdvParameters>();
  std::memset(p.get(), 0xCD, sizeof(AdvParameters));
  const auto key = entryName(name);
  const AdvBandDescriptor band = bandAt(dpi);
  const int32_t code = adv_usm_param(p.get(), &band, &sel, key.data(), db.data(), kType, 1);
  return {code, std::move(p)};
}

// Sets are tried in order and the first limit at or above the resolution wins: 300 takes the first
// set, 400 passes it and takes the one for 600. 1200 exceeds both, and having no matching set is
// reported as ADV_BAD_RECORD. The tag comes from the entry, so it is the same for both sets.
TEST(AdvUsmParam, TakesTheFirstSetWhoseResolutionLimitCoversTheBand) {
  SetSpec low, high;
  low.resolutionLimit = 300, low.amount = 10;
  high.resolutionLimit = 600, high.amount = 20;
  auto db = database(kType, {{.name = "Photo", .tag = 0xABCD, .sets = {low, high}}});
  const struct {
    uint32_t dpi;
    int32_t code;
    uint16_t amount;
  } cases[] = {{300, 0, 10}, {400, 0, 20}, {1200, ADV_BAD_RECORD, 0}};
  for (const auto& c : cases) {
    const Read r = readSet(db, c.dpi);
    ASSERT_EQ(r.code, c.code) << c.dpi;
    if (c.code == 0) {
      EXPECT_EQ(r.p->sharpening.amount, c.amount) << c.dpi;
      EXPECT_EQ(r.p->entryTag, 0xABCDu);
    }
  }
}

TEST(AdvUsmParam, MatchesTheSelectionKeys) {
  SetSpec anySub;  // kind 0: subA and subB are not compared
  // The first case selects subA 1 and subB 0, which differ from both values here, and must still
  // match.
  anySub.subA = 2, anySub.subB = 1, anySub.amount = 1;
  SetSpec swapped;  // kind 1: byte 1 against subB, byte 2 against subA
  swapped.kind = 1, swapped.subB = 0, swapped.subA = 1, swapped.amount = 2;
  SetSpec coded;
  // The code matches when its masked bits equal codeValue: 0x1234 & 0xF000 = 0x1000 fits, 0x2234
  // gives 0x2000 and does not. Flag and extra must be equal as well; the last two cases change one
  // of them each.
  coded.kind = 1, coded.subB = 1, coded.subA = 2, coded.codeMask = 0xF000, coded.codeValue = 0x1000;
  coded.flag = 1, coded.extra = 9, coded.amount = 3;
  auto db = database(kType, {{.name = "Photo", .sets = {anySub, swapped, coded}}});
  const struct {
    const char* what;
    AdvSelection sel;
    int32_t code;
    uint16_t amount;
  } cases[] = {
      {"kind 0, whatever the subs", selection(0, 1, 0, 0xF123), 0, 1},
      {"kind 1, subA 1 and subB 0", selection(1, 1, 0), 0, 2},
      {"kind 1, the pair the other way round", selection(1, 0, 1), ADV_BAD_RECORD, 0},
      {"code under the mask", selection(1, 2, 1, 0x1234, 1, 9), 0, 3},
      {"code off the mask", selection(1, 2, 1, 0x2234, 1, 9), ADV_BAD_RECORD, 0},
      {"flag differs", selection(1, 2, 1, 0x1234, 0, 9), ADV_BAD_RECORD, 0},
      {"extra differs", selection(1, 2, 1, 0x1234, 1, 8), ADV_BAD_RECORD, 0},
  };
  for (const auto& c : cases) {
    const Read r = readSet(db, 300, c.sel);
    ASSERT_EQ(r.code, c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(r.p->sharpening.amount, c.amount) << c.what;
    }
  }
}

TEST(AdvUsmParam, BuildsTheCurveAndTheGainTable) {
  auto db = database(kType, {{.name = "Photo"}});  // points (0,1) (.25,.5) (.5,.25) (.75,.1) (1,0)
  const Read r = readSet(db, 300);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.p->smoothing.enable, 1u);
  // Compared exactly, so the expected value is formed by the same product of the stored tenths and
  // 0.1; the control point uses hundredths in the same way.
  EXPECT_EQ(r.p->smoothing.radius, 15 * 0.1);
  EXPECT_EQ(r.p->smoothing.points[1].x, 25 * 0.01);
  EXPECT_EQ(r.p->smoothing.curve[0], 100);
  EXPECT_EQ(r.p->smoothing.curve[765], 0);
  // x = 1/3 lies on the second segment: 0.5 - 0.25 x (1/3 - 0.25) / 0.25 = 0.41666.
  EXPECT_EQ(r.p->smoothing.curve[255], 41);
  // Below low the gain rises from -smoothAmount to 0, between low and high from 0 to amount, and
  // it stays at amount from high on. Fractions are dropped towards zero: index 29 gives -100 x 1 /
  // 30 = -3.3, stored as -3, and index 59 gives 100 x 29 / 30 = 96.7, stored as 96.
  const int32_t* g = r.p->sharpening.gainTable;  // low 30, high 60, amount 100, smoothAmount 100
  EXPECT_EQ(g[0], -100);
  EXPECT_EQ(g[15], -50);
  EXPECT_EQ(g[29], -3);
  EXPECT_EQ(g[30], 0);
  EXPECT_EQ(g[45], 50);
  EXPECT_EQ(g[59], 96);
  EXPECT_EQ(g[60], 100);
  EXPECT_EQ(g[3060], 100);
  // Without a low threshold there is no smoothing part; with equal thresholds no ramp.
  SetSpec flat;
  flat.lowThreshold = 0, flat.highThreshold = 0, flat.amount = 250;
  auto db2 = database(kType, {{.name = "Photo", .sets = {flat}}});
  const Read r2 = readSet(db2, 300);
  ASSERT_EQ(r2.code, 0);
  // Index 0 has already reached the high threshold of 0, so the full amount applies from the first
  // entry.
  EXPECT_EQ(r2.p->sharpening.gainTable[0], 250);
}

// Values just past each limit are refused and the limits themselves accepted. Radii are in tenths
// and control values in hundredths, so 14 is 1.4 and 101 is 1.01. The lowThreshold case raises
// highThreshold along with it, so that the order of the two is not what fails.
TEST(AdvUsmParam, RejectsValuesOutOfRange) {
  struct Case {
    const char* what;
    void (*edit)(SetSpec&);
    int32_t code;
  } cases[] = {
      {"smoothing radius 1.4", [](SetSpec& s) { s.smoothRadius = 14; }, ADV_BAD_RECORD},
      {"sharpening radius 16.1", [](SetSpec& s) { s.sharpenRadius = 161; }, ADV_BAD_RECORD},
      {"radii 1.5 and 16", [](SetSpec& s) { s.smoothRadius = 15, s.sharpenRadius = 160; }, 0},
      {"a control value above 1", [](SetSpec& s) { s.y[2] = 101; }, ADV_BAD_RECORD},
      {"smoothAmount 101", [](SetSpec& s) { s.smoothAmount = 101; }, ADV_BAD_RECORD},
      {"amount 401", [](SetSpec& s) { s.amount = 401; }, ADV_BAD_RECORD},
      {"lowThreshold 766", [](SetSpec& s) { s.lowThreshold = 766, s.highThreshold = 766; }, ADV_BAD_RECORD},
      {"highThreshold below low", [](SetSpec& s) { s.lowThreshold = 40, s.highThreshold = 39; }, ADV_BAD_RECORD},
      {"the largest values",
       [](SetSpec& s) { s.smoothAmount = 100, s.amount = 400, s.lowThreshold = s.highThreshold = 765; }, 0},
  };
  for (const Case& c : cases) {
    // A fresh set for each case, so that edits do not add up.
    SetSpec s;
    c.edit(s);
    auto db = database(kType, {{.name = "Photo", .sets = {s}}});
    EXPECT_EQ(readSet(db, 300).code, c.code) << c.what;
  }
}

// Each row changes one byte of a good database, roughly in the order of the lookup: container,
// type, section, entry, record. The wanted entry is the second, so the search must pass one that
// does not match. The last row damages that other entry's record and must still succeed, because
// the link is followed for the matching entry alone.
TEST(AdvUsmParam, ReportsWhereTheLookupFails) {
  Layout l;
  const auto good = database(kType, {{.name = "Other"}, {.name = "Photo"}}, &l);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    int32_t code;
  } cases[] = {
      {"container magic", 0, 'X', ADV_BAD_CONTAINER},
      {"container version", 9, 0x02, ADV_BAD_CONTAINER},
      {"database type", 12, 0x44, ADV_TYPE_DIFFERS},
      {"section kind", 32, 0x01, ADV_NO_SECTION},
      {"section instance", 36, 0x01, ADV_NO_SECTION},
      {"section magic", l.section + 3, 'b', ADV_SECTION_MAGIC},
      {"section version", l.section + 8, 0x01, ADV_NO_SECTION},
      {"section link", l.section + 12, 0x02, ADV_SECTION_LINK},
      {"entry name", l.entries[1] + 1, 'H', ADV_NO_ENTRY},
      {"entry instance", l.entries[1] + 20, 0x01, ADV_NO_ENTRY},
      {"record link", l.records[1] + 12, 0x07, ADV_RECORD_LINK},
      {"record magic", l.records[1] + 1, 'u', ADV_BAD_RECORD},
      {"record version", l.records[1] + 8, 0x03, ADV_BAD_RECORD},
      {"the other entry's record is not read", l.records[0] + 1, 'u', 0},
  };
  for (const Case& c : cases) {
    auto db = good;
    db[c.offset] = c.value;
    EXPECT_EQ(readSet(db, 300).code, c.code) << c.what;
  }
  auto p = std::make_unique<AdvParameters>();
  const AdvBandDescriptor band = bandAt(300);
  const AdvSelection sel{};
  const auto key = entryName("Photo");
  EXPECT_EQ(adv_usm_param(p.get(), &band, &sel, key.data(), nullptr, kType, 1), ADV_NO_DATABASE);
}

TEST(AdvUsmParam, WritesValuesBackIntoTheSet) {
  Layout l;
  auto db = database(kType, {{.name = "Photo", .tag = 1}}, &l);
  // Writing stores the values of the whole structure, so it is filled from the set first and then
  // edited; fields left alone go back as they were read.
  Read r = readSet(db, 300);
  ASSERT_EQ(r.code, 0);
  AdvParameters& p = *r.p;
  // The low byte of 0x100 is 0, so the stage ends up switched off in the stored set.
  p.smoothing.enable = 0x100;  // only the low byte is stored
  p.smoothing.radius = 2.5;
  p.smoothing.points[1].x = 0.29;  // 28.999... truncates to 28
  p.sharpening.radius = 16;
  p.sharpening.amount = 333;
  p.entryTag = 0xFEEDF00D;
  const AdvBandDescriptor band = bandAt(300);
  const AdvSelection sel{};
  const auto key = entryName("Photo");
  // Direction 0 writes into db in place and checks none of the values.
  ASSERT_EQ(adv_usm_param(&p, &band, &sel, key.data(), db.data(), kType, 0), 0);
  // The first set starts 48 bytes into the record; the offsets below count from there. Radii are
  // stored in tenths, so 2.5 becomes 25 and 16 becomes 160.
  const size_t set = l.records[0] + 48;
  EXPECT_EQ(db[set + 16], 0);
  EXPECT_EQ(db[set + 17], 25);
  EXPECT_EQ(db[set + 19], 28);
  EXPECT_EQ(db[set + 33], 160);
  EXPECT_EQ(plat::loadLe16(&db[set + 38]), 333);
  // The tag belongs to the entry and not to the set, so a write changes it for all sets of that
  // name.
  EXPECT_EQ(plat::loadLe32(&db[l.entries[0] + 16]), 0xFEEDF00Du);
  // Reading back runs the range checks that the write leaves out, and shows that both directions
  // find the same set.
  const Read back = readSet(db, 300);
  ASSERT_EQ(back.code, 0);
  EXPECT_EQ(back.p->sharpening.amount, 333);
  EXPECT_EQ(back.p->entryTag, 0xFEEDF00Du);
}

}  // namespace
