// Resolution of item ids through the model's entry tree, typed leaf output, the computed
// printer commands and the list items of the driver range.
//
// ModelEntry: word 0 = type (bits 24-31) and offset or entry index (bits 0-23); word 1 = id
// (bits 16-31) and count (bits 0-15), or one 32-bit value for case entries.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "plat/bytes.h"
#include "pm_internal.h"

namespace pm {
namespace {

constexpr int kMaxDepth = 64;

struct Leaf {
  uint32_t index;
};

std::optional<uint32_t> valueAt(const Query& q, uint32_t i) {
  if (!q.hasValues || i >= q.values.size())
    return std::nullopt;
  return q.values[i];
}

int32_t resolve(const Query& q, uint32_t index, uint16_t id, Leaf& leaf, int depth);

std::u16string utf16Of(const std::vector<uint8_t>& bytes) {
  std::u16string s;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t c = char16_t(plat::loadLe16(bytes.data() + i));
    if (c == 0)
      break;
    s += c;
  }
  return s;
}

// The registry value name of number n: item 8 resolved with a record whose value 0 is n.
int32_t registryName(const Query& q, uint32_t n, std::u16string& name) {
  Query sub{q.model, q.env, q.handle, q.reserved, {}, false, {n}, true};
  uint32_t size = 0;
  int32_t rc = generalLookup(sub, 8, 0, nullptr, &size);
  if (rc != kMoreData)
    return rc;
  std::vector<uint8_t> buf(size, 0);
  rc = generalLookup(sub, 8, size, buf.data(), &size);
  if (rc != kOk)
    return rc;
  name = utf16Of(buf);
  return kOk;
}

int32_t selectCase(const Query& q, const Entry& node, uint32_t first, uint32_t count, int64_t value, uint16_t id,
                   Leaf& leaf, int depth) {
  const Model& m = q.model;
  if (uint64_t(first) + count > m.entries.size())
    return kError;
  for (uint32_t i = 0; i < count; ++i) {
    const Entry& c = m.entries[first + i];
    bool match;
    switch (c.type()) {
      case 15:
        match = uint32_t(value) == c.w1;
        break;
      case 17:
        match = true;
        break;
      case 21: {
        if (uint64_t(c.w1) + 2 > m.i32.size())
          return kError;
        int32_t v = int32_t(uint32_t(value));
        match = m.i32[c.w1] <= v && v <= m.i32[c.w1 + 1];
        break;
      }
      default:
        return kError;
    }
    if (match)
      return resolve(q, c.field(), id, leaf, depth + 1);
  }
  (void)node;
  return kNotFound;
}

// The first answer other than kNotFound of the entry's children (entries field() on, count() of
// them) that `take` takes, in order; kError when they lie beyond the table.
template <class Take>
int32_t resolveChildren(const Query& q, const Entry& e, uint16_t id, Leaf& leaf, int depth, Take&& take) {
  const uint32_t first = e.field(), n = e.count();
  if (uint64_t(first) + n > q.model.entries.size())
    return kError;
  for (uint32_t i = 0; i < n; ++i) {
    if (!take(q.model.entries[first + i]))
      continue;
    const int32_t rc = resolve(q, first + i, id, leaf, depth + 1);
    if (rc != kNotFound)
      return rc;
  }
  return kNotFound;
}

int32_t resolve(const Query& q, uint32_t index, uint16_t id, Leaf& leaf, int depth) {
  const Model& m = q.model;
  if (depth > kMaxDepth || index >= m.entries.size())
    return kError;
  const Entry& e = m.entries[index];
  switch (e.type()) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 18:
      if (e.id() != id)
        return kNotFound;
      leaf.index = index;
      return kOk;
    case 8:
    case 10:
    case 15:
    case 17: {
      return resolveChildren(q, e, id, leaf, depth, [](const Entry&) { return true; });
    }
    case 9: {
      auto v = valueAt(q, e.id());
      if (!v)
        return kNoValue;
      return resolveChildren(q, e, id, leaf, depth, [&](const Entry& c) { return c.type() != 10 || c.id() == *v; });
    }
    case 11: {
      auto v = valueAt(q, e.id());
      if (!v)
        return kNoValue;
      return selectCase(q, e, e.field(), e.count(), *v, id, leaf, depth);
    }
    case 19: {
      auto v = valueAt(q, e.id());
      if (!v)
        return kNoValue;
      if (e.field() >= m.entries.size())
        return kError;
      const Entry& mask = m.entries[e.field()];
      if (mask.type() != 20)
        return kError;
      return selectCase(q, e, mask.field(), e.count(), *v & mask.w1, id, leaf, depth);
    }
    case 14: {
      int64_t v = -1;
      if (e.id() == 20495) {
        auto c = q.env.countryCode();
        if (c)
          v = *c;
      }
      return selectCase(q, e, e.field(), e.count(), int32_t(v), id, leaf, depth);
    }
    case 13: {
      std::u16string name;
      int32_t rc = registryName(q, e.id(), name);
      if (rc < 0)
        return rc;
      std::optional<uint32_t> v;
      if (rc == kOk) {
        if (q.handle == 0)
          return kNoPrinter;
        v = q.env.readPrinterValue(q.handle, name);
      }
      if (!v) {
        // Without a readable value only a final default case can answer.
        uint32_t first = e.field(), n = e.count();
        if (n == 0 || uint64_t(first) + n > m.entries.size())
          return kNotFound;
        const Entry& last = m.entries[first + n - 1];
        if (last.type() != 17)
          return kNotFound;
        return resolve(q, last.field(), id, leaf, depth + 1);
      }
      return selectCase(q, e, e.field(), e.count(), *v, id, leaf, depth);
    }
    case 12: {
      if (!q.hasStrings || e.id() >= q.strings.size())
        return kNoString;
      const char* s = q.strings[e.id()];
      std::string_view text = s ? std::string_view(s) : std::string_view();
      uint32_t first = e.field(), n = e.count();
      if (uint64_t(first) + n > m.entries.size())
        return kError;
      for (uint32_t i = 0; i < n; ++i) {
        const Entry& c = m.entries[first + i];
        bool match;
        if (c.type() == 16) {
          if (c.w1 >= m.entries.size())
            return kError;
          const Entry& t = m.entries[c.w1];
          if (t.type() != 1 || uint64_t(t.field()) + t.count() > m.bytes.size())
            return kError;
          match = t.count() == text.size() && std::memcmp(m.bytes.data() + t.field(), text.data(), text.size()) == 0;
        } else if (c.type() == 17) {
          match = true;
        } else {
          return kError;
        }
        if (match)
          return resolve(q, c.field(), id, leaf, depth + 1);
      }
      return kNotFound;
    }
    default:
      return kError;
  }
}

