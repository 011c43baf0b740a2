// The object manager: the exports over the open-object list, the device-manager thread with its
// "SpecialWndClass" window (device passes, devices gone, power and end-of-session answers),
// "ServiceStatus" and the service mailslot with its reader.
#include "manager.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "objects.h"
#include "plat/ascii.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/mailslot.h"
#include "plat/module.h"
#include "plat/process_state.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "registered_devices.h"
#include "svbase_trace.h"

namespace svs {

namespace {

constexpr char kCommonKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kWindowName[] = "SpecialWnd";
constexpr uint32_t kStopWaitMs = 5000;

// An open object. Requests hold `inUse` shared while they run; the close holds it alone, after
// the entry has left the list, so that no request runs on an object being closed.
struct OpenEntry {
  std::string deviceName;
  uint16_t type = 0;
  uint16_t deviceType = 0;
  std::unique_ptr<SvsObject> object;
  std::shared_mutex inUse;
};

struct ConnectedDevice {
  std::string modelName;
  uint16_t deviceType = 0;
  std::unique_ptr<SvsObject> connection;
};

struct ManagerState {
  // The open-object list and its lock; the handle is the object's address.
  std::mutex objectsLock;
  std::unordered_map<const SvsObject*, std::shared_ptr<OpenEntry>> objects;
  // Held shared by every open and alone by the stop: an open that ends once the stop has
  // closed the list would leave an object over the device API that the stop ends.
  std::shared_mutex opening;

  // SvsInitialize and SvsShutdown, one at a time.
  std::mutex lifecycleLock;
  int useCount = 0;
  bool running = false;

  // The device-manager thread and what it alone changes (the stop reads the device list after
  // the thread has ended; devicesLock lets others look at it).
  std::atomic<bool> stop{false};
  bool firstPass = false;
  std::mutex devicesLock;
  std::vector<ConnectedDevice> devices;
  std::atomic<unsigned> passes{0};
  plat::Handle enableDone;
  std::thread managerThread;
  std::atomic<plat::HWND> window{0};
  std::atomic<bool> timerSet{false};

  // The service mailslot and its reader.
  std::mutex mailslotLock;
  plat::Handle slot;
  std::thread reader;
  std::atomic<bool> readerStop{false};
};

// Never destroyed: a process that ends without SvsShutdown leaves its threads running to the end
// of the process, and they use the state until then.
ManagerState& state() { return plat::processState<ManagerState>(); }

unsigned handleText(const void* object) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object)); }

// ---------------------------------------------------------------------------------------------
// "ServiceStatus".

void writeServiceStatus(uint32_t value) {
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kCommonKey, plat::access::kKeyAllAccess) != 0) {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WriteRegServiceStatus..ERROR.\n");
    return;
  }
  if (value == 1 && key.readDword("ServiceStatus").value_or(0) != 0)
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WriteRegServiceStatus..KEY_SERVICESTATUS InValid Value!=0.\n");
  if (key.writeDword("ServiceStatus", value) != 0)
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WriteRegServiceStatus..ERROR.\n");
}

// ---------------------------------------------------------------------------------------------
// The service mailslot: its existence is the message; what clients write is read and dropped.

// The reader thread's word that it runs.
struct ReaderStart {
  std::mutex lock;
  std::condition_variable wake;
  bool running = false;
};

void readServiceMailslot(ReaderStart& started) {
  ManagerState& s = state();
  {
    std::lock_guard l(started.lock);
    started.running = true;
    started.wake.notify_all();
  }
  while (!s.readerStop) {
    plat::MailslotInfo info;
    if (!plat::getMailslotInfo(s.slot, &info)) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "Svobjects..GetMailslotInfo(Error=%d).\n", int(plat::lastError()));
      continue;
    }
    uint8_t message[4];
    uint32_t read = 0;
    (void)plat::readMailslot(s.slot, message, &read);  // the content means nothing
  }
}

