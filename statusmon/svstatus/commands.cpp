// A device window's messages and commands: the window procedure, the tray callback, the monitor
// menu with its device items, Always On Top, hiding and showing, the close confirmation, the Run
// entry, Reconnect, the Device Information dialog, power notices and the end of the session.
#include "monitor.h"
#include "plat/clock.h"
#include "plat/html_help.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_paint.h"
#include "svclient.h"

namespace svstatus {

namespace {

constexpr UINT kWmQueryEndSession = plat::wm::kQueryEndSession;

}  // namespace

// The compiled help in the program folder, owned by this window; a missing file is the viewer's
// to report.
void C_MainWindow::OnHelp() {
  MON_TRACE("C_MainWindow::OnHelp(ENTRY).\n");
  plat::RegKey common;
  if (common.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) != 0)
    return;
  const std::string file = common.readString("ProgramFolder").value_or("") + "\\svstatus.chm";
  (void)plat::HtmlHelp(m_hwnd, file.c_str(), plat::hh::kDisplayTopic, 0);
}

LRESULT C_MainWindow::proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  MonitorState& s = state();
  switch (m) {
    case kEventMessage:
      return OnNotification(uint32_t(w), uint32_t(l));
    case plat::wm::kTimer:
      onTimer(uintptr_t(w));
      return 0;
    case plat::wm::kPaint:
      paint();
      return 0;
    case plat::wm::kEraseBkgnd:
      return 1;  // the paint fills the whole client area
    case plat::wm::kCommand:
      MON_TRACE("C_MainWindow::OnCommand(ENTRY).\n");
      OnCommand(int(w & 0xFFFF));
      return 0;
    case msg::kSysCommand:
      MON_TRACE("C_MainWindow::OnSysCommand(ENTRY).\n");
      if (m_captionDrag) {
        m_captionDrag = false;
        (void)plat::ui::setWindowStyle(m_hwnd, m_savedStyle);
      }
      if ((w & 0xFFF0) == cmd::kScRestore || w == WPARAM(cmd::kSysShow))
        ShowMaxWindow();
      // 7000 is ignored and the system menu's Close is consumed.
      return 0;
    case kTrayMessage:
      MON_TRACE("C_MainWindow::OnNotifyIcon(ENTRY).\n");
      if (s.closeQuestionOpen || s.startupQuestionOpen)
        return 1;
      switch (UINT(l)) {
        case plat::ui::mouse::kLButtonDblClk:
          (void)plat::SetForegroundWindow(m_hwnd);
          break;
        case plat::ui::mouse::kLButtonDown:
          if (s.hidden) {
            (void)plat::ui::showWindow(m_hwnd, plat::ui::sw::kRestore);
            s.hidden = false;
          } else {
            s.applicationActive = true;
            (void)plat::SetForegroundWindow(m_hwnd);
            if (!s.alwaysOnTop)
              repaint();
          }
          break;
        case plat::ui::mouse::kRButtonUp:
          showMonitorMenu(true);
          break;
        default:
          break;
      }
      return 1;
    case kShowStatusMonitorMessage:
      MON_TRACE("C_MainWindow::OnShowStatusMonitor(ENTRY).\n");
      if (m_device.trayPresent) {
        ShowMaxWindow();
      } else {
        (void)plat::ui::showWindow(m_hwnd, plat::ui::sw::kShowNormal);
        (void)plat::SetForegroundWindow(m_hwnd);
      }
      return 1;
    case kCloseDeviceInfoMessage:
      MON_TRACE("C_MainWindow::OnCloseDeviceInfoDlg(ENTRY).\n");
      m_deviceInfo.reset();
      return 1;
    case msg::kRButtonDown:
      MON_TRACE("C_MainWindow::OnRButtonDown(ENTRY).\n");
      m_rightPressed = true;
      return 0;
    case msg::kRButtonUp:
      MON_TRACE("C_MainWindow::OnRButtonUp(ENTRY).\n");
      if (s.closeQuestionOpen || s.startupQuestionOpen)
        return 0;
      if (m_rightPressed) {
        m_rightPressed = false;
        showMonitorMenu(false);
      }
      return 0;
    case msg::kLButtonDblClk:
      MON_TRACE("C_MainWindow::OnLButtonDblClk(ENTRY).\n");
      return 0;
    case msg::kNcHitTest: {
      MON_TRACE("C_MainWindow::OnNcHitTest(ENTRY).\n");
      if (s.hidden)
        return plat::DefWindowProc(h, m, w, l);
      const int y = int(int16_t(uint32_t(l) >> 16));
      const plat::gdi::Rect r = plat::ui::windowRect(m_hwnd).value_or(plat::gdi::Rect{});
      return y - r.top < 13 ? msg::kHtCaption : msg::kHtClient;
    }
    case msg::kNcLButtonDown:
      MON_TRACE("C_MainWindow::OnNcLButtonDown(ENTRY).\n");
      if (w == WPARAM(msg::kHtCaption) && !s.hidden) {
        m_captionDrag = true;
        m_savedStyle = plat::ui::windowStyle(m_hwnd);
        if (s.applicationActive)
          (void)plat::ui::setWindowStyle(m_hwnd, 0);
      }
      return 0;
    case msg::kNcLButtonUp:
      MON_TRACE("C_MainWindow::OnNcLButtonUp(ENTRY).\n");
      if (w == WPARAM(msg::kHtCaption) && m_captionDrag && !s.hidden) {
        m_captionDrag = false;
        (void)plat::ui::setWindowStyle(m_hwnd, m_savedStyle);
      }
      return 0;
    case msg::kMouseActivate:
      MON_TRACE("C_MainWindow::OnMouseActivate(ENTRY).\n");
      if (m_captionDrag)
        (void)plat::ui::setWindowStyle(m_hwnd, 0);
      return msg::kMaActivate;
    case msg::kActivateApp:
      MON_TRACE("C_MainWindow::OnActivateApp(ENTRY).\n");
      s.applicationActive = w != 0;
      repaint();
      return 0;
    case msg::kGetMinMaxInfo:
      MON_TRACE("C_MainWindow::OnGetMinMaxInfo(ENTRY).\n");
      return 0;  // the model sizes windows only as the program asks
    case msg::kShowWindow:
      MON_TRACE("C_MainWindow::OnShowWindow(ENTRY).\n");
      if (w) {
        s.hidden = false;
        RestoreAlwaysOnTop();
      }
      return 0;
    case msg::kQueryOpen:
      MON_TRACE("C_MainWindow::OnQueryOpen(ENTRY).\n");
      s.hidden = false;
      RestoreAlwaysOnTop();
      return 1;
    case plat::wm::kClose:
      CloseStatusMonitor();
      return 0;
    case kWmQueryEndSession: {
      uint32_t activity = 0;
      if (m_device.monitorObject) {
        uint8_t v[4] = {};
        if (SvsifGetDeviceData(m_device.monitorObject, SVAID_DEVICE_ACTIVITY, kTypeDword, 4, v) == 0)
          activity = plat::loadLe32(v);
      }
      MON_TRACE("OnQueryEndSession(ActivityFlags=%d)\n", int(activity));
      if (activity & activity::kPrinting) {
        MON_TRACE("OnQueryEndSession(FALSE)\n");
        return 0;
      }
      MON_TRACE("OnQueryEndSession(TRUE)\n");
      return 1;
    }
    case plat::wm::kEndSession:
      MON_TRACE("C_MainWindow::OnEndSession(ENTRY).\n");
      if (w) {
        MON_TRACE("OnEndSession(bEnding=%d)\n", 1);
        s.sessionEnding = true;
        CleanUp();
      }
      return 0;
    case plat::wm::kPower:
      MON_TRACE("C_MainWindow::OnPower(ENTRY:wParam=%x).\n", unsigned(w));
      if (w == kPwrSuspendResume)
        for (MonitorDevice& d : s.devices)
          if (d.window)
            d.window->releaseDevice();
      return 0;
    case plat::wm::kPowerBroadcast:
      MON_TRACE("C_MainWindow::OnPowerbroadcast(ENTRY:wParam=%x).\n", unsigned(w));
      if (w == PBT_APMSUSPEND || w == PBT_APMSTANDBY) {
        s.standby = true;
        MON_TRACE("C_MainWindow::OnPowerbroadcast(PBT_APMSUSPEND|PBT_APMSTANDBY).\n");
        for (MonitorDevice& d : s.devices)
          if (d.window)
            d.window->releaseDevice();
      } else if (w == PBT_APMRESUMESUSPEND) {
        MON_TRACE("C_MainWindow::OnPowerbroadcast(PBT_APMRESUMESUSPEND).\n");
        for (MonitorDevice& d : s.devices)
          if (d.window)
            d.window->arm(kRegisterTimer, kRegisterMs);
        s.standby = false;
      }
      return 0;
    case plat::wm::kDestroy:
      if (h == s.mainWindow)
        plat::PostQuitMessage(0);
      return 0;
    default:
      return plat::DefWindowProc(h, m, w, l);
  }
}

