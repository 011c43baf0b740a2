// The simulated device's USB mass-storage function: the descriptors of one interface of class 8
// (Bulk-Only, or Control/Bulk/Interrupt with or without the interrupt status), the Bulk-Only
// command and status wrappers, the CBI command request and interrupt status, a small set of
// block commands (test unit ready, request sense, inquiry, read capacity, read and write of ten
// bytes) over a block store, and faults injected into the next command: stalls in each phase,
// status wrappers with a wrong signature, tag or residue, a failed command, short and long data,
// a data phase held until it is released, and the device pulled out.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "massproto.h"
#include "plat/usb.h"

namespace sim {

namespace massStorage {
inline constexpr uint8_t kBulkOutEndpoint = 0x01;
inline constexpr uint8_t kBulkInEndpoint = 0x82;
inline constexpr uint8_t kInterruptEndpoint = 0x83;
// The class protocol (massproto.h): interface protocols, class requests, the wrappers.
using massproto::kProtocolBulkOnly;
using massproto::kProtocolCbi;
using massproto::kProtocolCbiNoInterrupt;
using massproto::kRequestAdsc;
using massproto::kRequestBulkReset;
using massproto::kRequestGetMaxLun;
inline constexpr uint32_t kCbwSignature = massproto::cbw::kSignatureValue;
inline constexpr uint32_t kCswSignature = massproto::csw::kSignatureValue;
inline constexpr size_t kCbwSize = massproto::cbw::kSize;
inline constexpr size_t kCswSize = massproto::csw::kSize;

// Block commands.
inline constexpr uint8_t kTestUnitReady = 0x00, kRequestSense = 0x03, kInquiry = 0x12, kReadCapacity = 0x25,
                         kRead10 = 0x28, kWrite10 = 0x2A;
}  // namespace massStorage

class UsbMassStorageFunction : public plat::kernel::usb::Function {
 public:
  struct Options {
    uint8_t interfaceClass = 8;
    uint8_t subclass = 6;
    uint8_t protocol = massStorage::kProtocolBulkOnly;
    uint8_t maxLun = 0;
    bool stallGetMaxLun = false;  // a device with one unit that refuses the request
    uint32_t blockSize = 512;
    uint32_t blockCount = 1024;
    uint16_t vendorId = 0x5A1C;
    uint16_t productId = 0x7C41;
    // A configuration descriptor given whole instead of the built one.
    std::optional<std::vector<uint8_t>> configuration;
  };

  // What the next command meets.
  enum class Fault : uint8_t {
    StallCommand,      // the command wrapper (Bulk-Only) or command request (CBI) stalls
    StallData,         // the data phase's endpoint stalls at its first transfer
    StallStatus,       // the status wrapper (Bulk-Only) or interrupt status (CBI) stalls once
    StallStatusTwice,  // ... twice
    BadSignature,      // Bulk-Only status wrapper with a wrong signature
    BadTag,            // ... echoing another tag
    BadResidue,        // ... with a residue larger than the command's length
    CommandFailed,     // the command ends with a failed status
    ShortData,         // the data from the device ends one block (or half the data) early
    LongData,          // the device sends 64 bytes more than the command asks for
    HoldData,          // the data phase pends until release() (or the unplug)
  };

  UsbMassStorageFunction();
  explicit UsbMassStorageFunction(Options options);

  // The block store.
  std::vector<uint8_t> readBlocks(uint32_t lba, uint32_t count);
  void writeBlocks(uint32_t lba, std::span<const uint8_t> bytes);
  uint32_t blockSize() const { return m_options.blockSize; }
  uint32_t blockCount() const { return m_options.blockCount; }

  void injectNext(Fault fault);
  // A held data phase: whether one is held now, and its release.
  bool holding();
  void release();
  void unplug();
  void plug();

  struct Counters {
    unsigned commands = 0;    // commands accepted
    unsigned resets = 0;      // Bulk-Only mass-storage resets
    unsigned clearHalts = 0;  // pipe resets that reached an endpoint
    unsigned invalidWrappers = 0;
    std::vector<uint32_t> dataTransfers;  // bytes of each data-phase transfer, in order (last 64)
  };
  Counters counters();

  // The USB side.
  bool connected() override;
  std::optional<std::vector<uint8_t>> descriptor(uint8_t type, uint8_t index, uint16_t language) override;
  bool setConfiguration(uint8_t value) override;
  uint32_t control(const plat::kernel::usb::Setup& setup, std::span<uint8_t> data, uint32_t* done) override;
  uint32_t transferOut(uint8_t endpoint, std::span<const uint8_t> bytes, uint32_t* done) override;
  uint32_t transferIn(uint8_t endpoint, std::span<uint8_t> out, uint32_t* done) override;
  void clearHalt(uint8_t endpoint) override;
  void resetPort() override;

 private:
  struct Segment {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    bool data = false;  // the data phase (faults of the data phase apply); else a status
  };
  struct Command {
    uint32_t tag = 0;
    uint32_t expected = 0;  // the host's data length
    bool toHost = false;
    std::vector<uint8_t> block;
    std::set<Fault> faults;
    uint8_t status = 0;  // 0 passed, 1 failed, 2 phase error
    uint32_t residue = 0;
    std::vector<uint8_t> written;  // data from the host so far
    uint32_t toWrite = 0;          // data the command takes from the host
  };

  std::vector<uint8_t> configurationDescriptor() const;
  void begin(std::vector<uint8_t> block, uint32_t expected, bool toHost, uint32_t tag);
  // Runs the command; data for the host is queued, data from the host is awaited.
  void execute();
  void finishWrite();
  void queueStatus();
  void clearCommand();
  void logTransfer(uint32_t bytes);
  void sense(uint8_t key, uint8_t asc);
  bool halted(uint8_t endpoint) const { return m_halted.count(endpoint) != 0; }

  Options m_options;
  std::mutex m_mutex;
  std::vector<uint8_t> m_store;
  bool m_connected = true;
  bool m_needReset = false;  // after an invalid command wrapper, until the mass-storage reset
  std::set<uint8_t> m_halted;
  std::set<Fault> m_next;
  std::optional<Command> m_command;
  bool m_awaitingData = false;
  std::deque<Segment> m_in;                         // what the bulk-in endpoint gives, in order
  std::optional<std::vector<uint8_t>> m_interrupt;  // the CBI interrupt status
  unsigned m_statusStalls = 0;
  bool m_holding = false;
  bool m_released = false;
  std::vector<uint8_t> m_sense = std::vector<uint8_t>(18);
  Counters m_counters;
};

}  // namespace sim
