// The fax objects of the document database: the three object types with their typed records,
// the folders they live in, the attribute ids, the job states with their modifier bits, the
// required actions and the 16-byte time record SvTime16. Records are little-endian and written
// and read field by field; a text is zero-terminated within its width (a longer one is cut).
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/clock.h"
#include "plat/result.h"

namespace svfax {

// ---- Object types, folders, enumeration kinds ----

inline constexpr uint16_t kTypeDocument = 513;
inline constexpr uint16_t kTypeFaxJob = 514;
inline constexpr uint16_t kTypeFaxLog = 515;

// Well-known folders of the database root (SVDBGetWellKnownId).
enum class FaxFolder : uint32_t { ReceivedFaxes = 258, Outbox = 259, SentFaxes = 260, Scans = 261, FaxLog = 262 };

// The kinds of child SVDBEstablishEnum lists.
enum class ChildKind : uint8_t { Documents = 8, FaxJobs = 17, FaxLogEntries = 18 };

// The fax code's answer for a missing database root or folder.
inline constexpr uint32_t kErrorNoFolder = 4312;
// The parent that stands for the top of the database.
inline constexpr uint32_t kDatabaseTop = 0xFF000000u;

// ---- Attributes ----

enum class AttrType : uint8_t { Word, Dword, String, Struct };

enum AttributeId : uint32_t {
  SVAID_SCH_JOB_STATE = 200,
  SVAID_SCH_RETRIES = 201,
  SVAID_SCH_TIME = 202,
  SVAID_JOB_DEVICE_KEY = 1000,
  SVAID_OBJ_NAME = 1001,
  SVAID_OBJ_TYPE = 1002,
  SVAID_OBJ_TIME = 1003,
  SVAID_PAGE_COUNT = 1100,
  SVAID_FILE_SIZE = 1101,
  SVAID_JOB_TYPE = 1201,
  SVAID_JOB_FLAGS = 1202,
  SVAID_JOB_REQUIRED_ACTION = 1203,
  SVAID_JOB_SEND_STATUS = 1204,
  SVAID_JOB_RESULT = 1205,
  SVAID_JOB_ABORTION = 1206,
  SVAID_JOB_RESERVED1 = 1207,
  SVAID_JOB_DOC_PAGES = 1208,
  SVAID_JOB_ACTIVITY_ID = 1209,
  SVAID_JOB_START_TIME = 1210,
  SVAID_JOB_USAGE_TIME = 1211,
  SVAID_JOB_DEVICE_RESULT = 1212,
  SVAID_SCH_STATE_TIME = 1213,
  SVAID_REMOTE_ID = 1300,
  SVAID_FAX_NUMBER = 1301,
  SVAID_JOB_COLOR_TYPE = 1304,
  SVAID_JOB_RESERVED2 = 1305,
  SVAID_USAGE_TIME = 1306,
  SVAID_FAX_TIME = 1308,
  SVAID_JOB_DOCUMENT = 1309,
  SVAID_JOB_COVER = 1310,
  SVAID_JOB_SEND_AS = 1311,
  SVAID_JOB_COMPANY = 1312,
  SVAID_JOB_EMAIL = 1313,
  SVAID_JOB_RESOLUTION = 1314,
  SVAID_DOC_REF_COUNT = 1400,
  SVAID_DOC_ORIGIN = 1401,
  SVAID_DOC_COMMENT = 1402,
  SVAID_DOC_DIRECTION = 1403,
  SVAID_DOC_RESERVED = 1404,
  SVAID_DOC_LOG_NUMBER = 1405,
  SVAID_LOG_NUMBER = 1500,
  SVAID_LOG_FLAGS = 1501,
};

struct Attribute {
  AttributeId id;
  AttrType type;
  const char* name;
};

// Every fax attribute with its value type.
inline constexpr Attribute kAttributes[] = {
    {SVAID_SCH_JOB_STATE, AttrType::Dword, "SVAID_SCH_JOB_STATE"},
    {SVAID_SCH_RETRIES, AttrType::Dword, "SVAID_SCH_RETRIES"},
    {SVAID_SCH_TIME, AttrType::Struct, "SVAID_SCH_TIME"},
    {SVAID_JOB_DEVICE_KEY, AttrType::String, "SVAID_JOB_DEVICE_KEY"},
    {SVAID_OBJ_NAME, AttrType::String, "SVAID_OBJ_NAME"},
    {SVAID_OBJ_TYPE, AttrType::Word, "SVAID_OBJ_TYPE"},
    {SVAID_OBJ_TIME, AttrType::Struct, "SVAID_OBJ_TIME"},
    {SVAID_PAGE_COUNT, AttrType::Dword, "SVAID_PAGE_COUNT"},
    {SVAID_FILE_SIZE, AttrType::Dword, "SVAID_FILE_SIZE"},
    {SVAID_JOB_TYPE, AttrType::Dword, "SVAID_JOB_TYPE"},
    {SVAID_JOB_FLAGS, AttrType::Dword, "SVAID_JOB_FLAGS"},
    {SVAID_JOB_REQUIRED_ACTION, AttrType::Dword, "SVAID_JOB_REQUIRED_ACTION"},
    {SVAID_JOB_SEND_STATUS, AttrType::Dword, "SVAID_JOB_SEND_STATUS"},
    {SVAID_JOB_RESULT, AttrType::Dword, "SVAID_JOB_RESULT"},
    {SVAID_JOB_ABORTION, AttrType::Dword, "SVAID_JOB_ABORTION"},
    {SVAID_JOB_RESERVED1, AttrType::Dword, "SVAID_JOB_RESERVED1"},
    {SVAID_JOB_DOC_PAGES, AttrType::Dword, "SVAID_JOB_DOC_PAGES"},
    {SVAID_JOB_ACTIVITY_ID, AttrType::Dword, "SVAID_JOB_ACTIVITY_ID"},
    {SVAID_JOB_START_TIME, AttrType::Struct, "SVAID_JOB_START_TIME"},
    {SVAID_JOB_USAGE_TIME, AttrType::Dword, "SVAID_JOB_USAGE_TIME"},
    {SVAID_JOB_DEVICE_RESULT, AttrType::Dword, "SVAID_JOB_DEVICE_RESULT"},
    {SVAID_SCH_STATE_TIME, AttrType::Struct, "SVAID_SCH_STATE_TIME"},
    {SVAID_REMOTE_ID, AttrType::String, "SVAID_REMOTE_ID"},
    {SVAID_FAX_NUMBER, AttrType::String, "SVAID_FAX_NUMBER"},
    {SVAID_JOB_COLOR_TYPE, AttrType::Dword, "SVAID_JOB_COLOR_TYPE"},
    {SVAID_JOB_RESERVED2, AttrType::Word, "SVAID_JOB_RESERVED2"},
    {SVAID_USAGE_TIME, AttrType::Dword, "SVAID_USAGE_TIME"},
    {SVAID_FAX_TIME, AttrType::Struct, "SVAID_FAX_TIME"},
    {SVAID_JOB_DOCUMENT, AttrType::Dword, "SVAID_JOB_DOCUMENT"},
    {SVAID_JOB_COVER, AttrType::Dword, "SVAID_JOB_COVER"},
    {SVAID_JOB_SEND_AS, AttrType::Word, "SVAID_JOB_SEND_AS"},
    {SVAID_JOB_COMPANY, AttrType::String, "SVAID_JOB_COMPANY"},
    {SVAID_JOB_EMAIL, AttrType::String, "SVAID_JOB_EMAIL"},
    {SVAID_JOB_RESOLUTION, AttrType::Dword, "SVAID_JOB_RESOLUTION"},
    {SVAID_DOC_REF_COUNT, AttrType::Dword, "SVAID_DOC_REF_COUNT"},
    {SVAID_DOC_ORIGIN, AttrType::String, "SVAID_DOC_ORIGIN"},
    {SVAID_DOC_COMMENT, AttrType::String, "SVAID_DOC_COMMENT"},
    {SVAID_DOC_DIRECTION, AttrType::Word, "SVAID_DOC_DIRECTION"},
    {SVAID_DOC_RESERVED, AttrType::Dword, "SVAID_DOC_RESERVED"},
    {SVAID_DOC_LOG_NUMBER, AttrType::Dword, "SVAID_DOC_LOG_NUMBER"},
    {SVAID_LOG_NUMBER, AttrType::Dword, "SVAID_LOG_NUMBER"},
    {SVAID_LOG_FLAGS, AttrType::Word, "SVAID_LOG_FLAGS"},
};

// The entry of an attribute id, or null for an id that is not a fax attribute.
const Attribute* findAttribute(uint32_t id);

// ---- Job states, actions and codes ----

// Attribute 200: the state in the low 16 bits, modifier bits above.
inline constexpr uint32_t JSTATE_NONE = 0;  // not yet evaluated
inline constexpr uint32_t JSTATE_COMPLETE = 1;
inline constexpr uint32_t JSTATE_FAILED = 2;
inline constexpr uint32_t JSTATE_STOPPED = 3;
inline constexpr uint32_t JSTATE_ACTIVE = 4;
inline constexpr uint32_t JSTATE_QUEUED = 5;
inline constexpr uint32_t JSTATE_SCHEDULED = 6;
inline constexpr uint32_t JSTATE_ON_HOLD = 7;
inline constexpr uint32_t JSTATE_MOD_DEVICE = 0x10000;      // waits for a device client
inline constexpr uint32_t JSTATE_MOD_DOC_ROUTER = 0x20000;  // waits for the document router
inline constexpr uint32_t JSTATE_MOD_RETRY = 0x80000000u;   // scheduled as a retry
inline constexpr uint32_t kJobStateMask = 0xFFFF;
constexpr uint32_t jobState(uint32_t value) { return value & kJobStateMask; }
constexpr uint32_t jobModifiers(uint32_t value) { return value & ~kJobStateMask; }

// Attribute 1203.
enum class RequiredAction : uint32_t { None = 0, Send = 1, Hold = 2, Requeue = 3, SendLater = 4, Stop = 5, Delete = 6 };

// Attribute 1201.
inline constexpr uint32_t kJobTypeFax = 4;
inline constexpr uint32_t kLogTypeTransmission = 4;
inline constexpr uint32_t kLogTypeReception = 8;
// The scheduler's host jobs; every other type is a device job.
constexpr bool isHostJobType(uint32_t type) { return type == 1 || type == 2 || type == 4 || type == 16; }

// Attribute 1202, bits.
inline constexpr uint32_t kJobFlagOwnCover = 1;
inline constexpr uint32_t kJobFlagNoSentCopy = 2;
inline constexpr uint32_t kJobFlagCallerBit0 = 4;

// Attribute 1204 of a job.
inline constexpr uint32_t kSendStatusCancelled = 0;
inline constexpr uint32_t kSendStatusSent = 1;
inline constexpr uint32_t kSendStatusError = 2;
inline constexpr uint32_t kSendStatusSending = 3;
inline constexpr uint32_t kSendStatusSendNow = 5;
inline constexpr uint32_t kSendStatusSendLater = 6;
inline constexpr uint32_t kSendStatusHold = 7;

// Attribute 1304.
inline constexpr uint32_t SVSIF_COLORTYPE_MONO = 1;
inline constexpr uint32_t kColorTypeColor = 4;

// Attribute 1403.
inline constexpr uint16_t kDirectionOutgoing = 1;
inline constexpr uint16_t kDirectionReceived = 2;

// Attribute 1501, bit 0.
inline constexpr uint16_t kLogFlagMarkedForDeletion = 1;

// ---- SvTime16 ----

//   Offset  Width  Field
//   0       u16    year (four digits)
//   2       u16    month 1 to 12
//   4       u16    day
//   6       u16    hour
//   8       u16    minute
//   10      u16    second
//   12      i16    time-zone bias in seconds (UTC minus local time, cut to 16 bits)
//   14      u16    1 when the local zone has a daylight-saving rule, else 0
struct SvTime16 {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int16_t biasSeconds = 0;
  uint16_t daylight = 0;
  bool operator==(const SvTime16&) const = default;  // every field, bias and flag included
};
inline constexpr size_t kSvTime16Size = 16;

std::vector<uint8_t> encodeTime(const SvTime16& time);
SvTime16 decodeTime(std::span<const uint8_t> bytes);  // zeros for fewer than 16 bytes
// The record of a local time.
SvTime16 timeFromLocal(const plat::LocalTime& local);
// The record of the machine clock's local time now.
SvTime16 timeNow();
// A device's start time "YYMMDDhhmm": its month, day, hour and minute, second 0, and the year,
// bias and daylight flag of `now`. kInvalidData for a text of another shape or out-of-range
// fields.
plat::Result<SvTime16> timeFromDeviceText(std::string_view text, const SvTime16& now);
// Calendar arithmetic: the seconds since 1970-01-01 of the date and time (bias and daylight flag
// left out), and the time `seconds` later (earlier when negative) with its bias and flag kept.
inline int64_t toSeconds(const SvTime16& t) {
  using namespace std::chrono;
  const sys_days day = year_month_day(year(t.year), month(t.month), std::chrono::day(t.day));
  return duration_cast<seconds>(day.time_since_epoch()).count() + t.hour * 3600 + t.minute * 60 + t.second;
}
inline SvTime16 addSeconds(const SvTime16& t, int64_t seconds) {
  using namespace std::chrono;
  const int64_t total = toSeconds(t) + seconds;
  const int64_t days = total >= 0 ? total / 86400 : (total - 86399) / 86400;
  const int64_t rest = total - days * 86400;
  const year_month_day ymd{sys_days(std::chrono::days(days))};
  SvTime16 out = t;
  out.year = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  out.month = static_cast<uint16_t>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()));
  out.hour = static_cast<uint16_t>(rest / 3600);
  out.minute = static_cast<uint16_t>(rest / 60 % 60);
  out.second = static_cast<uint16_t>(rest % 60);
  return out;
}
// The order of the scheduler and the database: by year, month, day, hour, minute and second;
// bias and daylight flag take no part, so values of the same date and time rank equal.
std::weak_ordering compareTime(const SvTime16& a, const SvTime16& b);

