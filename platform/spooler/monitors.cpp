// Monitors, ports and printer drivers of the spooler, and the printing of a spooled job through
// them (the stored form is in spooler.h).
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/scope_exit.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/text.h"
#include "plat/win32.h"
#include "spooler_internal.h"

namespace plat {
namespace spool {
namespace {

// Every item is a subkey of its name under one of these keys, and printing follows their values:
// the printer's "Port" leads to Ports\<port> with "Monitor", which leads to Monitors\<monitor>
// with "Driver", the library to load. The printer's "Printer Driver" leads the same way to
// Drivers\<driver>, whose "Monitor" may name a language monitor.
constexpr const char* kMonitorsKey = "System\\CurrentControlSet\\Control\\Print\\Monitors";
constexpr const char* kPortsKey = "System\\CurrentControlSet\\Control\\Print\\Ports";
constexpr const char* kDriversKey = "System\\CurrentControlSet\\Control\\Print\\Drivers";

// Text in the form a monitor of this machine takes (see MonitorText).
class MonitorString {
 public:
  // On NT the text is converted to UTF-16, elsewhere the ANSI copy serves as it is. The buffer
  // takes one unit per byte plus the terminator, which the -1 length makes the conversion write
  // and count: "LPT1:" has 5 bytes, gets 6 units and is cut back to 5. A failed conversion gives
  // an empty wide string.
  explicit MonitorString(std::string_view text) : m_ansi(text) {
    if (!Machine::current().windowsVersion().isNT())
      return;
    m_wide.assign(m_ansi.size() + 1, u'\0');
    const int units = MultiByteToWideChar(kCpAcp, 0, m_ansi.c_str(), -1, m_wide.data(), int(m_wide.size()));
    m_wide.resize(units > 0 ? size_t(units) - 1 : 0);
    m_isWide = true;
  }
  // The pointer goes into this object, so the object must outlive the monitor call that receives
  // it; callers therefore keep it in a named local.
  MonitorText get() const { return m_isWide ? static_cast<const void*>(m_wide.c_str()) : m_ansi.c_str(); }

