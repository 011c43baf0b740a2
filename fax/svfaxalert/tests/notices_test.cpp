// The notices by command line: the fax-not-sent notice and its "don't show" box, one
// device-not-reachable notice at a time closed by "/2:-" from another process, the upload notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fax_notices.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace ui = plat::ui;
constexpr char kOptionsKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Options";

class Notices : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ui::resetModel();
  }
  static std::optional<uint32_t> showFaxWarning() {
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, kOptionsKey) != 0)
      return std::nullopt;
    return k.readDword("ShowFaxWarning");
  }
};

TEST_F(Notices, TheFaxNotSentNoticeShowsUntilTheUserSwitchesItOff) {
  struct Case {
    const char* name;
    bool tick;
    uint32_t stored;
  } cases[] = {{"left as it is", false, 1}, {"box ticked", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    ui::scriptDialog("Sorvana Fax Not Sent!", [&](ui::Dialog& d) {
      text = d.text(1001);
      EXPECT_EQ(d.checked(1000), 0);
      if (c.tick)
        d.click(1000);
      d.click(ui::kIdOk);
    });
    svfaxalert::run("/1:Ann Recipient 0301234567");
    EXPECT_EQ(text, "Your fax to < Ann Recipient 0301234567 > could not be sent.");
    EXPECT_EQ(showFaxWarning(), c.stored);
  }
  // Switched off: nothing shows and the value stays.
  svfaxalert::run("/1:Bob 0123");
  EXPECT_EQ(ui::modalLog().size(), 2u);
  EXPECT_EQ(showFaxWarning(), 0u);
}

TEST_F(Notices, OneDeviceNoticeAtATimeClosedByALaterMinus) {
  installPrograms();
  // The notice of another process stays open until it is closed.
  ui::scriptMachineDialog("Fax Job Failed",
                          {{.kind = ui::DialogStep::Kind::kWait, .id = 0, .index = 60000, .text = ""}});
  plat::ProcessInformation first;
  const std::string command = "\"" + (machine().programDir() / "svfaxalert.exe").string() + "\" /2:+";
  ASSERT_TRUE(plat::CreateProcess(nullptr, command.c_str(), plat::kNormalPriorityClass, nullptr, &first));
  ASSERT_TRUE(svtest::eventually([] { return plat::FindWindow(nullptr, "Fax Job Failed") != 0; }, 60000));
  svfaxalert::run("/2:+");  // already showing: nothing more
  EXPECT_TRUE(ui::modalLog().empty());
  svfaxalert::run("/2:-");
  EXPECT_EQ(plat::waitForSingleObject(first.process, 60000), plat::wait::kObject0);
  const std::vector<ui::ModalRecord> log = ui::machineDialogLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].result, ui::kIdOk);
  // Without an open notice, "/2:-" and a key without a colon do nothing.
  svfaxalert::run("/2:-");
  svfaxalert::run("/2");
  svfaxalert::run("/9:x");
  EXPECT_TRUE(ui::modalLog().empty());
}

TEST_F(Notices, TheUploadNoticeNamesTheFax) {
  std::string text;
  ui::scriptDialog("New Fax Received Failed", [&](ui::Dialog& d) {
    text = d.text(1001);
    d.click(1000);
    d.click(ui::kIdCancel);
  });
  svfaxalert::run("/3:(12) SENDER 0301234567");
  EXPECT_EQ(text, "The fax from < (12) SENDER 0301234567 > could not be uploaded.");
  EXPECT_EQ(showFaxWarning(), std::nullopt);  // its box is not kept
}

}  // namespace
