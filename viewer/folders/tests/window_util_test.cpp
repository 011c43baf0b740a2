// The viewer's window routines on the user-interface model: placements in the registry,
// centring, children, separators, the cursor over toolbar buttons, message boxes and formats
// from string resources, and debug lines in the trace facility.
#include <gtest/gtest.h>
#include <plat/mailslot.h>
#include <plat/registry.h>
#include <plat/ui.h>
#include <plat/win32.h>
#include <svtest/machine_fixture.h>

#include "svbase_trace.h"
#include "viewer/window_util.h"

namespace {

using namespace viewer;
namespace ui = plat::ui;
using plat::gdi::Rect;

constexpr char kSubkey[] = "Software\\Keldan\\Viewer";
constexpr char kComponent[] = "viewertest";

// Holds the messages seen by the window procedure, which captures nothing and so needs storage
// reachable without an object. SetUp empties it for each test.
std::vector<plat::UINT>& received() {
  static std::vector<plat::UINT> r;
  return r;
}

// Gives each test a fresh user-interface model, an empty message-box log and windows of one
// registered class that note the messages sent to them.
class WindowUtil : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    ui::resetModel();
    plat::resetMessageBoxes();
    received().clear();
    // The static makes registration run once in the process although SetUp runs before every test.
    static const bool registered = plat::RegisterClass(plat::WndClass{
                                       0,
                                       [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
                                         // Only messages from kUser upward are noted, so those
                                         // that creation and moving may send do not disturb the
                                         // expected lists.
                                         if (m >= plat::wm::kUser)
                                           received().push_back(m);
                                         return plat::DefWindowProc(h, m, w, l);
                                       },
                                       "ViewerUtilWindow"}) != 0;
    ASSERT_TRUE(registered);
  }
  // Takes left, top, right and bottom; the window is created without a size and then placed. The
  // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  plat::HWND make(Rect r = {}) {
    plat::HWND h = plat::CreateWindowEx(0, "ViewerUtilWindow", "w", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    EXPECT_NE(h, 0u);
    ui::setWindowPos(h, r.left, r.top, r.width(), r.height(), 0);
    return h;
  }
};

TEST_F(WindowUtil, PlacementIsRestoredWithTheShowCommandRules) {
  struct {
    // The state the first window is put in before its placement is saved.
    int storedShow;
    int showCommand;
    int expectedShow;  // the window's state afterwards
  } cases[] = {
      {ui::sw::kShowMinimized, ui::sw::kShowDefault, ui::sw::kShowNormal},
      {ui::sw::kMinimize, ui::sw::kShowDefault, ui::sw::kShowNormal},
      {ui::sw::kShowMinimized, ui::sw::kShowMaximized, ui::sw::kShowMaximized},
      {ui::sw::kShowMaximized, ui::sw::kShowDefault, ui::sw::kShowMaximized},
      {ui::sw::kShowMaximized, ui::sw::kShowNormal, ui::sw::kShowNormal},
  };
  for (const auto& c : cases) {
    plat::HWND saved = make({30, 40, 430, 340});
    ui::showWindow(saved, c.storedShow);
    ASSERT_TRUE(SaveWindowPlacement(kSubkey, "ViewerWndPos", saved));

    plat::HWND w = make();
    // The return value is the command found in the record, not the one applied. A window minimized
    // with kMinimize is recorded as kShowMinimized, hence the exception.
    EXPECT_EQ(RestoreWindowPlacement(kSubkey, "ViewerWndPos", w, c.showCommand),
              c.storedShow == ui::sw::kMinimize ? ui::sw::kShowMinimized : c.storedShow);
    const auto p = ui::getWindowPlacement(w);
    ASSERT_TRUE(p);
    EXPECT_EQ(int(p->showCmd), c.expectedShow) << c.storedShow << " " << c.showCommand;
    // The normal rectangle survives even when the window was saved minimized or maximized.
    EXPECT_EQ(p->normal, (Rect{30, 40, 430, 340}));
  }

  // Nothing stored, or a record of the wrong size: the window is only shown.
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_CURRENT_USER, kSubkey), 0u);
  ASSERT_EQ(key.writeBinary("Short", std::vector<uint8_t>(40, 0)), 0u);
  for (const char* name : {"Missing", "Short"}) {
    plat::HWND w = make({1, 2, 3, 4});
    EXPECT_EQ(RestoreWindowPlacement(kSubkey, name, w, ui::sw::kShowMaximized), ui::sw::kShowMaximized);
    EXPECT_TRUE(ui::isZoomed(w));
  }
  // A subkey that does not exist takes the same path as a missing value.
  EXPECT_EQ(RestoreWindowPlacement("Software\\Nobody", "ViewerWndPos", make(), ui::sw::kHide), ui::sw::kHide);
}

