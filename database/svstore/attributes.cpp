// Values of the record store: the helpers the other parts read and write them with, and the
// attribute exports.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "plat/bytes.h"
#include "plat/recordstore.h"
#include "store_state.h"
#include "svstore_names.h"

namespace stmgr {

std::optional<uint32_t> readDword(StoreState& s, uint32_t id, uint32_t attribute, uint32_t index) {
  uint8_t type = 0;
  uint16_t length = 0;
  uint8_t b[4] = {};
  if (plat::OdbRead(s.db, id, attribute, index, 4, &type, &length, b) != 0 || type != STMGR_TYPE_DWORD || length != 4)
    return std::nullopt;
  return plat::loadLe32(b);
}

uint32_t writeDword(StoreState& s, uint32_t id, uint32_t attribute, uint32_t index, uint32_t value) {
  uint8_t b[4];
  plat::storeLe32(b, value);
  return plat::OdbWrite(s.db, id, attribute, index, STMGR_TYPE_DWORD, 4, b);
}

plat::Result<std::string> readName(StoreState& s, uint32_t id) {
  char buf[kPathSize] = {};
  if (uint32_t rc = plat::OdbRead(s.db, id, STMGR_ATTR_NAME, 0, sizeof buf - 1, nullptr, nullptr, buf); rc != 0)
    return plat::fail(rc);
  return std::string(buf, strnlen(buf, sizeof buf));
}

std::optional<uint32_t> storedParent(StoreState& s, uint32_t id) { return readDword(s, id, STMGR_ATTR_PARENT); }

uint32_t parentOf(StoreState& s, uint32_t id) {
  if (auto p = storedParent(s, id))
    return *p;
  return isRoot(id) ? 0 : STMGR_ROOT_ID;
}

}  // namespace stmgr

using namespace stmgr;

extern "C" {

uint32_t StMgrReadAttribute(uint32_t store, StMgrHandle handle, uint32_t attribute, uint32_t index, uint16_t size,
                            uint8_t* valueType, uint16_t* length, void* buffer) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!(h.access & STMGR_ACCESS_READ))
      return err::kInvalidAccess;
    return plat::OdbRead(s.db, h.id, attribute, index, size, valueType, length, buffer);
  });
}

uint32_t StMgrWriteAttribute(uint32_t store, StMgrHandle handle, uint8_t operation, uint8_t valueType,
                             uint32_t attribute, uint32_t index, uint16_t length, const void* value) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!(h.access & STMGR_ACCESS_WRITE))
      return err::kInvalidAccess;
    uint32_t rc = 0;
    switch (operation) {
      case STMGR_OP_WRITE:
        if (!value && length > 0)
          return err::kInvalidParameter;
        if (attribute == STMGR_ATTR_NAME && index == 0 && (isFolder(h.id) || isDocument(h.id))) {
          const char* text = static_cast<const char*>(value);
          if (!svstore::isStorableName(std::string_view(text ? text : "", text ? strnlen(text, length) : 0)))
            return err::kInvalidName;
        }
        rc = plat::OdbWrite(s.db, h.id, attribute, index, valueType, length, value);
        break;
      case STMGR_OP_DELETE:
        rc = plat::OdbDelete(s.db, h.id, attribute, index);
        break;
      case STMGR_OP_SKIP:
        return 0;
      case 2:
        return err::kCallNotImplemented;
      default:
        return err::kInvalidParameter;
    }
    if (rc != 0)
      return rc;
    h.marks |= STMGR_MARK_WRITTEN;
    uint32_t parent = parentOf(s, h.id);
    if (!isRoot(parent))
      notePending(parent);
    return 0;
  });
}

uint32_t StMgrWriteMultAttr(uint32_t store, StMgrHandle handle, const StMgrWriteEntry* list) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!list)
      return err::kInvalidParameter;
    for (const StMgrWriteEntry* e = list; e->attribute != 0; ++e)
      if (uint32_t rc = StMgrWriteAttribute(store, handle, e->operation, e->valueType, e->attribute, e->index,
                                            e->length, e->value);
          rc != 0)
        return rc;
    uint32_t parent = parentOf(s, h.id);
    if (!isRoot(parent))
      notePending(parent);
    return 0;
  });
}

uint32_t StMgrReadMultAttr(uint32_t store, StMgrHandle handle, StMgrReadEntry* list) {
  return onHandle(store, handle, [&](StoreState&, ObjectHandle&) -> uint32_t {
    if (!list)
      return err::kInvalidParameter;
    for (StMgrReadEntry* e = list; e->attribute != 0; ++e)
      if (uint32_t rc =
              StMgrReadAttribute(store, handle, e->attribute, e->index, e->size, &e->valueType, nullptr, e->buffer);
          rc != 0)
        return rc;
    return 0;
  });
}

}  // extern "C"
