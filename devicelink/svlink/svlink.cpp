// The exports of svlink and the process's port table.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "plat/export_guard.h"
#include "plat/handle_table.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/process_state.h"
#include "port.h"

namespace {

struct SvLinkPortRecord {
  uint16_t useCount = 0;
  std::string portName;
  std::string modelName;
  uint16_t deviceType = 0;
  std::unique_ptr<SvLinkPort> port;
  uint16_t reserved = 0;
  // Held shared by every call on the port and alone by its close: the port kinds tear down what
  // their calls use (the driver, the monitor's port), so a close waits for the calls in flight.
  std::shared_mutex calls;
  // Set by the last close before it waits for the calls in flight: later calls are refused at
  // once, so that a caller issuing call after call cannot keep the close waiting.
  std::atomic<bool> closing{false};
};

// The numbers handed out as port handles start here; none is ever handed out twice, so the
// handle of a closed port reaches nothing, whatever memory a later port object takes.
constexpr uintptr_t kFirstPortHandle = 0x5100;

// One per process. Opens and closes are serialised by the callers; the lock keeps the table
// whole against an open or close of another port.
class SvLinkPortTable {
 public:
  // Never destroyed: a call of another thread may still run while the process exits.
  static SvLinkPortTable& instance() { return plat::processState<SvLinkPortTable>(); }

  std::mutex mutex;  // opens, closes and the name index
  std::map<std::string, SvLinkPort*> byName;
  // A request holds its port's record for the call, so that a close on another thread frees
  // it only once the request is done.
  plat::HandleTable<std::shared_ptr<SvLinkPortRecord>, SvLinkPort*> handles{kFirstPortHandle};

  // The record of an open port handle; null for one that is not open.
  std::shared_ptr<SvLinkPortRecord> find(SvLinkPort* handle) {
    return handles.with(handle, [](std::shared_ptr<SvLinkPortRecord>& r) { return r; }).value_or(nullptr);
  }
};

// body(port object) for an open port handle; 6 for any other value.
template <class Body>
uint16_t withPort(SvLinkPort* handle, Body&& body) {
  const std::shared_ptr<SvLinkPortRecord> record = SvLinkPortTable::instance().find(handle);
  if (!record || record->closing)
    return svlink::kInvalidArgument;
  std::shared_lock call(record->calls);
  if (record->closing)
    return svlink::kInvalidArgument;  // the close came while this call waited for the lock
  return body(*record->port);
}

constexpr size_t kModelNameSize = 128;

void copyModelName(char* out, const std::string& model) {
  const size_t n = std::min(model.size(), kModelNameSize - 1);
  std::memcpy(out, model.data(), n);
  out[n] = 0;
}

// USB-interface ports exist in this suite on Windows 9x and on the NT family with major version 5.
bool usbSupported() {
  const plat::WindowsVersion v = plat::Machine::current().windowsVersion();
  return !v.isNT() || v.major == 5;
}

}  // namespace

extern "C" {

uint16_t SvLinkInitialize() {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    SvLinkPortTable::instance();
    return svlink::kOk;
  });
}

uint16_t SvLinkShutdown() {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    auto& table = SvLinkPortTable::instance();
    std::lock_guard lock(table.mutex);
    for (const auto& [name, handle] : table.byName)
      (void)table.handles.take(handle);  // the port object goes with its last holder
    table.byName.clear();
    return svlink::kOk;
  });
}

uint16_t SvLinkOpenPort(const char* name, uint32_t reserved, uint16_t* deviceType, char* modelName,
                        SvLinkPort** portOut, int32_t* created) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    if (!name || !deviceType || !modelName || !portOut || !created)
      return svlink::kInvalidArgument;
    *created = 0;
    auto& table = SvLinkPortTable::instance();
    {
      std::lock_guard lock(table.mutex);
      if (auto it = table.byName.find(name); it != table.byName.end()) {
        const auto r = table.find(it->second);
        *portOut = it->second;
        *deviceType = r->deviceType;
        copyModelName(modelName, r->modelName);
        ++r->useCount;
        return svlink::kOk;
      }
    }

    const PortKind kind = portKindOf(name);
    if (kind == PortKind::Unknown || (kind == PortKind::Usb && !usbSupported()))
      return svlink::kInvalidArgument;
    std::unique_ptr<SvLinkPort> port = makePort(kind);
    if (!port)
      return svlink::kNoMemory;

    if (port->OpenPort(name, reserved, deviceType, modelName, created) != svlink::kOk) {
      *portOut = nullptr;
      return svlink::kCannotOpen;
    }

    // Memory running out from here on drops the opened port again (the guard answers 2).
    auto record = std::make_shared<SvLinkPortRecord>();
    record->useCount = 1;
    record->portName = name;
    record->modelName.assign(modelName, strnlen(modelName, kModelNameSize - 1));
    record->deviceType = *deviceType;
    record->port = std::move(port);
    SvLinkPort* handle = nullptr;
    {
      std::lock_guard lock(table.mutex);
      auto slot = table.byName.emplace(name, nullptr).first;
      handle = slot->second = table.handles.add(std::move(record));
    }
    *created = 1;
    *portOut = handle;
    return svlink::kOk;
  });
}

uint16_t SvLinkClosePort(SvLinkPort* port) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    auto& table = SvLinkPortTable::instance();
    std::shared_ptr<SvLinkPortRecord> gone;  // destroyed outside the lock
    uint16_t rc = svlink::kOk;
    {
      std::lock_guard lock(table.mutex);
      gone = table.find(port);
      if (!gone)
        return svlink::kInvalidArgument;
      if (gone->useCount == 1) {
        gone->closing = true;
        std::unique_lock alone(gone->calls);
        rc = gone->port->ClosePort();
      }
      if (--gone->useCount > 0)
        return rc;
      (void)table.handles.take(port);  // found above, under the same lock
      table.byName.erase(gone->portName);
    }
    return rc;
  });
}

uint16_t SvLinkGetDeviceId(SvLinkPort* port, void* buffer, uint32_t size, uint32_t* length) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    return withPort(port, [&](SvLinkPort& p) { return p.GetDeviceId(buffer, size, length); });
  });
}

uint16_t SvLinkDeviceReset(SvLinkPort* port) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    return withPort(port, [&](SvLinkPort& p) { return p.DeviceReset(); });
  });
}

uint16_t SvLinkServiceRequest(SvLinkPort* port, uint16_t service, uint16_t kind, uint16_t options, void* buffer,
                              uint32_t length, uint32_t reserved) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    return withPort(port,
                    [&](SvLinkPort& p) { return p.ServiceRequest(service, kind, options, buffer, length, reserved); });
  });
}

uint16_t SvLinkPRBRequest(SvLinkPort* port, PRB* prb, uint32_t reserved) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    return withPort(port, [&](SvLinkPort& p) { return p.PRBRequest(prb, reserved); });
  });
}

uint16_t SvLinkRegisterEvent(SvLinkPort* port, void* event, uint16_t size, void* buffer, uint32_t reserved) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    return withPort(port, [&](SvLinkPort& p) { return p.RegisterEvent(event, size, buffer, reserved); });
  });
}

uint16_t SvLinkUnregisterEvent(SvLinkPort* port) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    return withPort(port, [&](SvLinkPort& p) { return p.UnregisterEvent(); });
  });
}

}  // extern "C"
