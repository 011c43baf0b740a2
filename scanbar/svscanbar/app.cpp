// The toolbar's application: the window class, the start-up (one toolbar per desktop, the
// resource library, the system checks, the switches, the still-image launch, the hand-off to a
// running copy), the message loop, the exit, the application's commands and the message helpers.
#include <cstring>
#include <filesystem>
#include <string>

#include "lookups.h"
#include "plat/ascii.h"
#include "plat/com.h"
#include "plat/files.h"
#include "plat/html_help.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "push_button.h"
#include "scan_jobs.h"
#include "svbase_trace.h"
#include "toolbar.h"

namespace scanbar {

namespace {

// Starts, runs and ends the toolbar process. Run registers the window class, lets InitInstance
// decide whether this copy stays, pumps messages and finishes through ExitInstance, also after a
// failed start. Start-up can end early on purpose, after a maintenance switch or when a running
// copy takes over. The frame, the settings and the settingsLoaded flag are shared by all of this:
// the flag decides whether the exit writes the settings back, and the frame may be null before and
// after its window's life.
constexpr char kStartMutex[] = "Tarvex Sorvana Toolbar Now Invoking";
constexpr uint32_t kCopyDataSize = 260;

// The program's own resources: its title and icon.
const bool g_ownResources = [] {
  // Registered during static initialisation, so the title is there before the resource library
  // loads and can head the message when that load fails.
  plat::ui::ResourceTable t;
  t.strings[kTitleText] = "Tarvex Sorvana Toolbar";
  plat::ui::registerResources(kOwnResources, std::move(t));
  return true;
}();

std::string ownTitle() { return plat::ui::loadString(kOwnResources, kTitleText).value_or(""); }

// XP-class systems: NT 5.x with a minor version other than 0.
bool xpClass() {
  // True for 5.1 and 5.2, false for 5.0 and for 6.0 and later.
  const plat::WindowsVersion v = plat::Machine::current().windowsVersion();
  return v.isNT() && v.major == 5 && v.minor != 0;
}

// A plain search of the whole line, program path included. The leading dashes keep the switches
// apart: "--reg-push-button" doesn't occur inside "--unreg-push-button".
bool hasSwitch(const std::string& commandLine, const char* name) { return commandLine.find(name) != std::string::npos; }

std::string programPath() {
  char path[kMaxText] = {};
  (void)plat::GetModuleFileName(nullptr, path, sizeof path);  // empty: the registration fails
  return path;
}

}  // namespace

// The callbacks hold this object's address, so it must stay where it was built. A warning raised
// while the settings load finds no frame yet and is therefore not shown.
ToolbarApp::ToolbarApp()
    : settings(SettingsEnvironment{
          .faxAvailable = [this] { return IsFaxAvailable(); },
          .mapiAvailable = [] { return MailAttachmentList::MailSystemPresent(); },
          .resourceText = [this](int id) { return text(id); },
          .warn = [this](int id) { (void)ShowWarning(id); },
      }) {}

ToolbarApp::~ToolbarApp() {
  // The frame goes while the application it calls on is still whole.
  CloseAllDocuments(plat::mfc::TRUE);
  frame = nullptr;
}

std::string ToolbarApp::text(int id) const { return plat::ui::loadString(kResources, id).value_or(""); }

bool ToolbarApp::paletteDisplay() { return plat::ui::screen().bitsPerPixel == 8; }

// ExitInstance runs after a failed start too, because the start may have loaded the library or the
// settings before it gave up. The result 1 also covers the intended early ends, such as a handled
// switch.
int ToolbarApp::Run() {
  if (!Start()) {
    (void)ExitInstance();
    return 1;
  }
  MessageLoop();
  return ExitInstance();
}

bool ToolbarApp::Start() {
  // The toolbar's lines go under the module bit the device API traces the toolbar with.
  SvBaseDebugInitialize(SVBASE_TRACE_MONITOR, "svscanbar");
  plat::WndClass wc{plat::kCsHRedraw | plat::kCsVRedraw | 0x0008,  // CS_DBLCLKS
                    [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                      // Without a frame, messages get the default handling, so the class can
                      // outlive the frame object.
                      return frame ? frame->proc(h, m, w, l) : plat::DefWindowProc(h, m, w, l);
                    },
                    kToolbarClass};
  return plat::RegisterClass(wc) && InitInstance();
}

void ToolbarApp::MessageLoop() {
  plat::MSG msg;
  // The test is for more than 0 because GetMessage gives 0 on quit and -1 on an error; both end
  // the loop. Messages the frame has already handled aren't dispatched again.
  while (plat::GetMessage(&msg, 0, 0, 0) > 0)
    if (!frame || !frame->PreTranslateMessage(msg))
      plat::DispatchMessage(&msg);
}

bool ToolbarApp::InitInstance() {
  plat::Handle mutex = plat::createMutex(plat::InitialOwner::Yes, kStartMutex);
  if (!mutex || plat::lastError() == plat::err::kAlreadyExists)
    return false;  // another copy is just starting: it shows the toolbar

  const std::string title = ownTitle();
  m_resourceLibrary = plat::LoadLibrary(kResourceLibrary);
  if (!m_resourceLibrary) {
    const uint32_t error = plat::lastError();
    (void)plat::MessageBox(0, plat::systemMessageText(error).value_or("").c_str(), title.c_str(),
                           plat::mb::kOk | plat::mb::kIconHand);
    return false;
  }

  auto fail = [&](int id, uint32_t icon) {
    (void)plat::MessageBox(0, text(id).c_str(), title.c_str(), plat::mb::kOk | icon);
    return false;
  };
  const plat::ui::Screen screen = plat::ui::screen();
  const uint32_t bits = screen.bitsPerPixel;
  if (screen.width < 640 || screen.height < 480 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return fail(184, plat::mb::kIconHand);
  if (plat::com::failed(plat::com::CoInitialize(nullptr)))
    return fail(100, plat::mb::kIconHand);
  plat::com::CoUninitialize();  // only whether it initialises: the scan flow sets up its own

  (void)plat::files::setCurrentDirectory(plat::Machine::current().programDir());  // the program runs on

  const std::string commandLine = plat::GetCommandLine();
  if (hasSwitch(commandLine, "--clear-toolbar-registry")) {
    (void)settings.ClearToolbarRegistry();
    return false;
  }
  if (xpClass()) {
    if (hasSwitch(commandLine, "--reg-push-button")) {
      if (!RegisterPushButton(programPath()))
        (void)plat::MessageBox(0, text(32786).c_str(), title.c_str(), plat::mb::kOk | plat::mb::kIconHand);
      return false;
    }
    if (hasSwitch(commandLine, "--unreg-push-button")) {
      if (!UnregisterPushButton())
        (void)plat::MessageBox(0, text(32787).c_str(), title.c_str(), plat::mb::kOk | plat::mb::kIconHand);
      return false;
    }
  }

  (void)settings.Load();  // always 1
  settingsLoaded = true;

  LaunchSource launch;
  if (xpClass() && !ReadLaunchSource(settings.form(), &launch))
    (void)plat::MessageBox(0, text(32786).c_str(), title.c_str(), plat::mb::kOk | plat::mb::kIconHand);
  if (!launch.isOurs)
    return fail(190, plat::mb::kIconHand);

  if (const HWND running = plat::FindWindow(kToolbarClass, title.c_str())) {
    if (launch.wasLaunched) {
      std::string name = launch.source;
      name.resize(kCopyDataSize, '\0');
      plat::CopyDataStruct cd{0, kCopyDataSize, name.data()};
      (void)plat::SendMessage(running, plat::wm::kCopyData, 0, reinterpret_cast<LPARAM>(&cd));
    } else {
      // Restored and brought to the front in its own process, where its window's frame lives.
      (void)plat::PostMessage(running, plat::wm::kCommand, cmd::kShow, 0);
    }
    settingsLoaded = false;  // the running copy keeps the settings
    return false;
  }

  helpFile = helpFileOf(programPath());
  (void)plat::HtmlHelp(0, nullptr, plat::hh::kInitialize, reinterpret_cast<uintptr_t>(&m_helpCookie));
  // The frame comes from the single-document template, made by the command line's File New; the
  // view's initial update lays it out.
  AddDocTemplate(std::make_unique<plat::mfc::CSingleDocTemplate>(
      kAppIcon, [] { return std::make_unique<CTBoxDoc>(); },
      [this] {
        auto made = std::make_unique<MainFrame>(*this);
        frame = made.get();  // the window's messages reach it while it is made
        return made;
      },
      [] { return std::make_unique<CTBoxView>(); }));
  plat::mfc::CCommandLineInfo shellCommand;
  ParseCommandLine(shellCommand);
  if (!ProcessShellCommand(shellCommand)) {
    frame = nullptr;  // gone with the document that was not made
    return false;
  }
  (void)plat::ui::showWindow(frame->hwnd(), plat::ui::sw::kShowNormal);
  (void)plat::UpdateWindow(frame->hwnd());
  if (launch.wasLaunched)
    (void)plat::SendMessage(frame->hwnd(), TOOLBAR_SCAN_REQUEST_MSG, reinterpret_cast<WPARAM>(launch.source.c_str()),
                            0);
  (void)plat::releaseMutex(mutex);
  return true;
}

int ToolbarApp::ExitInstance() {
  DeleteTempFiles();
  if (m_helpCookie != 0) {
    (void)plat::ui::winHelp(frame ? frame->hwnd() : 0, helpFile, plat::ui::help::kQuit, 0, nullptr);
    (void)plat::HtmlHelp(0, nullptr, plat::hh::kUninitialize, m_helpCookie);
    m_helpCookie = 0;
  }
  if (settingsLoaded) {
    (void)settings.Save();  // always 1
    settingsLoaded = false;
  }
  if (m_resourceLibrary)
    (void)plat::FreeLibrary(static_cast<plat::HMODULE>(m_resourceLibrary));  // resources stay listed
  m_resourceLibrary = nullptr;
  if (frame && plat::IsWindow(frame->hwnd()))
    (void)plat::ui::shellNotifyIcon(plat::ui::nim::kDelete, plat::ui::TrayIcon{frame->hwnd(), MainFrame::kTrayId});
  CloseAllDocuments(plat::mfc::FALSE);  // the frame's window destroyed; the frame, its view and the document deleted
  frame = nullptr;
  (void)plat::UnregisterClass(kToolbarClass);  // fails while a window is left: the process ends anyway
  return 0;
}

// Goes by the name alone, in any case: "svt01.tmp" is removed whichever program made it. A temp
// folder that can't be opened gives an empty loop.
void ToolbarApp::DeleteTempFiles() {
  std::error_code ec;
  const std::filesystem::path temp = plat::Machine::current().tempDir();
  for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= 3 && plat::equalNoCase(std::string_view(name).substr(0, 3), "SVT"))
      (void)plat::files::remove(entry.path());  // one in use stays for the next time
  }
}

