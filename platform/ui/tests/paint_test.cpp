// Painted windows: regions, invalidation and kPaint, painting only the update region, scrolling
// the surface with its update region, scroll bars, and the input state (capture, focus, mouse,
// keys, accelerators).
#include <gtest/gtest.h>

#include <thread>

#include "plat/ui_paint.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;
using namespace plat::ui;

// A test window of a document of lines: line n (y + scrollY) has colour n. Each kPaint fills the
// whole client area through the context, so that clipping alone decides what changes.
struct Document {
  int32_t scrollY = 0;
  std::vector<gdi::Rect> paints;
  std::vector<Region> clips;
  int erases = 0;
  std::vector<MSG> input;
  std::vector<DrawItem> drawn;
};
Document* document = nullptr;

gdi::COLORREF lineColor(int32_t line) { return gdi::rgb(uint8_t(line), uint8_t(line >> 8), 0x40); }

LRESULT documentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == wm::kPaint && document) {
    PaintStruct ps;
    if (!beginPaint(h, &ps))
      return 0;
    document->paints.push_back(ps.paint);
    document->clips.push_back(updateRegion(h));  // empty: BeginPaint took it
    const gdi::Size size{windowRect(h)->width(), windowRect(h)->height()};
    for (int32_t y = 0; y < size.cy; ++y)
      ps.hdc->fillRect({0, y, size.cx, y + 1}, {gdi::bs::kSolid, lineColor(y + document->scrollY), 0});
    endPaint(h, &ps);
    return 0;
  }
  if (m == kWmDrawItem && document) {
    document->drawn.push_back(*reinterpret_cast<const DrawItem*>(l));
    return 1;
  }
  if (m == wm::kEraseBkgnd && document) {
    ++document->erases;
    return 1;
  }
  if (document && m != wm::kPaint && m != wm::kNcCreate && m != wm::kCreate && m != wm::kDestroy &&
      m != wm::kNcDestroy && m != nc::kNcHitTest)  // the hit test of a press is the system's
    document->input.push_back({h, m, w, l, 0});
  return DefWindowProc(h, m, w, l);
}

void pump() {
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
    DispatchMessage(&msg);
}

// Whether every pixel of the surface shows the document at the scroll position.
bool showsDocument(HWND h, int32_t scrollY) {
  auto surface = windowSurface(h);
  if (!surface)
    return false;
  for (int32_t y = 0; y < surface->height(); ++y)
    for (int32_t x = 0; x < surface->width(); x += 7)
      if (surface->colorAt(x, y) != lineColor(y + scrollY))
        return false;
  return true;
}

class PaintTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    resetModel();
    resetPainting();
    static const bool registered = RegisterClass(WndClass{0, documentProc, "PaintTestWindow"}) != 0;
    ASSERT_TRUE(registered);
    document = &m_document;
  }
  void TearDown() override {
    document = nullptr;
    svtest::MachineFixture::TearDown();
  }
  HWND make(int32_t cx, int32_t cy) {
    HWND h = CreateWindowEx(0, "PaintTestWindow", "painted", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(setWindowPos(h, 10, 20, cx, cy, swp::kNoZOrder));
    showWindow(h, sw::kShowNormal);
    pump();
    m_document = {};
    return h;
  }
  Document m_document;
};

TEST(RegionTest, AddAndSubtractKeepPixelsOnce) {
  Region r({0, 0, 10, 10});
  r.add({5, 5, 15, 15});
  EXPECT_EQ(r.area(), 100 + 100 - 25);
  EXPECT_EQ(r.bounds(), (gdi::Rect{0, 0, 15, 15}));
  EXPECT_EQ(r.kind(), gdi::kComplexRegion);
  EXPECT_TRUE(r.contains({14, 14}));
  EXPECT_FALSE(r.contains({14, 2}));
  r.subtract({0, 0, 15, 5});
  Region expected({0, 5, 15, 10});
  expected.add({5, 10, 15, 15});
  EXPECT_EQ(r, expected);
  r.intersect({0, 0, 5, 100});
  EXPECT_EQ(r, Region({0, 5, 5, 10}));
  r.add(gdi::Rect{});  // an empty rectangle adds nothing
  r.offset(3, -5);
  EXPECT_EQ(r.rects(), (std::vector<gdi::Rect>{{3, 0, 8, 5}}));
  r.subtract({0, 0, 100, 100});
  EXPECT_EQ(r.kind(), gdi::kNullRegion);
}

