// The status window of one device: its construction from svstatus.ini and the profile, the
// painted title band, frame, picture and text, the buttons, the caption drag, the timers, and
// the registration of its monitor object with the device server.
#include <cstdlib>
#include <cstring>

#include "monitor.h"
#include "plat/clock.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_paint.h"
#include "svclient.h"

namespace svstatus {

namespace {

using plat::gdi::COLORREF;
using plat::gdi::Rect;

constexpr uint32_t kWsPopup = 0x80000000, kWsSysMenu = 0x00080000;
constexpr uint32_t kWsExToolWindow = 0x80, kWsExDlgModalFrame = 0x1;
constexpr uint32_t kCsDblClks = 0x8, kCsHRedraw = 0x2, kCsVRedraw = 0x1;
constexpr char kButtonClass[] = "SvStatusButton";
constexpr uint32_t kUsableType = 2;  // any device type above 1 answers

std::string programFolder() {
  plat::RegKey common;
  if (common.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) != 0)
    return {};
  return common.readString("ProgramFolder").value_or("").substr(0, 256);
}

int profileNumber(const char* key) {
  char buffer[128] = {};
  (void)SvBaseReadProfileStr(kPositionSection, key, buffer, sizeof buffer, "");
  return buffer[0] ? std::atoi(buffer) : -1;  // atoi stops at the "..": the format is "%d.."
}

bool profileHas(const char* key) {
  char buffer[128] = {};
  return SvBaseReadProfileStr(kPositionSection, key, buffer, sizeof buffer, "") != 0 && buffer[0] != 0;
}

// The buttons of the title band: child windows that paint their glyph and send their command
// to the status window when clicked.
LRESULT buttonProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case plat::wm::kPaint: {
      plat::ui::PaintStruct ps;
      if (!plat::ui::beginPaint(h, &ps))
        return 0;
      const Rect r = plat::ui::windowRect(h).value_or(Rect{});
      const Rect inside{0, 0, r.width(), r.height()};
      (void)ps.hdc->fillRect(inside, {plat::gdi::bs::kSolid, plat::ui::getSysColor(plat::ui::sys_color::kBtnFace), 0});
      (void)ps.hdc->selectPen({plat::gdi::ps::kSolid, 0, 0});
      const bool close = plat::GetDlgCtrlID(h) == cmd::kCloseButton;
      if (close) {
        (void)ps.hdc->moveTo(3, 2);
        (void)ps.hdc->lineTo(inside.right - 3, inside.bottom - 2);
        (void)ps.hdc->moveTo(inside.right - 4, 2);
        (void)ps.hdc->lineTo(2, inside.bottom - 2);
      } else {
        (void)ps.hdc->moveTo(3, inside.bottom - 3);
        (void)ps.hdc->lineTo(inside.right - 3, inside.bottom - 3);
      }
      (void)plat::ui::endPaint(h, &ps);
      return 0;
    }
    case msg::kLButtonUp:
      (void)plat::PostMessage(plat::GetParent(h), plat::wm::kCommand, WPARAM(plat::GetDlgCtrlID(h)), LPARAM(h));
      return 0;
    default:
      return plat::DefWindowProc(h, m, w, l);
  }
}

}  // namespace