bool C_MainWindow::commandEnabled(int id) const {
  if (id == cmd::kReconnect || id == cmd::kSysReconnect) {
    MON_TRACE("C_MainWindow::OnUpdateReconnect(ENTRY).\n");
    for (const MonitorDevice& d : state().devices)
      if (d.disconnected)
        return true;
    return false;
  }
  if (id >= cmd::kFirstDevice && id <= cmd::kLastDevice) {
    MON_TRACE("OnUpdateMainDeviceName..id=%d.\n", id);
    const bool enabled = !state().devices[size_t(id - cmd::kFirstDevice)].portName.empty();
    MON_TRACE(enabled ? "Enable\n" : "Disable\n");
    return enabled;
  }
  return true;
}

void C_MainWindow::OnCommand(int id) {
  MonitorState& s = state();
  if (!commandEnabled(id))
    return;
  switch (id) {
    case cmd::kSysShow:
    case cmd::kScRestore:
      ShowMaxWindow();
      return;
    case cmd::kSysAlwaysOnTop:
      return;  // swallowed by the command hook
    case cmd::kScClose:
      OnIconClose();
      return;
    case cmd::kAlwaysOnTop:
      OnAlwaysOnTop();
      return;
    case cmd::kReconnect:
    case cmd::kSysReconnect:
      OnReconnect();
      return;
    case cmd::kDeviceInfo:
    case cmd::kSysDeviceInfo:
      OnMainDeviceInfo();
      return;
    case cmd::kHelp:
    case cmd::kIdHelp:
      OnHelp();
      return;
    case cmd::kMinimise:
      OnMainMinimize();
      return;
    case cmd::kMinimiseButton:
      MON_TRACE("C_MainWindow::OnButtonMinimize(ENTRY).\n");
      if (s.closeQuestionOpen || s.startupQuestionOpen)
        return;
      m_hiddenRect = plat::ui::windowRect(m_hwnd).value_or(plat::gdi::Rect{});
      s.hidden = true;
      (void)plat::ui::showWindow(m_hwnd, plat::ui::sw::kHide);
      return;
    case cmd::kClose:
      MON_TRACE("C_MainWindow::OnMainClose(ENTRY).\n");
      OnIconClose();
      return;
    case cmd::kCloseButton:
      MON_TRACE("C_MainWindow::OnButtonClose(ENTRY).\n");
      if (s.closeQuestionOpen || s.startupQuestionOpen)
        return;
      OnIconClose();
      return;
    case cmd::kLoadOnStartup:
      OnMainLoadonstartup();
      return;
    case cmd::kConnectToDevice:
    case cmd::kSysConnect:
      MON_TRACE("C_MainWindow::OnMainConnecttodevice(ENTRY).\n");
      return;
    default:
      break;
  }
  if (id >= cmd::kFirstDevice && id <= cmd::kLastDevice) {
    const int chosen = id - cmd::kFirstDevice;
    MON_TRACE("OnMainDeviceName..LastDev=%d\n", chosen);
    MonitorDevice* had = nullptr;
    for (MonitorDevice& d : s.devices) {
      if (d.current && !had)
        had = &d;
      d.current = 0;
    }
    s.devices[size_t(chosen)].current = 1;
    UpdateCurrentDeviceName(had, &s.devices[size_t(chosen)]);
  }
}

