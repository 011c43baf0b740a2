// The server's short-lived opens, walks and field texts on the storage manager.
#include "store_objects.h"

#include <algorithm>
#include <cstring>

#include "plat/bytes.h"
#include "plat/text.h"

namespace svdbserver {

using plat::loadLe16;
using plat::loadLe32;

std::string fieldText(std::span<const uint8_t> r, size_t at, size_t width) {
  const char* p = reinterpret_cast<const char*>(r.data() + at);
  return std::string(p, strnlen(p, width - 1));
}

void putText(std::span<uint8_t> r, size_t at, size_t width, const std::string& text) {
  std::memset(r.data() + at, 0, width);
  std::memcpy(r.data() + at, text.data(), std::min(text.size(), width - 1));
}

bool sameNameIgnoringCase(std::string a, std::string b) {
  if (a.size() != b.size())
    return false;
  plat::CharUpperBuff(a.data(), static_cast<uint32_t>(a.size()));
  plat::CharUpperBuff(b.data(), static_cast<uint32_t>(b.size()));
  return a == b;
}

uint32_t walkEnum(uint32_t store, StMgrHandle h, StMgrEnum e, uint16_t entrySize,
                  const std::function<uint32_t(const uint8_t*, bool*)>& fn) {
  uint8_t entry[12];
  for (;;) {
    uint16_t flags = 0, reserved = 0, count = 0, size = 0;
    uint32_t rc = StMgrReadEnum(store, h, e, entrySize, &flags, &reserved, &count, &size, entry);
    if (rc != 0)
      return rc;
    if (count == 0)
      return 0;
    bool stop = false;
    if ((rc = fn(entry, &stop)) != 0 || stop)
      return rc;
  }
}

uint32_t forEachChild(uint32_t store, StMgrHandle h, const std::function<uint32_t(uint32_t, bool*)>& fn) {
  StMgrEnum e = nullptr;
  uint32_t rc = StMgrBeginEnum(store, h, STMGR_ENUM_SEARCH, 0, STMGR_SEARCH_ATTRIBUTE, STMGR_ATTR_CHILDREN, 0, &e);
  if (rc != 0)
    return rc;
  rc = walkEnum(store, h, e, 12, [&](const uint8_t* entry, bool* stop) { return fn(loadLe32(entry + 8), stop); });
  (void)StMgrEndEnum(store, h, e);  // begun on this handle above, so it is live and ends
  return rc;
}

uint32_t childrenOfClass(uint32_t store, StMgrHandle h, uint8_t objectClass, std::vector<uint32_t>* out) {
  StMgrEnum e = nullptr;
  uint32_t rc = StMgrBeginEnum(store, h, STMGR_ENUM_CHILDREN, objectClass, 0, 0, 0, &e);
  if (rc != 0)
    return rc;
  uint8_t buf[64 * 4];
  for (;;) {
    uint16_t flags = 0, reserved = 0, count = 0, size = 0;
    rc = StMgrReadEnum(store, h, e, sizeof buf, &flags, &reserved, &count, &size, buf);
    if (rc != 0 || count == 0)
      break;
    for (uint16_t i = 0; i < count; ++i)
      out->push_back(loadLe32(buf + 4u * i));
    if (flags & STMGR_ENUM_END)
      break;
  }
  (void)StMgrEndEnum(store, h, e);  // begun on this handle above, so it is live and ends
  return rc;
}

uint32_t readStoredType(uint32_t store, StMgrHandle h, uint16_t* type) {
  uint8_t b[2] = {};
  uint32_t rc = StMgrReadAttribute(store, h, STMGR_ATTR_TYPE, 0, 2, nullptr, nullptr, b);
  *type = loadLe16(b);
  return rc;
}

uint32_t childIdsOf(uint32_t store, uint32_t id, uint8_t objectClass, std::vector<uint32_t>* out) {
  return withObject(store, id, kRead, [&](StMgrHandle h) { return childrenOfClass(store, h, objectClass, out); });
}

}  // namespace svdbserver
