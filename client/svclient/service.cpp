// The server liveness check.
#include "service.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svbase_trace.h"

namespace svclient {

namespace {

constexpr char kServerClass[] = "SvsDeviceComp";

// The platform of the last initialisation (-1: none yet): the NT family (1) or Windows 9x (0).
std::atomic<int> g_ntFamily{-1};

bool ntFamily() {
  const int known = g_ntFamily.load();
  return known >= 0 ? known != 0 : plat::Machine::current().windowsVersion().isNT();
}
constexpr plat::UINT kMessageStart = 1025;
constexpr uint32_t kPauseMs = 500;

void pause() { plat::Clock::instance().sleep(kPauseMs); }

// One look at the service: its state, or nullopt when the manager or the service cannot be
// opened or queried. `start` starts a service that is not running.
std::optional<bool> serviceRunning(bool start) {
  const plat::ScHandle manager = plat::OpenSCManager(nullptr, nullptr, plat::access::kScManagerConnect);
  if (!manager)
    return std::nullopt;
  const plat::ScHandle service =
      plat::OpenService(manager, "SvService", plat::access::kServiceStart | plat::access::kServiceQueryStatus);
  std::optional<bool> running;
  if (service) {
    plat::ServiceStatus status{};
    if (plat::QueryServiceStatus(service, &status)) {
      running = status.currentState == plat::svc::kRunning;
      if (!*running && start) {
        plat::StartService(service, 0, nullptr);
        pause();
        running = true;
      }
    }
    plat::CloseServiceHandle(service);
  }
  plat::CloseServiceHandle(manager);
  return running;
}

bool ensureService() {
  constexpr int kAttempts = 4;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (const std::optional<bool> running = serviceRunning(attempt == kAttempts); running && *running)
      return true;
    if (attempt < kAttempts)
      pause();
  }
  return false;
}

bool askWindowToStart() {
  const plat::HWND window = plat::FindWindow(kServerClass, nullptr);
  if (!window)
    return false;
  plat::PostMessage(window, kMessageStart, 0, 0);
  pause();
  return true;
}

bool ensureServerProgram() {
  if (askWindowToStart())
    return true;
  for (int look = 0; look < 4; ++look) {
    pause();
    if (askWindowToStart())
      return true;
  }
  const std::string program = (plat::Machine::current().systemDir() / "SVS.EXE").string();
  plat::ProcessInformation started;
  if (!plat::CreateProcess(program.c_str(), "", plat::kCreateNewConsole, nullptr, &started))
    return false;
  for (int look = 0; look < 10; ++look) {
    if (askWindowToStart())
      return true;
    pause();
  }
  return false;
}

}  // namespace

bool ensureServerRuns() {
  const bool nt = plat::Machine::current().windowsVersion().isNT();
  g_ntFamily = nt ? 1 : 0;
  return nt ? ensureService() : ensureServerProgram();
}

bool serverAlive() {
  if (!ntFamily()) {
    if (plat::FindWindow("SvsDeviceComp", nullptr))
      return true;
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    ChkService(FindWindow(Error)).\n");
    return false;
  }
  // The service mailslot of the machine stays open between two checks: a write to it fails
  // once its reader has gone, and only then is it opened again, which tells whether a server
  // reads it now.
  static std::mutex lock;
  static plat::Handle slot;
  static std::filesystem::path slotMachine;
  std::lock_guard g(lock);
  const uint8_t message[4] = {0, 0, 0, 0};
  uint32_t written = 0;
  const std::filesystem::path& machine = plat::Machine::current().root();
  if (slot && slotMachine == machine && plat::writeMailslot(slot, message, &written) && written == 4)
    return true;
  slotMachine = machine;
  slot = plat::openMailslot("\\\\.\\mailslot\\Sorvana\\Service");
  if (!slot) {
    const uint32_t error = plat::lastError();
    if (error == plat::err::kSharingViolation)
      return true;
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    ChkService(CreateFile(Error=%d)).\n", static_cast<int>(error));
    return false;
  }
  if (!plat::writeMailslot(slot, message, &written) || written != 4) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    ChkService(WriteFile(Error=%d)).\n", static_cast<int>(plat::lastError()));
    slot = {};
    return false;
  }
  return true;
}

}  // namespace svclient
