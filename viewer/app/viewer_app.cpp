// The viewer's application: start-up, command lines, viewer threads and the DDE conversation.
#include "viewer/viewer_app.h"

#include <algorithm>
#include <cstring>

#include "plat/ascii.h"
#include "plat/clock.h"
#include "plat/com.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/ui.h"
#include "plat/ui_bars.h"
#include "plat/ui_paint.h"
#include "plat/win32.h"
#include "viewer/command_line.h"
#include "viewer/file_associations.h"
#include "viewer/folder.h"
#include "viewer/photo_editors.h"
#include "viewer/print.h"
#include "viewer/version_reader.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_frame.h"
#include "viewer/viewer_process.h"
#include "viewer/window_util.h"

namespace viewer {

std::string ProgramPath() {
  char path[1024] = {};
  const uint32_t n = plat::GetModuleFileName(nullptr, path, sizeof path);
  // A result equal to the buffer size means the path was cut off, so it gives an empty string like
  // a failure does, not a wrong path.
  return std::string(path, n < sizeof path ? n : 0);
}

namespace dde = plat::dde;
namespace ui = plat::ui;

namespace {

// The one application of the process, for the DDE callback and the main window.
CSorvanaApp* g_app = nullptr;
constexpr uint32_t kReadyWaitMs = 60000;  // a viewer thread that neither signals nor ends
constexpr uint32_t kWsPopup = 0x80000000;

dde::HDDEDATA serverCallback(uint32_t type, uint32_t, dde::HCONV, dde::HSZ hsz1, dde::HSZ, dde::HDDEDATA data,
                             uintptr_t, uintptr_t) {
  // DDE calls carry no object, so they reach the application through this pointer; once the
  // application is gone they are refused.
  if (!g_app)
    return 0;
  switch (type) {
    case dde::XTYP_CONNECT:
      // Any service name, the topic "System" only.
      return g_app->AcceptsTopic(hsz1) ? 1 : 0;
    case dde::XTYP_EXECUTE: {
      uint32_t size = 0;
      // The bytes belong to DDE and may be read only until they are released below, so the command
      // is carried out completely in between. The size counts the closing zero byte that
      // SendCommandLineToRunningViewer sends along.
      uint8_t* bytes = dde::DdeAccessData(data, &size);
      uint32_t answer = 0;
      if (bytes) {
        answer = g_app->OnDdeExecute(std::string_view(reinterpret_cast<const char*>(bytes), size));
        (void)dde::DdeUnaccessData(data);
      }
      return answer;
    }
    default:
      return 0;
  }
}

// The client side only sends, so it has nothing to answer, but DDE start-up needs a callback.
dde::HDDEDATA quietCallback(uint32_t, uint32_t, dde::HCONV, dde::HSZ, dde::HSZ, dde::HDDEDATA, uintptr_t, uintptr_t) {
  return 0;
}

// Closing this window is how the process ends: close destroys it, destroy posts the quit message,
// and that ends the loop in Run. threadEnded starts the chain when the last viewer thread is done.
plat::LRESULT mainProc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
  if (m == plat::wm::kClose) {
    (void)plat::DestroyWindow(h);
    return 0;
  }
  if (m == plat::wm::kDestroy) {
    plat::PostQuitMessage(0);
    return 0;
  }
  return plat::DefWindowProc(h, m, w, l);
}

// A string missing from the resources becomes an empty text.
std::string text(int id) { return ui::loadString(kPicdeskResources, id).value_or(""); }

}  // namespace

// Drops the program name and the blanks after it: "C:\my apps\v.exe" in quotes followed by two
// spaces and a.png leaves a.png. A quoted name ends at its closing quote, an unquoted one at the
// first space. A quote that is never closed, or a line with the name alone, leaves nothing. The
// result points into the given line and must not outlive it.
std::string_view CommandLineArguments(std::string_view whole) {
  size_t at = 0;
  if (!whole.empty() && whole[0] == '"') {
    const size_t close = whole.find('"', 1);
    at = close == std::string_view::npos ? whole.size() : close + 1;
  } else {
    at = std::min(whole.find(' '), whole.size());
  }
  while (at < whole.size() && (whole[at] == ' ' || whole[at] == '\t'))
    ++at;
  return whole.substr(at);
}

