// Helpers on property values, tags, rows and binaries: lookup by tag, deep copies into a chain,
// the not-found placeholder, the request merge, value comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "memory.h"

namespace svab {

// A wanted tag matches a tag of the same identifier and the same type, or any type when the
// wanted type is 0.
constexpr bool tagMatches(uint32_t have, uint32_t want) {
  return propId(have) == propId(want) && (propType(want) == PT_UNSPECIFIED || propType(have) == propType(want));
}

// A tag array of a few tags on the stack, laid out as SPropTagArray.
template <size_t N>
struct TagList {
  uint32_t cValues = N;
  uint32_t aulPropTag[N];
  SPropTagArray* get() { return reinterpret_cast<SPropTagArray*>(this); }
};

SPropValue* findProp(SPropValue* values, uint32_t count, uint32_t tag);
const SPropValue* findProp(const SPropValue* values, uint32_t count, uint32_t tag);
bool tagArrayContains(const SPropTagArray* tags, uint32_t tag);
// Removes from `tags`, in place and in order, every tag that matches one of `excluded`.
void excludeTags(SPropTagArray* tags, const SPropTagArray* excluded);
// A new tag array without PT_OBJECT, PT_BINARY and PT_MV_BINARY tags; MAPI_E_NOT_FOUND when none
// is left, E_INVALIDARG for a null or empty input.
HRESULT copyableTags(const SPropTagArray* tags, SPropTagArray** out);
// A new tag array (root block) holding `tags`.
HRESULT makeTagArray(std::span<const uint32_t> tags, SPropTagArray** out);
HRESULT copyTagArray(const SPropTagArray* tags, SPropTagArray** out);

// Sets `value` to the not-found placeholder of `tag`; returns MAPI_W_ERRORS_RETURNED.
HRESULT setNotFound(SPropValue& value, uint32_t tag);

// The element size in memory of a handled multi-valued type, 0 for one that is not handled.
size_t multiValueElementSize(uint32_t type);
// Where a deep copy puts its data: blocks chained on `root`, or, when `next` is set, the room
// from `next` to `end` of a block sized beforehand with copyDataSize (8-byte steps).
struct Arena {
  void* root;
  uint8_t* next = nullptr;
  uint8_t* end = nullptr;
  HRESULT takeBytes(size_t size, uint8_t** out);
  template <class T>
  HRESULT take(size_t size, T** out) {
    uint8_t* p = nullptr;
    HRESULT h = takeBytes(size, &p);
    *out = reinterpret_cast<T*>(p);
    return h;
  }
};

// Deep copy of `src` into `dst`, its data allocated on the chain of `root`. MAPI_E_NO_SUPPORT for
// an unhandled multi-valued type.
HRESULT copyValue(SPropValue& dst, const SPropValue& src, void* root);
HRESULT copyValue(SPropValue& dst, const SPropValue& src, Arena& arena);
// The room a deep copy of `src` takes in a packed block.
size_t copyDataSize(const SPropValue& src);
// One new root block holding a value per entry of `src` and all their data; a null entry leaves
// its value zero for the caller to fill.
HRESULT copyPacked(std::span<const SPropValue* const> src, SPropValue** out);
// A new root block of `count` values deep-copied from `src`.
HRESULT copyValues(uint32_t count, const SPropValue* src, SPropValue** out);

// The request merge: the requested tags first (copies or placeholders), then the entry's other
// values; the entry keeps its old array when the merge cannot be completed.
HRESULT requestMerge(const SPropTagArray* tags, ADRENTRY& entry);

// A new root block of cb + sizeof(SBinary): the binary record followed by its bytes.
HRESULT copyBinary(const SBinary& bin, SBinary** out);
bool binaryEqual(const SBinary& a, const SBinary& b);
void appendProblem(SPropProblemArray* problems, uint32_t index, uint32_t tag, HRESULT status);

// Value comparison: equal tags and equal values as the type says; MAPI_E_NO_SUPPORT for a type
// that does not compare.
HRESULT compareValues(const SPropValue& a, const SPropValue& b, bool* equal);

size_t unicodeLength(const char16_t* s);

}  // namespace svab
