// Window frames of the model: the placement record, show states, parents and the order of
// children, toolbar buttons, the cursor, and windows that are gone.
#include <gtest/gtest.h>

#include "plat/bytes.h"
#include "plat/ui_model.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;
using namespace plat::ui;

class FramesTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    resetModel();
    static const bool registered =
        RegisterClass(WndClass{0, [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); },
                               "FramesTestWindow"}) != 0;
    ASSERT_TRUE(registered);
  }
  HWND make() {
    HWND h = CreateWindowEx(0, "FramesTestWindow", "frame", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    EXPECT_NE(h, 0u);
    return h;
  }
};

TEST_F(FramesTest, PlacementRecordIsFortyFourBytesFieldByField) {
  WindowPlacement p;
  p.flags = 2;
  p.showCmd = sw::kShowMaximized;
  p.minPosition = {-1, -2};
  p.maxPosition = {3, 4};
  p.normal = {10, 20, 300, -40};
  const auto bytes = p.toBytes();
  ASSERT_EQ(bytes.size(), 44u);
  const uint32_t expected[11] = {44, 2, 3, 0xFFFFFFFF, 0xFFFFFFFE, 3, 4, 10, 20, 300, uint32_t(-40)};
  for (size_t i = 0; i < 11; ++i)
    EXPECT_EQ(loadLe32(bytes.data() + 4 * i), expected[i]) << i;
  EXPECT_EQ(WindowPlacement::fromBytes(bytes), p);

  // Wrong sizes and a wrong length field are refused.
  const std::vector<uint8_t> shortRecord(bytes.begin(), bytes.end() - 1);
  std::vector<uint8_t> longRecord(bytes.size() + 1, 0);
  std::copy(bytes.begin(), bytes.end(), longRecord.begin());
  auto badLength = bytes;
  badLength[0] = 40;
  for (const auto& bad : {shortRecord, longRecord, badLength, std::vector<uint8_t>{}})
    EXPECT_FALSE(WindowPlacement::fromBytes(bad));
}

TEST_F(FramesTest, ShowCommandsMinimiseMaximiseAndRestoreTheNormalRectangle) {
  setScreen({800, 600, 16});
  HWND w = make();
  ASSERT_TRUE(setWindowPos(w, 50, 60, 200, 100, swp::kNoZOrder));
  EXPECT_EQ(windowRect(w), (gdi::Rect{50, 60, 250, 160}));

  EXPECT_TRUE(showWindow(w, sw::kShowMaximized));  // it was visible
  EXPECT_TRUE(isZoomed(w));
  EXPECT_EQ(windowRect(w), (gdi::Rect{0, 0, 800, 600}));
  // Moving a maximised window leaves its normal rectangle alone.
  setWindowPos(w, 5, 5, 0, 0, swp::kNoSize);
  EXPECT_EQ(getWindowPlacement(w)->normal, (gdi::Rect{50, 60, 250, 160}));

  showWindow(w, sw::kMinimize);
  EXPECT_TRUE(isIconic(w));
  showWindow(w, sw::kShow);  // keeps it minimised
  EXPECT_TRUE(isIconic(w));
  showWindow(w, sw::kRestore);
  EXPECT_FALSE(isIconic(w));
  EXPECT_EQ(windowRect(w), (gdi::Rect{50, 60, 250, 160}));

  EXPECT_TRUE(showWindow(w, sw::kHide));
  EXPECT_FALSE(isWindowVisible(w));
  EXPECT_FALSE(showWindow(w, sw::kShowNormal));  // it was hidden
  EXPECT_TRUE(isWindowVisible(w));

  WindowPlacement p;
  p.showCmd = sw::kShowNormal;
  p.normal = {1, 2, 31, 42};
  ASSERT_TRUE(setWindowPlacement(w, p));
  EXPECT_EQ(windowRect(w), p.normal);
  EXPECT_EQ(getWindowPlacement(w), p);
}

TEST_F(FramesTest, ChildrenComeInOrderBeforeTheirOwnChildrenAndNeverFormACycle) {
  HWND top = make(), a = make(), b = make(), a1 = make();
  ASSERT_TRUE(setParent(a, top));
  ASSERT_TRUE(setParent(b, top));
  ASSERT_TRUE(setParent(a1, a));
  EXPECT_FALSE(setParent(top, a1));  // top would be its own descendant
  EXPECT_FALSE(setParent(a, a));
  EXPECT_EQ(parentOf(a1), a);
  EXPECT_EQ(parentOf(top), 0u);

  std::vector<HWND> seen;
  enumChildWindows(top, [&](HWND h) {
    seen.push_back(h);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<HWND>{a, b, a1}));

  seen.clear();
  enumChildWindows(top, [&](HWND h) {
    seen.push_back(h);
    return false;
  });
  EXPECT_EQ(seen.size(), 1u);

  // A destroyed child leaves the walk; its frame calls fail.
  ASSERT_TRUE(DestroyWindow(b));
  seen.clear();
  enumChildWindows(top, [&](HWND h) {
    seen.push_back(h);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<HWND>{a, a1}));
  EXPECT_FALSE(windowRect(b));
  EXPECT_FALSE(setWindowPos(b, 0, 0, 1, 1, 0));
  EXPECT_FALSE(showWindow(b, sw::kShow));
  EXPECT_FALSE(enableWindow(b, true));
  EXPECT_FALSE(windowRect(0));
}

