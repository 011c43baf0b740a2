// The viewer program's application: the start-up in its order (the registry root, the DDE server,
// the single-instance mutex "Sorvana-Instance" and the hand-over of a second start's command line,
// the platform checks, the options, the standard plug-ins, the hidden main window), the command
// lines it carries out, one user-interface thread per viewer window with the locked thread table,
// and the DDE service "picdesk" with its topic "System".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plat/dde.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "viewer/plugin_manager.h"
#include "viewer/shell_util.h"
#include "viewer/viewer_options.h"

namespace viewer {

inline constexpr const char* kInstanceMutex = "Sorvana-Instance";
inline constexpr const char* kDdeService = "picdesk";
inline constexpr const char* kDdeTopic = "System";
inline constexpr const char* kMainWindowClass = "SvPicdeskMain";

class CSorvanaApp {
 public:
  CSorvanaApp();
  ~CSorvanaApp();
  CSorvanaApp(const CSorvanaApp&) = delete;
  CSorvanaApp& operator=(const CSorvanaApp&) = delete;

  // The program: InitInstance, the start-up thread's message loop while it returned true, then
  // ExitInstance; the exit code.
  int Run(std::string_view commandLine, int showCommand);
  bool InitInstance(std::string_view commandLine, int showCommand);
  int ExitInstance();

  bool ProcessCommandLine(std::string_view line);
  uint32_t SetAssocFlags(std::string_view line);
  bool RegisterStandardPlugIns();

  // A new viewer thread's frame window (0 when its thread could not make one).
  plat::HWND OpenViewerWindow();
  plat::HWND FindOrOpenViewerWindow(bool reuse);
  // Sends the options to the frame's thread, which takes a deep copy before the call returns.
  static void CopyOptionsToWindow(plat::HWND frame, const ViewerOptions& options);

  bool StartDdeServer();
  void StopDdeServer();
  // The execute handler of the DDE server: DDE_FACK, or 0 for a string it does not carry out.
  uint32_t OnDdeExecute(std::string_view data);
  bool AcceptsTopic(plat::dde::HSZ topic) const;
  uint32_t OnDdeOpen(std::string_view name, std::string_view argument);
  static uint32_t SendCommandLineToRunningViewer(std::string_view line);

  // The frames of the viewer threads, in the order they were made.
  std::vector<plat::HWND> ViewerWindows() const;
  PlugInManager& plugins() { return m_plugins; }
  ViewerOptions& options() { return m_options; }

 private:
  struct ViewerThread;
  void threadEnded(ViewerThread* thread);
  uint32_t viewerThreadMain(ViewerThread* thread);
  bool createMainWindow();
  void warn(int stringId, uint32_t icon);

  PlugInManager m_plugins;
  ViewerOptions& m_options;  // the start-up thread's record
  RegistryKey m_userRoot, m_machineRoot;
  plat::Handle m_mutex;
  uint32_t m_ddeInstance = 0;
  plat::dde::HSZ m_service = 0, m_topic = 0;
  bool m_plugInsRegistered = false;
  plat::HWND m_mainWindow = 0;
  mutable std::mutex m_threadsLock;
  std::vector<std::shared_ptr<ViewerThread>> m_threads;
  std::vector<plat::Handle> m_finished;
};

// The command line without the program's path (quoted, or up to the first blank).
std::string_view CommandLineArguments(std::string_view whole);

}  // namespace viewer
