// The options record in the registry: every value at its width, the two groups and what each
// reads and writes, a round trip byte for byte, and values that do not fit their field.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "plat/ui_model.h"
#include "svtest/machine_fixture.h"
#include "viewer/viewer_options.h"

namespace {

using namespace viewer;

// Gives the tests raw access to the registry key, so they can check stored bytes without going
// through the code under test.
class ViewerOptionsTest : public svtest::MachineFixture {
 protected:
  // Every value under the root: name to (type, bytes).
  std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>> stored() {
    // A root key that does not open gives an empty map, not a failure, so a test that expects
    // values has to check for them itself.
    std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>> out;
    plat::RegKey key;
    if (key.open(plat::HKEY_CURRENT_USER, kViewerRegistryRoot) != 0)
      return out;
    for (const std::string& name : key.valueNames()) {
      uint32_t type = 0, size = 0;
      // The first query passes no buffer and only learns the size; the second fetches the bytes
      // into a vector of that size.
      EXPECT_EQ(plat::RegQueryValueEx(key.get(), name.c_str(), nullptr, &type, nullptr, &size), 0);
      std::vector<uint8_t> bytes(size);
      EXPECT_EQ(plat::RegQueryValueEx(key.get(), name.c_str(), nullptr, &type, bytes.data(), &size), 0);
      out[name] = {type, bytes};
    }
    return out;
  }
  // The ASSERT lines leave only this helper when they fail. The calling test is marked as failed
  // but runs on.
  void put(const char* name, uint32_t type, std::vector<uint8_t> bytes) {
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_CURRENT_USER, kViewerRegistryRoot), 0u);
    ASSERT_EQ(plat::RegSetValueEx(key.get(), name, 0, type, bytes.data(), uint32_t(bytes.size())), 0u);
  }
};

TEST_F(ViewerOptionsTest, AFreshUserHasTheDefaults) {
  // The screen is set before the defaults are made because HiliteImageFiles depends on its colour
  // depth: 0 at 8 bits per pixel here, 2 at 16 bits further down.
  plat::ui::setScreen({1024, 768, 8});
  ViewerOptions o;
  SetDefaultOptions(o);
  EXPECT_FALSE(LoadOptions(o, kViewerRegistryRoot));  // no key: the defaults stand
  EXPECT_EQ(o.SSDelayMS, 5000u);
  EXPECT_EQ(o.ThumbSize, (std::array<uint32_t, 2>{70, 50}));
  EXPECT_EQ(o.ViewerBGColor, 0x00C0C0C0u);
  EXPECT_EQ(o.GammaValue, 1.2);
  EXPECT_EQ(o.RenameSepChar, '_');
  EXPECT_EQ(o.DisableBrowser, 1);
  EXPECT_EQ(o.ViewerZoomMode, 3u);
  EXPECT_EQ(o.ViewerTBStyle, 2);
  EXPECT_EQ(o.HiliteImageFiles, 0u);
  EXPECT_EQ(o.PrintSetup.dotsPerInch, 300);
  plat::ui::setScreen({1024, 768, 16});
  SetDefaultOptions(o);
  EXPECT_EQ(o.HiliteImageFiles, 2u);
}

TEST_F(ViewerOptionsTest, EachGroupWritesItsValuesAtTheirWidths) {
  ViewerOptions o;
  SetDefaultOptions(o);
  // With RememberDir at 0, StoreViewState leaves LastFolder out, which is why the loop below
  // treats that one name as not written.
  o.RememberDir = 0;
  ASSERT_TRUE(StoreOptions(o, kViewerRegistryRoot));
  ASSERT_TRUE(StoreViewState(o, kViewerRegistryRoot));
  auto values = stored();
  size_t expected = 0;
  for (const OptionField& f : OptionFields()) {
    const bool written = f.group != Group::None && std::string_view(f.name) != "LastFolder";
    // Checked with count, since operator[] on the map would insert a missing name and hide the
    // failure.
    ASSERT_EQ(values.count(f.name), written ? 1u : 0u) << f.name;
    if (!written)
      continue;
    ++expected;
    const auto& [type, bytes] = values[f.name];
    if (f.kind == OptionField::Kind::kText) {
      EXPECT_EQ(type, plat::reg::kSz) << f.name;
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(bytes.back(), 0) << f.name;
    } else {
      EXPECT_EQ(type, plat::reg::kBinary) << f.name;
      EXPECT_EQ(bytes.size(), f.width) << f.name;
    }
  }
  // Catches values under the key that no entry of OptionFields accounts for.
  EXPECT_EQ(values.size(), expected);
  EXPECT_EQ(values["DisableFileOps "].second, std::vector<uint8_t>{0});  // the trailing blank
  // Numbers lie low byte first: 0x00C0C0C0 becomes 192, 192, 192, 0.
  EXPECT_EQ(values["ViewerBGColor"].second, (std::vector<uint8_t>{192, 192, 192, 0}));
  // The bytes of the double 1.2, which is 0x3FF3333333333333, again low byte first.
  EXPECT_EQ(values["GammaValue"].second, (std::vector<uint8_t>{0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xF3, 0x3F}));
  EXPECT_EQ(values["ThumbSize"].second, (std::vector<uint8_t>{70, 0, 0, 0, 50, 0, 0, 0}));
  EXPECT_EQ(values["ShowColumns"].second, (std::vector<uint8_t>{1, 1, 0, 0, 1, 1, 0}));
  const std::vector<uint8_t> print = values["PrintSetup"].second;
  ASSERT_EQ(print.size(), 48u);
  // The last four bytes of this stretch, 0x2C 0x01 0 0, are 0x012C = 300, the default dotsPerInch.
  EXPECT_EQ(std::vector<uint8_t>(print.begin() + 16, print.begin() + 28),
            (std::vector<uint8_t>{1, 1, 1, 0, 1, 1, 1, 0, 0x2C, 0x01, 0, 0}));
}

