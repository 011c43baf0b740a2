// The events of a device window's monitor object: the OFFLINE and DISCONNECT counter, the status
// refresh under the status lock, the loss of a device with its initialisation notice, and the
// device switch that brings an erring device's window forward.
#include "monitor.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "svclient.h"

namespace svstatus {

namespace {

// The table is read by event number, so its order has to follow the SVSIF_EVENTTYPE values, with
// slot 0 left null. A number outside 1 to 11 gives null, which OnNotification takes as the sign of
// an unknown event. A further name needs the upper bound raised as well.
const char* eventName(uint32_t type) {
  static constexpr const char* kNames[] = {nullptr,
                                           "SVSIF_EVENTTYPE_RECEIVEFAX",
                                           "SVSIF_EVENTTYPE_FAXLOG",
                                           "SVSIF_EVENTTYPE_PUSHBUTTON",
                                           "SVSIF_EVENTTYPE_PRINTSTATUS",
                                           "SVSIF_EVENTTYPE_SCANNERSTATUS",
                                           "SVSIF_EVENTTYPE_MONITOR",
                                           "SVSIF_EVENTTYPE_OFFLINE",
                                           "SVSIF_EVENTTYPE_ONLINE",
                                           "SVSIF_EVENTTYPE_DISCONNECT",
                                           "SVSIF_EVENTTYPE_SHUTDOWN",
                                           "SVSIF_EVENTTYPE_MONITOR2"};
  return type >= 1 && type <= 11 ? kNames[type] : nullptr;
}

// The status lock: one refresh at a time over all device windows.
class StatusLock {
 public:
  // The initialiser reads the flag before the body sets it, so m_taken is true only for the holder
  // that found it clear. A nested holder leaves the flag set when it goes.
  StatusLock() : m_taken(!state().statusLockHeld) { state().statusLockHeld = true; }
  ~StatusLock() {
    if (m_taken)
      state().statusLockHeld = false;
  }
  StatusLock(const StatusLock&) = delete;
  StatusLock& operator=(const StatusLock&) = delete;

