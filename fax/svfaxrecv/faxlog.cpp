// The fax-log upload: the device's fax log copied into the database's fax-log folder, one entry
// per record not stored yet, and the entries marked for deletion removed once the device no
// longer reports them.
#include <cstdio>
#include <cstring>
#include <vector>

#include "fax_binder.h"
#include "fax_records.h"
#include "plat/bytes.h"
#include "recv_internal.h"

namespace faxrecv {
namespace {

constexpr uint16_t kMaxRecords = 30;
constexpr uint16_t kFirstReception = 5001;

// The 195-byte fax-log record of the device:
//   0 u16 activity id (1 to 5000 transmissions, 5001 and above receptions), 2 char[121] remote
//   number, 123 char[49] remote id, 172 SvTime16, 188 u32 usage time, 192 u8 result, 193 u16 pages.
struct DeviceLogRecord {
  uint16_t logNumber = 0;
  std::string remoteNumber, remoteId;
  std::vector<uint8_t> time;  // 16 bytes, compared as they are
  uint32_t usage = 0;
  uint8_t result = 0;
  uint16_t pages = 0;
};

DeviceLogRecord decode(std::span<const uint8_t> b) {
  DeviceLogRecord r;
  r.logNumber = plat::loadLe16(b, 0);
  r.remoteNumber = fieldText(b, 2, 121);
  r.remoteId = fieldText(b, 123, 49);
  r.time.assign(b.begin() + 172, b.begin() + 188);
  r.usage = plat::loadLe32(b, 188);
  r.result = b[192];
  r.pages = plat::loadLe16(b, 193);
  return r;
}

// What is compared of a stored entry.
struct Summary {
  uint32_t id = 0;
  uint32_t logNumber = 0;
  uint16_t flags = 0;
  std::string remoteNumber, deviceKey;
  std::vector<uint8_t> time;
};

bool same(const Summary& s, const DeviceLogRecord& r) {
  return s.logNumber == r.logNumber && s.remoteNumber.substr(0, 121) == r.remoteNumber.substr(0, 121) &&
         s.time == r.time;
}

using faxbind::OpenObject;

std::vector<uint32_t> members(svfax::ChildKind kind, uint32_t folder) {
  std::vector<uint32_t> ids;
  uint32_t list = 0;
  uint16_t count = 0;
  if (SvDb_EstablishEnum(static_cast<uint8_t>(kind), folder, 0, &list, &count) != 0)
    return ids;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (SvDb_GetEnumMember(list, i, &id) == 0 && id)
      ids.push_back(id);
  }
  (void)SvDb_ReleaseEnum(list);  // the ids are read
  return ids;
}

std::vector<Summary> storedEntries(uint32_t folder) {
  std::vector<Summary> out;
  for (uint32_t id : members(svfax::ChildKind::FaxLogEntries, folder)) {
    OpenObject o(id, 1, 14);
    if (!o)
      continue;
    Summary s;
    s.id = id;
    (void)SvDb_ReadAttrDword(o.handle(), svfax::SVAID_LOG_NUMBER, 0, &s.logNumber);  // unread: 0, never matches
    (void)SvDb_ReadAttrWord(o.handle(), svfax::SVAID_LOG_FLAGS, 0, &s.flags);
    char number[121] = {}, key[9] = {};
    (void)SvDb_ReadAttrString(o.handle(), svfax::SVAID_FAX_NUMBER, 0, 120, number);
    (void)SvDb_ReadAttrString(o.handle(), svfax::SVAID_JOB_DEVICE_KEY, 0, 8, key);
    s.remoteNumber = number;
    s.deviceKey = key;
    s.time.assign(16, 0);
    (void)SvDb_ReadAttrStruct(o.handle(), svfax::SVAID_FAX_TIME, 0, 16, s.time.data());
    out.push_back(std::move(s));
  }
  return out;
}

// The file size of the document that came from (or went out as) this log number; 0 when none.
uint32_t documentSize(const Folders& f, uint16_t logNumber) {
  const uint32_t folder = logNumber < kFirstReception ? f.outbox : f.received;
  for (uint32_t id : members(svfax::ChildKind::Documents, folder)) {
    OpenObject o(id, 1, 14);
    uint32_t from = 0, size = 0;
    if (o && SvDb_ReadAttrDword(o.handle(), svfax::SVAID_DOC_LOG_NUMBER, 0, &from) == 0 && from == logNumber &&
        SvDb_ReadAttrDword(o.handle(), svfax::SVAID_FILE_SIZE, 0, &size) == 0 && size != 0)
      return size;
  }
  return 0;
}

uint32_t createEntry(const std::string& deviceKey, const DeviceLogRecord& r) {
  auto f = folders();
  if (!f)
    return f.error();
  OpenObject folder(f->faxLog, 1, 14);
  if (!folder)
    return kErrorNoRoot;
  svfax::FaxLogRecord e;
  e.deviceKey = deviceKey;
  char name[128];
  if (!r.remoteId.empty())
    std::snprintf(name, sizeof name, "%s(%04u)", r.remoteId.c_str(), unsigned{r.logNumber});
  else
    std::snprintf(name, sizeof name, "(%04u)", unsigned{r.logNumber});
  e.name = name;
  e.logType = r.logNumber >= kFirstReception ? svfax::kLogTypeReception : svfax::kLogTypeTransmission;
  e.sendStatus = r.result == 0 ? 1 : 2;
  e.faxTime = svfax::decodeTime(r.time);
  e.usageTime = r.usage;
  e.pages = r.pages;
  e.fileSize = documentSize(*f, r.logNumber);
  e.faxNumber = r.remoteNumber.substr(0, 127);
  e.logNumber = r.logNumber;
  const std::vector<uint8_t> bytes = svfax::encodeRecord(e);
  uint32_t id = 0;
  return SvDb_CreateObject(svfax::kTypeFaxLog, f->faxLog, &id, bytes.data());
}

}  // namespace