// What OpenViewerWindow and the thread it starts know of each other. Everything but the event is
// read and written under m_threadsLock. The event is manual-reset, so it stays signalled: a wait
// that begins late returns at once, and signalling it twice does no harm.
struct CSorvanaApp::ViewerThread {
  plat::Handle ready = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
  plat::Handle handle;
  plat::HWND frame = 0;
  bool ended = false;
};

CSorvanaApp::CSorvanaApp() : m_options(ThreadOptions()) {
  g_app = this;
  SetDefaultOptions(m_options);
}

CSorvanaApp::~CSorvanaApp() {
  // Threads still running end with their windows; their handles go here.
  std::vector<plat::Handle> handles;
  {
    // The handles are copied under the lock but waited for outside it, because each ending thread
    // takes the same lock in threadEnded. Waiting with it held would stall both sides. The close
    // message is posted, not sent, so that nothing here waits on a frame's thread.
    std::lock_guard g(m_threadsLock);
    for (auto& t : m_threads)
      if (t->frame && plat::IsWindow(t->frame))
        (void)plat::PostMessage(t->frame, plat::wm::kClose, 0, 0);
    for (auto& t : m_threads)
      handles.push_back(t->handle);
    for (auto& h : m_finished)
      handles.push_back(h);
  }
  for (const plat::Handle& h : handles)
    if (h)
      (void)plat::waitForSingleObject(h, kReadyWaitMs);
  // A second application made later may have taken the pointer over, and then it keeps it.
  if (g_app == this)
    g_app = nullptr;
  // Cleared only after the waits, since the viewer threads work with the plug-ins.
  viewerProcess().plugins = nullptr;
}

void CSorvanaApp::warn(int stringId, uint32_t icon) {
  (void)plat::MessageBox(0, text(stringId).c_str(), viewerProcess().caption.c_str(), plat::mb::kOk | icon);
}

int CSorvanaApp::Run(std::string_view commandLine, int showCommand) {
  // False means that there is nothing to stay open for: the work is done, was handed to a running
  // viewer, or could not start. ExitInstance cleans up in either case.
  if (InitInstance(commandLine, showCommand)) {
    plat::MSG msg;
    // Zero is the quit message and a negative result an error; both end the loop.
    while (plat::GetMessage(&msg, 0, 0, 0) > 0)
      (void)plat::DispatchMessage(&msg);
  }
  return ExitInstance();
}

void ResolveHelpFiles(ViewerProcess& process, const std::filesystem::path& folder) {
  for (std::string* file : {&process.helpFile, &process.htmlHelpFile}) {
    const std::filesystem::path full = folder / *file;
    // Only a file that exists gets its full path. With picdesk.chm in the folder and no
    // picdesk.hlp, the first becomes a full path and the second stays a bare name.
    if (plat::files::attributes(full))
      *file = full.string();
  }
}

