// The exported functions: the initialisation count, the process's open-object list and the
// checks common to every call.
#include "svclient.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cm.h"
#include "device.h"
#include "events.h"
#include "plat/export_guard.h"
#include "plat/module.h"
#include "service.h"
#include "svbase_trace.h"
#include "svs_protocol.h"
#include "svsession.h"

namespace svclient {

namespace {

constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kOutOfMemory = 14;
constexpr uint32_t kNotImplemented = 120;
constexpr uint32_t kInternalError = 1359;

struct Entry {
  std::string name;
  uint16_t clientId = 0;
  std::unique_ptr<SvsifDevice> object;
};

struct ProcessState {
  uint16_t initCount = 0;
  std::vector<Entry> objects;
};
ProcessState& state() {
  static ProcessState s;
  return s;
}

SvsifDevice* find(SVSIF_HANDLE handle) {
  for (Entry& e : state().objects)
    if (e.object.get() == handle)
      return e.object.get();
  return nullptr;
}

// The common checks of the calls on a handle; 0 when the call may go on. `checkServer` runs the
// liveness check after the handle's.
uint32_t checkHandle(SVSIF_HANDLE handle, SvsifDevice** object, bool checkServer = true) {
  if (state().initCount == 0)
    return kAccessDenied;
  if (!handle)
    return kInvalidParameter;
  *object = find(handle);
  if (!*object)
    return kInvalidParameter;
  return checkServer && !serverAlive() ? kAccessDenied : 0;
}

std::unique_ptr<SvsifDevice> createDevice(uint16_t clientId) {
  if (clientId == SVSIF_CLIENT_FAX_EVENT || clientId == SVSIF_CLIENT_SCAN_EVENT)
    return createEventDevice(clientId);
  return createServerDevice(clientId);
}

uint32_t initialize() {
  ProcessState& s = state();
  ++s.initCount;
  if (s.initCount == 1 && NetInitialize() != 0) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    NetInitialize(ERROR!).\n");
    // A failed first initialisation leaves the library as it found it, so that a later call
    // initialises the session layer again instead of counting past it.
    --s.initCount;
    return kAccessDenied;
  }
  return 0;
}

uint32_t shutdown() {
  ProcessState& s = state();
  if (s.initCount == 0) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "SvsifShutdown(InitCount == ZERO!).\n");
    return kAccessDenied;
  }
  if (s.initCount == 1) {
    const bool alive = serverAlive();
    for (Entry& e : s.objects)
      e.object->CloseDevice(alive);
    s.objects.clear();
    s.initCount = 0;
    if (NetShutdown() != 0) {
      SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    NetShutdown(ERROR!).\n");
      return kAccessDenied;
    }
    return 0;
  }
  --s.initCount;
  return 0;
}

uint32_t openDevice(uint16_t clientId, const char* name, SVSIF_HANDLE* handle) {
  ProcessState& s = state();
  if (s.initCount == 0)
    return kAccessDenied;
  if (!name || !handle)
    return kInvalidParameter;
  *handle = nullptr;
  if (clientId < 1 || clientId > 10)
    return kInvalidParameter;
  if (clientId == SVSIF_CLIENT_MNGMT &&
      std::any_of(s.objects.begin(), s.objects.end(), [](const Entry& e) { return e.clientId == SVSIF_CLIENT_MNGMT; }))
    return kAccessDenied;
  std::unique_ptr<SvsifDevice> object = createDevice(clientId);
  if (!object)
    return kOutOfMemory;
  if (const uint32_t rc = object->OpenDevice(name); rc != 0)
    return rc;
  *handle = object.get();
  s.objects.push_back(Entry{std::string(name, strnlen(name, svs::kMaxDeviceName)), clientId, std::move(object)});
  return 0;
}

uint32_t closeDevice(SVSIF_HANDLE handle) {
  SvsifDevice* object = nullptr;
  if (const uint32_t rc = checkHandle(handle, &object, false); rc != 0)
    return rc;
  const uint32_t rc = object->CloseDevice(serverAlive());
  auto& list = state().objects;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return e.object.get() == object; }),
             list.end());
  return rc;
}

// Runs an operation on a listed object after the common checks, between the entry and exit
// traces.
template <class Op>
uint32_t onObject(const char* function, SVSIF_HANDLE handle, bool checkServer, Op op) {
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "----> %s(ENTER).\n", function);
  bool ran = false;
  const uint32_t rc = plat::guardExport(kInternalError, kOutOfMemory, [&] {
    SvsifDevice* object = nullptr;
    if (const uint32_t check = checkHandle(handle, &object, checkServer); check != 0)
      return check;
    ran = true;
    return op(*object);
  });
  if (ran)
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "<---- %s(EXIT:result=%d).\n", function, static_cast<int>(rc));
  return rc;
}

}  // namespace

}  // namespace svclient

using namespace svclient;

extern "C" uint32_t SvsifInitialize(void) {
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "----> SvsifInitialize(ENTER).\n");
  const uint32_t rc = plat::guardExport(kInternalError, kOutOfMemory, [] { return initialize(); });
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "<---- SvsifInitialize(EXIT:result=%d).\n", static_cast<int>(rc));
  return rc;
}

extern "C" uint32_t SvsifShutdown(void) {
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "----> SvsifShutdown(ENTER).\n");
  const uint32_t rc = plat::guardExport(kInternalError, kOutOfMemory, [] { return shutdown(); });
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "<---- SvsifShutdown(EXIT:result=%d).\n", static_cast<int>(rc));
  return rc;
}

