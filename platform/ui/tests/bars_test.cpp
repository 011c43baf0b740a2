// Toolbars and rebars: buttons, their states and places, clicks reaching the parent as commands,
// tips and drop-downs asked of the parent, the customise dialog, bands and the chevron.
#include <gtest/gtest.h>

#include <cstring>

#include "plat/ui_bars.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;
using namespace plat::ui;

// The frame that holds the bars: records the commands and notifications it gets and offers the
// buttons of `offered` to the customise dialog.
struct Frame {
  // The command in the first part, the handle of the bar that sent it in the second.
  std::vector<std::pair<WPARAM, LPARAM>> commands;
  std::vector<int32_t> notes;
  // Pushed by kQueryInsert, kQueryDelete and kDropDown. For the two queries it is a position on
  // the bar, for a drop-down the button's command.
  std::vector<int32_t> items;  // NmToolbar::item of the toolbar notifications after the first two
  // Runs in parallel with names: frameProc reads names[i] for each offered[i], so a test fills
  // both to the same length.
  std::vector<TbButton> offered;
  std::vector<std::string> names;
  // Makes the frame say no to kQueryInsert; a test may set it while the dialog is running.
  bool refuseInsert = false;
  NmRebarChevron chevron;
};
// The window procedure has no other way to the running test's record. Null between tests, when
// messages go to the default handling.
Frame* frame = nullptr;

// Plays the application's part. The return values matter as much as the records, since the bars
// act on the answers to their notifications.
LRESULT frameProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (frame && m == wm::kCommand) {
    frame->commands.emplace_back(w, l);
    return 0;
  }
  if (frame && m == kWmNotify) {
    const auto* hdr = reinterpret_cast<const NmHdr*>(l);
    frame->notes.push_back(hdr->code);
    switch (hdr->code) {
      case ttn::kNeedText: {
        auto* info = reinterpret_cast<NmTtDispInfo*>(l);
        // The sender passes the button's command as idFrom, so the tip for Left reads "tip 103".
        std::snprintf(info->buffer, sizeof info->buffer, "tip %d", int(hdr->idFrom));
        return 0;
      }
      // This answer makes the dialog leave out its Help button, which the customise test checks.
      case tbn::kInitCustomize:
        return tbn::kHideHelp;
      case tbn::kGetButtonInfo: {
        auto* nt = reinterpret_cast<NmToolbar*>(l);
        // The dialog asks for items 0, 1, 2 and so on until it gets 0. Four offered buttons
        // therefore mean five requests, the last of them refused here.
        if (nt->item < 0 || size_t(nt->item) >= frame->offered.size())
          return 0;
        nt->button = frame->offered[size_t(nt->item)];
        std::strncpy(nt->text, frame->names[size_t(nt->item)].c_str(), size_t(nt->textMax) - 1);
        return 1;
      }
      case tbn::kQueryInsert:
        frame->items.push_back(reinterpret_cast<const NmToolbar*>(l)->item);
        return !frame->refuseInsert;
      case tbn::kQueryDelete:
      case tbn::kDropDown:
        frame->items.push_back(reinterpret_cast<const NmToolbar*>(l)->item);
        return 1;
      case rbn::kChevronPushed:
        // Copied whole, as the sender's structure is gone once the message returns.
        frame->chevron = *reinterpret_cast<const NmRebarChevron*>(l);
        return 0;
      default:
        return 0;
    }
  }
  return DefWindowProc(h, m, w, l);
}

// Handles what is queued and returns as soon as the queue is empty, without waiting. The tests
// call it after mouse input and before they look at the results.
void pump() {
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
    DispatchMessage(&msg);
}

// Reads the order of the buttons back through messages, as an application would. A separator
// appears as 0.
std::vector<int32_t> commandsOn(HWND toolbar) {
  std::vector<int32_t> out;
  const int count = int(SendMessage(toolbar, tb::kButtonCount, 0, 0));
  for (int i = 0; i < count; ++i) {
    TbButton b;
    EXPECT_EQ(SendMessage(toolbar, tb::kGetButton, WPARAM(i), LPARAM(&b)), 1);
    out.push_back(b.command);
  }
  return out;
}

// Fields not set here keep their defaults, which leave the button enabled: the first test later
// reads kEnabled from one made this way.
TbButton button(int32_t command, int32_t image, uint8_t style = btns::kButton) {
  TbButton b;
  b.command = command;
  b.bitmap = image;
  b.style = style;
  return b;
}
// Laid out 8 pixels wide, where the other buttons take 23.
const TbButton kSeparator{0, 0, 0, btns::kSep, 0, 0};