C_MainWindow::C_MainWindow(MonitorDevice& device, int index) : m_device(device), m_index(index) {
  MON_TRACE("C_MainWindow::C_MainWindow(ENTRY).\n");
  MON_TRACE("C_MainWindow::IsWindowsNT(ENTRY).\n");
  m_isNT = plat::Machine::current().windowsVersion().isNT();
  MonitorState& s = state();

  // The size from svstatus.ini of the program folder.
  const std::string folder = programFolder();
  if (folder.empty()) {
    m_width = 300;
    m_height = 50;
  } else {
    const std::string ini = folder + "\\svstatus.ini";
    const char* section = m_isNT ? "WinSizeNT_W2K_XP" : "WinSize9x_Me";
    m_width = int(plat::GetPrivateProfileInt(section, "winW", m_isNT ? 290 : 310, ini.c_str()));
    m_height = int(plat::GetPrivateProfileInt(section, "winH", 50, ini.c_str()));
  }
  if (m_width < 100 || m_width > 500)
    m_width = 310;
  if (m_height < 30 || m_height > 100)
    m_height = 50;
  CreateFonts();

  const plat::ui::Screen screen = plat::ui::screen();
  int left = screen.width - m_width, top = screen.height - m_height;  // the work area's corner
  if (profileHas("Monitor RectLeft") && profileHas("Monitor RectTop")) {
    left = profileNumber("Monitor RectLeft");
    top = profileNumber("Monitor RectTop");
  }
  if (left < 0 || screen.width < left + m_width / 2)
    left = 100;
  if (top < 0 || screen.height < top + m_height / 2)
    top = 100;
  left -= 20 * index;
  top -= 20 * index;

  m_className = m_device.deviceKey + "MonitorEventWndClass";
  // The class's procedure finds the window object by its handle: none answers while the window
  // is being made or after its object has gone.
  (void)plat::RegisterClass(plat::WndClass{kCsDblClks | kCsHRedraw | kCsVRedraw,
                                           [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                             for (MonitorDevice& d : state().devices)
                                               if (d.window && d.windowHandle == h)
                                                 return d.window->proc(h, m, w, l);
                                             return plat::DefWindowProc(h, m, w, l);
                                           },
                                           m_className});
  m_hwnd = plat::CreateWindowEx(kWsExToolWindow | kWsExDlgModalFrame, m_className, s.title, kWsPopup | kWsSysMenu, left,
                                top, m_width, m_height, 0, 0, nullptr, nullptr);
  m_device.windowHandle = m_hwnd;
  m_device.window = this;
  (void)plat::ui::setWindowPos(m_hwnd, left, top, m_width, m_height, plat::ui::swp::kNoZOrder);
  (void)plat::ui::showWindow(m_hwnd, plat::ui::sw::kHide);
  SetDimension();
  m_status.line1 = text(107);
  CreateButton();
  if (!s.commandLine.empty() && s.commandLine[0] == 'I')
    OnMainMinimize();
  if (m_device.current)
    addTrayEntry();
  arm(kPictureTimer, kPictureMs);
  arm(kRegisterTimer, kRegisterMs);
}

C_MainWindow::~C_MainWindow() {
  MON_TRACE("C_MainWindow::~C_MainWindow(ENTRY).\n");
  m_notice.reset();
  m_deviceInfo.reset();
  if (m_device.window == this) {
    m_device.window = nullptr;
    m_device.windowHandle = 0;
  }
  if (plat::IsWindow(m_hwnd))
    (void)plat::DestroyWindow(m_hwnd);
  (void)plat::UnregisterClass(m_className);  // already gone when the devices were released
}

bool C_MainWindow::timerArmed(uintptr_t id) const { return id < m_timers.size() && m_timers[id]; }

void C_MainWindow::arm(uintptr_t id, UINT ms) {
  (void)plat::SetTimer(m_hwnd, id, ms, nullptr);
  m_timers[id] = true;
}

void C_MainWindow::redrawAndArm(uintptr_t id, UINT ms) {
  compose();
  repaint();
  if (!timerArmed(id))
    arm(id, ms);
}

void C_MainWindow::disarm(uintptr_t id) {
  (void)plat::KillTimer(m_hwnd, id);
  m_timers[id] = false;
}

void C_MainWindow::CreateFonts() {
  MON_TRACE("C_MainWindow::CreateFonts(ENTRY).\n");
  const std::string ini = programFolder() + "\\svstatus.ini";
  const uint32_t country = plat::GetPrivateProfileInt("Font", "Country", 0, ini.c_str());
  const int32_t points = int32_t(plat::GetPrivateProfileInt("Font", "Pointsize", 12, ini.c_str()));
  char face[257] = {};
  (void)plat::GetPrivateProfileString("Font", "FontName", "Arial", face, sizeof face, ini.c_str());
  constexpr uint8_t kRoman = 0x10, kSwiss = 0x20;
  constexpr int32_t kFwMedium = 500, kFwSemiBold = 600;
  plat::gdi::LogFont f;
  f.height = points;
  const std::string faceName(face, strnlen(face, sizeof f.faceName - 1));
  faceName.copy(f.faceName, faceName.size());
  if (country == 2) {
    f.pitchAndFamily = kRoman;
    m_textFont = m_titleFont = f;
    return;
  }
  f.width = 5;
  f.pitchAndFamily = kSwiss;
  m_textFont = m_titleFont = f;
  m_textFont.weight = kFwMedium;
  m_titleFont.weight = kFwSemiBold;
}

