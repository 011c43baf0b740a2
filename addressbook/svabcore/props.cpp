// Property value helpers.
#include "props.h"

#include <cstring>
#include <vector>

namespace svab {

// Returns a pointer into the given array, not a copy, and the first match wins. It is valid only
// as long as the array is.
SPropValue* findProp(SPropValue* values, uint32_t count, uint32_t tag) {
  if (!values)
    return nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (tagMatches(values[i].ulPropTag, tag))
      return &values[i];
  return nullptr;
}

const SPropValue* findProp(const SPropValue* values, uint32_t count, uint32_t tag) {
  // The cast is sound because the other overload only reads the array, and the result becomes
  // const again on return.
  return findProp(const_cast<SPropValue*>(values), count, tag);
}

bool tagArrayContains(const SPropTagArray* tags, uint32_t tag) {
  if (!tags)
    return false;
  for (uint32_t i = 0; i < tags->cValues; ++i)
    if (tagMatches(tags->aulPropTag[i], tag))
      return true;
  return false;
}

// Compacts in place and keeps the order: {A, B, C} without B becomes {A, C} with cValues 2. The
// block keeps its size. Writing is harmless to the scan because kept never passes i.
void excludeTags(SPropTagArray* tags, const SPropTagArray* excluded) {
  if (!tags || !excluded)
    return;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < tags->cValues; ++i)
    if (!tagArrayContains(excluded, tags->aulPropTag[i]))
      tags->aulPropTag[kept++] = tags->aulPropTag[i];
  tags->cValues = kept;
}

// The array is a new allocation that belongs to the caller. An empty span gives a valid array with
// cValues 0, not null.
HRESULT makeTagArray(std::span<const uint32_t> tags, SPropTagArray** out) {
  SPropTagArray* a = nullptr;
  if (HRESULT h = allocate(sizeOfTagArray(static_cast<uint32_t>(tags.size())), &a); failed(h))
    return h;
  a->cValues = static_cast<uint32_t>(tags.size());
  for (size_t i = 0; i < tags.size(); ++i)
    a->aulPropTag[i] = tags[i];
  *out = a;
  return S_OK;
}

HRESULT copyTagArray(const SPropTagArray* tags, SPropTagArray** out) {
  // Both the count and the tags are read from the source, so tags must not be null here.
  return makeTagArray(std::span<const uint32_t>(tags->aulPropTag, tags->cValues), out);
}

// Drops object and binary tags and keeps the others in order. The two errors differ: E_INVALIDARG
// means no tags were given, MAPI_E_NOT_FOUND that none was left.
HRESULT copyableTags(const SPropTagArray* tags, SPropTagArray** out) {
  *out = nullptr;
  if (!tags || tags->cValues == 0)
    return E_INVALIDARG;
  std::vector<uint32_t> kept;
  for (uint32_t i = 0; i < tags->cValues; ++i) {
    uint32_t t = propType(tags->aulPropTag[i]);
    if (t != PT_OBJECT && t != PT_BINARY && t != PT_MV_BINARY)
      kept.push_back(tags->aulPropTag[i]);
  }
  if (kept.empty())
    return MAPI_E_NOT_FOUND;
  return makeTagArray(kept, out);
}

HRESULT setNotFound(SPropValue& value, uint32_t tag) {
  // The identifier is kept and only the type changes, so the caller can still tell which property
  // was missing: 0x3001001E becomes 0x3001000A.
  value.ulPropTag = changeType(tag, PT_ERROR);
  value.dwAlignPad = 0;
  std::memset(&value.Value, 0, sizeof value.Value);
  value.Value.err = MAPI_E_NOT_FOUND;
  // A warning, not a failure: callers can use it directly as the result of an otherwise successful
  // call.
  return MAPI_W_ERRORS_RETURNED;
}

// Counts 16-bit units, not characters or bytes; a surrogate pair counts as two. Callers double it
// for bytes and add 2 for the terminator.
size_t unicodeLength(const char16_t* s) {
  size_t n = 0;
  while (s[n])
    ++n;
  return n;
}

size_t multiValueElementSize(uint32_t type) {
  if (const size_t inlineSize = inlineElementSize(type))
    return inlineSize;
  switch (type) {
    case PT_MV_STRING8:
      return sizeof(char*);
    case PT_MV_UNICODE:
      return sizeof(char16_t*);
    case PT_MV_BINARY:
      return sizeof(SBinary);
    default:
      return 0;
  }
}

