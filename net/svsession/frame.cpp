// Building NpktFrame frames and reading them from a connection.
#include "frame.h"

#include <algorithm>
#include <cstring>

#include "plat/bytes.h"

namespace svsession {

size_t buildFrame(std::span<uint8_t> out, std::span<const NetFragment> fragments) {
  const size_t capacity = out.size() - kNpktHeaderSize;
  size_t length = 0;
  for (const NetFragment& f : fragments) {
    const size_t n = std::min<size_t>(f.Length, capacity - length);
    if (n && f.buffer)
      std::memcpy(out.data() + kNpktHeaderSize + length, f.buffer, n);
    length += f.buffer ? n : 0;
  }
  std::memcpy(out.data(), kNpktMagic, 4);
  plat::storeLe16(out, 4, static_cast<uint16_t>(length));
  return kNpktHeaderSize + length;
}

ReadStep FrameReader::step(ByteSource& source, uint16_t maxPacket, Bcb* bcb) {
  for (;;) {
    const size_t buffered = m_end - m_start;
    if (m_readState == 0 && buffered >= kNpktHeaderSize) {
      const uint8_t* header = m_buffer.data() + m_start;
      if (std::memcmp(header, kNpktMagic, 4) != 0)
        return ReadStep::Malformed;
      const uint16_t size = plat::loadLe16(header + 4);
      if (size > maxPacket)
        return ReadStep::Malformed;
      m_packetSize = size;
      m_readState = 1;
      m_start += kNpktHeaderSize;
      continue;
    }
    if (m_readState == 1 && buffered >= m_packetSize) {
      if (!bcb)
        return ReadStep::Parked;
      size_t room = 0;
      for (uint16_t i = 0; i < bcb->FragmentCount; ++i)
        room += bcb->fragments[i].buffer ? bcb->fragments[i].Length : 0;
      // A frame that does not fit the posted block would leave its tail in the stream, where it
      // could pass for the next frame: the connection ends instead.
      if (room < m_packetSize)
        return ReadStep::Malformed;
      size_t at = 0;
      for (uint16_t i = 0; i < bcb->FragmentCount && at < m_packetSize; ++i) {
        const NetFragment& f = bcb->fragments[i];
        if (!f.buffer)
          continue;
        const size_t n = std::min<size_t>(f.Length, m_packetSize - at);
        std::memcpy(f.buffer, m_buffer.data() + m_start + at, n);
        at += n;
      }
      bcb->ActLen = m_packetSize;
      m_start += m_packetSize;
      m_readState = 0;
      m_packetSize = 0;
      if (m_start == m_end)
        m_start = m_end = 0;
      return ReadStep::Delivered;
    }
    // More bytes are needed: move what is left to the front and read what has arrived, as far
    // as a header, the largest packet and the next header go.
    if (m_start) {
      std::memmove(m_buffer.data(), m_buffer.data() + m_start, buffered);
      m_start = 0;
      m_end = buffered;
    }
    const size_t capacity = 2 * kNpktHeaderSize + std::max<size_t>(maxPacket, m_packetSize);
    if (m_buffer.size() < capacity)
      m_buffer.resize(capacity);
    const auto room = static_cast<uint32_t>(m_buffer.size() - m_end);
    if (room == 0)
      return ReadStep::Malformed;  // unreachable: a partial frame always leaves room
    const int32_t got = source.readArrived(m_buffer.data() + m_end, room);
    if (got == 0)
      return ReadStep::Wait;
    if (got < 0)
      return ReadStep::Malformed;
    m_end += static_cast<uint32_t>(got);
  }
}

}  // namespace svsession
