// The port request executor: the checks of every block, the services, and the transfers that
// move bytes between the blocks' buffers and the simulated devices.
#include "sim/executor.h"

#include <algorithm>
#include <cstring>

#include "plat/bytes.h"

namespace sim {

using namespace prbwire;

namespace {

constexpr uint16_t kModeCompatibility = 0xFFFF;
constexpr uint16_t kModeNibble = 0x0000;
constexpr uint16_t kModeNibbleId = 0x0004;
constexpr uint16_t kModeEcp = 0x0010;
constexpr uint16_t kModeEcpId = 0x0014;

bool servicesUsePort(uint8_t service) {
  return service != service::kDiagSetBusy && service != service::kDiagClearBusy && service != service::kVersion;
}

void failEntry(std::span<uint8_t> e, uint16_t error) {
  plat::storeLe16(e, entry::kStatus, status::kFailed);
  plat::storeLe16(e, entry::kError, error);
}

}  // namespace

void PortRequestExecutor::setPort(unsigned index, std::shared_ptr<Device> device) {
  std::lock_guard lock(m_mutex);
  if (index >= kPorts)
    return;
  m_ports[index].exists = true;
  m_ports[index].device = std::move(device);
}

Device* PortRequestExecutor::device(unsigned index) const {
  std::lock_guard lock(m_mutex);
  return index < kPorts ? m_ports[index].device.get() : nullptr;
}

unsigned PortRequestExecutor::openCount(unsigned index) const {
  std::lock_guard lock(m_mutex);
  return index < kPorts ? m_ports[index].openCount : 0;
}

std::string PortRequestExecutor::versionText() const {
  std::lock_guard lock(m_mutex);
  return std::string(kVersionText) + (m_versionMarked ? "D" : "");
}

void PortRequestExecutor::openHandle() {
  std::lock_guard lock(m_mutex);
  if (m_handles++ == 0)
    init();
}

void PortRequestExecutor::closeHandle() {
  std::lock_guard lock(m_mutex);
  if (m_handles == 0 || --m_handles > 0)
    return;
  // The last handle: every port closes and the driver forgets its ports.
  for (auto& p : m_ports) {
    if (p.openCount > 0 && p.device)
      p.device->reset();
    p.openCount = 0;
    p.present = false;
  }
  m_maxPort = 0;
}

// Port initialisation: the usable ports are those that exist, counted from LPT1 up to the
// first that does not.
void PortRequestExecutor::init() {
  m_versionMarked = true;
  m_maxPort = 0;
  for (auto& p : m_ports) {
    p.present = false;
    p.openCount = 0;
  }
  for (auto& p : m_ports) {
    if (!p.exists)
      break;
    p.present = true;
    ++m_maxPort;
  }
}

void PortRequestExecutor::zeroPort(Port& p) {
  p.locked = false;
  p.resetPending = false;
  p.jobCount = 0;
  p.excludedA = p.excludedB = 0;
  p.portOptions = 0;
  m_versionMarked = false;
  if (p.device)
    p.device->reset();
}

IoStatus PortRequestExecutor::deviceControl(uint32_t code, std::span<uint8_t> image, uint32_t inputLength) {
  if (code != kIoctlPrbRequest)
    return IoStatus::InvalidDeviceRequest;
  std::lock_guard lock(m_mutex);
  if (m_handles == 0)
    return IoStatus::FileClosed;
  auto view = RequestView::open(image, inputLength);
  if (!view)
    return IoStatus::InvalidParameter;
  auto h = view->header();
  const uint16_t error = serve(h, *view, plat::loadLe16(h, header::kPort));
  plat::storeLe16(h, header::kError, error);
  plat::storeLe16(h, header::kStatus, error == prberr::kNone ? status::kDone : status::kFailed);
  return IoStatus::Success;
}

// Runs one block; returns its PRBERR (0 when done).
uint16_t PortRequestExecutor::serve(std::span<uint8_t> h, RequestView& view, unsigned portIndex) {
  const uint8_t svc = h[header::kService];
  const uint8_t flags = h[header::kFlags];

  if (flags & flag::kPortIndexApplies) {
    if (portIndex >= m_maxPort || !m_ports[portIndex].present) {
      if (m_maxPort == 0 && svc == service::kOpen)
        init();
      if (portIndex >= m_maxPort || !m_ports[portIndex].present)
        return prberr::kNoSuchPort;
    }
  }
  if (servicesUsePort(svc) && portIndex >= kPorts)
    return prberr::kNoSuchPort;
  Port* port = portIndex < kPorts ? &m_ports[portIndex] : nullptr;
  if ((flags & flag::kPortMustBeOpen) && port && port->openCount == 0)
    return prberr::kPortNotOpen;

  // The count must describe entries that lie inside the request; a block is never read past
  // its input length.
  const size_t count = view.declaredCount();
  if (count > kMaxEntries || count > view.entriesInLength())
    return prberr::kBadArgument;
  for (size_t i = 0; i < count; ++i) {
    auto e = view.entryBytes(i);
    std::span<uint8_t> buf;
    if (view.buffer(i, &buf) == BufferState::Outside) {
      failEntry(e, prberr::kBadBuffer);
      return prberr::kBadBuffer;
    }
    plat::storeLe16(e, entry::kStatus, status::kPending);
    plat::storeLe16(e, entry::kError, 0);
    plat::storeLe16(e, entry::kDetail, 0);
    plat::storeLe32(e, entry::kBytesDone, 0);
    plat::storeLe32(e, entry::kDriverStart, 0);
  }

  auto firstEntry = [&]() -> std::optional<std::span<uint8_t>> {
    if (count == 0)
      return std::nullopt;
    return view.entryBytes(0);
  };

  switch (svc) {
    case service::kOpenPassThrough:
      plat::storeLe16(h, header::kOptions, option::kPassThroughOpen);
      [[fallthrough]];
    case service::kOpen:
      if (!port || !port->present)
        return prberr::kNoSuchPort;
      if (++port->openCount == 1)
        zeroPort(*port);
      return prberr::kNone;

    case service::kClose:
      if (port && port->openCount > 0 && --port->openCount == 0) {
        // The close sequence: the port's link goes back to its idle state.
        if (port->device)
          port->device->reset();
        port->locked = false;
      }
      return prberr::kNone;

    case service::kReset:
      if (!port || port->openCount == 0)
        return prberr::kTimeout;
      if (plat::loadLe16(h, header::kOptions) & option::kPrivileged) {
        if (port->device)
          port->device->reset();
        port->resetPending = false;
      } else {
        port->resetPending = true;
      }
      return prberr::kNone;

    case service::kTransfer:
      plat::storeLe32(h, header::kQueueLink, 0);
      plat::storeLe16(h, header::kError, 0);
      if (!port || port->openCount == 0)
        return prberr::kTimeout;
      if (m_diagBusy)
        return prberr::kPortBusy;
      plat::storeLe16(h, header::kOptions, plat::loadLe16(h, header::kOptions) | option::kStarted);
      return transfer(*port, view, count);

    case service::kLock:
      port->locked = true;
      return prberr::kNone;
    case service::kUnlock:
      port->locked = false;
      return prberr::kNone;
    case service::kDiagSetBusy:
      m_diagBusy = true;
      return prberr::kNone;
    case service::kDiagClearBusy:
      m_diagBusy = false;
      return prberr::kNone;

    case service::kDiagInfo: {
      auto e = firstEntry();
      if (!e)
        return prberr::kBadBuffer;
      const uint16_t selector = plat::loadLe16(*e, entry::kKind);
      if ((selector >> 8) != 1 || (selector & 0xFF) >= kPorts)
        return prberr::kBadDiagArgument;
      // A snapshot of the port record in this stand-in's own layout (it carries no contract).
      const Port& p = m_ports[selector & 0xFF];
      std::array<uint8_t, 24> snap{};
      plat::storeLe16(snap, 0, selector & 0xFF);
      plat::storeLe32(snap, 2, p.present ? 1 : 0);
      plat::storeLe16(snap, 6, static_cast<uint16_t>(p.openCount));
      plat::storeLe32(snap, 8, p.locked ? 1 : 0);
      plat::storeLe16(snap, 12, p.excludedA);
      plat::storeLe16(snap, 14, p.excludedB);
      plat::storeLe32(snap, 16, p.portOptions);
      snap[20] = p.jobCount;
      std::span<uint8_t> buf;
      if (view.buffer(0, &buf) != BufferState::Usable || buf.empty())
        return prberr::kNoBufferOrLength;
      const size_t n = std::min(buf.size(), snap.size());
      std::memcpy(buf.data(), snap.data(), n);
      plat::storeLe32(*e, entry::kBytesDone, static_cast<uint32_t>(n));
      plat::storeLe16(*e, entry::kStatus, status::kDone);
      return prberr::kNone;
    }

    case service::kVersion: {
      auto e = firstEntry();
      if (!e)
        return prberr::kBadBuffer;
      std::string text = std::string(kVersionText) + (m_versionMarked ? "D" : "");
      text.push_back('\0');
      std::span<uint8_t> buf;
      if (view.buffer(0, &buf) != BufferState::Usable || buf.empty())
        return prberr::kNoBufferOrLength;
      const size_t n = std::min({buf.size(), text.size(), size_t{128}});
      std::memcpy(buf.data(), text.data(), n);
      plat::storeLe32(*e, entry::kBytesDone, static_cast<uint32_t>(n));
      plat::storeLe16(*e, entry::kStatus, status::kDone);
      return prberr::kNone;
    }

    case service::kDialogPoll:
      return prberr::kNone;  // no dialog is ever pending; the error field reads 0
    case service::kDialogResponse:
      return prberr::kNone;

    case service::kReadTrapData:
    case service::kWriteTrapData:
      // The trap-data path of printer mode is not simulated yet; it fails plainly.
      return prberr::kNotSupported;

    case service::kStartJob:
      ++port->jobCount;
      return prberr::kNone;
    case service::kEndJob:
      --port->jobCount;
      return prberr::kNone;
    case service::kFlushJob:
    case service::kAbortJob:
      return prberr::kNone;

    case service::kConfigTrap: {
      std::span<uint8_t> buf;
      if (count != 1 || view.buffer(0, &buf) != BufferState::Usable || buf.size() < 50)
        return prberr::kBadArgument;
      return prberr::kNone;
    }

    case service::kSetPortModeMask:
    case service::kGetPortModeMask: {
      auto e = firstEntry();
      if (!e)
        return prberr::kBadBuffer;
      std::span<uint8_t> buf;
      if (view.buffer(0, &buf) != BufferState::Usable || buf.size() != 4)
        return prberr::kNoBufferOrLength;
      const uint16_t selector = plat::loadLe16(*e, entry::kKind);
      if (svc == service::kSetPortModeMask) {
        const uint32_t v = plat::loadLe32(buf, 0);
        switch (selector) {
          case kind::kExcludedModesA:
            port->excludedA = static_cast<uint16_t>(v);
            return prberr::kNone;
          case kind::kExcludedModesB:
            port->excludedB = static_cast<uint16_t>(v);
            return prberr::kNone;
          case kind::kPortOptions:
            port->portOptions = v;
            return prberr::kNone;
          default:
            return prberr::kBadArgument;
        }
      }
      uint32_t v = 0;
      uint16_t err = prberr::kNone;
      switch (selector) {
        case kind::kExcludedModesA:
          v = port->excludedA;
          break;
        case kind::kExcludedModesB:
          v = port->excludedB;
          break;
        case kind::kPortOptions:
          v = port->portOptions;
          break;
        case kind::kPortCapabilities:
          v = kPortCapabilities;
          break;
        case kind::kUnavailableModes:
          v = uint32_t{port->excludedA} | port->excludedB | plat::loadLe16(*e, entry::kMode);
          break;
        default:
          err = prberr::kBadArgument;
      }
      plat::storeLe32(buf, 0, v);
      if (err == prberr::kNone) {
        plat::storeLe32(*e, entry::kBytesDone, 4);
        plat::storeLe16(*e, entry::kStatus, status::kDone);
      }
      return err;
    }

    default:
      return prberr::kNotSupported;
  }
}

// Runs the entries of a transfer block in order against the port's device. A device that takes
// or gives nothing more within the transfer times out (this stand-in does not wait: a stalled
// or absent device cannot make progress, so the time-out is reported at once).
uint16_t PortRequestExecutor::transfer(Port& p, RequestView& view, size_t count) {
  auto h = view.header();
  const uint16_t excluded = p.excludedA | p.excludedB;
  for (size_t i = 0; i < count; ++i) {
    plat::storeLe16(h, header::kCurrent, static_cast<uint16_t>(i));
    auto e = view.entryBytes(i);
    std::span<uint8_t> buf;
    const bool hasBuffer = view.buffer(i, &buf) == BufferState::Usable;
    const uint16_t k = plat::loadLe16(e, entry::kKind);
    const bool ecp = ((excluded | plat::loadLe16(e, entry::kMode)) & kModeEcp) == 0;
    uint16_t err = prberr::kNone;
    size_t done = 0;
    if (k != kind::kWrite && k != kind::kRead && k != kind::kDeviceId) {
      err = prberr::kKindNotSpecified;
    } else if (!hasBuffer || buf.empty()) {
      err = prberr::kNoBufferOrLength;
    } else if (!p.device || !p.device->connected()) {
      err = prberr::kTimeout;
    } else if (k == kind::kWrite) {
      plat::storeLe16(e, entry::kMode, ecp ? kModeEcp : kModeCompatibility);
      done = p.device->write(buf);
      if (done < buf.size())
        err = prberr::kTimeout;
    } else if (k == kind::kRead) {
      plat::storeLe16(e, entry::kMode, ecp ? kModeEcp : kModeNibble);
      done = p.device->read(buf);
      // A reply that ends early ends the read; a device that holds its reply back, or has
      // none at all, times out.
      if (done == 0 || (done < buf.size() && p.device->replyPending()))
        err = prberr::kTimeout;
    } else {
      plat::storeLe16(e, entry::kMode, ecp ? kModeEcpId : kModeNibbleId);
      const auto id = p.device->deviceIdBytes();
      done = std::min(id.size(), buf.size());
      std::memcpy(buf.data(), id.data(), done);
      if (id.empty())
        err = prberr::kTimeout;
    }
    plat::storeLe32(e, entry::kBytesDone, static_cast<uint32_t>(done));
    if (err != prberr::kNone) {
      failEntry(e, err);
      return err;
    }
    plat::storeLe16(e, entry::kStatus, status::kDone);
  }
  return prberr::kNone;
}

}  // namespace sim
