// The spooler's printers and jobs over the machine's registry (the stored form is in spooler.h).
#include "plat/spooler.h"

#include <algorithm>
#include <string>

#include "plat/export_guard.h"
#include "plat/handle_table.h"
#include "plat/registry.h"
#include "plat/win32.h"

namespace plat {

struct OpenPrinterState {
  std::string name;  // as stored
};

namespace {

constexpr const char* kPrintKey = "System\\CurrentControlSet\\Control\\Print";
constexpr const char* kPrintersKey = "System\\CurrentControlSet\\Control\\Print\\Printers";

HandleTable<OpenPrinterState, HPRINTER>& handles() {
  static HandleTable<OpenPrinterState, HPRINTER> table(0x5100);
  return table;
}

bool fail(uint32_t error) {
  setLastError(error);
  return false;
}

bool validName(std::string_view name) { return !name.empty() && name.find('\\') == std::string_view::npos; }

std::string printerPath(std::string_view name) { return std::string(kPrintersKey) + "\\" + std::string(name); }

// The stored name of the printer behind an open handle; nullopt for a handle not open.
std::optional<std::string> nameOf(HPRINTER printer) {
  return handles().with(printer, [](OpenPrinterState& s) { return s.name; });
}

// Opens the key of the printer behind a handle; the error number to report otherwise.
uint32_t openPrinterKey(HPRINTER printer, RegKey& key, std::string_view below = {},
                        uint32_t access = access::kKeyAllAccess) {
  auto name = nameOf(printer);
  if (!name)
    return err::kInvalidHandle;
  RegKey top;
  if (top.open(HKEY_LOCAL_MACHINE, printerPath(*name), access::kKeyRead) != 0)
    return spool::kErrorInvalidPrinterName;
  if (below.empty())
    return key.open(HKEY_LOCAL_MACHINE, printerPath(*name), access) == 0 ? 0 : err::kAccessDenied;
  const std::string path = printerPath(*name) + "\\" + std::string(below);
  const LSTATUS status = key.create(HKEY_LOCAL_MACHINE, path, access);
  return status == 0 ? 0 : static_cast<uint32_t>(status);
}

std::string jobPath(uint32_t jobId) { return "Jobs\\" + std::to_string(jobId); }

void deleteTree(HKEY parent, const std::string& path) {
  RegKey key;
  if (key.open(parent, path, access::kKeyAllAccess) != 0)
    return;
  for (const std::string& child : key.subKeyNames())
    deleteTree(key.get(), child);
  key.close();
  RegDeleteKey(parent, path.c_str());
}

PrinterInfo2 readPrinter(const RegKey& key) {
  PrinterInfo2 info;
  info.printerName = key.readString("Name").value_or("");
  info.portName = key.readString("Port").value_or("");
  info.driverName = key.readString("Printer Driver").value_or("");
  info.status = key.readDword("Status").value_or(0);
  info.devMode = key.readBinary("Default DevMode").value_or(std::vector<uint8_t>{});
  return info;
}

// Opens the key of a queued job; false when the job is not queued.
bool openJob(HPRINTER printer, uint32_t jobId, RegKey& job, uint32_t& error) {
  RegKey jobs;
  error = openPrinterKey(printer, jobs, "Jobs");
  if (error != 0)
    return false;
  if (jobId == 0 || job.open(jobs.get(), std::to_string(jobId), access::kKeyAllAccess) != 0) {
    error = err::kInvalidParameter;
    return false;
  }
  return true;
}

}  // namespace

bool AddPrinter(const PrinterInfo2& info) {
  return guardWin32Export(false, [&] {
    if (!validName(info.printerName))
      return fail(spool::kErrorInvalidPrinterName);
    RegKey existing;
    if (existing.open(HKEY_LOCAL_MACHINE, printerPath(info.printerName)) == 0)
      return fail(spool::kErrorPrinterAlreadyExists);
    RegKey key;
    LSTATUS status = key.create(HKEY_LOCAL_MACHINE, printerPath(info.printerName));
    if (status != 0)
      return fail(static_cast<uint32_t>(status));
    for (LSTATUS s : {key.writeString("Name", info.printerName), key.writeString("Port", info.portName),
                      key.writeString("Printer Driver", info.driverName), key.writeDword("Status", info.status)})
      if (s != 0)
        return fail(static_cast<uint32_t>(s));
    if (!info.devMode.empty() && (status = key.writeBinary("Default DevMode", info.devMode)) != 0)
      return fail(static_cast<uint32_t>(status));
    setLastError(0);
    return true;
  });
}

bool DeletePrinter(HPRINTER printer) {
  return guardWin32Export(false, [&] {
    RegKey key;
    if (uint32_t error = openPrinterKey(printer, key))
      return fail(error);
    key.close();
    RegKey printers;
    if (printers.open(HKEY_LOCAL_MACHINE, kPrintersKey, access::kKeyAllAccess) != 0)
      return fail(err::kAccessDenied);
    deleteTree(printers.get(), *nameOf(printer));
    setLastError(0);
    return true;
  });
}

bool EnumPrinters(std::vector<PrinterInfo2>* printers) {
  return guardWin32Export(false, [&] {
    if (printers == nullptr)
      return fail(err::kInvalidParameter);
    printers->clear();
    RegKey all;
    if (all.open(HKEY_LOCAL_MACHINE, kPrintersKey) == 0) {
      for (const std::string& name : all.subKeyNames()) {
        RegKey key;
        if (key.open(all.get(), name) == 0)
          printers->push_back(readPrinter(key));
      }
    }
    setLastError(0);
    return true;
  });
}

bool OpenPrinter(const char* name, HPRINTER* printer) {
  return guardWin32Export(false, [&] {
    if (printer == nullptr)
      return fail(err::kInvalidParameter);
    *printer = nullptr;
    if (name == nullptr || !validName(name))
      return fail(spool::kErrorInvalidPrinterName);
    RegKey key;
    if (key.open(HKEY_LOCAL_MACHINE, printerPath(name)) != 0)
      return fail(spool::kErrorInvalidPrinterName);
    *printer = handles().add(OpenPrinterState{key.readString("Name").value_or(name)});
    setLastError(0);
    return true;
  });
}

bool ClosePrinter(HPRINTER printer) {
  return guardWin32Export(false, [&] {
    if (!handles().take(printer))
      return fail(err::kInvalidHandle);
    setLastError(0);
    return true;
  });
}

bool GetPrinter(HPRINTER printer, PrinterInfo2* info) {
  return guardWin32Export(false, [&] {
    if (info == nullptr)
      return fail(err::kInvalidParameter);
    RegKey key;
    if (uint32_t error = openPrinterKey(printer, key, {}, access::kKeyRead))
      return fail(error);
    *info = readPrinter(key);
    setLastError(0);
    return true;
  });
}

bool SetPrinter(HPRINTER printer, uint32_t command) {
  return guardWin32Export(false, [&] {
    RegKey key;
    if (uint32_t error = openPrinterKey(printer, key))
      return fail(error);
    uint32_t status = key.readDword("Status").value_or(0);
    if (command == spool::kPrinterControlPause)
      status |= spool::kPrinterStatusPaused;
    else if (command == spool::kPrinterControlResume)
      status &= ~spool::kPrinterStatusPaused;
    else
      return fail(spool::kErrorInvalidPrinterCommand);
    if (LSTATUS s = key.writeDword("Status", status))
      return fail(static_cast<uint32_t>(s));
    setLastError(0);
    return true;
  });
}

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
    LSTATUS status = RegQueryValueEx(key.get(), valueName, nullptr, &valueType, nullptr, &length);
    if (status != 0)
      return static_cast<uint32_t>(status);
    if (type != nullptr)
      *type = valueType;
    if (needed != nullptr)
      *needed = length;
    if (data == nullptr || size < length)
      return err::kMoreData;
    status = RegQueryValueEx(key.get(), valueName, nullptr, nullptr, data, &size);
    return static_cast<uint32_t>(status);
  });
}

