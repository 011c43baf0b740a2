// The forwarding settings' dialogs driven as a user does: what they show, what OK refuses and
// what it writes for the reception service's forwarder, the notice shown once.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fax_binder.h"
#include "forward_dialogs.h"
#include "plat/bytes.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svcore_keys.h"
#include "svforward.h"
#include "svtest/cover_template.h"
#include "svtest/fax_picture_ink.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"

namespace {

namespace ui = plat::ui;
namespace fs = std::filesystem;
using namespace svforward;

constexpr char kForwardKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Auto Forward";

// A device client whose devices answer country code 2 for any model.
uint32_t fakeZero() { return 0; }
uint32_t fakeOpen(uint16_t, const char*, SVSIF_HANDLE* h) {
  *h = reinterpret_cast<SVSIF_HANDLE>(0x4711);
  return 0;
}
uint32_t fakeData(SVSIF_HANDLE, uint16_t item, uint8_t, uint16_t size, void* value) {
  if (item != 11046 || size != 4)
    return 87;
  plat::storeLe32(static_cast<uint8_t*>(value), 2);
  return 0;
}
std::vector<plat::OrdinalEntry> countryTwoClient() {
  std::vector<plat::OrdinalEntry> out;
#define SV_FAKE_ENTRY(name) out.push_back({0, "Svsif" #name, reinterpret_cast<void*>(&fakeZero)});
  SV_BINDER_SIF_NAMES(SV_FAKE_ENTRY)
#undef SV_FAKE_ENTRY
  for (auto& e : out) {
    if (std::string(e.name) == "SvsifOpenDevice")
      e.function = reinterpret_cast<void*>(&fakeOpen);
    if (std::string(e.name) == "SvsifGetDeviceData")
      e.function = reinterpret_cast<void*>(&fakeData);
  }
  return out;
}

// Types one character at the end of the edit; whether it stayed.
bool key(ui::Dialog& d, int id, char c) {
  const std::string now = d.text(id) + c;
  d.type(id, now);
  return d.text(id) == now;
}
void typeKeys(ui::Dialog& d, int id, const std::string& keys) {
  for (char c : keys)
    (void)key(d, id, c);
}

class ForwardSetup : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ui::resetModel();
    plat::resetMessageBoxes();
    for (const char* key : {"T1", "T2", "T3"}) {
      plat::RegKey k;
      ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string("Software\\Tarvex\\Sorvana4\\Devices\\") + key), 0u);
      ASSERT_EQ(k.writeString("MDL", std::string("SV-51") + key), 0u);
      if (std::string(key) != "T3") {  // no fax driver: not a fax device
        ASSERT_EQ(k.writeString("FaxDriver", "Tarvex Sorvana Fax"), 0u);
      }
    }
  }
  static uint32_t dword(const char* name) {
    plat::RegKey k;
    return k.open(plat::HKEY_LOCAL_MACHINE, kForwardKey) == 0 ? k.readDword(name).value_or(99) : 99;
  }
  static std::string string(const char* name) {
    plat::RegKey k;
    return k.open(plat::HKEY_LOCAL_MACHINE, kForwardKey) == 0 ? k.readString(name).value_or("?") : "?";
  }
};

