// The device setup on a machine with the simulated device: the launcher svdevcfg loads the
// setup library KB2 from the program folder, the sheet reads the device's settings through
// svclient and the device server in this process, the script changes one item on each page by
// control id and presses OK, and the device, read back through the device API after the
// download, holds exactly those changes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device_setup_fixture.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "sim/device.h"
#include "sim/settings.h"
#include "svabook.h"
#include "svclient.h"
#include "svdevcfg.h"
#include "svdevsetup.h"
#include "svrequests.h"
#include "svtest/ab_service_list.h"
#include "svtest/objects_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat::ui;
namespace ds = devsetup;
using svtest::indexOf;
using svtest::kSheet;
using svtest::typeKeys;
using DeviceSetup = svtest::DeviceSetupFixture;

TEST_F(DeviceSetup, OneChangeOnEachPageReachesTheDeviceAndNothingElse) {
  seedSpeedDials({{"01", "0301234567", "Alice"}, {"02", "0307654321", "Bob"}});
  const Snapshot before = read();
  ASSERT_EQ(before.dials.at({0, 1})[2], 1);  // the seeded entries are there to begin with
  ASSERT_EQ(before.dials.at({0, 2})[2], 1);

  bool scripted = false;
  scriptSheet(kSheet, [&](PropertySheet& s) {
    Dialog* prefs = s.page(0);
    ASSERT_NE(prefs, nullptr);
    ASSERT_TRUE(prefs->select(ds::kRingVolume, indexOf(*prefs, ds::kRingVolume, "High")));
    ASSERT_TRUE(s.selectPage(1));
    typeKeys(*s.page(1), ds::kFaxNumber, "+49 301234");
    ASSERT_TRUE(s.selectPage(2));
    ASSERT_TRUE(s.page(2)->select(ds::kRecvReport, indexOf(*s.page(2), ds::kRecvReport, "On Error")));
    ASSERT_TRUE(s.selectPage(3));
    Dialog& dials = *s.page(3);
    ASSERT_EQ(dials.control(ds::kSpeedDials)->rows[0][1], "0301234567");
    ASSERT_TRUE(dials.select(ds::kSpeedDials, 0));
    ASSERT_TRUE(dials.click(ds::kRemove));
    ASSERT_TRUE(s.pressOk());
    scripted = true;
  });
  EXPECT_EQ(SvDevCfgMain("T1"), 0u);
  ASSERT_TRUE(scripted);
  for (const auto& box : plat::messageBoxLog())  // the machine has no address book profile: that may be said
    EXPECT_EQ(box.text.find("device"), std::string::npos) << box.text;

  const Snapshot after = read();
  std::map<uint16_t, std::string> expected = before.items;
  expected[11100] = "3";
  expected[11003] = "+49 301234";
  expected[11040] = "2";
  EXPECT_EQ(after.items, expected);
  auto dials = before.dials;
  dials[{0, 1}] = after.dials.at({0, 1});
  EXPECT_EQ(after.dials, dials);
  EXPECT_EQ(after.dials.at({0, 1})[2], 0);  // emptied in the device
  plat::RegKey k;
  ASSERT_EQ(k.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  EXPECT_EQ(k.readString("ConnectionID"), "+49 301234");
}

TEST_F(DeviceSetup, AGroupOfAOneTouchKeyAndACodedDialRoundTrips) {
  seedSpeedDials({{"01", "0301234567", "Alice"}, {"*000", "0307654321", "Bob"}});
  scriptDialog("Group Dial", [](Dialog& g) {
    const int coded0 = 8;  // the row after the eight one-touch keys
    ASSERT_TRUE(g.select(ds::kSpeedDials, coded0));
    ASSERT_TRUE(g.click(ds::kAdd));
    ASSERT_TRUE(g.select(ds::kSpeedDials, 0));
    ASSERT_TRUE(g.click(ds::kAdd));
    EXPECT_FALSE(g.control(ds::kAdd)->enabled);  // a member cannot be added twice
    typeKeys(g, ds::kGroupName, "Team");
    ASSERT_TRUE(g.click(kIdOk));
  });
  scriptSheet(kSheet, [&](PropertySheet& s) {
    ASSERT_TRUE(s.selectPage(3));
    Dialog& dials = *s.page(3);
    ASSERT_TRUE(dials.select(ds::kSpeedDials, 2));  // one-touch key 3, empty
    ASSERT_TRUE(dials.click(ds::kGroupDial));
    EXPECT_EQ(dials.control(ds::kSpeedDials)->rows[2][1], "[GROUP]");
    ASSERT_TRUE(s.pressOk());
  });
  EXPECT_EQ(SvDevCfgMain("T1"), 0u);

  const Snapshot after = read();
  const std::vector<uint8_t>& g = after.dials.at({0, 3});
  EXPECT_EQ(g[2], 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(g.data() + 3), "Team");
  ASSERT_EQ(plat::loadLe16(g.data() + 51), 2);
  EXPECT_EQ(g[53], 1);     // one-touch key 1 first
  EXPECT_EQ(g[54], 0x80);  // then coded dial 0
  EXPECT_EQ(after.dials.at({0, 1})[2], 1);
  EXPECT_EQ(after.dials.at({1, 0})[2], 1);
}

TEST_F(DeviceSetup, OkWithoutAChangeEndsLikeCancelAndWritesNothing) {
  const Snapshot before = read();
  scriptSheet(kSheet, [&](PropertySheet& s) {
    ASSERT_TRUE(s.selectPage(3));
    ASSERT_TRUE(s.pressOk());
  });
  EXPECT_EQ(SvDevCfgMain("T1"), 0u);
  const auto log = modalLog();
  const auto sheet = std::find_if(log.begin(), log.end(), [](const ModalRecord& r) { return r.caption == kSheet; });
  ASSERT_NE(sheet, log.end());
  EXPECT_EQ(sheet->result, kIdCancel);
  EXPECT_EQ(read().items, before.items);
}

// The device is gone when the download is to start: the setup says so, the call answers the
// failure, and the device keeps the settings it had.
TEST_F(DeviceSetup, AFailedDownloadSaysSoAndLeavesTheDeviceAsItWas) {
  const Snapshot before = read();
  scriptSheet(kSheet, [&](PropertySheet& s) {
    ASSERT_TRUE(s.selectPage(1));
    typeKeys(*s.page(1), ds::kFaxNumber, "0301234567");
    ASSERT_TRUE(s.pressOk());
    std::lock_guard g(device().mutex());
    device().faults().unplug();
  });
  EXPECT_NE(SvDevCfgMain("T1"), 0u);
  const auto boxes = plat::messageBoxLog();
  ASSERT_FALSE(boxes.empty());
  EXPECT_TRUE(boxes.back().text.starts_with("Unable to communicate with the device.") ||
              boxes.back().text.starts_with("Failed to download device data.") ||
              boxes.back().text.starts_with("Device is busy."))
      << boxes.back().text;
  EXPECT_EQ(boxes.back().caption, "Device Setup - Error");
  {
    std::lock_guard g(device().mutex());
    device().faults().plug();
  }
  ASSERT_TRUE(svtest::clientReachesTheDevice("SV-5100", 60000));
  EXPECT_EQ(read().items, before.items);
}

// "Print List" prints every slot through a printer of the machine: the PDF's text holds the
// heading, the entries and a long number wrapped onto a second line.
TEST_F(DeviceSetup, TheSpeedDialListPrintsToAPdfWithItsEntries) {
  const std::string longNumber = "01234567890123456789012345678901234567890123456789";  // 50 digits
  seedSpeedDials({{"01", "0301234567", "Alice Archer"}, {"02", longNumber, "Bob Baker"}});
  plat::gdi::PrinterInfo p;
  p.name = "Office";
  p.port = "LPT1:";
  ASSERT_TRUE(plat::gdi::addPrinter(p).ok());
  ASSERT_TRUE(plat::WritePrivateProfileString("windows", "device", "Office,svprint,LPT1:", "win.ini"));
  scriptCommonDialog(CommonDialog::kPrint, {true, "", "Office", 0, 0, 1});
  scriptSheet(kSheet, [&](PropertySheet& s) {
    ASSERT_TRUE(s.selectPage(3));
    ASSERT_TRUE(s.page(3)->click(ds::kPrintList));
    EXPECT_TRUE(s.page(3)->control(ds::kPrintList)->enabled);
    ASSERT_TRUE(s.pressCancel());
  });
  EXPECT_EQ(SvDevCfgMain("T1"), 0u);
  std::vector<std::filesystem::path> pdfs;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(machine().windowsDir() / "spool" / "PRINTERS", ec))
    if (e.path().extension() == ".pdf")
      pdfs.push_back(e.path());
  ASSERT_EQ(pdfs.size(), 1u);
  const std::filesystem::path txt = machine().tempDir() / "list.txt";
  ASSERT_EQ(std::system(("pdftotext -layout '" + pdfs[0].string() + "' '" + txt.string() + "'").c_str()), 0);
  std::ifstream in(txt);
  std::stringstream text;
  text << in.rdbuf();
  for (const std::string& part : {std::string("Recipient Name"), std::string("01:"), std::string("0301234567"),
                                  std::string("Alice Archer"), longNumber.substr(0, 40), std::string("*00:")})
    EXPECT_NE(text.str().find(part), std::string::npos) << part;
  const std::string wrapped = longNumber.substr(40);
  EXPECT_NE(text.str().find(wrapped, text.str().find("Bob Baker")), std::string::npos);  // the next line
}