namespace {

template <class T>
HRESULT copyBytesOn(Arena& arena, const T* src, size_t bytes, T** out) {
  uint8_t* p = nullptr;
  if (HRESULT h = arena.take(bytes, &p); failed(h))
    return h;
  // Skipped for an empty copy, where the source may be null and memcpy must not be given it.
  if (bytes)
    std::memcpy(p, src, bytes);
  *out = reinterpret_cast<T*>(p);
  return S_OK;
}

// The bytes a multi-valued value's block takes: the element array, then the strings or runs.
size_t multiValueBlockSize(const SPropValue& src) {
  const uint32_t type = propType(src.ulPropTag);
  // The count is read through MVbin whatever the type, which relies on the multi-valued members
  // all beginning with the same count and pointer layout. With 8-byte pointers, the strings "ab"
  // and "c" take 2 * 8 + 3 + 2 = 21 bytes.
  const uint32_t count = src.Value.MVbin.cValues;
  size_t total = multiValueElementSize(type) * count;
  for (uint32_t i = 0; i < count; ++i) {
    if (type == PT_MV_STRING8)
      total += std::strlen(src.Value.MVszA.lp[i]) + 1;
    else if (type == PT_MV_UNICODE)
      total += 2 * unicodeLength(src.Value.MVszW.lp[i]) + 2;
    else if (type == PT_MV_BINARY)
      total += src.Value.MVbin.lp[i].cb;
  }
  return total;
}

// Takes one block for the element array and all contents, so the value has a single allocation.
// The sizes used here must agree with multiValueBlockSize, as the writes are not checked again.
HRESULT copyMultiValue(SPropValue& dst, const SPropValue& src, Arena& arena) {
  const uint32_t type = propType(src.ulPropTag);
  const size_t element = multiValueElementSize(type);
  if (element == 0)
    return MAPI_E_NO_SUPPORT;
  const uint32_t count = src.Value.MVbin.cValues;
  const void* elements = src.Value.MVbin.lp;
  uint8_t* block = nullptr;
  if (HRESULT h = arena.take(multiValueBlockSize(src), &block); failed(h))
    return h;
  dst.Value.MVbin.cValues = count;
  dst.Value.MVbin.lp = reinterpret_cast<SBinary*>(block);
  // The contents start right behind the element array and tail moves on by each length: for "ab"
  // and "c" with 8-byte pointers, at offsets 16 and 19.
  uint8_t* tail = block + element * count;
  if (type == PT_MV_STRING8) {
    auto** out = reinterpret_cast<char**>(block);
    for (uint32_t i = 0; i < count; ++i) {
      size_t n = std::strlen(src.Value.MVszA.lp[i]) + 1;
      std::memcpy(tail, src.Value.MVszA.lp[i], n);
      out[i] = reinterpret_cast<char*>(tail);
      tail += n;
    }
  } else if (type == PT_MV_UNICODE) {
    auto** out = reinterpret_cast<char16_t**>(block);
    for (uint32_t i = 0; i < count; ++i) {
      // Every length is even and the pointer array before it is too, so the 16-bit texts stay
      // aligned without padding.
      size_t n = 2 * unicodeLength(src.Value.MVszW.lp[i]) + 2;
      std::memcpy(tail, src.Value.MVszW.lp[i], n);
      out[i] = reinterpret_cast<char16_t*>(tail);
      tail += n;
    }
  } else if (type == PT_MV_BINARY) {
    auto* out = reinterpret_cast<SBinary*>(block);
    for (uint32_t i = 0; i < count; ++i) {
      const SBinary& b = src.Value.MVbin.lp[i];
      out[i].cb = b.cb;
      // An empty run gets a null pointer instead of one to its neighbour's bytes, and b.lpb is not
      // read.
      out[i].lpb = b.cb ? tail : nullptr;
      if (b.cb)
        std::memcpy(tail, b.lpb, b.cb);
      tail += b.cb;
    }
  } else if (count) {
    // Fixed-size elements hold no pointers, so one flat copy is enough. With a count of 0 the
    // source may be null and is left alone.
    std::memcpy(block, elements, element * count);
  }
  return S_OK;
}

}  // namespace

