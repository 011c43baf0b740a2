// Starting programs by Windows name, waiting for them, exit codes and command lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "plat/process.h"
#include "plat/sync.h"
#include "plat/win32.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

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

SV_CHILD(sleep_forever) {
  Handle never = createEvent(EventReset::Manual, EventState::Reset);
  waitForSingleObject(never, kInfinite);
  return 0;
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
}

}  // namespace