// Computed items.
uint32_t computedSize(uint32_t kind) {
  switch (kind) {
    case 1:
      return 51;
    case 2:
    case 3:
      return 16;
    case 4:
      return 4;
    case 5:
      return 65;
    case 6:
      return 12;
    case 7:
      return 56;
    default:
      return 0;
  }
}

int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

const char kTimeTemplate[] =
    "\x1b\x5b\x4b\x02\x00\x00\x1f"
    "DLLSTART\nControlMode=Common\nSetTime=00000000000000\nDLLEND\n";
const char kSilentOn[] =
    "\x1b\x5b\x4b\x02\x00\x00\x1f"
    "DLLSTART\nControlMode=Common\nSetSilent=ON\n\nDLLEND\n";
const char kSilentOff[] =
    "\x1b\x5b\x4b\x02\x00\x00\x1f"
    "DLLSTART\nControlMode=Common\nSetSilent=OFF\nDLLEND\n";
static_assert(sizeof kTimeTemplate - 1 == 65 && sizeof kSilentOn - 1 == 56 && sizeof kSilentOff - 1 == 56);

bool silentOn(const Query& q) {
  Environment::Time t = q.env.localTime();
  uint16_t now = uint16_t(t.hour * 60 + t.minute);
  std::u16string name;
  if (registryName(q, 154, name) != kOk || q.handle == 0)
    return false;
  auto v = q.env.readPrinterValue(q.handle, name);
  if (!v)
    return false;
  uint16_t start = uint16_t(*v), end = uint16_t(*v >> 16);
  if (start == end)
    return false;
  return (start <= now && now <= end) || (end < start && (now >= start || now <= end));
}

