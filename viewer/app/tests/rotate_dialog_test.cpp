// The Rotate dialog run modally by a script: the preview fitted and turned, the angle buttons,
// the all-pages box, the icons and context help.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "plat/ui_model.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "viewer/rotate_dialog.h"

namespace {

using namespace viewer;
namespace gdi = plat::gdi;
namespace ui = plat::ui;

// A 24-bit picture, W x H, whose top-left pixel is red and the rest grey.
std::unique_ptr<Dib> marked(int32_t w, int32_t h) {
  auto d = Dib::Create(w, h, 24, 0);
  for (int32_t r = 0; r < h; ++r)
    std::fill(d->row(r), d->row(r) + size_t(w) * 3, uint8_t(128));
  uint8_t* top = d->row(h - 1);
  top[0] = 0;
  top[1] = 0;
  top[2] = 255;
  return d;
}

class RotateTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    ui::resetModel();
    ui::resetHelp();
    ui::ResourceTable t;
    addRotateResources(&t);
    ui::registerResources("picdesk", t);
    plat::mfc::AfxSetResourceComponent("picdesk");
    static const bool registered = plat::RegisterClass(plat::WndClass{0, plat::DefWindowProc, "RotateTestFrame"}) != 0;
    ASSERT_TRUE(registered);
    frame.m_hWnd = plat::CreateWindowEx(0, "RotateTestFrame", "frame", 0, 0, 0, 800, 600, 0, 0, nullptr, nullptr);
    ASSERT_NE(frame.m_hWnd, 0u);
  }
  void TearDown() override {
    frame.DestroyWindow();
    svtest::MachineFixture::TearDown();
  }
  plat::mfc::CWnd frame;
};

TEST_F(RotateTest, ThePreviewIsFittedAndTurnedAsTheButtonsSay) {
  auto picture = marked(120, 80);
  PERotate dlg(&frame, 1);
  dlg.SetImage(picture.get());

  struct Seen {
    int angle;
    int32_t width, height;
    gdi::COLORREF corner;  // the rotated preview's pixel where the picture's top-left went
  };
  std::vector<Seen> seen;
  bool allEnabled = true;
  uint32_t leftIcon = 0, halfIcon = 0;
  ui::scriptDialog("Rotate", [&](ui::Dialog& d) {
    auto look = [&] {
      d.waitForClose(100);
      const Dib* r = dlg.rotatedPreview();
      ASSERT_TRUE(r);
      // Where the top-left pixel is in the view: the preview is centred in the control.
      DIBView& v = dlg.previewView();
      v.UpdateWindow();
      const gdi::Point s = v.scrollPosition();
      const int a = dlg.GetAngle();
      const int32_t x = (a == 0 || a == 270) ? 0 : r->width() - 1;
      const int32_t y = (a == 0 || a == 90) ? 0 : r->height() - 1;
      // A quarter turn of the preview is taller than the area and shows from its top.
      const bool visible = y - s.y < v.surface().height();
      seen.push_back({a, r->width(), r->height(), visible ? v.surface().colorAt(x - s.x, y - s.y) : 0});
    };
    allEnabled = d.control(IDC_ROTATE_ALL_PAGES)->enabled;
    leftIcon = d.control(IDC_ROTATE_LEFT)->image;
    halfIcon = d.control(IDC_ROTATE_180)->image;
    look();
    for (int i = 0; i < 3; ++i) {
      d.click(IDC_ROTATE_RIGHT);
      look();
    }
    d.click(IDC_ROTATE_LEFT);
    look();
    d.click(IDC_ROTATE_180);
    look();
    d.click(plat::mfc::IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), plat::mfc::IDOK);
  EXPECT_FALSE(allEnabled);
  EXPECT_EQ(leftIcon, IDI_ROTATE_LEFT);
  EXPECT_EQ(halfIcon, IDI_ROTATE_180);

  // The control is 204 x 130 pixels: 120 x 80 is fitted to its width, 204 x 136 would be too
  // high, so to its height: 195 x 130.
  ASSERT_EQ(seen.size(), 6u);
  const int angles[] = {0, 90, 180, 270, 180, 0};
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].angle, angles[i]);
    const bool quarter = seen[i].angle % 180 != 0;
    EXPECT_EQ(seen[i].width, quarter ? 130 : 195);
    EXPECT_EQ(seen[i].height, quarter ? 195 : 130);
    if (seen[i].angle == 270)
      continue;
    EXPECT_GE(gdi::redOf(seen[i].corner), 250);
    EXPECT_LT(gdi::greenOf(seen[i].corner), 100);
  }
  EXPECT_EQ(dlg.GetAngle(), 0);
  EXPECT_EQ(dlg.previewRect().width(), 204);

  // The same dialog object shown again takes over its new preview control.
  bool previewShown = false;
  ui::scriptDialog("Rotate", [&](ui::Dialog& d) {
    d.waitForClose(100);
    previewShown = dlg.previewView().GetDIB() == dlg.rotatedPreview() && dlg.rotatedPreview() &&
                   plat::IsWindow(dlg.previewView().GetSafeHwnd());
    d.click(plat::mfc::IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), plat::mfc::IDCANCEL);
  EXPECT_TRUE(previewShown);
}

