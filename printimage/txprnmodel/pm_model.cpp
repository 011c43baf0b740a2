// The built-in data of the printer model: the entry tree, id index, pools and list tables.
//
// The tree is built once by the code below, which keeps the contiguous child and case ranges
// that the entry format needs. Item ids of the model:
//   Root: 1 model name (text), 2 table-database file name (bytes), 3 resolutions (i32),
//         4 media choice by setting 4 (switch), 5 paper choice by setting 5 (equal and range
//         cases), 6 default paper by the user's country, 7 draft resolution by setting string 0,
//         8 registry value names by value 0, 9 head mode by setting 9 masked with 0x0F,
//         10 ink saver from the printer's registry value "TxmUI_InkSaver"
//   Drv:  4108-4119, 4173, 4174, 4177, 4180 lists; 4120-4125 command sequences; 4126 format
//         rows; 4150-4156 computed items (page format, printable areas, page length, SetTime,
//         printer flags, SetSilent); 20482-20497 defaults and per-record items
//   LM 8193 language monitor, Mnt 12289 maintenance program, PA 16385 paper margins,
//   SM 24577 status monitor; 20488 is the whole tree. The id index leads each item to its
//   own entry, so that a query meets only the selectors on its own path.
#include <cstdio>
#include <cstring>

#include "pm_internal.h"

namespace pm {
namespace {

class Builder {
 public:
  Model m;

  uint32_t entry(uint32_t type, uint32_t field, uint32_t id, uint32_t count) {
    m.entries.push_back({(type << 24) | (field & 0xFFFFFF), (id << 16) | (count & 0xFFFF)});
    return uint32_t(m.entries.size() - 1);
  }
  uint32_t reserve(uint32_t n) {
    uint32_t first = uint32_t(m.entries.size());
    m.entries.resize(m.entries.size() + n, Entry{0, 0});
    return first;
  }
  void set(uint32_t i, uint32_t type, uint32_t field, uint32_t word1) { m.entries[i] = {(type << 24) | field, word1}; }
  void setNode(uint32_t i, uint32_t type, uint32_t field, uint32_t id, uint32_t count) {
    m.entries[i] = {(type << 24) | field, (id << 16) | count};
  }

  uint32_t bytes(const void* p, size_t n) {
    uint32_t at = uint32_t(m.bytes.size());
    auto* b = static_cast<const uint8_t*>(p);
    m.bytes.insert(m.bytes.end(), b, b + n);
    return at;
  }
  uint32_t i32(std::initializer_list<int32_t> v) {
    uint32_t at = uint32_t(m.i32.size());
    m.i32.insert(m.i32.end(), v);
    return at;
  }
  uint32_t i16(std::initializer_list<int16_t> v) {
    uint32_t at = uint32_t(m.i16.size());
    m.i16.insert(m.i16.end(), v);
    return at;
  }

