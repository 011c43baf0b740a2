// The IEEE 1284 link: ECP detection, negotiation and termination, compatibility-mode bytes,
// nibble-mode and ECP transfers over the port's registers, one bounded step at a time.
#include <algorithm>
#include <thread>

#include "plat/clock.h"
#include "qrvpar_internal.h"

namespace qrvpar {

namespace {

using parport::reg::kControl;
using parport::reg::kData;
using parport::reg::kEcr;
using parport::reg::kStatus;
constexpr uint32_t kFifo = parport::reg::kEcpFifo;

constexpr uint32_t kHandshakeMs = 55;
constexpr uint32_t kResetPulseMs = 150;
constexpr uint8_t kEcrEmpty = 0x01, kEcrFull = 0x02;
constexpr uint8_t kEcrStandard = 0x14, kEcrBidirectional = 0x34, kEcrEcp = 0x74, kEcrTest = 0xC0, kEcrConfig = 0xE0;

// Results inside the layer.
constexpr int kProgress = 0, kNoProgress = 1, kComplete = 2, kFailure = -1;

uint8_t in(Shared& s, const Port& p, uint32_t off) { return s.kernel.hal().readPortUchar(p.base + off); }
void out(Shared& s, const Port& p, uint32_t off, uint8_t v) { s.kernel.hal().writePortUchar(p.base + off, v); }
// A FIFO's worth of bytes to or from one register.
void outs(Shared& s, const Port& p, uint32_t off, const uint8_t* v, uint32_t n) {
  s.kernel.hal().writePortBufferUchar(p.base + off, v, n);
}
void ins(Shared& s, const Port& p, uint32_t off, uint8_t* v, uint32_t n) {
  s.kernel.hal().readPortBufferUchar(p.base + off, v, n);
}
// Control := (control AND keep) OR set.
void control(Shared& s, const Port& p, uint8_t keep, uint8_t set) {
  out(s, p, kControl, static_cast<uint8_t>((in(s, p, kControl) & keep) | set));
}
bool matches(uint8_t status, uint8_t mask, uint8_t value) { return ((status ^ value) & mask) == 0; }

// WaitForSts: polls the status for at most ms machine milliseconds; reads at least once.
bool waitForSts(Shared& s, const Port& p, uint8_t mask, uint8_t value, uint8_t* last, uint32_t ms = kHandshakeMs) {
  const uint32_t start = nowMs();
  for (;;) {
    *last = in(s, p, kStatus);
    if (matches(*last, mask, value))
      return true;
    if (nowMs() - start >= ms)
      return false;
    std::this_thread::yield();
  }
}

// WaitForStsOrRelinquish: polls while the caller's time slice lasts.
bool waitOrRelinquish(Shared& s, const Port& p, uint8_t mask, uint8_t value, uint8_t* last) {
  for (;;) {
    *last = in(s, p, kStatus);
    if (matches(*last, mask, value))
      return true;
    if (!requestMoreTime(s))
      return false;
    std::this_thread::yield();
  }
}

uint32_t sliceLeftMs(const Shared& s) {
  const uint32_t used = nowMs() - s.startTime;
  return used >= s.currentSlice ? 0 : s.currentSlice - used;
}

int storeTransError(Entry& e, uint16_t error, uint16_t detail) {
  e.setStatus(pw::status::kFailed);
  e.setError(error);
  e.setDetail(detail);
  return kFailure;
}

void forwardIdle(Shared& s, const Port& p) { control(s, p, 0x10, 0x0C); }

void parReset(Shared& s, const Port& p) {
  control(s, p, 0x10, 0x08);  // nInit low
  plat::Clock::instance().sleep(kResetPulseMs);
  control(s, p, 0x1B, 0x04);
}

uint8_t ecrMode(Shared& s, const Port& p) { return in(s, p, kEcr) >> 5; }

void ecpResetPort(Shared& s, const Port& p) {
  out(s, p, kEcr, kEcrBidirectional);
  control(s, p, 0x1F, 0);
  out(s, p, kEcr, kEcrStandard);
}

uint16_t ecpFifoDepth(Shared& s, const Port& p) {
  const uint8_t saved = in(s, p, kEcr);
  auto restore = [&](uint16_t depth) {
    out(s, p, kEcr, saved & 0xFC);
    return depth;
  };
  out(s, p, kEcr, kEcrTest);
  for (uint8_t probe : {uint8_t{0xAA}, uint8_t{0x55}}) {
    out(s, p, kFifo, probe);
    const uint8_t back = in(s, p, kFifo);
    if (back != probe || !(in(s, p, kEcr) & kEcrEmpty))
      return restore(0);
  }
  for (int guard = 0; !(in(s, p, kEcr) & kEcrEmpty) && guard < 1024; ++guard)
    (void)in(s, p, kFifo);  // draining: the bytes are not wanted
  uint8_t next = 0xAA;
  for (int guard = 0; !(in(s, p, kEcr) & kEcrFull) && guard < 1024; ++guard)
    out(s, p, kFifo, next++);
  uint16_t count = 0;
  uint8_t expected = 0xAA;
  for (int guard = 0; !(in(s, p, kEcr) & kEcrEmpty) && guard < 1024; ++guard) {
    count = in(s, p, kFifo) == expected ? count + 1 : 0;
    ++expected;
  }
  return restore(count);
}

void ecpInit(Shared& s, Port& p) {
  p.ecpFlags = 0;
  p.ecpPresent = false;
  p.fifoDepth = 0;
  out(s, p, kEcr, 0x00);
  const uint8_t ecr = in(s, p, kEcr);
  if ((ecr & kEcrEmpty) && !(ecr & kEcrFull)) {
    out(s, p, kEcr, kEcrStandard);
    if (in(s, p, kEcr) == (kEcrStandard | kEcrEmpty)) {
      out(s, p, kEcr, kEcrConfig);
      if ((in(s, p, kFifo) & 0x70) == 0x10) {
        p.ecpPresent = true;
        p.fifoDepth = ecpFifoDepth(s, p);
        if (p.fifoDepth != 0)
          p.ecpFlags = 0x07;
      }
    }
  }
  out(s, p, kEcr, kEcrStandard);
}

// ParTerminate; records the failure in the entry when one is given.
bool parTerminate(Shared& s, const Port& p, Entry* e) {
  uint8_t st = 0;
  control(s, p, 0x15, 0x08);
  if (!waitForSts(s, p, 0xC8, 0x08, &st)) {
    if (e)
      storeTransError(*e, pw::prberr::kHandshake, 23);
    return false;
  }
  control(s, p, 0x1D, 0x02);
  if (!waitForSts(s, p, 0x40, 0x40, &st)) {
    if (e)
      storeTransError(*e, pw::prberr::kHandshake, 27);
    return false;
  }
  control(s, p, 0x1D, 0);
  return true;
}

// ParNegotiateMode.
bool negotiate(Shared& s, Port& p, Entry& e, uint16_t modeWord) {
  if (modeWord == mode::kCompatibility)
    return true;
  p.linkFlags &= ~0x0003;
  uint8_t st = 0;
  out(s, p, kData, static_cast<uint8_t>(modeWord));
  control(s, p, 0x15, 0x02);
  if (!waitForSts(s, p, 0x68, 0x28, &st) || !matches(st, 0x78, 0x38))
    return storeTransError(e, pw::prberr::kHandshake, 2), false;
  control(s, p, 0x1E, 0x01);
  control(s, p, 0x1C, 0);
  if (!waitForSts(s, p, 0x40, 0x40, &st))
    return storeTransError(e, pw::prberr::kHandshake, 6), false;
  const bool select = (st & 0x10) != 0;
  if (!(st & 0x40) || (modeWord != mode::kNibble ? !select : select))
    return storeTransError(e, pw::prberr::kHandshake, 5), false;
  return true;
}

// PPStateCalcNegotiateMode.
uint16_t calcNegotiateMode(Port& p, const Entry& e) {
  const uint16_t exclusions = ppStateGetUnavailableModes(p, &e) | p.failedModes;
  const bool ecp = !(exclusions & mode::kEcp);
  switch (e.kind()) {
    case pw::kind::kWrite:
      if (exclusions == p.forwardExclusions)
        return p.forwardMode;
      p.forwardExclusions = kCacheInvalid;
      return ecp ? mode::kEcp : mode::kCompatibility;
    case pw::kind::kRead:
      if (exclusions == p.reverseExclusions)
        return p.reverseMode;
      p.reverseExclusions = kCacheInvalid;
      return ecp ? mode::kEcp : mode::kNibble;
    case pw::kind::kDeviceId:
      return ecp ? mode::kEcpId : mode::kNibbleId;
    default:
      return mode::kCompatibility;
  }
}

// SetupPortParams.
void setupPortParams(Port& p, Entry& e, uint16_t modeWord) {
  const uint16_t unavailable = ppStateGetUnavailableModes(p, &e);
  switch (e.kind()) {
    case pw::kind::kWrite:
      p.phase = Phase::Forward;
      p.forwardExclusions = unavailable;
      p.forwardMode = modeWord;
      break;
    case pw::kind::kRead:
      p.phase = Phase::Reverse;
      p.reverseExclusions = unavailable;
      p.reverseMode = modeWord;
      break;
    case pw::kind::kDeviceId:
      p.phase = Phase::Reverse;
      modeWord &= ~mode::kNibbleId;
      p.reverseExclusions = kCacheInvalid;
      break;
    default:
      p.phase = Phase::Forward;
      break;
  }
  e.setMode(modeWord);
}

// ParNegotiateFailure: a refused ECP (or device-id ECP) falls back in the same transaction.
bool negotiateFailureAllowsRetry(Port& p, const Entry& e, uint16_t modeWord) {
  if (e.error() != pw::prberr::kHandshake || e.detail() != 5)
    return false;
  switch (e.kind()) {
    case pw::kind::kWrite:
      if (modeWord == mode::kCompatibility)
        return false;
      p.forwardExclusions = kCacheInvalid;
      return true;
    case pw::kind::kRead:
      if (modeWord == mode::kNibble)
        return false;
      p.reverseExclusions = kCacheInvalid;
      return true;
    case pw::kind::kDeviceId:
      return modeWord != mode::kNibbleId;
    default:
      return false;
  }
}

int negotiateAndSetUp(Shared& s, Port& p, Entry& e, uint16_t modeWord) {
  if (negotiate(s, p, e, modeWord)) {
    setupPortParams(p, e, modeWord);
    return kProgress;
  }
  p.phase = Phase::Error;
  if (negotiateFailureAllowsRetry(p, e, modeWord)) {
    p.failedModes |= modeWord;
    p.retry = true;
  }
  return kFailure;
}

int stateIdle(Shared& s, Port& p, Entry& e) {
  if (e.buffer.empty())
    return storeTransError(e, pw::prberr::kNoBufferOrLength, 0);
  return negotiateAndSetUp(s, p, e, calcNegotiateMode(p, e));
}

// ParForwardByte.
int compatibilityForward(Shared& s, Port& p, Entry& e) {
  const uint32_t length = e.length();
  const uint32_t done = e.done();
  const uint32_t budget = std::min<uint64_t>(length - done, 155ull * sliceLeftMs(s));
  uint32_t sent = 0;
  bool stalled = false;
  do {
    const uint32_t chunk = std::min<uint32_t>(310, length - done - sent);
    for (uint32_t i = 0; i < chunk; ++i) {
      out(s, p, kData, e.buffer[done + sent]);
      uint8_t st = 0;
      bool ready = false;
      for (int k = 0; k < 4 && !ready; ++k)
        ready = matches(st = in(s, p, kStatus), 0x90, 0x90);
      if (!ready && !waitOrRelinquish(s, p, 0x90, 0x90, &st)) {
        stalled = true;
        break;
      }
      out(s, p, kControl, 0x0D);
      out(s, p, kControl, 0x0C);
      ++sent;
    }
  } while (!stalled && done + sent < length && (sent < budget || requestMoreTime(s)));
  e.setDone(done + sent);
  if (done + sent >= length)
    return kComplete;
  return sent ? kProgress : kNoProgress;
}

uint8_t nibbleOf(uint8_t status) { return static_cast<uint8_t>(((status >> 3) & 0x07) | ((status & 0x80) ? 0 : 0x08)); }

// ParReverseNibble, fast and slow cycles.
int nibbleReverse(Shared& s, Port& p, Entry& e) {
  uint32_t done = e.done();
  const uint32_t length = e.length();
  uint8_t st = in(s, p, kStatus);
  if ((done == 0 && (st & 0x08) && !(p.linkFlags & 0x0002)) || (p.linkFlags & 0x0001)) {
    control(s, p, 0x1D, 0x02);
    p.linkFlags |= 0x0001;
    if (!waitOrRelinquish(s, p, 0x08, 0x00, &st))
      return kNoProgress;
    control(s, p, 0x1D, 0);
    p.linkFlags &= ~0x0001;
    if (!waitForSts(s, p, 0x60, 0x40, &st))
      return storeTransError(e, pw::prberr::kHandshake, 21);
    p.linkFlags |= 0x0002;
  }
  const uint32_t delay = s.settings.transferDelay;
  bool readAny = false;
  for (;;) {
    if (done >= length)
      return storeTransError(e, pw::prberr::kReverseOverflow, 0);
    control(s, p, 0x1D, 0x02);
    uint8_t first = in(s, p, kStatus);
    if ((first & 0x40) && !waitOrRelinquish(s, p, 0x40, 0x00, &first))
      return readAny ? kProgress : kNoProgress;
    for (uint32_t i = 0; i < delay; ++i)
      first = in(s, p, kStatus);
    control(s, p, 0x1D, 0);
    if (!waitForSts(s, p, 0x40, 0x40, &st))
      return storeTransError(e, pw::prberr::kHandshake, 11);
    control(s, p, 0xFF, 0x02);
    uint8_t second = 0;
    if (!waitForSts(s, p, 0x40, 0x00, &second))
      return storeTransError(e, pw::prberr::kHandshake, 9);
    for (uint32_t i = 0; i < delay; ++i)
      second = in(s, p, kStatus);
    control(s, p, 0x1D, 0);
    if (!waitForSts(s, p, 0x40, 0x40, &st))
      return storeTransError(e, pw::prberr::kHandshake, 11);
    e.buffer[done++] = static_cast<uint8_t>(nibbleOf(first) | (nibbleOf(second) << 4));
    e.setDone(done);
    readAny = true;
    // End of data: AckDataReq and nDataAvail both high on repeated reads.
    if (st & 0x28) {
      st = in(s, p, kStatus);
      if (st & 0x28) {
        st = in(s, p, kStatus);
        if ((st & 0x28) == 0x28)
          return kComplete;
        return storeTransError(e, pw::prberr::kHandshake, 13);
      }
    }
  }
}

// ECPSetup, events 30 and 31.
bool ecpSetup(Shared& s, const Port& p, Entry& e) {
  uint8_t st = 0;
  if (!waitForSts(s, p, 0x40, 0x40, &st))
    return storeTransError(e, pw::prberr::kHandshake, 6), false;
  control(s, p, 0x1D, 0x02);
  if (!waitForSts(s, p, 0x20, 0x20, &st))
    return storeTransError(e, pw::prberr::kHandshake, 31), false;
  control(s, p, 0x1D, 0);
  return true;
}

int ecpForward(Shared& s, Port& p, Entry& e) {
  if (ecrMode(s, p) != 3) {
    if (!ecpSetup(s, p, e))
      return kFailure;
    out(s, p, kEcr, kEcrEcp);
    control(s, p, 0x1F, 0);
  }
  const uint32_t length = e.length();
  uint32_t done = e.done();
  uint32_t written = 0;
  while (done < length) {
    const uint8_t ecr = in(s, p, kEcr);
    uint32_t n = 0;
    if (ecr & kEcrFull)
      n = 0;
    else if (ecr & kEcrEmpty)
      n = std::min<uint32_t>(p.fifoDepth, length - done);
    else
      n = 1;
    outs(s, p, kFifo, e.buffer.data() + done, n);
    done += n;
    written += n;
    if (!requestMoreTime(s)) {
      e.setDone(done);
      return written ? kProgress : kNoProgress;
    }
  }
  e.setDone(done);
  for (;;) {
    if (in(s, p, kEcr) & kEcrEmpty)
      break;
    if (!requestMoreTime(s))
      return written ? kProgress : kNoProgress;
    std::this_thread::yield();
  }
  out(s, p, kEcr, kEcrStandard);
  return kComplete;
}

// CheckStatusReliably: nFault high on `count` consecutive reads.
bool faultHighReliably(Shared& s, const Port& p, uint32_t count) {
  for (uint32_t i = 0; i < std::max<uint32_t>(count, 1); ++i)
    if (!(in(s, p, kStatus) & 0x08))
      return false;
  return true;
}

int ecpReverse(Shared& s, Port& p, Entry& e) {
  uint8_t st = 0;
  if (ecrMode(s, p) != 3) {
    if (!ecpSetup(s, p, e))
      return kFailure;
    out(s, p, kEcr, kEcrBidirectional);
    control(s, p, 0x1F, 0x20);
    out(s, p, kEcr, kEcrEcp);
    control(s, p, 0x19, 0x20);
    if (!waitForSts(s, p, 0x20, 0x00, &st)) {
      ecpResetPort(s, p);
      return storeTransError(e, pw::prberr::kHandshake, 40);
    }
    p.ecpEndTime = 0;
  }
  const uint32_t length = e.length();
  uint32_t done = e.done();
  const uint32_t budget = std::min<uint64_t>(length - done, 250ull * sliceLeftMs(s));
  uint32_t readNow = 0;
  auto recordEnd = [&] { p.ecpEndTime = std::max<uint32_t>(nowMs(), 1); };
  bool end = false;
  while (done < length && !end) {
    const uint8_t ecr = in(s, p, kEcr);
    uint32_t n = 0;
    if (ecr & kEcrEmpty) {
      if (done > 0 && faultHighReliably(s, p, s.settings.ecpTermCount)) {
        recordEnd();
        end = true;
        break;
      }
      if (!requestMoreTime(s)) {
        e.setDone(done);
        return readNow ? kProgress : kNoProgress;
      }
      std::this_thread::yield();
      continue;
    }
    n = (ecr & kEcrFull) ? std::min<uint32_t>(p.fifoDepth, length - done) : 1;
    ins(s, p, kFifo, e.buffer.data() + done, n);
    done += n;
    readNow += n;
    e.setDone(done);
    if (readNow >= budget && !requestMoreTime(s) && done < length)
      return kProgress;
  }
  if (!end && faultHighReliably(s, p, s.settings.ecpTermCount))
    recordEnd();
  e.setDone(done);
  if ((p.portOptions & 1) && p.ecpEndTime) {
    while (nowMs() - p.ecpEndTime < s.settings.ecpRecvIdleTimeout) {
      if (!requestMoreTime(s))
        return kProgress;
      std::this_thread::yield();
    }
    p.ecpEndTime = 0;
  }
  control(s, p, 0x1B, 0x24);
  if (!waitForSts(s, p, 0xE0, 0xE0, &st)) {
    ecpResetPort(s, p);
    return storeTransError(e, pw::prberr::kHandshake, 49);
  }
  control(s, p, 0x19, 0x24);
  ecpResetPort(s, p);
  return kComplete;
}

int stateForward(Shared& s, Port& p, Entry& e) {
  const uint16_t m = e.modeWord();
  if (m == mode::kEcp) {
    const int r = ecpForward(s, p, e);
    if (r == kComplete) {
      e.setStatus(pw::status::kDone);
      p.phase = Phase::XferDone;
    } else if (r == kFailure) {
      p.phase = Phase::Error;
    }
    return r;
  }
  if (m == mode::kCompatibility) {
    const int r = compatibilityForward(s, p, e);
    if (r == kComplete) {
      e.setStatus(pw::status::kDone);
      p.phase = Phase::Idle;
    }
    return r;
  }
  p.phase = Phase::Error;
  return storeTransError(e, pw::prberr::kModeNotAvailable, m);
}

int stateReverse(Shared& s, Port& p, Entry& e) {
  const uint16_t m = e.modeWord();
  int r;
  if (m == mode::kNibble)
    r = nibbleReverse(s, p, e);
  else if (m == mode::kEcp)
    r = ecpReverse(s, p, e);
  else
    return p.phase = Phase::Error, storeTransError(e, pw::prberr::kModeNotAvailable, m);
  if (r == kComplete) {
    if (m == mode::kEcp && e.kind() != pw::kind::kDeviceId) {
      e.setStatus(pw::status::kDone);
      p.phase = Phase::XferDone;
    } else {
      p.phase = Phase::Terminate;
    }
  } else if (r == kFailure) {
    p.phase = Phase::Error;  // the device may still be in the reverse mode: terminate it
  }
  return r;
}

int stateTerminate(Shared& s, Port& p, Entry& e) {
  if (!parTerminate(s, p, &e)) {
    p.phase = Phase::Error;
    return kFailure;
  }
  p.phase = Phase::Idle;
  e.setStatus(pw::status::kDone);
  return kProgress;
}

// PPStateXferDone: ECP is still negotiated from the previous entry.
int stateXferDone(Shared& s, Port& p, Entry& e) {
  if (e.buffer.empty())
    return storeTransError(e, pw::prberr::kNoBufferOrLength, 0);
  const uint16_t m = calcNegotiateMode(p, e);
  if (e.kind() == pw::kind::kDeviceId || m != mode::kEcp) {
    // Another mode (or a device id) needs a new negotiation.
    if (!parTerminate(s, p, nullptr))
      forwardIdle(s, p);
    p.phase = Phase::Idle;
    return negotiateAndSetUp(s, p, e, m);
  }
  setupPortParams(p, e, m);
  return kProgress;
}

}  // namespace

uint8_t readStatus(Shared& s, const Port& p) { return in(s, p, kStatus); }

bool ppStateInit(Shared& s, Port& p) {
  if (!isValidPortAddress(p.base))
    return false;
  ecpInit(s, p);
  p.phase = Phase::Closed;
  return true;
}

void ppStateOpen(Shared& s, Port& p) {
  if (p.phase != Phase::Closed)
    return;
  forwardIdle(s, p);
  p.phase = Phase::Idle;
}

void ppStateClose(Shared& s, Port& p) {
  if (p.phase == Phase::XferDone)
    (void)parTerminate(s, p, nullptr);  // the port closes whatever the device answers
  p.phase = Phase::Closed;
}

void ppStateShutdown(Shared& s, Port& p) {
  if (p.ecpPresent)
    out(s, p, kEcr, kEcrStandard);
}

void ppStateReset(Shared& s, Port& p) {
  if (p.phase == Phase::Closed)
    return;
  parReset(s, p);
  p.phase = Phase::Idle;
}

void ppStateTimeout(Shared& s, Port& p) {
  if (p.ecpFlags)
    out(s, p, kEcr, kEcrStandard);
  (void)parTerminate(s, p, nullptr);  // a silent device fails it; forward idle follows anyway
  forwardIdle(s, p);
  p.phase = Phase::Idle;
}

void ppStateForceToIdle(Shared& s, Port& p) {
  forwardIdle(s, p);
  p.phase = Phase::Idle;
}

void ppStateForceTermination(Shared& s, Port& p) {
  (void)parTerminate(s, p, nullptr);  // as at a time-out
  p.forwardExclusions = p.reverseExclusions = kCacheInvalid;
}

LinkStep ppStatePeriodic(Shared& s, Port& p, Entry& e) {
  p.retry = false;
  int r;
  switch (p.phase) {
    case Phase::Closed:
      storeTransError(e, pw::prberr::kPortNotOpen, 0);
      return LinkStep::Waiting;
    case Phase::Idle:
      r = stateIdle(s, p, e);
      break;
    case Phase::Forward:
      r = stateForward(s, p, e);
      break;
    case Phase::Reverse:
      r = stateReverse(s, p, e);
      break;
    case Phase::Terminate:
      r = stateTerminate(s, p, e);
      break;
    case Phase::XferDone:
      r = stateXferDone(s, p, e);
      break;
    default:
      storeTransError(e, pw::prberr::kUnexpectedState, static_cast<uint16_t>(p.phase));
      p.phase = Phase::Error;
      r = kNoProgress;
      break;
  }
  if (p.phase == Phase::Error) {
    if (!parTerminate(s, p, nullptr))
      forwardIdle(s, p);
    p.phase = Phase::Idle;
    if (p.retry) {
      e.setStatus(pw::status::kPending);
      e.setError(0);
      e.setDetail(0);
    }
  }
  return r == kNoProgress ? LinkStep::Waiting : LinkStep::Progress;
}

uint32_t ppGetPortCapabilities(const Port& p) { return p.ecpFlags ? 1 : 3; }

uint16_t ppStateGetUnavailableModes(const Port& p, const Entry* e) {
  uint16_t m = (p.ecpFlags ? 0 : mode::kEcp) | p.excludedA | p.excludedB;
  if (e)
    m |= e->modeWord();
  return m;
}

}  // namespace qrvpar
