// Printer removal: the printers of a driver with their shares, the driver, its language monitor
// and print processor, and its files through the pending-delete list, which a later call deletes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "helper_internal.h"
#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "setup_folders.h"
#include "svsetuphelp.h"

namespace {

using namespace svsetup;
namespace fs = std::filesystem;

// Only the maker name, "MFG", is read from this key; the pending list lives in a subkey of it.
constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{C41F7E23-95D0-4B8A-8E12-3F7C60B9D581}";
// The pending-delete list, written by recordFile and read by deletePendingFiles. Each file is one
// value whose name is the full Windows path.
constexpr const char* kPendingKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{C41F7E23-95D0-4B8A-8E12-3F7C60B9D581}\\DeleteDrivers";
constexpr const char* kDevicesKey = "Software\\Tarvex\\Sorvana4\\Devices";
constexpr const char* kLanManKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Network\\LanMan";
constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kWindowsFolder = "C:\\WINDOWS";
// Both sides of the list keep to this length: recordFile refuses a longer path, and
// deletePendingFiles stops at one.
constexpr size_t kMaxPendingPath = 255;

using NetShareDelFn = uint32_t (*)(const char* server, const char* share, uint32_t reserved);
using DeleteDriverExFn = int32_t (*)(const char*, const char*, const char*, uint32_t, uint32_t);

fs::path machinePath(const std::string& windowsPath) { return plat::Machine::current().pathFromWindows(windowsPath); }

// A path that cannot be queried counts as missing, and a folder is not a file, so neither gets
// onto the pending list.
bool fileExists(const std::string& windowsPath) {
  plat::Result<plat::files::EntryKind> kind = plat::files::entryKind(machinePath(windowsPath));
  return kind && *kind != plat::files::EntryKind::Directory;
}

// Records one file in the pending-delete list: 1 when recorded or not there, 0 otherwise.
uint32_t recordFile(const std::string& path) {
  if (path.empty())
    return 0;
  // A missing file needs no deletion, so it counts as done. This lets callers offer every place a
  // file might be without checking first.
  if (!fileExists(path))
    return 1;
  if (path.size() > kMaxPendingPath)
    return 0;
  // Create, not open, because the first recorded file also makes the key.
  plat::RegKey key;
  if (key.create(plat::HKEY_LOCAL_MACHINE, kPendingKey) != 0)
    return 0;
  // The path is the value's name, so recording a file twice still leaves one entry. The number 1
  // is only a filler; the deletion reads names alone.
  return key.writeDword(path, 1) == 0 ? 1 : 0;
}

void deleteNow(const std::string& path) { (void)plat::files::remove(machinePath(path)); }  // errors ignored

// A value of an INF through the profile calls ("" when missing).
std::string infValue(const std::string& inf, const std::string& section, const std::string& key) {
  // A value longer than 1023 characters is cut to fit the buffer.
  char buffer[1024] = {};
  plat::GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer, sizeof buffer, inf.c_str());
  return buffer;
}

// A value with a "%key%" reference replaced by its [Strings] entry when that entry exists.
std::string resolved(const std::string& inf, std::string value) {
  // Only the first pair of percent signs counts, and the entry replaces the whole value, not just
  // the part between them. A single sign or an unknown key leaves the value unchanged.
  const size_t a = value.find('%');
  if (a == std::string::npos)
    return value;
  const size_t b = value.find('%', a + 1);
  if (b == std::string::npos)
    return value;
  // The key is the text between the signs: for "%ABC%" they stand at 0 and 4, so three characters
  // are taken from position 1.
  const std::string entry = infValue(inf, "Strings", value.substr(a + 1, b - a - 1));
  return entry.empty() ? value : entry;
}

// Text of blanks alone becomes empty, which callers use to skip empty list items.
std::string trimFront(std::string text) {
  const size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first);
}

// The result is used as a section name: findInf and removeInfFiles look up the driver's line in
// the section called after the provider.
std::string providerOf(const std::string& inf) {
  std::string provider = infValue(inf, "Version", "Provider");
  return provider.empty() ? "Tarvex" : resolved(inf, provider);
}