uint32_t SetPrinterData(HPRINTER printer, const char* valueName, uint32_t type, const uint8_t* data, uint32_t size) {
  return guardExport(err::kGenFailure, err::kNotEnoughMemory, [&]() -> uint32_t {
    if (valueName == nullptr || (data == nullptr && size != 0))
      return err::kInvalidParameter;
    RegKey key;
    if (uint32_t error = openPrinterKey(printer, key, "PrinterDriverData"))
      return error;
    return static_cast<uint32_t>(RegSetValueEx(key.get(), valueName, 0, type, data, size));
  });
}

uint32_t StartDocPrinter(HPRINTER printer, const char* documentName) {
  return guardWin32Export(0u, [&]() -> uint32_t {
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
      if (jobId == 0)
        jobId = 1;
      HKEY taken = nullptr;
      uint32_t disposition = 0;
      const std::string path = std::string(kPrintKey) + "\\Job Ids\\" + std::to_string(jobId);
      s = RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, reg::kOptionVolatile, access::kKeyAllAccess,
                         nullptr, &taken, &disposition);
      if (s != 0)
        break;
      RegCloseKey(taken);
      if (disposition == reg::kCreatedNewKey)
        break;
    }
    RegKey job;
    if (s == 0)
      s = print.writeDword("NextJobId", jobId + 1);
    if (s == 0)
      s = job.create(printerKey.get(), jobPath(jobId), access::kKeyAllAccess, reg::kOptionVolatile);
    if (s == 0)
      s = job.writeString("Document", documentName != nullptr ? documentName : "");
    if (s == 0)
      s = job.writeDword("Status", 0);
    if (s != 0) {
      setLastError(static_cast<uint32_t>(s));
      return 0;
    }
    setLastError(0);
    return jobId;
  });
}

