// Table-database file writer for the printer library tests.
#include "tabledb_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "plat/bytes.h"
#include "txhalftone_table_format.h"

namespace svtest::tabledb {

void put16(Bytes& b, uint16_t v) { plat::ByteWriter(b).le16(v); }
void put32(Bytes& b, uint32_t v) { plat::ByteWriter(b).le32(v); }
void set32(Bytes& b, size_t at, uint32_t v) {
  if (at > b.size() || b.size() - at < 4)
    throw std::out_of_range("set32 past the end");
  plat::storeLe32(std::span<uint8_t>(b), at, v);
}

TableDbWriter& TableDbWriter::addEntry(uint32_t slot, uint32_t kind, uint16_t number, Bytes item) {
  m_entries.push_back({slot, kind, number, std::move(item)});
  return *this;
}

Bytes TableDbWriter::build() const {
  Bytes out(24, 0);
  std::vector<uint32_t> itemOffsets;
  for (const auto& e : m_entries) {
    itemOffsets.push_back(uint32_t(out.size()));
    put32(out, uint32_t(e.item.size()));
    out.insert(out.end(), e.item.begin(), e.item.end());
  }
  for (uint32_t slot : {8u, 16u, 20u}) {
    set32(out, slot, uint32_t(out.size()));
    uint32_t count = 0;
    for (const auto& e : m_entries)
      count += e.slot == slot;
    put32(out, count);
    for (size_t i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i].slot != slot)
        continue;
      put32(out, m_entries[i].kind);
      put16(out, m_entries[i].number);
      put16(out, 0);
      put32(out, itemOffsets[i]);
    }
  }
  return out;
}

void TableDbWriter::writeTo(const std::filesystem::path& path) const {
  Bytes b = build();
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  if (!f)
    throw std::runtime_error("cannot write " + path.string());
}

uint32_t modeKey0(uint16_t keyLow, uint16_t modeClass, uint16_t variant, uint16_t keyHigh) {
  return (keyLow & 0x1fu) | ((modeClass & 0x1ffu) << 5) | ((variant & 3u) << 14) | ((keyHigh & 0xffu) << 16);
}
uint32_t modeKey1(uint16_t keyLow, uint16_t modeClass, uint16_t variant, uint16_t keyHigh, uint16_t extA,
                  uint16_t extB) {
  return (keyLow & 0x1fu) | ((modeClass & 0x1ffu) << 5) | ((variant & 3u) << 14) | ((keyHigh & 0x1fu) << 16) |
         ((extA & 3u) << 21) | ((extB & 3u) << 23);
}

static uint32_t nibbles(const ModeRecordSpec& r) {
  uint32_t w = 0;
  for (int p = 0; p < 8; ++p)
    w |= (r.planes[p].matrixVariant & 0xf) << (28 - 4 * p);
  return w;
}

static void putBytes(Bytes& b, const void* p, size_t n) {
  auto* c = static_cast<const uint8_t*>(p);
  b.insert(b.end(), c, c + n);
}

static void putPairs(Bytes& b, const ModeRecordSpec& r) {
  for (const auto& p : r.planes) {
    put32(b, (p.methodOptions & 7) | ((p.tableNumber & 0xfff) << 3) | ((p.methodCode & 0x1ff) << 15));
    put32(b, (p.levelCount & 0xffff) | ((p.outputBits & 0xff) << 16));
  }
}

// The 64 bytes every layout has after its plane fields.
static void putTail(Bytes& b, const ModeRecordSpec& r) {
  put32(b, nibbles(r));
  putBytes(b, r.D, 24);
  putBytes(b, r.E, 24);
  put32(b, r.S[0]);
  put32(b, r.S[1]);
  putBytes(b, r.F, 4);
}

