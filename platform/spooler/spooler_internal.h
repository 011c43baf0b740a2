// What the spooler's printers, jobs and monitors share inside the library.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/files.h"
#include "plat/handle_table.h"
#include "plat/registry.h"
#include "plat/result.h"
#include "plat/spooler.h"

namespace plat {

// The document a handle is spooling: its job and its open spool file.
struct SpoolDocument {
  std::mutex lock;
  uint32_t jobId = 0;
  files::File file;
};

namespace spool {
// A job's document on the printer's port, for the print processor: the port opened (at the
// printer's first document) and StartDocPort called at start, the data offered to WritePort as it
// comes, EndDocPort when the object goes. The thread that starts it makes every call.
class PortDocument {
 public:
  static Result<std::unique_ptr<PortDocument>> start(const std::string& printerName, uint32_t jobId);
  ~PortDocument();
  PortDocument(const PortDocument&) = delete;
  PortDocument& operator=(const PortDocument&) = delete;
  // Offers the data in pieces of at most kWritePortPiece, each again until the monitor took it;
  // the error of a WritePort that failed.
  Result<void> write(std::span<const uint8_t> data);

  struct Impl;

 private:
  explicit PortDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m;
};
}  // namespace spool

// What a graphics driver writes with EngWritePrinter while the print processor plays a job: it
// goes to the port as it comes.
struct DriverOutput {
  std::mutex lock;
  spool::PortDocument* document = nullptr;
  uint32_t error = 0;  // of the first write that failed
};

struct OpenPrinterState {
  std::string name;  // as stored
  std::shared_ptr<SpoolDocument> document;
  std::shared_ptr<DriverOutput> driverOutput;  // the print processor's handle only
};

namespace spool {

inline constexpr const char* kPrintKey = "System\\CurrentControlSet\\Control\\Print";
inline constexpr const char* kPrintersKey = "System\\CurrentControlSet\\Control\\Print\\Printers";

HandleTable<OpenPrinterState, HPRINTER>& handles();

bool failWith(uint32_t error);
bool validName(std::string_view name);
// Whether a subkey of the print key `key` has `value` equal to `name` (case ignored).
bool usedBy(const char* key, const char* value, std::string_view name);
std::string printerPath(std::string_view name);
// The stored name of the printer behind an open handle; nullopt for a handle not open.
std::optional<std::string> nameOf(HPRINTER printer);
// Opens the key of the printer behind a handle (or a key below it, made when missing); the error
// number to report otherwise.
uint32_t openPrinterKey(HPRINTER printer, RegKey& key, std::string_view below = {},
                        uint32_t access = access::kKeyAllAccess);
// The status of a queued job of a printer (by its stored name); nullopt when it is not queued.
std::optional<uint32_t> jobStatus(std::string_view printerName, uint32_t jobId);
// The datatype a job was started with (kDatatypeRaw or kDatatypeMetafile); empty for none queued.
std::string jobDatatype(std::string_view printerName, uint32_t jobId);
bool setJobStatus(std::string_view printerName, uint32_t jobId, uint32_t status);
// Takes a job off the queue with its spool file.
void removeJob(std::string_view printerName, uint32_t jobId);

// Prints a spooled job through the printer's monitors (EndDocPrinter): the data of `data`, the
// job's spool file when empty.
Result<void> printJob(const std::string& printerName, uint32_t jobId, const std::filesystem::path& data = {});
// The graphics library of the printer's driver (empty for a driver without one, and for a printer
// or driver not installed).
std::string graphicsLibraryOf(std::string_view printerName);
// Hands a spooled metafile job to the printer's spooler thread (EndDocPrinter).
void queueGraphicsJob(const std::string& printerName, uint32_t jobId);
// Lets the spooler threads look at their queues again (a job or printer paused or resumed).
void wakePrintQueues();
// Tells the printer's driver user interface of a printer event (DrvPrinterEvent), if it has one.
void printerEvent(std::string_view printerName, int32_t event);
// DrvUpgradePrinter for every printer of the driver, after the driver was replaced.
void upgradePrinters(std::string_view driverName);
// The user's printing preferences for the printer (plat/printer_driver_ui.h).
std::vector<uint8_t> userDevMode(std::string_view printerName);
// Ends every spooler thread of this process, after the job each one is printing.
void stopPrintQueues();
// Closes the printer's port if it is open (DeletePrinter).
void closePrinterPort(std::string_view printerName);

// The job this thread is printing, while it is inside a monitor's entry point: the spooler calls
// the monitor makes are recorded, and what they do to the job is followed.
struct PrintingJob {
  std::string printerName;
  uint32_t jobId = 0;
  uint32_t lastStatus = 0;  // as last read or set
};
PrintingJob* printingJob();
// Records a spooler call a monitor made from inside an entry point (nothing outside one).
void noteSpoolerCall(const char* name, uint32_t jobId, uint32_t value, bool ok, std::string_view text = {});
// A spooler call that read or changed the status of a job that this thread prints.
void noteJobStatus(uint32_t jobId, uint32_t status);

}  // namespace spool
}  // namespace plat
