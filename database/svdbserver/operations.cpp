// The database operations on the storage manager, one per command of the request record.
#include "operations.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "object_records.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/process.h"
#include "plat/text.h"
#include "plat/win32.h"
#include "svdb_record.h"
#include "svstore.h"
#include "svstore_names.h"

namespace fs = std::filesystem;

namespace svdbserver {
namespace {

namespace err = plat::err;
using plat::loadLe16;
using plat::loadLe32;
using plat::storeLe16;
using plat::storeLe32;

constexpr uint32_t kTypeMismatch = 1358;  // ERROR_INTERNAL_DB_CORRUPTION, as the callers know it
constexpr int kMaxWalk = 4096;

// Mask pairs of the server's own short-lived opens.
struct Masks {
  uint8_t access, deny;
};
constexpr Masks kRead{1, 12};
constexpr Masks kReadUnread{1, 14};
constexpr Masks kWrite{3, 255};
constexpr Masks kDelete{5, 255};
constexpr Masks kMove{9, 255};
constexpr Masks kCreate{255, 255};

uint8_t classOf(uint32_t id) { return static_cast<uint8_t>(id >> 24); }
bool isFolder(uint32_t id) { return classOf(id) == STMGR_CLASS_FOLDER; }
bool isDocument(uint32_t id) { return classOf(id) == STMGR_CLASS_DOCUMENT; }

StMgrHandle toHandle(uint32_t v) { return reinterpret_cast<StMgrHandle>(static_cast<uintptr_t>(v)); }
uint32_t fromHandle(StMgrHandle h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// An object opened for the length of one operation step.
class Obj {
 public:
  Obj(uint32_t store, uint32_t id, Masks m) : m_store(store) {
    rc = StMgrOpenObject(store, &h, STMGR_OPEN_EXISTING, id == STMGR_ROOT_ID ? STMGR_CLASS_ROOT : classOf(id), id,
                         m.access, m.deny);
  }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  ~Obj() { close(); }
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

// Text of a record field: at most width - 1 characters, up to the first terminator.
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

// Walks a running enumeration one entry at a time; fn returns false to stop.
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

// Calls fn with each child id of an open root or folder (every class), one at a time.
uint32_t forEachChild(uint32_t store, StMgrHandle h, const std::function<uint32_t(uint32_t, bool*)>& fn) {
  StMgrEnum e = nullptr;
  uint32_t rc = StMgrBeginEnum(store, h, STMGR_ENUM_SEARCH, 0, STMGR_SEARCH_ATTRIBUTE, STMGR_ATTR_CHILDREN, 0, &e);
  if (rc != 0)
    return rc;
  rc = walkEnum(store, h, e, 12, [&](const uint8_t* entry, bool* stop) {
    return fn(loadLe32(entry + 8), stop);
  });
  StMgrEndEnum(store, h, e);
  return rc;
}

// The children of one class, for lists and counts.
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
      out->push_back(loadLe32(std::span<const uint8_t>(buf, sizeof buf), 4u * i));
    if (flags & STMGR_ENUM_END)
      break;
  }
  StMgrEndEnum(store, h, e);
  return rc;
}

// The stored type of an open object; 0 when it has none.
uint32_t readStoredType(uint32_t store, StMgrHandle h, uint16_t* type) {
  uint8_t b[2] = {};
  uint32_t rc = StMgrReadAttribute(store, h, STMGR_ATTR_TYPE, 0, 2, nullptr, nullptr, b);
  *type = loadLe16(b);
  return rc;
}

// The children of one class of the object `id`, which is opened for reading to list them.
uint32_t childIdsOf(uint32_t store, uint32_t id, uint8_t objectClass, std::vector<uint32_t>* out) {
  Obj o(store, id, kRead);
  if (o.rc != 0)
    return o.rc;
  return childrenOfClass(store, o.h, objectClass, out);
}

}  // namespace

uint32_t Operations::dispatch(std::span<uint8_t> r) {
  if (r.size() < svdb::kHeaderSize)
    return err::kInvalidFunction;
  const svdb::CommandSpec* command = svdb::findCommand(loadLe32(r, 0));
  if (!command)
    return err::kInvalidFunction;
  // A record shorter than its command's layout is never read past its end.
  if (r.size() < command->request)
    return err::kInvalidParameter;
  svdb::CommandHandlers& handlers = *this;
  const auto perform = [&] { return (handlers.*command->handler)(command->code, r); };
  if (command->access == svdb::Access::Control)
    return perform();
  if (m_store == 0)
    return err::kInvalidAccess;
  if (command->access == svdb::Access::Read)
    return perform();
  // One operation is one commit of the record store: a crash keeps all of it or none, and
  // what has been answered is on disk. When the begin fails the command still runs, each of
  // its writes then committed by itself.
  const uint32_t begun = StMgrBeginOperation(m_store);
  uint32_t rc = perform();
  if (begun == 0) {
    uint32_t committed = StMgrEndOperation(m_store);
    if (rc == 0 && committed != 0)
      rc = committed;
  }
  return rc;
}

uint32_t Operations::firstSetup() {
  if (m_store == 0)
    return err::kInvalidAccess;
  {
    Obj root(m_store, STMGR_ROOT_ID, kRead);
    if (root.rc != 0)
      return root.rc;
    uint8_t b[4];
    if (StMgrReadAttribute(m_store, root.h, STMGR_ATTR_NEXT_SERIAL, 0, 4, nullptr, nullptr, b) == 0)
      return 0;
  }
  StMgrHandle h = nullptr;
  uint32_t rc = StMgrOpenObject(m_store, &h, STMGR_OPEN_CREATE, STMGR_CLASS_ROOT, 0, 255, 255);
  if (rc != 0)
    return rc;
  uint8_t mark[4], serial[4];
  storeLe32(mark, 0, 0x40000);
  storeLe32(serial, 0, 256);
  rc = StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_DWORD, STMGR_ATTR_SETUP_MARK, 0, 4, mark);
  if (rc == 0)
    rc = StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_DWORD, STMGR_ATTR_NEXT_SERIAL, 0, 4, serial);
  StMgrCloseObject(m_store, h);
  return rc;
}

