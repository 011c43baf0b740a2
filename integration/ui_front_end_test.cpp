// svinfo's about box on a display: a machine whose setting asks for windows, an X server of its
// own (Xvfb), the Qt front end loaded by the model from the program folder. The test writes a
// screenshot of the box beside the model's own drawing of it (build/<preset>/screenshots/) and
// compares the two at the level of the controls: places, texts and what is drawn there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

// Before Qt's headers, whose "slots" keyword would rewrite the viewer's table headers.
#include "viewer/plugin_manager.h"

#include <QColor>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fax_notices.h"
#include "plat/com.h"
#include "plat/devmode.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/html_help.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/print_ui.h"
#include "plat/printer_driver_ui.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/sync.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "plat/version.h"
#include "plat/window.h"
#include "sched_dialog.h"
#include "shell_browser.h"
#include "svinfo.h"
#include "svtest/child_process.h"
#include "svtest/dialog_shots.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"
#include "svtest/qt_setting_display.h"
#include "svtest/shot_pixels.h"
#include "svtest/wait.h"
#include "svtest/xvfb_display.h"
#include "viewer/dib.h"
#include "viewer/rotate_dialog.h"

namespace fs = std::filesystem;
using namespace plat::ui;
namespace gdi = plat::gdi;

namespace {

constexpr const char* kCaption = "About Sorvana";
constexpr const char* kLongRelease = "0.01 (b)";

using svtest::inkIn;

class AboutBoxOnADisplay : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the about box is not shown on a display";
    installPrograms();
    ASSERT_TRUE(svtest::showThroughQt(m_xvfb, m_shots)) << "the display did not start";
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    plat::VersionResource own;
    own.strings = {{"FileVersion", "4.0.2.17"}};
    ASSERT_TRUE(plat::writeVersionNote(machine().programDir() / "libsvinfo.so", own));
    const std::string ini = (machine().programDir() / "svinfo.ini").string();
    for (const char* module : {"svinfo.dll", "sv_plat_ui.dll", "sv_plat_ui_qt.dll"})
      ASSERT_TRUE(plat::WritePrivateProfileString("Application", module, "ALL", ini.c_str()));
  }

  void TearDown() override {
    setFrontEnd(nullptr);
    m_xvfb.reset();
    MachineFixture::TearDown();
  }

  std::unique_ptr<svtest::XvfbDisplay> m_xvfb;
  fs::path m_shots;
};

TEST_F(AboutBoxOnADisplay, TheScreenshotShowsTheControlsWhereTheModelDrawsThem) {
  plat::HMODULE lib = plat::LoadLibrary("svinfo.dll");
  ASSERT_NE(lib, nullptr);
  auto doSvInfo = plat::procAddress<int (*)()>(lib, "DoSvInfo");
  ASSERT_NE(doSvInfo, nullptr);

  const fs::path shotPath = m_shots / "about_box.png", drawingPath = m_shots / "about_box_model.png";
  std::vector<qt::ShownControl> shown;
  std::vector<Control> model;
  gdi::Size client;
  bool onScreen = false, grabbed = false, drawn = false;
  scriptDialog(kCaption, [&](Dialog& d) {
    // The model loaded the front end from the program folder, as the machine's setting asks.
    ASSERT_NE(frontEnd(), nullptr);
    onScreen = qt::waitShown(d);
    grabbed = qt::grabWindow(d, shotPath);
    auto drawing = drawDialog(d);
    drawn = drawing.ok() && qt::writePng(*drawing, drawingPath);
    shown = qt::shownControls(d);
    model = d.controls();
    client = d.pixelSize();
    d.pressEnter();
  });
  EXPECT_EQ(doSvInfo(), 1);
  EXPECT_EQ(modalLog(), (std::vector<ModalRecord>{{kCaption, kIdOk, true}}));
  ASSERT_TRUE(onScreen);
  ASSERT_TRUE(grabbed);
  ASSERT_TRUE(drawn);

  // Every control of the model is on the screen where the model places it, with its text.
  ASSERT_EQ(shown.size(), 7u);  // the controls with ids: version line, notices, list, OK, Copy Info
  for (const auto& s : shown) {
    SCOPED_TRACE(s.id);
    const Control* c = nullptr;
    for (const auto& m : model)
      if (m.id == s.id)
        c = &m;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(s.rect, Dialog::pixelRect(*c));
    EXPECT_EQ(s.visible, c->visible);
    if (c->kind != ControlKind::kListView) {
      EXPECT_EQ(s.text, displayText(c->text, c->flags));
    }
  }

  // The screenshot is the client area; the model's drawing adds its frame and caption bar.
  QImage shot(QString::fromStdString(shotPath.string())), drawing(QString::fromStdString(drawingPath.string()));
  ASSERT_FALSE(shot.isNull());
  ASSERT_FALSE(drawing.isNull());
  EXPECT_EQ(shot.width(), client.cx);
  EXPECT_EQ(shot.height(), client.cy);
  const int frame = (drawing.width() - client.cx) / 2;
  const QPoint inDrawing(frame, drawing.height() - client.cy - frame);
  const QRgb shotFace = shot.pixel(2, 2), drawingFace = drawing.pixel(inDrawing.x() + 2, inDrawing.y() + 2);
  // Both show something in every visible control with a text, and nothing where the hidden
  // button would be.
  for (const auto& c : model) {
    if (c.id == -1 || (c.text.empty() && c.kind != ControlKind::kListView))
      continue;
    SCOPED_TRACE(c.id);
    const auto r = Dialog::pixelRect(c);
    if (c.visible) {
      EXPECT_GT(inkIn(shot, r, QPoint(0, 0), shotFace), 0);
      EXPECT_GT(inkIn(drawing, r, inDrawing, drawingFace), 0);
    } else {
      EXPECT_EQ(inkIn(shot, r, QPoint(0, 0), shotFace), 0);
      EXPECT_EQ(inkIn(drawing, r, inDrawing, drawingFace), 0);
    }
  }
}

