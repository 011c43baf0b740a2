// Presence semaphores, the process's counters, the read flag and the new-fax notice's time.
#include "new_faxes.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model_internal.h"
#include "plat/ini.h"
#include "svhub4_model.h"

namespace svhub4 {
namespace {

struct Counters {
  std::atomic<int32_t> newFaxes{0};
  std::atomic<int32_t> modify{0};
};
Counters& counters() {
  static Counters c;
  return c;
}

// Changes a counter under its mutex when it can be had, and without it otherwise.
template <class Change>
int32_t changeUnder(const char* mutexName, int attempts, Change change) {
  plat::Handle m = GetMutexTries(mutexName, 100, attempts);
  const int32_t value = change();
  EndMutex(m);
  return value;
}

constexpr char kDbEnumRead[] = "_SV_DB_Enum_";
constexpr uint32_t kReadFlagsAttribute = 1404;  // SVAID_DOC_READ_FLAGS

}  // namespace

plat::Handle GetSemaphore(std::string_view name, uint32_t ms, uint32_t* waitResult) {
  plat::Handle s = plat::createSemaphore(kPresenceCount, kPresenceCount, name);
  if (!s)
    return {};
  const uint32_t r = plat::waitForSingleObject(s, ms);
  if (waitResult)
    *waitResult = r;
  return r == plat::wait::kObject0 ? s : plat::Handle();
}

bool EndSemaphore(plat::Handle& semaphore, int32_t* previous) {
  if (!semaphore)
    return true;
  const bool released = plat::releaseSemaphore(semaphore, 1, previous);
  semaphore = plat::Handle();
  return released;
}

int32_t GetModifyCount() { return counters().modify.load(); }
int32_t IncreseModifyCount(int32_t n) {
  return changeUnder(kModifyCountMutex, 22, [n] { return counters().modify += n; });
}
int32_t DecreseModifyCount(int32_t n) {
  return changeUnder(kModifyCountMutex, 22, [n] { return counters().modify -= n; });
}
void ResetModifyCount() {
  (void)changeUnder(kModifyCountMutex, 22, [] { return counters().modify = 0; });
}

int32_t GetNewFaxCount() { return counters().newFaxes.load(); }
int32_t SetNewFaxCount(int32_t n) {
  return changeUnder(kNewFaxCountMutex, 22, [n] { return counters().newFaxes = n; });
}
int32_t DecreaseNewFaxCount(int32_t n) {
  return changeUnder(kNewFaxCountMutex, 42, [n] {
    int32_t now = counters().newFaxes.load();
    int32_t next;
    do {
      next = now == 0 ? 0 : (n >= now ? 0 : now - n);
    } while (!counters().newFaxes.compare_exchange_weak(now, next));
    return next;
  });
}

uint32_t GetUnreadFaxCount(std::array<uint8_t, 16>* newest) {
  if (newest)
    newest->fill(0);
  const uint32_t folder = GetSystemFolderId(26);
  const SvDbApi& db = dbApi();
  if (folder == 0 || !db.SVDBGetUnreadFaxCount)
    return 0;
  uint32_t count = 0;
  std::array<uint8_t, 16> time{};
  if (db.SVDBGetUnreadFaxCount(folder, &count, newest ? time.data() : nullptr) != 0)
    return 0;
  if (newest && count != 0)
    *newest = time;
  return count;
}

int32_t UpdateNewFaxCount() { return SetNewFaxCount(static_cast<int32_t>(GetUnreadFaxCount(nullptr))); }

bool SetReadFlagToFaxDoc(uint32_t documentId) {
  if (documentId == 0 || GetSystemFolderId(26) == 0)
    return false;
  plat::Handle lock = GetMutexTries(kDbEnumRead, 100, 52);
  if (!lock)
    return false;
  bool result = false;
  if (InitSVDB()) {
    const SvDbApi& db = dbApi();
    uint32_t handle = 0;
    if (db.SVDBOpenObject && db.SVDBOpenObject(documentId, &handle, 3, 14) == 0) {
      uint32_t flags = 0;
      if (db.SVDBReadAttrDword && db.SVDBWriteAttrDword &&
          db.SVDBReadAttrDword(handle, kReadFlagsAttribute, 0, &flags) == 0)
        result = db.SVDBWriteAttrDword(handle, kReadFlagsAttribute, 0, flags | 1u) == 0;
      if (db.SVDBCloseObject)
        (void)db.SVDBCloseObject(handle);  // the write, if any, is done
    }
    ShutdownDB();
  }
  EndMutex(lock);
  return result;
}

int CreateRecvFaxFolderName(int32_t count, char* out, int size) {
  if (count == -1)
    count = GetNewFaxCount();
  char name[260];
  (void)GetSystemFolderName(26, name, sizeof name);  // an unknown folder shows an empty name
  std::string text = name;
  if (count != 0)
    text += " (" + std::to_string(count) + ")";
  return detail::copyOut(text, out, size);
}

int32_t GetCountFromFolderName(std::string_view displayName) {
  const size_t open = displayName.find('(');
  if (open == std::string_view::npos)
    return 0;
  const size_t close = displayName.rfind(')');
  const std::string digits(displayName.substr(
      open + 1, close == std::string_view::npos || close < open ? std::string_view::npos : close - open - 1));
  return static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
}

int GetModuleIniPath(char* out, int size) {
  char folder[260];
  std::string path = GetProgramFolder(folder, sizeof folder) > 0 ? folder : "";
  if (!path.empty() && path.back() != '\\' && path.back() != '/')
    path += '\\';
  path += "svhub4.ini";
  return detail::copyOut(path, out, size);
}

std::string detail::moduleIniPath() {
  char ini[300];
  (void)GetModuleIniPath(ini, sizeof ini);
  return ini;
}

namespace {
// The keys of [NewFaxDialog] by SYSTEMTIME field, with their defaults.
struct TimeKey {
  const char* key;
  int index;
  int defaultValue;
};
constexpr TimeKey kTimeKeys[] = {{"Year", 0, 1980}, {"Month", 1, 1},  {"Day", 3, 1},         {"Hour", 4, 0},
                                 {"Minute", 5, 0},  {"Second", 6, 0}, {"MilliSecond", 7, 0}, {"DayOfWeek", 2, 0}};
}  // namespace

std::array<uint16_t, 8> GetLastNewFaxPopupTime() {
  char ini[300];
  (void)GetModuleIniPath(ini, sizeof ini);
  plat::Handle m = GetMutexTries(kUpdateNewFaxMutex, 100, 52);
  std::array<uint16_t, 8> t{};
  for (const TimeKey& k : kTimeKeys)
    t[static_cast<size_t>(k.index)] =
        static_cast<uint16_t>(plat::GetPrivateProfileInt("NewFaxDialog", k.key, k.defaultValue, ini));
  EndMutex(m);
  return t;
}

bool SetLastNewFaxPopupTime(const std::array<uint16_t, 8>& time) {
  char ini[300];
  (void)GetModuleIniPath(ini, sizeof ini);
  plat::Handle m = GetMutexTries(kUpdateNewFaxMutex, 100, 52);
  if (!m)
    return false;
  for (const TimeKey& k : kTimeKeys)
    (void)plat::WritePrivateProfileString("NewFaxDialog", k.key,
                                          std::to_string(time[static_cast<size_t>(k.index)]).c_str(), ini);
  EndMutex(m);
  return true;
}

}  // namespace svhub4
