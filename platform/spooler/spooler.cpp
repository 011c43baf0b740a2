// The spooler's printers and jobs over the machine's registry (the stored form is in spooler.h).
#include "plat/spooler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat/devmode.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/printer_driver_ui.h"
#include "plat/scope_exit.h"
#include "plat/spooler_service.h"
#include "plat/win32.h"
#include "spooler_internal.h"

namespace plat {

namespace spool {

// The table belongs to this process, while printers and jobs live in the registry. What a handle
// holds (the name and the document being spooled) is therefore out of reach of other processes,
// which see just the registry keys and the spool files.
HandleTable<OpenPrinterState, HPRINTER>& handles() {
  // Outlives the other statics: a printer may still be closed by one of them at exit.
  static auto* table = new HandleTable<OpenPrinterState, HPRINTER>(0x5100);
  return *table;
}

// Returns false so that a check can set the last error and leave in one statement.
bool failWith(uint32_t error) {
  setLastError(error);
  return false;
}

// A backslash separates the parts of a registry path, so a name like "A\B" would address a key B
// below the printer A instead of a printer of its own.
bool validName(std::string_view name) { return !name.empty() && name.find('\\') == std::string_view::npos; }

std::string printerPath(std::string_view name) { return std::string(kPrintersKey) + "\\" + std::string(name); }

bool listItems(const char* key, std::vector<std::string>* names) {
  if (names == nullptr)
    return failWith(err::kInvalidParameter);
  names->clear();
  RegKey all;
  if (all.open(HKEY_LOCAL_MACHINE, key) == 0)
    *names = all.subKeyNames();
  setLastError(0);
  return true;
}

bool addItem(const char* key, std::string_view name, const char* valueName, const char* value, uint32_t exists) {
  const std::string path = std::string(key) + "\\" + std::string(name);
  RegKey item;
  if (item.open(HKEY_LOCAL_MACHINE, path) == 0)
    return failWith(exists);
  if (LSTATUS s = item.create(HKEY_LOCAL_MACHINE, path))
    return failWith(uint32_t(s));
  if (LSTATUS s = item.writeString(valueName, value))
    return failWith(uint32_t(s));
  setLastError(0);
  return true;
}

// The lambda returns a copy of the name, so the result stays usable after the handle is closed.
// Callers look the printer up by this name each time, since a handle holds no open key.
std::optional<std::string> nameOf(HPRINTER printer) {
  return handles().with(printer, [](OpenPrinterState& s) { return s.name; });
}

// Returns 0 on success and the error number otherwise, without setting the last error itself;
// callers pass the number to failWith or return it.
uint32_t openPrinterKey(HPRINTER printer, RegKey& key, std::string_view below, uint32_t access) {
  auto name = nameOf(printer);
  if (!name)
    return err::kInvalidHandle;
  // The printer's own key is opened first, for reading. This tells a printer that is gone (invalid
  // name) from one that may not be opened with the wanted access (access denied), and it comes
  // before the create below, which is meant to add a subkey to an existing printer.
  RegKey top;
  if (top.open(HKEY_LOCAL_MACHINE, printerPath(*name), access::kKeyRead) != 0)
    return kErrorInvalidPrinterName;
  if (below.empty())
    return key.open(HKEY_LOCAL_MACHINE, printerPath(*name), access) == 0 ? 0 : err::kAccessDenied;
  const std::string path = printerPath(*name) + "\\" + std::string(below);
  const LSTATUS status = key.create(HKEY_LOCAL_MACHINE, path, access);
  return status == 0 ? 0 : static_cast<uint32_t>(status);
}

namespace {

// Job 7 of a printer "Lab" gives System\CurrentControlSet\Control\Print\Printers\Lab\Jobs\7.
std::string jobPath(std::string_view printerName, uint32_t jobId) {
  return printerPath(printerName) + "\\Jobs\\" + std::to_string(jobId);
}

}  // namespace

// An empty result means the job is not queued. A queued job without the value counts as raw. Id 0
// is refused at once because StartDocPrinter returns it for failure.
std::string jobDatatype(std::string_view printerName, uint32_t jobId) {
  RegKey job;
  if (jobId == 0 || job.open(HKEY_LOCAL_MACHINE, jobPath(printerName, jobId)) != 0)
    return {};
  return job.readString("Datatype").value_or(kDatatypeRaw);
}

// A job key without a Status value gives 0, so nullopt means that the key could not be opened.
// WritePrinter and EndDocPrinter rely on the difference: they treat nullopt as a cancelled job.
std::optional<uint32_t> jobStatus(std::string_view printerName, uint32_t jobId) {
  RegKey job;
  if (jobId == 0 || job.open(HKEY_LOCAL_MACHINE, jobPath(printerName, jobId)) != 0)
    return std::nullopt;
  return job.readDword("Status").value_or(0);
}

// Replaces the whole value, so the caller must pass the bits it wants to keep. The key is opened
// and not created, so a job that was already removed does not come back.
bool setJobStatus(std::string_view printerName, uint32_t jobId, uint32_t status) {
  RegKey job;
  return jobId != 0 && job.open(HKEY_LOCAL_MACHINE, jobPath(printerName, jobId), access::kKeyAllAccess) == 0 &&
         job.writeDword("Status", status) == 0;
}

void removeJob(std::string_view printerName, uint32_t jobId) {
  // Best effort: a job already gone, or a spool file another process removed, is fine.
  RegDeleteKey(HKEY_LOCAL_MACHINE, jobPath(printerName, jobId).c_str());
  // Deleting this key gives the number back: StartDocPrinter takes an id only when it can make the
  // key for it new.
  const std::string taken = std::string(kPrintKey) + "\\Job Ids\\" + std::to_string(jobId);
  RegDeleteKey(HKEY_LOCAL_MACHINE, taken.c_str());
  (void)files::remove(spoolFilePath(jobId));
}

}  // namespace spool

namespace {

using namespace spool;

// Works from the leaves up, because RegDeleteKey refuses a key that still has subkeys. A key that
// cannot be opened is skipped silently, so the caller learns nothing of a partial result.
void deleteTree(HKEY parent, const std::string& path) {
  RegKey key;
  if (key.open(parent, path, access::kKeyAllAccess) != 0)
    return;
  for (const std::string& child : key.subKeyNames())
    deleteTree(key.get(), child);
  // Our own handle is closed before the key is deleted through its parent.
  key.close();
  RegDeleteKey(parent, path.c_str());
}

// A missing value becomes an empty string, an empty vector or 0, so a partly filled key still
// gives a record. AddPrinter depends on this: it stores no "Default DevMode" for an empty one,
// which then reads back as empty.
PrinterInfo2 readPrinter(const RegKey& key) {
  PrinterInfo2 info;
  info.printerName = key.readString("Name").value_or("");
  info.portName = key.readString("Port").value_or("");
  info.driverName = key.readString("Printer Driver").value_or("");
  info.status = key.readDword("Status").value_or(0);
  info.devMode = key.readBinary("Default DevMode").value_or(std::vector<uint8_t>{});
  info.attributes = key.readDword("Attributes").value_or(0);
  return info;
}

// Opens the key of a queued job; false when the job is not queued.
bool openJob(HPRINTER printer, uint32_t jobId, RegKey& job, uint32_t& error) {
  RegKey jobs;
  // With the default access this makes the "Jobs" key when the printer has none yet, so a printer
  // without jobs ends in the invalid parameter case below and not in a registry error.
  error = openPrinterKey(printer, jobs, "Jobs");
  if (error != 0)
    return false;
  if (jobId == 0 || job.open(jobs.get(), std::to_string(jobId), access::kKeyAllAccess) != 0) {
    error = err::kInvalidParameter;
    return false;
  }
  return true;
}

// SetJob without the record.
bool setJob(HPRINTER printer, uint32_t jobId, uint32_t command) {
  RegKey job;
  uint32_t error = 0;
  if (!openJob(printer, jobId, job, error))
    return failWith(error);
  // The status is read, changed in one bit and written back whole, so the flags that a command
  // does not concern are kept.
  uint32_t status = job.readDword("Status").value_or(0);
  switch (command) {
    case kJobControlPause:
      status |= kJobStatusPaused;
      break;
    case kJobControlResume:
      status &= ~kJobStatusPaused;
      break;
    case kJobControlCancel:
      // Cancel just marks the job. A document still being spooled is refused at its next
      // WritePrinter, and EndDocPrinter then removes the job. Delete, below, takes the job away at
      // once.
      status |= kJobStatusDeleting;
      break;
    case kJobControlRestart:
      status |= kJobStatusRestart;
      break;
    case kJobControlSentToPrinter:
    case kJobControlLastPageEjected:
      status |= kJobStatusPrinted;
      break;
    case kJobControlDelete:
      // The key's handle is closed before removeJob deletes the key. This case returns from here
      // because there is no status left to write.
      job.close();
      removeJob(*nameOf(printer), jobId);
      setLastError(0);
      return true;
    default:
      // Returns before the write, so an unknown command leaves the stored status as it was.
      return failWith(err::kInvalidParameter);
  }
  if (LSTATUS s = job.writeDword("Status", status))
    return failWith(static_cast<uint32_t>(s));
  // Reached only once the new status is stored, so the status passed on is the one in the
  // registry.
  noteJobStatus(jobId, status);
  setLastError(0);
  return true;
}

}  // namespace

bool AddPrinter(const PrinterInfo2& info) {
  return guardWin32Export(false, [&] {
    if (!validName(info.printerName))
      return failWith(spool::kErrorInvalidPrinterName);
    // An existing printer has to be looked for separately, since creating a registry key that
    // exists simply opens it, and the writes below would then overwrite that printer's values.
    RegKey existing;
    if (existing.open(HKEY_LOCAL_MACHINE, printerPath(info.printerName)) == 0)
      return failWith(spool::kErrorPrinterAlreadyExists);
    RegKey key;
    LSTATUS status = key.create(HKEY_LOCAL_MACHINE, printerPath(info.printerName));
    if (status != 0)
      return failWith(static_cast<uint32_t>(status));
    // The braces evaluate all five writes, in order, before the loop looks at a result. One that
    // fails does not stop those after it, and the first error in the list is the one reported.
    for (LSTATUS s : {key.writeString("Name", info.printerName), key.writeString("Port", info.portName),
                      key.writeString("Printer Driver", info.driverName), key.writeDword("Status", info.status),
                      key.writeDword("Attributes", info.attributes)})
      if (s != 0)
        return failWith(static_cast<uint32_t>(s));
    if (!info.devMode.empty() && (status = key.writeBinary("Default DevMode", info.devMode)) != 0)
      return failWith(static_cast<uint32_t>(status));
    key.close();
    // The driver is told last, when all values are stored and this function's key is closed, so
    // that it finds a complete printer.
    printerEvent(info.printerName, ddi::kPrinterEventInitialize);
    setLastError(0);
    return true;
  });
}

// The order matters: the driver is told while the printer's key and values still exist, the spool
// files go while the job keys can still name them, and the port is closed before the tree is
// deleted. The handle stays in the table and must still be closed; openPrinterKey then reports an
// invalid printer name for it.
bool DeletePrinter(HPRINTER printer) {
  return guardWin32Export(false, [&] {
    RegKey key;
    if (uint32_t error = openPrinterKey(printer, key))
      return failWith(error);
    const std::string name = key.readString("Name").value_or(*nameOf(printer));
    printerEvent(name, ddi::kPrinterEventDelete);
    RegKey jobs;
    // The names of the job keys are the ids in decimal, so key "42" leads to the file 00042.SPL.
    if (jobs.open(key.get(), "Jobs") == 0)
      for (const std::string& id : jobs.subKeyNames())
        (void)files::remove(spoolFilePath(static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 10))));
    // Both keys are closed before deleteTree reaches them.
    jobs.close();
    key.close();
    closePrinterPort(name);
    RegKey printers;
    if (printers.open(HKEY_LOCAL_MACHINE, kPrintersKey, access::kKeyAllAccess) != 0)
      return failWith(err::kAccessDenied);
    deleteTree(printers.get(), *nameOf(printer));
    setLastError(0);
    return true;
  });
}

