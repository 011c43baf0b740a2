// The handlers of the command table: each reads its arguments from the request record, runs
// its operation and writes its out-fields back into the record.
#include <algorithm>
#include <cstring>

#include "operations.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/win32.h"
#include "store_objects.h"
#include "svdb_record.h"
#include "svstore.h"

namespace svdbserver {

namespace err = plat::err;
using plat::loadLe16;
using plat::loadLe32;
using plat::storeLe16;
using plat::storeLe32;

uint32_t Operations::onEstablishList(svdb::Command code, std::span<uint8_t> r) {
  const bool children = code == svdb::kEstablishEnum;
  List list;
  list.children = children;
  uint32_t rc = 0;
  if (children) {
    rc = childIdsOf(m_store, loadLe32(r, 9), r[8], &list.values);
  } else {
    Obj o(m_store, loadLe32(r, 8), kRead);
    if (o.rc != 0)
      return o.rc;
    StMgrEnum e = nullptr;
    rc = StMgrBeginEnum(m_store, o.h, STMGR_ENUM_SEARCH, 0, loadLe16(r, 12), loadLe32(r, 14), loadLe32(r, 18), &e);
    if (rc == 0) {
      rc = walkEnum(m_store, o.h, e, 12, [&](const uint8_t* entry, bool*) -> uint32_t {
        list.values.insert(list.values.end(), {loadLe32(entry), loadLe32(entry + 4), loadLe32(entry + 8)});
        return 0;
      });
      (void)StMgrEndEnum(m_store, o.h, e);  // begun on this handle above, so it is live and ends
    }
  }
  if (rc != 0)
    return rc;
  // The count is 16 bits wide, as the member index is: a longer list answers 65,535, so that a
  // caller's walk over the count reaches every member an index can name.
  const size_t count = std::min<size_t>(children ? list.values.size() : list.values.size() / 3, 0xFFFF);
  const uint32_t value = m_nextList++;
  m_lists.emplace(value, std::move(list));
  storeLe32(r, children ? 15 : 22, value);
  storeLe16(r, children ? 19 : 26, static_cast<uint16_t>(count));
  return 0;
}

uint32_t Operations::onReadAttr(svdb::Command code, std::span<uint8_t> r) {
  const StMgrHandle h = toHandle(loadLe32(r, 8));
  const uint32_t attribute = loadLe32(r, 12), index = loadLe32(r, 16);
  uint8_t type = 0;
  uint16_t length = 0;
  switch (code) {
    case svdb::kReadAttrByte:
    case svdb::kReadAttrWord:
    case svdb::kReadAttrDword: {
      const uint16_t width = code == svdb::kReadAttrByte ? 1 : code == svdb::kReadAttrWord ? 2 : 4;
      const uint8_t want = code == svdb::kReadAttrByte ? 1 : code == svdb::kReadAttrWord ? 2 : 3;
      uint8_t v[4] = {};
      uint32_t rc = StMgrReadAttribute(m_store, h, attribute, index, width, &type, &length, v);
      if (rc != 0)
        return rc;
      if (type != want || length != width)
        return kTypeMismatch;
      std::memcpy(r.data() + 20, v, width);
      return 0;
    }
    case svdb::kReadAttrString:
    case svdb::kReadAttrStruct:
    case svdb::kReadAttrData: {
      // At most the size the record asks for, and never more than its field holds.
      const bool raw = code == svdb::kReadAttrData;
      const uint16_t field = raw ? svdb::kDataFieldSize : svdb::kTextFieldSize;
      const uint16_t size = std::min(loadLe16(r, 20), field);
      uint8_t buf[svdb::kTextFieldSize] = {};
      uint32_t rc = StMgrReadAttribute(m_store, h, attribute, index, size, &type, &length, buf);
      if (rc != 0)
        return rc;
      if (raw) {
        r[22] = type;
        storeLe16(r, 23, length);
        std::memcpy(r.data() + 25, buf, std::min<size_t>(size, length));
        return 0;
      }
      if (code == svdb::kReadAttrString) {
        if (type != STMGR_TYPE_TEXT)
          return kTypeMismatch;
        if (size > 0)
          buf[std::min<size_t>(size - 1, length ? length - 1 : 0)] = 0;
      } else if (type != STMGR_TYPE_STRUCT || length != size) {
        return kTypeMismatch;
      }
      std::memcpy(r.data() + 22, buf, size);
      return 0;
    }
    default:
      // Unreachable: only the rows of the typed reads name this handler.
      return err::kInvalidFunction;
  }
}

uint32_t Operations::onWriteAttr(svdb::Command code, std::span<uint8_t> r) {
  const StMgrHandle h = toHandle(loadLe32(r, 8));
  const uint32_t attribute = loadLe32(r, 12), index = loadLe32(r, 16);
  switch (code) {
    case svdb::kWriteAttrByte:
      return StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_BYTE, attribute, index, 1, r.data() + 20);
    case svdb::kWriteAttrWord:
      return StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_WORD, attribute, index, 2, r.data() + 20);
    case svdb::kWriteAttrDword:
      return StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_DWORD, attribute, index, 4, r.data() + 20);
    case svdb::kWriteAttrString: {
      const std::string text = fieldText(r, 20, svdb::kTextFieldSize);
      return StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_TEXT, attribute, index,
                                 static_cast<uint16_t>(text.size() + 1), text.c_str());
    }
    case svdb::kWriteAttrStruct: {
      const uint16_t size = loadLe16(r, 20);
      if (size > svdb::kTextFieldSize)
        return err::kInvalidParameter;
      return StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_STRUCT, attribute, index, size, r.data() + 22);
    }
    default:
      // Unreachable: only the rows of the typed writes name this handler.
      return err::kInvalidFunction;
  }
}