TEST_F(ViewerOptionsTest, ChangedOptionsComeBackByteForByte) {
  ViewerOptions o;
  SetDefaultOptions(o);
  // Every field changed from its default, through its own bytes.
  uint8_t seed = 1;
  for (const OptionField& f : OptionFields()) {
    // Encoding first gives a vector of the field's own width, so the loop below can fill it
    // without knowing the type. Text gets a short terminated string instead.
    std::vector<uint8_t> bytes = EncodeOption(o, f);
    if (f.kind == OptionField::Kind::kText)
      bytes = {'x', uint8_t('a' + seed % 26), 0};
    else
      for (uint8_t& b : bytes)
        b = seed++;
    DecodeOption(o, f, bytes);
  }
  // The loop above gave RememberDir an arbitrary byte. It is set to 1 so that LastFolder is stored
  // and can be compared after loading.
  o.RememberDir = 1;
  ASSERT_TRUE(StoreOptions(o, kViewerRegistryRoot));
  ASSERT_TRUE(StoreViewState(o, kViewerRegistryRoot));
  const auto first = stored();

  ViewerOptions back;
  SetDefaultOptions(back);
  ASSERT_TRUE(LoadOptions(back, kViewerRegistryRoot));
  ASSERT_TRUE(LoadViewState(back, kViewerRegistryRoot));
  for (const OptionField& f : OptionFields()) {
    // Fields of these two groups are not loaded, so after the round trip they must still hold
    // their defaults and not the changed bytes.
    const bool neverRead = f.group == Group::None || f.group == Group::SWriteOnly;
    ViewerOptions defaults;
    SetDefaultOptions(defaults);
    EXPECT_EQ(EncodeOption(back, f), EncodeOption(neverRead ? defaults : o, f)) << f.name;
  }
  // Written again, the registry holds the same bytes.
  back.FullScreenMode = o.FullScreenMode;
  // A field that is written but not read back has to be copied from o by hand, or the second store
  // would write its default and differ from the first.
  back.TopDownBitmaps = o.TopDownBitmaps;
  ASSERT_TRUE(StoreOptions(back, kViewerRegistryRoot));
  ASSERT_TRUE(StoreViewState(back, kViewerRegistryRoot));
  EXPECT_EQ(stored(), first);
}

TEST_F(ViewerOptionsTest, ValuesThatDoNotFitTheirFieldLeaveIt) {
  put("SSDelayMS", plat::reg::kBinary, {1, 2, 3, 4, 5});                 // longer than its 4 bytes
  put("Dither8", plat::reg::kDword, {7});                                // shorter: over the default's bytes
  put("ViewerBGImage", plat::reg::kSz, std::vector<uint8_t>(400, 'q'));  // longer than 260
  // Exactly as long as the field, so the last byte has to give way to a terminator: 260 bytes in,
  // 259 characters out.
  std::vector<uint8_t> unterminated(260, 'z');
  put("ImageDB", plat::reg::kSz, unterminated);  // no terminator within the field
  put("LastFolder", plat::reg::kSz, {'C', ':', '\\', 'o', 0});
  ViewerOptions o;
  SetDefaultOptions(o);
  // A text that is neither the default nor the stored one shows that the oversized value was
  // skipped and the field was not cleared.
  o.ViewerBGImage = "kept";
  ASSERT_TRUE(LoadOptions(o, kViewerRegistryRoot));
  ASSERT_TRUE(LoadViewState(o, kViewerRegistryRoot));
  EXPECT_EQ(o.SSDelayMS, 5000u);
  // The one stored byte replaces the lowest of the field, and the upper bytes stay as the default
  // had them, giving 7.
  EXPECT_EQ(o.Dither8, 7u);
  EXPECT_EQ(o.ViewerBGImage, "kept");
  EXPECT_EQ(o.ImageDB, std::string(259, 'z'));
  EXPECT_EQ(o.LastFolder, "C:\\o");
  // Not remembering the folder leaves the stored one where it is.
  o.RememberDir = 0;
  o.LastFolder = "C:\\new";
  ASSERT_TRUE(StoreViewState(o, kViewerRegistryRoot));
  EXPECT_EQ(stored()["LastFolder"].second, (std::vector<uint8_t>{'C', ':', '\\', 'o', 0}));
}

}  // namespace
