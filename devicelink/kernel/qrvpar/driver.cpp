// qrvpar's driver object: DriverEntry and the dispatch routines, the checks every block passes
// (RequestEnqueue), completion, the work loop that runs the queued transfers inside the callers'
// device-control calls round-robin over the ports, and one transaction from start to end.
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "plat/clock.h"
#include "plat/security.h"
#include "qrvpar_internal.h"

namespace qrvpar {

using plat::kernel::DeviceObject;
using plat::kernel::Irp;
using plat::kernel::Major;

namespace {

bool servicesUsePort(uint8_t service) {
  return service != pw::service::kDiagSetBusy && service != pw::service::kDiagClearBusy &&
         service != pw::service::kVersion;
}

// Whether the caller of a request holds the privilege that option 0004h asks for: the
// administrators (SYSTEM and the Administrator account). Any other caller that sets the bit
// gets the unprivileged behaviour.
bool callerPrivileged(const plat::kernel::Caller& caller) {
  const std::optional<std::string> account =
      caller.pid == 0 || caller.pid == ::getpid() ? plat::currentAccount() : plat::processAccount(caller.pid);
  return plat::isAdministrator(account.value_or(""));
}

Shared& sharedOf(DeviceObject& d) { return *static_cast<QrvparDevice&>(d).shared; }

uint32_t qrvparOpen(DeviceObject& d, Irp&) {
  Shared& s = sharedOf(d);
  std::lock_guard lock(s.lock);
  if (s.openHandles == 0)
    requestInit(s);
  ++s.openHandles;
  return nt::kSuccess;
}

uint32_t qrvparClose(DeviceObject& d, Irp&) {
  Shared& s = sharedOf(d);
  std::lock_guard lock(s.lock);
  if (s.openHandles > 0 && --s.openHandles == 0)
    requestShutdown(s);
  return nt::kSuccess;
}

// Builds the driver's view of a caller's block; nullopt when the block cannot be mapped.
RequestPtr mapRequest(Irp& irp) {
  auto view = pw::RequestView::open(irp.input, irp.inputLength);
  if (!view)
    return nullptr;
  auto r = std::make_shared<Request>();
  r->irp = irp.shared_from_this();
  r->image = irp.input;
  r->head = view->header();
  // A block is never read beyond its input length; entries it claims past it are refused.
  const size_t declared = view->declaredCount();
  r->count = std::min({declared, view->entriesInLength(), kMaxEntries});
  bool bad = declared != r->count;
  for (size_t i = 0; i < r->count; ++i) {
    r->entries.push_back(view->entryBytes(i));
    std::span<uint8_t> buf;
    if (view->buffer(i, &buf) == pw::BufferState::Outside) {
      Entry e{view->entryBytes(i), {}};
      e.setStatus(pw::status::kFailed);
      e.setError(pw::prberr::kBadBuffer);
      r->fail(pw::prberr::kBadBuffer);
      bad = true;
      buf = {};
    }
    r->buffers.push_back(buf);
  }
  r->activity.assign(r->count, 0);
  if (bad && r->error() == 0)
    r->fail(pw::prberr::kBadArgument);
  r->finished = bad;  // a refused block completes without running
  return r;
}

uint32_t qrvparIoControl(DeviceObject& d, Irp& irp) {
  QrvparDevice& dev = static_cast<QrvparDevice&>(d);
  Shared& s = *dev.shared;
  if (irp.code != dev.requestCode)
    return nt::kInvalidDeviceRequest;
  if (s.openHandles == 0)
    return nt::kFileClosed;
  RequestPtr r = mapRequest(irp);
  if (!r)
    return nt::kNoMemory;
  if (r->finished)
    return nt::kSuccess;  // the block carries its refusal
  r->privileged = (r->options() & pw::option::kPrivileged) && callerPrivileged(irp.caller);
  ++s.requestCount;
  requestEnqueue(s, r);
  // Service 3 queued its block: run the work loop in this caller's thread unless the block
  // asked to stay queued.
  if (r->service() == pw::service::kTransfer && !r->finished && !(r->options() & pw::option::kQueueOnly))
    requestPeriodic(s, 2);
  --s.requestCount;
  return nt::kPending;
}

uint32_t qrvparReadWrite(DeviceObject&, Irp& irp) {
  irp.information = 0;
  return nt::kSuccess;
}

}  // namespace

uint32_t nowMs() { return plat::Clock::instance().tickCount(); }

bool requestMoreTime(const Shared& s) { return nowMs() - s.startTime <= s.currentSlice; }

void completeRequest(Shared&, const RequestPtr& r) {
  if (r->finished)
    return;
  r->finished = true;
  plat::storeLe16(r->head, pw::header::kCurrent, static_cast<uint16_t>(r->current));
  if (r->irp)
    r->irp->complete(r->cancelled ? nt::kCancelled : nt::kSuccess);
}

void failQueue(Shared& s, Port& p, uint16_t error) {
  std::lock_guard lock(s.lock);
  while (!p.queue.empty()) {
    RequestPtr r = p.queue.front();
    p.queue.pop_front();
    r->fail(error);
    completeRequest(s, r);
  }
}

void requestEnqueue(Shared& s, const RequestPtr& r) {
  std::lock_guard lock(s.lock);
  const uint8_t flags = r->head[pw::header::kFlags];
  const uint8_t svc = r->service();
  const unsigned index = plat::loadLe16(r->head, pw::header::kPort);
  auto finish = [&](uint16_t error) {
    r->fail(error);
    completeRequest(s, r);
  };
  if (flags & pw::flag::kPortIndexApplies) {
    auto usable = [&] { return index < s.maxPort && s.ports[index].present; };
    if (!usable() && s.maxPort == 0 && svc == pw::service::kOpen)
      requestInit(s);
    if (!usable())
      return finish(pw::prberr::kNoSuchPort);
  }
  if (servicesUsePort(svc) && index >= kPorts)
    return finish(pw::prberr::kNoSuchPort);
  Port* port = index < kPorts ? &s.ports[index] : nullptr;
  if ((flags & pw::flag::kPortMustBeOpen) && port && port->modeState == state::kClosed)
    return finish(pw::prberr::kPortNotOpen);
  // InitializeTransactions: the buffers are mapped; each entry starts afresh.
  for (size_t i = 0; i < r->count; ++i) {
    Entry e{r->entries[i], r->buffers[i]};
    e.setStatus(pw::status::kPending);
    e.setError(0);
    e.setDetail(0);
    e.setDone(0);
  }
  bool queued = false;
  runService(s, r, port, queued);
  if (!queued)
    completeRequest(s, r);
}

RequestPtr buildOwnRequest(const Port& p, std::span<const OwnEntry> entries) {
  auto r = std::make_shared<Request>();
  r->own.assign(pw::prbSize(entries.size()), 0);
  r->image = r->own;
  r->head = r->image.first(pw::kHeaderSize);
  r->head[pw::header::kService] = pw::service::kTransfer;
  r->head[pw::header::kFlags] = pw::flag::kPortIndexApplies | pw::flag::kPortMustBeOpen;
  plat::storeLe16(r->head, pw::header::kPort, p.index);
  plat::storeLe16(r->head, pw::header::kCount, static_cast<uint16_t>(entries.size()));
  r->count = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    auto e = r->image.subspan(pw::kHeaderSize + i * pw::kEntrySize, pw::kEntrySize);
    plat::storeLe16(e, pw::entry::kKind, entries[i].kind);
    plat::storeLe16(e, pw::entry::kMode, entries[i].modeWord);
    plat::storeLe32(e, pw::entry::kLength, static_cast<uint32_t>(entries[i].buffer.size()));
    plat::storeLe16(e, pw::entry::kTimeout, entries[i].timeout);
    r->entries.push_back(e);
    r->buffers.push_back(entries[i].buffer);
  }
  r->activity.assign(r->count, 0);
  return r;
}