TEST_F(PaintTest, ShownWindowIsPaintedWholeOnce) {
  HWND h = CreateWindowEx(0, "PaintTestWindow", "painted", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_TRUE(setWindowPos(h, 0, 0, 120, 80, swp::kNoZOrder));
  showWindow(h, sw::kShowNormal);
  pump();
  ASSERT_EQ(m_document.paints, (std::vector<gdi::Rect>{{0, 0, 120, 80}}));
  EXPECT_EQ(m_document.erases, 1);  // a new surface is erased first
  EXPECT_TRUE(showsDocument(h, 0));
  gdi::Rect pending;
  EXPECT_FALSE(getUpdateRect(h, &pending));
}

TEST_F(PaintTest, ScrollMovesPixelsAndRepaintsOnlyTheUncoveredLines) {
  HWND h = make(200, 300);
  ASSERT_TRUE(showsDocument(h, 0));

  // Down by 100 lines: the content moves up, the bottom 100 lines are all that is painted.
  m_document.scrollY = 100;
  Region uncovered;
  gdi::Rect uncoveredRect;
  EXPECT_EQ(scrollWindowEx(h, 0, -100, nullptr, nullptr, &uncovered, &uncoveredRect, sw_scroll::kInvalidate),
            gdi::kSimpleRegion);
  EXPECT_EQ(uncoveredRect, (gdi::Rect{0, 200, 200, 300}));
  EXPECT_EQ(uncovered, Region(uncoveredRect));
  ASSERT_TRUE(updateWindow(h));
  EXPECT_EQ(m_document.paints, (std::vector<gdi::Rect>{{0, 200, 200, 300}}));
  EXPECT_EQ(m_document.erases, 0);
  EXPECT_TRUE(showsDocument(h, 100));
  pump();  // the kPaint the invalidation posted went with the paint
  EXPECT_EQ(m_document.paints.size(), 1u);

  // Back up by 30 within a clip rectangle: only the band inside both moves and is uncovered.
  m_document = {};
  m_document.scrollY = 70;
  const gdi::Rect clip{0, 0, 200, 150};
  EXPECT_EQ(scrollWindowEx(h, 0, 30, nullptr, &clip, nullptr, &uncoveredRect, 0), gdi::kSimpleRegion);
  EXPECT_EQ(uncoveredRect, (gdi::Rect{0, 0, 200, 30}));
  gdi::Rect pending;
  EXPECT_FALSE(getUpdateRect(h, &pending));  // without kInvalidate nothing is added
  ASSERT_TRUE(invalidateRect(h, &uncoveredRect, false));
  const gdi::Rect below{0, 150, 200, 300};
  ASSERT_TRUE(invalidateRect(h, &below, false));  // the lines below the clip did not move
  pump();
  ASSERT_EQ(m_document.paints.size(), 1u);
  EXPECT_TRUE(showsDocument(h, 70));
}

TEST_F(PaintTest, PaintingTouchesOnlyTheInvalidatedRectangles) {
  HWND h = make(100, 100);
  m_document.scrollY = 1000;  // every line would change colour
  const gdi::Rect a{10, 10, 20, 20}, b{60, 70, 90, 80};
  ASSERT_TRUE(invalidateRect(h, &a, false));
  ASSERT_TRUE(invalidateRect(h, &b, true));
  pump();
  ASSERT_EQ(m_document.paints, (std::vector<gdi::Rect>{gdi::unite(a, b)}));
  EXPECT_EQ(m_document.erases, 1);
  EXPECT_TRUE(m_document.clips[0].empty());
  auto surface = windowSurface(h);
  ASSERT_TRUE(surface);
  Region painted(a);
  painted.add(b);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x)
      ASSERT_EQ(surface->colorAt(x, y), lineColor(y + (painted.contains({x, y}) ? 1000 : 0))) << x << "," << y;

  // A pending update region moves with a scroll; validation takes parts of it away.
  ASSERT_TRUE(invalidateRect(h, &a, false));
  EXPECT_EQ(scrollWindowEx(h, 5, 0, nullptr, nullptr, nullptr, nullptr, 0), gdi::kSimpleRegion);
  EXPECT_EQ(updateRegion(h), Region({15, 10, 25, 20}));
  const gdi::Rect left{0, 0, 20, 100};
  ASSERT_TRUE(validateRect(h, &left));
  EXPECT_EQ(updateRegion(h), Region({20, 10, 25, 20}));
  ASSERT_TRUE(validateRect(h, nullptr));
  gdi::Rect pending;
  EXPECT_FALSE(getUpdateRect(h, &pending));
}