void createMailslotService() {
  ManagerState& s = state();
  std::lock_guard guard(s.mailslotLock);
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "Svobjects...CreateMailslotService(ENTER)..\n");
  if (s.slot) {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1,
             "Svobjects...CreateMailslotService(g_SlotHandle != INVALID_HANDLE_VALUE).return.\n");
    return;
  }
  // The service and the administrators own it; every user's process may ask whether it exists.
  const plat::AccessList writers{{plat::kTrusteeSystem, plat::access::kGenericAll},
                                 {plat::kTrusteeAdministrators, plat::access::kGenericAll},
                                 {plat::kTrusteeAuthenticatedUsers, plat::kMailslotWriteData}};
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "Svobjects...CreateMailSlot(Name=%s, sa=%x)..\n", kServiceMailslot,
           handleText(&writers));
  s.slot = plat::createMailslot(kServiceMailslot, 4, plat::kMailslotWaitForever, writers);
  if (!s.slot) {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "Svobjects..CreateMailslot(%d) failed!.\n", int(plat::lastError()));
    return;
  }
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "Svobjects...MailSlotHandle=%d..\n", int(handleText(s.slot.get()) & 0x7FFFFFFF));
  s.readerStop = false;
  // Shared with the thread: a start that comes after the wait gave up still finds it.
  auto started = std::make_shared<ReaderStart>();
  try {
    s.reader = std::thread([started] { readServiceMailslot(*started); });
  } catch (const std::system_error&) {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "Svobjects..ThreadCreate failed!.\n");
    s.slot.close();
    return;
  }
  // The reader's start is awaited for a while only: the service goes on without it either way.
  std::unique_lock l(started->lock);
  (void)plat::Clock::instance().waitFor(started->wake, l, kStopWaitMs, [&] { return started->running; });
}

void deleteMailslotService() {
  ManagerState& s = state();
  std::lock_guard guard(s.mailslotLock);
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "Svobjects::DeleteMailslotService(ENTER).\n");
  if (s.slot) {
    s.readerStop = true;
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvObjects...CreateFile(Name=%s)..\n", kServiceMailslot);
    bool woken = false;
    if (plat::Handle writer = plat::openMailslot(kServiceMailslot); !writer) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvObjects...CreateFile(Error=%d)...ERROR.\n", int(plat::lastError()));
    } else {
      const uint8_t one[4] = {1, 0, 0, 0};
      woken = plat::writeMailslot(writer, one);
      if (!woken)
        SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvObjects...WriteFile(Error=%d)...ERROR.\n", int(plat::lastError()));
    }
    // Without the wake-up message the reader's wait is ended by a read time-out of 0, so that
    // the reader always ends before its mailslot goes.
    if (!woken)
      (void)plat::setMailslotInfo(s.slot, 0);
    if (s.reader.joinable())
      s.reader.join();
    s.slot.close();
  }
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvObjects::DeleteMailslotService(EXIT).\n");
}

// ---------------------------------------------------------------------------------------------
// The open-object list.

std::shared_ptr<OpenEntry> findEntry(const SvsObject* object) {
  ManagerState& s = state();
  std::lock_guard guard(s.objectsLock);
  auto it = s.objects.find(object);
  return it == s.objects.end() ? nullptr : it->second;
}

std::shared_ptr<OpenEntry> takeEntry(const SvsObject* object) {
  ManagerState& s = state();
  std::lock_guard guard(s.objectsLock);
  auto it = s.objects.find(object);
  if (it == s.objects.end())
    return nullptr;
  std::shared_ptr<OpenEntry> entry = std::move(it->second);
  s.objects.erase(it);
  return entry;
}

// Closes an object that has left the list, once the requests running on it have ended.
void closeEntry(OpenEntry& entry, uint16_t closeFlag) {
  std::unique_lock alone(entry.inUse);
  if (!entry.object)
    return;
  (void)entry.object->CloseObject(closeFlag);  // the close's own status is not the caller's
  entry.object.reset();
}

void closeOpenObjects() {
  ManagerState& s = state();
  std::unordered_map<const SvsObject*, std::shared_ptr<OpenEntry>> all;
  {
    std::lock_guard guard(s.objectsLock);
    all.swap(s.objects);
  }
  for (auto& [object, entry] : all)
    closeEntry(*entry, 0);
}

void closeDevices(uint16_t closeFlag) {
  ManagerState& s = state();
  std::vector<ConnectedDevice> devices;
  {
    std::lock_guard guard(s.devicesLock);
    devices.swap(s.devices);
  }
  for (ConnectedDevice& d : devices)
    (void)d.connection->CloseObject(closeFlag);
}