void C_MainWindow::OnReconnect() {
  MON_TRACE("C_MainWindow::OnReconnect(ENTRY).\n");
  for (MonitorDevice& d : state().devices)
    if (d.window && d.disconnected) {
      WriteRegPoolStatus(d.deviceKey, 0);
      d.window->arm(kRegisterTimer, kRegisterMs);
      plat::Clock::instance().sleep(100);
    }
}

void C_MainWindow::OnMainMinimize() {
  MON_TRACE("C_MainWindow::OnMainMinimize(ENTRY).\n");
  m_hiddenRect = plat::ui::windowRect(m_hwnd).value_or(plat::gdi::Rect{});
  state().hidden = true;
  if (const HWND current = currentRecord().windowHandle)
    (void)plat::ui::showWindow(current, plat::ui::sw::kHide);
}

void C_MainWindow::ShowMaxWindow() {
  MON_TRACE("C_MainWindow::ShowMaxWindow(ENTRY).\n");
  MonitorState& s = state();
  if (s.hidden) {
    if (const HWND current = currentRecord().windowHandle)
      (void)plat::ui::showWindow(current, plat::ui::sw::kRestore);
    s.hidden = false;
    RestoreAlwaysOnTop();
  } else if (!s.alwaysOnTop) {
    (void)plat::SetForegroundWindow(m_hwnd);
    repaint();
  }
}

