// The device's IEEE 1284 front end: a parallel-port chipset register model (data, status and
// control registers; with ECP also the FIFO, configuration register A and the extended control
// register) over the peripheral side of the link, which negotiates compatibility, nibble and
// ECP modes with the host, moves the device's byte stream in each of them, terminates, stalls
// with the device and takes the reset line.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "parport.h"
#include "plat/hal.h"

#include "sim/device.h"

namespace sim::ieee1284 {

// Register offsets from the port's base and the lines of the status and control registers
// (a control bit of 1 drives the line named).
namespace reg = parport::reg;
namespace status_line {
inline constexpr uint8_t kNotBusy = 0x80, kAck = 0x40, kPError = 0x20, kSelect = 0x10, kFault = 0x08;
}
namespace control_line {
inline constexpr uint8_t kStrobeLow = 0x01, kAutoFdLow = 0x02, kInitHigh = 0x04, kSelectInLow = 0x08;
inline constexpr uint8_t kReverse = 0x20;
}  // namespace control_line

// IEEE 1284 extensibility bytes the peripheral answers.
namespace mode = parport::mode;

// What the peripheral accepts in a negotiation; a refused mode is answered with Xflag saying so.
struct PeripheralOptions {
  bool answers1284 = true;  // false: a plain printer that never answers a negotiation
  bool nibble = true;
  bool ecp = true;
  bool deviceId = true;
  // The command-set switch (EEh) also puts the device into printer mode once its answer has
  // been read, as the driver's switch to printer mode expects; off, the switch only changes the
  // command set (the command table runs it among the other commands).
  bool printerModeOnSwitch = false;
};

// Counts for tests and the benchmarks.
struct Counters {
  uint64_t registerReads = 0;
  uint64_t registerWrites = 0;
  uint64_t compatibilityBytes = 0;  // taken from the host in compatibility mode
  uint64_t nibbleBytes = 0;         // given in nibble mode
  uint64_t ecpForwardBytes = 0;
  uint64_t ecpReverseBytes = 0;
  uint64_t deviceIdBytes = 0;
  uint64_t negotiations = 0;
  uint64_t refusals = 0;
  uint64_t resets = 0;
  uint64_t printerModeBytes = 0;  // print data taken while the device was in printer mode
};

// The device's side of the cable. It reacts at once to every line change of the host; a stall
// of the device holds the handshake where it is, and an unplugged device answers nothing.
// Printer mode: after the switch command (EEh) has been answered, the device takes print data
// in compatibility mode or ECP, answers no negotiation for a device id or nibble mode, and
// returns to command mode on the switch-to-command sequence in that data.
class Peripheral {
 public:
  explicit Peripheral(std::shared_ptr<Device> device);

  Device* device() const { return m_device.get(); }
  void setOptions(const PeripheralOptions& o) { m_options = o; }
  const PeripheralOptions& options() const { return m_options; }
  bool printerMode() const { return m_printerMode; }
  void setPrinterMode(bool on) { m_printerMode = on; }

  // The status lines (bits 3 to 7) for the host's control and data lines.
  uint8_t status();
  void control(uint8_t control, uint8_t data);
  // ECP data cycles driven by the chipset's FIFO, a FIFO's worth at a time: how many bytes the
  // device took from `bytes` / gave into `out` (fewer when it holds back).
  size_t ecpTake(std::span<const uint8_t> bytes);
  size_t ecpGive(std::span<uint8_t> out);
  bool ecpReverse() const { return m_phase == Phase::EcpReverse; }

  Counters& counters() { return m_counters; }

 private:
  enum class Phase { Compatibility, Negotiating, Refused, Nibble, EcpForward, EcpReverse, Terminating, TerminateAck };
  bool connected() const { return m_device && m_device->connected(); }
  void toCompatibility();
  void takeCompatibilityByte(uint8_t byte);
  bool commandByte(uint8_t byte);
  size_t commandBytes(std::span<const uint8_t> bytes);
  bool printData(uint8_t byte);
  bool answers(uint8_t extensibility) const;
  void checkPrinterSwitch();
  // The next byte of the reverse stream, fetched ahead; nullopt at its end or while stalled.
  bool reverseAvailable();
  bool reverseStalled();
  uint8_t peekReverse() const;
  uint8_t takeReverse();
  void negotiated(uint8_t extensibility);

