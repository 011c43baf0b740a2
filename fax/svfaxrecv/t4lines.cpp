// The line count of T.4 coded page data: the page's height, known only once the page is whole.
#include <cstddef>

#include "recv_internal.h"

namespace faxrecv {

// Bits are taken least significant first within each byte. An end-of-line code is a one-bit
// after eleven or more zero bits; it closes a line when it lies far enough after the code before
// it, so that the end-of-page run of consecutive codes closes none. An escape line's header
// (a code in the bytes 0x00 or 0x03, 0x60, 0x80) is followed by 216 uncoded row bytes, skipped.
uint32_t countT4Lines(std::span<const uint8_t> data) {
  const uint64_t totalBits = uint64_t{data.size()} * 8;
  uint32_t lines = 0;
  uint32_t zeros = 0;
  bool havePrevious = false;
  uint64_t previous = 0;
  uint64_t bit = 0;
  while (bit < totalBits) {
    const size_t byte = static_cast<size_t>(bit / 8);
    const bool one = (data[byte] >> (bit % 8)) & 1;
    if (!one) {
      ++zeros;
      ++bit;
      continue;
    }
    if (zeros < 11) {
      zeros = 0;
      ++bit;
      continue;
    }
    const bool escape = totalBits - bit >= 12 && byte >= 1 && byte + 1 < data.size() &&
                        (data[byte - 1] == 0x00 || data[byte - 1] == 0x03) && data[byte] == 0x60 &&
                        data[byte + 1] == 0x80;
    if (escape) {
      if (havePrevious && bit > previous + 12)
        ++lines;
      havePrevious = true;
      previous = bit;
      bit = uint64_t{byte - 1 + 219} * 8;  // the zero count goes on across the skipped row
      continue;
    }
    if (havePrevious && bit > previous + 13)
      ++lines;
    havePrevious = true;
    previous = bit;
    zeros = 0;
    ++bit;
  }
  return lines;
}

}  // namespace faxrecv
