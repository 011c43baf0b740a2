// The printer driver install libraries: one source for svprnsetup2k (Windows 2000/XP) and, with
// SV_PRNSETUP_NT, svprnsetupnt (NT 4). The INF is read through the profile calls at each call;
// only the file copy goes through a SetupAPI file queue.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/inf.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "prnsetup_internal.h"
#include "setup_folders.h"
#include "svprnsetup.h"

namespace svprnsetup {

namespace {

// Installs a printer model described by an INF: reads its settings, copies its files, then
// registers the monitor, print processor, driver and printer and makes it the default.
// noUiSetupPrinter runs the sequence and leaves the copying to installDriverByInf, which is also
// exported by itself. The settings come through infString and getInfField with nothing cached, so
// the INF must stay readable for the whole run. kNt4 picks the steps at compile time. A failed
// spooler step ends the run, and the steps before it are not undone.
constexpr const char* kEnvironment = "Windows NT x86";
constexpr const char* kWindowsKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
constexpr const char* kPrintersKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
constexpr const char* kWindowsFolder = "C:\\WINDOWS";
constexpr const char* kColorSection = "TARVEX_COLOR_PROFILE";
constexpr uint32_t kWinIniChange = 0x001A;
// Counts the closing zero; reads through infString therefore pass kNameSize - 1.
constexpr size_t kNameSize = 260;

#ifdef SV_PRNSETUP_NT
// A constant rather than a macro keeps both branches of the tests on it compiled in either build;
// only the colour profile calls are cut out by the preprocessor.
constexpr bool kNt4 = true;
#else
constexpr bool kNt4 = false;
#endif

std::string systemText(uint32_t error) {
  if (std::optional<std::string> text = plat::systemMessageText(error))
    return *text;
  return "Error " + std::to_string(error) + ".";
}

void box(const std::string& text, const char* caption) { plat::MessageBox(0, text.c_str(), caption, plat::mb::kOk); }

// A name the INF gives for a file of a folder: one plain name, so that it stays in that folder.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos;
}

// What one install needs of the INF.
struct Model {
  std::string installSection, hardwareId, oemUrl;
  // The four file names are plain names when read and become full paths only after the files are
  // copied.
  std::string dataFile, dataSection, driverFile, configFile, helpFile;
  std::string monitorName, monitorDll, processorName, processorDll, dataType;
  std::string copyFiles;
};

}  // namespace

// Here size is the number of characters without the closing zero, unlike in getInfField. A missing
// section, a missing key and an empty value all give "", so callers cannot tell them apart.
std::string infString(const std::string& inf, const std::string& section, const std::string& key, size_t size) {
  std::vector<char> buffer(size + 1, '\0');
  plat::GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer.data(), uint32_t(buffer.size()), inf.c_str());
  return buffer.data();
}

// Takes the first field off value and leaves the rest there, so repeated calls walk a line: "a, b"
// gives "a", then "b". Leading blanks are dropped, trailing ones kept. The result is the field's
// length, so 0 can mean an empty field as well as the end of the text.
size_t getInfField(std::string& value, const char* delimiters, std::string& out, size_t size, const std::string& inf) {
  out.clear();
  size_t at = value.find_first_not_of(" \t");
  if (at == std::string::npos)
    return 0;
  // Size includes the closing zero. Characters over it are dropped, but the scan goes on to the
  // delimiter, so the next field still starts in the right place.
  const auto room = [&] { return out.size() + 1 < size; };
  if (value[at] == '%') {
    const size_t end = value.find('%', at + 1);
    const std::string key = value.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    std::string text = infString(inf, "Strings", key, 4095);
    // A key missing from Strings is put back as written, with its percent signs.
    if (text.empty())
      text = "%" + key + "%";
    // The text goes in whole: a delimiter inside it does not end the field, which nameAndLibrary
    // relies on.
    for (char c : text)
      if (room())
        out += c;
    at = end == std::string::npos ? value.size() : end + 1;
  }
  while (at < value.size() && std::strchr(delimiters, value[at]) == nullptr) {
    if (room())
      out += value[at];
    ++at;
  }
  value = at < value.size() ? value.substr(at + 1) : std::string();
  return out.size();
}

