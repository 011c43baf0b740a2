// The per-port mode machine that keeps the device in command or printer mode, its mode
// commands, and the trap buffer of print data with the trap configuration record (service 18).
#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "plat/clock.h"
#include "qrvpar_internal.h"

namespace qrvpar {

namespace {

// The switch to printer mode: the command-set switch block (EEh, 20 parameter bytes).
constexpr std::array<uint8_t, 30> kSwitchToPrinter = {0xEE, 0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0x00, 0x01, 0, 0, 0,
                                                      0,    0, 0, 0, 0, 0, 0, 0, 0,    0, 0,    0,    0, 0, 0xFF};
constexpr std::array<uint8_t, 13> kSwitchToCommand = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0xFD, 0x37,
                                                      0x1B, 0x28, 0x6F, 0x01, 0x00, 0x01};
constexpr std::array<uint8_t, 10> kGetErrorInfoCmd = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x10, 0};

// Trap configuration record (service 18), little-endian.
namespace tc {
// Byte offsets into the record. The last field is two bytes at 48, so the record takes 50 bytes.
constexpr size_t kConfig = 0, kStatusFlags = 4, kActions = 6, kStored1 = 8, kStored2 = 12, kStored3 = 16,
                 kBuffered = 20, kThreshold = 24, kCapacity = 28, kTWrite = 32, kNow = 36, kExcluded = 40,
                 kJobCount = 42, kTPrint = 44, kStatusWord = 48;
}
// Matches the flags that trapConfigInit sets: 0x8000 does not keep printer mode, 0x1000 is the one
// accepted value of its group, 0x0200 lets the driver send the trap data and 0x0002 refuses input.
// Change both together.
constexpr uint32_t kDefaultTrapConfig = 0x9202;

// Unsigned, so it holds across a wrap of the clock: now 5 and t 0xFFFFFFFB give 10.
uint32_t since(uint32_t now, uint32_t t) { return now - t; }

// The mode commands are built in the port's own block and run by RequestTransaction.
std::span<uint8_t> constBytes(const auto& a) {
  return std::span<uint8_t>(const_cast<uint8_t*>(a.data()), a.size());  // write entries are only read
}

void buildModeQuery(Port& p) {
  // The query asks for the device id, but how the request ends tells the mode, not the id itself;
  // see testModeQueryResult.
  const OwnEntry e[] = {{pw::kind::kDeviceId, p.elicitId}};
  p.modePrb = buildOwnRequest(p, e);
}
void buildToPrinter(Port& p) {
  // Cleared first, so that bytes of an earlier reply cannot pass for the new one in droplineOk.
  p.dropReply = {};
  const OwnEntry e[] = {{pw::kind::kWrite, constBytes(kSwitchToPrinter)}, {pw::kind::kRead, p.dropReply}};
  p.modePrb = buildOwnRequest(p, e);
}
void buildToCommand(Shared& s, Port& p) {
  // The entry carries a time-out of a tenth of requestCmdTimeout, capped at 0xFFFF to fit its 16
  // bits: a setting of 5000 gives 500.
  const OwnEntry e[] = {{pw::kind::kWrite, constBytes(kSwitchToCommand), p.trapExcludedModes,
                         static_cast<uint16_t>(std::min<uint32_t>(s.settings.requestCmdTimeout / 10, 0xFFFF))}};
  p.modePrb = buildOwnRequest(p, e);
}
void buildErrorInfo(Port& p) {
  p.errorInfo = {};
  const OwnEntry e[] = {{pw::kind::kWrite, constBytes(kGetErrorInfoCmd)}, {pw::kind::kRead, p.errorInfo}};
  p.modePrb = buildOwnRequest(p, e);
}

// Runs the port's mode command; true once it has ended.
bool runModeCommand(Shared& s, Port& p) {
  // No command counts as ended. Otherwise each call drives the block a little further, so the run
  // states call this until it returns true.
  if (!p.modePrb)
    return true;
  (void)requestTransaction(s, p, p.modePrb);  // the command's end is read from its status
  return p.modePrb->status() != pw::status::kPending;
}