void C_MainWindow::OnAlwaysOnTop() {
  MON_TRACE("C_MainWindow::OnAlwaysOnTop(ENTRY).\n");
  MonitorState& s = state();
  if (m_device.trayPresent) {
    MON_TRACE("C_MainWindow::UpdateSystemMenu(ENTRY).\n");
    s.alwaysOnTop = !s.alwaysOnTop;
    const bool on = s.alwaysOnTop;
    (void)plat::ui::editSystemMenu(m_hwnd, [on](plat::ui::Menu& menu) { (void)menu.check(cmd::kSysAlwaysOnTop, on); });
    if (!s.hidden)
      RestoreAlwaysOnTop();
    return;
  }
  s.alwaysOnTop = !s.alwaysOnTop;
  RestoreAlwaysOnTop();
}

void C_MainWindow::RestoreAlwaysOnTop() {
  MON_TRACE("C_MainWindow::RestoreAlwaysOnTop(ENTRY).\n");
  // Each window at its own rectangle, above the others or back among them.
  const plat::HWND after = state().alwaysOnTop ? plat::ui::kHwndTopmost : plat::ui::kHwndNoTopmost;
  for (MonitorDevice& d : state().devices)
    if (d.windowHandle)
      if (const auto r = plat::ui::windowRect(d.windowHandle))
        (void)plat::ui::setWindowPos(d.windowHandle, after, r->left, r->top, r->width(), r->height(),
                                     plat::ui::swp::kFrameChanged | plat::ui::swp::kNoActivate);
}

void C_MainWindow::OnIconClose() {
  MON_TRACE("C_MainWindow::OnIconClose(ENTRY).\n");
  MonitorState& s = state();
  if (s.closeQuestionOpen)
    return;
  s.closeQuestionOpen = true;
  const int answer = plat::MessageBox(m_hwnd, productText(115).c_str(), productText(38).c_str(),
                                      plat::mb::kIconExclamation | plat::mb::kYesNo);
  s.closeQuestionOpen = false;
  if (answer == plat::idc::kYes)
    CloseStatusMonitor();
}

void C_MainWindow::OnMainLoadonstartup() {
  MonitorState& s = state();
  if (s.startupQuestionOpen)
    return;
  MON_TRACE("C_MainWindow::OnMainLoadonstartup(ENTRY).\n");
  plat::RegKey run;
  if (run.create(plat::HKEY_LOCAL_MACHINE, kRunKey) != 0)
    return;
  m_loadAtStartup = run.readString(kRunValue).has_value();
  if (m_loadAtStartup) {
    s.startupQuestionOpen = true;
    const int answer = plat::MessageBox(m_hwnd, text(116).c_str(), productText(38).c_str(),
                                        plat::mb::kIconExclamation | plat::mb::kYesNo | plat::mb::kDefButton2);
    if (answer == plat::idc::kYes && run.deleteValue(kRunValue) == 0)
      m_loadAtStartup = false;
    s.startupQuestionOpen = false;
    return;
  }
  char path[261] = {};
  (void)plat::GetModuleFileName(nullptr, path, sizeof path);
  m_loadAtStartup = path[0] && run.writeString(kRunValue, path) == 0;
}