class BarsTest : public svtest::MachineFixture {
 protected:
  // Each test starts from an empty window model and a frame at (10, 20), 400 by 300. The screen
  // rectangles expected below all build on those numbers.
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    resetModel();
    resetPainting();
    // Static, so that the class is registered once for the process; registering the same name
    // again would fail in the second test.
    static const bool registered = RegisterClass(WndClass{0, frameProc, "BarsTestFrame"}) != 0;
    ASSERT_TRUE(registered);
    ASSERT_TRUE(initToolbar());
    ASSERT_TRUE(initRebar());
    // Set before the window exists, so that nothing sent to the frame from its creation on goes
    // unrecorded.
    frame = &m_frame;
    m_hwnd = CreateWindowEx(0, "BarsTestFrame", "frame", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(m_hwnd, 0u);
    ASSERT_TRUE(setWindowPos(m_hwnd, 10, 20, 400, 300, swp::kNoZOrder));
    showWindow(m_hwnd, sw::kShowNormal);
  }
  void TearDown() override {
    // Cleared before the base class takes the machine down, so that messages sent during the
    // teardown no longer touch m_frame.
    frame = nullptr;
    svtest::MachineFixture::TearDown();
  }
  // A toolbar of the frame (or a rebar): Open, Save, a separator, Bold (a check button) and
  // Left and Right (a check group), with images of 16 x 15 pixels coloured by index.
  HWND makeToolbar(HWND parent, uint32_t style = 0) {
    // Created with no size: the toolbar, or the rebar around it, works out its own place.
    const HWND bar = CreateWindowEx(0, kToolbarClass, "", kWsChild | kWsVisible | style, 0, 0, 0, 0, parent, 59392,
                                    nullptr, nullptr);
    EXPECT_NE(bar, 0u);
    auto images = gdi::Bitmap::create(16 * 5, 15, 24);
    // The strip holds five images side by side, and x / 16 picks the image. The top two rows are
    // light grey, the colour a toolbar leaves undrawn, so a test can tell transparent pixels from
    // drawn ones.
    for (int32_t x = 0; x < images->width(); ++x)
      for (int32_t y = 0; y < 15; ++y)
        images->setValue(x, y, images->valueOf(y < 2 ? gdi::rgb(192, 192, 192) : imageColor(x / 16)));
    // The answer is the index of the first image added, hence 0.
    EXPECT_EQ(SendMessage(bar, tb::kAddBitmap, 5, LPARAM(&*images)), 0);
    // From the left: Open 0 to 23, Save to 46, the separator to 54, Bold to 77, Left to 100 and
    // Right to 123. The click positions in the tests come from these edges.
    const TbButton buttons[] = {button(100, 0),
                                button(101, 1),
                                kSeparator,
                                button(102, 2, btns::kCheck),
                                button(103, 3, btns::kCheckGroup),
                                button(104, 4, btns::kCheckGroup)};
    EXPECT_EQ(SendMessage(bar, tb::kAddButtons, 6, LPARAM(buttons)), 1);
    pump();
    return bar;
  }
  // Red grows by 40 for each image, so the five images differ clearly: 0, 40, 80, 120, 160.
  static gdi::COLORREF imageColor(int index) { return gdi::rgb(uint8_t(40 * index), 0, 200); }
  // Presses and releases at one point given in the bar's own coordinates. A failed assertion here
  // leaves only this helper, and the test goes on.
  void click(HWND bar, int32_t x, int32_t y) {
    ASSERT_TRUE(mouseInput(bar, mouse::kLButtonDown, {x, y}));
    ASSERT_TRUE(mouseInput(bar, mouse::kLButtonUp, {x, y}));
    pump();
  }
  Frame m_frame;
  HWND m_hwnd = 0;
};

