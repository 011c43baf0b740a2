// Builds table-database files for the printer library tests: directories, mode records, typed
// halftone tables (optionally scrambled), colour table items and profile records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace svtest::tabledb {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint16_t v);
void put32(Bytes& b, uint32_t v);
void set32(Bytes& b, size_t at, uint32_t v);

// A table-database file: items are placed in the order added; each directory lists its entries
// in that order as well, so duplicates and odd kinds can be written on purpose.
class TableDbWriter {
 public:
  // Adds an item listed in the directory of `slot` with the entry kind `slot`.
  TableDbWriter& add(uint32_t slot, uint16_t number, Bytes item) {
    return addEntry(slot, slot, number, std::move(item));
  }
  // Adds an entry whose kind differs from its directory's slot.
  TableDbWriter& addEntry(uint32_t slot, uint32_t kind, uint16_t number, Bytes item);
  Bytes build() const;
  void writeTo(const std::filesystem::path& path) const;

 private:
  struct Entry {
    uint32_t slot, kind;
    uint16_t number;
    Bytes item;
  };
  std::vector<Entry> m_entries;
};

// Plane configuration of a mode record.
struct PlaneSpec {
  uint32_t methodOptions = 0, levelCount = 0, outputBits = 0, tableNumber = 0, methodCode = 0;
  uint32_t matrixVariant = 0;
};

// One mode record: the key and the fields both libraries read. Colour fields follow the
// format: format 0 uses R, formats 1 and 2 use G.
struct ModeRecordSpec {
  uint32_t key = 0;
  uint32_t tableNumber = 0;
  PlaneSpec planes[8];
  int32_t R[3] = {};
  int32_t G[4] = {};
  uint32_t S[2] = {};
  char D[24] = {};
  char E[24] = {};
  uint8_t F[4] = {};
  int16_t P = 0;  // written to the first header field, to check sign extension in format 2
};

// The record body (after the key) of a format, and the whole mode-record item.
Bytes modeBody(uint32_t format, const ModeRecordSpec& r);
Bytes modeItem(uint32_t formatWord, const std::vector<ModeRecordSpec>& records, uint32_t strideWords = 0);
// Key kind 0 / 1 from the settings fields, as the reader builds it.
uint32_t modeKey0(uint16_t keyLow, uint16_t modeClass, uint16_t variant, uint16_t keyHigh);
uint32_t modeKey1(uint16_t keyLow, uint16_t modeClass, uint16_t variant, uint16_t keyHigh, uint16_t extA,
                  uint16_t extB);

// A typed halftone table: header {magic, size, count, flags}, entries, then data.
class TypedTable {
 public:
  explicit TypedTable(std::string name) : m_name(std::move(name)) {}
  TypedTable& inlineValue(uint32_t v);
  TypedTable& array(uint32_t descriptor, Bytes data);
  TypedTable& arrayI16(const std::vector<int16_t>& values);  // descriptor 0x44000000 | n
  TypedTable& arrayI8(const std::vector<int8_t>& values);    // 0x40000000 | n
  TypedTable& arrayU8(const std::vector<uint8_t>& values);   // n
  TypedTable& nested(const TypedTable& t);
  TypedTable& raw(uint32_t descriptor, uint32_t value);  // an entry written as given
  TypedTable& scrambled(bool on = true) {
    m_scrambled = on;
    return *this;
  }
  Bytes build() const;

 private:
  struct Entry {
    enum Kind { Inline, Array, Nested, Raw } kind;
    uint32_t descriptor;
    uint32_t value;
    Bytes data;
  };
  std::string m_name;
  std::vector<Entry> m_entries;
  bool m_scrambled = false;
};

// Stores a table body in the scrambled form that the halftoning library restores. The body is
// padded by the caller to a multiple of 8 bytes.
void scrambleBody(uint8_t* body, size_t length);

// Colour table item: format -1 writes bare grid data, 0 the marker and format 0, 1 the list of
// positions; format 2 takes rows of positions.
Bytes colourItem(int format, const std::vector<uint8_t>& positions, const Bytes& planarGrid,
                 const std::vector<std::vector<uint8_t>>& rows = {});
// A planar grid of g points per axis whose channel c at point (x, y, z) is f(c, x, y, z).
template <class F>
Bytes planarGrid(int channels, const std::vector<uint8_t>& positions, F f) {
  Bytes out;
  size_t g = positions.size();
  for (int c = 0; c < channels; ++c)
    for (size_t x = 0; x < g; ++x)
      for (size_t y = 0; y < g; ++y)
        for (size_t z = 0; z < g; ++z)
          out.push_back(uint8_t(f(c, positions[x], positions[y], positions[z])));
  return out;
}
std::vector<uint8_t> defaultPositions();
// Colour profile record (88 bytes).
Bytes profileRecord(uint16_t kind, const char* a, const char* b, const char* c, uint32_t searchKey,
                    uint32_t searchValue, uint32_t result);

}  // namespace svtest::tabledb