uint32_t Operations::readType(uint32_t id, uint16_t* type) {
  Obj o(m_store, id, kRead);
  if (o.rc != 0)
    return o.rc;
  return readStoredType(m_store, o.h, type);
}

uint32_t Operations::readName(uint32_t id, std::string* name) {
  Obj o(m_store, id, kRead);
  if (o.rc != 0)
    return o.rc;
  char b[260] = {};
  uint32_t rc = StMgrReadAttribute(m_store, o.h, STMGR_ATTR_NAME, 0, sizeof b - 1, nullptr, nullptr, b);
  *name = b;
  return rc;
}

uint32_t Operations::parentOf(uint32_t id, uint32_t* parent) {
  Obj o(m_store, id, kRead);
  if (o.rc != 0)
    return o.rc;
  return StMgrGetParent(m_store, o.h, parent);
}

uint32_t Operations::nameCheck(uint32_t parent, const std::string& name, uint32_t* id) {
  *id = 0;
  Obj p(m_store, parent, kRead);
  if (p.rc != 0)
    return err::kInvalidParameter;
  uint32_t rc = forEachChild(m_store, p.h, [&](uint32_t child, bool* stop) -> uint32_t {
    Obj c(m_store, child, kRead);
    if (c.rc != 0)
      return c.rc;
    char b[128] = {};
    if (uint32_t r = StMgrReadAttribute(m_store, c.h, STMGR_ATTR_NAME, 0, sizeof b - 1, nullptr, nullptr, b); r != 0)
      return r;
    if (sameNameIgnoringCase(b, name)) {
      *id = child;
      *stop = true;
    }
    return 0;
  });
  return rc == err::kNoMatch ? 0 : rc;
}