Entry entryOf(const RequestPtr& r, size_t i) { return Entry{r->entries[i], r->buffers[i]}; }

uint16_t testModeQueryResult(Shared& s, const Port& p) {
  if (s.settings.forceNexa)
    return state::kCommand;
  const RequestPtr& r = p.modePrb;
  if (r && r->status() == pw::status::kFailed && r->error() == pw::prberr::kHandshake) {
    // Detail 5 means that the device answered the negotiation but refused the mode, which still
    // shows command mode. Detail 2 means that it did not answer, which is taken as printer mode.
    // Other outcomes count as command mode.
    const uint16_t detail = entryOf(r, 0).detail();
    if (detail == 5)
      return state::kCommand;
    if (detail == 2)
      return state::kPrinter;
  }
  if (r)
    r->setStatus(pw::status::kDone);
  return state::kCommand;
}

bool droplineOk(const Port& p) {
  const RequestPtr& r = p.modePrb;
  // The switch is accepted when exactly two reply bytes came and both are 06h.
  return r && r->status() == pw::status::kDone && entryOf(r, 1).done() == 2 && p.dropReply[0] == 0x06 &&
         p.dropReply[1] == 0x06;
}

bool processErrorInfo(Port& p) {
  const RequestPtr& r = p.modePrb;
  // The reply is two 06h bytes and 16 sense bytes, 18 in all; anything else returns false and
  // sends the mode machine to the unknown state.
  if (!r || r->status() != pw::status::kDone || entryOf(r, 1).done() != 18 || p.errorInfo[0] != 0x06 ||
      p.errorInfo[1] != 0x06)
    return false;
  const uint8_t* sense = p.errorInfo.data() + 2;
  // This one sense combination sets the modifier that statusWord reports as 0x1C00. Other sense
  // data is accepted without a trace.
  if ((sense[2] & 0x0F) == 3 && sense[12] == 0x3A && sense[13] == 0x00)
    p.statusModifiers |= 0x0001;
  return true;
}

void applicationReset(Shared& s, Port& p) {
  if (p.portKind != kKindModeMachine) {
    ppStateReset(s, p);
    return;
  }
  if (p.modeState == state::kPrinter || p.modeState == state::kPrinterStalled || p.modeState == state::kPassThrough) {
    // Target 0 matters: with kCommand as the target, the reset state would go to unknown without
    // resetting the port. In the other states the request has no effect.
    p.targetMode = 0;
    p.modeState = state::kReset;
  }
}

void consumeTrap(Port& p, uint32_t n) {
  n = std::min(n, p.count);
  // The tail wraps with the ring: capacity 100, tail 90 and 20 bytes consumed give tail 10. A port
  // without a buffer has capacity 0 and must not reach the modulo.
  p.tail = p.capacity ? (p.tail + n) % p.capacity : 0;
  p.count -= n;
}

// The trap configuration groups.
void applyConfig(Shared& s, Port& p, uint32_t requested) {
  // Each group of bits is changed only when the request names it, so a zero word changes nothing.
  // Here bit 2 wins over bit 1, and 4 alone clears the group's bits but leaves the input flag as
  // it was.
  if (uint32_t input = requested & 0x0007) {
    if (input & 0x0002)
      p.trapInputRefused = true;
    else if (input & 0x0001)
      p.trapInputRefused = false;
    p.trapConfig = (p.trapConfig & ~0x0007u) | (input == 0x0004 ? 0 : (p.trapInputRefused ? 0x0002 : 0x0001));
  }
  if (uint32_t handling = requested & 0x0300) {
    // Both bits together mean toggle: 0x0200 in force becomes 0x0100, and the reverse.
    if (handling == 0x0300)
      handling = (p.trapConfig & 0x0200) ? 0x0100 : 0x0200;
    p.driverSendsTrap = handling == 0x0200;
    // The driver must stop its own transfer before the callers may read the buffer through
    // serviceReadTrapData.
    if (!p.driverSendsTrap)
      requestKillTrapTransfer(s, p);
    p.trapConfig = (p.trapConfig & ~0x0300u) | handling;
  }
  if (requested & 0x3800) {
    if (requested & 0x1000)
      p.trapConfig = (p.trapConfig & ~0x3800u) | 0x1000;
  }
  if (uint32_t behaviour = requested & 0xC000) {
    // Toggles in the same way; 0x4000 keeps the device in printer mode while jobs are open.
    if (behaviour == 0xC000)
      behaviour = (p.trapConfig & 0x4000) ? 0x8000 : 0x4000;
    p.keepPrinterMode = behaviour == 0x4000;
    p.trapConfig = (p.trapConfig & ~0xC000u) | behaviour;
  }
}