uint32_t Operations::onWaitStore(svdb::Command code, std::span<uint8_t> r) {
  // The store is opened and closed on this same thread, so waiting here cannot see it
  // change; the wait is kept for callers that rely on its length.
  for (int i = 0; i < 30 && m_store == 0; ++i)
    plat::Clock::instance().sleep(500);
  if (code == svdb::kWaitStoreHandle)
    storeLe32(r, 8, m_store);
  return 0;
}

uint32_t Operations::onNothing(svdb::Command, std::span<uint8_t>) { return 0; }

uint32_t Operations::onFirstSetup(svdb::Command, std::span<uint8_t>) { return firstSetup(); }

uint32_t Operations::onCreateObject(svdb::Command, std::span<uint8_t> r) {
  storeLe32(r, 14, 0);
  uint32_t id = 0;
  uint32_t rc = createObject(loadLe16(r, 8), loadLe32(r, 10), r.subspan(18), &id);
  storeLe32(r, 14, id);
  return rc;
}

uint32_t Operations::onOpenObject(svdb::Command, std::span<uint8_t> r) {
  const uint32_t id = loadLe32(r, 8);
  StMgrHandle h = nullptr;
  uint32_t rc = StMgrOpenObject(m_store, &h, STMGR_OPEN_EXISTING, openClassOf(id), id, r[16], r[17]);
  storeLe32(r, 12, fromHandle(h));
  return rc;
}

uint32_t Operations::onCloseObject(svdb::Command, std::span<uint8_t> r) {
  const uint32_t v = loadLe32(r, 8);
  return v == 0 ? err::kInvalidParameter : StMgrCloseObject(m_store, toHandle(v));
}

uint32_t Operations::onDeleteObject(svdb::Command code, std::span<uint8_t> r) {
  return withObject(m_store, loadLe32(r, 8), kDelete, [&](StMgrHandle h) {
    return code == svdb::kDeleteObject ? StMgrDeleteObject(m_store, h) : StMgrDeleteObjectDB(m_store, h);
  });
}

uint32_t Operations::onMoveObject(svdb::Command, std::span<uint8_t> r) {
  const uint32_t id = loadLe32(r, 8), parent = loadLe32(r, 12);
  if (uint32_t rc = nameFreeIn(parent, id); rc != 0)
    return rc;
  return withObject(m_store, id, kMove, [&](StMgrHandle h) { return StMgrMoveObject(m_store, h, parent); });
}