uint32_t Operations::writeRecord(void* handle, uint16_t storedType, std::span<const uint8_t> record, bool touch) {
  const RecordKind kind = recordKind(storedType);
  if (kind == RecordKind::None)
    return kTypeMismatch;
  if (record.size() < recordSize(kind))
    return err::kInvalidParameter;
  if (kind != RecordKind::FaxJob && fieldText(record, kNameOffset, kNameWidth).empty())
    return err::kInvalidParameter;
  const auto fields = recordFields(kind);
  std::vector<StMgrWriteEntry> list;
  std::vector<std::string> texts;
  texts.reserve(fields.size());
  uint8_t now[16];
  encodeTime(nowLocal(), now);
  for (const RecordField& f : fields) {
    StMgrWriteEntry e{STMGR_OP_WRITE, f.type, f.width, f.attribute, 0, record.data() + f.offset};
    if (f.type == STMGR_TYPE_TEXT) {
      texts.push_back(fieldText(record, f.offset, f.width));
      e.value = texts.back().c_str();
      e.length = static_cast<uint16_t>(texts.back().size() + 1);
    } else if (f.attribute == STMGR_ATTR_TIME) {
      if (touch)
        e.value = now;
      else
        e.operation = STMGR_OP_SKIP;
    }
    list.push_back(e);
  }
  list.push_back(StMgrWriteEntry{0, 0, 0, 0, 0, nullptr});
  return StMgrWriteMultAttr(m_store, static_cast<StMgrHandle>(handle), list.data());
}

uint32_t Operations::readRecord(uint32_t id, std::span<uint8_t> out) {
  Obj o(m_store, id, kRead);
  if (o.rc != 0)
    return o.rc;
  uint16_t type = 0;
  uint32_t rc = readStoredType(m_store, o.h, &type);
  if (rc != 0)
    return rc;
  const RecordKind kind = recordKind(type);
  if (kind == RecordKind::None)
    return kTypeMismatch;
  std::fill(out.begin(), out.end(), 0);
  for (const RecordField& f : recordFields(kind)) {
    const uint16_t size = f.type == STMGR_TYPE_TEXT ? uint16_t(f.width - 1) : f.width;
    if ((rc = StMgrReadAttribute(m_store, o.h, f.attribute, 0, size, nullptr, nullptr, out.data() + f.offset)) != 0)
      break;
  }
  uint32_t closed = o.close();
  return rc != 0 ? rc : closed;
}

uint32_t Operations::createObject(uint16_t type, uint32_t parent, std::span<const uint8_t> source, uint32_t* newId) {
  *newId = 0;
  uint8_t objectClass = 0;
  if (type == svdb::kTypeRoot)
    objectClass = STMGR_CLASS_ROOT;
  else if (type & svdb::kTypeFolderBit)
    objectClass = STMGR_CLASS_FOLDER;
  else if (type == svdb::kTypeDocument)
    objectClass = STMGR_CLASS_DOCUMENT;
  else if (type == svdb::kTypeFaxJob)
    objectClass = STMGR_CLASS_FAXJOB;
  else if (type == svdb::kTypeFaxLog)
    objectClass = STMGR_CLASS_FAXLOG;
  else
    return err::kInvalidParameter;
  const RecordKind kind = recordKind(type);
  std::vector<uint8_t> record(source.begin(), source.begin() + std::min(source.size(), recordSize(kind)));
  record.resize(recordSize(kind), 0);
  std::string filePath;
  if (kind == RecordKind::Document) {
    filePath = fieldText(record, kDocumentPathOffset, kDocumentPathWidth);
    if (fieldText(record, kNameOffset, kNameWidth).empty() && !filePath.empty()) {
      std::string base = filePath.substr(filePath.find_last_of("/\\") + 1);
      putText(record, kNameOffset, kNameWidth, base);
    }
  }
  const std::string name = fieldText(record, kNameOffset, kNameWidth);
  const bool onDisk = objectClass == STMGR_CLASS_FOLDER || objectClass == STMGR_CLASS_DOCUMENT;
  // A folder or document name becomes a directory or file name: one that could reach outside
  // the data folder is refused before anything changes.
  if (onDisk && !name.empty() && !svstore::isStorableName(name))
    return err::kInvalidName;
  if (onDisk && !name.empty()) {
    uint32_t existing = 0;
    if (nameCheck(parent, name, &existing) == 0 && existing != 0)
      return err::kAlreadyExists;
  }
  const bool root = objectClass == STMGR_CLASS_ROOT;
  if (root && parent != 0)
    return err::kInvalidParameter;
  StMgrHandle h = nullptr;
  uint32_t rc = StMgrOpenObject(m_store, &h, root ? STMGR_OPEN_EXISTING : STMGR_OPEN_CREATE, objectClass, 0,
                                kCreate.access, kCreate.deny);
  if (rc != 0)
    return rc;
  rc = writeRecord(h, type, record, true);
  if (rc == 0 && !root)
    rc = StMgrSetParent(m_store, h, parent);
  if (rc == 0 && objectClass == STMGR_CLASS_FOLDER)
    rc = StMgrCreateDirectory(m_store, h);
  if (rc == 0 && objectClass == STMGR_CLASS_DOCUMENT && !filePath.empty())
    rc = StMgrStoreFile(m_store, h, filePath.c_str());
  uint32_t id = 0;
  if (rc == 0)
    rc = StMgrGetId(m_store, h, &id);
  if (rc != 0 && !root)
    StMgrDeleteObject(m_store, h);
  StMgrCloseObject(m_store, h);
  if (rc == 0)
    *newId = id;
  return rc;
}

