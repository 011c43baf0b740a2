// The system's local port monitor ("Local Port", library "localspl.dll"): the parallel and serial
// ports, FILE: and file ports of the machine.
//
// - A file port is a port named as a file of the machine: each document printed on it replaces
//   that file. The spooler keeps a port as a registry key of its name, so the name separates its
//   folders with slashes ("C:/Output/page.pdf").
// - A document is written beside its file ("<file>.part") and moved over it when it ends, so that
//   a reader never sees half a document; an aborted write leaves the file as it was.
// - Writing to FILE: and to the parallel and serial ports themselves is not served (ERROR_NOT_SUPPORTED), so
//   that what is sent this way is never taken as printed. The suite's printers do not write
//   there: their language monitor sends through the device server.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/spooler.h"
#include "plat/win32.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

int32_t fail(uint32_t error) {
  setLastError(error);
  return 0;
}

bool devicePort(const std::string& name) {
  for (const char* p : {"LPT1:", "LPT2:", "LPT3:", "COM1:", "COM2:", "COM3:", "COM4:"})
    if (equalNoCase(name, p))
      return true;
  return false;
}

// "X:/...": a file of the machine.
bool fileName(const std::string& name) {
  return name.size() > 3 && asciiLower(name[0]) >= 'a' && asciiLower(name[0]) <= 'z' && name[1] == ':' &&
         (name[2] == '\\' || name[2] == '/');
}

enum class Kind { Device, FilePort };

struct Port {
  Kind kind = Kind::Device;
  std::string name;
  fs::path target;  // the open document's file; empty: the document takes no data
  std::optional<files::File> out;
};

std::mutex g_lock;
std::map<const Port*, std::unique_ptr<Port>>& ports() {
  static std::map<const Port*, std::unique_ptr<Port>> open;
  return open;
}

Port* portOf(MonitorPort handle) {
  std::lock_guard lock(g_lock);
  auto it = ports().find(static_cast<const Port*>(handle));
  return it != ports().end() ? it->second.get() : nullptr;
}

fs::path partOf(const fs::path& target) { return fs::path(target.string() + ".part"); }

void dropDocument(Port& port) {
  if (port.out) {
    port.out.reset();
    (void)files::remove(partOf(port.target));
  }
  port.target.clear();
}

int32_t openPort(MonitorText name, MonitorPort* handle) {
  return guardExport<int32_t>(0, [&]() -> int32_t {
    if (handle == nullptr)
      return fail(err::kInvalidParameter);
    auto port = std::make_unique<Port>();
    port->name = spool::monitorText(name);
    if (fileName(port->name))
      port->kind = Kind::FilePort;
    else if (!devicePort(port->name) && !equalNoCase(port->name, "FILE:"))
      return fail(err::kInvalidParameter);
    std::lock_guard lock(g_lock);
    *handle = port.get();
    ports().emplace(port.get(), std::move(port));
    return 1;
  });
}

int32_t startDocPort(MonitorPort handle, MonitorText, uint32_t, uint32_t, const DocInfo1*) {
  return guardExport<int32_t>(0, [&]() -> int32_t {
    Port* port = portOf(handle);
    if (port == nullptr)
      return fail(err::kInvalidHandle);
    dropDocument(*port);
    if (port->kind != Kind::FilePort)
      return 1;
    port->target = Machine::current().pathFromWindows(port->name);
    auto out =
        files::open(partOf(port->target), files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
    if (!out) {
      port->target.clear();
      return fail(out.error());
    }
    port->out = std::move(*out);
    return 1;
  });
}

int32_t writePort(MonitorPort handle, const uint8_t* data, uint32_t size, uint32_t* written) {
  return guardExport<int32_t>(0, [&]() -> int32_t {
    if (written != nullptr)
      *written = 0;
    Port* port = portOf(handle);
    if (port == nullptr)
      return fail(err::kInvalidHandle);
    if (!port->out)
      return fail(err::kNotSupported);
    if (data == nullptr && size != 0)
      return fail(err::kInvalidParameter);
    if (auto r = port->out->writeAll({data, size}); !r)
      return fail(r.error());
    if (written != nullptr)
      *written = size;
    return 1;
  });
}

int32_t endDocPort(MonitorPort handle) {
  return guardExport<int32_t>(0, [&]() -> int32_t {
    Port* port = portOf(handle);
    if (port == nullptr)
      return fail(err::kInvalidHandle);
    if (!port->out)
      return 1;
    port->out.reset();
    const fs::path target = port->target;
    port->target.clear();
    if (auto r = files::move(partOf(target), target, files::Replace::Yes); !r) {
      (void)files::remove(partOf(target));
      return fail(r.error());
    }
    return 1;
  });
}

int32_t closePort(MonitorPort handle) {
  return guardExport<int32_t>(0, [&]() -> int32_t {
    std::unique_ptr<Port> port;
    {
      std::lock_guard lock(g_lock);
      auto it = ports().find(static_cast<const Port*>(handle));
      if (it == ports().end())
        return fail(err::kInvalidHandle);
      port = std::move(it->second);
      ports().erase(it);
    }
    dropDocument(*port);
    return 1;
  });
}

}  // namespace

extern "C" int32_t InitializeMonitorEx(MonitorText, MonitorTable* table) {
  if (table == nullptr)
    return 0;
  *table = spool::portMonitorTable(openPort, startDocPort, writePort, endDocPort, closePort);
  return 1;
}
