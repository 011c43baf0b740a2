// The enhancement client over the built enhancement library: the switches from HKLM and HKCU,
// the geometry the device scans at, the band height and the stages it turns off.
#include <gtest/gtest.h>

#include <string>

#include "enhancement_client.h"
#include "plat/registry.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace qxkawud;

constexpr char kKey[] = "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\E1";

class Client : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, kKey), 0u);
    ASSERT_EQ(k.writeString("ProductId", "QJ-52175B       "), 0u);
    for (const char* name : {"TextEnhance", "Descreen", "ColorMatch", "UnsharpMask", "HiDefinitionMode"})
      ASSERT_EQ(k.writeDword(name, 1), 0u);
    ASSERT_EQ(k.writeDword("G8Speed", 7), 0u);
    ASSERT_EQ(k.writeDword("C24Speed", 9), 0u);
  }

  static ScanRequest request(uint16_t dpi, uint8_t depth, uint16_t width, uint16_t height, uint32_t actual) {
    ScanRequest q;
    q.scanXResolution = q.scanYResolution = actual;
    q.block.resolutionX = q.block.resolutionY = dpi;
    q.block.width = width;
    q.block.height = height;
    q.block.depth = depth;
    q.block.dataType = depth == 1 ? kBinary : depth == 24 ? kColour : kGrey;
    return q;
  }
};

TEST_F(Client, GeometryBandsAndStagesFollowTheRequest) {
  struct Case {
    const char* what;
    uint16_t dpi;
    uint8_t depth;
    uint32_t actual;
    uint32_t scanBits, scanDataType, scanResolution, bandLines, speed;
    bool text, descreen, colour, sharpen;
  } cases[] = {
      // Text enhancement scans 8-bit grey (the unsharp mask's condition holds until a band is
      // binarised) in bands of exactly 64 lines.
      {"1-bit with text", 200, 1, 200, 8, kGrey, 200, 64, 7, true, false, false, true},
      // Descreen scans 100 dpi at 300 and 200 or 400 dpi at 600; the budget's bands, rounded up to
      // multiples of 8 lines.
      {"colour 100 dpi", 100, 24, 100, 24, kColour, 300, 40, 0, false, true, true, true},
      {"colour 400 dpi", 400, 24, 600, 24, kColour, 600, 48, 0, false, true, true, true},
      // The speed is read at 200 dpi only; above 600 dpi there is no descreen.
      {"colour 200 dpi", 200, 24, 200, 24, kColour, 600, 48, 9, false, true, true, true},
      {"grey 1200 dpi", 1200, 8, 1200, 8, kGrey, 1200, 64, 0, false, false, false, true},
      // A preview (50 dpi) has no descreen, unsharp mask or high definition.
      {"preview", 50, 24, 100, 24, kColour, 100, 56, 0, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScanRequest q = request(c.dpi, c.depth, uint16_t(c.dpi * 8), uint16_t(c.dpi * 11), c.actual);
    EnhancementClient client("QJ-52175B", "E1", q);
    ASSERT_EQ(client.Setup("dev", c.dpi == 50), 0);
    EXPECT_EQ(client.ScanBitsPerPixel(), c.scanBits);
    EXPECT_EQ(client.ScanDataType(), c.scanDataType);
    EXPECT_EQ(client.ScanXResolution(), c.scanResolution);
    EXPECT_EQ(client.ScanSpeed(), c.speed);
    EXPECT_EQ(client.HiDefinitionRequested(), c.depth == 24 && c.dpi != 50 ? 1u : 0u);
    const uint32_t out = client.OutputBytesPerLine();
    const uint32_t band = client.ChooseBandLines(std::max<uint32_t>(out * 75, 65535));
    EXPECT_EQ(band, c.bandLines);
    EXPECT_EQ(client.TextEnhanceActive(), c.text);
    EXPECT_EQ(client.DescreenActive(), c.descreen);
    EXPECT_EQ(client.ColorMatchActive(), c.colour);
    EXPECT_EQ(client.UnsharpMaskActive(), c.sharpen);
  }
}

TEST_F(Client, SwitchesAreOnOnlyAtOneAndTheUserOverridesTheMachine) {
  plat::RegKey machine, user;
  ASSERT_EQ(machine.create(plat::HKEY_LOCAL_MACHINE, kKey), 0u);
  ASSERT_EQ(machine.writeDword("Descreen", 2), 0u);            // only 1 switches on
  ASSERT_EQ(machine.writeString("UnsharpMask", "empty"), 0u);  // the text "empty" is 0
  ASSERT_EQ(user.create(plat::HKEY_CURRENT_USER, kKey), 0u);
  ASSERT_EQ(user.writeDword("ColorMatch", 0), 0u);
  const ScanRequest q = request(150, 24, 1200, 1650, 150);
  EnhancementClient client("QJ-52175B", "E1", q);
  ASSERT_EQ(client.Setup("dev", false), 0);
  EXPECT_FALSE(client.DescreenActive());
  EXPECT_FALSE(client.UnsharpMaskActive());
  EXPECT_FALSE(client.ColorMatchActive());
  EXPECT_EQ(client.HiDefinitionRequested(), 1u);
  // Without the device's key in HKLM the set-up fails.
  EnhancementClient missing("QJ-52175B", "NOSUCH", q);
  EXPECT_EQ(missing.Setup("dev", false), 1);
}

}  // namespace
