// The property store and the stored property record (layout in store.h).
#include "store.h"

#include <bit>
#include <cstring>

#include "plat/bytes.h"
#include "props.h"

namespace svab {
namespace {

// Turns property values into flat byte records and back, and holds the live values of a store in
// memory. encodeRecord gathers the data bytes first and writes the header once their length is
// known; decodeRecord runs a checking pass over the lengths and then a building pass that relies
// on it. PropertyStore owns its values: set makes a deep copy, while adopt takes over one already
// allocated, such as a decoded record. UTF-16 text, GUIDs and multi-valued elements are copied as
// native bytes too, so the byte order asserted here matters for more than scalars.
static_assert(std::endian::native == std::endian::little, "scalar value parts are kept as their bytes");

// The size of one element of a multi-valued block in the stored form (4-byte pointer slots).
size_t storedElementSize(uint32_t type) {
  // The slot widths are fixed so that the stored form does not depend on the pointer size: a
  // string pointer takes 8 bytes in a 64-bit process but 4 here.
  switch (type) {
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
      return 4;
    case PT_MV_BINARY:
      return 8;
    default:
      return multiValueElementSize(type);
  }
}

// PT_OBJECT is not listed, so decodeRecord has to turn it away before asking here; a type that
// gets false has its 8 value bytes copied as they are.
bool carriesPointer(uint32_t type) {
  return type == PT_STRING8 || type == PT_UNICODE || type == PT_CLSID || type == PT_BINARY || (type & MV_FLAG);
}

// Finds the terminator of a string of `unit`-byte characters in bytes; its end (past the
// terminator) or 0 when there is none.
size_t terminatedLength(std::span<const uint8_t> bytes, size_t unit) {
  // Steps by whole characters, so a zero pair that straddles two of them does not count: 41 00 00
  // 00 with unit 2 ends at 4, not at 3. A trailing partial character is ignored.
  for (size_t i = 0; i + unit <= bytes.size(); i += unit) {
    bool zero = true;
    for (size_t k = 0; k < unit; ++k)
      zero = zero && bytes[i + k] == 0;
    if (zero)
      return i + unit;
  }
  return 0;
}

}  // namespace

HRESULT encodeRecord(const SPropValue& value, std::vector<uint8_t>& out) {
  const uint32_t type = propType(value.ulPropTag);
  std::vector<uint8_t> data;
  auto append = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
  };
  uint8_t valuePart[8] = {};
  if (type == PT_OBJECT)
    return MAPI_E_NO_SUPPORT;
  if (type == PT_STRING8) {
    // A null pointer is stored like an empty string, as a lone terminator, and so reads back as
    // "".
    const char* text = value.Value.lpszA ? value.Value.lpszA : "";
    append(text, std::strlen(text) + 1);
  } else if (type == PT_UNICODE) {
    const char16_t* text = value.Value.lpszW ? value.Value.lpszW : u"";
    append(text, 2 * unicodeLength(text) + 2);
  } else if (type == PT_CLSID) {
    append(value.Value.lpguid, sizeof(GUID));
  } else if (type == PT_BINARY) {
    plat::storeLe32(valuePart, value.Value.bin.cb);
    if (value.Value.bin.cb)
      append(value.Value.bin.lpb, value.Value.bin.cb);
  } else if (type & MV_FLAG) {
    const size_t element = storedElementSize(type);
    if (element == 0)
      return MAPI_E_NO_SUPPORT;
    // MVbin stands in for whichever multi-valued member is in use; its count and pointer serve all
    // of these types.
    const uint32_t count = value.Value.MVbin.cValues;
    plat::storeLe32(valuePart, count);
    if (type == PT_MV_STRING8 || type == PT_MV_UNICODE || type == PT_MV_BINARY) {
      // The zero-filled slots must come first, since the strings or byte runs are appended behind
      // them. For "a" and "bc" that is 8 slot bytes, then 2 and 3 bytes, 13 in all.
      data.resize(element * count);
      for (uint32_t i = 0; i < count; ++i) {
        if (type == PT_MV_STRING8) {
          append(value.Value.MVszA.lp[i], std::strlen(value.Value.MVszA.lp[i]) + 1);
        } else if (type == PT_MV_UNICODE) {
          append(value.Value.MVszW.lp[i], 2 * unicodeLength(value.Value.MVszW.lp[i]) + 2);
        } else {
          const SBinary& b = value.Value.MVbin.lp[i];
          // data.data() is fetched anew on each turn because append may have moved the vector's
          // memory.
          plat::storeLe32(data.data() + 8 * i, b.cb);
          if (b.cb)
            append(b.lpb, b.cb);
        }
      }
    } else if (count) {
      append(value.Value.MVbin.lp, element * count);
    }
  } else {
    std::memcpy(valuePart, value.Value.raw, 8);
  }
  // Padding goes up to a multiple of 8 and never below 8: "abc" has 4 data bytes and makes a
  // 32-byte record, 9 data bytes make one of 40, and a scalar without data still takes 32.
  const size_t rounded = std::max<size_t>(8, (data.size() + 7) / 8 * 8);
  out.clear();
  plat::ByteWriter w(out);
  w.le32(static_cast<uint32_t>(kRecordHeaderSize + rounded));
  w.le32(static_cast<uint32_t>(data.size()));
  w.le32(value.ulPropTag);
  w.le32((type & MV_FLAG) ? value.dwAlignPad : 0);
  w.bytes(std::span<const uint8_t>(valuePart, 8));
  w.bytes(data);
  w.zeros(rounded - data.size());
  return S_OK;
}