void C_MainWindow::SetDimension() {
  MON_TRACE("C_MainWindow::SetDimension(ENTRY).\n");
  const Rect r = plat::ui::windowRect(m_hwnd).value_or(Rect{0, 0, m_width, m_height});
  m_frame = {0, 0, r.width(), r.height()};
  m_bandBottom = m_frame.top + int(m_frame.height() / 3.2);
  m_pictureSide = m_frame.height() - m_bandBottom;
  m_rightEdge = m_frame.right - 1;
}

void C_MainWindow::CreateButton() {
  MON_TRACE("C_MainWindow::CreateButton(ENTRY).\n");
  static const bool registered = plat::RegisterClass(plat::WndClass{0, buttonProc, kButtonClass});
  (void)registered;  // the windows of further devices find it there
  const int y = m_frame.top + kTopMargin - 2;
  const Rect window = plat::ui::windowRect(m_hwnd).value_or(Rect{});
  const struct {
    int id, left, right;
  } buttons[] = {
      {cmd::kMinimiseButton, m_rightEdge - 2 * kButtonWidth - kGap, m_rightEdge - kButtonWidth - kGap},
      {cmd::kCloseButton, m_rightEdge - kButtonWidth, m_rightEdge},
  };
  for (size_t i = 0; i < 2; ++i) {
    const auto& b = buttons[i];
    m_buttons[i] = plat::CreateWindowEx(0, kButtonClass, "", plat::kWsChild | plat::kWsVisible, window.left + b.left,
                                        window.top + y, b.right - b.left, kButtonHeight, m_hwnd, uintptr_t(b.id),
                                        nullptr, nullptr);
    // Children stand in screen pixels.
    (void)plat::ui::setWindowPos(m_buttons[i], window.left + b.left, window.top + y, b.right - b.left, kButtonHeight,
                                 plat::ui::swp::kNoZOrder);
  }
}

void C_MainWindow::DrawTitleBar(plat::gdi::Dc& dc, bool active) {
  MON_TRACE("C_MainWindow::DrawTitleBar(ENTRY).\n");
  using namespace plat::ui::sys_color;
  const COLORREF caption = plat::ui::getSysColor(active ? kActiveCaption : kInactiveCaption);
  const COLORREF captionText = plat::ui::getSysColor(active ? kCaptionText : kInactiveCaptionText);
  const int R = m_rightEdge, B = kButtonWidth, G = kGap;
  const plat::gdi::LogBrush brush{plat::gdi::bs::kSolid, caption, 0};
  (void)dc.fillRect({1, 1, R - 2 * B - G + 1, 14}, brush);
  (void)dc.fillRect({R - 2 * B - 2 * G, 1, R + 1, 3}, brush);
  (void)dc.fillRect({R - B - G, 2, R - B - G + 2, 14}, brush);
  (void)dc.selectFont(m_titleFont);
  (void)dc.setBkMode(plat::gdi::kTransparent);
  (void)dc.setTextColor(captionText);
  (void)dc.textOut(5, 2, state().title);
}

void C_MainWindow::DrawTextFrame(plat::gdi::Dc& dc) {
  MON_TRACE("C_MainWindow::DrawTextFrame(ENTRY).\n");
  const COLORREF window = plat::ui::getSysColor(plat::ui::sys_color::kWindow);
  auto anyPart = [&](uint8_t v) {
    return plat::gdi::redOf(window) == v || plat::gdi::greenOf(window) == v || plat::gdi::blueOf(window) == v;
  };
  const COLORREF highlight = anyPart(255) ? plat::gdi::rgb(192, 192, 192) : plat::gdi::rgb(255, 255, 255);
  const COLORREF shadow = anyPart(128) ? plat::gdi::rgb(192, 192, 192) : plat::gdi::rgb(128, 128, 128);
  const int left = m_pictureSide + 2, top = m_bandBottom, right = m_frame.right - 2, bottom = m_frame.bottom - 2;
  (void)dc.selectPen({plat::gdi::ps::kSolid, 0, highlight});
  (void)dc.moveTo(left, bottom);
  (void)dc.lineTo(right, bottom);
  (void)dc.lineTo(right, top - 1);
  (void)dc.selectPen({plat::gdi::ps::kSolid, 0, shadow});
  for (int k = 0; k < 2; ++k) {
    (void)dc.moveTo(left + k, bottom - 1);
    (void)dc.lineTo(left + k, top + k);
    (void)dc.lineTo(right - 1, top + k);
  }
}

