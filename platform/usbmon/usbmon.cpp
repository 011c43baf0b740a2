// The USB print monitor stand-in: ports named after the machine's USB attachments, carried to
// the USB device-interface driver stand-in of the machine's kernel.
#include "plat/usbmon.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "plat/ascii.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/handle_table.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/setupapi.h"
#include "plat/usbif.h"
#include "plat/win32.h"

namespace plat::usbmon {

namespace {

namespace kernel = plat::kernel;

constexpr uint32_t kGenericRead = 0x80000000, kGenericWrite = 0x40000000;
constexpr uint32_t kShareRead = 1, kShareWrite = 2, kOpenExisting = 3;

struct Port {
  kernel::Handle device = kernel::kInvalidHandle;
  bool inDocument = false;
  CommTimeouts timeouts{};
};

// Port handles are numbers handed out once; a value that is not open is refused.
HandleTable<Port, PortHandle>& ports() {
  static HandleTable<Port, PortHandle> p(0x7100);
  return p;
}

// The monitor's own handle, given by the NT entry and checked by OpenPort.
int g_monitorTag = 0;
MonitorHandle monitorHandle() { return &g_monitorTag; }

// The attachment number of a port name: '_' or '@', then "VX_USB" and digits.
std::optional<unsigned> attachmentNumber(const std::string& name) {
  for (size_t at = findNoCase(name, "VX_USB"); at != std::string::npos; at = findNoCase(name, "VX_USB", at + 1)) {
    if (at == 0 || (name[at - 1] != '_' && name[at - 1] != '@'))
      continue;
    size_t p = at + 6;
    unsigned n = 0;
    bool digits = false;
    while (p < name.size() && std::isdigit(static_cast<unsigned char>(name[p])) && n < 1000) {
      n = n * 10 + static_cast<unsigned>(name[p] - '0');
      digits = true;
      ++p;
    }
    if (digits && p == name.size() && n > 0)
      return n;
  }
  return std::nullopt;
}

int32_t fail(uint32_t error) {
  setLastError(error);
  return 0;
}

int32_t openPort(const std::string& name, PortHandle* out) {
  if (!out)
    return fail(err::kInvalidParameter);
  const auto number = attachmentNumber(name);
  if (!number)
    return fail(err::kInvalidName);
  std::string path;
  for (const UsbAttachment& a : readUsbAttachments(Machine::current().hardwareIni()))
    if (a.number == *number)
      path = a.devicePath();
  if (path.empty())
    return fail(err::kFileNotFound);
  const kernel::Handle h =
      kernel::createFile(path, kGenericRead | kGenericWrite, kShareRead | kShareWrite, kOpenExisting, 0);
  if (h == kernel::kInvalidHandle)
    return 0;  // createFile set the last error
  *out = ports().add(Port{h});
  return 1;
}

// Runs f on an open port with the table locked.
template <class F>
int32_t withPort(PortHandle handle, F f) {
  if (auto r = ports().with(handle, f))
    return *r;
  return fail(err::kInvalidHandle);
}

// The device handle of an open port, taken out of the lock for the transfer itself.
std::optional<kernel::Handle> deviceOf(PortHandle handle) {
  kernel::Handle h = kernel::kInvalidHandle;
  if (!withPort(handle, [&](Port& port) {
        h = port.device;
        return 1;
      }))
    return std::nullopt;
  return h;
}

std::string narrow(const char16_t* wide) {
  std::string out;
  for (; wide && *wide; ++wide)
    out.push_back(*wide < 0x80 ? static_cast<char>(*wide) : '?');
  return out;
}

int32_t ntOpenPort(MonitorHandle monitor, const char16_t* name, PortHandle* port) {
  if (monitor != monitorHandle() || !name)
    return fail(err::kInvalidParameter);
  return openPort(narrow(name), port);
}

int32_t w9xOpenPort(const char* name, PortHandle* port) {
  if (!name)
    return fail(err::kInvalidParameter);
  return openPort(name, port);
}

int32_t startDoc(PortHandle port) {
  return withPort(port, [](Port& p) {
    p.inDocument = true;
    return 1;
  });
}
int32_t ntStartDocPort(PortHandle port, const char16_t*, uint32_t, uint32_t, uint8_t*) { return startDoc(port); }
int32_t w9xStartDocPort(PortHandle port, const char*, uint32_t, uint32_t, uint8_t*) { return startDoc(port); }

int32_t writePort(PortHandle port, const uint8_t* buffer, uint32_t size, uint32_t* written) {
  if (written)
    *written = 0;
  if (!written || (size && !buffer))
    return fail(err::kInvalidParameter);
  const auto h = deviceOf(port);
  if (!h)
    return 0;
  return usbif::writeFile(*h, std::span(buffer, size), written) ? 1 : 0;
}

int32_t readPort(PortHandle port, uint8_t* buffer, uint32_t size, uint32_t* read) {
  if (read)
    *read = 0;
  if (!read || (size && !buffer))
    return fail(err::kInvalidParameter);
  kernel::Handle h = kernel::kInvalidHandle;
  uint32_t timeout = 0;
  if (!withPort(port, [&](Port& p) {
        h = p.device;
        timeout = p.timeouts.readTotalTimeoutConstant + p.timeouts.readTotalTimeoutMultiplier * size;
        return 1;
      }))
    return 0;
  // The device may not have its answer yet: the read waits for it up to the port's read
  // time-out and then returns what it has, possibly nothing.
  const Deadline deadline(timeout);
  for (;;) {
    if (!usbif::readFile(h, std::span(buffer, size), read))
      return 0;
    if (*read > 0 || size == 0 || deadline.expired())
      return 1;
    Clock::instance().sleep(1);
  }
}

int32_t endDocPort(PortHandle port) {
  return withPort(port, [](Port& p) {
    p.inDocument = false;
    return 1;
  });
}

int32_t closePort(PortHandle port) {
  const auto closed = ports().take(port);
  if (!closed)
    return fail(err::kInvalidHandle);
  kernel::closeHandle(closed->device);
  return 1;
}

int32_t getPrinterData(PortHandle port, uint32_t controlId, uint8_t* out, uint32_t outSize, uint32_t* returned) {
  if (returned)
    *returned = 0;
  if (controlId != kControlDeviceId)
    return fail(err::kNotSupported);
  if (!out || !returned)
    return fail(err::kInvalidParameter);
  const auto h = deviceOf(port);
  if (!h)
    return 0;
  auto in = usbif::deviceIdRequestInput();
  std::array<uint8_t, usbif::kDeviceIdSize> answer{};
  uint32_t n = 0;
  if (!kernel::deviceIoControl(*h, usbif::kIoctlGetDeviceId, in.data(), in.size(), answer.data(), answer.size(), &n))
    return 0;
  if (n < 2)
    return fail(err::kGenFailure);
  if (outSize < n)
    return fail(err::kInsufficientBuffer);
  std::memcpy(out, answer.data(), n);
  *returned = n;
  return 1;
}

int32_t ntGetPrinterData(PortHandle port, uint32_t controlId, const char16_t*, const char16_t*, uint32_t, char16_t* out,
                         uint32_t outSize, uint32_t* returned) {
  return getPrinterData(port, controlId, reinterpret_cast<uint8_t*>(out), outSize, returned);
}
int32_t w9xGetPrinterData(PortHandle port, uint32_t controlId, const char*, const char*, uint32_t, char* out,
                          uint32_t outSize, uint32_t* returned) {
  return getPrinterData(port, controlId, reinterpret_cast<uint8_t*>(out), outSize, returned);
}

int32_t setPortTimeOuts(PortHandle port, const CommTimeouts* timeouts, uint32_t) {
  if (!timeouts)
    return fail(err::kInvalidParameter);
  return withPort(port, [&](Port& p) {
    p.timeouts = *timeouts;
    return 1;
  });
}

// The spooler calls the entries of the monitor tables across the library boundary: each runs
// inside the export guard.
template <auto Entry>
struct Guarded;
template <class... Args, int32_t (*Entry)(Args...)>
struct Guarded<Entry> {
  static int32_t call(Args... args) noexcept {
    return guardWin32Export(int32_t{0}, [&] { return Entry(args...); });
  }
};

template <auto Entry>
constexpr auto guarded = Guarded<Entry>::call;

// The entries in table order; those this monitor does not serve are null.
const Monitor2 kMonitor2{sizeof(Monitor2),
                         nullptr,
                         guarded<ntOpenPort>,
                         nullptr,
                         guarded<ntStartDocPort>,
                         guarded<writePort>,
                         guarded<readPort>,
                         guarded<endDocPort>,
                         guarded<closePort>,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         guarded<ntGetPrinterData>,
                         guarded<setPortTimeOuts>,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};
const Win9xMonitorTable kWin9xMonitor{nullptr,
                                      guarded<w9xOpenPort>,
                                      nullptr,
                                      guarded<w9xStartDocPort>,
                                      guarded<writePort>,
                                      guarded<readPort>,
                                      guarded<endDocPort>,
                                      guarded<closePort>,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      guarded<w9xGetPrinterData>,
                                      guarded<setPortTimeOuts>};

}  // namespace

}  // namespace plat::usbmon

extern "C" uintptr_t InitializePrintMonitor2(void* first, void* second) {
  using namespace plat::usbmon;
  return plat::guardWin32Export(uintptr_t{0}, [&]() -> uintptr_t {
    if (!plat::Machine::current().windowsVersion().isNT()) {
      auto* table = static_cast<Win9xMonitorTable*>(second);
      if (!table) {
        plat::setLastError(plat::err::kInvalidParameter);
        return 0;
      }
      *table = kWin9xMonitor;
      return 1;
    }
    auto* init = static_cast<const MonitorInit*>(first);
    auto* monitor = static_cast<MonitorHandle*>(second);
    if (!init || !monitor) {
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    *monitor = monitorHandle();
    return reinterpret_cast<uintptr_t>(&kMonitor2);
  });
}