TEST_F(BarsTest, ToolbarLaysOutButtonsAndKeepsTheirStates) {
  const HWND bar = makeToolbar(m_hwnd);
  // 400 wide like the frame and 22 high: from (10, 20) to (410, 42).
  EXPECT_EQ(windowRect(bar), (gdi::Rect{10, 20, 410, 42}));  // along the top, as high as a button
  EXPECT_EQ(SendMessage(bar, tb::kButtonCount, 0, 0), 6);
  // Width in the low 16 bits, height in the high ones.
  EXPECT_EQ(SendMessage(bar, tb::kGetButtonSize, 0, 0), 23 | 22 << 16);
  struct Case {
    int index;
    gdi::Rect rect;
  };
  // The third case sums everything before it: 23 + 23 + 8 + 23 + 23 = 100.
  for (const Case& c : {Case{0, {0, 0, 23, 22}}, Case{2, {46, 0, 54, 22}}, Case{5, {100, 0, 123, 22}}}) {
    gdi::Rect r;
    ASSERT_EQ(SendMessage(bar, tb::kGetItemRect, WPARAM(c.index), LPARAM(&r)), 1);
    EXPECT_EQ(r, c.rect) << c.index;
    EXPECT_EQ(toolbarItemRect(bar, c.index), c.rect) << c.index;  // the frame's record follows
  }
  gdi::Point p{30, 5};
  EXPECT_EQ(SendMessage(bar, tb::kHitTest, 0, LPARAM(&p)), 1);
  p = {50, 5};
  // A separator answers with a negative number that still tells its place, -3 for index 2, while
  // empty space gives -1.
  EXPECT_EQ(SendMessage(bar, tb::kHitTest, 0, LPARAM(&p)), -3);  // over the separator
  p = {300, 5};
  EXPECT_EQ(SendMessage(bar, tb::kHitTest, 0, LPARAM(&p)), -1);

  // States by command.
  EXPECT_EQ(SendMessage(bar, tb::kEnableButton, 101, 0), 1);
  EXPECT_EQ(SendMessage(bar, tb::kCheckButton, 102, 1), 1);
  EXPECT_EQ(SendMessage(bar, tb::kIsButtonEnabled, 101, 0), 0);
  EXPECT_NE(SendMessage(bar, tb::kIsButtonChecked, 102, 0), 0);
  EXPECT_EQ(SendMessage(bar, tb::kGetState, 102, 0), tbstate::kEnabled | tbstate::kChecked);
  EXPECT_EQ(SendMessage(bar, tb::kPressButton, 100, 1), 1);
  EXPECT_NE(SendMessage(bar, tb::kIsButtonPressed, 100, 0), 0);
  // Sets the state as a whole, so the press made just before is gone again.
  EXPECT_EQ(SendMessage(bar, tb::kSetState, 100, tbstate::kEnabled), 1);

  // A hidden button takes no room; a wider one (its own size) and its text.
  EXPECT_EQ(SendMessage(bar, tb::kHideButton, 101, 1), 1);
  EXPECT_NE(SendMessage(bar, tb::kIsButtonHidden, 101, 0), 0);
  char label[] = "Bold";
  TbButtonInfo set{.mask = tbif::kSize | tbif::kText, .cx = 40, .text = label};
  // Addressed by command, and answered with the index of the button, 3.
  EXPECT_EQ(SendMessage(bar, tb::kSetButtonInfo, 102, LPARAM(&set)), 3);
  char got[8] = {};
  TbButtonInfo get{
      .mask = tbif::kImage | tbif::kState | tbif::kStyle | tbif::kSize | tbif::kText | tbif::kCommand | tbif::kByIndex,
      .text = got,
      .textMax = int32_t(sizeof got)};
  // With kByIndex in the mask the 3 is a position, not a command. The hidden button 101 still
  // counts.
  EXPECT_EQ(SendMessage(bar, tb::kGetButtonInfo, 3, LPARAM(&get)), 3);
  EXPECT_EQ(get.command, 102);
  EXPECT_EQ(get.image, 2);
  EXPECT_EQ(get.style, btns::kCheck);
  EXPECT_EQ(get.cx, 40);
  EXPECT_STREQ(got, "Bold");
  gdi::Rect r;
  ASSERT_EQ(SendMessage(bar, tb::kGetRect, 104, LPARAM(&r)), 1);
  EXPECT_EQ(r, (gdi::Rect{94, 0, 117, 22}));  // 23 + 0 + 8 + 40 + 23

  // Insert and delete by index; the frame's buttons follow.
  const TbButton print = button(105, 0);
  // The new button goes between 100 and 101, and deleting index 0 then takes 100 away, so the
  // count is six again.
  EXPECT_EQ(SendMessage(bar, tb::kInsertButton, 1, LPARAM(&print)), 1);
  EXPECT_EQ(SendMessage(bar, tb::kDeleteButton, 0, 0), 1);
  EXPECT_EQ(commandsOn(bar), (std::vector<int32_t>{105, 101, 0, 102, 103, 104}));
  EXPECT_EQ(SendMessage(bar, tb::kCommandToIndex, 102, 0), 3);
  EXPECT_EQ(toolbarCommandToIndex(bar, 102), 3);

  // Bad input changes nothing and answers a failure.
  EXPECT_EQ(SendMessage(bar, tb::kDeleteButton, 6, 0), 0);
  // A null pointer where a structure is needed, for the read and the insert alike.
  EXPECT_EQ(SendMessage(bar, tb::kGetButton, 0, 0), 0);
  EXPECT_EQ(SendMessage(bar, tb::kInsertButton, 0, 0), 0);
  EXPECT_EQ(SendMessage(bar, tb::kEnableButton, 999, 1), 0);
  EXPECT_EQ(SendMessage(bar, tb::kGetState, 999, 0), -1);
  EXPECT_EQ(SendMessage(bar, tb::kGetItemRect, 6, LPARAM(&r)), 0);
  EXPECT_EQ(SendMessage(bar, tb::kSetButtonSize, 0, 0), 0);
  EXPECT_EQ(SendMessage(bar, tb::kSetButtonInfo, 999, LPARAM(&set)), -1);
  // Still six buttons after all the refused calls.
  EXPECT_EQ(SendMessage(bar, tb::kButtonCount, 0, 0), 6);
}