// RequestPeriodic. A transfer queued while another caller runs the loop is served by that
// loop: the loop goes on, slice after slice, while a queue holds a request it can run, and
// once more whenever a transfer arrived while it ran (that caller left the work to it, and
// nothing else would pick its request up).
void requestPeriodic(Shared& s, int32_t requestClass) {
  for (;;) {
    {
      std::lock_guard lock(s.lock);
      if (s.vxdInUse != -1) {
        s.loopAsked = true;
        return;
      }
      s.vxdInUse = requestClass;
      s.loopAsked = false;
      s.startTime = nowMs();
    }
    Work did = Work::None;
    do {
      did = requestDoWork(s);
    } while (did == Work::Done && requestMoreTime(s));
    std::lock_guard lock(s.lock);
    s.vxdInUse = -1;
    const bool waiting = std::any_of(s.ports.begin(), s.ports.begin() + s.maxPort,
                                     [](const Port& p) { return p.present && !p.queue.empty(); });
    if (!waiting || (did == Work::None && !s.loopAsked))
      return;
  }
}

Work requestDoWork(Shared& s) {
  std::unique_lock lock(s.lock);
  for (unsigned n = 0; n < s.maxPort; ++n) {
    s.portToService = static_cast<int32_t>((s.portToService + 1) % s.maxPort);
    Port& p = s.ports[s.portToService];
    if (!p.present)
      continue;
    if (s.diagnosticBusy) {
      failQueue(s, p, pw::prberr::kPortBusy);
    } else {
      const Acceptability acceptable = modeChangeRequestAcceptability(p);
      if (acceptable == Acceptability::Busy)
        failQueue(s, p, pw::prberr::kPortBusy);
      else if (acceptable == Acceptability::Flush)
        failQueue(s, p, pw::prberr::kFlushedByModeChange);
    }
    if (!modeChangeIsTrapAllowed(s, p))
      trapBufferDiscard(p);
    const bool queued = !p.queue.empty();
    const NextWork work = modeChangeNextWork(s, p,
                                             {.queued = queued,
                                              .headStarted = queued && p.queue.front()->started,
                                              .trapReady = trapDataReady(s, p),
                                              .trapStarted = p.trapPrb && p.trapPrb->started});
    switch (work) {
      case NextWork::ModeStep:
        return Work::Done;
      case NextWork::ServeRequest: {
        if (p.queue.empty())
          return Work::Done;
        if (p.trapPrb && p.trapPrb->started)
          requestKillTrapTransfer(s, p);
        RequestPtr r = p.queue.front();
        lock.unlock();
        const Work progress = requestTransaction(s, p, r);
        lock.lock();
        if (r->status() != pw::status::kPending || r->cancelled) {
          if (r->status() == pw::status::kDone)
            p.tCmd = nowMs();
          std::erase(p.queue, r);
          completeRequest(s, r);
        }
        return progress;
      }
      case NextWork::SendTrapData:
        return sendTrapData(s, p);
      case NextWork::None:
        break;
    }
  }
  return Work::None;
}

