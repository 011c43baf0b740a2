// How a client object's JobWrite cuts job data into requests: whole chunks as "more data"
// (flag 2), the rest with the caller's flag, and for a fax send the caller's end-of-page (3) or
// end-of-document (4) flag alone after a write of whole chunks; and how a JobRead that finds
// nothing waits for the job's next data.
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

// How long a read that finds nothing waits before it answers that nothing came.
inline constexpr uint32_t kEmptyReadPeriodMs = 250;

// Asks the server for one piece into the caller's buffer; *length and *flag are the reply's.
using ReadPiece = std::function<SvsifStatus(uint16_t* length, uint16_t* flag)>;
// Waits the given machine milliseconds.
using Pause = std::function<void(uint32_t ms)>;

// One read. The server answers at once, data or not, and tells nobody when data comes; so a
// reply without data and without a flag is asked again after growing pauses (1, 2, 4 ... ms)
// until data or a flag comes, the pauses adding up to `period` at most. The last reply is
// answered: data as soon as it is there, nothing once the whole period has passed. A failed
// request ends the read with its status.
SvsifStatus readWhenThere(const ReadPiece& read, uint32_t period, const Pause& pause, uint16_t* length, uint16_t* flag);

}  // namespace svclient
