// The suite's USB port monitor ("svupmon.dll", registered by the set-up as "Tarvex Sorvana USB
// Port"): it makes the USB printer ports, the first of "USB001" to "USB999" that the spooler does
// not have yet, under the monitor it is called for, and deletes its own ports again. Documents on
// these ports are not served: the entries for them are left empty, so the spooler refuses them.
#include <cstdio>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/spooler.h"
#include "plat/win32.h"

namespace {

using namespace plat;

constexpr int kLastPort = 999;

// The name this monitor is registered under: the last part of its registry key.
std::string g_monitorName;

int32_t fail(uint32_t error) {
  setLastError(error);
  return 0;
}

int32_t addPort(MonitorText, uintptr_t, MonitorText monitorName) {
  return guardExport<int32_t>(0, [&]() -> int32_t {
    const std::string monitor = spool::monitorText(monitorName);
    if (monitor.empty())
      return fail(err::kInvalidParameter);
    std::vector<PortInfo> ports;
    if (!EnumPorts(&ports))
      return 0;
    for (int n = 1; n <= kLastPort; ++n) {
      char name[8];
      std::snprintf(name, sizeof name, "USB%03d", n);
      bool taken = false;
      for (const PortInfo& p : ports)
        taken = taken || equalNoCase(p.portName, name);
      if (!taken)
        return AddPort(name, monitor.c_str()) ? 1 : 0;
    }
    return fail(err::kNoMoreItems);
  });
}

// Deletes a port that this monitor made (a port of another monitor is not its to delete).
int32_t deletePort(MonitorText, uintptr_t, MonitorText portName) {
  return guardExport<int32_t>(0, [&]() -> int32_t {
    const std::string name = spool::monitorText(portName);
    std::vector<PortInfo> ports;
    if (!EnumPorts(&ports))
      return 0;
    for (const PortInfo& p : ports) {
      if (!equalNoCase(p.portName, name))
        continue;
      if (!equalNoCase(p.monitorName, g_monitorName))
        return fail(err::kAccessDenied);
      return DeletePort(p.portName.c_str()) ? 1 : 0;
    }
    return fail(spool::kErrorUnknownPort);
  });
}

}  // namespace

// The monitor's own port deletion, as the spooler's DeletePort would hand it on.
using DeletePortFn = int32_t (*)(MonitorText serverName, uintptr_t window, MonitorText portName);

extern "C" int32_t InitializeMonitorEx(MonitorText registryRoot, MonitorTable* table) {
  if (table == nullptr)
    return 0;
  return guardExport<int32_t>(0, [&] {
    const std::string root = spool::monitorText(registryRoot);
    g_monitorName = root.substr(root.find_last_of('\\') + 1);
    *table = {};
    table->addPort = reinterpret_cast<void*>(static_cast<AddPortFn>(addPort));
    table->deletePort = reinterpret_cast<void*>(static_cast<DeletePortFn>(deletePort));
    return 1;
  });
}
