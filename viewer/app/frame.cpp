// The viewer frame: its window and bars, its message and command tables, the keys and the wheel,
// the options command and the frame's end.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "plat/files.h"
#include "plat/html_help.h"
#include "plat/ui.h"
#include "plat/ui_bars.h"
#include "plat/ui_paint.h"
#include "viewer/about_dialog.h"
#include "viewer/options_sheet.h"
#include "viewer/shell_util.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_frame.h"
#include "viewer/viewer_process.h"
#include "viewer/window_util.h"

namespace viewer {

namespace ui = plat::ui;
namespace gdi = plat::gdi;

namespace {

constexpr uint32_t kCsDblClks = 0x0008;
constexpr int32_t kFrameBorder = 4;  // SM_CXFRAME / SM_CYFRAME of the classic scheme
// The registered wheel message of older mouse software, counted as a wheel turn.
plat::UINT wheelMessage() {
  static const plat::UINT m = plat::RegisterWindowMessage("MSWHEEL_ROLLMSG");
  return m;
}

struct Frames {
  std::mutex lock;
  std::map<plat::HWND, Viewer*> byWindow;
};
Frames& frames() {
  static Frames f;
  return f;
}
thread_local Viewer* t_creating = nullptr;

plat::LRESULT frameProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  Viewer* frame = nullptr;
  {
    Frames& f = frames();
    std::lock_guard g(f.lock);
    if (msg == plat::wm::kNcCreate && t_creating) {
      f.byWindow[hwnd] = t_creating;
      t_creating->attachWindow(hwnd);
      t_creating = nullptr;
    }
    if (auto it = f.byWindow.find(hwnd); it != f.byWindow.end())
      frame = it->second;
    if (msg == plat::wm::kNcDestroy)
      f.byWindow.erase(hwnd);
  }
  if (!frame || msg == plat::wm::kNcCreate || msg == plat::wm::kNcDestroy)
    return plat::DefWindowProc(hwnd, msg, wParam, lParam);
  return frame->WindowProc(msg, wParam, lParam);
}

bool registerFrameClass() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = plat::RegisterClass({kCsDblClks, frameProc, kViewerFrameClass}) != 0; });
  return ok;
}

bool keyHeld(uint32_t key) { return (ui::getKeyState(key) & 0x8000) != 0; }

}  // namespace

ViewerProcess& viewerProcess() {
  static ViewerProcess p;
  return p;
}

Viewer::Viewer(PlugInManager& plugins, ViewerOptions& options)
    : m_plugins(plugins), m_options(options), m_seq(plugins) {
  m_fit = FitMode(std::min<uint32_t>(options.ViewerZoomMode, 3));
  m_exitAfterDelete = options.ExitAfterDelete != 0;
}

Viewer::~Viewer() {
  if (m_hwnd && plat::IsWindow(m_hwnd))
    (void)plat::DestroyWindow(m_hwnd);
  onDestroy();
}

std::string Viewer::text(int id) const { return ui::loadString(kPicdeskResources, id).value_or(""); }

bool Viewer::Create() {
  if (!registerFrameClass())
    return false;
  t_creating = this;
  const plat::HWND hwnd = plat::CreateWindowEx(0, kViewerFrameClass, viewerProcess().caption, plat::kWsOverlappedWindow,
                                               plat::kCwUseDefault, plat::kCwUseDefault, 0, 0, 0, 0, nullptr, nullptr);
  t_creating = nullptr;
  if (!hwnd)
    return false;
  m_hwnd = hwnd;
  // The class library's default rectangle: a window of its own size, not yet shown.
  (void)ui::setWindowPos(hwnd, 40, 40, 800, 600, ui::swp::kNoZOrder | ui::swp::kNoActivate);
  return onCreate();
}

