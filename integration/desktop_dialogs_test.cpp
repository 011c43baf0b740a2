// The desktop manager's windows reached through the shell surface on a laid-out machine: the
// menu's Properties command opens the sheet of a received fax (and of the folder itself with
// nothing selected) on its worker thread, and the refresh export announces an unread fax with the
// "New Fax Received" notice, whose "Don't show this again." box switches later notices off.
#include <map>
#include <vector>

#include "desktop_shell_fixture.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "popups.h"

namespace {

using namespace desktoptest;

class DesktopDialogs : public DesktopShell {
 protected:
  void SetUp() override {
    DesktopShell::SetUp();
    plat::ui::resetModel();
  }
  void TearDown() override {
    plat::ui::resetModel();
    DesktopShell::TearDown();
  }
  static bool shown(const std::string& caption) {
    for (const auto& r : plat::ui::modalLog())
      if (r.caption == caption)
        return true;
    return false;
  }
};

TEST_F(DesktopDialogs, ThePropertiesCommandOpensTheSheetOfTheItemOrTheFolder) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  addReceivedFax(1);
  ns::IShellFolder* faxes = receivedFaxes(root());
  ASSERT_NE(faxes, nullptr);
  const auto items = children(faxes, ns::SHCONTF_NONFOLDERS);
  ASSERT_EQ(items.size(), 1u);

  struct Case {
    uint32_t count;
    std::string caption;
    int nameControl;
    std::string name, location;
  } cases[] = {
      {1, "Fax1 Properties", 1022, "Fax1", "My Sorvana\\Received Faxes (1)"},  // the folder's shown name
      {0, "Received Faxes Properties", 1022, "Received Faxes", "My Sorvana"},
  };
  for (const Case& c : cases) {
    std::vector<plat::ui::Control> page;
    plat::ui::scriptSheet(c.caption, [&](plat::ui::PropertySheet& s) {
      if (s.page(0))
        page = s.page(0)->controls();
      s.pressOk();
    });
    const ITEMIDLIST* one[] = {items[0].second.data()};
    ns::IContextMenu* menu = nullptr;
    ASSERT_EQ(faxes->GetUIObjectOf(0, c.count, one, ns::IID_IContextMenu, nullptr, reinterpret_cast<void**>(&menu)),
              com::S_OK);
    plat::ui::Menu offered;
    ASSERT_GT(menu->QueryContextMenu(&offered, 0, 0, 2000, ns::CMF_NORMAL), 0);
    ns::CMINVOKECOMMANDINFO properties;
    properties.lpVerb = reinterpret_cast<const char*>(uintptr_t{1338});
    EXPECT_EQ(menu->InvokeCommand(&properties), com::S_OK);
    // The command returns once the sheet is up; the sheet ends on its own thread.
    EXPECT_TRUE(eventually([&] { return shown(c.caption); }, 30000)) << c.caption;
    menu->Release();
    std::map<int, std::string> texts;
    for (const auto& control : page)
      texts[control.id] = control.text;
    EXPECT_EQ(texts[c.nameControl], c.name) << c.caption;
    EXPECT_EQ(texts[1024], c.location) << c.caption;
  }
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

TEST_F(DesktopDialogs, AnUnreadFaxIsAnnouncedUntilTheNoticeIsSwitchedOff) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  ASSERT_TRUE(eventually([&] { return !notifiersRunning(); }, 60000));
  ASSERT_EQ(svhub4::GetNewFaxShowFlag(), 1u);
  // The database's notifier announces the fax in its own process; its user ticks the box.
  plat::ui::resetMachineDialogs();
  using Step = plat::ui::DialogStep;
  plat::ui::scriptMachineDialog("New Fax Received",
                                {{Step::Kind::kClick, 1014, 0, ""}, {Step::Kind::kClick, 1, 0, ""}});
  addReceivedFax(1);
  ASSERT_TRUE(eventually([&] { return !notifiersRunning(); }, 60000));
  EXPECT_EQ(plat::ui::machineDialogLog(), (std::vector<plat::ui::ModalRecord>{{"New Fax Received", 1, true}}));
  EXPECT_EQ(svhub4::GetNewFaxShowFlag(), 0u);
  // A later fax is not announced any more.
  addReceivedFax(2);
  ASSERT_TRUE(eventually([&] { return !notifiersRunning(); }, 60000));
  EXPECT_EQ(plat::ui::machineDialogLog().size(), 1u);
  plat::ui::resetMachineDialogs();
}

}  // namespace
