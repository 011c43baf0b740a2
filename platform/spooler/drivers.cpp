// Installing and removing printer drivers, ports and monitors, and the job list (the stored form
// is in spooler.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <type_traits>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/gdi.h"
#include "plat/machine.h"
#include "plat/spooler.h"
#include "plat/win32.h"
#include "spooler_internal.h"

namespace plat {

namespace {

using namespace spool;

// Installs, lists, looks up and removes printer drivers, does the same for print processors,
// removes monitors and lists a printer's jobs. State lives in the registry and the driver folder,
// not in memory between calls. The exported calls check their arguments, open a key below one of
// these paths and report through failWith or a last error of 0. Both AddPrinterDriverEx forms end
// in addDriver, which writes the values that readDriver and readDriver6 later turn back into
// records. DeletePrinterDriver and DeleteMonitor ask usedBy first, so an entry that is still
// referred to stays.
constexpr const char* kMonitorsKey = "System\\CurrentControlSet\\Control\\Print\\Monitors";
constexpr const char* kPortsKey = "System\\CurrentControlSet\\Control\\Print\\Ports";
constexpr const char* kDriversKey = "System\\CurrentControlSet\\Control\\Print\\Drivers";
constexpr const char* kProcessorsKey = "System\\CurrentControlSet\\Control\\Print\\Print Processors";
// Longest driver name and longest single file name, in bytes. A whole path may have four times
// that, 4 * 259 = 1036 bytes.
constexpr size_t kMaxName = 259;
// The system's own print processor, always installed.
constexpr const char* kBuiltInProcessor = "winprint";

// Works on a key the caller has already opened. The name comes from the caller because it is the
// name of the subkey and not a value in it. Missing values do not fail the read: the version falls
// back to 3, strings to empty and the file list to no entries.
DriverInfo3 readDriver(const RegKey& key, const std::string& name) {
  DriverInfo3 d;
  d.version = key.readDword("Version").value_or(3);
  d.name = name;
  d.environment = key.readString("Environment").value_or("");
  d.driverPath = key.readString("Driver").value_or("");
  d.dataFile = key.readString("Data File").value_or("");
  d.configFile = key.readString("Configuration File").value_or("");
  d.helpFile = key.readString("Help File").value_or("");
  d.dependentFiles = key.readMultiString("Dependent Files").value_or(std::vector<std::string>{});
  d.monitorName = key.readString("Monitor").value_or("");
  d.defaultDataType = key.readString("Datatype").value_or("");
  return d;
}

// Follows the Win32 two-call pattern: the size is reported through needed even when the call
// fails, so a caller can ask with a null buffer first and then allocate. The count includes the
// terminating null: "C:\WINDOWS\system" has 17 characters, so needed becomes 18, and a buffer of
// 17 is refused without being written.
bool copyPath(const std::string& path, char* out, uint32_t size, uint32_t* needed) {
  const uint32_t bytes = uint32_t(path.size() + 1);
  if (needed != nullptr)
    *needed = bytes;
  if (out == nullptr || size < bytes)
    return failWith(err::kInsufficientBuffer);
  std::memcpy(out, path.c_str(), bytes);
  setLastError(0);
  return true;
}

// Accepts both slash kinds, and returns a view into the argument, so the argument must outlive the
// result. A path that ends in a separator gives an empty name, which plainFileName then refuses.
std::string_view baseName(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

// The test that keeps a name inside the folder it is appended to: no separator, no colon for a
// drive, and neither of the two dot names. Both addDriver and DeletePrinterDriver depend on it
// before they join a name to the driver folder.
bool plainFileName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxName && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

// A relative path with a folder ("COLOR\\x.icm"): a file below the driver folder, which the
// driver names as it stands.
bool belowDriverFolder(std::string_view path) {
  // Absolute paths, drive paths and bare names are turned away here. addDriver treats those as
  // files to copy, or as files already directly in the driver folder.
  if (path.empty() || path.size() > 4 * kMaxName || path.front() == '\\' || path.front() == '/' ||
      path.find(':') != std::string_view::npos || path.find_first_of("\\/") == std::string_view::npos)
    return false;
  size_t at = 0;
  // Each part between separators must be a plain file name, so ".." cannot climb out of the
  // folder. For "COLOR\x.icm", 11 characters long, the parts are "COLOR" (0 to 5) and "x.icm" (6
  // to 11); then at is 12 and the loop ends. The <= matters for a trailing separator: "COLOR\"
  // reaches at == 6 == size, and the empty last part is refused.
  while (at <= path.size()) {
    const size_t sep = std::min(path.find_first_of("\\/", at), path.size());
    if (!plainFileName(path.substr(at, sep - at)))
      return false;
    at = sep + 1;
  }
  return true;
}

// The files of a driver, as given.
std::vector<std::string> filesOf(const DriverInfo3& info, uint32_t level) {
  // Empty main and help entries mean "not given" and are left out. Dependent files are taken over
  // unfiltered, so an empty one reaches addDriver and is refused there as an invalid parameter.
  std::vector<std::string> files;
  for (const std::string* f : {&info.driverPath, &info.dataFile, &info.configFile})
    if (!f->empty())
      files.push_back(*f);
  // A level-2 record carries just the three main files; levels 3 and 6 add the help file and the
  // dependent files.
  if (level >= 3) {
    if (!info.helpFile.empty())
      files.push_back(info.helpFile);
    files.insert(files.end(), info.dependentFiles.begin(), info.dependentFiles.end());
  }
  return files;
}

// Every file name the installed drivers other than `except` use (folded).
std::set<std::string> filesInUse(std::string_view except) {
  // The names are folded to lower case because Windows file names ignore case while std::set
  // compares bytes. Whoever looks a name up must fold it the same way, as DeletePrinterDriver
  // does.
  std::set<std::string> used;
  RegKey all;
  if (all.open(HKEY_LOCAL_MACHINE, kDriversKey) != 0)
    return used;
  for (const std::string& name : all.subKeyNames()) {
    // The driver being deleted still has its key at this point. Without this skip its own files
    // would count as in use and none of them would be removed.
    if (equalNoCase(name, except))
      continue;
    RegKey key;
    if (key.open(all.get(), name) != 0)
      continue;
    for (const char* value : {"Driver", "Data File", "Configuration File", "Help File"})
      if (std::optional<std::string> f = key.readString(value); f && !f->empty())
        used.insert(toLowerAscii(*f));
    for (const std::string& f : key.readMultiString("Dependent Files").value_or(std::vector<std::string>{}))
      used.insert(toLowerAscii(f));
  }
  return used;
}

// The fields a level-6 record adds, as the driver key keeps them (date and version as 64-bit
// little-endian binaries).
LSTATUS writeDriver6(RegKey& key, const DriverInfo6* info) {
  // Without level-6 data a default record is written instead of nothing, so replacing a level-6
  // driver by a level-3 one does not leave the old manufacturer or provider behind.
  DriverInfo6 none;
  const DriverInfo6& d = info != nullptr ? *info : none;
  const auto binary64 = [&](const char* name, uint64_t value) {
    std::vector<uint8_t> bytes(8);
    storeLe64(bytes.data(), value);
    return key.writeBinary(name, bytes);
  };
  // The braced list is built in full before the loop starts, so every write is attempted in order,
  // even after one has failed. The loop then returns the first error.
  for (LSTATUS s : {key.writeMultiString("Previous Names", d.previousNames), binary64("DriverDate", d.driverDate),
                    binary64("DriverVersion", d.driverVersion), key.writeString("Manufacturer", d.mfgName),
                    key.writeString("OEM URL", d.oemUrl), key.writeString("HardwareID", d.hardwareId),
                    key.writeString("Provider", d.provider)})
    if (s != 0)
      return s;
  return 0;
}

// Fills the level-6 fields alone; the inherited part must come from readDriver.
void readDriver6(const RegKey& key, DriverInfo6* d) {
  const auto binary64 = [&](const char* name) -> uint64_t {
    const std::optional<std::vector<uint8_t>> bytes = key.readBinary(name);
    // A binary of another length than 8 bytes counts as absent and reads as 0, since loadLe64
    // needs all eight bytes.
    return bytes && bytes->size() == 8 ? loadLe64(bytes->data()) : 0;
  };
  d->previousNames = key.readMultiString("Previous Names").value_or(std::vector<std::string>{});
  d->driverDate = binary64("DriverDate");
  d->driverVersion = binary64("DriverVersion");
  d->mfgName = key.readString("Manufacturer").value_or("");
  d->oemUrl = key.readString("OEM URL").value_or("");
  d->hardwareId = key.readString("HardwareID").value_or("");
  d->provider = key.readString("Provider").value_or("");
}

// Runs in a fixed order: arguments, existing key, files, copying, registry. The registry key comes
// last, so a copy that fails on a first installation leaves no driver entry that names missing
// files.
bool addDriver(uint32_t level, const DriverInfo3& info, uint32_t flags, const DriverInfo6* info6 = nullptr) {
  // Level 6 needs the longer record, so the DriverInfo3 form of AddPrinterDriverEx gets an invalid
  // level error for it.
  if (level != 2 && level != 3 && !(level == 6 && info6 != nullptr))
    return failWith(kErrorInvalidLevel);
  if (!validName(info.name) || info.name.size() > kMaxName || info.driverPath.empty())
    return failWith(err::kInvalidParameter);
  RegKey key;
  // Opening the key serves as the test that the monitor is installed. Level 2 has no monitor field
  // in use, so a name left in the record is ignored.
  if (level >= 3 && !info.monitorName.empty() &&
      (!validName(info.monitorName) ||
       key.open(HKEY_LOCAL_MACHINE, std::string(kMonitorsKey) + "\\" + info.monitorName) != 0))
    return failWith(kErrorUnknownPrintMonitor);
  const std::string path = std::string(kDriversKey) + "\\" + info.name;
  // Either copy flag permits replacing an installed driver. Both take the same path below: the
  // files are overwritten whatever their dates.
  const bool replace = (flags & (kApdCopyAllFiles | kApdCopyNewFiles)) != 0;
  const bool installed = key.open(HKEY_LOCAL_MACHINE, path) == 0;
  if (installed && !replace)
    return failWith(kErrorPrinterDriverAlreadyInstalled);
  // The key was opened just to learn whether the driver exists. It is opened again by create once
  // the files are in place.
  key.close();

  // Every file is checked before any is copied, so that a refused driver leaves nothing behind.
  const Machine& machine = Machine::current();
  const std::filesystem::path folder = gdi::printerDriverDirectory();
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> copies;
  for (const std::string& file : filesOf(info, level)) {
    // Such a file must already exist in its subfolder; it is checked but not copied.
    if (belowDriverFolder(file)) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(Machine::appendWindowsPath(folder, file), ec))
        return failWith(err::kFileNotFound);
      continue;  // it stays where it is
    }
    const std::string name(baseName(file));
    if (!plainFileName(name) || file.size() > 4 * kMaxName)
      return failWith(err::kInvalidParameter);
    const std::filesystem::path target = folder / name;
    // A bare name, such as "a.dll", refers to a file already in the driver folder, so source and
    // target are equal and nothing is copied. A full path, such as "C:\setup\a.dll", is translated
    // to the machine's file system and copied to "a.dll" in the driver folder.
    std::filesystem::path source = name == file ? target : machine.pathFromWindows(file);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec))
      return failWith(err::kFileNotFound);
    if (source != target)
      copies.emplace_back(source, target);
  }
  if (Result<void> made = files::createDirectories(folder); !made)
    return failWith(made.error());
  for (const auto& [source, target] : copies)
    if (Result<void> copied = files::copy(source, target, files::IfExists::Overwrite); !copied)
      return failWith(copied.error());

  if (LSTATUS s = key.create(HKEY_LOCAL_MACHINE, path))
    return failWith(uint32_t(s));
  // The registry keeps bare names, because the files now lie directly in the driver folder,
  // wherever they came from.
  const auto nameOf = [](const std::string& f) { return std::string(baseName(f)); };
  std::vector<std::string> dependents;
  // Entries in a subfolder keep their relative path; cutting "COLOR\x.icm" down to "x.icm" would
  // point at a file that is not there.
  if (level >= 3)
    for (const std::string& f : info.dependentFiles)
      dependents.push_back(belowDriverFolder(f) ? f : nameOf(f));
  // An empty environment is filled in from the Windows version the machine presents, so the stored
  // value is never empty.
  const std::string environment = !info.environment.empty()         ? info.environment
                                  : machine.windowsVersion().isNT() ? "Windows NT x86"
                                                                    : "Windows 4.0";
  // All values are written, with empty ones for fields the level does not carry, so a replacement
  // at level 2 clears the help file, dependents, monitor and data type of the driver before it. As
  // in writeDriver6, every write runs and the first error is reported.
  for (LSTATUS s :
       {key.writeDword("Version", info.version), key.writeString("Environment", environment),
        key.writeString("Driver", nameOf(info.driverPath)), key.writeString("Data File", nameOf(info.dataFile)),
        key.writeString("Configuration File", nameOf(info.configFile)),
        key.writeString("Help File", level >= 3 ? nameOf(info.helpFile) : std::string()),
        key.writeMultiString("Dependent Files", dependents),
        key.writeString("Monitor", level >= 3 ? info.monitorName : std::string()),
        key.writeString("Datatype", level >= 3 ? info.defaultDataType : std::string())})
    if (s != 0)
      return failWith(uint32_t(s));
  // The level decides, not the pointer: the DriverInfo6 form called with level 2 or 3 has info6
  // set but still stores blank extra fields.
  if (LSTATUS s = writeDriver6(key, level == 6 ? info6 : nullptr))
    return failWith(uint32_t(s));
  key.close();
  // This waits until the new values are written and the key is closed, and applies to a
  // replacement, not to a first installation.
  if (installed)
    upgradePrinters(info.name);
  setLastError(0);
  return true;
}