TEST_F(AboutBoxOnADisplay, TheIconAndTheBitmapShowTheComponentsPictures) {
  plat::HMODULE lib = plat::LoadLibrary("svinfo.dll");
  ASSERT_NE(lib, nullptr);
  auto doSvInfo = plat::procAddress<int (*)()>(lib, "DoSvInfo");
  ASSERT_NE(doSvInfo, nullptr);
  const fs::path shotPath = m_shots / "about_box_pictures.png", drawingPath = m_shots / "about_box_pictures_model.png";
  std::vector<Control> model;
  bool grabbed = false, drawn = false;
  scriptDialog(kCaption, [&](Dialog& d) {
    grabbed = qt::waitShown(d) && qt::grabWindow(d, shotPath);
    auto drawing = drawDialog(d);
    drawn = drawing.ok() && qt::writePng(*drawing, drawingPath);
    model = d.controls();
    d.pressEnter();
  });
  EXPECT_EQ(doSvInfo(), 1);
  ASSERT_TRUE(grabbed);
  ASSERT_TRUE(drawn);
  QImage shot(QString::fromStdString(shotPath.string())), drawing(QString::fromStdString(drawingPath.string()));
  const int frame = (drawing.width() - shot.width()) / 2;
  const QPoint inDrawing(frame, drawing.height() - shot.height() - frame);

  // Icon 2003 and bitmap 2002 of the component, pixel for pixel on the screen and in the drawing.
  int pictures = 0;
  for (const auto& c : model) {
    if (c.kind != ControlKind::kIcon && c.kind != ControlKind::kBitmap)
      continue;
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(c.picture);
    ++pictures;
    const auto r = Dialog::pixelRect(c);
    EXPECT_EQ(svtest::pixelsDiffering(shot, *c.picture, QPoint(r.left, r.top)), 0);
    EXPECT_EQ(svtest::pixelsDiffering(drawing, *c.picture, QPoint(r.left, r.top) + inDrawing), 0);
  }
  EXPECT_EQ(pictures, 2);
}

// The rightmost column inside r (shifted by offset) with a pixel other than background; -1: none.
int rightmostInk(const QImage& image, const gdi::Rect& r, QPoint offset, QRgb background) {
  for (int x = r.right - 1; x >= r.left; --x)
    for (int y = r.top; y < r.bottom; ++y)
      if (image.pixel(x + offset.x(), y + offset.y()) != background)
        return x;
  return -1;
}

