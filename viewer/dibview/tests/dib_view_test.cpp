// The DIB view: layout and scrolling, fitting, what it paints on each display depth, and the
// rubber band, grabs, panning and auto-scroll driven through its window's messages.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "plat/ui_model.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "viewer/dib_view.h"

namespace {

using namespace viewer;
namespace gdi = plat::gdi;
namespace ui = plat::ui;

// A view that counts its hooks.
class CountingView : public DIBView {
 public:
  int made = 0, clicked = 0, doubleClicked = 0;

 protected:
  void OnSelectionMade() override { ++made; }
  void OnClickInSelection() override { ++clicked; }
  void OnDoubleClickInSelection() override { ++doubleClicked; }
};

// A 24-bit picture whose pixel (x, y from the top) is (x, y, 77) as red, green, blue.
std::unique_ptr<Dib> gradient(int32_t w, int32_t h) {
  auto d = Dib::Create(w, h, 24, 0);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = d->row(h - 1 - y);
    for (int32_t x = 0; x < w; ++x) {
      row[x * 3] = 77;
      row[x * 3 + 1] = uint8_t(y);
      row[x * 3 + 2] = uint8_t(x);
    }
  }
  return d;
}

class DibViewTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    ui::resetModel();
    ui::setScreen({});
    static const bool registered = plat::RegisterClass(plat::WndClass{0, plat::DefWindowProc, "DibViewTestHost"}) != 0;
    ASSERT_TRUE(registered);
    host.m_hWnd = plat::CreateWindowEx(0, "DibViewTestHost", "host", 0, 0, 0, 640, 480, 0, 0, nullptr, nullptr);
    ASSERT_NE(host.m_hWnd, 0u);
  }
  void TearDown() override {
    view.DestroyWindow();
    host.DestroyWindow();
    ui::setScreen({});
    svtest::MachineFixture::TearDown();
  }
  // The view with a client area of cx by cy (the client edge is 2 pixels a side).
  void make(int32_t cx, int32_t cy, int mode = 0, bool bars = false) {
    ASSERT_TRUE(view.Create(0, {10, 10, 10 + cx + 4, 10 + cy + 4}, &host, 500));
    DIBViewSettings s;
    view.GetSettings(&s);
    s.mode = mode;
    s.scrollBars = bars ? 1 : 0;
    view.SetSettings(s);
  }
  void show(int32_t w, int32_t h) {
    picture = gradient(w, h);
    view.SetDIB(picture.get());
  }
  void send(plat::UINT msg, plat::WPARAM keys, int32_t x, int32_t y) {
    view.SendMessage(msg, keys, plat::makeMousePoint(x, y));
  }
  void drag(gdi::Point from, gdi::Point to, plat::WPARAM keys = 0) {
    send(ui::mouse::kLButtonDown, keys | plat::mk::kLButton, from.x, from.y);
    send(plat::wm::kMouseMove, keys | plat::mk::kLButton, to.x, to.y);
    send(ui::mouse::kLButtonUp, keys, to.x, to.y);
  }
  gdi::COLORREF at(int32_t x, int32_t y) {
    view.UpdateWindow();
    return view.surface().colorAt(x, y);
  }

  plat::mfc::CWnd host;
  CountingView view;
  std::unique_ptr<Dib> picture;
};

TEST_F(DibViewTest, CreationStylesAndCentringWithoutScrollBars) {
  const auto s = DIBView::PreCreateWindow(WS_BORDER | 0x10000000, 0);
  EXPECT_EQ(s.style, 0x10000000u | WS_HSCROLL | WS_VSCROLL);
  EXPECT_EQ(s.exStyle, WS_EX_CLIENTEDGE);
  EXPECT_EQ(s.classStyle, CS_DBLCLKS);

  make(300, 200);
  EXPECT_EQ(view.clientSize(), (gdi::Size{300, 200}));
  show(100, 80);
  EXPECT_EQ(view.scrollPosition(), (gdi::Point{-100, -60}));
  view.ScrollBy(25, -40);
  EXPECT_EQ(view.scrollPosition(), (gdi::Point{-100, -60}));
  EXPECT_FALSE(view.scrollBar(true).shown);
}

