// The machine's hardware as a kernel-mode driver sees it: the I/O port space (reads and writes
// routed to the simulated hardware that claims an address range), the firmware's description
// of the parallel controllers with their port resources, bus address translation, and the
// counts of the system's configuration information.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plat::kernel {

// Simulated hardware behind a range of I/O ports; called with the absolute port address.
class PortIoHandler {
 public:
  virtual ~PortIoHandler() = default;
  virtual uint8_t readPort(uint32_t address) = 0;
  virtual void writePort(uint32_t address, uint8_t value) = 0;
  // Repeated reads or writes of one port, as many as `count`, in order. Hardware that takes a
  // run of accesses at once (a FIFO register) may do the run under one look at its state; the
  // bytes and their effects are those of the single accesses.
  virtual void readPorts(uint32_t address, uint8_t* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      values[i] = readPort(address);
  }
  virtual void writePorts(uint32_t address, const uint8_t* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      writePort(address, values[i]);
  }
};

// A port resource of a controller as the hardware description gives it.
struct PortResource {
  uint64_t start = 0;  // bus-relative
  uint32_t length = 0;
};

// One parallel controller on a bus (IoQueryDeviceDescription's answer for ParallelController).
struct ControllerDescription {
  uint32_t busType = 1;  // 0 internal, 1 ISA, ...; bus types run from 0 to kBusTypes - 1
  uint32_t busNumber = 0;
  std::vector<PortResource> ports;
};

class Hal {
 public:
  static constexpr uint32_t kBusTypes = 15;
  // A read of a port no hardware claims sees the floating bus.
  static constexpr uint8_t kFloatingBus = 0xFF;

  // Claims [base, base + length) for `handler`; a later claim of an overlapping range wins.
  void mapPorts(uint32_t base, uint32_t length, std::shared_ptr<PortIoHandler> handler);
  // READ_PORT_UCHAR and WRITE_PORT_UCHAR. A write to an unclaimed port goes nowhere.
  uint8_t readPortUchar(uint32_t address) const;
  void writePortUchar(uint32_t address, uint8_t value) const;
  // READ_PORT_BUFFER_UCHAR and WRITE_PORT_BUFFER_UCHAR: `count` accesses of the one port.
  void readPortBufferUchar(uint32_t address, uint8_t* buffer, uint32_t count) const;
  void writePortBufferUchar(uint32_t address, const uint8_t* buffer, uint32_t count) const;

  // The hardware description: parallel controllers in the order the firmware reports them.
  void addParallelController(ControllerDescription controller);
  std::vector<ControllerDescription> parallelControllers(uint32_t busType) const;

  // HalTranslateBusAddress for I/O space: every address of a known bus stays in I/O space
  // unchanged; nullopt for a bus type outside the known ones.
  std::optional<uint64_t> translateIoAddress(uint32_t busType, uint32_t busNumber, uint64_t address,
                                             bool* inIoSpace) const;

  // The configuration information's count of parallel ports, raised and lowered by drivers.
  std::atomic<uint32_t> parallelCount{0};

 private:
  struct Range {
    uint32_t base;
    uint32_t length;
    std::shared_ptr<PortIoHandler> handler;
  };
  PortIoHandler* handlerOf(uint32_t address) const;

  mutable std::mutex m_mutex;
  // The claims, newest first: each claim publishes a new list and keeps the older ones until the
  // HAL goes, so that a lookup beside a claim reads a whole list without taking the mutex.
  std::atomic<const std::vector<Range>*> m_ranges{nullptr};
  std::vector<std::unique_ptr<const std::vector<Range>>> m_rangeLists;
  std::vector<ControllerDescription> m_parallel;
};

}  // namespace plat::kernel