TEST_F(RotateTest, TheDialogShowsTheTurnedPreviewAndTheAngleIcons) {
  auto picture = marked(120, 80);
  PERotate dlg(&frame, 1);
  dlg.SetImage(picture.get());
  std::optional<gdi::Bitmap> drawing;
  gdi::Bitmap surface;
  std::vector<std::shared_ptr<const gdi::Bitmap>> icons;
  ui::scriptDialog("Rotate", [&](ui::Dialog& d) {
    d.click(IDC_ROTATE_RIGHT);
    d.waitForClose(100);
    surface = dlg.previewView().surface();
    for (int id : {IDC_ROTATE_LEFT, IDC_ROTATE_180, IDC_ROTATE_RIGHT})
      icons.push_back(d.control(id)->picture);
    if (auto b = ui::drawDialog(d))
      drawing = std::move(*b);
    d.click(plat::mfc::IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), plat::mfc::IDOK);
  ASSERT_TRUE(drawing.has_value());
  ASSERT_TRUE(surface.valid());

  // The drawing holds the view's surface where the preview control is: the turned picture.
  const gdi::Rect r = dlg.previewRect();
  const int frameSide = (drawing->width() - 250 * 6 / 4) / 2, top = drawing->height() - 130 * 13 / 8 - frameSide;
  int differ = 0, red = 0;
  for (int32_t y = 0; y < surface.height(); ++y)
    for (int32_t x = 0; x < surface.width(); ++x) {
      const auto c = drawing->colorAt(r.left + frameSide + x, r.top + top + y);
      differ += c != surface.colorAt(x, y);
      red += gdi::redOf(c) > 250 && gdi::greenOf(c) < 100;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(red, 0);

  // Each angle button shows its own icon, a picture of the component's resources.
  ASSERT_EQ(icons.size(), 3u);
  for (const auto& icon : icons) {
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 16);
  }
  EXPECT_NE(icons[0], icons[2]);
}

TEST_F(RotateTest, AllPagesOnlyForSeveralPagesAndContextHelp) {
  auto picture = marked(30, 40);
  RotateAllPages = plat::mfc::TRUE;  // left over from an earlier dialog: the new one clears it
  PERotate dlg(&frame, 3);
  dlg.SetImage(picture.get());
  bool enabled = false, clearedAtStart = false;
  ui::scriptDialog("Rotate", [&](ui::Dialog& d) {
    enabled = d.control(IDC_ROTATE_ALL_PAGES)->enabled;
    clearedAtStart = !RotateAllPages;
    d.click(IDC_ROTATE_ALL_PAGES);
    d.click(IDC_ROTATE_RIGHT);
    for (int id : {IDC_ROTATE_LEFT, IDC_ROTATE_180, IDC_ROTATE_RIGHT, IDC_ROTATE_ALL_PAGES, IDC_ROTATE_PREVIEW})
      d.help(id);
    d.click(plat::mfc::IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), plat::mfc::IDOK);
  EXPECT_TRUE(enabled);
  EXPECT_TRUE(clearedAtStart);
  EXPECT_TRUE(RotateAllPages);
  EXPECT_EQ(dlg.GetAngle(), 90);
  std::vector<uint32_t> topics;
  for (const ui::HelpRequest& r : ui::helpLog()) {
    EXPECT_EQ(r.file, "picdesk.hlp");
    EXPECT_EQ(r.command, ui::help::kWmHelp);
    topics.push_back(r.topic);
  }
  EXPECT_EQ(topics, (std::vector<uint32_t>{10040, 10041, 10042, 10043, 10044}));

  // Cancel keeps the angle the buttons gave, and the caller does nothing with it.
  PERotate cancelled(&frame, 1);
  cancelled.SetImage(picture.get());
  ui::scriptDialog("Rotate", [&](ui::Dialog& d) {
    d.click(IDC_ROTATE_180);
    d.click(plat::mfc::IDCANCEL);
  });
  EXPECT_EQ(cancelled.DoModal(), plat::mfc::IDCANCEL);
  EXPECT_FALSE(RotateAllPages);
}

}  // namespace