Bytes modeBody(uint32_t format, const ModeRecordSpec& r) {
  Bytes b;
  if (format == 0) {
    put32(b, uint32_t(int32_t(r.P)));
    put32(b, 0);
    for (int i = 0; i < 10; ++i)
      put32(b, 0);
    for (int i = 0; i < 3; ++i)
      put32(b, uint32_t(r.R[i]));
    put32(b, r.tableNumber);
    for (const auto& p : r.planes)
      put32(b, (p.methodOptions & 7) | ((p.levelCount & 0x1f) << 3) | ((p.outputBits & 7) << 8) |
                   ((p.tableNumber & 0xfff) << 11) | ((p.methodCode & 0x1ff) << 23));
    putTail(b, r);
  } else if (format == 1) {
    put32(b, uint32_t(int32_t(r.P)));
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    for (int i = 0; i < 4; ++i)
      put32(b, uint32_t(r.G[i]));
    put32(b, r.tableNumber);
    putPairs(b, r);
    putTail(b, r);
    b.resize(b.size() + 128, 0);
  } else {
    put16(b, uint16_t(r.P));
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    for (int i = 0; i < 4; ++i)
      put16(b, uint16_t(r.G[i]));
    put16(b, 0);
    put16(b, uint16_t(r.tableNumber));
    putPairs(b, r);
    putTail(b, r);
    b.resize(b.size() + 128, 0);
  }
  return b;
}

Bytes modeItem(uint32_t formatWord, const std::vector<ModeRecordSpec>& records, uint32_t strideWords) {
  uint32_t format = (formatWord & 0xff) ? (formatWord & 0xffff) : 0;
  size_t bodySize = format == 0 ? 160 : format == 1 ? 292 : 276;
  if (format > 2)
    bodySize = 160;
  if (strideWords == 0)
    strideWords = uint32_t((bodySize + 4 + 3) / 4);
  Bytes b;
  put32(b, formatWord);
  put32(b, uint32_t(records.size()));
  put32(b, strideWords);
  for (const auto& r : records) {
    Bytes rec;
    put32(rec, r.key);
    Bytes body = modeBody(format > 2 ? 0 : format, r);
    rec.insert(rec.end(), body.begin(), body.end());
    rec.resize(size_t(strideWords) * 4, 0);
    b.insert(b.end(), rec.begin(), rec.end());
  }
  return b;
}

TypedTable& TypedTable::inlineValue(uint32_t v) {
  m_entries.push_back({Entry::Inline, 0xF8000000u, v, {}});
  return *this;
}
TypedTable& TypedTable::array(uint32_t descriptor, Bytes data) {
  m_entries.push_back({Entry::Array, descriptor, 0, std::move(data)});
  return *this;
}
TypedTable& TypedTable::arrayI16(const std::vector<int16_t>& values) {
  Bytes d;
  for (int16_t v : values)
    put16(d, uint16_t(v));
  return array(0x44000000u | uint32_t(values.size()), d);
}
TypedTable& TypedTable::arrayI8(const std::vector<int8_t>& values) {
  Bytes d(values.begin(), values.end());
  return array(0x40000000u | uint32_t(values.size()), d);
}
TypedTable& TypedTable::arrayU8(const std::vector<uint8_t>& values) {
  return array(uint32_t(values.size()), Bytes(values.begin(), values.end()));
}
TypedTable& TypedTable::nested(const TypedTable& t) {
  m_entries.push_back({Entry::Nested, 0xDC000000u, 0, t.build()});
  return *this;
}
TypedTable& TypedTable::raw(uint32_t descriptor, uint32_t value) {
  m_entries.push_back({Entry::Raw, descriptor, value, {}});
  return *this;
}

