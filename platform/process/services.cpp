// The client side of the service control manager and the service programs' dispatcher.
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "plat/ascii.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "process_internal.h"
#include "scm_protocol.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

// ---- connection to the manager ----

int tryConnect(int runFd) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string p = scm::socketPath(runFd);
  std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
  ucred cred{};
  socklen_t len = sizeof cred;
  // The manager runs as the machine's own user; a listener of anyone else is not it.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

// A connection to the machine's manager, started first when it does not run.
int connectManager() {
  std::error_code ec;
  fs::create_directories(Machine::current().runDir(), ec);
  UniqueFd runFd(open(Machine::current().runDir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (runFd.get() < 0)
    return -1;
  int fd = tryConnect(runFd.get());
  if (fd >= 0)
    return fd;
  if (!startOnDemand("svscm"))
    return -1;
  // The manager needs a moment to come up (or another client's manager, which won the start, is
  // there or about to be); this is a native wait for another process, so it counts real time (up
  // to about ten seconds) whatever the machine clock does.
  for (int i = 0; i < 2000; ++i) {
    fd = tryConnect(runFd.get());
    if (fd >= 0)
      return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

// One request and its answer. nullopt (last error set) when the manager cannot be reached.
std::optional<scm::Fields> call(const scm::Fields& request) {
  UniqueFd fd(connectManager());
  if (fd.get() < 0) {
    setLastError(err::kRpcServerUnavailable);
    return std::nullopt;
  }
  if (!scm::sendMessage(fd.get(), request)) {
    setLastError(err::kRpcServerUnavailable);
    return std::nullopt;
  }
  auto answer = scm::recvMessage(fd.get());
  if (!answer || !scm::toNumber(answer->front())) {
    setLastError(err::kRpcServerUnavailable);
    return std::nullopt;
  }
  return answer;
}

// True when the manager answered success; otherwise the last error is its error number.
bool succeeded(const std::optional<scm::Fields>& answer) {
  if (!answer)
    return false;
  uint32_t e = *scm::toNumber(answer->front());
  if (e != 0) {
    setLastError(e);
    return false;
  }
  return true;
}

// ---- handles ----

struct ScRecord {
  bool manager = false;
  std::string name;
  uint32_t access = 0;
};

std::mutex g_handleLock;
std::map<ScHandle, ScRecord> g_handles;
ScHandle g_nextHandle = 0x100;

ScHandle addHandle(ScRecord r) {
  std::lock_guard g(g_handleLock);
  ScHandle h = g_nextHandle;
  g_nextHandle += 4;
  g_handles[h] = std::move(r);
  return h;
}

std::optional<ScRecord> handleRecord(ScHandle h, bool manager) {
  std::lock_guard g(g_handleLock);
  auto it = g_handles.find(h);
  if (it == g_handles.end() || it->second.manager != manager) {
    setLastError(err::kInvalidHandle);
    return std::nullopt;
  }
  return it->second;
}

// The manager maps the generic rights; the handle keeps them as asked, and a call needs one of
// its specific right or a generic right that covers it.
bool handleAllows(const ScRecord& r, uint32_t right, uint32_t genericCovering) {
  if ((r.access & right) == right || (r.access & access::kGenericAll) || (r.access & genericCovering) ||
      (r.access & access::kMaximumAllowed))
    return true;
  setLastError(err::kAccessDenied);
  return false;
}

bool servicesExist() {
  if (!Machine::current().windowsVersion().isNT()) {
    setLastError(err::kCallNotImplemented);
    return false;
  }
  return true;
}

}  // namespace

ScHandle OpenSCManager(const char* machineName, const char*, uint32_t desiredAccess) {
  if (!servicesExist())
    return 0;
  if (machineName && *machineName) {
    setLastError(err::kBadNetPath);
    return 0;
  }
  if (!succeeded(call({"open-manager", scm::number(desiredAccess)})))
    return 0;
  return addHandle(ScRecord{true, std::string(), desiredAccess});
}

ScHandle OpenService(ScHandle manager, const char* serviceName, uint32_t desiredAccess) {
  if (!handleRecord(manager, true))
    return 0;
  if (!serviceName || !*serviceName) {
    setLastError(err::kInvalidName);
    return 0;
  }
  if (!succeeded(call({"open-service", serviceName, scm::number(desiredAccess)})))
    return 0;
  return addHandle(ScRecord{false, serviceName, desiredAccess});
}

ScHandle CreateService(ScHandle manager, const char* serviceName, const char* displayName, uint32_t desiredAccess,
                       uint32_t serviceType, uint32_t startType, uint32_t errorControl, const char* binaryPath,
                       const char*, uint32_t* tagId, const char*, const char* accountName, const char*) {
  auto m = handleRecord(manager, true);
  if (!m || !handleAllows(*m, access::kScManagerCreateService, access::kGenericWrite))
    return 0;
  if (!serviceName || !*serviceName || !binaryPath || !*binaryPath) {
    setLastError(!serviceName || !*serviceName ? err::kInvalidName : err::kInvalidParameter);
    return 0;
  }
  if (tagId) {
    setLastError(err::kInvalidParameter);  // load-order tags belong to drivers, which this manager does not start
    return 0;
  }
  if (!succeeded(call({"create", serviceName, displayName ? displayName : serviceName, scm::number(serviceType),
                       scm::number(startType), scm::number(errorControl), binaryPath,
                       accountName ? accountName : "LocalSystem"})))
    return 0;
  return addHandle(ScRecord{false, serviceName, desiredAccess});
}

bool StartService(ScHandle service, uint32_t argc, const char** argv) {
  auto s = handleRecord(service, false);
  if (!s || !handleAllows(*s, access::kServiceStart, access::kGenericExecute))
    return false;
  scm::Fields req{"start", s->name};
  for (uint32_t i = 0; argv && i < argc; ++i)
    req.emplace_back(argv[i] ? argv[i] : "");
  return succeeded(call(req));
}

bool ControlService(ScHandle service, uint32_t control, ServiceStatus* status) {
  auto s = handleRecord(service, false);
  if (!s)
    return false;
  uint32_t right = control == svc::kControlStop                                        ? access::kServiceStop
                   : control == svc::kControlPause || control == svc::kControlContinue ? access::kServicePauseContinue
                   : control == svc::kControlInterrogate                               ? access::kServiceInterrogate
                                                         : access::kServiceUserDefinedControl;
  if (!handleAllows(*s, right, access::kGenericExecute))
    return false;
  auto answer = call({"control", s->name, scm::number(control)});
  if (answer && status)
    if (auto st = scm::statusFrom(*answer, 1))
      *status = *st;
  return succeeded(answer);
}

bool QueryServiceStatus(ScHandle service, ServiceStatus* status) {
  auto s = handleRecord(service, false);
  if (!s || !handleAllows(*s, access::kServiceQueryStatus, access::kGenericRead))
    return false;
  if (!status) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  auto answer = call({"query", s->name});
  if (!succeeded(answer))
    return false;
  auto st = scm::statusFrom(*answer, 1);
  if (!st) {
    setLastError(err::kInvalidData);
    return false;
  }
  *status = *st;
  return true;
}

bool DeleteService(ScHandle service) {
  auto s = handleRecord(service, false);
  if (!s || !handleAllows(*s, access::kDelete, 0))
    return false;
  return succeeded(call({"delete", s->name}));
}

bool CloseServiceHandle(ScHandle handle) {
  std::lock_guard g(g_handleLock);
  if (g_handles.erase(handle) == 0) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  return true;
}

bool scmSystemShutdown() {
  if (!servicesExist())
    return false;
  return succeeded(call({"shutdown"}));
}

// ---- dispatcher ----

namespace {

struct ServiceSlot {
  std::string name;  // as the manager named it
  HandlerFunction handler = nullptr;
  HandlerFunctionEx handlerEx = nullptr;
  void* context = nullptr;
};

struct Dispatcher {
  std::mutex lock;  // guards slots and writes to fd
  int fd = -1;
  const ServiceTableEntry* table = nullptr;
  size_t entries = 0;
  std::vector<ServiceSlot> slots;
  std::vector<pthread_t> mains;  // the service main routines, on the dispatcher thread only
};

struct MainStart {
  ServiceMainFunction fn;
  std::vector<char*>* argv;
};

void* runMain(void* p) {
  std::unique_ptr<MainStart> start(static_cast<MainStart*>(p));
  start->fn(static_cast<uint32_t>(start->argv->size() - 1), start->argv->data());
  return nullptr;
}

// The main routines normally return right after their last report. They are given a few
// seconds to do so before the dispatcher returns, so that the process does not end while one of
// them is still ending (the C library does not take an exit racing a thread's end well).
void joinMains(Dispatcher& d) {
  Deadline until(5000);
  for (pthread_t t : d.mains) {
    while (pthread_tryjoin_np(t, nullptr) != 0) {
      if (until.expired()) {
        pthread_detach(t);
        break;
      }
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until.realSlice(), std::chrono::milliseconds(2)));
    }
  }
  d.mains.clear();
}

Dispatcher* g_dispatcher = nullptr;
std::atomic<bool> g_serviceProcess{false};
std::mutex g_dispatcherLock;

// The table entry the manager's name refers to; an own-process program's single entry serves
// whatever name it is started under, as on the platform.
const ServiceTableEntry* entryFor(const Dispatcher& d, const std::string& name) {
  if (d.entries == 1)
    return &d.table[0];
  for (size_t i = 0; i < d.entries; ++i)
    if (equalNoCase(d.table[i].serviceName, name))
      return &d.table[i];
  return nullptr;
}

ServiceStatusHandle registerHandler(const char* name, HandlerFunction h, HandlerFunctionEx hx, void* ctx) {
  std::lock_guard g(g_dispatcherLock);
  Dispatcher* d = g_dispatcher;
  if (!d) {
    setLastError(err::kServiceDoesNotExist);
    return 0;
  }
  std::lock_guard dg(d->lock);
  for (size_t i = 0; i < d->slots.size(); ++i) {
    if (d->slots.size() == 1 || (name && equalNoCase(d->slots[i].name, name))) {
      d->slots[i].handler = h;
      d->slots[i].handlerEx = hx;
      d->slots[i].context = ctx;
      return static_cast<ServiceStatusHandle>(i + 1);
    }
  }
  setLastError(err::kServiceDoesNotExist);
  return 0;
}

}  // namespace

bool isServiceProcess() { return g_serviceProcess || std::getenv(kServiceVariable) != nullptr; }

bool StartServiceCtrlDispatcher(const ServiceTableEntry* table) {
  if (!table || !table[0].serviceName || !table[0].serviceProc) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  // Only a process the manager started may take its services; anyone else, a program run from
  // a console for instance, is refused as the platform refuses it.
  if (!std::getenv(kServiceVariable)) {
    setLastError(err::kFailedServiceControllerConnect);
    return false;
  }
  auto d = std::make_unique<Dispatcher>();
  d->table = table;
  while (table[d->entries].serviceName)
    ++d->entries;
  UniqueFd fd(connectManager());
  if (fd.get() < 0 || !scm::sendMessage(fd.get(), {"dispatcher"})) {
    setLastError(err::kFailedServiceControllerConnect);
    return false;
  }
  auto hello = scm::recvMessage(fd.get());
  if (!hello || hello->front() != "0") {
    setLastError(err::kFailedServiceControllerConnect);
    return false;
  }
  g_serviceProcess = true;
  unsetenv(kServiceVariable);  // the programs a service starts are not services
  d->fd = fd.get();
  {
    std::lock_guard g(g_dispatcherLock);
    if (g_dispatcher) {
      setLastError(err::kServiceAlreadyRunning);
      return false;
    }
    g_dispatcher = d.get();
  }
  bool result = false;
  for (;;) {
    auto m = scm::recvMessage(d->fd);
    if (!m) {
      setLastError(err::kFailedServiceControllerConnect);
      break;
    }
    const scm::Fields& f = *m;
    if (f[0] == "exit") {
      result = true;
      break;
    }
    if (f[0] == "run" && f.size() >= 2) {
      const ServiceTableEntry* e = entryFor(*d, f[1]);
      if (!e) {
        std::lock_guard g(d->lock);
        scm::sendMessage(d->fd, {"started", f[1], scm::number(err::kServiceDoesNotExist)});
        continue;
      }
      {
        std::lock_guard g(d->lock);
        d->slots.push_back(ServiceSlot{f[1]});
      }
      // The arguments live as long as the process: the main routine may keep them.
      auto* args = new std::vector<std::string>(f.begin() + 1, f.end());
      auto* argv = new std::vector<char*>();
      for (auto& a : *args)
        argv->push_back(a.data());
      argv->push_back(nullptr);
      ServiceMainFunction fn = e->serviceProc;
      pthread_t thread;
      auto* start = new MainStart{fn, argv};
      if (pthread_create(&thread, nullptr, runMain, start) != 0) {
        delete start;
        std::lock_guard g(d->lock);
        scm::sendMessage(d->fd, {"started", f[1], scm::number(err::kServiceNoThread)});
        continue;
      }
      d->mains.push_back(thread);
      std::lock_guard g(d->lock);
      scm::sendMessage(d->fd, {"started", f[1], "0"});
    } else if (f[0] == "ctl" && f.size() >= 4) {
      auto code = scm::toNumber(f[3]);
      ServiceSlot slot;
      {
        std::lock_guard g(d->lock);
        for (const auto& s : d->slots)
          if (d->slots.size() == 1 || equalNoCase(s.name, f[2]))
            slot = s;
      }
      uint32_t r = err::kServiceNoThread;
      if (code && slot.handlerEx) {
        r = slot.handlerEx(*code, 0, nullptr, slot.context);
      } else if (code && slot.handler) {
        slot.handler(*code);
        r = 0;
      }
      std::lock_guard g(d->lock);
      scm::sendMessage(d->fd, {"done", f[1], scm::number(r)});
    }
  }
  {
    std::lock_guard g(g_dispatcherLock);
    std::lock_guard dg(d->lock);
    g_dispatcher = nullptr;
    d->fd = -1;
  }
  joinMains(*d);
  // The dispatcher record is kept: service threads may still report after the return.
  d.release();
  return result;
}

ServiceStatusHandle RegisterServiceCtrlHandler(const char* serviceName, HandlerFunction handler) {
  return registerHandler(serviceName, handler, nullptr, nullptr);
}

ServiceStatusHandle RegisterServiceCtrlHandlerEx(const char* serviceName, HandlerFunctionEx handler, void* context) {
  return registerHandler(serviceName, nullptr, handler, context);
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus* status) {
  if (!status || status->currentState < svc::kStopped || status->currentState > svc::kPaused) {
    setLastError(status ? err::kInvalidData : err::kInvalidParameter);
    return false;
  }
  std::lock_guard g(g_dispatcherLock);
  Dispatcher* d = g_dispatcher;
  if (!d || handle == 0) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  std::lock_guard dg(d->lock);
  if (handle > d->slots.size() || d->fd < 0) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  scm::Fields f{"status", d->slots[handle - 1].name};
  for (auto& x : scm::statusFields(*status))
    f.push_back(x);
  if (!scm::sendMessage(d->fd, f)) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  return true;
}

}  // namespace plat
