// The machine's print spooler: printers with their port, driver, status and printer data, and
// the jobs queued on them, kept in the machine's registry so that every process of the machine
// (the spooler's monitors, the drivers, the installers) sees the same printers and jobs.
//
// Stored form, below HKEY_LOCAL_MACHINE "System\CurrentControlSet\Control\Print":
//   "Printers\<printer>"                    "Name", "Port", "Printer Driver" (REG_SZ),
//                                           "Status", "Attributes" (REG_DWORD),
//                                           "Default DevMode" (REG_BINARY)
//   "Printers\<printer>\PrinterDriverData"  the printer data, one value each, as set
//   "Printers\<printer>\Jobs\<id>"          volatile: "Document" (REG_SZ), "Status" (REG_DWORD);
//                                           the id in decimal
//   "NextJobId" (REG_DWORD)                 the id the next job gets (ids start at 1)
//   "Monitors\<monitor>"                    "Driver" (REG_SZ): the monitor's library, by its Windows name
//   "Print Processors\<name>"               "Driver" (REG_SZ): the processor's library
//   "Ports\<port>"                          "Monitor" (REG_SZ): the port monitor that serves the port
//   "Drivers\<driver>"                      "Monitor" (REG_SZ): the driver's language monitor, or none;
//                                           "Version" (REG_DWORD), "Environment", "Driver",
//                                           "Data File", "Configuration File", "Help File",
//                                           "Datatype" (REG_SZ: file names in the driver folder),
//                                           "Dependent Files" (REG_MULTI_SZ)
//
// A job's data lies in its spool file "<id, 5 digits>.SPL" in the machine's spool folder
// "System32\spool\PRINTERS" below the Windows folder, from StartDocPrinter until the job leaves
// the queue.
//
// Printing is synchronous: EndDocPrinter drives the document through the printer's monitors on
// the calling thread and returns once the monitor has ended it (calls for one port are served one
// at a time; different ports may print at once from different threads). The printer's port is
// opened at its first document, with the language monitor's OpenPortEx (given the port monitor's
// table) when the printer's driver names one, else with the port monitor's OpenPort, and stays
// open until the printer is deleted or spoolerShutdown().
//
// Calls answer as the platform's do: false (or 0) and the thread's last error, or, for the
// printer data, the error number itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/result.h"