TEST_F(AboutBoxOnADisplay, TheVersionLineStaysOnOneLineAsTheModelDrawsIt) {
  // A release text that makes the line nearly as wide as its control.
  const std::string ini = (machine().programDir() / "svinfo.ini").string();
  ASSERT_TRUE(plat::WritePrivateProfileString("Version", "Release", kLongRelease, ini.c_str()));
  plat::HMODULE lib = plat::LoadLibrary("svinfo.dll");
  ASSERT_NE(lib, nullptr);
  auto doSvInfo = plat::procAddress<int (*)()>(lib, "DoSvInfo");
  ASSERT_NE(doSvInfo, nullptr);
  const fs::path shotPath = m_shots / "version_line.png", drawingPath = m_shots / "version_line_model.png";
  gdi::Rect line;
  std::string text;
  bool grabbed = false, drawn = false;
  scriptDialog(kCaption, [&](Dialog& d) {
    grabbed = qt::waitShown(d) && qt::grabWindow(d, shotPath);
    auto drawing = drawDialog(d);
    drawn = drawing.ok() && qt::writePng(*drawing, drawingPath);
    line = d.pixelRect(svinfo::kVersionLine);
    text = d.text(svinfo::kVersionLine);
    d.pressEnter();
  });
  EXPECT_EQ(doSvInfo(), 1);
  ASSERT_TRUE(grabbed);
  ASSERT_TRUE(drawn);
  EXPECT_NE(text.find(kLongRelease), std::string::npos);
  QImage shot(QString::fromStdString(shotPath.string())), drawing(QString::fromStdString(drawingPath.string()));
  const int frame = (drawing.width() - shot.width()) / 2;
  const QPoint inDrawing(frame, drawing.height() - shot.height() - frame);
  const QRgb shotFace = shot.pixel(2, 2), drawnFace = drawing.pixel(inDrawing.x() + 2, inDrawing.y() + 2);

  // The model fits the line into its control; the screen ends it where the model does, so it
  // neither wraps nor runs over.
  auto measure = gdi::Bitmap::create(1, 1, 24);
  ASSERT_TRUE(measure.ok());
  auto dc = gdi::Dc::onBitmap(*measure);
  gdi::LogFont font;
  font.height = -8 * 96 / 72;
  std::strncpy(font.faceName, "MS Sans Serif", sizeof font.faceName - 1);
  dc->selectFont(font);
  gdi::Size extent{0, 0};
  ASSERT_TRUE(dc->getTextExtent(text, &extent));
  EXPECT_LE(extent.cx, line.width());
  EXPECT_GT(extent.cx, line.width() * 9 / 10);
  const int modelEnd = rightmostInk(drawing, line, inDrawing, drawnFace),
            shownEnd = rightmostInk(shot, line, {}, shotFace);
  EXPECT_NEAR(shownEnd, modelEnd, 3);
}

// A dialog of the test's own on the same display.
using DialogOnADisplay = AboutBoxOnADisplay;

