// The exports of svlink and the process's port table.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "port.h"

namespace {

struct SvLinkPortRecord {
  uint16_t useCount = 0;
  std::string portName;
  std::string modelName;
  uint16_t deviceType = 0;
  std::unique_ptr<SvLinkPort> port;
  uint16_t reserved = 0;
};

// One per process. Opens and closes are serialised by the callers; the lock only keeps the
// lookups that every request makes safe against an open or close of another port.
class SvLinkPortTable {
 public:
  static SvLinkPortTable& instance() {
    static SvLinkPortTable table;
    return table;
  }

  std::mutex mutex;
  std::vector<std::unique_ptr<SvLinkPortRecord>> records;

  SvLinkPortRecord* byName(const char* name) {
    for (auto& r : records)
      if (r->portName == name)
        return r.get();
    return nullptr;
  }
  SvLinkPortRecord* byPort(const SvLinkPort* port) {
    for (auto& r : records)
      if (r->port.get() == port)
        return r.get();
    return nullptr;
  }
};

// The port object when it is one of the table's, else null.
SvLinkPort* known(SvLinkPort* port) {
  if (!port)
    return nullptr;
  auto& table = SvLinkPortTable::instance();
  std::lock_guard lock(table.mutex);
  return table.byPort(port) ? port : nullptr;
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
    table.records.clear();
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
      if (SvLinkPortRecord* r = table.byName(name)) {
        *portOut = r->port.get();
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
    SvLinkPort* object = port.get();
    auto record = std::make_unique<SvLinkPortRecord>();
    record->useCount = 1;
    record->portName = name;
    record->modelName.assign(modelName, strnlen(modelName, kModelNameSize - 1));
    record->deviceType = *deviceType;
    record->port = std::move(port);
    {
      std::lock_guard lock(table.mutex);
      table.records.push_back(std::move(record));
    }
    *created = 1;
    *portOut = object;
    return svlink::kOk;
  });
}

uint16_t SvLinkClosePort(SvLinkPort* port) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    auto& table = SvLinkPortTable::instance();
    std::unique_ptr<SvLinkPortRecord> gone;
    uint16_t rc = svlink::kOk;
    {
      std::lock_guard lock(table.mutex);
      SvLinkPortRecord* r = port ? table.byPort(port) : nullptr;
      if (!r)
        return svlink::kInvalidArgument;
      if (r->useCount == 1)
        rc = r->port->ClosePort();
      if (--r->useCount > 0)
        return rc;
      for (auto it = table.records.begin(); it != table.records.end(); ++it) {
        if (it->get() == r) {
          gone = std::move(*it);
          table.records.erase(it);
          break;
        }
      }
    }
    return rc;
  });
}

uint16_t SvLinkGetDeviceId(SvLinkPort* port, void* buffer, uint32_t size, uint32_t* length) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    SvLinkPort* p = known(port);
    return p ? p->GetDeviceId(buffer, size, length) : svlink::kInvalidArgument;
  });
}

uint16_t SvLinkDeviceReset(SvLinkPort* port) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    SvLinkPort* p = known(port);
    return p ? p->DeviceReset() : svlink::kInvalidArgument;
  });
}

uint16_t SvLinkServiceRequest(SvLinkPort* port, uint16_t service, uint16_t kind, uint16_t options, void* buffer,
                              uint32_t length, uint32_t reserved) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    SvLinkPort* p = known(port);
    return p ? p->ServiceRequest(service, kind, options, buffer, length, reserved) : svlink::kInvalidArgument;
  });
}

uint16_t SvLinkPRBRequest(SvLinkPort* port, PRB* prb, uint32_t reserved) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    SvLinkPort* p = known(port);
    return p ? p->PRBRequest(prb, reserved) : svlink::kInvalidArgument;
  });
}

uint16_t SvLinkRegisterEvent(SvLinkPort* port, void* event, uint16_t size, void* buffer, uint32_t reserved) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    SvLinkPort* p = known(port);
    return p ? p->RegisterEvent(event, size, buffer, reserved) : svlink::kInvalidArgument;
  });
}

uint16_t SvLinkUnregisterEvent(SvLinkPort* port) {
  return plat::guardExport(svlink::kFailed, svlink::kNoMemory, [&]() -> uint16_t {
    SvLinkPort* p = known(port);
    return p ? p->UnregisterEvent() : svlink::kInvalidArgument;
  });
}

}  // extern "C"

SV_EXPORT_ORDINALS(SV_ORDINAL(110, SvLinkInitialize), SV_ORDINAL(120, SvLinkShutdown), SV_ORDINAL(130, SvLinkOpenPort),
                   SV_ORDINAL(140, SvLinkClosePort), SV_ORDINAL(150, SvLinkGetDeviceId),
                   SV_ORDINAL(160, SvLinkDeviceReset), SV_ORDINAL(170, SvLinkServiceRequest),
                   SV_ORDINAL(180, SvLinkPRBRequest), SV_ORDINAL(190, SvLinkRegisterEvent),
                   SV_ORDINAL(200, SvLinkUnregisterEvent));
