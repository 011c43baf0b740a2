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
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "service.h"
#include "svbase.h"
#include "svbase_trace.h"
#include "svs_protocol.h"
#include "svsession.h"

namespace svclient {

namespace {

constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kOutOfMemory = 14;
constexpr uint32_t kInternalError = 1359;

struct Entry {
  std::string name;
  uint16_t clientId = 0;
  std::unique_ptr<SvsifDevice> object;
};

struct ProcessState {
  uint16_t initCount = 0;
  bool nt = false;                // the platform flag, read at every initialisation
  bool settingsTransfer = false;  // set while an upload or download runs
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

constexpr char kMutexName[] = "Svclient";
constexpr uint32_t kMutexWaitMs = 2500;

// The machine-wide mutex around initialisation and shutdown, held for the object's life. A
// mutex that cannot be made, or a wait that times out, lets the call go on unserialised.
class InitLock {
 public:
  InitLock() {
    m_mutex = plat::openMutex(kMutexName);
    if (!m_mutex)
      m_mutex = plat::createMutex(plat::InitialOwner::No, kMutexName);
    if (!m_mutex) {
      SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    CreateMutex(Svclient).Error=%d\n", static_cast<int>(plat::lastError()));
      return;
    }
    const uint32_t waited = plat::waitForSingleObject(m_mutex, kMutexWaitMs);
    m_owned = waited == plat::wait::kObject0 || waited == plat::wait::kAbandoned0;
  }
  ~InitLock() {
    if (m_owned)
      plat::releaseMutex(m_mutex);
  }
  InitLock(const InitLock&) = delete;
  InitLock& operator=(const InitLock&) = delete;

 private:
  plat::Handle m_mutex;
  bool m_owned = false;
};

// The trace name of the process, from its command line; null for a process without one.
const char* traceNameOf(const std::string& commandLine) {
  static constexpr std::pair<const char*, const char*> kNames[] = {
      {"spoolsv", "spoolsv"},     {"spool32", "spool32"},   {"svfaxroute", "svfaxroute"}, {"SvScanBar", "SvScanBar"},
      {"svscanbar", "svscanbar"}, {"Explorer", "Explorer"}, {"svstatus", "Monitor"}};
  for (const auto& [match, name] : kNames)
    if (commandLine.find(match) != std::string::npos)
      return name;
  return nullptr;
}

uint32_t initialize() {
  InitLock lock;
  ProcessState& s = state();
  s.nt = plat::Machine::current().windowsVersion().isNT();
  // A failed initialisation counts nothing, so that a later one starts the session layer
  // instead of counting past it.
  if (!ensureServerRuns())
    return kAccessDenied;
  if (s.initCount == 0) {
    if (NetInitialize() != 0) {
      SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    NetInitialize(ERROR!).\n");
      return kAccessDenied;
    }
    if (const char* name = traceNameOf(plat::GetCommandLine()))
      SvBaseDebugInitialize(SVBASE_TRACE_SVCLIENT, name);
  }
  ++s.initCount;
  return 0;
}

uint32_t shutdown() {
  ProcessState& s = state();
  if (s.initCount == 0) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "SvsifShutdown(InitCount == ZERO!).\n");
    return kAccessDenied;
  }
  InitLock lock;
  if (s.initCount == 1) {
    const bool alive = serverAlive();
    for (Entry& e : s.objects)
      (void)e.object->CloseDevice(alive);  // the shutdown closes every object whatever it answers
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

// The server's liveness, checked up to ten times a second apart.
bool awaitServer() {
  for (int check = 0; check < 10; ++check) {
    if (serverAlive())
      return true;
    plat::Clock::instance().sleep(1000);
  }
  return false;
}

uint32_t openDevice(uint16_t clientId, const char* name, SVSIF_HANDLE* handle) {
  ProcessState& s = state();
  if (s.initCount == 0)
    return kAccessDenied;
  if (!name || !handle)
    return kInvalidParameter;
  *handle = nullptr;
  if (clientId == SVSIF_CLIENT_FAX_TX || clientId == SVSIF_CLIENT_FAX_RX || clientId == SVSIF_CLIENT_FAX_LOG)
    awaitServer();
  if (clientId < 1 || clientId > 10)
    return kInvalidParameter;
  if (clientId == SVSIF_CLIENT_MNGMT &&
      (s.settingsTransfer || std::any_of(s.objects.begin(), s.objects.end(),
                                         [](const Entry& e) { return e.clientId == SVSIF_CLIENT_MNGMT; })))
    return kAccessDenied;
  std::unique_ptr<SvsifDevice> object = createDevice(clientId);
  if (!object)
    return kOutOfMemory;
  if (clientId == SVSIF_CLIENT_FAX_LOG && !serverAlive())
    return kAccessDenied;
  if (Status rc = object->OpenDevice(name); !rc)
    return rc.error();
  *handle = object.get();
  s.objects.push_back(Entry{std::string(name, strnlen(name, svs::kMaxDeviceName)), clientId, std::move(object)});
  return 0;
}

uint32_t closeDevice(SVSIF_HANDLE handle) {
  SvsifDevice* object = nullptr;
  if (const uint32_t rc = checkHandle(handle, &object, false); rc != 0)
    return rc;
  Status rc = object->CloseDevice(serverAlive());
  auto& list = state().objects;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return e.object.get() == object; }),
             list.end());
  return rc.error();
}

