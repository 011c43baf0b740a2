// The recipient of the selection dialog and the 509-byte record it is read from and written to.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace svabook {

struct Recipient {
  std::string name, fax, company, department, email, telephone, faxExtra1, faxExtra2;
  bool operator==(const Recipient&) const = default;
};

// Reads a record's fields, each up to its terminator or its width - 1 characters.
Recipient readRecipientRecord(std::span<const uint8_t> record);
// Zeroes the record and writes each field cut to its width - 1 characters.
void writeRecipientRecord(const Recipient& r, std::span<uint8_t> record);

}  // namespace svabook