// ---- Typed records ----

// The 794-byte record of a fax job (514).
struct FaxJobRecord {
  std::string deviceKey;                      //   0 char[8]   1000
  SvTime16 created;                           //   8 16        1003 (filled by the database)
  uint16_t type = kTypeFaxJob;                // 24 u16  1002
  std::string name;                           //  26 char[128] 1001 recipient name
  uint32_t state = 0;                         // 154 u32       200
  uint32_t retries = 0;                       // 158 u32       201
  SvTime16 due;                               // 162 16        202
  uint32_t jobType = kJobTypeFax;             // 178  1201
  uint32_t sendStatus = 0;                    // 182  1204
  uint32_t flags = 0;                         // 186  1202
  uint32_t requiredAction = 0;                // 190  1203
  uint32_t abortion = 0;                      // 194  1206
  uint32_t result = 0;                        // 198  1205
  uint32_t pageCount = 0;                     // 202  1100
  uint32_t reserved1 = 1;                     // 206  1207 (written as 1)
  uint32_t docPages = 0;                      // 210  1208
  uint32_t fileSize = 0;                      // 214  1101
  uint32_t colorType = SVSIF_COLORTYPE_MONO;  // 218 1304
  uint32_t resolution = 0;                    // 222  1314
  uint16_t reserved2 = 0;                     // 226  1305
  uint32_t cover = 0;                         // 228  1310
  uint32_t document = 0;                      // 232  1309
  std::string faxNumber;                      // 236 char[128] 1301
  uint16_t sendAs = 0;                        // 364  1311
  std::string company;                        // 366 char[128] 1312
  std::string email;                          // 494 char[256] 1313
  uint32_t activityId = 0;                    // 750  1209
  SvTime16 startTime;                         // 754  1210
  uint32_t usageTime = 0;                     // 770  1211
  uint32_t deviceResult = 0;                  // 774  1212
  SvTime16 stateTime;                         // 778  1213
  bool operator==(const FaxJobRecord&) const = default;
};
inline constexpr size_t kFaxJobRecordSize = 794;