TEST_F(PaintTest, ScrollingChildrenMovesThoseInTheScrolledRectangle) {
  HWND h = make(200, 300);  // at (10, 20)
  auto child = [h](int32_t x, int32_t y) {
    HWND c = CreateWindowEx(0, "PaintTestWindow", "", kWsChild, 0, 0, 0, 0, h, 0, nullptr, nullptr);
    EXPECT_TRUE(setWindowPos(c, x, y, 20, 20, swp::kNoZOrder));
    return c;
  };
  const HWND inside = child(30, 150), below = child(30, 290);
  const gdi::Rect top{0, 0, 200, 200};
  scrollWindowEx(h, 0, -50, &top, nullptr, nullptr, nullptr, sw_scroll::kScrollChildren);
  EXPECT_EQ(windowRect(inside), (gdi::Rect{30, 100, 50, 120}));
  EXPECT_EQ(windowRect(below), (gdi::Rect{30, 290, 50, 310}));  // it lies outside the scrolled rectangle
}

TEST_F(PaintTest, ResizingInvalidatesTheNewClientArea) {
  HWND h = make(50, 40);
  ASSERT_TRUE(setWindowPos(h, 0, 0, 80, 60, swp::kNoMove | swp::kNoZOrder));
  pump();
  EXPECT_EQ(m_document.paints, (std::vector<gdi::Rect>{{0, 0, 80, 60}}));
  EXPECT_EQ(windowSurface(h)->width(), 80);
  EXPECT_TRUE(showsDocument(h, 0));
}

