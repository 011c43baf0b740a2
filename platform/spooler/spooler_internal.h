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
#include "plat/win32.h"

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

// The items the print key keeps by name below a key of their own (printers, drivers, print
// processors, monitors, ports), as the exports that list, add and delete them answer.
//
// The names of the items of `key` (none where it is missing).
bool listItems(const char* key, std::vector<std::string>* names);
// A record of each item of `key`, read from its open key by read(name, key).
template <class Record, class Read>
bool readItems(const char* key, std::vector<Record>* records, Read read) {
  if (records == nullptr)
    return failWith(err::kInvalidParameter);
  records->clear();
  RegKey all;
  if (all.open(HKEY_LOCAL_MACHINE, key) == 0) {
    for (const std::string& name : all.subKeyNames()) {
      RegKey item;
      if (item.open(all.get(), name) == 0)
        records->push_back(read(name, item));
    }
  }
  setLastError(0);
  return true;
}
// Adds the item `name` of `key` with its one string value; `exists` where it is there already.
bool addItem(const char* key, std::string_view name, const char* valueName, const char* value, uint32_t exists);
// Deletes the item `name` of `key` once before(its open key) agrees (false: refused, with its
// last error); ERROR_INVALID_PARAMETER for no valid name, `unknown` for no such item.
template <class Before>
bool deleteItem(const char* key, const char* name, uint32_t unknown, Before before) {
  if (name == nullptr || !validName(name))
    return failWith(err::kInvalidParameter);
  const std::string path = std::string(key) + "\\" + name;
  {
    RegKey item;
    if (item.open(HKEY_LOCAL_MACHINE, path) != 0)
      return failWith(unknown);
    if (!before(item))
      return false;
  }
  if (LSTATUS s = RegDeleteKey(HKEY_LOCAL_MACHINE, path.c_str()))
    return failWith(uint32_t(s));
  setLastError(0);
  return true;
}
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