// Show is enabled only while the window is hidden. Destinations need their block switched on, and
// the fax block needs a fax as well. Commands not named here, such as help, are enabled even when
// busy.
bool ToolbarApp::commandEnabled(int command) const {
  switch (command) {
    case cmd::kShow:
      return !busy() && frame && !plat::ui::isWindowVisible(frame->hwnd());
    case cmd::kExit:
    case cmd::kSettings:
    case cmd::kDesktop:
      return !busy();
    default:
      break;
  }
  if (const int b = blockOfCommand(command); b >= 0)
    return !busy() && settings.blocks[b].u32(block::kEnabled) != 0 && (b != kFaxBlock || IsFaxAvailable());
  return true;
}

void ToolbarApp::OnCommand(int command) {
  // The push-button action's items, in the order of its values 0 to 8.
  static constexpr int kActionItems[] = {200, 196, 197, 199, 198, 32802, 201, 202, 203};
  // The position in the array is the value stored: item 199 sits at index 3 and sets the action to
  // 3. This comes before the enabled check, so the action can be changed during a job.
  for (int value = 0; value < 9; ++value)
    if (kActionItems[value] == command) {
      settings.PushButtonAction = value;
      if (frame) {
        plat::ui::invalidateRect(frame->strip().hwnd(), nullptr, true);
        plat::ui::TrayIcon tip{frame->hwnd(), MainFrame::kTrayId};
        // Only the tip is flagged as changed, so the icon itself stays as it is.
        tip.flags = plat::ui::nif::kTip;
        tip.tip = frame->trayTip();
        (void)plat::ui::shellNotifyIcon(plat::ui::nim::kModify, tip);
      }
      return;
    }
  // Exit, settings and the desktop are dropped here while a job is running.
  if (!commandEnabled(command))
    return;
  switch (command) {
    case cmd::kAbout:
      if (hooks.about)
        hooks.about();
      return;
    case cmd::kShow:
      BringMainWindowUp();
      return;
    case cmd::kCloseWindow:
      (void)plat::PostMessage(frame->hwnd(), plat::wm::kClose, 0, 0);
      return;
    case cmd::kExit:
      // Set before the message is posted, so it is already true when the close is handled; it is
      // all that separates this command from kCloseWindow.
      exitRequested = true;
      (void)plat::PostMessage(frame->hwnd(), plat::wm::kClose, 0, 0);
      return;
    case cmd::kSettings:
      BringMainWindowUp();
      if (hooks.openSettings)
        hooks.openSettings(-1);
      return;
    case cmd::kDesktop:
      StartDesktopManager();
      return;
    case cmd::kHelp:
    case cmd::kHelpFinder:
    case cmd::kHelpIndex: {
      char file[kMaxText] = {};
      GetHtmlHelpFile(file, sizeof file);
      (void)plat::HtmlHelp(frame ? frame->hwnd() : 0, file, plat::hh::kDisplayTopic, 0);
      return;
    }
    default:
      break;
  }
  if (blockOfCommand(command) >= 0 && hooks.startDestination)
    hooks.startDestination(command);
}