// OK refuses, in order, a missing number and a page limit out of range, and keeps the dialog;
// then writes forwarding by fax through the chosen device, and the notice shows once.
TEST_F(ForwardSetup, OkChecksTheValuesAndWritesForwardingByFax) {
  std::vector<std::string> devices, messages;
  bool stayed = false;
  ui::scriptDialog("Auto Forward", [&](ui::Dialog& d) {
    devices = d.control(kDevice)->items;
    EXPECT_FALSE(d.control(kFaxNumber)->enabled);
    d.click(kEnable);
    d.setCheck(kEnable, 1);
    EXPECT_TRUE(d.control(kFaxNumber)->enabled);
    EXPECT_FALSE(d.control(kPageLimit)->enabled);
    d.select(kDevice, 1);
    d.click(ui::kIdOk);  // no number
    typeKeys(d, kFaxNumber, "0407654321");
    d.click(kLimitPages);
    d.setCheck(kLimitPages, 1);
    d.type(kPageLimit, "");
    typeKeys(d, kPageLimit, "12x");  // two digits at most
    EXPECT_EQ(d.text(kPageLimit), "12");
    d.click(ui::kIdOk);  // 12 pages
    stayed = !d.ended();
    d.type(kPageLimit, "3");
    d.click(ui::kIdOk);
  });
  bool noticeShown = false;
  ui::scriptDialog("Auto Forward", [&](ui::Dialog& d) {  // the notice of what forwarding needs
    noticeShown = d.control(kDontShowAgain) != nullptr;
    d.setCheck(kDontShowAgain, 1);
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(SvForwardSetup(), 0u);
  EXPECT_EQ(devices, (std::vector<std::string>{"SV-51T1", "SV-51T2"}));
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(noticeShown);
  for (const auto& m : plat::messageBoxLog())
    messages.push_back(m.text);
  EXPECT_EQ(messages, (std::vector<std::string>{"You must enter a fax number.",
                                                "Please select an amount of pages from 1 to 10."}));
  EXPECT_EQ(dword("Enable"), 1u);
  EXPECT_EQ(dword("Type"), 0u);
  EXPECT_EQ(string("DeviceKey"), "T2");
  EXPECT_EQ(string("FaxNumber"), "0407654321");
  EXPECT_EQ(dword("EnableLimitPages"), 1u);
  EXPECT_EQ(dword("LimitPages"), 3u);
  EXPECT_EQ(string("EmailAddress"), "?");  // never written here
  plat::RegKey notice;
  ASSERT_EQ(notice.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Options\\DontShowAgain"),
            0u);
  EXPECT_EQ(notice.readDword("AutoForward"), 1u);
}

// A stored page limit of 0 or above 10 shows as 5; Cancel writes nothing.
TEST_F(ForwardSetup, AStoredLimitOutOfRangeShowsFiveAndCancelKeepsTheSettings) {
  plat::RegKey k;
  ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, kForwardKey), 0u);
  ASSERT_EQ(k.writeDword("LimitPages", 40), 0u);
  ASSERT_EQ(k.writeString("DeviceKey", "T2"), 0u);
  std::string shown;
  int device = -1;
  ui::scriptDialog("Auto Forward", [&](ui::Dialog& d) {
    shown = d.text(kPageLimit);
    device = d.control(kDevice)->selection;
    d.click(ui::kIdCancel);
  });
  EXPECT_EQ(SvForwardSetup(), 0u);
  EXPECT_EQ(shown, "5");
  EXPECT_EQ(device, 1);
  EXPECT_EQ(dword("LimitPages"), 40u);
  EXPECT_EQ(dword("Enable"), 99u);
}

// The cover sheet's dialog lists the installed templates with a thumbnail of the chosen one; OK
// refuses notes wider or longer than the template's memo with string 106 and stays open, then
// writes the texts and the template chosen. Help over a listed control opens the help file at
// its context; an unlisted one has none.
TEST_F(ForwardSetup, TheCoverSheetTakesItsTemplateFromTheListAndItsNotesWithinTheMemo) {
  installPrograms();
  const fs::path templates = machine().programDir() / "Templates";
  ASSERT_TRUE(svtest::cover::writeShippedTemplates(templates));
  std::ofstream(templates / "cseindex.txt", std::ios::binary)
      << "Template 1|TXXCOVE1.cse|60|16\r\nTemplate 2|TXXCOVE2.cse|20|2\r\nTemplate 3|TXXCOVE3.cse|60|26\r\n";
  ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
  std::vector<std::string> names;
  int first = -1, firstInk = 0, secondInk = 0;
  bool stayed = false;
  ui::scriptDialog("Configure Auto Forward Cover Sheet", [&](ui::Dialog& d) {
    names = d.control(kTemplate)->items;
    first = d.control(kTemplate)->selection;
    firstInk = svtest::inkedPixels(d.control(kThumbnail));
    d.select(kTemplate, 1);  // memo of 20 columns and 2 rows
    secondInk = svtest::inkedPixels(d.control(kThumbnail));
    d.type(kSenderName, "Ann");
    d.type(kNotes, "first line\r\nsecond\r\nthird");  // three lines
    d.click(ui::kIdOk);
    stayed = !d.ended();
    d.setText(kNotes, "");
    d.type(kNotes, "a line of twenty one");  // 20 characters: fits
    EXPECT_TRUE(d.help(1012));               // the sender name's label
    EXPECT_TRUE(d.help(kThumbnail));
    d.click(ui::kIdOk);
  });
  ui::scriptDialog("Auto Forward", [&](ui::Dialog& d) {
    d.click(kEnable);
    d.setCheck(kEnable, 1);
    d.click(kAddCover);
    d.setCheck(kAddCover, 1);
    d.click(kConfigure);
    d.click(ui::kIdCancel);
  });
  ui::resetHelp();
  EXPECT_EQ(SvForwardSetup(), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"Template 1", "Template 2", "Template 3"}));
  EXPECT_EQ(first, 0);  // no template stored: the first
  EXPECT_GT(firstInk, 0);
  EXPECT_GT(secondInk, 0);
  EXPECT_TRUE(stayed);
  ASSERT_EQ(plat::messageBoxLog().size(), 1u);
  EXPECT_EQ(plat::messageBoxLog()[0].text,
            "The text displayed in the notes field of your cover sheet has exceeded the maximum number of characters "
            "allowed (20 columns X 2 rows).\nPlease adjust the notes field and resend the fax.");
  plat::RegKey cover;
  ASSERT_EQ(cover.open(plat::HKEY_LOCAL_MACHINE, std::string(kForwardKey) + "\\Cover Sheet"), 0u);
  EXPECT_EQ(cover.readString("TemplateName"), "Template 2");
  EXPECT_EQ(cover.readString("SenderName"), "Ann");
  EXPECT_EQ(cover.readString("Notes"), "a line of twenty one");
  const std::vector<ui::HelpRequest> help = ui::helpLog();
  ASSERT_EQ(help.size(), 1u);  // the thumbnail has none
  EXPECT_EQ(help[0].topic, 0x812D03EEu);
  EXPECT_EQ(help[0].file, (machine().programDir() / "SvFax.hlp").string());
}