// Reads "month/day/year,a.b.c.d" into the number forms the driver record takes.
// "01/01/1970,5.1.2600.0" gives the date 116444736000000000 and the version 0x000500010A280000.
// Blank text gives the default DriverVer.
DriverVer parseDriverVer(const std::string& text) {
  DriverVer out;
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos)
    return out;
  // Takes digits up to the separator (an empty or other text counts 0), then steps past it.
  const auto part = [&](char separator) -> unsigned long {
    const size_t end = std::min(text.find(separator, at), text.size());
    const std::string piece = text.substr(at, end - at);
    at = end < text.size() ? end + 1 : text.size();
    return std::strtoul(piece.c_str(), nullptr, 10);
  };
  // The three initialisers run from left to right, and each moves at on, so their order has to
  // follow the text.
  const unsigned long month = part('/'), day = part('/'), year = part(',');
  at = std::min(text.find_first_not_of(" \t", at), text.size());
  for (int i = 0; i < 4; ++i)
    out.version = out.version << 16 | (part('.') & 0xFFFF);
  // Month 13 and day 32 are still invalid and fail the check below, while huge numbers are kept
  // from wrapping into valid ones. The limit on the year fits the chrono type and keeps the 100 ns
  // count within 64 bits.
  const std::chrono::year_month_day date{std::chrono::year(int(std::min(year, 30000ul))),
                                         std::chrono::month(unsigned(std::min(month, 13ul))),
                                         std::chrono::day(unsigned(std::min(day, 32ul)))};
  // The count starts in 1601, so an earlier or impossible date leaves the date unset while the
  // version is still returned.
  if (date.ok() && date.year() >= std::chrono::year(1601)) {
    constexpr int64_t kEpochSeconds = 11644473600;  // from 1601 to 1970
    const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    out.date = uint64_t((days * 86400 + kEpochSeconds) * 10000000);
  }
  return out;
}

std::string ntLdidString(const std::string& idText) {
  const uint32_t id = uint32_t(std::strtoul(idText.c_str(), nullptr, 10));
  const std::optional<std::string> folder = svsetup_common::ntLdidFolder(id);
  if (!folder)
    return {};
  return !folder->empty() && folder->back() == '\\' ? *folder : *folder + "\\";
}

// Counts the disks numbered from 1 without a gap: keys 1, 2 and 4 give 2. The argument wanted only
// selects which descriptions go into the list; the count is the same for any value, and a null
// list just counts.
int getSourceDisks(int wanted, std::vector<std::string>* list, const std::string& inf) {
  int n = 1;
  for (; n <= 999; ++n) {
    const std::string key = std::to_string(n);
    std::string entry = infString(inf, "SourceDisksNames.x86", key, 1023);
    // The x86 section is asked first for each disk, so it can override single entries of the
    // general one.
    if (entry.empty())
      entry = infString(inf, "SourceDisksNames", key, 1023);
    if (entry.empty())
      break;
    if (list && (wanted == 0 || wanted == n)) {
      std::string description;
      getInfField(entry, ",", description, kNameSize, inf);
      list->push_back(description);
    }
  }
  return n - 1;
}

// Appends the section's files that lie on the given disk, keeping sources and destinations in step
// by index. Files of other disks are passed over and do not count.
int getSectionFilesOnDisk(int disk, const std::string& section, std::vector<std::string>& sources,
                          std::vector<std::string>& destinations, const std::string& inf) {
  char lines[2048] = {};
  plat::GetPrivateProfileSection(section.c_str(), lines, sizeof lines, inf.c_str());
  int taken = 0;
  // The section arrives as zero-ended lines with an empty one at the end, which stops the loop; an
  // empty or missing section gives 0.
  for (const char* line = lines; *line; line += std::strlen(line) + 1) {
    std::string value = line, destination, source;
    getInfField(value, ",", destination, kNameSize, inf);
    getInfField(value, ",", source, kNameSize, inf);
    // A line with one name uses it on the disk and at the destination alike.
    if (source.empty())
      source = destination;
    if (!source.empty() && source[0] == ';')
      continue;
    std::string entry = infString(inf, "SourceDisksFiles", source, 1023);
    // One file without a SourceDisksFiles entry makes the result 0, though names already appended
    // stay in the lists.
    if (entry.empty())
      return 0;
    std::string number, sub;
    getInfField(entry, ",", number, kNameSize, inf);
    getInfField(entry, ",", sub, kNameSize, inf);
    if (std::atoi(number.c_str()) != disk)
      continue;
    // With sub-folder "x86", source "a.dll" becomes "x86\a.dll"; the destination never takes the
    // sub-folder.
    sources.push_back(sub.empty() ? source : sub + "\\" + source);
    destinations.push_back(destination);
    ++taken;
  }
  return taken;
}

