// The device lookups: the two forms of a source name, the source list, and the source of the
// device whose scan button was pressed.
#include <gtest/gtest.h>

#include "lookups.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace scanbar;

// Runs the device and window lookups against a test machine's registry and windows, and checks the
// answers. Tests that need devices first write keys with device(), then query; the lookups read
// what is stored at the time of the call, so adding a device between two calls can change the
// answer. Stored names may be in either form, and the form asked for decides how they come back.
class Lookups : public svtest::MachineFixture {
 protected:
  // A null scanDriver still creates the device's key but leaves its value out, which gives a
  // device without a source.
  static void device(const std::string& id, const char* scanDriver) {
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + id), 0u);
    if (scanDriver) {
      ASSERT_EQ(k.writeString("ScanDriver", scanDriver), 0u);
    }
  }
};

TEST(SourceForms, EachNameIsBroughtIntoEitherForm) {
  struct Case {
    const char* name;
    const char* twain;
    const char* wia;
  };
  // The last case is the bare suffix: with nothing in front of it, "-Twain" counts as a plain name
  // and gets the suffix or prefix added whole.
  for (const Case& c :
       {Case{"SvScan", "SvScan-Twain", "WIA-SvScan"}, Case{"SvScan-Twain", "SvScan-Twain", "WIA-SvScan"},
        Case{"WIA-SvScan", "SvScan-Twain", "WIA-SvScan"}, Case{"-Twain", "-Twain-Twain", "WIA--Twain"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toForm(c.name, SourceForm::kTwain), c.twain);
    EXPECT_EQ(toForm(c.name, SourceForm::kWia), c.wia);
  }
}

TEST_F(Lookups, TheListHoldsEveryDevicesSourceInTheForm) {
  device("T0001", "WIA-Alpha");
  device("U0002", "Beta-Twain");
  // Without a driver value V0003 adds nothing to the names or the count of 2, yet deviceIds()
  // still lists it.
  device("V0003", nullptr);
  const SourceList twain = sourceList(SourceForm::kTwain);
  EXPECT_EQ(twain.names, "Alpha-Twain,Beta-Twain");
  EXPECT_EQ(twain.count, 2);
  EXPECT_EQ(sourceList(SourceForm::kWia).names, "WIA-Alpha,WIA-Beta");
  // Part of a listed name is enough for a match: "Alph" is found in "Alpha-Twain".
  EXPECT_TRUE(sourceInList("Alph", twain.names));
  EXPECT_FALSE(sourceInList("Gamma", twain.names));
  EXPECT_EQ(deviceOfSource("alpha-twain", SourceForm::kTwain), "T0001");
  EXPECT_EQ(deviceOfSource("Gamma-Twain", SourceForm::kTwain), std::nullopt);
  EXPECT_EQ(deviceIds(), "T0001,U0002,V0003");
}

TEST_F(Lookups, TheScanButtonsSourceComesFromTheModelLetter) {
  EXPECT_EQ(scanButtonSource(23, SourceForm::kTwain), "");
  device("T0001", "Alpha-Twain");
  // Only a "T" device: its source stands in for the "U" type's.
  EXPECT_EQ(scanButtonSource(23, SourceForm::kTwain), "Alpha-Twain");
  device("U0002", "Beta-Twain");
  EXPECT_EQ(scanButtonSource(23, SourceForm::kTwain), "Beta-Twain");
  // 22 picks the "T" device even with a "U" device present, and its stored "Alpha-Twain" is
  // returned as "WIA-Alpha".
  EXPECT_EQ(scanButtonSource(22, SourceForm::kWia), "WIA-Alpha");
  EXPECT_EQ(scanButtonSource(99, SourceForm::kTwain), "Beta-Twain");  // no letter: the last key
}

TEST_F(Lookups, TheDesktopManagerIsTheExplorerWindowHoldingItsView) {
  plat::WndClass plain{0, plat::DefWindowProc, ""};
  for (const char* cls : {"CabinetWClass", "ExploreWClass", "SVHUB4NSClass"}) {
    plain.className = cls;
    ASSERT_NE(plat::RegisterClass(plain), 0);
  }
  EXPECT_EQ(FindDesktopManagerWindow(), 0u);
  // This window stays open to the end, so the last lookup must pass over it to reach the manager.
  const plat::HWND other =
      plat::CreateWindowEx(0, "CabinetWClass", "My Computer", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(other, 0u);
  EXPECT_EQ(FindDesktopManagerWindow(), 0u);  // an explorer window without the view
  const plat::HWND manager = plat::CreateWindowEx(0, "ExploreWClass", "Sorvana", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  // The view's class is registered in capitals and created in lower case, as window class names
  // ignore case.
  ASSERT_NE(plat::CreateWindowEx(0, "svhub4nsclass", "", plat::kWsChild, 0, 0, 0, 0, manager, 1, nullptr, nullptr), 0u);
  EXPECT_EQ(FindDesktopManagerWindow(), manager);
}

TEST_F(Lookups, TheRunEntryIsNamedByTheProgramFile) {
  const std::string program = "C:\\Program Files\\Sorvana\\svscanbar.exe";
  EXPECT_FALSE(StartsWithWindows(program));
  ASSERT_TRUE(SetStartWithWindows(program, true));
  EXPECT_TRUE(StartsWithWindows(program));
  plat::RegKey run;
  ASSERT_EQ(run.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"), 0u);
  // The value's name is the program's file name without folder or extension, and its data is the
  // full path.
  EXPECT_EQ(run.readString("svscanbar"), program);
  ASSERT_TRUE(SetStartWithWindows(program, false));
  EXPECT_FALSE(StartsWithWindows(program));
}

}  // namespace
