// The language monitor: port records, the print API loaded per document, and the monitor's
// entry points.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/spooler.h"
#include "plat/win32.h"
#include "svportmon.h"

namespace {

using namespace plat;

// The port record's signature: "PM" as a little-endian 16-bit value.
constexpr uint32_t kPortSignature = 0x4D50;
// The record's size in the 32-bit layout it has always had (kept in the record for its checks).
constexpr uint32_t kPortRecordSize = 84;

constexpr uint32_t kFlagDocument = 0x01;  // a document is in progress
constexpr uint32_t kFlagOpen = 0x40;      // the port is open

// Win32 errors the monitor reports.
constexpr uint32_t kErrorOutOfPaper = 28;
constexpr uint32_t kErrorPrintCancelled = 63;
constexpr uint32_t kErrorBusy = 170;
constexpr uint32_t kErrorCancelled = 1223;

// The polls, 1,000 ms apart, that the end of a document waits for the device job to end: ten
// minutes after its last data, more than the device's buffers take to print. A poll that asks
// the user (paper, cover, ink) waits inside the print API and counts once.
constexpr int kEndPollLimit = 600;

// The print API's job states that end a document.
bool isEndState(uint32_t status) { return status == 1 || status == 11 || status == 14 || status == 15 || status == 16; }

// The print API "SVOUTPUT.DLL": its object and its ten entry points, found by name.
using SvOutputObject = void*;
using InitializeFn = int32_t (*)();
using ShutdownFn = int32_t (*)();
using OpenDeviceFn = SvOutputObject (*)(const char* portName, const char* printerName, uint32_t* error);
using ObjectFn = int32_t (*)(SvOutputObject object, uint32_t* error);
using DataWriteFn = int32_t (*)(SvOutputObject object, const uint8_t* data, uint32_t length, uint32_t* written,
                                uint32_t* error);
using DataReadFn = int32_t (*)(SvOutputObject object, uint8_t* buffer, uint32_t size, uint32_t* read, uint32_t* error);
using JobStatusFn = int32_t (*)(SvOutputObject object, uint32_t* status, uint32_t* error);

struct PrintApi {
  HMODULE module = nullptr;
  InitializeFn initialize = nullptr;
  ShutdownFn shutdown = nullptr;
  OpenDeviceFn openDevice = nullptr;
  ObjectFn closeDevice = nullptr;
  ObjectFn startJob = nullptr;
  ObjectFn endJob = nullptr;
  DataWriteFn dataWrite = nullptr;
  DataReadFn dataRead = nullptr;
  ObjectFn jobAbort = nullptr;
  JobStatusFn jobStatus = nullptr;
};

// One open port. The records of the process form one list (State::ports), in place of the
// record's link to the next one.
struct PortRecord {
  uint32_t signature = kPortSignature;
  uint32_t size = kPortRecordSize;
  std::string portName;
  uint32_t flags = 0;
  std::string printerName;
  uint32_t jobId = 0;               // the spooler's job of the current document
  SvOutputObject object = nullptr;  // the print API's object of the current document
  PrintApi api;                     // loaded while a document runs
  HPRINTER printer = nullptr;       // the spooler's printer handle of the current document
  // Why the current document has no print API: it could not be loaded (its error), or no
  // document was started (ERROR_INVALID_HANDLE). Its data is then refused, never dropped.
  uint32_t missingApiError = err::kInvalidHandle;
};

struct State {
  std::mutex lock;  // guards the list
  std::vector<std::unique_ptr<PortRecord>> ports;
  void* module = nullptr;
};

State& state() {
  static State s;
  return s;
}

bool isNT() { return Machine::current().windowsVersion().isNT(); }

void wait(uint32_t ms) { Clock::instance().sleep(ms); }

// The record behind a handle the spooler passes; null for anything that is not an open record.
PortRecord* findPort(MonitorPort handle) {
  State& s = state();
  std::lock_guard guard(s.lock);
  for (const auto& port : s.ports)
    if (port.get() == handle && port->signature == kPortSignature && port->size == kPortRecordSize)
      return port.get();
  return nullptr;
}

// The Win32 error for a print API error code.
uint32_t mapOutputError(uint32_t code) {
  switch (code) {
    case 0:
      return 0;
    case 1:
      return kErrorOutOfPaper;
    case 10:
      return err::kOutOfMemory;
    case 15:
    case 16:
      return kErrorCancelled;
    default:
      return kErrorPrintCancelled;
  }
}

uint32_t spoolerJobStatus(const PortRecord& port) {
  JobInfo1 job;
  return port.printer != nullptr && GetJob(port.printer, port.jobId, &job) ? job.status : 0;
}

// How every entry point ends: 1 with the last error 0 for success; a cancelling error first
// cancels the document's job, and counts as success when that worked; else 0 with the error.
int32_t report(const PortRecord* port, uint32_t result) {
  if (result != 0 && (result == kErrorPrintCancelled || result == kErrorCancelled) && port != nullptr &&
      port->printer != nullptr && SetJob(port->printer, port->jobId, spool::kJobControlCancel))
    result = 0;
  setLastError(result);
  return result == 0 ? 1 : 0;
}

void unloadPrintApi(PortRecord& port) {
  if (port.api.module == nullptr)
    return;
  if (port.api.shutdown != nullptr)
    (void)port.api.shutdown();  // always 1
  FreeLibrary(port.api.module);
  port.api = PrintApi{};
}

// Loads the print API with all ten entry points and initialises it; the error when it cannot.
uint32_t loadPrintApi(PortRecord& port) {
  PrintApi api;
  api.module = LoadLibrary("SVOUTPUT.DLL");
  if (api.module == nullptr)
    return err::kModNotFound;
  api.initialize = procAddress<InitializeFn>(api.module, "SvOutputInitialize");
  api.shutdown = procAddress<ShutdownFn>(api.module, "SvOutputShutdown");
  api.openDevice = procAddress<OpenDeviceFn>(api.module, "SvOutputOpenDevice");
  api.closeDevice = procAddress<ObjectFn>(api.module, "SvOutputCloseDevice");
  api.startJob = procAddress<ObjectFn>(api.module, "SvOutputStartJob");
  api.endJob = procAddress<ObjectFn>(api.module, "SvOutputEndJob");
  api.dataWrite = procAddress<DataWriteFn>(api.module, "SvOutputDataWrite");
  api.dataRead = procAddress<DataReadFn>(api.module, "SvOutputDataRead");
  api.jobAbort = procAddress<ObjectFn>(api.module, "SvOutputJobAbort");
  api.jobStatus = procAddress<JobStatusFn>(api.module, "SvOutputJobStatus");
  const bool complete = api.initialize && api.shutdown && api.openDevice && api.closeDevice && api.startJob &&
                        api.endJob && api.dataWrite && api.dataRead && api.jobAbort && api.jobStatus;
  if (!complete) {
    FreeLibrary(api.module);
    return err::kProcNotFound;
  }
  (void)api.initialize();  // always 1, whether or not the client library started
  port.api = api;
  return 0;
}

// Aborts the device job of the port's document; the mapped error of the print API.
uint32_t abortDeviceJob(PortRecord& port) {
  if ((port.flags & kFlagOpen) == 0)
    return err::kAccessDenied;
  uint32_t error = 0;
  if (port.api.jobAbort != nullptr && port.api.jobAbort(port.object, &error) == 0)
    return mapOutputError(error);
  return 0;
}

// Ends the port's document: the device job finished or aborted, the spooler told, the print API
// unloaded. The result of EndDocPort.
uint32_t endDocument(PortRecord& port) {
  if (port.api.endJob == nullptr || port.api.closeDevice == nullptr)
    return err::kInvalidHandle;
  bool restarted = false;
  bool deleted = false;
  // A failed abort changes nothing here: the job is being restarted or deleted either way.
  if (isNT()) {
    const uint32_t status = spoolerJobStatus(port);
    if ((status & spool::kJobStatusRestart) != 0) {
      (void)abortDeviceJob(port);
      restarted = true;
    }
    if ((status & spool::kJobStatusDeleting) != 0) {
      (void)abortDeviceJob(port);
      deleted = true;
    }
  }
  port.flags &= ~kFlagDocument;
  uint32_t error = 0;
  (void)port.api.endJob(port.object, &error);  // its outcome shows in the job status below
  for (int polls = 1;; ++polls) {
    uint32_t status = 0;
    if (port.api.jobStatus(port.object, &status, &error) == 0 || isEndState(status))
      break;
    if (polls == kEndPollLimit) {
      // A device job that never ends would hold the spooler's port for ever: it is given up
      // as a deleted job is.
      if (!restarted && !deleted)
        (void)abortDeviceJob(port);
      wait(2000);
      break;
    }
    const uint32_t spooled = isNT() ? spoolerJobStatus(port) : 0;
    if ((spooled & spool::kJobStatusRestart) != 0) {
      if (!restarted && !deleted)
        (void)abortDeviceJob(port);
      restarted = true;
      wait(2000);
      break;
    }
    if ((spooled & spool::kJobStatusDeleting) != 0) {
      if (!restarted && !deleted)
        (void)abortDeviceJob(port);
      deleted = true;
      wait(2000);
      break;
    }
    wait(1000);
  }
  (void)port.api.closeDevice(port.object, &error);  // the document is over whatever it answers
  if (isNT() && !restarted && port.printer != nullptr) {
    (void)SetJob(port.printer, port.jobId, spool::kJobControlLastPageEjected);
    (void)SetJob(port.printer, port.jobId, spool::kJobControlDelete);
  }
  if (port.printer != nullptr)
    ClosePrinter(port.printer);
  port.printer = nullptr;
  wait(1000);
  unloadPrintApi(port);
  port.object = nullptr;
  port.missingApiError = err::kInvalidHandle;
  wait(1000);
  return 0;
}

int32_t openPortEx(MonitorText portName, MonitorText printerName, MonitorPort* handle, const MonitorTable*) {
  return guardWin32Export(0, [&] {
    if (handle == nullptr)
      return report(nullptr, err::kInvalidParameter);
    auto port = std::make_unique<PortRecord>();
    port->portName = spool::monitorText(portName);
    port->printerName = spool::monitorText(printerName);
    State& s = state();
    std::lock_guard guard(s.lock);
    for (const auto& open : s.ports)
      if (equalNoCase(open->portName, port->portName))
        return report(nullptr, kErrorBusy);
    port->flags = kFlagOpen;
    *handle = port.get();
    s.ports.push_back(std::move(port));
    return report(nullptr, 0);
  });
}

// The printer and the document information are not needed: the port record names the printer.
int32_t startDocPort(MonitorPort handle, MonitorText, uint32_t jobId, uint32_t, const DocInfo1*) {
  return guardWin32Export(0, [&] {
    PortRecord* port = findPort(handle);
    if (port == nullptr)
      return report(nullptr, err::kInvalidHandle);
    if ((port->flags & kFlagDocument) != 0) {
      (void)endDocument(*port);
      return report(port, kErrorBusy);
    }
    // Without the print API the document cannot reach the device: refuse it, so that the
    // spooler keeps the job in error rather than counting its data as printed.
    if (uint32_t error = loadPrintApi(*port)) {
      port->missingApiError = error;
      return report(port, error);
    }
    port->jobId = jobId;
    if (!OpenPrinter(port->printerName.c_str(), &port->printer))
      port->printer = nullptr;  // the document still prints; the spooler's job is not followed
    uint32_t error = 0;
    port->object = port->api.openDevice(port->portName.c_str(), port->printerName.c_str(), &error);
    if (port->object == nullptr) {
      const int32_t answer = report(port, mapOutputError(error));
      if (answer == 0) {
        // The spooler ends no document it could not start: leave nothing loaded or open.
        const uint32_t reported = lastError();
        if (port->printer != nullptr)
          ClosePrinter(port->printer);
        port->printer = nullptr;
        unloadPrintApi(*port);
        setLastError(reported);
      }
      return answer;
    }
    (void)port->api.startJob(port->object, &error);  // clears the job state; nothing to fail
    port->flags |= kFlagDocument | kFlagOpen;
    return report(port, 0);
  });
}

int32_t writePort(MonitorPort handle, const uint8_t* data, uint32_t size, uint32_t* written) {
  return guardWin32Export(0, [&] {
    if (written == nullptr)
      return report(nullptr, err::kInvalidHandle);
    *written = 0;
    PortRecord* port = findPort(handle);
    if (port == nullptr || (port->flags & kFlagOpen) == 0)
      return report(nullptr, err::kAccessDenied);
    if (data == nullptr && size != 0)
      return report(nullptr, err::kInvalidParameter);
    if (port->api.module == nullptr)
      return report(nullptr, port->missingApiError);
    bool paused = isNT() && (spoolerJobStatus(*port) & spool::kJobStatusPaused) != 0;
    PrinterInfo2 printer;
    if (!paused && port->printer != nullptr && GetPrinter(port->printer, &printer))
      paused = (printer.status & spool::kPrinterStatusPaused) != 0;
    if (paused) {
      wait(3000);
      return report(port, 0);  // nothing taken: the spooler offers the data again
    }
    uint32_t taken = 0;
    uint32_t error = 0;
    const bool ok = port->api.dataWrite(port->object, data, size, &taken, &error) != 0;
    *written = std::min(taken, size);
    return report(port, ok ? 0 : kErrorCancelled);
  });
}

int32_t readPort(MonitorPort handle, uint8_t* buffer, uint32_t size, uint32_t* read) {
  return guardWin32Export(0, [&] {
    if (read == nullptr)
      return report(nullptr, err::kInvalidHandle);
    *read = 0;
    PortRecord* port = findPort(handle);
    if (port == nullptr || (port->flags & kFlagOpen) == 0)
      return report(nullptr, err::kAccessDenied);
    if (port->api.module == nullptr)
      return report(port, 0);
    uint32_t error = 0;
    if (port->api.dataRead(port->object, buffer, size, read, &error) == 0)
      return report(port, mapOutputError(error));
    return report(port, 0);
  });
}

int32_t endDocPort(MonitorPort handle) {
  return guardWin32Export(0, [&] {
    PortRecord* port = findPort(handle);
    if (port == nullptr)
      return report(nullptr, err::kAccessDenied);
    return report(port, endDocument(*port));
  });
}

int32_t closePort(MonitorPort handle) {
  return guardWin32Export(0, [&] {
    std::unique_ptr<PortRecord> port;
    {
      State& s = state();
      std::lock_guard guard(s.lock);
      auto found = std::find_if(s.ports.begin(), s.ports.end(), [&](const auto& p) { return p.get() == handle; });
      if (found == s.ports.end())
        return report(nullptr, err::kInvalidHandle);
      port = std::move(*found);
      s.ports.erase(found);
    }
    port->flags &= ~kFlagOpen;
    // A port closed in the middle of a document leaves nothing loaded or open behind.
    if (port->api.module != nullptr) {
      uint32_t error = 0;
      if (port->object != nullptr)
        (void)port->api.closeDevice(port->object, &error);
      unloadPrintApi(*port);
    }
    if (port->printer != nullptr)
      ClosePrinter(port->printer);
    return report(nullptr, 0);
  });
}

}  // namespace

extern "C" int32_t DllEntryPoint(void* module, uint32_t, void*) {
  return guardWin32Export(0, [&] {
    state().module = module;
    return 1;
  });
}

extern "C" int32_t InitializeMonitorEx(MonitorText, MonitorTable* table) {
  return guardWin32Export(0, [&] {
    if (table == nullptr) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    *table = MonitorTable{};
    table->openPortEx = openPortEx;
    table->startDocPort = startDocPort;
    table->writePort = writePort;
    table->readPort = readPort;
    table->endDocPort = endDocPort;
    table->closePort = closePort;
    (void)state();  // the list and its lock, before the spooler's threads use them
    return 1;
  });
}
