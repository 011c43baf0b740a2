// Typed halftone tables: bounds-checked views, the restore routine, loading from the table
// database with conversion of the older layouts, tone curves and the shared method helpers.
// The typed table's layout and its scrambled form: txhalftone_table_format.h.
#include <algorithm>

#include "ht_internal.h"

namespace ht {

std::optional<TypedView> TypedView::at(std::span<const uint8_t> bytes) {
  if (bytes.size() < 16 || loadLe32(bytes.data()) != kTableMagic)
    return std::nullopt;
  uint32_t size = loadLe32(bytes.data() + 4), n = loadLe32(bytes.data() + 8);
  if (size < 16 || size > bytes.size())
    return std::nullopt;
  if (uint64_t(n) * 8 > size - 16)
    return std::nullopt;
  return TypedView(bytes.first(size), n);
}

std::optional<std::array<TypedView, 3>> TypedView::withThreeTables(std::span<const uint8_t> bytes, const char* name,
                                                                   uint32_t entries) {
  auto t = at(bytes);
  if (!t || !t->is(name, entries))
    return std::nullopt;
  auto first = t->nested(1), second = t->nested(2), third = t->nested(3);
  if (!first || !second || !third)
    return std::nullopt;
  return std::array<TypedView, 3>{*first, *second, *third};
}

int32_t TypedView::Array::element(uint32_t i) const {
  if (width == 1)
    return isSigned ? int32_t(int8_t(data[i])) : int32_t(data[i]);
  uint16_t v = loadLe16(data + 2 * i);
  return isSigned ? int32_t(int16_t(v)) : int32_t(v);
}

bool TypedView::nameIs(uint32_t i, const char* name) const {
  if (i >= m_count || (descriptor(i) & 0xFF000000u) != kDescName)
    return false;
  uint32_t off = value(i);
  if (off > m_bytes.size() || m_bytes.size() - off < 16)
    return false;
  const char* field = reinterpret_cast<const char*>(m_bytes.data() + off);
  size_t len = strnlen(field, 16);
  if (len == 16)
    return false;
  return std::strcmp(field, name) == 0;
}

std::optional<uint32_t> TypedView::inlineValue(uint32_t i) const {
  if (i >= m_count || descriptor(i) != kDescInline)
    return std::nullopt;
  return value(i);
}

std::optional<TypedView> TypedView::nested(uint32_t i) const {
  if (i >= m_count || descriptor(i) != kDescNested)
    return std::nullopt;
  uint32_t off = value(i);
  // A nested table lies behind its parent's header, so nesting always ends.
  if (off < 16 || off >= m_bytes.size())
    return std::nullopt;
  return at(m_bytes.subspan(off));
}

std::optional<TypedView::Array> TypedView::array(uint32_t i) const {
  if (i >= m_count)
    return std::nullopt;
  uint32_t d = descriptor(i);
  if (d & 0x80000000u)
    return std::nullopt;
  Array a{nullptr, d, d & 0x03FFFFFFu, ((d >> 26) & 0xF) + 1, (d & 0x40000000u) != 0};
  uint32_t off = value(i);
  uint64_t bytes = uint64_t(a.count) * a.width;
  if (off > m_bytes.size() || bytes > m_bytes.size() - off)
    return std::nullopt;
  a.data = m_bytes.data() + off;
  return a;
}

void restoreBody(uint8_t* body, size_t length) {
  using namespace table;
  if (length < 4)
    return;
  // The key comes from the stored last group, which the writer derived from the body's lane
  // sums and check value; every other byte is covered by the register's stream.
  uint32_t last = loadLe32(body + length - 4);
  uint32_t reg = last ^ kKeySalt;
  if (reg == 0)
    reg = kKeySalt;
  for (size_t i = 0; i + 4 < length; ++i) {
    reg = (reg >> 1) ^ ((reg & 1) ? kTaps : 0);
    body[i] ^= uint8_t(reg);
  }
  uint8_t lanes[4] = {};
  uint32_t check = kCheckSeed;
  size_t groups = length / 4;
  for (size_t g = 0; g + 1 < groups; ++g) {
    const uint8_t* q = body + 4 * g;
    uint32_t sum = 0;
    for (int b = 0; b < 4; ++b) {
      lanes[b] = uint8_t(lanes[b] + q[b]);
      sum += kWeights[b] * q[b];
    }
    check = ((check << 5) | (check >> 27)) + sum % kModulus + kAddend;
  }
  storeLe32(body + length - 4, last ^ loadLe32(lanes) ^ check);
}

namespace {

int16_t checkTable(std::span<uint8_t> bytes, int depth, uint32_t& budget) {
  if (depth > 8 || budget == 0)
    return kBad;
  --budget;
  auto view = TypedView::at(bytes);
  if (!view)
    return kBad;
  uint32_t size = view->totalSize();
  if (view->flags() & kFlagScrambled) {
    if ((size - 16) % 8 != 0)
      return kBad;
    restoreBody(bytes.data() + 16, size - 16);
    storeLe32(bytes.data() + 12, view->flags() & ~kFlagScrambled);
  }
  for (uint32_t i = 0; i < view->count(); ++i) {
    uint32_t d = view->descriptor(i);
    if ((d & 0x80000000u) == 0) {
      if (!view->array(i))
        return kBad;
    } else if ((d & 0xFF000000u) == kDescName || d == kDescInline) {
      continue;
    } else if (d == kDescNested) {
      uint32_t off = view->value(i);
      if (off < 16 || off >= size)
        return kBad;
      int16_t rc = checkTable(bytes.subspan(off, size - off), depth + 1, budget);
      if (rc != kOk)
        return rc;
    } else {
      return kBad;
    }
  }
  return kOk;
}

}  // namespace

int16_t checkTypedTable(std::span<uint8_t> table) {
  uint32_t budget = 4096;
  return checkTable(table, 0, budget);
}

bool isTyped(std::span<const uint8_t> bytes) { return bytes.size() >= 4 && loadLe32(bytes.data()) == kTableMagic; }

int16_t readHalftoneItem(const PrintModeSettings& settings, uint16_t number, Block& block) {
  tabledb::TableRequest request;
  int16_t rc = tabledb::readItemOf(settings, tabledb::kSlotHalftone, "DLHT", number, request);
  block.reset();
  if (rc != kOk)
    return rc;
  block = std::move(request.block);
  if (isTyped(block.span())) {
    rc = checkTypedTable(block.span());
    if (rc != kOk) {
      block.reset();
      return rc;
    }
  }
  return kOk;
}

namespace {

// Appends typed-table pieces to a block whose final size is known in advance.
class TableBuilder {
 public:
  TableBuilder(uint8_t* base, size_t size) : m_base(base), m_size(size) {}
  size_t pos() const { return m_pos; }
  bool fits(size_t n) const { return m_pos + n <= m_size; }
  void header(size_t at, uint32_t total, uint32_t n, uint32_t flags) {
    storeLe32(m_base + at, kTableMagic);
    storeLe32(m_base + at + 4, total);
    storeLe32(m_base + at + 8, n);
    storeLe32(m_base + at + 12, flags);
  }
  void entry(size_t table, uint32_t i, uint32_t d, uint32_t v) {
    storeLe32(m_base + table + 16 + 8 * i, d);
    storeLe32(m_base + table + 20 + 8 * i, v);
  }
  // Starts a table of n entries at the current position; returns its offset.
  size_t begin(uint32_t n) {
    size_t at = m_pos;
    m_pos += 16 + 8 * size_t(n);
    return at;
  }
  // A 16-byte name field; returns its offset relative to table.
  uint32_t name(size_t table, const char* s) {
    std::memcpy(m_base + m_pos, s, std::strlen(s));
    uint32_t rel = uint32_t(m_pos - table);
    m_pos += 16;
    return rel;
  }
  uint32_t bytes(size_t table, const uint8_t* src, size_t n) {
    std::memcpy(m_base + m_pos, src, n);
    uint32_t rel = uint32_t(m_pos - table);
    m_pos += n;
    return rel;
  }

