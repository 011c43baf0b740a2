// The send dialog of the fax send library on an X server of the test's own, through the Qt front
// end: the recipient page, the cover-sheet page and the Send Later dialog, each screenshot in
// build/<preset>/screenshots/ (send_fax_recipients.png, send_fax_cover.png, send_later.png); the
// sheet shows its own Send Now, Send Later, Hold, Cancel and Help buttons in place of OK.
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
#include "svtest/machine_fixture.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat;
using namespace plat::ui;

namespace {

class SendDialogOnADisplay : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the send dialog is not shown on a display";
    installPrograms();
    RegKey common, devices, device, db;
    ASSERT_EQ(common.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
    ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
    ASSERT_EQ(devices.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices"), 0u);
    ASSERT_EQ(devices.writeString("DefaultFaxDevice", "T1"), 0u);
    ASSERT_EQ(device.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    ASSERT_EQ(device.writeString("MDL", "SV-5100"), 0u);
    ASSERT_EQ(device.writeString("FaxDriver", "Sorvana Fax Driver"), 0u);
    ASSERT_EQ(db.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana"), 0u);
    gdi::PrinterInfo printer;
    printer.name = "Sorvana Fax";
    printer.driver = "Sorvana Fax Driver";
    ASSERT_TRUE(gdi::addPrinter(printer));
    const fs::path templates = machine().programDir() / "Templates";
    fs::create_directories(templates);
    for (const auto& [name, bytes] : svtest::cover::shippedTemplates())
      std::ofstream(templates / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    resetModel();
    m_shots = fs::path(SORVANA_BIN_DIR).parent_path() / "screenshots";
    ASSERT_TRUE(plat::files::createDirectories(m_shots));
    m_display = std::make_unique<svtest::XvfbDisplay>(machine().runDir() / "xdg");
    ASSERT_TRUE(m_display->started()) << "Xvfb did not start";
    setFrontEnd(qt::frontEnd());
  }
  void TearDown() override {
    setFrontEnd(nullptr);
    m_display.reset();
    MachineFixture::TearDown();
  }
  std::string pageJob(const std::string& name) {
    const std::string f = (machine().root() / name).string();
    EXPECT_EQ(CreateIMJob(f.c_str()), 0u);
    uint32_t e = 0;
    HIMJOB job = OpenIMJob(f.c_str(), nullptr, 0, &e);
    const IMPAGEFORMAT form{IMKIND_ROWS, 0, 1728, 100, 1, 0, 0};
    std::vector<uint8_t> data(216 * 100, 0);
    EXPECT_EQ(OpenIMPage(job, 1), 0u);
    EXPECT_EQ(WriteIMPage(job, 1, data.data(), static_cast<uint32_t>(data.size()), &form), 0u);
    EXPECT_EQ(WriteIMPage(job, 1, nullptr, 0, nullptr), 0u);
    CloseIMPage(job, 1);
    CloseIMJob(job);
    return f;
  }
  static bool grabbed(const fs::path& png) {
    QImage image(QString::fromStdString(png.string()));
    return !image.isNull() && image.width() > 100 && image.height() > 100;
  }

  std::unique_ptr<svtest::XvfbDisplay> m_display;
  fs::path m_shots;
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
  bool shotRecipients = false, shotCover = false, shotLater = false;
  std::optional<qt::ShownSheet> shown;
  std::vector<std::string> buttons;
  scriptDialog("Send Later", [&](Dialog& d) {
    shotLater = qt::waitShown(d) && qt::grabWindow(d, later);
    d.click(kIdCancel);
  });
  scriptSheet("Send Fax", [&](PropertySheet& s) {
    Dialog& page = *s.page(0);
    page.type(1023, "A");
    page.type(1023, "An");
    page.type(1023, "Ann");
    for (const char* fax : {"0", "03", "030", "0301"})
      page.type(1025, fax);
    page.click(1028);
    shotRecipients = qt::waitShown(s) && qt::grabWindow(s, recipients);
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
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->tabs, (std::vector<std::string>{"Send FAX", "Cover Sheet"}));
  ASSERT_EQ(buttons.size(), 5u);
  EXPECT_EQ(buttons[0], "Send Now");
  EXPECT_EQ(buttons[2], "Hold");
  EXPECT_EQ(buttons[4], "Help");
  EXPECT_EQ(std::count(buttons.begin(), buttons.end(), "OK"), 0);
}

}  // namespace
