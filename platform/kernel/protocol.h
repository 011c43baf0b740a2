// The kernel endpoint's framing: each message is a u32 length and that many bytes; requests
// begin with an operation byte. All numbers are little-endian, written with plat::ByteWriter and
// read with plat::ByteReader.
//
// | request     | request fields after the operation byte                          | reply fields |
// |-------------|------------------------------------------------------------------|-----------------------------------------------------------------|
// | open 01h    | u32 access, u32 share, u32 disposition, u32 flags, name bytes    | u32 status, u32 handle | | control
// 02h | u32 handle, u32 code, u32 input length, u32 output size, image   | u32 status, u32 bytes returned, u32 image
// size, image, output   | | close 03h   | u32 handle                                                       | u32 status
// |
//
// Statuses are the kernel's NT statuses; the name is the upper-case link name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::kernel::wire {

inline constexpr uint8_t kOpen = 1;
inline constexpr uint8_t kControl = 2;
inline constexpr uint8_t kClose = 3;
// The largest message either side accepts: a 64 MiB request image and its output.
inline constexpr uint32_t kMaxMessage = 80u * 1024 * 1024;

// Whole-message transfer over a stream socket; false when the peer went away or sent a
// message beyond the limit.
bool sendMessage(int fd, const std::vector<uint8_t>& payload);
bool receiveMessage(int fd, std::vector<uint8_t>* payload);

// "\\.\NAME" -> "NAME" in upper case; empty for a name that is not a device path.
std::string linkNameOf(std::string_view path);

}  // namespace plat::kernel::wire