  std::shared_ptr<Device> m_device;
  PeripheralOptions m_options;
  Counters m_counters;
  Phase m_phase = Phase::Compatibility;
  uint8_t m_control = control_line::kInitHigh | control_line::kSelectInLow;
  uint8_t m_extensibility = 0;
  bool m_strobeSeen = false;           // event 3 of the negotiation
  std::optional<uint8_t> m_heldByte;   // a compatibility byte the device has not taken yet
  std::optional<uint8_t> m_lookahead;  // the next reverse byte
  std::vector<uint8_t> m_idSource;     // the device id while a device-id mode runs
  size_t m_idPos = 0;
  bool m_idSession = false;
  // Nibble cycle: 0 idle, 1 first nibble shown, 2 between nibbles, 3 second nibble shown.
  int m_nibbleStep = 0;
  bool m_announced = false;  // the host has seen data available (nFault low)
  bool m_hostReady = false;  // the host asked for a nibble the device holds back
  bool m_ecpReady = false;   // ECP set-up done (event 31: PError high)
  bool m_printerMode = false;
  bool m_switchPending = false;         // the switch to printer mode takes effect once its answer is read
  std::vector<uint8_t> m_switchAnswer;  // the response word of the switch as the host read it
  std::vector<uint8_t> m_printTail;     // the last bytes of print data, for the switch-to-command sequence
};

// A port's chipset: the standard registers at base .. base + 2 and, with ECP, the FIFO,
// configuration registers and ECR at base + 0x400 .. base + 0x402, with a 16-byte FIFO.
class Chipset : public plat::kernel::PortIoHandler {
 public:
  static constexpr size_t kFifoDepth = 16;
  enum class Kind { Standard, Ecp };

  Chipset(uint32_t base, Kind kind, std::shared_ptr<Device> device);

  uint32_t base() const { return m_base; }
  Kind kind() const { return m_kind; }
  // Claims the chipset's registers in the machine's port space.
  void map(plat::kernel::Hal& hal, const std::shared_ptr<Chipset>& self);

  uint8_t readPort(uint32_t address) override;
  void writePort(uint32_t address, uint8_t value) override;
  void readPorts(uint32_t address, uint8_t* values, uint32_t count) override;
  void writePorts(uint32_t address, const uint8_t* values, uint32_t count) override;

  // The peripheral on the cable (also when nothing is attached: it then answers nothing).
  Peripheral& peripheral() { return m_peripheral; }
  Counters counters();
  void resetCounters();
  std::mutex& mutex() { return m_mutex; }

 private:
  uint8_t ecrMode() const { return m_ecr >> 5; }
  uint8_t readLocked(uint32_t address);
  void writeLocked(uint32_t address, uint8_t value);
  void setEcr(uint8_t value);
  void pump();
  void pumpDeferred();

  uint32_t m_base;
  Kind m_kind;
  Peripheral m_peripheral;
  std::mutex m_mutex;
  uint8_t m_data = 0;
  uint8_t m_control = control_line::kInitHigh | control_line::kSelectInLow;
  uint8_t m_ecr = 0x15;
  // The FIFO's bytes, kept in one run of a small array.
  class Fifo {
   public:
    bool empty() const { return m_begin == m_end; }
    size_t size() const { return m_end - m_begin; }
    std::span<const uint8_t> bytes() const { return std::span<const uint8_t>(m_bytes).subspan(m_begin, size()); }
    uint8_t popFront() {
      const uint8_t b = m_bytes[m_begin];
      drop(1);
      return b;
    }
    void drop(size_t n) {
      m_begin += n;
      if (m_begin == m_end)
        m_begin = m_end = 0;
    }
    void clear() { m_begin = m_end = 0; }
    // Room for `n` more at the end (n <= kFifoDepth - size()).
    std::span<uint8_t> room(size_t n) {
      if (m_end + n > m_bytes.size()) {
        std::copy(m_bytes.begin() + m_begin, m_bytes.begin() + m_end, m_bytes.begin());
        m_end -= m_begin;
        m_begin = 0;
      }
      return std::span<uint8_t>(m_bytes).subspan(m_end, n);
    }
    void grow(size_t n) { m_end += n; }
    void pushBack(uint8_t b) {
      room(1)[0] = b;
      grow(1);
    }

   private:
    std::array<uint8_t, kFifoDepth> m_bytes{};
    size_t m_begin = 0, m_end = 0;
  };
  Fifo m_fifo;
  // The FIFO and the peripheral move bytes a FIFO's worth at a time: forward bytes written to a
  // FIFO that is not full wait there, and reverse bytes read from it are replaced, on the host's
  // next access that could tell the difference (or once the FIFO is full / empty).
  bool m_deferred = false;
};

// The base addresses of LPT1 to LPT3 on the machine.
inline constexpr uint32_t kPortBases[3] = {0x378, 0x278, 0x3BC};

}  // namespace sim::ieee1284