TEST_F(PaintTest, WrongHandlesAndThreadsGetClearStatuses) {
  HWND h = make(20, 20);
  const HWND gone = CreateWindowEx(0, "PaintTestWindow", "gone", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_TRUE(DestroyWindow(gone));
  for (HWND bad : {HWND(0), gone}) {
    setLastError(0xDEADBEEF);
    EXPECT_FALSE(invalidateRect(bad, nullptr, true));
    EXPECT_EQ(lastError(), err::kInvalidWindowHandle);
    PaintStruct ps;
    EXPECT_FALSE(beginPaint(bad, &ps));
    EXPECT_EQ(ps.hdc, nullptr);
    EXPECT_EQ(scrollWindowEx(bad, 0, 1, nullptr, nullptr, nullptr, nullptr, 0), gdi::kRegionError);
    EXPECT_FALSE(updateWindow(bad));
    EXPECT_FALSE(windowSurface(bad));
    EXPECT_EQ(WindowDc::get(bad), nullptr);
    EXPECT_EQ(setScrollInfo(bad, bar::kVert, {}, true), 0);
    EXPECT_EQ(setFocus(bad), 0u);
    EXPECT_EQ(setCapture(bad), 0u);
    EXPECT_FALSE(mouseInput(bad, wm::kMouseMove, {1, 1}));
  }
  // Painting belongs to the window's thread; invalidating does not.
  std::thread([h] {
    PaintStruct ps;
    setLastError(0xDEADBEEF);
    EXPECT_FALSE(beginPaint(h, &ps));
    EXPECT_EQ(lastError(), err::kAccessDenied);
    EXPECT_EQ(scrollWindowEx(h, 0, 1, nullptr, nullptr, nullptr, nullptr, 0), gdi::kRegionError);
    EXPECT_EQ(WindowDc::get(h), nullptr);
    EXPECT_TRUE(invalidateRect(h, nullptr, false));
  }).join();
  gdi::Rect pending;
  EXPECT_TRUE(getUpdateRect(h, &pending));
  EXPECT_EQ(setScrollInfo(h, 2, {}, true), 0);  // no such bar
  // Moves and points far beyond any screen: everything is uncovered, the point is posted.
  ASSERT_TRUE(validateRect(h, nullptr));
  gdi::Rect uncovered;
  EXPECT_EQ(scrollWindowEx(h, INT32_MAX, INT32_MIN, nullptr, nullptr, nullptr, &uncovered, sw_scroll::kInvalidate),
            gdi::kSimpleRegion);
  EXPECT_EQ(uncovered, (gdi::Rect{0, 0, 20, 20}));
  EXPECT_TRUE(mouseInput(h, wm::kMouseMove, {INT32_MIN, INT32_MAX}));
  const gdi::Rect huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  EXPECT_TRUE(invalidateRect(h, &huge, false));
  EXPECT_EQ(updateRegion(h), Region({0, 0, 20, 20}));
  // A frame too large for a surface keeps the old one; a scroll of it fails with a status.
  ASSERT_TRUE(setWindowPos(h, 0, 0, 30000, 30000, swp::kNoMove | swp::kNoZOrder));
  setLastError(0xDEADBEEF);
  EXPECT_EQ(scrollWindowEx(h, 0, -5, nullptr, nullptr, nullptr, nullptr, 0), gdi::kRegionError);
  EXPECT_EQ(lastError(), err::kNotEnoughMemory);
  EXPECT_EQ(windowSurface(h)->width(), 20);
  pump();  // painting goes on into the old surface
  EXPECT_FALSE(getScrollInfo(h, 2, nullptr));
}

TEST_F(PaintTest, WindowContextDrawsTheWholeClientArea) {
  HWND h = make(30, 30);
  {
    auto dc = WindowDc::get(h);
    ASSERT_TRUE(dc);
    (*dc)->fillRect({0, 0, 30, 30}, {gdi::bs::kSolid, gdi::rgb(1, 2, 3), 0});
  }
  EXPECT_EQ(windowSurface(h)->colorAt(29, 29), gdi::rgb(1, 2, 3));
  gdi::Rect pending;
  EXPECT_FALSE(getUpdateRect(h, &pending));  // drawing outside a paint validates nothing and needs nothing
}

TEST_F(PaintTest, ScrollBarsHoldTheirPositionsInTheRange) {
  HWND h = make(100, 100);
  struct Case {
    ScrollInfo set;
    int32_t pos;
    bool shown;
  };
  const Case cases[] = {
      {{.mask = sif::kAll, .min = 0, .max = 999, .page = 100, .pos = 50}, 50, true},
      {{.mask = sif::kPos, .pos = 2000}, 900, true},  // max - (page - 1)
      {{.mask = sif::kPos, .pos = -5}, 0, true},
      {{.mask = sif::kPage, .page = 5000}, 0, false},  // the page is held to the range's length
      {{.mask = sif::kRange | sif::kPage, .min = 10, .max = 5, .page = 0}, 10, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(setScrollInfo(h, bar::kVert, c.set, true), c.pos);
    EXPECT_EQ(getScrollPos(h, bar::kVert), c.pos);
    EXPECT_EQ(scrollBarShown(h, bar::kVert), c.shown);
  }
  ScrollInfo got{.mask = sif::kRange | sif::kPage};
  ASSERT_TRUE(getScrollInfo(h, bar::kVert, &got));
  EXPECT_EQ(got.min, 10);
  EXPECT_EQ(got.max, 10);
  EXPECT_EQ(got.page, 0u);
  EXPECT_FALSE(userScroll(h, bar::kVert, 3, true));  // a bar that does not show takes no drag

  ASSERT_TRUE(setScrollRange(h, bar::kHorz, 0, 500, false));
  EXPECT_EQ(setScrollPos(h, bar::kHorz, 40, true), 0);
  ASSERT_TRUE(userScroll(h, bar::kHorz, 700, true));
  pump();
  ASSERT_EQ(m_document.input.size(), 3u);
  EXPECT_EQ(m_document.input[0].message, wm::kHScroll);
  EXPECT_EQ(m_document.input[0].wParam, WPARAM(sb::kThumbTrack | 500u << 16));
  EXPECT_EQ(m_document.input[1].wParam, WPARAM(sb::kThumbPosition | 500u << 16));
  EXPECT_EQ(m_document.input[2].wParam, WPARAM(sb::kEndScroll));
  ScrollInfo track{.mask = sif::kTrackPos | sif::kPos};
  ASSERT_TRUE(getScrollInfo(h, bar::kHorz, &track));
  EXPECT_EQ(track.trackPos, 500);
  EXPECT_EQ(track.pos, 40);  // the window sets the position itself
}

TEST_F(PaintTest, MouseGoesToTheCaptureAndKeysToTheFocus) {
  HWND a = make(100, 100);  // at (10, 20)
  HWND b = CreateWindowEx(0, "PaintTestWindow", "other", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_TRUE(setWindowPos(b, 300, 20, 50, 50, swp::kNoZOrder));
  pump();
  m_document.input.clear();

  ASSERT_TRUE(mouseInput(b, mouse::kLButtonDown, {5, 6}));
  EXPECT_EQ(setCapture(a), 0u);
  ASSERT_TRUE(mouseInput(b, wm::kMouseMove, {5, 6}));
  keyInput(wm::kKeyDown, vk::kShift);  // no focus yet: the key state changes all the same
  ASSERT_TRUE(mouseInput(b, mouse::kLButtonUp, {7, 6}));
  EXPECT_EQ(setCapture(b), a);  // a is told it lost the capture
  EXPECT_TRUE(releaseCapture());
  EXPECT_EQ(getCapture(), 0u);
  pump();
  struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  const Seen mouseSeen[] = {
      {a, wm::kCaptureChanged, 0, LPARAM(b)},  // sent at once, before the posted input is taken
      {b, wm::kCaptureChanged, 0, 0},
      {b, mouse::kLButtonDown, mk::kLButton, makeMousePoint(5, 6)},
      {a, wm::kMouseMove, mk::kLButton, makeMousePoint(295, 6)},  // b's point in a's client area
      {a, mouse::kLButtonUp, mk::kShift, makeMousePoint(297, 6)},
  };
  ASSERT_EQ(m_document.input.size(), std::size(mouseSeen));
  for (size_t i = 0; i < std::size(mouseSeen); ++i) {
    EXPECT_EQ(m_document.input[i].hwnd, mouseSeen[i].hwnd) << i;
    EXPECT_EQ(m_document.input[i].message, mouseSeen[i].message) << i;
    EXPECT_EQ(m_document.input[i].wParam, mouseSeen[i].wParam) << i;
    EXPECT_EQ(m_document.input[i].lParam, mouseSeen[i].lParam) << i;
  }
  EXPECT_EQ(cursorPos(), (gdi::Point{307, 26}));

  // Focus, keys and an accelerator with the modifiers held.
  m_document.input.clear();
  EXPECT_EQ(setFocus(a), 0u);
  EXPECT_EQ(setFocus(b), a);
  EXPECT_EQ(getFocus(), b);
  ASSERT_TRUE(keyInput(wm::kKeyDown, 'O'));
  ASSERT_TRUE(keyInput(wm::kChar, 'O'));
  const std::vector<Accelerator> table{{'O', accel::kControl, 7}, {'O', accel::kShift, 8}};
  MSG key{b, wm::kKeyDown, 'O', 1, 0};
  EXPECT_TRUE(translateAccelerator(b, table, key));  // Shift is still held
  ASSERT_TRUE(keyInput(wm::kKeyUp, vk::kShift));
  EXPECT_EQ(getKeyState(vk::kShift), 0);
  EXPECT_FALSE(translateAccelerator(b, table, key));
  EXPECT_FALSE(translateAccelerator(b, table, {b, wm::kChar, 'O', 1, 0}));
  pump();
  const Seen keysSeen[] = {
      {a, wm::kSetFocus, 0, 0},
      {a, wm::kKillFocus, WPARAM(b), 0},
      {b, wm::kSetFocus, WPARAM(a), 0},
      {b, wm::kCommand, WPARAM(1u << 16 | 8u), 0},
      {b, wm::kKeyDown, 'O', 1},
      {b, wm::kChar, 'O', 1},
      {b, wm::kKeyUp, vk::kShift, LPARAM(1 | 0xC0000000u)},
  };
  ASSERT_EQ(m_document.input.size(), std::size(keysSeen));
  for (size_t i = 0; i < std::size(keysSeen); ++i) {
    EXPECT_EQ(m_document.input[i].hwnd, keysSeen[i].hwnd) << i;
    EXPECT_EQ(m_document.input[i].message, keysSeen[i].message) << i;
    EXPECT_EQ(m_document.input[i].wParam, keysSeen[i].wParam) << i;
    EXPECT_EQ(m_document.input[i].lParam, keysSeen[i].lParam) << i;
  }
}

// Dark pixels (the text's) inside a rectangle of the surface.
int inkIn(const gdi::Bitmap& surface, const gdi::Rect& r) {
  int ink = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      ink += surface.colorAt(x, y) == gdi::rgb(0, 0, 0);
  return ink;
}

TEST_F(PaintTest, StatusBarLiesAtTheBottomAndPaintsItsParts) {
  ASSERT_TRUE(initStatusBar());
  HWND frame = make(300, 200);  // at (10, 20)
  const HWND bar =
      CreateWindowEx(0, kStatusBarClass, "", kWsChild | kWsVisible, 0, 0, 0, 0, frame, 59393, nullptr, nullptr);
  ASSERT_NE(bar, 0u);
  EXPECT_EQ(windowRect(bar), (gdi::Rect{10, 200, 310, 220}));

  const int32_t edges[] = {100, 200, -1};
  EXPECT_EQ(SendMessage(bar, status::kSetParts, 3, LPARAM(edges)), 1);
  int32_t got[4] = {7, 7, 7, 7};
  EXPECT_EQ(SendMessage(bar, status::kGetParts, 4, LPARAM(got)), 3);
  EXPECT_EQ(got[2], -1);
  EXPECT_EQ(got[3], 7);
  EXPECT_EQ(SendMessage(bar, status::kSetText, 1, LPARAM("Page 1/20")), 1);
  EXPECT_EQ(SendMessage(bar, status::kSetText, 2 | status::kOwnerDraw, 1234), 1);
  char text[16] = {};
  EXPECT_EQ(SendMessage(bar, status::kGetText, 1, LPARAM(text)), 9);
  EXPECT_STREQ(text, "Page 1/20");
  EXPECT_EQ(SendMessage(bar, status::kGetText, 2, 0), 1234);
  gdi::Rect r;
  ASSERT_EQ(SendMessage(bar, status::kGetRect, 1, LPARAM(&r)), 1);
  EXPECT_EQ(r, (gdi::Rect{100, 2, 200, 20}));
  // Bad input changes nothing.
  EXPECT_EQ(SendMessage(bar, status::kSetParts, 0, LPARAM(edges)), 0);
  EXPECT_EQ(SendMessage(bar, status::kSetParts, 2, 0), 0);
  EXPECT_EQ(SendMessage(bar, status::kSetText, 7, LPARAM("x")), 0);
  EXPECT_EQ(SendMessage(bar, status::kGetRect, 3, LPARAM(&r)), 0);
  EXPECT_EQ(SendMessage(bar, status::kGetParts, 0, 0), 3);

  pump();
  ASSERT_EQ(m_document.drawn.size(), 1u);
  const DrawItem& item = m_document.drawn[0];
  EXPECT_EQ(item.ctlId, 59393u);
  EXPECT_EQ(item.itemId, 2u);
  EXPECT_EQ(item.hwndItem, bar);
  EXPECT_EQ(item.itemData, 1234u);
  EXPECT_EQ(item.rcItem, (gdi::Rect{201, 3, 299, 19}));
  auto surface = windowSurface(bar);
  ASSERT_TRUE(surface);
  EXPECT_GT(inkIn(*surface, {101, 3, 199, 19}), 20);  // the part's text
  EXPECT_EQ(inkIn(*surface, {1, 3, 99, 19}), 0);      // an empty part
  EXPECT_EQ(surface->colorAt(150, 10), getSysColor(sys_color::kBtnFace));
  EXPECT_EQ(surface->colorAt(100, 10), getSysColor(sys_color::kBtnShadow));

  // Simple mode: one text over the whole bar; the parts come back after it.
  EXPECT_EQ(SendMessage(bar, status::kSimple, 1, 0), 0);
  EXPECT_EQ(SendMessage(bar, status::kIsSimple, 0, 0), 1);
  EXPECT_EQ(SendMessage(bar, status::kSetText, status::kSimpleId, LPARAM("Opens an image")), 1);
  ASSERT_EQ(SendMessage(bar, status::kGetRect, 0, LPARAM(&r)), 1);
  EXPECT_EQ(r, (gdi::Rect{0, 2, 300, 20}));
  pump();
  EXPECT_EQ(m_document.drawn.size(), 1u);  // no owner-drawn part shows
  EXPECT_GT(inkIn(*windowSurface(bar), {1, 3, 99, 19}), 20);
  SendMessage(bar, status::kSimple, 0, 0);
  pump();
  EXPECT_EQ(m_document.drawn.size(), 2u);

  // A resized parent tells its bar (kSize), which moves to the new bottom.
  ASSERT_TRUE(setWindowPos(frame, 0, 0, 400, 100, swp::kNoMove | swp::kNoZOrder));
  SendMessage(bar, wm::kSize, 0, 0);
  EXPECT_EQ(windowRect(bar), (gdi::Rect{10, 100, 410, 120}));
}

}  // namespace

// A window whose top 10 pixels are its caption: the system moves it while its caption is dragged.
std::vector<MSG> g_captionSeen;
LRESULT captionProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == nc::kNcHitTest) {
    const auto r = windowRect(h);
    return r && int16_t(uint32_t(l) >> 16) - r->top < 10 ? nc::kHtCaption : nc::kHtClient;
  }
  if (m == nc::kNcLButtonDown || m == nc::kNcLButtonUp || m == mouse::kLButtonDown || m == mouse::kLButtonUp ||
      m == wm::kMouseMove)
    g_captionSeen.push_back({h, m, w, l, 0});
  return DefWindowProc(h, m, w, l);
}