bool Viewer::onCreate() {
  if (const ui::ResourceTable* r = ui::resourcesOf(kPicdeskResources))
    if (auto a = r->accelerators.find(res::kAccelerators); a != r->accelerators.end())
      m_accelerators = a->second;
  m_menu = ui::Menu::load(kPicdeskResources, res::kMainMenu);
  pruneMenus();
  if (!ui::initStatusBar() || !ui::initRebar() || !ui::initToolbar())
    return false;
  m_status = plat::CreateWindowEx(0, ui::kStatusBarClass, "", plat::kWsChild | plat::kWsVisible, 0, 0, 0, 0, m_hwnd,
                                  res::kStatusBarId, nullptr, nullptr);
  m_rebar = plat::CreateWindowEx(0, ui::kRebarClass, "", plat::kWsChild | plat::kWsVisible, 0, 0, 0, 0, m_hwnd,
                                 res::kRebarId, nullptr, nullptr);
  if (!m_status || !m_rebar)
    return false;
  if (!m_toolbar.Create(
          m_rebar, res::kToolbar,
          ui::tbs::kTransparent | ui::tbs::kFlat | ui::tbs::kAltDrag | ui::tbs::kToolTips | ui::ccs::kAdjustable,
          plat::kWsChild | plat::kWsVisible, res::kToolbarId))
    return false;
  (void)plat::SendMessage(m_toolbar.hwnd(), ui::tb::kSetExtendedStyle, 0, ui::tbs::kExDrawDdArrows);
  m_toolbar.SetLabelMode(m_options.ViewerTBStyle);
  if (!m_toolbar.LoadFromResource())
    return false;
  m_toolbar.RestoreState(kViewerRegistryRoot, "ViewerButtons");
  ui::RebarBandInfo band;
  band.mask = ui::rbbim::kStyle | ui::rbbim::kChild | ui::rbbim::kChildSize | ui::rbbim::kId | ui::rbbim::kIdealSize;
  band.style = ui::rbbs::kUseChevron;
  band.child = m_toolbar.hwnd();
  band.cyMinChild = m_toolbar.CalcFixedLayout().cy;
  band.cxIdeal = m_toolbar.CalcFixedLayout().cx;
  band.id = res::kRebarBandId;
  (void)plat::SendMessage(m_rebar, ui::rb::kInsertBand, plat::WPARAM(-1), plat::LPARAM(&band));
  m_toolbar.UpdateBand();

  const gdi::Rect frame = ui::windowRect(m_hwnd).value_or(gdi::Rect{});
  if (!m_pages.Create(m_hwnd, {frame.left, frame.top, frame.left + kPagesBarWidth, frame.bottom}))
    return false;
  (void)ui::showWindow(m_pages.window(), ui::sw::kHide);
  m_pages.onPageChosen = [this](int32_t page) { GoToPage(page); };
  m_host = std::make_unique<CWndImageView>(*this);
  if (!m_host->Create(frame) || !m_host->view())
    return false;
  m_host->view()->SetNotify(m_hwnd, kFrameDecodeEnded);

  m_toolbarShown = m_options.ViewerToolBar != 0;
  m_statusShown = m_options.ViewerStatBar != 0;
  showBars();
  if (m_options.ViewerMenu)
    (void)ui::setMenuBar(m_hwnd, m_menu);
  UpdateStatusTexts();
  UpdateTitle();
  RefreshCommandStates();
  const int show = viewerProcess().showCommand.load();
  if (show == ui::sw::kShowMinimized || show == ui::sw::kShowMaximized) {
    (void)ui::showWindow(m_hwnd, show);
    viewerProcess().showCommand = ui::sw::kShowDefault;
    m_placed = true;
  }
  return true;
}

void Viewer::pruneMenus() {
  struct Rule {
    const uint8_t ViewerOptions::*option;
    std::vector<int> menu;
    std::vector<int> buttons;
  };
  const Rule rules[] = {
      {&ViewerOptions::DisableOptions, {cmd::kOptions}, {cmd::kOptions}},
      {&ViewerOptions::DisablePrint, {cmd::kPrint, cmd::kPrintThumbnails, cmd::kPrintSetup}, {cmd::kPrint}},
      {&ViewerOptions::DisableFileOps, {cmd::kSaveAs, 20340, 20351}, {20290, 20291, cmd::kDelete, 20263}},
      {&ViewerOptions::DisableWallpaper, {}, {cmd::kWallpaper}},
      {&ViewerOptions::DisableOpen, {cmd::kOpen, cmd::kClose, cmd::kCloseAll}, {cmd::kOpen}},
      {&ViewerOptions::DisableBrowser, {20154}, {20154}},
  };
  std::function<void(std::vector<ui::MenuItem>&, const std::vector<int>&)> strip = [&](std::vector<ui::MenuItem>& items,
                                                                                       const std::vector<int>& ids) {
    std::erase_if(items,
                  [&](const ui::MenuItem& i) { return i.id && std::find(ids.begin(), ids.end(), i.id) != ids.end(); });
    for (ui::MenuItem& i : items)
      strip(i.items, ids);
  };
  std::vector<ui::MenuItem> items = m_menu.items();
  for (const Rule& r : rules) {
    if (!(m_options.*r.option))
      continue;
    strip(items, r.menu);
    for (int b : r.buttons)
      m_states[b].hidden = true;
  }
  // The wallpaper sub-menu goes with its commands.
  if (m_options.DisableWallpaper)
    for (ui::MenuItem& top : items)
      std::erase_if(top.items, [](const ui::MenuItem& i) {
        return !i.items.empty() && std::any_of(i.items.begin(), i.items.end(),
                                               [](const ui::MenuItem& s) { return s.id == cmd::kWallpaperCentred; });
      });
  for (ui::MenuItem& top : items) {
    ui::Menu sub(top.items);
    RemoveExtraSeparators(sub);
    top.items = sub.items();
  }
  m_menu = ui::Menu(items);
}