uint32_t Operations::onCopyObject(svdb::Command, std::span<uint8_t> r) {
  const uint32_t id = loadLe32(r, 8), target = loadLe32(r, 12);
  storeLe32(r, 16, 0);
  uint32_t parent = 0;
  if (uint32_t rc = parentOf(id, &parent); rc != 0)
    return rc;
  uint32_t cur = target;
  for (int i = 0; cur != 0 && i < kMaxWalk; ++i) {
    if (cur == id)
      return err::kInvalidParameter;
    if (cur == STMGR_ROOT_ID)
      break;
    if (uint32_t rc = parentOf(cur, &cur); rc != 0)
      return rc;
  }
  if (uint32_t rc = nameFreeIn(target, id); rc != 0)
    return rc;
  uint32_t copy = 0;
  uint32_t rc = copyOne(id, target, &copy);
  storeLe32(r, 16, copy);
  if (rc == 0 && loadLe32(r, 20) != 0)
    rc = copyChildren(id, copy, 0);
  return rc;
}

uint32_t Operations::onRenameObject(svdb::Command, std::span<uint8_t> r) {
  return renameObject(loadLe32(r, 8), fieldText(r, 12, svdb::kNameFieldSize));
}

uint32_t Operations::onReadAttribute(svdb::Command, std::span<uint8_t> r) {
  return readRecord(loadLe32(r, 8), r.subspan(12, svdb::kMaxObjectRecordSize));
}

uint32_t Operations::onWriteAttribute(svdb::Command, std::span<uint8_t> r) {
  Obj o(m_store, loadLe32(r, 8), kWrite);
  if (o.rc != 0)
    return o.rc;
  uint16_t type = 0;
  if (uint32_t rc = readStoredType(m_store, o.h, &type); rc != 0)
    return rc;
  return writeRecord(o.h, type, r.subspan(16, svdb::kMaxObjectRecordSize), loadLe32(r, 12) != 0);
}

uint32_t Operations::onReleaseList(svdb::Command code, std::span<uint8_t> r) {
  const uint32_t v = loadLe32(r, 8);
  if (!findList(v, code == svdb::kReleaseEnum))
    return err::kInvalidParameter;
  m_lists.erase(v);
  return 0;
}

uint32_t Operations::onGetEnumMember(svdb::Command, std::span<uint8_t> r) {
  List* l = findList(loadLe32(r, 8), true);
  const uint16_t i = loadLe16(r, 12);
  if (!l || i >= l->values.size())
    return err::kInvalidParameter;
  storeLe32(r, 14, l->values[i]);
  return 0;
}

uint32_t Operations::onGetEnumMembers(svdb::Command, std::span<uint8_t> r) {
  List* l = findList(loadLe32(r, 8), true);
  const size_t first = loadLe16(r, 12);
  if (!l || first >= l->values.size())
    return err::kInvalidParameter;
  const size_t n = std::min({static_cast<size_t>(loadLe16(r, 14)), svdb::kEnumBatchMembers, l->values.size() - first});
  storeLe16(r, 16, static_cast<uint16_t>(n));
  for (size_t k = 0; k < n; ++k)
    storeLe32(r, svdb::kEnumBatchIds + 4 * k, l->values[first + k]);
  return 0;
}

uint32_t Operations::onGetEnumAttribute(svdb::Command, std::span<uint8_t> r) {
  List* l = findList(loadLe32(r, 8), false);
  const uint16_t i = loadLe16(r, 12);
  if (!l || size_t(i) * 3 >= l->values.size())
    return err::kInvalidParameter;
  for (int k = 0; k < 3; ++k)
    storeLe32(r, 14 + 4 * k, l->values[3 * i + k]);
  return 0;
}

uint32_t Operations::onGetObjectType(svdb::Command, std::span<uint8_t> r) {
  uint16_t type = 0;
  uint32_t rc = readType(loadLe32(r, 8), &type);
  storeLe16(r, 12, type);
  return rc;
}