  // Leaves.
  uint32_t text(uint32_t id, const char* s) {
    size_t n = std::strlen(s) + 1;
    return entry(7, bytes(s, n), id, uint32_t(n));
  }
  uint32_t raw(uint32_t id, std::initializer_list<uint8_t> b) {
    std::vector<uint8_t> v(b);
    return entry(1, bytes(v.data(), v.size()), id, uint32_t(v.size()));
  }
  uint32_t ints(uint32_t id, std::initializer_list<int32_t> v) { return entry(2, i32(v), id, uint32_t(v.size())); }
  uint32_t computed(uint32_t id, uint32_t kind) { return entry(18, 0, id, kind); }
};

void buildRegistryNames(Builder& b, uint32_t node) {
  // Item 8: registry value names of the printer by number (value 0 of the query record).
  uint32_t cases = b.reserve(80);
  b.setNode(node, 11, cases, 0, 80);
  for (uint32_t i = 0; i < 80; ++i) {
    uint32_t number = 100 + i;
    char name[40];
    if (number == 154)
      std::snprintf(name, sizeof name, "TxmUI_SilentModeTime");
    else if (number == 120)
      std::snprintf(name, sizeof name, "TxmUI_InkSaver");
    else
      std::snprintf(name, sizeof name, "TxmUI_Setting%03u", number);
    uint32_t leaf = b.text(8, name);
    b.set(cases + i, 15, leaf, number);
  }
}

Model build() {
  Builder b;
  constexpr uint32_t kTop = 40;
  uint32_t root = b.reserve(1);
  uint32_t top = b.reserve(kTop);
  b.setNode(root, 8, top, 20488, kTop);
  uint32_t t = top;
  // Each item's id leads straight to its own top-level entry.
  auto item = [&](uint32_t id) {
    b.m.index.push_back({int16_t(id), t});
    return t++;
  };

  // Root range.
  b.m.entries[item(1)] = b.m.entries[b.text(1, "Sorvana IJ Printer")];
  b.m.entries[item(2)] = b.m.entries[b.raw(2, {'S', 'V', 'I', 'J', '0', '1', '.', 'T', 'B', 'L', 0})];
  b.m.entries[item(3)] = b.m.entries[b.ints(3, {300, 600, 1200})];
  {  // 4: switch on setting 4
    uint32_t node = item(4);
    uint32_t kids = b.reserve(2);
    b.setNode(node, 9, kids, 4, 2);
    uint32_t a = b.entry(5, b.bytes("\x01\x02", 2), 4, 2);
    uint32_t c = b.entry(5, b.bytes("\x03", 1), 4, 1);
    b.setNode(kids, 10, a, 0, 1);
    b.setNode(kids + 1, 10, c, 1, 1);
  }
  {  // 5: selector on setting 5 with equal, range and default cases
    uint32_t node = item(5);
    uint32_t cases = b.reserve(3);
    b.setNode(node, 11, cases, 5, 3);
    uint32_t l0 = b.entry(4, b.i16({-5, 10}), 5, 2);
    uint32_t l1 = b.entry(4, b.i16({20}), 5, 1);
    uint32_t l2 = b.entry(4, b.i16({30}), 5, 1);
    b.set(cases, 15, l0, 0);
    b.set(cases + 1, 21, l1, b.i32({1, 9}));
    b.set(cases + 2, 17, l2, 0);
  }
  {  // 6: the user's country
    uint32_t node = item(6);
    uint32_t cases = b.reserve(2);
    b.setNode(node, 14, cases, 20495, 2);
    b.set(cases, 15, b.text(6, "Letter"), 1);
    b.set(cases + 1, 17, b.text(6, "A4"), 0);
  }
  {  // 7: setting string 0
    uint32_t node = item(7);
    uint32_t cases = b.reserve(2);
    b.setNode(node, 12, cases, 0, 2);
    uint32_t draft = b.entry(1, b.bytes("DRAFT", 5), 0, 5);
    b.set(cases, 16, b.entry(6, b.i16({150}), 7, 1), draft);
    b.set(cases + 1, 17, b.entry(6, b.i16({300}), 7, 1), 0);
  }
  buildRegistryNames(b, item(8));
  {  // 9: setting 9 masked
    uint32_t node = item(9);
    uint32_t cases = b.reserve(2);
    uint32_t mask = b.reserve(1);
    b.setNode(node, 19, mask, 9, 2);
    b.set(mask, 20, cases, 0x0F);
    b.set(cases, 15, b.entry(3, b.bytes("\xff\x02", 2), 9, 2), 1);
    b.set(cases + 1, 17, b.entry(3, b.bytes("\x00", 1), 9, 1), 0);
  }
  {  // 10: registry value 120
    uint32_t node = item(10);
    uint32_t cases = b.reserve(2);
    b.setNode(node, 13, cases, 120, 2);
    b.set(cases, 15, b.ints(10, {1}), 1);
    b.set(cases + 1, 17, b.ints(10, {0}), 0);
  }

  // Driver range: value lists, defaults and per-record items.
  b.m.entries[item(4108)] = b.m.entries[b.ints(4108, {0})];
  b.m.entries[item(4110)] = b.m.entries[b.ints(4110, {0, 1, 2, 3})];
  b.m.entries[item(4112)] = b.m.entries[b.ints(4112, {0, 1, 2, 5, 6})];
  b.m.entries[item(4113)] = b.m.entries[b.ints(4113, {0, 1, 3, 5, 6})];
  b.m.entries[item(4114)] = b.m.entries[b.ints(4114, {0})];
  b.m.entries[item(4116)] = b.m.entries[b.ints(4116, {10, 20, 30})];
  b.m.entries[item(4173)] = b.m.entries[b.ints(4173, {1, 2})];
  b.m.entries[item(4174)] = b.m.entries[b.ints(4174, {3, 4, 5})];
  b.m.entries[item(4177)] = b.m.entries[b.ints(4177, {1, 2})];
  b.m.entries[item(4180)] = b.m.entries[b.ints(4180, {0, 1})];
  b.m.entries[item(4118)] = b.m.entries[b.ints(4118, {1, 2})];
  b.m.entries[item(4119)] = b.m.entries[b.ints(4119, {1, 2, 3})];
  b.m.entries[item(20482)] = b.m.entries[b.ints(20482, {0, 1})];
  b.m.entries[item(20483)] = b.m.entries[b.ints(20483, {0, 1})];
  b.m.entries[item(20484)] = b.m.entries[b.ints(20484, {2, 1})];
  b.m.entries[item(20493)] = b.m.entries[b.ints(20493, {20, 1})];
  b.m.entries[item(20496)] = b.m.entries[b.ints(20496, {4, 1})];
  b.m.entries[item(20485)] = b.m.entries[b.ints(20485, {2, 1})];
  {  // 20492, 20491: by setting 4; 20494: by setting 28; 20486, 20487: by setting 8
    struct Sel {
      uint32_t id, setting;
      int32_t base;
    } sels[] = {{20492, 4, 4920}, {20491, 4, 4910}, {20494, 28, 4940}, {20486, 8, 4860}, {20487, 8, 4870}};
    for (const auto& s : sels) {
      uint32_t node = item(s.id);
      uint32_t cases = b.reserve(2);
      b.setNode(node, 11, cases, s.setting, 2);
      b.set(cases, 21, b.ints(s.id, {s.base}), b.i32({0, 9}));
      b.set(cases + 1, 17, b.ints(s.id, {s.base + 10}), 0);
    }
  }
  for (uint32_t kind = 1; kind <= 7; ++kind)
    b.m.entries[item(4149 + kind)] = b.m.entries[b.computed(4149 + kind, kind)];
  // Other ranges.
  b.m.entries[item(8193)] = b.m.entries[b.text(8193, "SVIJLM.DLL")];
  b.m.entries[item(12289)] = b.m.entries[b.text(12289, "SVIJMNT.EXE")];
  b.m.entries[item(16385)] = b.m.entries[b.entry(4, b.i16({340, 300, 340, 800}), 16385, 4)];
  b.m.entries[item(24577)] = b.m.entries[b.text(24577, "SVIJSM.DLL")];
  // Unused top slots stay lists without children.
  for (; t < top + kTop; ++t)
    b.setNode(t, 8, 0, 0, 0);

  // Command fragments, each answering item 20488.
  uint32_t f[8];
  f[0] = b.raw(20488, {0x1B, 0x40});
  f[1] = b.computed(20488, 1);
  f[2] = b.computed(20488, 6);
  {
    uint32_t node = b.reserve(1);
    uint32_t cases = b.reserve(1);
    b.setNode(node, 11, cases, 52, 1);
    b.set(cases, 15, b.raw(20488, {0x1B, 0x28, 0x62, 0x01, 0x00, 0x01}), 5);
    f[3] = node;
  }
  f[4] = b.computed(20488, 5);
  f[5] = b.computed(20488, 7);
  f[6] = b.raw(20488, {0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 'R', 'E', 'M', 'O', 'T', 'E', '1'});
  f[7] = b.raw(20488, {0x1B, 0x00, 0x00, 0x00});
  b.m.compositeEntries = {uint16_t(f[0]), uint16_t(f[1]), uint16_t(f[3]), uint16_t(f[2]), uint16_t(f[6]),
                          uint16_t(f[0]), uint16_t(f[6]), uint16_t(f[4]), uint16_t(f[7]), uint16_t(f[5]),
                          uint16_t(f[7]), uint16_t(f[4]), uint16_t(f[2])};
  b.m.composites = {{4121, 5, 0}, {4120, 4, 5}, {4122, 1, 9}, {4125, 1, 10}, {4124, 1, 11}, {4123, 1, 12}};

  // Key table of the list items: settings 28, 7, 5, 4.
  b.m.keys = {{28, 19, 0}, {7, 1, 19}, {5, 10, 20}, {4, 1, 30}};
  for (uint16_t v = 0; v < 19; ++v)
    b.m.pairs.push_back({v, 2800 + v});
  b.m.pairs.push_back({0, 700});
  for (uint16_t v = 0; v < 10; ++v)
    b.m.pairs.push_back({v, 500 + v});
  b.m.pairs.push_back({0, 400});

  // Item 4126: 70 keys over settings 4, 9, 5, 8, 6, 81 and four row tables.
  for (int i = 0; i < 70; ++i) {
    FormatKey k{{int16_t(i / 10), 0, int16_t(i % 10), 0, 0, int16_t(i % 2 ? -1 : 0)},
                {uint16_t(i % 4), uint16_t(i % 3), uint16_t(i % 2), uint16_t((i / 2) % 4)}};
    b.m.formatKeys.push_back(k);
  }
  const size_t rowSize[4] = {48, 40, 36, 48}, rows[4] = {4, 3, 2, 4};
  for (int tbl = 0; tbl < 4; ++tbl)
    for (size_t r = 0; r < rows[tbl]; ++r) {
      std::vector<uint8_t> row(rowSize[tbl]);
      for (size_t j = 0; j < row.size(); ++j)
        row[j] = uint8_t(tbl * 64 + r * 16 + j);
      b.m.rowTables[tbl].push_back(row);
    }

  // Item 20488 is the whole tree.
  b.m.index.push_back({int16_t(20488), root});
  return b.m;
}

}  // namespace

const Model& builtinModel() {
  static const Model kModel = build();
  return kModel;
}

}  // namespace pm