bool EnumPrinters(std::vector<PrinterInfo2>* printers) {
  return guardWin32Export(false, [&] {
    return readItems(kPrintersKey, printers, [](const std::string&, RegKey& key) { return readPrinter(key); });
  });
}

bool OpenPrinter(const char* name, HPRINTER* printer) {
  return guardWin32Export(false, [&] {
    if (printer == nullptr)
      return failWith(err::kInvalidParameter);
    *printer = nullptr;
    // The null test must come first, as validName would build a string_view from the pointer.
    if (name == nullptr || !validName(name))
      return failWith(spool::kErrorInvalidPrinterName);
    // Opened to prove that the printer exists and to read its stored name. Later calls open the
    // key again by that name, so they notice when the printer has been deleted.
    RegKey key;
    if (key.open(HKEY_LOCAL_MACHINE, printerPath(name)) != 0) {
      noteSpoolerCall("OpenPrinter", 0, 0, false, name);
      return failWith(spool::kErrorInvalidPrinterName);
    }
    *printer = handles().add(OpenPrinterState{key.readString("Name").value_or(name), nullptr, nullptr});
    noteSpoolerCall("OpenPrinter", 0, 0, true, name);
    setLastError(0);
    return true;
  });
}

bool ClosePrinter(HPRINTER printer) {
  return guardWin32Export(false, [&] {
    // Taking the state out of the table makes a second close of the same handle fail. A
    // WritePrinter under way on another thread has its own reference to the document and can
    // finish.
    const bool closed = handles().take(printer).has_value();
    noteSpoolerCall("ClosePrinter", 0, 0, closed);
    if (!closed)
      return failWith(err::kInvalidHandle);
    setLastError(0);
    return true;
  });
}