Bytes TypedTable::build() const {
  size_t n = m_entries.size() + 1;
  Bytes out(16 + 8 * n, 0);
  // Name field first, then every data block in entry order, each aligned to 4 bytes.
  size_t nameAt = out.size();
  out.resize(out.size() + 16, 0);
  std::memcpy(out.data() + nameAt, m_name.data(), std::min<size_t>(m_name.size(), 15));
  set32(out, 16, 0x9A000000u | uint32_t(m_name.size()));
  set32(out, 20, uint32_t(nameAt));
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& e = m_entries[i];
    uint32_t value = e.value;
    if (e.kind == Entry::Array || e.kind == Entry::Nested) {
      value = uint32_t(out.size());
      out.insert(out.end(), e.data.begin(), e.data.end());
      while (out.size() % 4)
        out.push_back(0);
    }
    set32(out, 16 + 8 * (i + 1), e.descriptor);
    set32(out, 20 + 8 * (i + 1), value);
  }
  if (m_scrambled)
    while ((out.size() - 16) % 8)
      out.push_back(0);
  set32(out, 0, 0x50178516u);
  set32(out, 4, uint32_t(out.size()));
  set32(out, 8, uint32_t(n));
  if (m_scrambled) {
    set32(out, 12, 0x80000000u);
    scrambleBody(out.data() + 16, out.size() - 16);
  }
  return out;
}

// The constants of the scrambled form, shared with the library's table-restore routine.
namespace {
using ht::table::kAddend;
using ht::table::kCheckSeed;
using ht::table::kKeySalt;
using ht::table::kModulus;
using ht::table::kTaps;
using ht::table::kWeights;

}  // namespace

void scrambleBody(uint8_t* body, size_t length) {
  if (length < 4)
    return;
  size_t groups = length / 4;
  uint8_t lanes[4] = {};
  uint32_t check = kCheckSeed;
  for (size_t g = 0; g + 1 < groups; ++g) {
    const uint8_t* q = body + 4 * g;
    uint32_t sum = 0;
    for (int b = 0; b < 4; ++b) {
      lanes[b] = uint8_t(lanes[b] + q[b]);
      sum += kWeights[b] * q[b];
    }
    check = ((check << 5) | (check >> 27)) + sum % kModulus + kAddend;
  }
  uint32_t laneWord = plat::loadLe32(lanes);
  uint32_t last = plat::loadLe32(body + length - 4) ^ laneWord ^ check;
  plat::storeLe32(body + length - 4, last);
  uint32_t reg = last ^ kKeySalt;
  if (reg == 0)
    reg = kKeySalt;
  for (size_t i = 0; i + 4 < length; ++i) {
    reg = (reg >> 1) ^ ((reg & 1) ? kTaps : 0);
    body[i] ^= uint8_t(reg);
  }
}

std::vector<uint8_t> defaultPositions() {
  std::vector<uint8_t> p;
  for (int i = 0; i < 16; ++i)
    p.push_back(uint8_t(16 * i));
  p.push_back(255);
  return p;
}

Bytes colourItem(int format, const std::vector<uint8_t>& positions, const Bytes& planarGrid,
                 const std::vector<std::vector<uint8_t>>& rows) {
  Bytes b;
  if (format >= 0) {
    b = {0xff, 0x00, 0xff, 0x00, uint8_t(format)};
    if (format == 1) {
      b.push_back(uint8_t(positions.size()));
      b.insert(b.end(), positions.begin(), positions.end());
    } else if (format == 2) {
      b.push_back(uint8_t(rows.empty() ? 0 : rows[0].size()));
      b.push_back(0);
      b.push_back(uint8_t(rows.size()));
      for (const auto& r : rows)
        b.insert(b.end(), r.begin(), r.end());
    } else if (format != 0) {
      // Unknown formats carry nothing more.
    }
  }
  b.insert(b.end(), planarGrid.begin(), planarGrid.end());
  return b;
}

Bytes profileRecord(uint16_t kind, const char* a, const char* b, const char* c, uint32_t searchKey,
                    uint32_t searchValue, uint32_t result) {
  Bytes r;
  put16(r, 0);
  put16(r, kind);
  for (const char* s : {a, b, c}) {
    // The field is 24 bytes with no terminator required; a longer name is cut.
    char name[24] = {};
    std::memcpy(name, s, std::min<size_t>(std::strlen(s), sizeof name));
    putBytes(r, name, sizeof name);
  }
  put32(r, searchKey);
  put32(r, searchValue);
  put32(r, result);
  return r;
}

}  // namespace svtest::tabledb
