// Services and kernel drivers through the service control manager, and the event-log source.
#include <string>

#include "helper_internal.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "svsetuphelp.h"

namespace {

using namespace plat;

// Closes a manager or service handle at the end of a call.
struct ScOwner {
  ScHandle h = 0;
  explicit ScOwner(ScHandle handle) : h(handle) {}
  ~ScOwner() {
    if (h)
      CloseServiceHandle(h);
  }
  ScOwner(const ScOwner&) = delete;
  ScOwner& operator=(const ScOwner&) = delete;
};

// The longest the start and stop waits poll a service that neither runs nor stops: a service
// the manager has taken reports running or stopped well within this, so a longer pending state
// is a hung service and is reported as the manager's time-out.
constexpr uint32_t kStateWaitLimitMs = 120000;
// The wait counts only its sleeps, not the time the queries take: 120000 / 100 gives at most 1200
// sleeps before the time-out is returned.
constexpr uint32_t kStatePollMs = 100;

// Lets an export accept a null error pointer: the code then goes into the caller's local `own`,
// which must outlive the use of the returned pointer. The functions below can therefore write
// through the slot without testing it.
uint32_t* errorSlot(uint32_t* error, uint32_t& own) { return error ? error : &own; }

// Stores a Win32 code and turns it into the exports' success flag, which runs the other way: code
// 0 returns 1, while code 5 is stored and returns 0. `error` must not be null here.
uint32_t setCode(uint32_t* error, uint32_t code) {
  *error = code;
  return code == 0 ? 1 : 0;
}

// Polls the status until the service reaches `done` (code 0) or `other` (code otherCode).
uint32_t waitState(ScHandle service, uint32_t done, uint32_t other, uint32_t otherCode) {
  // The status is read before the first sleep, so a service already in a final state costs no
  // delay. Pending states match neither `done` nor `other` and keep the loop going.
  for (uint32_t waited = 0;; waited += kStatePollMs) {
    ServiceStatus status;
    if (!QueryServiceStatus(service, &status))
      return lastError();
    if (status.currentState == done)
      return 0;
    if (status.currentState == other)
      return otherCode;
    if (waited >= kStateWaitLimitMs)
      return err::kServiceRequestTimeout;
    Clock::instance().sleep(kStatePollMs);
  }
}

// Success means that the service was seen running, not merely that the manager took the request. A
// null `argument` starts it without arguments.
uint32_t startService(const char* name, const char* argument, uint32_t* error) {
  ScOwner manager(OpenSCManager(nullptr, nullptr, access::kScManagerAllAccess | access::kGenericWrite));
  if (!manager.h)
    return setCode(error, lastError());
  // Declared after the manager, so it is destroyed first and the service handle closes before the
  // manager's.
  ScOwner service(OpenService(manager.h, name, access::kServiceAllAccess));
  uint32_t code = 0;
  if (service.h) {
    const char* args[] = {argument};
    // An already running service is no failure here: the wait below finds it running and returns
    // 0.
    if (!StartService(service.h, argument ? 1 : 0, argument ? args : nullptr) &&
        lastError() != err::kServiceAlreadyRunning)
      code = lastError();
  } else {
    return setCode(error, lastError());
  }
  (void)code;  // the state the service reaches decides
  // If the start is refused and the service stays stopped, the caller gets kServiceNotActive with
  // result 0, not the code StartService left.
  return setCode(error, waitState(service.h, svc::kRunning, svc::kStopped, err::kServiceNotActive));
}

uint32_t stopService(const char* name, uint32_t* error) {
  ScOwner manager(OpenSCManager(nullptr, nullptr, access::kScManagerAllAccess | access::kGenericWrite));
  if (!manager.h)
    return setCode(error, lastError());
  // Asks for no more than the two rights used below: stop for ControlService, query for the status
  // polling.
  ScOwner service(OpenService(manager.h, name, access::kServiceStop | access::kServiceQueryStatus));
  if (!service.h)
    return setCode(error, lastError());
  ServiceStatus status;
  // A service that is not active has nothing to stop; it goes on to the wait, which sees it
  // stopped and reports success.
  if (!ControlService(service.h, svc::kControlStop, &status) && lastError() != err::kServiceNotActive) {
    uint32_t e = lastError();
    // A service that cannot take the request now is judged by the state it is in.
    if (e != err::kServiceCannotAcceptCtrl)
      return setCode(error, e);
  }
  // A service found running ends the wait at once with kInvalidServiceControl, while one that is
  // still stopping is polled until it has stopped or the limit is reached.
  return setCode(error, waitState(service.h, svc::kStopped, svc::kRunning, err::kInvalidServiceControl));
}

// Deletes without stopping first. The manager only marks a running service for deletion and drops
// it once it has stopped and its handles are closed.
uint32_t removeService(const char* name, uint32_t* error) {
  ScOwner manager(OpenSCManager(nullptr, nullptr, access::kScManagerCreateService));
  if (!manager.h)
    return setCode(error, lastError());
  ScOwner service(OpenService(manager.h, name, access::kServiceAllAccess));
  // A service that is already gone counts as removed: the slot gets 0 and the result is 1, so
  // removal can be repeated.
  if (!service.h)
    return setCode(error, lastError() == err::kServiceDoesNotExist ? 0 : lastError());
  return setCode(error, DeleteService(service.h) ? 0 : lastError());
}

}  // namespace

