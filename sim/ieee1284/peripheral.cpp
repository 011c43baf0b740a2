// The peripheral side of the IEEE 1284 link: negotiation (events 0 to 6), compatibility-mode
// bytes, nibble-mode reverse cycles, ECP set-up, direction changes and data cycles, termination
// (events 22 to 28) and the reset line, over the simulated device's byte stream.
#include <algorithm>
#include <array>

#include "sim/ieee1284.h"

namespace sim::ieee1284 {

namespace {

namespace s = status_line;
namespace c = control_line;

// The sequence in print data that returns the device to command mode.
constexpr std::array<uint8_t, 13> kSwitchToCommand = {0x1B, 0x5B, 0x4B, 0x02, 0x00, 0xFD, 0x37,
                                                      0x1B, 0x28, 0x6F, 0x01, 0x00, 0x01};
constexpr uint8_t kSwitchCommandSet = 0xEE;

// Nothing drives the status lines: they float high, Busy included.
constexpr uint8_t kNoPeripheral = s::kAck | s::kPError | s::kSelect | s::kFault;

bool rose(uint8_t before, uint8_t after, uint8_t bit) { return !(before & bit) && (after & bit); }
bool fell(uint8_t before, uint8_t after, uint8_t bit) { return (before & bit) && !(after & bit); }

// The reset line is nInit low while the host is not in an IEEE 1284 mode (nSelectIn low).
bool resetAsserted(uint8_t control) { return !(control & c::kInitHigh) && (control & c::kSelectInLow); }

}  // namespace

Peripheral::Peripheral(std::shared_ptr<Device> device) : m_device(std::move(device)) {}

void Peripheral::toCompatibility() {
  m_phase = Phase::Compatibility;
  m_idSession = false;
  m_idSource.clear();
  m_idPos = 0;
  m_nibbleStep = 0;
  m_announced = false;
  m_hostReady = false;
  m_ecpReady = false;
}

// The switch takes effect once its whole answer has been read, and only when that was 06 06.
void Peripheral::checkPrinterSwitch() {
  if (!m_switchPending || !m_device || m_device->replyPending() || m_lookahead)
    return;
  m_switchPending = false;
  m_printerMode = m_switchAnswer.size() == 2 && m_switchAnswer[0] == 0x06 && m_switchAnswer[1] == 0x06;
}

bool Peripheral::printData(uint8_t byte) {
  ++m_counters.printerModeBytes;
  {
    std::lock_guard lock(m_device->mutex());
    m_device->printer().printed.push_back(byte);
  }
  m_printTail.push_back(byte);
  if (m_printTail.size() > kSwitchToCommand.size())
    m_printTail.erase(m_printTail.begin());
  if (std::equal(m_printTail.begin(), m_printTail.end(), kSwitchToCommand.begin(), kSwitchToCommand.end())) {
    m_printerMode = false;
    m_printTail.clear();
  }
  return true;
}

// A byte of the command stream; the switch to printer mode is noted when the device has run it.
bool Peripheral::commandByte(uint8_t byte) {
  const size_t executed = m_device->history.size();
  if (m_device->write(std::span<const uint8_t>(&byte, 1)) != 1)
    return false;
  if (m_options.printerModeOnSwitch && m_device->history.size() > executed &&
      m_device->history.back().bytes[0] == kSwitchCommandSet) {
    m_switchPending = true;
    m_switchAnswer.clear();
  }
  return true;
}

void Peripheral::takeCompatibilityByte(uint8_t byte) {
  checkPrinterSwitch();
  if (m_printerMode) {
    printData(byte);
    ++m_counters.compatibilityBytes;
    return;
  }
  if (commandByte(byte))
    ++m_counters.compatibilityBytes;
  else
    m_heldByte = byte;  // Busy stays up until the device takes it
}

bool Peripheral::reverseAvailable() {
  if (m_idSession)
    return m_idPos < m_idSource.size();
  if (!m_lookahead) {
    uint8_t b = 0;
    if (m_device->read(std::span<uint8_t>(&b, 1)) == 1)
      m_lookahead = b;
  }
  return m_lookahead.has_value();
}

bool Peripheral::reverseStalled() { return !m_idSession && !m_lookahead && m_device->replyPending(); }

uint8_t Peripheral::peekReverse() const { return m_idSession ? m_idSource[m_idPos] : *m_lookahead; }

uint8_t Peripheral::takeReverse() {
  if (m_idSession) {
    ++m_counters.deviceIdBytes;
    return m_idSource[m_idPos++];
  }
  const uint8_t b = *m_lookahead;
  m_lookahead.reset();
  if (m_switchPending && m_switchAnswer.size() < 2)
    m_switchAnswer.push_back(b);
  return b;
}

bool Peripheral::answers(uint8_t extensibility) const {
  if (!m_options.answers1284)
    return false;
  // In printer mode the device is a plain ECP printer: it takes print data and gives nothing.
  return !m_printerMode || extensibility == mode::kEcp;
}

void Peripheral::negotiated(uint8_t ext) {
  const uint8_t base = ext & ~mode::kDeviceId;
  const bool id = (ext & mode::kDeviceId) != 0;
  const bool known = (base == mode::kNibble && m_options.nibble) || (base == mode::kEcp && m_options.ecp);
  if (!known || (id && !m_options.deviceId) || (ext & ~(mode::kEcp | mode::kDeviceId))) {
    ++m_counters.refusals;
    m_phase = Phase::Refused;
    return;
  }
  m_idSession = id;
  if (id) {
    m_idSource = m_device->deviceIdBytes();
    m_idPos = 0;
  }
  m_phase = base == mode::kNibble ? Phase::Nibble : Phase::EcpForward;
  m_nibbleStep = 0;
  m_announced = false;
  m_hostReady = false;
  m_ecpReady = false;
}

uint8_t Peripheral::status() {
  if (!connected())
    return kNoPeripheral;
  switch (m_phase) {
    case Phase::Compatibility:
      checkPrinterSwitch();
      if (m_heldByte && commandByte(*m_heldByte)) {
        ++m_counters.compatibilityBytes;
        m_heldByte.reset();
      }
      return m_heldByte ? uint8_t(s::kAck | s::kSelect | s::kFault)
                        : uint8_t(s::kNotBusy | s::kAck | s::kSelect | s::kFault);
    case Phase::Negotiating:
      return s::kPError | s::kSelect | s::kFault;  // event 2: nAck low, PError, Select, nFault high
    case Phase::Refused:
      // Xflag answers the opposite of an acceptance.
      return s::kNotBusy | s::kAck | s::kFault | (m_extensibility == mode::kNibble ? s::kSelect : 0);
    case Phase::Nibble: {
      if (m_nibbleStep == 0 && m_hostReady && reverseAvailable()) {
        m_hostReady = false;
        m_nibbleStep = 1;
      }
      if (m_nibbleStep == 1 || m_nibbleStep == 3) {
        const uint8_t b = peekReverse();
        const uint8_t n = m_nibbleStep == 1 ? (b & 0x0F) : (b >> 4);
        return static_cast<uint8_t>(((n & 0x07) << 3) | ((n & 0x08) ? 0 : s::kNotBusy));  // nAck low
      }
      const bool more = reverseAvailable() || reverseStalled();
      if (m_nibbleStep == 0)
        m_announced = more;
      // Between bytes nDataAvail (nFault) and AckDataReq (PError) say whether data follows.
      // Select keeps the Xflag of the negotiation.
      const uint8_t xflag = m_extensibility != mode::kNibble ? s::kSelect : 0;
      return static_cast<uint8_t>(s::kNotBusy | s::kAck | xflag | (more ? 0 : s::kPError | s::kFault));
    }
    case Phase::EcpForward:
      return static_cast<uint8_t>(s::kNotBusy | s::kAck | s::kSelect | s::kFault | (m_ecpReady ? s::kPError : 0));
    case Phase::EcpReverse: {
      // nPeriphRequest (nFault) is low while the device has data, or holds it back.
      const bool more = reverseAvailable() || reverseStalled();
      return static_cast<uint8_t>(s::kNotBusy | s::kAck | s::kSelect | (more ? 0 : s::kFault));
    }
    case Phase::Terminating:
      return s::kSelect | s::kFault;  // events 23, 24: Busy, nAck low, nFault high
    case Phase::TerminateAck:
      return s::kAck | s::kSelect | s::kFault;  // event 27: nAck high
  }
  return kNoPeripheral;
}

void Peripheral::control(uint8_t ctl, uint8_t data) {
  const uint8_t before = m_control;
  m_control = ctl;
  if (!connected())
    return;
  if (resetAsserted(ctl) && !resetAsserted(before)) {
    ++m_counters.resets;
    m_device->reset();
    m_heldByte.reset();
    m_lookahead.reset();
    m_switchPending = false;
    m_printTail.clear();
    toCompatibility();
    return;
  }
  switch (m_phase) {
    case Phase::Compatibility:
      if (!(ctl & c::kSelectInLow) && (ctl & c::kAutoFdLow) &&
          !((before & c::kAutoFdLow) && !(before & c::kSelectInLow))) {
        // Events 0 and 1: the extensibility byte is on the data lines.
        ++m_counters.negotiations;
        checkPrinterSwitch();
        m_extensibility = data;
        if (answers(data)) {
          m_phase = Phase::Negotiating;
          m_strobeSeen = false;
        }
        return;
      }
      if (rose(before, ctl, c::kStrobeLow) && (ctl & c::kSelectInLow) && !m_heldByte)
        takeCompatibilityByte(data);
      return;
    case Phase::Negotiating:
      if (ctl & c::kSelectInLow) {  // the host gave up: back to compatibility mode
        toCompatibility();
        return;
      }
      if (ctl & c::kStrobeLow)
        m_strobeSeen = true;
      else if (m_strobeSeen && !(ctl & c::kAutoFdLow))
        negotiated(m_extensibility);  // event 4: events 5 and 6 follow at once
      return;
    case Phase::Terminating:
      if (ctl & c::kAutoFdLow)
        m_phase = Phase::TerminateAck;
      return;
    case Phase::TerminateAck:
      if (!(ctl & c::kAutoFdLow))
        toCompatibility();
      return;
    default:
      break;
  }
  // Event 22 in any IEEE 1284 mode: nSelectIn low with nAutoFd high asks for termination.
  if (rose(before, ctl, c::kSelectInLow)) {
    m_phase = Phase::Terminating;
    m_nibbleStep = 0;
    return;
  }
  switch (m_phase) {
    case Phase::Nibble:
      if (rose(before, ctl, c::kAutoFdLow)) {
        if (m_nibbleStep == 0 && m_announced && reverseAvailable())
          m_nibbleStep = 1;
        else if (m_nibbleStep == 0 && m_announced)
          m_hostReady = true;  // the device holds its data back
        else if (m_nibbleStep == 2)
          m_nibbleStep = 3;
      } else if (fell(before, ctl, c::kAutoFdLow)) {
        if (m_nibbleStep == 1) {
          m_nibbleStep = 2;
        } else if (m_nibbleStep == 3) {
          takeReverse();
          ++m_counters.nibbleBytes;
          m_nibbleStep = 0;
        }
        m_hostReady = false;
      }
      return;
    case Phase::EcpForward:
      if (rose(before, ctl, c::kAutoFdLow))
        m_ecpReady = true;  // events 30, 31
      if (fell(before, ctl, c::kInitHigh))
        m_phase = Phase::EcpReverse;  // events 38 to 40: nReverseRequest, nAckReverse low
      return;
    case Phase::EcpReverse:
      if (rose(before, ctl, c::kInitHigh)) {
        m_phase = Phase::EcpForward;  // events 47 to 49
        m_ecpReady = true;
      }
      return;
    default:
      return;
  }
}

size_t Peripheral::ecpTake(std::span<const uint8_t> bytes) {
  if (!connected() || m_phase != Phase::EcpForward)
    return 0;
  size_t taken = 0;
  if (!m_options.printerModeOnSwitch && !m_switchPending && !m_printerMode) {
    // No switch of mode can come of these bytes: the device takes them as one write.
    taken = m_device->write(bytes);
  } else {
    for (; taken < bytes.size(); ++taken) {
      checkPrinterSwitch();
      if (m_printerMode)
        printData(bytes[taken]);
      else if (!commandByte(bytes[taken]))
        break;
    }
  }
  m_counters.ecpForwardBytes += taken;
  return taken;
}

size_t Peripheral::ecpGive(std::span<uint8_t> out) {
  if (!connected() || m_phase != Phase::EcpReverse)
    return 0;
  size_t given = 0;
  if (!m_idSession && !m_switchPending) {
    // Nothing watches these bytes on their way: the byte fetched ahead, then the device's reply
    // in one read.
    if (m_lookahead && !out.empty()) {
      out[given++] = *m_lookahead;
      m_lookahead.reset();
    }
    given += m_device->read(out.subspan(given));
  } else {
    while (given < out.size() && reverseAvailable())
      out[given++] = takeReverse();
  }
  m_counters.ecpReverseBytes += given;
  return given;
}

}  // namespace sim::ieee1284