// GetPrinterDriver at level 3 or 6: the driver of the printer behind the handle.
template <class Info>
bool getPrinterDriver(HPRINTER printer, Info* info) {
  if (info == nullptr)
    return failWith(err::kInvalidParameter);
  RegKey printerKey;
  if (uint32_t error = openPrinterKey(printer, printerKey, {}, access::kKeyRead))
    return failWith(error);
  const std::string name = printerKey.readString("Printer Driver").value_or("");
  RegKey key;
  if (!validName(name) || key.open(HKEY_LOCAL_MACHINE, std::string(kDriversKey) + "\\" + name) != 0)
    return failWith(kErrorUnknownPrinterDriver);
  static_cast<DriverInfo3&>(*info) = readDriver(key, name);
  if constexpr (std::is_same_v<Info, DriverInfo6>)
    readDriver6(key, info);
  setLastError(0);
  return true;
}

}  // namespace

// Without copy flags an existing driver is not replaced; the call fails with
// kErrorPrinterDriverAlreadyInstalled.
bool AddPrinterDriver(uint32_t level, const DriverInfo3& info) { return AddPrinterDriverEx(level, info, 0); }

bool AddPrinterDriverEx(uint32_t level, const DriverInfo3& info, uint32_t fileCopyFlags) {
  return guardWin32Export(false, [&] { return addDriver(level, info, fileCopyFlags); });
}