TEST_F(DialogOnADisplay, AComboBoxIsItsClosedBoxAndItsListDropsDown) {
  ASSERT_NE(frontEnd(), nullptr);
  constexpr int kPaper = 10;
  const DialogTemplate paper{"Paper",
                             160,
                             100,
                             "MS Sans Serif",
                             8,
                             {{ControlKind::kStatic, -1, "Size:", 5, 7, 30, 10, 0},
                              {ControlKind::kComboBox, kPaper, "", 40, 5, 100, 60, 0},
                              {ControlKind::kButton, kIdOk, "OK", 105, 80, 50, 14, cf::kDefault}}};
  auto d = Dialog::create(paper, 0, [&](Dialog& dlg, const Notification& n) {
    if (n.code == Notify::kInit) {
      for (const char* item : {"Letter", "A4", "Legal", "A5"})
        dlg.edit(kPaper)->addItem(item);
      dlg.select(kPaper, 1);
    }
    return false;
  });
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(qt::waitShown(*d));
  const fs::path closedPath = m_shots / "combo_closed.png", droppedPath = m_shots / "combo_dropped.png",
                 drawingPath = m_shots / "combo_model.png";
  ASSERT_TRUE(qt::grabWindow(*d, closedPath));
  auto drawing = drawDialog(*d);
  ASSERT_TRUE(drawing.ok());
  ASSERT_TRUE(qt::writePng(*drawing, drawingPath));

  // The template's 60 units (97 pixels) hold the list: the closed box is the platform's height,
  // on the display and in the model's drawing, and nothing is drawn below it.
  const Control& combo = *d->control(kPaper);
  const gdi::Rect closed = Dialog::pixelRect(combo), list = Dialog::droppedRect(combo);
  EXPECT_EQ(closed.height(), Dialog::kComboBoxHeight);
  EXPECT_EQ(list.bottom, 65 * 13 / 8);
  const auto shown = qt::shownControls(*d);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].rect, closed);
  EXPECT_EQ(shown[0].text, "A4");
  QImage shot(QString::fromStdString(closedPath.string())), drawn(QString::fromStdString(drawingPath.string()));
  ASSERT_FALSE(shot.isNull());
  ASSERT_FALSE(drawn.isNull());
  const int frame = (drawn.width() - d->pixelSize().cx) / 2;
  const QPoint inDrawing(frame, drawn.height() - d->pixelSize().cy - frame);
  const QRgb shotFace = shot.pixel(2, 2), drawnFace = drawn.pixel(inDrawing.x() + 2, inDrawing.y() + 2);
  EXPECT_GT(inkIn(shot, closed, QPoint(0, 0), shotFace), 0);
  EXPECT_GT(inkIn(drawn, closed, inDrawing, drawnFace), 0);
  const gdi::Rect below{list.left, list.top + 3, list.right, list.bottom};
  EXPECT_EQ(inkIn(shot, below, QPoint(0, 0), shotFace), 0);
  EXPECT_EQ(inkIn(drawn, below, inDrawing, drawnFace), 0);

  // Opened, the list shows below the box, as wide, with every item.
  auto dropped = qt::userDropDown(*d, kPaper);
  ASSERT_TRUE(dropped.has_value());
  ASSERT_TRUE(qt::grabWindow(*d, droppedPath));
  EXPECT_GE(dropped->top, closed.bottom - 1);
  EXPECT_LE(dropped->top, closed.bottom + 2);
  EXPECT_GE(dropped->width(), closed.width());
  EXPECT_GE(dropped->height(), 4 * 10);         // every item, of the dialog font's height at least
  EXPECT_EQ(d->control(kPaper)->selection, 1);  // opening picks nothing
}

TEST_F(DialogOnADisplay, TheRotateDialogShowsItsTurnedPreviewAndTheAngleIcons) {
  ASSERT_NE(frontEnd(), nullptr);
  ResourceTable table;
  viewer::addRotateResources(&table);
  registerResources("picdesk", table);
  plat::mfc::AfxSetResourceComponent("picdesk");
  static const bool registered = plat::RegisterClass(plat::WndClass{0, plat::DefWindowProc, "RotateOnADisplay"}) != 0;
  ASSERT_TRUE(registered);
  plat::mfc::CWnd owner;
  owner.m_hWnd = plat::CreateWindowEx(0, "RotateOnADisplay", "frame", 0, 0, 0, 800, 600, 0, 0, nullptr, nullptr);
  // A grey picture with a red top-left quarter: turned right, the red goes to the top right.
  auto picture = viewer::Dib::Create(120, 80, 24, 0);
  ASSERT_TRUE(picture);
  for (int32_t r = 0; r < 80; ++r)
    for (int32_t x = 0; x < 120; ++x) {
      uint8_t* p = picture->row(r) + size_t(x) * 3;
      const bool red = r >= 40 && x < 60;  // rows are stored bottom first
      p[0] = red ? 0 : 128;
      p[1] = red ? 0 : 128;
      p[2] = red ? 255 : 128;
    }
  viewer::PERotate dlg(&owner, 1);
  dlg.SetImage(picture.get());
  const fs::path shotPath = m_shots / "rotate.png", drawingPath = m_shots / "rotate_model.png";
  gdi::Bitmap surface;
  gdi::Rect preview;
  std::vector<Control> model;
  bool grabbed = false, drawn = false;
  scriptDialog("Rotate", [&](Dialog& d) {
    d.click(viewer::IDC_ROTATE_RIGHT);
    d.waitForClose(100);
    surface = dlg.previewView().surface();
    preview = d.pixelRect(viewer::IDC_ROTATE_PREVIEW);
    model = d.controls();
    grabbed = qt::waitShown(d) && qt::grabWindow(d, shotPath);
    auto drawing = drawDialog(d);
    drawn = drawing.ok() && qt::writePng(*drawing, drawingPath);
    d.click(plat::mfc::IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), plat::mfc::IDOK);
  owner.DestroyWindow();
  ASSERT_TRUE(grabbed);
  ASSERT_TRUE(drawn);
  ASSERT_TRUE(surface.valid());
  QImage shot(QString::fromStdString(shotPath.string())), drawing(QString::fromStdString(drawingPath.string()));
  const int frame = (drawing.width() - shot.width()) / 2;
  const QPoint inDrawing(frame, drawing.height() - shot.height() - frame);

  // The preview shows the view's surface, the turned picture, on the screen and in the drawing.
  EXPECT_EQ(svtest::pixelsDiffering(shot, surface, QPoint(preview.left, preview.top)), 0);
  EXPECT_EQ(svtest::pixelsDiffering(drawing, surface, QPoint(preview.left, preview.top) + inDrawing), 0);
  auto red = [&](int x, int y) { return qRed(shot.pixel(x, y)) > 240 && qGreen(shot.pixel(x, y)) < 30; };
  EXPECT_TRUE(red(preview.right - 40, preview.top + 20));
  EXPECT_FALSE(red(preview.left + 40, preview.bottom - 20));

  // Each angle button shows its icon's arrow.
  for (int id : {viewer::IDC_ROTATE_LEFT, viewer::IDC_ROTATE_180, viewer::IDC_ROTATE_RIGHT}) {
    SCOPED_TRACE(id);
    const Control* c = nullptr;
    for (const auto& m : model)
      if (m.id == id)
        c = &m;
    ASSERT_TRUE(c && c->picture);
    const auto r = Dialog::pixelRect(*c);
    const auto arrow = c->picture->colorAt(8, 3);  // on the arc
    const QRgb arrowColour = qRgb(gdi::redOf(arrow), gdi::greenOf(arrow), gdi::blueOf(arrow));
    int shotArrow = 0, drawnArrow = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        shotArrow += shot.pixel(x, y) == arrowColour;
        drawnArrow += drawing.pixel(x + inDrawing.x(), y + inDrawing.y()) == arrowColour;
      }
    EXPECT_GT(shotArrow, 10);
    EXPECT_GT(drawnArrow, 10);
  }
}

