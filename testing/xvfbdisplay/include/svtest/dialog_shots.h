// A dialog shown through the Qt front end compared with the model's drawing of it: the
// screenshot and the drawing written side by side (<name>.png, <name>_model.png), every control
// with an id on the screen where the model places it, and ink where the test expects it; and a
// fixture whose machine shows its windows so. The user links the Qt front end (and so Qt) and
// GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/ini.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "svtest/machine_fixture.h"
#include "svtest/qt_setting_display.h"
#include "svtest/xvfb_display.h"

namespace svtest {

// The pixels of `r` (2 pixels in from its edges), moved by `offset`, that are not `background`.
inline int inkIn(const QImage& image, const plat::gdi::Rect& r, QPoint offset, QRgb background) {
  int ink = 0;
  for (int y = r.top + 2; y < r.bottom - 2; ++y)
    for (int x = r.left + 2; x < r.right - 2; ++x)
      if (image.pixel(x + offset.x(), y + offset.y()) != background)
        ++ink;
  return ink;
}

// The two pictures of one dialog; rectangles in the dialog's client pixels.
struct DialogShots {
  QImage shot, drawn;
  QPoint inDrawing;  // where the client area starts in the drawing (which has the frame)
  QRgb shotFace = 0, drawnFace = 0;
  int shotInk(const plat::gdi::Rect& r) const { return inkIn(shot, r, QPoint(0, 0), shotFace); }
  int drawnInk(const plat::gdi::Rect& r) const { return inkIn(drawn, r, inDrawing, drawnFace); }
};

// The screenshot and the drawing of `d` in `folder`; the controls' places, visibility and state
// compared with the model, ink in both pictures in each control of `filled`. `out`, when given,
// keeps the pictures for checks of the test's own.
inline void compareWithModel(plat::ui::Dialog& d, const std::filesystem::path& folder, const std::string& name,
                             const std::vector<int>& filled, DialogShots* out = nullptr) {
  using plat::ui::Dialog;
  namespace qt = plat::ui::qt;
  ASSERT_NE(plat::ui::frontEnd(), nullptr);
  ASSERT_TRUE(qt::waitShown(d));
  const std::filesystem::path shotPath = folder / (name + ".png"), drawingPath = folder / (name + "_model.png");
  ASSERT_TRUE(qt::grabWindow(d, shotPath));
  auto drawing = plat::ui::drawDialog(d);
  ASSERT_TRUE(drawing.ok());
  ASSERT_TRUE(qt::writePng(*drawing, drawingPath));
  for (const auto& s : qt::shownControls(d)) {
    SCOPED_TRACE(s.id);
    const plat::ui::Control* c = d.control(s.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(s.rect, Dialog::pixelRect(*c));
    EXPECT_EQ(s.visible, c->visible);
    EXPECT_EQ(s.enabled, c->enabled);
  }
  DialogShots shots;
  shots.shot = QImage(QString::fromStdString(shotPath.string()));
  shots.drawn = QImage(QString::fromStdString(drawingPath.string()));
  ASSERT_FALSE(shots.shot.isNull());
  ASSERT_FALSE(shots.drawn.isNull());
  EXPECT_EQ(shots.shot.width(), d.pixelSize().cx);
  EXPECT_EQ(shots.shot.height(), d.pixelSize().cy);
  const int frame = (shots.drawn.width() - d.pixelSize().cx) / 2;
  shots.inDrawing = QPoint(frame, shots.drawn.height() - d.pixelSize().cy - frame);
  shots.shotFace = shots.shot.pixel(2, 2);
  shots.drawnFace = shots.drawn.pixel(shots.inDrawing.x() + 2, shots.inDrawing.y() + 2);
  for (int id : filled) {
    SCOPED_TRACE(id);
    const auto r = d.pixelRect(id);
    EXPECT_GT(shots.shotInk(r), 0);
    EXPECT_GT(shots.drawnInk(r), 0);
  }
  if (out)
    *out = std::move(shots);
}

// A fresh machine whose windows show through the Qt front end on an X server of the test's own,
// its programs installed, and the build's screenshot folder. The test is skipped when Xvfb is not
// installed: a fixture that derives from this one returns from its SetUp when IsSkipped().
class DialogDisplayFixture : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the dialogs are not shown on a display";
    ASSERT_TRUE(showThroughQt(m_xvfb, m_shots, "1024x768x24", 260)) << "the display did not start";
    installPrograms();
  }
  void TearDown() override {
    plat::ui::setFrontEnd(nullptr);
    m_xvfb.reset();
    MachineFixture::TearDown();
  }
  void compare(plat::ui::Dialog& d, const std::string& name, const std::vector<int>& filled,
               DialogShots* shots = nullptr) {
    compareWithModel(d, m_shots, name, filled, shots);
  }

  std::unique_ptr<XvfbDisplay> m_xvfb;
  std::filesystem::path m_shots;
};

}  // namespace svtest