// The record is passed twice, once as its DriverInfo3 base for the common checks and once whole
// for the extra fields.
bool AddPrinterDriverEx(uint32_t level, const DriverInfo6& info, uint32_t fileCopyFlags) {
  return guardWin32Export(false, [&] { return addDriver(level, info, fileCopyFlags, &info); });
}

bool EnumPrinterDrivers(std::vector<DriverInfo3>* drivers) {
  return guardWin32Export(false, [&] {
    return readItems(kDriversKey, drivers, [](const std::string& name, RegKey& key) { return readDriver(key, name); });
  });
}

bool DeletePrinterDriver(const char* name) {
  return guardWin32Export(false, [&] {
    return deleteItem(kDriversKey, name, kErrorUnknownPrinterDriver, [&](RegKey& key) {
      if (usedBy(kPrintersKey, "Printer Driver", name))
        return failWith(kErrorPrinterDriverInUse);
      std::vector<std::string> files;
      for (const char* value : {"Driver", "Data File", "Configuration File", "Help File"})
        if (std::optional<std::string> f = key.readString(value); f && plainFileName(*f))
          files.push_back(*f);
      for (const std::string& f : key.readMultiString("Dependent Files").value_or(std::vector<std::string>{}))
        if (plainFileName(f))
          files.push_back(f);
      key.close();
      const std::set<std::string> used = filesInUse(name);
      const std::filesystem::path folder = gdi::printerDriverDirectory();
      for (const std::string& f : files)
        if (!used.count(toLowerAscii(f)))
          (void)files::remove(folder / f);  // a file already gone is fine
      return true;
    });
  });
}

