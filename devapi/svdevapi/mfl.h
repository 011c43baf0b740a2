// The text-command channel of a port (MFL): commands to the device through MFL_TX, messages from
// it through MFL_RX, parsed into the attribute record and the two device status records.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "devapi.h"
#include "nexaproto.h"

namespace mfd {

namespace queue = nexa::queue;

// The country names of "Destination", by index.
std::span<const char* const> countryNames();

class MflChannel : public PortObject {
 public:
  static constexpr size_t kBufferSize = 2048;
  // Messages start below this position of a read.
  static constexpr size_t kScanLimit = 1024;

  explicit MflChannel(MfdDevice& owner) : m_owner(owner) {}
  // Opens the two queues and sends the opening commands; the result of the last command.
  Status open();
  // Closes both queues (failures only traced).
  void shutdown() override;
  // Writes the text, without a terminator, to MFL_TX.
  Status send(std::string_view text);
  // Reads MFL_RX until the device has no more and parses each message; false when a read fails.
  bool receive();
  // STATUS_IDLE records for a fax send and a copy.
  void reset();

  // Cuts the messages out of the bytes of one read and parses each (what receive does with the
  // bytes it read).
  void consume(std::span<const uint8_t> bytes);
  // One message, terminator excluded.
  void parse(std::string_view message);

  uint32_t faxFunction() const { return m_faxFunction; }
  uint32_t blockSize() const { return m_blockSize; }

 private:
  void parseInf(std::string_view message);
  void parseKeyword(std::string_view message);
  void faxPhase(const std::array<std::string_view, 16>& tokens, size_t count);
  void printPhase(const std::array<std::string_view, 16>& tokens, size_t count);
  void copyPage(const std::array<std::string_view, 16>& tokens, size_t count);
  // Writes a status record to 11153 (fax functions) or 11154; STATUS_IDLE clears it.
  void writeStatus(uint32_t function, uint32_t status, uint32_t page, std::string_view first, std::string_view second);
  void setU32(uint16_t id, uint32_t value);

  MfdDevice& m_owner;
  uint32_t m_faxFunction = 0;
  bool m_noProgress = true;
  bool m_printStarted = false;
  uint32_t m_blockSize = 0;
  std::array<uint8_t, kBufferSize> m_buffer{};
  uint16_t m_fill = 0;
  uint16_t m_parsePosition = 0;
  bool m_receivedFaxPrinted = false;
  uint16_t m_faxPages = 0;
};

}  // namespace mfd
