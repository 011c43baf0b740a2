// Starting programs by Windows name, waiting for them, exit codes and command lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "plat/process.h"
#include "plat/sync.h"
#include "plat/win32.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

class ProcessTest : public svtest::MachineFixture {
 protected:
  // A program that writes its arguments, working folder and command line to out.txt in the
  // machine folder and ends with exit code 7.
  fs::path writeProgram(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n{ printf '%s|' \"$@\"; echo; pwd; printf '%s' \"$SORVANA_COMMAND_LINE\"; } > '"
                     << (root() / "out.txt").string() << "'\nexit 7\n";
    chmod(p.c_str(), 0755);
    return p;
  }
  std::vector<std::string> output() {
    std::ifstream in(root() / "out.txt");
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l))
      lines.push_back(l);
    return lines;
  }
  uint32_t run(const char* app, const char* commandLine, const char* dir = nullptr) {
    ProcessInformation pi;
    if (!CreateProcess(app, commandLine, kCreateNewConsole, dir, &pi))
      return 0xFFFFFFFF;
    EXPECT_EQ(waitForSingleObject(pi.process, 30000), wait::kObject0);
    EXPECT_EQ(waitForSingleObject(pi.thread, 0), wait::kObject0);
    uint32_t code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.process, &code));
    return code;
  }
};

SV_CHILD(report_command_line) {
  std::ofstream(plat::Machine::current().root() / "out.txt") << plat::GetCommandLine();
  return static_cast<int>(args.size());
}

// Writes to fds.txt in the machine folder what each descriptor named in args (and the standard
// streams) leads to, whether the program leads a session of its own, and its priority class.
SV_CHILD(report_descriptors) {
  std::vector<int> fds{0, 1, 2};
  for (const std::string& a : args)
    fds.push_back(std::stoi(a));
  std::ofstream out(plat::Machine::current().root() / "fds.txt");
  for (int fd : fds) {
    char target[256] = {};
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    out << fd << " " << (n > 0 ? std::string(target, size_t(n)) : std::string("closed")) << "\n";
  }
  out << "session " << (getsid(0) == getpid() ? "own" : "caller") << "\n";
  out << "priority " << GetPriorityClass() << "\n";
  return 0;
}

SV_CHILD(exit_with) { plat::ExitProcess(static_cast<uint32_t>(std::stoul(args.at(0)))); }

SV_CHILD(sleep_forever) {
  Handle never = createEvent(EventReset::Manual, EventState::Reset);
  waitForSingleObject(never, kInfinite);
  return 0;
}

// A window, then waits for ever.
SV_CHILD(windowed_sleeper) {
  plat::RegisterClass({0, plat::DefWindowProc, "Sleeper"});
  if (!plat::CreateWindowEx(0, "Sleeper", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr))
    return 1;
  Handle never = createEvent(EventReset::Manual, EventState::Reset);
  waitForSingleObject(never, kInfinite);
  return 0;
}

TEST_F(ProcessTest, TheMachinesProcessListNamesItsOwnProcessesByImageName) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto imagesOf = [](uint32_t pid) {
    std::vector<std::string> names;
    for (const ProcessEntry& p : machineProcesses())
      if (p.processId == pid)
        names.push_back(p.imageName);
    return names;
  };
  EXPECT_EQ(imagesOf(GetCurrentProcessId()), std::vector<std::string>{fs::path(self).filename().string() + ".exe"});

  ASSERT_TRUE(registerProgramDouble("svfaxroute.exe", {self, "--sv-child=windowed_sleeper"}));
  ProcessInformation started;
  ASSERT_TRUE(CreateProcess(nullptr, "\"C:\\WINDOWS\\SYSTEM\\svfaxroute.EXE\" /min", 0, nullptr, &started));
  EXPECT_EQ(WaitForInputIdle(started.process, 30000), 0u);  // its window is up
  EXPECT_EQ(imagesOf(started.processId), std::vector<std::string>{"svfaxroute.EXE"});

  // A process of another machine is not listed, nor one that has ended.
  auto other = svtest::ChildProcess::spawn(
      {"/usr/bin/env", "SORVANA_MACHINE=" + (root() / "other").string(), "/bin/sleep", "60"});
  ASSERT_TRUE(svtest::eventually([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(other.pid()) + "/exe", ec).filename() == "sleep";
  }));
  EXPECT_TRUE(imagesOf(uint32_t(other.pid())).empty());
  other.kill();
  ASSERT_TRUE(TerminateProcess(started.process, 1));
  ASSERT_EQ(waitForSingleObject(started.process, 30000), wait::kObject0);
  EXPECT_TRUE(imagesOf(started.processId).empty());
  EXPECT_EQ(WaitForInputIdle(started.process, 0), wait::kFailed);

  // A process without a window does not count as started up.
  ASSERT_TRUE(registerProgramDouble("sleeper.exe", {self, "--sv-child=sleep_forever"}));
  ProcessInformation plain;
  ASSERT_TRUE(CreateProcess(nullptr, "sleeper.exe", 0, nullptr, &plain));
  EXPECT_EQ(WaitForInputIdle(plain.process, 200), wait::kTimeout);
  EXPECT_TRUE(TerminateProcess(plain.process, 1));
}

