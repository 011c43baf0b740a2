// The toolbar's main frame: its tool bar of destination buttons, the caption strip, the tray icon
// and its menus, the layout by the blocks' flags, and the window messages through which the
// device server, a second copy and the scan flow reach the toolbar.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "plat/process.h"
#include "plat/ui.h"
#include "plat/ui_paint.h"
#include "settings_dialogs.h"
#include "svbase_trace.h"
#include "toolbar.h"

namespace scanbar {

namespace {

using namespace plat::ui;

// Both colours are used only while paletteDisplay() is false; on a palette display the frame and
// the strip are filled with the system's button face colour.
constexpr plat::gdi::COLORREF kFaceColour = plat::gdi::rgb(166, 202, 240);
constexpr plat::gdi::COLORREF kStripColour = plat::gdi::rgb(166, 203, 240);
constexpr int kStripHeight = 17, kDialogFrame = 3, kExtraWidth = 20;
constexpr uint32_t kWsCaption = 0x00C00000, kWsSysMenu = 0x00080000, kWsExToolWindow = 0x00000080;
constexpr char kStripClass[] = "SvCaptionStrip";
// Indexed by m_size, so 0 is the largest button and 2 the smallest. The bitmap ids in Create run
// in the same order.
constexpr int kImageSizes[3] = {64, 32, 16};
constexpr UINT kDoubleClickMs = 500;  // the system's double-click time (the model keeps no setting)

// The tool bar's entries in their order: 0 a separator.
constexpr int kButtons[] = {
    cmd::kFax, cmd::kEmail,   cmd::kSave, cmd::kText,     cmd::kPhoto, cmd::kCustom1,   cmd::kCustom2, cmd::kCustom3,
    0,         cmd::kDesktop, 0,          cmd::kSettings, 0,           cmd::kHelpFinder};

// The caption offset of the ids after a separator.
int captionOffset(int id) {
  // Each separator standing before a button adds 8 pixels: the desktop button has one before it,
  // the settings button two and the help button three, hence 8, 16 and 24. A change to the
  // separators in kButtons needs a change here.
  switch (id) {
    case cmd::kDesktop:
      return 8;
    case cmd::kSettings:
      return 16;
    case cmd::kHelpFinder:
      return 24;
    default:
      return 0;
  }
}

// The window procedure is a lambda without captures, so this pointer is its way to the object.
// While it is null a paint message goes to the default procedure.
CaptionStrip* g_strip = nullptr;  // the one strip of the process, for its window procedure

}  // namespace

// Turns the PushButtonAction setting into a command id, with 0 meaning that no button is pressed.
// For example 3 gives cmd::kSave and 9 cmd::kDesktop, while 10 is outside the table and gives 0.
// Both scanRequest and trayTip rely on that 0.
int actionCommand(int action) {
  // PushButtonAction 1 to 9: the button it presses; 0 and any other value show the toolbar.
  static constexpr int kCommands[] = {0,           cmd::kFax,     cmd::kEmail,   cmd::kSave,    cmd::kText,
                                      cmd::kPhoto, cmd::kCustom1, cmd::kCustom2, cmd::kCustom3, cmd::kDesktop};
  return action >= 1 && action <= 9 ? kCommands[action] : 0;
}

// ---- the caption strip ----

bool CaptionStrip::Create(HWND parent) {
  // The texts come from the controls of dialog 216 that carry the same ids. RecalcLayout later
  // replaces those of the custom buttons with the names from the settings.
  const ResourceTable* res = resourcesOf(kResources);
  for (size_t i = 0; i < kIds.size(); ++i) {
    m_captions[i].id = kIds[i];
    if (res)
      if (auto d = res->dialogs.find(216); d != res->dialogs.end())
        for (const ControlTemplate& c : d->second.controls)
          if (c.id == kIds[i])
            m_captions[i].text = c.text;
  }
  // A function-local static, so the class is registered once however often Create runs.
  static const bool registered = plat::RegisterClass(plat::WndClass{0,
                                                                    [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                                                      if (m == plat::wm::kPaint && g_strip) {
                                                                        g_strip->paint();
                                                                        return 0;
                                                                      }
                                                                      // Returning 1 reports the background as erased.
                                                                      // paint() fills the whole strip itself, and a
                                                                      // separate erase before it would only add flicker.
                                                                      if (m == plat::wm::kEraseBkgnd)
                                                                        return 1;
                                                                      return plat::DefWindowProc(h, m, w, l);
                                                                    },
                                                                    kStripClass});
  (void)registered;  // a second strip finds the class there
  // Set before the window exists, because creating a window already sends messages to its
  // procedure.
  g_strip = this;
  m_hwnd = plat::CreateWindowEx(0, kStripClass, "", plat::kWsChild | plat::kWsVisible, 0, 0, 0, 0, parent, 216, nullptr,
                                nullptr);
  // Comes after m_hwnd is set, since it invalidates that window as well as working out the slots.
  SetSlotSize(m_slotWidth, m_captionHeight);
  return m_hwnd != 0;
}

// Slot i starts at 6 + i * width, so a width of 72 gives 6, 78 and 150 for the first three.
// Captions already placed keep their old rectangles until PlaceCaption runs for them again, which
// is why RecalcLayout follows this with ResetPlacement and a new placement.
void CaptionStrip::SetSlotSize(int width, int height) {
  m_slotWidth = width;
  m_captionHeight = height;
  for (int i = 0; i < kCaptionCount; ++i)
    m_slots[i] = {6 + i * width, 0};
  (void)invalidateRect(m_hwnd, nullptr, true);
}

// Only the slot counter starts again. The shown flags and rectangles stay until PlaceCaption is
// called for each id.
void CaptionStrip::ResetPlacement() {
  m_count = 0;
  (void)invalidateRect(m_hwnd, nullptr, true);
}

// Gives a shown caption the next free slot, so the order of the calls is the order from left to
// right. A hidden one takes no slot and the following captions close up. With 72 pixel slots the
// desktop caption in the third slot starts at 6 + 144 + 8 = 158.
void CaptionStrip::PlaceCaption(int id, bool show) {
  auto it = std::find(kIds.begin(), kIds.end(), id);
  if (it == kIds.end())
    return;
  // m_captions runs parallel to kIds, as Create filled it, so the position found in one serves for
  // the other.
  Caption& c = m_captions[size_t(it - kIds.begin())];
  c.shown = show;
  // The bound keeps the slot index inside the slots that SetSlotSize fills.
  if (show && m_count < kCaptionCount) {
    m_placed[m_count] = id;
    const plat::gdi::Point at = m_slots[m_count];
    c.rect = {at.x + captionOffset(id), at.y, at.x + captionOffset(id) + m_slotWidth, at.y + m_captionHeight};
    ++m_count;
  }
  (void)invalidateRect(m_hwnd, nullptr, true);
}

// Changes the text without asking for a repaint; in RecalcLayout the placement calls that follow
// invalidate the strip.
void CaptionStrip::SetCaptionText(int id, const std::string& text) {
  for (Caption& c : m_captions)
    if (c.id == id)
      c.text = text;
}

// The pointer leads into the strip's own array, so it must not outlive the strip. An unknown id
// gives null.
const CaptionStrip::Caption* CaptionStrip::caption(int id) const {
  for (const Caption& c : m_captions)
    if (c.id == id)
      return &c;
  return nullptr;
}

void CaptionStrip::paint() {
  PaintStruct ps;
  if (!beginPaint(m_hwnd, &ps))
    return;
  const bool palette = ToolbarApp::paletteDisplay();
  // The window rectangle is in screen coordinates, so only its size is used and the fill starts at
  // 0, 0.
  const auto size = windowRect(m_hwnd).value_or(plat::gdi::Rect{});
  (void)ps.hdc->fillRect({0, 0, size.width(), size.height()},
                         {plat::gdi::bs::kSolid, palette ? getSysColor(sys_color::kBtnFace) : kStripColour, 0});
  (void)ps.hdc->setBkMode(plat::gdi::kTransparent);
  for (const Caption& c : m_captions)
    if (c.shown) {
      // drawText takes the rectangle by pointer, so it gets a copy and the stored placement stays
      // as it is. kNoPrefix draws an ampersand in a custom name as a character instead of
      // underlining the next letter.
      plat::gdi::Rect r = c.rect;
      (void)ps.hdc->drawText(c.text, &r,
                             plat::gdi::dt::kCenter | plat::gdi::dt::kSingleLine | plat::gdi::dt::kNoPrefix);
    }
  (void)endPaint(m_hwnd, &ps);
}

// ---- the document and the view ----

BOOL CTBoxDoc::OnNewDocument() { return CDocument::OnNewDocument(); }

void CTBoxView::OnDraw(plat::mfc::CDC* dc) {
  if (!dc || !dc->dc())
    return;
  const plat::gdi::Rect r = windowRect(m_hWnd).value_or(plat::gdi::Rect{});
  plat::gdi::Dc& out = *dc->dc();
  const plat::gdi::LogPen pen = out.selectPen({plat::gdi::ps::kNull, 0, 0});
  const plat::gdi::LogBrush brush = out.selectBrush({plat::gdi::bs::kSolid, plat::gdi::rgb(64, 64, 64), 0});
  (void)out.rectangle(0, 0, r.width() + 1, r.height() + 1);  // without the pen the edges stay out: one more
  (void)out.selectPen(pen);
  (void)out.selectBrush(brush);
}

void CTBoxView::OnInitialUpdate() {
  CView::OnInitialUpdate();
  auto* frame = dynamic_cast<MainFrame*>(GetParentFrame());
  if (!frame)
    return;
  frame->RecalcLayout(true);
  (void)plat::SetWindowText(frame->hwnd(), plat::ui::loadString(kOwnResources, kTitleText).value_or(""));
}

// ---- the frame ----

MainFrame::~MainFrame() {
  // The frame owns the three lists. An entry can still be null when Create returned before making
  // them.
  for (HIMAGELIST list : m_images)
    if (list)
      (void)imageListDestroy(list);  // the tool bar that showed them has gone with the window
}

BOOL MainFrame::LoadFrame(UINT) {
  if (!Create())
    return plat::mfc::FALSE;
  m_hWnd = m_hwnd;
  return plat::mfc::TRUE;
}

// Builds the frame from the outside in: window, tool bar, images, buttons, strip, tray icon. The
// windows start with no size; RecalcLayout has to run afterwards to measure the buttons and give
// the frame its size and place.
bool MainFrame::Create() {
  ToolbarSettings& s = m_app.settings;
  const Screen screen = plat::ui::screen();
  // A saved place in the last 5 percent of the screen's width or height, or beyond it, is dropped.
  // On a screen 1000 pixels wide an X of 949 is kept, while 950 resets both coordinates to 64, 48,
  // so the window stays within reach.
  if (!(s.X < 0.95 * screen.width && s.Y < 0.95 * screen.height)) {
    s.X = 64;
    s.Y = 48;
  }
  m_hwnd =
      plat::CreateWindowEx(kWsExToolWindow, kToolbarClass, plat::ui::loadString(kOwnResources, kTitleText).value_or(""),
                           kWsCaption | kWsSysMenu, s.X, s.Y, 0, 0, 0, 0, nullptr, nullptr);
  if (!m_hwnd)
    return false;
  (void)setWindowStyle(m_hwnd, kWsCaption | kWsSysMenu);
  if (!initToolbar())
    return false;
  m_toolbar = plat::CreateWindowEx(0, plat::ui::kToolbarClass, "",
                                   plat::kWsChild | plat::kWsVisible | tbs::kToolTips | tbs::kFlat, 0, 0, 0, 0, m_hwnd,
                                   59392, nullptr, nullptr);
  if (!m_toolbar)
    return false;
  const ResourceTable* res = resourcesOf(kResources);
  const bool palette = ToolbarApp::paletteDisplay();
  // Bitmaps 240 to 242 hold the images for 64, 32 and 16 pixels, and 243 to 245 the same for
  // palette displays. The grey 192, 192, 192 is the colour that becomes transparent.
  for (int i = 0; i < 3; ++i) {
    m_images[i] = imageListCreate(kImageSizes[i], kImageSizes[i]);
    if (res)
      if (auto b = res->bitmaps.find((palette ? 243 : 240) + i); b != res->bitmaps.end() && b->second)
        (void)imageListAdd(m_images[i], *b->second, plat::gdi::rgb(192, 192, 192));
  }
  std::vector<TbButton> buttons;
  // Counts buttons only, as a separator has no image. The desktop button is therefore entry 9 of
  // the bar but uses image 8.
  int image = 0;
  for (int id : kButtons)
    buttons.push_back(id ? TbButton{image++, id, tbstate::kEnabled, btns::kButton, 0, 0}
                         : TbButton{0, 0, 0, btns::kSep, 0, 0});
  // The image list and the sizes go in before the buttons are added, the order a Windows tool bar
  // expects for its bitmap size.
  SetButtonSize(m_app.settings.SmallButtons);
  (void)plat::SendMessage(m_toolbar, tb::kAddButtons, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
  // A tool window that neither sizes nor minimises: its system menu keeps Move and Close.
  (void)editSystemMenu(m_hwnd, [](Menu& menu) {
    for (int command : {sc::kSize, sc::kMinimize, sc::kMaximize, sc::kRestore})
      (void)menu.removeCommand(command);
  });
  m_strip.Create(m_hwnd);

  TrayIcon icon{m_hwnd, kTrayId, TOOLBAR_TRAY_MSG, kAppIcon};
  if (res)
    if (auto p = res->icons.find(kAppIcon); p != res->icons.end())
      icon.picture = p->second;
  (void)shellNotifyIcon(nim::kAdd, icon);
  // The tip follows as a change of its own, with the flags narrowed to kTip so that the icon and
  // its callback message stay untouched.
  TrayIcon tip{m_hwnd, kTrayId};
  tip.flags = nif::kTip;
  tip.tip = trayTip();
  (void)shellNotifyIcon(nim::kModify, tip);
  // Explorer broadcasts this registered message when it creates the taskbar anew. The tray icons
  // are gone by then, and proc adds this one again.
  m_taskbarCreated = plat::RegisterWindowMessage("TaskbarCreated");
  return true;
}

// Any value outside 0 to 2 is clamped, so m_size is always a valid index. The low word of each
// size is the width and the high word the height: size 1 gives images of 32 by 32 and buttons of
// 40 by 39. The frame's own size does not follow until RecalcLayout measures the buttons.
void MainFrame::SetButtonSize(int size) {
  m_size = std::clamp(size, 0, 2);
  const int px = kImageSizes[m_size];
  (void)plat::SendMessage(m_toolbar, tb::kSetImageList, 0, static_cast<LPARAM>(m_images[m_size]));
  (void)plat::SendMessage(m_toolbar, tb::kSetBitmapSize, 0, LPARAM(px | px << 16));
  (void)plat::SendMessage(m_toolbar, tb::kSetButtonSize, 0, LPARAM((px + 8) | (px + 7) << 16));
}

// k runs from 0 to 2. A name that is empty or equal to text 10206 + k counts as not set, and text
// 500 + k stands in for it; for k = 1 these are 10207 and 501.
std::string MainFrame::customName(int k) const {
  const std::string name =
      m_app.settings.blocks[kFirstCustomBlock + k].text(block::kButtonName, block::kButtonNameSize);
  if (name.empty() || name == m_app.text(10206 + k))
    return m_app.text(500 + k);
  return name;
}

// Describes a destination by image type, resolution and file format. It is empty for a command
// without a block, for the desktop manager, and for a block that has no settings of its own, and
// callers then show the name alone.
std::string MainFrame::details(int command) const {
  const int b = blockOfCommand(command);
  if (b < 0 || b == kDesktopBlock)
    return {};
  const DestinationBlock& d = m_app.settings.blocks[b];
  if (d.u32(block::kOwnSettings) == 0)
    return {};
  static constexpr int kTypes[] = {147, 148, 149};
  static constexpr int kResolutions[] = {206, 214, 215, 217, 218, 219, 221};
  static constexpr int kFormats[] = {177, 178, 181};
  // Each stored number is capped at the last index of its table, so an odd value in the settings
  // cannot read past the end: an image type of 7 uses entry 2, text 149.
  std::string out = m_app.text(kTypes[std::min<uint32_t>(d.u32(block::kImageType), 2)]) + ", ";
  const uint32_t resolution = std::min<uint32_t>(d.u32(block::kResolution), 6);
  if (b == kFaxBlock)
    return out + (resolution == 0 ? m_app.text(151) : "");
  out += m_app.text(kResolutions[resolution]);
  // Only the first three characters of the format's text are used. Image type 1, resolution 3 and
  // format 0 give text 148, text 217 and the start of text 177, parted by commas.
  return out + ", " + m_app.text(kFormats[std::min<uint32_t>(d.u32(block::kFileFormat), 2)]).substr(0, 3);
}

int destinationNameText(int command) {
  static constexpr std::pair<int, int> kNames[] = {{cmd::kFax, 136},  {cmd::kEmail, 137},   {cmd::kText, 138},
                                                   {cmd::kSave, 139}, {cmd::kPhoto, 59396}, {cmd::kDesktop, 59395}};
  for (const auto& [named, textId] : kNames)
    if (named == command)
      return textId;
  return 0;
}

// The name of a button: its text, a custom button's own name.
std::string MainFrame::buttonName(int command) const {
  if (const int textId = destinationNameText(command))
    return m_app.text(textId);
  switch (command) {
    case cmd::kCustom1:
    case cmd::kCustom2:
    case cmd::kCustom3:
      return customName(command - cmd::kCustom1);
    case cmd::kSettings:
      return m_app.text(212);
    case cmd::kHelpFinder:
      return m_app.text(213);
    default:
      return {};
  }
}

// Gives the name alone, or the name and the details joined by a dash. proc calls this each time
// the tool bar asks for a button's text, so changed settings show without any refresh.
std::string MainFrame::toolTip(int command) const {
  const std::string name = buttonName(command);
  const std::string more = details(command);  // only the destinations have details
  const std::string tip = more.empty() ? name : name + " - " + more;
  return tip.substr(0, 79);  // 80 characters with the terminator
}

// Says in brackets what the scanner's button will do. With action 0 that is text 183; with a
// destination it is the button's name and, if the block has its own settings, their details.
std::string MainFrame::trayTip() const {
  const int command = actionCommand(m_app.settings.PushButtonAction);
  std::string name = m_app.text(183);  // show the toolbar
  if (command == cmd::kDesktop)
    name = m_app.text(59395);
  else if (command)
    name = buttonName(command);
  const std::string more = command ? details(command) : std::string();
  return m_app.text(211) + " (" + name + (more.empty() ? "" : " - " + more) + ")";
}

// The steps build on each other: buttons are hidden before the widths are measured, the widths fix
// the caption slots and the frame, and the children are fitted to the frame last. It applies
// changes in button size, in the blocks' enabled flags and in fax availability.
void MainFrame::RecalcLayout(bool first) {
  ToolbarSettings& s = m_app.settings;
  for (int k = 0; k < 3; ++k)
    m_strip.SetCaptionText(cmd::kCustom1 + k, customName(k));
  // An id without a block, such as the settings button, is shown without a check. A destination
  // needs its enabled flag, and fax must be available as well.
  auto shown = [&](int id) {
    const int b = blockOfCommand(id);
    return (b < 0 || s.blocks[b].u32(block::kEnabled) != 0) && (id != cmd::kFax || m_app.IsFaxAvailable());
  };
  for (int id : CaptionStrip::kIds)
    (void)plat::SendMessage(m_toolbar, tb::kHideButton, WPARAM(id), shown(id) ? 0 : 1);
  // Separators add to the total but do not set buttonWidth, since their command is 0. Two buttons
  // of 72 and a separator of 8 make 152, and kExtraWidth brings the frame to 172.
  int width = 0, buttonWidth = 0;
  const int count = int(plat::SendMessage(m_toolbar, tb::kButtonCount, 0, 0));
  for (int i = 0; i < count; ++i) {
    TbButton b;
    (void)plat::SendMessage(m_toolbar, tb::kGetButton, WPARAM(i), reinterpret_cast<LPARAM>(&b));
    // Hidden entries are left out, so the frame shrinks to the buttons that remain.
    if (b.state & tbstate::kHidden)
      continue;
    plat::gdi::Rect r;
    if (plat::SendMessage(m_toolbar, tb::kGetItemRect, WPARAM(i), reinterpret_cast<LPARAM>(&r))) {
      width += r.width();
      if (b.command)
        buttonWidth = r.width();
    }
  }
  // The 30 is for a bar with no visible button, which leaves no width to take over.
  m_strip.SetSlotSize(buttonWidth ? buttonWidth : 30, 20);
  m_strip.ResetPlacement();
  // Hidden ids are passed too, because this call is also what clears their shown flag.
  for (int id : CaptionStrip::kIds)
    m_strip.PlaceCaption(id, shown(id));
  const int toolbarHeight = windowRect(m_toolbar).value_or(plat::gdi::Rect{}).height();
  const bool large = m_size == 0;
  // The caption strip takes room only at the largest size. A tool bar 71 pixels high needs 71 + 17
  // + 3 = 91 with the strip and 74 without.
  const int height = toolbarHeight + (large ? kStripHeight : 0) + kDialogFrame;
  const int frameWidth = width + kExtraWidth;
  // Topmost while AlwaysOnTop is set, among the others when not.
  const HWND after = s.AlwaysOnTop ? kHwndTopmost : kHwndNoTopmost;
  // The saved place is applied once, at the first layout, and not for a window saved as iconic.
  // Later layouts keep the window where the user has moved it.
  if (first && !m_placed && !s.Iconic)
    (void)setWindowPos(m_hwnd, after, s.X, s.Y, frameWidth, height, 0);
  else
    (void)setWindowPos(m_hwnd, after, 0, 0, frameWidth, height, swp::kNoMove);
  // The children stand in screen pixels: the tool bar along the frame's top again, the strip
  // right under it over the frame's width.
  (void)plat::SendMessage(m_toolbar, tb::kAutoSize, 0, 0);
  // Read after the frame was placed, since the strip's position is worked out from the frame's
  // current corner.
  const plat::gdi::Rect frameRect = windowRect(m_hwnd).value_or(plat::gdi::Rect{});
  (void)setWindowPos(m_strip.hwnd(), frameRect.left, frameRect.top + toolbarHeight, frameWidth,
                     large ? kStripHeight : 0, swp::kNoZOrder);
  (void)showWindow(m_strip.hwnd(), large ? sw::kShowNa : sw::kHide);
  m_placed = true;
  (void)invalidateRect(m_hwnd, nullptr, true);
}

// Only fills the settings in memory; writing them is left to SavePosition. If the window has no
// rectangle, the earlier X and Y are kept. It needs the live window, so it has to run before
// DestroyWindow.
void MainFrame::storePosition() {
  ToolbarSettings& s = m_app.settings;
  if (const auto r = windowRect(m_hwnd)) {
    s.X = r->left;
    s.Y = r->top;
  }
  s.Iconic = isIconic(m_hwnd) ? 1 : 0;
  s.Maximized = isZoomed(m_hwnd) ? 1 : 0;
}

// The common end of the scan button, the request message and the copied data from another process.
// It carries out the action chosen in PushButtonAction, or shows the toolbar when that action
// names no button.
void MainFrame::scanRequest(const std::string& source) {
  (void)plat::SetForegroundWindow(m_hwnd);
  if (m_app.busy()) {
    (void)m_app.ShowWarning(8089, m_hwnd);
    return;
  }
  // Stored after the busy check and before the command starts, so a refused request leaves the
  // earlier source in place.
  m_app.settings.dataSource = source;
  SV_TRACE(SVBASE_TRACE_MONITOR, 1, "ScanRequest. Source=%s. PushButtonAction=%d.\n", source.c_str(),
           int(m_app.settings.PushButtonAction));
  if (const int command = actionCommand(m_app.settings.PushButtonAction))
    m_app.OnCommand(command);
  else
    m_app.BringMainWindowUp();
}

// An open settings sheet or progress dialog takes precedence: it is brought to the front and no
// scan is requested. Otherwise the device type decides which source is used.
void MainFrame::onScanButton(uint32_t deviceType) {
  if (m_app.settingsSheet) {
    (void)plat::SetForegroundWindow(m_app.settingsSheet);
    return;
  }
  if (!m_app.progressDialog) {
    scanRequest(scanButtonSource(deviceType, m_app.settings.form()));
    return;
  }
  (void)plat::SetForegroundWindow(m_app.progressDialog);
}

// Looks at a message before it is dispatched and returns true for those finished here.
bool MainFrame::PreTranslateMessage(const plat::MSG& msg) {
  // A message without a window was posted to the thread. Dispatching would bring it to no window
  // procedure, so it has to be caught here.
  if (msg.hwnd == 0 && msg.message == TOOLBAR_START_SCAN_MSG) {
    if (m_app.hooks.startScan)
      m_app.hooks.startScan();
    return true;
  }
  // The message is used up in any case, but the hook runs only while a scan job or its dialog
  // exists, so a late message finishes nothing twice.
  if (msg.message == TOOLBAR_SCAN_DONE_MSG) {
    if ((m_app.scanJobAlive || m_app.progressDialog) && m_app.hooks.finishScan)
      m_app.hooks.finishScan();
    return true;
  }
  // Stands before the TWAIN filter, so that the filter does not get to see these two during a
  // scan.
  if (msg.message == TOOLBAR_PROGRESS_MSG || msg.message == TOOLBAR_SCAN_BUTTON_MSG)
    return false;  // the frame's procedure handles both
  return m_app.scanJobAlive && m_app.hooks.twainFilter && m_app.hooks.twainFilter(msg);
}

// Tells a single click from a double click with a timer, as the first press looks the same for
// both. While the toolbar is busy the icon does not react.
void MainFrame::onTrayMessage(UINT mouseMessage) {
  if (m_app.busy())
    return;
  // #32768 is the window class of Windows menus. An Escape key posted to an open one closes it
  // before the click has its own effect.
  auto closeOpenMenus = [] {
    if (const HWND menu = plat::FindWindow("#32768", nullptr); menu && isWindowVisible(menu))
      (void)plat::PostMessage(menu, plat::wm::kKeyDown, 0x1B, 0);  // VK_ESCAPE
  };
  switch (mouseMessage) {
    case mouse::kLButtonDown:
      // The button menu opens when this timer runs out; a double click within 500 ms stops it and
      // brings up the window instead.
      closeOpenMenus();
      (void)plat::SetTimer(m_hwnd, kTrayTimer, kDoubleClickMs, nullptr);
      break;
    case mouse::kLButtonDblClk:
      closeOpenMenus();
      (void)plat::KillTimer(m_hwnd, kTrayTimer);
      if (!isWindowVisible(m_hwnd))
        (void)showWindow(m_hwnd, sw::kShowNormal);
      (void)plat::SetForegroundWindow(m_hwnd);
      break;
    case mouse::kRButtonDown:
      closeOpenMenus();
      break;
    case mouse::kRButtonUp:
      closeOpenMenus();
      showTrayMenu();
      break;
    default:
      break;
  }
}

namespace {

// Removes the item with the command from the menu or its popups.
void removeCommand(std::vector<MenuItem>& items, int id) {
  // erase returns the next element, so the iterator advances only when nothing was removed. An
  // item that goes takes its own popup with it.
  for (auto it = items.begin(); it != items.end();) {
    if (it->id == id) {
      it = items.erase(it);
      continue;
    }
    removeCommand(it->items, id);
    ++it;
  }
}
// Searches depth first and returns null when the id is absent. The pointer leads into the vector,
// so items must be removed before the search and not while the pointer is in use.
MenuItem* findItem(std::vector<MenuItem>& items, int id) {
  for (MenuItem& item : items) {
    if (item.id == id)
      return &item;
    if (MenuItem* inner = findItem(item.items, id))
      return inner;
  }
  return nullptr;
}

}  // namespace

// Opened by the tray timer after a single click. Making the frame the foreground window first and
// posting an empty message afterwards is what Windows needs for a tray menu to close when the user
// clicks elsewhere.
void MainFrame::showButtonMenu() {
  std::vector<MenuItem> items = Menu::load(kResources, 144).items();
  if (!m_app.IsFaxAvailable())
    removeCommand(items, cmd::kFax);
  for (int k = 0; k < 3; ++k) {
    const std::string name =
        m_app.settings.blocks[kFirstCustomBlock + k].text(block::kButtonName, block::kButtonNameSize);
    // A custom name replaces the menu's label, and the text after the tab goes into the shortcut
    // column. A name equal to text 10206 + k leaves the label from the resource.
    if (MenuItem* item = findItem(items, cmd::kCustom1 + k); item && name != m_app.text(10206 + k))
      item->text = name + "\t" + m_app.text(510 + k);
  }
  (void)plat::SetForegroundWindow(m_hwnd);
  (void)trackPopupMenu(Menu(std::move(items)), 0, m_hwnd);  // the choice comes as its command
  (void)plat::PostMessage(m_hwnd, plat::wm::kNull, 0, 0);
}

void MainFrame::showTrayMenu() {
  std::vector<MenuItem> items = Menu::load(kResources, 145).items();
  if (!m_app.IsFaxAvailable())
    removeCommand(items, 196);
  for (int k = 0; k < 3; ++k) {
    const std::string name =
        m_app.settings.blocks[kFirstCustomBlock + k].text(block::kButtonName, block::kButtonNameSize);
    if (MenuItem* item = findItem(items, 201 + k); item && name != m_app.text(10206 + k))
      item->text = name;
  }
  // The position in this list is the PushButtonAction value, in the order actionCommand uses: 0 is
  // item 200, 1 is item 196 for fax, 3 is item 199 for save. The loop ends at 8, so action 9
  // checks none of them.
  static constexpr int kActionItems[] = {200, 196, 197, 199, 198, 32802, 201, 202, 203};
  Menu menu(std::move(items));
  for (int value = 0; value < 9; ++value)
    (void)menu.check(kActionItems[value], m_app.settings.PushButtonAction == value);
  for (int id : {int(cmd::kShow), int(cmd::kExit), int(cmd::kSettings)})
    (void)menu.enable(id, m_app.commandEnabled(id));
  (void)plat::SetForegroundWindow(m_hwnd);
  (void)trackPopupMenu(menu, tpm::kRightButton | tpm::kRightAlign | tpm::kBottomAlign, m_hwnd);
  (void)plat::PostMessage(m_hwnd, plat::wm::kNull, 0, 0);
}

LRESULT MainFrame::proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Messages that carry a pointer are the toolbar's own: from another process (or posted) the
  // pointer means nothing here, and they are dropped.
  if ((m == TOOLBAR_SCAN_REQUEST_MSG || m == kWmNotify || m == plat::wm::kEraseBkgnd) &&
      plat::GetSendingProcessId() != plat::GetCurrentProcessId())
    return 0;
  // The test for 0 matters: if the registration failed, the comparison alone would match the empty
  // message that both menus post.
  if (m_taskbarCreated && m == m_taskbarCreated) {
    (void)shellNotifyIcon(nim::kDelete, TrayIcon{m_hwnd, kTrayId});
    TrayIcon icon{m_hwnd, kTrayId, TOOLBAR_TRAY_MSG, kAppIcon};
    if (const ResourceTable* res = resourcesOf(kResources))
      if (auto p = res->icons.find(kAppIcon); p != res->icons.end())
        icon.picture = p->second;
    // Here the tip is set together with the icon, in a single add.
    icon.tip = trayTip();
    (void)shellNotifyIcon(nim::kAdd, icon);
    return plat::DefWindowProc(h, m, w, l);
  }
  switch (m) {
    case TOOLBAR_TRAY_MSG:
      onTrayMessage(UINT(l));
      return 0;
    // l is a handle to global memory. It goes to the dialog if there is one and is otherwise freed
    // here, so a message arriving after the dialog has closed leaks nothing.
    case TOOLBAR_PROGRESS_MSG:
      if (ProgressDialog* progress = ProgressDialog::fromHandle(m_app.progressDialog))
        return progress->OnProgress(reinterpret_cast<plat::HGLOBAL>(l));
      if (l)
        (void)plat::GlobalFree(reinterpret_cast<plat::HGLOBAL>(l));  // no dialog to show it
      return 0;
    case TOOLBAR_SCAN_BUTTON_MSG:
      onScanButton(uint32_t(w));
      return 0;
    case TOOLBAR_SCAN_REQUEST_MSG:
      // w points to text, and null stands for an empty source. The length is bounded, so text
      // without a terminator is read for kMaxText characters at the most.
      scanRequest(w ? std::string(reinterpret_cast<const char*>(w), strnlen(reinterpret_cast<const char*>(w), kMaxText))
                    : std::string());
      return 0;
    // Windows copies this data into the receiving process, so unlike the messages dropped above it
    // may come from another program. The result is 1 when the request was taken and 0 when the
    // structure is malformed.
    case plat::wm::kCopyData: {
      const auto* cd = reinterpret_cast<const plat::CopyDataStruct*>(l);
      if (!cd || (cd->cbData && !cd->lpData))
        return 0;
      const char* data = static_cast<const char*>(cd->lpData);
      // The sender need not include a terminator: five bytes without one give five characters, and
      // a terminator within the bytes ends the text earlier.
      scanRequest(data ? std::string(data, strnlen(data, std::min<size_t>(cd->cbData, kMaxText))) : std::string());
      return 1;
    }
    case kWmNotify: {
      const auto* hdr = reinterpret_cast<const NmHdr*>(l);
      if (!hdr || !plat::IsWindow(hdr->hwndFrom))
        return 0;  // an invalid WM_NOTIFY is dropped
      if (hdr->code == ttn::kNeedText) {
        auto* info = reinterpret_cast<NmTtDispInfo*>(l);
        const std::string tip = toolTip(int(hdr->idFrom));
        // Copied into the notification's own buffer, because the local string is gone when the
        // tool bar reads the text.
        std::snprintf(info->buffer, sizeof info->buffer, "%s", tip.c_str());
        info->text = nullptr;
        return 0;
      }
      if (hdr->code == nm::kRClick && hdr->hwndFrom == m_toolbar && !m_app.busy()) {
        // A right click opens the settings at that button's page; the desktop manager and help
        // have none.
        const plat::gdi::Point at = cursorPos();
        const auto r = windowRect(m_toolbar).value_or(plat::gdi::Rect{});
        // The hit test wants coordinates relative to the tool bar: a cursor at 130 with the bar's
        // left edge at 100 becomes 30. A negative index means that no button was hit.
        plat::gdi::Point inside{at.x - r.left, at.y - r.top};
        const int index = int(plat::SendMessage(m_toolbar, tb::kHitTest, 0, reinterpret_cast<LPARAM>(&inside)));
        TbButton b;
        if (index >= 0 && plat::SendMessage(m_toolbar, tb::kGetButton, WPARAM(index), reinterpret_cast<LPARAM>(&b)) &&
            b.command != cmd::kDesktop && b.command != cmd::kHelpFinder && m_app.hooks.openSettings)
          m_app.hooks.openSettings(b.command);
      }
      return 0;
    }
    case plat::wm::kTimer:
      // The timer would go on firing, so it is stopped before the menu opens; the menu runs its
      // own message loop, in which a second tick could arrive.
      if (w == kTrayTimer) {
        (void)plat::KillTimer(m_hwnd, kTrayTimer);
        showButtonMenu();
      }
      return 0;
    case plat::wm::kCommand:
      // The low word is the command id; the high word only tells whether a menu, an accelerator or
      // a control sent it.
      m_app.OnCommand(int(w & 0xFFFF));
      return 0;
    case plat::wm::kClose:
      // The window moves on the model's frames without a move message: the place is written here.
      storePosition();
      (void)m_app.settings.SavePosition();
      // Closing merely hides the window and the tray icon stays. Only after an exit request is the
      // icon removed and the window destroyed, which leads on to kDestroy and the end of the
      // message loop.
      if (m_app.exitRequested) {
        (void)shellNotifyIcon(nim::kDelete, TrayIcon{m_hwnd, kTrayId});
        m_app.DeleteTempFiles();
        (void)plat::DestroyWindow(m_hwnd);
      } else {
        (void)showWindow(m_hwnd, sw::kHide);
      }
      return 0;
    case plat::wm::kDestroy:
      // Repeated here because the end of a session destroys the window without passing through
      // kClose.
      m_app.DeleteTempFiles();
      plat::PostQuitMessage(0);
      return 0;
    case plat::wm::kMove:
      storePosition();
      (void)m_app.settings.SavePosition();
      return 0;
    case plat::wm::kEraseBkgnd: {
      auto* dc = reinterpret_cast<plat::gdi::Dc*>(w);
      const auto r = windowRect(m_hwnd).value_or(plat::gdi::Rect{});
      if (dc)
        (void)dc->fillRect(
            {0, 0, r.width(), r.height()},
            {plat::gdi::bs::kSolid, ToolbarApp::paletteDisplay() ? getSysColor(sys_color::kBtnFace) : kFaceColour, 0});
      // A result of 1 keeps the default procedure from erasing again with the class brush.
      return 1;
    }
    case plat::wm::kPaint: {
      // Nothing is drawn, but the pair marks the window as painted; without it Windows would keep
      // sending paint messages.
      PaintStruct ps;
      if (beginPaint(m_hwnd, &ps))
        (void)endPaint(m_hwnd, &ps);
      return 0;
    }
    case plat::wm::kQueryEndSession:
      return 1;
    case plat::wm::kEndSession:
      // w is 0 when the session's end was called off, and the toolbar then carries on unchanged.
      if (w) {
        // The session ends: the settings are written as at an exit.
        m_app.exitRequested = true;
        storePosition();
        (void)shellNotifyIcon(nim::kDelete, TrayIcon{m_hwnd, kTrayId});
        (void)plat::DestroyWindow(m_hwnd);
      }
      return 0;
    default:
      return plat::DefWindowProc(h, m, w, l);
  }
}

}  // namespace scanbar