bool GetPrinterDriverDirectory(char* out, uint32_t size, uint32_t* needed) {
  return guardWin32Export(false, [&] {
    // These are paths as Windows programs see them; the file work in this code uses
    // gdi::printerDriverDirectory instead.
    const std::string path = Machine::current().windowsVersion().isNT() ? "C:\\WINDOWS\\system\\spool\\drivers\\w32x86"
                                                                        : "C:\\WINDOWS\\system";
    return copyPath(path, out, size, needed);
  });
}

bool GetPrintProcessorDirectory(char* out, uint32_t size, uint32_t* needed) {
  return guardWin32Export(false, [&] {
    const std::string path = Machine::current().windowsVersion().isNT() ? "C:\\WINDOWS\\system\\spool\\prtprocs\\w32x86"
                                                                        : "C:\\WINDOWS\\system";
    return copyPath(path, out, size, needed);
  });
}

bool GetPrinterDriver(HPRINTER printer, DriverInfo3* info) {
  return guardWin32Export(false, [&] { return getPrinterDriver(printer, info); });
}

bool GetPrinterDriver(HPRINTER printer, DriverInfo6* info) {
  return guardWin32Export(false, [&] { return getPrinterDriver(printer, info); });
}

bool AddPrintProcessor(const char* name, const char* library) {
  return guardWin32Export(false, [&] {
    if (name != nullptr && equalNoCase(name, kBuiltInProcessor))
      return failWith(kErrorPrintProcessorAlreadyInstalled);
    if (name == nullptr || library == nullptr || !validName(name) || *library == '\0')
      return failWith(err::kInvalidParameter);
    return addItem(kProcessorsKey, name, "Driver", library, kErrorPrintProcessorAlreadyInstalled);
  });
}

