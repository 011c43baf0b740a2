// The viewer's image view in its host window, with a frame of the test's own: the mouse commands
// reaching the frame, the background picture tiled with one tile centred, the zoom steps.
#include <gtest/gtest.h>

#include "image_fixture.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/window.h"
#include "test_window.h"
#include "viewer/image_host.h"

using namespace viewer;
using namespace viewer_test;

TEST(ZoomSteps, TheStepsBelowAndAboveAPercentage) {
  struct Case {
    int32_t percent, below, above;
  } cases[] = {{100, 70, 150}, {120, 100, 150}, {5, 5, 7}, {5000, 3000, 5000}, {1, 5, 5}, {9000, 5000, 5000}};
  for (const Case& c : cases) {
    EXPECT_EQ(kZoomSteps[size_t(ZoomStepBelow(c.percent))], c.below) << c.percent;
    EXPECT_EQ(kZoomSteps[size_t(ZoomStepAbove(c.percent))], c.above) << c.percent;
  }
}

TEST(TileOrigin, OneTileLiesCentred) {
  EXPECT_EQ(TileOrigin(1000, 700, 300, 200), (gdi::Point{-50, -50}));
  EXPECT_EQ(TileOrigin(300, 200, 300, 200), (gdi::Point{0, 0}));
  EXPECT_EQ(TileOrigin(100, 100, 300, 200), (gdi::Point{100, 50}));  // a picture larger than the area
}

namespace {

struct TestFrame : ImageViewFrame {
  plat::HWND hwnd = 0;
  int fullScreen = 0, menus = 0, dragOuts = 0, progress = 0;
  gdi::Point menuAt;
  Image* background = nullptr;
  plat::HWND frameWindow() const override { return hwnd; }
  void ToggleFullScreen() override { ++fullScreen; }
  void ShowContextMenu(gdi::Point screen) override {
    ++menus;
    menuAt = screen;
  }
  void StartDragOut() override { ++dragOuts; }
  void RefreshProgressPane() override { ++progress; }
  bool ZoomToRectArmed() const override { return false; }
  void ZoomToSelection() override {}
  bool HasCaption() const override { return true; }
  bool HasFocus() const override { return true; }
  bool BlankCursor() const override { return false; }
  Image* BackgroundPicture() override { return background; }
  gdi::COLORREF BackgroundColor() const override { return gdi::rgb(10, 20, 30); }
  bool TopDownBitmaps() const override { return false; }
  bool DisableAnimation() const override { return false; }
};

class HostWindow : public PlainWindowFixture {
 protected:
  void SetUp() override {
    SetUpWindow("ImageHostTestFrame", "Frame", 0, 0, 1000, 700);
    m_frame.hwnd = m_window;
  }
  TestFrame m_frame;
};

}  // namespace

TEST_F(HostWindow, MouseCommandsReachTheFrame) {
  Image image(*m_host, write("host.png", *quartersPicture(400, 300), kPng).c_str());
  CWndImageView host(m_frame);
  ASSERT_TRUE(host.Create({0, 0, 1000, 700}));
  VImageView& view = *host.view();
  view.SetImage(&image, 0, 0);
  ASSERT_TRUE(image.Decode({}));
  view.CenterInParent();
  const plat::HWND v = view.window();
  const gdi::Rect placed = *ui::windowRect(v);
  EXPECT_EQ(placed, (gdi::Rect{300, 200, 700, 500}));  // centred in the host
  struct Step {
    plat::UINT msg;
    plat::WPARAM keys;
    gdi::Point at;
  };
  auto send = [&](std::initializer_list<Step> steps) {
    for (const Step& s : steps)
      plat::SendMessage(v, s.msg, s.keys, plat::makeMousePoint(s.at.x, s.at.y));
  };
  // A right click alone: the context menu at the point on the screen.
  send({{host_msg::kRButtonDown, plat::mk::kRButton, {10, 10}}, {host_msg::kRButtonUp, 0, {12, 11}}});
  EXPECT_EQ(m_frame.menus, 1);
  EXPECT_EQ(m_frame.menuAt, (gdi::Point{312, 211}));
  // Both buttons, the right one released: full screen, no menu.
  send({{host_msg::kRButtonDown, plat::mk::kRButton | plat::mk::kLButton, {10, 10}},
        {host_msg::kRButtonUp, plat::mk::kLButton, {10, 10}}});
  EXPECT_EQ(m_frame.fullScreen, 1);
  EXPECT_EQ(m_frame.menus, 1);
  // A right-button drag of more than 9 pixels: a drag-out, then no menu.
  send({{host_msg::kRButtonDown, plat::mk::kRButton, {10, 10}},
        {plat::wm::kMouseMove, plat::mk::kRButton, {19, 10}},
        {plat::wm::kMouseMove, plat::mk::kRButton, {30, 12}},
        {host_msg::kRButtonUp, 0, {30, 12}}});
  EXPECT_EQ(m_frame.dragOuts, 1);
  EXPECT_EQ(m_frame.menus, 1);
  // The middle button: full screen, from the view and from the host around it.
  send({{plat::wm::kMButtonDown, host_msg::kMkMButton, {5, 5}}});
  plat::SendMessage(host.window(), plat::wm::kMButtonDown, host_msg::kMkMButton, plat::makeMousePoint(5, 5));
  EXPECT_EQ(m_frame.fullScreen, 3);
  view.SetImage(nullptr, 0, 0);
}

TEST_F(HostWindow, TheBackgroundPictureIsTiledWithOneTileCentredElseTheColourFills) {
  auto tile = picture(300, 200, [](int32_t x, int32_t y) { return uint32_t(x) << 8 | uint32_t(y); });
  const std::string path = write("tile.png", *tile, kPng);
  Image background(*m_host, path.c_str());
  ASSERT_TRUE(background.Decode({}));
  CWndImageView host(m_frame);
  ASSERT_TRUE(host.Create({0, 0, 1000, 700}));
  ui::invalidateRect(host.window(), nullptr, true);
  ASSERT_TRUE(ui::updateWindow(host.window()));
  EXPECT_EQ(ui::windowSurface(host.window())->colorAt(500, 350), gdi::rgb(10, 20, 30));
  m_frame.background = &background;
  ui::invalidateRect(host.window(), nullptr, true);
  ASSERT_TRUE(ui::updateWindow(host.window()));
  auto surface = ui::windowSurface(host.window());
  ASSERT_TRUE(surface);
  BitmapHandle b = background.GetBitmap(0);
  // The tile origin is (-50, -50): one tile lies centred at (350, 250) to (650, 450), the client's
  // (0, 0) shows the picture's (250, 150).
  EXPECT_EQ(surface->colorAt(350, 250), b->colorAt(0, 0));
  EXPECT_EQ(surface->colorAt(649, 449), b->colorAt(299, 199));
  EXPECT_EQ(surface->colorAt(0, 0), b->colorAt(250, 150));
  EXPECT_EQ(surface->colorAt(999, 699), b->colorAt(49, 49));
}
