// How a client object's JobWrite cuts job data into requests: whole chunks as "more data"
// (flag 2), the rest with the caller's flag, and for a fax send the caller's end-of-page (3) or
// end-of-document (4) flag alone after a write of whole chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "status.h"

namespace svclient {

inline constexpr uint16_t kDataFlagMore = 2;

// Sends one piece with its flag; *taken is the count the server took.
using SendPiece = std::function<SvsifStatus(std::span<const uint8_t> piece, uint16_t flag, uint16_t* taken)>;

// Sends `data` in pieces of at most `chunk` bytes. A piece goes out only when the server took
// every byte before it, so that the job's data never has a gap and a page's end never comes
// early; the caller offers what was not taken again. *taken is the count taken, also when a
// request fails (the failure's status is returned).
SvsifStatus writeInPieces(std::span<const uint8_t> data, uint32_t chunk, uint16_t flag, bool faxSend,
                          const SendPiece& send, uint32_t* taken);

}  // namespace svclient