bool jobsOpen() {
  ManagerState& s = state();
  std::lock_guard guard(s.objectsLock);
  for (const auto& [object, entry] : s.objects)
    if (entry->object && entry->object->jobOpen())
      return true;
  return false;
}

// Runs an operation on an object of the list; 4 for an object that is not there.
template <class Op>
uint16_t withObject(SvsObject* object, const char* function, Op op) {
  return plat::guardExport(MFDERR_INTERNAL_FAULT, MFDERR_OUT_OF_MEMORY, [&]() -> uint16_t {
    if (std::shared_ptr<OpenEntry> entry = findEntry(object)) {
      std::shared_lock use(entry->inUse);
      if (entry->object)
        return exportStatus(op(*entry->object));
    }
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "%s:ERROR_INVALID_HANDLE. Handle=%x\n", function, handleText(object));
    return MFDERR_INVALID_HANDLE;
  });
}

// ---------------------------------------------------------------------------------------------
// The device-manager thread.

void setDeviceTimer() {
  ManagerState& s = state();
  if (!s.timerSet.exchange(true))
    (void)plat::SetTimer(s.window, kDeviceTimerId, kDevicePassMs, nullptr);
}

void killDeviceTimer() {
  ManagerState& s = state();
  if (s.timerSet.exchange(false))
    (void)plat::KillTimer(s.window, kDeviceTimerId);
}

// SvsEnableDevice: connects every registered device not yet connected.
void enableDevices() {
  ManagerState& s = state();
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsEnableDevice..ENTRY.\n");
  ++s.passes;
  std::vector<RegisteredDevice> registered;
  size_t pending = 0;
  if (!readRegisteredDevices(registered)) {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsDeviceDiscover..ERROR.\n");
  } else {
    pending = registered.size();
    for (const RegisteredDevice& r : registered) {
      if (s.stop)
        break;
      if (r.modelName.empty() || r.portName.empty())
        continue;
      if (!s.firstPass) {
        writePoolStatus(r.deviceKey, 0);
        s.firstPass = true;
      } else if (r.poolStatus >= 3) {
        continue;
      }
      bool known = false;
      {
        std::lock_guard guard(s.devicesLock);
        for (const ConnectedDevice& d : s.devices)
          known = known || plat::equalNoCase(d.modelName, r.modelName);
      }
      if (known) {
        SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "FindPortFromTableStr() TRUE.\n");
        --pending;
        continue;
      }
      std::unique_ptr<SvsObject> connection = makeSpecialObject();
      uint16_t deviceType = modelCode(r.deviceKey);
      if (connection->OpenObject(SVS_OBJ_SPECIAL, r.modelName.c_str(), &deviceType)) {
        std::lock_guard guard(s.devicesLock);
        s.devices.push_back({r.modelName, deviceType, std::move(connection)});
        --pending;
      } else if (plat::startsWithNoCase(r.portName, "LPT")) {
        writePoolStatus(r.deviceKey, 1);
      }
    }
  }
  if (pending > 0 && !s.stop)
    setDeviceTimer();
  else
    killDeviceTimer();
  (void)plat::setEvent(s.enableDone);
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsEnableDevice..EXIT.\n");
}

// SvsDisableDevice: message 1153 for the job of a device connection whose device is gone.
plat::LRESULT disableDevice(plat::LPARAM job) {
  ManagerState& s = state();
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsDisableDevice..ENTRY.\n");
  std::unique_ptr<SvsObject> gone;
  {
    std::lock_guard guard(s.devicesLock);
    for (auto it = s.devices.begin(); it != s.devices.end(); ++it) {
      if (reinterpret_cast<plat::LPARAM>(it->connection->job()) == job) {
        gone = std::move(it->connection);
        s.devices.erase(it);
        break;
      }
    }
  }
  if (gone) {
    (void)gone->CloseObject(0);
    s.firstPass = false;
    setDeviceTimer();
  }
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsDisableDevice..EXIT.\n");
  return 1;
}

// Before a suspend: every object and every device connection goes.
void closeEverything() {
  closeOpenObjects();
  closeDevices(0);
  state().firstPass = false;
}

