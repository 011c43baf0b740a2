// The scheduler's reach into the database (through the binder's svdbapi wrappers), the
// registry and calendar times.
#include <cstring>

#include "fax_binder.h"
#include "plat/registry.h"
#include "scheduler.h"

namespace sched {

namespace {

using faxbind::OpenObject;

}  // namespace

PageJobLibrary::PageJobLibrary() : m_mine(faxbind::detail::imgEntry(faxbind::ImgEntry::CreateIMJob) == nullptr) {
  if (m_mine)
    (void)SvImg_Load();  // unbound, every page-job step answers 1114
}

PageJobLibrary::~PageJobLibrary() {
  if (m_mine)
    SvImg_Unload();
}

uint32_t rootId(const Object& o) {
  uint32_t id = 0;
  if (o.databaseName.empty() || SvDb_CheckNameExistance(svfax::kDatabaseTop, o.databaseName.c_str(), &id) != 0)
    return 0;
  return id;
}

uint32_t folderId(const Object& o, svfax::FaxFolder kind) {
  const uint32_t root = rootId(o);
  uint32_t id = 0;
  if (!root || SvDb_GetWellKnownId(root, static_cast<uint32_t>(kind), &id) != 0)
    return 0;
  return id;
}

uint32_t readDword(uint32_t id, uint32_t attribute, uint32_t fallback) {
  OpenObject obj(id, 1);
  uint32_t v = fallback;
  if (!obj || SvDb_ReadAttrDword(obj.handle(), attribute, 0, &v) != 0)
    return fallback;
  return v;
}

void writeDword(uint32_t id, uint32_t attribute, uint32_t value) {
  OpenObject obj(id, 3);
  if (obj)
    (void)SvDb_WriteAttrDword(obj.handle(), attribute, 0, value);  // the next evaluation reads what stuck
}

void writeTime(uint32_t id, uint32_t attribute, const svfax::SvTime16& time) {
  OpenObject obj(id, 3);
  const std::vector<uint8_t> bytes = svfax::encodeTime(time);
  if (obj)
    (void)SvDb_WriteAttrStruct(obj.handle(), attribute, 0, static_cast<uint16_t>(bytes.size()), bytes.data());
}

std::optional<svfax::FaxJobRecord> readJobRecord(uint32_t id) {
  std::vector<uint8_t> bytes(svfax::kFaxJobRecordSize);
  if (SvDb_ReadAttribute(id, bytes.data()) != 0)
    return std::nullopt;
  auto r = svfax::decodeJobRecord(bytes);
  return r ? std::optional(*r) : std::nullopt;
}

std::optional<svfax::FaxDocumentRecord> readDocumentRecord(uint32_t id) {
  std::vector<uint8_t> bytes(svfax::kFaxDocumentRecordSize);
  if (!id || SvDb_ReadAttribute(id, bytes.data()) != 0)
    return std::nullopt;
  auto r = svfax::decodeDocumentRecord(bytes);
  return r ? std::optional(*r) : std::nullopt;
}

std::string pathName(uint32_t id) {
  char path[260] = {};
  if (!id || SvDb_GetPathName(id, sizeof path, path) != 0)
    return {};
  path[sizeof path - 1] = 0;
  return path;
}

uint32_t registryDword(const std::string& key, const char* name, uint32_t fallback) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, key) != 0)
    return fallback;
  return k.readDword(name).value_or(fallback);
}

std::string registryString(const std::string& key, const char* name) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, key) != 0)
    return {};
  return k.readString(name).value_or("");
}

}  // namespace sched