TEST_F(WindowUtil, CenteringOverParentOwnerOrScreenStaysOnTheScreen) {
  ui::setScreen({1000, 800, 24});
  // The centre is computed in whole numbers: (100 + 501) / 2 is 300 and (100 + 301) / 2 is 200.
  plat::HWND parent = make({100, 100, 501, 301});
  plat::HWND minimized = make({0, 0, 300, 300});
  ui::showWindow(minimized, ui::sw::kMinimize);
  // Its centre is 950,750, so a window of 200 by 100 would start at 850,700 and run off the screen
  // before the limit applies.
  plat::HWND nearEdge = make({900, 700, 1000, 800});
  struct {
    Rect window;
    plat::HWND over;  // 0: the parent
    Rect expected;
  } cases[] = {
      {{0, 0, 101, 51}, 0, {249, 174, 350, 225}},          // centre 300,200 minus 51,26
      {{0, 0, 100, 50}, minimized, {450, 375, 550, 425}},  // the screen
      {{0, 0, 100, 50}, 0xFFFFFF, {450, 375, 550, 425}},   // no window: the screen
      {{0, 0, 200, 100}, nearEdge, {799, 699, 999, 799}},  // limited to 1000 - 201, 800 - 101
      {{0, 0, 1200, 900}, parent, {0, 0, 1200, 900}},      // larger than the screen: 0
  };
  for (const auto& c : cases) {
    plat::HWND w = make(c.window);
    // The parent is set so that the rows with 0 have one to find; the rows naming a window must
    // not fall back to it.
    ui::setParent(w, parent);
    CenterWindow(w, c.over);
    EXPECT_EQ(ui::windowRect(w), c.expected) << c.expected.left;
  }
}

TEST_F(WindowUtil, SeparatorsAtTheEndsAndInRunsAreRemoved) {
  // A default item has id 0 and no children, which is what marks a separator. The popup below also
  // has id 0, but its child keeps it from being taken for one.
  const ui::MenuItem sep{};
  const ui::MenuItem open{1, "Open", 0, {}}, save{2, "Save", 0, {}};
  const ui::MenuItem popup{0, "Recent", 0, {open}};
  struct {
    std::vector<ui::MenuItem> items;
    // An empty text stands for a separator that is kept.
    std::vector<std::string> expected;
  } cases[] = {
      {{sep, open, sep, sep, save, sep}, {"Open", "", "Save"}},
      {{sep, sep}, {}},
      {{open, sep, popup, sep, sep, sep}, {"Open", "", "Recent"}},
      {{open, save}, {"Open", "Save"}},
  };
  for (const auto& c : cases) {
    ui::Menu menu(c.items);
    RemoveExtraSeparators(menu);
    std::vector<std::string> texts;
    for (const auto& i : menu.items())
      texts.push_back(i.text);
    EXPECT_EQ(texts, c.expected);
  }
}

TEST_F(WindowUtil, ChildrenStylesDepthsAndTheCursorOverToolbarButtons) {
  // b sits inside a, so the two messages received show that the broadcast reaches grandchildren
  // while top itself gets none.
  plat::HWND top = make(), a = make(), b = make();
  ui::setParent(a, top);
  ui::setParent(b, a);
  BroadcastToChildren(top, plat::wm::kUser + 7, 0, 0);
  EXPECT_EQ(received(), (std::vector<plat::UINT>{plat::wm::kUser + 7, plat::wm::kUser + 7}));

  ui::Control list, edit;
  list.kind = ui::ControlKind::kListView;
  list.extendedStyle = 0x1;
  edit.kind = ui::ControlKind::kEdit;
  // 0x1 with 0x20 and 0x4 added is 0x25: the bits already set stay.
  EXPECT_TRUE(AddListViewExStyle(&list, 0x20 | 0x4));
  EXPECT_EQ(list.extendedStyle, 0x25u);
  EXPECT_FALSE(AddListViewExStyle(&edit, 0x20));
  EXPECT_FALSE(AddListViewExStyle(nullptr, 0x20));

  ui::setWindowStyle(top, 0xF0F0);
  // Only bits in the mask change: 0xF0F0 keeps 0xF000, and 0x0F0F gives 0x000F under the mask,
  // together 0xF00F.
  SetStyleBits(top, 0x00FF, 0x0F0F);
  EXPECT_EQ(ui::windowStyle(top), 0xF00Fu);

  // A depth of 15 is reported as 16 and anything above 24 as 24; the others pass through.
  for (auto [bits, shown] :
       std::initializer_list<std::pair<uint32_t, int>>{{15, 16}, {16, 16}, {32, 24}, {8, 8}, {0, 0}}) {
    ui::setScreen({1024, 768, bits});
    EXPECT_EQ(DisplayBitsPerPixel(), shown) << bits;
  }

  plat::HWND bar = make({10, 20, 210, 42});
  // Button rectangles are relative to the bar at 10,20. Button 301 therefore spans 33 to 57 across
  // and 20 to 42 down on the screen, with its centre at 45,31.
  ui::setToolbarButtons(bar, {{300, {0, 0, 23, 22}}, {301, {23, 0, 47, 22}}});
  ASSERT_TRUE(ToolbarButtonCenterCursor(bar, 301));
  EXPECT_EQ(ui::cursorPos(), (plat::gdi::Point{45, 31}));
  // This relies on the cursor still being where the call above put it.
  EXPECT_TRUE(IsCursorOverButton(bar, 301));
  EXPECT_FALSE(IsCursorOverButton(bar, 300));
  EXPECT_FALSE(ToolbarButtonCenterCursor(bar, 999));
  EXPECT_FALSE(IsCursorOverButton(bar, 999));

  ui::setCursor(ui::kIdcWait);
  // A zero cursor means none was saved, and the arrow is used.
  RestoreCursor(0);
  EXPECT_EQ(ui::currentCursor(), ui::kIdcArrow);
  RestoreCursor(ui::kIdcHand);
  EXPECT_EQ(ui::currentCursor(), ui::kIdcHand);
}

