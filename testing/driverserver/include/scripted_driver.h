// A parallel-port driver for fuzz targets whose reads the input answers: each read transfer of a
// request gets the next scripted answer (the byte count the driver reports and the bytes), and
// the device-id entry a fixed id. While a peer device is attached, writes and reads go to it
// instead and its answers are kept, so that a target writes its seeds from a real exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace svtest {

class ScriptedDriver {
 public:
  struct Answer {
    uint32_t reported;
    std::vector<uint8_t> bytes;
  };

  // deviceId: the BE16 length and text the device-id entry reads.
  explicit ScriptedDriver(std::string_view deviceId) : m_deviceId(deviceId) {}
  // Serves prbwire::kDeviceName in this process until the process ends.
  void serve();

  // The answers of the next requests: each a little-endian u16 byte count, a u16 length and
  // that many bytes, as long as the input holds four more bytes.
  void script(std::span<const uint8_t> input);
  // A peer device in place of the script, or none (empty functions).
  void attach(std::function<size_t(std::span<const uint8_t>)> write, std::function<size_t(std::span<uint8_t>)> read);
  // The peer's answers since attach, in the script's format.
  std::vector<uint8_t> answeredScript() const;

 private:
  bool handle(std::span<uint8_t> image, uint32_t prbLength);

  std::string_view m_deviceId;
  std::vector<Answer> m_answers;
  size_t m_next = 0;
  std::function<size_t(std::span<const uint8_t>)> m_write;
  std::function<size_t(std::span<uint8_t>)> m_read;
  std::vector<Answer> m_answered;
};

}  // namespace svtest
