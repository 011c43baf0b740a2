// The packet that carries a post, a send or the answer to a send between two threads' endpoints.
//
// Every packet is 32 bytes, little-endian:
//
// | offset | size | field   | meaning                                               |
// |--------|------|---------|-------------------------------------------------------|
// | 0      | 4    | kind    | 1 post, 2 send, 3 answer                              |
// | 4      | 4    | id      | request id of a send and of its answer; 0 for a post  |
// | 8      | 4    | hwnd    | window handle; 0 for a thread message                 |
// | 12     | 4    | msg     | message number                                        |
// | 16     | 8    | wParam  |                                                       |
// | 24     | 8    | lParam  | an answer: the window procedure's result              |
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "plat/bytes.h"

namespace plat::window_detail {

constexpr uint32_t kKindPost = 1;
constexpr uint32_t kKindSend = 2;
constexpr uint32_t kKindAnswer = 3;
constexpr size_t kPacket = 32;

struct Packet {
  uint32_t kind = 0;
  uint32_t id = 0;
  uint32_t hwnd = 0;
  uint32_t msg = 0;
  uint64_t wParam = 0;
  uint64_t lParam = 0;
};

using PacketBytes = std::array<uint8_t, kPacket>;

inline PacketBytes encode(const Packet& pk) {
  PacketBytes b{};
  storeLe32(b, 0, pk.kind);
  storeLe32(b, 4, pk.id);
  storeLe32(b, 8, pk.hwnd);
  storeLe32(b, 12, pk.msg);
  storeLe64(b, 16, pk.wParam);
  storeLe64(b, 24, pk.lParam);
  return b;
}

// The caller has checked that the packet is kPacket bytes long.
inline Packet decode(std::span<const uint8_t, kPacket> b) {
  ByteReader in(b);
  Packet pk;
  pk.kind = in.le32();
  pk.id = in.le32();
  pk.hwnd = in.le32();
  pk.msg = in.le32();
  pk.wParam = in.le64();
  pk.lParam = in.le64();
  return pk;
}

}  // namespace plat::window_detail