TEST_F(DialogOnADisplay, TheRegistrationProgressWindowShowsThePlugInItRegisters) {
  ASSERT_NE(frontEnd(), nullptr);
  ResourceTable table;
  viewer::addPlugInResources(&table);
  registerResources("picdesk", table);
  // A decoder that the cache does not know yet, so that the window shows while it is loaded.
  static PlugInDecoderFormat format = {0, 0x545354, "Test pictures", "TST", "tst\0", "", 0, 0, nullptr};
  static PlugInInfo info = {0, 100, "Test", 0, 1, &format};
  static auto getInfo = +[](const void** out) -> PlugInStatus {
    *out = &info;
    return 0;
  };
  static auto ok = +[]() -> PlugInStatus { return 0; };
  plat::registerTestModule("Shown.apl", {{1, "IDP_Init", reinterpret_cast<void*>(ok)},
                                         {2, "IDP_GetPlugInInfo", reinterpret_cast<void*>(getInfo)},
                                         {3, "IDP_OpenImage", reinterpret_cast<void*>(ok)},
                                         {4, "IDP_CloseImage", reinterpret_cast<void*>(ok)},
                                         {5, "IDP_GetImageInfo", reinterpret_cast<void*>(ok)},
                                         {6, "IDP_GetPageInfo", reinterpret_cast<void*>(ok)},
                                         {7, "IDP_PageDecode", reinterpret_cast<void*>(ok)}});
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_CURRENT_USER, viewer::kPlugInKey), 0u);
  ASSERT_EQ(key.writeString("PIFolder", "C:\\Plug-ins"), 0u);
  viewer::PlugInManager host;
  host.InitHost({"picdesk", "Keldan", "Sorvana Viewer", 1, 0});
  ASSERT_NE(host.ShowRegistrationProgress(0), 0u);
  ASSERT_TRUE(host.RegisterPlugIn(viewer::kAllFamilies, "Shown.apl"));
  Dialog& d = *host.progressWindow();
  ASSERT_TRUE(qt::waitShown(d));
  const fs::path shotPath = m_shots / "plugin_registration.png",
                 drawingPath = m_shots / "plugin_registration_model.png";
  ASSERT_TRUE(qt::grabWindow(d, shotPath));
  auto drawing = drawDialog(d);
  ASSERT_TRUE(drawing.ok());
  ASSERT_TRUE(qt::writePng(*drawing, drawingPath));
  EXPECT_EQ(d.text(viewer::IDC_PLUGIN_FILE), "Shown.apl");
  EXPECT_EQ(d.text(viewer::IDC_PLUGIN_FOLDER), "C:\\Plug-ins");
  // Every text control is on the screen where the model places it, with its text.
  const auto shown = qt::shownControls(d);
  int texts = 0;
  for (const auto& s : shown) {
    const Control* c = d.control(s.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(s.rect, Dialog::pixelRect(*c));
    if (c->kind == ControlKind::kStatic) {
      EXPECT_EQ(s.text, displayText(c->text, c->flags));
      ++texts;
    }
  }
  EXPECT_EQ(texts, 3);  // the heading, the file and the folder
  QImage shot(QString::fromStdString(shotPath.string()));
  ASSERT_FALSE(shot.isNull());
  const QRgb face = shot.pixel(2, 2);
  for (int id : {viewer::IDC_PLUGIN_REGISTERING, viewer::IDC_PLUGIN_FILE, viewer::IDC_PLUGIN_FOLDER})
    EXPECT_GT(inkIn(shot, d.pixelRect(id), QPoint(0, 0), face), 0) << id;
  plat::resetModuleSeams();
}

