// svvendorsetup: the start of the suite's setup from its installation image for a printer that
// the system installed by itself, and the Windows 9x repair of its device's registry entries.
// Built twice: the current build and the 4.00 build (SV_VENDORSETUP_400), whose vendor setup
// searches without a browser and always starts the setup silently, and which has no co-installer.
#include "svvendorsetup.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "vendor_common.h"

namespace {

using namespace svvendor;
using plat::HKEY_LOCAL_MACHINE;
using plat::RegKey;

// Finds an installation image, works out which program it names and starts it, unless another
// setup is already at work. The plain vendor entries and the co-installer meet in
// launchSuiteSetup; the co-installer adds a device description, used to look up a lock file, and a
// start folder derived from the driver's INF. The installer entries take a command line instead:
// one looks for setup.exe and starts it, the other repairs the device's registry. Errors are shown
// in message boxes, and a cancelled search ends quietly.
constexpr char kCaption[] = "svvendorsetup";

// The library's string table.
constexpr char kUnableToLaunch[] = "Unable to launch:\n%s";                                               // 2
constexpr char kRegistryFailed[] = "Unable to write to system registry.\nInstallation is not complete.";  // 3
#ifdef SV_VENDORSETUP_400
constexpr char kInsertDisk[] = "Please ensure that the Tarvex Printer Setup Disk is accessible.";  // 4
#else
constexpr char kInsertDisk[] = "Please ensure that the Tarvex Sorvana Setup Disk is accessible.";  // 4
#endif
#ifndef SV_VENDORSETUP_400
// The 4.00 build neither finds an installation image nor counts device levels.
constexpr char kLockKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{C41F7E23-95D0-4B8A-8E12-3F7C60B9D581}";
constexpr char kLockPrefix[] = "LockFile_";
constexpr char kLockRemain[] = "LockFileRemain";
constexpr char kImageNotFound[] =
    "Sorvana installation image couldn't be found. Please make sure\n to browse the directory where sorva_cd.ini "
    "resides.";                                                                           // 8
constexpr char kErrorCaption[] = "Error";                                                 // 9
constexpr char kBrowseTitle[] = "Select a folder which has Sorvana installation image.";  // 10
// Path elements to cut from the INF's path to reach the image folder; the INF's own file name
// counts as one of them.
constexpr int kUsbLevels = 3;                                                             // 50
constexpr int kOtherLevels = 4;                                                           // 51
#endif
constexpr char kSetupWindowClass[] = "InstallShield_Win";
constexpr char kEndOfTitles[] = "_NULL_";
// Strings 101 to 120: the titles of running setups, up to the first "_NULL_".
#ifdef SV_VENDORSETUP_400
constexpr std::array<const char*, 5> kSetupTitles{"Tarvex Printer Setup", "Tarvex Scanner Setup", "Tarvex Fax Setup",
                                                  "Tarvex Imaging Setup", kEndOfTitles};
#else
constexpr std::array<const char*, 2> kSetupTitles{"Sorvana Setup", kEndOfTitles};
#endif

// A running setup is recognised by its window class together with one of the titles; the end
// marker stops the loop before it is searched for as a title.
bool setupRunning() {
  for (const char* title : kSetupTitles) {
    if (plat::equalNoCase(title, kEndOfTitles))
      return false;
    if (plat::FindWindow(kSetupWindowClass, title))
      return true;
  }
  return false;
}

std::vector<std::string> silentArguments() {
  // The log path is joined to its switch without a blank, giving the single argument
  // "-f2C:\WINDOWS\SvSetup.log".
  return {"-s", "-fssetup.ins", std::string("-f2") + kWindowsDirectory + "\\SvSetup.log"};
}

void startOrComplain(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder) {
  if (!startImageProgram(program, arguments, workingFolder))
    messageBox(kCaption, formatOne(kUnableToLaunch, program), plat::mb::kOk | plat::mb::kIconExclamation);
}

// The image found after a retry-or-cancel box for every miss; nullopt when cancelled.
std::optional<std::string> findWithRetry(const std::string& folder, const char* file, const char* second) {
  for (;;) {
    // The folder and the drives are searched anew on each round, so a disk inserted while the box
    // was open is found.
    if (auto found = findInstallImage(folder, file, second))
      return found;
    if (messageBox(kCaption, kInsertDisk, plat::mb::kRetryCancel | plat::mb::kIconExclamation) != plat::idc::kRetry)
      return std::nullopt;
  }
}

#ifndef SV_VENDORSETUP_400
// An image's sorva_cd.ini must be an INI file with its [SorvaCD] section: a file without it (or
// not an INI file at all) makes no installation image, rather than one read with defaults.
bool sorvaCdIniReadable(const std::string& path) {
  std::array<char, 4096> names{};
  // A null section name asks for the names of all sections, each zero-terminated, with an empty
  // string at the end. A file with no sections gives an empty list, and the loop below does not
  // run.
  plat::GetPrivateProfileString(nullptr, nullptr, "", names.data(), static_cast<uint32_t>(names.size()), path.c_str());
  for (const char* n = names.data(); *n; n += std::char_traits<char>::length(n) + 1)
    if (plat::equalNoCase(n, "SorvaCD"))
      return true;
  return false;
}

// A string value below HKLM of at most 1024 bytes (terminator included).
std::optional<std::string> readRegistryString(const char* key, const std::string& name) {
  RegKey k;
  if (k.open(HKEY_LOCAL_MACHINE, key, plat::access::kKeyRead) != 0)
    return std::nullopt;
  auto v = k.readString(name);
  // 1023 characters plus the terminator just fit; 1024 characters are treated like a missing
  // value.
  if (!v || v->size() + 1 > 1024)
    return std::nullopt;
  return v;
}

// The image in the folder the user browses to; the second miss on shows string 8 first.
std::optional<std::string> browseForInstallImage() {
  for (int misses = 0;; ++misses) {
    // The first round goes straight to the folder dialog; the message appears from the second
    // round on, after a chosen folder led to no image.
    if (misses > 0)
      messageBox(kErrorCaption, kImageNotFound, plat::mb::kOk);
    const auto folder = plat::ui::browseForFolder(0, kBrowseTitle);
    // Cancelling the dialog is the way out without an image; the caller then starts nothing.
    if (!folder)
      return std::nullopt;
    // This also searches the drives when the chosen folder has no image, so a CD inserted while
    // the dialog was open counts whatever folder was picked.
    if (auto found = findInstallImage(*folder, "autorun.inf", "sorva_cd.ini", sorvaCdIniReadable))
      return found;
  }
}

// Checks come before any search or dialog: first the lock file, when an id is given, then the
// window of a running setup. Either one ends the call without bothering the user.
void launchSuiteSetup(const std::string* lockId, const std::string& startFolder) {
  if (lockId) {
    // The value name is the prefix plus the id: the id "Tarvex 100" reads "LockFile_Tarvex 100".
    // The value must name an existing file; an entry whose file is gone does not hold up the
    // launch.
    if (auto lock = readRegistryString(kLockKey, kLockPrefix + *lockId); lock && fileExists(*lock)) {
      // The suite's own setup is at work: its lock file is used up unless it is to stay.
      RegKey k;
      bool remain = false;
      // The mere presence of the LockFileRemain value keeps the file; its data is not read. If the
      // key cannot be opened, remain stays false and the file is removed.
      if (k.open(HKEY_LOCAL_MACHINE, kLockKey, plat::access::kKeyRead) == 0)
        for (const std::string& v : k.valueNames())
          remain = remain || plat::equalNoCase(v, kLockRemain);
      if (!remain)
        (void)plat::files::remove(plat::Machine::current().pathFromWindows(*lock));
      // Returns whether or not the file was removed, because its existence alone showed that the
      // suite's setup is handling this device.
      return;
    }
  }
  if (setupRunning())
    return;
  // The start folder has first claim, then the drives; the user is asked to browse when both fail.
  auto autorun = findInstallImage(startFolder, "autorun.inf", "sorva_cd.ini", sorvaCdIniReadable);
  if (!autorun)
    autorun = browseForInstallImage();
  if (!autorun)
    return;
  std::array<char, 260> open{};
  plat::GetPrivateProfileString("autorun", "open", "", open.data(), static_cast<uint32_t>(open.size()),
                                autorun->c_str());
  const std::string imageFolder = parentOf(*autorun);
  const std::string ini = imageFolder + "\\sorva_cd.ini";
  // A missing SilentVendorSetup entry reads as 0, which starts the setup with its normal dialogs.
  const uint32_t silent = plat::GetPrivateProfileInt("SorvaCD", "SilentVendorSetup", 0, ini.c_str());
  // An image whose autorun.inf names no program starts nothing.
  if (open[0] == '\0')
    return;
  std::string command = open.data();
  // imageFolder has no trailing backslash when it is a drive root, so one is added unless the
  // command brings its own: "Setup.exe" and "\Setup.exe" both become "E:\Setup.exe".
  const std::string program = imageFolder + (command.front() == '\\' ? "" : "\\") + command;
  // The program runs in its own folder, which for an open value like "Sub\Setup.exe" is the
  // subfolder and not the image's root.
  startOrComplain(program, silent ? silentArguments() : std::vector<std::string>{}, parentOf(program));
}
#else
void launchSuiteSetup() {
  if (setupRunning())
    return;
  // No callback is passed, so sorva_cd.ini has to exist beside autorun.inf but its sections are
  // not examined.
  const auto autorun = findWithRetry("", "autorun.inf", "sorva_cd.ini");
  if (!autorun)
    return;
  std::array<char, 260> open{};
  plat::GetPrivateProfileString("autorun", "open", "", open.data(), static_cast<uint32_t>(open.size()),
                                autorun->c_str());
  // An empty or missing open entry starts nothing; the check also keeps command.front() below from
  // being used on an empty string.
  if (open[0] == '\0')
    return;
  const std::string command = open.data();
  const std::string program = parentOf(*autorun) + (command.front() == '\\' ? "" : "\\") + command;
  startOrComplain(program, silentArguments(), "");
}
#endif

#ifndef SV_VENDORSETUP_400
// Failure gives an empty string, which callers treat like an absent property.
std::string readProperty(plat::HDEVINFO list, plat::SpDevinfoData* devInfo, uint32_t property) {
  std::array<uint8_t, 256> buffer{};
  if (!SetupDiGetDeviceRegistryPropertyA(list, devInfo, property, nullptr, buffer.data(),
                                         static_cast<uint32_t>(buffer.size()), nullptr))
    return {};
  // Guarantees a terminator even if the value fills all 256 bytes.
  buffer.back() = 0;
  return reinterpret_cast<const char*>(buffer.data());
}

// Asks in two steps because the detail record has a variable length: the first call reports the
// size, the second fills a block of that size.
std::string selectedInfFile(plat::HDEVINFO list, plat::SpDevinfoData* devInfo) {
  plat::SpDrvinfoDataA driver;
  if (!SetupDiGetSelectedDriverA(list, devInfo, &driver))
    return {};
  uint32_t needed = 0;
  (void)SetupDiGetDriverInfoDetailA(list, devInfo, &driver, nullptr, 0, &needed);
  // A size below the fixed part means there is no usable record, and the writes to its fields
  // below would not fit the block.
  if (needed < plat::kDrvinfoDetailFixedSize)
    return {};
  std::vector<uint8_t> block(needed);
  auto* detail = reinterpret_cast<plat::SpDrvinfoDetailDataA*>(block.data());
  // SetupAPI expects the size of the fixed structure here, not that of the whole block; with
  // another value it rejects the call.
  detail->cbSize = plat::kDrvinfoDetailFixedSize;
  if (!SetupDiGetDriverInfoDetailA(list, devInfo, &driver, detail, needed, nullptr))
    return {};
  detail->infFileName[sizeof detail->infFileName - 1] = '\0';
  return detail->infFileName;
}

#endif

void vendorSetup() {
#ifdef SV_VENDORSETUP_400
  launchSuiteSetup();
#else
  // No lock id and no start folder: the lock file check is skipped and the image search begins
  // with the drives.
  launchSuiteSetup(nullptr, "");
#endif
}

}  // namespace

