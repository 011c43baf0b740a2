// What the pieces of the process layer share: process objects, spawning, and the variables a
// process passes to the processes it starts.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plat/process.h"

namespace plat {

// The Windows command line a process was started with.
inline constexpr char kCommandLineVariable[] = "SORVANA_COMMAND_LINE";
// The session a process belongs to.
inline constexpr char kSessionVariable[] = "SORVANA_SESSION";
// Set for the processes the service control manager starts; their dispatcher needs it.
inline constexpr char kServiceVariable[] = "SORVANA_SERVICE_PROCESS";
// True in a process the service control manager started, also once its dispatcher has taken
// the variable away from the programs it starts.
bool isServiceProcess();

// The program word of a Windows command line (unquoted) and the rest after it.
std::pair<std::string, std::string> splitProgram(std::string_view commandLine);

// Where ExitProcess of the process leaves its whole exit code: the machine's run folder, named
// by the process id and its start time (so that a reused id never reads another's); empty when
// the process is not there to read.
std::filesystem::path exitRecordPath(pid_t pid);
// The code in the record, when its low 8 bits are the code the host kept; `kept` otherwise. The
// record goes either way.
uint32_t takeExitRecord(const std::filesystem::path& record, uint32_t kept);

// The priority class CreateProcess gave the process.
inline constexpr char kPriorityVariable[] = "SORVANA_PRIORITY_CLASS";

// What a started program gets of its starter's descriptors.
struct Descriptors {
  enum class Streams : uint8_t {
    Null,      // /dev/null for the three standard streams
    Terminal,  // the starter's standard streams that are its terminal; /dev/null for the others
    Caller,    // the starter's standard streams as they are
  };
  Streams streams = Streams::Null;
  // Also every other descriptor the starter did not mark close-on-exec; without, none.
  bool inheritable = false;
};

// What the handles of one process share (the process and its first thread).
struct ProcessState {
  std::mutex lock;
  pid_t pid = 0;
  int pidfd = -1;
  bool child = false;  // started by this process, so its exit code can be read
  bool ended = false;
  bool terminated = false;
  uint32_t exitCode = kStillActive;
  // A child's record of its whole exit code (ExitProcess), named when it was started.
  std::filesystem::path exitRecord;
  // True once the process has ended; reaps a child and keeps its exit code.
  bool poll();
  ~ProcessState();
};

class ProcessObject : public KernelObject {
 public:
  ProcessObject(Type type, std::shared_ptr<ProcessState> state);
  bool waitable() const override { return true; }
  Readiness readiness(const Waiter& waiter) override;
  int waitFd() const override;
  const std::shared_ptr<ProcessState>& state() const { return m_state; }

 private:
  std::shared_ptr<ProcessState> m_state;
};

std::shared_ptr<ProcessState> processStateOf(const Handle& h);

// The program and arguments a Windows command line starts (test doubles, program folders),
// as CreateProcess resolves them; nullopt when no program is found.
std::optional<std::vector<std::string>> resolveCommandLine(const std::string& commandLine,
                                                           const char* currentDirectory);

// Starts argv[0] with the given Windows command line; extraEnvironment entries ("NAME=value")
// replace the caller's. newSession detaches the child from the caller's terminal session.
bool spawnProgram(const std::vector<std::string>& argv, const std::string& commandLine, const char* currentDirectory,
                  const std::vector<std::string>& extraEnvironment, bool newSession, Descriptors descriptors,
                  ProcessInformation* info);

}  // namespace plat
