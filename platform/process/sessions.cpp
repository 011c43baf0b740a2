// The session table of the machine and the windows registered for its change notifications.
//
// run/sessions/table holds one line per session, "<id> <state> <station>" (station "-" for
// none); run/sessions/notify one line per registered window, "<hwnd> <flags> <session>". Both
// are changed under an exclusive lock of run/sessions/lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "plat/machine.h"
#include "plat/process.h"
#include "process_internal.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

constexpr char kConsole[] = "Console";

struct Registration {
  HWND hwnd;
  uint32_t flags;
  uint32_t session;
};

fs::path sessionsDir() { return Machine::current().runDir() / "sessions"; }

class TableLock {
 public:
  TableLock() {
    std::error_code ec;
    fs::create_directories(sessionsDir(), ec);
    m_fd = open((sessionsDir() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0)
      flock(m_fd, LOCK_EX);
  }
  ~TableLock() {
    if (m_fd >= 0)
      close(m_fd);
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  int m_fd = -1;
};

std::vector<SessionInfo> readTable() {
  std::ifstream in(sessionsDir() / "table");
  if (!in)
    return {SessionInfo{0, kConsole, WtsState::Active}};
  std::vector<SessionInfo> out;
  uint32_t id, state;
  std::string station;
  while (in >> id >> state >> station)
    out.push_back(SessionInfo{id, station == "-" ? std::string() : station, static_cast<WtsState>(state)});
  return out;
}

void writeTable(const std::vector<SessionInfo>& t) {
  fs::path tmp = sessionsDir() / "table.new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& s : t)
      out << s.sessionId << ' ' << static_cast<uint32_t>(s.state) << ' '
          << (s.winStationName.empty() ? std::string("-") : s.winStationName) << '\n';
  }
  std::error_code ec;
  fs::rename(tmp, sessionsDir() / "table", ec);
}

std::vector<Registration> readRegistrations() {
  std::vector<Registration> out;
  std::ifstream in(sessionsDir() / "notify");
  Registration r{};
  while (in >> r.hwnd >> r.flags >> r.session)
    out.push_back(r);
  return out;
}

void writeRegistrations(const std::vector<Registration>& regs) {
  fs::path tmp = sessionsDir() / "notify.new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& r : regs)
      out << r.hwnd << ' ' << r.flags << ' ' << r.session << '\n';
  }
  std::error_code ec;
  fs::rename(tmp, sessionsDir() / "notify", ec);
}

uint32_t currentSession() {
  const char* s = std::getenv(kSessionVariable);
  return s && *s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 0;
}

SessionInfo* findSession(std::vector<SessionInfo>& t, uint32_t id) {
  for (auto& s : t)
    if (s.sessionId == id)
      return &s;
  return nullptr;
}

// Session change codes with the session each one concerns, in the order they are posted.
using Changes = std::vector<std::pair<WPARAM, uint32_t>>;

// Posts the change to the windows that asked for it; windows that are gone are forgotten.
void notify(Changes changes) {
  auto regs = readRegistrations();
  std::vector<Registration> live;
  for (const auto& r : regs) {
    if (!IsWindow(r.hwnd))
      continue;
    live.push_back(r);
    for (const auto& [code, session] : changes)
      if (r.flags == kNotifyForAllSessions || r.session == session)
        PostMessage(r.hwnd, wm::kWtsSessionChange, code, static_cast<LPARAM>(session));
  }
  if (live.size() != regs.size())
    writeRegistrations(live);
}

// Takes a session off its station: the change code that says so, if it had one.
std::optional<WPARAM> detach(SessionInfo& s) {
  std::optional<WPARAM> code;
  if (s.winStationName == kConsole)
    code = wts::kConsoleDisconnect;
  else if (!s.winStationName.empty())
    code = wts::kRemoteDisconnect;
  s.winStationName.clear();
  s.state = WtsState::Disconnected;
  return code;
}

// Applies a step to one session under the table lock: an unknown session fails with
// ERROR_INVALID_PARAMETER; otherwise the table is written back and the changes the step returns
// are posted. A step that returns none does not even visit the registered windows.
template <typename Step>
bool changeSession(uint32_t sessionId, Step step) {
  TableLock lock;
  auto t = readTable();
  SessionInfo* s = findSession(t, sessionId);
  if (!s) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  std::optional<Changes> changes = step(t, *s);
  writeTable(t);
  if (changes)
    notify(std::move(*changes));
  return true;
}

}  // namespace

uint32_t WTSGetActiveConsoleSessionId() {
  TableLock lock;
  for (const auto& s : readTable())
    if (s.winStationName == kConsole)
      return s.sessionId;
  return kNoConsoleSession;
}

