// The settings panels' own windows on an X server of the test's own, through the Qt front end:
// the family KA main panel of the film-capable model with its Unsharpmask box and film lists, the
// film dialog from its "Custom..." entry and the diagnostics dialog after a failed self-test.
// Each screenshot (build/<preset>/screenshots/twain_panels_*.png, beside the model's drawing
// *_model.png) has every addressed control where the model places it. Both panels as children
// of a host window: shown inside its screenshot with the halftone preview, and a control's tip
// on the display as the model paints it.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "panels.h"
#include "plat/files.h"
#include "plat/ui.h"
#include "plat/ui_bars.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "svtest/machine_fixture.h"
#include "svtest/own_display_fixture.h"
#include "svtest/shot_pixels.h"
#include "svtest/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using plat::ui::Dialog;
namespace qt = plat::ui::qt;
namespace id = kbui::id;

// Drives the panel code with a scripted scanner in place of a device and checks what the Qt
// windows show against the dialog model. FilmScanner answers each call from fixed values or its
// capability map, so the panels need no hardware. The fixture starts a display, installs the Qt
// front end and takes it all down in reverse. The test opens the main panel on the scanner, then
// triggers two further dialogs, whose scripts must be registered before the action that opens
// them; shoot() compares each window with its model.
struct FilmScanner final : kbui::ScannerInterface {
  // A capability missing here is reported as unsupported until SetCapability stores it; 0x807E is
  // there from the start with the value 1.
  std::map<uint32_t, uint32_t> caps{{0x807E, 1}};
  int32_t GetDeviceName(char* out, uint32_t* size) override {
    std::strncpy(out, "QJ-57245C       ", *size);
    return 0;
  }
  const char* GetKeyName() override { return "display"; }
  const char* GetDriverName() override { return "Ravelin QJ-57245C"; }
  // Every control code fails: code 4 with -3, any other with -1.
  int32_t DeviceControl(uint32_t code, const void*, uint32_t, void*, uint32_t) override { return code == 4 ? -3 : -1; }
  int32_t SetCapability(uint32_t cap, uint32_t value) override {
    caps[cap] = value;
    return 0;
  }
  bool GetCapabilityCurrent(uint32_t cap, uint32_t* value) override {
    auto it = caps.find(cap);
    if (it == caps.end())
      return false;
    *value = it->second;
    return true;
  }
  int32_t GetLastErrorInfo(uint8_t* record, uint32_t size) override {
    std::memset(record, 0, size);
    const char text[] = "The lamp did not warm up.\nSwitch the device off and on.";
    // sizeof text includes the terminating null. The single \n in the text comes out as \r\n in
    // the diagnostics dialog.
    std::memcpy(record + kbui::kErrorTextAt, text, sizeof text);
    return 0;
  }
};

class TwainPanelsOnADisplay : public svtest::OwnDisplayFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the panels are not shown on a display";
    showOnOwnDisplay();
    ASSERT_NE(qt::frontEnd(), nullptr);
  }
  void TearDown() override {
    kbui::destroyUserInterface();
    OwnDisplayFixture::TearDown();
  }
  // The window's screenshot and the model's drawing; every addressed control shown where the
  // model places it, as enabled and visible as the model has it.
  void shoot(const Dialog& d, const std::string& name) {
    ASSERT_TRUE(qt::waitShown(d)) << name;
    const fs::path shot = m_shots / (name + ".png");
    ASSERT_TRUE(qt::grabWindow(d, shot)) << name;
    auto drawing = plat::ui::drawDialog(d);
    ASSERT_TRUE(drawing.ok());
    ASSERT_TRUE(qt::writePng(*drawing, m_shots / (name + "_model.png")));
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << shot;
    EXPECT_EQ(image.width(), d.pixelSize().cx) << name;
    size_t addressed = 0;
    for (const auto& c : d.controls())
      addressed += c.id != -1;
    const auto shown = qt::shownControls(d);
    EXPECT_EQ(shown.size(), addressed) << name;
    for (const auto& s : shown) {
      const plat::ui::Control* m = d.control(s.id);
      ASSERT_NE(m, nullptr) << name << " " << s.id;
      EXPECT_EQ(s.rect, d.pixelRect(s.id)) << name << " " << s.id;
      EXPECT_EQ(s.visible, m->visible) << name << " " << s.id;
      EXPECT_EQ(s.enabled, m->enabled) << name << " " << s.id;
    }
  }

  FilmScanner m_scanner;
};

