// Helpers that lay out reply data the way each command form wants it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "nexaproto.h"
#include "plat/bytes.h"
#include "sim/device.h"

namespace sim {

// Reply data of a fixed-length reply command: r bytes, zero, the last one the checksum that
// the device closes when it sends the reply.
inline std::vector<uint8_t> fixedReply(size_t r) { return std::vector<uint8_t>(r, 0); }

// The reply length of a fixed-length command: the long form, or the short one when the row
// has one and block byte 2 does not ask for the long form.
inline size_t replyLength(const Command& c) {
  if (c.row->shortLength != 0 && c.block.form() == 0)
    return c.row->shortLength;
  return c.row->length;
}

// A variable-length list reply: flag, reserved, BE16 L, the entries, two closing bytes of
// which the last is the checksum over all L + 4 bytes. At most as many entries as fit the
// length the host asked for; `more` becomes the flag when some did not fit.
std::vector<uint8_t> listReply(const Command& c, const std::vector<std::vector<uint8_t>>& entries);

// Copies text blank-padded into a field.
void putText(std::span<uint8_t> field, std::string_view text, uint8_t pad = ' ');

// Parameter bytes of a parameter command (offsets relative to the block, as the tables give
// them): byte at block offset `off`, 0 when the data is shorter; the wider fields read each of
// their bytes so.
inline uint8_t param(const Command& c, size_t off) {
  const size_t i = off - nexa::kBlockSize;
  return i < c.data.size() ? c.data[i] : 0;
}
inline uint16_t paramBe16(const Command& c, size_t off) {
  const uint8_t bytes[2] = {param(c, off), param(c, off + 1)};
  return plat::loadBe16(bytes);
}
inline uint32_t paramBe32(const Command& c, size_t off) {
  const uint8_t bytes[4] = {param(c, off), param(c, off + 1), param(c, off + 2), param(c, off + 3)};
  return plat::loadBe32(bytes);
}

inline Outcome invalidParameter() { return Outcome::fail(sense::kIllegal, sense::kInvalidParameter); }

}  // namespace sim
