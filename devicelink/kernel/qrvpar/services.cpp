// The service codes of a port request block, and the open and close sequences of a port.
#include <algorithm>
#include <cstring>

#include "qrvpar_internal.h"

namespace qrvpar {

namespace {

// The first entry with its buffer; nullopt when the block has none.
std::optional<Entry> firstEntry(const RequestPtr& r) {
  // The returned Entry holds spans over the request's own image and locked buffer, so its setters
  // and any copy into its buffer write straight into the caller's block. Only the first entry is
  // looked at; further ones are ignored.
  if (r->count == 0)
    return std::nullopt;
  return Entry{r->entries[0], r->buffers[0]};
}

// Sets the status only. The error field keeps its value, which kDialogPoll relies on to return a
// number in a successful request.
void done(const RequestPtr& r) { r->setStatus(pw::status::kDone); }

// The port snapshot of service 8, in this driver's own layout: fields of the port record only,
// never an address of the kernel (the buffers and queues are not part of it).
std::vector<uint8_t> snapshotOf(const Port& p) {
  // Fields are packed in this order with no padding, 49 bytes in all: the trap byte count sits at
  // offset 44 and the job count at 48. Inserting or reordering a field moves everything after it
  // for the reader.
  std::vector<uint8_t> snap;
  plat::ByteWriter w(snap);
  w.le32(p.base);
  w.le16(p.index);
  w.le32(p.present ? 1 : 0);
  w.le32(p.modeMismatch ? 1 : 0);
  w.le32(p.locked ? 1 : 0);
  w.le16(p.modeState);
  w.le16(p.targetMode);
  w.le16(static_cast<uint16_t>(p.phase));
  w.le16(p.forwardExclusions);
  w.le16(p.forwardMode);
  w.le16(p.reverseExclusions);
  w.le16(p.reverseMode);
  w.le16(p.ecpFlags);
  w.le16(p.fifoDepth);
  w.le16(p.portKind);
  w.le16(p.openCount);
  w.le16(p.excludedA);
  w.le16(p.excludedB);
  w.le32(p.count);
  w.u8(p.jobCount);
  return snap;
}

// The result alone can't signal an unknown selector, because 0 is a valid mask; that is why ok is
// separate. The entry matters only for kUnavailableModes.
uint32_t portModeValue(const Port& p, uint16_t selector, const Entry& e, bool* ok) {
  *ok = true;
  switch (selector) {
    case pw::kind::kExcludedModesA:
      return p.excludedA;
    case pw::kind::kExcludedModesB:
      return p.excludedB;
    case pw::kind::kPortOptions:
      return p.portOptions;
    case pw::kind::kPortCapabilities:
      return ppGetPortCapabilities(p);
    case pw::kind::kUnavailableModes:
      return ppStateGetUnavailableModes(p, &e);
    default:
      *ok = false;
      return 0;
  }
}

}  // namespace

void openSequence(Shared& s, Port& p, const RequestPtr& r) {
  // Later opens only raise the count. Their options are not read, so the first opener decides the
  // port's acquisition and kind until the last close.
  if (++p.openCount > 1)
    return done(r);
  const uint16_t options = r->options();
  zeroPort(s, p);
  // With the default settings this is 9216 + 1024 = 10240 bytes, while the threshold below stays
  // at 9216, leaving the reserve above it.
  const uint32_t capacity = s.settings.trapBufferSize + s.settings.trapBufferReserve;
  try {
    p.trap.assign(capacity, 0);
  } catch (const std::bad_alloc&) {
    // Back to zero, so that the next open runs the whole sequence again instead of taking the
    // early return above.
    p.openCount = 0;
    return r->fail(pw::prberr::kNoMemory);
  }
  p.capacity = capacity;
  p.threshold = s.settings.trapBufferSize;
  // Written again after zeroPort, so the count is 1 whatever the reset left in it.
  p.openCount = 1;
  lockPort(s, p, (options & pw::option::kAcquirePort) != 0);
  ppStateOpen(s, p);
  // The mode machine runs only for a caller that holds the privilege it asks for.
  const bool modeMachine = (options & pw::option::kPrivileged) && r->privileged;
  trapConfigInit(p, modeMachine ? kKindModeMachine : kKindPassThrough);
  modeChangeOpen(p);
  done(r);
}

void closeSequence(Shared& s, Port& p) {
  std::lock_guard lock(s.lock);
  failQueue(s, p, pw::prberr::kFlushedByReset);
  // Sampled before flushTrapData, which may change the count; modeChangeClose needs to know
  // whether data was held when the close began.
  const bool trapBuffered = p.count > 0;
  flushTrapData(s, p);
  modeChangeClose(s, p, trapBuffered);
  ppStateClose(s, p);
  unlockPort(s, p);
  zeroPort(s, p);
}

// The outcome goes into the request's header through done or fail. The queued flag is only ever
// set to true, by kTransfer, so the caller must pass it in as false.
void runService(Shared& s, const RequestPtr& r, Port* port, bool& queued) {
  using namespace pw::service;
  const uint8_t svc = r->service();
  Port& p = port ? *port : s.ports[0];  // services that use no port never touch it
  switch (svc) {
    case kOpenPassThrough:
      // Replaces all of the caller's options, so openSequence sees this value and nothing the
      // caller asked for.
      plat::storeLe16(r->head, pw::header::kOptions, pw::option::kPassThroughOpen);
      [[fallthrough]];
    case kOpen:
      if (!p.present)
        return r->fail(pw::prberr::kNoSuchPort);
      return openSequence(s, p, r);

    case kClose:
      // Success is set before the count is checked, so closing a port that isn't open also
      // succeeds. With two opens, the first close only lowers the count to 1 and the second runs
      // closeSequence.
      done(r);
      if (p.openCount > 0 && --p.openCount == 0 && p.modeState != state::kClosed)
        closeSequence(s, p);
      return;

    case kReset:
      if (!ensurePortAvailable(s, p))
        return r->fail(pw::prberr::kTimeout);
      if (privilegedAllowed(p, *r)) {
        failQueue(s, p, pw::prberr::kFlushedByReset);
        ppStateReset(s, p);
        modeChangeReset(p);
      } else {
        // The reset is only noted here, and the request still reports success although the queue
        // and link are untouched.
        p.resetPending = true;
      }
      return done(r);

    case kTransfer: {
      plat::storeLe16(r->head, pw::header::kError, 0);
      plat::storeLe32(r->head, pw::header::kQueueLink, 0);
      if (!ensurePortAvailable(s, p))
        return r->fail(pw::prberr::kTimeout);
      if (r->irp) {
        // A caller that gives up on a block still waiting in the queue gets it back cancelled;
        // one that runs stops at its next link step.
        std::weak_ptr<Request> weak = r;
        Shared* sp = &s;
        Port* pp = &p;
        // The capture is weak because the request owns the Irp and the Irp holds this routine; a
        // strong one would form a cycle that keeps both alive.
        const bool armed = r->irp->setCancelRoutine([weak, sp, pp](plat::kernel::Irp& irp) {
          auto req = weak.lock();
          if (!req)
            return irp.complete(nt::kCancelled);
          // The started flag and the queue must be read and changed under one lock, or the work
          // loop could start the request while it is being removed.
          std::lock_guard lock(sp->lock);
          req->cancelled = true;
          if (!req->started) {
            std::erase(pp->queue, req);
            completeRequest(*sp, req);
          }
        });
        if (!armed) {
          r->cancelled = true;
          return;
        }
      }
      p.queue.push_back(r);
      queued = true;
      return;
    }

    case kLock:
      if (modeChangeRequestAcceptability(p) != Acceptability::Accept)
        return r->fail(pw::prberr::kPortBusy);
      p.locked = true;
      return done(r);
    case kUnlock:
      p.locked = false;
      return done(r);
    case kDiagSetBusy:
      s.diagnosticBusy = true;
      return done(r);
    case kDiagClearBusy:
      s.diagnosticBusy = false;
      return done(r);

    case kDiagInfo: {
      auto e = firstEntry(r);
      if (!e)
        return r->fail(pw::prberr::kBadBuffer);
      const uint16_t selector = e->kind();
      // The high byte must be 1 and the low byte is the port index: 0102h reads port 2, while
      // 0103h fails because kPorts is 3. The port comes from this selector, not from the request's
      // own port.
      if ((selector >> 8) != 1 || (selector & 0xFF) >= kPorts)
        return r->fail(pw::prberr::kBadDiagArgument);
      const auto snap = snapshotOf(s.ports[selector & 0xFF]);
      const size_t n = std::min(snap.size(), e->buffer.size());
      std::copy_n(snap.begin(), n, e->buffer.begin());  // an empty buffer has no address
      e->setDone(static_cast<uint32_t>(n));
      return done(r);
    }

    case kVersion: {
      auto e = firstEntry(r);
      if (!e)
        return r->fail(pw::prberr::kBadBuffer);
      std::string text = s.version;
      text.push_back('\0');
      // The default text takes 63 bytes with its terminator. A shorter buffer gets a cut text
      // without the terminator, so a reader must go by the byte count: a 16-byte buffer yields 16
      // characters.
      const size_t n = std::min({e->buffer.size(), text.size(), size_t{128}});
      std::copy_n(text.begin(), n, e->buffer.begin());
      e->setDone(static_cast<uint32_t>(n));
      return done(r);
    }

    case kDialogPoll:
      // The pending dialog value travels in the error field of a request that succeeds, so a
      // nonzero error here is not a failure.
      r->setError(p.pendingDialog);
      return done(r);
    case kDialogResponse:
      // No operation of this driver registers a dialog routine.
      p.pendingDialog = 0;
      return done(r);

    case kReadTrapData:
      // The trap services return 0 for success, and any other value becomes the request's error.
      if (const uint16_t err = serviceReadTrapData(s, p, r))
        return r->fail(err);
      return done(r);
    case kWriteTrapData:
      if (const uint16_t err = serviceWriteTrapData(s, p, r))
        return r->fail(err);
      return done(r);

    case kStartJob:
      ++p.jobCount;
      return done(r);
    case kEndJob:
      --p.jobCount;
      return done(r);
    case kFlushJob:
      trapBufferDiscard(p);
      requestInvalidateTrapRequest(p);
      return done(r);
    case kAbortJob:
      ppTrapReset(s, p);
      return done(r);
    case kConfigTrap:
      // The count is tested first because buffers[0] must not be touched on a block without
      // entries.
      if (r->count != 1 || r->buffers[0].size() < 50)
        return r->fail(pw::prberr::kBadArgument);
      if (const uint16_t err = serviceConfigTrap(s, p, r))
        return r->fail(err);
      return done(r);

    case kSetPortModeMask:
    case kGetPortModeMask: {
      auto e = firstEntry(r);
      if (!e)
        return r->fail(pw::prberr::kBadBuffer);
      if (e->buffer.size() != 4)
        return r->fail(pw::prberr::kNoBufferOrLength);
      const uint16_t selector = e->kind();
      if (svc == kSetPortModeMask) {
        const uint32_t v = plat::loadLe32(e->buffer, 0);
        switch (selector) {
          case pw::kind::kExcludedModesA:
            // Both exclusion masks keep the low 16 bits, so 00010004h is stored as 0004h; the port
            // options keep all 32.
            p.excludedA = static_cast<uint16_t>(v);
            break;
          case pw::kind::kExcludedModesB:
            p.excludedB = static_cast<uint16_t>(v);
            break;
          case pw::kind::kPortOptions:
            p.portOptions = v;
            break;
          default:
            // Capabilities and unavailable modes can be read but not set, so their selectors end
            // here too.
            return r->fail(pw::prberr::kBadArgument);
        }
        return done(r);
      }
      bool ok = false;
      const uint32_t v = portModeValue(p, selector, *e, &ok);
      // The value is stored before the check, so an unknown selector leaves 0 in the caller's
      // buffer as well as failing.
      plat::storeLe32(e->buffer, 0, v);
      if (!ok)
        return r->fail(pw::prberr::kBadArgument);
      e->setDone(4);
      return done(r);
    }

    default:
      return r->fail(pw::prberr::kNotSupported);
  }
}

}  // namespace qrvpar