// "C:\Bar\bar.exe" gives "C:\Bar\SVTBar.HLP"; a path without a slash gives the bare file name.
std::string ToolbarApp::helpFileOf(const std::string& programPath) {
  const size_t slash = programPath.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1)) + "SVTBar.HLP";
}

// Cuts at the last dot of the whole path, which is the extension's for the names helpFileOf
// builds: "C:\Bar\SVTBar.HLP" becomes "C:\Bar\SVTBar.CHM".
std::string ToolbarApp::htmlHelpFileOf(const std::string& helpFile) {
  const size_t dot = helpFile.rfind('.');
  return (dot == std::string::npos ? helpFile : helpFile.substr(0, dot)) + ".CHM";
}

void ToolbarApp::GetHtmlHelpFile(char* buffer, size_t size) const {
  if (!buffer || size == 0)
    return;
  // Cut to one less than the buffer, leaving room for the zero copied with it.
  const std::string file = htmlHelpFileOf(helpFile).substr(0, size - 1);
  std::memcpy(buffer, file.c_str(), file.size() + 1);
}

void ToolbarApp::BringMainWindowUp() {
  if (!frame)
    return;
  (void)plat::ui::showWindow(frame->hwnd(), plat::ui::sw::kShowNormal);
  (void)plat::SetForegroundWindow(frame->hwnd());
  plat::MSG msg;
  // Pending paint messages are dispatched right here, so the window is drawn before the caller
  // goes on, for instance to open the settings.
  while (plat::PeekMessage(&msg, frame->hwnd(), plat::wm::kPaint, plat::wm::kPaint, plat::kPmRemove))
    plat::DispatchMessage(&msg);
}

