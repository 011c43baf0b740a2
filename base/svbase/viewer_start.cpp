// Starts a program through the machine's process layer and lets it run on its own.
#include "viewer_start.h"

#include "plat/process.h"

namespace svbase {

bool startDetachedProgram(const std::string& windowsPath, const std::string& commandLine) {
  plat::ProcessInformation info;
  if (!plat::CreateProcess(windowsPath.c_str(), commandLine.c_str(), plat::kCreateNewConsole, nullptr, &info))
    return false;
  // The handles are closed at once: the starter neither waits for nor watches the viewer.
  info.process.close();
  info.thread.close();
  return true;
}

}  // namespace svbase