uint32_t Operations::copyOne(uint32_t id, uint32_t target, uint32_t* newId) {
  *newId = 0;
  Obj src(m_store, id, kRead);
  if (src.rc != 0)
    return src.rc;
  uint16_t type = 0;
  if (uint32_t rc = readStoredType(m_store, src.h, &type); rc != 0)
    return rc;
  const RecordKind kind = recordKind(type);
  if (kind == RecordKind::None)
    return err::kOutOfMemory;
  std::vector<uint8_t> record(svdb::kMaxObjectRecordSize, 0);
  if (kind != RecordKind::Document) {
    src.close();
    if (uint32_t rc = readRecord(id, record); rc != 0)
      return rc;
    return createObject(type, target, record, newId);
  }
  char stored[260] = {};
  if (uint32_t rc = StMgrGetPathName(m_store, src.h, sizeof stored, stored); rc != 0)
    return rc;
  src.close();
  // The copy goes beside the original first, on the same volume, and is then moved into the
  // store under the new document's name.
  std::string temporary = std::string(stored) + ".~copy" + std::to_string(plat::GetCurrentProcessId()) + "-" +
                          std::to_string(++m_copyCounter);
  std::error_code ec;
  fs::copy_file(stored, temporary, fs::copy_options::none, ec);
  if (ec)
    return ec.value() == ENOENT ? err::kFileNotFound : err::kAccessDenied;
  uint32_t rc = readRecord(id, record);
  if (rc == 0 && temporary.size() >= kDocumentPathWidth)
    rc = err::kBufferOverflow;
  if (rc == 0) {
    putText(record, kDocumentPathOffset, kDocumentPathWidth, temporary);
    rc = createObject(type, target, record, newId);
  }
  if (rc != 0)
    fs::remove(temporary, ec);
  return rc;
}

uint32_t Operations::copyChildren(uint32_t from, uint32_t to, int depth) {
  if (depth > kMaxWalk)
    return 4313;
  Obj src(m_store, from, kRead);
  if (src.rc != 0)
    return src.rc;
  uint32_t rc = forEachChild(m_store, src.h, [&](uint32_t child, bool*) -> uint32_t {
    uint32_t copy = 0;
    if (uint32_t r = copyOne(child, to, &copy); r != 0)
      return r;
    return isFolder(child) ? copyChildren(child, copy, depth + 1) : 0;
  });
  return rc == err::kNoMatch ? 0 : rc;
}