// Runs the start-up in an order that later steps rely on: resources before any text is read, the
// instance check before options and windows, plug-ins and the main window before the command line.
// Returns true only when the message loop is to run.
bool CSorvanaApp::InitInstance(std::string_view commandLine, int showCommand) {
  RegisterPicdeskResources();
  EditorTable& editors = EditorTable::instance();
  editors.SetDescriber([](const std::string& path) {
    // The buffer starts zeroed, so a file without a readable description gives an empty one.
    char description[256] = {};
    FileVersionReader reader(path.c_str());
    (void)reader.GetFileDescription(description, sizeof description);
    return std::string(description);
  });
  editors.LoadEditors(kPicdeskResources);
  ViewerProcess& process = viewerProcess();
  process.plugins = &m_plugins;
  // A plain "normal" start becomes the default show command; any other value is passed on as it
  // is.
  process.showCommand = showCommand == ui::sw::kShowNormal ? ui::sw::kShowDefault : showCommand;
  process.caption = text(ids::kCaption);
  const std::string root = text(ids::kRegistryRoot);
  m_userRoot.Open(plat::HKEY_CURRENT_USER, root.c_str());
  m_machineRoot.Open(plat::HKEY_LOCAL_MACHINE, root.c_str());
  ResolveHelpFiles(process, plat::Machine::current().programDir());
  if (commandLine.size() > kMaxCommandLine)
    commandLine = {};  // a line longer than the platform's is no command line
  if (!StartDdeServer())
    (void)ShowLastError(0, "DDE registration failed");
  const WholeLine whole = ClassifyWholeLine(commandLine);
  // Handled before the instance check, so uninstalling happens in this process even while a viewer
  // is running. The plug-ins are registered first because the removal works with their host.
  if (whole == WholeLine::kUninstall) {
    (void)RegisterStandardPlugIns();
    RemoveFileAssociations({&m_plugins, kPicdeskResources, ProgramPath()});
    return false;
  }
  // Nobody owns the mutex; that it exists is the whole signal. The error is read straight after
  // the call, before another call can replace it, and the handle is kept until ExitInstance so
  // that later starts find it.
  m_mutex = plat::createMutex(plat::InitialOwner::No, kInstanceMutex);
  if (m_mutex && plat::lastError() == plat::err::kAlreadyExists) {
    StopDdeServer();  // the running viewer alone answers
    (void)SendCommandLineToRunningViewer(commandLine);
    return false;
  }
  // Reached only when no other viewer was found. With one running, the line has been sent to it
  // above, and its ProcessCommandLine posts the quit.
  if (whole == WholeLine::kKill)
    return false;
  // Needs the options and the plug-ins but no window, so it branches off before the display checks
  // and the main window.
  if (whole == WholeLine::kSetAssoc) {
    (void)LoadOptions(m_options, root.c_str());
    (void)LoadViewState(m_options, root.c_str());
    (void)RegisterStandardPlugIns();
    (void)SetAssocFlags(commandLine);
    return false;
  }
  const plat::WindowsVersion version = plat::Machine::current().windowsVersion();
  if (version.major <= 3) {
    warn(ids::kOldWindows, 0);
    return false;
  }
  // Eight bits per pixel, 256 colours, is the least accepted; a 4-bit display gets the warning and
  // the start ends.
  if (DisplayBitsPerPixel() < 8) {
    warn(ids::kFewColours, 0);
    return false;
  }
  process.windowsNt = version.isNT();
  (void)LoadOptions(m_options, root.c_str());
  (void)LoadViewState(m_options, root.c_str());
  (void)RegisterStandardPlugIns();
  (void)plat::RegisterWindowMessage("MSWHEEL_ROLLMSG");
  if (!ui::initStatusBar() || !ui::initToolbar() || !ui::initRebar())
    (void)ShowLastError(0, "InitCommonControlsEx failed");
  // Must exist before the command line opens a viewer, because the end of the last viewer thread
  // is reported to this window.
  if (!createMainWindow())
    return false;
  const bool result = ProcessCommandLine(commandLine);
  m_plugins.HideRegistrationProgress();
  return result;
}