TEST_F(TwainPanelsOnADisplay, TheMainPanelTheFilmDialogAndTheDiagnostics) {
  Dialog* main =
      Dialog::fromHandle(kbui::createUserInterface(kbui::kBuilds[kbui::kKaui], 0, kbui::kMainPanel, &m_scanner, 1));
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(main->select(id::kImageSource, 2));
  ASSERT_TRUE(main->select(id::kFilmType, 1));
  ASSERT_NE(main->control(id::kUnsharp), nullptr);
  ASSERT_TRUE(main->click(id::kUnsharp));
  shoot(*main, "twain_panels_main");

  bool filmShown = false;
  plat::ui::scriptDialog(kbui::kFilmDialogCaption, [&](Dialog& d) {
    ASSERT_TRUE(d.type(id::kFilmName, "House Negative"));
    shoot(d, "twain_panels_film_dialog");
    filmShown = true;
    EXPECT_TRUE(d.click(plat::ui::kIdCancel));
  });
  // The custom entry is the last in the list: with 5 items it is index 4.
  const int custom = int(main->control(id::kNegativeType)->items.size()) - 1;
  ASSERT_TRUE(main->select(id::kNegativeType, custom));
  EXPECT_TRUE(filmShown);

  bool testShown = false;
  plat::ui::scriptDialog(kbui::kDiagnosticsCaption, [&](Dialog& d) {
    EXPECT_EQ(d.text(id::kTestStatus), "FAILED\r\nThe lamp did not warm up.\r\nSwitch the device off and on.");
    shoot(d, "twain_panels_diagnostics");
    testShown = true;
    EXPECT_TRUE(d.click(plat::ui::kIdCancel));
  });
  (void)plat::SendMessage(main->hwnd(), plat::wm::kCommand, id::kDiagnostics, 0);
  // SendMessage returns only after the command is handled, so the script has already run by now.
  EXPECT_TRUE(testShown);
}

}  // namespace

namespace {

TEST_F(TwainPanelsOnADisplay, ThePanelsInsideTheirHostAndATipOverAControl) {
  plat::ui::DialogTemplate t;
  t.caption = "Panels host";
  t.cx = 212;
  t.cy = 264;
  auto host = Dialog::create(t, 0, [](Dialog&, const plat::ui::Notification&) { return false; });
  ASSERT_TRUE(host);
  Dialog* halftone = Dialog::fromHandle(
      kbui::createUserInterface(kbui::kBuilds[kbui::kKaui], host->hwnd(), kbui::kHalftonePanel, &m_scanner, 1));
  Dialog* main = Dialog::fromHandle(
      kbui::createUserInterface(kbui::kBuilds[kbui::kKaui], host->hwnd(), kbui::kMainPanel, &m_scanner, 1));
  ASSERT_TRUE(halftone && main);
  ASSERT_TRUE(halftone->select(id::kHalftoneList, 2));
  // The host places them: the halftone panel at the top, the main panel below it.
  const int32_t below = halftone->pixelSize().cy;
  ASSERT_TRUE(plat::ui::setWindowPos(main->hwnd(), 0, below, main->pixelSize().cx, main->pixelSize().cy,
                                     plat::ui::swp::kNoZOrder));
  ASSERT_TRUE(qt::waitShown(*host));
  const fs::path shot = m_shots / "twain_panels_in_host.png";
  ASSERT_TRUE(qt::grabWindow(*host, shot));
  QImage image(QString::fromStdString(shot.string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), host->pixelSize().cx);
  // Each panel's widget lies inside the host's window where its frame stands.
  struct Place {
    Dialog* panel;
    QPoint at;
  } places[] = {{halftone, {0, 0}}, {main, {0, below}}};
  for (const Place& p : places)
    EXPECT_EQ(qt::shownInside(*p.panel, *host), (plat::gdi::Rect{p.at.x(), p.at.y(), p.at.x() + p.panel->pixelSize().cx,
                                                                 p.at.y() + p.panel->pixelSize().cy}));
  const plat::ui::Control* preview = halftone->control(id::kPreview);
  ASSERT_TRUE(preview && preview->picture);
  const plat::gdi::Rect r = Dialog::pixelRect(*preview);
  EXPECT_EQ(svtest::pixelsDiffering(image, *preview->picture, QPoint(r.left, r.top)), 0);

  // The mouse over the paper size: its tip, below the mouse, as the model painted it.
  const plat::HWND tips = plat::FindWindow(plat::ui::kToolTipsClass, nullptr);
  ASSERT_NE(tips, 0u);
  ASSERT_TRUE(qt::userHover(*main, id::kPaperSize));
  plat::MSG m;
  while (plat::PeekMessage(&m, 0, 0, 0, plat::kPmRemove))
    (void)plat::DispatchMessage(&m);
  const auto tip = plat::ui::shownTip(tips);
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->text, "Select Paper Size");
  ASSERT_TRUE(qt::waitShown(tips));
  const fs::path tipShot = m_shots / "twain_panels_tip.png";
  ASSERT_TRUE(qt::grabWindow(tips, tipShot));
  const auto surface = plat::ui::windowSurface(tips);
  ASSERT_TRUE(surface);
  ASSERT_TRUE(qt::writePng(*surface, m_shots / "twain_panels_tip_model.png"));
  QImage tipImage(QString::fromStdString(tipShot.string()));
  ASSERT_EQ(tipImage.size(), QSize(surface->width(), surface->height()));
  EXPECT_EQ(svtest::pixelsDiffering(tipImage, *surface, {0, 0}), 0);
  kbui::destroyUserInterface();
}

}  // namespace
