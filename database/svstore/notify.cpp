// The change notification: one pending change, sent by starting the notifier program when the
// switch is on.
#include <cstdio>
#include <string>

#include "plat/files.h"
#include "plat/process.h"
#include "store_state.h"

namespace stmgr {
namespace {

constexpr char kNotifierProgram[] = "SvNotify.exe";

void startNotifier(uint32_t id) {
  std::string folder = programFolder();
  std::string cmd = "\"" + folder;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
    cmd += folder.front() == '/' ? "/" : "\\";
  char tail[32];
  std::snprintf(tail, sizeof tail, " -id 0x%08x", id);
  cmd += std::string(kNotifierProgram) + "\"" + tail;
  plat::ProcessInformation info;
  const bool isFolder =
      !folder.empty() && (plat::files::attributes(folder).valueOr(0) & plat::files::kAttributeDirectory);
  const char* dir = isFolder ? folder.c_str() : nullptr;
  if (plat::CreateProcess(nullptr, cmd.c_str(), plat::kNormalPriorityClass | plat::kCreateNewConsole, dir, &info)) {
    info.process.close();
    info.thread.close();
  }
}

}  // namespace

void notePending(uint32_t id) {
  Process& p = proc();
  p.pending = true;
  p.pendingId = id;
}

void sendPendingIfOn() {
  Process& p = proc();
  if (p.pending && p.notifyOn) {
    uint32_t id = p.pendingId;
    p.pending = false;
    p.pendingId = 0;
    startNotifier(id);
  }
}

}  // namespace stmgr

using namespace stmgr;

extern "C" {

uint32_t StMgrEnableNotify(uint32_t on) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    Process& p = proc();
    std::lock_guard g(p.api);
    p.notifyOn = on != 0;
    sendPendingIfOn();
    return 0;
  });
}

}  // extern "C"