uint16_t statusWord(Shared& s, Port& p, bool privileged) {
  // An unprivileged caller on a pass-through port gets the word that a privileged one stored, not
  // the state of the device.
  if (!privileged && p.portKind == kKindPassThrough)
    return p.statusOverride;
  uint16_t w = 0;
  const bool printerStates =
      p.modeState == state::kPrinter || p.modeState == state::kPrinterStalled || p.modeState == state::kPassThrough;
  const uint8_t st = readStatus(s, p);
  // While trap data is being discarded the device's conditions are held back. Otherwise paper-out,
  // or the sense modifier, gives 0x1C00, and nFault or Select low gives 0x0800, one of the same
  // bits.
  if (!p.discardPending) {
    if ((printerStates && (st & 0x20)) || (p.statusModifiers & 0x0001))
      w |= 0x1C00;
    if (printerStates && (!(st & 0x08) || !(st & 0x10)))
      w |= 0x0800;
  }
  // A full buffer is reported only when no device condition is, so the cause hides its effect.
  if (!(w & 0x1C00) && p.count >= p.capacity && p.capacity)
    w |= 0x0100;
  return w;
}

}  // namespace

bool privilegedAllowed(const Port& p, const Request& r) { return p.portKind == kKindModeMachine || r.privileged; }

Acceptability modeChangeRequestAcceptability(const Port& p) {
  // A mismatch decides before the state does: waiting would not help a request while the device is
  // in the wrong mode.
  if (p.modeMismatch)
    return Acceptability::Flush;
  switch (p.modeState) {
    case state::kInitial:
    case state::kBuildCheck:
    case state::kRunCheck:
    case state::kCommand:
    case state::kPassThrough:
      return Acceptability::Accept;
    default:
      return Acceptability::Busy;
  }
}

bool modeChangeIsTrapAllowed(Shared& s, Port& p) {
  if (p.discardPending) {
    const uint32_t now = nowMs();
    // Discarding ends once both the last write and the last print lie dlDiscardTimeout back, so
    // the rest of a broken job is not taken for a new one.
    if (since(now, p.tWrite) < s.settings.dlDiscardTimeout || since(now, p.tPrint) < s.settings.dlDiscardTimeout)
      return false;
    p.discardPending = false;
  }
  return !p.modeMismatch;
}

void modeChangeOpen(Port& p) {
  p.modeState = (p.portKind == kKindModeMachine) ? state::kInitial : state::kPassThrough;
  p.targetMode = 0;
}

void modeChangeReset(Port& p) {
  modeChangeOpen(p);
  p.modeMismatch = false;
}

void trapConfigInit(Port& p, uint16_t portKind) {
  p.portKind = portKind;
  p.trapConfig = kDefaultTrapConfig;
  p.trapInputRefused = true;
  p.driverSendsTrap = true;
  p.keepPrinterMode = false;
  p.trapExcludedModes = 0;
}

bool trapDataReady(const Shared& s, const Port& p) { return p.driverSendsTrap && !s.diagnosticBusy && p.count > 0; }