Work requestTransaction(Shared& s, Port& p, const RequestPtr& r) {
  std::unique_lock lock(s.lock);
  if (r->status() != pw::status::kPending || r->finished)
    return Work::None;
  const uint16_t options = r->options() | pw::option::kStarted;
  plat::storeLe16(r->head, pw::header::kOptions, options);
  r->started = true;
  s.currentRequestFlags = options | 0x0002;
  uint16_t slice;
  if (options & pw::option::kSlicePercent)
    slice = static_cast<uint16_t>(plat::loadLe16(r->head, pw::header::kSlicePercent) * 54u / 100u);
  else if (options & pw::option::kForeground)
    slice = s.settings.foregroundMaxMs[0];
  else
    slice = s.settings.backgroundMaxMs[0];
  s.currentSlice = p.sliceLength = slice;
  p.failedModes = 0;
  if (r->count == 0)
    r->setStatus(pw::status::kDone);
  else if (r->activity[r->current] == 0)
    r->activity[r->current] = nowMs();
  // A block without entries is done at once, which counts as work done.
  LinkStep last = r->count == 0 ? LinkStep::Progress : LinkStep::Waiting;
  while (r->status() == pw::status::kPending) {
    if (r->cancelled) {
      // The caller gave up while the device kept it waiting: the link goes back to idle.
      ppStateTimeout(s, p);
      r->fail(pw::prberr::kTimeout);
      break;
    }
    Entry e{r->entries[r->current], r->buffers[r->current]};
    last = ppStatePeriodic(s, p, e);
    const uint32_t now = nowMs();
    if (last == LinkStep::Progress) {
      r->activity[r->current] = now;
    } else {
      const uint32_t limit = e.timeout() ? e.timeout() * 10u : s.settings.transactionTimeout;
      if (now - r->activity[r->current] > limit) {
        e.setError(pw::prberr::kTimeout);
        e.setStatus(pw::status::kFailed);
        ppStateTimeout(s, p);
      }
    }
    if (e.status() == pw::status::kDone) {
      ++r->current;
      plat::storeLe16(r->head, pw::header::kCurrent, static_cast<uint16_t>(r->current));
      if (r->current < r->count)
        r->activity[r->current] = now;
      else
        r->setStatus(pw::status::kDone);
    } else if (e.status() == pw::status::kFailed) {
      r->fail(e.error());
    } else if (last == LinkStep::Waiting) {
      // No progress: let other callers at the driver's lock between the steps.
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
  }
  s.currentRequestFlags = 0;
  return last == LinkStep::Progress ? Work::Done : Work::None;
}

void zeroPort(Shared& s, Port& p) {
  const uint32_t base = p.base;
  const uint16_t index = p.index;
  const bool present = p.present;
  const uint16_t ecpFlags = p.ecpFlags, fifoDepth = p.fifoDepth;
  const bool ecpPresent = p.ecpPresent;
  p.modeMismatch = p.locked = p.discardPending = false;
  p.modeState = state::kClosed;
  p.targetMode = 0;
  p.statusModifiers = 0;
  p.tCmd = p.tPrint = p.tCheck = p.tStep = p.tWrite = 0;
  p.phase = Phase::Closed;
  p.forwardExclusions = p.reverseExclusions = kCacheInvalid;
  p.forwardMode = p.reverseMode = 0;
  p.linkFlags = 0;
  p.excludedA = p.excludedB = p.failedModes = 0;
  p.portOptions = 0;
  p.ecpEndTime = 0;
  p.retry = false;
  p.trap.clear();
  p.capacity = p.threshold = p.head = p.tail = p.count = 0;
  p.modePrb.reset();
  p.trapPrb.reset();
  p.pendingDialog = 0;
  p.portKind = kKindAfterReset;
  p.trapConfig = 0;
  p.storedWords = {};
  p.trapExcludedModes = 0;
  p.jobCount = 0;
  p.trapInputRefused = p.driverSendsTrap = p.keepPrinterMode = p.resetPending = false;
  p.statusOverride = 0;
  p.sliceLength = 0;
  p.openCount = 0;
  p.base = base;
  p.index = index;
  p.present = present;
  p.ecpFlags = ecpFlags;
  p.fifoDepth = fifoDepth;
  p.ecpPresent = ecpPresent;
  s.version = kVersionText;
}

void requestInit(Shared& s) {
  std::lock_guard lock(s.lock);
  s.settings.foregroundMaxMs.fill(48);
  s.settings.backgroundMaxMs.fill(48);
  readConfigurationSettings(s.settings);
  for (unsigned i = 0; i < kPorts; ++i) {
    Port& p = s.ports[i];
    zeroPort(s, p);
    p.present = false;
    p.index = static_cast<uint16_t>(i);
    p.base = getPortAddress(s, i);
  }
  s.portToService = -1;
  if (s.version.size() == sizeof(kVersionText) - 1)
    s.version += "D";
  s.maxPort = 0;
  for (unsigned i = 0; i < kPorts; ++i) {
    if (!ppStateInit(s, s.ports[i]))
      break;
    s.ports[i].present = true;
    ++s.maxPort;
  }
}

void requestShutdown(Shared& s) {
  std::lock_guard lock(s.lock);
  for (unsigned i = 0; i < s.maxPort; ++i) {
    Port& p = s.ports[i];
    if (p.modeState != state::kClosed) {
      p.openCount = 1;
      closeSequence(s, p);
    }
    ppStateShutdown(s, p);
  }
  s.maxPort = 0;
  for (auto& p : s.ports) {
    zeroPort(s, p);
    p.present = false;
  }
}

uint32_t DriverEntry(plat::kernel::Kernel& kernel, plat::kernel::DriverObject& driver) {
  auto shared = std::make_shared<Shared>(kernel);
  driver[Major::Create] = qrvparOpen;
  driver[Major::Close] = qrvparClose;
  driver[Major::Read] = qrvparReadWrite;
  driver[Major::Write] = qrvparReadWrite;
  driver[Major::DeviceControl] = qrvparIoControl;
  if (!kernel.createDevice<QrvparDevice>(driver, kDeviceName, kIoctlPrbRequest, shared) ||
      !kernel.createDevice<QrvparDevice>(driver, kDeviceName9x, kIoctlPrbRequest9x, shared))
    return nt::kObjectNameCollision;
  if (const uint32_t st = kernel.createSymbolicLink(kLinkName, kDeviceName); st != nt::kSuccess)
    return st;
  if (const uint32_t st = kernel.createSymbolicLink(kLinkName9x, kDeviceName9x); st != nt::kSuccess)
    return st;
  ++kernel.hal().parallelCount;
  setupPortInformation(*shared);
  return nt::kSuccess;
}

uint32_t load(plat::kernel::Kernel& kernel) { return kernel.loadDriver(kDriverName, DriverEntry); }

}  // namespace qrvpar
