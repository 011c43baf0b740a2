// The settings data of a port: the item table, upload and download of the items, and the
// settings texts that carry them to the device and back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "plat/bytes.h"
#include "settings.h"

namespace mfd {

namespace {

namespace sd = speed_dial;

// Where an item travels: a text command, a "US" flag, a "UM" byte, a "UN" word, nowhere (kept
// only), or the speed-dial commands.
enum class Place : uint8_t { Text, Flag, Byte, Word, Value, Record };
// The countries for which an item is written.
enum class When : uint8_t { Always, JapanOnly, OutsideNorthAmericaAndJapan };

// Packs small values into a mask, one bit per value: bits({1, 2, 3}) is 2 + 4 + 8 = 14. Values
// must lie in 0 to 31, the width of the mask.
constexpr uint32_t bits(std::initializer_list<int> values) {
  uint32_t m = 0;
  for (int v : values)
    m |= 1u << v;
  return m;
}
// Marks a row without a list of kept values. toDevice compares against it before testing any bit,
// so values of 32 and above pass as well.
constexpr uint32_t kAny = 0xFFFFFFFFu;

// One row describes an item both as stored and as sent. The two directions have separate rules:
// for SVAID_RSC_MANUAL_ANSWER a byte of 1 read from the device is stored as 0, since only 0 and 2
// are taken, while a stored 1 is written as 2, since only 0 is kept.
struct Item {
  uint16_t id;
  Place place;
  // Bytes the item occupies in the data, and the limit for upload and download. Numeric items are
  // either one byte or a four-byte little-endian number; value() relies on there being no other
  // width.
  uint16_t width;
  uint16_t pos;          // position in "US", "UM" or "UN"
  uint32_t accept;       // read from the device: the values taken ("UM"), else the default
  uint8_t readDefault;   // "US" and "UM"
  uint32_t keep;         // written to the device: the values kept, else writeDefault
  uint8_t writeDefault;  //
  When when;
};

// Volume rows write 1, 2 or 3 as they are; with their write default of 0, a stored 4 goes out as
// 0.
constexpr uint32_t kVolumes = bits({1, 2, 3});

// clang-format off
constexpr Item kItems[] = {
    {SVAID_RSC_FAX_NO, Place::Text, 129, 0, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_STATION_ID, Place::Text, 31, 0, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_LINE_TYPE, Place::Flag, 1, 7, 0, 1, kAny, 0, When::Always},
    {SVAID_RSC_NUM_RETRIES, Place::Word, 4, 38, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_WAIT_BETWEEN, Place::Word, 4, 39, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_OFFHOOK_ALARM, Place::Flag, 1, 3, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_ALARM_VOL, Place::Word, 4, 35, 0, 0, kVolumes, 0, When::Always},
    {SVAID_RSC_KEYPAD_VOL, Place::Word, 4, 34, 0, 0, kVolumes, 0, When::Always},
    {SVAID_RSC_DATE_FORMAT, Place::Byte, 4, 34, bits({0, 1, 2}), 1, bits({0, 1, 2}), 1, When::Always},
    {SVAID_RSC_DISPLAY_LANG, Place::Byte, 4, 35, 0x3FFFF, 1, bits({0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), 1, When::Always},
    {SVAID_RSC_SEND_SPEED, Place::Byte, 4, 36, bits({0, 4, 5, 6, 7, 9}), 0, bits({4, 5, 6, 7, 9}), 0, When::Always},
    {SVAID_RSC_PAUSE_DUR, Place::Word, 4, 37, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_SEND_ERROR_CORR, Place::Flag, 1, 48, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_AUTOSTART, Place::Flag, 1, 58, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_HEADING_POS, Place::Flag, 1, 1, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_HEADING_MARK, Place::Flag, 1, 2, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_REDUCE_TO_FIT, Place::Flag, 1, 103, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_OUT_OF_PAPER, Place::Flag, 1, 79, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_RECV_SPEED, Place::Byte, 4, 37, bits({0, 4, 5, 6, 7, 9}), 0, bits({4, 5, 6, 7, 9}), 0, When::Always},
    {SVAID_RSC_RECV_ERROR_CORR, Place::Flag, 1, 72, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_MODE, Place::Flag, 1, 78, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_AUTO_RINGTIME, Place::Word, 4, 45, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_MANUAL_ANSWER, Place::Byte, 4, 29, bits({0, 2}), 0, bits({0}), 2, When::Always},
    {SVAID_RSC_ID_NUMBER, Place::Word, 4, 46, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_SEND_REPORT, Place::Byte, 4, 23, bits({0, 1, 2}), 1, bits({0, 1, 2}), 1, When::Always},
    {SVAID_RSC_INCLUDE_IMAGE, Place::Flag, 1, 24, 0, 1, kAny, 0, When::Always},
    {SVAID_RSC_RECV_REPORT, Place::Byte, 4, 24, bits({0, 1, 2}), 0, bits({0, 1, 2}), 1, When::Always},
    {SVAID_RSC_ACTIVITY_REPORT, Place::Flag, 1, 27, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_SPEED_DIAL, Place::Record, kSpeedDialEntrySize, 0, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_COUNTRY_ID, Place::Value, 4, 0, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_DIALSPEED, Place::Flag, 1, 8, 0, 1, kAny, 0, When::JapanOnly},
    {SVAID_RSC_CALL_VOL, Place::Word, 4, 33, 0, 0, kVolumes, 0, When::Always},
    {SVAID_RSC_LINE_VOL, Place::Word, 4, 36, 0, 0, kVolumes, 0, When::Always},
    {SVAID_RSC_COMP_ON_MODE, Place::Value, 4, 0, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_COMP_OFF_MODE, Place::Value, 4, 0, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_ANSWER_MODE, Place::Byte, 4, 38, bits({0, 1, 2, 3, 4, 5, 6}), 0, bits({1, 2, 3, 4, 5, 6, 7}), 0, When::Always},
    {SVAID_RSC_ANSRING_COUNT, Place::Word, 4, 42, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_AUDIBLE, Place::Flag, 1, 76, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_CONTRAST, Place::Byte, 4, 50, bits({0, 1, 2}), 1, bits({0, 1, 2}), 1, When::Always},
    {SVAID_RSC_RING_TONE, Place::Flag, 1, 5, 0, 1, kAny, 0, When::Always},
    {SVAID_RSC_RINGFT_START, Place::Word, 4, 40, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_RINGFT_TIME, Place::Word, 4, 41, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_FT_SWACT, Place::Flag, 1, 74, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_RX_SAVETONER, Place::Byte, 4, 51, bits({1, 2}), 2, bits({1}), 2, When::Always},
    {SVAID_RSC_PBX_SETTING, Place::Byte, 4, 22, bits({0, 1, 2}), 0, bits({0, 1, 2}), 1, When::OutsideNorthAmericaAndJapan},
    {SVAID_RSC_RKEY_SETTING, Place::Flag, 1, 9, 0, 0, kAny, 0, When::OutsideNorthAmericaAndJapan},
    {SVAID_RSC_MEKEY_SETTING, Place::Flag, 1, 12, 0, 0, kAny, 0, When::OutsideNorthAmericaAndJapan},
    {SVAID_RSC_LOCK_PHONE_PSWD, Place::Word, 4, 58, 0, 0, kAny, 0, When::OutsideNorthAmericaAndJapan},
    {SVAID_RSC_LOCK_PHONE, Place::Flag, 1, 176, 0, 0, kAny, 0, When::OutsideNorthAmericaAndJapan},
    {SVAID_RSC_PAPER_SIZE, Place::Byte, 4, 49, bits({0, 1, 2, 3, 4, 5, 6}), 1, bits({0, 2, 3, 4, 5, 6}), 1, When::Always},
    {SVAID_RSC_TTI_HEADING, Place::Flag, 1, 0, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_REDUCE, Place::Flag, 1, 101, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_MEKEY_ACCS_CODE, Place::Text, 21, 0, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_MEKEY_ID_CODE, Place::Text, 21, 0, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_PBX_PREFIX, Place::Text, 21, 0, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_BOTTOM_MARGIN, Place::Flag, 1, 120, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_COLOR_RX, Place::Flag, 1, 94, 0, 1, kAny, 0, When::Always},
    {SVAID_RSC_PHOTO_INK_PRINT, Place::Flag, 1, 121, 0, 1, kAny, 0, When::Always},
    {SVAID_RSC_COLOR_DIRECT_TX, Place::Flag, 1, 64, 0, 0, kAny, 0, When::Always},
    {SVAID_RSC_SILENT_PRINT, Place::Flag, 1, 122, 0, 1, kAny, 0, When::Always},
    {SVAID_RSC_NON_FRAME_RATIO, Place::Flag, 1, 124, 0, 1, kAny, 0, When::Always},
    {SVAID_RSC_DRPD_SELECT, Place::Byte, 4, 57, bits({0, 1, 2, 3, 4}), 1, bits({0, 2, 3, 4}), 1, When::Always},
    {SVAID_RSC_MEDIA_TYPE, Place::Byte, 4, 56, bits({0, 1, 2, 3, 4}), 0, bits({1, 2, 3, 4}), 0, When::Always},
};
// clang-format on

constexpr size_t kFlagCount = 320, kByteCount = 60, kWordCount = 100;
// Two "US" positions that belong to no table row. flagCommand fills them after its loop, and the
// first is also read back in parseSettings.
constexpr size_t kNoRedialFlag = 49, kAlwaysClearFlag = 102;

// Null for an unknown id. Callers that pass a fixed SVAID_RSC id dereference the result unchecked,
// so the rows they name must stay in the table.
const Item* itemOf(uint16_t id) {
  for (const Item& i : kItems)
    if (i.id == id)
      return &i;
  return nullptr;
}

// The item's offset in the data (the speed dials are kept apart).
size_t offsetOf(const Item& item) {
  // Offsets are the summed widths of the rows before, so table order fixes the layout and a new
  // row needs no offset of its own. The row is recognised by address: pass a reference into
  // kItems, because a copy would match nothing and yield the offset just past the data.
  size_t off = 0;
  for (const Item& i : kItems) {
    if (&i == &item)
      return off;
    if (i.place != Place::Record)
      off += i.width;
  }
  return off;
}

// Must leave out the same rows as offsetOf, or the last items would fall outside the buffer.
size_t dataSize() {
  size_t n = 0;
  for (const Item& i : kItems)
    if (i.place != Place::Record)
      n += i.width;
  return n;
}

// Countries 0 and 1 have no PBX settings: the same test decides which rows are written and whether
// "UP" is built or parsed.
bool northAmericaOrJapan(uint32_t country) { return country == 0 || country == 1; }

// An item that is not written keeps its '*' filler in the command. For example,
// SVAID_RSC_DIALSPEED goes out for country 0 only, and SVAID_RSC_LOCK_PHONE for every country but
// 0 and 1.
bool written(const Item& i, uint32_t country) {
  switch (i.when) {
    case When::Always:
      return true;
    case When::JapanOnly:
      return country == 0;
    case When::OutsideNorthAmericaAndJapan:
      return !northAmericaOrJapan(country);
  }
  return false;  // unreachable: every case is named above
}

// The items of the place that the country's settings command writes, in table order.
std::vector<const Item*> writtenItems(Place place, uint32_t country) {
  std::vector<const Item*> out;
  for (const Item& i : kItems)
    if (i.place == place && written(i, country))
      out.push_back(&i);
  return out;
}

// Whether an upload or download of `length` bytes of the item through `buffer` may go on: 22 for
// an id that names no item, 5 for a length without a buffer.
uint16_t transferStatus(const Item* item, const void* buffer, uint16_t length) {
  if (!item)
    return MFDERR_PARAM_NOT_RECOGNIZED;
  if (!buffer && length)
    return MFDERR_INVALID_PARAMETER;
  return MFD_OK;
}

// The value an item is written with: kept when its rule keeps it, else the rule's default.
uint32_t toDevice(const Item& i, uint32_t v) {
  if (i.keep == kAny)
    return v;
  // The range test has to come first, because shifting a 32-bit one by 32 or more is undefined. A
  // send speed of 8 is not in the kept set and becomes 0; a 9 stays 9.
  return v < 32 && (i.keep & (1u << v)) ? v : i.writeDefault;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Two hexadecimal digits at `at`, or -1.
int hexByte(std::string_view s, size_t at) {
  // A position past the end counts as missing, so an answer shorter than the full table parses
  // without reading beyond it. A "**" pair also gives -1, as '*' is no hex digit.
  if (at + 2 > s.size())
    return -1;
  const int hi = hexDigit(s[at]), lo = hexDigit(s[at + 1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Overwrites two characters in place, so the string must already reach at + 2; the command
// builders size it in full beforehand.
void putHex(std::string& s, size_t at, uint8_t v) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  s[at] = kDigits[v >> 4];
  s[at + 1] = kDigits[v & 15];
}

// A text field's value: the bytes up to the terminator, within the field.
std::string_view fieldText(const uint8_t* field, size_t size) {
  const auto* c = reinterpret_cast<const char*>(field);
  // The view points into the field itself and holds only until the field is next changed. The
  // length limit covers a field filled to its last byte.
  return {c, strnlen(c, size)};
}

void setFieldText(uint8_t* field, size_t size, std::string_view text) {
  // Clearing the whole field first removes the tail of a longer former text and supplies the
  // terminator, since at most size - 1 bytes are copied.
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

std::string rightAligned(std::string_view text, size_t width) {
  // Cutting to the width first keeps the subtraction below from wrapping. Overlong text loses its
  // end: the leading characters stay.
  text = text.substr(0, width);
  return std::string(width - text.size(), ' ') + std::string(text);
}

// A speed-dial number: "05" for one-touch slot 5, "*005" for coded slot 5.
std::string slotNumber(uint8_t kind, unsigned slot) {
  char b[8];
  std::snprintf(b, sizeof b, kind == sd::kCoded ? "*%03u" : "%02u", slot % 1000u);
  return b;
}

// Parses a speed-dial number of the device ("05", "*005"): kind and slot, false when it is none.
bool parseSlot(std::string_view v, uint8_t& kind, uint8_t& slot) {
  // The star selects the coded slots, and one to three digits must follow. "5" and "005" both mean
  // one-touch slot 5, while "*", "1234" and "0a" are refused.
  v = v.substr(0, 10);
  kind = sd::kOneTouch;
  if (!v.empty() && v[0] == '*') {
    kind = sd::kCoded;
    v.remove_prefix(1);
  }
  if (v.empty() || v.size() > 3)
    return false;
  unsigned n = 0;
  for (char c : v) {
    if (c < '0' || c > '9')
      return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  // The bound depends on the kind, so an accepted number can index its array directly and entryOf
  // will not return null for it.
  if (n >= (kind == sd::kCoded ? sd::kCodedSlots : sd::kOneTouchSlots))
    return false;
  // kind has been set even when the result is false, but slot is written only on success; callers
  // initialise both.
  slot = static_cast<uint8_t>(n);
  return true;
}

using Units = std::vector<std::pair<std::string_view, std::string_view>>;

// The tag and value units of an answer: each value ends at CR LF or at the end mark; a unit
// without its terminator (a full buffer) is not taken.
Units unitsOf(std::span<const uint8_t> answer) {
  const std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
  Units units;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    // Both terminators are two bytes long, hence the comparison in pairs and the step of 2 below.
    // In "ST03" CR LF followed by the end mark, the first unit is "ST" with "03"; the empty unit
    // before the end mark has no tag and is dropped.
    while (end + 1 < text.size() && !(text.compare(end, 2, kLineEnd) == 0 || text.compare(end, 2, kEndMark) == 0))
      ++end;
    if (end + 1 >= text.size())
      break;
    const std::string_view unit = text.substr(pos, end - pos);
    if (unit.size() >= 2)
      units.emplace_back(unit.substr(0, 2), unit.substr(2));
    pos = end + 2;
  }
  return units;
}

// The first unit with the tag wins. The pointer leads into units, and the view it gives into the
// answer buffer, so both must outlive its use.
const std::string_view* find(const Units& units, std::string_view tag) {
  for (const auto& u : units)
    if (u.first == tag)
      return &u.second;
  return nullptr;
}

}  // namespace

// m_items is sized once here and never resized. Everything starts at zero except the country and
// the two computer modes, which start at 1.
SettingsData::SettingsData() : m_items(dataSize(), 0) {
  setCountry(1);
  uint8_t one[4];
  plat::storeLe32(one, 1);
  (void)download(SVAID_RSC_COMP_ON_MODE, one, 4);  // both are items of the table
  (void)download(SVAID_RSC_COMP_OFF_MODE, one, 4);
}

bool SettingsData::isItem(uint16_t id) { return itemOf(id) != nullptr; }

std::vector<uint16_t> SettingsData::itemIds() {
  std::vector<uint16_t> ids;
  for (const Item& i : kItems)
    ids.push_back(i.id);
  return ids;
}

uint32_t SettingsData::value(uint16_t id) const {
  const Item* item = itemOf(id);
  // Unknown ids, texts and speed dials all give 0, which a caller cannot tell apart from a stored
  // 0.
  if (!item || item->place == Place::Record || item->place == Place::Text)
    return 0;
  const uint8_t* p = m_items.data() + offsetOf(*item);
  return item->width == 1 ? p[0] : plat::loadLe32(p);
}

void SettingsData::setCountry(uint32_t country) {
  plat::storeLe32(m_items.data() + offsetOf(*itemOf(SVAID_RSC_COUNTRY_ID)), country);
}

SpeedDialEntry* SettingsData::entryOf(uint8_t kind, uint8_t slot) {
  if (kind == sd::kOneTouch)
    return slot < sd::kOneTouchSlots ? &m_oneTouch[slot] : nullptr;
  return slot < sd::kCodedSlots ? &m_coded[slot] : nullptr;
}

uint16_t SettingsData::upload(uint16_t id, uint8_t* buffer, uint16_t length, uint16_t* returned) const {
  if (returned)
    *returned = 0;
  const Item* item = itemOf(id);
  if (const uint16_t rc = transferStatus(item, buffer, length); rc != MFD_OK)
    return rc;
  const uint16_t n = std::min<uint16_t>(length, item->width);
  if (item->place == Place::Record) {
    if (length < 2)
      return MFDERR_INVALID_PARAMETER;
    const uint8_t kind = buffer[sd::kKind], slot = buffer[sd::kSlot];
    if (kind != sd::kOneTouch && kind != sd::kCoded)
      return MFD_OK;  // nothing to copy
    const SpeedDialEntry* e = const_cast<SettingsData*>(this)->entryOf(kind, slot);
    if (!e)
      return MFDERR_INVALID_PARAMETER;
    // An empty slot still names itself.
    SpeedDialEntry out = *e;
    out[sd::kKind] = kind;
    out[sd::kSlot] = slot;
    std::memcpy(buffer, out.data(), n);
  } else if (id == SVAID_RSC_NUM_RETRIES) {
    uint8_t b[4];
    plat::storeLe32(b, m_noRedial ? 0 : value(id));
    std::memcpy(buffer, b, n);
  } else {
    std::memcpy(buffer, m_items.data() + offsetOf(*item), n);
  }
  if (returned)
    *returned = n;
  return MFD_OK;
}

uint16_t SettingsData::download(uint16_t id, const uint8_t* buffer, uint16_t length) {
  const Item* item = itemOf(id);
  if (const uint16_t rc = transferStatus(item, buffer, length); rc != MFD_OK)
    return rc;
  const uint16_t n = std::min<uint16_t>(length, item->width);
  uint8_t* field = m_items.data() + offsetOf(*item);
  switch (item->place) {
    case Place::Record: {
      if (length < 3)
        return MFDERR_INVALID_PARAMETER;
      const uint8_t kind = buffer[sd::kKind], slot = buffer[sd::kSlot], type = buffer[sd::kType];
      if (kind != sd::kOneTouch && kind != sd::kCoded)
        return MFD_OK;  // changes nothing
      SpeedDialEntry* e = entryOf(kind, slot);
      if (!e)
        return MFDERR_INVALID_PARAMETER;
      if (type == sd::kEmpty) {
        e->fill(0);
      } else if (type == sd::kIndividual || type == sd::kGroup) {
        e->fill(0);
        std::memcpy(e->data(), buffer, n);
        // Every text keeps its terminator within its field.
        (*e)[sd::kName + sd::kNameSize - 1] = 0;
        if (type == sd::kIndividual) {
          (*e)[sd::kNumber + sd::kNumberSize - 1] = 0;
          (*e)[sd::kSubAddress + sd::kSubAddressSize - 1] = 0;
          (*e)[sd::kPassword + sd::kSubAddressSize - 1] = 0;
        }
      }
      return MFD_OK;
    }
    case Place::Text:
      std::memset(field, 0, item->width);
      std::memcpy(field, buffer, n);
      field[item->width - 1] = 0;
      return MFD_OK;
    default:
      break;
  }
  if (id == SVAID_RSC_NUM_RETRIES) {
    uint8_t b[4];
    plat::storeLe32(b, value(id));
    std::memcpy(b, buffer, n);
    const uint32_t v = plat::loadLe32(b);
    m_noRedial = v == 0;
    if (v != 0)  // a count of 0 keeps the former count
      std::memcpy(field, b, 4);
    return MFD_OK;
  }
  std::memcpy(field, buffer, n);
  return MFD_OK;
}

// The codes are shifted around gaps: 3 becomes country 4, 15 becomes 16, 30 becomes 0 and 31
// becomes 30. Code 29, anything out of range and the -1 of an unreadable code fall back to 1.
uint32_t SettingsData::countryFromCode(int code) {
  if (code == 1)
    return 1;
  if (code >= 2 && code <= 28)
    return static_cast<uint32_t>(code + 1);
  if (code == 30)
    return 0;
  if (code >= 31 && code <= 34)
    return static_cast<uint32_t>(code - 1);
  return 1;
}

std::string SettingsData::faxNumberCommand() const {
  const Item& i = *itemOf(SVAID_RSC_FAX_NO);
  return "KT" + digitsOnly(fieldText(m_items.data() + offsetOf(i), i.width));
}

std::string SettingsData::stationIdCommand(CodeTable table) const {
  const Item& i = *itemOf(SVAID_RSC_STATION_ID);
  // The conversion rewrites its buffer, so it works on a copy and the stored name stays in host
  // text. Copying 30 bytes into 31 keeps a terminator.
  char text[31] = {};
  std::memcpy(text, m_items.data() + offsetOf(i), 30);
  toDeviceText(text, sizeof text, table, country());
  return "KN" + std::string(text, strnlen(text, 30));
}

std::string SettingsData::flagCommand() const {
  std::string s(kFlagCount, '*');
  for (const Item* i : writtenItems(Place::Flag, country()))
    s[i->pos] = m_items[offsetOf(*i)] ? '1' : '0';
  s[kNoRedialFlag] = m_noRedial ? '1' : '0';
  s[kAlwaysClearFlag] = '0';
  return "US" + s;
}

std::string SettingsData::byteCommand() const {
  std::string s(kByteCount * 2, '*');
  for (const Item* i : writtenItems(Place::Byte, country()))
    putHex(s, i->pos * 2u, static_cast<uint8_t>(toDevice(*i, value(i->id))));
  return "UM" + s;
}

std::string SettingsData::wordCommand() const {
  std::string s(kWordCount * 4, '*');
  for (const Item* i : writtenItems(Place::Word, country())) {
    const auto w = static_cast<uint16_t>(toDevice(*i, value(i->id)));
    if (i->id == SVAID_RSC_LOCK_PHONE_PSWD && w == 0xFFFF)
      continue;  // no password: the device keeps its own
    putHex(s, i->pos * 4u, static_cast<uint8_t>(w & 0xFF));
    putHex(s, i->pos * 4u + 2, static_cast<uint8_t>(w >> 8));
  }
  return "UN" + s;
}

std::string SettingsData::pbxCommand(std::string_view freeCode) const {
  const uint32_t c = country();
  if (northAmericaOrJapan(c))
    return {};
  auto text = [&](uint16_t id) {
    const Item& i = *itemOf(id);
    return std::string(fieldText(m_items.data() + offsetOf(i), i.width));
  };
  // Nineteen characters are the width of the prefix field; the twentieth, "P" or a blank, says
  // whether a prefix is set. A prefix "0" therefore goes out as 18 blanks, "0" and "P".
  std::string prefix = text(SVAID_RSC_PBX_PREFIX).substr(0, 19);
  // A dot travels as the byte A5; parseSettings turns it back.
  std::replace(prefix.begin(), prefix.end(), '.', '\xA5');
  std::string out = "UP" + rightAligned(prefix, 19) + (prefix.empty() ? " " : "P");
  // Country 16 pads both codes to 19 and marks each with "P". Country 4 pads them to 20 without a
  // mark, uses four characters of the access code, and sends a blank ID when the whole access code
  // equals the free one.
  const std::string access = text(SVAID_RSC_MEKEY_ACCS_CODE), id = text(SVAID_RSC_MEKEY_ID_CODE);
  if (c == 16)
    out += "\r\nUK" + rightAligned(access.substr(0, 15), 19) + "P," + rightAligned(id.substr(0, 13), 19) + "P";
  else if (c == 4)
    out += "\r\nUK" + rightAligned(access.substr(0, 4), 20) + "," +
           (!freeCode.empty() && access == freeCode ? std::string(20, ' ') : rightAligned(id.substr(0, 20), 20));
  return out;
}

std::vector<std::string> SettingsData::speedDialBatches(CodeTable table) const {
  const uint32_t c = country();
  auto lines = [&](const SpeedDialEntry& e, uint8_t kind, unsigned slot) -> std::string {
    // Empty and unknown entries yield no lines, and the loops below use that to skip them without
    // counting them.
    const uint8_t type = e[sd::kType];
    if (type != sd::kIndividual && type != sd::kGroup)
      return {};
    // The name goes to the device as device text; the entry keeps the host text.
    char name[sd::kNameSize] = {};
    std::memcpy(name, e.data() + sd::kName, sd::kNameSize - 1);
    toDeviceText(name, sizeof name, table, c);
    const std::string number = slotNumber(kind, slot);
    if (type == sd::kIndividual)
      return "DI" + number + "\r\nDT" + std::string(fieldText(e.data() + sd::kNumber, sd::kNumberSize)) + "\r\nDN" +
             name + "\r\n";
    std::string members;
    // The count is stored data that a caller may have downloaded, so it is capped to keep the loop
    // inside the member bytes.
    const size_t count = std::min<size_t>(plat::loadLe16(e.data() + sd::kMemberCount), sd::kMembersSize);
    for (size_t m = 0; m < count; ++m) {
      // The top bit separates coded from one-touch members and the rest is the slot: 0x03 and 0x85
      // become "03,*005".
      const uint8_t b = e[sd::kMembers + m];
      if (m)
        members += ',';
      members += b & 0x80 ? slotNumber(sd::kCoded, b & 0x7Fu) : slotNumber(sd::kOneTouch, b);
    }
    return "GI" + number + "\r\nGT" + members + "\r\nGN" + name + "\r\n";
  };
  std::vector<std::string> batches;
  std::string batch;
  for (unsigned s = 0; s < sd::kOneTouchSlots; ++s)
    batch += lines(m_oneTouch[s], sd::kOneTouch, s);
  if (!batch.empty())
    batches.push_back(std::move(batch));
  // A moved-from string has no guaranteed content, so it is cleared before reuse, here and after
  // each full batch.
  batch.clear();
  size_t entries = 0;
  for (unsigned s = 0; s < sd::kCodedSlots; ++s) {
    const std::string l = lines(m_coded[s], sd::kCoded, s);
    if (l.empty())
      continue;
    batch += l;
    // The batch closes on its 25th entry and the counter restarts. With 30 used coded slots the
    // result is one batch of 25 and one of 5; the final test below picks up the rest.
    if (++entries > 24) {
      batches.push_back(std::move(batch));
      batch.clear();
      entries = 0;
    }
  }
  if (!batch.empty())
    batches.push_back(std::move(batch));
  return batches;
}

std::string SettingsData::clockCommand(const plat::LocalTime& t) {
  char b[32];
  // The remainders hold each field to two digits, so the text always fits. Five past eight on 9
  // March 2024 gives "UC24/03/09 08:05"; seconds are not sent.
  std::snprintf(b, sizeof b, "UC%02u/%02u/%02u %02u:%02u", t.year % 100u, t.month % 100u, t.day % 100u, t.hour % 100u,
                t.minute % 100u);
  return b;
}

void SettingsData::setClock(const plat::LocalTime& t) {
  // All eight values are kept as 16-bit words, so a negative bias wraps: -60 is held as 65476.
  m_clock = {t.year,
             t.month,
             t.day,
             t.hour,
             t.minute,
             t.second,
             static_cast<uint16_t>(t.biasMinutes),
             uint16_t{t.daylightRule}};
}

// "SD" should be parsed before the others: the country it sets is used in converting the station
// ID and the speed-dial names, and decides whether "UP" is taken.
uint16_t SettingsData::parseAnswer(std::string_view code, std::span<const uint8_t> answer, CodeTable table) {
  const Units units = unitsOf(answer);
  if (code == "SD") {
    const std::string_view* st = find(units, "ST");
    if (!st)
      return MFDERR_INVALID_PARAMETER;
    // A code that does not begin with two digits stays -1 and selects country 1 rather than
    // failing; only a missing "ST" is an error.
    int c = -1;
    if (st->size() >= 2 && (*st)[0] >= '0' && (*st)[0] <= '9' && (*st)[1] >= '0' && (*st)[1] <= '9')
      c = ((*st)[0] - '0') * 10 + ((*st)[1] - '0');
    setCountry(countryFromCode(c));
    return MFD_OK;
  }
  if (code == "KD") {
    const std::string_view* kt = find(units, "KT");
    const std::string_view* kn = find(units, "KN");
    // Both tags are checked before either field is touched, so an incomplete answer leaves the
    // number and the station ID unchanged.
    if (!kt || !kn)
      return MFDERR_INVALID_PARAMETER;
    const Item& number = *itemOf(SVAID_RSC_FAX_NO);
    setFieldText(m_items.data() + offsetOf(number), number.width, kt->substr(0, 128));
    const Item& station = *itemOf(SVAID_RSC_STATION_ID);
    // The copy supplies a terminator, which the view into the answer lacks, and the length passed
    // below counts it.
    const std::string deviceText(kn->substr(0, 30));
    uint8_t* field = m_items.data() + offsetOf(station);
    std::memset(field, 0, station.width);
    fromDeviceText(reinterpret_cast<char*>(field), deviceText.c_str(), deviceText.size() + 1, table, country());
    return MFD_OK;
  }
  if (code == "UD")
    return parseSettings(units);
  if (code == "DD" || code == "GD") {
    parseSpeedDials(units, code == "GD", table);
    return MFD_OK;
  }
  return MFDERR_INVALID_PARAMETER;
}

uint16_t SettingsData::parseSettings(std::span<const std::pair<std::string_view, std::string_view>> span) {
  const Units units(span.begin(), span.end());
  const std::string_view* us = find(units, "US");
  const std::string_view* um = find(units, "UM");
  const std::string_view* un = find(units, "UN");
  // All three units must be present before any item changes. "UP" is optional, and without it the
  // stored prefix remains.
  if (!us || !um || !un)
    return MFDERR_INVALID_PARAMETER;
  auto flag = [&](size_t pos, uint8_t dflt) -> uint8_t {
    if (pos >= us->size())
      return dflt;
    // The low four bits turn '0' and '1' into 0 and 1. A '*' is 0x2A and gives 10, so it takes the
    // default, as does a position past the end.
    const int v = (*us)[pos] & 0x0F;
    return v <= 1 ? static_cast<uint8_t>(v) : dflt;
  };
  // Text, value and speed-dial rows match no branch and keep their contents, the country among
  // them.
  for (const Item& i : kItems) {
    uint8_t* field = m_items.data() + offsetOf(i);
    if (i.place == Place::Flag) {
      field[0] = flag(i.pos, i.readDefault);
    } else if (i.place == Place::Byte) {
      // A missing or malformed byte arrives as -1 and is replaced by the read default, just like a
      // value outside the accepted set. The upper bound protects the shift.
      const int v = hexByte(*um, i.pos * 2u);
      plat::storeLe32(field, v >= 0 && v < 32 && (i.accept & (1u << v)) ? static_cast<uint32_t>(v) : i.readDefault);
    } else if (i.place == Place::Word) {
      const int lo = hexByte(*un, i.pos * 4u), hi = hexByte(*un, i.pos * 4u + 2);
      if (lo >= 0 && hi >= 0)  // a word the device did not give keeps its value
        plat::storeLe32(field, static_cast<uint32_t>(lo | hi << 8));
    }
  }
  // An absent flag counts as 0, so redialling stays on. The retry count read above is kept apart
  // from it.
  m_noRedial = flag(kNoRedialFlag, 0) != 0;
  if (const std::string_view* up = find(units, "UP"); up && !northAmericaOrJapan(country())) {
    // The prefix field is 19 characters; the 20th marks whether a prefix is set.
    std::string_view field = *up;
    // With the full 20 characters the mark is cut off by position. In a shorter value only a
    // closing "P" can be recognised as the mark and removed.
    if (field.size() >= 20)
      field = field.substr(0, 19);
    else if (!field.empty() && field.back() == 'P')
      field.remove_suffix(1);
    // All blanks are dropped, not just the padding, and a blank field clears the stored prefix.
    std::string prefix;
    for (char ch : field)
      if (ch != ' ')
        prefix += ch == '\xA5' ? '.' : ch;
    const Item& i = *itemOf(SVAID_RSC_PBX_PREFIX);
    setFieldText(m_items.data() + offsetOf(i), i.width, prefix);
  }
  return MFD_OK;
}

void SettingsData::parseSpeedDials(std::span<const std::pair<std::string_view, std::string_view>> units, bool groups,
                                   CodeTable table) {
  // Only the individual answer clears the slots. "DD" must therefore be parsed before "GD", which
  // adds its groups to what is there; in the reverse order the groups would be lost.
  if (!groups) {
    for (auto& e : m_oneTouch)
      e.fill(0);
    for (auto& e : m_coded)
      e.fill(0);
  }
  const std::string_view tags[3] = {groups ? "GI" : "DI", groups ? "GT" : "DT", groups ? "GN" : "DN"};
  // Index of the tag due next in the cycle of number, content and name. Units with another tag are
  // passed over without resetting it, and an entry is stored only once its name has arrived.
  int expect = 0;
  SpeedDialEntry entry{};
  bool valid = false;
  for (const auto& [tag, value] : units) {
    if (tag != tags[expect])
      continue;
    if (expect == 0) {
      entry.fill(0);
      uint8_t kind = 0, slot = 0;
      // A bad slot number does not stop the cycle: its content and name are still consumed, so the
      // next entry starts in step, but nothing is stored.
      valid = parseSlot(value, kind, slot);
      entry[sd::kKind] = kind;
      entry[sd::kSlot] = slot;
      entry[sd::kType] = groups ? sd::kGroup : sd::kIndividual;
    } else if (expect == 1 && !groups) {
      setFieldText(entry.data() + sd::kNumber, sd::kNumberSize, value.substr(0, sd::kNumberSize - 1));
    } else if (expect == 1) {
      uint16_t count = 0;
      size_t pos = 0;
      // The test allows pos to equal the size, so an empty value or a trailing comma gives one
      // more empty piece, which parseSlot refuses.
      while (pos <= value.size() && count < sd::kMembersSize) {
        size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos)
          comma = value.size();
        // Unreadable members are left out and the rest close up: "05,,*012" is stored as 0x05 and
        // 0x8C with a count of 2.
        uint8_t kind = 0, slot = 0;
        if (parseSlot(value.substr(pos, comma - pos), kind, slot))
          entry[sd::kMembers + count++] = kind == sd::kCoded ? static_cast<uint8_t>(0x80 | slot) : slot;
        pos = comma + 1;
      }
      plat::storeLe16(entry.data() + sd::kMemberCount, count);
    } else {
      // Cut to leave room for the terminator, then copied so that the conversion gets a terminated
      // string.
      const std::string deviceText(value.substr(0, sd::kNameSize - 1));
      fromDeviceText(reinterpret_cast<char*>(entry.data() + sd::kName), deviceText.c_str(), deviceText.size() + 1,
                     table, country());
      entry[sd::kName + sd::kNameSize - 1] = 0;
      if (valid)
        *entryOf(entry[sd::kKind], entry[sd::kSlot]) = entry;
    }
    expect = (expect + 1) % 3;
  }
}

std::string SettingsData::traceForm(std::string_view command) {
  std::string s(command);
  // Offset of the word at position 58, the lock-phone password: two tag characters plus 58 words
  // of four hex digits, which is 234. It has to follow the position in the item table.
  constexpr size_t kPassword = 2 + 58 * 4;
  if (s.compare(0, 2, "UN") == 0 && s.size() >= kPassword + 4)
    s.replace(kPassword, 4, "####");
  // Everything after "UK" is dropped, as it holds the access and ID codes. The search must run
  // before the loop below, which turns the CR LF it looks for into dots.
  if (const size_t uk = s.find("\r\nUK"); uk != std::string::npos)
    s = s.substr(0, uk + 4) + "<hidden>";
  for (char& c : s)
    if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) > 0x7E)
      c = '.';
  return s;
}

}  // namespace mfd