NextWork modeChangeNextWork(Shared& s, Port& p, const PortWork& w) {
  const auto [queued, headStarted, trapReady, trapStarted] = w;
  // Takes one step per call and does no transfers for the callers itself: ServeRequest and
  // SendTrapData tell the caller what to run, ModeStep asks for another call, and None means that
  // there is nothing to do yet.
  const uint32_t now = nowMs();
  const Settings& cfg = s.settings;
  switch (p.modeState) {
    case state::kClosed:
      return NextWork::None;
    case state::kInitial:
      p.targetMode = 0;
      p.modeState = state::kBuildCheck;
      return NextWork::ModeStep;
    case state::kUnknown:
      if (since(now, p.tCheck) >= cfg.modeCheckTimeout) {
        p.modeState = state::kBuildCheck;
        return NextWork::ModeStep;
      }
      return NextWork::None;
    case state::kBuildCheck:
      if (cfg.forceNexa) {
        p.modeState = state::kCommand;
        p.tCheck = now;
      } else {
        buildModeQuery(p);
        p.modeState = state::kRunCheck;
      }
      return NextWork::ModeStep;
    case state::kRunCheck:
      if (runModeCommand(s, p)) {
        p.modeState = testModeQueryResult(s, p);
        p.tCheck = nowMs();
        // The block is released after its result was read; the test above looks into it.
        p.modePrb.reset();
      }
      return NextWork::ModeStep;
    case state::kCommand:
      if (p.targetMode == 0 || p.targetMode == state::kCommand)
        p.modeMismatch = false;
      else
        p.discardPending = true;
      p.targetMode = state::kCommand;
      if (queued) {
        // A request under way is not interrupted by a mode check. One not yet started waits for a
        // check if neither a command nor a check is recent.
        if (headStarted)
          return NextWork::ServeRequest;
        if (since(now, p.tCmd) >= cfg.modeCheckTimeout && since(now, p.tCheck) >= cfg.modeCheckTimeout) {
          p.modeState = state::kBuildCheck;
          return NextWork::ModeStep;
        }
        return NextWork::ServeRequest;
      }
      // The idle time since the last command lets a series of commands finish before the device is
      // switched away; a locked port stays in command mode.
      if (trapReady && !p.locked && since(now, p.tCmd) >= cfg.requestIdleTimeout) {
        p.modeState = state::kBuildToPrinter;
        return NextWork::ModeStep;
      }
      return NextWork::None;
    case state::kPrinter:
    case state::kPrinterStalled:
      p.statusModifiers = 0;
      if (p.targetMode != 0 && p.targetMode != state::kPrinter)
        p.modeMismatch = true;
      if (p.modeMismatch) {
        if (since(now, p.tCheck) >= cfg.modeCheckTimeout)
          p.modeState = state::kBuildCheck;
        return NextWork::None;
      }
      if (trapReady) {
        // While data was printed recently, sending goes on. After that the port gets one more try
        // as stalled, and then waits until the recheck time-out ends the transfer and asks the
        // device for its mode.
        if (since(now, p.tPrint) < cfg.modeCheckTimeout)
          return NextWork::SendTrapData;
        if (since(now, p.tCheck) >= cfg.dlRecheckTimeout) {
          ppStateTimeout(s, p);
          p.modeState = state::kBuildCheck;
          return NextWork::ModeStep;
        }
        if (p.modeState == state::kPrinter) {
          p.modeState = state::kPrinterStalled;
          return NextWork::SendTrapData;
        }
        return NextWork::None;
      }
      if (p.keepPrinterMode && p.jobCount != 0)
        return NextWork::None;
      // Both the writer and the printer must have been quiet, or a slow job would be cut in two by
      // the switch back.
      if (since(now, p.tWrite) >= cfg.dlIdleTimeout && since(now, p.tPrint) >= cfg.dlIdleTimeout) {
        p.targetMode = 0;
        p.modeState = state::kBuildToCommand;
        return NextWork::ModeStep;
      }
      return NextWork::None;
    case state::kBuildToCommand:
      buildToCommand(s, p);
      p.modeState = state::kRunToCommand;
      return NextWork::ModeStep;
    case state::kRunToCommand:
      if (runModeCommand(s, p)) {
        if (p.modePrb->status() == pw::status::kDone) {
          p.modeState = state::kWaitCheck;
          // Starts the polling window: the device is queried at intervals until it answers in
          // command mode or requestPollTimeout runs out.
          p.tStep = nowMs();
        } else {
          p.modeState = state::kReset;
        }
        p.modePrb.reset();
      }
      return NextWork::ModeStep;
    case state::kWaitCheck:
      if (since(now, p.tCheck) >= cfg.requestPollInterval) {
        buildModeQuery(p);
        p.modeState = state::kRunPollCheck;
        return NextWork::ModeStep;
      }
      return NextWork::None;
    case state::kRunPollCheck:
      if (runModeCommand(s, p)) {
        p.tCheck = nowMs();
        const uint16_t result = testModeQueryResult(s, p);
        p.modePrb.reset();
        if (result == state::kCommand) {
          p.modeState = state::kCommand;
          // Command mode is confirmed by a query, not assumed from the switch having been sent.
          p.tStep = p.tCheck;
        } else {
          p.modeState = since(p.tCheck, p.tStep) < cfg.requestPollTimeout ? state::kWaitCheck : state::kReset;
        }
      }
      return NextWork::ModeStep;
    case state::kReset:
      // The first visit resets the port and sets the target; a second with that target means that
      // the reset did not help, so the machine goes to unknown instead of resetting for ever.
      if (p.targetMode == state::kCommand) {
        p.modeState = state::kUnknown;
      } else {
        ppStateReset(s, p);
        p.modeState = state::kResetWait;
        p.tStep = nowMs();
        p.targetMode = state::kCommand;
      }
      return NextWork::ModeStep;
    case state::kResetWait:
      if (since(now, p.tStep) >= cfg.resetDelay) {
        p.modeState = state::kBuildToCommand;
        return NextWork::ModeStep;
      }
      return NextWork::None;
    case state::kBuildToPrinter:
      buildToPrinter(p);
      p.modeState = state::kRunToPrinter;
      return NextWork::ModeStep;
    case state::kRunToPrinter:
      if (runModeCommand(s, p)) {
        // Three outcomes: a failed transfer leaves the mode unknown, an accepted reply goes on to
        // printer mode, and a refusal asks the device for its error data.
        if (p.modePrb->status() != pw::status::kDone) {
          p.modeState = state::kUnknown;
        } else if (droplineOk(p)) {
          p.modeState = state::kPrinterDelay;
          p.targetMode = state::kPrinter;
          p.tStep = nowMs();
        } else {
          p.tCmd = nowMs();
          p.modeState = state::kBuildErrorInfo;
        }
        p.modePrb.reset();
      }
      return NextWork::ModeStep;
    case state::kPrinterDelay:
      if (since(now, p.tStep) >= cfg.dlModeChangeDelay) {
        p.modeState = state::kPrinter;
        // Counts the switch as printing, so that the printer state sends at once instead of
        // finding an old print time and treating the port as stalled.
        p.tPrint = now;
        return NextWork::ModeStep;
      }
      return NextWork::None;
    case state::kBuildErrorInfo:
      buildErrorInfo(p);
      p.modeState = state::kRunErrorInfo;
      return NextWork::ModeStep;
    case state::kRunErrorInfo:
      if (runModeCommand(s, p)) {
        if (p.modePrb->status() != pw::status::kDone) {
          p.modeState = state::kUnknown;
        } else {
          p.tCmd = nowMs();
          p.modeState = processErrorInfo(p) ? state::kCommand : state::kUnknown;
        }
        p.modePrb.reset();
      }
      return NextWork::ModeStep;
    case state::kPassThrough:
      // Pass-through ports have no mode to manage; requests go before trap data.
      if (headStarted || queued)
        return NextWork::ServeRequest;
      if (trapStarted || trapReady)
        return NextWork::SendTrapData;
      return NextWork::None;
    default:
      p.modeState = state::kUnknown;
      return NextWork::None;
  }
}

