// The status monitor svstatus: the application (C_App) with the device table, and one status
// window (C_MainWindow) per installed device with its monitor object, its status, its painting,
// its tray entry and its commands. One thread runs all of it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "status.h"
#include "svbase_trace.h"

// Every line of the monitor goes under the module bit 0x40 at level 1.
#define MON_TRACE(...) SV_TRACE(0x40, 1, __VA_ARGS__)

namespace svstatus {

using plat::HWND;
using plat::LPARAM;
using plat::LRESULT;
using plat::UINT;
using plat::WPARAM;

inline constexpr char kResources[] = "svstatus";
inline constexpr char kSuiteKey[] = "SOFTWARE\\Tarvex\\Sorvana4";
inline constexpr char kCommonKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common";
inline constexpr char kInstallVersionsKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions";
inline constexpr char kDevicesKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Devices";
inline constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kRunValue[] = "svstatus";
inline constexpr char kPositionSection[] = "Monitor Position";

// Window messages.
inline constexpr UINT kEventMessage = 1280;            // the monitor object's events
inline constexpr UINT kCloseDeviceInfoMessage = 5004;  // posted by the Device Information dialog
inline constexpr UINT kTrayMessage = 7003;
inline constexpr UINT kShowStatusMonitorMessage = 7007;
inline constexpr UINT kTrayId = 1000;

// Timers of a device window.
inline constexpr uintptr_t kPictureTimer = 1, kDisplayTimer = 2, kRegisterTimer = 5;
inline constexpr UINT kPictureMs = 400, kDisplayMs = 5000, kRegisterMs = 2500;

// Commands of menu 100, the buttons and the system menu.
namespace cmd {
inline constexpr int kAlwaysOnTop = 102, kMinimise = 103, kClose = 104, kConnectToDevice = 106, kMinimiseButton = 302,
                     kCloseButton = 303, kFirstDevice = 1050, kLastDevice = 1059, kSysAlwaysOnTop = 7000,
                     kSysShow = 7002, kSysConnect = 7004, kSysDeviceInfo = 7008, kSysReconnect = 7009,
                     kDeviceInfo = 40010, kReconnect = 40011, kLoadOnStartup = 40012, kHelp = 40013, kIdHelp = 57670,
                     kScRestore = 0xF120, kScClose = 0xF060;
}
inline constexpr int kMonitorMenu = 100;

// System and window messages the monitor handles that platform/window leaves unnamed.
namespace msg {
inline constexpr UINT kShowWindow = 0x0018, kActivateApp = 0x001C, kQueryOpen = 0x0013, kGetMinMaxInfo = 0x0024,
                      kNcHitTest = 0x0084, kNcLButtonDown = 0x00A1, kNcLButtonUp = 0x00A2, kSysCommand = 0x0112,
                      kMouseActivate = 0x0021, kLButtonDblClk = 0x0203, kRButtonDown = 0x0204, kRButtonUp = 0x0205,
                      kLButtonUp = 0x0202;
inline constexpr LRESULT kHtClient = 1, kHtCaption = 2, kMaActivate = 1;
}  // namespace msg
// WM_POWER and WM_POWERBROADCAST values.
inline constexpr WPARAM kPwrSuspendResume = 2, PBT_APMSUSPEND = 4, PBT_APMSTANDBY = 5, PBT_APMRESUMESUSPEND = 7;

class C_MainWindow;

// `MonitorDevice`: one installed device.
struct MonitorDevice {
  std::string deviceKey;         // two characters of the device list
  std::string modelName;         // "MDL", also the name the device server knows
  std::string portName;          // "Port"
  uint32_t portMode = 0;         // "PortMode"
  std::vector<uint8_t> version;  // "Vertion", up to 8 bytes
  uint32_t current = 0;          // "CurrentMonitor"
  uint16_t eventRepeatCounter = 0;
  HWND windowHandle = 0;
  int trayIcon = 0;  // the picture last loaded for the tray entry
  int trayIconId = 0;
  void* monitorObject = nullptr;  // SVSIF_HANDLE, null while not registered
  uint32_t trayPresent = 0;
  uint32_t disconnected = 0;
  C_MainWindow* window = nullptr;  // owned by the application, destroyed with its window
};

inline constexpr size_t kMaxDevices = 10;

// What the windows share, on the user-interface thread.
struct MonitorState {
  std::array<MonitorDevice, kMaxDevices> devices{};
  uint32_t count = 0;
  std::string productName;  // string 120
  std::string title;        // string 111 with the product name
  bool sessionEnding = false, standby = false, alwaysOnTop = false, hidden = false, closeQuestionOpen = false,
       startupQuestionOpen = false, applicationActive = false;
  bool statusLockHeld = false;  // the status lock: one refresh at a time
  HWND mainWindow = 0;          // the application's main window: the last one created
  std::string commandLine;
};
MonitorState& state();

// The text of string id (empty when missing).
std::string text(int id);
// String id formatted with the product name in every "%s".
std::string productText(int id);
// Registers the monitor's resources (strings, menu, dialogs, pictures) once.
void registerMonitorResources();

// ---- the device table and its registry ----

// `EnumDeviceForReg`: fills the table from the registry; false when a key cannot be opened or a
// list cannot be read (the records read before stay).
bool EnumDeviceForReg(std::array<MonitorDevice, kMaxDevices>* table, uint32_t* count);
bool EnableDevice();
// The record that is current (the first whose current field is set), else the first.
MonitorDevice& currentRecord();
// `WriteRegServiceStatus`, `WriteRegPoolStatus`.
void WriteRegServiceStatus(uint32_t value);
void WriteRegPoolStatus(const std::string& deviceKey, uint32_t value);
// The port text of the Device Information dialog for a port name and mode; empty when the
// port cannot be named (a parallel port with another number or mode).
std::string portText(const std::string& portName, uint32_t portMode);
// The Run value: whether the monitor starts with Windows.
bool startsWithWindows();

// ---- the status window ----

class C_MainWindow {
 public:
  C_MainWindow(MonitorDevice& device, int index);
  ~C_MainWindow();
  C_MainWindow(const C_MainWindow&) = delete;
  C_MainWindow& operator=(const C_MainWindow&) = delete;

