// The I/O port space, the hardware description and bus address translation.
#include "plat/hal.h"

#include <algorithm>

namespace plat::kernel {

void Hal::mapPorts(uint32_t base, uint32_t length, std::shared_ptr<PortIoHandler> handler) {
  std::lock_guard lock(m_mutex);
  const std::vector<Range>* current = m_ranges.load(std::memory_order_relaxed);
  auto next = std::make_unique<std::vector<Range>>();
  next->push_back(Range{base, length, std::move(handler)});
  if (current)
    next->insert(next->end(), current->begin(), current->end());
  m_ranges.store(next.get(), std::memory_order_release);
  m_rangeLists.push_back(std::move(next));
}

PortIoHandler* Hal::handlerOf(uint32_t address) const {
  // Every port access of a driver comes here: the published list is read without a lock.
  const std::vector<Range>* ranges = m_ranges.load(std::memory_order_acquire);
  if (!ranges)
    return nullptr;
  for (const Range& r : *ranges)
    if (address >= r.base && address - r.base < r.length)
      return r.handler.get();
  return nullptr;
}

uint8_t Hal::readPortUchar(uint32_t address) const {
  PortIoHandler* h = handlerOf(address);
  return h ? h->readPort(address) : kFloatingBus;
}

void Hal::writePortUchar(uint32_t address, uint8_t value) const {
  if (PortIoHandler* h = handlerOf(address))
    h->writePort(address, value);
}

void Hal::readPortBufferUchar(uint32_t address, uint8_t* buffer, uint32_t count) const {
  if (PortIoHandler* h = handlerOf(address))
    h->readPorts(address, buffer, count);
  else
    std::fill(buffer, buffer + count, kFloatingBus);
}

void Hal::writePortBufferUchar(uint32_t address, const uint8_t* buffer, uint32_t count) const {
  if (PortIoHandler* h = handlerOf(address))
    h->writePorts(address, buffer, count);
}

void Hal::addParallelController(ControllerDescription controller) {
  std::lock_guard lock(m_mutex);
  m_parallel.push_back(std::move(controller));
}

std::vector<ControllerDescription> Hal::parallelControllers(uint32_t busType) const {
  std::lock_guard lock(m_mutex);
  std::vector<ControllerDescription> out;
  for (const auto& c : m_parallel)
    if (c.busType == busType)
      out.push_back(c);
  return out;
}

std::optional<uint64_t> Hal::translateIoAddress(uint32_t busType, uint32_t, uint64_t address, bool* inIoSpace) const {
  if (busType >= kBusTypes)
    return std::nullopt;
  if (inIoSpace)
    *inIoSpace = true;
  return address;
}

}  // namespace plat::kernel
