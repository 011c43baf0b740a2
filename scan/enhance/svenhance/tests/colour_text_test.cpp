// Colour matching against LittleCMS used directly on the same lines, the choice of profiles and
// their failures; text enhancement's parameter record from the registry, the table or Default,
// and its binarised lines, through the factory exports.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "clarivue_params.h"
#include "colour_engine.h"
#include "plat/registry.h"
#include "svenhance.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace enhance;

constexpr char kDevices[] = "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices";

class ColourAndText : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
  }
  // The device's option key in HKLM with its product id.
  void device(const char* key, const std::string& productId) {
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevices) + "\\" + key), 0u);
    ASSERT_EQ(k.writeString("ProductId", productId), 0u);
  }
};

struct TintoraDeleter {
  void operator()(CSTintora* t) const {
    if (t) {
      (void)t->Close();
      DeleteTntrObj(t);
    }
  }
};
using TintoraPtr = std::unique_ptr<CSTintora, TintoraDeleter>;

TintoraPtr openTintora(const char* key) {
  CSTintora* t = nullptr;
  EXPECT_EQ(CreateTntrObj(&t), 1);
  EXPECT_NE(t, nullptr);
  EXPECT_EQ(t->Open(key, "scanner", 0), 0u);
  return TintoraPtr(t);
}

// The lines the tests match: every 17th level of each channel, mixed.
std::vector<uint8_t> testLine(uint32_t pixels) {
  std::vector<uint8_t> line(size_t(pixels) * 3);
  for (uint32_t i = 0; i < pixels; ++i) {
    line[3 * i] = uint8_t(i * 17);
    line[3 * i + 1] = uint8_t(255 - i * 7);
    line[3 * i + 2] = uint8_t(i * 31 + 5);
  }
  return line;
}

// The same match made with LittleCMS directly: the scanner profile into the monitor profile.
std::vector<uint8_t> lcmsMatch(const std::vector<uint8_t>& line, uint32_t monitorId) {
  const auto scanner = colour::findProfile(colour::kScanner, colour::kMaker, colour::fourCc("S40B"), 0, {});
  const auto monitor = colour::findProfile(colour::kMonitor, colour::kAny, monitorId, 0, {});
  EXPECT_TRUE(scanner && monitor);
  const std::vector<uint8_t> a = colour::profileBytes(*scanner), b = colour::profileBytes(*monitor);
  cmsHPROFILE in = cmsOpenProfileFromMem(a.data(), cmsUInt32Number(a.size()));
  cmsHPROFILE out = cmsOpenProfileFromMem(b.data(), cmsUInt32Number(b.size()));
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  std::vector<uint8_t> result(line.size());
  cmsDoTransform(t, line.data(), result.data(), cmsUInt32Number(line.size() / 3));
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return result;
}

TEST_F(ColourAndText, ColourMatchingAgreesWithLcmsWithinOneOn24And48BitLines) {
  device("T1", "QJ-52175B       ");
  TintoraPtr t = openTintora("T1");
  EXPECT_EQ(t->DisposeTransform(), 0u);
  ASSERT_EQ(t->CreateTransform(3, 2, 0), 0u);
  const uint32_t pixels = 40, stride = 120;
  const std::vector<uint8_t> source = testLine(pixels);
  std::vector<uint8_t> line = source;
  ASSERT_EQ(t->MatchLine(line.data(), pixels, stride, 24), 0u);
  const std::vector<uint8_t> direct = lcmsMatch(source, colour::fourCc("Z004"));
  int changed = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    EXPECT_NEAR(line[i], direct[i], 1) << i;
    changed += line[i] != source[i];
  }
  EXPECT_GT(changed, int(line.size()) / 2);  // the profiles differ: the match is not a copy

  // A 48-bit line: the high bytes are matched as the 24-bit line was, the low bytes kept.
  std::vector<uint8_t> wide(size_t(stride) * 2);
  for (size_t i = 0; i < source.size(); ++i) {
    wide[2 * i] = uint8_t(i * 13);
    wide[2 * i + 1] = source[i];
  }
  ASSERT_EQ(t->MatchLine(wide.data(), pixels, stride * 2, 48), 0u);
  for (size_t i = 0; i < source.size(); ++i) {
    EXPECT_NEAR(wide[2 * i + 1], direct[i], 1) << i;
    EXPECT_EQ(wide[2 * i], uint8_t(i * 13)) << i;
  }
}