void ToolbarApp::StartDesktopManager() {
  // A request that comes in while the start or its error message is still under way is ignored.
  if (m_desktopStarting)
    return;
  m_desktopStarting = true;
  const std::string line = "C:\\WINDOWS\\explorer.exe /e,::" + desktopManagerClassId().value_or("");
  plat::ProcessInformation started;
  if (!plat::CreateProcess(nullptr, line.c_str(), plat::kNormalPriorityClass, nullptr, &started))
    (void)plat::MessageBox(frame ? frame->hwnd() : 0, text(20005).c_str(), ownTitle().c_str(),
                           plat::mb::kOk | plat::mb::kIconExclamation);
  m_desktopStarting = false;
}

// Without a window given, the frame's is used. If that is missing or hidden, as when the toolbar
// sits in the tray, nothing is shown and the result is 0.
int ToolbarApp::ShowMessageIfVisible(HWND window, const std::string& body, uint32_t style) {
  if (!window && frame)
    window = frame->hwnd();
  if (!window || !plat::IsWindow(window) || !plat::ui::isWindowVisible(window))
    return 0;
  return plat::MessageBox(window, body.c_str(), ownTitle().c_str(), style);
}

int ToolbarApp::ShowWarning(int id, HWND window) {
  // These ids are dropped without a message; other ids without a text of their own show text 8204
  // instead.
  if (id == 0 || id == 8052 || id == 8075)
    return 0;
  std::string body = text(id);
  return ShowMessageIfVisible(window, body.empty() ? text(8204) : body,
                              plat::mb::kTopmost | plat::mb::kIconExclamation);
}

// The result can also be 0, neither yes nor no, when no visible window was there to ask from. The
// first button is the default unless kNo is passed.
int ToolbarApp::AskYesNo(int id, int defaultButton, HWND window) {
  std::string body = text(id);
  return ShowMessageIfVisible(
      window, body.empty() ? text(8204) : body,
      plat::mb::kYesNo | plat::mb::kIconQuestion | (defaultButton == plat::idc::kNo ? plat::mb::kDefButton2 : 0));
}

// Callers have to expect 0 here too, besides OK and Cancel, when the question couldn't be shown.
int ToolbarApp::AskOkCancel(int id, int defaultButton, HWND window) {
  std::string body = text(id);
  return ShowMessageIfVisible(window, body.empty() ? text(8204) : body,
                              plat::mb::kOkCancel | plat::mb::kIconQuestion |
                                  (defaultButton == plat::idc::kCancel ? plat::mb::kDefButton2 : 0));
}

}  // namespace scanbar