 private:
  bool m_taken;
};

}  // namespace

LRESULT C_MainWindow::OnNotification(uint32_t type, uint32_t value) {
  MON_TRACE("C_MainWindow::OnNotification(ENTRY).\n");
  if (!m_device.monitorObject || state().standby) {
    MON_TRACE("C_MainWindow::OnNotification(Handl==NULL or Stanby TRUE) return.\n");
    return 1;
  }
  if (type == SVSIF_EVENTTYPE_OFFLINE || type == SVSIF_EVENTTYPE_DISCONNECT) {
    if (m_device.eventRepeatCounter == 2 && !m_noticeShown) {
      m_status.reset();
      m_status.f.warning = true;
      m_status.condition = kConditionUnavailable;
      compose();
      repaint();
    }
    if (m_device.eventRepeatCounter >= 3) {
      m_device.eventRepeatCounter = 0;
    } else {
      ++m_device.eventRepeatCounter;
      return 1;
    }
  }
  const DeviceStatus before = m_status;
  const char* name = eventName(type);
  if (!name) {
    MON_TRACE("Monitor....Unknown EVENT!!!\n");
    return 1;
  }
  MON_TRACE("Monitor....%s\n", name);
  auto lose = [&](int32_t condition) {
    m_status.reset();
    m_status.f.settingsDownload = m_status.f.settingsUpload = false;
    m_status.f.warning = true;
    m_status.condition = condition;
    lossSteps();
  };
  switch (type) {
    case SVSIF_EVENTTYPE_RECEIVEFAX:
    case SVSIF_EVENTTYPE_FAXLOG:
    case SVSIF_EVENTTYPE_PRINTSTATUS:
    case SVSIF_EVENTTYPE_SCANNERSTATUS:
    case SVSIF_EVENTTYPE_MONITOR:
      refreshWith(before, value);
      break;
    case SVSIF_EVENTTYPE_PUSHBUTTON:
      m_status.f.scanButton = true;
      redrawAndArm(kDisplayTimer, kDisplayMs);
      break;
    case SVSIF_EVENTTYPE_ONLINE:
      m_status.reset();
      m_device.eventRepeatCounter = 0;
      refreshWith(before, 0);
      break;
    case SVSIF_EVENTTYPE_MONITOR2:
      m_status.f.scanButton = m_status.f.settingsDownload = m_status.f.settingsUpload = false;
      refreshWith(before, value);
      break;
    case SVSIF_EVENTTYPE_OFFLINE:
    case SVSIF_EVENTTYPE_SHUTDOWN:
      if (m_noticeShown)
        break;
      lose(kConditionUnavailable);
      if (!timerArmed(kRegisterTimer))
        arm(kRegisterTimer, kRegisterMs);
      repaint();
      break;
    case SVSIF_EVENTTYPE_DISCONNECT:
      if (m_noticeShown)
        break;
      lose(kConditionDisconnected);
      m_device.disconnected = 1;
      repaint();
      break;
    default:
      break;
  }
  return 1;
}

// Expects m_status to hold the loss already. m_noticeShown is set before openNotice, so the loss
// counts as announced even when the dialog cannot be created.
void C_MainWindow::lossSteps() {
  compose();
  if (!m_status.deviceSwitched) {
    makeCurrent();
    m_status.deviceSwitched = true;
  }
  m_noticeShown = true;
  openNotice();
  releaseDevice();
}

void C_MainWindow::refreshWith(const DeviceStatus& before, uint32_t value) {
  if (m_status.condition == kConditionUnavailable || m_status.condition == kConditionDisconnected)
    return;  // not read until it registers again or comes online
  StatusLock lock;
  SVSIF_HANDLE handle = m_device.monitorObject;
  const DeviceReader read = [handle](uint16_t id, uint8_t type, std::span<uint8_t> out) {
    return handle && SvsifGetDeviceData(handle, id, type, uint16_t(out.size()), out.data()) == 0;
  };
  const RefreshOutcome outcome = m_status.refresh(read, value, before, text);
  if (outcome.gone) {
    releaseDevice();
    m_status.reset();
    m_status.f.settingsDownload = m_status.f.settingsUpload = false;
    m_status.condition = kConditionUnavailable;
    m_status.f.warning = true;
    redrawAndArm(kRegisterTimer, kRegisterMs);
    return;
  }
  if (outcome.madeCurrent)
    makeCurrent();
  if (outcome.repaint) {
    repaint();
    if (outcome.armSettingsTimer && !timerArmed(kDisplayTimer))
      arm(kDisplayTimer, kDisplayMs);
  }
  if (m_status.condition != kConditionUnavailable && m_status.condition != kConditionDisconnected && m_noticeShown)
    closeNotice();
}

// The fields are set before UpdateCurrentDeviceName because it writes from->current to the
// registry: 0 for another device, but 1 when this device was the current one already.
void C_MainWindow::makeCurrent() {
  MonitorDevice* had = nullptr;
  for (MonitorDevice& d : state().devices) {
    if (d.current && !had)
      had = &d;
    d.current = 0;
  }
  m_device.current = 1;
  UpdateCurrentDeviceName(had, &m_device);
}

// The old device is unmarked and hidden before the new one is marked and shown. A failed open or
// write ends the switch there, and the steps done before it stand.
void C_MainWindow::UpdateCurrentDeviceName(MonitorDevice* from, MonitorDevice* to) {
  MON_TRACE("C_MainWindow::UpdateCurrentDeviceName(ENTRY).\n");
  plat::RegKey devices;
  if (devices.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey) != 0) {
    MON_TRACE("UpdateCurrentDeviceName..ERROR.\n");
    return;
  }
  if (from) {
    plat::RegKey old;
    if (old.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + from->deviceKey,
                 plat::access::kKeyRead | plat::access::kKeyWrite) != 0 ||
        old.writeDword("CurrentMonitor", from->current) != 0) {
      MON_TRACE("UpdateCurrentDeviceName..ERROR.\n");
      return;
    }
    if (from->windowHandle)
      (void)plat::ui::showWindow(from->windowHandle, plat::ui::sw::kHide);
    if (from->trayPresent) {
      MON_TRACE("C_MainWindow::TaskBarDeleteIcon(ENTRY).\n");
      (void)plat::ui::shellNotifyIcon(plat::ui::nim::kDelete, plat::ui::TrayIcon{from->windowHandle, kTrayId});
      // Cleared so that addTrayEntry is called again when this device next becomes current.
      from->trayPresent = 0;
    }
  }
  plat::RegKey next;
  if (next.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + to->deviceKey,
                plat::access::kKeyRead | plat::access::kKeyWrite) != 0 ||
      next.writeDword("CurrentMonitor", 1) != 0) {
    MON_TRACE("UpdateCurrentDeviceName..ERROR.\n");
    return;
  }
  if (to->windowHandle)
    (void)plat::ui::showWindow(to->windowHandle, plat::ui::sw::kShowNormal);
  if (to->window && !to->trayPresent)
    to->window->addTrayEntry();
  RestoreAlwaysOnTop();
}

// ---- the initialisation notice ----

void C_MainWindow::openNotice() {
  // A notice the user has dismissed still exists, hidden, so m_notice blocks a second one until
  // closeNotice destroys it.
  const plat::ui::ResourceTable* res = plat::ui::resourcesOf(kResources);
  if (!res || m_notice)
    return;
  m_notice =
      plat::ui::Dialog::create(res->dialogs.at(228), m_hwnd, [](plat::ui::Dialog& d, const plat::ui::Notification& n) {
        if (n.code == plat::ui::Notify::kInit) {
          (void)d.setText(1043, productText(81).substr(0, 1023));
          return true;
        }
        if (n.code == plat::ui::Notify::kClicked && (n.id == plat::ui::kIdOk || n.id == plat::ui::kIdCancel)) {
          (void)plat::ui::showWindow(d.hwnd(), plat::ui::sw::kHide);  // the monitor destroys it later
          return true;
        }
        return false;
      });
  if (!m_notice)
    return;
  // Centres the dialog: on a 1024 by 768 screen, one of 400 by 300 pixels goes to 312, 234.
  const plat::gdi::Size size = m_notice->pixelSize();
  const plat::ui::Screen screen = plat::ui::screen();
  (void)plat::ui::setWindowPos(m_notice->hwnd(), (screen.width - size.cx) / 2, (screen.height - size.cy) / 2, size.cx,
                               size.cy, 0);
  (void)plat::ui::showWindow(m_notice->hwnd(), plat::ui::sw::kShowNormal);
  (void)plat::SetForegroundWindow(m_notice->hwnd());
}

// Clearing the flag together with the dialog lets the next loss be announced again.
void C_MainWindow::closeNotice() {
  m_notice.reset();
  m_noticeShown = false;
}

}  // namespace svstatus