TEST_F(FramesTest, FramesAndWindowsShareOneTreeOfParents) {
  HWND top = make(), moved = make();
  HWND page = CreateWindowEx(0, "FramesTestWindow", "page", kWsChild, 0, 0, 0, 0, top, 0, nullptr, nullptr);
  ASSERT_NE(page, 0u);
  EXPECT_EQ(parentOf(page), top);
  ASSERT_TRUE(setParent(moved, top));
  EXPECT_EQ(GetParent(moved), top);
  EXPECT_EQ(FindWindowEx(top, 0, nullptr, "frame"), moved);
  std::vector<HWND> frames, windows;
  enumChildWindows(top, [&](HWND h) {
    frames.push_back(h);
    return true;
  });
  EnumChildWindows(top, [&](HWND h) {
    windows.push_back(h);
    return true;
  });
  EXPECT_EQ(frames, (std::vector<HWND>{page, moved}));
  EXPECT_EQ(windows, frames);

  ASSERT_TRUE(setParent(moved, 0));
  EXPECT_TRUE(setParent(moved, 0));  // already top-level: no parent to give back, still no failure
  EXPECT_EQ(GetParent(moved), 0u);
  // A window moved below a child goes with the tree.
  ASSERT_TRUE(setParent(moved, page));
  ASSERT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(moved));
  EXPECT_FALSE(windowRect(moved));
}

TEST_F(FramesTest, EnablingTogglesAndToolbarButtonsAreFoundByCommand) {
  HWND w = make();
  EXPECT_TRUE(isWindowEnabled(w));
  EXPECT_FALSE(enableWindow(w, false));  // was enabled
  EXPECT_FALSE(isWindowEnabled(w));
  EXPECT_TRUE(enableWindow(w, true));  // was disabled

  ASSERT_TRUE(setToolbarButtons(w, {{100, {0, 0, 23, 22}}, {200, {23, 0, 46, 22}}}));
  EXPECT_EQ(toolbarCommandToIndex(w, 200), 1);
  EXPECT_EQ(toolbarCommandToIndex(w, 300), -1);
  EXPECT_EQ(toolbarItemRect(w, 1), (gdi::Rect{23, 0, 46, 22}));
  EXPECT_FALSE(toolbarItemRect(w, 2));
  EXPECT_FALSE(toolbarItemRect(w, -1));

  setWindowPos(w, 100, 200, 300, 30, 0);
  EXPECT_EQ(clientToScreen(w, {5, 6}), (gdi::Point{105, 206}));

  // The cursor stays on the screen.
  setScreen({640, 480, 8});
  setCursorPos(700, -3);
  EXPECT_EQ(cursorPos(), (gdi::Point{639, 0}));
  EXPECT_EQ(setCursor(kIdcWait), kIdcArrow);
  EXPECT_EQ(currentCursor(), kIdcWait);
}

}  // namespace

