// Handle-level exports: initialise, open, close, events, reset, last response and error, and
// the interface information.
#include <cstdlib>
#include <cstring>

#include "exec.h"
#include "handle.h"
#include "nexaproto.h"
#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/scope_exit.h"
#include "qbri.h"
#include "support.h"
#include "svbase_trace.h"

using namespace nexa;

extern "C" {

uint16_t NexaInitialize() {
  return plat::guardExport(result::kInternalFault, result::kOutOfMemory,
                           [&]() -> uint16_t { return SvLinkInitialize(); });
}

uint16_t NexaShutdown() {
  return plat::guardExport(result::kInternalFault, result::kOutOfMemory,
                           [&]() -> uint16_t { return SvLinkShutdown(); });
}

uint16_t NexaOpen(const char* portName, uint16_t* deviceType, char* modelName, NexaHandle** handleOut,
                  int32_t* created) {
  return svc::guarded([&]() -> uint16_t {
    if (!handleOut)
      return result::kInvalidParameter;
    const svc::DeviceRef device = svc::newDevice();
    if (!device)
      return result::kOutOfMemory;
    SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "QbriOpen.\n");
    if (SvLinkOpenPort(portName, 0, deviceType, modelName, &device->port, created) != 0)
      return result::kQbriError;
    // Memory running out for the handle drops the port again (the guard answers 4).
    auto closePort = plat::onScopeExit([&] { SvLinkClosePort(device->port); });
    NexaHandle* handle = svc::openHandle(device);
    closePort.release();
    SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "NexaOpen() succeeded.  Handle = 0x%lx.\n",
             reinterpret_cast<unsigned long>(handle));
    *handleOut = handle;
    return result::kSuccess;
  });
}

uint16_t NexaClose(NexaHandle* handle) {
  return svc::guarded([&]() -> uint16_t {
    const svc::DeviceRef device = svc::closeHandle(handle);
    if (!device)
      return result::kInvalidHandle;
    SvLinkClosePort(device->port);  // its result is not the caller's concern
    return result::kSuccess;
  });
}

uint16_t NexaRegisterEvent(NexaHandle* handle, void* event, uint32_t size, void* buffer, uint32_t reserved) {
  return svc::guarded([&]() -> uint16_t {
    const svc::DeviceRef device = svc::findDevice(handle);
    if (!device)
      return result::kInvalidHandle;
    return SvLinkRegisterEvent(device->port, event, static_cast<uint16_t>(size), buffer, reserved);
  });
}

uint16_t NexaUnregisterEvent(NexaHandle* handle) {
  return svc::guarded([&]() -> uint16_t {
    const svc::DeviceRef device = svc::findDevice(handle);
    if (!device)
      return result::kInvalidHandle;
    return SvLinkUnregisterEvent(device->port);
  });
}

uint16_t NexaResetDevice(NexaHandle* handle) {
  return svc::guarded([&]() -> uint16_t {
    const svc::DeviceRef device = svc::findDevice(handle);
    if (!device)
      return result::kInvalidHandle;
    QbriARB arb;
    QbriInitializeARB(&arb, sizeof arb, qbri::kFunctionReset, static_cast<uint8_t>(device->deviceNumber));
    QbriSubmitARB(device->port, &arb);
    return arb.error != qbri::kOk ? result::kQbriError : result::kSuccess;
  });
}

// Of the two 16-bit fields the handle keeps side by side (device number, always 0, and the
// last response word), the response word is the one worth handing back.
uint16_t NexaGetLastResponse(NexaHandle* handle) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t {
    const svc::DeviceRef device = svc::findDevice(handle);
    return device ? device->lastResponse : 0;
  });
}

void NexaGetLastError(NexaHandle* handle, uint8_t unitByte, uint8_t* key, uint8_t* asc, uint8_t* ascq) {
  plat::guardExportVoid([&] {
    const svc::DeviceRef device = svc::findDevice(handle);
    if (!device)
      return;
    const unsigned u = unitIndex(unitByte);
    if (key)
      *key = device->senseKey[u];
    if (asc)
      *asc = device->asc[u];
    if (ascq)
      *ascq = device->ascq[u];
  });
}

uint16_t NexaInterfaceInfo(NexaHandle* handle, NexaInterfaceRecord* info) {
  return svc::guarded([&]() -> uint16_t {
    const svc::DeviceRef device = svc::findDevice(handle);
    if (!device)
      return result::kInvalidHandle;
    if (!info)
      return result::kInvalidParameter;
    *info = NexaInterfaceRecord{};
    char bus[256];
    uint8_t rc =
        QbriQueryPhysicalInterface(device->port, static_cast<uint8_t>(device->deviceNumber), "Bus", bus, sizeof bus);
    if (rc != qbri::kOk) {
      SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1,
               "NexaInterfaceInfo:  QbriQueryPhysicalInterface (\"%s\") failed with 0x%lx.\n", "Bus",
               static_cast<unsigned long>(rc));
      return result::kQbriError;
    }
    struct Query {
      const char* name;
      uint32_t* out;
    };
    uint32_t defaultValue = 0;
    const char* busName = nullptr;
    if (plat::equalNoCase(bus, "USB")) {
      info->bus = 2;
      defaultValue = 4;
      busName = "USB";
    } else if (plat::equalNoCase(bus, "IEEE 1284")) {
      info->bus = 1;
      busName = "LPT";
    } else {
      SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "NexaInterfaceInfo:  No support for \"%s\" bus.\n", bus);
      return result::kNotImplemented;
    }
    const Query queries[] = {{busName, &info->busValue},
                             {"Hardware Port Capability", &info->hardwareCapability},
                             {"Effective Port Capability", &info->effectiveCapability}};
    for (const auto& q : queries) {
      char answer[128];
      rc = QbriQueryPhysicalInterface(device->port, static_cast<uint8_t>(device->deviceNumber), q.name, answer,
                                      sizeof answer);
      if (rc == qbri::kOk) {
        *q.out = static_cast<uint32_t>(std::strtoul(answer, nullptr, 10));
      } else {
        SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "  QbriQueryPhysicalInterface (\"%s\") failed with 0x%lx.\n", q.name,
                 static_cast<unsigned long>(rc));
        *q.out = defaultValue;
      }
    }
    return result::kSuccess;
  });
}

}  // extern "C"
