// The base steps of the machine lay-out and the list that later areas add to.
#include "machine_setup.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>

#include "plat/ini.h"
#include "plat/registry.h"
#include "svbase.h"

namespace fs = std::filesystem;

namespace svmachine {

namespace {

std::mutex g_registeredLock;
std::vector<LayoutStep>& registered() {
  static std::vector<LayoutStep> steps;
  return steps;
}

bool endsWith(const std::string& text, std::string_view tail) { return text.ends_with(tail); }

bool folders(LayoutContext& c) {
  if (!c.machine.ensureLayout())
    return false;
  for (const fs::path& p : {c.machine.registryDir(), c.machine.windowsDir(), c.machine.systemDir(),
                            c.machine.programDir(), c.machine.dataDir(), c.machine.runDir()})
    c.note("folder: " + p.string());
  return true;
}

// Links each built program and library into the program folder; a link to another build's file
// is replaced so that the machine runs what was built last.
bool programs(LayoutContext& c) {
  std::error_code ec;
  fs::create_directories(c.machine.programDir(), ec);
  size_t linked = 0;
  for (const fs::path& dir : {c.binDir, c.libDir}) {
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (!isInstallable(entry.path()))
        continue;
      fs::path link = c.machine.programDir() / entry.path().filename();
      if (fs::is_symlink(fs::symlink_status(link))) {
        if (fs::read_symlink(link, ec) == entry.path())
          continue;
        fs::remove(link, ec);
      } else if (fs::exists(fs::symlink_status(link))) {
        continue;  // a file put there by hand stays
      }
      fs::create_symlink(entry.path(), link, ec);
      if (ec) {
        c.note("programs: cannot link " + link.string() + ": " + ec.message());
        return false;
      }
      ++linked;
    }
  }
  c.note("programs: " + std::to_string(linked) + " new links in " + c.machine.programDir().string() + " to " +
         c.binDir.string() + " and " + c.libDir.string());
  return true;
}

// The cover-sheet templates of the suite and their index (share/cover-templates beside the
// build's bin/ folder), copied into the "Templates" folder of the program folder; a file there
// already (one a user edited) stays as it is.
bool coverTemplates(LayoutContext& c) {
  const fs::path from = c.binDir.parent_path() / "share" / "cover-templates";
  const fs::path to = c.machine.programDir() / "Templates";
  std::error_code ec;
  fs::create_directories(to, ec);
  size_t copied = 0;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    if (!entry.is_regular_file())
      continue;
    const fs::path target = to / entry.path().filename();
    if (fs::exists(fs::symlink_status(target)))
      continue;
    if (!fs::copy_file(entry.path(), target, ec)) {
      c.note("templates: cannot copy " + target.string() + ": " + ec.message());
      return false;
    }
    ++copied;
  }
  if (ec) {
    c.note("templates: cannot read " + from.string() + ": " + ec.message());
    return false;
  }
  c.note("templates: " + std::to_string(copied) + " new files in " + to.string());
  return true;
}

// The INI files the profile reads: "sorva4.ini" in the Windows folder with the registry tree's
// root, and the local profile "svlocal.ini" in the suite's root directory.
bool iniFiles(LayoutContext& c) {
  char basePath[SVBASE_BASE_PATH_SIZE];
  if (plat::GetPrivateProfileString("Registry", "Base_Path", "", basePath, sizeof basePath, "sorva4.ini") == 0 &&
      !plat::WritePrivateProfileString("Registry", "Base_Path", "Tarvex\\Sorvana4", "sorva4.ini"))
    return false;
  c.note("ini: " + plat::profileFilePath("sorva4.ini").string() + " [Registry] Base_Path");

  char rootDir[512];
  SvBaseReadProfileStr("Common", "Root Directory", rootDir, sizeof rootDir, "\\sorva4");
  fs::path local = plat::profileFilePath(std::string(rootDir) + "\\svlocal.ini");
  std::error_code ec;
  fs::create_directories(local.parent_path(), ec);
  if (!fs::exists(local)) {
    std::ofstream out(local);
    out << "; Per-machine settings of the suite, read only by the programs.\n";
    if (!out)
      return false;
  }
  c.note("ini: " + local.string());
  return true;
}