TEST_F(ColourAndText, ProfilesFollowTheRegistryAndFailWithTheirCodes) {
  device("T1", "QJ-52175B       ");
  {
    // A monitor profile chosen by id and description in HKCU.
    plat::RegKey user;
    ASSERT_EQ(user.create(plat::HKEY_CURRENT_USER, kDevices), 0u);
    ASSERT_EQ(user.writeDword("MonitorProfile", colour::fourCc("sRGB")), 0u);
    ASSERT_EQ(user.writeString("MonitorProfileDesc", "SRGB iec61966-2.1"), 0u);
    TintoraPtr t = openTintora("T1");
    ASSERT_EQ(t->CreateTransform(3, 2, 0), 0u);
    const std::vector<uint8_t> source = testLine(20);
    std::vector<uint8_t> line = source;
    ASSERT_EQ(t->MatchLine(line.data(), 20, 60, 24), 0u);
    const std::vector<uint8_t> direct = lcmsMatch(source, colour::fourCc("sRGB"));
    for (size_t i = 0; i < line.size(); ++i)
      EXPECT_NEAR(line[i], direct[i], 1) << i;
    // A description that no profile has.
    ASSERT_EQ(user.writeString("MonitorProfileDesc", "no such monitor"), 0u);
    EXPECT_EQ(t->CreateTransform(3, 2, 0), 4u);
    ASSERT_EQ(user.writeDword("MonitorProfile", 0), 0u);  // none: 'Z004', any description
  }
  struct Case {
    int32_t output, input;
    uint32_t result;
  } cases[] = {{2, 2, 3}, {-1, 2, 3}, {4, 2, 3}, {0, 3, 3}};
  TintoraPtr t = openTintora("T1");
  for (const Case& c : cases)
    EXPECT_EQ(t->CreateTransform(c.output, c.input, 0), c.result) << c.output << " " << c.input;
  // A scanner profile id that no profile has, from the device's value.
  plat::RegKey k;
  ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevices) + "\\T1"), 0u);
  const uint8_t unknown[4] = {'S', '9', '9', 'X'};
  ASSERT_EQ(plat::RegSetValueEx(k.get(), "Tintora", 0, plat::reg::kBinary, unknown, 4), 0u);
  TintoraPtr other = openTintora("T1");
  EXPECT_EQ(other->CreateTransform(3, 2, 0), 4u);
  // No transform: a line is refused.
  std::vector<uint8_t> line = testLine(4);
  EXPECT_EQ(other->MatchLine(line.data(), 4, 12, 24), 5u);
  // No device key: Open fails.
  CSTintora* none = nullptr;
  ASSERT_EQ(CreateTntrObj(&none), 1);
  EXPECT_EQ(none->Open("NOSUCH", "scanner", 0), 1u);
  DeleteTntrObj(none);
}

struct ClarivueDeleter {
  void operator()(CSClarivue* c) const { DeleteClarvoObj(c); }
};

std::vector<uint8_t> storedRecord(const char* key) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevices) + "\\" + key) != 0)
    return {};
  std::vector<uint8_t> data(128);
  uint32_t type = 0, size = uint32_t(data.size());
  if (plat::RegQueryValueEx(k.get(), "Clarivue", nullptr, &type, data.data(), &size) != 0)
    return {};
  data.resize(size);
  return data;
}