// The 1228-byte record of a document (513).
struct FaxDocumentRecord {
  std::string deviceKey;          //    0 char[8]   1000
  SvTime16 created;               //    8 16        1003
  uint16_t type = kTypeDocument;  // 24 u16     1002
  std::string name;               //   26 char[128] 1001 (empty: named after the file)
  std::string file;               //  154 char[260] the page-job file taken into the store
  uint32_t sendStatus = 0;        //  414 u32       1204
  std::string remoteId;           //  418 char[128] 1300
  std::string faxNumber;          //  546 char[128] 1301
  uint32_t pageCount = 0;         //  674 u32       1100
  uint32_t fileSize = 0;          //  678 u32       1101
  SvTime16 faxTime;               //  682 16        1308
  uint32_t usageTime = 0;         //  698 u32       1306
  uint32_t refCount = 0;          //  702 u32       1400
  std::string origin;             //  706 char[256] 1401
  std::string comment;            //  962 char[256] 1402
  uint16_t direction = 0;         // 1218 u16       1403
  uint32_t reserved = 0;          // 1220 u32       1404
  uint32_t logNumber = 0;         // 1224 u32       1405
  bool operator==(const FaxDocumentRecord&) const = default;
};
inline constexpr size_t kFaxDocumentRecordSize = 1228;