TEST_F(FramesTest, TopmostFollowsTheStackingOrderAskedFor) {
  HWND h = make();
  struct Case {
    const char* name;
    HWND insertAfter;
    uint32_t flags;
    bool topmost;
  };
  const std::vector<Case> cases = {
      {"topmost", kHwndTopmost, swp::kNoMove | swp::kNoSize, true},
      {"another window keeps it", 0, swp::kNoMove | swp::kNoSize, true},
      {"no z-order keeps it", kHwndNoTopmost, swp::kNoZOrder, true},
      {"not topmost", kHwndNoTopmost, swp::kFrameChanged, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_TRUE(setWindowPos(h, tc.insertAfter, 10, 20, 30, 40, tc.flags));
    EXPECT_EQ(isTopmost(h), tc.topmost);
  }
  EXPECT_EQ(windowRect(h), (gdi::Rect{10, 20, 40, 60}));  // the cases that moved it moved it
  EXPECT_FALSE(setWindowPos(0xBAD, kHwndTopmost, 0, 0, 0, 0, 0));
  EXPECT_FALSE(isTopmost(0xBAD));
}

// What the default procedure does with each system command a window leaves to it, from a
// restored window at a known place (the low four bits of the command are ignored).
TEST_F(FramesTest, TheDefaultProcedureCarriesOutSystemCommands) {
  static int closes = 0;
  static const bool registered =
      RegisterClass(WndClass{0,
                             [](HWND h, UINT m, WPARAM w, LPARAM l) {
                               if (m == wm::kClose)
                                 ++closes;
                               return m == wm::kClose ? LRESULT(0) : DefWindowProc(h, m, w, l);
                             },
                             "FramesTestSysCommand"}) != 0;
  ASSERT_TRUE(registered);
  const Screen all = screen();
  const gdi::Rect normal{10, 20, 210, 120};
  struct Case {
    int command;
    bool iconic, zoomed;
    gdi::Rect rect;
    int closes;
  };
  const Case cases[] = {
      {sc::kMinimize, true, false, {0, all.height - 24, 160, all.height}, 0},
      {sc::kMaximize, false, true, {0, 0, all.width, all.height}, 0},
      {sc::kRestore, false, false, normal, 0},
      {sc::kMove, false, false, normal, 0},
      {sc::kSize, false, false, normal, 0},
      {sc::kClose, false, false, normal, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    closes = 0;
    HWND h = CreateWindowEx(0, "FramesTestSysCommand", "tool", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(setWindowPos(h, normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top, 0));
    if (c.command == sc::kRestore)
      showWindow(h, sw::kShowMaximized);
    EXPECT_EQ(SendMessage(h, kWmSysCommand, WPARAM(c.command | 0x2), 0), 0);
    EXPECT_EQ(isIconic(h), c.iconic);
    EXPECT_EQ(isZoomed(h), c.zoomed);
    EXPECT_EQ(windowRect(h), c.rect);
    EXPECT_EQ(closes, c.closes);
    EXPECT_TRUE(DestroyWindow(h));
  }
  // A window that leaves kClose to the default procedure too is destroyed by the Close command.
  HWND plain = make();
  EXPECT_EQ(SendMessage(plain, kWmSysCommand, WPARAM(sc::kClose), 0), 0);
  EXPECT_FALSE(IsWindow(plain));
}

TEST_F(FramesTest, TheSystemMenuIsChangedAndItsChoiceIsASystemCommand) {
  static std::vector<std::pair<UINT, WPARAM>> seen;
  seen.clear();
  static const bool registered = RegisterClass(WndClass{0,
                                                        [](HWND h, UINT m, WPARAM w, LPARAM l) {
                                                          if (m == kWmSysCommand || m == kWmInitMenuPopup)
                                                            seen.emplace_back(m, m == kWmInitMenuPopup ? WPARAM(l) : w);
                                                          return DefWindowProc(h, m, w, l);
                                                        },
                                                        "FramesTestSysMenu"}) != 0;
  ASSERT_TRUE(registered);
  HWND h = CreateWindowEx(0, "FramesTestSysMenu", "tool", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(h, 0u);
  auto ids = [](const Menu& m) {
    std::vector<int> out;
    for (const MenuItem& item : m.items())
      out.push_back(item.id);
    return out;
  };
  EXPECT_EQ(ids(*systemMenu(h)),
            (std::vector<int>{sc::kRestore, sc::kMove, sc::kSize, sc::kMinimize, sc::kMaximize, 0, sc::kClose}));
  ASSERT_TRUE(editSystemMenu(h, [](Menu& m) {
    for (int id : {sc::kSize, sc::kMinimize, sc::kMaximize, sc::kRestore})
      EXPECT_TRUE(m.removeCommand(id));
    EXPECT_FALSE(m.removeCommand(sc::kSize));
    MenuItem top;
    top.id = 7000;
    top.text = "Always On &Top";
    m.insertAt(0, top);
    EXPECT_TRUE(m.check(7000, true));
  }));
  EXPECT_EQ(ids(*systemMenu(h)), (std::vector<int>{7000, sc::kMove, 0, sc::kClose}));
  scriptMenuChoices({7000, sc::kSize});
  EXPECT_EQ(openSystemMenu(h, gdi::Point{5, 6}), 7000);
  EXPECT_EQ(openSystemMenu(h), 0);  // a command the menu no longer has dismisses it
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
    DispatchMessage(&msg);
  EXPECT_EQ(seen, (std::vector<std::pair<UINT, WPARAM>>{
                      {kWmInitMenuPopup, 0x10000}, {kWmInitMenuPopup, 0x10000}, {kWmSysCommand, 7000}}));
  const auto log = popupMenuLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].at, (gdi::Point{5, 6}));
  EXPECT_EQ(log[0].menu.state(7000), mf::kChecked);
  EXPECT_TRUE(revertSystemMenu(h));
  EXPECT_EQ(systemMenu(h)->items().size(), 7u);
  EXPECT_FALSE(systemMenu(0xBAD));
  EXPECT_FALSE(editSystemMenu(0xBAD, [](Menu&) {}));
}
