// The scan toolbar's shell: the application (CTBoxApp) with its start-up, commands and the state
// that the scan flow shares, the main frame (CMainFrame) with its tool bar, tray icon and window
// messages, the caption strip under the large buttons, and the message helpers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "plat/mfc.h"
#include "plat/ui_bars.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "settings.h"

namespace scanbar {

using plat::BOOL;
using plat::HWND;
using plat::LPARAM;
using plat::LRESULT;
using plat::UINT;
using plat::WPARAM;

inline constexpr char kToolbarClass[] = "SorvanaToolbar";
inline constexpr char kResourceLibrary[] = "svtoolboxres.DLL";
inline constexpr char kResources[] = "svtoolboxres";  // the library's resource component
inline constexpr char kOwnResources[] = "svscanbar";  // the program's own: its title and icon
inline constexpr int kTitleText = 57344, kAppIcon = 128;

// The toolbar's window messages.
inline constexpr UINT TOOLBAR_TRAY_MSG = 1224, TOOLBAR_PROGRESS_MSG = 1225, TOOLBAR_SCAN_BUTTON_MSG = 1226,
                      TOOLBAR_START_SCAN_MSG = 1227, TOOLBAR_SCAN_DONE_MSG = 1228, TOOLBAR_SCAN_REQUEST_MSG = 1324;

// Commands of the buttons and menus.
namespace cmd {
inline constexpr int kFax = 32771, kEmail = 32772, kText = 32773, kCustom1 = 32774, kCustom2 = 32775, kCustom3 = 32776,
                     kSettings = 32777, kSave = 32782, kCloseWindow = 32783, kDesktop = 32800, kPhoto = 32801,
                     kShow = 142, kExit = 143, kAbout = 57664, kHelpFinder = 57667, kHelpIndex = 57671, kHelp = 57670;
}
// The text id of a fixed destination's name (fax, e-mail, text, save, photo, desktop manager);
// 0 for any other command.
int destinationNameText(int command);

// What later work adds to the shell: the scan flow (destinations, the TWAIN link, the progress
// dialog) and the settings windows. A hook left empty does nothing.
struct ScanFlowHooks {
  // A destination button, menu item or push-button action (its command).
  std::function<void(int command)> startDestination;
  // Thread message 1227, and 1228 while a scan job or progress dialog exists.
  std::function<void()> startScan, finishScan;
  // The TWAIN link of the current scan job sees every message first; true when it took it.
  std::function<bool(const plat::MSG&)> twainFilter;
  // The settings sheet at a destination's page (-1: its default page).
  std::function<void(int command)> openSettings;
  std::function<void()> about;
};

class ToolbarApp;

// The command the push-button action (PushButtonAction) presses; 0 for showing the toolbar.
int actionCommand(int action);

// The strip of button captions under the large buttons: the captions of template 216, placed
// in slots left to right so that hidden buttons leave no gap, painted into a child window.
class CaptionStrip {
 public:
  static constexpr int kCaptionCount = 11;
  static constexpr std::array<int, kCaptionCount> kIds = {32771, 32772, 32782, 32773, 32801, 32774,
                                                          32775, 32776, 32800, 32777, 57667};
  struct Caption {
    int id = 0;
    std::string text;
    bool shown = false;
    plat::gdi::Rect rect;
  };

  bool Create(HWND parent);
  HWND hwnd() const { return m_hwnd; }
  void SetSlotSize(int width, int height);
  void ResetPlacement();
  void PlaceCaption(int id, bool show);
  // The caption's text (custom buttons take their names).
  void SetCaptionText(int id, const std::string& text);
  const Caption* caption(int id) const;
  int placedCount() const { return m_count; }
  int slotWidth() const { return m_slotWidth; }
  void paint();

 private:
  HWND m_hwnd = 0;
  std::array<Caption, kCaptionCount> m_captions;
  std::array<int, kCaptionCount> m_placed{};
  std::array<plat::gdi::Point, kCaptionCount> m_slots{};
  int m_slotWidth = 30, m_captionHeight = 20, m_count = 0;
};

// The toolbar's main frame, made by the application's single-document template.
class MainFrame : public plat::mfc::CFrameWnd {
 public:
  explicit MainFrame(ToolbarApp& app) : m_app(app) {}
  ~MainFrame() override;
  // The template's frame: the window of class "SorvanaToolbar" with its bars and tray icon.
  BOOL LoadFrame(UINT resourceId) override;
  bool Create();
  HWND hwnd() const { return m_hwnd; }
  HWND toolbar() const { return m_toolbar; }
  CaptionStrip& strip() { return m_strip; }
  // Buttons and captions by the blocks' flags, the frame's size; `first` also moves it to the
  // stored position.
  void RecalcLayout(bool first);
  void SetButtonSize(int size);
  std::string trayTip() const;
  std::string toolTip(int command) const;
  // The message filter of the main thread; true when the message was taken.
  bool PreTranslateMessage(const plat::MSG& msg);