extern "C" {

void SvmVendorSetup(void*, void*, const char*, int) {
  plat::guardExportVoid([] { vendorSetup(); });
}

void SvmVendorSetup2K(void*, void*, const char*, int) {
  plat::guardExportVoid([] { vendorSetup(); });
}

#ifndef SV_VENDORSETUP_400
uint32_t SvmCoInstaller(uint32_t installFunction, plat::HDEVINFO list, plat::SpDevinfoData* devInfo,
                        plat::CoInstallerContextData* context) {
  // Other install functions pass through with success, so this co-installer does not interfere
  // with them.
  if (installFunction != plat::dif::kInstallDevice)
    return plat::err::kSuccess;
  if (!context)
    return plat::err::kSuccess;
  // On the first pass the device is not installed yet. This code asks SetupAPI to call again
  // afterwards, with postProcessing set, and the launch happens in that second call.
  if (!context->postProcessing)
    return plat::kErrorDiPostprocessingRequired;
  // A failed installation is handed back unchanged, and no setup is started for it.
  if (context->installResult != plat::err::kSuccess)
    return context->installResult;
  plat::guardExportVoid([&] {
    const std::string description = readProperty(list, devInfo, plat::spdrp::kDeviceDesc);
    const std::string enumerator = readProperty(list, devInfo, plat::spdrp::kEnumeratorName);
    std::string folder = selectedInfFile(list, devInfo);
    // rfind with position 0 tests the prefix, so "USB" and "USBPRINT" both take the USB depth.
    const int levels = enumerator.rfind("USB", 0) == 0 ? kUsbLevels : kOtherLevels;
    for (int i = 0; i < levels; ++i) {
      // Cuts one element per round. "E:\Drv\Win\Usb\x.inf" becomes "E:\Drv" after three rounds and
      // "E:" after four. A path that runs out of backslashes stops early, and an empty one stays
      // empty, which leaves the drive search.
      const size_t slash = folder.rfind('\\');
      if (slash == std::string::npos)
        break;
      folder.resize(slash);
    }
    launchSuiteSetup(&description, folder);
  });
  // The device is already installed at this point, so a setup that was cancelled or not started
  // does not turn the result into an error.
  return plat::err::kSuccess;
}
#endif

void SvmVendorInstaller(void*, void*, const char* commandLine, int) {
  plat::guardExportVoid([&] {
    const auto [mark, folder] = firstWords(commandLine);
    // setup.exe is a common name, so svmaster.ini must lie beside it before the folder counts as
    // the image.
    const auto setup = findWithRetry(folder, "setup.exe", "svmaster.ini");
    if (!setup)
      return;
    // The mark is written after the image is found and before the start, so cancelling the search
    // leaves no mark behind.
    if (!markPnPInitiated(mark)) {
      messageBox(kCaption, kRegistryFailed, plat::mb::kOk | plat::mb::kIconExclamation);
      return;
    }
    startOrComplain(*setup, {}, "");
  });
}

uint32_t SvmVendorInstaller2(void*, void*, const char* commandLine, int) {
  uint32_t result = 1;
  plat::guardExportVoid([&] {
    const std::string key = firstWords(commandLine).first;
    if (key.empty()) {
      // An empty key has nothing to repair and reports 0, the same as a completed repair; 1 means
      // the repair was not made.
      result = 0;
      return;
    }
    deleteTemporaryInf();
    result = static_cast<uint32_t>(fixPrinterDeviceRegistry(
        key, [](const plat::DriverInfo3& d, const std::string& manufacturer, const std::string& model) {
          // Matches by name alone, without the driver path test that dlsetup applies, so the first
          // driver whose name contains both strings is taken.
          return d.name.find(manufacturer) != std::string::npos && d.name.find(model) != std::string::npos;
        }));
  });
  return result;
}

int32_t SvmSetThreadPriority(int32_t code) {
  int priority = plat::kThreadPriorityNormal;
  // Codes run from -2 (lowest) to 2 (highest); 0 and any value outside that range select normal
  // priority instead of failing.
  switch (code) {
    case 2:
      priority = plat::kThreadPriorityHighest;
      break;
    case 1:
      priority = plat::kThreadPriorityAboveNormal;
      break;
    case -1:
      priority = plat::kThreadPriorityBelowNormal;
      break;
    case -2:
      priority = plat::kThreadPriorityLowest;
      break;
    default:
      break;
  }
  return plat::SetThreadPriority(priority) ? 1 : 0;
}

// Passes on the platform's value directly, without mapping it back to the codes that the setter
// accepts.
int32_t SvmGetThreadPriority() { return plat::GetThreadPriority(); }

}  // extern "C"
