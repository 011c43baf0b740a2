// The settings store: the blocks' round trip, the inverted flag, the check of stored blocks,
// the defaults by locale and the machine defaults of a fresh user.
#include <gtest/gtest.h>

#include <cstring>

#include "plat/bytes.h"
#include "plat/ini.h"
#include "plat/registry.h"
#include "settings.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace scanbar;

constexpr char kData[] = "Software\\Tarvex\\Sorvana4\\Toolbar\\Data";
constexpr char kPrefs[] = "Software\\Tarvex\\Sorvana4\\Toolbar\\Preferences";

class Settings : public svtest::MachineFixture {
 protected:
  static std::vector<uint8_t> stored(const char* name) {
    plat::RegKey k;
    EXPECT_EQ(k.open(plat::HKEY_CURRENT_USER, kData), 0u);
    return k.readBinary(name).value_or(std::vector<uint8_t>{});
  }
  static void store(const char* name, const std::vector<uint8_t>& bytes) {
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_CURRENT_USER, kData), 0u);
    ASSERT_EQ(k.writeBinary(name, bytes), 0u);
  }
  static void setMeasure(const char* value) {
    ASSERT_TRUE(plat::WritePrivateProfileString("Text", "iMeasure", value,
                                                (plat::Machine::current().root() / "text.ini").c_str()));
  }
};

TEST_F(Settings, BlocksRoundTripByteForByteWithTheOwnSettingsFlagStoredInverted) {
  ToolbarSettings first;
  ASSERT_EQ(first.Load(), 1);
  DestinationBlock& photo = first.blocks[kPhotoBlock];
  photo.setText(block::kFolder, block::kTextSize, "C:\\Scans\\");
  photo.setU32(block::kNextNumber, 9999);
  photo.setU32(block::kHiddenFlag1116, 0x5A);
  first.blocks[kFirstCustomBlock + 1].setText(block::kButtonName, block::kButtonNameSize, "Archive");
  first.blocks[kTextBlock].setU32(block::kOwnSettings, 0);
  ASSERT_EQ(first.Save(), 1);

  // In the registry: 2,672 bytes each, offset 12 holding 0 for "on" and 1 for "off".
  const std::vector<uint8_t> photoBytes = stored("PhotoData");
  ASSERT_EQ(photoBytes.size(), block::kSize);
  EXPECT_EQ(plat::loadLe32(photoBytes, block::kOwnSettings), 0u);
  EXPECT_EQ(plat::loadLe32(stored("TextData"), block::kOwnSettings), 1u);
  EXPECT_EQ(plat::loadLe32(photoBytes, block::kId), 5u);

  ToolbarSettings second;
  ASSERT_EQ(second.Load(), 1);
  for (int i = 0; i < kBlockCount; ++i)
    EXPECT_EQ(second.blocks[i], first.blocks[i]) << "block " << i;
  // Saved again unchanged, the registry holds the same bytes.
  ASSERT_EQ(second.Save(), 1);
  EXPECT_EQ(stored("PhotoData"), photoBytes);
}

