// Printer installation without a printer wizard: the fax printer and the NT printer with the
// suite's language monitor, the Windows 9x fax printer entry, and the calls handed on to the
// printer install libraries.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "helper_internal.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "svsetuphelp.h"

namespace svsetup {

// A code without a system message still gives readable text: 1234 becomes "Error 1234.", so
// callers need not test for an empty result.
std::string systemText(uint32_t error) {
  if (std::optional<std::string> text = plat::systemMessageText(error))
    return *text;
  return "Error " + std::to_string(error) + ".";
}

// Callers pass the code as an argument, so the last error is read before any call made for the box
// can change it.
void errorBox(const char* caption, uint32_t error) {
  plat::MessageBox(0, systemText(error).c_str(), caption, plat::mb::kOk);
}

// The result has no trailing separator, so a caller adds its own: "C:\Suite\svsetuphelp.dll" gives
// "C:\Suite". If the module name cannot be read, the zeroed buffer stays empty and so does the
// result.
std::string ownFolder() {
  char path[260] = {};
  plat::HMODULE self = plat::GetModuleHandle("svsetuphelp.dll");
  plat::GetModuleFileName(self, path, sizeof path);
  std::string folder = path;
  const size_t sep = folder.find_last_of("\\/");
  return sep == std::string::npos ? std::string() : folder.substr(0, sep);
}

// Code 11 has its own driver, user-interface and data files; every other code takes the second
// set, and the help files are the same in both. The removal code asks for the same set to find
// what to delete, so a name changed here changes both sides.
FaxFileSet faxFileSet(uint16_t osCode) {
  if (osCode == 11)
    return {"faxdrvgfxnt.dll", "faxdrvspoolnt.dll", "SVFxNTUi.dll", "SVFxNT.ppd", "SVFAX.hlp", "SVFAX.chm"};
  return {"faxdrvgfx.dll", "faxdrvspool.dll", "faxdrvui.dll", "SVFx2k.ppd", "SVFAX.hlp", "SVFAX.chm"};
}

}  // namespace svsetup

