// The machine's print spooler: printers with their port, driver, status and printer data, and
// the jobs queued on them, kept in the machine's registry so that every process of the machine
// (the spooler's monitors, the drivers, the installers) sees the same printers and jobs.
//
// Stored form, below HKEY_LOCAL_MACHINE "System\CurrentControlSet\Control\Print":
//   "Printers\<printer>"                    "Name", "Port", "Printer Driver" (REG_SZ),
//                                           "Status" (REG_DWORD), "Default DevMode" (REG_BINARY)
//   "Printers\<printer>\PrinterDriverData"  the printer data, one value each, as set
//   "Printers\<printer>\Jobs\<id>"          volatile: "Document" (REG_SZ), "Status" (REG_DWORD);
//                                           the id in decimal
//   "NextJobId" (REG_DWORD)                 the id the next job gets (ids start at 1)
//   "Monitors\<monitor>"                    "Driver" (REG_SZ): the monitor's library, by its Windows name
//   "Ports\<port>"                          "Monitor" (REG_SZ): the port monitor that serves the port
//   "Drivers\<driver>"                      "Monitor" (REG_SZ): the driver's language monitor, or none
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
  void* addPort;
  void* addPortEx;
  void* configurePort;
  void* deletePort;
  void* getPrinterDataFromPort;
  void* setPortTimeOuts;
};

// A monitor library's entry, found by the name "InitializeMonitorEx": fills the table, returns
// non-zero. registryRoot is the monitor's key, "System\CurrentControlSet\Control\Print\Monitors\<name>".
using InitializeMonitorExFn = int32_t (*)(MonitorText registryRoot, MonitorTable* table);

namespace spool {
// Monitor text as 8-bit text of the system code page (UTF-16 converted on the NT family, 8-bit
// text copied on Windows 9x); empty for null.
std::string monitorText(MonitorText text);
}  // namespace spool

// A printer's information at level 2, the level the suite reads.
struct PrinterInfo2 {
  std::string printerName;
  std::string portName;
  std::string driverName;
  uint32_t status = 0;
  std::vector<uint8_t> devMode;  // empty: the printer has none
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

// Printer data. Get: the value's type and size always (when the pointers are given), the data
// when it fits; ERROR_MORE_DATA when it does not, ERROR_FILE_NOT_FOUND for no such value.
uint32_t GetPrinterData(HPRINTER printer, const char* valueName, uint32_t* type, uint8_t* data, uint32_t size,
                        uint32_t* needed);
uint32_t SetPrinterData(HPRINTER printer, const char* valueName, uint32_t type, const uint8_t* data, uint32_t size);

// Queues a document on the printer with an empty spool file (status spooling) and makes it the
// handle's document; its job id, or 0 and the last error.
uint32_t StartDocPrinter(HPRINTER printer, const char* documentName);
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
// Registers a printer driver with its language monitor (empty for none, else a registered
// monitor: ERROR_UNKNOWN_PRINT_MONITOR). ERROR_PRINTER_DRIVER_ALREADY_INSTALLED for a name in
// use.
bool AddPrinterDriver(const DriverInfo& info);

// Stops printing in this process: closes every open port (ClosePort) and unloads the monitors.
// The next document opens its port and loads its monitors again.
void spoolerShutdown();

// Prints a document in one call: OpenPrinter, StartDocPrinter, WritePrinter of all the data,
// EndDocPrinter (which drives it through the monitors), ClosePrinter. The job id, or the error
// of the step that failed (a job that did not print stays queued as EndDocPrinter leaves it).
Result<uint32_t> printDocument(std::string_view printerName, std::string_view documentName,
                               std::span<const uint8_t> data);

}  // namespace plat