// A stored block that is not sound is never used: the block's defaults stand in for it.
TEST_F(Settings, ABadStoredBlockIsReplacedByItsDefaults) {
  ToolbarSettings fresh;
  ASSERT_EQ(fresh.Load(), 1);
  ASSERT_EQ(fresh.Save(), 1);
  const std::vector<uint8_t> good = stored("SaveData");
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  const Case cases[] = {
      {"too short", [](auto& b) { b.resize(100); }},
      {"too long", [](auto& b) { b.resize(block::kSize + 4); }},
      {"another id", [](auto& b) { plat::storeLe32(b, block::kId, 4); }},
      {"file format 3", [](auto& b) { plat::storeLe32(b, block::kFileFormat, 3); }},
      {"resolution 7", [](auto& b) { plat::storeLe32(b, block::kResolution, 7); }},
      {"image type 3", [](auto& b) { plat::storeLe32(b, block::kImageType, 3); }},
      {"paper 10", [](auto& b) { plat::storeLe32(b, block::kPaper, 10); }},
      {"next number 10000", [](auto& b) { plat::storeLe32(b, block::kNextNumber, 10000); }},
      {"folder without its end", [](auto& b) { std::memset(b.data() + block::kFolder, 'A', block::kTextSize); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    plat::storeLe32(bad, block::kNextNumber, 17);  // a mark that the defaults do not have
    c.spoil(bad);
    store("SaveData", bad);
    ToolbarSettings s;
    ASSERT_EQ(s.Load(), 1);
    EXPECT_EQ(s.blocks[kSaveBlock], s.defaultBlock(kSaveBlock));
  }
  std::vector<uint8_t> marked = good;
  plat::storeLe32(marked, block::kNextNumber, 17);
  store("SaveData", marked);
  ToolbarSettings s;
  ASSERT_EQ(s.Load(), 1);
  EXPECT_EQ(s.blocks[kSaveBlock].u32(block::kNextNumber), 17u);
}

TEST_F(Settings, AFreshUserGetsTheLocalesPaperAndTheMachinesDefaults) {
  {
    plat::RegKey machine;
    ASSERT_EQ(machine.create(plat::HKEY_LOCAL_MACHINE, kPrefs), 0u);
    ASSERT_EQ(machine.writeString("DataSource", "SvScan-Twain"), 0u);
    ASSERT_EQ(machine.writeString("ScanTextPath", "C:\\OCR\\ocr.exe"), 0u);
    plat::RegKey device;
    ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\Y0001"), 0u);
    ASSERT_EQ(device.writeString("ScanDriver", "WIA-SvScan"), 0u);
    ASSERT_EQ(device.writeDword("SourceEquipment", 0x03), 0u);  // a document feeder
  }
  struct Locale {
    const char* measure;
    uint32_t paper, units, width, height;
  };
  for (const Locale& l : {Locale{"1", 3, 1, 8500, 11000}, Locale{"0", 0, 0, 8267, 11692}}) {
    SCOPED_TRACE(l.measure);
    setMeasure(l.measure);
    ToolbarSettings s;
    ASSERT_EQ(s.Load(), 1);
    const DestinationBlock& b = s.blocks[kEmailBlock];
    EXPECT_EQ(b.u32(block::kPaper), l.paper);
    EXPECT_EQ(b.u32(block::kUnits), l.units);
    EXPECT_EQ(b.u32(block::kWidth), l.width);
    EXPECT_EQ(b.u32(block::kCustomHeight), l.height);
    EXPECT_EQ(b.u32(block::kFileFormat), 1u);
    EXPECT_EQ(s.dataSource, "SvScan-Twain");
    EXPECT_EQ(s.blocks[kTextBlock].text(block::kProgram, block::kTextSize), "C:\\OCR\\ocr.exe");
    EXPECT_EQ(s.ScanFrom, 1);
    EXPECT_EQ(s.PushButtonAction, 5);
    EXPECT_EQ(s.X, 64);
    EXPECT_EQ(s.Y, 48);
    EXPECT_EQ(s.blocks[kDesktopBlock].u32(block::kId), 100u);
  }
}

TEST_F(Settings, ClearingTheRegistryRemovesTheMachineTreeAndLeavesTheUsers) {
  {
    plat::RegKey machine;
    ASSERT_EQ(machine.create(plat::HKEY_LOCAL_MACHINE, std::string(kPrefs) + "\\Deeper"), 0u);
    ToolbarSettings s;
    ASSERT_EQ(s.Load(), 1);
    ASSERT_EQ(s.Save(), 1);
  }
  ToolbarSettings s;
  EXPECT_NE(s.ClearToolbarRegistry(), 0);
  plat::RegKey k;
  EXPECT_NE(k.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Toolbar"), 0u);
  EXPECT_EQ(k.open(plat::HKEY_CURRENT_USER, kData), 0u);
}

}  // namespace