int32_t compute(const Query& q, uint32_t kind, uint8_t* out) {
  if (kind <= 4 && (!q.hasValues || q.values.size() < 53))
    return kNoValue;
  if (kind == 6 && (!q.hasValues || q.values.size() < 81))
    return kNoValue;
  auto val = [&](int i) { return int64_t(int32_t(q.values[size_t(i)])); };
  switch (kind) {
    case 1: {
      int64_t W = val(29), L = val(30);
      bool full = q.values[52] == 5;
      std::memset(out, 0, 51);
      out[0] = 0x1B, out[1] = 0x28, out[2] = 0x70, out[3] = 0x2E, out[4] = 0x00;
      plat::storeBe16(out + 5, uint16_t(full ? ceilDiv(6 * L, 254) : ceilDiv(6 * L - 4800, 254)));
      uint32_t wu = uint32_t(6 * uint32_t(W) - 4080u);
      plat::storeBe16(out + 9, uint16_t(std::min<uint32_t>(480, (wu + 253) / 254)));
      out[17] = 0x02, out[18] = 0x58, out[22] = 0x50, out[26] = 0x46;
      plat::storeBe32(out + 27, uint32_t((std::min<int64_t>(W - 680, 20320) * 600 + 2539) / 2540));
      plat::storeBe32(out + 31, uint32_t(full ? (600 * L + 2539) / 2540 : (600 * L - 477461) / 2540));
      plat::storeBe32(out + 43, uint32_t((600 * W + 2539) / 2540));
      plat::storeBe32(out + 47, uint32_t((600 * L + 2539) / 2540));
      return kOk;
    }
    case 2:
    case 3: {
      int64_t W = val(kind == 2 ? 29 : 25), L = val(kind == 2 ? 30 : 26);
      bool full = q.values[52] == 5;
      int64_t width = kind == 2 ? (W > 21000 ? 20320 : std::min<int64_t>(W, 21000) - 680) : W - 680;
      plat::storeLe32(out, 340);
      plat::storeLe32(out + 4, uint32_t(width));
      plat::storeLe32(out + 8, full ? 0 : 300);
      plat::storeLe32(out + 12, uint32_t(full ? L : L - 800));
      return kOk;
    }
    case 4:
      plat::storeLe32(out, (600u * q.values[30] + 2539u) / 2540u);
      return kOk;
    case 5: {
      Environment::Time t = q.env.localTime();
      std::memcpy(out, kTimeTemplate, 65);
      char digits[32];
      int n = std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                            t.second);
      if (n != 14)
        return kError;
      std::memcpy(out + 43, digits, 14);
      return kOk;
    }
    case 6: {
      uint32_t F = q.values[79], N = q.values[80];
      // Bytes 8-9: N, big-endian.
      const uint8_t cmd[12] = {
          0x1B, 0x28,
          0x24, 0x07,
          0x00, 0x01,
          0x00, uint8_t((F >> 23) & 1),
          0x00, 0x00,
          0x00, uint8_t((((F >> 20) & 1) == ((F >> 22) & 1) ? 1 : 0) + 16 * ((F >> 22) & 1) + 64 * ((F >> 21) & 1))};
      std::memcpy(out, cmd, 12);
      plat::storeBe16(out + 8, uint16_t(N));
      return kOk;
    }
    case 7:
      std::memcpy(out, silentOn(q) ? kSilentOn : kSilentOff, 56);
      return kOk;
    default:
      return kNotFound;
  }
}

// Typed size of a leaf; for computed kinds without a size, 0.
uint32_t leafSize(const Entry& e) {
  switch (e.type()) {
    case 1:
      return e.count();
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return 4 * e.count();
    case 7:
      return 2 * e.count();
    default:
      return computedSize(e.count());
  }
}

int32_t copyLeaf(const Query& q, const Entry& e, uint8_t* out) {
  const Model& m = q.model;
  uint32_t off = e.field(), n = e.count();
  switch (e.type()) {
    case 1:
    case 3:
    case 5:
    case 7:
      if (uint64_t(off) + n > m.bytes.size())
        return kError;
      break;
    case 2:
      if (uint64_t(off) + n > m.i32.size())
        return kError;
      break;
    case 4:
    case 6:
      if (uint64_t(off) + n > m.i16.size())
        return kError;
      break;
    default:
      return compute(q, n, out);
  }
  for (uint32_t i = 0; i < n; ++i) {
    switch (e.type()) {
      case 1:
        out[i] = m.bytes[off + i];
        break;
      case 2:
        plat::storeLe32(out + 4 * i, uint32_t(m.i32[off + i]));
        break;
      case 3:
        plat::storeLe32(out + 4 * i, uint32_t(int32_t(int8_t(m.bytes[off + i]))));
        break;
      case 5:
        plat::storeLe32(out + 4 * i, m.bytes[off + i]);
        break;
      case 4:
        plat::storeLe32(out + 4 * i, uint32_t(int32_t(m.i16[off + i])));
        break;
      case 6:
        plat::storeLe32(out + 4 * i, uint16_t(m.i16[off + i]));
        break;
      case 7:
        out[2 * i] = m.bytes[off + i], out[2 * i + 1] = 0;
        break;
    }
  }
  return kOk;
}

