// The 509-byte recipient record, field by field.
#include "recipients.h"

#include <algorithm>
#include <cstring>

#include "svabook.h"

namespace svabook {

namespace {

// Converts between the fixed 509-byte record and a Recipient of strings, using the offset and
// width table for both directions. Reading stops at a field's first zero or before its last byte;
// writing clears the record first and then copies each text. A span shorter than a record yields
// an empty recipient or is left untouched.
std::string readField(std::span<const uint8_t> record, Field f) {
  const auto bytes = record.subspan(f.offset, f.width - 1);
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return std::string(bytes.begin(), end);
}

// Copies no terminator and relies on the record having been zeroed before. A department field of
// 44 bytes takes 43 characters, so its last byte stays zero.
void writeField(std::span<uint8_t> record, Field f, const std::string& text) {
  const size_t n = std::min(text.size(), f.width - 1);
  std::memcpy(record.data() + f.offset, text.data(), n);
}

}  // namespace

Recipient readRecipientRecord(std::span<const uint8_t> record) {
  Recipient r;
  if (record.size() < recip::kSize)
    return r;
  r.name = readField(record, recip::kName);
  r.fax = readField(record, recip::kFax);
  r.company = readField(record, recip::kCompany);
  r.department = readField(record, recip::kDepartment);
  r.email = readField(record, recip::kEmail);
  r.telephone = readField(record, recip::kTelephone);
  r.faxExtra1 = readField(record, recip::kFaxExtra1);
  r.faxExtra2 = readField(record, recip::kFaxExtra2);
  return r;
}

void writeRecipientRecord(const Recipient& r, std::span<uint8_t> record) {
  if (record.size() < recip::kSize)
    return;
  std::fill(record.begin(), record.begin() + recip::kSize, uint8_t{0});
  writeField(record, recip::kName, r.name);
  writeField(record, recip::kFax, r.fax);
  writeField(record, recip::kCompany, r.company);
  writeField(record, recip::kDepartment, r.department);
  writeField(record, recip::kEmail, r.email);
  writeField(record, recip::kTelephone, r.telephone);
  writeField(record, recip::kFaxExtra1, r.faxExtra1);
  writeField(record, recip::kFaxExtra2, r.faxExtra2);
}

}  // namespace svabook