// Works in two ways. Without next, each request is a separate allocation tied to root and freed
// with it; with next, it is cut from the block between next and end.
HRESULT Arena::takeBytes(size_t size, uint8_t** out) {
  *out = nullptr;
  if (!next)
    return allocateOn(root, size, out);
  // Rounding up to 8 keeps the next piece aligned: 13 bytes use 16. The rounded size is compared
  // with what is left before next moves, so a request that does not fit changes nothing.
  const size_t rounded = (size + 7) & ~size_t(7);
  if (rounded > static_cast<size_t>(end - next))
    return E_OUTOFMEMORY;  // the caller sized the block too small: a fault of ours, not of memory
  *out = next;
  next += rounded;
  return S_OK;
}

// Tells how much copyValue will take from an arena, rounded as takeBytes rounds it; "abc" needs 4
// bytes and counts as 8. Change the two together, or copyPacked's block comes out too small. Types
// stored inside the value itself count as 0.
size_t copyDataSize(const SPropValue& src) {
  size_t n = 0;
  switch (propType(src.ulPropTag)) {
    case PT_STRING8:
      // A null text still counts its terminator, since it is copied as "".
      n = (src.Value.lpszA ? std::strlen(src.Value.lpszA) : 0) + 1;
      break;
    case PT_UNICODE:
      n = 2 * (src.Value.lpszW ? unicodeLength(src.Value.lpszW) : 0) + 2;
      break;
    case PT_CLSID:
      n = sizeof(GUID);
      break;
    case PT_BINARY:
      n = src.Value.bin.cb;
      break;
    default:
      if ((src.ulPropTag & MV_FLAG) && multiValueElementSize(propType(src.ulPropTag)))
        n = multiValueBlockSize(src);
      break;
  }
  return (n + 7) & ~size_t(7);
}

HRESULT copyValue(SPropValue& dst, const SPropValue& src, void* root) {
  // Only root is set, so next stays null and the data is allocated on root. The copy therefore
  // lives until root is freed.
  Arena arena{root};
  return copyValue(dst, src, arena);
}

// Copies the tag, the value and the data it points to, so dst does not depend on the lifetime of
// src. After a failure dst may be only partly filled and must not be used.
HRESULT copyValue(SPropValue& dst, const SPropValue& src, Arena& arena) {
  const uint32_t type = propType(src.ulPropTag);
  dst.ulPropTag = src.ulPropTag;
  dst.dwAlignPad = (type & MV_FLAG) ? src.dwAlignPad : 0;
  // Clears the whole union first, so that a shorter member leaves no old bytes behind it and an
  // empty binary ends with a null pointer.
  std::memset(&dst.Value, 0, sizeof dst.Value);
  switch (type) {
    case PT_STRING8: {
      // An empty text may be a null pointer (a zero-filled service row); it copies as "".
      const char* text = src.Value.lpszA ? src.Value.lpszA : "";
      return copyBytesOn(arena, text, std::strlen(text) + 1, &dst.Value.lpszA);
    }
    case PT_UNICODE: {
      const char16_t* text = src.Value.lpszW ? src.Value.lpszW : u"";
      return copyBytesOn(arena, text, 2 * unicodeLength(text) + 2, &dst.Value.lpszW);
    }
    case PT_CLSID:
      return copyBytesOn(arena, src.Value.lpguid, sizeof(GUID), &dst.Value.lpguid);
    case PT_BINARY:
      dst.Value.bin.cb = src.Value.bin.cb;
      if (src.Value.bin.cb == 0)
        return S_OK;
      return copyBytesOn(arena, src.Value.bin.lpb, src.Value.bin.cb, &dst.Value.bin.lpb);
    default:
      if (type & MV_FLAG)
        return copyMultiValue(dst, src, arena);
      // Types without pointers are copied as raw bytes, whichever member is in use.
      std::memcpy(dst.Value.raw, src.Value.raw, sizeof dst.Value.raw);
      return S_OK;
  }
}