// The suite's registry tree with the profile's sections, the program folder, the Debug
// switches (tracing off) and the keys users write, each with its access list.
bool registry(LayoutContext& c) {
  char basePath[SVBASE_BASE_PATH_SIZE];
  SvBaseGetRegBasePath(basePath);
  const std::string tree = std::string("Software\\") + basePath;

  // The keys of the profile's machine-wide sections (the per-user ones are made in each user's
  // hive on first use) and the keys users write; the key repair below gives each its list.
  for (const char* key :
       {"Shared\\Common", "Shared\\Device", "Shared\\Timeouts", "Shared\\Session", "Shared\\Missing Section",
        "Server\\setup", "Server\\Sorvana Network Services", "Server\\Storage Manager", "Server\\SERVER-SERVICE",
        "Server\\PC-KOB", "Server\\Object API", "Server\\Request Processing Subsystem", "Shared\\Fax",
        "Shared\\Folders", "Shared\\Common\\Options", "Devices"}) {
    plat::RegKey made;
    if (made.create(plat::HKEY_LOCAL_MACHINE, tree + "\\" + key) != 0) {
      c.note("registry: cannot create HKLM\\" + tree + "\\" + key);
      return false;
    }
  }

  plat::RegKey common;
  if (common.create(plat::HKEY_LOCAL_MACHINE, tree + "\\Shared\\Common") != 0)
    return false;
  if (common.writeString("ProgramFolder", c.machine.programDir().string()) != 0)
    return false;
  c.note("registry: HKLM\\" + tree + "\\Shared\\Common ProgramFolder = " + c.machine.programDir().string());

  // The document database keeps its folders and documents in the data folder; a folder chosen
  // on this machine before stays.
  plat::RegKey database;
  if (database.create(plat::HKEY_LOCAL_MACHINE, tree + "\\Shared\\Common\\My Sorvana") != 0)
    return false;
  const std::string documents = (c.machine.dataDir() / "My Sorvana").string();
  if (!database.readString("Path") && database.writeString("Path", documents) != 0)
    return false;
  c.note("registry: HKLM\\" + tree +
         "\\Shared\\Common\\My Sorvana Path = " + database.readString("Path").value_or(documents));
  // The name the desktop shows for the database's root folder, as the installation writes it.
  if (!database.readString("FolderName") && database.writeString("FolderName", "My Sorvana") != 0)
    return false;

  plat::RegKey debug;
  if (debug.create(plat::HKEY_LOCAL_MACHINE, tree + "\\Shared\\Common\\Debug") != 0)
    return false;
  if (!debug.readDword("Svdbwin") && debug.writeDword("Svdbwin", 0) != 0)
    return false;
  c.note("registry: HKLM\\" + tree + "\\Shared\\Common\\Debug (tracing off: set \"Svdbwin\" and a switch to 1)");

  if (SvBaseSvFixAllRegKeys() != 0) {
    c.note("registry: cannot give the keys their access lists");
    return false;
  }
  c.note("registry: access lists on HKLM\\" + tree +
         " (users write Shared\\Missing Section, Shared\\Fax, "
         "Shared\\Folders, Shared\\Common\\Options, Devices\\<device>)");
  c.note("registry: hives in " + c.machine.registryDir().string());
  return true;
}

// The programs the console user's logon starts, as the installation registers them: the fax
// redirector and the scan toolbar, and the status monitor when the lay-out starts it with
// Windows, those of them that are among the programs. The toolbar is also the still-image
// service's launch application for the scan buttons, as its installation registers it.
bool logonPrograms(LayoutContext& c) {
  std::error_code ec;
  for (const char* program : {"svfaxroute", "svscanbar", "svstatus"}) {
    if (std::string_view(program) == "svstatus" && !c.statusMonitor)
      continue;
    if (!fs::exists(c.machine.programDir() / program, ec))
      continue;
    std::string command = "\"";
    command += (c.machine.programDir() / (std::string(program) + ".exe")).string();
    command += '"';
    plat::RegKey run;
    if (run.create(plat::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run") != 0 ||
        run.writeString(program, command) != 0) {
      c.note("logon programs: cannot write the Run key");
      return false;
    }
    c.note(std::string("logon programs: HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run ") + program);
    if (std::string_view(program) == "svscanbar") {
      plat::RegKey launch;
      if (launch.create(plat::HKEY_LOCAL_MACHINE, "Software\\StillImage\\Registered Applications") != 0 ||
          launch.writeString("Tarvex Sorvana Toolbar", command) != 0) {
        c.note("logon programs: cannot register the scan toolbar with the still-image service");
        return false;
      }
      c.note("logon programs: the scan toolbar is the still-image launch application");
    }
  }
  return true;
}

}  // namespace

bool isInstallable(const fs::path& file) {
  std::string name = file.filename().string();
  if (name.empty() || name[0] == '.')
    return false;
  if (endsWith(name, ".a") || endsWith(name, "_tests") || name.starts_with("bench_") || endsWith(name, "_fuzz"))
    return false;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    return false;
  if (name.find(".so") != std::string::npos)
    return name.starts_with("lib");
  // A library's settings file beside it (the device setup's country settings, KB2.INI).
  if (endsWith(name, ".INI"))
    return true;
  return (fs::status(file, ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

std::vector<LayoutStep> baseSteps() {
  return {
      {100, "folders", folders}, {200, "programs", programs}, {250, "templates", coverTemplates},
      {300, "ini", iniFiles},    {400, "registry", registry}, {450, "logon programs", logonPrograms},
  };
}

void registerLayoutStep(LayoutStep step) {
  std::lock_guard<std::mutex> guard(g_registeredLock);
  registered().push_back(std::move(step));
}

std::vector<LayoutStep> defaultSteps() {
  std::vector<LayoutStep> steps = baseSteps();
  {
    std::lock_guard<std::mutex> guard(g_registeredLock);
    steps.insert(steps.end(), registered().begin(), registered().end());
  }
  std::stable_sort(steps.begin(), steps.end(),
                   [](const LayoutStep& a, const LayoutStep& b) { return a.order < b.order; });
  return steps;
}

bool layOut(LayoutContext& context, const std::vector<LayoutStep>& steps) {
  for (const LayoutStep& step : steps) {
    bool ok = false;
    try {
      ok = step.run(context);
    } catch (const std::exception& e) {
      context.note(step.name + ": " + e.what());
    }
    if (!ok) {
      context.note("failed: " + step.name);
      return false;
    }
  }
  return true;
}

}  // namespace svmachine