void Viewer::showBars() {
  const bool toolbar = m_toolbarShown && !m_fullScreen, status = m_statusShown && !m_fullScreen;
  (void)ui::showWindow(m_rebar, toolbar ? ui::sw::kShowNa : ui::sw::kHide);
  (void)ui::showWindow(m_status, status ? ui::sw::kShowNa : ui::sw::kHide);
  layout();
}

void Viewer::layout() {
  const auto frame = ui::windowRect(m_hwnd);
  if (!frame || !m_host)
    return;
  gdi::Rect area = *frame;
  if (ui::isWindowVisible(m_rebar) || (m_toolbarShown && !m_fullScreen)) {
    const int32_t h = int32_t(plat::SendMessage(m_rebar, ui::rb::kGetBarHeight, 0, 0));
    (void)ui::setWindowPos(m_rebar, area.left, area.top, area.width(), h, ui::swp::kNoZOrder);
    area.top += (m_toolbarShown && !m_fullScreen) ? h : 0;
  }
  if (m_statusShown && !m_fullScreen) {
    (void)ui::setWindowPos(m_status, area.left, area.bottom - ui::kStatusBarHeight, area.width(), ui::kStatusBarHeight,
                           ui::swp::kNoZOrder);
    area.bottom -= ui::kStatusBarHeight;
  }
  if (m_pagesShown) {
    (void)ui::setWindowPos(m_pages.window(), area.left, area.top, kPagesBarWidth, area.height(), ui::swp::kNoZOrder);
    area.left += kPagesBarWidth;
  }
  (void)ui::setWindowPos(m_host->window(), area.left, area.top, std::max(0, area.width()), std::max(0, area.height()),
                         ui::swp::kNoZOrder);
  if (VImageView* v = view())
    v->CenterInParent();
  (void)ui::invalidateRect(m_host->window(), nullptr, true);
}

bool Viewer::PreTranslateMessage(const plat::MSG& msg) {
  if (!ui::isWindowVisible(m_hwnd) || m_accelerators.empty())
    return false;
  if (msg.message != plat::wm::kKeyDown && msg.message != plat::wm::kSysKeyDown)
    return false;
  return ui::translateAccelerator(m_hwnd, m_accelerators, msg);
}

