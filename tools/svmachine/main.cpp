// svmachine: lays out a machine (`layout`), lays it out and runs the suite on it (`run`: the
// device server as a service, each device's state printed as it changes, until Ctrl-C or
// `--for SECONDS`, then every process of the machine it started ended), drives the simulated
// devices of the running machine (`device`), shows what a machine holds (`show`), or shows a
// component's windows on the person's display (`window`).
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "addressbook_setup.h"
#include "device_command.h"
#include "device_setup.h"
#include "help_setup.h"
#include "machine_processes.h"
#include "machine_setup.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "plat/win32.h"
#include "printer_setup.h"
#include "scanner_setup.h"
#include "server_run.h"
#include "svbase.h"
#include "svdbapi.h"
#include "svdiscover.h"

namespace fs = std::filesystem;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: svmachine layout [--with-monitor] | run [--for SECONDS] [--explore] [--with-monitor]\n"
               "       | device COMMAND PORT [ARGUMENTS] | show | window LIBRARY EXPORT [TEXT]\n"
               "  layout: lays out the machine (with --with-monitor the status monitor starts with Windows, as a\n"
               "  person's installation has it); run: lays it out and runs the suite on it (until Ctrl-C, or for\n"
               "  SECONDS), with --explore opening the machine's shell browser beside it; device: what a person\n"
               "  does to a device of the running machine; show: what it holds; window: lays it out and calls a\n"
               "  component's export (as svinfo.dll DoSvInfo, or with a text: svdevcfg.dll SvDevCfgMain T1) with its\n"
               "  windows on this display.\n"
               "%s"
               "  The machine is $SORVANA_MACHINE, else ~/.local/state/sorvana/machine; now %s.\n",
               svmachine::kDeviceUsage, plat::Machine::current().root().string().c_str());
  return 2;
}

// The build folder this program was started from: its bin/ and the lib/ beside it.
fs::path ownBinDir(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    self = fs::absolute(argv0, ec);
  return self.parent_path();
}

// What the suite can do on the machine so far: find the attached devices through the device
// link, which reaches them through the machine's kernel host (started on demand).
int listDevices() {
  struct Question {
    const char* label;
    uint32_t flags;
  };
  constexpr Question kQuestions[] = {{"parallel ports", 0x00010001}, {"USB", 0x00020001}};
  std::printf("svmachine: devices found by the device link\n");
  size_t found = 0;
  for (const Question& q : kQuestions) {
    std::array<DeviceEnumRecord, 16> raw{};
    uint32_t count = static_cast<uint32_t>(raw.size());
    const uint16_t rc = SvLinkEnumDevice(raw.data(), &count, q.flags);
    if (rc != 0) {
      std::printf("  %s: discovery failed with %u\n", q.label, unsigned(rc));
      continue;
    }
    for (uint32_t i = 0; i < count && i < raw.size(); ++i) {
      const svdiscover::Record r = svdiscover::decode(raw[i]);
      std::printf("  %s: %s %s (device type %u)\n", q.label, r.portName.c_str(), r.modelName.c_str(),
                  unsigned(r.deviceType));
      ++found;
    }
  }
  if (found == 0)
    std::printf("  none (hardware.ini attaches the simulated devices)\n");
  return 0;
}

// The document database: the first call starts its server from the program folder, and the
// folders below the root show that it answers.
int askDatabase() {
  constexpr uint32_t kRoot = 0xFF000000u, kFolderClass = 0x01;
  uint32_t list = 0;
  uint16_t folders = 0;
  const uint32_t rc = SVDBEstablishEnum(kFolderClass, kRoot, 0, &list, &folders);
  if (rc != 0) {
    std::printf("svmachine: the document database did not answer (error %u)\n", unsigned(rc));
    return 1;
  }
  (void)SVDBReleaseEnum(list);
  std::printf("svmachine: the document database answers: %u folders below its root\n", unsigned(folders));
  return 0;
}