uint32_t FaxLogNotify(const std::string& deviceKey) {
  const std::string model = modelName(deviceKey);
  std::vector<uint8_t> raw(size_t{kMaxRecords} * SVSIF_FAXLOG_ENTRY_SIZE);
  plat::Handle mutex;
  if (const uint32_t rc = SvFaxProcess_Open(&mutex); rc != 0)
    return rc;
  uint32_t rc = Svsif_Initialize(mutex);
  uint16_t count = kMaxRecords;
  if (rc == 0) {
    SVSIF_HANDLE h = nullptr;
    rc = Svsif_OpenDevice(SVSIF_CLIENT_FAX_LOG, model.c_str(), &h, mutex);
    if (rc == 0) {
      rc = Svsif_GetFaxLogInfo(h, &count, raw.data(), mutex);
      (void)Svsif_CloseDevice(h, mutex);  // the records are read
    }
    (void)Svsif_Shutdown(mutex);
  }
  (void)SvFaxProcess_Close(mutex);
  if (rc != 0 || count == 0)
    return rc;
  std::vector<DeviceLogRecord> records;
  for (uint16_t i = 0; i < std::min(count, kMaxRecords); ++i)
    records.push_back(decode(std::span(raw).subspan(size_t{i} * SVSIF_FAXLOG_ENTRY_SIZE, SVSIF_FAXLOG_ENTRY_SIZE)));

  auto f = folders();
  if (!f)
    return f.error();
  const std::vector<Summary> stored = storedEntries(f->faxLog);
  for (const DeviceLogRecord& r : records) {
    bool known = false;
    for (const Summary& s : stored)
      known = known || same(s, r);
    if (!known && (rc = createEntry(deviceKey, r)) != 0)
      break;  // the deletions below still run
  }
  for (const Summary& s : stored) {
    if (s.deviceKey != deviceKey || !(s.flags & svfax::kLogFlagMarkedForDeletion))
      continue;
    bool reported = false;
    for (const DeviceLogRecord& r : records)
      reported = reported || same(s, r);
    if (!reported)
      (void)SvDb_DeleteObject(s.id);  // tried again at the next upload
  }
  return rc;
}

}  // namespace faxrecv