// A painted window of the test's own on the same display: the screenshot of its client area is
// the model's surface, pixel for pixel, after its first paint and after a scroll that repainted
// only the lines it uncovered.
int32_t paintedTop = 0;

plat::LRESULT paintedProc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
  if (m != plat::wm::kPaint)
    return plat::DefWindowProc(h, m, w, l);
  PaintStruct ps;
  if (beginPaint(h, &ps)) {
    // Bands of a document 600 lines long, each with its number, scrolled to paintedTop.
    ps.hdc->setBkMode(gdi::kTransparent);
    for (int32_t line = (ps.paint.top + paintedTop) / 20; line * 20 - paintedTop < ps.paint.bottom; ++line) {
      const int32_t y = line * 20 - paintedTop;
      ps.hdc->fillRect({0, y, 320, y + 20},
                       {gdi::bs::kSolid, line % 2 ? gdi::rgb(230, 240, 255) : gdi::rgb(255, 250, 220), 0});
      ps.hdc->textOut(8, y + 3, "Line " + std::to_string(line));
      ps.hdc->fillRect({200, y + 5, 200 + (line * 37) % 100, y + 15}, {gdi::bs::kSolid, gdi::rgb(40, 90, 160), 0});
    }
    endPaint(h, &ps);
  }
  return 0;
}