TEST_F(DibViewTest, ScrollBarsAndTheScrollRequests) {
  make(300, 200, 0, true);
  show(400, 300);
  // The horizontal bar takes its height from the client area; both bars show the whole range.
  EXPECT_EQ(view.scrollRange(), (gdi::Rect{0, 0, 100, 116}));
  EXPECT_EQ(view.scrollBar(true), (ScrollBarInfo{0, 399, 300, 0, true}));
  EXPECT_EQ(view.scrollBar(false), (ScrollBarInfo{0, 299, 184, 0, true}));

  struct Case {
    plat::UINT code;
    int32_t position, x;
  };
  for (const Case& c :
       {Case{plat::sb::kLineDown, 0, 28}, Case{plat::sb::kPageDown, 0, 100}, Case{plat::sb::kLineUp, 0, 72},
        Case{plat::sb::kThumbTrack, 57, 57}, Case{plat::sb::kEndScroll, 0, 57}, Case{plat::sb::kTop, 0, 0},
        Case{plat::sb::kBottom, 0, 100}}) {
    SCOPED_TRACE(c.code);
    view.SendMessage(plat::wm::kHScroll, plat::mfc::MAKEWPARAM(c.code, plat::UINT(c.position)), 0);
    EXPECT_EQ(view.scrollPosition().x, c.x);
    EXPECT_EQ(view.scrollBar(true).pos, c.x);
  }
  view.SendMessage(plat::wm::kVScroll, plat::sb::kBottom, 0);
  EXPECT_EQ(view.scrollPosition().y, 116);
  // A centre point asks for the part of the picture around it.
  const gdi::Point centre{200, 150};
  view.Layout(&centre, true);
  EXPECT_EQ(view.scrollPosition(), (gdi::Point{50, 58}));
}

TEST_F(DibViewTest, FitWindowCentresTheViewAroundThePicture) {
  make(300, 200);
  view.FitWindow({0, 0, 400, 300}, 10);  // no picture: the whole rectangle
  EXPECT_EQ(view.windowRect(), (gdi::Rect{0, 0, 400, 300}));
  show(100, 80);
  view.FitWindow({0, 0, 400, 300}, 2);
  EXPECT_EQ(view.windowRect(), (gdi::Rect{148, 108, 252, 192}));
  show(1000, 80);
  view.FitWindow({0, 0, 400, 300}, 2);
  EXPECT_EQ(view.windowRect(), (gdi::Rect{0, 108, 400, 192}));
}

TEST_F(DibViewTest, PaintsThePictureCentredOnTheButtonFace) {
  make(300, 200);
  show(100, 80);
  view.Invalidate(nullptr, true);
  EXPECT_EQ(at(100, 60), gdi::rgb(0, 0, 77));
  EXPECT_EQ(at(199, 139), gdi::rgb(99, 79, 77));
  EXPECT_EQ(at(150, 100), gdi::rgb(50, 40, 77));
  EXPECT_EQ(at(5, 5), ui::getSysColor(ui::sys_color::kBtnFace));
  EXPECT_EQ(at(200, 60), ui::getSysColor(ui::sys_color::kBtnFace));

  // Scaled by 2: 200 x 160 still fits and is centred, each pixel drawn twice in each direction.
  view.SetZoom(2, 1);
  EXPECT_EQ(view.scrollPosition(), (gdi::Point{-50, -20}));
  EXPECT_EQ(at(50, 20), gdi::rgb(0, 0, 77));
  EXPECT_EQ(at(249, 179), gdi::rgb(99, 79, 77));
  EXPECT_EQ(at(49, 20), ui::getSysColor(ui::sys_color::kBtnFace));
  std::map<gdi::COLORREF, int> row;
  for (int x = 50; x < 250; ++x)
    ++row[at(x, 100)];
  EXPECT_EQ(row.size(), 100u);
}

