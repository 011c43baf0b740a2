// The desktop manager's own windows on an X server of the test's own, through the Qt front end:
// each property page (fax, document, fax job, folder), the name entry dialog, the new-fax notice
// and the Options dialog, reached through their entry functions. Each screenshot
// (build/<preset>/screenshots/desktop_*.png) has every control where the model places it, and a
// user's input on the display reaches the model as it does headless.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "dialogs.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "svhub4_model.h"
#include "svtest/machine_fixture.h"
#include "svtest/own_display_fixture.h"
#include "svtest/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using namespace svhub4;
using namespace svhub4::surface;
using plat::ui::Dialog;
using plat::ui::PropertySheet;
namespace qt = plat::ui::qt;

ItemIdList item(uint32_t itemClass, const std::string& name, uint32_t kind, uint32_t type) {
  ItemIdList l = CPidlManager::Create(itemClass, name.c_str(), name.size() + 1);
  std::memcpy(l.data() + pidl::kRecordName, name.data(), name.size());
  plat::storeLe32(l, pidl::kRecordItemKind, kind);
  plat::storeLe32(l, pidl::kRecordObjectType, type);
  plat::storeLe32(l, pidl::kRecordDatabaseId, 0x100 + kind);
  const char party[] = "Harbour Office", number[] = "0301234567";
  std::memcpy(l.data() + pidl::kPartyName, party, sizeof party - 1);
  std::memcpy(l.data() + pidl::kPartyNumber, number, sizeof number - 1);
  plat::storeLe32(l, pidl::kPages, 2);
  plat::storeLe32(l, pidl::kSizeLow, 20480);
  plat::storeLe32(l, pidl::kState, 1);
  const uint16_t when[8] = {2026, 12, 1, 1, 9, 30, 0, 0};
  for (int i = 0; i < 8; ++i) {
    plat::storeLe16(l, pidl::kCreated + 2 * i, when[i]);
    plat::storeLe16(l, pidl::kEventTime + 2 * i, when[i]);
  }
  return l;
}

// The controls a program addresses by id: the ones the front end reports.
size_t addressed(const Dialog& d) {
  size_t n = 0;
  for (const auto& c : d.controls())
    n += c.id != -1;
  return n;
}

class DesktopDialogsOnADisplay : public svtest::OwnDisplayFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the dialogs are not shown on a display";
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Shared\\Common\\My Sorvana"), 0);
    ASSERT_EQ(k.writeString("FolderName", "My Sorvana"), 0);
    showOnOwnDisplay();
    ASSERT_NE(qt::frontEnd(), nullptr);
  }
  // The window's screenshot, and every control of the model shown at its place with its text.
  void checkShown(const Dialog& controls, const fs::path& shot) {
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << shot;
    const auto shown = qt::shownControls(controls);
    ASSERT_EQ(shown.size(), addressed(controls)) << shot;
    for (const auto& s : shown) {
      const plat::ui::Control* m = nullptr;
      for (const auto& c : controls.controls())
        if (c.id == s.id && Dialog::pixelRect(c) == s.rect)
          m = &c;
      ASSERT_NE(m, nullptr) << shot << " " << s.id;
      EXPECT_EQ(s.visible, m->visible) << s.id;
      EXPECT_EQ(s.enabled, m->enabled) << s.id;
    }
    EXPECT_EQ(image.width(), controls.pixelSize().cx);
  }
  void sheet(const ItemIdList& object, const char* shotName, const std::function<void(PropertySheet&)>& more) {
    bool grabbed = false;
    plat::ui::scriptSheet("Shown", [&](PropertySheet& s) {
      ASSERT_TRUE(qt::waitShown(s));
      grabbed = qt::grabWindow(s, m_shots / shotName);
      const auto shown = qt::shownSheet(s);
      ASSERT_TRUE(shown);
      EXPECT_EQ(shown->tabs, std::vector<std::string>{"General"});
      ASSERT_NE(s.page(0), nullptr);
      ASSERT_TRUE(grabbed);
      QImage image(QString::fromStdString((m_shots / shotName).string()));
      EXPECT_FALSE(image.isNull());
      const auto controls = qt::shownControls(*s.page(0));
      EXPECT_EQ(controls.size(), addressed(*s.page(0)));
      for (const auto& c : controls)
        EXPECT_EQ(c.rect, s.page(0)->pixelRect(c.id)) << shotName << " " << c.id;
      more(s);
    });
    (void)runObjectProperties(object, &m_folder, "Shown");
    EXPECT_TRUE(grabbed) << shotName;
  }

  SheetFolder m_folder{CPidlManager::CreateSystemFolder("Received Faxes"), "C:\\Data\\Faxes"};
};