HRESULT decodeRecord(std::span<const uint8_t> bytes, SPropValue** out) {
  *out = nullptr;
  plat::ByteReader r(bytes);
  const uint32_t recordSize = r.le32();
  const uint32_t dataLength = r.le32();
  const uint32_t tag = r.le32();
  const uint32_t pad = r.le32();
  const auto valuePart = r.take(8);
  // The order of the tests matters: recordSize must be known to reach the header size before the
  // subtraction, which would otherwise wrap. Bytes beyond recordSize are ignored.
  if (!r.ok() || recordSize < kRecordHeaderSize || recordSize > bytes.size() ||
      dataLength > recordSize - kRecordHeaderSize)
    return E_FAIL;
  // The span stops at the stated data length, so a terminator found in the padding does not count.
  const auto data = bytes.subspan(kRecordHeaderSize, dataLength);
  const uint32_t type = propType(tag);
  const uint32_t count = plat::loadLe32(valuePart.data());

  // Check the data against the type before anything is allocated.
  size_t element = 0;
  if (type == PT_OBJECT)
    return E_FAIL;
  if (type == PT_STRING8 || type == PT_UNICODE) {
    if (terminatedLength(data, type == PT_STRING8 ? 1 : 2) == 0)
      return E_FAIL;
  } else if (type == PT_CLSID) {
    if (dataLength < sizeof(GUID))
      return E_FAIL;
  } else if (type == PT_BINARY) {
    if (count > dataLength)
      return E_FAIL;
  } else if (type & MV_FLAG) {
    element = storedElementSize(type);
    // The product is taken in 64 bits; in 32 bits a count of 0x40000000 with 4-byte slots would
    // wrap to 0 and pass.
    if (element == 0 || uint64_t(count) * element > dataLength)
      return E_FAIL;
    // at starts behind the slots and stays within dataLength after every step, which keeps the
    // subtraction below from wrapping.
    size_t at = element * count;
    for (uint32_t i = 0; i < count; ++i) {
      if (type == PT_MV_BINARY) {
        uint32_t cb = plat::loadLe32(data, 8 * i);
        if (cb > dataLength - at)
          return E_FAIL;
        at += cb;
      } else if (type == PT_MV_STRING8 || type == PT_MV_UNICODE) {
        size_t n = terminatedLength(data.subspan(at), type == PT_MV_STRING8 ? 1 : 2);
        if (n == 0)
          return E_FAIL;
        at += n;
      }
    }
  }

  SPropValue* v = nullptr;
  if (HRESULT h = allocate(sizeof(SPropValue), &v); failed(h))
    return h;
  // Gives the root block back on each early return from here on.
  Buffer<SPropValue> owned(v);
  v->ulPropTag = tag;
  v->dwAlignPad = (type & MV_FLAG) ? pad : 0;
  if (!carriesPointer(type)) {
    std::memcpy(v->Value.raw, valuePart.data(), 8);
    *out = owned.release();
    return S_OK;
  }
  auto copy = [&](std::span<const uint8_t> from, uint8_t** to) -> HRESULT {
    if (HRESULT h = allocateOn(v, from.size(), to); failed(h))
      return h;
    if (!from.empty())
      std::memcpy(*to, from.data(), from.size());
    return S_OK;
  };
  uint8_t* p = nullptr;
  if (type == PT_STRING8 || type == PT_UNICODE) {
    // Text ends at its first terminator, so data bytes after it are dropped.
    const size_t n = terminatedLength(data, type == PT_STRING8 ? 1 : 2);
    if (HRESULT h = copy(data.first(n), &p); failed(h))
      return h;
    if (type == PT_STRING8)
      v->Value.lpszA = reinterpret_cast<char*>(p);
    else
      v->Value.lpszW = reinterpret_cast<char16_t*>(p);
  } else if (type == PT_CLSID) {
    if (HRESULT h = copy(data.first(sizeof(GUID)), &p); failed(h))
      return h;
    v->Value.lpguid = reinterpret_cast<GUID*>(p);
  } else if (type == PT_BINARY) {
    v->Value.bin.cb = count;
    if (count) {
      if (HRESULT h = copy(data.first(count), &p); failed(h))
        return h;
      v->Value.bin.lpb = p;
    }
  } else if (type == PT_MV_STRING8 || type == PT_MV_UNICODE || type == PT_MV_BINARY) {
    const size_t memElement = multiValueElementSize(type);
    const size_t slots = element * count;
    size_t tail = 0;
    size_t at = slots;
    // The lengths are gathered first so that array and contents fit into one block. With 16-byte
    // SBinary elements, runs of 3 and 5 bytes need 32 + 8 = 40 bytes, and the runs land at offsets
    // 32 and 35.
    std::vector<size_t> lengths(count);
    for (uint32_t i = 0; i < count; ++i) {
      lengths[i] = type == PT_MV_BINARY ? plat::loadLe32(data, 8 * i)
                                        : terminatedLength(data.subspan(at), type == PT_MV_STRING8 ? 1 : 2);
      at += lengths[i];
      tail += lengths[i];
    }
    uint8_t* block = nullptr;
    if (HRESULT h = allocateOn(v, memElement * count + tail, &block); failed(h))
      return h;
    uint8_t* dst = block + memElement * count;
    at = slots;
    for (uint32_t i = 0; i < count; ++i) {
      if (lengths[i])
        std::memcpy(dst, data.data() + at, lengths[i]);
      if (type == PT_MV_BINARY)
        reinterpret_cast<SBinary*>(block)[i] = SBinary{static_cast<uint32_t>(lengths[i]), lengths[i] ? dst : nullptr};
      else
        reinterpret_cast<uint8_t**>(block)[i] = dst;
      dst += lengths[i];
      at += lengths[i];
    }
    v->Value.MVbin.cValues = count;
    v->Value.MVbin.lp = reinterpret_cast<SBinary*>(block);
  } else {
    // For these types storedElementSize returns the in-memory element size, so the array can be
    // copied whole.
    if (HRESULT h = copy(data.first(element * count), &p); failed(h))
      return h;
    v->Value.MVbin.cValues = count;
    v->Value.MVbin.lp = reinterpret_cast<SBinary*>(p);
  }
  *out = owned.release();
  return S_OK;
}