// Registers the desktop manager's namespace extension with regsvr32, as its installation does
// once the database answers, so that the shell browser shows "My Sorvana" with its folders. A
// build without it registers nothing.
int registerDesktopManager() {
  if (!plat::LibraryFound("svhub4.dll"))
    return 0;
  // In a sanitizer build, regsvr32's end-of-process leak scan leaves the thread-local roots out:
  // with the libraries svhub4 brings in and takes out again, the scan's tracer has faulted reading
  // them and ended a registration that succeeded with 1. Without the sanitizer the option is unread.
  const char* options = std::getenv("LSAN_OPTIONS");
  const std::string before = options ? options : "";
  setenv("LSAN_OPTIONS", (before.empty() ? std::string("use_tls=0") : before + ":use_tls=0").c_str(), 1);
  plat::ProcessInformation pi;
  const bool started = plat::CreateProcess(nullptr, "regsvr32.exe /s svhub4.dll", 0, nullptr, &pi);
  if (before.empty())
    unsetenv("LSAN_OPTIONS");
  else
    setenv("LSAN_OPTIONS", before.c_str(), 1);
  if (!started) {
    std::fprintf(stderr, "svmachine: regsvr32 did not start (error %u)\n", plat::lastError());
    return 1;
  }
  uint32_t code = 1;
  if (plat::waitForSingleObject(pi.process, 60000) != plat::wait::kObject0 ||
      !plat::GetExitCodeProcess(pi.process, &code) || code != 0) {
    std::fprintf(stderr, "svmachine: the desktop manager was not registered (regsvr32 %u)\n", code);
    return 1;
  }
  std::printf("svmachine: the desktop manager is registered (\"My Sorvana\" on the desktop)\n");
  return 0;
}

// Opens the machine's shell browser (explorer.exe), as the console user's desktop would; the run
// ends it with the machine's other processes.
void openExplorer() {
  plat::ProcessInformation pi;
  if (!plat::CreateProcess(nullptr, "explorer.exe", 0, nullptr, &pi))
    std::fprintf(stderr, "svmachine: the shell browser did not start (error %u)\n", plat::lastError());
  else
    std::printf("svmachine: the shell browser runs (process %u)\n", pi.processId);
}

int layout(bool andRun, const char* argv0, unsigned seconds = 0, bool explore = false, bool monitor = false) {
  // Laying a machine out is its administrator's work, as an installer's is; a process without an
  // account would be the ordinary console user.
  if (!std::getenv(plat::kAccountVariable))
    plat::setCurrentAccount(plat::kAccountAdministrator);
  plat::Machine& machine = plat::Machine::current();
  fs::path bin = ownBinDir(argv0);
  svmachine::LayoutContext context{machine, bin, bin.parent_path() / "lib", {}};
  context.statusMonitor = monitor;
  std::printf("svmachine: laying out the machine in %s (Windows %s)\n", machine.root().string().c_str(),
              machine.windowsVersion().name().c_str());
  bool ok = svmachine::layOut(context, svmachine::defaultSteps());
  for (const std::string& line : context.report)
    std::printf("  %s\n", line.c_str());
  if (!ok) {
    std::fprintf(stderr, "svmachine: the lay-out failed\n");
    return 1;
  }
  int rc = 0;
  if (andRun) {
    // What runs on the machine already is someone else's: what the run starts, it ends.
    const std::vector<svmachine::MachineProcess> before = svmachine::machineProcesses();
    rc = listDevices();
    if (askDatabase() != 0)
      rc = 1;
    if (registerDesktopManager() != 0)
      rc = 1;
    if (explore)
      openExplorer();
    if (svmachine::runServer(svmachine::registerRunDevices(), seconds) != 0)
      rc = 1;
    std::printf("svmachine: ending the machine's processes\n");
    std::fflush(stdout);
    const auto left = svmachine::endStartedProcesses(machine.root(), before, std::chrono::seconds(10), "svmachine");
    for (const svmachine::MachineProcess& p : left) {
      std::fprintf(stderr, "svmachine: process %u (%s) did not end\n", p.processId, p.imageName.c_str());
      rc = 1;
    }
  }
  std::printf("svmachine: done\n");
  return rc;
}