TEST_F(BarsTest, ClicksReachTheParentAsCommands) {
  const HWND bar = makeToolbar(m_hwnd, tbs::kToolTips);
  // The buttons show their images (the bitmap's light grey not drawn).
  auto surface = windowSurface(bar);
  ASSERT_TRUE(surface);
  // Column 11 is the middle of the first button and 34 = 23 + 11 that of the second. Row 10 lies
  // in the coloured part of the image, row 3 in its grey top, where the button face shows through.
  EXPECT_EQ(surface->colorAt(11, 10), imageColor(0));
  EXPECT_EQ(surface->colorAt(34, 10), imageColor(1));
  EXPECT_EQ(surface->colorAt(11, 3), getSysColor(sys_color::kBtnFace));

  click(bar, 5, 5);
  EXPECT_EQ(m_frame.commands, (std::vector<std::pair<WPARAM, LPARAM>>{{100, LPARAM(bar)}}));
  // The mouse is captured only between press and release.
  EXPECT_EQ(getCapture(), 0u);
  // Released elsewhere, or on a disabled button: no command.
  ASSERT_TRUE(mouseInput(bar, mouse::kLButtonDown, {5, 5}));
  // Pressed over Open and let go over Save.
  ASSERT_TRUE(mouseInput(bar, mouse::kLButtonUp, {30, 5}));
  pump();
  SendMessage(bar, tb::kEnableButton, 101, 0);
  click(bar, 30, 5);
  EXPECT_EQ(m_frame.commands.size(), 1u);
  EXPECT_EQ(windowSurface(bar)->colorAt(34, 10), getSysColor(sys_color::kBtnShadow));  // greyed

  // A check button toggles; a check group keeps one checked.
  click(bar, 60, 5);
  EXPECT_NE(SendMessage(bar, tb::kIsButtonChecked, 102, 0), 0);
  click(bar, 60, 5);
  EXPECT_EQ(SendMessage(bar, tb::kIsButtonChecked, 102, 0), 0);
  // 80 lies on Left and 105 on Right. Both belong to one check group, so the second click takes
  // the check from the first.
  click(bar, 80, 5);
  click(bar, 105, 5);
  EXPECT_EQ(SendMessage(bar, tb::kIsButtonChecked, 103, 0), 0);
  EXPECT_NE(SendMessage(bar, tb::kIsButtonChecked, 104, 0), 0);
  // One from Open, two from Bold and one each from Left and Right; the abandoned press and the
  // disabled button add none.
  EXPECT_EQ(m_frame.commands.size(), 5u);
  EXPECT_EQ(m_frame.commands.back().first, 104u);

  // A tip is asked for at a move over a button; a right click and a drop-down are notified.
  m_frame.notes.clear();
  ASSERT_TRUE(mouseInput(bar, wm::kMouseMove, {80, 5}));
  pump();
  EXPECT_EQ(toolTipText(bar), "tip 103");
  const TbButton drop = button(106, 0, btns::kDropDown);
  // Index 99 is past the end, so the button is appended and starts at 123, where the click at 130
  // finds it.
  SendMessage(bar, tb::kInsertButton, 99, LPARAM(&drop));
  click(bar, 130, 5);
  ASSERT_TRUE(mouseInput(bar, mouse::kRButtonUp, {5, 5}));
  pump();
  // The whole list in order, so an extra notification would fail the test too.
  EXPECT_EQ(m_frame.notes, (std::vector<int32_t>{ttn::kNeedText, tbn::kDropDown, nm::kRClick}));
  EXPECT_EQ(m_frame.items, (std::vector<int32_t>{106}));
  EXPECT_EQ(m_frame.commands.size(), 5u);  // a drop-down button gives no command
}

