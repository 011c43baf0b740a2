// Copies of property values and of the record arrays across allocators.
#include <cstring>

#include "svabprov.h"

namespace svabprov {
namespace {

// Binary values under these tags hold an entry id and go through the policy's conversion. Binary
// values under any other tag are copied byte for byte.
bool isEntryIdTag(uint32_t tag) {
  return tag == PR_ENTRYID || tag == PR_DEF_CREATE_DL || tag == PR_DEF_CREATE_MAILUSER;
}

// Counts UTF-16 units before the terminator, not characters: a letter followed by a surrogate pair
// is 3 units, so a copy with its terminator takes 2 * (3 + 1) = 8 bytes.
size_t unitsOf(const char16_t* s) {
  size_t n = 0;
  while (s[n])
    ++n;
  return n;
}

HRESULT more(const Allocator& a, size_t size, void* root, void** out) {
  // The allocators take a 32-bit size, and a larger one would be cut by the cast into a block that
  // is too small.
  if (size > 0xFFFFFFFFu)
    return E_OUTOFMEMORY;
  *out = nullptr;
  if (HRESULT h = a.more(static_cast<uint32_t>(size), root, out); failed(h))
    return h;
  // A success that yields no block counts as out of memory, so callers can use `*out` without a
  // test.
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT copyBytes(const Allocator& a, const void* data, size_t size, void* root, void** out) {
  if (HRESULT h = more(a, size, root, out); failed(h))
    return h;
  std::memcpy(*out, data, size);
  return S_OK;
}

// One value into `to` (zeroed, tag set), its buffers chained to `root`.
HRESULT copyValue(const Copier& c, const SPropValue& from, SPropValue& to, void* root) {
  const uint32_t type = propType(from.ulPropTag);
  const PropValueUnion& v = from.Value;
  void* p = nullptr;
  if (!(type & MV_FLAG)) {
    switch (type) {
      case PT_STRING8:
        // A null pointer is not an error: `to` is already zeroed and keeps its tag with an empty
        // value. The same holds for the pointer types below.
        if (!v.lpszA)
          return S_OK;
        if (HRESULT h = copyBytes(c.alloc, v.lpszA, std::strlen(v.lpszA) + 1, root, &p); failed(h))
          return h;
        to.Value.lpszA = static_cast<char*>(p);
        return S_OK;
      case PT_UNICODE:
        if (!v.lpszW)
          return S_OK;
        if (HRESULT h = copyBytes(c.alloc, v.lpszW, 2 * (unitsOf(v.lpszW) + 1), root, &p); failed(h))
          return h;
        to.Value.lpszW = static_cast<char16_t*>(p);
        return S_OK;
      case PT_CLSID:
        if (!v.lpguid)
          return S_OK;
        if (HRESULT h = copyBytes(c.alloc, v.lpguid, sizeof(GUID), root, &p); failed(h))
          return h;
        to.Value.lpguid = static_cast<GUID*>(p);
        return S_OK;
      case PT_BINARY: {
        if (!v.bin.lpb || !v.bin.cb)
          return S_OK;
        std::span<const uint8_t> bytes(v.bin.lpb, v.bin.cb);
        // Declared outside the `if` because `bytes` may point into it until the copy below is
        // done.
        std::vector<uint8_t> converted;
        if (isEntryIdTag(from.ulPropTag)) {
          // A refused id fails this value, and `Copier::values` then reports it as an error value
          // in the same position.
          if (HRESULT h = c.policy.convertId(c.to, bytes, converted); failed(h))
            return h;
          bytes = converted;
        }
        if (bytes.empty())
          return S_OK;
        if (HRESULT h = copyBytes(c.alloc, bytes.data(), bytes.size(), root, &p); failed(h))
          return h;
        to.Value.bin = {static_cast<uint32_t>(bytes.size()), static_cast<uint8_t*>(p)};
        return S_OK;
      }
      default:
        // The value sits in the union itself, so assignment copies it. Only values that take this
        // branch are shown to `adjustValue`.
        to.Value = v;
        c.policy.adjustValue(c.to, to);
        return S_OK;
    }
  }
  // Multi-valued: the count and one buffer of elements. Unknown types and buffers that cannot be
  // had leave the value empty.
  const uint32_t n = v.MVl.cValues;
  // Count and pointer are read through `MVl` for every multi-valued type, which relies on all
  // these union members having the same layout.
  if (!n || !v.MVl.lp)
    return S_OK;
  if (size_t unit = inlineElementSize(type)) {
    if (failed(copyBytes(c.alloc, v.MVl.lp, unit * n, root, &p)))
      return S_OK;
    to.Value.MVl = {n, static_cast<int32_t*>(p)};
    return S_OK;
  }
  if (type == PT_MV_STRING8 || type == PT_MV_UNICODE) {
    const size_t unit = type == PT_MV_STRING8 ? 1 : 2;
    // One block holds the pointer array and then the texts. With 8-byte pointers, "ab" and "c"
    // take 16 + 3 + 2 = 21 bytes as 8-bit text and 16 + 6 + 4 = 26 as UTF-16. This sum must match
    // the steps of `text` in the copy loop below.
    size_t total = sizeof(void*) * n;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t len = type == PT_MV_STRING8 ? (v.MVszA.lp[i] ? std::strlen(v.MVszA.lp[i]) : 0)
                                               : (v.MVszW.lp[i] ? unitsOf(v.MVszW.lp[i]) : 0);
      total += unit * (len + 1);
    }
    if (failed(more(c.alloc, total, root, &p)))
      return S_OK;
    auto* base = static_cast<uint8_t*>(p);
    auto* pointers = reinterpret_cast<void**>(base);
    uint8_t* text = base + sizeof(void*) * n;
    for (uint32_t i = 0; i < n; ++i) {
      const void* src = type == PT_MV_STRING8 ? static_cast<const void*>(v.MVszA.lp[i]) : v.MVszW.lp[i];
      const size_t len = !src ? 0 : type == PT_MV_STRING8 ? std::strlen(v.MVszA.lp[i]) : unitsOf(v.MVszW.lp[i]);
      // A null entry becomes an empty string: nothing is copied, the terminator is still written,
      // and its pointer is not null.
      if (src)
        std::memcpy(text, src, unit * len);
      std::memset(text + unit * len, 0, unit);
      pointers[i] = text;
      text += unit * (len + 1);
    }
    to.Value.MVl = {n, reinterpret_cast<int32_t*>(base)};
    return S_OK;
  }
  if (type == PT_MV_BINARY) {
    size_t total = sizeof(SBinary) * n;
    // Bytes are counted only where there is a pointer, the same rule as in the loop below. Arrays
    // of 3 and 5 bytes need two `SBinary` records plus 8 bytes. The elements are copied as they
    // are, without the id conversion.
    for (uint32_t i = 0; i < n; ++i)
      total += v.MVbin.lp[i].lpb ? v.MVbin.lp[i].cb : 0;
    if (failed(more(c.alloc, total, root, &p)))
      return S_OK;
    auto* pairs = static_cast<SBinary*>(p);
    uint8_t* bytes = static_cast<uint8_t*>(p) + sizeof(SBinary) * n;
    for (uint32_t i = 0; i < n; ++i) {
      const SBinary& b = v.MVbin.lp[i];
      const uint32_t cb = b.lpb ? b.cb : 0;
      pairs[i] = {cb, cb ? bytes : nullptr};
      if (cb)
        std::memcpy(bytes, b.lpb, cb);
      bytes += cb;
    }
    to.Value.MVbin = {n, pairs};
  }
  return S_OK;
}

}  // namespace

HRESULT Copier::values(const SPropValue* in, uint32_t count, SPropValue** out) const {
  *out = nullptr;
  // A null input is treated as an empty array. The caller still gets a block, sized for one value,
  // so success always comes with a non-null pointer.
  if (!in)
    count = 0;
  if (count > 0xFFFFFFFFu / sizeof(SPropValue))
    return E_OUTOFMEMORY;
  void* block = nullptr;
  const uint32_t size = static_cast<uint32_t>(sizeof(SPropValue) * (count ? count : 1));
  if (HRESULT h = alloc.allocate(size, &block); failed(h) || !block)
    return failed(h) ? h : E_OUTOFMEMORY;
  std::memset(block, 0, size);
  auto* values = static_cast<SPropValue*>(block);
  for (uint32_t i = 0; i < count; ++i) {
    values[i].ulPropTag = in[i].ulPropTag;
    if (HRESULT h = copyValue(*this, in[i], values[i], block); failed(h)) {
      // Whatever `copyValue` may have written is wiped first, so the entry holds only the error.
      // Buffers it had already chained stay with `block` and go when that is freed.
      values[i] = {};
      values[i].ulPropTag = changeType(in[i].ulPropTag, PT_ERROR);
      values[i].Value.err = h;
    }
  }
  *out = values;
  return S_OK;
}

namespace {
// A plain copy of bytes into one root block, fit only for records that hold no pointers of their
// own.
template <class T>
HRESULT copyFlat(const Allocator& a, const T* in, size_t size, T** out) {
  *out = nullptr;
  void* block = nullptr;
  if (HRESULT h = a.allocate(static_cast<uint32_t>(size), &block); failed(h) || !block)
    return failed(h) ? h : E_OUTOFMEMORY;
  std::memcpy(block, in, size);
  *out = static_cast<T*>(block);
  return S_OK;
}
}  // namespace

HRESULT Copier::tagArray(const SPropTagArray* in, SPropTagArray** out) const {
  return copyFlat(alloc, in, sizeOfTagArray(in->cValues), out);
}

HRESULT Copier::problems(const SPropProblemArray* in, SPropProblemArray** out) const {
  return copyFlat(alloc, in, sizeOfProblemArray(in->cProblem), out);
}

HRESULT Copier::sortOrder(const void* in, void** out) const {
  // A sort-order set: three counts (sorts, categories, expanded) and 8 bytes a sort key.
  uint32_t sorts = 0;
  // The input has no type here, so its leading count is read by bytes. Two sort keys give 12 + 8 *
  // 2 = 28 bytes.
  std::memcpy(&sorts, in, 4);
  auto** typed = reinterpret_cast<uint8_t**>(out);
  return copyFlat(alloc, static_cast<const uint8_t*>(in), 12 + 8 * size_t(sorts), typed);
}

HRESULT Copier::nameIds(uint32_t count, void* const* in, void*** out) const {
  *out = nullptr;
  void* block = nullptr;
  const uint32_t size = static_cast<uint32_t>(sizeof(void*) * (count ? count : 1));
  if (HRESULT h = alloc.allocate(size, &block); failed(h) || !block)
    return failed(h) ? h : E_OUTOFMEMORY;
  auto** names = static_cast<void**>(block);
  for (uint32_t i = 0; i < count; ++i) {
    // The block is not zeroed, so each slot is set before the null test can skip it. A null record
    // stays null in the copy.
    names[i] = nullptr;
    const auto* from = static_cast<const NameId*>(in[i]);
    if (!from)
      continue;
    // Counts the terminator, so 0 means there is no name to copy and the name "Id" gives 3 units.
    const size_t units = from->kind == MNID_STRING && from->name ? unitsOf(from->name) + 1 : 0;
    void* p = nullptr;
    // Each record is one chained block: the `NameId`, room for a GUID, then the name. The room is
    // kept even without a GUID, so the name always starts at `guid + 1`.
    if (HRESULT h = more(alloc, sizeof(NameId) + sizeof(GUID) + 2 * units, block, &p); failed(h)) {
      // Freeing the root also frees the records chained to it so far.
      alloc.free(block);
      return h;
    }
    auto* to = static_cast<NameId*>(p);
    auto* guid = reinterpret_cast<GUID*>(static_cast<uint8_t*>(p) + sizeof(NameId));
    to->kind = from->kind;
    to->guid = from->guid ? guid : nullptr;
    if (from->guid)
      std::memcpy(guid, from->guid, sizeof(GUID));
    if (from->kind == MNID_STRING) {
      to->name = units ? reinterpret_cast<char16_t*>(guid + 1) : nullptr;
      if (units)
        std::memcpy(to->name, from->name, 2 * units);
    } else {
      to->id = from->id;
    }
    names[i] = to;
  }
  *out = names;
  return S_OK;
}

HRESULT Copier::entryList(const ENTRYLIST* in, ENTRYLIST** out) const {
  *out = nullptr;
  // All ids are converted before anything is allocated, because conversion can change their
  // lengths. Unlike in a value array, one refused id fails the whole list, and at this point there
  // is nothing to undo.
  std::vector<std::vector<uint8_t>> ids(in->cValues);
  size_t total = sizeof(SBinary) * in->cValues;
  for (uint32_t i = 0; i < in->cValues; ++i) {
    const SBinary& b = in->lpbin[i];
    if (HRESULT h = policy.convertId(to, {b.lpb, b.lpb ? b.cb : 0}, ids[i]); failed(h))
      return h;
    total += ids[i].size();
  }
  void* block = nullptr;
  if (HRESULT h = alloc.allocate(sizeof(ENTRYLIST), &block); failed(h) || !block)
    return failed(h) ? h : E_OUTOFMEMORY;
  auto* list = static_cast<ENTRYLIST*>(block);
  void* p = nullptr;
  // The records and the id bytes share one block chained to the list, so freeing the list frees
  // everything. An empty list asks for 1 byte and keeps a non-null `lpbin`.
  if (HRESULT h = more(alloc, total ? total : 1, block, &p); failed(h)) {
    alloc.free(block);
    return h;
  }
  auto* pairs = static_cast<SBinary*>(p);
  uint8_t* bytes = static_cast<uint8_t*>(p) + sizeof(SBinary) * in->cValues;
  for (uint32_t i = 0; i < in->cValues; ++i) {
    pairs[i] = {static_cast<uint32_t>(ids[i].size()), ids[i].empty() ? nullptr : bytes};
    if (!ids[i].empty())
      std::memcpy(bytes, ids[i].data(), ids[i].size());
    bytes += ids[i].size();
  }
  list->cValues = in->cValues;
  list->lpbin = pairs;
  *out = list;
  return S_OK;
}

HRESULT Copier::rowSet(const SRowSet* in, SRowSet** out) const {
  *out = nullptr;
  void* block = nullptr;
  const size_t size = sizeOfRowSet(in->cRows);
  if (size > 0xFFFFFFFFu)
    return E_OUTOFMEMORY;
  if (HRESULT h = alloc.allocate(static_cast<uint32_t>(size), &block); failed(h) || !block)
    return failed(h) ? h : E_OUTOFMEMORY;
  std::memset(block, 0, size);
  auto* set = static_cast<SRowSet*>(block);
  for (uint32_t i = 0; i < in->cRows; ++i) {
    const SRow& row = in->aRow[i];
    set->aRow[i].ulAdrEntryPad = row.ulAdrEntryPad;
    // A row without values keeps the null pointer and zero count from the clearing above.
    if (!row.lpProps)
      continue;
    if (HRESULT h = values(row.lpProps, row.cValues, &set->aRow[i].lpProps); failed(h)) {
      // Limits the cleanup to the finished rows: if row 3 fails, rows 0 to 2 are freed and then
      // the set itself.
      set->cRows = i;
      freeRowSet(alloc, set);
      return h;
    }
    set->aRow[i].cValues = row.cValues;
  }
  set->cRows = in->cRows;
  *out = set;
  return S_OK;
}

HRESULT Copier::entryId(uint32_t cb, const ENTRYID* in, uint32_t* cbOut, ENTRYID** out) const {
  *cbOut = 0;
  *out = nullptr;
  std::vector<uint8_t> id;
  if (HRESULT h = policy.convertId(to, {reinterpret_cast<const uint8_t*>(in), in ? cb : 0}, id); failed(h))
    return h;
  void* block = nullptr;
  // An id that converts to nothing still gets a block of 1 byte, with `*cbOut` at 0, so the caller
  // has a pointer to free in every successful case.
  if (HRESULT h = alloc.allocate(static_cast<uint32_t>(id.size() ? id.size() : 1), &block); failed(h) || !block)
    return failed(h) ? h : E_OUTOFMEMORY;
  if (!id.empty())
    std::memcpy(block, id.data(), id.size());
  *cbOut = static_cast<uint32_t>(id.size());
  *out = static_cast<ENTRYID*>(block);
  return S_OK;
}

void freeRowSet(const Allocator& alloc, SRowSet* rows) {
  if (!rows)
    return;
  // The rows go first because the set holds the only pointers to them. Each row is a root block of
  // its own and is not released with the set.
  for (uint32_t i = 0; i < rows->cRows; ++i)
    if (rows->aRow[i].lpProps)
      alloc.free(rows->aRow[i].lpProps);
  alloc.free(rows);
}

}  // namespace svabprov