void modeChangeClose(Shared& s, Port& p, bool trapBuffered) {
  const plat::Deadline until(s.settings.closeTimeout);
  while (!until.expired()) {
    // Steers by pretending: with no trap data a queued request pulls the device to command mode,
    // and with trap data the ready flag pulls it to printer mode. It stops when the machine would
    // run that work, or when it cannot get there.
    const NextWork a = modeChangeNextWork(s, p, {.queued = !trapBuffered, .trapReady = trapBuffered});
    if ((!trapBuffered && a == NextWork::ServeRequest) || (trapBuffered && a == NextWork::SendTrapData) ||
        p.modeState == state::kUnknown || p.modeMismatch)
      break;
    if (a == NextWork::None)
      std::this_thread::yield();
  }
  p.modeState = state::kClosed;
  p.targetMode = 0;
}

Work sendTrapData(Shared& s, Port& p) {
  if (!p.trapPrb) {
    if (p.count == 0)
      return Work::None;
    // A block covers one contiguous piece of the ring. With capacity 100, tail 90 and head 10, the
    // first block takes 90 to 99 and the next 0 to 9. Equal head and tail mean a full ring here,
    // as count is not 0.
    const uint32_t length = p.head > p.tail ? p.head - p.tail : p.capacity - p.tail;
    // The block points into the ring itself, so its bytes stay counted until the transfer ends and
    // writers cannot overwrite them.
    const OwnEntry e[] = {{pw::kind::kWrite, std::span<uint8_t>(p.trap).subspan(p.tail, length), p.trapExcludedModes}};
    p.trapPrb = buildOwnRequest(p, e);
  }
  RequestPtr r = p.trapPrb;
  const Work progress = requestTransaction(s, p, r);
  if (r->status() != pw::status::kPending) {
    if (r->status() == pw::status::kDone)
      p.tPrint = nowMs();
    // The bytes that the device took are removed even when the block failed, so they are not sent
    // twice; the print time moves on success only.
    consumeTrap(p, entryOf(r, 0).done());
    p.trapPrb.reset();
  }
  return progress;
}

