// The database operations on the storage manager: the dispatch of a request record by the
// command table, and the steps that several commands share (records, names, copies, walks).
#include "operations.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "object_records.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/process.h"
#include "plat/win32.h"
#include "store_objects.h"
#include "svdb_fields.h"
#include "svstore.h"
#include "svstore_disk.h"
#include "svstore_names.h"

namespace svdbserver {

namespace err = plat::err;
using plat::loadLe32;
using plat::storeLe32;

namespace {

// What a copy or a rename answers when the disk refuses it: a file or folder that is not there,
// a name that is taken on disk (by an entry the database may not know), or else access denied.
uint32_t diskRefusal(uint32_t error) {
  if (error == err::kAlreadyExists)
    return error;
  return error == err::kFileNotFound || error == err::kPathNotFound ? err::kFileNotFound : err::kAccessDenied;
}

}  // namespace

uint32_t Operations::dispatch(std::span<uint8_t> r) {
  if (r.size() < svdb::kHeaderSize)
    return err::kInvalidFunction;
  const svdb::CommandSpec* command = svdb::findCommand(plat::readField(r, svdb::header::kCode));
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
  (void)StMgrCloseObject(m_store, h);  // opened above, so it closes; the writes' status is the answer
  return rc;
}

uint32_t Operations::readType(uint32_t id, uint16_t* type) {
  return withObject(m_store, id, kRead, [&](StMgrHandle h) { return readStoredType(m_store, h, type); });
}

plat::Result<std::string> Operations::readName(uint32_t id) {
  char b[260] = {};
  const uint32_t rc = withObject(m_store, id, kRead, [&](StMgrHandle h) {
    return StMgrReadAttribute(m_store, h, STMGR_ATTR_NAME, 0, sizeof b - 1, nullptr, nullptr, b);
  });
  if (rc != 0)
    return plat::fail(rc);
  return std::string(b);
}

uint32_t Operations::parentOf(uint32_t id, uint32_t* parent) {
  return withObject(m_store, id, kRead, [&](StMgrHandle h) { return StMgrGetParent(m_store, h, parent); });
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
    // Whole names: a rename gives up to 259 characters, and names that differ only past the
    // record's 127 are different names.
    char b[svdb::kNameFieldSize] = {};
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

bool Operations::nameTaken(uint32_t parent, const std::string& name) {
  uint32_t existing = 0;
  return nameCheck(parent, name, &existing) == 0 && existing != 0;
}

uint32_t Operations::nameFreeIn(uint32_t parent, uint32_t id) {
  const auto name = readName(id);
  if (!name)
    return name.error();
  return nameTaken(parent, *name) ? err::kAlreadyExists : 0;
}

uint32_t Operations::writeRecord(void* handle, uint16_t storedType, std::span<const uint8_t> record, bool touch,
                                 const std::string* wholeName) {
  const RecordKind kind = recordKind(storedType);
  if (kind == RecordKind::None)
    return kTypeMismatch;
  if (record.size() < recordSize(kind))
    return err::kInvalidParameter;
  const std::string name = wholeName ? *wholeName : fieldText(record, kNameOffset, kNameWidth);
  if (kind != RecordKind::FaxJob && name.empty())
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
      texts.push_back(f.attribute == STMGR_ATTR_NAME ? name : fieldText(record, f.offset, f.width));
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

uint32_t Operations::createObject(uint16_t type, uint32_t parent, std::span<const uint8_t> source, uint32_t* newId,
                                  const CopiedParts* copied) {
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
    filePath = copied ? copied->file : fieldText(record, kDocumentPathOffset, kDocumentPathWidth);
    if (!copied && fieldText(record, kNameOffset, kNameWidth).empty() && !filePath.empty()) {
      std::string base = filePath.substr(filePath.find_last_of("/\\") + 1);
      putText(record, kNameOffset, kNameWidth, base);
    }
  }
  const std::string name = copied ? copied->name : fieldText(record, kNameOffset, kNameWidth);
  const bool onDisk = objectClass == STMGR_CLASS_FOLDER || objectClass == STMGR_CLASS_DOCUMENT;
  // A folder or document name becomes a directory or file name: one that could reach outside
  // the data folder is refused before anything changes.
  if (onDisk && !name.empty() && !svstore::isStorableName(name))
    return err::kInvalidName;
  if (onDisk && !name.empty() && nameTaken(parent, name))
    return err::kAlreadyExists;
  const bool root = objectClass == STMGR_CLASS_ROOT;
  if (root && parent != 0)
    return err::kInvalidParameter;
  StMgrHandle h = nullptr;
  uint32_t rc = StMgrOpenObject(m_store, &h, root ? STMGR_OPEN_EXISTING : STMGR_OPEN_CREATE, objectClass, 0,
                                kCreate.access, kCreate.deny);
  if (rc != 0)
    return rc;
  rc = writeRecord(h, type, record, true, &name);
  if (rc == 0 && !root)
    rc = StMgrSetParent(m_store, h, parent);
  if (rc == 0 && objectClass == STMGR_CLASS_FOLDER)
    rc = StMgrCreateDirectory(m_store, h);
  bool stored = false;
  if (rc == 0 && objectClass == STMGR_CLASS_DOCUMENT && !filePath.empty())
    stored = (rc = StMgrStoreFile(m_store, h, filePath.c_str())) == 0;
  uint32_t id = 0;
  if (rc == 0)
    rc = StMgrGetId(m_store, h, &id);
  // Undoing a failed create: the step that failed is the answer, whatever the undo reports. A
  // document whose file was not stored leaves the disk alone: what lies at its path is not its.
  if (rc != 0 && !root) {
    if (objectClass == STMGR_CLASS_DOCUMENT && !stored)
      (void)StMgrDeleteObjectDB(m_store, h);
    else
      (void)StMgrDeleteObject(m_store, h);
  }
  (void)StMgrCloseObject(m_store, h);
  if (rc == 0)
    *newId = id;
  return rc;
}

plat::Result<std::string> Operations::copyToTemporary(const std::string& stored) {
  // The machine's temporary folder, so that the copy's own path is never what makes a copy too
  // long: only the path it gets in the store counts.
  const std::filesystem::path folder = SV_TRY(plat::files::tempFolder());
  for (int attempt = 0; attempt < 64; ++attempt) {
    const auto unique = static_cast<uint16_t>(++m_copyCounter % 0xFFFFu + 1);
    const std::filesystem::path temporary = plat::files::tempFileName(folder, "svc", unique);
    const auto copied = plat::files::copy(stored, temporary, plat::files::IfExists::Fail);
    if (copied)
      return temporary.string();
    if (copied.error() != err::kFileExists)
      return plat::fail(diskRefusal(copied.error()));
  }
  return plat::fail(err::kFileExists);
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
  char stored[kDocumentPathWidth] = {};
  if (kind == RecordKind::Document) {
    if (uint32_t rc = StMgrGetPathName(m_store, src.h, sizeof stored, stored); rc != 0)
      return rc;
  }
  src.close();
  // The record carries at most 127 characters of the name; the copy takes the whole of it.
  const auto name = readName(id);
  if (!name)
    return name.error();
  CopiedParts parts{*name, {}};
  std::vector<uint8_t> record(svdb::kMaxObjectRecordSize, 0);
  if (kind != RecordKind::Document) {
    if (uint32_t rc = readRecord(id, record); rc != 0)
      return rc;
    return createObject(type, target, record, newId, &parts);
  }
  // The document's file is copied to a temporary file first, which the create then moves into
  // the store under the new document's name.
  const auto temporary = copyToTemporary(stored);
  if (!temporary)
    return temporary.error();
  parts.file = *temporary;
  uint32_t rc = readRecord(id, record);
  if (rc == 0)
    rc = createObject(type, target, record, newId, &parts);
  // The create's failure is the answer; a copy left behind is only a stray file.
  if (rc != 0)
    (void)svstore::removeEntry(parts.file);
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

uint32_t Operations::renameObject(uint32_t id, const std::string& name) {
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
    if (uint32_t rc = withObject(m_store, parent, kRead,
                                 [&](StMgrHandle h) { return StMgrGetPathName(m_store, h, sizeof dir, dir); });
        rc != 0)
      return rc;
    const auto old = readName(id);
    if (!old)
      return old.error();
    movedFrom = std::string(dir) + "/" + *old;
    movedTo = std::string(dir) + "/" + name;
    if (movedTo.size() >= 260)
      return err::kBufferOverflow;
    if (const auto moved = svstore::moveInStore(m_store, movedFrom, movedTo); !moved)
      return diskRefusal(moved.error());
  }
  Obj o(m_store, id, kWrite);
  uint32_t rc = o.rc;
  if (rc == 0)
    rc = StMgrWriteAttribute(m_store, o.h, STMGR_OP_WRITE, STMGR_TYPE_TEXT, STMGR_ATTR_NAME, 0,
                             static_cast<uint16_t>(name.size() + 1), name.c_str());
  // The write's status is the answer: putting the file back is all a failed rename can still do.
  if (rc != 0 && !movedFrom.empty())
    (void)svstore::moveInStore(m_store, movedTo, movedFrom);
  (void)o.close();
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

}  // namespace svdbserver