extern "C" {

// Creates the service or driver and, with a nonzero startFlag, starts it and waits until it runs.
// Unlike the exports below that fall back to a local slot, this one needs an error pointer and
// does nothing without it. The unnamed parameter is ignored.
uint16_t ihRegisterServiceEx(const char* name, const char* displayName, const char* imagePath, const char* dependencies,
                             uint32_t kind, uint32_t startFlag, uint32_t, uint32_t* error) {
  if (!error)
    return 0;
  return guardWin32Export<uint16_t>(0, [&]() -> uint16_t {
    {
      // The inner block ends the life of both handles before startService opens its own.
      ScOwner manager(OpenSCManager(nullptr, nullptr, access::kScManagerCreateService));
      if (!manager.h)
        return static_cast<uint16_t>(setCode(error, lastError()));
      bool driver = kind == 1;
      uint32_t type = driver ? svc::kTypeKernelDriver : svc::kTypeOwnProcess | svc::kTypeInteractive;
      // The start type is automatic whatever startFlag says; the flag only decides whether the
      // service is also started now.
      ScOwner service(CreateService(manager.h, name, displayName, access::kServiceAllAccess, type, svc::kStartAuto,
                                    svc::kErrorNormal, imagePath, nullptr, nullptr, dependencies, nullptr, nullptr));
      // An existing service of that name is accepted as it is: its path, type and dependencies are
      // not updated.
      uint32_t code = service.h || lastError() == err::kServiceExists ? 0 : lastError();
      if (code != 0)
        return static_cast<uint16_t>(setCode(error, code));
    }
    if (startFlag == 0)
      return static_cast<uint16_t>(setCode(error, 0));
    return static_cast<uint16_t>(startService(name, nullptr, error));
  });
}

// The name doubles as the display name; the two zeros select an own-process service that is
// registered but not started.
uint16_t ihRegisterService(const char* name, const char* imagePath, const char* dependencies, uint32_t* error) {
  return ihRegisterServiceEx(name, name, imagePath, dependencies, 0, 0, 0, error);
}

// Kind 1 makes it a kernel driver and startFlag 1 starts it at once, so a failed start makes the
// registration return 0 although the driver stays registered.
uint16_t ihRegisterDriver(const char* name, const char* imagePath, const char* dependencies, uint32_t* error) {
  return ihRegisterServiceEx(name, name, imagePath, dependencies, 1, 1, 0, error);
}

uint32_t ihStartService(const char* name, const char* argument, uint32_t* error) {
  uint32_t own = 0;
  return guardWin32Export<uint32_t>(0, [&] { return startService(name, argument, errorSlot(error, own)); });
}

uint32_t _ihStopService_8(const char* name, uint32_t* error) {
  uint32_t own = 0;
  return guardWin32Export<uint32_t>(0, [&] { return stopService(name, errorSlot(error, own)); });
}

// Code 1 starts the service; any other value, 0 included, stops it.
uint32_t ihControlService(const char* name, uint32_t code, uint32_t* error) {
  return code == 1 ? ihStartService(name, nullptr, error) : _ihStopService_8(name, error);
}

uint32_t ihRemoveService(const char* name, uint32_t* error) {
  uint32_t own = 0;
  return guardWin32Export<uint32_t>(0, [&] { return removeService(name, errorSlot(error, own)); });
}

// Tries to stop the service, then deletes it if removeFlag is set. The stop is best effort: a
// service that refuses it or is too slow does not make the call fail.
uint32_t ihUnRegisterServiceEx(const char* name, uint32_t removeFlag, uint32_t* error) {
  uint32_t own = 0;
  uint32_t* slot = errorSlot(error, own);
  return guardWin32Export<uint32_t>(0, [&]() -> uint32_t {
    {
      ScOwner manager(OpenSCManager(nullptr, nullptr, access::kScManagerCreateService));
      if (!manager.h)
        return setCode(slot, lastError());
      ScOwner service(OpenService(manager.h, name, access::kServiceAllAccess));
      if (!service.h) {
        *slot = lastError();
        // An absent service is success, but here the slot keeps kServiceDoesNotExist, where
        // removeService would store 0.
        return *slot == 0 || *slot == err::kServiceDoesNotExist ? 1 : 0;
      }
      ServiceStatus status;
      if (QueryServiceStatus(service.h, &status) && status.currentState != svc::kStopped &&
          ControlService(service.h, svc::kControlStop, &status)) {
        // Waits at most 10 * 500 ms = 5 seconds, far less than the limit of waitState, and gives
        // up early if the status can no longer be read.
        for (int i = 0; i < 10 && status.currentState != svc::kStopped; ++i) {
          Clock::instance().sleep(500);
          if (!QueryServiceStatus(service.h, &status))
            break;
        }
      }
    }
    if (!removeFlag)
      return setCode(slot, 0);
    // Runs after the block above has closed its handles, since an open handle would keep a deleted
    // service registered.
    uint32_t result = removeService(name, slot);
    Clock::instance().sleep(500);
    return result;
  });
}

uint32_t ihUnRegisterService(const char* name, uint32_t* error) { return ihUnRegisterServiceEx(name, 1, error); }

// Returns 0xFFFF if the manager cannot be opened, 0 if the service does not exist and 1 otherwise.
// An open refused for another reason, such as missing rights, still counts as existing; the slot
// is not written in the 1 case.
uint16_t ihExistService(const char* name, uint32_t* error) {
  uint32_t own = 0;
  uint32_t* slot = errorSlot(error, own);
  return guardWin32Export<uint16_t>(0xFFFF, [&]() -> uint16_t {
    ScOwner manager(OpenSCManager(nullptr, nullptr, access::kScManagerAllAccess | access::kGenericWrite));
    if (!manager.h) {
      *slot = lastError();
      return 0xFFFF;
    }
    ScOwner service(OpenService(manager.h, name, access::kServiceAllAccess));
    if (!service.h && lastError() == err::kServiceDoesNotExist) {
      *slot = 0;
      return 0;
    }
    return 1;
  });
}

uint16_t ihRegisterEventLogging(const char* messageFile, uint32_t categoryCount) {
  return guardExport<uint16_t>(0, [&]() -> uint16_t {
    std::string source = svsetup::stringResource(2111);
    RegKey key;
    // The string resource becomes the last part of the key path, so it is also the source name
    // under which events must be reported.
    if (key.create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source,
                   access::kKeySetValue) != 0) {
      std::string line =
          "Unable to create key: " + source + "\nCheck and make sure you are a member of Administrators.\n";
      svsetup::debugLine(line.c_str());
      return 0;
    }
    std::string file = messageFile ? messageFile : "";
    // TypesSupported 7 is the sum of the error (1), warning (2) and information (4) event types.
    // The `&&` stops at the first failed write, and values already written stay in the key.
    bool ok =
        key.writeString("EventMessageFile", file, reg::kExpandSz) == 0 && key.writeDword("TypesSupported", 7) == 0;
    // Categories are optional; their texts come from the same file as the messages.
    if (ok && categoryCount != 0)
      ok = key.writeDword("CategoryCount", categoryCount) == 0 &&
           key.writeString("CategoryMessageFile", file, reg::kExpandSz) == 0;
    if (!ok) {
      svsetup::debugLine("Unable to add value to key\n");
      return 0;
    }
    return 1;
  });
}

}  // extern "C"