// 32 numbers of 120 digits need 7 blocks each, 224 in all: OK warns, Cancel in the warning
// returns to the Speed Dial page with the sheet open, and OK in the second warning goes on.
TEST_F(DeviceSetup, TheMemoryWarningReturnsToTheSpeedDialsAndTheSecondOkGoesOn) {
  std::vector<sim::SettingsStore::SpeedDial> dials;
  const std::string digits(120, '7');
  for (int k = 1; k <= 8; ++k)
    dials.push_back({"0" + std::to_string(k), digits, "Key"});
  for (int c = 0; c < 24; ++c)
    dials.push_back({(c < 10 ? "*00" : "*0") + std::to_string(c), digits, "Coded"});
  seedSpeedDials(dials);
  // The first box is the address book's (the machine has no profile), then the two warnings.
  plat::scriptMessageBoxAnswers({plat::idc::kOk, plat::idc::kCancel, plat::idc::kOk});
  int activeAfterCancel = -1;
  bool openAfterCancel = false;
  scriptSheet(kSheet, [&](PropertySheet& s) {
    ASSERT_TRUE(s.selectPage(3));
    ASSERT_EQ(s.page(3)->control(ds::kSpeedDials)->rows[8 + 23][1], digits);
    ASSERT_TRUE(s.selectPage(0));
    Dialog& prefs = *s.page(0);
    ASSERT_TRUE(prefs.select(ds::kAlarmVolume, indexOf(prefs, ds::kAlarmVolume, "Low")));
    ASSERT_TRUE(s.pressOk());
    openAfterCancel = !s.ended();
    activeAfterCancel = s.activePage();
    ASSERT_TRUE(s.pressOk());
  });
  EXPECT_EQ(SvDevCfgMain("T1"), 0u);
  EXPECT_TRUE(openAfterCancel);
  EXPECT_EQ(activeAfterCancel, 3);
  int warnings = 0;
  for (const auto& box : plat::messageBoxLog())
    if (box.caption == "Device Setup - Warning") {
      ++warnings;
      EXPECT_TRUE(box.text.starts_with("Some speed dials may not be registered")) << box.text;
    }
  EXPECT_EQ(warnings, 2);
  EXPECT_EQ(read().items.at(11012), "1");
}