// Drives the dialog by a script and compares the bar, the positions asked about and the full run
// of notifications.
TEST_F(BarsTest, CustomiseDialogRearrangesTheBar) {
  const HWND bar = makeToolbar(m_hwnd, ccs::kAdjustable);
  m_frame.offered = {button(100, 0), button(101, 1), button(102, 2, btns::kCheck), button(107, 5)};
  m_frame.names = {"Open", "Save", "Bold", "Print"};
  // The higher index goes first, so that the other one still means the same button.
  SendMessage(bar, tb::kDeleteButton, 5, 0);
  SendMessage(bar, tb::kDeleteButton, 4, 0);  // 100, 101, separator, 102
  std::vector<std::string> available, current;
  bool helpShown = true;
  // Registered before the dialog opens. The script fills the locals above through references, and
  // they are checked once the dialog has closed.
  scriptDialog(kCustomizeCaption, [&](Dialog& d) {
    available = d.control(customize::kAvailable)->items;
    helpShown = d.control(customize::kHelp)->visible;
    // The list offers a separator first and then what the bar does not already have, here only
    // Print.
    ASSERT_TRUE(d.select(customize::kAvailable, 1));  // Print
    ASSERT_TRUE(d.select(customize::kCurrent, 0));
    ASSERT_TRUE(d.click(customize::kAdd));  // before Open
    // After Print went in at the front the order is Print, Open, Save, separator, Bold, so 3 is
    // the separator.
    ASSERT_TRUE(d.select(customize::kCurrent, 3));
    ASSERT_TRUE(d.click(customize::kRemove));  // the separator
    ASSERT_TRUE(d.select(customize::kCurrent, 1));
    ASSERT_TRUE(d.click(customize::kMoveDown));  // Open after Save
    m_frame.refuseInsert = true;
    // Item 0 is the separator entry. The insert is asked at position 2, where the selection
    // followed Open when it moved down.
    ASSERT_TRUE(d.select(customize::kAvailable, 0));
    ASSERT_TRUE(d.click(customize::kAdd));  // refused: nothing changes
    current = d.control(customize::kCurrent)->items;
    ASSERT_TRUE(d.click(customize::kReset));  // the parent's to do: told, the bar kept
    ASSERT_TRUE(d.click(customize::kClose));
  });
  m_frame.notes.clear();
  // Returns only after the script has clicked Close.
  EXPECT_EQ(SendMessage(bar, tb::kCustomize, 0, 0), 1);
  EXPECT_EQ(available, (std::vector<std::string>{"Separator", "Print"}));
  EXPECT_FALSE(helpShown);
  EXPECT_EQ(current, (std::vector<std::string>{"Print", "Save", "Open", "Bold"}));
  EXPECT_EQ(commandsOn(bar), (std::vector<int32_t>{107, 101, 100, 102}));
  EXPECT_EQ(m_frame.items, (std::vector<int32_t>{0, 3, 2}));  // where each insert and delete was asked
  // Five requests for button data, a query before each insert or delete, and a change note after
  // each one done. The move sends a change note with no query, and the refused insert has a query
  // with no change note.
  const std::vector<int32_t> expected{
      tbn::kBeginAdjust,   tbn::kInitCustomize, tbn::kGetButtonInfo, tbn::kGetButtonInfo,
      tbn::kGetButtonInfo, tbn::kGetButtonInfo, tbn::kGetButtonInfo, tbn::kQueryInsert,
      tbn::kToolbarChange, tbn::kQueryDelete,   tbn::kToolbarChange, tbn::kToolbarChange,
      tbn::kQueryInsert,   tbn::kReset,         tbn::kToolbarChange, tbn::kEndAdjust};
  EXPECT_EQ(m_frame.notes, expected);
  ASSERT_FALSE(modalLog().empty());
  EXPECT_EQ(modalLog().back().caption, kCustomizeCaption);
}

