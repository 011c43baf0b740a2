// The console user's logon programs, started with the suite and ended at its stop.
#include "logon_programs.h"

#include <cstdio>
#include <set>

#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/window.h"

namespace svmachine {

namespace {

constexpr uint32_t kEndGraceMs = 10000;

// The values of one Run key: name and command line, in their order.
std::vector<std::pair<std::string, std::string>> runValues(plat::HKEY root) {
  std::vector<std::pair<std::string, std::string>> out;
  plat::RegKey key;
  if (key.open(root, kRunKey) != 0)
    return out;
  for (const std::string& name : key.valueNames())
    if (auto command = key.readString(name); command && !command->empty())
      out.emplace_back(name, *command);
  return out;
}

// Runs `fn` as the console user: the programs it starts belong to that user.
template <class F>
void asConsoleUser(F&& fn) {
  const std::string before = plat::currentAccount();
  (void)plat::setCurrentAccount(plat::Machine::current().consoleUser());  // a plain name: it takes
  fn();
  (void)plat::setCurrentAccount(before);
}

}  // namespace

LogonPrograms::LogonPrograms() {
  asConsoleUser([&] {
    for (plat::HKEY root : {plat::HKEY_LOCAL_MACHINE, plat::HKEY_CURRENT_USER}) {
      for (const auto& [name, command] : runValues(root)) {
        Started s{name, {}};
        if (!plat::CreateProcess(nullptr, command.c_str(), plat::kNormalPriorityClass, nullptr, &s.process)) {
          std::fprintf(stderr, "svmachine: the logon program %s (%s) did not start (error %u)\n", name.c_str(),
                       command.c_str(), plat::lastError());
          continue;
        }
        std::printf("svmachine: started the logon program %s (process %u)\n", name.c_str(), s.process.processId);
        m_started.push_back(std::move(s));
      }
    }
  });
  std::fflush(stdout);
}

LogonPrograms::~LogonPrograms() {
  std::set<uint32_t> ids;
  for (const Started& s : m_started)
    ids.insert(s.process.processId);
  // The session ends: each top-level window of these programs is asked and told, as at log-off.
  std::vector<plat::HWND> windows;
  (void)plat::EnumWindows([&](plat::HWND w) {
    uint32_t pid = 0;
    plat::GetWindowThreadProcessId(w, &pid);
    if (ids.count(pid))
      windows.push_back(w);
    return true;
  });
  for (plat::HWND w : windows)
    (void)plat::DeliverSystemMessage(w, plat::wm::kQueryEndSession, 0, 0);  // the session ends whatever they answer
  for (plat::HWND w : windows)
    (void)plat::DeliverSystemMessage(w, plat::wm::kEndSession, 1, 0);
  for (Started& s : m_started) {
    if (plat::waitForSingleObject(s.process.process, 0) != plat::wait::kObject0)
      (void)plat::TerminateProcess(s.process.process, 0);  // after the end of a session nothing runs on
    (void)plat::waitForSingleObject(s.process.process, kEndGraceMs);
    std::printf("svmachine: ended the logon program %s\n", s.name.c_str());
  }
  std::fflush(stdout);
}

}  // namespace svmachine