plat::LRESULT onPower(plat::HWND hwnd, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (wParam) {
    case plat::pwr::kSuspendRequest:
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WM_POWER--PWR_SUSPENDREQUEST.\n");
      if (jobsOpen())
        return -1;
      break;
    case plat::pwr::kSuspendResume:
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WM_POWER--PWR_SUSPENDRESUME.\n");
      closeEverything();
      break;
    case plat::pwr::kCriticalResume:
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WM_POWER--PWR_CRITICALRESUME.\n");
      break;
    default:
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WM_POWER--?????????[%d).\n", int(wParam));
      break;
  }
  return plat::DefWindowProc(hwnd, plat::wm::kPower, wParam, lParam);
}

plat::LRESULT onPowerBroadcast(plat::HWND hwnd, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (wParam) {
    case plat::pbt::kApmQuerySuspend:
    case plat::pbt::kApmQueryStandby:
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WM_POWERBROADCAST--PBT_APMQUERYSUSPEND or PBT_APMQUERYSTANDBY.\n");
      if (jobsOpen())
        return plat::pbt::kBroadcastQueryDeny;
      writeServiceStatus(0);
      deleteMailslotService();
      break;
    case plat::pbt::kApmQuerySuspendFailed:
    case plat::pbt::kApmQueryStandbyFailed:
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1,
               "WM_POWERBROADCAST--PBT_APMQUERYSUSPENDFAILED or PBT_APMQUERYSTANDBYFAILED.\n");
      createMailslotService();
      writeServiceStatus(1);
      break;
    case plat::pbt::kApmSuspend:
    case plat::pbt::kApmStandby:
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WM_POWERBROADCAST--PBT_APMSUSPEND or PBT_APMSTANDBY.\n");
      closeEverything();
      break;
    case plat::pbt::kApmResumeCritical:
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WM_POWERBROADCAST--PBT_APMRESUMECRITICAL.\n");
      break;
    case plat::pbt::kApmResumeSuspend:
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WM_POWERBROADCAST--PBT_APMRESUMESUSPEND.\n");
      if (!state().timerSet)
        SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SetTimer(SVS_DEVICE_OPEN).\n");
      setDeviceTimer();
      createMailslotService();
      writeServiceStatus(1);
      break;
    default:
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WM_POWERBROADCAST--?????????[%d).\n", int(wParam));
      break;
  }
  return plat::DefWindowProc(hwnd, plat::wm::kPowerBroadcast, wParam, lParam);
}

plat::LRESULT specialWindowProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  ManagerState& s = state();
  if (s.stop && msg != plat::wm::kDestroy)
    return 0;
  switch (msg) {
    case plat::wm::kCreate:
    case plat::wm::kNcCreate:
      return 1;
    case plat::wm::kDestroy:
      plat::PostQuitMessage(0);
      return 1;
    case plat::wm::kQueryEndSession:
      if (jobsOpen()) {
        SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WM_QUERYENDSESSION(FALSE).\n");
        return 0;
      }
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "WM_QUERYENDSESSION(TRUE).\n");
      return 1;
    case plat::wm::kPower:
      return onPower(hwnd, wParam, lParam);
    case plat::wm::kTimer:
      if (wParam == kDeviceTimerId) {
        killDeviceTimer();
        enableDevices();
      }
      return 1;
    case plat::wm::kPowerBroadcast:
      return onPowerBroadcast(hwnd, wParam, lParam);
    case kMfdDeviceGoneMessage:
      return disableDevice(lParam);
    default:
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void runDeviceManager() {
  ManagerState& s = state();
  plat::WndClass wc;
  wc.style = plat::kCsHRedraw | plat::kCsVRedraw;
  wc.proc = specialWindowProc;
  wc.className = kMfdSpecialWndClass;
  plat::HWND hwnd = 0;
  if (!plat::RegisterClass(wc)) {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "RegisterClass failed!.\n");
  } else {
    hwnd = plat::CreateWindowEx(0, kMfdSpecialWndClass, kWindowName, plat::kWsOverlapped, 0, 0, 0, 0, 0, 0, nullptr,
                                nullptr);
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "CreateWindow g_hWnd=%x.\n", unsigned(hwnd));
  }
  s.window = hwnd;
  enableDevices();
  writeServiceStatus(1);
  // Without a window nothing can reach this thread; a stop that came during the pass has seen
  // the window (or its absence) and ends the thread here.
  if (hwnd && !s.stop) {
    plat::MSG msg;
    while (plat::GetMessage(&msg, 0, 0, 0) > 0)
      (void)plat::DispatchMessage(&msg);
  }
  if (hwnd)
    (void)plat::DestroyWindow(hwnd);
  s.timerSet = false;
  (void)plat::UnregisterClass(kMfdSpecialWndClass);
}