void C_MainWindow::paint() {
  plat::ui::PaintStruct ps;
  if (!plat::ui::beginPaint(m_hwnd, &ps))
    return;
  plat::gdi::Dc& dc = *ps.hdc;
  const COLORREF window = plat::ui::getSysColor(plat::ui::sys_color::kWindow);
  const COLORREF windowText = plat::ui::getSysColor(plat::ui::sys_color::kWindowText);
  (void)dc.fillRect(m_frame, {plat::gdi::bs::kSolid, window, 0});
  DrawTitleBar(dc, state().applicationActive);
  DrawTextFrame(dc);

  // The frame lines of the buttons, the band and the picture area, and the border.
  const int R = m_rightEdge, B = kButtonWidth, G = kGap, y = kTopMargin - 2;
  (void)dc.selectPen({plat::gdi::ps::kSolid, 0, plat::gdi::rgb(255, 255, 255)});
  (void)dc.moveTo(R - 2 * B - G, y - 1);
  (void)dc.lineTo(R, y - 1);
  (void)dc.selectPen({plat::gdi::ps::kSolid, 0, plat::gdi::rgb(128, 128, 128)});
  (void)dc.moveTo(R, y);
  (void)dc.lineTo(R, y + kButtonHeight);
  (void)dc.selectPen({plat::gdi::ps::kSolid, 0, 0});
  (void)dc.moveTo(R - B, y + kButtonHeight);
  (void)dc.lineTo(R + 1, y + kButtonHeight);
  (void)dc.selectPen({plat::gdi::ps::kSolid, 0, window});
  (void)dc.moveTo(0, 15);
  (void)dc.lineTo(m_frame.right, 15);
  (void)dc.moveTo(m_pictureSide + 1, m_bandBottom);
  (void)dc.lineTo(m_pictureSide + 1, m_frame.bottom);
  (void)dc.selectBrush({plat::gdi::bs::kNull, 0, 0});
  (void)dc.rectangle(0, 0, m_frame.right, m_frame.bottom);

  if (m_windowPicture != 0)
    if (const plat::ui::ResourceTable* res = plat::ui::resourcesOf(kResources))
      if (auto b = res->bitmaps.find(m_windowPicture); b != res->bitmaps.end() && b->second) {
        plat::gdi::Bitmap picture = *b->second;
        const std::unique_ptr<plat::gdi::Dc> source = plat::gdi::Dc::onBitmap(picture);
        (void)dc.stretchBlt(m_frame.left + 2, m_bandBottom + 1, m_pictureSide - 2, m_pictureSide - 3, source.get(), 0,
                            0, picture.width(), picture.height(), plat::gdi::rop::kSrcCopy);
      }

  (void)dc.selectFont(m_textFont);
  (void)dc.setTextColor(windowText);
  (void)dc.setBkMode(plat::gdi::kTransparent);
  if (m_status.singleLine()) {
    (void)dc.textOut(50, 26, m_status.line1);
  } else {
    (void)dc.textOut(50, 19, m_status.line1);
    (void)dc.textOut(50, 30, m_status.line2);
  }
  (void)plat::ui::endPaint(m_hwnd, &ps);
}

void C_MainWindow::repaint() { (void)plat::ui::invalidateRect(m_hwnd, nullptr, true); }

void C_MainWindow::UpdateSorvaIni(int left, int top) {
  MON_TRACE("C_MainWindow::UpdateSorvaIni(ENTRY).\n");
  const std::string l = std::to_string(left) + "..", t = std::to_string(top) + "..";
  (void)SvBaseWrtProfileString(kPositionSection, "Monitor RectLeft", l.c_str());  // the status is not used
  (void)SvBaseWrtProfileString(kPositionSection, "Monitor RectTop", t.c_str());
}

// ---- registration ----

void C_MainWindow::releaseDevice() {
  if (!m_device.monitorObject)
    return;
  (void)SvsifUnregisterEvent(m_device.monitorObject);  // the object goes either way
  if (!state().sessionEnding) {
    (void)SvsifCloseDevice(m_device.monitorObject);
    (void)SvsifShutdown();
  }
  m_device.monitorObject = nullptr;
  m_status.deviceType = 0;
}

