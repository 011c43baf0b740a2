// The simulated multifunction device: the byte stream it takes and gives on its port, and the
// units whose state the command protocol reads and changes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "nexaproto.h"
#include "sim/events.h"
#include "sim/faults.h"
#include "sim/fax.h"
#include "sim/identity.h"
#include "sim/printer.h"
#include "sim/queues.h"
#include "sim/scanner.h"
#include "sim/settings.h"
#include "sim/store.h"
#include "sim/system.h"
#include "sim/textchannel.h"

namespace sim {

// One complete command as the device received it.
struct Command {
  nexa::CommandBlock block;
  const nexa::CommandSpec* row;   // the row of the command set
  std::span<const uint8_t> data;  // the bytes after the block (parameters with checksum, or data)
};

// What a handler makes of a command: a failure with its sense, or success with the reply data
// laid out as the command's form wants it.
struct Outcome {
  bool failed = false;
  nexa::Sense sense{};
  std::vector<uint8_t> reply;
  bool attention = false;  // the response carries the attention bit

  static Outcome ok(std::vector<uint8_t> reply = {}) { return Outcome{false, {}, std::move(reply)}; }
  static Outcome fail(uint8_t key, uint16_t code) {
    return Outcome{true, {key, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)}, {}};
  }
};

// Sense codes the device reports (key, ASC * 256 + ASCQ).
namespace sense {
inline constexpr uint8_t kNotReady = 2, kMedium = 3, kHardware = 4, kIllegal = 5, kFile = 7, kAborted = 11;
inline constexpr uint16_t kInvalidOpcode = 0x2000;
inline constexpr uint16_t kInvalidField = 0x2400;
inline constexpr uint16_t kInvalidParameter = 0x2600;
inline constexpr uint16_t kParameterChecksum = 0x2690;
inline constexpr uint16_t kSequence = 0x2C00;
inline constexpr uint16_t kLineInUse = 0x2C80;
inline constexpr uint16_t kLineReleased = 0x2C81;
inline constexpr uint16_t kNotFound = 0x1400;
inline constexpr uint16_t kUnknownId = 0x1480;
inline constexpr uint16_t kNoMemory = 0x2100;
inline constexpr uint16_t kOutOfRange = 0x2180;
inline constexpr uint16_t kCannotDelete = 0x5302;
inline constexpr uint16_t kNoDocument = 0x3A00;
}  // namespace sense

class Device;
using Handler = std::function<Outcome(Device&, const Command&)>;

class Device {
 public:
  explicit Device(Identity identity = {});
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // --- The port's view ---------------------------------------------------------------------
  // Takes bytes from the host. Returns how many the device took (fewer when it stalls or is
  // unplugged).
  size_t write(std::span<const uint8_t> bytes);
  // Gives at most out.size() bytes of the pending reply; 0 when nothing is pending.
  size_t read(std::span<uint8_t> out);
  // True while a reply has bytes left (or a stalled reply holds them back).
  bool replyPending() const { return m_outPos < m_out.size(); }
  // The reset line: drops a half-received command and an unread reply.
  void reset();
  // The IEEE 1284 device id as the port reads it: BE16 length (the two bytes included) and the
  // text. Empty when the device is unplugged.
  std::vector<uint8_t> deviceIdBytes() const;
  bool connected() const { return !m_faults.unplugged(); }

  // --- Units -----------------------------------------------------------------------------
  Identity& identity() { return m_identity; }
  Store& store() { return m_store; }
  Queues& queues() { return m_queues; }
  TextChannel& textChannel() { return m_text; }
  SettingsStore& settings() { return m_settings; }
  FaxUnit& fax() { return m_fax; }
  PrinterUnit& printer() { return m_printer; }
  ScannerUnit& scanner() { return m_scanner; }
  EventRecord& events() { return m_events; }
  SystemData& systemData() { return m_system; }
  Faults& faults() { return m_faults; }
  // The sense kept per unit index for the error-information command.
  std::array<nexa::Sense, 8>& senses() { return m_senses; }

  // Every block the device executed, in order (for tests that check what the host sent).
  std::vector<nexa::CommandBlock> history;

  // Serialises the port and tests that look at the units while requests run.
  std::recursive_mutex& mutex() const { return m_mutex; }

  // Handlers by operation code and variant (FCh: block byte 6; FEh: unit bit 0); each unit
  // registers its own.
  void registerHandler(nexa::Op op, uint8_t variant, Handler h) {
    m_handlers[{nexa::code(op), variant}] = std::move(h);
  }

 private:
  void tryExecute();
  Outcome dispatch(const Command& cmd);
  void answer(const Command& cmd, Outcome outcome, std::vector<Fault> faults);

  Identity m_identity;
  Store m_store;
  Queues m_queues;
  EventRecord m_events;
  TextChannel m_text;
  SettingsStore m_settings;
  FaxUnit m_fax;
  PrinterUnit m_printer;
  ScannerUnit m_scanner;
  SystemData m_system;
  Faults m_faults;
  std::array<nexa::Sense, 8> m_senses{};
  std::map<std::pair<uint8_t, uint8_t>, Handler> m_handlers;

  std::vector<uint8_t> m_in;        // bytes of the command being received
  std::optional<size_t> m_inStall;  // the command stops being taken at this many bytes
  // Once the block of the command being received is in: the block decoded, its row and the data
  // bytes that follow it (and the command's faults are chosen).
  std::optional<nexa::CommandBlock> m_block;
  const nexa::CommandSpec* m_row = nullptr;
  size_t m_follow = 0;
  std::vector<Fault> m_cmdFaults;
  std::vector<uint8_t> m_out;  // the reply being sent
  size_t m_outPos = 0;
  size_t m_outLimit = 0;  // a stalled reply stops here
  mutable std::recursive_mutex m_mutex;
};

// A fax that arrived from a remote station: its activity record, a fixed file of `pages`
// generated pages in the store, the receive information that points at both, and the event
// record's fax-received bit. Returns the file id.
struct ReceivedFax {
  std::string remoteNumber = "0123456789";
  std::string remoteId = "REMOTE";
  uint16_t pages = 1;
  size_t pageBytes = 1024;
  // The pages as they came down the line; empty: `pages` generated pages of `pageBytes` each.
  std::vector<Page> received{};
};
uint16_t simulateReceivedFax(Device& d, const ReceivedFax& fax);
// The page data of a stored fax file, as the host will upload it (empty for no such file).
std::vector<std::vector<uint8_t>> storedPages(Device& d, uint16_t fileId);

// Each unit's handlers, registered by the device's constructor.
void registerDeviceUnit(Device& d);
void registerStoreUnit(Device& d);
void registerQueueCommands(Device& d);
void registerSystemUnit(Device& d);
void registerFaxUnit(Device& d);
void registerPrinterUnit(Device& d);
void registerScannerUnit(Device& d);

}  // namespace sim