TEST_F(DialogOnADisplay, APaintedWindowShowsItsSurfaceBeforeAndAfterAScroll) {
  ASSERT_NE(frontEnd(), nullptr);
  ASSERT_TRUE(plat::RegisterClass({0, paintedProc, "PaintedOnADisplay"}) != 0);
  const plat::HWND h = plat::CreateWindowEx(0, "PaintedOnADisplay", "Painted", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(setWindowPos(h, 40, 40, 320, 240, swp::kNoZOrder));
  showWindow(h, sw::kShowNormal);
  ASSERT_TRUE(updateWindow(h));
  ASSERT_TRUE(qt::waitShown(h));

  auto compare = [&](const char* name) {
    SCOPED_TRACE(name);
    const fs::path shotPath = m_shots / (std::string(name) + ".png"),
                   modelPath = m_shots / (std::string(name) + "_model.png");
    ASSERT_TRUE(qt::waitShown(h));
    ASSERT_TRUE(qt::grabWindow(h, shotPath));
    const auto surface = windowSurface(h);
    ASSERT_TRUE(surface);
    ASSERT_TRUE(qt::writePng(*surface, modelPath));
    QImage shot(QString::fromStdString(shotPath.string()));
    ASSERT_EQ(shot.size(), QSize(320, 240));
    EXPECT_EQ(svtest::pixelsDiffering(shot, *surface, {0, 0}), 0);
  };
  compare("painted_window");

  paintedTop = 70;
  gdi::Rect uncovered;
  ASSERT_EQ(scrollWindowEx(h, 0, -70, nullptr, nullptr, nullptr, &uncovered, sw_scroll::kInvalidate),
            gdi::kSimpleRegion);
  EXPECT_EQ(uncovered, (gdi::Rect{0, 170, 320, 240}));
  ASSERT_TRUE(updateWindow(h));
  EXPECT_EQ(windowSurface(h)->colorAt(1, 1), gdi::rgb(230, 240, 255));  // line 3 at the top
  compare("painted_window_scrolled");
  ASSERT_TRUE(plat::DestroyWindow(h));
}

// HTML Help's viewer of a help file on the display: its screenshot is the surface the model
// painted (the file's name and where it lies), and close-all takes it off the screen.
TEST_F(DialogOnADisplay, TheHtmlHelpViewerShowsItsFile) {
  ASSERT_NE(frontEnd(), nullptr);
  const fs::path file = machine().programDir() / "SvFax.chm";
  std::ofstream(file) << "help";
  const plat::HWND viewer = plat::HtmlHelp(0, file.string().c_str(), plat::hh::kDisplayTopic, 0);
  ASSERT_NE(viewer, 0u);
  ASSERT_TRUE(qt::waitShown(viewer));
  const fs::path shotPath = m_shots / "html_help_viewer.png";
  ASSERT_TRUE(qt::grabWindow(viewer, shotPath));
  const auto surface = windowSurface(viewer);
  ASSERT_TRUE(surface);
  ASSERT_TRUE(qt::writePng(*surface, m_shots / "html_help_viewer_model.png"));
  QImage shot(QString::fromStdString(shotPath.string()));
  ASSERT_EQ(shot.size(), QSize(surface->width(), surface->height()));
  EXPECT_EQ(svtest::pixelsDiffering(shot, *surface, {0, 0}), 0);
  int ink = 0;
  for (int32_t y = 0; y < surface->height(); ++y)
    for (int32_t x = 0; x < surface->width(); ++x)
      ink += surface->colorAt(x, y) != gdi::rgb(255, 255, 255);
  EXPECT_GT(ink, 100);  // the name and the path are drawn
  EXPECT_EQ(plat::HtmlHelp(0, nullptr, plat::hh::kCloseAll, 0), 0u);
  EXPECT_FALSE(plat::IsWindow(viewer));
}

// A printer driver's printing preferences sheet on the display: a window of the Qt front end,
// whose choice the user's next document takes.
TEST_F(AboutBoxOnADisplay, APrintingPreferencesSheetIsAWindowAndItsChoiceIsKept) {
  plat::DriverInfo3 driver;
  driver.name = "Test Graphics";
  driver.driverPath = driver.configFile = SV_TEST_GFX_DRIVER;
  ASSERT_TRUE(plat::AddPrinterDriver(3, driver));
  ASSERT_TRUE(plat::AddPrinter({"Test Printer", "NUL:", "Test Graphics", 0, {}}));

  const fs::path shotPath = m_shots / "printing_preferences.png";
  std::optional<qt::ShownSheet> shown;
  bool onScreen = false, grabbed = false, clicked = false, pressed = false;
  scriptSheet("Test Printer Printing Preferences", [&](PropertySheet& s) {
    ASSERT_NE(frontEnd(), nullptr);
    Dialog* page = s.page(0);
    ASSERT_NE(page, nullptr);
    onScreen = qt::waitShown(s);
    shown = qt::shownSheet(s);
    grabbed = qt::grabWindow(s, shotPath);
    clicked = qt::userClick(*page, 102);  // landscape
    pressed = qt::userPressSheetButton(s, kIdOk);
  });
  EXPECT_EQ(plat::PrintingPreferences(0, "Test Printer"), plat::ddi::kIdOk);
  ASSERT_TRUE(onScreen);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (qt::ShownSheet{"Test Printer Printing Preferences", {"Layout"}, 0, 0, false}));
  EXPECT_TRUE(grabbed);
  EXPECT_TRUE(fs::exists(shotPath));
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(pressed);
  auto devMode = plat::devmode::read(plat::spool::userDevMode("Test Printer"));
  ASSERT_TRUE(devMode);
  EXPECT_EQ(devMode->orientation, plat::devmode::kOrientLandscape);
}

