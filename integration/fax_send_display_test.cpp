// The send dialog of the fax send library on an X server of the test's own, through the Qt front
// end: the recipient page, the cover-sheet page and the Send Later dialog, each screenshot in
// build/<preset>/screenshots/ (send_fax_recipients.png, send_fax_cover.png, send_later.png,
// send_fax_row_menu.png); the sheet shows its own Send Now, Send Later, Hold, Cancel and Help
// buttons in place of OK, the recipient list its rows' pictures and the right button's menu, the
// Send Later dialog its date and time pickers.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "svfaxout.h"
#include "svpages.h"
#include "svtest/cover_template.h"
#include "svtest/fax_device.h"
#include "svtest/machine_fixture.h"
#include "svtest/own_display_fixture.h"
#include "svtest/program_folder.h"
#include "svtest/white_page_job.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat;
using namespace plat::ui;

namespace {

class SendDialogOnADisplay : public svtest::OwnDisplayFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the send dialog is not shown on a display";
    installPrograms();
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    ASSERT_TRUE(svtest::registerDefaultFaxDevice("T1", "SV-5100", "Sorvana Fax Driver"));
    RegKey db;
    ASSERT_EQ(db.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana"), 0u);
    gdi::PrinterInfo printer;
    printer.name = "Sorvana Fax";
    printer.driver = "Sorvana Fax Driver";
    ASSERT_TRUE(gdi::addPrinter(printer));
    ASSERT_TRUE(svtest::cover::writeShippedTemplates(machine().programDir() / "Templates"));
    showOnOwnDisplay();
  }
  std::string pageJob(const std::string& name) {
    const std::string f = (machine().root() / name).string();
    EXPECT_TRUE(svtest::writeWhitePageJob(f, {100}));
    return f;
  }
  static bool grabbed(const fs::path& png) {
    QImage image(QString::fromStdString(png.string()));
    return !image.isNull() && image.width() > 100 && image.height() > 100;
  }
};