TEST_F(PaintTest, ADragOfTheCaptionMovesTheWindow) {
  static const bool registered = RegisterClass(WndClass{0, captionProc, "PaintTestCaption"}) != 0;
  ASSERT_TRUE(registered);
  struct Step {
    UINT message;
    gdi::Point client;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    gdi::Point corner;         // the window's top-left corner afterwards
    std::vector<UINT> posted;  // what the window got
  };
  const std::vector<Case> cases = {
      {"a drag of the caption",
       {{mouse::kLButtonDown, {20, 5}},
        {wm::kMouseMove, {30, 9}},
        {wm::kMouseMove, {25, 15}},
        {mouse::kLButtonUp, {25, 15}}},
       {115, 214},  // each point in the window where it stands then: the mouse went (+15, +14)
       {nc::kNcLButtonDown, nc::kNcLButtonUp}},
      {"a press in the client area",
       {{mouse::kLButtonDown, {20, 30}}, {wm::kMouseMove, {40, 40}}, {mouse::kLButtonUp, {40, 40}}},
       {100, 200},
       {mouse::kLButtonDown, wm::kMouseMove, mouse::kLButtonUp}},
      {"a move without a press", {{wm::kMouseMove, {20, 5}}}, {100, 200}, {wm::kMouseMove}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    g_captionSeen.clear();
    HWND h = CreateWindowEx(0, "PaintTestCaption", "tool", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(setWindowPos(h, 100, 200, 80, 60, swp::kNoZOrder));
    for (const Step& step : tc.steps) {
      // The client point of the window where it stands now, as a display gives it.
      ASSERT_TRUE(mouseInput(h, step.message, step.client));
    }
    pump();
    const auto r = windowRect(h);
    EXPECT_EQ((gdi::Point{r->left, r->top}), tc.corner);
    EXPECT_EQ(r->width(), 80);
    std::vector<UINT> posted;
    for (const MSG& m : g_captionSeen)
      posted.push_back(m.message);
    EXPECT_EQ(posted, tc.posted);
    if (!g_captionSeen.empty() && g_captionSeen[0].message == nc::kNcLButtonDown) {
      EXPECT_EQ(g_captionSeen[0].wParam, WPARAM(nc::kHtCaption));
      EXPECT_EQ(g_captionSeen[0].lParam, makeMousePoint(120, 205));  // the screen point
    }
    ASSERT_TRUE(DestroyWindow(h));
  }
}
