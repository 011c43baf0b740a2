// The scheduler object shared by the scheduler's sources: its slips, lists and clients, and the
// steps of one source that the others call.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fax_records.h"
#include "fax_sched.h"
#include "plat/module.h"
#include "plat/sync.h"
#include "sched_dialog.h"

namespace sched {

// One fax job the scheduler holds in a list.
struct Slip {
  uint32_t jobId = 0;
  uint32_t jobType = 0;     // 1201
  uint32_t flags = 0;       // 1202
  uint32_t action = 1;      // 1203
  uint32_t state = 0;       // 200
  uint32_t retries = 0;     // 201
  uint32_t sendStatus = 0;  // 1204
  uint32_t result = 0;      // 1205
  uint32_t pageCount = 0;   // 1100
  svfax::SvTime16 due;      // 202
  svfax::SvTime16 created;  // 1003
  uint32_t client = 0;      // the owning client's window, 0 for none
  uint32_t colorType = 1;   // 1304
  uint16_t word1305 = 0;    // 1305
  std::string deviceKey;    // 1000
};

enum class List : uint8_t { None, Active, Queued, Scheduled };

struct Held {
  Slip slip;
  List list = List::None;
  std::list<uint32_t>::iterator at;                // in active or scheduled
  std::multimap<uint64_t, uint32_t>::iterator in;  // in queued
};

struct Client {
  uint32_t window = 0;
  uint32_t type = 0;
  uint32_t address = 0;
};

}  // namespace sched

struct SchedObject {
  uint32_t sendingJob = 0;
  plat::HMODULE dbModule = nullptr;
  plat::HMODULE clientModule = nullptr;
  plat::Handle lock;
  // Every slip by job id, and the three lists as ids in their order.
  std::unordered_map<uint32_t, sched::Held> slips;
  std::list<uint32_t> activeJobs;
  std::multimap<uint64_t, uint32_t> queuedJobs;  // by creation time; equal times in arrival order
  std::list<uint32_t> schedJobs;
  uint32_t maxRetries = 2;
  uint32_t retryInterval = 120;  // seconds
  std::vector<sched::Client> clients;
  std::string databaseName;
  uint32_t servingClient = 0;
  bool deviceReachable = true;
};

namespace sched {

using Object = SchedObject;

inline constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
inline constexpr char kFaxKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax";
inline constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices\\";
inline constexpr uint32_t kErrorUnregistered = 6;
inline constexpr uint32_t kErrorNoMemory = 14;
inline constexpr uint32_t kErrorBadArgument = 87;
inline constexpr uint32_t kErrorNoLock = 100;
inline constexpr uint32_t kErrorNoClient = 1168;
inline constexpr uint32_t kErrorSendRefused = 29;
inline constexpr uint32_t kErrorCancelled = 1223;
inline constexpr uint32_t kErrorNoSentName = 4307;
inline constexpr uint32_t kErrorNoCopyName = 1359;
inline constexpr uint32_t kErrorSuspended = 0x80000000u;
inline constexpr uint32_t kErrorDeviceBusy = 0x81000000u;

// The page-job library bound for one piece of work; a piece inside another keeps the outer
// binding.
class PageJobLibrary {
 public:
  PageJobLibrary();
  ~PageJobLibrary();
  PageJobLibrary(const PageJobLibrary&) = delete;
  PageJobLibrary& operator=(const PageJobLibrary&) = delete;

 private:
  bool m_mine;
};

// ---- Database steps (database.cpp) ----

// The id of the database root (0 when missing) and a well-known folder of it (0 when missing).
uint32_t rootId(const Object& o);
uint32_t folderId(const Object& o, svfax::FaxFolder kind);
uint32_t readDword(uint32_t id, uint32_t attribute, uint32_t fallback);
void writeDword(uint32_t id, uint32_t attribute, uint32_t value);
void writeTime(uint32_t id, uint32_t attribute, const svfax::SvTime16& time);
std::optional<svfax::FaxJobRecord> readJobRecord(uint32_t id);
std::optional<svfax::FaxDocumentRecord> readDocumentRecord(uint32_t id);
std::string pathName(uint32_t id);
// The value of the registry key, or the fallback.
uint32_t registryDword(const std::string& key, const char* name, uint32_t fallback);
std::string registryString(const std::string& key, const char* name);
// Calendar arithmetic on the scheduler's times.
using svfax::addSeconds;
using svfax::toSeconds;

// ---- Evaluation (scheduler.cpp) ----

void evaluateOutbox(Object& o);
void evaluateJob(Object& o, uint32_t jobId, uint32_t caller);

// ---- Sending (send.cpp) ----

bool isConnectDevice(Object& o, const std::string& deviceKey);
void readRetriesAndWait(Object& o, const std::string& deviceKey);
uint32_t sendJob(Object& o, uint32_t jobId, uint32_t* controlWord);
// Starts the notice program with " /1:name number", " /2:+" or " /2:-".
void startNotice(const std::string& arguments);

// ---- Jobs kept and removed (jobs.cpp) ----

void deleteJob(uint32_t jobId);
uint32_t keepSentCopy(Object& o, uint32_t jobId);
bool prepareJobDocument(uint32_t jobId);
void deleteOldFaxLog(Object& o);

}  // namespace sched
