// svscm: the machine's service control manager. It keeps the services installed in the
// registry, starts their programs, carries controls to their dispatchers and keeps their
// status. One runs per machine, started by the first client call; it ends when its machine
// folder goes away, or after a minute without clients and without running services.
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "plat/ascii.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "process_internal.h"
#include "scm_protocol.h"

namespace plat {
namespace {

constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr uint32_t kControlTimeoutMs = 30000;
constexpr uint32_t kStartTimeoutMs = 30000;
constexpr uint32_t kShutdownTimeoutMs = 20000;
constexpr uint64_t kIdleMs = 60000;
// Connections served at once (each has a thread of its own), and how long a client connection
// may stay silent before its first request: past the cap a connection gets a refusal as its
// answer, and a silent one is closed, so that idle connections cannot take every thread.
constexpr int kMaxConnections = 128;
constexpr int kFirstRequestTimeoutSec = 10;

// The rights of the platform's default access lists: administrators may do everything; every
// other account may connect, enumerate, and read and interrogate services.
constexpr uint32_t kUserManagerRights = access::kScManagerConnect | access::kScManagerEnumerateService |
                                        access::kScManagerQueryLockStatus | access::kReadControl;
constexpr uint32_t kUserServiceRights = access::kServiceQueryConfig | access::kServiceQueryStatus |
                                        access::kServiceEnumerateDependents | access::kServiceInterrogate |
                                        access::kServiceUserDefinedControl | access::kReadControl;
constexpr GenericMapping kManagerMapping{
    access::kReadControl | access::kScManagerEnumerateService | access::kScManagerQueryLockStatus,
    access::kReadControl | access::kScManagerCreateService | access::kScManagerModifyBootConfig,
    access::kReadControl | access::kScManagerConnect | access::kScManagerLock, access::kScManagerAllAccess};
constexpr GenericMapping kServiceMapping{access::kReadControl | access::kServiceQueryConfig |
                                             access::kServiceQueryStatus | access::kServiceInterrogate |
                                             access::kServiceEnumerateDependents,
                                         access::kReadControl | access::kServiceChangeConfig,
                                         access::kReadControl | access::kServiceStart | access::kServiceStop |
                                             access::kServicePauseContinue | access::kServiceUserDefinedControl,
                                         access::kServiceAllAccess};

bool allowed(const std::string& account, uint32_t requested, bool manager) {
  uint32_t all = manager ? access::kScManagerAllAccess : access::kServiceAllAccess;
  uint32_t granted = isAdministrator(account) ? all : (manager ? kUserManagerRights : kUserServiceRights);
  if (requested & access::kMaximumAllowed)
    return granted != 0;
  uint32_t wanted = mapGenericAccess(requested, manager ? kManagerMapping : kServiceMapping);
  return (wanted & ~granted) == 0;
}

bool validName(const std::string& n) {
  return !n.empty() && n.size() <= 256 && n.find_first_of("\\/") == std::string::npos;
}

// A service's rights: its own access list when its installer gave it one (the value "Security"
// of the service key's subkey "Security", in the stored form of plat::AccessList), else the
// platform's default list. A stored list that does not read grants nothing but to the
// administrators, so that a damaged list never opens a service wider than the default.
bool serviceAllowed(const std::string& name, const std::string& account, uint32_t requested) {
  RegKey k;
  if (!validName(name) || k.open(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + name + "\\Security") != 0)
    return allowed(account, requested, false);
  const std::optional<std::string> text = k.readString("Security");
  if (!text)
    return allowed(account, requested, false);
  const std::optional<AccessList> list = AccessList::fromText(*text);
  if (!list)
    return isAdministrator(account) && allowed(account, requested, false);
  return list->check(account, requested, kServiceMapping);
}

struct Conn {
  int fd;
  std::mutex writeLock;
  explicit Conn(int f) : fd(f) {}
  ~Conn() { close(fd); }
  bool send(const scm::Fields& f) {
    std::lock_guard g(writeLock);
    return scm::sendMessage(fd, f);
  }
};

struct Runtime {
  std::string name;  // as installed
  ServiceStatus status{svc::kTypeOwnProcess, svc::kStopped, 0, 0, 0, 0, 0};
  Handle process;
  pid_t pid = 0;
  std::vector<std::string> args;
  std::shared_ptr<Conn> conn;
  bool acknowledged = false;
  uint32_t startError = 0;
  bool exited = false;
  std::map<uint32_t, uint32_t> done;
};

class Manager {
 public:
  void serve(int fd);
  bool idle() {
    std::lock_guard g(m_lock);
    if (m_clients > 0)
      return false;
    for (const auto& [k, r] : m_services)
      if (!r.exited && r.pid != 0)
        return false;
    return true;
  }