uint32_t Operations::rename(uint32_t id, const std::string& name) {
  uint16_t type = 0;
  if (uint32_t rc = readType(id, &type); rc != 0)
    return rc;
  std::string movedFrom, movedTo;
  if (isFolder(id) || isDocument(id)) {
    if (!svstore::isStorableName(name))
      return err::kInvalidName;
    uint32_t parent = 0;
    if (uint32_t rc = parentOf(id, &parent); rc != 0)
      return rc;
    uint32_t existing = 0;
    if (uint32_t rc = nameCheck(parent, name, &existing); rc != 0)
      return rc;
    if (existing != 0)
      return err::kAlreadyExists;
    char dir[260] = {};
    {
      Obj p(m_store, parent, kRead);
      if (p.rc != 0)
        return p.rc;
      if (uint32_t rc = StMgrGetPathName(m_store, p.h, sizeof dir, dir); rc != 0)
        return rc;
    }
    std::string old;
    if (uint32_t rc = readName(id, &old); rc != 0)
      return rc;
    movedFrom = std::string(dir) + "/" + old;
    movedTo = std::string(dir) + "/" + name;
    if (movedTo.size() >= 260)
      return err::kBufferOverflow;
    std::error_code ec;
    fs::rename(movedFrom, movedTo, ec);
    if (ec)
      return ec.value() == ENOENT ? err::kFileNotFound : err::kAccessDenied;
  }
  Obj o(m_store, id, kWrite);
  uint32_t rc = o.rc;
  if (rc == 0)
    rc = StMgrWriteAttribute(m_store, o.h, STMGR_OP_WRITE, STMGR_TYPE_TEXT, STMGR_ATTR_NAME, 0,
                             static_cast<uint16_t>(name.size() + 1), name.c_str());
  if (rc != 0 && !movedFrom.empty()) {
    std::error_code ec;
    fs::rename(movedTo, movedFrom, ec);
  }
  o.close();
  return rc;
}

uint32_t Operations::folderDepth(uint32_t id, uint32_t level, uint32_t* deepest) {
  if (level > kMaxWalk)
    return 4313;
  std::vector<uint32_t> folders;
  if (uint32_t rc = childIdsOf(m_store, id, STMGR_CLASS_FOLDER, &folders); rc != 0)
    return rc;
  if (folders.empty())
    *deepest = std::max(*deepest, level);
  for (uint32_t f : folders)
    if (uint32_t rc = folderDepth(f, level + 1, deepest); rc != 0)
      return rc;
  return 0;
}

uint32_t Operations::unreadCount(uint32_t folder, uint32_t* count, uint8_t newest[16]) {
  *count = 0;
  std::memset(newest, 0, 16);
  std::vector<uint32_t> documents;
  if (uint32_t rc = childIdsOf(m_store, folder, STMGR_CLASS_DOCUMENT, &documents); rc != 0)
    return rc;
  uint32_t n = 0;
  SvTime16 best{};
  for (uint32_t d : documents) {
    Obj o(m_store, d, kReadUnread);
    if (o.rc != 0)
      return o.rc;
    uint8_t flag[4] = {};
    if (uint32_t rc = StMgrReadAttribute(m_store, o.h, 1404, 0, 4, nullptr, nullptr, flag); rc != 0)
      return rc;
    if (loadLe32(flag) & 1)
      continue;
    uint8_t stamp[16] = {};
    if (uint32_t rc = StMgrReadAttribute(m_store, o.h, STMGR_ATTR_TIME, 0, 16, nullptr, nullptr, stamp); rc != 0)
      return rc;
    ++n;
    // Times are ordered by their fields; the bytes of a little-endian year do not sort.
    const SvTime16 t = decodeTime(stamp);
    if (n == 1 || compareTimes(t, best) > 0) {
      best = t;
      std::memcpy(newest, stamp, 16);
    }
  }
  *count = n;
  return 0;
}

Operations::List* Operations::findList(uint32_t value, bool children) {
  auto it = m_lists.find(value);
  return it == m_lists.end() || it->second.children != children ? nullptr : &it->second;
}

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
      StMgrEndEnum(m_store, o.h, e);
    }
  }
  if (rc != 0)
    return rc;
  const size_t count = children ? list.values.size() : list.values.size() / 3;
  if (count > 0xFFFF)
    return err::kOutOfMemory;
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
    case svdb::kReadAttrStruct: {
      const uint16_t size = std::min<uint16_t>(loadLe16(r, 20), svdb::kTextFieldSize);
      uint8_t buf[svdb::kTextFieldSize] = {};
      uint32_t rc = StMgrReadAttribute(m_store, h, attribute, index, size, &type, &length, buf);
      if (rc != 0)
        return rc;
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
    case svdb::kReadAttrData: {
      const uint16_t size = std::min<uint16_t>(loadLe16(r, 20), svdb::kDataFieldSize);
      uint8_t buf[svdb::kDataFieldSize] = {};
      uint32_t rc = StMgrReadAttribute(m_store, h, attribute, index, size, &type, &length, buf);
      if (rc != 0)
        return rc;
      r[22] = type;
      storeLe16(r, 23, length);
      std::memcpy(r.data() + 25, buf, std::min<size_t>(size, length));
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
      return StMgrWriteAttribute(m_store, h, STMGR_OP_WRITE, STMGR_TYPE_STRUCT, attribute, index, size,
                                 r.data() + 22);
    }
    default:
      // Unreachable: only the rows of the typed writes name this handler.
      return err::kInvalidFunction;
  }
}

