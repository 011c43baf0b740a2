// Writes filter parameter database images for the tests and the fuzzer of sharpen5: one
// parameter section with named entries, each with its record of parameter sets.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "plat/bytes.h"

namespace svtest::advdb {

struct SetSpec {
  uint8_t kind = 0, subB = 0, subA = 0;
  uint16_t codeMask = 0, codeValue = 0;
  uint32_t resolutionLimit = 1200;
  uint8_t flag = 0, extra = 0;
  uint8_t smoothEnable = 1, smoothRadius = 15;
  std::array<uint8_t, 5> x{0, 25, 50, 75, 100}, y{100, 50, 25, 10, 0};
  uint8_t sharpenEnable = 1, sharpenRadius = 15;
  uint16_t smoothAmount = 100, lowThreshold = 30, amount = 100, highThreshold = 60;
};

struct EntrySpec {
  std::string_view name;  // up to 16 bytes, zero-filled
  uint32_t tag = 0x7A6;
  std::vector<SetSpec> sets{SetSpec{}};
  uint16_t instance = 0;
};

inline std::array<uint8_t, 16> entryName(std::string_view text) {
  std::array<uint8_t, 16> n{};
  std::memcpy(n.data(), text.data(), std::min<size_t>(text.size(), 16));
  return n;
}

inline constexpr uint32_t kSectionLink = 0x51C70001;

// Offsets of the pieces inside a written database.
struct Layout {
  size_t section = 0;
  std::vector<size_t> entries, records;
};

inline std::vector<uint8_t> database(uint32_t type, const std::vector<EntrySpec>& entries, Layout* layout = nullptr) {
  std::vector<uint8_t> db;
  plat::ByteWriter w(db);
  w.text("RVIPPDEF").le32(0x10000).le32(type).le32(1).zeros(12);
  const size_t section = 48;
  w.le32(0x10100).le16(0).le16(0).le32(kSectionLink).le32(uint32_t(section));
  w.text("IPPB    ").le32(0x10100).le32(kSectionLink).le32(uint32_t(entries.size())).zeros(12);
  Layout l;
  l.section = section;
  size_t record = 32 + 32 * entries.size();  // from the section's start
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto name = entryName(entries[i].name);
    l.entries.push_back(db.size());
    w.bytes(name)
        .le32(entries[i].tag)
        .le16(entries[i].instance)
        .le16(0)
        .le32(uint32_t(0x2000 + i))
        .le32(uint32_t(record));
    l.records.push_back(section + record);
    record += 48 + 48 * entries[i].sets.size();
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    w.text("AUPPSB  ")
        .le32(0x10002)
        .le32(uint32_t(0x2000 + i))
        .zeros(16)
        .le16(uint16_t(entries[i].sets.size()))
        .zeros(14);
    for (const SetSpec& s : entries[i].sets) {
      w.u8(s.kind).u8(s.subB).u8(s.subA).u8(0).le16(s.codeMask).le16(s.codeValue).le32(s.resolutionLimit);
      w.u8(s.flag).u8(s.extra).zeros(2);
      w.u8(s.smoothEnable).u8(s.smoothRadius).bytes(s.x).bytes(s.y).zeros(4);
      w.u8(s.sharpenEnable).u8(s.sharpenRadius).le16(s.smoothAmount).le16(s.lowThreshold).le16(s.amount);
      w.le16(s.highThreshold).zeros(6);
    }
  }
  if (layout)
    *layout = l;
  return db;
}

}  // namespace svtest::advdb