TEST_F(ColourAndText, TheParameterRecordComesFromTheRegistryTheTableOrDefault) {
  struct Case {
    const char* productId;  // the device's "ProductId"; null: none stored
    const char* deviceId;   // StartClarivue's first argument; null: none
    size_t row;             // the row the job gets
    bool written;           // the value Clarivue is stored with that row
  } cases[] = {
      {"QJ-57245C       ", "QJ-57245C       ", 1, true},
      {"QJ-99999Z       ", "QJ-52", 2, true},  // the first row that begins with it
      {"QJ-99999Z       ", "XX-1", 0, false},  // no row: Default, nothing written
      {"QJ-57245C       ", nullptr, 0, true},  // a null id uses Default; the load still wrote row 1
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string key = "K" + std::to_string(n++);
    SCOPED_TRACE(key);
    device(key.c_str(), c.productId);
    CSClarivue* raw = nullptr;
    ASSERT_EQ(CreateClarvoObj(&raw), 1);
    std::unique_ptr<CSClarivue, ClarivueDeleter> cv(raw);
    ASSERT_EQ(cv->StartClarivue(c.deviceId, key.c_str()), 0u);
    const S_CClarivueParam32 got = clarivueParameters(), want = clarivueTableRow(c.row);
    EXPECT_EQ(got.word12, want.word12);
    EXPECT_EQ(got.word10, want.word10);
    EXPECT_FLOAT_EQ(got.word9, want.word9);
    const std::vector<uint8_t> stored = storedRecord(key.c_str());
    EXPECT_EQ(!stored.empty(), c.written);
    if (!stored.empty()) {
      EXPECT_EQ(stored.size(), 80u);
      const size_t row = c.deviceId ? c.row : 1;
      EXPECT_EQ(decodeParameters(stored).word11, clarivueTableRow(row).word11);
    }
  }
  // A stored value wins over the table whatever the product id.
  device("KS", "QJ-57245C       ");
  std::array<uint8_t, 80> mine{};
  S_CClarivueParam32 custom = clarivueTableRow(9);
  custom.word12 = 77;
  encodeParameters(custom, std::span<uint8_t>(mine).first(kParameterRecordSize));
  plat::RegKey k;
  ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevices) + "\\KS"), 0u);
  ASSERT_EQ(plat::RegSetValueEx(k.get(), "Clarivue", 0, plat::reg::kBinary, mine.data(), 80), 0u);
  CSClarivue* raw = nullptr;
  ASSERT_EQ(CreateClarvoObj(&raw), 1);
  std::unique_ptr<CSClarivue, ClarivueDeleter> cv(raw);
  ASSERT_EQ(cv->StartClarivue("QJ-57245C       ", "KS"), 0u);
  EXPECT_EQ(clarivueParameters().word12, 77u);
  // A device key that is not in the registry fails the start.
  CSClarivue* other = nullptr;
  ASSERT_EQ(CreateClarvoObj(&other), 1);
  EXPECT_EQ(other->StartClarivue("QJ-57245C       ", "NOSUCH"), 1u);
  DeleteClarvoObj(other);
}

TEST_F(ColourAndText, ProcessBinarisesGreyLinesIntoPaddedOneBitLines) {
  device("T1", "QJ-52175B       ");
  CSClarivue* raw = nullptr;
  ASSERT_EQ(CreateClarvoObj(&raw), 1);
  std::unique_ptr<CSClarivue, ClarivueDeleter> cv(raw);
  EXPECT_EQ(cv->Process(nullptr, nullptr, 4, 1), 1u);  // no job
  ASSERT_EQ(cv->StartClarivue("QJ-52175B       ", "T1"), 0u);
  const uint32_t width = 40, lines = 8, stride = ((width + 31) / 8) & ~3u;
  std::vector<uint8_t> grey(width * lines, 220), out(stride * lines, 0);
  for (uint32_t y = 0; y < lines; ++y)
    grey[y * width + 10] = grey[y * width + 11] = 20;  // a dark stroke on light paper
  ASSERT_EQ(cv->Process(grey.data(), out.data(), width, lines), 0u);
  for (uint32_t y = 0; y < lines; ++y) {
    EXPECT_EQ(out[y * stride + 1], 0xCF) << y;  // pixels 10 and 11 black, the rest white
    EXPECT_EQ(out[y * stride + 0], 0xFF) << y;
  }
  EXPECT_EQ(cv->EndClarivue(), 0u);
  EXPECT_EQ(cv->Process(grey.data(), out.data(), width, lines), 1u);
}

}  // namespace