// ---- the handlers of the command table ----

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
  uint32_t rc = StMgrOpenObject(m_store, &h, STMGR_OPEN_EXISTING, id == STMGR_ROOT_ID ? STMGR_CLASS_ROOT : classOf(id),
                                id, r[16], r[17]);
  storeLe32(r, 12, fromHandle(h));
  return rc;
}

uint32_t Operations::onCloseObject(svdb::Command, std::span<uint8_t> r) {
  const uint32_t v = loadLe32(r, 8);
  return v == 0 ? err::kInvalidParameter : StMgrCloseObject(m_store, toHandle(v));
}

uint32_t Operations::onDeleteObject(svdb::Command code, std::span<uint8_t> r) {
  Obj o(m_store, loadLe32(r, 8), kDelete);
  if (o.rc != 0)
    return o.rc;
  return code == svdb::kDeleteObject ? StMgrDeleteObject(m_store, o.h) : StMgrDeleteObjectDB(m_store, o.h);
}

uint32_t Operations::onMoveObject(svdb::Command, std::span<uint8_t> r) {
  const uint32_t id = loadLe32(r, 8), parent = loadLe32(r, 12);
  std::string name;
  if (uint32_t rc = readName(id, &name); rc != 0)
    return rc;
  uint32_t existing = 0;
  if (nameCheck(parent, name, &existing) == 0 && existing != 0)
    return err::kAlreadyExists;
  Obj o(m_store, id, kMove);
  if (o.rc != 0)
    return o.rc;
  return StMgrMoveObject(m_store, o.h, parent);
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
  std::string name;
  if (uint32_t rc = readName(id, &name); rc != 0)
    return rc;
  uint32_t existing = 0;
  if (nameCheck(target, name, &existing) == 0 && existing != 0)
    return err::kAlreadyExists;
  uint32_t copy = 0;
  uint32_t rc = copyOne(id, target, &copy);
  storeLe32(r, 16, copy);
  if (rc == 0 && loadLe32(r, 20) != 0)
    rc = copyChildren(id, copy, 0);
  return rc;
}

uint32_t Operations::onRenameObject(svdb::Command, std::span<uint8_t> r) {
  return rename(loadLe32(r, 8), fieldText(r, 12, svdb::kNameFieldSize));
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
  Obj o(m_store, loadLe32(r, 8), kRead);
  if (o.rc != 0)
    return o.rc;
  uint8_t buf[svdb::kNameFieldSize] = {};
  uint32_t rc = StMgrReadAttribute(m_store, o.h, key ? STMGR_ATTR_DEVICE_KEY : STMGR_ATTR_NAME, 0,
                                   size > 0 ? uint16_t(size - 1) : 0, nullptr, nullptr, buf);
  if (rc == 0)
    std::memcpy(r.data() + 14, buf, size);
  return rc;
}

uint32_t Operations::onGetParent(svdb::Command, std::span<uint8_t> r) {
  uint32_t parent = 0;
  uint32_t rc = parentOf(loadLe32(r, 8), &parent);
  storeLe32(r, 12, parent);
  return rc;
}

uint32_t Operations::onGetPathName(svdb::Command, std::span<uint8_t> r) {
  const uint16_t size = std::min<uint16_t>(loadLe16(r, 12), svdb::kNameFieldSize);
  Obj o(m_store, loadLe32(r, 8), kRead);
  if (o.rc != 0)
    return o.rc;
  char buf[svdb::kNameFieldSize] = {};
  uint32_t rc = StMgrGetPathName(m_store, o.h, size, buf);
  if (rc == 0)
    std::memcpy(r.data() + 14, buf, size);
  return rc;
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