bool GetPrinter(HPRINTER printer, PrinterInfo2* info) {
  return guardWin32Export(false, [&] {
    if (info == nullptr)
      return failWith(err::kInvalidParameter);
    RegKey key;
    // Asks for read access only, so that a caller who may not change the printer can still query
    // it.
    if (uint32_t error = openPrinterKey(printer, key, {}, access::kKeyRead)) {
      noteSpoolerCall("GetPrinter", 0, 0, false);
      return failWith(error);
    }
    *info = readPrinter(key);
    noteSpoolerCall("GetPrinter", 0, info->status, true);
    setLastError(0);
    return true;
  });
}

bool SetPrinter(HPRINTER printer, uint32_t command) {
  return guardWin32Export(false, [&] {
    RegKey key;
    if (uint32_t error = openPrinterKey(printer, key))
      return failWith(error);
    // Only the paused bit changes; the other status bits are written back as read. An unknown
    // command returns before the write.
    uint32_t status = key.readDword("Status").value_or(0);
    if (command == spool::kPrinterControlPause)
      status |= spool::kPrinterStatusPaused;
    else if (command == spool::kPrinterControlResume)
      status &= ~spool::kPrinterStatusPaused;
    else
      return failWith(spool::kErrorInvalidPrinterCommand);
    if (LSTATUS s = key.writeDword("Status", status))
      return failWith(static_cast<uint32_t>(s));
    // Comes after the write, so that a spooler thread that wakes finds the new status.
    wakePrintQueues();
    setLastError(0);
    return true;
  });
}