 private:
  std::string m_ansi;
  std::u16string m_wide;
  bool m_isWide = false;
};

// Held by unique_ptr so that the table keeps its address: open ports point at it, and a language
// monitor is handed the address of the port monitor's table. The entry points in it are code of
// the module and end with it.
struct LoadedMonitor {
  HMODULE module = nullptr;
  MonitorTable table{};
};

// A printer's open port: the monitor whose entry points print on it (the language monitor when
// the printer's driver names one, else the port monitor) and the monitor's handle.
struct OpenPort {
  std::mutex lock;  // one document at a time on the port
  std::string portName;
  const MonitorTable* table = nullptr;
  MonitorPort handle = nullptr;
  // Becomes true after the monitor has opened the port and false again in closePort(). Whoever
  // waited for the lock must test it, since the port may have been closed in the meantime.
  bool open = false;
};

// The lock guards both maps, and the record has its own so that recording a call never needs the
// maps' lock. printerPort() takes the state lock while it holds a port's lock, so no thread may
// wait for a port's lock while holding the state lock; the two could then block each other.
struct State {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<LoadedMonitor>> monitors;  // by folded name
  std::map<std::string, std::shared_ptr<OpenPort>> ports;          // by folded printer name
  std::mutex recordLock;
  std::vector<SpoolEvent> record;
};

State& state() {
  static State* s = new State;  // a printer may still be shut down by another static at exit
  return *s;
}

// The job this thread is printing, set for the length of a print or a PortDocument call. It points
// at a job owned by that caller, which clears it before the job goes.
thread_local PrintingJob* t_printing = nullptr;
thread_local bool t_insideMonitor = false;

void record(SpoolEvent event) {
  State& s = state();
  std::lock_guard guard(s.recordLock);
  s.record.push_back(std::move(event));
}

// Calls a monitor's entry point and records it; the entry point's answer, with the thread's last
// error left as the monitor set it.
template <class Call>
bool callMonitor(const char* name, uint32_t jobId, Call&& call, uint32_t value = 0, uint32_t* taken = nullptr,
                 std::string_view text = {}) {
  // Cleared first so that an error found afterwards comes from this call; a monitor that fails
  // without setting one leaves 0, which monitorError() turns into kGenFailure.
  setLastError(0);
  t_insideMonitor = true;
  const bool ok = call() != 0;
  t_insideMonitor = false;
  // Read before the event is stored and put back afterwards, because building and storing the
  // record could change the thread's last error.
  const uint32_t error = lastError();
  record({.kind = SpoolEvent::Kind::MonitorCall,
          .name = name,
          .jobId = jobId,
          .value = value,
          .taken = taken != nullptr ? *taken : 0,
          .ok = ok,
          .error = error,
          .text = std::string(text)});
  setLastError(error);
  return ok;
}

// The error a failed monitor call left, never success.
Error monitorError() { return Error{lastError() != 0 ? lastError() : err::kGenFailure}; }

// A missing key and a missing value give the same error, the one the caller chose for its kind of
// item. An empty name is refused up front, as the path would otherwise lead to no item of its own;
// a value that exists but is empty is returned as "".
Result<std::string> registeredValue(const char* key, std::string_view name, const char* value, uint32_t missing) {
  RegKey k;
  if (name.empty() || k.open(HKEY_LOCAL_MACHINE, std::string(key) + "\\" + std::string(name)) != 0)
    return Error{missing};
  std::optional<std::string> text = k.readString(value);
  if (!text)
    return Error{missing};
  return *text;
}

// The monitor of that name, loaded at its first use; under the state lock.
Result<LoadedMonitor*> loadMonitor(std::string_view name) {
  // The caller's state lock stays held through loading and initialization, so two first documents
  // cannot load the same monitor twice. It is not recursive: InitializeMonitorEx must not call
  // back into a function here that takes it.
  State& s = state();
  auto found = s.monitors.find(toLowerAscii(name));
  if (found != s.monitors.end())
    return found->second.get();
  const std::string library = SV_TRY(registeredValue(kMonitorsKey, name, "Driver", kErrorUnknownPrintMonitor));
  auto monitor = std::make_unique<LoadedMonitor>();
  monitor->module = LoadLibrary(library.c_str());
  if (monitor->module == nullptr)
    return Error{err::kModNotFound};
  auto initialize = procAddress<InitializeMonitorExFn>(monitor->module, "InitializeMonitorEx");
  const MonitorString root(std::string(kMonitorsKey) + "\\" + std::string(name));
  // A library without the entry point, or one that refuses to initialize, is released and not
  // remembered, so the next use tries to load it again.
  if (initialize == nullptr || initialize(root.get(), &monitor->table) == 0) {
    FreeLibrary(monitor->module);
    return Error{kErrorInvalidPrintMonitor};
  }
  // Taken before the move empties the unique_ptr. The pointer stays good until spoolerShutdown()
  // clears the map.
  LoadedMonitor* loaded = monitor.get();
  s.monitors.emplace(toLowerAscii(name), std::move(monitor));
  return loaded;
}

// The printer's port, opened at its first document.
Result<std::shared_ptr<OpenPort>> printerPort(const std::string& printerName, uint32_t jobId) {
  RegKey printer;
  if (printer.open(HKEY_LOCAL_MACHINE, printerPath(printerName)) != 0)
    return Error{kErrorInvalidPrinterName};
  const std::string portName = printer.readString("Port").value_or("");
  const std::string driverName = printer.readString("Printer Driver").value_or("");

  State& s = state();
  std::shared_ptr<OpenPort> result;
  {
    std::lock_guard guard(s.lock);
    // The entry is made before the port is opened, and the state lock is released before the wait
    // for the port's lock, so a slow port does not hold up other printers. If opening fails, the
    // closed entry stays and the next job tries again.
    std::shared_ptr<OpenPort>& port = s.ports[toLowerAscii(printerName)];
    if (!port)
      port = std::make_shared<OpenPort>();
    result = port;
  }
  std::lock_guard portGuard(result->lock);
  // An open port is reused without comparing it with the registry values read above, so a changed
  // port or driver takes effect after closePrinterPort(). The port's lock ends with this function;
  // the caller takes it again and must test open once more.
  if (result->open)
    return result;
  LoadedMonitor* portMonitor = nullptr;
  LoadedMonitor* languageMonitor = nullptr;
  {
    std::lock_guard guard(s.lock);
    const std::string portMonitorName = SV_TRY(registeredValue(kPortsKey, portName, "Monitor", kErrorUnknownPort));
    portMonitor = SV_TRY(loadMonitor(portMonitorName));
    // A driver that is not registered or names no monitor is no error here: the port monitor then
    // prints the document itself.
    const std::string languageMonitorName =
        registeredValue(kDriversKey, driverName, "Monitor", kErrorUnknownPrinterDriver).valueOr("");
    if (!languageMonitorName.empty())
      languageMonitor = SV_TRY(loadMonitor(languageMonitorName));
  }

  const MonitorString port16(portName);
  const MonitorString printer16(printerName);
  MonitorPort handle = nullptr;
  bool opened = false;
  // The language monitor receives the port monitor's table and can open the port through it. The
  // handle that comes back is the language monitor's own, so the table stored below must be of the
  // same monitor as the handle.
  if (languageMonitor != nullptr) {
    if (languageMonitor->table.openPortEx == nullptr)
      return Error{kErrorInvalidPrintMonitor};
    opened = callMonitor(
        "OpenPortEx", jobId,
        [&] { return languageMonitor->table.openPortEx(port16.get(), printer16.get(), &handle, &portMonitor->table); },
        0, nullptr, portName);
  } else {
    if (portMonitor->table.openPort == nullptr)
      return Error{kErrorInvalidPrintMonitor};
    opened = callMonitor(
        "OpenPort", jobId, [&] { return portMonitor->table.openPort(port16.get(), &handle); }, 0, nullptr, portName);
  }
  if (!opened)
    return monitorError();
  result->portName = portName;
  result->table = languageMonitor != nullptr ? &languageMonitor->table : &portMonitor->table;
  result->handle = handle;
  result->open = true;
  return result;
}

// Closes a port; under its lock.
void closePort(OpenPort& port) {
  if (!port.open)
    return;
  // ClosePort is optional for a monitor. Job 0 marks a call made outside a document.
  if (port.table->closePort != nullptr)
    (void)callMonitor("ClosePort", 0, [&] { return port.table->closePort(port.handle); });
  port.open = false;
  port.handle = nullptr;
}

// Offers the spool file to the monitor until all is taken, the job is cancelled or a write fails.
Result<void> writeSpoolFile(OpenPort& port, PrintingJob& job, const std::filesystem::path& data) {
  // An empty path stands for the job's own spool file.
  Result<files::File> spool = files::open(data.empty() ? spoolFilePath(job.jobId) : data, files::Access::Read,
                                          files::Share::All, files::Disposition::OpenExisting);
  if (!spool)
    return Error{spool.error()};
  std::vector<uint8_t> piece(kWritePortPiece);
  uint64_t offset = 0;
  for (;;) {
    // Asked before every piece, which also ends the wait on a monitor that keeps taking nothing.
    // Cancellation returns success; printJob() recognizes it from the job's status, and lastStatus
    // keeps the last known one if the job has already gone.
    const std::optional<uint32_t> status = jobStatus(job.printerName, job.jobId);
    if (!status || (*status & kJobStatusDeleting) != 0) {
      if (status)
        job.lastStatus = *status;
      return {};
    }
    // Read by offset, so what the monitor left is offered again: if it takes 600 of 1000 bytes at
    // offset 0, the next read starts at 600. With 0 taken the same piece is read again.
    const size_t length = SV_TRY(spool->readAt(offset, piece));
    if (length == 0)
      return {};
    uint32_t taken = 0;
    const bool ok = callMonitor(
        "WritePort", job.jobId,
        [&] { return port.table->writePort(port.handle, piece.data(), uint32_t(length), &taken); }, uint32_t(length),
        &taken);
    if (!ok)
      return monitorError();
    // A monitor may claim more than it was offered. Without the limit, a claim of 150 for 100
    // bytes would skip 50 bytes of the document that it never saw.
    offset += std::min<uint64_t>(taken, length);
  }
}

// Whether a monitor serves the calls that take a document to its port.
bool servesDocuments(const MonitorTable& table) {
  // OpenPort is checked in printerPort() and ClosePort may be missing, so neither counts here.
  // With a language monitor the table tested is its own, which is why a port monitor that can only
  // open suffices beneath it.
  return table.startDocPort != nullptr && table.writePort != nullptr && table.endDocPort != nullptr;
}

// The monitor's StartDocPort for the job's document on the port (its lock held).
bool startDocPort(OpenPort& port, const std::string& printerName, uint32_t jobId) {
  // A job whose key or document name cannot be read still prints, under an empty name.
  const std::string documentName = [&] {
    RegKey key;
    return key.open(HKEY_LOCAL_MACHINE, printerPath(printerName) + "\\Jobs\\" + std::to_string(jobId)) == 0
               ? key.readString("Document").value_or("")
               : std::string();
  }();
  const MonitorString printer16(printerName);
  const MonitorString document16(documentName);
  const DocInfo1 docInfo{document16.get(), nullptr, nullptr};
  // The 1 is the level that tells the monitor it gets a DocInfo1. The structure and the strings
  // behind it live only until this call returns.
  return callMonitor("StartDocPort", jobId,
                     [&] { return port.table->startDocPort(port.handle, printer16.get(), jobId, 1, &docInfo); });
}

}  // namespace

// The way back from MonitorString. The first conversion measures, terminator included, so a count
// of 1 or less means empty text or a failure and gives "". For u"COM1:" it is 6, and the last
// resize drops the terminator to leave 5 bytes.
std::string monitorText(MonitorText text) {
  if (text == nullptr)
    return {};
  if (!Machine::current().windowsVersion().isNT())
    return static_cast<const char*>(text);
  const auto* wide = static_cast<const char16_t*>(text);
  const int bytes = WideCharToMultiByte(kCpAcp, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1)
    return {};
  std::string out(size_t(bytes), '\0');
  WideCharToMultiByte(kCpAcp, 0, wide, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(size_t(bytes) - 1);
  return out;
}

PrintingJob* printingJob() { return t_printing; }

void noteSpoolerCall(const char* name, uint32_t jobId, uint32_t value, bool ok, std::string_view text) {
  // Both marks belong to the thread, so calls from applications, or from a thread the monitor
  // started itself, are not recorded.
  if (t_printing == nullptr || !t_insideMonitor)
    return;
  record({.kind = SpoolEvent::Kind::SpoolerCall,
          .name = name,
          .jobId = jobId,
          .value = value,
          .taken = 0,
          .ok = ok,
          .error = ok ? 0 : lastError(),
          .text = std::string(text)});
}

// Keeps the printing job's status current for printJob(), which falls back on it when the job can
// no longer be read from the queue.
void noteJobStatus(uint32_t jobId, uint32_t status) {
  if (t_printing != nullptr && t_printing->jobId == jobId)
    t_printing->lastStatus = status;
}

// Runs one job from opening its port to its removal from the queue. Success means the job was
// printed; kErrorPrintCancelled means it was deleted, restarted or lost its printer, and other
// errors leave the job queued in error if it still exists.
Result<void> printJob(const std::string& printerName, uint32_t jobId, const std::filesystem::path& data) {
  PrintingJob job{printerName, jobId, jobStatus(printerName, jobId).value_or(0)};
  t_printing = &job;
  auto done = onScopeExit([] { t_printing = nullptr; });
  // A job that cannot reach its monitor stays queued in error.
  const auto failed = [&](uint32_t error) {
    // The status is read afresh so that flags set during the print survive; a job that has gone is
    // not touched.
    if (std::optional<uint32_t> status = jobStatus(printerName, jobId))
      (void)setJobStatus(printerName, jobId, (*status & ~kJobStatusPrinting) | kJobStatusError);
    return Error{error};
  };
  Result<std::shared_ptr<OpenPort>> opened = printerPort(printerName, jobId);
  if (!opened)
    return failed(opened.error());
  std::shared_ptr<OpenPort> port = std::move(*opened);
  // Held to the end, so StartDocPort, the writes and EndDocPort of one document are never mixed
  // with another's. The shared pointer keeps the port alive even if closePrinterPort() drops it
  // from the map meanwhile.
  std::lock_guard portGuard(port->lock);
  if (!port->open)
    return Error{kErrorPrintCancelled};  // the printer went while this document waited for its port
  const MonitorTable& table = *port->table;
  if (!servesDocuments(table))
    return failed(kErrorInvalidPrintMonitor);

  (void)setJobStatus(printerName, jobId, job.lastStatus | kJobStatusPrinting);
  job.lastStatus |= kJobStatusPrinting;
  if (!startDocPort(*port, printerName, jobId))
    return failed(monitorError().code);
  // The result is kept, not returned at once, because a document that was started must be ended
  // after a failed or cancelled write too. The write's error is already stored, so EndDocPort
  // cannot replace it.
  Result<void> written = writeSpoolFile(*port, job, data);
  (void)callMonitor("EndDocPort", jobId, [&] { return table.endDocPort(port->handle); });

  // Read after EndDocPort, as the monitor may still change the job in that call. Deletion is
  // tested first, then a failed write, then restart: a write that fails on a job being deleted
  // removes the job and does not leave it in error.
  const std::optional<uint32_t> status = jobStatus(printerName, jobId);
  if (status)
    job.lastStatus = *status;
  if ((job.lastStatus & kJobStatusDeleting) != 0) {
    if (status)
      removeJob(printerName, jobId);
    return Error{kErrorPrintCancelled};
  }
  if (!written)
    return failed(written.error());
  // The job stays queued with both flags cleared, so that it can be printed again from the start.
  if (status && (*status & kJobStatusRestart) != 0) {
    (void)setJobStatus(printerName, jobId, *status & ~(kJobStatusRestart | kJobStatusPrinting));
    return Error{kErrorPrintCancelled};
  }
  if (status)
    removeJob(printerName, jobId);
  return {};
}

// Members are destroyed in reverse order, so the lock is released before the reference to the port
// that contains the mutex. As the lock is held for the document's whole life, the thread that
// started the document must also destroy it.
struct PortDocument::Impl {
  std::shared_ptr<OpenPort> port;
  std::unique_lock<std::mutex> portLock;
  PrintingJob job;
};

PortDocument::PortDocument(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

// The PortDocument is built after StartDocPort has succeeded, so its destructor never ends a
// document that was not started. Failures go back to the caller without a change to the job's
// status, unlike in printJob().
Result<std::unique_ptr<PortDocument>> PortDocument::start(const std::string& printerName, uint32_t jobId) {
  auto impl = std::make_unique<Impl>();
  impl->job = {printerName, jobId, jobStatus(printerName, jobId).value_or(0)};
  // Set for this call and again by write() and the destructor, so that between calls the thread
  // does not count as printing. The job lives on the heap with Impl and keeps its address when the
  // pointer is moved.
  t_printing = &impl->job;
  auto done = onScopeExit([] { t_printing = nullptr; });
  impl->port = SV_TRY(printerPort(printerName, jobId));
  impl->portLock = std::unique_lock(impl->port->lock);
  if (!impl->port->open)
    return Error{kErrorPrintCancelled};  // the printer went while this document waited for its port
  if (!servesDocuments(*impl->port->table))
    return Error{kErrorInvalidPrintMonitor};
  if (!startDocPort(*impl->port, printerName, jobId))
    return monitorError();
  return std::unique_ptr<PortDocument>(new PortDocument(std::move(impl)));
}

PortDocument::~PortDocument() {
  // The document ends here, also after a failed write. The port's lock is still held, since the
  // members go after this body.
  t_printing = &m->job;
  OpenPort& port = *m->port;
  (void)callMonitor("EndDocPort", m->job.jobId, [&] { return port.table->endDocPort(port.handle); });
  t_printing = nullptr;
}

Result<void> PortDocument::write(std::span<const uint8_t> data) {
  t_printing = &m->job;
  auto done = onScopeExit([] { t_printing = nullptr; });
  OpenPort& port = *m->port;
  // Empty data calls no monitor and succeeds. The status is looked up when nothing was taken, not
  // before every piece as in writeSpoolFile().
  for (size_t offset = 0; offset < data.size();) {
    const uint32_t length = uint32_t(std::min<size_t>(data.size() - offset, kWritePortPiece));
    uint32_t taken = 0;
    const bool ok = callMonitor(
        "WritePort", m->job.jobId,
        [&] { return port.table->writePort(port.handle, data.data() + offset, length, &taken); }, length, &taken);
    if (!ok)
      return monitorError();
    if (taken == 0) {
      // A monitor that takes nothing is offered the piece again, until the job is cancelled.
      const std::optional<uint32_t> status = jobStatus(m->job.printerName, m->job.jobId);
      if (!status || (*status & kJobStatusDeleting) != 0)
        return Error{kErrorPrintCancelled};
    }
    offset += std::min<uint32_t>(taken, length);
  }
  return {};
}

// The entry leaves the map first, so a later job opens a new port; then the wait for the port's
// lock lets the current document finish. Jobs that had already fetched this port find it closed
// and give up.
void closePrinterPort(std::string_view printerName) {
  std::shared_ptr<OpenPort> port;
  {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.ports.find(toLowerAscii(printerName));
    if (found == s.ports.end())
      return;
    port = found->second;
    s.ports.erase(found);
  }
  std::lock_guard portGuard(port->lock);
  closePort(*port);
}

std::vector<SpoolEvent> spoolRecord() {
  State& s = state();
  std::lock_guard guard(s.recordLock);
  return s.record;
}

void clearSpoolRecord() {
  State& s = state();
  std::lock_guard guard(s.recordLock);
  s.record.clear();
}

namespace {
// The null handle does no harm beneath a language monitor, because the spooler keeps that
// monitor's handle and not this one.
int32_t nullOpenPort(MonitorText, MonitorPort* port) {
  *port = nullptr;
  return 1;
}
int32_t initNullPortMonitor(MonitorText, MonitorTable* table) {
  *table = {};
  // The other entry points stay null, so a printer without a language monitor is refused on this
  // port by servesDocuments().
  table->openPort = nullOpenPort;
  return 1;
}
}  // namespace

void registerNullPortMonitor(std::string_view windowsName) {
  registerTestModule(windowsName, {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&initNullPortMonitor)}});
}

namespace {
int32_t discardOpenPort(MonitorText, MonitorPort* port) {
  // Its address is a handle that is not null; all ports share it, as there is nothing to tell
  // apart.
  static int token;
  *port = &token;
  return 1;
}
int32_t discardStartDocPort(MonitorPort, MonitorText, uint32_t, uint32_t, const DocInfo1*) { return 1; }
// Reporting the full size makes the write loops move on at once, with no piece offered twice.
int32_t discardWritePort(MonitorPort, const uint8_t*, uint32_t size, uint32_t* written) {
  *written = size;
  return 1;
}
// Serves as both EndDocPort and ClosePort.
int32_t discardDonePort(MonitorPort) { return 1; }
int32_t initDiscardingPortMonitor(MonitorText, MonitorTable* table) {
  *table = portMonitorTable(discardOpenPort, discardStartDocPort, discardWritePort, discardDonePort, discardDonePort);
  return 1;
}
}  // namespace

void registerDiscardingPortMonitor(std::string_view windowsName) {
  registerTestModule(windowsName, {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&initDiscardingPortMonitor)}});
}

}  // namespace spool