// Resolves an id from an entry and returns the leaf typed.
int32_t lookupFrom(const Query& q, uint32_t entry, uint16_t id, uint32_t bufferSize, uint8_t* buffer, uint32_t* size) {
  Leaf leaf{};
  int32_t rc = resolve(q, entry, id, leaf, 0);
  if (rc != kOk)
    return rc;
  const Entry& e = q.model.entries[leaf.index];
  uint32_t need = leafSize(e);
  if (!buffer || bufferSize < need) {
    if (size)
      *size = need;
    return kMoreData;
  }
  rc = copyLeaf(q, e, buffer);
  if (rc != kOk)
    return rc;
  if (size)
    *size = need;
  return kOk;
}

}  // namespace

int32_t generalLookup(const Query& q, uint16_t id, uint32_t bufferSize, uint8_t* buffer, uint32_t* size) {
  for (const auto& [key, entry] : q.model.index) {
    if (uint16_t(key) != id)
      continue;
    if (entry >= q.model.entries.size())
      return kError;
    return lookupFrom(q, entry, id, bufferSize, buffer, size);
  }
  return kUnknownId;
}

namespace {

// Reads an item of 4-byte values into a vector.
int32_t readValues(const Query& q, uint16_t id, std::vector<uint32_t>& out) {
  uint32_t size = 0;
  int32_t rc = generalLookup(q, id, 0, nullptr, &size);
  if (rc != kMoreData)
    return rc == kOk ? kError : rc;
  std::vector<uint8_t> buf(size);
  rc = generalLookup(q, id, size, buf.data(), &size);
  if (rc != kOk)
    return rc;
  out.clear();
  for (uint32_t i = 0; i + 4 <= size; i += 4)
    out.push_back(plat::loadLe32(buf.data() + i));
  return kOk;
}

const KeySetting* keyOf(const Model& m, uint32_t setting) {
  for (const auto& k : m.keys)
    if (k.setting == setting)
      return &k;
  return nullptr;
}

// Resolves item `id` with setting `setting` replaced by `value`; `checked` asks for 4 bytes.
int32_t perRecord(const Query& q, uint16_t id, uint32_t setting, uint32_t value, bool checked, uint32_t& out) {
  Query d{q.model, q.env, q.handle, q.reserved, q.strings, q.hasStrings, std::vector<uint32_t>(95, 0), true};
  for (size_t i = 0; i < q.values.size() && i < 95; ++i)
    d.values[i] = q.values[i];
  d.values[setting] = value;
  uint32_t size = 0;
  int32_t rc = generalLookup(d, id, 0, nullptr, &size);
  if (rc != kMoreData && rc != kOk)
    return rc;
  if (checked && size != 4)
    return kError;
  std::vector<uint8_t> buf(std::max<uint32_t>(size, 4), 0);
  rc = generalLookup(d, id, size, buf.data(), &size);
  if (rc != kOk)
    return rc;
  out = plat::loadLe32(buf.data());
  return kOk;
}

struct ListSpec {
  uint16_t id;
  int keySetting;  // text number from the key of this setting, or -1
  int listKey;     // values from this setting's key, or -1: from the item itself
  uint16_t extra1, extra2;
  uint32_t extraSetting;
  uint32_t minValues;  // values the per-record items need
  uint16_t defaultItem;
};

constexpr ListSpec kLists[] = {
    {4108, 4, -1, 20492, 20491, 4, 5, 20483}, {4109, 4, 4, 20492, 20491, 4, 5, 20483},
    {4110, 5, -1, 0, 0, 0, 0, 20484},         {4111, 5, 5, 0, 0, 0, 0, 20484},
    {4112, 28, -1, 20494, 0, 28, 29, 0},      {4113, 28, -1, 20494, 0, 28, 29, 0},
    {4114, 7, -1, 0, 0, 0, 0, 20482},         {4115, 7, 7, 0, 0, 0, 0, 20482},
    {4116, -1, -1, 0, 0, 0, 0, 20493},        {4173, -1, -1, 0, 0, 0, 0, 20496},
    {4174, -1, -1, 0, 0, 0, 0, 20496},        {4177, 5, -1, 0, 0, 0, 0, 0},
    {4180, 28, -1, 20494, 0, 28, 29, 20497},  {4118, -1, -1, 20486, 20487, 8, 9, 20485},
    {4119, -1, -1, 0, 0, 0, 0, 20485},
};

int32_t listItem(const Query& q, const ListSpec& spec, uint32_t bufferSize, uint8_t* buffer, uint32_t* size) {
  const Model& m = q.model;
  std::vector<uint32_t> values;
  if (spec.listKey >= 0) {
    const KeySetting* k = keyOf(m, uint32_t(spec.listKey));
    if (!k || uint64_t(k->start) + k->count > m.pairs.size())
      return kError;
    for (uint32_t i = 0; i < k->count; ++i)
      values.push_back(m.pairs[k->start + i].value);
  } else {
    int32_t rc = readValues(q, spec.id, values);
    if (rc != kOk)
      return rc;
  }
  size_t n = values.size();
  uint32_t need = uint32_t(20 * n);
  if (!buffer || bufferSize < need) {
    if (size)
      *size = need;
    return kMoreData;
  }
  // The values go to the start of the buffer first and then out to their records, last
  // record first; fields no step fills keep what the buffer then holds.
  for (size_t i = 0; i < n; ++i)
    plat::storeLe32(buffer + 4 * i, values[i]);
  for (size_t r = n; r-- > 0;) {
    uint32_t v = plat::loadLe32(buffer + 4 * r);
    plat::storeLe32(buffer + 4 * r, 0);
    plat::storeLe32(buffer + 20 * r, v);
  }
  auto field = [&](size_t r, int f) { return buffer + 20 * r + 4 * size_t(f); };
  if (spec.keySetting >= 0) {
    const KeySetting* k = keyOf(m, uint32_t(spec.keySetting));
    if (!k || k->count < n || uint64_t(k->start) + k->count > m.pairs.size())
      return kError;
    for (size_t r = 0; r < n; ++r) {
      uint32_t v = plat::loadLe32(field(r, 0));
      const KeyPair* found = nullptr;
      for (uint32_t i = 0; i < k->count; ++i)
        if (m.pairs[k->start + i].value == v)
          found = &m.pairs[k->start + i];
      if (!found)
        return kNotFound;
      plat::storeLe32(field(r, 1), uint32_t(found->text));
    }
  }
  bool is4118 = spec.id == 4118;
  if (spec.extra1) {
    if (!q.hasValues || q.values.size() < spec.minValues)
      return kNoValue;
    for (size_t r = 0; r < n; ++r) {
      uint32_t v = plat::loadLe32(field(r, 0)), out = 0;
      int32_t rc = perRecord(q, spec.extra1, spec.extraSetting, v, !is4118, out);
      if (rc != kOk)
        return rc;
      plat::storeLe32(field(r, is4118 ? 1 : 2), out);
      if (spec.extra2) {
        rc = perRecord(q, spec.extra2, spec.extraSetting, v, !is4118, out);
        if (rc != kOk)
          return rc;
        plat::storeLe32(field(r, is4118 ? 2 : 3), out);
      }
    }
  }
  if (spec.id == 4113) {
    std::vector<uint32_t> order;
    int32_t rc = readValues(q, 4112, order);
    if (rc != kOk)
      return rc;
    size_t j = 0;
    for (size_t r = 0; r < n; ++r) {
      if (j >= order.size())
        return kError;
      bool next = plat::loadLe32(field(r, 0)) == order[j];
      if (next)
        ++j;
      plat::storeLe32(field(r, 3), next ? 0 : 1);
    }
  }
  if (spec.defaultItem) {
    for (size_t r = 0; r < n; ++r)
      plat::storeLe32(field(r, 4), 0);
    uint8_t def[8] = {};
    uint32_t got = 0;
    int32_t rc = generalLookup(q, spec.defaultItem, 0, nullptr, &got);
    if (rc == kMoreData) {
      if (got != 8)
        return kError;
      rc = generalLookup(q, spec.defaultItem, 8, def, &got);
    }
    if (rc == kOk) {
      uint32_t value = plat::loadLe32(def), dflt = plat::loadLe32(def + 4);
      for (size_t r = 0; r < n; ++r)
        if (plat::loadLe32(field(r, 0)) == value)
          plat::storeLe32(field(r, 4), dflt);
    } else if (spec.id == 4118 || spec.id == 4119 || (rc != kNotFound && rc != kUnknownId)) {
      return rc;
    }
  }
  return kOk;
}

int32_t compositeItem(const Query& q, uint16_t id, uint32_t bufferSize, uint8_t* buffer, uint32_t* size) {
  const Model& m = q.model;
  const Composite* c = nullptr;
  for (const auto& x : m.composites)
    if (x.id == id)
      c = &x;
  if (!c || uint64_t(c->start) + c->count > m.compositeEntries.size())
    return kError;
  std::vector<std::pair<uint32_t, uint32_t>> parts;  // entry, size
  uint32_t total = 0;
  for (uint32_t i = 0; i < c->count; ++i) {
    uint32_t entry = m.compositeEntries[c->start + i], need = 0;
    int32_t rc = lookupFrom(q, entry, 20488, 0, nullptr, &need);
    if (rc == kNotFound)
      continue;
    if (rc != kMoreData)
      return rc == kOk ? kError : rc;
    parts.push_back({entry, need});
    total += need;
  }
  if (!buffer || bufferSize < total) {
    if (size)
      *size = total;
    return kMoreData;
  }
  uint32_t at = 0;
  for (const auto& [entry, need] : parts) {
    uint32_t got = 0;
    int32_t rc = lookupFrom(q, entry, 20488, need, buffer + at, &got);
    if (rc != kOk)
      return rc;
    at += got;
  }
  if (size)
    *size = total;
  return kOk;
}

int32_t formatItem(const Query& q, uint32_t bufferSize, uint8_t* buffer, uint32_t* size) {
  const Model& m = q.model;
  if (!buffer || bufferSize < 192) {
    if (size)
      *size = 192;
    return kMoreData;
  }
  if (!q.hasValues || q.values.size() < 82)
    return kNoValue;
  static const int kSettings[6] = {4, 9, 5, 8, 6, 81};
  static const size_t kRowSize[4] = {48, 40, 36, 48};
  for (const auto& k : m.formatKeys) {
    bool match = true;
    for (int i = 0; i < 6; ++i)
      match = match && int32_t(k.keys[i]) == int32_t(q.values[size_t(kSettings[i])]);
    if (!match)
      continue;
    size_t at = 0;
    for (int t = 0; t < 4; ++t) {
      if (k.rows[t] >= m.rowTables[t].size() || m.rowTables[t][k.rows[t]].size() != kRowSize[t])
        return kError;
      std::memcpy(buffer + at, m.rowTables[t][k.rows[t]].data(), kRowSize[t]);
      at += kRowSize[t];
    }
    if (size)
      *size = 192;
    return kOk;
  }
  return kNotFound;
}

struct RangeBounds {
  uint32_t low, high;
};
constexpr RangeBounds kRanges[6] = {{1, 4095},      {4097, 8191},   {8193, 12287},
                                    {12289, 16383}, {16385, 20479}, {24577, 28671}};

}  // namespace