TEST_F(BarsTest, ImageListsCutBitmapsAndRefuseBadInput) {
  const HIMAGELIST list = imageListCreate(16, 16);
  ASSERT_NE(list, 0u);
  auto strip = gdi::Bitmap::create(40, 16, 24);  // two images and a rest too narrow for a third
  strip->fill(gdi::rgb(10, 20, 30));
  auto other = gdi::Bitmap::create(16, 15, 24);
  // Each add answers the index of its first new image: 0 for the first strip, then 2, which leaves
  // four images in the list.
  EXPECT_EQ(imageListAdd(list, *strip), 0);
  // The mask colour equals the fill, so images 2 and 3 are transparent all over.
  EXPECT_EQ(imageListAdd(list, *strip, gdi::rgb(10, 20, 30)), 2);
  EXPECT_EQ(imageListImageCount(list), 4);
  EXPECT_EQ(imageListIconSize(list), (gdi::Size{16, 16}));
  EXPECT_EQ(imageListAdd(list, *other), -1);  // another height
  EXPECT_EQ(imageListAdd(0, *strip), -1);
  EXPECT_EQ(imageListCreate(0, 16), 0u);
  auto target = gdi::Bitmap::create(20, 20, 24);
  target->fill(gdi::rgb(255, 255, 255));
  auto dc = gdi::Dc::onBitmap(*target);
  // Image 1 covers (2, 2) onwards, which leaves (1, 1) white. Image 3 is drawn over that very
  // pixel next, so the white also proves that the mask works.
  EXPECT_TRUE(imageListDraw(list, 1, *dc, 2, 2));
  EXPECT_TRUE(imageListDraw(list, 3, *dc, 0, 0));  // masked: nothing drawn
  EXPECT_EQ(target->colorAt(2, 2), gdi::rgb(10, 20, 30));
  EXPECT_EQ(target->colorAt(1, 1), gdi::rgb(255, 255, 255));
  // The valid indices are 0 to 3; both neighbours are refused.
  EXPECT_FALSE(imageListDraw(list, 4, *dc, 0, 0));
  EXPECT_FALSE(imageListDraw(list, -1, *dc, 0, 0));
  EXPECT_TRUE(imageListDestroy(list));
  EXPECT_FALSE(imageListDestroy(list));

  // A toolbar takes a list of another size in place of its own (a new button size).
  const HWND bar = makeToolbar(m_hwnd);
  const HIMAGELIST big = imageListCreate(32, 32);
  // The answer is the list the toolbar used until now, the one it made for the added bitmap.
  const HIMAGELIST own = HIMAGELIST(SendMessage(bar, tb::kSetImageList, 0, LPARAM(big)));
  EXPECT_NE(own, 0u);
  EXPECT_EQ(SendMessage(bar, tb::kGetImageList, 0, 0), LPARAM(big));
  // 39 wide and 38 high. The bar takes the new height at once, as the next check shows.
  EXPECT_EQ(SendMessage(bar, tb::kSetButtonSize, 0, 39 | 38 << 16), 1);
  EXPECT_EQ(windowRect(bar)->height(), 38);
  // Succeeds because the toolbar only borrowed the list: whoever created it still destroys it.
  EXPECT_TRUE(imageListDestroy(big));
}