namespace {

using namespace svsetup;

// AddMonitor registers the monitor under this name and the driver record refers to it by the same
// name, so the two uses must stay identical.
constexpr const char* kLanguageMonitor = "SVL Language Monitor";
constexpr const char* kLanguageMonitorDll = "SVPORTMON.DLL";
constexpr const char* kWindowsKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
// The one copy error that copyDriverFile counts as success.
constexpr uint32_t kErrorSharingViolation = 32;

// A name the caller gives for a file of the driver folder: one plain file name, so that the copy
// stays in that folder.
bool plainName(const char* name) {
  // The colon is refused along with the separators, since "C:x.ppd" would leave the folder without
  // any backslash. The null test has to come first because the later tests read the string.
  if (name == nullptr || *name == '\0' || std::strpbrk(name, "\\/:") != nullptr)
    return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// File calls need this form of a path, while the spooler and the driver record get the Windows
// form.
std::filesystem::path machinePath(const std::string& windowsPath) {
  return plat::Machine::current().pathFromWindows(windowsPath);
}

// The error is written in hexadecimal, so code 5 reads "0x5" here, while the box shown before it
// carries the system text.
void copyFailedDebug(const char* name, uint32_t error) {
  char line[64];
  std::snprintf(line, sizeof line, "Error number: 0x%x\n", error);
  debugLine("CopyFile failes on second attempt fails\n");
  debugLine((std::string(name) + "\n").c_str());
  debugLine(line);
}

// One driver file by the copy rule: replace; a file in use stays as it is; else clear its
// attributes, delete it and copy once more.
bool copyDriverFile(const std::string& source, const std::string& destination, const char* name) {
  const std::filesystem::path from = machinePath(source);
  const std::filesystem::path to = machinePath(destination);
  plat::Result<void> copied = plat::files::copy(from, to, plat::files::IfExists::Overwrite);
  // A file in use is reported as success, so an install over a loaded driver goes on with the file
  // already there.
  if (copied || copied.error() == kErrorSharingViolation)
    return true;
  // A read-only file can be neither overwritten nor deleted, so its attributes are reset first. A
  // failure here or in the deletion is shown but does not end the attempt; the second copy alone
  // decides the result.
  if (plat::Result<void> a = plat::files::setAttributes(to, plat::files::kAttributeNormal); !a) {
    const std::string text = systemText(a.error()) + " (" + destination + ")";
    plat::MessageBox(0, text.c_str(), "SetFileAttributes: Error", plat::mb::kOk);
  }
  if (plat::Result<void> d = plat::files::remove(to); !d)
    errorBox("DeleteFile: Error", d.error());
  copied = plat::files::copy(from, to, plat::files::IfExists::Overwrite);
  if (copied)
    return true;
  // Reaching this point makes addNtPrinter stop before anything is registered with the spooler.
  errorBox("CopyFile(2): Error", copied.error());
  copyFailedDebug(name, copied.error());
  return false;
}

// The printer uses the driver of its own name, so that driver must already be registered when this
// runs. A null port becomes an empty one. A printer that already exists returns false like any
// failure, but without a box.
bool addPrinterRecord(const char* printerName, const char* portName) {
  plat::PrinterInfo2 printer;
  printer.printerName = printerName;
  printer.portName = portName ? portName : "";
  printer.driverName = printerName;
  if (plat::AddPrinter(printer))
    return true;
  const uint32_t error = plat::lastError();
  if (error != plat::spool::kErrorPrinterAlreadyExists)
    errorBox("AddPrinter();", error);
  return false;
}

// The steps run in the order the spooler needs: files, monitor, driver, printer, then the default.
// The result is 1 only when the printer record was added; a failure returns 0 and leaves the
// earlier steps in place. Kind 1 is the fax printer, and every other kind takes the svprn files.
uint32_t addNtPrinter(const char* sourceFolder, const char* printerName, const char* portName, uint16_t kind,
                      const char* dataFileName, uint16_t keepDefault) {
  if (sourceFolder == nullptr || printerName == nullptr || *printerName == '\0')
    return 0;
  const uint16_t os = ihOSDetection();
  // The number serves twice, as the version in the driver record and as the name of the subfolder
  // for the user-mode file: code 11 gives 2 and "<driver folder>\2".
  const uint32_t version = os == 11 ? 2 : 3;
  const bool fax = kind == 1;
  const FaxFileSet faxSet = faxFileSet(os);
  // Only the non-fax path uses the caller's data file name; the fax printer takes its own from the
  // set, so the argument is not checked there.
  if (!fax && !plainName(dataFileName))
    return 0;
  const char* graphics = fax ? faxSet.graphics : "svprngx.DLL";
  const char* userMode = fax ? faxSet.userMode : "svprnum.DLL";
  const char* ui = fax ? faxSet.ui : "svprnui.DLL";
  const char* data = fax ? faxSet.data : dataFileName;
  const char* help = fax ? faxSet.help : "Svprn_nt.hlp";

  char folder[260] = {};
  uint32_t needed = 0;
  if (!plat::GetPrinterDriverDirectory(folder, sizeof folder, &needed)) {
    char line[64];
    std::snprintf(line, sizeof line, "Error number: 0x%x\n", plat::lastError());
    debugLine("GetPrinterDriverDirectory fails\n");
    debugLine(line);
    return 0;
  }
  const std::string driverDir = folder;
  const std::string versionDir = driverDir + "\\" + std::to_string(version);
  const auto inDriverDir = [&](const char* name) { return driverDir + "\\" + name; };
  if (plat::Result<void> made = plat::files::createDirectories(machinePath(versionDir)); !made)
    return 0;
  // All files go to the driver folder except the user-mode file, which goes straight into the
  // version subfolder. The driver record below does not list that file, so this copy is what puts
  // it there.
  std::vector<std::pair<const char*, std::string>> copies = {
      {ui, inDriverDir(ui)},     {graphics, inDriverDir(graphics)}, {userMode, versionDir + "\\" + userMode},
      {data, inDriverDir(data)}, {help, inDriverDir(help)},
  };
  if (fax)
    copies.push_back({faxSet.compiledHelp, inDriverDir(faxSet.compiledHelp)});
  // The folder and the name are joined as they are, so sourceFolder must end with a separator:
  // "D:\drv\" gives "D:\drv\svprnui.DLL". The first file that fails ends the installation.
  for (const auto& [name, destination] : copies)
    if (!copyDriverFile(std::string(sourceFolder) + name, destination, name))
      return 0;

  // The monitor is registered before the driver because the spooler refuses a driver that names an
  // unknown monitor. One that is already installed is accepted, so a repeated setup gets past this
  // step.
  if (kind == 2 && !plat::AddMonitor(kLanguageMonitor, kLanguageMonitorDll) &&
      plat::lastError() != plat::spool::kErrorPrintMonitorAlreadyInstalled) {
    errorBox("AddMonitor();", plat::lastError());
    return 0;
  }
  plat::DriverInfo3 driver;
  driver.version = version;
  driver.name = printerName;
  driver.environment = kEnvironmentNt;
  driver.driverPath = inDriverDir(graphics);
  driver.dataFile = inDriverDir(data);
  driver.configFile = inDriverDir(ui);
  driver.helpFile = inDriverDir(help);
  // These are plain names, unlike the full paths above. The user-mode file is not among them.
  driver.dependentFiles = {graphics, ui, data, help};
  if (fax)
    driver.dependentFiles.push_back(faxSet.compiledHelp);
  // The fax driver works without a language monitor, so its field stays empty.
  driver.monitorName = fax ? "" : kLanguageMonitor;
  driver.defaultDataType = "RAW";
  // An installed driver of the name is brought up to date with the files just copied.
  if (!plat::AddPrinterDriverEx(3, driver, plat::kApdCopyNewFiles)) {
    errorBox("AddPrinterDriver();", plat::lastError());
    return 0;
  }
  // A printer that already exists also ends here with 0, after its driver has been updated, and
  // the default printer is left alone.
  if (!addPrinterRecord(printerName, portName))
    return 0;
  // Zero makes the new printer the current user's default. The value has the form
  // "name,winspool,port", for example "My Printer,winspool,LPT1:"; a null port leaves the last
  // part empty.
  if (keepDefault == 0) {
    plat::RegKey key;
    const std::string device = std::string(printerName) + ",winspool," + (portName ? portName : "");
    if (key.create(plat::HKEY_CURRENT_USER, kWindowsKey) == 0)
      (void)key.writeString("Device", device);  // the printer is installed; only the default stays
  }
  return 1;
}

// Nothing is copied here: the caller names the driver file, and only the driver and the printer
// are registered. A null port is allowed.
uint16_t add9xFaxEntry(const char* driverFile, const char* printerName, const char* portName) {
  if (driverFile == nullptr || printerName == nullptr)
    return 0;
  plat::DriverInfo3 driver;
  driver.version = 0;
  driver.name = printerName;
  driver.environment = kEnvironment9x;
  // One file fills all three roles, so the record needs no dependent files.
  driver.driverPath = driver.dataFile = driver.configFile = driverFile;
  driver.defaultDataType = "RAW";
  if (!plat::AddPrinterDriverEx(3, driver, plat::kApdCopyNewFiles)) {
    errorBox("AddPrinterDriver();", plat::lastError());
    return 0;
  }
  return addPrinterRecord(printerName, portName) ? 1 : 0;
}

// A printer install library of this library's folder and one of its entries, for one call.
class Companion {
 public:
  // The full path is built only for the failure box; the library itself is loaded by its bare
  // name.
  Companion(const char* library, const char* entry) : m_path(ownFolder() + "\\" + library) {
    // The machine keeps its libraries in the program folder, beside this one, which a load by
    // name searches first.
    m_module = plat::LoadLibrary(library);
    // The entry stays null both when the library did not load and when it lacks the name, so
    // callers need to test only the entry.
    if (m_module)
      m_entry = plat::GetProcAddress(m_module, entry);
  }
  // Unloading here makes a pointer from entry() valid only while the object lives, so the call
  // must be made before it goes out of scope.
  ~Companion() {
    if (m_module)
      plat::FreeLibrary(m_module);
  }
  // A copy would hold the same module handle and free it a second time.
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;
  template <class Fn>
  Fn entry() const {
    // Nothing checks the type, so Fn must match the library's function exactly. A null entry stays
    // null.
    return reinterpret_cast<Fn>(m_entry);
  }
  // The failure box: string 2147 with the library's path.
  void reportMissing(const char* caption) const {
    char text[512];
    // String 2147 is itself the format and the path is its only argument, so its text may hold no
    // other placeholder. A longer result is cut to 511 characters.
    std::snprintf(text, sizeof text, stringResource(2147), m_path.c_str());
    plat::MessageBox(0, text, caption, plat::mb::kOk);
  }

 private:
  std::string m_path;
  plat::HMODULE m_module = nullptr;
  void* m_entry = nullptr;
};

// Every code but 12 gets the NT library. ihCreateRegAppFlag makes its own choice because it also
// has a 9x case.
const char* installLibrary(uint16_t os) { return os == 12 ? "Svprnsetup2k.dll" : "Svprnsetupnt.dll"; }

}  // namespace

extern "C" {

uint32_t ihNoUIAddNTPrinter(const char* sourceFolder, const char* printerName, const char* portName, uint16_t kind,
                            const char* dataFileName, uint16_t keepDefault) {
  return plat::guardExport<uint32_t>(
      0, [&] { return addNtPrinter(sourceFolder, printerName, portName, kind, dataFileName, keepDefault); });
}

uint16_t ihNoUIAdd9xFaxEntry(const char* driverFile, const char* printerName, const char* portName) {
  return plat::guardExport<uint16_t>(0, [&] { return add9xFaxEntry(driverFile, printerName, portName); });
}

uint16_t ihInstallInf(const char* infPath, const char* installSection) {
  return plat::guardExport<uint16_t>(0, [&]() -> uint16_t {
    Companion c(installLibrary(ihOSDetection()), "InstallDriverByInf");
    auto fn = c.entry<int32_t (*)(uintptr_t, const char*, const char*)>();
    if (!fn) {
      c.reportMissing("ihInstallInf Error");
      return 0;
    }
    // The entry takes a leading 0 and then the section before the INF path, the reverse of this
    // function's own order. Only the low 16 bits of its result reach the caller, so -1 arrives as
    // 65535.
    return static_cast<uint16_t>(fn(0, installSection, infPath));
  });
}

// The library follows the system code, and the four arguments go through unchanged and unchecked.
// A missing library or entry shows the box and returns 0.
uint16_t ihNoUISetupPrinter(const char* infPath, const char* portName, const char* manufacturer, const char* model) {
  return plat::guardExport<uint16_t>(0, [&]() -> uint16_t {
    Companion c(installLibrary(ihOSDetection()), "NoUISetupPrinter");
    auto fn = c.entry<int32_t (*)(const char*, const char*, const char*, const char*)>();
    if (!fn) {
      c.reportMissing("ihNoUISetupPrinter ERROR");
      return 0;
    }
    return static_cast<uint16_t>(fn(infPath, portName, manufacturer, model));
  });
}

uint16_t ihUpdatePrinterInfOnHDD() {
  return plat::guardExport<uint16_t>(0, []() -> uint16_t {
    // On any other system there is nothing to update, so 0 comes back without a box.
    if (ihOSDetection() != 12)
      return 0;
    Companion c("Svprnsetup2k.dll", "UpdatePrinterInfOnHDD");
    auto fn = c.entry<int32_t (*)()>();
    if (!fn) {
      c.reportMissing("ihUpdatePrinterInfOnHDD ERROR");
      return 0;
    }
    return static_cast<uint16_t>(fn());
  });
}

uint16_t ihCreateRegAppFlag(uint32_t first, uint32_t second) {
  return plat::guardExport<uint16_t>(0, [&]() -> uint16_t {
    const uint16_t os = ihOSDetection();
    // Codes 11 and 12 have a library each but share the "_NT" entry; all other codes use the 9x
    // library and the "_95" entry.
    const char* library = os == 11 ? "Svprnsetupnt.dll" : os == 12 ? "Svprnsetup2k.dll" : "Svprnsetup9x.dll";
    Companion c(library, os == 11 || os == 12 ? "CreateRegAppFlag_NT" : "CreateRegAppFlag_95");
    auto fn = c.entry<int32_t (*)(uint32_t, uint32_t)>();
    // No printer install library of the suite has the entry: the setup always sees the failure.
    if (!fn) {
      c.reportMissing("CreateRegAppFlag ERROR");
      return 0;
    }
    (void)fn(first, second);
    return 0;
  });
}

}  // extern "C"