bool SetPrinterAttributes(HPRINTER printer, uint32_t attributes) {
  return guardWin32Export(false, [&] {
    RegKey key;
    if (uint32_t error = openPrinterKey(printer, key))
      return failWith(error);
    // The new attributes replace the old ones whole; nothing is merged.
    if (LSTATUS s = key.writeDword("Attributes", attributes))
      return failWith(static_cast<uint32_t>(s));
    setLastError(0);
    return true;
  });
}

bool SetPrinterDevMode(HPRINTER printer, std::span<const uint8_t> devMode) {
  return guardWin32Export(false, [&] {
    // Checked before the key is opened, so a refused device mode leaves the stored default alone.
    // The largest size accepted is 65536 bytes (0x10000).
    if (devMode.empty() || devMode.size() > 0x10000 || !devmode::valid(devMode))
      return failWith(err::kInvalidParameter);
    RegKey key;
    if (uint32_t error = openPrinterKey(printer, key))
      return failWith(error);
    if (LSTATUS s = key.writeBinary("Default DevMode", std::vector<uint8_t>(devMode.begin(), devMode.end())))
      return failWith(static_cast<uint32_t>(s));
    setLastError(0);
    return true;
  });
}

// The error number is the return value here and in SetPrinterData, not the last error. A caller
// can ask for the size first, with null data, and call again with a buffer.
uint32_t GetPrinterData(HPRINTER printer, const char* valueName, uint32_t* type, uint8_t* data, uint32_t size,
                        uint32_t* needed) {
  return guardExport(err::kGenFailure, err::kNotEnoughMemory, [&]() -> uint32_t {
    if (valueName == nullptr)
      return err::kInvalidParameter;
    RegKey key;
    if (uint32_t error = openPrinterKey(printer, key, "PrinterDriverData"))
      return error;
    uint32_t length = 0;
    uint32_t valueType = 0;
    // With no buffer given, this query reports just the type and the length.
    LSTATUS status = RegQueryValueEx(key.get(), valueName, nullptr, &valueType, nullptr, &length);
    if (status != 0)
      return static_cast<uint32_t>(status);
    // Both are set before the buffer is judged, so the caller gets them even with kMoreData. For a
    // value of 12 bytes and a size of 8, *needed is 12 and no data is copied.
    if (type != nullptr)
      *type = valueType;
    if (needed != nullptr)
      *needed = length;
    if (data == nullptr || size < length)
      return err::kMoreData;
    // The size passed is still the caller's, so a value that grew after the first query cannot run
    // past the buffer; the registry reports an error instead.
    status = RegQueryValueEx(key.get(), valueName, nullptr, nullptr, data, &size);
    return static_cast<uint32_t>(status);
  });
}

