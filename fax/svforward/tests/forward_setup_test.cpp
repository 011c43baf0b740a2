// The forwarding settings' dialogs driven as a user does: what they show, what OK refuses and
// what it writes for the reception service's forwarder, the notice shown once.
#include <gtest/gtest.h>

#include <string>

#include "forward_dialogs.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svforward.h"
#include "svtest/machine_fixture.h"

namespace {

namespace ui = plat::ui;
using namespace svforward;

constexpr char kForwardKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Auto Forward";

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
    d.type(kFaxNumber, "0407654321");
    d.click(kLimitPages);
    d.setCheck(kLimitPages, 1);
    d.type(kPageLimit, "12x");  // two digits at most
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

}  // namespace