TEST_F(BarsTest, RebarPlacesItsBandsAndShowsAChevron) {
  const HWND rebar =
      CreateWindowEx(0, kRebarClass, "", kWsChild | kWsVisible, 0, 0, 0, 0, m_hwnd, 59396, nullptr, nullptr);
  ASSERT_NE(rebar, 0u);
  // These styles keep the toolbar from placing and sizing itself along its parent, which would
  // fight with the rebar's layout.
  const HWND bar = makeToolbar(rebar, ccs::kNoParentAlign | ccs::kNoResize);
  RebarBandInfo band;
  // Without kSize in the mask the band has no width of its own, which does not matter while it is
  // the last one and fills the bar.
  band.mask = rbbim::kStyle | rbbim::kChild | rbbim::kChildSize | rbbim::kId | rbbim::kIdealSize;
  band.style = rbbs::kUseChevron;
  band.child = bar;
  band.cyMinChild = 22;
  band.id = 100;
  band.cxIdeal = 123;
  EXPECT_EQ(SendMessage(rebar, rb::kInsertBand, WPARAM(-1), LPARAM(&band)), 1);
  EXPECT_EQ(SendMessage(rebar, rb::kGetBandCount, 0, 0), 1);
  EXPECT_EQ(SendMessage(rebar, rb::kIdToIndex, 100, 0), 0);
  EXPECT_EQ(SendMessage(rebar, rb::kIdToIndex, 7, 0), -1);
  // The child's 22 and a border of 2 above and below.
  EXPECT_EQ(SendMessage(rebar, rb::kGetBarHeight, 0, 0), 26);
  EXPECT_EQ(windowRect(rebar), (gdi::Rect{10, 20, 410, 46}));
  // The left edge is the frame's 10 plus a gripper of 10, the top 20 plus the border of 2.
  EXPECT_EQ(windowRect(bar), (gdi::Rect{20, 22, 410, 44}));  // after the gripper, inside the borders
  RebarBandInfo got;
  got.mask = rbbim::kChild | rbbim::kChildSize | rbbim::kIdealSize | rbbim::kId;
  ASSERT_EQ(SendMessage(rebar, rb::kGetBandInfo, 0, LPARAM(&got)), 1);
  EXPECT_EQ(got.child, bar);
  EXPECT_EQ(got.cyMinChild, 22);
  EXPECT_EQ(got.cxIdeal, 123);

  // A click on a toolbar button inside the rebar reaches the frame.
  click(bar, 5, 5);
  // The toolbar reports to the rebar, which passes the command on with the toolbar's handle
  // intact.
  EXPECT_EQ(m_frame.commands, (std::vector<std::pair<WPARAM, LPARAM>>{{100, LPARAM(bar)}}));

  // Too narrow for the toolbar's ideal width: a chevron, whose click tells the frame.
  ASSERT_TRUE(setWindowPos(m_hwnd, 0, 0, 100, 300, swp::kNoMove | swp::kNoZOrder));
  SendMessage(rebar, wm::kSize, 0, 0);
  // 100 less the gripper leaves 90, short of the ideal 123. The chevron takes the last 14 pixels,
  // so the child ends at 86, or 96 on the screen.
  EXPECT_EQ(windowRect(bar), (gdi::Rect{20, 22, 96, 44}));
  gdi::Rect r;
  ASSERT_EQ(SendMessage(rebar, rb::kGetRect, 0, LPARAM(&r)), 1);
  EXPECT_EQ(r, (gdi::Rect{0, 0, 100, 26}));
  // Inside the chevron, which spans 86 to 100 across and 2 to 24 down.
  ASSERT_TRUE(mouseInput(rebar, mouse::kLButtonUp, {92, 10}));
  pump();
  EXPECT_EQ(m_frame.chevron.id, 100u);
  EXPECT_EQ(m_frame.chevron.chevron, (gdi::Rect{86, 2, 100, 24}));
  // Wide enough again: no chevron.
  band.mask = rbbim::kIdealSize;
  band.cxIdeal = 50;
  EXPECT_EQ(SendMessage(rebar, rb::kSetBandInfo, 0, LPARAM(&band)), 1);
  EXPECT_EQ(windowRect(bar), (gdi::Rect{20, 22, 110, 44}));

  // A band that does not exist, a missing structure and an index past the end all answer 0.
  EXPECT_EQ(SendMessage(rebar, rb::kSetBandInfo, 1, LPARAM(&band)), 0);
  EXPECT_EQ(SendMessage(rebar, rb::kInsertBand, 0, 0), 0);
  EXPECT_EQ(SendMessage(rebar, rb::kDeleteBand, 3, 0), 0);
}

}  // namespace