uint16_t initialize() {
  ManagerState& s = state();
  std::lock_guard guard(s.lifecycleLock);
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsInitialize(g_Initialize=%d).\n", s.useCount);
  if (!s.running) {
    writeServiceStatus(0);
    (void)MfdInitialize();  // a device API that cannot start shows as devices that cannot be opened
    {
      std::lock_guard objects(s.objectsLock);
      s.objects.clear();
    }
    {
      std::lock_guard devices(s.devicesLock);
      s.devices.clear();
    }
    s.stop = false;
    s.firstPass = false;
    s.passes = 0;
    s.timerSet = false;
    s.enableDone = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
    try {
      s.managerThread = std::thread(runDeviceManager);
    } catch (const std::system_error&) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "ThreadCreate failed!.\n");
      (void)MfdShutdown();
      return MFDERR_INTERNAL_FAULT;
    }
    createMailslotService();
    s.running = true;
  }
  ++s.useCount;
  return MFD_OK;
}

uint16_t shutdown(uint16_t full) {
  ManagerState& s = state();
  std::lock_guard guard(s.lifecycleLock);
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsShutdown(g_Initialize=%d).\n", s.useCount);
  if (s.useCount == 0) {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsShutdown:ERROR_INVALID_CALLED.\n");
    return MFD_OK;
  }
  if (s.running) {
    writeServiceStatus(0);
    deleteMailslotService();
    s.stop = true;
    { std::unique_lock opensDone(s.opening); }  // the opens in flight end; later ones see the stop
    if (s.managerThread.joinable()) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsShutdown..WaitForSingleObject...\n");
      (void)plat::waitForSingleObject(s.enableDone, kStopWaitMs);
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsShutdown..WaitForSingleObject...Break.\n");
    }
    // The window's thread kills its timers with the window; the destroy message ends its loop,
    // and the thread is waited for so that the device list is the stop's alone from here on.
    if (const plat::HWND hwnd = s.window) {
      (void)plat::PostMessage(hwnd, plat::wm::kClose, 0, 0);
      (void)plat::PostMessage(hwnd, plat::wm::kDestroy, 0, 0);
    }
    if (s.managerThread.joinable())
      s.managerThread.join();
    // A failed suspend query that the window answered meanwhile may have brought it back.
    deleteMailslotService();
    s.window = 0;
    s.enableDone.close();
    closeOpenObjects();
    closeDevices(full);
    (void)MfdShutdown();
    s.firstPass = false;
    s.running = false;
  }
  --s.useCount;
  return MFD_OK;
}

Status openObject(uint16_t type, const char* name, SvsObject** object, uint16_t* deviceType) {
  if (type < SVS_OBJ_PRINT_1 || type > SVS_OBJ_FAX_LOG || !object)
    return fail(MFDERR_INVALID_PARAMETER);
  std::unique_ptr<SvsObject> created;
  switch (type) {
    case SVS_OBJ_PRINT_1:
    case SVS_OBJ_PRINT:
      created = makePrintObject();
      break;
    case SVS_OBJ_SCAN:
      created = makeScanObject();
      break;
    case SVS_OBJ_FAX_TX:
      created = makeFaxTxObject();
      break;
    case SVS_OBJ_FAX_RX:
      created = makeFaxRxObject();
      break;
    case SVS_OBJ_MNGMT:
      created = makeMngmtObject();
      break;
    case SVS_OBJ_MONITOR:
      created = makeMonitorObject();
      break;
    case SVS_OBJ_FAX_LOG:
      created = makeFaxLogObject();
      break;
  }
  if (!created)
    return fail(MFDERR_OUT_OF_MEMORY);
  ManagerState& s = state();
  std::shared_lock open(s.opening);
  if (s.stop)
    return fail(MFDERR_INTERNAL_FAULT);  // the server is stopping
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsOpenObject: Handle=%x\n", handleText(created.get()));
  uint16_t spareType = 0;
  uint16_t* typeOut = deviceType ? deviceType : &spareType;
  SV_TRY(created->OpenObject(type, name, typeOut));
  auto entry = std::make_shared<OpenEntry>();
  entry->deviceName = name ? std::string(name, strnlen(name, 128)) : std::string();
  entry->type = type;
  entry->deviceType = *typeOut;
  SvsObject* handle = created.get();
  entry->object = std::move(created);
  {
    std::lock_guard guard(s.objectsLock);
    s.objects.emplace(handle, std::move(entry));
  }
  *object = handle;
  return {};
}

}  // namespace

