// A small fake of the port driver with a scripted device behind it, for the tests of svlink and
// svcommands: it records every request as the driver receives it and answers transfers from a
// queue of reply byte strings.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "prbwire.h"

namespace svtest::fake {

struct Entry {
  uint16_t kind = 0;
  uint32_t length = 0;
  std::vector<uint8_t> written;  // the bytes of a write entry
};

struct Request {
  uint32_t code = 0;
  uint32_t prbLength = 0;  // the request's input length
  uint8_t service = 0;
  uint8_t flags = 0;
  uint16_t options = 0;
  uint16_t port = 0;
  std::vector<Entry> entries;

  // Every byte the transfer wrote, in entry order.
  std::vector<uint8_t> written() const;
};

class FakeDriver {
 public:
  // Serves the driver's device name in this process until destroyed.
  FakeDriver();
  ~FakeDriver();
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  // The bytes the device sends for the read entry of the next transfer that has one (response
  // word first). A transfer without a queued reply reads nothing and times out.
  void queueReply(std::vector<uint8_t> bytes);
  // 06h 06h followed by data; with `close` the data gets its checksum byte appended.
  static std::vector<uint8_t> ok(std::vector<uint8_t> data = {}, bool close = false);
  // A failing response word followed by nothing.
  static std::vector<uint8_t> failed(uint8_t status = 0x15) { return {status, status}; }
  // The reply to the error-information command: sense key, ASC and ASCQ in a 16-byte block.
  static std::vector<uint8_t> sense(uint8_t key, uint8_t asc, uint8_t ascq);

  // Transfer requests that carry a command (service 3 with a read entry), in order.
  std::vector<Request> commands() const;
  std::vector<Request> requests() const;
  void clearLog();
  size_t pendingReplies() const;

  // The device: which port it is on (0 = LPT1) and its IEEE 1284 device id.
  int devicePort = 0;
  std::string deviceId = "MFG:Tarvex;MDL:Sorvana SV-1000;CMD:NEXA;";
  uint32_t portCapabilities = 0x0000001D;
  // Every request fails as a wait that cannot complete.
  bool failWaits = false;

 private:
  bool serve(uint32_t code, std::span<uint8_t> image, uint32_t prbLength);

  mutable std::mutex m_mutex;
  std::deque<std::vector<uint8_t>> m_replies;
  std::vector<Request> m_log;
};

}  // namespace svtest::fake
