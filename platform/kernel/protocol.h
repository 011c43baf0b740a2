// The kernel endpoint's framing: each message is a u32 length and that many bytes; requests
// begin with an operation byte. All numbers are little-endian.
//
//   open    01h  u32 access, u32 share, u32 disposition, u32 flags, name bytes
//           ->   u32 status, u32 handle
//   control 02h  u32 handle, u32 code, u32 input length, u32 output size, image bytes
//           ->   u32 status, u32 bytes returned, u32 image size, image bytes, output bytes
//   close   03h  u32 handle
//           ->   u32 status
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace plat::kernel::wire {

inline constexpr uint8_t kOpen = 1;
inline constexpr uint8_t kControl = 2;
inline constexpr uint8_t kClose = 3;
// The largest message either side accepts: a 64 MiB request image and its output.
inline constexpr uint32_t kMaxMessage = 80u * 1024 * 1024;

inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void putBytes(std::vector<uint8_t>& b, std::span<const uint8_t> s) { b.insert(b.end(), s.begin(), s.end()); }

// A cursor over a received message that never reads past its end.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : m_b(b) {}
  bool get32(uint32_t* v) {
    if (m_b.size() - m_at < 4)
      return false;
    *v = uint32_t{m_b[m_at]} | (uint32_t{m_b[m_at + 1]} << 8) | (uint32_t{m_b[m_at + 2]} << 16) |
         (uint32_t{m_b[m_at + 3]} << 24);
    m_at += 4;
    return true;
  }
  bool get8(uint8_t* v) {
    if (m_at >= m_b.size())
      return false;
    *v = m_b[m_at++];
    return true;
  }
  bool take(size_t n, std::span<const uint8_t>* out) {
    if (m_b.size() - m_at < n)
      return false;
    *out = m_b.subspan(m_at, n);
    m_at += n;
    return true;
  }
  std::span<const uint8_t> rest() {
    auto r = m_b.subspan(m_at);
    m_at = m_b.size();
    return r;
  }

 private:
  std::span<const uint8_t> m_b;
  size_t m_at = 0;
};

// Whole-message transfer over a stream socket; false when the peer went away or sent a
// message beyond the limit.
bool sendMessage(int fd, const std::vector<uint8_t>& payload);
bool receiveMessage(int fd, std::vector<uint8_t>* payload);

// "\\.\NAME" -> "NAME" in upper case; empty for a name that is not a device path.
std::string linkNameOf(std::string_view path);

}  // namespace plat::kernel::wire