TEST_F(SendDialogOnADisplay, EachPageAndTheSendLaterDialogAreShown) {
  const std::string document = pageJob("Report.PGJ");
  FaxSendRequest q{};
  q.imagePath = document.c_str();
  q.documentName = "Report";
  q.documentOrigin = "LOCAL";
  q.documentComment = "";
  q.deviceKey = "T1";
  q.resolution = 1;
  const fs::path recipients = m_shots / "send_fax_recipients.png", cover = m_shots / "send_fax_cover.png",
                 later = m_shots / "send_later.png";
  const fs::path menu = m_shots / "send_fax_row_menu.png";
  bool shotRecipients = false, shotCover = false, shotLater = false, shotMenu = false;
  std::vector<int> rowsWithImage, rowImages;
  struct MenuSeen {
    int id;
    bool enabled, checked;
    bool operator==(const MenuSeen&) const = default;
  };
  std::vector<MenuSeen> menuShown;
  std::vector<std::string> rowAfterMenu;
  int imageAfterMenu = -1;
  std::optional<qt::ShownSheet> shown;
  std::vector<std::string> buttons;
  std::vector<qt::ShownControl> laterShown;
  std::vector<Control> laterModel;
  scriptDialog("Send Later", [&](Dialog& d) {
    shotLater = qt::waitShown(d) && qt::grabWindow(d, later);
    // A date picked on the display reaches the model.
    EXPECT_TRUE(qt::userPickDateTime(d, 1020, DateTime{2037, 5, 6, 0, 0, 0}));
    EXPECT_EQ(d.dateTime(1020)->year, 2037);
    laterShown = qt::shownControls(d);
    laterModel = d.controls();
    d.click(kIdCancel);
  });
  scriptSheet("Send Fax", [&](PropertySheet& s) {
    Dialog& page = *s.page(0);
    page.type(1023, "A");
    page.type(1023, "An");
    page.type(1023, "Ann");
    for (const char* fax : {"0", "03", "030", "0301"})
      page.type(1025, fax);
    // The edits take typing key by key, as a user gives it (a paste is refused).
    auto typeKeys = [&](int id, const std::string& text) {
      for (size_t n = 0; n <= text.size(); ++n)
        page.type(id, text.substr(0, n));
    };
    typeKeys(1033, "ann@example.com");
    page.click(1028);
    typeKeys(1023, "Bea");
    typeKeys(1033, "bea@example.com");
    page.click(1027);  // E-mail
    page.click(1028);
    shotRecipients = qt::waitShown(s) && qt::grabWindow(s, recipients);
    for (const auto& c : qt::shownControls(page))
      if (c.id == 1017)
        rowsWithImage = c.rowsWithImage;
    rowImages = page.control(1017)->rowImages;
    // The right button on a row: the menu of the model, its choice taken on the display.
    qt::whenShown([&] {
      if (auto m = qt::shownPopupMenu())
        for (const auto& item : m->items)
          menuShown.push_back({item.id, item.enabled, item.checked});
      shotMenu = qt::grabShown(menu);
      EXPECT_EQ(qt::userChooseMenuItem(12), plat::LibraryFound("MAPI32.DLL"));
    });
    EXPECT_TRUE(qt::userRightClick(page, 1017, 0));
    rowAfterMenu = page.control(1017)->rows[0];
    imageAfterMenu = page.control(1017)->rowImage(0);
    typeKeys(1023, "Cy");  // a fax recipient again, for Send Later
    typeKeys(1025, "040");
    page.click(1026);
    page.click(1028);
    shown = qt::shownSheet(s);
    buttons = qt::shownSheetButtons(s);
    EXPECT_TRUE(qt::userSelectPage(s, 1));
    shotCover = qt::waitShown(s) && qt::grabWindow(s, cover);
    EXPECT_TRUE(qt::userPressSheetButton(s, 902));  // Send Later..., then cancelled
    EXPECT_TRUE(qt::userPressSheetButton(s, 2));
  });
  plat::HMODULE faxout = plat::LoadLibrary("svfaxout.dll");
  auto send = plat::procAddress<decltype(&WrkSendDoSend)>(faxout, "WrkSendDoSend");
  ASSERT_NE(send, nullptr);
  svfaxout::CFaxPropertySheet* sheet = nullptr;
  uint32_t job = 0;
  EXPECT_EQ(send(&sheet, &job, 0, &q), 1223u);
  plat::FreeLibrary(faxout);
  EXPECT_EQ(sheet, nullptr);
  EXPECT_TRUE(shotRecipients && grabbed(recipients));
  EXPECT_TRUE(shotCover && grabbed(cover));
  EXPECT_TRUE(shotLater && grabbed(later));
  // Each row shows its picture; the menu as the model built it: Fax checked, E-mail offered
  // where the mail library is installed; its choice made the row an e-mail recipient.
  EXPECT_EQ(rowImages, (std::vector<int>{0, 1}));
  EXPECT_EQ(rowsWithImage, (std::vector<int>{0, 1}));
  const bool mail = plat::LibraryFound("MAPI32.DLL");
  EXPECT_TRUE(shotMenu && QImage(QString::fromStdString(menu.string())).width() > 20);
  EXPECT_EQ(menuShown, (std::vector<MenuSeen>{{11, true, true}, {12, mail, false}}));
  EXPECT_EQ(rowAfterMenu[1], mail ? "ann@example.com" : "0301");
  EXPECT_EQ(imageAfterMenu, mail ? 1 : 0);
  // The pickers show the model's date and time where the model places them.
  int pickers = 0;
  for (const auto& c : laterShown)
    for (const Control& m : laterModel)
      if (m.id == c.id && m.kind == ControlKind::kDateTime) {
        EXPECT_EQ(c.text, m.text);
        EXPECT_EQ(c.rect, Dialog::pixelRect(m));
        ++pickers;
      }
  EXPECT_EQ(pickers, 2);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->tabs, (std::vector<std::string>{"Send FAX", "Cover Sheet"}));
  ASSERT_EQ(buttons.size(), 5u);
  EXPECT_EQ(buttons[0], "Send Now");
  EXPECT_EQ(buttons[2], "Hold");
  EXPECT_EQ(buttons[4], "Help");
  EXPECT_EQ(std::count(buttons.begin(), buttons.end(), "OK"), 0);
}

}  // namespace