uint32_t SetPrinterData(HPRINTER printer, const char* valueName, uint32_t type, const uint8_t* data, uint32_t size) {
  return guardExport(err::kGenFailure, err::kNotEnoughMemory, [&]() -> uint32_t {
    // Null data is accepted with a size of 0, which stores an empty value.
    if (valueName == nullptr || (data == nullptr && size != 0))
      return err::kInvalidParameter;
    RegKey key;
    if (uint32_t error = openPrinterKey(printer, key, "PrinterDriverData"))
      return error;
    return static_cast<uint32_t>(RegSetValueEx(key.get(), valueName, 0, type, data, size));
  });
}

uint32_t StartDocPrinter(HPRINTER printer, const char* documentName) {
  return StartDocPrinter(printer, documentName, kDatatypeRaw);
}

// Returns the job id, or 0 with the last error set. It takes an id, makes the job's key with
// status "spooling", opens the spool file and then ties the document to the handle, where
// WritePrinter and EndDocPrinter find it.
uint32_t StartDocPrinter(HPRINTER printer, const char* documentName, const char* datatype) {
  return guardWin32Export(0u, [&]() -> uint32_t {
    if (datatype == nullptr ||
        (std::string_view(datatype) != kDatatypeRaw && std::string_view(datatype) != kDatatypeMetafile)) {
      setLastError(kErrorInvalidDatatype);
      return 0;
    }
    RegKey printerKey;
    if (uint32_t error = openPrinterKey(printer, printerKey)) {
      setLastError(error);
      return 0;
    }
    RegKey print;
    if (LSTATUS s = print.create(HKEY_LOCAL_MACHINE, kPrintKey)) {
      setLastError(static_cast<uint32_t>(s));
      return 0;
    }
    // Ids are unique on the machine: an id is taken by making its key below "Job Ids", which
    // only one process can make new, so two processes starting documents at once never share one.
    uint32_t jobId = std::max<uint32_t>(1, print.readDword("NextJobId").value_or(1));
    LSTATUS s = 0;
    for (;; ++jobId) {
      // The id wraps to 0 after the largest 32-bit number, and 0 means failure to the callers, so
      // counting goes on at 1.
      if (jobId == 0)
        jobId = 1;
      HKEY taken = nullptr;
      uint32_t disposition = 0;
      // NextJobId is only a hint where to begin; the key made here decides. With a hint of 7 and
      // keys 7 and 8 present, the loop ends at 9 and 10 is stored as the next hint. The keys are
      // volatile, so they do not outlast a restart of the registry.
      const std::string path = std::string(kPrintKey) + "\\Job Ids\\" + std::to_string(jobId);
      s = RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, reg::kOptionVolatile, access::kKeyAllAccess,
                         nullptr, &taken, &disposition);
      if (s != 0)
        break;
      // The existence of the key holds the id, so its handle is not needed.
      RegCloseKey(taken);
      if (disposition == reg::kCreatedNewKey)
        break;
    }
    // From here each step runs only if the ones before it succeeded, and s keeps the first error.
    RegKey job;
    if (s == 0)
      s = print.writeDword("NextJobId", jobId + 1);
    if (s == 0)
      s = job.create(printerKey.get(), "Jobs\\" + std::to_string(jobId), access::kKeyAllAccess, reg::kOptionVolatile);
    if (s == 0)
      s = job.writeString("Document", documentName != nullptr ? documentName : "");
    if (s == 0)
      s = job.writeString("Datatype", datatype);
    if (s == 0)
      s = job.writeDword("Status", kJobStatusSpooling);
    if (s != 0) {
      setLastError(static_cast<uint32_t>(s));
      return 0;
    }
    auto document = std::make_shared<SpoolDocument>();
    document->jobId = jobId;
    // The file is created anew even when one of that name exists, so nothing left from an earlier
    // job with the same number gets into this one.
    const std::filesystem::path spoolFile = spoolFilePath(jobId);
    Result<files::File> file =
        files::createDirectories(spoolFile.parent_path()).ok()
            ? files::open(spoolFile, files::Access::ReadWrite, files::Share::All, files::Disposition::CreateAlways)
            : Result<files::File>(Error{err::kPathNotFound});
    if (!file) {
      // The job is already visible in the registry, so it is taken back along with its id before
      // the failure is reported.
      job.close();
      removeJob(*nameOf(printer), jobId);
      setLastError(file.error());
      return 0;
    }
    document->file = std::move(*file);
    // The handle was open a moment ago; closed meanwhile, the document simply has no handle.
    (void)handles().with(printer, [&](OpenPrinterState& state) {
      state.document = document;
      return true;
    });
    setLastError(0);
    return jobId;
  });
}

