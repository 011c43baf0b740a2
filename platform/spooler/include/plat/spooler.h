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
//
// Calls answer as the platform's do: false (or 0) and the thread's last error, or, for the
// printer data, the error number itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
inline constexpr uint32_t kJobStatusDeleting = 0x4;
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
}  // namespace spool

// A printer's information at level 2, the level the suite reads.
struct PrinterInfo2 {
  std::string printerName;
  std::string portName;
  std::string driverName;
  uint32_t status = 0;
  std::vector<uint8_t> devMode;  // empty: the printer has none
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
// Removes the printer of an open handle with its data and jobs; the handle stays to be closed.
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

// Queues a document on the printer; its job id, or 0 and the last error.
uint32_t StartDocPrinter(HPRINTER printer, const char* documentName);
// A job of the printer at level 1; ERROR_INVALID_PARAMETER for a job that is not queued.
bool GetJob(HPRINTER printer, uint32_t jobId, JobInfo1* info);
// Level 0 job control: pause and resume set and clear the paused bit, cancel marks the job
// deleting, restart marks it restarting, sent-to-printer and last-page-ejected mark it printed,
// delete takes it off the queue. Another command: ERROR_INVALID_PARAMETER.
bool SetJob(HPRINTER printer, uint32_t jobId, uint32_t command);

}  // namespace plat
