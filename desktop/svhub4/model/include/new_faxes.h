// Named presence counters, the per-process new-fax and self-change counts, the read flag of a
// received fax and the time the new-fax notice was last shown.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "plat/sync.h"

namespace svhub4 {

inline constexpr char kNewFaxCountMutex[] = "_NewFaxCount_";
inline constexpr char kModifyCountMutex[] = "_ProcModifyCount_";
inline constexpr char kUpdateNewFaxMutex[] = "_SV_Update_NewFax_";
inline constexpr int32_t kPresenceCount = 100000;

// A semaphore of initial and maximum count 100000 holding one count taken within `ms`, or empty.
plat::Handle GetSemaphore(std::string_view name, uint32_t ms, uint32_t* waitResult = nullptr);
// Gives the count back; *previous (optional) receives the count before (99999: no other holder).
bool EndSemaphore(plat::Handle& semaphore, int32_t* previous = nullptr);

int32_t GetModifyCount();
int32_t IncreseModifyCount(int32_t n);
int32_t DecreseModifyCount(int32_t n);
void ResetModifyCount();

int32_t GetNewFaxCount();
int32_t SetNewFaxCount(int32_t n);
// Leaves 0 as it is; otherwise subtracts n, giving 0 when n is not below the count.
int32_t DecreaseNewFaxCount(int32_t n);
// Unread received faxes (0 on any failure); *newest (optional) receives the newest one's time.
// The caller has opened the database.
uint32_t GetUnreadFaxCount(std::array<uint8_t, 16>* newest);
int32_t UpdateNewFaxCount();
// Sets bit 0 of the received fax's read flags (attribute 1404).
bool SetReadFlagToFaxDoc(uint32_t documentId);
// The received-faxes folder's display name, with " (n)" for a count n other than 0 (-1: the
// process's new-fax count).
int CreateRecvFaxFolderName(int32_t count, char* out, int size);
// The number between the first "(" and the last ")" of a display name, 0 when none.
int32_t GetCountFromFolderName(std::string_view displayName);

// svhub4.ini in the program folder, where the extension lives.
int GetModuleIniPath(char* out, int size);
// [NewFaxDialog] as a SYSTEMTIME's eight 16-bit fields: year, month, day of week, day, hour,
// minute, second, milliseconds.
std::array<uint16_t, 8> GetLastNewFaxPopupTime();
bool SetLastNewFaxPopupTime(const std::array<uint16_t, 8>& time);

}  // namespace svhub4