plat::LRESULT Viewer::WindowProc(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg == wheelMessage() && msg != 0) {
    onWheel(int(int16_t(wParam)), keyHeld(ui::vk::kControl), keyHeld(ui::vk::kShift));
    return 0;
  }
  switch (msg) {
    case plat::wm::kCommand:
      onCommand(int(wParam & 0xFFFF));
      return 0;
    case plat::wm::kSize:
      layout();
      if (m_beingSized && m_fit == FitMode::FitImage)
        ApplyFit();
      if (m_beingSized && m_options.AutoSaveWinPos)
        (void)SaveWindowPlacement(kViewerRegistryRoot, "ViewerWndPos", m_hwnd);
      return 0;
    case plat::wm::kKeyDown:
      onKeyDown(uint32_t(wParam));
      return 0;
    case plat::wm::kKeyUp:
      if (bool* scroll = scrollFlag(uint32_t(wParam), NumPad::Ignored))
        *scroll = false;
      else if (wParam == 'P' || wParam == 'Z')
        UpdateStatusTexts();
      return 0;
    case plat::wm::kMouseWheel:
      onWheel(int(int16_t(wParam >> 16)), (wParam & plat::mk::kControl) != 0, (wParam & plat::mk::kShift) != 0);
      return 0;
    case plat::wm::kMButtonDown:
      ToggleFullScreen();
      return 0;
    case host_msg::kContextMenu:
      if (plat::HWND(wParam) == m_toolbar.hwnd() || plat::HWND(wParam) == m_rebar) {
        ui::Menu menu = ui::Menu::load(kPicdeskResources, res::kToolbarMenu);
        (void)menu.check(m_toolbar.labelMode() == kNoLabels      ? cmd::kNoLabels
                         : m_toolbar.labelMode() == kLabelsRight ? cmd::kLabelsRight
                                                                 : cmd::kLabelsBelow,
                         true);
        (void)ui::trackPopupMenu(menu, ui::tpm::kRightButton, plat::mousePointX(lParam), plat::mousePointY(lParam),
                                 m_hwnd);
      } else {
        const gdi::Rect r = ui::windowRect(m_hwnd).value_or(gdi::Rect{});
        ShowContextMenu({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
      }
      return 0;
    case ui::kWmInitMenuPopup:
      return 0;
    case plat::wm::kSetFocus:
      RefreshCommandStates();
      return 0;
    case plat::wm::kKillFocus:
      m_scrollUp = m_scrollDown = m_scrollLeft = m_scrollRight = false;
      return 0;
    case ui::kWmDrawItem:
      onDrawItem(*reinterpret_cast<const ui::DrawItem*>(lParam));
      return 1;
    case ui::kWmNotify:
      return onNotify(lParam);
    case kFrameDecodeEnded:
      onDecodeEnded();
      return 0;
    case kFrameCopyOptions:
      copyOptions(*reinterpret_cast<const ViewerOptions*>(lParam));
      return 0;
    case kFramePageCount:
      onPageCount(int32_t(wParam));
      return 0;
    case kFrameOpenFiles: {
      const auto& r = *reinterpret_cast<const OpenRequest*>(lParam);
      return ViewerOpenFiles(r.names, r.start, r.placement, r.flags) ? 1 : 0;
    }
    case kFrameShowEmpty:
      ShowEmpty();
      return 1;
    case plat::wm::kClose:
      exitWindow();
      return 0;
    case plat::wm::kDestroy:
      onDestroy();
      plat::PostQuitMessage(0);
      return 0;
    case plat::wm::kPaint: {
      ui::PaintStruct ps;
      if (ui::beginPaint(m_hwnd, &ps)) {
        (void)ps.hdc->fillRect(ps.paint, {gdi::bs::kSolid, ui::getSysColor(ui::sys_color::kBtnFace), 0});
        (void)ui::endPaint(m_hwnd, &ps);
      }
      return 0;
    }
    default:
      return plat::DefWindowProc(m_hwnd, msg, wParam, lParam);
  }
}

bool* Viewer::scrollFlag(uint32_t key, NumPad numPad) {
  const bool pad = numPad == NumPad::Arrows;
  if (key == ui::vk::kLeft || (pad && key == 0x64))  // NumPad 4
    return &m_scrollLeft;
  if (key == ui::vk::kRight || (pad && key == 0x66))
    return &m_scrollRight;
  if (key == ui::vk::kUp || (pad && key == 0x68))
    return &m_scrollUp;
  if (key == ui::vk::kDown || (pad && key == 0x62))
    return &m_scrollDown;
  return nullptr;
}

void Viewer::onKeyDown(uint32_t key) {
  if (bool* scroll = scrollFlag(key, NumPad::Arrows)) {
    *scroll = true;
    return;
  }
  switch (key) {
    case ui::vk::kShift:
      RefreshProgressPane();
      break;
    case 'B':  // this window's status bar, the setting left as it is
      m_statusShown = !m_statusShown;
      showBars();
      break;
    case 'T':
      m_toolbarShown = !m_toolbarShown;
      showBars();
      break;
    case 'P':
    case 'Z':
      UpdateStatusTexts();
      break;
    default:
      break;
  }
}

void Viewer::onWheel(int delta, bool ctrl, bool shift) {
  if (delta == 0)
    return;
  const bool towardUser = delta < 0;
  if (ctrl) {
    if (StateOf(towardUser ? cmd::kZoomOut : cmd::kZoomIn).enabled)
      towardUser ? ZoomOut() : ZoomIn();
  } else if (shift) {
    onCommand(towardUser ? cmd::kNextPage : cmd::kPrevPage);
  } else {
    towardUser ? NextImage() : PreviousImage();
  }
}

plat::LRESULT Viewer::onNotify(plat::LPARAM lParam) {
  const auto& header = *reinterpret_cast<const ui::NmHdr*>(lParam);
  if (header.hwndFrom == m_rebar && header.code == ui::rbn::kChevronPushed) {
    (void)m_toolbar.ShowChevronMenu(*reinterpret_cast<const ui::NmRebarChevron*>(lParam), m_hwnd);
    return 0;
  }
  if (header.hwndFrom != m_toolbar.hwnd())
    return 0;
  if (header.code == ui::tbn::kDropDown) {
    const auto& n = *reinterpret_cast<const ui::NmToolbar*>(lParam);
    if (n.item == cmd::kWallpaper) {
      ui::Menu menu = ui::Menu::load(kPicdeskResources, res::kWallpaperMenu);
      (void)ui::trackPopupMenu(menu, 0, m_hwnd);
    } else if (n.item == cmd::kEdit) {
      editorsDropDown();
    }
    return 0;
  }
  if (header.code == ui::nm::kRClick) {
    (void)plat::SendMessage(m_hwnd, host_msg::kContextMenu, plat::WPARAM(m_toolbar.hwnd()), 0);
    return 0;
  }
  bool handled = false;
  const plat::LRESULT answer = m_toolbar.OnNotify(header, lParam, &handled);
  if (header.code == ui::tbn::kToolbarChange || header.code == ui::tbn::kReset) {
    (void)plat::SendMessage(m_toolbar.hwnd(), ui::tb::kAutoSize, 0, 0);
    RefreshCommandStates();
    layout();
  }
  return answer;
}

void Viewer::onCommand(int id) {
  const CommandState state = StateOf(id);
  // The commands that only call a member, and the fit modes.
  static constexpr std::pair<int, void (Viewer::*)()> kCalls[] = {
      {cmd::kNextFile, &Viewer::NextImage},     {cmd::kPrevFile, &Viewer::PreviousImage},
      {cmd::kFirstFile, &Viewer::FirstImage},   {cmd::kLastFile, &Viewer::LastImage},
      {cmd::kLock, &Viewer::ToggleLock},        {cmd::kFullScreen, &Viewer::ToggleFullScreen},
      {cmd::kDelete, &Viewer::deleteCurrent},   {cmd::kExit, &Viewer::exitWindow},
      {cmd::kExitOrClear, &Viewer::exitWindow}, {cmd::kOptions, &Viewer::optionsCommand},
      {cmd::kOpen, &Viewer::openCommand},       {cmd::kCopy, &Viewer::copyCommand}};
  static constexpr std::pair<int, FitMode> kFits[] = {{cmd::kFullSize, FitMode::FullSize},
                                                      {cmd::kFitImage, FitMode::FitImage},
                                                      {cmd::kFitWidth, FitMode::FitWidth},
                                                      {cmd::kFitHeight, FitMode::FitHeight}};
  for (const auto& [command, call] : kCalls)
    if (command == id) {
      (this->*call)();
      return;
    }
  for (const auto& [command, fit] : kFits)
    if (command == id) {
      SetFitMode(fit);
      return;
    }
  switch (id) {
    case cmd::kNextPage:
    case cmd::kPrevPage:
    case cmd::kFirstPage:
    case cmd::kLastPage: {
      Image* image = CurrentImage();
      if (!image || image->IsAnimated())
        break;
      const int32_t pages = pageCount(), page = view() ? view()->page() : 0;
      const int32_t target = id == cmd::kNextPage    ? page + 1
                             : id == cmd::kPrevPage  ? page - 1
                             : id == cmd::kFirstPage ? 0
                                                     : pages - 1;
      if (target >= 0 && target < pages && target != page)
        changePage(target);
      break;
    }
    case cmd::kZoomIn:
      if (state.enabled)
        ZoomIn();
      break;
    case cmd::kZoomOut:
      if (state.enabled)
        ZoomOut();
      break;
    case cmd::kShrinkToFit:
    case cmd::kEnlargeToFit: {
      uint8_t& option = id == cmd::kShrinkToFit ? m_options.ShrinkToFit : m_options.EnlargeToFit;
      const bool wasOn = option != 0;
      option = wasOn ? 0 : 1;
      if (m_readAhead && !m_readAhead->IsDecoding())
        m_readAhead->Reset(false);
      if (wasOn) {
        setZoom(1.0);
        afterZoom();
      } else {
        m_lock = false;
        ApplyFit();
      }
      break;
    }
    case cmd::kZoomToRect:
      m_zoomRectArmed = true;
      break;
    case cmd::kReload:
      Reload(false);
      break;
    case cmd::kToolbar:
      toggleBar(m_options.ViewerToolBar, m_toolbarShown);
      break;
    case cmd::kStatusBar:
      toggleBar(m_options.ViewerStatBar, m_statusShown);
      break;
    case cmd::kMenuBar:
      m_options.ViewerMenu = m_options.ViewerMenu ? 0 : 1;
      (void)ui::setMenuBar(m_hwnd, m_options.ViewerMenu && !m_fullScreen ? m_menu : ui::Menu());
      break;
    case cmd::kSavePosition:
      if (!m_fullScreen)
        (void)SaveWindowPlacement(kViewerRegistryRoot, "ViewerWndPos", m_hwnd);
      break;
    case cmd::kClose:
      if (!m_options.DisableOpen)
        RemoveCurrent(true);
      break;
    case cmd::kCloseAll:
      if (!m_options.DisableOpen)
        RemoveAll();
      break;
    case cmd::kMinimise:
      (void)ui::showWindow(m_hwnd, ui::sw::kMinimize);
      break;
    case cmd::kCustomise:
      (void)plat::SendMessage(m_toolbar.hwnd(), ui::tb::kCustomize, 0, 0);
      RefreshCommandStates();
      break;
    case cmd::kNoLabels:
    case cmd::kLabelsRight:
    case cmd::kLabelsBelow:
      m_options.ViewerTBStyle = uint8_t(id == cmd::kNoLabels      ? kNoLabels
                                        : id == cmd::kLabelsRight ? kLabelsRight
                                                                  : kLabelsBelow);
      m_toolbar.SetLabelMode(m_options.ViewerTBStyle);
      layout();
      break;
    case cmd::kAbout: {
      plat::mfc::AfxSetResourceComponent(kPicdeskResources);
      CAboutDlg about;
      (void)about.DoModal();
      break;
    }
    case cmd::kContents:
    case cmd::kContentsKey:
      (void)plat::HtmlHelp(m_hwnd, viewerProcess().htmlHelpFile.c_str(), plat::hh::kDisplayTopic, 0);
      break;
    case cmd::kWallpaper:
    case cmd::kWallpaperCentred:
    case cmd::kWallpaperTiled:
    case cmd::kWallpaperRestore:
      wallpaperCommand(id);
      break;
    default:
      (void)serviceCommand(id);  // printing, properties, editors, associations; or none
      break;
  }
}

void Viewer::toggleBar(uint8_t& option, bool& shown) {
  option = option ? 0 : 1;
  shown = option != 0;
  showBars();
  RefreshCommandStates();
}

void Viewer::optionsCommand() {
  if (m_options.DisableOptions)
    return;
  const ViewerOptions before = m_options;
  m_sheetResult = ShowOptionsSheet(m_options, m_hwnd);
  if (m_sheetResult == 1 || m_sheetResult == 2) {
    if (before.ViewerToolBar != m_options.ViewerToolBar || before.ViewerStatBar != m_options.ViewerStatBar) {
      m_toolbarShown = m_options.ViewerToolBar != 0;
      m_statusShown = m_options.ViewerStatBar != 0;
      showBars();
    }
    if (before.ViewerMenu != m_options.ViewerMenu && !m_fullScreen)
      (void)ui::setMenuBar(m_hwnd, m_options.ViewerMenu ? m_menu : ui::Menu());
    if (before.ViewerBGColor != m_options.ViewerBGColor || before.ViewerBGStyle != m_options.ViewerBGStyle ||
        before.ViewerBGImage != m_options.ViewerBGImage) {
      m_background.reset();
      if (m_options.ViewerBGStyle == 1 && !m_options.ViewerBGImage.empty())
        m_background = std::make_unique<Image>(m_plugins, m_options.ViewerBGImage.c_str());
      (void)ui::invalidateRect(m_host->window(), nullptr, true);
    }
    m_exitAfterDelete = m_options.ExitAfterDelete != 0;
    if (before.ViewerShowFullPath != m_options.ViewerShowFullPath) {
      UpdateTitle();
      UpdateStatusTexts();
    }
    if (before.FullScreenMode != m_options.FullScreenMode)
      SetFullScreen(m_options.FullScreenMode != 0);
    if (before.AutoSizeWindow != m_options.AutoSizeWindow && m_options.AutoSizeWindow && !ui::isZoomed(m_hwnd))
      AutoSizeWindow();
  }
  m_options.ViewerZoomMode = uint32_t(m_fit);
  if (m_sheetResult == 2 && !m_options.DisableOptionsSave)
    (void)StoreOptions(m_options, kViewerRegistryRoot);  // nothing is shown when the key cannot be made
}

void Viewer::copyOptions(const ViewerOptions& options) {
  m_options = options;
  m_exitAfterDelete = m_options.ExitAfterDelete != 0;
  m_fit = FitMode(std::min<uint32_t>(m_options.ViewerZoomMode, 3));
  m_toolbarShown = m_options.ViewerToolBar != 0;
  m_statusShown = m_options.ViewerStatBar != 0;
  showBars();
  RefreshCommandStates();
}

void Viewer::exitWindow() {
  if (!m_hwnd || m_destroyed)
    return;
  if (m_pagesShown) {
    (void)ui::showWindow(m_pages.window(), ui::sw::kHide);
    m_pagesShown = false;
  }
  dropView();
  (void)plat::DestroyWindow(m_hwnd);
}

void Viewer::onDestroy() {
  if (m_destroyed)
    return;
  m_destroyed = true;
  if (m_toolbar.hwnd() && plat::IsWindow(m_toolbar.hwnd()))
    (void)m_toolbar.SaveState(kViewerRegistryRoot, "ViewerButtons");
  dropView();
  if (!m_deleteOnClose.empty())
    (void)plat::files::remove(m_deleteOnClose);  // as DeleteFile: the result is not looked at
  m_deleteOnClose.clear();
  m_readAhead = nullptr;
  m_seq.Clear();
  m_pages.Clear();
  m_background.reset();
  m_options.ViewerZoomMode = uint32_t(m_fit);
  if (!m_options.DisableOptionsSave)
    (void)StoreOptions(m_options, kViewerRegistryRoot);  // nothing is shown when the key cannot be made
}

void Viewer::deleteCurrent() {
  const SequenceEntry* e = m_seq.entry(m_seq.current());
  if (m_options.DisableFileOps || !e)
    return;
  const bool ctrl = keyHeld(ui::vk::kControl);
  if (m_options.ConfirmDelete && !ctrl) {
    const std::string question = "Are you sure you want to delete '" + e->name + "'?";
    if (plat::MessageBox(m_hwnd, question.c_str(), viewerProcess().caption.c_str(),
                         plat::mb::kYesNo | plat::mb::kIconQuestion) != 6)  // IDYES
      return;
  }
  const std::filesystem::path path = e->path();
  dropView();
  if (!plat::files::remove(path)) {
    Reload(false);
    return;
  }
  if (m_exitAfterDelete)
    exitWindow();
  else
    RemoveCurrent(true);
}

void Viewer::onPageCount(int32_t pages) {
  if (pages < 2) {
    if (m_pagesShown) {
      (void)ui::showWindow(m_pages.window(), ui::sw::kHide);
      m_pagesShown = false;
      m_pages.Clear();
      layout();
    }
    return;
  }
  const SequenceEntry* e = m_seq.entry(m_seq.current());
  if (!e)
    return;
  m_pages.Fill(std::make_unique<Image>(m_plugins, e->path().string().c_str()));
  (void)ui::showWindow(m_pages.window(), ui::sw::kShowNa);
  m_pagesShown = true;
  m_pages.SelectItem(view() ? view()->page() : 0);
  layout();
}

}  // namespace viewer
