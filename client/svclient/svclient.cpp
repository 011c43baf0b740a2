// The exported functions: the initialisation count, the process's open-object list and the
// checks common to every call.
#include "svclient.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cm.h"
#include "plat/export_guard.h"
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

// A client object of one of the server's object kinds.
class ClientObject {
 public:
  ClientObject(uint16_t clientId, uint16_t objectType) : m_clientId(clientId), m_objectType(objectType) {}
  uint16_t clientId() const { return m_clientId; }
  uint32_t open(const char* name) { return win32FromStatus(m_cm.open(m_objectType, name)); }
  uint32_t close(bool serverAlive) { return win32FromStatus(m_cm.close(serverAlive)); }
  uint32_t get(uint16_t id, uint8_t type, uint16_t length, void* value) {
    if (length != 0 && !value)
      return kInvalidParameter;
    const SvsifAttrItem item{id, type, length, value};
    return win32FromStatus(m_cm.readAttributes(std::span(&item, 1)));
  }
  uint32_t set(uint16_t id, uint8_t type, uint16_t length, const void* value) {
    if (length != 0 && !value)
      return kInvalidParameter;
    const SvsifAttrItem item{id, type, length, const_cast<void*>(value)};
    return win32FromStatus(m_cm.writeAttributes(std::span(&item, 1)));
  }

 private:
  uint16_t m_clientId;
  uint16_t m_objectType;
  SvsifCM m_cm;
};

struct Entry {
  std::string name;
  uint16_t clientId = 0;
  std::unique_ptr<ClientObject> object;
};

struct ProcessState {
  uint16_t initCount = 0;
  std::vector<Entry> objects;
};
ProcessState& state() {
  static ProcessState s;
  return s;
}

// The server object type of a client id; 0 for ids without one.
uint16_t objectTypeOf(uint16_t clientId) {
  if (clientId == 1 || clientId == 2)
    return 2;
  return clientId >= 3 && clientId <= 8 ? clientId : 0;
}

ClientObject* find(SVSIF_HANDLE handle) {
  for (Entry& e : state().objects)
    if (e.object.get() == handle)
      return e.object.get();
  return nullptr;
}

// The common checks of the calls on a handle; 0 when the call may go on.
uint32_t checkHandle(SVSIF_HANDLE handle, ClientObject** object) {
  if (state().initCount == 0)
    return kAccessDenied;
  if (!handle)
    return kInvalidParameter;
  *object = find(handle);
  return *object ? 0 : kInvalidParameter;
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
    for (Entry& e : s.objects)
      e.object->close(true);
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
  const uint16_t type = objectTypeOf(clientId);
  if (type == 0)
    return kNotImplemented;  // the event objects read their mailslots; not offered here
  if (clientId == SVSIF_CLIENT_MNGMT &&
      std::any_of(s.objects.begin(), s.objects.end(), [](const Entry& e) { return e.clientId == SVSIF_CLIENT_MNGMT; }))
    return kAccessDenied;
  auto object = std::make_unique<ClientObject>(clientId, type);
  if (const uint32_t rc = object->open(name); rc != 0)
    return rc;
  *handle = object.get();
  s.objects.push_back(Entry{std::string(name, strnlen(name, svs::kMaxDeviceName)), clientId, std::move(object)});
  return 0;
}

uint32_t closeDevice(SVSIF_HANDLE handle) {
  ClientObject* object = nullptr;
  if (const uint32_t rc = checkHandle(handle, &object); rc != 0)
    return rc;
  const uint32_t rc = object->close(true);
  auto& list = state().objects;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return e.object.get() == object; }),
             list.end());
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
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "----> SvsifGetDeviceData(ENTER).\n");
  const uint32_t rc = plat::guardExport(kInternalError, kOutOfMemory, [&] {
    ClientObject* object = nullptr;
    if (const uint32_t check = checkHandle(handle, &object); check != 0)
      return check;
    return object->get(attributeId, valueType, length, value);
  });
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "<---- SvsifGetDeviceData(EXIT:result=%d).\n", static_cast<int>(rc));
  return rc;
}

extern "C" uint32_t SvsifSetDeviceData(SVSIF_HANDLE handle, uint16_t attributeId, uint8_t valueType, uint16_t length,
                                       const void* value) {
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "----> SvsifSetDeviceData(ENTER).\n");
  const uint32_t rc = plat::guardExport(kInternalError, kOutOfMemory, [&] {
    ClientObject* object = nullptr;
    if (const uint32_t check = checkHandle(handle, &object); check != 0)
      return check;
    return object->set(attributeId, valueType, length, value);
  });
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "<---- SvsifSetDeviceData(EXIT:result=%d).\n", static_cast<int>(rc));
  return rc;
}