// Puts the value array and all its data into one block: the first pass adds up the sizes, the
// second copies. The caller frees everything with the first pointer. A null source gets an element
// that is not filled in, which the caller has to do.
HRESULT copyPacked(std::span<const SPropValue* const> src, SPropValue** out) {
  *out = nullptr;
  // At least one element is reserved, so an empty request also gets a real block.
  const size_t head = sizeof(SPropValue) * std::max<size_t>(src.size(), 1);
  // A text of a short array is measured once, for the block's size and for its copy.
  constexpr size_t kMeasured = 16;
  size_t lengths[kMeasured];
  const bool measured = src.size() <= kMeasured;
  size_t total = head;
  for (size_t i = 0; i < src.size(); ++i) {
    const SPropValue* v = src[i];
    if (!v)
      continue;
    if (measured && propType(v->ulPropTag) == PT_STRING8) {
      // Only set for PT_STRING8 entries of arrays of up to 16 values; the second pass repeats the
      // same test before it reads the length.
      lengths[i] = (v->Value.lpszA ? std::strlen(v->Value.lpszA) : 0) + 1;
      total += (lengths[i] + 7) & ~size_t(7);
    } else {
      total += copyDataSize(*v);
    }
  }
  uint8_t* block = nullptr;
  if (HRESULT h = allocate(total, &block); failed(h))
    return h;
  auto* values = reinterpret_cast<SPropValue*>(block);
  // The data area starts behind the last element; a one-element array with "abc" has 8 bytes
  // there.
  Arena arena{values, block + head, block + total};
  for (size_t i = 0; i < src.size(); ++i) {
    const SPropValue* v = src[i];
    if (!v)
      continue;
    const uint32_t type = propType(v->ulPropTag);
    SPropValue& d = values[i];
    if (measured && type == PT_STRING8) {
      // An empty text may be a null pointer (a zero-filled service row); it copies as "".
      d.ulPropTag = v->ulPropTag;
      d.Value.lpszA = reinterpret_cast<char*>(arena.next);
      std::memcpy(arena.next, v->Value.lpszA ? v->Value.lpszA : "", lengths[i]);
      // Moves on by exactly what the first pass added, which is why this path needs no check
      // against the end.
      arena.next += (lengths[i] + 7) & ~size_t(7);
    } else if (type == PT_BINARY && v->Value.bin.cb <= static_cast<size_t>(arena.end - arena.next)) {
      d.ulPropTag = v->ulPropTag;
      d.Value.bin.cb = v->Value.bin.cb;
      if (v->Value.bin.cb) {
        d.Value.bin.lpb = arena.next;
        std::memcpy(arena.next, v->Value.bin.lpb, v->Value.bin.cb);
        arena.next += (size_t(v->Value.bin.cb) + 7) & ~size_t(7);
      }
    } else if (type == PT_LONG || type == PT_BOOLEAN || type == PT_ERROR || type == PT_I2 || type == PT_I8 ||
               type == PT_SYSTIME || type == PT_DOUBLE || type == PT_NULL) {
      // These types lie wholly inside the value and use no data space. Types not listed go through
      // copyValue, which knows how to copy them or refuses.
      d.ulPropTag = v->ulPropTag;
      std::memcpy(d.Value.raw, v->Value.raw, sizeof d.Value.raw);
    } else if (HRESULT h = copyValue(d, *v, arena); failed(h)) {
      (void)freeBuffer(values);
      // The data lies in the same block as the array, so the one call before this releases the
      // finished copies as well.
      return h;
    }
  }
  *out = values;
  return S_OK;
}

// Turns a plain array into the pointer list copyPacked expects; no pointer is null, so each
// element is filled.
HRESULT copyValues(uint32_t count, const SPropValue* src, SPropValue** out) {
  std::vector<const SPropValue*> values(count);
  for (uint32_t i = 0; i < count; ++i)
    values[i] = &src[i];
  return copyPacked(values, out);
}

// Rebuilds the entry with the requested tags first, in request order, followed by its other
// values. An entry {A, B} with the request {C, B} becomes {C as not found, B, A}. The entry is
// changed only at the very end, so a failure leaves it as it was.
HRESULT requestMerge(const SPropTagArray* tags, ADRENTRY& entry) {
  uint32_t lacking = 0;
  const uint32_t wanted = tags ? tags->cValues : 0;
  for (uint32_t i = 0; i < wanted; ++i)
    if (!findProp(entry.lpProps, entry.cValues, tags->aulPropTag[i]))
      ++lacking;
  // Each present value keeps a place and each missing tag adds one: two values and one missing tag
  // make 3.
  const uint32_t count = entry.cValues + lacking;
  SPropValue* merged = nullptr;
  if (HRESULT h = allocate(sizeof(SPropValue) * std::max<size_t>(count, 1), &merged); failed(h))
    return h;
  uint32_t written = 0;
  // The second condition keeps the writes inside merged, however long the request is.
  for (uint32_t i = 0; i < wanted && written < count; ++i) {
    const uint32_t tag = tags->aulPropTag[i];
    if (const SPropValue* v = findProp(entry.lpProps, entry.cValues, tag)) {
      // The data is allocated on merged, so freeing merged also frees the copies made so far.
      if (HRESULT h = copyValue(merged[written], *v, merged); failed(h)) {
        (void)freeBuffer(merged);
        return h;
      }
    } else {
      (void)setNotFound(merged[written], tag);
    }
    ++written;
  }
  for (uint32_t i = 0; i < entry.cValues && written < count; ++i) {
    bool already = false;
    // Compares whole tags: copyValue keeps the source's tag, so a value already taken is
    // recognised here even if the request named it with a different tag.
    for (uint32_t k = 0; k < written && !already; ++k)
      already = merged[k].ulPropTag == entry.lpProps[i].ulPropTag;
    if (already)
      continue;
    if (HRESULT h = copyValue(merged[written], entry.lpProps[i], merged); failed(h)) {
      (void)freeBuffer(merged);
      return h;
    }
    ++written;
  }
  if (written != count) {
    // Two requested tags matched the same value: keep the entry as it was.
    (void)freeBuffer(merged);
    return S_OK;
  }
  // The old array can go only now, because the copies above were read from it. It must have come
  // from the same allocator, as the entry owns it.
  if (entry.lpProps)
    (void)freeBuffer(entry.lpProps);
  entry.lpProps = merged;
  entry.cValues = count;
  return S_OK;
}