std::vector<std::string> connectedDevices() {
  ManagerState& s = state();
  std::lock_guard guard(s.devicesLock);
  std::vector<std::string> names;
  for (const ConnectedDevice& d : s.devices)
    names.push_back(d.modelName);
  return names;
}

unsigned devicePasses() { return state().passes; }

plat::HWND managerWindow() { return state().window; }

}  // namespace svs

extern "C" {

uint16_t SvsInitialize() {
  return plat::guardExport(MFDERR_INTERNAL_FAULT, MFDERR_OUT_OF_MEMORY, [] { return svs::initialize(); });
}

uint16_t SvsShutdown(uint16_t full) {
  return plat::guardExport(MFDERR_INTERNAL_FAULT, MFDERR_OUT_OF_MEMORY, [&] { return svs::shutdown(full); });
}

uint16_t SvsOpenObject(uint16_t type, const char* name, SvsObject** object, uint16_t* deviceType) {
  return plat::guardExport(MFDERR_INTERNAL_FAULT, MFDERR_OUT_OF_MEMORY,
                           [&] { return svs::exportStatus(svs::openObject(type, name, object, deviceType)); });
}

uint16_t SvsCloseObject(SvsObject* object) {
  return plat::guardExport(MFDERR_INTERNAL_FAULT, MFDERR_OUT_OF_MEMORY, [&]() -> uint16_t {
    std::shared_ptr<svs::OpenEntry> entry = svs::takeEntry(object);
    if (!entry) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsCloseObject:ERROR_INVALID_HANDLE. Handle=%x\n", svs::handleText(object));
      return MFDERR_INVALID_HANDLE;
    }
    svs::closeEntry(*entry, 0);
    return MFD_OK;
  });
}

uint16_t SvsWriteAttribute(SvsObject* object, uint16_t count, uint8_t* list) {
  return svs::withObject(object, "SvsWriteAttribute", [&](SvsObject& o) { return o.WriteAttribute(count, list); });
}

uint16_t SvsReadAttribute(SvsObject* object, uint16_t count, uint8_t* list) {
  return svs::withObject(object, "SvsReadAttribute", [&](SvsObject& o) { return o.ReadAttribute(count, list); });
}

uint16_t SvsQueryStatus(SvsObject* object, uint16_t* jobStatus, uint16_t* jobError) {
  return svs::withObject(object, "SvsQueryStatus", [&](SvsObject& o) { return o.QueryStatus(jobStatus, jobError); });
}

uint16_t SvsWriteData(SvsObject* object, uint16_t length, const uint8_t* data, uint16_t* result, uint32_t flag) {
  return svs::withObject(object, "SvsWriteData", [&](SvsObject& o) { return o.WriteData(length, data, result, flag); });
}

uint16_t SvsReadData(SvsObject* object, uint16_t maximum, uint8_t* buffer, uint16_t* length, uint16_t* flags) {
  return svs::withObject(object, "SvsReadData",
                         [&](SvsObject& o) { return o.ReadData(maximum, buffer, length, flags); });
}

uint16_t SvsAbortData(SvsObject* object) {
  return svs::withObject(object, "SvsAbortData", [&](SvsObject& o) { return o.AbortData(); });
}

uint16_t SvsEventFunc(SvsObject* object, uint16_t function, uint32_t first, uint32_t second) {
  return svs::withObject(object, "SvsEventFunc", [&](SvsObject& o) { return o.EventFunc(function, first, second); });
}

}  // extern "C"
