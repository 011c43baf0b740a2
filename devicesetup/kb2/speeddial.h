// Speed-dial entries (item 11044), the page's list of them, the memory estimate the sheet checks
// before a download, and the group members of a group entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/bytes.h"

namespace devsetup {

// SpeedDialEntry, 218 bytes, byte-packed:
//   0    1  bank: 0 one-touch, 1 coded
//   1    1  slot: one-touch keys from 1, coded dials from 0
//   2    1  type: 0 empty, 1 single number, 2 group
//   3   48  name, terminated (entries made here hold at most 16 characters)
//   single:  51 121 fax number; 172 4 use-prefix value; 176 21 sub-address; 197 19 its password
//   group:   51   2 member count (LE); 53 163 member bytes, a coded member with bit 7 set,
//                   sorted ascending
//   216  2  a value carried unchanged
namespace sde {
inline constexpr size_t kSize = 218;
inline constexpr plat::Field kBank = plat::field::u8(0), kSlot = plat::field::u8(1), kType = plat::field::u8(2);
inline constexpr plat::Field kName = plat::field::text(3, 48);
inline constexpr plat::Field kNumber = plat::field::text(51, 121);
inline constexpr plat::Field kMemberCount = plat::field::le16(51);
inline constexpr size_t kMembers = 53, kMaxMembers = 163;
inline constexpr uint8_t kOneTouch = 0, kCoded = 1;
inline constexpr uint8_t kEmpty = 0, kSingle = 1, kGroup = 2;
inline constexpr uint8_t kCodedBit = 0x80;
inline constexpr size_t kMaxNameChars = 16, kMaxNumberChars = 120;
}  // namespace sde

class SpeedDialEntry {
 public:
  SpeedDialEntry() = default;
  SpeedDialEntry(uint8_t bank, uint8_t slot, uint8_t type = sde::kEmpty);
  static SpeedDialEntry fromBytes(std::span<const uint8_t> bytes);

  std::span<uint8_t> bytes() { return m_b; }
  std::span<const uint8_t> bytes() const { return m_b; }
  uint8_t bank() const { return m_b[0]; }
  uint8_t slot() const { return m_b[1]; }
  uint8_t type() const { return m_b[2]; }
  void setType(uint8_t type) { m_b[2] = type; }
  std::string name() const { return std::string(plat::readFieldText(m_b, sde::kName)); }
  void setName(const std::string& name) { plat::writeFieldText(m_b, sde::kName, name); }
  std::string number() const { return std::string(plat::readFieldText(m_b, sde::kNumber)); }
  void setNumber(const std::string& number) { plat::writeFieldText(m_b, sde::kNumber, number); }

  // Group members in stored order; the count is bounded by the member bytes.
  std::vector<uint8_t> members() const;
  // Stores the members (at most 163), the count and zeros after them; false when too many.
  bool setMembers(const std::vector<uint8_t>& members);
  void sortMembers();

  // Emptied as Remove empties it: no name, type 0, the rest kept.
  void empty();

 private:
  std::array<uint8_t, sde::kSize> m_b{};
};

// The member byte of a slot and back: a one-touch key n is n, a coded dial n is 0x80 | n.
inline uint8_t memberByte(uint8_t bank, uint8_t slot) {
  return bank == sde::kCoded ? static_cast<uint8_t>(sde::kCodedBit | slot) : slot;
}

// The list rows of the page: one-touch keys 1.. first, then coded dials 0.. .
struct Slots {
  uint32_t oneTouch = 0, coded = 0;
  uint32_t rows() const { return oneTouch + coded; }
  // Row of a slot, nothing for a slot outside the counts.
  std::optional<uint32_t> row(uint8_t bank, uint8_t slot) const;
  // Bank and slot of a row.
  std::pair<uint8_t, uint8_t> slotOf(uint32_t row) const;
  // The row of a member byte.
  std::optional<uint32_t> rowOfMember(uint8_t member) const;
  // "%02d:" for a one-touch key, "*%02d:" for a coded dial.
  std::string label(uint32_t row) const;
};

// The entries read from the device that were not empty, plus those added on the page; emptied
// entries stay with type 0 so that writing the list empties their slots in the device.
using SpeedDialList = std::vector<std::unique_ptr<SpeedDialEntry>>;

// The device memory the list needs, in blocks: per single number with u dial units (" ", "#",
// "*", "+" and digits 1, ".", "P", "R", "T", "p" 2) u / 20 + 1 when u > 0; 2 per group.
int32_t speedDialEstimate(const SpeedDialList& list);
inline constexpr int32_t kEstimateWarning = 224;

// A recipient's name as an entry holds it: characters the device cannot show for the code page
// and country become ".", each half of a double-byte character too; at most 16 characters.
std::string entryName(const std::string& name, uint32_t codePage, int32_t country);
// A fax number normalised for the device's country; empty when the number is refused.
std::string entryNumber(const std::string& number, int32_t country);

}  // namespace devsetup
