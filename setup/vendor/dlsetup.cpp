// dlsetup: the inkjet printers' vendor setup on Windows 9x (TDLInstall) and the installer
// script's helpers: the parallel ports, a free printer name, a vendor setup entry of another
// library.
#include "dlsetup.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "vendor_common.h"

namespace {

using namespace svvendor;

// Tries to repair the registry of a newly installed inkjet printer and falls back to the CD's
// setup program when the repair finds no fitting printer. The fallback loops between searching and
// asking for the CD, then records the device key before it starts the program. The remaining
// exports are independent helpers that a script can call in any order; they share no state and
// report through plain integers.
constexpr char kCaption[] = "dlsetup";
constexpr char kUnableToLaunch[] = "Unable to launch:\n%s";  // 5000
constexpr char kInsertCd[] =
    "Please make sure that disk 1 of the installation CD is inserted into the CD-ROM drive.";             // 5002
constexpr char kRegistryFailed[] = "Unable to write to system registry.\nInstallation is not complete.";  // 5003

using VendorSetupFn = void (*)(void* window, void* instance, const char* commandLine, int show);
constexpr int kShowNormal = 1;

// "\Setup.exe" in the folder (when given), then in the root of each CD-ROM drive.
std::optional<std::string> findSetupOnCd(std::string folder) {
  if (!folder.empty()) {
    // Makes "E:\DL\" and "E:\DL" give the same path, "E:\DL\Setup.exe".
    if (folder.back() == '\\')
      folder.pop_back();
    if (fileExists(folder + "\\Setup.exe"))
      return folder + "\\Setup.exe";
  }
  char roots[256] = {};
  const uint32_t n = plat::GetLogicalDriveStrings(sizeof roots, roots);
  // A result as large as the buffer means the list did not fit, so roots would not hold a usable
  // list.
  if (n == 0 || n >= sizeof roots)
    return std::nullopt;
  for (const char* r = roots; *r; r += std::strlen(r) + 1) {
    // Other drive kinds are passed over entirely, unlike in findInstallImage, because a bare
    // Setup.exe with no sibling file to confirm it could belong to anything on a hard disk.
    if (plat::GetDriveType(r) != static_cast<uint32_t>(plat::DriveKind::CdRom))
      continue;
    std::string root = r;
    root.pop_back();  // "E:\" -> "E:"
    if (fileExists(root + "\\Setup.exe"))
      return root + "\\Setup.exe";
  }
  return std::nullopt;
}

bool isInkjetDriver(const plat::DriverInfo3& d, const std::string& manufacturer, const std::string& model) {
  // The driver path must contain "TARVEXDL" and the driver name both device strings. The searches
  // respect case, so "Tarvexdl" in the path does not match.
  return d.driverPath.find("TARVEXDL") != std::string::npos && d.name.find(manufacturer) != std::string::npos &&
         d.name.find(model) != std::string::npos;
}

}  // namespace

extern "C" {

void TDLInstall(void*, void*, const char* commandLine, int) {
  plat::guardExportVoid([&] {
    const auto [deviceKey, folder] = firstWords(commandLine);
    // Runs before the repair, so the temporary INF is deleted whichever way the setup goes on.
    deleteTemporaryInf();
    // A 0 means the device's entries were repaired, and the CD is then not needed at all.
    if (fixPrinterDeviceRegistry(deviceKey, isInkjetDriver) == 0)
      return;
    std::optional<std::string> setup;
    // The search runs again after each Retry, so a CD inserted meanwhile is found. Any other
    // answer leaves before the PnP mark is written.
    while (!(setup = findSetupOnCd(folder)))
      if (messageBox(kCaption, kInsertCd, plat::mb::kRetryCancel | plat::mb::kIconExclamation) != plat::idc::kRetry)
        return;
    // The mark must be in place before the program starts; if it cannot be written, the setup is
    // not launched.
    if (!markPnPInitiated(deviceKey)) {
      messageBox(kCaption, kRegistryFailed, plat::mb::kOk | plat::mb::kIconExclamation);
      return;
    }
    if (!startImageProgram(*setup, {}, ""))
      messageBox(kCaption, formatOne(kUnableToLaunch, *setup), plat::mb::kOk | plat::mb::kIconExclamation);
  });
}

uint32_t DLL_GetPrinterPorts(char* out) {
  return plat::guardExport(0u, [&]() -> uint32_t {
    std::vector<plat::PortInfo> ports;
    std::string list;
    uint32_t count = 0;
    if (plat::EnumPorts(&ports))
      for (const plat::PortInfo& p : ports) {
        // The prefix test ignores case and lets through names such as "LPT1:", while "COM1:" is
        // skipped.
        if (!plat::startsWithNoCase(p.portName, "LPT"))
          continue;
        // The port's description is the monitor that serves it.
        list += p.portName + " " + p.monitorName;
        list += '\0';
        ++count;
      }
    // An empty list still needs two zero bytes. One port "LPT1:" with the description "Local Port"
    // takes 16 characters and two zeros, 18 bytes in all.
    if (list.empty())
      list += '\0';
    list += '\0';
    if (out)
      std::memcpy(out, list.data(), list.size());
    return count;
  });
}

uint32_t DLL_PrinterNameUnused(const char* printerName) {
  return plat::guardExport(0u, [&]() -> uint32_t {
    std::vector<plat::PrinterInfo2> printers;
    // A null name or a failed enumeration answers 0, the same as a name in use, so 1 is given
    // after a full comparison with the listed printers.
    if (!printerName || !plat::EnumPrinters(&printers))
      return 0;
    for (const plat::PrinterInfo2& p : printers)
      if (plat::equalNoCase(p.printerName, printerName))
        return 0;
    return 1;
  });
}

int32_t DLL_CallVendorSetup(const char* library, const char* entry, void* a, const char* b) {
  return plat::guardExport(0, [&]() -> int32_t {
    if (!library || !entry)
      return 0;
    plat::HMODULE module = plat::LoadLibrary(library);
    if (!module)
      return 0;
    // The same pointer goes in as window and instance. A missing entry is skipped but the library
    // is still freed, so the result tells of the unloading and not of the call.
    if (auto fn = plat::procAddress<VendorSetupFn>(module, entry))
      fn(a, a, b, kShowNormal);
    return plat::FreeLibrary(module) ? 1 : 0;
  });
}

}  // extern "C"
