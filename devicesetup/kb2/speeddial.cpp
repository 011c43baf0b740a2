// Speed-dial entries, their memory estimate and the texts taken from address-book recipients.
#include "speeddial.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "plat/text.h"
#include "svbase_types.h"
#include "svcore.h"

namespace devsetup {

// Keeps each speed-dial entry as one fixed-size byte record, maps slots to list rows and back, and
// totals the blocks a list needs. The record's accessors all work on the same byte array. A
// group's count and members share offsets with a single entry's fax number, so the type byte
// decides which reading applies. The two free functions at the end cut and clean recipient texts
// before they go into an entry.
SpeedDialEntry::SpeedDialEntry(uint8_t bank, uint8_t slot, uint8_t type) {
  m_b[0] = bank;
  m_b[1] = slot;
  m_b[2] = type;
}

SpeedDialEntry SpeedDialEntry::fromBytes(std::span<const uint8_t> bytes) {
  SpeedDialEntry e;
  // Shorter input leaves the remaining bytes zero; longer input is cut at 218 bytes.
  std::copy_n(bytes.begin(), std::min(bytes.size(), e.m_b.size()), e.m_b.begin());
  return e;
}

std::vector<uint8_t> SpeedDialEntry::members() const {
  // The stored count is clamped, so a record claiming 500 members yields 163 and the copy stays
  // inside the array.
  const size_t n = std::min<size_t>(plat::readField(m_b, sde::kMemberCount), sde::kMaxMembers);
  return {m_b.begin() + sde::kMembers, m_b.begin() + sde::kMembers + n};
}

bool SpeedDialEntry::setMembers(const std::vector<uint8_t>& members) {
  if (members.size() > sde::kMaxMembers)
    return false;
  plat::writeField(m_b, sde::kMemberCount, static_cast<uint32_t>(members.size()));
  // Clearing the whole area first keeps old members from surviving a shorter list.
  std::fill_n(m_b.begin() + sde::kMembers, sde::kMaxMembers, uint8_t{0});
  std::copy(members.begin(), members.end(), m_b.begin() + sde::kMembers);
  return true;
}

void SpeedDialEntry::sortMembers() {
  std::vector<uint8_t> m = members();
  // Bytes compare unsigned, so coded members (0x80 and up) land after the one-touch keys.
  std::sort(m.begin(), m.end());
  (void)setMembers(m);  // the same count as before
}

void SpeedDialEntry::empty() {
  setName("");
  setType(sde::kEmpty);
}

std::optional<uint32_t> Slots::row(uint8_t bank, uint8_t slot) const {
  if (bank == sde::kOneTouch)
    return slot >= 1 && slot <= oneTouch ? std::optional<uint32_t>(slot - 1u) : std::nullopt;
  return slot < coded ? std::optional<uint32_t>(oneTouch + slot) : std::nullopt;
}

std::pair<uint8_t, uint8_t> Slots::slotOf(uint32_t row) const {
  if (row < oneTouch)
    return {sde::kOneTouch, static_cast<uint8_t>(row + 1)};
  return {sde::kCoded, static_cast<uint8_t>(row - oneTouch)};
}

std::optional<uint32_t> Slots::rowOfMember(uint8_t member) const {
  // With 8 one-touch keys, 0x83 is coded dial 3 and gives row 11.
  if (member & sde::kCodedBit)
    return row(sde::kCoded, member & 0x7F);
  return row(sde::kOneTouch, member);
}

std::string Slots::label(uint32_t row) const {
  char b[16];
  if (row < oneTouch)
    std::snprintf(b, sizeof b, "%02u:", row + 1);
  else
    std::snprintf(b, sizeof b, "*%02u:", row - oneTouch);
  return b;
}

namespace {

int32_t dialUnits(const std::string& number) {
  int32_t u = 0;
  for (char c : number) {
    if (c == ' ' || c == '#' || c == '*' || c == '+' || (c >= '0' && c <= '9'))
      u += 1;
    else if (c == '.' || c == 'P' || c == 'R' || c == 'T' || c == 'p')
      u += 2;
  }
  return u;
}

}  // namespace

int32_t speedDialEstimate(const SpeedDialList& list) {
  int32_t blocks = 0;
  for (const auto& e : list) {
    if (e->type() == sde::kGroup) {
      blocks += 2;
    } else if (e->type() == sde::kSingle) {
      const int32_t u = dialUnits(e->number());
      // 19 units take one block, 20 already take two.
      if (u > 0)
        blocks += u / 20 + 1;
    }
  }
  return blocks;
}

std::string entryName(const std::string& name, uint32_t codePage, int32_t country) {
  std::string out;
  for (size_t i = 0; i < name.size() && out.size() < sde::kMaxNameChars; ++i) {
    const auto b = static_cast<uint8_t>(name[i]);
    // A lead byte that ends the name has no partner and is judged below as a single character.
    if (plat::IsDBCSLeadByteEx(codePage, b) && i + 1 < name.size()) {
      out += '.';
      // At 15 characters only one dot still fits, yet both source bytes are consumed.
      if (out.size() < sde::kMaxNameChars)
        out += '.';
      ++i;
      continue;
    }
    out += SvCoreValidChar(b, codePage, static_cast<uint32_t>(country)) ? name[i] : '.';
  }
  return out;
}

std::string entryNumber(const std::string& number, int32_t country) {
  char buffer[SVBASE_PHONE_MAX + 1] = {};
  // strncpy writes no terminator when it copies its full 120 characters; the zero-filled buffer
  // supplies it.
  std::strncpy(buffer, number.c_str(), sde::kMaxNumberChars);
  if (SvCoreNormPhone(nullptr, buffer, static_cast<uint32_t>(country)) == 0)
    return {};
  return buffer;
}

}  // namespace devsetup
