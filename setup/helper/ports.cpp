// The USB port monitor and its ports, and the setup's questions about printers: whether one
// exists, whether jobs remain, whether a port is taken by a foreign printer, whether a monitor is
// still used.
#include <cstring>
#include <string>
#include <vector>

#include "helper_internal.h"
#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "svsetuphelp.h"

namespace {

using namespace svsetup;

// Adds, finds and removes a spooler port monitor and its ports, and answers questions about
// printers, drivers and print jobs. Ports depend on the monitor, so ihAddUSBPort and ihFindUSBPort
// both try to install it when it is missing. Nothing is remembered between calls: each one asks
// the spooler again. Result codes differ between the exports: adding and deleting return 1 on
// success and otherwise an error code, while ihEnumPorts and ihFindUSBPort return 0 on success.
constexpr const char* kUsbMonitorDll = "svupmon.dll";

const char* usbMonitorName() { return stringResource(3000); }

uint32_t addUsbMonitor() {
  if (plat::AddMonitor(usbMonitorName(), kUsbMonitorDll))
    return 1;
  const uint32_t e = plat::lastError();
  // A monitor that is already there counts as success, so the call can be repeated without a
  // message box.
  if (e == plat::spool::kErrorPrintMonitorAlreadyInstalled || e == plat::err::kAlreadyExists)
    return 1;
  errorBox("AddMonitor();", e);
  return e;
}

// A failed listing counts as not installed, which makes the callers try to add the monitor. The
// name must match exactly, including case, unlike the port and driver names compared elsewhere
// with equalNoCase.
bool usbMonitorInstalled() {
  std::vector<std::string> monitors;
  if (!plat::EnumMonitors(&monitors))
    return false;
  for (const std::string& m : monitors)
    if (m == usbMonitorName())
      return true;
  return false;
}

// The printers of a driver (case ignored); false when they cannot be listed.
bool printersOf(const char* driver, std::vector<plat::PrinterInfo2>* out) {
  std::vector<plat::PrinterInfo2> all;
  if (!plat::EnumPrinters(&all))
    return false;
  // Matches are appended to out, which is not cleared first. A null driver is compared as an empty
  // name.
  for (plat::PrinterInfo2& p : all)
    if (plat::equalNoCase(p.driverName, driver ? driver : ""))
      out->push_back(std::move(p));
  return true;
}

// Reports to the debug output only, so a failed deletion shows the user no message box, while
// errorBox does.
void debugError(const char* prefix, uint32_t error) { debugLine((prefix + systemText(error) + "\n").c_str()); }

}  // namespace