bool ProcessIdToSessionId(uint32_t processId, uint32_t* sessionId) {
  if (!sessionId) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  if (processId == GetCurrentProcessId()) {
    *sessionId = currentSession();
    return true;
  }
  std::string env;
  // A process that is just replacing its program image shows no environment for a moment.
  for (int attempt = 0; attempt < 200 && env.empty(); ++attempt) {
    if (attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::ifstream in("/proc/" + std::to_string(processId) + "/environ", std::ios::binary);
    if (!in) {
      setLastError(err::kInvalidParameter);
      return false;
    }
    env.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string key = std::string(kSessionVariable) + "=";
  *sessionId = 0;
  size_t pos = 0;
  while (pos < env.size()) {
    size_t end = env.find('\0', pos);
    if (end == std::string::npos)
      end = env.size();
    if (env.compare(pos, key.size(), key) == 0)
      *sessionId = static_cast<uint32_t>(std::strtoul(env.c_str() + pos + key.size(), nullptr, 10));
    pos = end + 1;
  }
  return true;
}

bool WTSEnumerateSessions(std::vector<SessionInfo>* sessions) {
  if (!sessions) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  TableLock lock;
  *sessions = readTable();
  return true;
}

bool WTSRegisterSessionNotification(HWND hwnd, uint32_t flags) {
  uint32_t pid = 0;
  if (flags > kNotifyForAllSessions) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  if (!GetWindowThreadProcessId(hwnd, &pid) || pid != GetCurrentProcessId()) {
    setLastError(err::kInvalidWindowHandle);
    return false;
  }
  TableLock lock;
  auto regs = readRegistrations();
  std::erase_if(regs, [&](const Registration& r) { return r.hwnd == hwnd; });
  regs.push_back(Registration{hwnd, flags, currentSession()});
  writeRegistrations(regs);
  return true;
}

bool WTSUnRegisterSessionNotification(HWND hwnd) {
  TableLock lock;
  auto regs = readRegistrations();
  size_t n = std::erase_if(regs, [&](const Registration& r) { return r.hwnd == hwnd; });
  writeRegistrations(regs);
  if (n == 0) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  return true;
}

uint32_t sessionCreate() {
  TableLock lock;
  auto t = readTable();
  uint32_t id = 0;
  for (const auto& s : t)
    id = std::max(id, s.sessionId + 1);
  t.push_back(SessionInfo{id, std::string(), WtsState::Connected});
  writeTable(t);
  notify({{wts::kSessionLogon, id}});
  return id;
}

bool sessionConnectConsole(uint32_t sessionId) {
  return changeSession(sessionId, [&](std::vector<SessionInfo>& t, SessionInfo& s) -> std::optional<Changes> {
    Changes changes;
    for (auto& other : t) {
      if (other.sessionId != sessionId && other.winStationName == kConsole)
        changes.emplace_back(*detach(other), other.sessionId);
    }
    if (s.winStationName != kConsole) {
      if (auto code = detach(s))
        changes.emplace_back(*code, sessionId);
      s.winStationName = kConsole;
      s.state = WtsState::Active;
      changes.emplace_back(wts::kConsoleConnect, sessionId);
    }
    return changes;
  });
}

bool sessionConnectRemote(uint32_t sessionId) {
  return changeSession(sessionId, [&](std::vector<SessionInfo>&, SessionInfo& s) -> std::optional<Changes> {
    Changes changes;
    if (auto code = detach(s))
      changes.emplace_back(*code, sessionId);
    s.winStationName = "RDP-Tcp#" + std::to_string(sessionId);
    s.state = WtsState::Active;
    changes.emplace_back(wts::kRemoteConnect, sessionId);
    return changes;
  });
}

bool sessionDisconnect(uint32_t sessionId) {
  return changeSession(sessionId, [&](std::vector<SessionInfo>&, SessionInfo& s) -> std::optional<Changes> {
    if (auto code = detach(s))
      return Changes{{*code, sessionId}};
    return std::nullopt;
  });
}

bool sessionLogoff(uint32_t sessionId) {
  return changeSession(sessionId, [&](std::vector<SessionInfo>& t, SessionInfo& s) -> std::optional<Changes> {
    Changes changes;
    if (auto code = detach(s))
      changes.emplace_back(*code, sessionId);
    changes.emplace_back(wts::kSessionLogoff, sessionId);
    // The session goes last: `s` points into the table.
    std::erase_if(t, [&](const SessionInfo& x) { return x.sessionId == sessionId; });
    return changes;
  });
}

void setCurrentSession(uint32_t sessionId) { setenv(kSessionVariable, std::to_string(sessionId).c_str(), 1); }

bool hasVisibleDesktop() {
  if (isServiceProcess())
    return false;
  TableLock lock;
  std::vector<SessionInfo> t = readTable();
  const SessionInfo* s = findSession(t, currentSession());
  return s && s->state == WtsState::Active && s->winStationName == kConsole;
}

}  // namespace plat