HRESULT PropertyStore::set(const SPropValue& value) {
  Record* existing = findId(value.ulPropTag);
  if (existing && (existing->flags & kRecordReadOnly))
    return E_ACCESSDENIED;
  // Copying before anything is touched leaves the store as it was on failure, and lets value point
  // into the very record being replaced.
  SPropValue* copy = nullptr;
  if (HRESULT h = copyValues(1, &value, &copy); failed(h))
    return h;
  if (existing) {
    existing->value.reset(copy);
    existing->flags |= kRecordChanged;
  } else {
    m_records.push_back(Record{kRecordChanged, Buffer<SPropValue>(copy), propId(value.ulPropTag)});
  }
  return S_OK;
}

void PropertyStore::adopt(Buffer<SPropValue> value, uint32_t flags) {
  // Unlike set, this does not look at the read-only flag, and it overwrites the old flags instead
  // of adding to them.
  if (Record* existing = findId(value->ulPropTag)) {
    existing->value = std::move(value);
    existing->flags = flags;
    return;
  }
  // Read before the move below, which leaves value empty.
  const uint32_t id = propId(value->ulPropTag);
  m_records.push_back(Record{flags, std::move(value), id});
}

HRESULT PropertyStore::remove(uint32_t tag) {
  for (auto it = m_records.begin(); it != m_records.end(); ++it)
    if (it->id == propId(tag)) {
      if (it->flags & kRecordReadOnly)
        return E_ACCESSDENIED;
      // set and adopt keep one record per identifier, so the search can end here; erase keeps the
      // order of the rest.
      m_records.erase(it);
      return S_OK;
    }
  return MAPI_E_NOT_FOUND;
}

void PropertyStore::markAll(uint32_t flag, bool on) {
  // Read-only records are marked as well. Clearing kRecordChanged turns flags of 0x20001 into 0x1.
  for (auto& r : m_records)
    r.flags = on ? (r.flags | flag) : (r.flags & ~flag);
}

HRESULT PropertyStore::copyAll(uint32_t* count, SPropValue** out) const {
  *count = 0;
  *out = nullptr;
  if (m_records.empty())
    return S_OK;
  // Collects pointers so that copyPacked can see all values at once; the count is set only after
  // it succeeds.
  std::vector<const SPropValue*> values;
  values.reserve(m_records.size());
  for (const auto& r : m_records)
    values.push_back(r.value.get());
  if (HRESULT h = copyPacked(values, out); failed(h))
    return h;
  *count = static_cast<uint32_t>(m_records.size());
  return S_OK;
}

}  // namespace svab
