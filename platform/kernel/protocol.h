// The kernel endpoint's framing: each message is a u32 length and that many bytes; requests
// begin with an operation byte. All numbers are little-endian, written with plat::ByteWriter and
// read with plat::ByteReader. A connection carries one request at a time; a process opens more
// connections to have several requests in flight, and its handles are the process's, whichever
// connection made them.
//
// | request      | fields after the operation byte                                              |
// |--------------|------------------------------------------------------------------------------|
// | open 01h     | u32 access, u32 share, u32 disposition, u32 flags, name bytes                |
// | control 02h  | u32 handle, u32 generation, u32 code, u32 input length, u32 output size,     |
// |              | u8 in place (0 or 1), the output buffer (output size bytes), image          |
// | close 03h    | u32 handle                                                                   |
// | read 04h     | u32 handle, u32 generation, u32 length                                       |
// | write 05h    | u32 handle, u32 generation, data                                             |
// | cancel 06h   | u32 handle, u32 generation                                                   |
//
// Replies: open: u32 status, u32 handle. close and cancel: u32 status. control, read and write:
// u32 status, u32 information (bytes of output, or bytes written), u32 image size, the image
// (in-place controls only), then the output: a control's whole output buffer (the driver works
// on the caller's buffer as it was), a read's information bytes, nothing for a write.
//
// Statuses are the kernel's NT statuses; the name is the upper-case link name. The generation
// is the process's cancel count for the handle when it issued the request: a cancel with
// generation g cancels the requests issued before it (generation < g), also those that reach
// the host after the cancel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::kernel::wire {

inline constexpr uint8_t kOpen = 1;
inline constexpr uint8_t kControl = 2;
inline constexpr uint8_t kClose = 3;
inline constexpr uint8_t kRead = 4;
inline constexpr uint8_t kWrite = 5;
inline constexpr uint8_t kCancel = 6;
// The largest buffer a request carries or asks for: a 64 MiB request image or read.
inline constexpr uint32_t kMaxBuffer = 64u * 1024 * 1024;
// The most a driver of the machine returns for one read: one USB transfer (the parallel-port
// driver's reads return nothing). A read's buffer is made no larger, whatever length it asks.
inline constexpr uint32_t kMaxRead = 64u * 1024;
// The largest message either side accepts: a buffer and its output.
inline constexpr uint32_t kMaxMessage = 80u * 1024 * 1024;

// Whole-message transfer over a stream socket; false when the peer went away or sent a
// message beyond the limit.
bool sendMessage(int fd, const std::vector<uint8_t>& payload);
bool receiveMessage(int fd, std::vector<uint8_t>* payload);

// "\\.\NAME" -> "NAME" in upper case; empty for a name that is not a device path.
std::string linkNameOf(std::string_view path);

}  // namespace plat::kernel::wire