// The fax number follows the dial rules of the device's country code (2: "R" only into an empty
// field, no "."), the page limit takes two digits, the cover memo no line longer than the chosen
// template's columns; a refused key or paste beeps and leaves the text. On the NT family the keys
// made get a list under which every user sets values.
TEST_F(ForwardSetup, TheEditsFollowTheirRulesAndTheKeysMadeLetEveryUserWrite) {
  plat::registerTestModule("svclient.dll", countryTwoClient());
  installPrograms();
  const fs::path templates = machine().programDir() / "Templates";
  ASSERT_TRUE(svtest::cover::writeShippedTemplates(templates));
  std::ofstream(templates / "cseindex.txt", std::ios::binary) << "Template 2|TXXCOVE2.cse|20|2\r\n";
  ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
  uint32_t beeps = 0;
  std::string number, limit, memo;
  ui::scriptDialog("Configure Auto Forward Cover Sheet", [&](ui::Dialog& d) {
    d.type(kNotes, "twenty characters ok");  // a paste whose line fits
    EXPECT_FALSE(key(d, kNotes, '!'));       // the 21st column
    EXPECT_TRUE(key(d, kNotes, '\n'));
    EXPECT_TRUE(key(d, kNotes, 'b'));
    memo = d.text(kNotes);
    d.click(ui::kIdOk);
  });
  ui::scriptDialog("Auto Forward", [&](ui::Dialog& d) {
    d.click(kEnable);
    d.setCheck(kEnable, 1);
    beeps = plat::beepCount();
    EXPECT_TRUE(key(d, kFaxNumber, 'R'));
    EXPECT_FALSE(key(d, kFaxNumber, 'R'));
    EXPECT_FALSE(key(d, kFaxNumber, '.'));
    EXPECT_TRUE(key(d, kFaxNumber, '5'));
    d.type(kFaxNumber, d.text(kFaxNumber) + "12");  // pasted
    number = d.text(kFaxNumber);
    d.click(kLimitPages);
    d.setCheck(kLimitPages, 1);
    d.type(kPageLimit, "");
    EXPECT_FALSE(key(d, kPageLimit, 'x'));
    EXPECT_TRUE(key(d, kPageLimit, '1'));
    EXPECT_TRUE(key(d, kPageLimit, '0'));
    EXPECT_FALSE(key(d, kPageLimit, '0'));  // a third digit
    limit = d.text(kPageLimit);
    beeps = plat::beepCount() - beeps;
    d.click(kAddCover);
    d.setCheck(kAddCover, 1);
    d.click(kConfigure);
    d.click(ui::kIdOk);
  });
  ui::scriptDialog("Auto Forward", [](ui::Dialog& d) { d.click(ui::kIdOk); });  // the notice
  EXPECT_EQ(SvForwardSetup(), 0u);
  EXPECT_EQ(number, "R5");
  EXPECT_EQ(limit, "10");
  EXPECT_EQ(beeps, 5u);
  EXPECT_EQ(memo, "twenty characters ok\nb");
  EXPECT_EQ(string("FaxNumber"), "R5");
  EXPECT_EQ(dword("LimitPages"), 10u);
  for (const std::string& path : {std::string(kForwardKey), std::string(kForwardKey) + "\\Cover Sheet"}) {
    plat::RegKey k;
    ASSERT_EQ(k.open(plat::HKEY_LOCAL_MACHINE, path), 0u) << path;
    plat::AccessList list;
    ASSERT_EQ(plat::RegGetKeyAccessList(k.get(), &list), 0u) << path;
    EXPECT_EQ(list, svcore::sharedKeyAccess()) << path;
  }
}

}  // namespace