void C_MainWindow::RegisterMonitor() {
  MON_TRACE("C_MainWindow::RegisterMonitor(ENTRY).\n");
  if (m_device.monitorObject)
    return;
  SVSIF_HANDLE handle = nullptr;
  const uint32_t rc = SvsifOpenDevice(SVSIF_CLIENT_MON, m_device.modelName.c_str(), &handle);
  if (rc != 0 || !handle) {
    m_status.reset();
    m_status.f.settingsDownload = m_status.f.settingsUpload = false;
    m_status.condition = kConditionDisconnected;
    m_device.disconnected = 1;
    if (handle) {
      (void)SvsifUnregisterEvent(handle);
      if (!state().sessionEnding)
        (void)SvsifCloseDevice(handle);
    }
    m_status.deviceType = 0;
    m_status.f.warning = true;
    compose();
    repaint();
    // The device server is stopped, so that its next start begins afresh.
    if (m_isNT) {
      if (plat::ScHandle manager = plat::OpenSCManager(nullptr, nullptr, plat::access::kScManagerConnect)) {
        if (plat::ScHandle service = plat::OpenService(
                manager, "SvService", plat::access::kServiceStop | plat::access::kServiceQueryStatus)) {
          plat::ServiceStatus st{};
          if (plat::QueryServiceStatus(service, &st) && st.currentState == plat::svc::kRunning)
            (void)plat::ControlService(service, plat::svc::kControlStop, &st);  // the next start tells
          (void)plat::CloseServiceHandle(service);
        }
        (void)plat::CloseServiceHandle(manager);
      }
    } else if (const HWND server = plat::FindWindow("SvsDeviceComp", nullptr)) {
      (void)plat::SendMessage(server, 1026, 0, 0);
      (void)plat::SendMessage(server, plat::wm::kDestroy, 0, 0);
    }
    (void)SvsifShutdown();
    return;
  }
  m_device.monitorObject = handle;
  (void)SvsifRegisterEventMsg(handle, m_hwnd, kEventMessage);  // events follow, or the refreshes show nothing
  uint8_t type[4] = {};
  if (SvsifGetDeviceData(handle, SVAID_DEVICE_TYPE, kTypeDword, 4, type) == 0)
    m_status.deviceType = plat::loadLe32(type);
  if (m_status.deviceType >= kUsableType) {
    m_status.reset();
    m_device.eventRepeatCounter = 0;
    m_status.condition = kConditionNone;
    m_device.disconnected = 0;
    (void)OnNotification(SVSIF_EVENTTYPE_ONLINE, 0);
    redrawAndArm(kDisplayTimer, kDisplayMs);
    WriteRegServiceStatus(2);
  } else {
    m_status.reset();
    m_status.f.settingsDownload = m_status.f.settingsUpload = false;
    m_status.condition = kConditionUnavailable;
    m_device.disconnected = 0;
    m_status.f.warning = true;
    compose();
    repaint();
  }
}

void C_MainWindow::UnregisterMonitor() {
  MON_TRACE("C_MainWindow::UnregisterMonitor(ENTRY).\n");
  for (MonitorDevice& d : state().devices) {
    if (d.window)
      d.window->releaseDevice();
    if (!d.deviceKey.empty())
      (void)plat::UnregisterClass(d.deviceKey + "MonitorEventWndClass");  // refused while its window lives
  }
  WriteRegServiceStatus(1);
}

void C_MainWindow::ShutDownServerAndDevice() {
  MON_TRACE("C_MainWindow::ShutDownServerAndDevice(ENTRY).\n");
  m_closing = true;
  if (!m_isNT) {
    // The device finishes what it does before it is released; a failed read ends the wait, and
    // the wait is bounded.
    for (int round = 0; round < 60 && m_status.activityFlags != 0 && m_device.monitorObject; ++round) {
      uint8_t v[4] = {};
      (void)SvsifGetDeviceData(m_device.monitorObject, SVAID_DEVICE_TYPE, kTypeDword, 4, v);
      MON_TRACE("DeviceType = %d\n", int(plat::loadLe32(v)));
      if (SvsifGetDeviceData(m_device.monitorObject, SVAID_DEVICE_ACTIVITY, kTypeDword, 4, v) != 0)
        break;
      m_status.activityFlags = plat::loadLe32(v);
      MON_TRACE("ActivityFlags = %d\n", int(m_status.activityFlags));
      plat::Clock::instance().sleep(1000);
    }
  }
  UnregisterMonitor();
  const bool registering = timerArmed(kRegisterTimer);
  disarm(kPictureTimer);
  disarm(kDisplayTimer);
  disarm(kRegisterTimer);
  if (registering)
    plat::Clock::instance().sleep(2500);
  // The windows go, the main window last: its end ends the message loop.
  std::vector<HWND> windows;
  for (MonitorDevice& d : state().devices)
    if (d.windowHandle)
      windows.push_back(d.windowHandle);
  for (HWND w : windows)
    if (w != state().mainWindow)
      (void)plat::DestroyWindow(w);
  if (plat::IsWindow(state().mainWindow))
    (void)plat::DestroyWindow(state().mainWindow);
}

