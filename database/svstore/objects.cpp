// Object handles: new ids, opening with the access and deny masks, closing.
#include <utility>

#include "plat/clock.h"
#include "store_state.h"

namespace stmgr {
namespace {

constexpr uint32_t kFirstSerial = 256;
constexpr uint32_t kLastSerial = 0xFFFFFF;

uint32_t newId(StoreState& s, uint8_t objectClass) {
  if (objectClass == STMGR_CLASS_ROOT)
    return STMGR_ROOT_ID;
  StoreLock lock(s, kLockTimeoutMs);
  if (!lock.held())
    return 0;
  uint32_t serial = readDword(s, STMGR_ROOT_ID, STMGR_ATTR_NEXT_SERIAL).value_or(kFirstSerial);
  // The serial has 24 bits; past the last one no id is given, so that the class byte of an id
  // can never change.
  if (serial > kLastSerial)
    return 0;
  if (writeDword(s, STMGR_ROOT_ID, STMGR_ATTR_NEXT_SERIAL, 0, serial + 1) != 0)
    return 0;
  return serial | uint32_t(objectClass) << 24;
}

}  // namespace

ObjectHandle* liveHandle(StoreState& s, StMgrHandle handle) {
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == s.handles.end() || it->second.signature != kSignature)
    return nullptr;
  return &it->second;
}

void closeHandle(StoreState& s, uintptr_t value) {
  auto it = s.handles.find(value);
  if (it == s.handles.end())
    return;
  for (uintptr_t e : it->second.enumerations)
    endEnumeration(s, e);
  it->second.signature = 0;
  s.handles.erase(it);
}

uint32_t openObject(StoreState& s, uintptr_t* out, uint8_t mode, uint8_t objectClass, uint32_t objectId,
                    uint8_t accessMask, uint8_t denyMask) {
  *out = 0;
  uint32_t id = 0;
  if (mode == STMGR_OPEN_CREATE) {
    id = newId(s, objectClass);
    if (id == 0)
      return err::kOpenFailed;
  } else if (mode == STMGR_OPEN_EXISTING) {
    id = objectClass == STMGR_CLASS_ROOT ? STMGR_ROOT_ID : objectId;
  } else {
    return err::kInvalidParameter;
  }
  StoreLock lock(s, kLockTimeoutMs);
  if (!lock.held())
    return err::kSemTimeout;
  for (const auto& [v, h] : s.handles)
    if (h.id == id && ((accessMask & h.deny) || (denyMask & h.access)))
      return err::kAccessDenied;
  uintptr_t value = newValue();
  ObjectHandle h;
  h.id = id;
  h.access = accessMask;
  h.deny = denyMask;
  s.handles.emplace(value, std::move(h));
  if ((accessMask & STMGR_ACCESS_WRITE) && !isRoot(id) && !storedParent(s, id)) {
    if (uint32_t rc = setParentLocked(s, id, STMGR_ROOT_ID, false); rc != 0) {
      closeHandle(s, value);
      return rc;
    }
  }
  *out = value;
  return 0;
}

}  // namespace stmgr

using namespace stmgr;

extern "C" {

uint32_t StMgrOpenObject(uint32_t store, StMgrHandle* handle, uint8_t mode, uint8_t objectClass, uint32_t objectId,
                         uint8_t accessMask, uint8_t denyMask) {
  return onStore(store, [&](StoreState& s) -> uint32_t {
    if (!handle)
      return err::kInvalidParameter;
    *handle = nullptr;
    uintptr_t v = 0;
    uint32_t rc = openObject(s, &v, mode, objectClass, objectId, accessMask, denyMask);
    if (rc == 0)
      *handle = reinterpret_cast<StMgrHandle>(v);
    return rc;
  });
}

uint32_t StMgrCloseObject(uint32_t store, StMgrHandle handle) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle&) -> uint32_t {
    {
      StoreLock lock(s, plat::kInfinite);
      closeHandle(s, reinterpret_cast<uintptr_t>(handle));
    }
    sendPendingIfOn();
    return 0;
  });
}

uint32_t StMgrGetId(uint32_t store, StMgrHandle handle, uint32_t* id) {
  return onHandle(store, handle, [&](StoreState&, ObjectHandle& h) -> uint32_t {
    if (!id)
      return err::kInvalidParameter;
    *id = h.id;
    return 0;
  });
}

}  // extern "C"