using namespace spool;

// The order matters: the queues stop first so that no spooler thread prints on, then the ports
// close while their monitors' code is still loaded, and the libraries are freed last.
void spoolerShutdown() {
  guardExportVoid([] {
    stopPrintQueues();
    State& s = state();
    std::map<std::string, std::shared_ptr<OpenPort>> ports;
    {
      std::lock_guard guard(s.lock);
      // Emptying the map under the lock lets the ports close without it, so a document still
      // holding a port's lock can finish.
      ports.swap(s.ports);
    }
    for (auto& [name, port] : ports) {
      std::lock_guard portGuard(port->lock);
      closePort(*port);
    }
    std::lock_guard guard(s.lock);
    for (auto& [name, monitor] : s.monitors)
      FreeLibrary(monitor->module);
    s.monitors.clear();
  });
}

// This registers the library without loading it. A library that is missing or is no monitor shows
// up at the first use, in loadMonitor().
bool AddMonitor(const char* name, const char* driverLibrary) {
  return guardWin32Export(false, [&] {
    if (name == nullptr || driverLibrary == nullptr || !validName(name) || *driverLibrary == '\0')
      return failWith(err::kInvalidParameter);
    return addItem(kMonitorsKey, name, "Driver", driverLibrary, kErrorPrintMonitorAlreadyInstalled);
  });
}