bool CSorvanaApp::createMainWindow() {
  static const bool registered = plat::RegisterClass({0, mainProc, kMainWindowClass}) != 0;
  (void)registered;  // a second application of the process finds the class there
  // A popup without size that is not shown here; it serves to receive the close message.
  m_mainWindow =
      plat::CreateWindowEx(0, kMainWindowClass, viewerProcess().caption, kWsPopup, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  viewerProcess().mainWindow = m_mainWindow;
  return m_mainWindow != 0;
}

// Also runs after a start that stopped halfway, so each step must cope with something never
// created. Viewer threads may still be running here; the destructor waits for them.
int CSorvanaApp::ExitInstance() {
  StopDdeServer();
  (void)ui::winHelp(0, "picdesk.hlp", ui::help::kQuit, 0, nullptr);
  if (m_mainWindow && plat::IsWindow(m_mainWindow))
    (void)plat::DestroyWindow(m_mainWindow);
  m_mainWindow = 0;
  m_mutex = {};
  m_userRoot.Close();
  m_machineRoot.Close();
  return 0;
}

bool CSorvanaApp::RegisterStandardPlugIns() {
  // Several start-up paths ask for the plug-ins; once they are registered, further calls return at
  // once.
  if (m_plugInsRegistered)
    return true;
  m_plugins.InitHost({kPicdeskResources, "Keldan", viewerProcess().caption.c_str(), 1, 0});
  (void)m_plugins.ShowRegistrationProgress(0);
  const std::string folder = plat::Machine::current().programDir().string();
  bool ok = true;
  for (auto [file, warning] :
       {std::pair{"IDE_PGJ.apl", ids::kPgjPlugInMissing}, std::pair{"IDE_Sorvana.apl", ids::kIdePlugInMissing}}) {
    ok = m_plugins.RegisterPlugInFile(kAllFamilies, file, folder.c_str());
    // The warning depends on whether the plug-in can be loaded by name, not on the registration
    // result. Start-up goes on without it, as no caller here looks at the return value.
    if (m_plugins.LoadPlugInByName(file) == -1)
      warn(warning, plat::mb::kIconExclamation);
  }
  m_plugInsRegistered = ok;
  return ok;
}

uint32_t CSorvanaApp::SetAssocFlags(std::string_view line) {
  return uint32_t(RunFileAssociation({&m_plugins, kPicdeskResources, ProgramPath()}, 0, SetAssocFlagsOf(line)));
}

// Carries out one command line, either this process's own or one that came over DDE from a second
// start. True means the process is to stay; the DDE path ignores the result.
bool CSorvanaApp::ProcessCommandLine(std::string_view line) {
  switch (ClassifyWholeLine(line)) {
    // Nothing to open yet: the process stays in its loop and waits for a DDE request.
    case WholeLine::kDde:
      return true;
    case WholeLine::kKill:
      // Ends the message loop in Run when the line came from another process.
      plat::PostQuitMessage(0);
      return false;
    case WholeLine::kSetAssoc:
      (void)SetAssocFlags(line);
      return false;
    // Uninstalling is done by InitInstance alone, so here such a line is read like any other.
    case WholeLine::kUninstall:
    case WholeLine::kTokens:
      break;
  }
  // InitInstance has already emptied an overlong line of its own; this catches one that arrives
  // over DDE.
  if (line.size() > kMaxCommandLine)
    return false;
  viewerProcess().deleteAfterView = false;
  const CommandLineRequest request = ParseCommandLine(line);
  // This switch and the next only turn options on. A later line without them leaves the earlier
  // choice in force.
  if (request.fullScreen)
    m_options.FullScreenMode = 1;
  if (request.noEdit)
    m_options.NoEdit = 1;
  viewerProcess().deleteAfterView = request.deleteAfterView;
  std::vector<std::string> files;
  const std::filesystem::path here = plat::files::currentDirectory();
  for (std::string name : request.names) {
    // "C:\photos\" loses its last separator, while "C:\", three characters long, keeps it because
    // it is the root.
    if (name.size() > 3 && (name.back() == '\\' || name.back() == '/'))
      name.pop_back();
    if (name.size() > kMaxPathName)
      continue;
    const std::filesystem::path full = plat::Machine::current().pathFromWindows(name, here);
    const bool pattern = name.find_first_of("*?") != std::string::npos;
    // A pattern names no single file, so it skips the checks below and is passed on with its
    // wildcards.
    if (pattern) {
      files.push_back(full.string());
      continue;
    }
    const auto attributes = plat::files::attributes(full);
    if (!attributes || m_plugins.IsArchiveFile(full.string().c_str()))
      continue;  // gone; archives and folders open nothing from a command line
    if (*attributes & plat::files::kAttributeDirectory)
      continue;
    files.push_back(full.string());
  }
  if (!request.print) {
    const plat::HWND frame = OpenViewerWindow();
    if (!frame)
      return false;
    // Sent before the files, so that full screen and the editing switch already hold when the
    // first picture opens.
    CopyOptionsToWindow(frame, m_options);
    // Either no names were given or none survived the checks. The delete mark is dropped too, or
    // it would fall on a file opened later in this window.
    if (files.empty()) {
      viewerProcess().deleteAfterView = false;
      (void)plat::SendMessage(frame, kFrameShowEmpty, 0, 0);
      (void)plat::SetForegroundWindow(frame);
      return true;
    }
    // The request lives on this stack. That works because SendMessage returns only after the frame
    // has dealt with it.
    OpenRequest open{files, 0, Placement::Replace, 0};
    if (!plat::SendMessage(frame, kFrameOpenFiles, 0, plat::LPARAM(&open))) {
      viewerProcess().deleteAfterView = false;  // lapses: nothing of this line was shown
      (void)plat::SendMessage(frame, plat::wm::kClose, 0, 0);
      std::string message;
      FormatString(message, kPicdeskResources, ids::kCannotOpen, std::string(line).c_str());
      (void)plat::MessageBox(0, message.c_str(), viewerProcess().caption.c_str(),
                             plat::mb::kOk | plat::mb::kIconExclamation);
      return false;
    }
    (void)plat::SetForegroundWindow(frame);
    return true;
  }
  // This looks at the names as given, not at the files found: a line whose files are all gone gets
  // no warning and goes on with an empty list.
  if (request.names.empty()) {
    warn(ids::kNothingToPrint, 0);
    return false;
  }
  // Print mode: the named files, one print job; the process ends after it.
  std::vector<std::string> printList;
  for (const std::string& f : files) {
    if (f.find_first_of("*?") == std::string::npos) {
      printList.push_back(f);
      continue;
    }
    // A pattern: the files of its folder that match it, in the folder model's order.
    const std::filesystem::path full(f);
    Ref<VFolder> folder = OpenFolderPath(WindowsPathOf(full.parent_path()), true, m_plugins);
    // A folder that cannot be opened or read is passed over, and the remaining files still print.
    if (!folder || !folder->ReadEntries(full.filename().string().c_str(), 1))
      continue;
    DirTable& entries = folder->entries();
    SortEntries(entries);
    for (int32_t i = 0; i < entries.count(); ++i) {
      const DirEntry* e = entries.Get(i);
      // Only the low four flag bits are compared, so other bits set on an entry do not keep a file
      // out of the job.
      if ((e->flags & 0x00F) == entry_flag::kFile)
        printList.push_back((full.parent_path() / e->name).string());
    }
  }
  PrintRequest print;
  InitPrintRequest(print);
  print.instance = kPicdeskResources;
  print.settings = m_options.PrintSetup;
  // The setup dialog needs both the option and a line that does not forbid dialogs.
  print.showSetup = m_options.ShowPrintSetup != 0 && !request.noDialog;
  print.defaultPrinter = request.noDialog;
  print.printMode = print_mode::kAll;
  print.caption = viewerProcess().caption;
  (void)PrintImages(m_plugins, print, printList);
  // Kept so that a later print job of this process starts from the settings this one ended with.
  m_options.PrintSetup = print.settings;
  return false;
}

void CSorvanaApp::CopyOptionsToWindow(plat::HWND frame, const ViewerOptions& options) {
  // The frame gets the address of this local copy, which stays valid until SendMessage returns.
  const ViewerOptions copy = options;
  (void)plat::SendMessage(frame, kFrameCopyOptions, 0, plat::LPARAM(&copy));
}

// Starts a viewer thread and waits until its frame exists. Returns 0 when the thread could not
// start, ended already, or has made no frame by the end of the wait.
plat::HWND CSorvanaApp::OpenViewerWindow() {
  // Shared with the thread: the record outlives a thread that ends before this wait is over.
  auto thread = std::make_shared<ViewerThread>();
  {
    std::lock_guard g(m_threadsLock);
    // Listed before the thread starts, so threadEnded finds the record however soon the thread
    // ends.
    m_threads.push_back(thread);
  }
  plat::Handle handle = plat::createThread([this, thread]() -> uint32_t { return viewerThreadMain(thread.get()); });
  if (!handle) {
    // Takes the record off the list again and, when no other viewer is left, lets the main window
    // close.
    threadEnded(thread.get());
    return 0;
  }
  {
    std::lock_guard g(m_threadsLock);
    // This test and the one in threadEnded run under the same lock, so whichever side comes second
    // moves the handle to the finished list, and it gets there once.
    if (thread->ended)
      m_finished.push_back(handle);  // it ended already: the exit waits for it here
    else
      thread->handle = handle;
  }
  // The thread signals once its frame exists, or when it ends without one; a thread that does
  // neither is not waited for without end.
  (void)plat::waitForSingleObject(thread->ready, kReadyWaitMs);
  std::lock_guard g(m_threadsLock);
  return thread->ended ? 0 : thread->frame;
}

plat::HWND CSorvanaApp::FindOrOpenViewerWindow(bool reuse) {
  // The first visible window in opening order is taken. The lock ends with this block, because
  // OpenViewerWindow takes it itself.
  if (reuse) {
    std::lock_guard g(m_threadsLock);
    for (auto& t : m_threads)
      if (t->frame && plat::IsWindow(t->frame) && ui::isWindowVisible(t->frame))
        return t->frame;
  }
  return OpenViewerWindow();
}

// A snapshot: a window in the list may be closed by the time the caller uses it.
std::vector<plat::HWND> CSorvanaApp::ViewerWindows() const {
  std::lock_guard g(m_threadsLock);
  std::vector<plat::HWND> out;
  for (auto& t : m_threads)
    if (t->frame)
      out.push_back(t->frame);
  return out;
}

// The body of a viewer thread: options from defaults and then the registry, a frame, its message
// loop, and the view state written back. The inner block destroys the frame before the state is
// stored, so whatever it leaves in the options is saved.
uint32_t CSorvanaApp::viewerThreadMain(ViewerThread* thread) {
  ViewerOptions& options = ThreadOptions();
  SetDefaultOptions(options);
  (void)LoadOptions(options, kViewerRegistryRoot);
  (void)LoadViewState(options, kViewerRegistryRoot);
  {
    auto frame = std::make_unique<Viewer>(m_plugins, options);
    if (frame->Create()) {
      {
        std::lock_guard g(m_threadsLock);
        // Set before the event is signalled, so the waiting OpenViewerWindow finds the frame.
        thread->frame = frame->hwnd();
      }
      (void)plat::setEvent(thread->ready);
      plat::MSG msg;
      while (true) {
        // While messages wait they are handled first. With the queue empty, one idle step runs at
        // a time and the queue is looked at again, so background work does not hold up input. Only
        // when no idle work is left does the thread block in GetMessage.
        if (!plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove)) {
          if (frame->IdleStep())
            continue;
          if (plat::GetMessage(&msg, 0, 0, 0) <= 0)
            break;
        } else if (msg.message == plat::wm::kQuit) {
          break;
        }
        // The frame sees each message first; one it has used up is not dispatched.
        if (!frame->PreTranslateMessage(msg))
          (void)plat::DispatchMessage(&msg);
      }
    }
    (void)plat::setEvent(thread->ready);
  }
  (void)StoreViewState(options, kViewerRegistryRoot);  // nothing is shown when the key cannot be made
  // Comes last, since it may set off the end of the process. The pointer is still good because the
  // thread's own function holds a share of the record.
  threadEnded(thread);
  return 0;
}

