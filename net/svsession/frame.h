// NpktFrame, the frame of one packet on a session connection, and the reader that takes frames
// from a connection's socket. Kept apart from the socket thread so that the fuzzer drives it with
// arbitrary bytes.
//
// `NpktFrame` (little-endian):
//
// | offset | width | field |
// |---|---|---|
// | 0 | 4 | the characters "NPKT" |
// | 4 | 2 | payload length n |
// | 6 | n | payload: one request or reply |
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "svsession.h"

namespace svsession {

inline constexpr uint8_t kNpktMagic[4] = {'N', 'P', 'K', 'T'};
inline constexpr size_t kNpktHeaderSize = 6;

// Writes the header and the fragments one after another into `out` (header room included), each
// fragment cut so that the payload never exceeds out.size() - 6. Returns the frame's length.
size_t buildFrame(std::span<uint8_t> out, std::span<const NetFragment> fragments);

// Where the reader takes bytes from: the socket library's count of readable bytes and recv.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint32_t waiting() = 0;
  // Fewer than `count` bytes, or a negative result, ends the connection.
  virtual int32_t read(uint8_t* to, uint32_t count) = 0;
  // Reads what has arrived, at most `most` bytes: the count read, 0 for none, negative for a
  // failed read (which ends the connection). By default the count first, then a read of it; a
  // source that can read without counting first does so in one call.
  virtual int32_t readArrived(uint8_t* to, uint32_t most) {
    const uint32_t n = std::min(waiting(), most);
    if (n == 0)
      return 0;
    return read(to, n) == static_cast<int32_t>(n) ? static_cast<int32_t>(n) : -1;
  }
};

enum class ReadStep {
  Wait,       // all readable bytes taken; the frame is not complete yet
  Parked,     // a whole frame waits for a Bcb (nothing more is read until one is posted)
  Delivered,  // a frame went into the Bcb
  Malformed,  // the peer's bytes are no frame: bad magic, length above the maximum, a frame
              // larger than the posted Bcb, or a failed read; the connection must end
};

// A connection's reading state. The readable bytes are taken in one read into a buffer of the
// connection (room for a header and the largest packet, and the next header), and frames are cut
// from it, so that a peer that sends part of a frame costs nothing but its bytes and a frame costs
// one read. Nothing more is read while a whole frame waits for a Bcb. `readState` and
// `packetSize` are the connection's fields of those names.
class FrameReader {
 public:
  // Delivers the next frame into `bcb` when it is complete and `bcb` is not null: fills its
  // fragments in order and sets ActLen. Does not complete the Bcb.
  ReadStep step(ByteSource& source, uint16_t maxPacket, Bcb* bcb);
  uint16_t readState() const { return m_readState; }
  uint16_t packetSize() const { return m_packetSize; }
  // Whether bytes already read wait to be cut into frames.
  bool holdsBytes() const { return m_end > m_start; }

 private:
  uint16_t m_readState = 0;  // 0 waiting for a header, 1 header read
  uint16_t m_packetSize = 0;
  std::vector<uint8_t> m_buffer;
  size_t m_start = 0;  // the bytes not yet cut into frames are [m_start, m_end)
  size_t m_end = 0;
};

}  // namespace svsession