bool AddPort(const char* portName, const char* monitorName) {
  return guardWin32Export(false, [&] {
    if (portName == nullptr || monitorName == nullptr || !validName(portName))
      return failWith(err::kInvalidParameter);
    RegKey key;
    // The monitor must be registered before its ports. A malformed monitor name gives the same
    // error as an unknown one.
    if (!validName(monitorName) || key.open(HKEY_LOCAL_MACHINE, std::string(kMonitorsKey) + "\\" + monitorName) != 0)
      return failWith(kErrorUnknownPrintMonitor);
    return addItem(kPortsKey, portName, "Monitor", monitorName, err::kAlreadyExists);
  });
}

bool EnumPorts(std::vector<PortInfo>* ports) {
  return guardWin32Export(false, [&] {
    return readItems(kPortsKey, ports, [](const std::string& name, RegKey& key) {
      return PortInfo{name, key.readString("Monitor").value_or("")};
    });
  });
}

bool EnumMonitors(std::vector<std::string>* names) {
  return guardWin32Export(false, [&] { return listItems(kMonitorsKey, names); });
}

bool AddPortThroughMonitor(uintptr_t window, const char* monitorName) {
  return guardWin32Export(false, [&] {
    if (monitorName == nullptr || !validName(monitorName))
      return failWith(kErrorUnknownPrintMonitor);
    // Copied out under the state lock and called after its release, as the monitor's dialog may
    // stay open for long and would otherwise block every printer's opening.
    AddPortFn addPort = nullptr;
    {
      State& s = state();
      std::lock_guard guard(s.lock);
      Result<LoadedMonitor*> monitor = loadMonitor(monitorName);
      if (!monitor)
        return failWith(monitor.error());
      addPort = reinterpret_cast<AddPortFn>((*monitor)->table.addPort);
    }
    if (addPort == nullptr)
      return failWith(err::kNotSupported);
    // The monitor registers its port through AddPort, which takes the registry's own locks.
    const MonitorString name(monitorName);
    setLastError(0);
    // The monitor's last error is passed on as it stands; a failure that set none leaves 0.
    return addPort(nullptr, window, name.get()) != 0;
  });
}