// Removes earlier INF copies that offer the same model under the same manufacturer, each with its
// .pnf. Nothing is reported: an INF that cannot be removed does not stop the install.
void deleteOldOemInfs(const std::string& model, const std::string& manufacturer) {
  const std::string folder = std::string(kWindowsFolder) + "\\inf";
  const auto listed = plat::files::listDirectory(plat::Machine::current().pathFromWindows(folder), "OEM*.inf");
  if (!listed)
    return;
  for (const auto& entry : *listed) {
    const std::string inf = folder + "\\" + entry.name;
    char names[260] = {};
    // A null key asks for all key names of the section, as a double-zero-ended list.
    plat::GetPrivateProfileString(manufacturer.c_str(), nullptr, "", names, sizeof names, inf.c_str());
    bool names_model = false;
    // The key names keep their quotes, so the model is compared with quotes added.
    for (const char* n = names; *n; n += std::strlen(n) + 1)
      names_model = names_model || std::string(n) == "\"" + model + "\"";
    if (!names_model)
      continue;
    const std::filesystem::path path = plat::Machine::current().pathFromWindows(inf);
    (void)plat::files::setAttributes(path, plat::files::kAttributeNormal);  // the delete tells
    (void)plat::files::remove(path);                                        // an old copy may stay
    std::string pnf = entry.name;
    // The pattern makes sure the name ends in three letters to swap: "oem3.inf" gives "oem3.pnf".
    pnf.replace(pnf.size() - 3, 3, "pnf");
    (void)plat::files::remove(plat::Machine::current().pathFromWindows(folder + "\\" + pnf));
  }
}

