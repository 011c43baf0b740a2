// The simulated device's USB mass-storage function: Bulk-Only and CBI over a block store, with
// faults injected per command.
#include "sim/mass_storage.h"

#include <algorithm>
#include <cstring>

#include "plat/bytes.h"

namespace sim {

namespace usb = plat::kernel::usb;
namespace usbd = plat::kernel::usb::usbd;
using namespace massStorage;

UsbMassStorageFunction::UsbMassStorageFunction() : UsbMassStorageFunction(Options{}) {}

UsbMassStorageFunction::UsbMassStorageFunction(Options options)
    : m_options(std::move(options)), m_store(size_t{m_options.blockSize} * m_options.blockCount) {}

std::vector<uint8_t> UsbMassStorageFunction::readBlocks(uint32_t lba, uint32_t count) {
  std::lock_guard g(m_mutex);
  const size_t from = std::min(m_store.size(), size_t{lba} * m_options.blockSize);
  const size_t to = std::min(m_store.size(), from + size_t{count} * m_options.blockSize);
  return {m_store.begin() + static_cast<ptrdiff_t>(from), m_store.begin() + static_cast<ptrdiff_t>(to)};
}

void UsbMassStorageFunction::writeBlocks(uint32_t lba, std::span<const uint8_t> bytes) {
  std::lock_guard g(m_mutex);
  const size_t from = std::min(m_store.size(), size_t{lba} * m_options.blockSize);
  const size_t n = std::min(bytes.size(), m_store.size() - from);
  std::copy_n(bytes.begin(), n, m_store.begin() + static_cast<ptrdiff_t>(from));
}

void UsbMassStorageFunction::injectNext(Fault fault) {
  std::lock_guard g(m_mutex);
  m_next.insert(fault);
}

bool UsbMassStorageFunction::holding() {
  std::lock_guard g(m_mutex);
  return m_holding;
}

void UsbMassStorageFunction::release() {
  {
    std::lock_guard g(m_mutex);
    m_released = true;
    m_holding = false;
  }
  changed();
}

void UsbMassStorageFunction::unplug() {
  {
    std::lock_guard g(m_mutex);
    m_connected = false;
    m_holding = false;
  }
  changed();
}

void UsbMassStorageFunction::plug() {
  {
    std::lock_guard g(m_mutex);
    m_connected = true;
    m_halted.clear();
    m_needReset = false;
    clearCommand();
  }
  changed();
}

UsbMassStorageFunction::Counters UsbMassStorageFunction::counters() {
  std::lock_guard g(m_mutex);
  return m_counters;
}

bool UsbMassStorageFunction::connected() {
  std::lock_guard g(m_mutex);
  return m_connected;
}

std::vector<uint8_t> UsbMassStorageFunction::configurationDescriptor() const {
  if (m_options.configuration)
    return *m_options.configuration;
  const bool interrupt = m_options.protocol == kProtocolCbi;
  const uint8_t endpoints = interrupt ? 3 : 2;
  const uint16_t total = static_cast<uint16_t>(9 + 9 + 7 * endpoints);
  std::vector<uint8_t> d;
  plat::ByteWriter w(d);
  w.u8(9).u8(usb::descriptorType::kConfiguration).le16(total).u8(1).u8(1).u8(0).u8(0x80).u8(50);
  w.u8(9).u8(usb::descriptorType::kInterface).u8(0).u8(0).u8(endpoints);
  w.u8(m_options.interfaceClass).u8(m_options.subclass).u8(m_options.protocol).u8(0);
  w.u8(7).u8(usb::descriptorType::kEndpoint).u8(kBulkOutEndpoint).u8(usb::pipeType::kBulk).le16(64).u8(0);
  w.u8(7).u8(usb::descriptorType::kEndpoint).u8(kBulkInEndpoint).u8(usb::pipeType::kBulk).le16(64).u8(0);
  if (interrupt)
    w.u8(7).u8(usb::descriptorType::kEndpoint).u8(kInterruptEndpoint).u8(usb::pipeType::kInterrupt).le16(2).u8(32);
  return d;
}

std::optional<std::vector<uint8_t>> UsbMassStorageFunction::descriptor(uint8_t type, uint8_t index, uint16_t) {
  std::lock_guard g(m_mutex);
  if (type == usb::descriptorType::kDevice && index == 0) {
    std::vector<uint8_t> d;
    plat::ByteWriter w(d);
    w.u8(18).u8(usb::descriptorType::kDevice).le16(0x0110).u8(0).u8(0).u8(0).u8(64);
    w.le16(m_options.vendorId).le16(m_options.productId).le16(0x0100).u8(0).u8(0).u8(0).u8(1);
    return d;
  }
  if (type == usb::descriptorType::kConfiguration && index == 0)
    return configurationDescriptor();
  return std::nullopt;
}

bool UsbMassStorageFunction::setConfiguration(uint8_t) { return true; }

void UsbMassStorageFunction::sense(uint8_t key, uint8_t asc) {
  std::fill(m_sense.begin(), m_sense.end(), 0);
  m_sense[0] = 0x70;
  m_sense[2] = key;
  m_sense[7] = 10;
  m_sense[12] = asc;
}

void UsbMassStorageFunction::clearCommand() {
  m_command.reset();
  m_in.clear();
  m_interrupt.reset();
  m_awaitingData = false;
  m_statusStalls = 0;
  m_holding = false;
  m_released = false;
}

namespace {

// The data a CBI command moves by itself (its command block says how much and which way).
uint32_t naturalLength(std::span<const uint8_t> cb, uint32_t blockSize, bool* toHost) {
  *toHost = true;
  if (cb.empty())
    return 0;
  switch (cb[0]) {
    case kRequestSense:
    case kInquiry:
      return cb.size() > 4 ? cb[4] : 0;
    case kReadCapacity:
      return 8;
    case kRead10:
      return cb.size() >= 9 ? plat::loadBe16(cb, 7) * blockSize : 0;
    case kWrite10:
      *toHost = false;
      return cb.size() >= 9 ? plat::loadBe16(cb, 7) * blockSize : 0;
    default:
      return 0;
  }
}

}  // namespace

void UsbMassStorageFunction::begin(std::vector<uint8_t> block, uint32_t expected, bool toHost, uint32_t tag) {
  clearCommand();
  Command c;
  c.tag = tag;
  c.expected = expected;
  c.toHost = toHost;
  c.block = std::move(block);
  c.faults.swap(m_next);
  m_command = std::move(c);
  ++m_counters.commands;
  execute();
}

void UsbMassStorageFunction::execute() {
  Command& c = *m_command;
  const auto& cb = c.block;
  const uint32_t bs = m_options.blockSize;
  std::vector<uint8_t> data;  // for the host
  uint32_t takes = 0;         // from the host
  const uint8_t op = cb.empty() ? 0xFF : cb[0];
  // The block range of READ(10) or WRITE(10); one outside the medium fails the command with
  // ILLEGAL REQUEST, LBA out of range.
  auto range = [&](uint32_t* lba, uint32_t* count) {
    if (cb.size() >= 10) {
      *lba = plat::loadBe32(cb, 2);
      *count = plat::loadBe16(cb, 7);
      if (uint64_t{*lba} + *count <= m_options.blockCount)
        return true;
    }
    c.status = 1;
    sense(0x05, 0x21);
    return false;
  };
  if (c.faults.count(Fault::CommandFailed)) {
    c.status = 1;
    sense(0x04, 0x44);  // hardware error, internal target failure
  } else {
    switch (op) {
      case kTestUnitReady:
        sense(0, 0);
        break;
      case kRequestSense:
        data = m_sense;
        data.resize(std::min<size_t>(data.size(), cb.size() > 4 ? cb[4] : 0));
        sense(0, 0);
        break;
      case kInquiry: {
        plat::ByteWriter w(data);
        w.u8(0).u8(0x80).u8(2).u8(2).u8(31).u8(0).u8(0).u8(0);
        const char text[] = "TARVEX  SV MASS STORAGE 1.00";
        w.bytes(std::span(reinterpret_cast<const uint8_t*>(text), 28));
        data.resize(std::min<size_t>(data.size(), cb.size() > 4 ? cb[4] : 0));
        sense(0, 0);
        break;
      }
      case kReadCapacity:
        data.resize(8);
        plat::storeBe32(data, 0, m_options.blockCount - 1);
        plat::storeBe32(data, 4, bs);
        sense(0, 0);
        break;
      case kRead10: {
        uint32_t lba = 0, count = 0;
        if (!range(&lba, &count))
          break;
        const auto at = m_store.begin() + static_cast<ptrdiff_t>(size_t{lba} * bs);
        data.assign(at, at + static_cast<ptrdiff_t>(size_t{count} * bs));
        sense(0, 0);
        break;
      }
      case kWrite10: {
        uint32_t lba = 0, count = 0;
        if (!range(&lba, &count))
          break;
        takes = count * bs;
        sense(0, 0);
        break;
      }
      default:
        c.status = 1;
        sense(0x05, 0x20);  // illegal request, invalid command operation code
        break;
    }
  }
  if (c.expected == 0) {
    if (!data.empty() || takes != 0)
      c.status = 2;  // the host wants no data: a phase error
    queueStatus();
    return;
  }
  if (c.toHost) {
    if (takes != 0) {
      c.status = 2;
      data.clear();
    }
    if (data.size() > c.expected) {
      c.status = 2;
      data.resize(c.expected);
    }
    if (c.faults.count(Fault::ShortData) && !data.empty())
      data.resize(data.size() >= 2 * size_t{bs} ? data.size() - bs : data.size() / 2);
    c.residue = c.expected - static_cast<uint32_t>(data.size());
    if (c.faults.count(Fault::LongData))
      data.insert(data.end(), 64, 0xEE);
    m_in.push_back({std::move(data), 0, true});
    queueStatus();
    return;
  }
  // Data from the host.
  if (!data.empty() || takes > c.expected) {
    c.status = 2;
    takes = 0;
  }
  c.toWrite = takes;
  m_awaitingData = true;
}

void UsbMassStorageFunction::finishWrite() {
  Command& c = *m_command;
  if (c.status == 0 && c.toWrite > 0 && c.block.size() >= 10) {
    const size_t at = size_t{plat::loadBe32(c.block, 2)} * m_options.blockSize;
    std::copy_n(c.written.begin(), c.toWrite, m_store.begin() + static_cast<ptrdiff_t>(at));
  }
  c.residue = c.expected - c.toWrite;
}

void UsbMassStorageFunction::queueStatus() {
  const Command& c = *m_command;
  if (c.faults.count(Fault::StallStatus))
    m_statusStalls = 1;
  if (c.faults.count(Fault::StallStatusTwice))
    m_statusStalls = 2;
  if (m_options.protocol == kProtocolBulkOnly)
    m_in.push_back({{}, 0, false});  // the wrapper is built when it is read
  else if (m_options.protocol == kProtocolCbi)
    m_interrupt = std::vector<uint8_t>{0x00, c.status};
}

uint32_t UsbMassStorageFunction::control(const usb::Setup& setup, std::span<uint8_t> data, uint32_t* done) {
  *done = 0;
  std::lock_guard g(m_mutex);
  if (!m_connected)
    return usbd::kDeviceGone;
  if ((setup.requestType & 0x60) == 0)
    return usbd::kSuccess;  // standard requests (CLEAR_FEATURE and the like)
  if ((setup.requestType & 0x60) != 0x20)
    return usbd::kStallPid;
  const bool bulkOnly = m_options.protocol == kProtocolBulkOnly;
  switch (setup.request) {
    case kRequestGetMaxLun:
      if (!bulkOnly || m_options.stallGetMaxLun || data.empty() || !(setup.requestType & 0x80))
        return usbd::kStallPid;
      data[0] = m_options.maxLun;
      *done = 1;
      return usbd::kSuccess;
    case kRequestBulkReset:
      if (!bulkOnly)
        return usbd::kStallPid;
      clearCommand();
      m_needReset = false;
      ++m_counters.resets;
      return usbd::kSuccess;
    case kRequestAdsc: {
      if (bulkOnly || (setup.requestType & 0x80))
        return usbd::kStallPid;
      std::set<Fault> faults = m_next;
      if (faults.count(Fault::StallCommand)) {
        m_next.clear();
        clearCommand();
        return usbd::kStallPid;
      }
      std::vector<uint8_t> block(data.begin(), data.end());
      bool toHost = true;
      const uint32_t length = naturalLength(block, m_options.blockSize, &toHost);
      begin(std::move(block), length, toHost, 0);
      *done = static_cast<uint32_t>(data.size());
      return usbd::kSuccess;
    }
    default:
      return usbd::kStallPid;
  }
}

uint32_t UsbMassStorageFunction::transferOut(uint8_t endpoint, std::span<const uint8_t> bytes, uint32_t* done) {
  *done = 0;
  std::lock_guard g(m_mutex);
  if (!m_connected)
    return usbd::kDeviceGone;
  if (endpoint != kBulkOutEndpoint || halted(endpoint) || m_needReset)
    return usbd::kStallPid;
  if (m_awaitingData && m_command) {
    Command& c = *m_command;
    if (c.faults.count(Fault::StallData)) {
      c.faults.erase(Fault::StallData);
      m_halted.insert(endpoint);
      c.status = 1;
      c.residue = c.expected - static_cast<uint32_t>(c.written.size());
      m_awaitingData = false;
      queueStatus();
      return usbd::kStallPid;
    }
    const size_t take = std::min<size_t>(bytes.size(), c.expected - c.written.size());
    c.written.insert(c.written.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(take));
    *done = static_cast<uint32_t>(take);
    logTransfer(*done);
    if (c.written.size() == c.expected) {
      m_awaitingData = false;
      finishWrite();
      queueStatus();
    }
    return usbd::kSuccess;
  }
  if (m_options.protocol != kProtocolBulkOnly)
    return usbd::kStallPid;  // CBI takes no data now
  // A command wrapper.
  namespace cbw = massproto::cbw;
  if (bytes.size() != kCbwSize || plat::readField(bytes, cbw::kSignature) != kCbwSignature ||
      plat::readField(bytes, cbw::kBlockLength) == 0 ||
      plat::readField(bytes, cbw::kBlockLength) > cbw::kMaxBlockLength) {
    // Not meaningful: both bulk endpoints stall until the mass-storage reset.
    ++m_counters.invalidWrappers;
    clearCommand();
    m_needReset = true;
    m_halted.insert(kBulkInEndpoint);
    m_halted.insert(kBulkOutEndpoint);
    *done = static_cast<uint32_t>(bytes.size());
    return usbd::kSuccess;
  }
  if (m_next.count(Fault::StallCommand)) {
    m_next.clear();
    clearCommand();
    m_halted.insert(endpoint);
    return usbd::kStallPid;
  }
  const uint32_t tag = plat::readField(bytes, cbw::kTag);
  const uint32_t expected = plat::readField(bytes, cbw::kLength);
  const bool toHost = (plat::readField(bytes, cbw::kFlags) & cbw::kFlagToHost) != 0;
  const auto lun = static_cast<uint8_t>(plat::readField(bytes, cbw::kLun) & cbw::kLunMask);
  const auto command = plat::fieldSpan(bytes, cbw::kBlock).first(plat::readField(bytes, cbw::kBlockLength));
  std::vector<uint8_t> block(command.begin(), command.end());
  if (lun > m_options.maxLun)
    block.assign(1, 0xFF);  // no such unit: the command fails
  begin(std::move(block), expected, toHost, tag);
  *done = kCbwSize;
  return usbd::kSuccess;
}

uint32_t UsbMassStorageFunction::transferIn(uint8_t endpoint, std::span<uint8_t> out, uint32_t* done) {
  *done = 0;
  std::lock_guard g(m_mutex);
  if (!m_connected)
    return usbd::kDeviceGone;
  if (endpoint == kInterruptEndpoint && m_options.protocol == kProtocolCbi) {
    if (halted(endpoint))
      return usbd::kStallPid;
    if (!m_interrupt)
      return usbd::kPending;
    if (m_statusStalls > 0) {
      --m_statusStalls;
      m_halted.insert(endpoint);
      return usbd::kStallPid;
    }
    const size_t n = std::min(out.size(), m_interrupt->size());
    std::copy_n(m_interrupt->begin(), n, out.begin());
    m_interrupt.reset();
    *done = static_cast<uint32_t>(n);
    return usbd::kSuccess;
  }
  if (endpoint != kBulkInEndpoint || halted(endpoint) || m_needReset)
    return usbd::kStallPid;
  if (m_in.empty())
    return usbd::kPending;
  Segment& seg = m_in.front();
  if (seg.data && seg.at == 0 && m_command) {
    Command& c = *m_command;
    if (c.faults.count(Fault::HoldData) && !m_released) {
      m_holding = true;
      return usbd::kPending;
    }
    if (c.faults.count(Fault::StallData)) {
      c.faults.erase(Fault::StallData);
      m_halted.insert(endpoint);
      c.status = 1;
      c.residue = c.expected;
      m_in.pop_front();
      return usbd::kStallPid;
    }
  }
  if (!seg.data) {
    if (m_statusStalls > 0) {
      --m_statusStalls;
      m_halted.insert(endpoint);
      return usbd::kStallPid;
    }
    if (seg.bytes.empty() && m_command) {
      const Command& c = *m_command;
      namespace csw = massproto::csw;
      seg.bytes.assign(csw::kSize, 0);
      plat::writeField(seg.bytes, csw::kSignature, c.faults.count(Fault::BadSignature) ? 0x55534253u : kCswSignature);
      plat::writeField(seg.bytes, csw::kTag, c.faults.count(Fault::BadTag) ? c.tag + 1 : c.tag);
      plat::writeField(seg.bytes, csw::kResidue,
                       c.faults.count(Fault::BadResidue) ? c.expected + m_options.blockSize : c.residue);
      plat::writeField(seg.bytes, csw::kStatus, c.status);
    }
  }
  const size_t n = std::min(out.size(), seg.bytes.size() - seg.at);
  std::copy_n(seg.bytes.begin() + static_cast<ptrdiff_t>(seg.at), n, out.begin());
  seg.at += n;
  if (seg.data)
    logTransfer(static_cast<uint32_t>(n));
  if (seg.at == seg.bytes.size())
    m_in.pop_front();
  *done = static_cast<uint32_t>(n);
  return usbd::kSuccess;
}

void UsbMassStorageFunction::logTransfer(uint32_t bytes) {
  auto& log = m_counters.dataTransfers;
  if (log.size() == 64)
    log.erase(log.begin());
  log.push_back(bytes);
}

void UsbMassStorageFunction::clearHalt(uint8_t endpoint) {
  std::lock_guard g(m_mutex);
  if (m_halted.erase(endpoint))
    ++m_counters.clearHalts;
}

void UsbMassStorageFunction::resetPort() {
  std::lock_guard g(m_mutex);
  m_halted.clear();
  m_needReset = false;
  clearCommand();
}

}  // namespace sim