void C_MainWindow::CleanUp() {
  MON_TRACE("C_MainWindow::CleanUp(ENTRY).\n");
  ShutDownServerAndDevice();
}

void C_MainWindow::CloseStatusMonitor() {
  MON_TRACE("C_MainWindow::CloseStatusMonitor(ENTRY).\n");
  if (m_device.trayPresent) {
    MON_TRACE("C_MainWindow::TaskBarDeleteIcon(ENTRY).\n");
    (void)plat::ui::shellNotifyIcon(plat::ui::nim::kDelete, plat::ui::TrayIcon{m_hwnd, kTrayId});
    m_device.trayPresent = 0;
  }
  const Rect r = state().hidden ? m_hiddenRect : plat::ui::windowRect(m_hwnd).value_or(Rect{});
  UpdateSorvaIni(r.left, r.top);
  CleanUp();
}

// ---- timers ----

void C_MainWindow::onTimer(uintptr_t id) {
  switch (id) {
    case kPictureTimer: {
      if (m_pictureStep >= m_status.animationLength)
        m_pictureStep = 0;
      const int picture = windowPicture(m_status.f, m_pictureStep);
      if (picture != m_windowPicture) {
        m_windowPicture = picture;
        const Rect area{m_frame.left + 2, m_bandBottom + 1, m_frame.left + m_pictureSide, m_frame.bottom - 2};
        (void)plat::ui::invalidateRect(m_hwnd, &area, false);
      }
      ++m_pictureStep;
      if (m_device.trayPresent)
        trayStep();
      return;
    }
    case kDisplayTimer:
      disarm(kDisplayTimer);
      (void)OnNotification(SVSIF_EVENTTYPE_MONITOR2, 0);
      return;
    case kRegisterTimer:
      (void)SvsifInitialize();  // a failure shows as a failed registration
      disarm(kRegisterTimer);
      if (!m_device.monitorObject)
        RegisterMonitor();
      else
        (void)OnNotification(SVSIF_EVENTTYPE_MONITOR2, 0);
      return;
    default:
      return;
  }
}

void C_MainWindow::addTrayEntry() {
  plat::ui::TrayIcon icon{m_hwnd, kTrayId, kTrayMessage, m_device.trayIconId};
  if (const plat::ui::ResourceTable* res = plat::ui::resourcesOf(kResources))
    if (auto p = res->icons.find(m_device.trayIconId); p != res->icons.end())
      icon.picture = p->second;
  icon.tip = m_trayTip.substr(0, 127);
  (void)plat::ui::shellNotifyIcon(plat::ui::nim::kAdd, icon);  // the results of the tray calls are not tested
  m_device.trayPresent = 1;
}

void C_MainWindow::trayStep() {
  const TrayFrame t = trayFrame(m_status.f, m_trayStep, m_status.iconRefresh, text);
  if (t.picture != 0) {
    m_device.trayIconId = t.picture;
    m_device.trayIcon = t.picture;
  }
  m_trayTip = t.tip;
  if (!state().standby) {
    plat::ui::TrayIcon icon{m_hwnd, kTrayId, kTrayMessage, m_device.trayIconId};
    if (const plat::ui::ResourceTable* res = plat::ui::resourcesOf(kResources))
      if (auto p = res->icons.find(m_device.trayIconId); p != res->icons.end())
        icon.picture = p->second;
    icon.tip = t.tip.substr(0, 127);
    (void)plat::ui::shellNotifyIcon(plat::ui::nim::kModify, icon);
  }
  m_trayStep = m_trayStep == t.length ? 0 : m_trayStep + 1;
}

}  // namespace svstatus