 private:
  uint8_t* m_base;
  size_t m_size;
  size_t m_pos = 0;
};

uint32_t nameDesc(const char* s) { return kDescName | uint32_t(std::strlen(s)); }

int16_t convertCurves(const Block& item, Block& out) {
  size_t m = item.size() / 512;
  size_t total = m * (512 + 80 + 8) + 48;
  if (total > 0x7FFFFFFF || !out.allocate(total))
    return kNoMemory;
  TableBuilder b(out.data(), total);
  size_t top = b.begin(uint32_t(m + 2));
  b.entry(top, 0, nameDesc("HTTCS000"), b.name(top, "HTTCS000"));
  b.entry(top, 1, kDescInline, uint32_t(m));
  for (size_t j = 0; j < m; ++j) {
    size_t t = b.begin(6);
    b.entry(top, uint32_t(j + 2), kDescNested, uint32_t(t - top));
    b.entry(t, 0, nameDesc("HTTRC000"), b.name(t, "HTTRC000"));
    b.entry(t, 1, kDescInline, uint32_t(j));
    b.entry(t, 2, kDescInline, 0);
    b.entry(t, 3, kDescInline, 0);
    b.entry(t, 4, kDescInline, 4080);
    b.entry(t, 5, 0x44000100u, b.bytes(t, item.data() + 512 * j, 512));
    b.header(t, uint32_t(b.pos() - t), 6, 0);
  }
  b.header(top, uint32_t(b.pos()), uint32_t(m + 2), 0);
  if (b.pos() != total)
    return kConversion;
  return kOk;
}

int16_t convertDither(const Block& item, Block& out) {
  const uint8_t* d = item.data();
  int32_t w = int16_t(loadLe16(d + 2)), h = int16_t(loadLe16(d + 4)), n = int16_t(loadLe16(d + 6));
  if (w <= 0 || h <= 0 || n <= 0)
    return kBad;
  size_t matrix = size_t(w) * size_t(h) * 2;
  if (8 + matrix * size_t(n) > item.size())
    return kBad;
  size_t total = size_t(n) * (matrix + 8) + 88;
  if (total > 0x7FFFFFFF || !out.allocate(total))
    return kNoMemory;
  TableBuilder b(out.data(), total);
  size_t t = b.begin(uint32_t(n + 7));
  b.entry(t, 0, nameDesc("HTDTM000"), b.name(t, "HTDTM000"));
  const uint32_t inl[6] = {uint32_t(w), uint32_t(h), uint32_t(n), 0x80000000u, 0, 4080};
  for (int i = 0; i < 6; ++i)
    b.entry(t, uint32_t(i + 1), kDescInline, inl[i]);
  for (int32_t k = 0; k < n; ++k)
    b.entry(t, uint32_t(7 + k), 0x44000000u | uint32_t(w * h), b.bytes(t, d + 8 + matrix * size_t(k), matrix));
  b.header(t, uint32_t(total), uint32_t(n + 7), 0);
  if (b.pos() != total)
    return kConversion;
  return kOk;
}

int16_t convertHistory(const Block& item, Block& out) {
  const uint8_t* d = item.data();
  int32_t w = int16_t(loadLe16(d + 2)), h = int16_t(loadLe16(d + 4)), one = int16_t(loadLe16(d + 6));
  if (one != 1)
    return kConversion;
  if (w <= 0 || h <= 0)
    return kBad;
  size_t noise = size_t(w) * size_t(h) * 2;
  if (8 + noise + 4 * 512 > item.size())
    return kBad;
  size_t total = 64 + (noise + 72) + 1088 + 1088;
  if (!out.allocate(total))
    return kNoMemory;
  TableBuilder b(out.data(), total);
  size_t top = b.begin(4);
  b.entry(top, 0, nameDesc("HTMDTBL000"), b.name(top, "HTMDTBL000"));
  size_t nt = b.begin(5);
  b.entry(top, 1, kDescNested, uint32_t(nt - top));
  b.entry(nt, 0, nameDesc("HTNOISE000"), b.name(nt, "HTNOISE000"));
  b.entry(nt, 1, kDescInline, uint32_t(w));
  b.entry(nt, 2, kDescInline, uint32_t(h));
  b.entry(nt, 3, kDescInline, 0);
  b.entry(nt, 4, 0x44000000u | uint32_t(w * h), b.bytes(nt, d + 8, noise));
  b.header(nt, uint32_t(b.pos() - nt), 5, 0);
  const uint8_t* arrays = d + 8 + noise;
  const char* names[2] = {"HTTHRESHOLD000", "HTERRISZERO000"};
  for (int k = 0; k < 2; ++k) {
    size_t t = b.begin(4);
    b.entry(top, uint32_t(2 + k), kDescNested, uint32_t(t - top));
    b.entry(t, 0, nameDesc(names[k]), b.name(t, names[k]));
    b.entry(t, 1, kDescInline, 0);
    b.entry(t, 2, 0x44000100u, b.bytes(t, arrays + 1024 * k, 512));
    b.entry(t, 3, 0x44000100u, b.bytes(t, arrays + 1024 * k + 512, 512));
    b.header(t, uint32_t(b.pos() - t), 4, 0);
  }
  b.header(top, uint32_t(total), 4, 0);
  if (b.pos() != total)
    return kConversion;
  return kOk;
}

}  // namespace

namespace {

// Reads halftone item `number` into out: a typed table as it stands, an older layout through
// convert(item, out). out stays empty on failure.
template <class Convert>
int16_t loadTable(const PrintModeSettings& settings, uint32_t number, Block& out, Convert convert) {
  Block item;
  int16_t rc = readHalftoneItem(settings, uint16_t(number), item);
  if (rc != kOk)
    return rc;
  if (isTyped(item.span())) {
    out = std::move(item);
    return kOk;
  }
  rc = convert(item, out);
  if (rc != kOk)
    out.reset();
  return rc;
}

}  // namespace

int16_t loadToneCurves(const PrintModeSettings& settings, uint32_t number, Block& out) {
  out.reset();
  if (number == 0 || number > 0xFFFF)
    return kBad;
  return loadTable(settings, number, out, convertCurves);
}

int16_t loadPlaneTable(const PrintModeSettings& settings, uint32_t number, Block& out) {
  out.reset();
  if (number == 0)
    return kOk;
  if (number > 0xFFFF)
    return kBad;
  return loadTable(settings, number, out, [](const Block& item, Block& converted) -> int16_t {
    if (item.size() < 8)
      return kBad;
    switch (int16_t(loadLe16(item.data()))) {
      case 0:
        return convertDither(item, converted);
      case 2:
        return convertHistory(item, converted);
      default:
        return kBad;
    }
  });
}

int16_t findToneCurve(std::span<const uint8_t> curves, uint32_t plane, int16_t out[256]) {
  auto set = TypedView::at(curves);
  if (!set || set->count() < 3 || !set->nameIs(0, "HTTCS000"))
    return kBad;
  uint32_t m = set->count() - 2;
  if (set->inlineValue(1) != m)
    return kBad;
  for (uint32_t i = 0; i < m; ++i) {
    auto c = set->nested(2 + i);
    if (!c || !c->is("HTTRC000", 6))
      return kBad;
    auto pl = c->inlineValue(1);
    if (!pl || c->inlineValue(2) != 0u || c->inlineValue(3) != 0u || c->inlineValue(4) != 4080u)
      return kBad;
    auto a = c->array(5);
    if (!a || a->descriptor != 0x44000100u)
      return kBad;
    if (*pl != plane)
      continue;
    for (int v = 0; v < 256; ++v)
      out[v] = int16_t(loadLe16(a->data + 2 * v));
    return kOk;
  }
  return kBad;
}

int methodSlot(uint32_t code) {
  int slot;
  if (code >= 300) {
    slot = int(code - 300);
  } else {
    switch (code) {
      case 0:
      case 256:
        slot = 0;
        break;
      case 1:
        slot = 2;
        break;
      case 2:
        slot = 1;
        break;
      case 3:
        slot = 3;
        break;
      case 5:
        slot = 4;
        break;
      case 7:
        slot = 5;
        break;
      default:
        return -1;
    }
  }
  return slot <= 6 ? slot : -1;
}

const MethodOps& methodOps(int slot) {
  static const MethodOps kTable[7] = {
      {0, ditherInit, true, true, true, nullptr, false},
      {0, ditherInit, true, true, true, nullptr, false},
      {0, fixedDiffusionInit, true, true, false, nullptr, false},
      {0, fixedDiffusionInit, true, true, false, nullptr, false},
      {0, historyDiffusionInit, true, true, false, nullptr, false},
      {0, tableDiffusionInit, true, true, false, nullptr, false},
      {1, nullptr, false, true, false, componentInit, true},
  };
  return kTable[slot];
}

int16_t levelCheck(uint32_t outputBits, uint32_t levelCount) {
  static const uint32_t kMax[9] = {0, 2, 4, 0, 16, 0, 0, 0, 256};
  if (outputBits > 8 || kMax[outputBits] == 0 || levelCount > kMax[outputBits])
    return kBad;
  return kOk;
}

int resolutionRelation(const MethodInitParams& p) {
  if (p.inputResolutionY != p.outputResolutionY)
    return kBad;
  return p.outputResolutionX == 2 * p.inputResolutionX ? 1 : 0;
}

int32_t lineWrapValue(const MethodInitParams& p) {
  uint32_t f = p.flags & 0x300;
  if (f == kFlagExport)
    return kBad;
  if (f == kFlagMatrix)
    return -1;
  return int32_t(p.lineWrap);
}

int16_t scaleCurve(int32_t curve[256], int s) {
  if (s > 23)
    return kBad;
  for (int i = 0; i < 256; ++i) {
    if (s > 4)
      curve[i] = int32_t(uint32_t(curve[i]) << (s - 4));
    else
      curve[i] >>= (4 - s);
  }
  return kOk;
}

const uint8_t kDirectionRows[4][4] = {{0, 0, 1, 1}, {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 1, 0, 0}};

void buildQuantiser(QuantEntry q[kQuantSize], uint32_t levels, uint32_t bits) {
  int32_t b = int32_t(levels);
  int32_t den = 2 * b - 2;
  int32_t T[2 * 256 + 1];
  for (int32_t k = 0; k <= 2 * b; ++k)
    T[k] = (den / 2 - 255 + 255 * k) / den;
  // The boundaries rise, so the interval of each working index follows from the previous one.
  int32_t k = 0;
  for (int i = 0; i < kQuantSize; ++i) {
    int32_t n = i + kQuantLow, d;
    if (n < T[0]) {
      d = 0;
    } else if (n >= T[2 * b - 1]) {
      d = 2 * b - 1;
    } else {
      while (!(T[k] <= n && n < T[k + 1]))
        ++k;
      d = k;
    }
    uint32_t level = uint32_t(d / 2);
    uint8_t pattern = 0;
    for (uint32_t f = 0; f < 8 / bits; ++f)
      pattern = uint8_t(pattern | (level << (f * bits)));
    q[i] = {pattern, int16_t(T[2 * level + 1])};
  }
}

void buildTwoDotQuantiser(QuantEntry q[kQuantSize], bool firstDot) {
  for (int i = 0; i < kQuantSize; ++i) {
    int n = i + kQuantLow;
    if (firstDot)
      q[i] = n < 128 ? QuantEntry{0x00, 0} : QuantEntry{0xAA, 255};
    else
      q[i] = n < 64 ? QuantEntry{0x00, 0} : n < 192 ? QuantEntry{0xAA, 128} : QuantEntry{0xFF, 255};
  }
}

int16_t chooseQuantiser(const MethodInitParams& p, QuantEntry q[kQuantSize], int& bits) {
  if (resolutionRelation(p) == 0) {
    if (p.outputBits != 1 && p.outputBits != 2 && p.outputBits != 4)
      return kBad;
    buildQuantiser(q, p.levelCount, p.outputBits);
    bits = int(p.outputBits);
  } else {
    buildTwoDotQuantiser(q, p.flags & 1);
    bits = 2;
  }
  return kOk;
}

namespace {
bool keptTableKernels = false;
}  // namespace

void keepTableKernels(bool on) { keptTableKernels = on; }
bool tableKernelsKept() { return keptTableKernels; }

std::optional<TwoLevelQuantiser> twoLevelForm(const QuantEntry q[kQuantSize]) {
  auto same = [](const QuantEntry& a, const QuantEntry& b) { return a.pattern == b.pattern && a.value == b.value; };
  int k = 1;
  while (k < kQuantSize && same(q[k], q[0]))
    ++k;
  if (k == kQuantSize)
    return std::nullopt;
  for (int i = k + 1; i < kQuantSize; ++i)
    if (!same(q[i], q[k]))
      return std::nullopt;
  return TwoLevelQuantiser{k + kQuantLow, q[0], q[k]};
}

int16_t readNoise8(const TypedView& t, Noise8& out) {
  if (!t.is("HTNOISE000", 5))
    return kBad;
  auto w = t.inlineValue(1), h = t.inlineValue(2);
  if (!w || !h || t.inlineValue(3) != 0u)
    return kBad;
  // An empty noise pattern would make every column lookup a division by zero.
  if (*w == 0 || *h == 0 || uint64_t(*w) * *h > 0x03FFFFFF)
    return kBad;
  auto a = t.array(4);
  if (!a || a->descriptor != (0x40000000u | (*w * *h)))
    return kBad;
  if (!out.bytes.allocate(a->count))
    return kNoMemory;
  std::memcpy(out.bytes.data(), a->data, a->count);
  out.w = *w;
  out.h = *h;
  return kOk;
}

int16_t readCoefficients(const TypedView& t, int16_t& s, int16_t& mask, LevelRecord rec[256]) {
  if (!t.is("HTEDCOF000", 6) || t.inlineValue(1) != 4u || t.inlineValue(2) != 0u)
    return kBad;
  auto offs = t.array(3);
  static const int8_t kOffsets[8] = {1, 0, 0, 1, -1, 1, -2, 1};
  if (!offs || offs->descriptor != 0x40000008u || std::memcmp(offs->data, kOffsets, 8) != 0)
    return kBad;
  auto sets = t.array(4);
  if (!sets || (sets->descriptor & 0x7C000000u) != 0 || sets->count < 4 || sets->count % 4)
    return kBad;
  auto index = t.array(5);
  if (!index || index->descriptor != 256u)
    return kBad;
  uint32_t nsets = sets->count / 4;
  uint32_t sum0 = 0;
  for (uint32_t k = 0; k < nsets; ++k) {
    uint32_t sum = 0;
    for (int j = 0; j < 4; ++j)
      sum += sets->data[4 * k + j];
    if (k == 0)
      sum0 = sum;
    if (sum != sum0)
      return kBad;
  }
  int shift = 0;
  while (shift <= 8 && (1u << shift) != sum0)
    ++shift;
  if (shift < 1 || shift > 8)
    return kBad;
  for (int v = 0; v < 256; ++v) {
    uint32_t k = index->data[v];
    if (k >= nsets)
      return kBad;
    for (int j = 0; j < 4; ++j)
      rec[v].w[j] = sets->data[4 * k + j];
  }
  s = int16_t(shift);
  mask = int16_t((1 << shift) - 1);
  return kOk;
}

int16_t readThresholdOffsets(const TypedView& t, LevelRecord rec[256]) {
  if (!t.is("HTTHRESHOLD001", 3) || t.inlineValue(1) != 0u)
    return kBad;
  auto a = t.array(2);
  if (!a || a->descriptor != 0x40000100u)
    return kBad;
  for (int v = 0; v < 256; ++v)
    rec[v].thresholdOffset = int8_t(a->data[v]);
  return kOk;
}

int16_t readLevelValues(const TypedView& t, uint32_t& value, int16_t elements[65], uint32_t& count) {
  if (!t.is("HTTHANDE0000", 4) || t.inlineValue(2) != 0u)
    return kBad;
  auto v = t.inlineValue(1);
  auto a = t.array(3);
  if (!v || !a || a->width != 2 || !a->isSigned || a->count > 65)
    return kBad;
  value = *v;
  count = a->count;
  for (uint32_t i = 0; i < 65; ++i)
    elements[i] = i < a->count ? int16_t(a->element(i)) : 0;
  return kOk;
}

void clearPixels(uint8_t* out, uint32_t bits, int32_t start, int32_t count) {
  for (int32_t p = start; p < start + count; ++p) {
    int32_t bit = p * int32_t(bits);
    int shift = 8 - int(bits) - (bit & 7);
    out[bit >> 3] = uint8_t(out[bit >> 3] & ~(((1u << bits) - 1) << shift));
  }
}

}  // namespace ht
