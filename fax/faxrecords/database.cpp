// The fax objects through svdbapi.
#include <string>

#include "fax_database.h"
#include "plat/registry.h"
#include "plat/scope_exit.h"
#include "svdbapi.h"

namespace svfax {

namespace {

// Moves fax records between their typed form and the database, which takes and gives them as plain
// bytes under a numeric id. A caller gets the root from databaseRoot(), a folder from faxFolder(),
// and then creates objects in it or lists its children; the ids returned serve the read and
// rewrite calls. Nothing is kept between calls, so each root lookup reads the registry again.
constexpr char kDatabaseKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana";

// The object's type comes from the record's own type field, not from R. No length is passed along
// with the bytes, so encodeRecord must produce the full fixed width.
template <class R>
plat::Result<uint32_t> create(uint32_t folder, const R& record) {
  const std::vector<uint8_t> bytes = encodeRecord(record);
  uint32_t id = 0;
  SV_TRY(plat::fromStatus(SVDBCreateObject(record.type, folder, &id, bytes.data())));
  return id;
}

// The buffer returned is 1228 bytes whatever the object is; the decoders accept the surplus and
// tell the types apart by the type field. A larger record type would need a larger buffer here.
plat::Result<std::vector<uint8_t>> readRecord(uint32_t id) {
  // The database sizes what it writes by the object's type; the largest record fits them all.
  std::vector<uint8_t> bytes(kFaxDocumentRecordSize, 0);
  SV_TRY(plat::fromStatus(SVDBReadAttribute(id, bytes.data())));
  return bytes;
}

// Fields left at their defaults are written as well, so to change one field, read the record,
// alter it and pass it back whole.
template <class R>
plat::Result<void> rewrite(uint32_t id, const R& record) {
  const std::vector<uint8_t> bytes = encodeRecord(record);
  return plat::fromStatus(SVDBWriteAttribute(id, bytes.data(), 0));
}

}  // namespace

plat::Result<uint32_t> databaseRoot() {
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kDatabaseKey) != 0)
    return plat::fail(kErrorNoFolder);
  const std::optional<std::string> name = key.readString("FolderName");
  if (!name || name->empty())
    return plat::fail(kErrorNoFolder);
  uint32_t root = 0;
  SV_TRY(plat::fromStatus(SVDBCheckNameExistance(kDatabaseTop, name->c_str(), &root)));
  // A successful lookup can still leave the id 0, which counts as a missing object.
  if (root == 0)
    return plat::fail(kErrorNoFolder);
  return root;
}

plat::Result<uint32_t> faxFolder(uint32_t root, FaxFolder kind) {
  uint32_t folder = 0;
  SV_TRY(plat::fromStatus(SVDBGetWellKnownId(root, static_cast<uint32_t>(kind), &folder)));
  if (folder == 0)
    return plat::fail(kErrorNoFolder);
  return folder;
}

plat::Result<uint32_t> createObject(uint32_t folder, const FaxJobRecord& record) { return create(folder, record); }
plat::Result<uint32_t> createObject(uint32_t folder, const FaxDocumentRecord& record) { return create(folder, record); }
plat::Result<uint32_t> createObject(uint32_t folder, const FaxLogRecord& record) { return create(folder, record); }

// An id of another type fails in the decoder, not in the database read: a document carries 513
// where a job needs 514.
plat::Result<FaxJobRecord> readJob(uint32_t id) { return decodeJobRecord(SV_TRY(readRecord(id))); }
plat::Result<FaxDocumentRecord> readDocument(uint32_t id) { return decodeDocumentRecord(SV_TRY(readRecord(id))); }
plat::Result<FaxLogRecord> readLogEntry(uint32_t id) { return decodeLogRecord(SV_TRY(readRecord(id))); }

plat::Result<void> rewriteObject(uint32_t id, const FaxJobRecord& record) { return rewrite(id, record); }
plat::Result<void> rewriteObject(uint32_t id, const FaxDocumentRecord& record) { return rewrite(id, record); }
plat::Result<void> rewriteObject(uint32_t id, const FaxLogRecord& record) { return rewrite(id, record); }

plat::Result<std::vector<uint32_t>> listChildren(uint32_t folder, ChildKind kind) {
  uint32_t list = 0;
  uint16_t count = 0;
  SV_TRY(plat::fromStatus(SVDBEstablishEnum(static_cast<uint8_t>(kind), folder, 0, &list, &count)));
  // Registered only once the enumeration exists, so it is released on success and also when
  // fetching a member fails, which drops the ids gathered so far.
  const auto release = plat::onScopeExit([&] { (void)SVDBReleaseEnum(list); });  // nothing to do when it fails
  std::vector<uint32_t> ids;
  ids.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    SV_TRY(plat::fromStatus(SVDBGetEnumMember(list, i, &id)));
    ids.push_back(id);
  }
  return ids;
}

}  // namespace svfax
