// Change notifications of the shell, for every process of the machine: windows register for
// the events of a part of the namespace; SHChangeNotify posts each event to the registered
// windows whose part it touches, the event's item-id lists handed over beside the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "plat/window.h"

namespace plat::shell {

// Events, by their published numbers.
inline constexpr int32_t SHCNE_RENAMEITEM = 0x00000001;
inline constexpr int32_t SHCNE_CREATE = 0x00000002;
inline constexpr int32_t SHCNE_DELETE = 0x00000004;
inline constexpr int32_t SHCNE_MKDIR = 0x00000008;
inline constexpr int32_t SHCNE_RMDIR = 0x00000010;
inline constexpr int32_t SHCNE_UPDATEDIR = 0x00001000;
inline constexpr int32_t SHCNE_UPDATEITEM = 0x00002000;
inline constexpr int32_t SHCNE_RENAMEFOLDER = 0x00020000;
inline constexpr int32_t SHCNE_ASSOCCHANGED = 0x08000000;
inline constexpr int32_t SHCNE_ALLEVENTS = 0x7FFFFFFF;
// How the items are given: item-id lists, or Windows paths (parsed by the desktop folder).
inline constexpr uint32_t SHCNF_IDLIST = 0x0000;
inline constexpr uint32_t SHCNF_PATHA = 0x0001;
inline constexpr uint32_t SHCNF_FLUSH = 0x1000;
// Registration sources. Delivery is always the new kind: wParam is a handle for
// SHChangeNotification_Lock and lParam the sender's process id.
inline constexpr uint32_t SHCNRF_InterruptLevel = 0x0001;
inline constexpr uint32_t SHCNRF_ShellLevel = 0x0002;
inline constexpr uint32_t SHCNRF_NewDelivery = 0x8000;

// A part of the namespace to watch: a list (null: all of it) and whether its descendants count
// (otherwise the list itself and its direct children).
struct SHChangeNotifyEntry {
  const uint8_t* pidl = nullptr;
  BOOL fRecursive = 0;
};

// The largest item-id list the notifications carry, and the most entries of one registration.
inline constexpr size_t kMaxNotifyListBytes = 4096;
inline constexpr int kMaxNotifyEntries = 16;

// The size of a list in bytes with its terminator: items of a 16-bit size (at least 3, counting
// itself) then a 16-bit 0, read at most `limit` bytes far; nullopt for one without a terminator
// within the limit or with an item shorter than 3 bytes.
std::optional<size_t> itemIdListSize(const uint8_t* pidl, size_t limit = kMaxNotifyListBytes);

// Registers a window of this process for `events` under the entries, with message `msg`.
// Returns a registration id (non-zero), or 0 for a window that is not this process's, no
// entries (or more than kMaxNotifyEntries), an entry list that is malformed or too long.
uint32_t SHChangeNotifyRegister(HWND hwnd, uint32_t sources, int32_t events, UINT msg, int count,
                                const SHChangeNotifyEntry* entries);
// False for an id that is not a registration of this process.
BOOL SHChangeNotifyDeregister(uint32_t id);
// Tells the windows of every process that registered for the event and a part of the namespace
// holding item1 or item2 (lists or paths as flags say; an event without items reaches every
// registration for it). With SHCNF_FLUSH the messages are sent and answered before the return,
// else posted. A registration whose window or process is gone is removed.
void SHChangeNotify(int32_t event, uint32_t flags, const void* item1, const void* item2);
// In the receiving window procedure: the event's two lists (null where there is none) and its
// event for the message's wParam and lParam, held until SHChangeNotification_Unlock. Null for
// a handle that was taken before, is not the given process's, or holds a malformed record.
uintptr_t SHChangeNotification_Lock(uintptr_t change, uint32_t processId, uint8_t*** lists, int32_t* event);
BOOL SHChangeNotification_Unlock(uintptr_t lock);

}  // namespace plat::shell