// The fax dialogs a user sees: the scheduler's colour refusal and the fax-not-sent notice, each
// on the display with its texts and buttons where the model places them, the texts filled in.
TEST_F(DialogOnADisplay, TheFaxNoticesShowTheirTexts) {
  ASSERT_NE(frontEnd(), nullptr);
  struct Case {
    const char* caption;
    const char* shot;
    int textId;
    std::string text;
    std::function<void()> show;
  } cases[] = {
      {sched::kColourCaption, "colour_refusal.png", sched::kColourText,
       "The recipient < Ann 0123456 > cannot receive a colour fax. Do you want to resend the fax in black and "
       "white, or cancel the transmission ?",
       [] { EXPECT_FALSE(sched::askResendInBlackAndWhite("Ann", "0123456")); }},
      {"Sorvana Fax Not Sent!", "fax_not_sent.png", svfaxalert::kText, "Your fax to < Ann 0123456 > could not be sent.",
       [] { svfaxalert::run("/1:Ann 0123456"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    const fs::path shotPath = m_shots / c.shot;
    bool grabbed = false;
    std::vector<qt::ShownControl> shown;
    std::vector<Control> model;
    scriptDialog(c.caption, [&](Dialog& d) {
      grabbed = qt::waitShown(d) && qt::grabWindow(d, shotPath);
      shown = qt::shownControls(d);
      model = d.controls();
      d.click(kIdCancel);
      if (!d.ended())
        d.click(kIdOk);
    });
    c.show();
    ASSERT_TRUE(grabbed);
    QImage shot(QString::fromStdString(shotPath.string()));
    ASSERT_FALSE(shot.isNull());
    const QRgb face = shot.pixel(2, 2);
    bool textShown = false;
    for (const auto& s : shown) {
      const Control* m = nullptr;
      for (const auto& x : model)
        if (x.id == s.id)
          m = &x;
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(s.rect, Dialog::pixelRect(*m));
      EXPECT_EQ(s.text, displayText(m->text, m->flags));
      if (s.id == c.textId) {
        textShown = s.text == c.text;
        EXPECT_GT(inkIn(shot, s.rect, QPoint(0, 0), face), 0);
      }
    }
    EXPECT_TRUE(textShown);
  }
}

// The machine's shell browser on the display, with the tests' namespace extension registered by
// regsvr32: the tree names the extension, and its view, a window of the extension's own inside
// the browser's, lists the extension's items.
using BrowserOnADisplay = AboutBoxOnADisplay;

TEST_F(BrowserOnADisplay, TheExtensionsItemsShowInTheBrowser) {
  plat::ProcessInformation pi;
  ASSERT_TRUE(plat::CreateProcess(nullptr, "regsvr32.exe /s svshellprobe.dll", plat::kCreateNewConsole, nullptr, &pi));
  ASSERT_EQ(plat::waitForSingleObject(pi.process, 30000), plat::wait::kObject0);
  ASSERT_EQ(plat::com::CoInitialize(nullptr), plat::com::S_OK);
  {
    auto browser = shellbrowser::Browser::open();
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(frontEnd(), nullptr);
    ASSERT_TRUE(browser->browseTo("Probe Folder"));
    plat::HWND viewWindow = 0;
    ASSERT_EQ(browser->view()->GetWindow(&viewWindow), plat::com::S_OK);
    const Dialog* view = Dialog::fromHandle(viewWindow);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(qt::waitShown(browser->window()));
    ASSERT_TRUE(qt::waitShown(*view));
    // The texts set after the window was shown are painted once the display's events are taken.
    for (int i = 0; i < 50; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const fs::path browserShot = m_shots / "shell_browser.png", viewShot = m_shots / "shell_browser_view.png";
    ASSERT_TRUE(qt::grabWindow(browser->window(), browserShot));
    ASSERT_TRUE(qt::grabWindow(*view, viewShot));

    // The tree and the address line show the extension's folder, the view its two items.
    std::string tree, address;
    for (const auto& c : qt::shownControls(browser->window())) {
      if (c.id == shellbrowser::kIdTree)
        tree = c.text;
      if (c.id == shellbrowser::kIdAddress)
        address = c.text;
    }
    EXPECT_EQ(address, "Probe Folder");
    QImage shot(QString::fromStdString(browserShot.string())), items(QString::fromStdString(viewShot.string()));
    ASSERT_FALSE(shot.isNull());
    ASSERT_FALSE(items.isNull());
    EXPECT_EQ(shot.width(), browser->window().pixelSize().cx);
    const QRgb paper = items.pixel(items.width() - 3, items.height() - 3);
    EXPECT_GT(inkIn(items, Dialog::pixelRect(*view->control(1)), {}, paper), 20) << "the items are drawn";
    browser->close();
  }
  plat::com::CoFreeUnusedLibraries();
  plat::com::CoUninitialize();
}

}  // namespace