// The 324-byte record of a fax-log entry (515).
struct FaxLogRecord {
  std::string deviceKey;        //   0 char[8]   1000
  SvTime16 created;             //   8 16        1003
  uint16_t type = kTypeFaxLog;  // 24 u16      1002
  std::string name;             //  26 char[128] 1001
  uint32_t logType = 0;         // 154 u32       1201 (4 transmission, 8 reception)
  uint32_t sendStatus = 0;      // 158 u32       1204
  SvTime16 faxTime;             // 162 16        1308
  uint32_t usageTime = 0;       // 178 u32       1306
  uint32_t pages = 0;           // 182 u32       1100
  uint32_t fileSize = 0;        // 186 u32       1101
  std::string faxNumber;        // 190 char[128] 1301
  uint32_t logNumber = 0;       // 318 u32       1500
  uint16_t logFlags = 0;        // 322 u16       1501
  bool operator==(const FaxLogRecord&) const = default;
};
inline constexpr size_t kFaxLogRecordSize = 324;

std::vector<uint8_t> encodeRecord(const FaxJobRecord& record);
std::vector<uint8_t> encodeRecord(const FaxDocumentRecord& record);
std::vector<uint8_t> encodeRecord(const FaxLogRecord& record);
// kInvalidData when the bytes are fewer than the record or its type field names another type.
plat::Result<FaxJobRecord> decodeJobRecord(std::span<const uint8_t> bytes);
plat::Result<FaxDocumentRecord> decodeDocumentRecord(std::span<const uint8_t> bytes);
plat::Result<FaxLogRecord> decodeLogRecord(std::span<const uint8_t> bytes);

}  // namespace svfax