// The driver lines of an INF have the quoted name as their key, so a lookup without the quotes
// would not match.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// A file name an INF gives for a folder: one plain name that stays in that folder.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos;
}

// The prefix matters only in findInf, for the file names tried outside codes 11 and 12. It is cut
// to 126 characters, and a missing or empty value gives the built-in name.
std::string makerPrefix() {
  plat::RegKey key;
  std::string mfg;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kUninstallKey) == 0)
    mfg = key.readString("MFG").value_or("");
  if (mfg.size() > 126)
    mfg.resize(126);
  return mfg.empty() ? "Tarvex" : mfg;
}

// Looks for the first device whose "PrinterDriver" value equals the driver name exactly, including
// case, and returns its INF name without the ending: "print.inf" gives "print". The result is
// empty when no device matches.
std::string infBaseName(const std::string& driver) {
  plat::RegKey devices;
  if (devices.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey) != 0)
    return {};
  for (const std::string& name : devices.subKeyNames()) {
    plat::RegKey device;
    if (device.open(devices.get(), name) != 0 || device.readString("PrinterDriver").value_or("") != driver)
      continue;
    std::string inf = device.readString("InfFile").value_or("");
    if (inf.size() >= 4 && inf.compare(inf.size() - 4, 4, ".inf") == 0)
      inf.resize(inf.size() - 4);
    return inf;
  }
  return {};
}

// The INF that names the driver in its provider's section; empty when none does.
std::string findInf(const std::string& driver, uint16_t os) {
  const std::string prefix = makerPrefix();
  const std::string base = infBaseName(driver);
  const std::string folder = std::string(kWindowsFolder) + "\\INF";
  std::vector<std::string> candidates;
  if (os == 11 || os == 12) {
    candidates.push_back(folder + "\\" + base + ".inf");
    // Windows keeps installed third-party INFs under oem names, so the original file name may not
    // be there and each copy has to be examined. If the folder cannot be listed, only the first
    // candidate is tried.
    if (auto listed = plat::files::listDirectory(machinePath(folder), "oem*.inf"))
      for (const auto& entry : *listed)
        candidates.push_back(folder + "\\" + entry.name);
  } else {
    // With base "print" and prefix "Maker" this tries "print.inf" and "Makerprint.inf", first in
    // INF and then in INF\other.
    candidates = {folder + "\\" + base + ".inf", folder + "\\" + prefix + base + ".inf",
                  folder + "\\other\\" + base + ".inf", folder + "\\other\\" + prefix + base + ".inf"};
  }
  // The order of the candidates decides, as the first match wins. An existing file is not enough:
  // it must also have a line for this driver in its provider's section.
  for (const std::string& inf : candidates)
    if (fileExists(inf) && !infValue(inf, providerOf(inf), quoted(driver)).empty())
      return inf;
  return {};
}

// The folder of a directory id, with its trailing backslash; empty for an id without one.
std::string ldidFolder(uint32_t id) {
  const std::optional<std::string> folder = svsetup_common::ntLdidFolder(id);
  return folder ? *folder + "\\" : std::string();
}