TEST_F(DibViewTest, GammaAndDisplayDepths) {
  // An 8-bit picture of one grey: gamma 2.0 shows 128 as 180 on a true-colour display.
  make(40, 40);
  RgbQuad grey{128, 128, 128, 0};
  picture = Dib::Create(20, 20, 8, 1, &grey);
  view.SetDIB(picture.get());
  DIBViewSettings s;
  view.GetSettings(&s);
  s.gamma = 2.0;
  view.SetSettings(s);
  view.Invalidate(nullptr, true);
  EXPECT_EQ(at(20, 20), gdi::rgb(180, 180, 180));

  // On an 8-bit display a true-colour picture gets the 240-colour halftone palette and ordered
  // dithering whatever the 8-bit dither setting says; every pixel is one of those colours.
  view.DestroyWindow();
  ui::setScreen({1024, 768, 8});
  make(40, 40);
  s.gamma = 1.0;
  s.dither8 = 0;
  s.scrollBars = 0;
  view.SetSettings(s);
  show(40, 40);
  ASSERT_TRUE(view.palette());
  ASSERT_EQ(view.palette()->entries.size(), 240u);
  std::set<gdi::COLORREF> colours;
  for (const PaletteEntry& e : view.palette()->entries)
    colours.insert(gdi::rgb(e.red, e.green, e.blue));
  view.Invalidate(nullptr, true);
  view.UpdateWindow();
  std::set<gdi::COLORREF> shown;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      shown.insert(view.surface().colorAt(x, y));
  for (gdi::COLORREF c : shown)
    EXPECT_TRUE(colours.count(c)) << std::hex << c;
  EXPECT_GT(shown.size(), 4u);  // dithered, not one flat colour

  // On a 16-bit display the true-colour rows come out in 5-bit levels.
  view.DestroyWindow();
  ui::setScreen({1024, 768, 16});
  make(40, 40);
  show(40, 40);
  view.Invalidate(nullptr, true);
  view.UpdateWindow();
  for (int x = 0; x < 40; ++x) {
    const gdi::COLORREF c = view.surface().colorAt(x, 7);
    for (uint8_t v : {gdi::redOf(c), gdi::greenOf(c), gdi::blueOf(c)})
      EXPECT_EQ(v & 7, v == 255 ? 7 : 0) << x;
  }
}

TEST_F(DibViewTest, RubberBandMakesASelectionAboveFivePixels) {
  make(300, 200, 2);
  show(300, 200);
  struct Case {
    gdi::Point from, to;
    gdi::Rect selection;
  };
  for (const Case& c : {Case{{20, 20}, {25, 25}, {}}, Case{{20, 20}, {26, 22}, {20, 20, 26, 22}},
                        Case{{120, 90}, {20, 30}, {20, 30, 120, 90}}}) {
    view.ClearSelection();
    drag(c.from, c.to);
    EXPECT_EQ(view.GetSelectionRect(1), c.selection);
  }
  EXPECT_EQ(view.made, 2);
  EXPECT_FALSE(view.hasCapture());
  EXPECT_DOUBLE_EQ(view.selectionFraction()[0], 20.0 / 300);
  EXPECT_DOUBLE_EQ(view.selectionFraction()[3], 90.0 / 200);
  // The frame is painted as a dotted white line on black over the picture.
  view.Invalidate(nullptr, true);
  std::set<gdi::COLORREF> edge;
  for (int x = 20; x < 120; ++x)
    edge.insert(at(x, 30));
  EXPECT_EQ(edge, (std::set<gdi::COLORREF>{gdi::rgb(0, 0, 0), gdi::rgb(255, 255, 255)}));
  EXPECT_EQ(at(40, 31), gdi::rgb(40, 31, 77));

  // Clicks inside it, a double click, then a click outside on a picture that cannot scroll.
  send(ui::mouse::kLButtonDown, plat::mk::kLButton, 60, 60);
  send(ui::mouse::kLButtonUp, 0, 60, 60);
  send(ui::mouse::kLButtonDblClk, plat::mk::kLButton, 60, 60);
  EXPECT_EQ(view.clicked, 1);
  EXPECT_EQ(view.doubleClicked, 1);
  EXPECT_EQ(view.GetSelectionRect(1), (gdi::Rect{20, 30, 120, 90}));
  send(ui::mouse::kLButtonDown, plat::mk::kLButton, 250, 150);
  send(ui::mouse::kLButtonUp, 0, 250, 150);
  EXPECT_TRUE(view.GetSelectionRect(1).empty());

  // Another mode clears a selection.
  drag({20, 20}, {60, 60});
  ASSERT_FALSE(view.GetSelectionRect(1).empty());
  DIBViewSettings s;
  view.GetSettings(&s);
  s.mode = 3;
  view.SetSettings(s);
  EXPECT_TRUE(view.GetSelectionRect(1).empty());
}