bool GetJob(HPRINTER printer, uint32_t jobId, JobInfo1* info) {
  return guardWin32Export(false, [&] {
    if (info == nullptr)
      return fail(err::kInvalidParameter);
    RegKey job;
    uint32_t error = 0;
    if (!openJob(printer, jobId, job, error))
      return fail(error);
    info->jobId = jobId;
    info->printerName = nameOf(printer).value_or("");
    info->document = job.readString("Document").value_or("");
    info->status = job.readDword("Status").value_or(0);
    setLastError(0);
    return true;
  });
}

bool SetJob(HPRINTER printer, uint32_t jobId, uint32_t command) {
  return guardWin32Export(false, [&] {
    RegKey job;
    uint32_t error = 0;
    if (!openJob(printer, jobId, job, error))
      return fail(error);
    uint32_t status = job.readDword("Status").value_or(0);
    switch (command) {
      case spool::kJobControlPause:
        status |= spool::kJobStatusPaused;
        break;
      case spool::kJobControlResume:
        status &= ~spool::kJobStatusPaused;
        break;
      case spool::kJobControlCancel:
        status |= spool::kJobStatusDeleting;
        break;
      case spool::kJobControlRestart:
        status |= spool::kJobStatusRestart;
        break;
      case spool::kJobControlSentToPrinter:
      case spool::kJobControlLastPageEjected:
        status |= spool::kJobStatusPrinted;
        break;
      case spool::kJobControlDelete: {
        job.close();
        RegKey jobs;
        if (uint32_t e = openPrinterKey(printer, jobs, "Jobs"))
          return fail(e);
        if (LSTATUS s = RegDeleteKey(jobs.get(), std::to_string(jobId).c_str()))
          return fail(static_cast<uint32_t>(s));
        const std::string taken = std::string(kPrintKey) + "\\Job Ids\\" + std::to_string(jobId);
        RegDeleteKey(HKEY_LOCAL_MACHINE, taken.c_str());
        setLastError(0);
        return true;
      }
      default:
        return fail(err::kInvalidParameter);
    }
    if (LSTATUS s = job.writeDword("Status", status))
      return fail(static_cast<uint32_t>(s));
    setLastError(0);
    return true;
  });
}

}  // namespace plat