uint32_t Operations::onGetObjectText(svdb::Command code, std::span<uint8_t> r) {
  const bool key = code == svdb::kGetDeviceKey;
  const size_t width = key ? svdb::kKeyFieldSize : svdb::kNameFieldSize;
  const uint16_t size = std::min<uint16_t>(loadLe16(r, 12), static_cast<uint16_t>(width));
  std::memset(r.data() + 14, 0, width);
  return withObject(m_store, loadLe32(r, 8), kRead, [&](StMgrHandle h) {
    uint8_t buf[svdb::kNameFieldSize] = {};
    uint32_t rc = StMgrReadAttribute(m_store, h, key ? STMGR_ATTR_DEVICE_KEY : STMGR_ATTR_NAME, 0,
                                     size > 0 ? uint16_t(size - 1) : 0, nullptr, nullptr, buf);
    if (rc == 0)
      std::memcpy(r.data() + 14, buf, size);
    return rc;
  });
}

uint32_t Operations::onGetParent(svdb::Command, std::span<uint8_t> r) {
  uint32_t parent = 0;
  uint32_t rc = parentOf(loadLe32(r, 8), &parent);
  storeLe32(r, 12, parent);
  return rc;
}

uint32_t Operations::onGetPathName(svdb::Command, std::span<uint8_t> r) {
  const uint16_t size = std::min<uint16_t>(loadLe16(r, 12), svdb::kNameFieldSize);
  return withObject(m_store, loadLe32(r, 8), kRead, [&](StMgrHandle h) {
    char buf[svdb::kNameFieldSize] = {};
    uint32_t rc = StMgrGetPathName(m_store, h, size, buf);
    if (rc == 0)
      std::memcpy(r.data() + 14, buf, size);
    return rc;
  });
}

uint32_t Operations::onCheckName(svdb::Command, std::span<uint8_t> r) {
  uint32_t id = 0;
  uint32_t rc = nameCheck(loadLe32(r, 8), fieldText(r, 12, svdb::kNameFieldSize), &id);
  storeLe32(r, 272, id);
  return rc;
}

uint32_t Operations::onGetWellKnownId(svdb::Command, std::span<uint8_t> r) {
  const uint32_t kind = loadLe32(r, 12);
  storeLe32(r, 16, 0);
  if (!((kind >= 256 && kind <= 264) || kind == 272))
    return err::kInvalidParameter;
  if (kind == 256) {
    storeLe32(r, 16, STMGR_ROOT_ID);
    return 0;
  }
  Obj o(m_store, loadLe32(r, 8), kRead);
  if (o.rc != 0)
    return o.rc;
  uint32_t found = 0;
  uint32_t rc = forEachChild(m_store, o.h, [&](uint32_t child, bool* stop) -> uint32_t {
    uint16_t type = 0;
    if (uint32_t t = readType(child, &type); t != 0)
      return t;
    if (type == kind) {
      found = child;
      *stop = true;
    }
    return 0;
  });
  if (rc == err::kNoMatch)
    rc = 0;
  storeLe32(r, 16, rc == 0 ? found : 0);
  return rc;
}

uint32_t Operations::onGetFolderDepth(svdb::Command, std::span<uint8_t> r) {
  uint32_t depth = 0;
  uint32_t rc = folderDepth(loadLe32(r, 8), 0, &depth);
  storeLe32(r, 12, rc == 0 ? depth : 0);
  return rc;
}

uint32_t Operations::onScanDatabase(svdb::Command, std::span<uint8_t> r) {
  uint32_t found = 0;
  uint32_t rc = StMgrScanDatabase(m_store, loadLe32(r, 8), &found);
  storeLe32(r, 12, found);
  return rc;
}

uint32_t Operations::onEnableNotify(svdb::Command, std::span<uint8_t> r) { return StMgrEnableNotify(loadLe32(r, 8)); }

uint32_t Operations::onGetUnreadFaxCount(svdb::Command, std::span<uint8_t> r) {
  uint32_t count = 0;
  uint8_t newest[16];
  uint32_t rc = unreadCount(loadLe32(r, 8), &count, newest);
  if (rc != 0) {
    count = 0;
    std::memset(newest, 0, sizeof newest);
  }
  storeLe32(r, 12, count);
  std::memcpy(r.data() + 16, newest, 16);
  return rc;
}

}  // namespace svdbserver