bool DeletePrintProcessor(const char* name) {
  return guardWin32Export(false, [&] {
    return deleteItem(kProcessorsKey, name, kErrorUnknownPrintProcessor, [](RegKey&) { return true; });
  });
}

bool EnumPrintProcessors(std::vector<std::string>* names) {
  return guardWin32Export(false, [&] { return listItems(kProcessorsKey, names); });
}

bool DeleteMonitor(const char* name) {
  return guardWin32Export(false, [&] {
    return deleteItem(kMonitorsKey, name, kErrorUnknownPrintMonitor, [&](RegKey& key) {
      key.close();
      return !(usedBy(kPortsKey, "Monitor", name) || usedBy(kDriversKey, "Monitor", name)) ||
             failWith(kErrorPrintMonitorInUse);
    });
  });
}

// firstJob is a zero-based position in the sorted list, not a job number. With jobs 2, 9 and 10,
// firstJob 1 and count 1 give job 9. A start past the end gives an empty list and success.
bool EnumJobs(HPRINTER printer, uint32_t firstJob, uint32_t count, std::vector<JobInfo1>* jobs) {
  return guardWin32Export(false, [&] {
    if (jobs == nullptr)
      return failWith(err::kInvalidParameter);
    jobs->clear();
    RegKey all;
    if (uint32_t error = openPrinterKey(printer, all, "Jobs"))
      return failWith(error);
    std::vector<uint32_t> ids;
    for (const std::string& id : all.subKeyNames())
      ids.push_back(uint32_t(std::strtoul(id.c_str(), nullptr, 10)));
    // Sorted as numbers, because subkey names are text and "10" would come before "9".
    std::sort(ids.begin(), ids.end());
    const std::string printerName = nameOf(printer).value_or("");
    // The limit counts jobs delivered, so one that has vanished since the ids were listed does not
    // use up a place.
    for (size_t i = firstJob; i < ids.size() && jobs->size() < count; ++i) {
      RegKey job;
      if (job.open(all.get(), std::to_string(ids[i])) != 0)
        continue;
      jobs->push_back(
          {ids[i], printerName, job.readString("Document").value_or(""), job.readDword("Status").value_or(0)});
    }
    setLastError(0);
    return true;
  });
}

namespace spool {
// Looks through the direct subkeys of key for one whose value equals name, ignoring case. A
// missing key means no users, so the callers go on with their deletion.
bool usedBy(const char* key, const char* value, std::string_view name) {
  RegKey all;
  if (all.open(HKEY_LOCAL_MACHINE, key) != 0)
    return false;
  for (const std::string& child : all.subKeyNames()) {
    RegKey k;
    if (k.open(all.get(), child) == 0 && equalNoCase(k.readString(value).value_or(""), name))
      return true;
  }
  return false;
}
}  // namespace spool

}  // namespace plat
