// The filter parameter database: lookup of a parameter set, reading it into AdvParameters with
// its checks, the smoothing weight curve and the gain table, and writing values back.
//
// Container header, at offset 0:
//   0  8  "RVIPPDEF"            8  4  version 0x10000       12 4  database type
//   16 4  section entries       20 12 (not read)            32 16 each: section entries
// Section entry: 0 4 kind (0x10100 parameters), 4 2 instance (0), 8 4 link, 12 4 offset.
// Parameter section:
//   0  8  "IPPB    "            8  4  version 0x10100       12 4  link (the entry's)
//   16 4  parameter entries     20 12 (not read)            32 32 each: parameter entries
// Parameter entry: 0 16 name, 16 4 entry tag, 20 2 instance (0), 24 4 link, 28 4 record offset
// from the section's start.
// Parameter record:
//   0  8  "AUPPSB  "            8  4  version 0x10002       12 4  link (the entry's)
//   32 2  parameter sets        48 48 each: parameter sets
// Parameter set:
//   0 kind, 1 subB, 2 subA (kind 1 only), 4 le16 code mask, 6 le16 code value,
//   8 le32 resolution limit (at least the band's), 12 flag, 13 extra,
//   16 smoothing enable, 17 radius x 10, 18 five x, 23 five y (percent), 28 4 zero,
//   32 sharpening enable, 33 radius x 10, 34 smoothAmount, 36 lowThreshold, 38 amount,
//   40 highThreshold (le16 each), 42 6 zero.
#include <cmath>
#include <cstring>

#include "adv_internal.h"
#include "plat/bytes.h"