 private:
  scm::Fields handle(const scm::Fields& req, const std::string& account);
  void serveDispatcher(const std::shared_ptr<Conn>& conn, pid_t pid);
  scm::Fields start(const std::string& name, const std::vector<std::string>& args);
  scm::Fields control(const std::string& name, uint32_t code);
  scm::Fields shutdown();
  void watch(std::string key, Handle process);
  void removeIfMarked(const std::string& name);
  static scm::Fields error(uint32_t e) { return {scm::number(e)}; }
  static scm::Fields withStatus(uint32_t e, const ServiceStatus& s) {
    scm::Fields f{scm::number(e)};
    for (auto& x : scm::statusFields(s))
      f.push_back(x);
    return f;
  }

  std::mutex m_lock;
  std::condition_variable m_cv;
  std::map<std::string, Runtime> m_services;  // by lower-case name
  int m_clients = 0;
  uint32_t m_sequence = 0;
};

RegKey openServiceKey(const std::string& name, uint32_t rights = access::kKeyRead) {
  RegKey k;
  if (!validName(name) || k.open(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + name, rights) != 0)
    return RegKey();
  return k;
}

void Manager::serve(int fd) {
  auto conn = std::make_shared<Conn>(fd);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid())
    return;
  timeval silent{kFirstRequestTimeoutSec, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &silent, sizeof silent);
  auto first = scm::recvMessage(fd);
  if (!first)
    return;
  timeval forever{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
  if ((*first)[0] == "dispatcher") {
    serveDispatcher(conn, cred.pid);
    return;
  }
  // Rights are those of the account the calling process runs as, read from the process itself.
  auto account = processAccount(cred.pid);
  {
    std::lock_guard g(m_lock);
    ++m_clients;
  }
  scm::Fields answer = account ? handle(*first, *account) : error(err::kAccessDenied);
  conn->send(answer);
  std::lock_guard g(m_lock);
  --m_clients;
}

scm::Fields Manager::handle(const scm::Fields& req, const std::string& account) {
  const std::string& op = req[0];
  auto arg = [&](size_t i) -> std::string { return i < req.size() ? req[i] : std::string(); };
  if (op == "open-manager") {
    auto access = scm::toNumber(arg(1));
    return error(access && allowed(account, *access, true) ? 0 : err::kAccessDenied);
  }
  if (op == "shutdown")
    return isAdministrator(account) ? shutdown() : error(err::kAccessDenied);
  std::string name = arg(1);
  if (!validName(name))
    return error(err::kInvalidName);
  if (op == "create") {
    if (!allowed(account, access::kScManagerCreateService, true))
      return error(err::kAccessDenied);
    if (req.size() < 8)
      return error(err::kInvalidParameter);
    if (openServiceKey(name))
      return error(err::kServiceExists);
    RegKey k;
    if (k.create(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + name) != 0)
      return error(err::kAccessDenied);
    k.writeDword("Type", scm::toNumber(req[3]).value_or(svc::kTypeOwnProcess));
    k.writeDword("Start", scm::toNumber(req[4]).value_or(svc::kStartDemand));
    k.writeDword("ErrorControl", scm::toNumber(req[5]).value_or(svc::kErrorNormal));
    k.writeString("ImagePath", req[6], reg::kExpandSz);
    k.writeString("DisplayName", req[2]);
    k.writeString("ObjectName", req[7]);
    return error(0);
  }
  RegKey key = openServiceKey(name);
  if (!key)
    return error(err::kServiceDoesNotExist);
  if (op == "open-service") {
    auto access = scm::toNumber(arg(2));
    return error(access && serviceAllowed(name, account, *access) ? 0 : err::kAccessDenied);
  }
  if (op == "query") {
    if (!serviceAllowed(name, account, access::kServiceQueryStatus))
      return error(err::kAccessDenied);
    std::lock_guard g(m_lock);
    auto it = m_services.find(toLowerAscii(name));
    ServiceStatus s{key.readDword("Type").value_or(svc::kTypeOwnProcess), svc::kStopped, 0, 0, 0, 0, 0};
    return withStatus(0, it == m_services.end() ? s : it->second.status);
  }
  if (op == "start") {
    if (!serviceAllowed(name, account, access::kServiceStart))
      return error(err::kAccessDenied);
    return start(name, std::vector<std::string>(req.begin() + 2, req.end()));
  }
  if (op == "control") {
    auto code = scm::toNumber(arg(2));
    uint32_t right = !code                                                           ? 0
                     : *code == svc::kControlStop                                    ? access::kServiceStop
                     : *code == svc::kControlPause || *code == svc::kControlContinue ? access::kServicePauseContinue
                     : *code == svc::kControlInterrogate                             ? access::kServiceInterrogate
                                                         : access::kServiceUserDefinedControl;
    if (!code)
      return error(err::kInvalidParameter);
    if (!serviceAllowed(name, account, right))
      return error(err::kAccessDenied);
    return control(name, *code);
  }
  if (op == "delete") {
    if (!serviceAllowed(name, account, access::kDelete))
      return error(err::kAccessDenied);
    if (key.readDword("DeleteFlag").value_or(0) != 0)
      return error(err::kServiceMarkedForDelete);
    RegKey w = openServiceKey(name, access::kKeyAllAccess);
    w.writeDword("DeleteFlag", 1);
    w.close();
    key.close();
    removeIfMarked(name);
    return error(0);
  }
  return error(err::kInvalidFunction);
}

// A service marked for deletion goes once it is stopped.
void Manager::removeIfMarked(const std::string& name) {
  {
    std::lock_guard g(m_lock);
    auto it = m_services.find(toLowerAscii(name));
    if (it != m_services.end() && it->second.status.currentState != svc::kStopped)
      return;
  }
  RegKey key = openServiceKey(name);
  if (!key || key.readDword("DeleteFlag").value_or(0) == 0)
    return;
  key.close();
  RegDeleteKey(HKEY_LOCAL_MACHINE, (std::string(kServicesKey) + name).c_str());
  std::lock_guard g(m_lock);
  m_services.erase(toLowerAscii(name));
}

scm::Fields Manager::start(const std::string& name, const std::vector<std::string>& args) {
  RegKey key = openServiceKey(name);
  if (key.readDword("DeleteFlag").value_or(0) != 0)
    return error(err::kServiceMarkedForDelete);
  if (key.readDword("Start").value_or(svc::kStartDemand) == svc::kStartDisabled)
    return error(err::kServiceDisabled);
  auto image = key.readString("ImagePath");
  uint32_t type = key.readDword("Type").value_or(svc::kTypeOwnProcess);
  key.close();
  std::string k = toLowerAscii(name);
  std::unique_lock lk(m_lock);
  Runtime& r = m_services[k];
  if (r.pid != 0 && !r.exited)
    return error(err::kServiceAlreadyRunning);
  if (type & svc::kTypeKernelDriver) {
    // The kernel host loads the machine's drivers itself: a driver service only keeps its
    // state here, running from its start until it is stopped.
    if (r.status.currentState == svc::kRunning)
      return error(err::kServiceAlreadyRunning);
    r = Runtime{};
    r.name = name;
    r.status = ServiceStatus{type, svc::kRunning, svc::kAcceptStop, 0, 0, 0, 0};
    return error(0);
  }
  auto argv = image ? resolveCommandLine(*image, nullptr) : std::nullopt;
  if (!argv)
    return error(err::kFileNotFound);
  ProcessInformation info;
  // A service has no console and inherits nothing of the manager.
  if (!spawnProgram(*argv, *image, nullptr, {}, true, Descriptors{}, &info))
    return error(err::kFileNotFound);
  r = Runtime{};
  r.name = name;
  r.status = ServiceStatus{type, svc::kStartPending, 0, 0, 0, 0, 2000};
  r.process = info.process;
  r.pid = static_cast<pid_t>(info.processId);
  r.args = args;
  r.args.insert(r.args.begin(), name);
  try {
    std::thread(&Manager::watch, this, k, info.process).detach();
  } catch (const std::system_error&) {
    // Without its watcher the service's end is not seen; it is ended at once instead.
    TerminateProcess(info.process, err::kNoSystemResources);
    r = Runtime{};
    return error(err::kNoSystemResources);
  }
  bool settled = Clock::instance().waitFor(m_cv, lk, kStartTimeoutMs, [&] {
    Runtime& x = m_services[k];
    return x.acknowledged || x.exited;
  });
  Runtime& x = m_services[k];
  if (settled && x.acknowledged && x.startError == 0)
    return error(0);
  if (!x.exited)
    TerminateProcess(x.process, err::kServiceRequestTimeout);
  uint32_t e = x.acknowledged && x.startError ? x.startError : err::kServiceRequestTimeout;
  x.status.currentState = svc::kStopped;
  x.status.win32ExitCode = e;
  return error(e);
}

// Follows a service process to its end: a service that did not report stopped has ended
// abnormally.
void Manager::watch(std::string key, Handle process) {
  waitForSingleObject(process, kInfinite);
  uint32_t code = 0;
  GetExitCodeProcess(process, &code);
  std::string name;
  {
    std::unique_lock lk(m_lock);
    auto it = m_services.find(key);
    if (it == m_services.end() || !(it->second.process == process))
      return;
    // What the process reported before it ended is read first: its connection ends with it.
    Clock::instance().waitFor(m_cv, lk, 5000, [&] {
      auto x = m_services.find(key);
      return x == m_services.end() || !x->second.conn;
    });
    it = m_services.find(key);
    if (it == m_services.end() || !(it->second.process == process))
      return;
    Runtime& r = it->second;
    r.exited = true;
    r.conn.reset();
    if (r.status.currentState != svc::kStopped) {
      r.status = ServiceStatus{r.status.serviceType, svc::kStopped, 0, err::kProcessAborted, 0, 0, 0};
    }
    name = r.name;
  }
  m_cv.notify_all();
  removeIfMarked(name);
}

void Manager::serveDispatcher(const std::shared_ptr<Conn>& conn, pid_t pid) {
  std::string key;
  {
    std::lock_guard g(m_lock);
    for (auto& [k, r] : m_services) {
      if (r.pid == pid && !r.exited && !r.conn) {
        key = k;
        r.conn = conn;
        break;
      }
    }
  }
  // A process this manager did not start for a service has no service to dispatch.
  if (key.empty()) {
    conn->send(error(err::kFailedServiceControllerConnect));
    return;
  }
  scm::Fields run{"run"};
  {
    std::lock_guard g(m_lock);
    for (auto& a : m_services[key].args)
      run.push_back(a);
  }
  conn->send(error(0));
  conn->send(run);
  for (;;) {
    auto m = scm::recvMessage(conn->fd);
    if (!m)
      break;
    const scm::Fields& f = *m;
    std::unique_lock lk(m_lock);
    Runtime& r = m_services[key];
    if (f[0] == "started" && f.size() >= 3) {
      r.acknowledged = true;
      r.startError = scm::toNumber(f[2]).value_or(err::kServiceNoThread);
    } else if (f[0] == "done" && f.size() >= 3) {
      if (auto seq = scm::toNumber(f[1]))
        r.done[*seq] = scm::toNumber(f[2]).value_or(0);
    } else if (f[0] == "status" && f.size() >= 9) {
      if (auto s = scm::statusFrom(f, 2)) {
        r.status = *s;
        if (s->currentState == svc::kStopped) {
          // Own-process services: the last one of the process has stopped.
          std::string installed = r.name;
          lk.unlock();
          conn->send({"exit"});
          m_cv.notify_all();
          removeIfMarked(installed);
          continue;
        }
      }
    }
    lk.unlock();
    m_cv.notify_all();
  }
  {
    std::lock_guard g(m_lock);
    auto it = m_services.find(key);
    if (it != m_services.end() && it->second.conn == conn)
      it->second.conn.reset();
  }
  m_cv.notify_all();
}

scm::Fields Manager::control(const std::string& name, uint32_t code) {
  std::unique_lock lk(m_lock);
  auto it = m_services.find(toLowerAscii(name));
  if (it != m_services.end() && (it->second.status.serviceType & svc::kTypeKernelDriver) &&
      it->second.status.currentState != svc::kStopped) {
    if (code != svc::kControlStop && code != svc::kControlInterrogate)
      return withStatus(err::kInvalidServiceControl, it->second.status);
    if (code == svc::kControlStop)
      it->second.status.currentState = svc::kStopped;
    ServiceStatus s = it->second.status;
    lk.unlock();
    removeIfMarked(name);
    return withStatus(0, s);
  }
  if (it == m_services.end() || it->second.status.currentState == svc::kStopped || !it->second.conn)
    return error(err::kServiceNotActive);
  Runtime& r = it->second;
  if (code == svc::kControlShutdown || (code > svc::kControlInterrogate && code < 128) || code > 255)
    return withStatus(err::kInvalidServiceControl, r.status);
  uint32_t state = r.status.currentState;
  bool pending = state == svc::kStartPending || state == svc::kStopPending;
  bool accepted = code == svc::kControlInterrogate || code >= 128 ||
                  (code == svc::kControlStop && (r.status.controlsAccepted & svc::kAcceptStop)) ||
                  ((code == svc::kControlPause || code == svc::kControlContinue) &&
                   (r.status.controlsAccepted & svc::kAcceptPauseContinue));
  if (pending && code != svc::kControlInterrogate)
    accepted = false;
  if (!accepted)
    return withStatus(err::kServiceCannotAcceptCtrl, r.status);
  uint32_t seq = ++m_sequence;
  auto conn = r.conn;
  std::string installed = r.name;
  lk.unlock();
  conn->send({"ctl", scm::number(seq), installed, scm::number(code)});
  lk.lock();
  std::string k = toLowerAscii(name);
  bool answered = Clock::instance().waitFor(m_cv, lk, kControlTimeoutMs, [&] {
    Runtime& x = m_services[k];
    return x.done.count(seq) || x.conn != conn;
  });
  Runtime& x = m_services[k];
  x.done.erase(seq);
  return withStatus(answered ? 0 : err::kServiceRequestTimeout, x.status);
}

scm::Fields Manager::shutdown() {
  std::vector<std::pair<std::string, std::shared_ptr<Conn>>> targets;
  std::unique_lock lk(m_lock);
  for (auto& [k, r] : m_services)
    if (r.conn && r.status.currentState != svc::kStopped && (r.status.controlsAccepted & svc::kAcceptShutdown))
      targets.emplace_back(k, r.conn);
  for (const auto& target : targets) {
    const std::string& k = target.first;
    const std::shared_ptr<Conn>& conn = target.second;
    uint32_t seq = ++m_sequence;
    std::string name = m_services[k].name;
    lk.unlock();
    conn->send({"ctl", scm::number(seq), name, scm::number(svc::kControlShutdown)});
    lk.lock();
    Clock::instance().waitFor(m_cv, lk, kShutdownTimeoutMs, [&] {
      Runtime& x = m_services[k];
      return x.done.count(seq) || x.conn != conn;
    });
    m_services[k].done.erase(seq);
  }
  return error(0);
}

}  // namespace
}  // namespace plat