TEST_F(WindowUtil, MessageBoxesAndFormatsComeFromTheStringTable) {
  ui::ResourceTable table;
  table.strings[10] = "Cannot open %s (%d).";
  table.strings[11] = "Picture Viewer";
  // Longer than the text buffer of 256 and, below, the caption buffer of 80, so they come back as
  // 255 and 79 characters.
  table.strings[12] = std::string(300, 't');
  table.strings[13] = std::string(100, 'c');
  ui::registerResources(kComponent, table);

  // Queues the answer that the first box returns in place of a user's click.
  plat::scriptMessageBoxAnswers({plat::idc::kNo});
  EXPECT_EQ(MessageFromStrings(kComponent, 0, 10, 11, plat::mb::kYesNo), plat::idc::kNo);
  MessageFromString(kComponent, 0, 12, "Given", plat::mb::kOk);
  MessageWithCaptionId(kComponent, 0, "Plain", 13, plat::mb::kOk);
  MessageFromStrings(kComponent, 0, 99, 98, plat::mb::kOk);  // missing strings read as empty
  const auto log = plat::messageBoxLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].text, "Cannot open %s (%d).");
  EXPECT_EQ(log[0].caption, "Picture Viewer");
  EXPECT_EQ(log[1].text, std::string(255, 't'));
  EXPECT_EQ(log[1].caption, "Given");
  EXPECT_EQ(log[2].caption, std::string(79, 'c'));
  EXPECT_EQ(log[3].text, "");
  EXPECT_EQ(log[3].caption, "");

  std::string out = "unchanged";
  // A missing format leaves the output as it was instead of emptying it.
  FormatString(out, kComponent, 99, "x", 1);
  EXPECT_EQ(out, "unchanged");
  FormatString(out, kComponent, 10, "a.jpg", 5);
  EXPECT_EQ(out, "Cannot open a.jpg (5).");

  plat::setLastError(plat::err::kFileNotFound);
  EXPECT_TRUE(ShowLastErrorWithCaptionId(kComponent, 0, 11));
  // This code has no system text, so no box appears and the log stays at five entries.
  plat::setLastError(0xE0001234);
  EXPECT_FALSE(ShowLastErrorWithCaptionId(kComponent, 0, 11));
  const auto after = plat::messageBoxLog();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[4].text, *plat::systemMessageText(plat::err::kFileNotFound));
  EXPECT_EQ(after[4].caption, "Picture Viewer");
  EXPECT_EQ(after[4].style, plat::mb::kIconAsterisk);
}

TEST_F(WindowUtil, DebugLinesGoToTheTraceFacility) {
  {
    // The settings are written, and the key goes out of scope, before SvBaseDebugInitialize is
    // called.
    plat::RegKey debug;
    ASSERT_EQ(debug.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\Debug"), 0u);
    ASSERT_EQ(debug.writeDword("Svdbwin", 1), 0u);
    ASSERT_EQ(debug.writeDword("SvLink", 1), 0u);
    ASSERT_EQ(debug.writeDword("level", 0), 0u);
  }
  plat::Handle slot = plat::createMailslot("\\\\.\\mailslot\\Svdbwin\\ViewerUtil", 0, 0);
  ASSERT_TRUE(slot);
  SvBaseDebugInitialize(0, "ViewerUtil");
  Trace("ImageView: %d of %s", 3, "a.jpg");
  // Longer than the 4096-character buffer in which Trace builds its line.
  Trace("%s", std::string(5000, 'x').c_str());
  plat::setLastError(plat::err::kFileNotFound);
  TraceLastError("ImageView: failed to create window");
  SvBaseDebugInitialize(0, "off");

  std::vector<std::string> lines;
  uint8_t buffer[8192];
  uint32_t read = 0;
  // Each read takes one message, which is one debug line; the loop ends when the slot is empty.
  while (plat::readMailslot(slot, buffer, &read))
    lines.emplace_back(reinterpret_cast<char*>(buffer), read);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("ImageView: 3 of a.jpg"), std::string::npos) << lines[0];
  // A long text is cut, never written past (the facility may cut it further).
  EXPECT_NE(lines[1].find("xxxxxxxx"), std::string::npos);
  // The buffer leaves room for at most 4095 characters besides the NUL, so a run of 4096 cannot
  // appear.
  EXPECT_EQ(lines[1].find(std::string(4096, 'x')), std::string::npos);
  EXPECT_NE(lines[2].find("ImageView: failed to create window : " + *plat::systemMessageText(plat::err::kFileNotFound)),
            std::string::npos)
      << lines[2];
}

}  // namespace