TEST_F(ProcessTest, ProgramsAreFoundByWindowsNameInTheMachineFolders) {
  writeProgram(machine().programDir(), "SvScanBar.exe");
  writeProgram(machine().systemDir(), "svs");
  fs::path blanks = root() / "Folder With Blanks";
  writeProgram(blanks, "prog.EXE");

  EXPECT_EQ(run(nullptr, "svscanbar.exe /b"), 7u);
  auto out = output();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "/b|");
  EXPECT_EQ(out[2], "svscanbar.exe /b");

  EXPECT_EQ(run(nullptr, "SVS.EXE", machine().dataDir().c_str()), 7u);
  out = output();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], machine().dataDir().string());

  std::string quoted = "\"" + (blanks / "Prog.exe").string() + "\" \"one two\" three";
  EXPECT_EQ(run(nullptr, quoted.c_str()), 7u);
  out = output();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "one two|three|");
  EXPECT_EQ(out[2], quoted);

  // An application name wins over the command line's first word.
  EXPECT_EQ(run("SVS.exe", "ignored.exe -x"), 7u);
  EXPECT_EQ(output().at(0), "-x|");
  EXPECT_EQ(findProgram("svs.exe"), (machine().systemDir() / "svs").string());
}

TEST_F(ProcessTest, FailuresHaveThePlatformsErrors) {
  struct Case {
    const char* app;
    const char* commandLine;
    const char* dir;
    uint32_t error;
  } cases[] = {
      {nullptr, "missing.exe", nullptr, err::kFileNotFound},
      {nullptr, "", nullptr, err::kInvalidParameter},
      {nullptr, nullptr, nullptr, err::kInvalidParameter},
      {"missing.exe", "x", nullptr, err::kFileNotFound},
  };
  for (const auto& c : cases) {
    ProcessInformation pi;
    setLastError(0);
    EXPECT_FALSE(CreateProcess(c.app, c.commandLine, 0, c.dir, &pi)) << (c.commandLine ? c.commandLine : "null");
    EXPECT_EQ(lastError(), c.error);
  }
  writeProgram(machine().programDir(), "tool");
  ProcessInformation pi;
  std::string nowhere = (root() / "nowhere").string();
  EXPECT_FALSE(CreateProcess(nullptr, "tool", 0, nowhere.c_str(), &pi));
  EXPECT_EQ(lastError(), err::kDirectory);
  EXPECT_FALSE(OpenProcess(0, 0x7FFFFFF0));
}

TEST_F(ProcessTest, ATestDoubleStandsInForAProgramAndGetsItsCommandLine) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  writeProgram(machine().programDir(), "SVS.EXE");  // the double comes first
  ASSERT_TRUE(registerProgramDouble("svs.exe", {self, "--sv-child=report_command_line"}));
  EXPECT_EQ(run(nullptr, "\"C:\\WINDOWS\\SYSTEM\\SVS.EXE\" a b"), 2u);
  std::ifstream in(root() / "out.txt");
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "\"C:\\WINDOWS\\SYSTEM\\SVS.EXE\" a b");
  ASSERT_TRUE(registerProgramDouble("SVS", {}));
  EXPECT_EQ(run(nullptr, "svs.exe"), 7u);
  EXPECT_FALSE(registerProgramDouble("..", {"x"}));
}

TEST(CommandLine, TheArgumentsFollowTheProgramsNameQuotedOrNotAndItsBlanks) {
  const struct {
    const char* line;
    const char* arguments;
  } cases[] = {
      {"\"C:\\Program Files\\svfaxalert.exe\"  /notice 3", "/notice 3"},
      {"\"C:\\Program Files\\svfaxalert.exe\"/x", "/x"},
      {"svfax9x.exe   job 12 ", "job 12 "},
      {"svfax9x.exe", ""},
      {"\"unclosed quote a b", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commandLineArguments(c.line), c.arguments) << c.line;
}

TEST_F(ProcessTest, WaitsAndExitCodesOfRunningAndEndedProcesses) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  ASSERT_TRUE(registerProgramDouble("sleeper.exe", {self, "--sv-child=sleep_forever"}));
  ProcessInformation pi;
  ASSERT_TRUE(CreateProcess(nullptr, "sleeper.exe", 0, nullptr, &pi));
  EXPECT_EQ(processIdOf(pi.process), pi.processId);
  uint32_t code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.process, &code));
  EXPECT_EQ(code, kStillActive);
  EXPECT_EQ(waitForSingleObject(pi.process, 0), wait::kTimeout);
  Handle other = OpenProcess(0, pi.processId);
  ASSERT_TRUE(other);
  EXPECT_TRUE(TerminateProcess(pi.process, 1234));
  EXPECT_EQ(waitForSingleObject(other, 30000), wait::kObject0);
  EXPECT_EQ(waitForSingleObject(pi.process, 30000), wait::kObject0);
  EXPECT_TRUE(GetExitCodeProcess(pi.process, &code));
  EXPECT_EQ(code, 1234u);
  EXPECT_FALSE(TerminateProcess(pi.process, 1));

  // ExitProcess hands its starter the whole 32-bit code, not the host's 8 bits.
  for (const uint32_t whole : {1063u, 0xC0000005u, 255u}) {
    ASSERT_TRUE(registerProgramDouble("exiter.exe", {self, "--sv-child=exit_with", std::to_string(whole)}));
    ProcessInformation exiter;
    ASSERT_TRUE(CreateProcess(nullptr, "exiter.exe", 0, nullptr, &exiter));
    ASSERT_EQ(waitForSingleObject(exiter.process, 30000), wait::kObject0);
    EXPECT_TRUE(GetExitCodeProcess(exiter.process, &code));
    EXPECT_EQ(code, whole);
  }
}