namespace adv {
namespace {

constexpr uint32_t kContainerVersion = 0x10000;
constexpr uint32_t kParameterSectionKind = 0x10100;
constexpr uint32_t kSectionVersion = 0x10100;
constexpr uint32_t kRecordVersion = 0x10002;
constexpr size_t kSetSize = 48;

uint16_t AdvReadU16(const uint8_t* p) { return plat::loadLe16(p); }
uint32_t AdvReadU32(const uint8_t* p) { return plat::loadLe32(p); }
void AdvWriteU16(uint8_t* p, uint16_t v) { plat::storeLe16(p, v); }

struct Found {
  uint64_t entry;  // the parameter entry
  uint64_t set;    // the parameter set
};

int32_t lookup(DatabaseImage db, uint32_t databaseType, const uint8_t* name, const AdvSelection& sel,
               uint32_t xResolution, Found& found) {
  if (!db.base)
    return ADV_NO_DATABASE;
  const uint8_t* b = db.base;
  if (!db.has(0, 32) || std::memcmp(b, "RVIPPDEF", 8) != 0 || AdvReadU32(b + 8) != kContainerVersion)
    return ADV_BAD_CONTAINER;
  if (AdvReadU32(b + 12) != databaseType)
    return ADV_TYPE_DIFFERS;
  const uint32_t sections = AdvReadU32(b + 16);
  uint64_t sectionEntry = 0;
  for (uint64_t k = 0; k < sections; ++k) {
    const uint64_t at = 32 + 16 * k;
    if (!db.has(at, 16))
      break;
    if (AdvReadU32(b + at) == kParameterSectionKind && AdvReadU16(b + at + 4) == 0) {
      sectionEntry = at;
      break;
    }
  }
  if (!sectionEntry)
    return ADV_NO_SECTION;

  const uint64_t section = AdvReadU32(b + sectionEntry + 12);
  if (!db.has(section, 32) || std::memcmp(b + section, "IPPB    ", 8) != 0)
    return ADV_SECTION_MAGIC;
  if (AdvReadU32(b + section + 8) != kSectionVersion)
    return ADV_NO_SECTION;
  if (AdvReadU32(b + section + 12) != AdvReadU32(b + sectionEntry + 8))
    return ADV_SECTION_LINK;
  const uint32_t entries = AdvReadU32(b + section + 16);
  uint64_t entry = 0;
  for (uint64_t k = 0; k < entries; ++k) {
    const uint64_t at = section + 32 + 32 * k;
    if (!db.has(at, 32))
      break;
    if (std::memcmp(b + at, name, 16) == 0 && AdvReadU16(b + at + 20) == 0) {
      entry = at;
      break;
    }
  }
  if (!entry)
    return ADV_NO_ENTRY;

  const uint64_t record = section + AdvReadU32(b + entry + 28);
  if (!db.has(record, 48) || std::memcmp(b + record, "AUPPSB  ", 8) != 0 ||
      AdvReadU32(b + record + 8) != kRecordVersion)
    return ADV_BAD_RECORD;
  if (AdvReadU32(b + record + 12) != AdvReadU32(b + entry + 24))
    return ADV_RECORD_LINK;
  const uint16_t sets = AdvReadU16(b + record + 32);
  for (uint64_t k = 0; k < sets; ++k) {
    const uint64_t at = record + 48 + kSetSize * k;
    if (!db.has(at, kSetSize))
      break;
    const uint8_t* s = b + at;
    if (s[0] != sel.kind)
      continue;
    if (sel.kind == 1 && (s[1] != sel.subB || s[2] != sel.subA))
      continue;
    if (AdvReadU32(s + 8) < xResolution || s[12] != sel.flag)
      continue;
    if ((AdvReadU16(s + 4) & sel.code) != AdvReadU16(s + 6) || s[13] != sel.extra)
      continue;
    found = {entry, at};
    return ADV_OK;
  }
  return ADV_BAD_RECORD;
}

bool inRange(double v, double lo, double hi) { return v >= lo && v <= hi; }

// A product truncated toward zero into a byte; what does not fit a byte is held at its ends.
uint8_t truncatedByte(double v) {
  if (!(v > 0))
    return 0;
  if (v >= 255)
    return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

void AdvBuildSmoothingCurve(AdvSmoothingParameters& s) {
  const AdvPoint* p = s.points;
  for (int i = 0; i < 766; ++i) {
    const double x = i / 765.0;
    int j = 0;  // the segment from point j to j + 1 (0-based)
    while (j < 3 && !(x <= p[j + 1].x))
      ++j;
    const double span = p[j + 1].x - p[j].x;
    // A segment of no width has no slope: it takes the value at its end.
    const double y = span == 0 ? p[j + 1].y : p[j].y - (p[j].y - p[j + 1].y) * (x - p[j].x) / span;
    const double weight = 100 * y;
    // Points that do not rise in x extrapolate beyond 0 to 100: the weights stay inside it.
    s.curve[i] = weight >= 100 ? 100 : (weight > 0 ? static_cast<uint8_t>(weight) : 0);
  }
}

void AdvBuildGainTable(AdvSharpeningParameters& s) {
  const int low = s.lowThreshold, high = s.highThreshold, amount = s.amount, smooth = s.smoothAmount;
  for (int i = 0; i < 3061; ++i) {
    if (i < low)
      s.gainTable[i] = -((low - i) * smooth / low);
    else if (i < high)
      s.gainTable[i] = (i - low) * amount / (high - low);
    else
      s.gainTable[i] = amount;
  }
}

int32_t readParameters(AdvParameters& out, uint32_t xResolution, const AdvSelection& selection, const uint8_t* name,
                       DatabaseImage db, uint32_t databaseType) {
  Found found{};
  if (int32_t code = lookup(db, databaseType, name, selection, xResolution, found))
    return code;
  const uint8_t* s = db.base + found.set;
  AdvSmoothingParameters& sm = out.smoothing;
  AdvSharpeningParameters& sh = out.sharpening;
  sm.enable = s[16];
  sm.radius = s[17] * 0.1;
  for (int k = 0; k < 5; ++k) {
    sm.points[k].x = s[18 + k] * 0.01;
    sm.points[k].y = s[23 + k] * 0.01;
  }
  sh.enable = s[32];
  sh.radius = s[33] * 0.1;
  sh.smoothAmount = AdvReadU16(s + 34);
  sh.lowThreshold = AdvReadU16(s + 36);
  sh.amount = AdvReadU16(s + 38);
  sh.highThreshold = AdvReadU16(s + 40);

  bool ok = inRange(sm.radius, 1.5, 16) && inRange(sh.radius, 1.5, 16);
  for (const AdvPoint& p : sm.points)
    ok = ok && inRange(p.x, 0, 1) && inRange(p.y, 0, 1);
  ok = ok && sh.smoothAmount <= 100 && sh.lowThreshold <= 765 && sh.amount <= 400 && sh.highThreshold <= 765 &&
       sh.highThreshold >= sh.lowThreshold;
  if (!ok)
    return ADV_BAD_RECORD;
  AdvBuildSmoothingCurve(sm);
  AdvBuildGainTable(sh);
  out.entryTag = AdvReadU32(db.base + found.entry + 16);
  return ADV_OK;
}

int32_t writeParameters(const AdvParameters& in, uint32_t xResolution, const AdvSelection& selection,
                        const uint8_t* name, DatabaseImage db, uint32_t databaseType) {
  Found found{};
  if (int32_t code = lookup(db, databaseType, name, selection, xResolution, found))
    return code;
  uint8_t* s = db.base + found.set;
  const AdvSmoothingParameters& sm = in.smoothing;
  const AdvSharpeningParameters& sh = in.sharpening;
  s[16] = static_cast<uint8_t>(sm.enable);
  s[17] = truncatedByte(sm.radius * 10);
  for (int k = 0; k < 5; ++k) {
    s[18 + k] = truncatedByte(sm.points[k].x * 100);
    s[23 + k] = truncatedByte(sm.points[k].y * 100);
  }
  std::memset(s + 28, 0, 4);
  s[32] = static_cast<uint8_t>(sh.enable);
  s[33] = truncatedByte(sh.radius * 10);
  AdvWriteU16(s + 34, sh.smoothAmount);
  AdvWriteU16(s + 36, sh.lowThreshold);
  AdvWriteU16(s + 38, sh.amount);
  AdvWriteU16(s + 40, sh.highThreshold);
  std::memset(s + 42, 0, 6);
  plat::storeLe32(db.base + found.entry + 16, in.entryTag);
  return ADV_OK;
}

}  // namespace adv