// Header and bytes share one block, so the caller frees only the returned pointer. An empty binary
// gives a header with a null data pointer.
HRESULT copyBinary(const SBinary& bin, SBinary** out) {
  *out = nullptr;
  uint8_t* block = nullptr;
  if (HRESULT h = allocate(sizeof(SBinary) + bin.cb, &block); failed(h))
    return h;
  auto* b = reinterpret_cast<SBinary*>(block);
  b->cb = bin.cb;
  b->lpb = bin.cb ? block + sizeof(SBinary) : nullptr;
  if (bin.cb)
    std::memcpy(b->lpb, bin.lpb, bin.cb);
  *out = b;
  return S_OK;
}

bool binaryEqual(const SBinary& a, const SBinary& b) {
  // Two empty binaries are equal without a look at their pointers, which may be null.
  return a.cb == b.cb && (a.cb == 0 || std::memcmp(a.lpb, b.lpb, a.cb) == 0);
}

// Does not check for room: the caller must have allocated for as many problems as it can report. A
// null array means that nobody asked for the list. The index is the position in the caller's
// input.
void appendProblem(SPropProblemArray* problems, uint32_t index, uint32_t tag, HRESULT status) {
  if (!problems)
    return;
  problems->aProblem[problems->cProblem++] = SPropProblem{index, tag, status};
}

// Differing tags, even if only in type, are a normal "not equal" with S_OK. MAPI_E_NO_SUPPORT
// means the type cannot be compared, which includes PT_SYSTIME and multi-valued types; *equal is
// false then but says nothing.
HRESULT compareValues(const SPropValue& a, const SPropValue& b, bool* equal) {
  *equal = false;
  if (a.ulPropTag != b.ulPropTag)
    return S_OK;
  switch (propType(a.ulPropTag)) {
    case PT_I2:
    case PT_BOOLEAN:
      *equal = a.Value.i == b.Value.i;
      return S_OK;
    case PT_LONG:
    case PT_ERROR:
      *equal = a.Value.l == b.Value.l;
      return S_OK;
    case PT_R4:
      *equal = a.Value.flt == b.Value.flt;
      return S_OK;
    case PT_DOUBLE:
      *equal = a.Value.dbl == b.Value.dbl;
      return S_OK;
    case PT_I8:
      *equal = a.Value.li == b.Value.li;
      return S_OK;
    case PT_STRING8:
      *equal = std::strcmp(a.Value.lpszA, b.Value.lpszA) == 0;
      return S_OK;
    case PT_UNICODE: {
      // The lengths are compared first, so memcmp never reads beyond the shorter text. Texts must
      // not be null here, unlike in copyValue.
      size_t n = unicodeLength(a.Value.lpszW);
      *equal = n == unicodeLength(b.Value.lpszW) && std::memcmp(a.Value.lpszW, b.Value.lpszW, 2 * n) == 0;
      return S_OK;
    }
    case PT_CLSID:
      *equal = *a.Value.lpguid == *b.Value.lpguid;
      return S_OK;
    case PT_BINARY:
      *equal = binaryEqual(a.Value.bin, b.Value.bin);
      return S_OK;
    default:
      return MAPI_E_NO_SUPPORT;
  }
}

}  // namespace svab
