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

void FrameReader::reset() {
  m_readState = 0;
  m_packetSize = 0;
  m_have = 0;
  m_payload.clear();
}

ReadStep FrameReader::step(ByteSource& source, uint16_t maxPacket, Bcb* bcb) {
  if (m_readState == 0) {
    const uint32_t waiting = source.waiting();
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(kNpktHeaderSize - m_have, waiting));
    if (want) {
      if (source.read(m_header + m_have, want) != static_cast<int32_t>(want))
        return ReadStep::Malformed;
      m_have += want;
    }
    if (m_have < kNpktHeaderSize)
      return ReadStep::Wait;
    if (std::memcmp(m_header, kNpktMagic, 4) != 0)
      return ReadStep::Malformed;
    const uint16_t size = plat::loadLe16(m_header + 4);
    if (size > maxPacket)
      return ReadStep::Malformed;
    m_packetSize = size;
    m_readState = 1;
    m_have = 0;
    m_payload.resize(size);
  }
  if (m_have < m_packetSize) {
    const uint32_t waiting = source.waiting();
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(m_packetSize - m_have, waiting));
    if (want) {
      if (source.read(m_payload.data() + m_have, want) != static_cast<int32_t>(want))
        return ReadStep::Malformed;
      m_have += want;
    }
    if (m_have < m_packetSize)
      return ReadStep::Wait;
  }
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
    std::memcpy(f.buffer, m_payload.data() + at, n);
    at += n;
  }
  bcb->ActLen = m_packetSize;
  reset();
  return ReadStep::Delivered;
}

}  // namespace svsession
