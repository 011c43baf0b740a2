// ExitWindowsEx on a machine that goes on running: the request is recorded in run/restart.log.
#include <fstream>
#include <string>

#include "plat/machine.h"
#include "plat/process.h"
#include "plat/win32.h"

namespace plat {

namespace {

std::filesystem::path logPath() { return Machine::current().runDir() / "restart.log"; }

}  // namespace

bool ExitWindowsEx(uint32_t flags, uint32_t) {
  if (flags & ~(kEwxShutdown | kEwxReboot | kEwxForce | kEwxPowerOff)) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  Machine::current().ensureLayout();
  {
    std::ofstream out(logPath(), std::ios::app);
    out << flags << "\n";
    if (!out) {
      setLastError(err::kAccessDenied);
      return false;
    }
  }
  if ((flags & (kEwxShutdown | kEwxReboot | kEwxPowerOff)) && Machine::current().windowsVersion().isNT())
    scmSystemShutdown();
  return true;
}

std::vector<uint32_t> restartRequests() {
  std::vector<uint32_t> out;
  std::ifstream in(logPath());
  uint32_t v = 0;
  while (in >> v)
    out.push_back(v);
  return out;
}

}  // namespace plat