int32_t access(const Model& model, const Environment& env, Range range, uint32_t id, const ModelPrinterRecord* printer,
               uint32_t bufferSize, void* buffer, uint32_t* size) {
  if (!printer)
    return kNoPrinter;
  uint16_t item = uint16_t(id);
  const RangeBounds& r = kRanges[int(range)];
  if (item < r.low || item > r.high)
    return kNotFound;
  Query q{model,
          env,
          printer->printerHandle,
          printer->reserved,
          {},
          printer->strings != nullptr,
          {},
          printer->values != nullptr};
  if (printer->strings)
    q.strings.assign(printer->strings, printer->strings + printer->stringCount);
  if (printer->values)
    q.values.assign(printer->values, printer->values + printer->valueCount);
  bool opened = false;
  if (q.handle == 0 && printer->printerName) {
    q.handle = env.openPrinter(printer->printerName);
    opened = q.handle != 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t rc = kUnknownId;
  bool done = false;
  if (range == Range::Drv) {
    for (const auto& spec : kLists)
      if (spec.id == item) {
        rc = listItem(q, spec, bufferSize, out, size);
        done = true;
      }
    if (!done && item >= 4120 && item <= 4125) {
      rc = compositeItem(q, item, bufferSize, out, size);
      done = true;
    }
    if (!done && item == 4126) {
      rc = formatItem(q, bufferSize, out, size);
      done = true;
    }
  }
  if (!done)
    rc = generalLookup(q, item, bufferSize, out, size);
  if (opened)
    env.closePrinter(q.handle);
  return rc;
}

}  // namespace pm