void CSorvanaApp::threadEnded(ViewerThread* thread) {
  bool last = false;
  {
    std::lock_guard g(m_threadsLock);
    thread->ended = true;
    auto it = std::find_if(m_threads.begin(), m_threads.end(), [&](auto& t) { return t.get() == thread; });
    if (it != m_threads.end()) {
      // The handle is still empty if the thread ended before OpenViewerWindow stored it; that
      // method then files it itself.
      if ((*it)->handle)
        m_finished.push_back((*it)->handle);
      m_threads.erase(it);
    }
    last = m_threads.empty();
  }
  // Posted after the lock is released, with the list's state remembered from inside it.
  if (last && m_mainWindow)
    (void)plat::PostMessage(m_mainWindow, plat::wm::kClose, 0, 0);  // the process ends with its last window
}

// ---- DDE ----

bool CSorvanaApp::StartDdeServer() {
  if (m_ddeInstance)
    return true;
  if (dde::DdeInitialize(&m_ddeInstance, serverCallback, dde::APPCLASS_STANDARD, 0) != dde::DMLERR_NO_ERROR) {
    // Zero marks the server as not started, so StopDdeServer has nothing to undo.
    m_ddeInstance = 0;
    return false;
  }
  m_service = dde::DdeCreateStringHandle(m_ddeInstance, kDdeService, dde::CP_WINANSI);
  m_topic = dde::DdeCreateStringHandle(m_ddeInstance, kDdeTopic, dde::CP_WINANSI);
  // If only the name cannot be registered, the instance stays open and StopDdeServer still has to
  // free it.
  return dde::DdeNameService(m_ddeInstance, m_service, 0, dde::DNS_REGISTER) != 0;
}

