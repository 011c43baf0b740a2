// What the viewer process shares between its start-up thread and its window threads: the plug-in
// manager (lists built before the first window, only read afterwards), the caption, the show
// command handed to the process, the delete-after-view request of the last command line, and the
// hidden main window.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "plat/window.h"
#include "viewer/plugin_manager.h"

namespace viewer {

struct ViewerProcess {
  PlugInManager* plugins = nullptr;
  std::string caption = "Sorvana Viewer";
  // The WinHelp and the compiled help file: the full path in the program's folder when the file
  // is there, else the bare name.
  std::string helpFile = "picdesk.hlp";
  std::string htmlHelpFile = "picdesk.chm";
  // SW_SHOWNORMAL is kept as SW_SHOWDEFAULT (10); the first frame takes a minimised or maximised
  // one and sets it back to 10.
  std::atomic<int> showCommand{10};
  // "/delete": taken by the first image a window of that command line shows.
  std::atomic<bool> deleteAfterView{false};
  plat::HWND mainWindow = 0;
  bool windowsNt = true;
};

ViewerProcess& viewerProcess();
// Each help file of the process becomes its full path in folder when it is there.
void ResolveHelpFiles(ViewerProcess& process, const std::filesystem::path& folder);
// The program's own path, as the file associations write it; empty when it does not fit.
std::string ProgramPath();

}  // namespace viewer