bool GetJob(HPRINTER printer, uint32_t jobId, JobInfo1* info) {
  return guardWin32Export(false, [&] {
    if (info == nullptr)
      return failWith(err::kInvalidParameter);
    RegKey job;
    uint32_t error = 0;
    if (!openJob(printer, jobId, job, error)) {
      noteSpoolerCall("GetJob", jobId, 0, false);
      return failWith(error);
    }
    info->jobId = jobId;
    info->printerName = nameOf(printer).value_or("");
    info->document = job.readString("Document").value_or("");
    info->status = job.readDword("Status").value_or(0);
    noteJobStatus(jobId, info->status);
    noteSpoolerCall("GetJob", jobId, info->status, true);
    setLastError(0);
    return true;
  });
}

bool SetJob(HPRINTER printer, uint32_t jobId, uint32_t command) {
  return guardWin32Export(false, [&] {
    const bool ok = setJob(printer, jobId, command);
    // The error is saved across the recording call and set again after it, so the caller sees the
    // one from setJob.
    const uint32_t error = lastError();
    noteSpoolerCall("SetJob", jobId, command, ok);
    setLastError(error);
    return ok;
  });
}

// Pads the id to at least five digits: job 42 gives 00042.SPL. The largest id has ten digits,
// which with ".SPL" and the terminator makes 15 of the 16 characters.
std::filesystem::path spoolFilePath(uint32_t jobId) {
  char name[16];
  std::snprintf(name, sizeof name, "%05u.SPL", jobId);
  return Machine::appendWindowsPath(Machine::current().windowsDir(), "System32\\spool\\PRINTERS") / name;
}