int main() {
  using namespace plat;
  // The manager outlives the client that started it: it keeps nothing of that client's
  // terminal, and runs as the system's own account in the services' session.
  // Nothing the starting client had open (its test runner's logs and pipes among them) stays
  // open here or reaches the services.
  close_range(3, ~0U, 0);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2)
      close(null);
  }
  setCurrentAccount(kAccountSystem);
  setCurrentSession(0);
  setenv(kServiceVariable, "1", 1);
  unsetenv(kCommandLineVariable);

  auto runDir = Machine::current().runDir();
  int runFd = open(runDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (runFd < 0)
    return 1;
  int lockFd = openat(runFd, scm::kLockName, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0)
    return 0;  // another manager serves this machine
  unlinkat(runFd, scm::kSocketName, 0);
  int listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, scm::socketPath(runFd).c_str(), sizeof a.sun_path - 1);
  if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return 1;
  fchmodat(runFd, scm::kSocketName, 0600, 0);
  if (listen(listenFd, 64) != 0)
    return 1;

  static Manager manager;  // never destroyed: detached threads use it until _exit
  static std::atomic<int> connections{0};
  uint64_t idleSince = Clock::instance().nowMs();
  for (;;) {
    pollfd p{listenFd, POLLIN, 0};
    poll(&p, 1, 200);
    if (p.revents & POLLIN) {
      int fd = acceptOrShed(listenFd, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Past the cap, or when no thread can be made, the client's answer is the refusal.
        bool started = false;
        if (connections.fetch_add(1) < kMaxConnections) {
          try {
            std::thread([fd] {
              manager.serve(fd);
              connections.fetch_sub(1);
            }).detach();
            started = true;
          } catch (const std::system_error&) {
          }
        }
        if (!started) {
          connections.fetch_sub(1);
          scm::sendMessage(fd, {scm::number(err::kNoSystemResources)});
          close(fd);
        }
      }
    }
    struct stat st {};
    // The machine folder was removed (a test ended): nothing is left to serve.
    if (fstatat(runFd, scm::kSocketName, &st, 0) != 0)
      _exit(0);
    uint64_t now = Clock::instance().nowMs();
    if (!manager.idle())
      idleSince = now;
    else if (now - idleSince > kIdleMs)
      _exit(0);
  }
}
