// Programs started on demand: found only in the machine's program folder, detached from their
// starter, with a clean environment and none of the starter's descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plat/process.h"
#include "plat/win32.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Writes what the started program got into args[0]: "pid", "ppid", "sid", an "arg" line per
// further argument, an "env" line per variable and an "fd <n> <target>" line per open
// descriptor, then "done".
SV_CHILD(on_demand_probe) {
  std::ostringstream out;
  out << "pid " << getpid() << "\nppid " << getppid() << "\nsid " << getsid(0) << "\n";
  for (size_t i = 1; i < args.size(); ++i)
    out << "arg " << args[i] << "\n";
  for (char** e = environ; *e; ++e)
    out << "env " << *e << "\n";
  std::vector<int> fds;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) >= 0)
      fds.push_back(fd);
  for (int fd : fds) {
    std::error_code ec;
    out << "fd " << fd << " " << fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string() << "\n";
  }
  out << "done\n";
  std::ofstream(args.at(0) + ".tmp") << out.str();
  fs::rename(args.at(0) + ".tmp", args.at(0));
  return 0;
}

class OnDemand : public svtest::MachineFixture {
 protected:
  // This test program in the program folder under `name`, run as the probe above.
  void installProbe(const char* name) {
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), machine().programDir() / name);
  }
  // The probe's report, once it is written (polled, bounded).
  std::multimap<std::string, std::string> report(const fs::path& file) {
    (void)svtest::eventually([&] { return fs::exists(file); }, 10000, 5);
    std::multimap<std::string, std::string> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      size_t space = line.find(' ');
      lines.emplace(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
    return lines;
  }
};

TEST_F(OnDemand, RunsDetachedWithOnlyTheMachinesEnvironmentAndNoInheritedDescriptor) {
  installProbe("svprobe");
  // What the starter has that the program must not get: a variable and a descriptor open across
  // exec (the write end of a pipe, as a test runner's log would be).
  setenv("SVTEST_STARTER_ONLY", "1", 1);
  // Nor the starter's loader settings, nor its account.
  setenv("LD_PRELOAD", "", 1);
  setenv("LD_LIBRARY_PATH", "/nonexistent", 1);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const fs::path out = root() / "probe.txt";
  ASSERT_TRUE(plat::startOnDemand("svprobe", {"--sv-child=on_demand_probe", out.string(), "two words"}).ok());
  auto r = report(out);
  unsetenv("SVTEST_STARTER_ONLY");
  unsetenv("LD_PRELOAD");
  unsetenv("LD_LIBRARY_PATH");
  ASSERT_EQ(r.count("done"), 1u) << "the program did not run";

  EXPECT_NE(r.find("ppid")->second, std::to_string(getpid())) << "the program is the starter's child";
  EXPECT_NE(r.find("sid")->second, std::to_string(getsid(0))) << "the program is in the starter's session";
  std::vector<std::string> argsSeen;
  for (auto [it, end] = r.equal_range("arg"); it != end; ++it)
    argsSeen.push_back(it->second);
  EXPECT_EQ(argsSeen, std::vector<std::string>{"two words"});

  const std::set<std::string> allowed = {"SORVANA_MACHINE", "SORVANA_TIME_SCALE", "PATH", "HOME", "TZ"};
  bool machineSeen = false;
  for (auto [it, end] = r.equal_range("env"); it != end; ++it) {
    const std::string name = it->second.substr(0, it->second.find('='));
    EXPECT_TRUE(allowed.count(name)) << it->second;
    if (name == "SORVANA_MACHINE") {
      machineSeen = true;
      EXPECT_EQ(it->second, "SORVANA_MACHINE=" + root().string());
    }
  }
  EXPECT_TRUE(machineSeen);

  std::set<std::string> fds;
  for (auto [it, end] = r.equal_range("fd"); it != end; ++it) {
    const std::string number = it->second.substr(0, it->second.find(' '));
    fds.insert(number);
    if (number == "0" || number == "1" || number == "2") {
      EXPECT_EQ(it->second.substr(2), "/dev/null");
    }
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// A program named by its Windows file name starts from the file without ".exe", as the
// machine's lay-out puts the programs there.
TEST_F(OnDemand, AProgramPathMayLeaveItsExeOffOnDisk) {
  installProbe("svprobe");
  const fs::path out = root() / "probe.txt";
  ASSERT_TRUE(
      plat::startProgramOnDemand(machine().programDir() / "svprobe.EXE", {"--sv-child=on_demand_probe", out.string()})
          .ok());
  EXPECT_EQ(report(out).count("done"), 1u) << "the program did not run";
  const plat::Result<void> missing = plat::startProgramOnDemand(machine().programDir() / "svmissing.exe");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), plat::err::kFileNotFound);
}

TEST_F(OnDemand, OnlyAProgramOfTheProgramFolderStarts) {
  const fs::path dir = machine().programDir();
  std::ofstream(dir / "svplain") << "not a program\n";
  fs::permissions(dir / "svplain", fs::perms::owner_all);
  std::ofstream(dir / "svnoexec") << "#!/bin/sh\nexit 0\n";
  fs::permissions(dir / "svnoexec", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir / "svfolder");
  struct Case {
    const char* program;
    uint32_t error;
  };
  const Case cases[] = {
      {"svmissing", plat::err::kFileNotFound},  // nowhere: no other folder is searched
      {"svnoexec", plat::err::kFileNotFound},   // not executable
      {"svfolder", plat::err::kFileNotFound},   // a folder
      {"svplain", plat::err::kBadExeFormat},    // executable, but not a program: exec fails
      {"../program/svplain", plat::err::kInvalidName}, {"", plat::err::kInvalidName},
  };
  for (const Case& c : cases) {
    const plat::Result<void> r = plat::startOnDemand(c.program);
    EXPECT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error(), c.error) << c.program;
  }
}

}  // namespace