extern "C" {

uint32_t ihAddUSBPortMonitor() {
  return plat::guardExport<uint32_t>(plat::err::kNotEnoughMemory, [] { return addUsbMonitor(); });
}

uint32_t ihDelUSBPortMonitor() {
  return plat::guardExport<uint32_t>(plat::err::kNotEnoughMemory, []() -> uint32_t {
    if (plat::DeleteMonitor(usbMonitorName()))
      return 1;
    // The error is fetched before debugError runs, because the calls made there may replace the
    // thread's last error.
    const uint32_t e = plat::lastError();
    debugError("Svsetuphelp:ihDelUSBPortMonitor():", e);
    return e;
  });
}

uint32_t ihIsExistUSBPortMonitor() {
  return plat::guardExport<uint32_t>(0, [] { return usbMonitorInstalled() ? 1u : 0u; });
}

// Tries the port first and looks for the monitor only if that fails. The second attempt is made in
// either case, even when the monitor was already installed, and its error is the one returned.
uint32_t ihAddUSBPort() {
  return plat::guardExport<uint32_t>(plat::err::kNotEnoughMemory, []() -> uint32_t {
    if (plat::AddPortThroughMonitor(0, usbMonitorName()))
      return 1;
    if (!usbMonitorInstalled()) {
      (void)addUsbMonitor();  // its failure was shown; the second attempt tells
      debugLine("svsetuphelp:ihAddUSBPort():ihAddUSBPortMonitor\n");
    }
    if (plat::AddPortThroughMonitor(0, usbMonitorName()))
      return 1;
    const uint32_t e = plat::lastError();
    debugLine("svsetuphelp:ihAddUSBPort():Second challenge failed.\n");
    // These two errors are returned to the caller without a message box; other errors are shown as
    // well.
    if (e != plat::err::kInvalidParameter && e != plat::err::kFileNotFound)
      errorBox("AddPort();", e);
    std::vector<plat::PortInfo> ports;
    (void)plat::EnumPorts(&ports);  // refreshes the spooler's list; the AddPort error is the answer
    return e;
  });
}

uint32_t ihDelUSBPort(const char* portName) {
  return plat::guardExport<uint32_t>(plat::err::kNotEnoughMemory, [&]() -> uint32_t {
    if (plat::DeletePort(portName ? portName : ""))
      return 1;
    const uint32_t e = plat::lastError();
    debugError("Svsetuphelp:DeletePort():", e);
    return e;
  });
}

// The list itself is dropped; the caller learns only whether the listing worked.
uint32_t ihEnumPorts() {
  return plat::guardExport<uint32_t>(plat::err::kNotEnoughMemory, []() -> uint32_t {
    std::vector<plat::PortInfo> ports;
    return plat::EnumPorts(&ports) ? 0 : plat::lastError();
  });
}

uint16_t ihFindUSBPort(const char* portName) {
  return plat::guardExport<uint16_t>(0xFFFF, [&]() -> uint16_t {
    if (!usbMonitorInstalled()) {
      (void)addUsbMonitor();
      // The monitor is looked up again instead of relying on the result of addUsbMonitor, so the
      // search goes on only if the monitor is really listed.
      if (!usbMonitorInstalled())
        return 0xFFFF;
    }
    std::vector<plat::PortInfo> ports;
    if (!plat::EnumPorts(&ports)) {
      errorBox("EnumPorts();", plat::lastError());
      return 0xFFFF;
    }
    // Compares names only, so a port of any monitor with this name counts as found.
    for (const plat::PortInfo& p : ports)
      if (plat::equalNoCase(p.portName, portName ? portName : ""))
        return 0;
    return 0xFFFF;
  });
}

uint16_t ihCheckUSBPortInvalidUse(const char* driver1, const char* driver2, const char* portName, char* printerName) {
  return plat::guardExport<uint16_t>(0xFFFF, [&]() -> uint16_t {
    std::vector<plat::PrinterInfo2> printers;
    if (!plat::EnumPrinters(&printers))
      return 0xFFFF;
    // Only a printer on this port whose driver is neither of the two counts, and the first one
    // ends the search. With drivers A and B and port USB1, a printer of A on USB1 and one of C on
    // USB2 are passed over, and one of C on usb1 gives 1. If none is found, printerName is left
    // untouched.
    for (const plat::PrinterInfo2& p : printers) {
      if (plat::equalNoCase(p.driverName, driver1 ? driver1 : "") ||
          !plat::equalNoCase(p.portName, portName ? portName : "") ||
          plat::equalNoCase(p.driverName, driver2 ? driver2 : ""))
        continue;
      if (printerName)
        std::memcpy(printerName, p.printerName.c_str(), p.printerName.size() + 1);
      return 1;
    }
    return 0;
  });
}

uint32_t ihIsMonitorInUse(const char* monitorName, const char* driverName) {
  return plat::guardExport<uint32_t>(0, [&]() -> uint32_t {
    std::vector<plat::DriverInfo3> drivers;
    if (!plat::EnumPrinterDrivers(&drivers))
      return 0;
    // Drivers without a monitor are passed over, so a null or empty monitorName matches nothing.
    // The caller's own driver is excluded by exact name, while the monitor name ignores case.
    for (const plat::DriverInfo3& d : drivers)
      if (d.name != (driverName ? driverName : "") && !d.monitorName.empty() &&
          plat::equalNoCase(d.monitorName, monitorName ? monitorName : ""))
        return 1;
    return 0;
  });
}

uint32_t ihIsPrinterExist(const char* printerName) {
  return plat::guardExport<uint32_t>(0, [&]() -> uint32_t {
    plat::HPRINTER printer = nullptr;
    if (!plat::OpenPrinter(printerName, &printer))
      return 0;
    plat::PrinterInfo2 info;
    const bool read = plat::GetPrinter(printer, &info);
    // Closed before the result is worked out, so the handle is released whether or not the read
    // succeeded. A printer that cannot be read, or is waiting for deletion, counts as absent.
    plat::ClosePrinter(printer);
    return read && (info.status & plat::spool::kPrinterStatusPendingDeletion) == 0 ? 1 : 0;
  });
}

uint32_t ihIsRemainPrintJob(const char* driverName) {
  return plat::guardExport<uint32_t>(0xFFFFFFFF, [&]() -> uint32_t {
    std::vector<plat::PrinterInfo2> printers;
    if (!printersOf(driverName, &printers))
      return 0xFFFFFFFF;
    // Stays -1 when the driver has no printers; each printer found without jobs sets it to 1.
    uint32_t result = 0xFFFFFFFF;
    for (const plat::PrinterInfo2& p : printers) {
      plat::HPRINTER printer = nullptr;
      if (!plat::OpenPrinter(p.printerName.c_str(), &printer))
        return 0xFFFFFFFF;
      std::vector<plat::JobInfo1> jobs;
      // Asks for one job at most, starting at the first, since a single job settles the question.
      // With an empty first queue and a job in the second, result becomes 1 and then the function
      // returns 0.
      const bool listed = plat::EnumJobs(printer, 0, 1, &jobs);
      plat::ClosePrinter(printer);
      if (!listed)
        return 0xFFFFFFFF;
      if (!jobs.empty())
        return 0;
      result = 1;
    }
    return result;
  });
}

// Works as best it can: printers that cannot be opened or read are skipped, and the result is 1
// even when the listing fails.
uint32_t ihSetPrinterOffline2Online(const char* driverName) {
  return plat::guardExport<uint32_t>(0, [&]() -> uint32_t {
    std::vector<plat::PrinterInfo2> printers;
    if (!printersOf(driverName, &printers))
      return 1;
    for (const plat::PrinterInfo2& p : printers) {
      plat::HPRINTER printer = nullptr;
      if (!plat::OpenPrinter(p.printerName.c_str(), &printer))
        continue;
      plat::PrinterInfo2 info;
      // Both writes start from the attributes read here, so only the offline bit changes and the
      // printer's other attributes are kept.
      if (plat::GetPrinter(printer, &info)) {
        // Offline and then online again, so that the printer ends online whatever it was.
        (void)plat::SetPrinterAttributes(printer, info.attributes | plat::spool::kPrinterAttributeWorkOffline);
        (void)plat::SetPrinterAttributes(printer, info.attributes & ~plat::spool::kPrinterAttributeWorkOffline);
      }
      plat::ClosePrinter(printer);
    }
    return 1;
  });
}

}  // extern "C"
