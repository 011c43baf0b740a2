// The system's local port monitor ("Local Port", library "localspl.dll"): the parallel and serial
// ports and FILE: of the machine. Ports open and take documents; writing to the port itself is
// not served yet (ERROR_NOT_SUPPORTED), so that what is sent this way is never taken as printed.
// The suite's printers do not write here: their language monitor sends through the device server.
#include <string>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/spooler.h"
#include "plat/win32.h"

namespace {

using namespace plat;

int32_t fail(uint32_t error) {
  setLastError(error);
  return 0;
}

bool servedPort(const std::string& name) {
  for (const char* p : {"LPT1:", "LPT2:", "LPT3:", "COM1:", "COM2:", "COM3:", "COM4:", "FILE:"})
    if (equalNoCase(name, p))
      return true;
  return false;
}

int kPort;  // every open port is the same: nothing is kept per port yet

int32_t openPort(MonitorText name, MonitorPort* port) {
  return guardExport<int32_t>(0, [&]() -> int32_t {
    if (port == nullptr || !servedPort(spool::monitorText(name)))
      return fail(err::kInvalidParameter);
    *port = &kPort;
    return 1;
  });
}

int32_t startDocPort(MonitorPort, MonitorText, uint32_t, uint32_t, const DocInfo1*) { return 1; }

int32_t writePort(MonitorPort, const uint8_t*, uint32_t, uint32_t* written) {
  if (written != nullptr)
    *written = 0;
  return fail(err::kNotSupported);
}

int32_t endDocPort(MonitorPort) { return 1; }
int32_t closePort(MonitorPort) { return 1; }

}  // namespace

extern "C" int32_t InitializeMonitorEx(MonitorText, MonitorTable* table) {
  if (table == nullptr)
    return 0;
  *table = {};
  table->openPort = openPort;
  table->startDocPort = startDocPort;
  table->writePort = writePort;
  table->endDocPort = endDocPort;
  table->closePort = closePort;
  return 1;
}