namespace {

// The tooltip control over two tools of the frame: a rectangle with a string resource and a
// child window with a text of its own, the tips shown by relayed mouse messages.
TEST_F(BarsTest, TooltipShowsTheTipOfTheToolUnderTheMouse) {
  ASSERT_TRUE(initToolTips());
  ResourceTable table;
  table.strings[84] = "Select Paper Size";
  registerResources("TIPS.DLL", table);
  const HWND child = CreateWindowEx(0, "BarsTestFrame", "", kWsChild, 0, 0, 0, 0, m_hwnd, 7, nullptr, nullptr);
  ASSERT_NE(child, 0u);
  const HWND tips = CreateWindowEx(0, kToolTipsClass, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(tips, 0u);
  // A tool given as a rectangle in the frame, its text looked up by number in the resources
  // registered above.
  ToolInfo area;
  area.hwnd = m_hwnd;
  area.id = 1003;
  area.rect = {10, 10, 110, 30};
  area.component = "TIPS.DLL";
  area.textId = 84;
  ToolInfo window;
  // With this flag the id is a window handle, and the whole child window is the tool; no rectangle
  // is needed.
  window.flags = ttf::kIdIsHwnd;
  window.hwnd = m_hwnd;
  window.id = child;
  window.text = "A window of its own";
  EXPECT_EQ(SendMessage(tips, tt::kAddTool, 0, LPARAM(&area)), 1);
  // A tool is known by its window and id, so adding the same pair again is refused and the count
  // stays at two.
  EXPECT_EQ(SendMessage(tips, tt::kAddTool, 0, LPARAM(&area)), 0);  // already there
  EXPECT_EQ(SendMessage(tips, tt::kAddTool, 0, LPARAM(&window)), 1);
  EXPECT_EQ(SendMessage(tips, tt::kGetToolCount, 0, 0), 2);

  // Hands the tooltip a message as an application's message loop would, then reports the tip that
  // shows, if any.
  auto relay = [&](HWND over, UINT message, int32_t x, int32_t y) {
    MSG m{over, message, 0, makeMousePoint(x, y), 0};
    (void)SendMessage(tips, tt::kRelayEvent, 0, LPARAM(&m));
    return shownTip(tips);
  };
  // The cases run in order on one tooltip, each starting from what the last one left. The press
  // comes while the child's tip shows, and the final case leaves a tip up for the checks after the
  // loop.
  struct Case {
    HWND over;
    UINT message;
    int32_t x, y;
    const char* tip;  // null: none shows
  } cases[] = {
      {m_hwnd, wm::kMouseMove, 20, 15, "Select Paper Size"},
      {m_hwnd, wm::kMouseMove, 200, 15, nullptr},  // beside the tool
      {child, wm::kMouseMove, 1, 1, "A window of its own"},
      {child, mouse::kLButtonDown, 1, 1, nullptr},  // a press takes the tip away
      {m_hwnd, wm::kMouseMove, 109, 29, "Select Paper Size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const auto shown = relay(c.over, c.message, c.x, c.y);
    // Stops the test on a mismatch, so the text is read only where a tip exists.
    ASSERT_EQ(shown.has_value(), c.tip != nullptr);
    EXPECT_EQ(isWindowVisible(tips), c.tip != nullptr);
    if (c.tip) {
      EXPECT_EQ(shown->text, c.tip);
    }
  }
  // Below the mouse's screen point, as wide as its text, painted in the info colours.
  const auto shown = shownTip(tips);
  ASSERT_TRUE(shown);
  // The frame's corner plus the mouse's position in it, with the tip 20 pixels further down. (109,
  // 29) is the last point inside the tool, as its right and bottom edges are exclusive.
  EXPECT_EQ(shown->rect.left, 10 + 109);
  EXPECT_EQ(shown->rect.top, 20 + 29 + 20);
  const auto surface = windowSurface(tips);
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->width(), shown->rect.width());
  // The corner belongs to a one-pixel border in the text colour; the background starts just inside
  // it.
  EXPECT_EQ(surface->colorAt(0, 0), getSysColor(sys_color::kInfoText));
  EXPECT_EQ(surface->colorAt(1, 1), getSysColor(sys_color::kInfoBk));
  bool text = false;
  // Searches the middle row for text and stays clear of the border at both ends, which has the
  // same colour.
  for (int32_t x = 2; x < surface->width() - 2; ++x)
    text = text || surface->colorAt(x, surface->height() / 2) == getSysColor(sys_color::kInfoText);
  EXPECT_TRUE(text);

  // Inactive: nothing shows; a new text, a deleted tool.
  EXPECT_EQ(SendMessage(tips, tt::kActivate, 0, 0), 0);
  // Deactivating takes away the tip that was showing, and a move over the tool then brings none.
  EXPECT_FALSE(shownTip(tips));
  EXPECT_FALSE(relay(m_hwnd, wm::kMouseMove, 20, 15));
  (void)SendMessage(tips, tt::kActivate, 1, 0);
  // Cleared so that the new text comes from the string and not from the resource.
  area.textId = 0;
  area.text = "Paper";
  EXPECT_EQ(SendMessage(tips, tt::kUpdateTipText, 0, LPARAM(&area)), 1);
  ToolInfo asked;
  // Window and id are enough to find the tool; the text comes back in the same structure.
  asked.hwnd = m_hwnd;
  asked.id = 1003;
  EXPECT_EQ(SendMessage(tips, tt::kGetText, 0, LPARAM(&asked)), 1);
  EXPECT_EQ(asked.text, "Paper");
  EXPECT_EQ(relay(m_hwnd, wm::kMouseMove, 20, 15)->text, "Paper");
  EXPECT_EQ(SendMessage(tips, tt::kDelTool, 0, LPARAM(&area)), 1);
  // The deleted tool's tip was showing, and it goes with the tool.
  EXPECT_FALSE(shownTip(tips));
  EXPECT_EQ(SendMessage(tips, tt::kGetText, 0, LPARAM(&asked)), 0);
  EXPECT_TRUE(DestroyWindow(tips));
}

}  // namespace
