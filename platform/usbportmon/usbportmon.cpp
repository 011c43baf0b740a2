// The suite's USB port monitor ("svupmon.dll", registered by the set-up as "Tarvex Sorvana USB
// Port"): it makes the USB printer ports, the first of "USB001" to "USB999" that the spooler does
// not have yet, under the monitor it is called for, agrees to the deletion of its own ports, and
// carries documents on them to the device: port "USBn" (n of three digits) is the machine's USB
// attachment [USBn] of hardware.ini, reached through the USB device-interface driver, whose
// device takes the document's bytes as print data for its printer.
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/handle_table.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/setupapi.h"
#include "plat/spooler.h"
#include "plat/usbif.h"
#include "plat/win32.h"

namespace {

using namespace plat;
namespace kernel = plat::kernel;

constexpr int kLastPort = 999;
constexpr uint32_t kGenericRead = 0x80000000, kGenericWrite = 0x40000000;
constexpr uint32_t kShareRead = 1, kShareWrite = 2, kOpenExisting = 3;

// The names this library was initialised under (folded): a library registered under two names
// serves the ports of both.
struct Names {
  std::mutex lock;
  std::set<std::string> monitors;
};
Names& names() {
  static Names n;
  return n;
}

bool servesMonitor(std::string_view monitor) {
  Names& n = names();
  std::lock_guard guard(n.lock);
  return n.monitors.contains(toLowerAscii(monitor));
}

// An open port: the device behind it and whether a document is in progress.
struct Port {
  kernel::Handle device = kernel::kInvalidHandle;
  bool inDocument = false;
};

HandleTable<Port, MonitorPort>& ports() {
  static HandleTable<Port, MonitorPort> p(0x7300);
  return p;
}

int32_t fail(uint32_t error) {
  setLastError(error);
  return 0;
}

// The attachment number of a port name "USBnnn" (case ignored), 1 to 999.
std::optional<unsigned> attachmentNumber(std::string_view name) {
  if (name.size() != 6 || !startsWithNoCase(name, "USB"))
    return std::nullopt;
  unsigned n = 0;
  const char* first = name.data() + 3;
  const auto [end, ec] = std::from_chars(first, name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size() || n == 0)
    return std::nullopt;
  return n;
}

int32_t addPort(MonitorText, uintptr_t, MonitorText monitorName) {
  return guardExport<int32_t>(0, [&]() -> int32_t {
    const std::string monitor = spool::monitorText(monitorName);
    if (monitor.empty())
      return fail(err::kInvalidParameter);
    std::vector<PortInfo> all;
    if (!EnumPorts(&all))
      return 0;
    for (int n = 1; n <= kLastPort; ++n) {
      char name[8];
      std::snprintf(name, sizeof name, "USB%03d", n);
      bool taken = false;
      for (const PortInfo& p : all)
        taken = taken || equalNoCase(p.portName, name);
      if (!taken)
        return AddPort(name, monitor.c_str()) ? 1 : 0;
    }
    return fail(err::kNoMoreItems);
  });
}

// The spooler's DeletePort hands the deletion of a port to its monitor, which agrees for a port
// of its own (the spooler then forgets the port); a port of another monitor is not its to delete.
int32_t deletePort(MonitorText, uintptr_t, MonitorText portName) {
  return guardExport<int32_t>(0, [&]() -> int32_t {
    const std::string name = spool::monitorText(portName);
    std::vector<PortInfo> all;
    if (!EnumPorts(&all))
      return 0;
    for (const PortInfo& p : all) {
      if (!equalNoCase(p.portName, name))
        continue;
      if (!servesMonitor(p.monitorName))
        return fail(err::kAccessDenied);
      setLastError(0);
      return 1;
    }
    return fail(spool::kErrorUnknownPort);
  });
}

int32_t openPort(MonitorText portName, MonitorPort* port) {
  return guardWin32Export(int32_t{0}, [&]() -> int32_t {
    if (port == nullptr)
      return fail(err::kInvalidParameter);
    *port = nullptr;
    const std::optional<unsigned> number = attachmentNumber(spool::monitorText(portName));
    if (!number)
      return fail(err::kInvalidName);
    std::string path;
    for (const UsbAttachment& a : readUsbAttachments(Machine::current().hardwareIni()))
      if (a.number == *number)
        path = a.devicePath();
    if (path.empty())
      return fail(err::kFileNotFound);  // no device was ever attached there
    const kernel::Handle device =
        kernel::createFile(path, kGenericRead | kGenericWrite, kShareRead | kShareWrite, kOpenExisting, 0);
    if (device == kernel::kInvalidHandle)
      return 0;  // createFile set the last error
    *port = ports().add(Port{device});
    setLastError(0);
    return 1;
  });
}

// Runs body on an open port with the table locked; ERROR_INVALID_HANDLE for one not open.
template <class Body>
int32_t withPort(MonitorPort port, Body body) {
  if (std::optional<int32_t> r = ports().with(port, body))
    return *r;
  return fail(err::kInvalidHandle);
}

int32_t startDocPort(MonitorPort port, MonitorText, uint32_t, uint32_t, const DocInfo1*) {
  return guardWin32Export(int32_t{0}, [&] {
    return withPort(port, [](Port& p) {
      p.inDocument = true;
      return 1;
    });
  });
}

// The document's bytes go to the device's printer as they come; the spooler offers again what
// the device did not take.
int32_t writePort(MonitorPort port, const uint8_t* data, uint32_t size, uint32_t* written) {
  return guardWin32Export(int32_t{0}, [&]() -> int32_t {
    if (written == nullptr || (size > 0 && data == nullptr))
      return fail(err::kInvalidParameter);
    *written = 0;
    kernel::Handle device = kernel::kInvalidHandle;
    bool inDocument = false;
    if (!withPort(port, [&](Port& p) {
          device = p.device;
          inDocument = p.inDocument;
          return 1;
        }))
      return 0;
    if (!inDocument)
      return fail(err::kInvalidHandle);  // a write outside a document
    return usbif::writePrintData(device, std::span(data, size), written) ? 1 : 0;
  });
}

int32_t endDocPort(MonitorPort port) {
  return guardWin32Export(int32_t{0}, [&] {
    return withPort(port, [](Port& p) {
      p.inDocument = false;
      return 1;
    });
  });
}

int32_t closePort(MonitorPort port) {
  return guardWin32Export(int32_t{0}, [&]() -> int32_t {
    std::optional<Port> closed = ports().take(port);
    if (!closed)
      return fail(err::kInvalidHandle);
    kernel::closeHandle(closed->device);
    return 1;
  });
}

}  // namespace

extern "C" int32_t InitializeMonitorEx(MonitorText registryRoot, MonitorTable* table) {
  if (table == nullptr)
    return 0;
  return guardExport<int32_t>(0, [&] {
    const std::string root = spool::monitorText(registryRoot);
    {
      Names& n = names();
      std::lock_guard guard(n.lock);
      n.monitors.insert(toLowerAscii(root.substr(root.find_last_of('\\') + 1)));
    }
    *table = spool::portMonitorTable(openPort, startDocPort, writePort, endDocPort, closePort);
    table->addPort = reinterpret_cast<void*>(static_cast<AddPortFn>(addPort));
    table->deletePort = reinterpret_cast<void*>(static_cast<DeletePortFn>(deletePort));
    return 1;
  });
}