bool WritePrinter(HPRINTER printer, const void* data, uint32_t size, uint32_t* written) {
  return guardWin32Export(false, [&] {
    if (written == nullptr || (data == nullptr && size != 0))
      return failWith(err::kInvalidParameter);
    *written = 0;
    // Copies the name and a shared reference, so the file is written outside the table's callback
    // and the document lives on if the handle is closed meanwhile.
    auto state = handles().with(printer, [](OpenPrinterState& s) { return std::pair(s.name, s.document); });
    if (!state)
      return failWith(err::kInvalidHandle);
    const auto& [name, document] = *state;
    if (!document)
      return failWith(kErrorInvalidPrinterState);
    // Keeps the pieces of one document whole and in turn, and keeps EndDocPrinter from closing the
    // file during a write.
    std::lock_guard lock(document->lock);
    // Read from the registry at each write, so a cancel made by any process stops the spooling at
    // the next piece.
    const std::optional<uint32_t> status = jobStatus(name, document->jobId);
    if (!status || (*status & kJobStatusDeleting) != 0)
      return failWith(kErrorPrintCancelled);
    Result<void> stored =
        document->file.writeAll(std::span(static_cast<const uint8_t*>(data), static_cast<size_t>(size)));
    if (!stored)
      return failWith(stored.error());
    *written = size;
    setLastError(0);
    return true;
  });
}

bool EndDocPrinter(HPRINTER printer) {
  return guardWin32Export(false, [&] {
    // Moving the document out ends it for this handle: a second EndDocPrinter finds none and
    // fails, and the handle can start another document.
    auto state = handles().with(printer, [](OpenPrinterState& s) { return std::pair(s.name, std::move(s.document)); });
    if (!state)
      return failWith(err::kInvalidHandle);
    const auto& [name, document] = *state;
    if (!document)
      return failWith(kErrorInvalidPrinterState);
    uint32_t jobId = 0;
    {
      // Waits for a write in progress, then closes the file, so that the data is complete before
      // anything prints it.
      std::lock_guard lock(document->lock);
      jobId = document->jobId;
      document->file.close();
    }
    const std::optional<uint32_t> status = jobStatus(name, jobId);
    // A job cancelled while it was spooling is cleared away here, with its id and file, and the
    // caller is told.
    if (!status || (*status & kJobStatusDeleting) != 0) {
      removeJob(name, jobId);
      return failWith(kErrorPrintCancelled);
    }
    (void)setJobStatus(name, jobId, *status & ~kJobStatusSpooling);
    if (jobDatatype(name, jobId) == kDatatypeMetafile) {
      // Played on the printer's spooler thread; the caller goes on at once.
      if (graphicsLibraryOf(name).empty()) {
        (void)setJobStatus(name, jobId, (*status & ~kJobStatusSpooling) | kJobStatusError);
        // The job stays queued, marked as in error, and keeps its spool file.
        return failWith(kErrorUnknownPrinterDriver);
      }
      // The machine's spooler service takes the job when it runs; else this process prints it.
      if (!spoolerServiceRuns())
        queueGraphicsJob(name, jobId);
      // For a metafile job success means that it was handed over, not that it was printed. A later
      // failure shows in the job's status.
      setLastError(0);
      return true;
    }
    // A raw job is printed within this call, so its error goes straight back to the caller.
    Result<void> printed = printJob(name, jobId);
    if (!printed)
      return failWith(printed.error());
    setLastError(0);
    return true;
  });
}

Result<uint32_t> printDocument(std::string_view printerName, std::string_view documentName,
                               std::span<const uint8_t> data) {
  const std::string name(printerName);
  HPRINTER printer = nullptr;
  if (!OpenPrinter(name.c_str(), &printer))
    return Error{lastError()};
  // Runs on every return below, but after the returned Error was built from lastError(), so
  // closing the printer cannot change the error reported.
  auto close = onScopeExit([&] { ClosePrinter(printer); });
  const uint32_t jobId = StartDocPrinter(printer, std::string(documentName).c_str());
  if (jobId == 0)
    return Error{lastError()};
  // Empty data skips the loop and still makes a job, with an empty spool file.
  for (size_t offset = 0; offset < data.size();) {
    // WritePrinter takes a 32-bit size, so larger data goes in pieces of at most 1 GiB: 2.5 GiB
    // becomes two full pieces and one of half a GiB.
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(data.size() - offset, 1u << 30));
    uint32_t written = 0;
    if (!WritePrinter(printer, data.data() + offset, piece, &written))
      return Error{lastError()};
    offset += written;
  }
  if (!EndDocPrinter(printer))
    return Error{lastError()};
  return jobId;
}

}  // namespace plat