void CSorvanaApp::StopDdeServer() {
  // A second start stops its server early and ExitInstance calls this again; the zeroed instance
  // makes the repeat harmless.
  if (!m_ddeInstance)
    return;
  (void)dde::DdeFreeStringHandle(m_ddeInstance, m_service);
  (void)dde::DdeFreeStringHandle(m_ddeInstance, m_topic);
  (void)dde::DdeNameService(m_ddeInstance, 0, 0, dde::DNS_UNREGISTER);
  (void)dde::DdeUninitialize(m_ddeInstance);
  // Reset last, as every release above needs the instance.
  m_ddeInstance = 0;
  m_service = m_topic = 0;
}

bool CSorvanaApp::AcceptsTopic(dde::HSZ topic) const {
  char name[64] = {};
  if (!m_ddeInstance || dde::DdeQueryString(m_ddeInstance, topic, name, sizeof name, dde::CP_WINANSI) == 0)
    return false;
  // Case does not matter, so "system" is accepted as well.
  return plat::equalNoCase(name, kDdeTopic);
}

uint32_t CSorvanaApp::OnDdeExecute(std::string_view data) {
  const auto execute = ParseDdeExecute(data);
  if (!execute)
    return 0;
  switch (ClassifyDdeVerb(execute->name)) {
    case DdeVerb::kCmdLine:
      (void)ProcessCommandLine(execute->argument);
      // Acknowledges that the line was received, whether or not it opened anything.
      return dde::DDE_FACK;
    case DdeVerb::kOpen:
      return OnDdeOpen(execute->name, execute->argument);
    case DdeVerb::kEdit:
    case DdeVerb::kOther:
      return 0;
  }
  return 0;
}