void C_MainWindow::showMonitorMenu(bool tray) {
  MonitorState& s = state();
  plat::ui::Menu popup = plat::ui::Menu::load(kResources, kMonitorMenu).subMenu(0);
  (void)EnableDevice();
  std::vector<plat::ui::MenuItem> items = popup.items();
  int inserted = 0;
  for (size_t i = 0; i < kMaxDevices; ++i) {
    const MonitorDevice& d = s.devices[i];
    if (d.modelName.empty())
      continue;
    MON_TRACE("ModelName=%s.\n", d.modelName.c_str());
    MON_TRACE("PortName=%s.\n", d.portName.c_str());
    const size_t at = std::min(items.size(), size_t(5 + inserted));
    items.insert(items.begin() + long(at), plat::ui::MenuItem{cmd::kFirstDevice + int(i), d.modelName, 0, {}});
    ++inserted;
  }
  plat::gdi::Point at;
  if (tray) {
    (void)plat::SetForegroundWindow(m_hwnd);
    at = plat::ui::cursorPos();
    for (auto it = items.begin(); it != items.end(); ++it)
      if (it->id == cmd::kMinimise) {
        items.erase(it);
        break;
      }
    items.insert(items.begin(), plat::ui::MenuItem{cmd::kScRestore, text(41), 0, {}});
  } else {
    const plat::gdi::Rect r = plat::ui::windowRect(m_hwnd).value_or(plat::gdi::Rect{});
    at = {r.left, r.top};
  }
  plat::ui::Menu menu(std::move(items));
  (void)menu.check(cmd::kAlwaysOnTop, s.alwaysOnTop);
  (void)menu.enable(cmd::kReconnect, commandEnabled(cmd::kReconnect));
  MON_TRACE("C_MainWindow::OnUpdateMainDeviceInfo(ENTRY).\n");
  MON_TRACE("C_MainWindow::OnUpdateMainLoadonstartup(ENTRY).\n");
  m_loadAtStartup = startsWithWindows();
  (void)menu.check(cmd::kLoadOnStartup, m_loadAtStartup);
  for (size_t i = 0; i < kMaxDevices; ++i) {
    const MonitorDevice& d = s.devices[i];
    if (d.modelName.empty())
      continue;
    const int id = cmd::kFirstDevice + int(i);
    (void)menu.enable(id, commandEnabled(id));
    (void)menu.check(id, d.current == 1 && !d.portName.empty());
  }
  (void)plat::ui::trackPopupMenu(menu, plat::ui::tpm::kRightAlign | plat::ui::tpm::kRightButton, at.x, at.y,
                                 s.mainWindow);
}

void C_MainWindow::OnMainDeviceInfo() {
  MON_TRACE("C_MainWindow::OnMainDeviceInfo(ENTRY).\n");
  if (m_deviceInfo) {
    (void)plat::ui::showWindow(m_deviceInfo->hwnd(), plat::ui::sw::kShowNormal);
    (void)plat::SetForegroundWindow(m_deviceInfo->hwnd());
    return;
  }
  const plat::ui::ResourceTable* res = plat::ui::resourcesOf(kResources);
  if (!res)
    return;
  const MonitorDevice& d = currentRecord();
  const std::string port = portText(d.portName, d.portMode);
  const std::string model = d.modelName.substr(0, 24);
  const HWND owner = m_hwnd;
  m_deviceInfo = plat::ui::Dialog::create(
      res->dialogs.at(219), owner, [port, model, owner](plat::ui::Dialog& dlg, const plat::ui::Notification& n) {
        if (n.code == plat::ui::Notify::kInit) {
          if (port.empty())
            (void)dlg.setText(1041, "");
          (void)dlg.setText(1042, port);
          (void)dlg.setText(1040, model);
          dlg.setCaption(productText(117));
          return true;
        }
        if (n.code == plat::ui::Notify::kClicked && n.id == plat::ui::kIdOk) {
          (void)plat::PostMessage(owner, kCloseDeviceInfoMessage, 0, 0);  // the owner forgets the dialog
          (void)plat::ui::showWindow(dlg.hwnd(), plat::ui::sw::kHide);
          return true;
        }
        return n.code == plat::ui::Notify::kClicked && n.id == plat::ui::kIdCancel;  // Esc leaves it open
      });
  if (!m_deviceInfo)
    return;
  const plat::gdi::Size size = m_deviceInfo->pixelSize();
  const plat::ui::Screen screen = plat::ui::screen();
  (void)plat::ui::setWindowPos(m_deviceInfo->hwnd(), (screen.width - size.cx) / 2, (screen.height - size.cy) / 2,
                               size.cx, size.cy, 0);
  (void)plat::ui::showWindow(m_deviceInfo->hwnd(), plat::ui::sw::kShowNormal);
}

}  // namespace svstatus
