// Bytes one process hands to another beside a message: the sender puts them in a block of its
// own and names the block in the message; the receiver takes the block of the process that sent
// the message (plat::GetSendingProcessId), bounded and checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "plat/result.h"

namespace plat::handoff {

// No block is larger, whatever a receiver allows.
inline constexpr size_t kMaxBlockBytes = 16u << 20;

// Writes a block of the calling process (run/handoff/<pid>.<token>, owner-only, complete before
// it can be found) and returns its token, never 0. kInvalidParameter for more than
// kMaxBlockBytes. Blocks left by processes that ended are removed on the way.
[[nodiscard]] Result<uint32_t> put(std::span<const uint8_t> bytes);
// Reads and removes the block `token` of process `pid`. kInvalidHandle when there is none (never
// written, taken before, or of another process), kInvalidData when it is larger than maxBytes
// (it is removed all the same: a receiver never sees it again).
[[nodiscard]] Result<std::vector<uint8_t>> take(uint32_t pid, uint32_t token, size_t maxBytes);
// Removes a block of the calling process that no receiver took (its message was not delivered).
void discard(uint32_t token);

}  // namespace plat::handoff