void trapBufferDiscard(Port& p) {
  p.statusModifiers &= ~0x0001;
  // A block built earlier would still point at the old bytes, so ppTrapReset and flushTrapData
  // drop it right after this.
  p.head = p.tail = p.count = 0;
}

void requestKillTrapTransfer(Shared& s, Port& p) {
  if (p.trapPrb && p.trapPrb->started) {
    ppStateForceToIdle(s, p);
    // Counts what the device already took before the block goes, so that the data left in the
    // buffer starts at the first unsent byte.
    consumeTrap(p, entryOf(p.trapPrb, 0).done());
  }
  p.trapPrb.reset();
}

void requestInvalidateTrapRequest(Port& p) { p.trapPrb.reset(); }

uint16_t serviceWriteTrapData(Shared&, Port& p, const RequestPtr& r) {
  if (p.trapInputRefused)
    return pw::prberr::kTrapBusy;
  if (r->count == 0)
    return pw::prberr::kBadBuffer;
  Entry e = entryOf(r, 0);
  // Takes what fits and reports it in the entry: with capacity 1000 and 900 bytes held, a write of
  // 300 stores 100. The caller must send the rest again.
  const uint32_t n = std::min(e.length(), p.capacity - p.count);
  for (uint32_t i = 0; i < n; ++i) {
    p.trap[p.head] = e.buffer[i];
    p.head = (p.head + 1) % p.capacity;
  }
  p.count += n;
  e.setDone(n);
  p.tWrite = nowMs();
  return 0;
}