TEST_F(DesktopDialogsOnADisplay, ThePropertyPages) {
  const fs::path stored = machine().pathFromWindows("C:\\Data\\Faxes\\fax0001.pgj");
  fs::create_directories(stored.parent_path());
  std::ofstream(stored) << "page job";
  // The fax page: the read-only box clicked on the display enables Apply; OK writes it.
  sheet(item(kClassFile, "fax0001.pgj", 131, 513), "desktop_fax_properties.png", [](PropertySheet& s) {
    EXPECT_TRUE(qt::userClick(*s.page(0), 1029));
    EXPECT_TRUE(qt::shownSheet(s)->applyEnabled);
    EXPECT_TRUE(qt::userPressSheetButton(s, plat::ui::kIdOk));
  });
  auto attributes = plat::files::attributes(stored);
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(*attributes & plat::files::kAttributeReadOnly);
  const auto cancel = [](PropertySheet& s) { EXPECT_TRUE(qt::userPressSheetButton(s, plat::ui::kIdCancel)); };
  sheet(item(kClassFile, "scan.bmp", 133, 513), "desktop_document_properties.png", cancel);
  sheet(item(kClassFile, "report.doc", 130, 514), "desktop_job_properties.png", cancel);
  sheet(item(kClassFolder, "Received Faxes", 26, 259), "desktop_folder_properties.png", cancel);
}

TEST_F(DesktopDialogsOnADisplay, TheNameEntryNoticeAndOptions) {
  const fs::path nameShot = m_shots / "desktop_name_entry.png";
  plat::ui::scriptDialog("Rename", [&](Dialog& d) {
    ASSERT_TRUE(qt::waitShown(d));
    ASSERT_TRUE(qt::grabWindow(d, nameShot));
    checkShown(d, nameShot);
    EXPECT_TRUE(qt::userType(d, 1012, "renamed"));
    EXPECT_TRUE(qt::userClick(d, plat::ui::kIdOk));
  });
  NameRequest r = renameRequest(133, "scan.bmp");
  EXPECT_EQ(askName(0, r), plat::ui::kIdOk);
  EXPECT_EQ(r.name, "renamed.bmp");

  const fs::path noticeShot = m_shots / "desktop_new_fax.png";
  plat::ui::scriptDialog("New Fax Received", [&](Dialog& d) {
    ASSERT_TRUE(qt::waitShown(d));
    d.timerFired(12);
    ASSERT_TRUE(qt::grabWindow(d, noticeShot));
    checkShown(d, noticeShot);
    // The animation's frame is on the screen at the dialog's top-left corner.
    QImage image(QString::fromStdString(noticeShot.string()));
    const auto& frame = d.control(1015)->picture;
    ASSERT_NE(frame, nullptr);
    const plat::gdi::Rect at = d.pixelRect(1015);
    const uint8_t* px = frame->row(40);  // the envelope
    EXPECT_EQ(image.pixel(at.left + 32, at.top + 40), qRgb(px[32 * 3 + 2], px[32 * 3 + 1], px[32 * 3]));
    EXPECT_TRUE(qt::userClick(d, 1014));
    EXPECT_TRUE(qt::userClick(d, plat::ui::kIdOk));
  });
  const NewFaxAnswer answer = showNewFaxMessage(0);
  EXPECT_EQ(answer.result, plat::ui::kIdOk);
  EXPECT_TRUE(answer.dontShowAgain);

  plat::RegKey options, device;
  ASSERT_EQ(options.create(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Shared\\Common\\Options"), 0);
  ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Devices\\T1"), 0);
  ASSERT_EQ(device.writeString("MDL", "SV-5100"), 0);
  ASSERT_EQ(device.writeString("FaxDriver", "drv"), 0);
  FreeDeviceList();
  const fs::path optionsShot = m_shots / "desktop_options.png";
  plat::ui::scriptDialog("Sorvana Suite Options", [&](Dialog& d) {
    ASSERT_TRUE(qt::waitShown(d));
    ASSERT_TRUE(qt::grabWindow(d, optionsShot));
    checkShown(d, optionsShot);
    EXPECT_TRUE(qt::userSelect(d, 1001, 2));
    EXPECT_TRUE(qt::userClick(d, 1008));
    EXPECT_TRUE(qt::userClick(d, plat::ui::kIdOk));
  });
  EXPECT_EQ(showOptions(0), plat::ui::kIdOk);
  EXPECT_EQ(options.readDword("FaxLogRemove"), 3u);
  EXPECT_EQ(options.readDword("ShowNewFaxMessage"), 0u);
  EXPECT_EQ(options.readDword("ShowFaxWarning"), 1u);
  plat::RegKey devices;
  ASSERT_EQ(devices.open(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Devices"), 0);
  EXPECT_EQ(devices.readString("DefaultFaxDevice"), "T1");
}

}  // namespace