TEST_F(DibViewTest, EdgesAndTheWholeSelectionAreDragged) {
  make(300, 200, 2);
  show(300, 200);
  drag({20, 20}, {120, 100});
  ASSERT_EQ(view.GetSelectionRect(1), (gdi::Rect{20, 20, 120, 100}));
  // The edge tolerance is 10 for a selection of 30 pixels or more a side.
  drag({123, 60}, {150, 60});
  EXPECT_EQ(view.GetSelectionRect(1), (gdi::Rect{20, 20, 150, 100}));
  drag({80, 92}, {80, 120});
  EXPECT_EQ(view.GetSelectionRect(1), (gdi::Rect{20, 20, 150, 120}));
  drag({70, 60}, {80, 70});
  EXPECT_EQ(view.GetSelectionRect(1), (gdi::Rect{30, 30, 160, 130}));
  // Cursors over the selection.
  send(plat::wm::kMouseMove, 0, 30, 30);
  EXPECT_EQ(ui::currentCursor(), ui::kIdcSizeNwse);
  send(plat::wm::kMouseMove, 0, 160, 80);
  EXPECT_EQ(ui::currentCursor(), ui::kIdcSizeWe);
  send(plat::wm::kMouseMove, 0, 90, 80);
  EXPECT_EQ(ui::currentCursor(), ui::kIdcSizeAll);
  send(plat::wm::kMouseMove, 0, 250, 180);
  EXPECT_EQ(ui::currentCursor(), ui::kIdcArrow);
}

TEST_F(DibViewTest, PanningAndAutoScroll) {
  make(300, 200, 1);
  show(600, 400);
  send(ui::mouse::kLButtonDown, plat::mk::kLButton, 100, 100);
  EXPECT_TRUE(view.hasCapture());
  send(plat::wm::kMouseMove, plat::mk::kLButton, 60, 70);
  EXPECT_EQ(view.scrollPosition(), (gdi::Point{40, 30}));
  EXPECT_EQ(ui::currentCursor(), IDC_DIBVIEW_HAND);
  send(ui::mouse::kLButtonUp, 0, 60, 70);
  EXPECT_FALSE(view.hasCapture());

  // A band at the right edge starts the timer; each tick scrolls a fortieth of the width.
  DIBViewSettings s;
  view.GetSettings(&s);
  s.mode = 2;
  view.SetSettings(s);
  send(ui::mouse::kLButtonDown, plat::mk::kLButton, 50, 50);
  send(plat::wm::kMouseMove, plat::mk::kLButton, 299, 100);
  ASSERT_TRUE(view.autoScrolling());
  view.SendMessage(plat::wm::kTimer, 1, 0);
  EXPECT_EQ(view.scrollPosition(), (gdi::Point{47, 30}));
  send(plat::wm::kMouseMove, plat::mk::kLButton, 150, 100);
  view.SendMessage(plat::wm::kTimer, 1, 0);
  EXPECT_FALSE(view.autoScrolling());
  send(ui::mouse::kLButtonUp, 0, 150, 100);
  // The band's first corner moved with the picture: the selection starts where it was pressed.
  EXPECT_EQ(view.GetSelectionRect(1), (gdi::Rect{90, 80, 197, 130}));
}

}  // namespace