int show() {
  plat::Machine& machine = plat::Machine::current();
  std::printf("machine: %s\n", machine.root().string().c_str());
  std::printf("windows: %s %s\n", machine.windowsVersion().name().c_str(),
              machine.windowsVersion().servicePack.c_str());
  for (auto [label, path] : {std::pair{"registry", machine.registryDir()}, std::pair{"windows", machine.windowsDir()},
                             std::pair{"system", machine.systemDir()}, std::pair{"program", machine.programDir()},
                             std::pair{"data", machine.dataDir()}, std::pair{"run", machine.runDir()}})
    std::printf("%-9s %s%s\n", label, path.string().c_str(), fs::exists(path) ? "" : " (missing)");
  std::error_code ec;
  size_t programs = 0;
  for (const auto& entry : fs::directory_iterator(machine.programDir(), ec)) {
    (void)entry;
    ++programs;
  }
  std::printf("programs: %zu in the program folder\n", programs);
  char basePath[SVBASE_BASE_PATH_SIZE];
  SvBaseGetRegBasePath(basePath);
  std::printf("registry tree: HKLM\\Software\\%s\n", basePath);
  plat::RegKey common;
  std::string folder = "(not set)";
  if (common.open(plat::HKEY_LOCAL_MACHINE, std::string("Software\\") + basePath + "\\Shared\\Common") == 0)
    folder = common.readString("ProgramFolder").value_or(folder);
  std::printf("ProgramFolder: %s\n", folder.c_str());
  return 0;
}

// A component's windows on the person's display: the machine laid out and set to show windows
// (machine.ini [Display] FrontEnd=Qt), the component loaded from the program folder by its
// library name and its export (int, no arguments) called as the console user.
int showWindows(const char* argv0, const std::string& library, const std::string& exportName,
                const char* argument = nullptr) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "svmachine: no display ($DISPLAY or $WAYLAND_DISPLAY): nothing to show the windows on\n");
    return 1;
  }
  if (int rc = layout(false, argv0); rc != 0)
    return rc;
  plat::Machine& machine = plat::Machine::current();
  if (!plat::WritePrivateProfileString("Display", "FrontEnd", "Qt", machine.settingsFile().string().c_str())) {
    std::fprintf(stderr, "svmachine: cannot write %s\n", machine.settingsFile().string().c_str());
    return 1;
  }
  plat::setCurrentAccount(machine.consoleUser());
  plat::HMODULE module = plat::LoadLibrary(library.c_str());
  void* entry = module ? plat::GetProcAddress(module, exportName.c_str()) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "svmachine: %s has no export %s in %s\n", library.c_str(), exportName.c_str(),
                 machine.programDir().string().c_str());
    return 1;
  }
  // An export with a text argument (the device setup's device key) gets it as a C string.
  const int result = argument ? static_cast<int>(reinterpret_cast<uint32_t (*)(const char*)>(entry)(argument))
                              : reinterpret_cast<int (*)()>(entry)();
  std::printf("svmachine: %s returned %d\n", exportName.c_str(), result);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return usage();
  for (svmachine::LayoutStep& step : svmachine::deviceSteps())
    svmachine::registerLayoutStep(std::move(step));
  for (svmachine::LayoutStep& step : svmachine::scannerSteps())
    svmachine::registerLayoutStep(std::move(step));
  for (svmachine::LayoutStep& step : svmachine::printerSteps())
    svmachine::registerLayoutStep(std::move(step));
  for (svmachine::LayoutStep& step : svmachine::addressBookSteps())
    svmachine::registerLayoutStep(std::move(step));
  for (svmachine::LayoutStep& step : svmachine::helpSteps())
    svmachine::registerLayoutStep(std::move(step));
  std::string command = argv[1];
  if (command == "layout") {
    if (argc > 3 || (argc == 3 && std::string(argv[2]) != "--with-monitor"))
      return usage();
    return layout(false, argv[0], 0, false, argc == 3);
  }
  if (command == "run") {
    // The service control manager reads a caller's account from the environment the process
    // started with: run again as the administrator, who starts services.
    if (!std::getenv(plat::kAccountVariable)) {
      plat::setCurrentAccount(plat::kAccountAdministrator);
      execv("/proc/self/exe", argv);
    }
    unsigned seconds = 0;
    bool explore = false, monitor = false;
    for (int i = 2; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--for" && i + 1 < argc)
        seconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      else if (option == "--explore")
        explore = true;
      else if (option == "--with-monitor")
        monitor = true;
      else
        return usage();
    }
    return layout(true, argv[0], seconds, explore, monitor);
  }
  if (command == "show")
    return show();
  if (command == "window" && (argc == 4 || argc == 5))
    return showWindows(argv[0], argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (command == "device")
    return svmachine::deviceCommand(std::vector<std::string>(argv + 2, argv + argc));
  return usage();
}