std::string descriptorTarget(int fd) {
  char target[256] = {};
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string("closed");
}

TEST_F(ProcessTest, TheChildGetsOnlyTheHandlesMarkedInheritableAndOnlyWhenAskedAndItsFlags) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  ASSERT_TRUE(registerProgramDouble("fds.exe", {self, "--sv-child=report_descriptors"}));
  // One descriptor marked inheritable, one not (as every descriptor the platform layer opens).
  int marked[2], unmarked[2];
  ASSERT_EQ(pipe2(marked, 0), 0);
  ASSERT_EQ(pipe2(unmarked, O_CLOEXEC), 0);
  const std::string markedTarget = descriptorTarget(marked[1]);
  const std::string commandLine = "fds.exe " + std::to_string(marked[1]) + " " + std::to_string(unmarked[1]);

  enum Streams { Null, Console, Caller };
  struct Case {
    bool inherit;
    uint32_t flags;
    Streams streams;
    bool ownSession;
    uint32_t priority;
  } cases[] = {
      {false, 0, Console, false, kNormalPriorityClass},
      {true, 0, Caller, false, kNormalPriorityClass},
      {false, kCreateNewConsole | kNormalPriorityClass, Null, true, kNormalPriorityClass},
      {true, kCreateNewConsole, Null, true, kNormalPriorityClass},
      {true, kDetachedProcess | kIdlePriorityClass, Null, true, kIdlePriorityClass},
      {false, kHighPriorityClass | kIdlePriorityClass, Console, false, kIdlePriorityClass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "inherit " << c.inherit << " flags 0x" << std::hex << c.flags);
    ProcessInformation pi;
    ASSERT_TRUE(CreateProcess(nullptr, commandLine.c_str(), c.inherit, c.flags, nullptr, &pi));
    ASSERT_EQ(waitForSingleObject(pi.process, 30000), wait::kObject0);
    std::map<std::string, std::string> seen;
    std::ifstream in(root() / "fds.txt");
    for (std::string key, value; in >> key >> value;)
      seen[key] = value;
    for (int fd : {0, 1, 2}) {
      const std::string own = descriptorTarget(fd);
      const std::string expected =
          c.streams == Caller || (c.streams == Console && isatty(fd)) ? own : std::string("/dev/null");
      EXPECT_EQ(seen[std::to_string(fd)], expected) << "stream " << fd;
    }
    EXPECT_EQ(seen[std::to_string(marked[1])], c.inherit ? markedTarget : "closed");
    EXPECT_EQ(seen[std::to_string(unmarked[1])], "closed");
    EXPECT_EQ(seen["session"], c.ownSession ? "own" : "caller");
    EXPECT_EQ(seen["priority"], std::to_string(c.priority));
  }

  // A child that was given nothing keeps nobody's pipe open: the reader sees the end at once.
  ASSERT_TRUE(registerProgramDouble("sleeper.exe", {self, "--sv-child=sleep_forever"}));
  ProcessInformation sleeper;
  ASSERT_TRUE(CreateProcess(nullptr, "sleeper.exe", kNormalPriorityClass | kCreateNewConsole, nullptr, &sleeper));
  close(marked[1]);
  pollfd p{marked[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 10000), 1);
  char byte;
  EXPECT_EQ(read(marked[0], &byte, 1), 0);
  EXPECT_TRUE(TerminateProcess(sleeper.process, 1));
  EXPECT_EQ(waitForSingleObject(sleeper.process, 30000), wait::kObject0);
  for (int fd : {marked[0], unmarked[0], unmarked[1]})
    close(fd);

  // A console of its own and none at all exclude each other.
  ProcessInformation pi;
  setLastError(0);
  EXPECT_FALSE(CreateProcess(nullptr, "fds.exe", kCreateNewConsole | kDetachedProcess, nullptr, &pi));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

}  // namespace
