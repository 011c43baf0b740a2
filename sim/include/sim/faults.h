// Fault injection of the simulated device: every response word, sense row, bad checksum, short
// or long reply, stall and unplug that the command protocol knows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace sim {

// Which command a one-shot fault waits for: any, or one operation code (and unit byte).
struct Match {
  std::optional<uint8_t> opcode;
  std::optional<uint8_t> unitByte;
  bool matches(uint8_t op, uint8_t unit) const {
    return (!opcode || *opcode == op) && (!unitByte || *unitByte == unit);
  }
};

enum class FaultKind {
  Response,      // answer with this response word; a status other than 06h runs nothing
  Sense,         // fail (response 15h 15h) and keep this sense for the command's unit
  BadChecksum,   // the reply's checksum byte is off by one
  ShortReply,    // `count` bytes of the reply never arrive
  LongReply,     // `count` bytes more than the reply holds arrive
  PatchReply,    // reply data bytes from `offset` are replaced by `bytes`
  StallCommand,  // the device stops taking bytes after `count` bytes of the command
  StallReply,    // the device sends `count` bytes of the reply and then nothing
};

struct Fault {
  FaultKind kind = FaultKind::Response;
  Match match;
  uint16_t word = 0;                   // Response
  uint8_t key = 0, asc = 0, ascq = 0;  // Sense
  size_t count = 0;
  size_t offset = 0;
  std::vector<uint8_t> bytes;
};

// One-shot faults fire on the next command they match, in the order they were added; the
// attention bit and the unplugged state hold until changed. Add faults between requests or
// while holding the device's mutex.
class Faults {
 public:
  void respondWith(uint16_t word, Match m = {}) {
    {
      Fault f = make(FaultKind::Response, m);
      f.word = word;
      add(f);
    }
  }
  void busy(Match m = {}) { respondWith(0x1414, m); }
  void failWithSense(uint8_t key, uint8_t asc, uint8_t ascq, Match m = {}) {
    Fault f = make(FaultKind::Sense, m);
    f.key = key, f.asc = asc, f.ascq = ascq;
    add(f);
  }
  // Fails the next matching command with a sense that the host maps to `nexaResult` for the
  // command's unit byte `unitByte`. False when no sense row gives that result on that unit.
  bool failWithResult(uint16_t nexaResult, uint8_t unitByte, Match m = {});
  void badChecksum(Match m = {}) { add(make(FaultKind::BadChecksum, m)); }
  void shortReply(size_t missing, Match m = {}) { add(counted(FaultKind::ShortReply, missing, m)); }
  void longReply(size_t extra, Match m = {}) { add(counted(FaultKind::LongReply, extra, m)); }
  void patchReply(size_t offset, std::vector<uint8_t> bytes, Match m = {}) {
    Fault f = make(FaultKind::PatchReply, m);
    f.offset = offset, f.bytes = std::move(bytes);
    add(f);
  }
  void stallCommand(size_t after, Match m = {}) { add(counted(FaultKind::StallCommand, after, m)); }
  void stallReply(size_t after, Match m = {}) { add(counted(FaultKind::StallReply, after, m)); }

  void setAttention(bool on) { m_attention = on; }
  bool attention() const { return m_attention; }
  // An unplugged device takes and gives no bytes; the port times out on every transfer.
  void unplug() { m_unplugged = true; }
  void plug() { m_unplugged = false; }
  bool unplugged() const { return m_unplugged; }

  void clear() { m_pending.clear(); }
  size_t pending() const { return m_pending.size(); }

  // Takes every pending fault that matches a command, in order (the device's side).
  std::vector<Fault> takeFor(uint8_t opcode, uint8_t unitByte);

 private:
  static Fault make(FaultKind k, Match m) {
    Fault f;
    f.kind = k;
    f.match = m;
    return f;
  }
  static Fault counted(FaultKind k, size_t n, Match m) {
    Fault f = make(k, m);
    f.count = n;
    return f;
  }
  void add(Fault f) { m_pending.push_back(std::move(f)); }

  std::deque<Fault> m_pending;
  std::atomic<bool> m_attention{false};
  std::atomic<bool> m_unplugged{false};
};

}  // namespace sim
