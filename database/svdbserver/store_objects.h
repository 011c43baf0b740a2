// The server's short-lived use of the storage manager: objects opened for one step of an
// operation, walks over their children, and the texts of record fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "svstore.h"

namespace svdbserver {

inline constexpr uint32_t kTypeMismatch = 1358;  // ERROR_INTERNAL_DB_CORRUPTION, as the callers know it
inline constexpr int kMaxWalk = 4096;

// Mask pairs of the server's own short-lived opens.
struct Masks {
  uint8_t access, deny;
};
inline constexpr Masks kRead{1, 12};
inline constexpr Masks kReadUnread{1, 14};
inline constexpr Masks kWrite{3, 255};
inline constexpr Masks kDelete{5, 255};
inline constexpr Masks kMove{9, 255};
inline constexpr Masks kCreate{255, 255};

inline uint8_t classOf(uint32_t id) { return static_cast<uint8_t>(id >> 24); }
inline bool isFolder(uint32_t id) { return classOf(id) == STMGR_CLASS_FOLDER; }
inline bool isDocument(uint32_t id) { return classOf(id) == STMGR_CLASS_DOCUMENT; }
// The class an existing object is opened with: the root's own, else its id's.
inline uint8_t openClassOf(uint32_t id) { return id == STMGR_ROOT_ID ? STMGR_CLASS_ROOT : classOf(id); }

// Handles travel to the clients as 32-bit values; the storage manager keeps them below 2^32.
inline StMgrHandle toHandle(uint32_t v) { return reinterpret_cast<StMgrHandle>(static_cast<uintptr_t>(v)); }
inline uint32_t fromHandle(StMgrHandle h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// An object opened for the length of one operation step.
class Obj {
 public:
  Obj(uint32_t store, uint32_t id, Masks m) : m_store(store) {
    rc = StMgrOpenObject(store, &h, STMGR_OPEN_EXISTING, openClassOf(id), id, m.access, m.deny);
  }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  ~Obj() { (void)close(); }  // a close that fails leaves nothing the caller could still do
  uint32_t close() {
    uint32_t r = h ? StMgrCloseObject(m_store, h) : 0;
    h = nullptr;
    return r;
  }
  uint32_t rc = 0;
  StMgrHandle h = nullptr;

 private:
  uint32_t m_store;
};

// Opens the object `id` with the masks for the length of fn(handle): fn's status, or the open's
// when it fails.
template <class F>
uint32_t withObject(uint32_t store, uint32_t id, Masks m, F&& fn) {
  Obj o(store, id, m);
  if (o.rc != 0)
    return o.rc;
  return fn(o.h);
}

// Text of a record field: at most width - 1 characters, up to the first terminator.
std::string fieldText(std::span<const uint8_t> r, size_t at, size_t width);
// Writes text into a field of width bytes, cut to width - 1 characters and zero-filled.
void putText(std::span<uint8_t> r, size_t at, size_t width, const std::string& text);
// Names compare as the platform's upper-case mapping of the code page has them.
bool sameNameIgnoringCase(std::string a, std::string b);

// Walks a running enumeration one entry at a time; fn sets *stop to end the walk early.
uint32_t walkEnum(uint32_t store, StMgrHandle h, StMgrEnum e, uint16_t entrySize,
                  const std::function<uint32_t(const uint8_t*, bool*)>& fn);
// Calls fn with each child id of an open root or folder (every class), one at a time.
uint32_t forEachChild(uint32_t store, StMgrHandle h, const std::function<uint32_t(uint32_t, bool*)>& fn);
// The children of one class, for lists and counts.
uint32_t childrenOfClass(uint32_t store, StMgrHandle h, uint8_t objectClass, std::vector<uint32_t>* out);
// The children of one class of the object `id`, which is opened for reading to list them.
uint32_t childIdsOf(uint32_t store, uint32_t id, uint8_t objectClass, std::vector<uint32_t>* out);
// The stored type of an open object; 0 when it has none.
uint32_t readStoredType(uint32_t store, StMgrHandle h, uint16_t* type);

}  // namespace svdbserver
