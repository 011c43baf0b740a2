// The parallel-port chipset: the standard registers, and on an ECP chipset the extended
// control register with its modes (000 standard, 001 bidirectional, 011 ECP, 110 test, 111
// configuration), the FIFO that the ECP mode moves to and from the peripheral by itself, and
// configuration register A (an 8-bit implementation).
#include "sim/ieee1284.h"

namespace sim::ieee1284 {

namespace {
constexpr uint8_t kModeStandard = 0, kModeBidirectional = 1, kModeEcp = 3, kModeTest = 6, kModeConfig = 7;
constexpr uint8_t kEcrEmpty = 0x01, kEcrFull = 0x02;
constexpr uint8_t kConfigA8Bit = 0x10;
}  // namespace

Chipset::Chipset(uint32_t base, Kind kind, std::shared_ptr<Device> device)
    : m_base(base), m_kind(kind), m_peripheral(std::move(device)) {}

void Chipset::map(plat::kernel::Hal& hal, const std::shared_ptr<Chipset>& self) {
  hal.mapPorts(m_base, 3, self);
  if (m_kind == Kind::Ecp)
    hal.mapPorts(m_base + reg::kEcpFifo, 3, self);
}

Counters Chipset::counters() {
  std::lock_guard lock(m_mutex);
  pumpDeferred();
  return m_peripheral.counters();
}

void Chipset::resetCounters() {
  std::lock_guard lock(m_mutex);
  m_peripheral.counters() = {};
}

void Chipset::setEcr(uint8_t value) {
  const uint8_t mode = value >> 5;
  // Entering the standard or bidirectional mode empties the FIFO, as the chipsets do.
  if ((mode == kModeStandard || mode == kModeBidirectional) && mode != ecrMode())
    m_fifo.clear();
  m_ecr = value & 0xFC;
}

// Moves bytes between the FIFO and the peripheral while the ECP mode runs.
void Chipset::pump() {
  m_deferred = false;
  if (ecrMode() != kModeEcp)
    return;
  if (!(m_control & control_line::kReverse)) {
    m_fifo.drop(m_peripheral.ecpTake(m_fifo.bytes()));
    return;
  }
  if (m_fifo.size() >= kFifoDepth)
    return;
  m_fifo.grow(m_peripheral.ecpGive(m_fifo.room(kFifoDepth - m_fifo.size())));
}

// The host sees nothing of the deferred bytes until its next access, which moves them first.
void Chipset::pumpDeferred() {
  if (m_deferred)
    pump();
}

uint8_t Chipset::readPort(uint32_t address) {
  std::lock_guard lock(m_mutex);
  return readLocked(address);
}

void Chipset::writePort(uint32_t address, uint8_t value) {
  std::lock_guard lock(m_mutex);
  writeLocked(address, value);
}

// A run of accesses to one register (the driver's FIFO reads and writes) takes the lock once;
// each byte still goes through the register's own handling.
void Chipset::readPorts(uint32_t address, uint8_t* values, uint32_t count) {
  std::lock_guard lock(m_mutex);
  for (uint32_t i = 0; i < count; ++i)
    values[i] = readLocked(address);
}

void Chipset::writePorts(uint32_t address, const uint8_t* values, uint32_t count) {
  std::lock_guard lock(m_mutex);
  for (uint32_t i = 0; i < count; ++i)
    writeLocked(address, values[i]);
}

uint8_t Chipset::readLocked(uint32_t address) {
  // A read of the FIFO in the reverse direction takes the byte at its head, the same whether the
  // FIFO was topped up behind it or not: it tops up on the host's next other access, or once
  // empty.
  const bool reverse = ecrMode() == kModeEcp && (m_control & control_line::kReverse);
  const bool headRead = address - m_base == reg::kEcpFifo && reverse && !m_fifo.empty();
  if (!headRead)
    pumpDeferred();
  ++m_peripheral.counters().registerReads;
  switch (address - m_base) {
    case reg::kData:
      return m_data;
    case reg::kStatus:
      return static_cast<uint8_t>(m_peripheral.status() | 0x07);
    case reg::kControl:
      return m_control;
    case reg::kEcpFifo:
      if (ecrMode() == kModeConfig)
        return kConfigA8Bit;
      if (ecrMode() == kModeEcp && !headRead)
        pump();
      if ((ecrMode() == kModeEcp || ecrMode() == kModeTest) && !m_fifo.empty()) {
        const uint8_t b = m_fifo.popFront();
        if (reverse)
          m_deferred = true;
        return b;
      }
      return 0xFF;
    case reg::kEcpConfigB:
      return 0;
    case reg::kEcr:
      pump();
      return static_cast<uint8_t>(m_ecr | (m_fifo.empty() ? kEcrEmpty : 0) |
                                  (m_fifo.size() >= kFifoDepth ? kEcrFull : 0));
    default:
      return plat::kernel::Hal::kFloatingBus;
  }
}

void Chipset::writeLocked(uint32_t address, uint8_t value) {
  if (address - m_base != reg::kEcpFifo)
    pumpDeferred();
  ++m_peripheral.counters().registerWrites;
  switch (address - m_base) {
    case reg::kData:
      m_data = value;
      return;
    case reg::kControl:
      m_control = value & 0x3F;
      m_peripheral.control(m_control, m_data);
      pump();
      return;
    case reg::kEcpFifo:
      if ((ecrMode() == kModeEcp || ecrMode() == kModeTest) && m_fifo.size() < kFifoDepth)
        m_fifo.pushBack(value);
      if (ecrMode() == kModeEcp && !(m_control & control_line::kReverse) && m_fifo.size() < kFifoDepth)
        m_deferred = true;
      else
        pump();
      return;
    case reg::kEcr:
      setEcr(value);
      pump();
      return;
    default:
      return;
  }
}

}  // namespace sim::ieee1284