// The Speed Dial page fills slots from the user's address book: a recipient's business number
// into a one-touch key, the same recipient's home number into a coded dial; both reach the
// device with the recipient's name cut to 16 characters.
TEST_F(DeviceSetup, SlotsFilledFromTheAddressBookReachTheDevice) {
  constexpr uint32_t kBusinessFax = 0x3A24001E, kHomeFax = 0x3A25001E;
  ASSERT_TRUE(svtest::listAbServices({svtest::kTestBookService}));
  plat::HMODULE provider = plat::LoadLibrary("svabtestbook.dll");
  plat::HMODULE book = plat::LoadLibrary("svabook.DLL");
  ASSERT_NE(provider, nullptr);
  ASSERT_NE(book, nullptr);
  plat::procAddress<void (*)()>(provider, "TestBookReset")();
  const std::string key = plat::procAddress<const char* (*)(const char*, uint32_t, const char*)>(
      provider, "TestBookAdd")("pab", 6, "Christopher Columbus");
  auto set = plat::procAddress<void (*)(const char*, uint32_t, const char*)>(provider, "TestBookSet");
  set(key.c_str(), kBusinessFax, "5550100");
  set(key.c_str(), kHomeFax, "5550101");
  UABServiceSpec spec{};
  std::strcpy(spec.serviceName, "TestBook");
  ASSERT_EQ(plat::procAddress<decltype(&CreateProfile)>(book, "CreateProfile")("Profiles", 1, &spec), 1);

  scriptSheet(kSheet, [&](PropertySheet& s) {
    ASSERT_TRUE(s.selectPage(3));
    Dialog& page = *s.page(3);
    const auto& recipients = page.control(ds::kRecipients)->rows;
    int business = -1, home = -1;
    for (size_t r = 0; r < recipients.size(); ++r) {
      if (recipients[r][1] == "5550100(Business)")
        business = static_cast<int>(r);
      if (recipients[r][1] == "5550101(Home)")
        home = static_cast<int>(r);
    }
    ASSERT_GE(business, 0);
    ASSERT_GE(home, 0);
    ASSERT_TRUE(page.select(ds::kSpeedDials, 1));  // one-touch key 2
    ASSERT_TRUE(page.select(ds::kRecipients, business));
    ASSERT_TRUE(page.click(ds::kAdd));
    ASSERT_TRUE(page.select(ds::kSpeedDials, 8));  // coded dial 0
    ASSERT_TRUE(page.select(ds::kRecipients, home));
    ASSERT_TRUE(page.click(ds::kAdd));
    EXPECT_EQ(page.control(ds::kSpeedDials)->rows[8][2], "Christopher Colu");
    ASSERT_TRUE(s.pressOk());
  });
  EXPECT_EQ(SvDevCfgMain("T1"), 0u);
  const Snapshot after = read();
  const auto& key2 = after.dials.at({0, 2});
  const auto& coded0 = after.dials.at({1, 0});
  EXPECT_EQ(key2[2], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(key2.data() + 3), "Christopher Colu");
  EXPECT_NE(std::string(reinterpret_cast<const char*>(key2.data() + 51)).find("5550100"), std::string::npos);
  EXPECT_EQ(coded0[2], 1);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(coded0.data() + 51)).find("5550101"), std::string::npos);
  plat::FreeLibrary(book);
  plat::FreeLibrary(provider);
}

}  // namespace
