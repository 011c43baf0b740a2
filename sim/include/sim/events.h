// The event request record: the 8 bytes the device reports through the command-request
// command, read and cleared by the host.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

class EventRecord {
 public:
  // Bits the device sets (byte index, mask).
  static constexpr unsigned kFaxReceivedByte = 2, kFaxReceived = 0x80;
  static constexpr unsigned kScannerByte = 6, kScannerChanged = 0x08;
  static constexpr unsigned kPrinterByte = 6, kPrinterChanged = 0x40;
  static constexpr unsigned kStatusByte = 7, kStatusChanged = 0x10;

  void raise(unsigned byte, uint8_t mask) { m_bytes.at(byte) |= mask; }
  // Sets the record's bytes directly (a test's own record).
  void set(const std::array<uint8_t, 8>& bytes) { m_bytes = bytes; }
  const std::array<uint8_t, 8>& peek() const { return m_bytes; }
  // What the command-request command answers: the record, which is then clear.
  std::array<uint8_t, 8> take() {
    auto r = m_bytes;
    m_bytes = {};
    return r;
  }

 private:
  std::array<uint8_t, 8> m_bytes{};
};

}  // namespace sim
