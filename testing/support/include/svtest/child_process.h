// Child processes for tests of cross-process behaviour.
//
// A child is the test program itself started again with --sv-child=<name>; the test main runs
// the entry registered under that name instead of the tests. The child inherits the
// environment, so it works on the parent's machine folder and clock scale.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace svtest {

using ChildMain = std::function<int(const std::vector<std::string>& args)>;

// Registers a child entry; use through SV_CHILD.
bool registerChild(const char* name, ChildMain main);
// Called by the test main: runs the child named on the command line, if any.
std::optional<int> runChildFromCommandLine(int argc, char** argv);

// A second Unix user for tests of the boundary between users: only a process running as root
// can become one. Tests that need it skip with kNeedsSecondUser otherwise.
inline constexpr char kNeedsSecondUser[] = "a second Unix user is needed: run as root";
bool canBecomeSecondUser();
// In a child: becomes the user nobody (uid and gid 65534); false when it could not.
bool becomeSecondUser();
inline constexpr uint32_t kSecondUser = 65534;

// In a child: runs `program` with the arguments after the first of `args`, as the machine's
// administrator, its standard output appended to the file named first (the output a test of a
// laid-out machine reads as the program writes it). Returns only when it could not: 126 when the
// file does not open, 127 when the program does not start.
int execWithOutputInto(const std::string& program, const std::vector<std::string>& args);

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child if it still runs.
  ~ChildProcess();

  // Starts the registered child `name` of this test program.
  static ChildProcess start(const std::string& name, const std::vector<std::string>& args = {});
  // Starts any program with arguments (argv[0] is the program).
  static ChildProcess spawn(const std::vector<std::string>& argv);

  pid_t pid() const { return m_pid; }
  bool running();
  // Waits up to timeoutMs of real time; the exit code, 128 + signal for a killed child, or
  // nullopt when it still runs.
  std::optional<int> wait(int timeoutMs = 30000);
  // SIGKILL and reap.
  void kill();

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

}  // namespace svtest

#define SV_CHILD_CAT2(a, b) a##b
#define SV_CHILD_CAT(a, b) SV_CHILD_CAT2(a, b)
// SV_CHILD(name) { ... return exit code; }  with `args` the child's arguments.
#define SV_CHILD(name)                                                                                              \
  static int SV_CHILD_CAT(svChild_, name)(const std::vector<std::string>& args);                                    \
  static const bool SV_CHILD_CAT(svChildReg_, name) = ::svtest::registerChild(#name, SV_CHILD_CAT(svChild_, name)); \
  static int SV_CHILD_CAT(svChild_, name)([[maybe_unused]] const std::vector<std::string>& args)