extern "C" uint32_t SvsifOpenDevice(uint16_t clientId, const char* deviceName, SVSIF_HANDLE* handle) {
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, ">>>>> SvsifOpenDevice(ENTER).\n");
  const uint32_t rc =
      plat::guardExport(kInternalError, kOutOfMemory, [&] { return openDevice(clientId, deviceName, handle); });
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "<<<<< SvsifOpenDevice(EXIT:result=%d).\n", static_cast<int>(rc));
  return rc;
}

extern "C" uint32_t SvsifCloseDevice(SVSIF_HANDLE handle) {
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, ">>>>> SvsifCloseDevice(ENTER).\n");
  const uint32_t rc = plat::guardExport(kInternalError, kOutOfMemory, [&] { return closeDevice(handle); });
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "<<<<< SvsifCloseDevice(EXIT:result=%d).\n", static_cast<int>(rc));
  return rc;
}

extern "C" uint32_t SvsifGetDeviceData(SVSIF_HANDLE handle, uint16_t attributeId, uint8_t valueType, uint16_t length,
                                       void* value) {
  return onObject("SvsifGetDeviceData", handle, true,
                  [&](SvsifDevice& o) { return o.GetDeviceData(attributeId, valueType, length, value); });
}

extern "C" uint32_t SvsifSetDeviceData(SVSIF_HANDLE handle, uint16_t attributeId, uint8_t valueType, uint16_t length,
                                       const void* value) {
  return onObject("SvsifSetDeviceData", handle, true,
                  [&](SvsifDevice& o) { return o.SetDeviceData(attributeId, valueType, length, value); });
}

extern "C" uint32_t SvsifUpLoadDevice(SVSIF_HANDLE handle, uint32_t option) {
  return onObject("SvsifUpLoadDevice", handle, true, [&](SvsifDevice& o) { return o.UpLoadDevice(option); });
}

extern "C" uint32_t SvsifDownLoadDevice(SVSIF_HANDLE handle, uint32_t option) {
  return onObject("SvsifDownLoadDevice", handle, true, [&](SvsifDevice& o) { return o.DownLoadDevice(option); });
}

extern "C" uint32_t SvsifJobStart(SVSIF_HANDLE handle, void* jobParameters, SvsifJobStatus* status) {
  return onObject("SvsifJobStart", handle, true, [&](SvsifDevice& o) { return o.JobStart(jobParameters, status); });
}

extern "C" uint32_t SvsifJobEnd(SVSIF_HANDLE handle) {
  return onObject("SvsifJobEnd", handle, true, [&](SvsifDevice& o) { return o.JobEnd(); });
}

extern "C" uint32_t SvsifJobWrite(SVSIF_HANDLE handle, const void* data, uint32_t length, uint32_t* taken,
                                  uint16_t dataFlag) {
  return onObject("SvsifJobWrite", handle, true,
                  [&](SvsifDevice& o) { return o.JobWrite(data, length, taken, dataFlag); });
}

extern "C" uint32_t SvsifJobRead(SVSIF_HANDLE handle, void* buffer, uint32_t size, uint32_t* read, uint16_t* dataFlag) {
  return onObject("SvsifJobRead", handle, true,
                  [&](SvsifDevice& o) { return o.JobRead(buffer, size, read, dataFlag); });
}

extern "C" uint32_t SvsifJobAbort(SVSIF_HANDLE handle) {
  return onObject("SvsifJobAbort", handle, true, [&](SvsifDevice& o) { return o.JobAbort(); });
}

extern "C" uint32_t SvsifGetJobStatus(SVSIF_HANDLE handle, SvsifJobStatus* status) {
  return onObject("SvsifGetJobStatus", handle, true, [&](SvsifDevice& o) { return o.GetJobStatus(status); });
}

extern "C" uint32_t SvsifRegisterEventMsg(SVSIF_HANDLE handle, uint32_t window, uint32_t message) {
  return onObject("SvsifRegisterEventMsg", handle, false,
                  [&](SvsifDevice& o) { return o.RegisterEventMsg(window, message); });
}

extern "C" uint32_t SvsifUnregisterEvent(SVSIF_HANDLE handle) {
  return onObject("SvsifUnregisterEvent", handle, false, [&](SvsifDevice& o) { return o.UnregisterEvent(); });
}

extern "C" uint32_t SvsifGetFaxLogInfo(SVSIF_HANDLE handle, uint16_t* count, void* records) {
  return onObject("SvsifGetFaxLogInfo", handle, true, [&](SvsifDevice& o) { return o.GetFaxLogInfo(count, records); });
}

SV_EXPORT_ORDINALS(SV_ORDINAL(110, SvsifInitialize), SV_ORDINAL(120, SvsifShutdown), SV_ORDINAL(130, SvsifOpenDevice),
                   SV_ORDINAL(140, SvsifCloseDevice), SV_ORDINAL(150, SvsifGetDeviceData),
                   SV_ORDINAL(160, SvsifSetDeviceData), SV_ORDINAL(170, SvsifUpLoadDevice),
                   SV_ORDINAL(180, SvsifDownLoadDevice), SV_ORDINAL(190, SvsifJobStart), SV_ORDINAL(200, SvsifJobEnd),
                   SV_ORDINAL(210, SvsifJobWrite), SV_ORDINAL(220, SvsifJobRead), SV_ORDINAL(230, SvsifJobAbort),
                   SV_ORDINAL(240, SvsifGetJobStatus), SV_ORDINAL(250, SvsifRegisterEventMsg),
                   SV_ORDINAL(260, SvsifUnregisterEvent), SV_ORDINAL(270, SvsifGetFaxLogInfo));