namespace plat {

struct OpenPrinterState;
using HPRINTER = OpenPrinterState*;

namespace spool {
// Printer status bits and SetPrinter commands.
inline constexpr uint32_t kPrinterStatusPaused = 0x1;
inline constexpr uint32_t kPrinterControlPause = 1;
inline constexpr uint32_t kPrinterControlResume = 2;

// Printer status and attribute bits beside the paused one.
inline constexpr uint32_t kPrinterStatusPendingDeletion = 0x4;
inline constexpr uint32_t kPrinterAttributeDefault = 0x4;
inline constexpr uint32_t kPrinterAttributeDoCompleteFirst = 0x200;
inline constexpr uint32_t kPrinterAttributeWorkOffline = 0x400;
inline constexpr uint32_t kPrinterAttributeEnableBidi = 0x800;

// Job status bits.
inline constexpr uint32_t kJobStatusPaused = 0x1;
inline constexpr uint32_t kJobStatusError = 0x2;
inline constexpr uint32_t kJobStatusDeleting = 0x4;
inline constexpr uint32_t kJobStatusSpooling = 0x8;
inline constexpr uint32_t kJobStatusPrinting = 0x10;
inline constexpr uint32_t kJobStatusPrinted = 0x80;
inline constexpr uint32_t kJobStatusRestart = 0x800;

// SetJob commands (level 0).
inline constexpr uint32_t kJobControlPause = 1;
inline constexpr uint32_t kJobControlResume = 2;
inline constexpr uint32_t kJobControlCancel = 3;
inline constexpr uint32_t kJobControlRestart = 4;
inline constexpr uint32_t kJobControlDelete = 5;
inline constexpr uint32_t kJobControlSentToPrinter = 6;
inline constexpr uint32_t kJobControlLastPageEjected = 7;

// Errors of the spooler beside the common ones.
inline constexpr uint32_t kErrorInvalidPrinterName = 1801;
inline constexpr uint32_t kErrorPrinterAlreadyExists = 1802;
inline constexpr uint32_t kErrorInvalidPrinterCommand = 1803;
inline constexpr uint32_t kErrorPrintCancelled = 63;
inline constexpr uint32_t kErrorPrinterDriverAlreadyInstalled = 1795;
inline constexpr uint32_t kErrorUnknownPort = 1796;
inline constexpr uint32_t kErrorUnknownPrinterDriver = 1797;
inline constexpr uint32_t kErrorInvalidPrinterState = 1906;
inline constexpr uint32_t kErrorUnknownPrintMonitor = 3000;
inline constexpr uint32_t kErrorPrintMonitorAlreadyInstalled = 3006;
inline constexpr uint32_t kErrorInvalidPrintMonitor = 3007;

inline constexpr uint32_t kErrorInvalidDatatype = 1804;
inline constexpr uint32_t kErrorInvalidLevel = 124;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorPrinterDriverInUse = 3001;
inline constexpr uint32_t kErrorPrintMonitorInUse = 3008;
inline constexpr uint32_t kErrorUnknownPrintProcessor = 1798;
inline constexpr uint32_t kErrorPrintProcessorAlreadyInstalled = 3005;
inline constexpr uint32_t kErrorBadDriver = 2001;

// Datatypes of a document: data for the port as it stands, or pages of our metafile that the
// printer's graphics driver turns into printer data (plat/printer_driver.h).
inline constexpr const char* kDatatypeRaw = "RAW";
inline constexpr const char* kDatatypeMetafile = "SVMF";

// The largest piece of a spool file offered to a monitor in one WritePort.
inline constexpr uint32_t kWritePortPiece = 0x10000;
}  // namespace spool

// ---- The monitor interface ----
//
// Text handed to a monitor (port, printer and document names, the registry root) is UTF-16
// (char16_t, zero-ended) on the NT family and 8-bit text of the system code page on Windows 9x:
// the spooler passes the form of the machine's family, and spool::monitorText reads either.
using MonitorText = const void*;
using MonitorPort = void*;
struct MonitorTable;

// The document information of StartDocPort at level 1.
struct DocInfo1 {
  MonitorText docName;
  MonitorText outputFile;  // may be null
  MonitorText dataType;    // may be null
};

// The monitor's table of entry points, filled by its InitializeMonitorEx. Every entry returns
// non-zero on success and zero with the thread's last error; an entry a monitor does not serve
// is null. A language monitor gets the port monitor's table in OpenPortEx.
struct MonitorTable {
  void* enumPorts;
  int32_t (*openPort)(MonitorText portName, MonitorPort* port);
  int32_t (*openPortEx)(MonitorText portName, MonitorText printerName, MonitorPort* port,
                        const MonitorTable* portMonitor);
  int32_t (*startDocPort)(MonitorPort port, MonitorText printerName, uint32_t jobId, uint32_t level,
                          const DocInfo1* docInfo);
  int32_t (*writePort)(MonitorPort port, const uint8_t* data, uint32_t size, uint32_t* written);
  int32_t (*readPort)(MonitorPort port, uint8_t* buffer, uint32_t size, uint32_t* read);
  int32_t (*endDocPort)(MonitorPort port);
  int32_t (*closePort)(MonitorPort port);
  void* addPort;  // AddPortFn
  void* addPortEx;
  void* configurePort;
  void* deletePort;  // DeletePortFn
  void* getPrinterDataFromPort;
  void* setPortTimeOuts;
};

// A port monitor's AddPort: makes a port of its own choosing (asking the user in `window` where it
// needs to) and registers it with the spooler's AddPort.
using AddPortFn = int32_t (*)(MonitorText serverName, uintptr_t window, MonitorText monitorName);
// A port monitor's DeletePort: the spooler hands it the deletion of one of its ports and forgets
// the port once it agrees.
using DeletePortFn = int32_t (*)(MonitorText serverName, uintptr_t window, MonitorText portName);

// A monitor library's entry, found by the name "InitializeMonitorEx": fills the table, returns
// non-zero. registryRoot is the monitor's key, "System\CurrentControlSet\Control\Print\Monitors\<name>".
using InitializeMonitorExFn = int32_t (*)(MonitorText registryRoot, MonitorTable* table);

namespace spool {
// Monitor text as 8-bit text of the system code page (UTF-16 converted on the NT family, 8-bit
// text copied on Windows 9x); empty for null.
std::string monitorText(MonitorText text);

// The table of a monitor that serves a document's way to its port with these calls, the others
// null.
inline MonitorTable portMonitorTable(decltype(MonitorTable::openPort) openPort,
                                     decltype(MonitorTable::startDocPort) startDocPort,
                                     decltype(MonitorTable::writePort) writePort,
                                     decltype(MonitorTable::endDocPort) endDocPort,
                                     decltype(MonitorTable::closePort) closePort) {
  // In the table's order: enumPorts, openPort, openPortEx, startDocPort, writePort, readPort,
  // endDocPort, closePort, then the six calls of port management.
  return MonitorTable{nullptr,   openPort, nullptr, startDocPort, writePort, nullptr, endDocPort,
                      closePort, nullptr,  nullptr, nullptr,      nullptr,   nullptr, nullptr};
}
}  // namespace spool

// A printer's information at level 2, the level the suite reads.
struct PrinterInfo2 {
  std::string printerName;
  std::string portName;
  std::string driverName;
  uint32_t status = 0;
  std::vector<uint8_t> devMode;  // empty: the printer has none
  uint32_t attributes = 0;       // PRINTER_ATTRIBUTE_* bits (also the level 5 record's)
};

// A port and the port monitor that serves it.
struct PortInfo {
  std::string portName;
  std::string monitorName;
};

// A printer driver as far as the spooler uses it: its name and its language monitor (empty for
// none).
struct DriverInfo {
  std::string name;
  std::string monitorName;
};

// A job's information at level 1.
struct JobInfo1 {
  uint32_t jobId = 0;
  std::string printerName;
  std::string document;
  uint32_t status = 0;
};

// Installs a printer (status as given); ERROR_PRINTER_ALREADY_EXISTS for a name in use (case
// ignored), ERROR_INVALID_PRINTER_NAME for an empty name or one with a backslash.
bool AddPrinter(const PrinterInfo2& info);
// Removes the printer of an open handle with its data, jobs and spool files, and closes its
// port if it is open; the handle stays to be closed.
bool DeletePrinter(HPRINTER printer);
// The local printers at level 2, in name order (case ignored).
bool EnumPrinters(std::vector<PrinterInfo2>* printers);

// Opens a printer by name (case ignored); ERROR_INVALID_PRINTER_NAME for none.
bool OpenPrinter(const char* name, HPRINTER* printer);
bool ClosePrinter(HPRINTER printer);
// Level 2 information of an open printer; ERROR_INVALID_PRINTER_NAME once it was deleted.
bool GetPrinter(HPRINTER printer, PrinterInfo2* info);
// Pauses or resumes the printer; other commands ERROR_INVALID_PRINTER_COMMAND.
bool SetPrinter(HPRINTER printer, uint32_t command);
// SetPrinter at level 5: the printer's attributes become `attributes`.
bool SetPrinterAttributes(HPRINTER printer, uint32_t attributes);
// SetPrinter at level 2 for its DEVMODE alone: the printer's default DEVMODE becomes the record
// (ERROR_INVALID_PARAMETER for one whose sizes do not hold).
bool SetPrinterDevMode(HPRINTER printer, std::span<const uint8_t> devMode);

// Printer data. Get: the value's type and size always (when the pointers are given), the data
// when it fits; ERROR_MORE_DATA when it does not, ERROR_FILE_NOT_FOUND for no such value.
uint32_t GetPrinterData(HPRINTER printer, const char* valueName, uint32_t* type, uint8_t* data, uint32_t size,
                        uint32_t* needed);
uint32_t SetPrinterData(HPRINTER printer, const char* valueName, uint32_t type, const uint8_t* data, uint32_t size);

// Queues a document on the printer with an empty spool file (status spooling) and makes it the
// handle's document; its job id, or 0 and the last error.
uint32_t StartDocPrinter(HPRINTER printer, const char* documentName);
// As above with the document's datatype (kDatatypeRaw or kDatatypeMetafile, else
// ERROR_INVALID_DATATYPE). A metafile document is played by the printer's spooler thread after
// EndDocPrinter, which then returns at once (ERROR_UNKNOWN_PRINTER_DRIVER, the job left in error,
// when the printer's driver has no graphics library).
uint32_t StartDocPrinter(HPRINTER printer, const char* documentName, const char* datatype);
// Appends data to the spool file of the handle's document and reports all of it written;
// ERROR_INVALID_PRINTER_STATE without a document, ERROR_PRINT_CANCELLED once the job was
// cancelled or deleted.
bool WritePrinter(HPRINTER printer, const void* data, uint32_t size, uint32_t* written);
// Ends the handle's document and prints it: the port is opened (at the printer's first
// document), StartDocPort gets the job id and the document's name, WritePort is offered the spool
// file in pieces of at most kWritePortPiece bytes (the rest again when the monitor takes less)
// until all is taken or the job is cancelled, then EndDocPort. A printed job that the monitor
// left in the queue leaves it with its spool file; a job being restarted stays queued with its
// spool file, without the restart bit. True once the document was printed; false with
// ERROR_PRINT_CANCELLED when the job was cancelled or restarted, or with the error of the monitor call
// that failed (the job then stays queued with kJobStatusError), ERROR_INVALID_PRINTER_STATE
// without a document, ERROR_UNKNOWN_PORT, ERROR_UNKNOWN_PRINT_MONITOR, ERROR_MOD_NOT_FOUND or
// ERROR_INVALID_PRINT_MONITOR when the printer's monitors cannot be reached.
bool EndDocPrinter(HPRINTER printer);
// A job of the printer at level 1; ERROR_INVALID_PARAMETER for a job that is not queued.
bool GetJob(HPRINTER printer, uint32_t jobId, JobInfo1* info);
// Level 0 job control: pause and resume set and clear the paused bit, cancel marks the job
// deleting, restart marks it restarting, sent-to-printer and last-page-ejected mark it printed,
// delete takes it off the queue. Another command: ERROR_INVALID_PARAMETER.
bool SetJob(HPRINTER printer, uint32_t jobId, uint32_t command);
// The spool file of a job (whether or not it exists).
std::filesystem::path spoolFilePath(uint32_t jobId);

// Registers a monitor under its name: its library (Windows name) is loaded at the first document
// that needs it. ERROR_PRINT_MONITOR_ALREADY_INSTALLED for a name in use (case ignored),
// ERROR_INVALID_PARAMETER for an empty name or library.
bool AddMonitor(const char* name, const char* driverLibrary);
// Registers a port served by a registered port monitor. ERROR_UNKNOWN_PRINT_MONITOR for a
// monitor not registered, ERROR_ALREADY_EXISTS for a port name in use (case ignored),
// ERROR_INVALID_PARAMETER for an empty name or one with a backslash.
bool AddPort(const char* portName, const char* monitorName);
// The registered ports, in name order (case ignored).
bool EnumPorts(std::vector<PortInfo>* ports);
// The registered monitors' names, in name order (case ignored).
bool EnumMonitors(std::vector<std::string>* names);
// AddPort as the port monitor's own: the monitor's AddPort entry (AddPortFn) makes the port and
// registers it with AddPort above. ERROR_UNKNOWN_PRINT_MONITOR for a monitor not registered,
// ERROR_MOD_NOT_FOUND or ERROR_INVALID_PRINT_MONITOR when it cannot be loaded, ERROR_NOT_SUPPORTED
// for a monitor without the entry; else the entry's answer.
bool AddPortThroughMonitor(uintptr_t window, const char* monitorName);
// Registers a printer driver with its language monitor (empty for none, else a registered
// monitor: ERROR_UNKNOWN_PRINT_MONITOR). ERROR_PRINTER_DRIVER_ALREADY_INSTALLED for a name in
// use.
bool AddPrinterDriver(const DriverInfo& info);

// A printer driver at level 2 (name, environment, the three files) or 3 (with the help file,
// dependent files, language monitor and default datatype). Installing takes each file given with
// a folder (a Windows path or a host path) from there into the driver folder under its own name;
// a plain file name must lie in the driver folder already, and a relative path with a folder
// ("COLOR\x.icm") below it, where it stays (the record keeps that path). The driver's graphics library is the
// driver path's file; the print processor loads it from the driver folder only.
struct DriverInfo3 {
  uint32_t version = 3;
  std::string name;
  std::string environment;  // empty: "Windows NT x86" (or "Windows 4.0" on Windows 9x)
  std::string driverPath, dataFile, configFile;
  std::string helpFile;
  std::vector<std::string> dependentFiles;
  std::string monitorName;
  std::string defaultDataType;
};

// The driver record of an open printer's driver at level 3; ERROR_UNKNOWN_PRINTER_DRIVER when the
// driver is not installed.
bool GetPrinterDriver(HPRINTER printer, DriverInfo3* info);

// A printer driver at level 6: level 3 with the previous names, the driver date (a FILETIME),
// the driver version (four 16-bit parts, the first in the highest), manufacturer, OEM URL,
// hardware id and provider. Drivers added at a lower level read back with these empty.
struct DriverInfo6 : DriverInfo3 {
  std::vector<std::string> previousNames;
  uint64_t driverDate = 0;
  uint64_t driverVersion = 0;
  std::string mfgName, oemUrl, hardwareId, provider;
};
// Level 2, 3 or 6 (the extra fields are stored at level 6 only); otherwise as the level 3 form.
bool AddPrinterDriverEx(uint32_t level, const DriverInfo6& info, uint32_t fileCopyFlags);
// The driver record of an open printer's driver at level 6.
bool GetPrinterDriver(HPRINTER printer, DriverInfo6* info);

// Print processors: "Print Processors\<name>" "Driver" (the library in the print processor
// folder). ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED for a name in use (case ignored) and for the
// system's own "winprint", which is always there and not listed;
// ERROR_INVALID_PARAMETER for an empty name or library; deleting one that is not there gives
// ERROR_UNKNOWN_PRINTPROCESSOR. Documents are played by our own print processor whatever the
// printer names.
bool AddPrintProcessor(const char* name, const char* library);
bool DeletePrintProcessor(const char* name);
bool EnumPrintProcessors(std::vector<std::string>* names);
// The print processor folder, in the form of GetPrinterDriverDirectory.
bool GetPrintProcessorDirectory(char* out, uint32_t size, uint32_t* needed);

// AddPrinterDriverEx file copy flags.
inline constexpr uint32_t kApdStrictUpgrade = 0x1;
inline constexpr uint32_t kApdStrictDowngrade = 0x2;
inline constexpr uint32_t kApdCopyAllFiles = 0x4;
inline constexpr uint32_t kApdCopyNewFiles = 0x8;

// Level 2 or 3 (else ERROR_INVALID_LEVEL). ERROR_INVALID_PARAMETER for an empty name or driver
// path or a name of more than 259 characters or with a backslash; ERROR_FILE_NOT_FOUND for a file
// that is not there; ERROR_UNKNOWN_PRINT_MONITOR; ERROR_PRINTER_DRIVER_ALREADY_INSTALLED for a
// name in use, unless kApdCopyAllFiles or kApdCopyNewFiles replace it.
bool AddPrinterDriver(uint32_t level, const DriverInfo3& info);
bool AddPrinterDriverEx(uint32_t level, const DriverInfo3& info, uint32_t fileCopyFlags);
// The installed drivers at level 3, in name order (case ignored).
bool EnumPrinterDrivers(std::vector<DriverInfo3>* drivers);
// Removes a driver and its files from the driver folder (files another installed driver names
// stay). ERROR_UNKNOWN_PRINTER_DRIVER for none, ERROR_PRINTER_DRIVER_IN_USE while a printer uses it.
bool DeletePrinterDriver(const char* name);
// The driver folder of the machine; with `out` null or too small, ERROR_INSUFFICIENT_BUFFER and
// the bytes needed (with the terminator) in *needed. The path is the machine's Windows path.
bool GetPrinterDriverDirectory(char* out, uint32_t size, uint32_t* needed);
// Removes a port; ERROR_UNKNOWN_PORT for none, ERROR_BUSY while a printer uses it. The port's
// monitor is asked first through its DeletePort entry (DeletePortFn), and a refusal is the answer
// (its error); a monitor without the entry, or one that cannot be loaded any more, leaves the
// deletion to the spooler alone.
bool DeletePort(const char* portName);
// Removes a monitor; ERROR_UNKNOWN_PRINT_MONITOR for none, ERROR_PRINT_MONITOR_IN_USE while a
// port or a driver uses it.
bool DeleteMonitor(const char* name);
// The queued jobs of the printer at level 1, from the firstJob-th (0-based) at most count, in id
// order.
bool EnumJobs(HPRINTER printer, uint32_t firstJob, uint32_t count, std::vector<JobInfo1>* jobs);

// Stops printing in this process: closes every open port (ClosePort) and unloads the monitors.
// The next document opens its port and loads its monitors again.
void spoolerShutdown();

// Prints a document in one call: OpenPrinter, StartDocPrinter, WritePrinter of all the data,
// EndDocPrinter (which drives it through the monitors), ClosePrinter. The job id, or the error
// of the step that failed (a job that did not print stays queued as EndDocPrinter leaves it).
Result<uint32_t> printDocument(std::string_view printerName, std::string_view documentName,
                               std::span<const uint8_t> data);

}  // namespace plat