  static constexpr UINT kTrayId = 128;
  static constexpr uintptr_t kTrayTimer = 20010530;

 private:
  LRESULT proc(HWND h, UINT m, WPARAM w, LPARAM l);
  void onScanButton(uint32_t deviceType);
  void scanRequest(const std::string& source);
  void onTrayMessage(UINT mouse);
  void showButtonMenu();
  void showTrayMenu();
  std::string customName(int k) const;
  std::string buttonName(int command) const;
  std::string details(int command) const;
  void storePosition();

  ToolbarApp& m_app;
  HWND m_hwnd = 0, m_toolbar = 0;
  std::array<plat::ui::HIMAGELIST, 3> m_images{};
  int m_size = 0;
  CaptionStrip m_strip;
  UINT m_taskbarCreated = 0;
  bool m_placed = false;
  friend class ToolbarApp;
};

// `CTBoxDoc`: the document the single-document frame needs; it holds only its modified flag.
class CTBoxDoc : public plat::mfc::CDocument {
 public:
  // Succeeds without doing anything of its own.
  BOOL OnNewDocument() override;
};

// `CTBoxView`: the view of the frame; nothing of its own.
class CTBoxView : public plat::mfc::CView {
 public:
  // The client rectangle in the stock dark-grey brush, without an outline.
  void OnDraw(plat::mfc::CDC* dc) override;
  // The default processing, then the frame's layout (window, buttons and caption strip) and
  // the frame titled with the application's title.
  void OnInitialUpdate() override;
};

// `CTBoxApp`.
class ToolbarApp : public plat::mfc::CWinApp {
 public:
  ToolbarApp();
  ~ToolbarApp() override;
  // The frame takes the help command (57670), so the framework gives the settings sheet its Help
  // button.
  plat::mfc::BOOL HelpEnabled() const override { return plat::mfc::TRUE; }

  // InitApplication, InitInstance, the message loop and ExitInstance: the program's exit code.
  int Run();
  // The window class and the start-up: false when the program ends there (ExitInstance follows).
  bool Start();
  // The main thread's message loop until the frame is gone.
  void MessageLoop();
  int ExitInstance();

  bool busy() const { return settingsSheet != 0 || scanJobAlive; }
  void OnCommand(int command);
  bool commandEnabled(int command) const;
  void BringMainWindowUp();
  void StartDesktopManager();
  // The help file path ("SVTBar.HLP" in the program's folder) and its compiled form: the text
  // from the last "." on replaced by ".CHM". GetHtmlHelpFile writes at most size-1 characters and
  // the terminator; a null buffer or a zero size gets nothing.
  static std::string helpFileOf(const std::string& programPath);
  static std::string htmlHelpFileOf(const std::string& helpFile);
  void GetHtmlHelpFile(char* buffer, size_t size) const;
  void DeleteTempFiles();
  std::string text(int id) const;
  // The message helpers: nothing is shown, and 0 answered, while the main window is hidden.
  int ShowMessageIfVisible(HWND window, const std::string& text, uint32_t style);
  int ShowWarning(int id, HWND window = 0);
  int AskYesNo(int id, int defaultButton, HWND window = 0);
  int AskOkCancel(int id, int defaultButton, HWND window = 0);
  // The fax printer is there (scan_fax.cpp).
  bool IsFaxAvailable() const;
  static bool paletteDisplay();

  ToolbarSettings settings;
  ScanFlowHooks hooks;
  bool settingsLoaded = false, exitRequested = false;
  // The scan state shared with the scan flow.
  HWND settingsSheet = 0, progressDialog = 0;
  bool scanJobAlive = false;
  int scanCommand = 0;
  std::string helpFile;
  // The main frame while it lives (its template owns it).
  MainFrame* frame = nullptr;

 private:
  bool InitInstance();
  bool m_desktopStarting = false;
  uint32_t m_helpCookie = 0;
  void* m_resourceLibrary = nullptr;
};

}  // namespace scanbar