uint16_t clientIdOf(const SvsifDevice* object) {
  for (const Entry& e : state().objects)
    if (e.object.get() == object)
      return e.clientId;
  return 0;
}

// Set for the duration of a settings transfer, cleared on every return.
class TransferMark {
 public:
  TransferMark() { state().settingsTransfer = true; }
  ~TransferMark() { state().settingsTransfer = false; }
  TransferMark(const TransferMark&) = delete;
  TransferMark& operator=(const TransferMark&) = delete;
};

// After a fax receive object's job start: waits until the server has begun the job, then
// fills the caller's block with the page's resolution, data format and fixed pages
// (SvsifFaxRxJobInfo, three u32).
uint32_t faxReceiveJobInfo(SvsifDevice& object, void* block, SvsifJobStatus* status, uint32_t startResult) {
  // A job that did not start never changes its status: waiting for it would never end.
  if (startResult != 0 || !block || !status)
    return startResult;
  for (;;) {
    if (!object.GetJobStatus(status))
      return kInvalidParameter;
    if (status->status != 0 || status->error != 0)
      break;
    plat::Clock::instance().sleep(3000);
  }
  auto* info = static_cast<uint8_t*>(block);
  static constexpr uint16_t kInfoAttributes[] = {100, 103, 1327};
  for (size_t i = 0; i < std::size(kInfoAttributes); ++i)
    (void)object.GetDeviceData(kInfoAttributes[i], 3, 4, info + 4 * i);  // a value not read stays as it was
  return startResult;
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
    // The one map of the library's steps: a step's Win32 error (0 for success) is the export's.
    return win32Of(op(*object));
  });
  if (ran)
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "<---- %s(EXIT:result=%d).\n", function, static_cast<int>(rc));
  return rc;
}

}  // namespace

}  // namespace svclient

using namespace svclient;

// The data exports. The login variables were meant for a section shared by every process that
// loads the library; since nothing ever writes them (they keep their initial zeros), each
// process keeps its own copy, laid out in the order of that section.
namespace {

struct LoginSection {
  uint32_t bInitialized;
  uint32_t bLoginInProgress;
  uint32_t bLoggedIn;
  char szServerName[64];
  char szUserName[64];
  uint16_t semHandleCnt;
  uint16_t padding;
  uint32_t bLock;
};
static_assert(sizeof(LoginSection) == 148);
LoginSection g_login{};

}  // namespace

// A critical-section record of the process (the size of the platform's record).
extern "C" {
uint8_t dseg_CriticalHandle[24] = {};
}
uint16_t& dseg_SemHandleCnt = g_login.semHandleCnt;
uint32_t& dseg_bInitialized = g_login.bInitialized;
uint32_t& dseg_bLock = g_login.bLock;
uint32_t& dseg_bLoggedIn = g_login.bLoggedIn;
uint32_t& dseg_bLogin_InProgress = g_login.bLoginInProgress;
char (&dseg_szServerName)[64] = g_login.szServerName;
char (&dseg_szUserName)[64] = g_login.szUserName;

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
  TransferMark mark;
  return onObject("SvsifUpLoadDevice", handle, true, [&](SvsifDevice& o) { return o.UpLoadDevice(option); });
}

extern "C" uint32_t SvsifDownLoadDevice(SVSIF_HANDLE handle, uint32_t option) {
  TransferMark mark;
  return onObject("SvsifDownLoadDevice", handle, true, [&](SvsifDevice& o) { return o.DownLoadDevice(option); });
}

extern "C" uint32_t SvsifJobStart(SVSIF_HANDLE handle, void* jobParameters, SvsifJobStatus* status) {
  return onObject("SvsifJobStart", handle, true, [&](SvsifDevice& o) {
    const uint32_t rc = o.JobStart(jobParameters, status).error();
    if (clientIdOf(&o) != SVSIF_CLIENT_FAX_RX)
      return rc;
    return faxReceiveJobInfo(o, jobParameters, status, rc);
  });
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