uint16_t serviceReadTrapData(Shared&, Port& p, const RequestPtr& r) {
  // Only one side may consume the buffer, so callers can read it just when the driver does not
  // send it.
  if (p.driverSendsTrap)
    return pw::prberr::kTrapBusy;
  if (r->count == 0)
    return pw::prberr::kBadBuffer;
  Entry e = entryOf(r, 0);
  const uint32_t n = std::min(e.length(), p.count);
  for (uint32_t i = 0; i < n; ++i) {
    e.buffer[i] = p.trap[p.tail];
    p.tail = (p.tail + 1) % p.capacity;
  }
  p.count -= n;
  e.setDone(n);
  return 0;
}

uint16_t serviceConfigTrap(Shared& s, Port& p, const RequestPtr& r) {
  // Needs a first buffer that holds the whole record. The record is both input and output: the
  // changes are applied first, then the resulting state is written over it, so a toggle comes back
  // resolved.
  std::span<uint8_t> rec = r->buffers[0];
  const uint8_t actions = rec[tc::kActions];
  // On other than privileged calls, the configuration can be changed only while no job is open,
  // and not on a pass-through port.
  if (privilegedAllowed(p, *r) || (p.portKind != kKindPassThrough && p.jobCount == 0))
    applyConfig(s, p, plat::loadLe32(rec, tc::kConfig));
  if (actions & 0x02)
    p.trapExcludedModes = plat::loadLe16(rec, tc::kExcluded);
  if (actions & 0x04)
    p.resetPending = false;
  if ((actions & 0x08) && privilegedAllowed(p, *r))
    p.statusOverride = plat::loadLe16(rec, tc::kStatusWord);
  // Zero leaves the stored word as it is, so a caller can read both back without changing them.
  for (size_t i = 0; i < 2; ++i)
    if (const uint32_t w = plat::loadLe32(rec, tc::kStored1 + 4 * i))
      p.storedWords[i] = w;
  // TrapConfigCurrent.
  plat::storeLe32(rec, tc::kConfig, p.trapConfig);
  plat::storeLe16(rec, tc::kStatusFlags, p.resetPending ? 0x0004 : 0);
  plat::storeLe32(rec, tc::kStored1, p.storedWords[0]);
  plat::storeLe32(rec, tc::kStored2, p.storedWords[1]);
  plat::storeLe32(rec, tc::kStored3, 0);
  plat::storeLe32(rec, tc::kBuffered, p.count);
  plat::storeLe32(rec, tc::kThreshold, p.threshold);
  plat::storeLe32(rec, tc::kCapacity, p.capacity);
  plat::storeLe32(rec, tc::kTWrite, p.tWrite);
  plat::storeLe32(rec, tc::kNow, nowMs());
  plat::storeLe16(rec, tc::kExcluded, p.trapExcludedModes);
  plat::storeLe16(rec, tc::kJobCount, p.jobCount);
  plat::storeLe32(rec, tc::kTPrint, p.tPrint);
  plat::storeLe16(rec, tc::kStatusWord, statusWord(s, p, privilegedAllowed(p, *r)));
  return 0;
}

void ppTrapReset(Shared& s, Port& p) {
  std::lock_guard lock(s.lock);
  // The buffer is emptied and its block dropped before the port is touched, so the steps below
  // find no transfer to account for.
  trapBufferDiscard(p);
  requestInvalidateTrapRequest(p);
  if (p.portKind == kKindModeMachine) {
    applicationReset(s, p);
    p.resetPending = false;
  } else {
    // Stops the driver from sending. The pending reset shows as 0x0004 in the record's status
    // flags until a caller clears it with action 0x04.
    applyConfig(s, p, 0x0100);
    p.resetPending = true;
  }
  p.pendingDialog = 0;
}

void flushTrapData(Shared& s, Port& p) {
  const plat::Deadline until(s.settings.flushTimeout);
  // Runs the driver's own work loop until the buffer is empty, sending is not possible, nothing
  // moves or the time is up. What is left then is thrown away.
  while (p.count > 0 && trapDataReady(s, p) && !until.expired())
    if (requestDoWork(s) == Work::None)
      break;
  trapBufferDiscard(p);
  requestInvalidateTrapRequest(p);
}

}  // namespace qrvpar