uint32_t CSorvanaApp::OnDdeOpen(std::string_view name, std::string_view argument) {
  std::vector<std::string> names = DdeOpenNames(argument);
  // Overlong names are dropped one by one; the request is refused only if none remain.
  std::erase_if(names, [](const std::string& n) { return n.size() > kMaxPathName; });
  if (names.empty())
    return 0;
  // Any startup mode but 0 reuses a visible window; whether the files are added or replace what it
  // shows is decided separately below.
  const bool reuse = m_options.StartupMode != 0;
  const bool add = DdeOpenAdds(name, m_options.StartupMode);
  const plat::HWND frame = FindOrOpenViewerWindow(reuse);
  if (!frame)
    return 0;
  OpenRequest open{names, 0, add ? Placement::Append : Placement::Replace, kOpenRemoveRepeats};
  (void)plat::SendMessage(frame, kFrameOpenFiles, 0, plat::LPARAM(&open));
  (void)plat::SetForegroundWindow(frame);
  return dde::DDE_FACK;
}

// The client half of the hand-over: connects to the running viewer, sends it the line and returns
// the DDE error code.
uint32_t CSorvanaApp::SendCommandLineToRunningViewer(std::string_view line) {
  uint32_t instance = 0;
  if (const uint32_t e = dde::DdeInitialize(&instance, quietCallback, dde::APPCMD_CLIENTONLY, 0);
      e != dde::DMLERR_NO_ERROR)
    return e;
  const dde::HSZ service = dde::DdeCreateStringHandle(instance, kDdeService, dde::CP_WINANSI);
  const dde::HSZ topic = dde::DdeCreateStringHandle(instance, kDdeTopic, dde::CP_WINANSI);
  dde::HCONV conversation = 0;
  // Ten tries with a pause of 100 ms after each failure give the other viewer about a second to
  // answer.
  for (int attempt = 0; attempt < 10 && !conversation; ++attempt) {
    conversation = dde::DdeConnect(instance, service, topic, nullptr);
    if (!conversation)
      plat::Clock::instance().sleep(100);
  }
  if (conversation) {
    // The line a.png travels as [cmd-line(a.png)], which OnDdeExecute in the running viewer takes
    // apart again.
    const std::string command = "[cmd-line(" + std::string(line) + ")]";
    uint32_t result = 0;
    (void)dde::DdeClientTransaction(reinterpret_cast<const uint8_t*>(command.c_str()), uint32_t(command.size() + 1),
                                    conversation, 0, 0, dde::XTYP_EXECUTE, 1000, &result);
    (void)dde::DdeDisconnect(conversation);
  }
  // Read before the instance is given up, since the error belongs to it.
  const uint32_t error = dde::DdeGetLastError(instance);
  (void)dde::DdeFreeStringHandle(instance, service);
  (void)dde::DdeFreeStringHandle(instance, topic);
  (void)dde::DdeUninitialize(instance);
  return error;
}

}  // namespace viewer