  HWND hwnd() const { return m_hwnd; }
  MonitorDevice& device() { return m_device; }
  const DeviceStatus& status() const { return m_status; }
  const plat::gdi::Rect& frame() const { return m_frame; }
  uint32_t pictureStep() const { return m_pictureStep; }
  int windowPictureId() const { return m_windowPicture; }
  const std::string& trayTip() const { return m_trayTip; }
  bool noticeShown() const { return m_noticeShown; }
  plat::ui::Dialog* notice() const { return m_notice.get(); }
  plat::ui::Dialog* deviceInfo() const { return m_deviceInfo.get(); }
  bool timerArmed(uintptr_t id) const;

  LRESULT proc(HWND h, UINT m, WPARAM w, LPARAM l);

  // Registration with the device server.
  void RegisterMonitor();
  static void UnregisterMonitor();
  void releaseDevice();
  // Events.
  LRESULT OnNotification(uint32_t type, uint32_t value);
  // Commands.
  void OnCommand(int id);
  bool commandEnabled(int id) const;
  void OnReconnect();
  void OnMainDeviceInfo();
  void OnMainMinimize();
  void ShowMaxWindow();
  void OnAlwaysOnTop();
  static void RestoreAlwaysOnTop();
  void OnMainLoadonstartup();
  void OnIconClose();
  void OnHelp();
  void CloseStatusMonitor();
  void CleanUp();
  // The monitor menu; `tray` for the tray's variant.
  void showMonitorMenu(bool tray);
  // The device switch (the caller has set the current fields).
  static void UpdateCurrentDeviceName(MonitorDevice* from, MonitorDevice* to);
  // Makes this window's device current, as an error or a loss does.
  void makeCurrent();
  void addTrayEntry();
  void paint();

 private:
  void CreateFonts();
  void SetDimension();
  void CreateButton();
  void DrawTitleBar(plat::gdi::Dc& dc, bool active);
  void DrawTextFrame(plat::gdi::Dc& dc);
  void UpdateSorvaIni(int left, int top);
  void onTimer(uintptr_t id);
  void trayStep();
  void refreshWith(const DeviceStatus& before, uint32_t value);
  void lossSteps();
  void compose() { m_status.SetStatus(text); }
  void repaint();
  void arm(uintptr_t id, UINT ms);
  // The lines composed and painted again, and the timer armed unless it runs already.
  void redrawAndArm(uintptr_t id, UINT ms);
  void disarm(uintptr_t id);
  void openNotice();
  void closeNotice();
  void ShutDownServerAndDevice();

  MonitorDevice& m_device;
  int m_index;
  HWND m_hwnd = 0;
  DeviceStatus m_status;
  plat::gdi::Rect m_frame;
  int m_width = 300, m_height = 50;
  int m_bandBottom = 0, m_pictureSide = 0, m_rightEdge = 0;
  static constexpr int kButtonWidth = 13, kButtonHeight = 11, kGap = 1, kTopMargin = 4;
  plat::gdi::LogFont m_textFont, m_titleFont;
  plat::gdi::Rect m_hiddenRect;
  uint32_t m_pictureStep = 0, m_trayStep = 0;
  int m_windowPicture = 0;
  std::string m_trayTip;
  std::array<bool, 6> m_timers{};
  bool m_closing = false, m_isNT = true;
  bool m_noticeShown = false;
  std::unique_ptr<plat::ui::Dialog> m_notice, m_deviceInfo;
  bool m_captionDrag = false, m_rightPressed = false, m_loadAtStartup = false;
  uint32_t m_savedStyle = 0;
  std::string m_className;
  std::array<HWND, 2> m_buttons{};
};

// ---- the application ----

class C_App {
 public:
  C_App();
  ~C_App();
  C_App(const C_App&) = delete;
  C_App& operator=(const C_App&) = delete;

  bool InitApplication();
  // The start: false ends the process.
  bool InitInstance();
  void MessageLoop();
  int ExitInstance();
  int Run();
  // The windows, one per device with a model name, in table order.
  std::vector<std::unique_ptr<C_MainWindow>>& windows() { return m_windows; }

 private:
  std::vector<std::unique_ptr<C_MainWindow>> m_windows;
};

}  // namespace svstatus