namespace {

uint32_t queueCallback(void* context, uint32_t notification, uintptr_t a, uintptr_t b) {
  return SetupDefaultQueueCallbackA(context, notification, a, b);
}

// Queues the files of the section and copies them in one commit. The callback context, the INF and
// the queue are released on each way out, through fail once the queue is open. Null arguments give
// 0 without a box.
int32_t installDriverByInf(uintptr_t owner, const char* section, const char* infPath) {
  if (section == nullptr || infPath == nullptr)
    return 0;
  void* context = SetupInitDefaultQueueCallbackEx(~uintptr_t{0}, 0, 0, 0, nullptr);
  if (context == nullptr) {
    plat::MessageBox(plat::HWND(owner), "Cant Initialize CallBack", "InstallDriverByInf Error", plat::mb::kOk);
    return 0;
  }
  HINF inf = SetupOpenInfFileA(infPath, nullptr, kInfStyleWin4, nullptr);
  // SetupOpenInfFileA reports failure with the invalid handle value, not with null.
  if (inf == reinterpret_cast<HINF>(~uintptr_t{0})) {
    SetupTermDefaultQueueCallback(context);
    box("Cant Open Inf file", "InstallDriverByInf Error");
    return 0;
  }
  // The ids have to be set before files are queued, because the queueing turns DestinationDirs
  // into target paths. An id whose folder is not found is left unset.
  for (uint32_t id : {66000u, 66001u, 66002u, 66003u})
    if (std::string dir = ntLdidString(std::to_string(id)); !dir.empty()) {
      // ntLdidString ends its folders in a backslash, which is taken off for the call.
      dir.pop_back();
      SetupSetDirectoryIdA(inf, id, dir.c_str());
    }
  HSPFILEQ queue = SetupOpenFileQueue();
  const auto fail = [&](const char* format) {
    // Has to come first: the box and the closing calls may change the last error.
    const uint32_t e = plat::lastError();
    char text[128];
    std::snprintf(text, sizeof text, format, e, e);
    box(text, "InstInf");
    SetupCloseFileQueue(queue);
    SetupCloseInfFile(inf);
    SetupTermDefaultQueueCallback(context);
    return 0;
  };
  // Only adds to the queue; no file is copied before the commit below.
  if (!SetupInstallFilesFromInfSectionA(inf, nullptr, queue, section, nullptr, kSpCopyNewer))
    return fail("InstFilesFromInfSect ERROR:%d(0x%x)");
  if (!kNt4) {
    const std::string coInstallers = std::string(section) + ".CoInstallers";
    // The suffix has 13 characters, so an install section name of up to 18 fits the limit of 31; a
    // longer one fails without a call.
    if (coInstallers.size() > 31 ||
        !SetupInstallFilesFromInfSectionA(inf, nullptr, queue, coInstallers.c_str(), nullptr, kSpCopyNewer))
      return fail("InstFilesFromInfSect(CoInstallers) ERROR:%d(0x%x)");
  }
  if (!SetupCommitFileQueueA(owner, queue, queueCallback, context))
    return fail("InstFilesFromInfSect ERROR:%d(0x%x)");
  SetupCloseFileQueue(queue);
  SetupCloseInfFile(inf);
  SetupTermDefaultQueueCallback(context);
  return 1;
}

// Field 1 and field 2 of an INF value (a "%key%" first expanded as getInfField does).
std::pair<std::string, std::string> nameAndLibrary(std::string value, const std::string& inf) {
  // With "%LM%" standing for "Mon,mon.dll", the first pass gives that whole text and the split
  // below gives "Mon" and "mon.dll". A value without a comma, such as "winprint", has an empty
  // library.
  std::string expanded = value;
  if (!value.empty() && value[0] == '%')
    getInfField(value, ",", expanded, kNameSize, inf);
  std::string name, library;
  getInfField(expanded, ",", name, kNameSize, inf);
  getInfField(expanded, ",", library, kNameSize, inf);
  return {name, library};
}

// The files directly in the driver folder that no installed driver names: the copies the file
// queue left there for the spooler. The spooler here keeps installed drivers' files in that
// folder, so those stay.
void deleteStagedFiles() {
  char folder[kNameSize] = {};
  uint32_t needed = 0;
  if (!plat::GetPrinterDriverDirectory(folder, sizeof folder, &needed))
    return;
  std::vector<plat::DriverInfo3> drivers;
  if (!plat::EnumPrinterDrivers(&drivers))
    return;  // without the list nothing can be told apart
  std::vector<std::string> used;
  for (const plat::DriverInfo3& d : drivers) {
    // Names are compared in lower case, as Windows file names do not depend on case.
    for (const std::string* f : {&d.driverPath, &d.dataFile, &d.configFile, &d.helpFile})
      used.push_back(plat::toLowerAscii(*f));
    for (const std::string& f : d.dependentFiles)
      used.push_back(plat::toLowerAscii(f));
  }
  const std::filesystem::path dir = plat::Machine::current().pathFromWindows(folder);
  const auto listed = plat::files::listDirectory(dir, "*");
  if (!listed)
    return;
  for (const auto& entry : *listed) {
    const auto kind = plat::files::entryKind(dir / entry.name);
    if (!kind || *kind == plat::files::EntryKind::Directory)
      continue;
    if (std::find(used.begin(), used.end(), plat::toLowerAscii(entry.name)) == used.end())
      (void)plat::files::remove(dir / entry.name);  // a copy that stays does no harm
  }
}

// The Device value has the form "printer,winspool,port", so the name given here has to be that of
// the printer just added.
void makeDefault(const std::string& model, const std::string& port) {
  plat::RegKey key;
  // The key is opened for writing, not created: a user without it keeps no default.
  if (key.open(plat::HKEY_CURRENT_USER, kWindowsKey, plat::access::kKeyAllAccess) == 0)
    (void)key.writeString("Device", model + ",winspool," + port);
}

// First reads and checks all it needs, then copies, then registers each part before the one that
// names it. A monitor, processor or printer that already exists counts as done, so the install can
// be run again over an earlier one.
int32_t noUiSetupPrinter(const char* infPath, const char* portName, const char* manufacturer, const char* modelName) {
  if (infPath == nullptr || portName == nullptr || manufacturer == nullptr || modelName == nullptr)
    return -2;
  const std::string inf = infPath, port = portName, mfg = manufacturer, model = modelName;
  // The model's key is written with quotes in the INF; its value starts with the install section
  // and the hardware id.
  std::string line = infString(inf, mfg, "\"" + model + "\"", 4095);
  if (line.empty())
    return -1;
  Model m;
  // The size of 32 keeps a section name to 31 characters.
  getInfField(line, ",", m.installSection, 32, inf);
  getInfField(line, ",", m.hardwareId, kNameSize, inf);
  if (!kNt4)
    m.oemUrl = infString(inf, "OEM URLS", "\"" + mfg + "\"", 1023);
  m.copyFiles = infString(inf, m.installSection, "CopyFiles", 4095);
  // The install section names a data section, and the driver's other settings are read from there.
  m.dataFile = infString(inf, m.installSection, "DataFile", kNameSize - 1);
  m.dataSection = infString(inf, m.installSection, "DataSection", kNameSize - 1);
  m.driverFile = infString(inf, m.dataSection, "DriverFile", kNameSize - 1);
  m.configFile = infString(inf, m.dataSection, "ConfigFile", kNameSize - 1);
  m.helpFile = infString(inf, m.dataSection, "HelpFile", kNameSize - 1);
  const std::string monitor = infString(inf, m.dataSection, "LanguageMonitor", kNameSize - 1);
  // These seven are required; the print processor, data type and default folder have fallbacks
  // below.
  for (const std::string* v : std::initializer_list<const std::string*>{
           &m.copyFiles, &m.dataFile, &m.dataSection, &m.driverFile, &m.configFile, &m.helpFile, &monitor})
    if (v->empty())
      return -2;
  // The driver's files lie in the driver folder: a name that leaves it is no name of one.
  for (const std::string* f : {&m.dataFile, &m.driverFile, &m.configFile, &m.helpFile})
    if (!plainName(*f))
      return -2;
  std::string processor = kNt4 ? std::string() : infString(inf, m.dataSection, "PrintProcessor", kNameSize - 1);
  if (processor.empty())
    processor = "winprint";
  m.dataType = infString(inf, m.dataSection, "DefaultDataType", 31);
  if (m.dataType.empty())
    m.dataType = "RAW";
  std::tie(m.monitorName, m.monitorDll) = nameAndLibrary(monitor, inf);
  std::tie(m.processorName, m.processorDll) = nameAndLibrary(processor, inf);
  std::string defaultId = infString(inf, "DestinationDirs", "DefaultDestDir", 259);
  // Keeps the text before the first blank: "66000 extra" gives "66000".
  defaultId = defaultId.substr(0, defaultId.find_first_of(" \t"));
  if (defaultId.empty())
    defaultId = "66000";

  std::string driverDir, profileDir;
  std::vector<std::string> dependents, profiles;
  if (getSourceDisks(1, nullptr, inf) >= 1) {
    std::string list = m.copyFiles, section;
    // Each turn takes one section name off the list; an empty field ends the loop just as the end
    // of the text does.
    while (getInfField(list, ",", section, kNameSize, inf) > 0) {
      std::vector<std::string> sources, destinations;
      getSectionFilesOnDisk(1, section, sources, destinations, inf);
      const bool colour = section == kColorSection;
      if (colour)
        profiles = destinations;
      std::string id = infString(inf, "DestinationDirs", section, 259);
      id = id.substr(0, id.find_first_of(" \t"));
      // A section without its own folder goes to the default one, and its files become the
      // driver's dependent files; a later such section replaces the list of an earlier one.
      if (id.empty()) {
        id = defaultId;
        dependents = destinations;
      }
      const std::string folder = ntLdidString(id);
      // Checked before anything is changed, so an unknown folder id stops the install with the
      // system as it was.
      if (folder.empty()) {
        box("Cannot find destination directory to copy files.", "NoUINtPrinterInstall");
        return 0;
      }
      if (id == defaultId)
        driverDir = folder;
      if (colour)
        profileDir = folder;
    }
  }
  // Up to here the INF has only been read; from this line on the system is changed.
  deleteOldOemInfs(model, mfg);
  if (installDriverByInf(0, m.installSection.c_str(), infPath) == 0)
    return 0;
  // The files are in place now, so the spooler can be given full paths. The folder already ends in
  // a backslash.
  m.helpFile = driverDir + m.helpFile;
  m.configFile = driverDir + m.configFile;
  m.dataFile = driverDir + m.dataFile;
  m.driverFile = driverDir + m.driverFile;

  // The driver names its monitor, so the monitor goes in first.
  if (!plat::AddMonitor(m.monitorName.c_str(), m.monitorDll.c_str()) &&
      plat::lastError() != plat::spool::kErrorPrintMonitorAlreadyInstalled) {
    box(systemText(plat::lastError()), "AddMonitor() Error");
    return 0;
  }
  if (!kNt4 && !plat::AddPrintProcessor(m.processorName.c_str(), m.processorDll.c_str()) &&
      plat::lastError() != plat::spool::kErrorPrintProcessorAlreadyInstalled) {
    box(systemText(plat::lastError()), "AddMonitor() Error");
    return 0;
  }
  plat::DriverInfo6 driver;
  // The driver model: 2 for NT 4, 3 for Windows 2000 and XP.
  driver.version = kNt4 ? 2 : 3;
  driver.name = model;
  driver.environment = kEnvironment;
  driver.driverPath = m.driverFile;
  driver.dataFile = m.dataFile;
  driver.configFile = m.configFile;
  driver.helpFile = m.helpFile;
  driver.dependentFiles = dependents;
  driver.monitorName = m.monitorName;
  driver.defaultDataType = m.dataType;
  if (!kNt4) {
    const DriverVer ver = parseDriverVer(infString(inf, "Version", "DriverVer", kNameSize - 1));
    driver.driverDate = ver.date;
    driver.driverVersion = ver.version;
    driver.mfgName = driver.provider = mfg;
    driver.oemUrl = m.oemUrl;
    driver.hardwareId = m.hardwareId;
  }
  // Level 3 takes only the base part of the record; the date, version, maker and hardware id need
  // level 6.
  const bool added =
      kNt4 ? plat::AddPrinterDriverEx(3, static_cast<const plat::DriverInfo3&>(driver), plat::kApdCopyNewFiles)
           : plat::AddPrinterDriverEx(6, driver, plat::kApdCopyNewFiles);
  // Kept because the profile and clean-up calls below may overwrite the last error before it is
  // shown.
  const uint32_t driverError = plat::lastError();
  if (kNt4 && !added) {
    box(systemText(driverError), "AddPrinterDriver() Error");
    return 0;
  }
#ifndef SV_PRNSETUP_NT
  // The shortened list is kept, so the association at the end works on the same profiles that were
  // installed here.
  profiles = colorProfileList(profiles);
  installColorProfiles(profileDir, profiles);
#endif
  if (!kNt4) {
    // Runs before the result is looked at, so the staged copies are cleared after a failed driver
    // call too.
    deleteStagedFiles();
    if (!added) {
      box(systemText(driverError), "AddPrinterDriver() Error");
      return 0;
    }
  }
  plat::PrinterInfo2 printer;
  // Printer and driver share the model's name, which makeDefault, the registry path and the
  // profile association also use.
  printer.printerName = model;
  printer.portName = port;
  printer.driverName = model;
  printer.attributes =
      plat::spool::kPrinterAttributeDefault | (kNt4 ? 0 : plat::spool::kPrinterAttributeDoCompleteFirst);
  if (!plat::AddPrinter(printer) && plat::lastError() != plat::spool::kErrorPrinterAlreadyExists) {
    box(systemText(plat::lastError()), "AddPrinter() Error");
    return 0;
  }
  // The default is written before the broadcast, so programs that read it again on the message
  // find the new printer.
  makeDefault(model, port);
  (void)plat::BroadcastSystemMessage(kWinIniChange, 0, 0);  // the answers tell nothing
  if (!kNt4) {
    plat::RegKey pnp;
    // The data lie under the printer's own key, so this follows AddPrinter.
    if (pnp.create(plat::HKEY_LOCAL_MACHINE, std::string(kPrintersKey) + "\\" + model + "\\PnPData") == 0) {
      (void)pnp.writeString("HardwareID", m.hardwareId);  // the printer is installed without them
      (void)pnp.writeString("Manufacturer", mfg);
      (void)pnp.writeString("OEM URL", m.oemUrl);
    }
  }
#ifndef SV_PRNSETUP_NT
  // Comes last because it ties the profiles to the printer by name.
  associateColorProfiles(profileDir, profiles, model);
#endif
  return 1;
}

}  // namespace

}  // namespace svprnsetup

using namespace svprnsetup;

extern "C" {

// The owner given here is used for the commit; NoUISetupPrinter runs the same copy with owner 0.
int32_t InstallDriverByInf(uintptr_t owner, const char* installSection, const char* infPath) {
  return plat::guardExport<int32_t>(0, [&] { return installDriverByInf(owner, installSection, infPath); });
}

int32_t NoUISetupPrinter(const char* infPath, const char* portName, const char* manufacturer, const char* model) {
  return plat::guardExport<int32_t>(0, [&] { return noUiSetupPrinter(infPath, portName, manufacturer, model); });
}

}  // extern "C"
