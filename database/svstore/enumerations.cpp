// Enumerations: the children of one class of a folder, or a search of the record store, read
// a buffer of whole entries at a time.
#include <vector>

#include "plat/bytes.h"
#include "plat/recordstore.h"
#include "store_state.h"

namespace stmgr {

void endEnumeration(StoreState& s, uintptr_t value) {
  auto it = s.enumerations.find(value);
  if (it == s.enumerations.end())
    return;
  (void)plat::OdbEndSearch(s.db, it->second.search);  // the enumeration goes whatever the search reports
  s.enumerations.erase(it);
}

}  // namespace stmgr

using namespace stmgr;

extern "C" {

uint32_t StMgrBeginEnum(uint32_t store, StMgrHandle handle, uint8_t kind, uint8_t objectClass, uint16_t searchMode,
                        uint32_t attribute, uint32_t key, StMgrEnum* enumeration) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    if (!enumeration || (kind != STMGR_ENUM_CHILDREN && kind != STMGR_ENUM_SEARCH))
      return err::kInvalidParameter;
    *enumeration = nullptr;
    Enumeration e;
    e.owner = reinterpret_cast<uintptr_t>(handle);
    e.kind = kind;
    e.id = h.id;
    if (kind == STMGR_ENUM_CHILDREN) {
      if (!(isRoot(h.id) || isFolder(h.id)) || !isChildClass(objectClass))
        return err::kInvalidParameter;
      e.objectClass = objectClass;
      e.attribute = STMGR_ATTR_CHILDREN;
      e.key = uint32_t(objectClass) << 24;
      searchMode = STMGR_SEARCH_ATTRIBUTE_CLASS;
    } else {
      e.attribute = attribute;
      e.key = key;
    }
    uint32_t rc = plat::OdbBeginSearch(s.db, e.id, e.attribute, e.key, searchMode, &e.search);
    if (rc == err::kNoMatch)
      e.flags |= STMGR_ENUM_END;
    else if (rc != 0)
      return rc;
    uintptr_t v = newValue();
    s.enumerations.emplace(v, e);
    h.enumerations.push_back(v);
    *enumeration = reinterpret_cast<StMgrEnum>(v);
    return 0;
  });
}

uint32_t StMgrReadEnum(uint32_t store, StMgrHandle handle, StMgrEnum enumeration, uint16_t size, uint16_t* flags,
                       uint16_t* reserved, uint16_t* count, uint16_t* entrySize, void* buffer) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle&) -> uint32_t {
    auto it = s.enumerations.find(reinterpret_cast<uintptr_t>(enumeration));
    if (it == s.enumerations.end() || it->second.owner != reinterpret_cast<uintptr_t>(handle))
      return err::kInvalidHandle;
    if (!flags || !reserved || !count || !entrySize)
      return err::kInvalidParameter;
    Enumeration& e = it->second;
    *flags = 2;
    *reserved = 0;
    *count = 0;
    *entrySize = e.kind == STMGR_ENUM_CHILDREN ? 4 : 12;
    if (!buffer)
      return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    auto put = [&](uint32_t v) {
      plat::storeLe32(out, v);
      out += 4;
    };
    uint32_t used = 0;
    while (!(e.flags & STMGR_ENUM_END) && used + *entrySize <= size) {
      uint32_t first, attribute, index;
      uint32_t rc =
          plat::OdbReadSearchResult(s.db, e.search, &first, &attribute, &index, nullptr, nullptr, nullptr, nullptr);
      if (rc == err::kNoMatch) {
        e.flags |= STMGR_ENUM_END;
        *flags |= STMGR_ENUM_END;
        break;
      }
      if (rc != 0)
        return rc;
      if (e.kind == STMGR_ENUM_CHILDREN) {
        put(index);
      } else {
        put(first);
        put(attribute);
        put(index);
      }
      used += *entrySize;
      ++*count;
    }
    if (e.flags & STMGR_ENUM_END)
      *flags |= STMGR_ENUM_END;
    return 0;
  });
}

uint32_t StMgrEndEnum(uint32_t store, StMgrHandle handle, StMgrEnum enumeration) {
  return onHandle(store, handle, [&](StoreState& s, ObjectHandle& h) -> uint32_t {
    auto v = reinterpret_cast<uintptr_t>(enumeration);
    auto it = s.enumerations.find(v);
    if (it == s.enumerations.end() || it->second.owner != reinterpret_cast<uintptr_t>(handle))
      return err::kInvalidHandle;
    std::erase(h.enumerations, v);
    endEnumeration(s, v);
    return 0;
  });
}

}  // extern "C"