bool DeletePort(const char* portName) {
  return guardWin32Export(false, [&] {
    return deleteItem(kPortsKey, portName, kErrorUnknownPort, [&](RegKey& key) {
      const std::string monitorName = key.readString("Monitor").value_or("");
      key.close();
      // A port that a printer still uses is refused before its monitor hears of the deletion.
      if (usedBy(kPrintersKey, "Port", portName))
        return failWith(kErrorBusy);
      DeletePortFn deletePort = nullptr;
      {
        State& s = state();
        std::lock_guard guard(s.lock);
        // A monitor that cannot be loaded does not keep its port from being deleted; it is merely
        // not told.
        if (Result<LoadedMonitor*> monitor = loadMonitor(monitorName))
          deletePort = reinterpret_cast<DeletePortFn>((*monitor)->table.deletePort);
      }
      if (deletePort != nullptr) {
        // The monitor may ask the spooler about its ports, which takes the registry's own locks.
        const MonitorString name(portName);
        if (!callMonitor(
                "DeletePort", 0, [&] { return deletePort(nullptr, 0, name.get()); }, 0, nullptr, portName))
          return failWith(monitorError().code);
      }
      return true;
    });
  });
}

bool AddPrinterDriver(const DriverInfo& info) {
  return guardWin32Export(false, [&] {
    if (!validName(info.name))
      return failWith(err::kInvalidParameter);
    RegKey key;
    // An empty monitor name is valid and means that the port monitor prints alone; a name that is
    // given must already be registered.
    if (!info.monitorName.empty() &&
        (!validName(info.monitorName) ||
         key.open(HKEY_LOCAL_MACHINE, std::string(kMonitorsKey) + "\\" + info.monitorName) != 0))
      return failWith(kErrorUnknownPrintMonitor);
    const std::string path = std::string(kDriversKey) + "\\" + info.name;
    // Tested before the key is created, so that an installed driver keeps its values.
    if (key.open(HKEY_LOCAL_MACHINE, path) == 0)
      return failWith(kErrorPrinterDriverAlreadyInstalled);
    if (LSTATUS s = key.create(HKEY_LOCAL_MACHINE, path))
      return failWith(uint32_t(s));
    if (LSTATUS s = key.writeString("Monitor", info.monitorName))
      return failWith(uint32_t(s));
    setLastError(0);
    return true;
  });
}

}  // namespace plat