// What the driver's INF names: the monitor file and print processor, and the CopyFiles files
// (recorded, or the kept monitor's file deleted at once).
std::string removeInfFiles(const std::string& inf, const std::string& driver, bool monitorKept) {
  const std::string provider = providerOf(inf);
  std::string install = infValue(inf, provider, quoted(driver));
  // The driver's line holds the install section before its first comma: "SECT,LPTENUM\X" gives
  // "SECT". The remaining items are not needed.
  install = trimFront(install.substr(0, install.find(',')));
  std::string defaultDest = infValue(inf, "DestinationDirs", "DefaultDestDir");
  // 66000 is the printer driver folder in ldidFolder, used when the INF names no default.
  if (defaultDest.empty())
    defaultDest = "66000";
  const std::string dataSection = infValue(inf, install, "DataSection");
  // A value in the data section wins over the same key in the install section. An INF without a
  // data section gives an empty result for every key.
  const auto dataValue = [&](const char* key) {
    if (dataSection.empty())
      return std::string();
    std::string v = infValue(inf, dataSection, key);
    return v.empty() ? infValue(inf, install, key) : v;
  };
  std::string monitorFile;
  if (std::string monitor = dataValue("LanguageMonitor"); !monitor.empty()) {
    if (monitor[0] == '%')
      monitor = resolved(inf, monitor);
    // The value has the form "monitor name,file", and only the file after the comma is kept.
    // Without a comma monitorFile stays empty, and no file is later taken for the monitor's.
    const size_t comma = monitor.find(',');
    if (comma != std::string::npos)
      monitorFile = trimFront(monitor.substr(comma + 1));
  }
  const std::string processor = resolved(inf, dataValue("PrintProcessor")).substr(0, std::string::npos);
  const std::string processorName = processor.substr(0, processor.find(','));
  debugLine((processorName + "\n").c_str());
  // "winprint" is the print processor of Windows itself, which other printers use, so it is left
  // alone.
  if (!processorName.empty() && !plat::equalNoCase(processorName, "winprint")) {
    debugLine("Delete print processor.\n");
    (void)plat::DeletePrintProcessor(processorName.c_str());  // every error is ignored
  }
  std::string list = infValue(inf, install, "CopyFiles");
  size_t at = 0;
  while (at <= list.size()) {
    const size_t comma = list.find(',', at);
    const std::string section = trimFront(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    // After the last item the position moves past the end, which stops the loop. For "A,B" it goes
    // from 0 to 2 and then to 4, beyond the length of 3. Empty items, as in "A,,B", are skipped
    // below.
    at = comma == std::string::npos ? list.size() + 1 : comma + 1;
    if (section.empty())
      continue;
    std::string id = infValue(inf, "DestinationDirs", section);
    if (id.empty())
      id = defaultDest;
    // Only the leading number is read, so "66000,sub" gives 66000. Text without a number gives 0,
    // which has no folder, and the section is skipped.
    const std::string folder = ldidFolder(uint32_t(std::strtoul(id.c_str(), nullptr, 10)));
    if (folder.empty())
      continue;
    char lines[2048] = {};
    plat::GetPrivateProfileSection(section.c_str(), lines, sizeof lines, inf.c_str());
    // The call returns the lines one after another, each closed by a zero, with an empty line at
    // the end. An empty or missing section leaves the zeroed buffer as it is, so the loop does not
    // start.
    for (const char* line = lines; *line; line += std::strlen(line) + 1) {
      std::string name = line;
      // A line may carry more fields after the name: "file.dll,,,2" is cut to "file.dll", and
      // blanks before the comma are trimmed next.
      name = name.substr(0, name.find(','));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
      if (!plainName(name))
        continue;  // never a file outside the section's folder
      // A monitor that could not be deleted may still be using its file. One deletion is tried now
      // and the file stays off the pending list, so a later run does not remove it.
      if (monitorKept && name == monitorFile)
        deleteNow(folder + name);
      else
        recordFile(folder + name);
    }
  }
  // delPrinter needs this name to treat the driver record's files by the same rule.
  return monitorFile;
}

void removeShares(const std::string& printerName, uint16_t os) {
  // This library belongs to Windows 9x, so it is loaded at run time; where it is missing, the
  // removal goes on without touching shares.
  plat::HMODULE svrapi = plat::LoadLibrary("svrapi.dll");
  auto netShareDel = svrapi ? plat::procAddress<NetShareDelFn>(svrapi, "NetShareDel") : nullptr;
  if (netShareDel && (os == 1 || os == 2)) {
    plat::RegKey lanman;
    // The names are collected before the first share is deleted, so the deletions cannot disturb
    // the loop. A share belongs to the printer when its "Path" value equals the printer name
    // exactly.
    if (lanman.open(plat::HKEY_LOCAL_MACHINE, kLanManKey) == 0)
      for (const std::string& share : lanman.subKeyNames()) {
        plat::RegKey key;
        if (key.open(lanman.get(), share) == 0 && key.readString("Path").value_or("") == printerName)
          (void)netShareDel(nullptr, share.c_str(), 0);  // a share that stays does not stop the removal
      }
  }
  // The machine's printers carry no share names: on the NT family there is nothing to remove.
  if (svrapi)
    plat::FreeLibrary(svrapi);
}

// Children go first because RegDeleteKey on the NT family refuses a key that still has subkeys.
// The child names are read as a whole beforehand, and the key is closed before its own deletion. A
// key that cannot be opened is left in place.
void deleteTree(plat::HKEY parent, const std::string& path) {
  plat::RegKey key;
  if (key.open(parent, path, plat::access::kKeyAllAccess) != 0)
    return;
  for (const std::string& child : key.subKeyNames())
    deleteTree(key.get(), child);
  key.close();
  plat::RegDeleteKey(parent, path.c_str());
}

void removeLptEnumDevice(const std::string& driver) {
  plat::RegKey all;
  if (all.open(plat::HKEY_LOCAL_MACHINE, "Enum\\LPTENUM") != 0)
    return;
  for (const std::string& device : all.subKeyNames()) {
    plat::RegKey key;
    if (key.open(all.get(), device) != 0)
      continue;
    const std::vector<std::string> instances = key.subKeyNames();
    plat::RegKey first;
    if (instances.empty() || first.open(key.get(), instances.front()) != 0)
      continue;
    // Only the first instance of a device is compared, ignoring case. On a match the whole device
    // key goes, with all its instances, and the search ends.
    if (plat::equalNoCase(first.readString("DeviceDesc").value_or(""), driver)) {
      // Both handles lie inside the tree about to be deleted, so they are closed first.
      first.close();
      key.close();
      deleteTree(all.get(), device);
      return;
    }
  }
}

// The order follows the spooler's rules: a driver cannot go while a printer uses it, nor a monitor
// while a driver does, so printers come first, then the driver, the monitor and the files. The
// result is 0 for a null name, or when the printers, the driver record or the driver folder cannot
// be read; other failures are at most shown, and the removal continues.
uint32_t delPrinter(const char* driverName, uint16_t kind) {
  if (driverName == nullptr)
    return 0;
  const std::string driver = driverName;
  const uint16_t os = ihOSDetection();
  const bool nt = os == 11 || os == 12;
  std::vector<plat::PrinterInfo2> printers;
  if (!plat::EnumPrinters(&printers)) {
    if (plat::lastError() != 0)
      errorBox("EnumPrinters Error", plat::lastError());
    return 0;
  }
  bool haveRecord = false;
  plat::DriverInfo3 record;
  std::string monitor;
  for (const plat::PrinterInfo2& p : printers) {
    if (!plat::equalNoCase(p.driverName, driver))
      continue;
    plat::HPRINTER printer = nullptr;
    if (!plat::OpenPrinter(p.printerName.c_str(), &printer)) {
      const uint32_t e = plat::lastError();
      // A printer whose name the spooler no longer accepts is already gone, so it is skipped
      // without a box.
      if (e != 0 && e != plat::spool::kErrorInvalidPrinterName)
        errorBox("OpenPrinter Error", e);
      continue;
    }
    // The record is taken once, from the first matching printer that opens, and must be read
    // before the driver is deleted because it names the files to remove. With no such printer, the
    // monitor name stays empty and the file steps skip the record.
    if (!haveRecord) {
      if (!plat::GetPrinterDriver(printer, &record)) {
        errorBox("GetPrinterDriver Error", plat::lastError());
        plat::ClosePrinter(printer);
        return 0;
      }
      haveRecord = true;
      if (kind == 2)
        monitor = record.monitorName;
    }
    // The shares are found by the printer's name and go before the printer itself.
    removeShares(p.printerName, os);
    if (!plat::DeletePrinter(printer) && plat::lastError() != 0)
      errorBox("DeletePrinter Error", plat::lastError());
    // The spooler finishes deleting a printer only when its handles are closed, so this must
    // happen before the driver is deleted.
    if (!plat::ClosePrinter(printer) && plat::lastError() != 0)
      errorBox("ClosePrinter Error", plat::lastError());
  }

  if (os == 12) {
    plat::HMODULE library = plat::LoadLibrary("Svprnsetup2k.dll");  // beside this one
    // Without the library or its entry, the driver stays registered and no box appears; the files
    // are still recorded below.
    auto deleteEx = library ? plat::procAddress<DeleteDriverExFn>(library, "MyDeletePrinterDriverEx") : nullptr;
    if (deleteEx) {
      (void)deleteEx(nullptr, nullptr, driverName, 2, 2);  // the versions not installed fail
      (void)deleteEx(nullptr, nullptr, driverName, 2, 3);
    }
    if (library)
      plat::FreeLibrary(library);
  } else if (!plat::DeletePrinterDriver(driverName) && plat::lastError() != plat::spool::kErrorPrinterDriverInUse) {
    errorBox("DeletePrinterDriver Error", plat::lastError());
  }

  // Becomes true only when DeleteMonitor was tried and failed; both file passes below then spare
  // the monitor's file from the pending list.
  bool monitorKept = false;
  // Asked after the driver's deletion, with the driver's name passed along, so that a monitor
  // another driver needs is not removed.
  if (kind == 2 && !monitor.empty() && ihIsMonitorInUse(monitor.c_str(), driverName) == 0) {
    if (!plat::DeleteMonitor(monitor.c_str()) && plat::lastError() != 0) {
      monitorKept = true;
      const uint32_t e = plat::lastError();
      // A monitor in use or busy is an expected outcome and gets no box.
      if (e != plat::spool::kErrorPrintMonitorInUse && e != plat::spool::kErrorBusy)
        errorBox("DeleteMonitor Error", e);
    }
  }

  char folder[260] = {};
  uint32_t needed = 0;
  if (!plat::GetPrinterDriverDirectory(folder, sizeof folder, &needed)) {
    char line[80];
    std::snprintf(line, sizeof line, "GetPrinterDriverDirectory fails with %ld \r\n", long(plat::lastError()));
    debugLine(line);
    return 0;
  }
  const std::string driverDir = folder;
  // The numbers match the version subfolders used by the installation. On code 12 the files are
  // looked for in "<driver folder>\3"; other codes have no subfolder and use the driver folder
  // itself.
  const std::string versionText = os == 11 ? "2" : os == 12 ? "3" : "";
  const std::string fileDir = versionText.empty() ? driverDir : driverDir + "\\" + versionText;

  if (kind == 2) {
    std::string monitorFile;
    // The INF pass comes before the driver record because it supplies monitorFile, which the
    // dependent files are compared with.
    if (const std::string inf = findInf(driver, os); !inf.empty())
      monitorFile = removeInfFiles(inf, driver, monitorKept);
    if (haveRecord) {
      // A second character ":" marks a full path, which is kept; a plain name is placed in the
      // version folder. "C:\d\a.dll" stays, while "a.dll" becomes "<driver folder>\3\a.dll" on
      // code 12.
      const auto pathOf = [&](const std::string& name) {
        return name.size() > 1 && name[1] == ':' ? name : fileDir + "\\" + name;
      };
      // Empty fields and relative paths with folders fail both tests and are skipped.
      for (const std::string* f : {&record.driverPath, &record.dataFile, &record.configFile, &record.helpFile})
        if (plainName(*f) || (f->size() > 1 && (*f)[1] == ':'))
          recordFile(pathOf(*f));
      for (const std::string& f : record.dependentFiles) {
        if (!plainName(f) && !(f.size() > 1 && f[1] == ':'))
          continue;
        // The test for an empty name matters: searching for an empty string succeeds in every
        // path, and each dependent file would then be deleted at once.
        if (monitorKept && !monitorFile.empty() && pathOf(f).find(monitorFile) != std::string::npos)
          deleteNow(pathOf(f));
        else
          recordFile(pathOf(f));
      }
    }
    // The user-mode file that the printer's install put into the version folder, named by
    // neither the INF nor the driver record.
    if (!versionText.empty())
      recordFile(fileDir + "\\svprnum.DLL");
    // Only systems outside the NT family have this device branch cleaned.
    if (!nt)
      removeLptEnumDevice(driver);
  }
  if (kind == 1 && nt) {
    const FaxFileSet set = faxFileSet(os);
    const std::string version = driverDir + "\\" + versionText;
    // The names come from the fixed set, not from the driver record. Both the driver folder and
    // its version subfolder are tried, as either may hold a copy; recordFile passes over those
    // that are not there.
    for (const char* name : {set.graphics, set.ui, set.data, set.help, set.compiledHelp}) {
      recordFile(driverDir + "\\" + name);
      recordFile(version + "\\" + name);
    }
    // The installation puts this file only into the version folder, so it is recorded only there.
    recordFile(version + "\\" + set.userMode);
  }
  return 1;
}

// Schedules a file for deletion at the next start on the NT family: the session manager's list of
// pending renames gets the pair (file, no target), as REG_MULTI_SZ bytes "\??\<file>", "", and
// the list's closing zero.
bool deleteAtRestart(const std::string& path) {
  plat::RegKey key;
  if (key.create(plat::HKEY_LOCAL_MACHINE, kSessionManagerKey) != 0)
    return false;
  const char* name = "PendingFileRenameOperations";
  std::vector<uint8_t> list(4096);
  uint32_t size = uint32_t(list.size());
  uint32_t type = 0;
  // A value that does not exist yet is the normal first case and starts an empty list.
  if (plat::RegQueryValueEx(key.get(), name, nullptr, &type, list.data(), &size) != 0 || type != plat::reg::kMultiSz)
    size = 0;
  list.resize(size);
  if (!list.empty() && list.back() == 0)
    list.pop_back();  // the list's closing zero goes after the new pair
  const std::string entry = "\\??\\" + path;
  list.insert(list.end(), entry.begin(), entry.end());
  // The first zero ends the file name, the second is the empty target that means "delete", and the
  // third closes the list. An old list "A",0,0,0 loses its last zero above and becomes
  // "A",0,0,"B",0,0,0.
  list.insert(list.end(), {0, 0, 0});
  return plat::RegSetValueEx(key.get(), name, 0, plat::reg::kMultiSz, list.data(), uint32_t(list.size())) == 0;
}

// WININIT.INI [rename] gets "NUL=<file>" as its first line; the old file becomes WININIT.BAK.
uint32_t scheduleInWininit(const std::string& path) {
  // The new text is first written in full to a temporary file, so a failure up to that point
  // leaves WININIT.INI untouched. Every later exit removes the temporary file.
  plat::Result<fs::path> folder = plat::files::tempFolder();
  plat::Result<fs::path> temp = folder ? plat::files::createTempFile(*folder, "_SV") : plat::Error{folder.error()};
  if (!temp) {
    errorBox("GetTempFileName() error", temp.error());
    return 0;
  }
  const std::string header = "[rename]";
  const fs::path wininit = machinePath(std::string(kWindowsFolder) + "\\WININIT.INI");
  std::vector<uint8_t> old;
  bool exists = false;
  if (plat::Result<std::vector<uint8_t>> read = plat::files::readAll(wininit)) {
    old = std::move(*read);
    // A missing file is normal and leads to a new one. Any other read error stops here, because
    // going on would lose entries that could not be read.
    exists = true;
  } else if (read.error() != plat::err::kFileNotFound) {
    (void)plat::files::remove(*temp);
    errorBox("CreateFile() Wininit.ini error", read.error());
    return 0;
  }
  std::string out;
  // The offset of the old text still to be appended. It stays at the end when no header is found,
  // since the loop has then copied every line already.
  size_t rest = old.size();
  for (size_t at = 0; at < old.size();) {
    size_t end = at;
    while (end < old.size() && old[end] != '\n')
      ++end;
    std::string line;
    for (size_t i = at; i < end; ++i)
      if (old[i] != '\r')
        line += char(old[i]);
    const size_t next = end < old.size() ? end + 1 : end;
    // The first seven characters, "[rename", decide, in lower case only. Lines before the header
    // are copied without blank lines; the header itself is dropped here and written again below.
    if (line.compare(0, 7, header, 0, 7) == 0) {
      rest = next;
      break;
    }
    if (!line.empty())
      out += line + "\r\n";
    at = next;
  }
  out += header + "\r\n";
  out += "NUL=" + path + "\r\n";
  // Everything after the old header follows byte for byte, so earlier entries stay in the section
  // below the new line.
  if (exists)
    out.append(old.begin() + std::ptrdiff_t(rest), old.end());
  {
    // The file is opened without sharing, so it must be closed by the end of this block before the
    // copy below can read it.
    plat::Result<plat::files::File> file = plat::files::open(
        *temp, plat::files::Access::Write, plat::files::Share::None, plat::files::Disposition::TruncateExisting);
    if (!file) {
      (void)plat::files::remove(*temp);
      errorBox("CreateFile() TempFile error", file.error());
      return 0;
    }
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    plat::Result<size_t> written = file->write(bytes);
    // A short write counts as a failure too; otherwise a cut file could replace WININIT.INI.
    if (!written || *written != bytes.size()) {
      (void)plat::files::remove(*temp);
      return 0;
    }
  }  // the temporary file is closed here
  if (exists) {
    const fs::path backup = machinePath(std::string(kWindowsFolder) + "\\WININIT.BAK");
    (void)plat::files::remove(backup);  // an old backup gives way
    (void)plat::files::move(wininit, backup, plat::files::Replace::Yes);
  }
  // The copy overwrites, so it also works when the move to the backup did not. Its result alone
  // decides the return value.
  const plat::Result<void> copied = plat::files::copy(*temp, wininit, plat::files::IfExists::Overwrite);
  (void)plat::files::remove(*temp);
  return copied ? 1 : 0;
}

// Returns 0 when no list exists. Entries are not taken out of the list, so a later call meets
// files that are already gone and must accept that.
uint32_t deletePendingFiles() {
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kPendingKey) != 0)
    return 0;
  const uint16_t os = ihOSDetection();
  for (const std::string& name : key.valueNames()) {
    // An empty name ends the run, which still counts as a success.
    if (name.empty())
      break;
    if (name.size() > kMaxPendingPath)
      return 0;
    plat::Result<void> removed = plat::files::remove(machinePath(name));
    if (removed)
      continue;
    const uint32_t e = removed.error();
    // A file or folder that is no longer there counts as deleted, so nothing is scheduled for it.
    if (e == plat::err::kFileNotFound || e == plat::err::kPathNotFound || e == 1168)
      continue;
    // What cannot be deleted now is left to the next start of Windows: the NT family reads the
    // session manager's list, the others WININIT.INI.
    if (os == 11 || os == 12)
      (void)deleteAtRestart(name);  // what cannot be scheduled is tried again at the next call
    else
      (void)scheduleInWininit(name);
  }
  return 1;
}

}  // namespace

extern "C" {

// The files are only recorded here, apart from a kept monitor's file; ihDoMyDeletePendingFiles has
// to be called afterwards to delete them.
uint32_t ihNoUIDelPrinter(const char* driverName, uint16_t kind) {
  return plat::guardExport<uint32_t>(0, [&] { return delPrinter(driverName, kind); });
}

// Despite the name, this only adds the path to the pending list. The second argument is ignored, a
// null path gives 0, and a file that does not exist gives 1.
uint32_t ihDeleteFileOnReboot(const char* path, uint32_t) {
  return plat::guardExport<uint32_t>(0, [&]() -> uint32_t { return path ? recordFile(path) : 0; });
}

// Can be called again at any time, since files already deleted are passed over and those still in
// the way are tried once more.
uint32_t ihDoMyDeletePendingFiles() {
  return plat::guardExport<uint32_t>(0, [] { return deletePendingFiles(); });
}

}  // extern "C"
