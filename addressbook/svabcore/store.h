// The property store (one record per property identifier, in insertion order) and the stored
// property record, the form in which a property is kept in the registry:
//
//   offset  width  field
//   0       u32    record size S = 24 + D, D the data length rounded up to a multiple of 8 (>= 8)
//   4       u32    data length in bytes (0 for types without data)
//   8       u32    property tag
//   12      u32    pad word of the value
//   16      8      value part: scalars as they are; for PT_BINARY and multi-valued types the count
//                  in the first 4 bytes; pointers are written as 0 and mean nothing when read
//   24      D      data: a string with its terminator (PT_STRING8, PT_UNICODE), 16 bytes
//                  (PT_CLSID), the bytes (PT_BINARY), or a multi-valued block: the element array
//                  (4-byte string slots, 8-byte {u32 count, u32 slot} binaries, or the elements
//                  themselves) followed by the strings or byte runs in element order
//
// Every field is little-endian. A record is checked against its own lengths and its type before
// anything in it is used; the element pointers of a multi-valued value are rebuilt on reading.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "memory.h"

namespace svab {

inline constexpr uint32_t kRecordReadOnly = 0x1;
inline constexpr uint32_t kRecordChanged = 0x20000;
inline constexpr size_t kRecordHeaderSize = 24;

// The stored form of one value; MAPI_E_NO_SUPPORT for a type that cannot be stored.
HRESULT encodeRecord(const SPropValue& value, std::vector<uint8_t>& out);
// A value read from a stored record into a new root block; E_FAIL for a record that is short,
// whose lengths do not fit, or whose data do not match its type.
HRESULT decodeRecord(std::span<const uint8_t> bytes, SPropValue** out);

class PropertyStore {
 public:
  struct Record {
    uint32_t flags = 0;
    Buffer<SPropValue> value;
    uint32_t id = 0;  // the value's property identifier, kept beside it for the searches
  };

  PropertyStore() = default;
  PropertyStore(PropertyStore&&) noexcept = default;
  PropertyStore& operator=(PropertyStore&&) noexcept = default;

  size_t size() const { return m_records.size(); }
  bool empty() const { return m_records.empty(); }
  const Record& at(size_t i) const { return m_records[i]; }
  Record& at(size_t i) { return m_records[i]; }

  // The record of the tag's identifier (its type is not compared), or null.
  Record* findId(uint32_t tag) {
    const uint32_t id = propId(tag);
    for (auto& r : m_records)
      if (r.id == id)
        return &r;
    return nullptr;
  }
  const Record* findId(uint32_t tag) const { return const_cast<PropertyStore*>(this)->findId(tag); }
  const SPropValue* value(uint32_t tag) const {
    const Record* r = findId(tag);
    return r ? r->value.get() : nullptr;
  }

  // Hints that the records, or the values they hold, are read soon.
  void prefetchRecords() const {
    if (!m_records.empty())
      __builtin_prefetch(m_records.data());
  }
  void prefetchValues() const {
    for (const auto& r : m_records)
      __builtin_prefetch(r.value.get());
  }

  // Replaces the record of the value's identifier in place (keeping its flags) or appends a new
  // one; either way marked changed. E_ACCESSDENIED for a read-only record.
  HRESULT set(const SPropValue& value);
  // Takes over an already copied value (a decoded record) with the given flags.
  void adopt(Buffer<SPropValue> value, uint32_t flags);
  // E_ACCESSDENIED for a read-only record, MAPI_E_NOT_FOUND when there is none.
  HRESULT remove(uint32_t tag);
  void clear() { m_records.clear(); }
  void markAll(uint32_t flag, bool on);

  // All values in store order, deep-copied into one new root block (null and 0 when empty).
  HRESULT copyAll(uint32_t* count, SPropValue** out) const;

 private:
  std::vector<Record> m_records;
};

}  // namespace svab
