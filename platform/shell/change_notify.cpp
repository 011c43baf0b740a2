// The shell's change notifications across processes. Each registration is a file of the
// registering process, run/shell/notify/<pid>.<id>:
//
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | the window |
// | 4 | 4 | the message |
// | 8 | 4 | the events |
// | 12 | 2 | count of entries, 1 to 16 |
// | per entry | 1 | recursive (0 or 1) |
// | | 2 | size n of the list with its terminator, 2 to 4,096 |
// | | n | the list |
//
// An event goes to a window as a handoff block of the notifying process: the event (le32), then
// each of the two lists as a 16-bit size (0: none) and its bytes.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/handoff.h"
#include "plat/machine.h"
#include "plat/process_state.h"
#include "plat/shell.h"
#include "plat/shell_notify.h"

namespace plat::shell {
namespace {

namespace fs = std::filesystem;

// The 14 is the fixed head of a record (4 + 4 + 4 + 2) and each entry adds 3 bytes before its
// list. With 16 entries and lists of 4,096 bytes that makes 14 + 16 * 4,099 = 65,598.
// SHChangeNotifyRegister writes within this limit, and SHChangeNotify skips a larger file before
// allocating a buffer for it.
constexpr size_t kMaxRecordBytes = 14 + kMaxNotifyEntries * (3 + kMaxNotifyListBytes);
// How long a notification sent with SHCNF_FLUSH waits for one window before the next gets its
// turn.
constexpr UINT kNotifyTimeoutMs = 5000;

fs::path folder() { return Machine::current().runDir() / "shell" / "notify"; }

using List = std::vector<uint8_t>;

// The decoded form of one registration file. The bool of an entry is its recursive flag, and its
// list keeps the two-byte terminator that watches() subtracts.
struct Registration {
  HWND hwnd = 0;
  UINT msg = 0;
  int32_t events = 0;
  std::vector<std::pair<bool, List>> entries;
};

std::optional<List> readList(ByteReader& r) {
  const uint16_t size = r.le16();
  // The range and the remaining bytes are checked before take(), so a false size from the file
  // cannot lead to a read past the record.
  if (!r.ok() || size < 2 || size > kMaxNotifyListBytes || r.remaining() < size)
    return std::nullopt;
  auto bytes = r.take(size);
  List list(bytes.begin(), bytes.end());
  // The walk over the items must end exactly at the stated size. This refuses a list without a
  // terminator (nullopt differs from any size) and one whose terminator comes early with bytes
  // left behind it. The functions that walk the items later rely on this.
  if (itemIdListSize(list.data(), list.size()) != list.size())
    return std::nullopt;
  return list;
}

// A record is taken whole or not at all: a bad count, flag or list, or bytes after the last entry,
// gives nullopt, and SHChangeNotify then passes over the file.
std::optional<Registration> decodeRegistration(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  Registration reg;
  reg.hwnd = r.le32();
  reg.msg = r.le32();
  reg.events = static_cast<int32_t>(r.le32());
  const uint16_t count = r.le16();
  if (!r.ok() || count == 0 || count > kMaxNotifyEntries)
    return std::nullopt;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t recursive = r.u8();
    auto list = readList(r);
    if (!r.ok() || recursive > 1 || !list)
      return std::nullopt;
    reg.entries.emplace_back(recursive == 1, std::move(*list));
  }
  if (!r.atEnd())
    return std::nullopt;
  return reg;
}

// The item boundaries of a well-formed list: the offsets where each item starts, and the end.
std::vector<size_t> itemStarts(const List& list) {
  std::vector<size_t> starts;
  size_t at = 0;
  while (at + 2 <= list.size()) {
    const uint16_t size = loadLe16(list, at);
    // The offset is stored before the test for zero so that the terminator's offset is included.
    // Items of 5 and 4 bytes give {0, 5, 9}, which is why watches() takes one off the size to
    // count the items.
    starts.push_back(at);
    if (size == 0)
      break;
    at += size;
  }
  return starts;  // the last is the terminator's offset
}

// Whether the item lies in the watched part: the watched list's items are the first of the
// item's, and the item is at most one deeper unless the entry is recursive. The desktop (the
// empty list) watched recursively takes everything.
bool watches(const std::pair<bool, List>& entry, const List& item) {
  const List& watched = entry.second;
  const size_t watchedItems = itemStarts(watched).size() - 1;
  const size_t itemItems = itemStarts(item).size() - 1;
  // The watched list without its terminator: these are the bytes an item below it must begin with.
  // It is 0 for the desktop, so the comparison then passes for any item.
  const size_t prefix = watched.size() - 2;
  if (item.size() < watched.size() || std::memcmp(watched.data(), item.data(), prefix) != 0)
    return false;
  // The prefix must end on an item boundary of the item.
  const auto starts = itemStarts(item);
  // Example: a watched item of 5 bytes gives a prefix of 5. An item with starts {0, 5, 9} has a
  // boundary there and two items, one deeper than the watched one, so a plain entry takes it. With
  // starts {0, 5, 9, 13} it is two deeper and needs a recursive entry.
  if (std::find(starts.begin(), starts.end(), prefix) == starts.end())
    return false;
  return entry.first || itemItems <= watchedItems + 1;
}

// The process's side of the notifications: the lists handed out by SHChangeNotification_Lock until
// their unlock, and the counter for registration ids. The mutex guards next and held; nextId is
// atomic and is used without it.
struct Locks {
  std::mutex lock;
  // Handles start above zero because 0 is the answer of a failed lock.
  uintptr_t next = 0xA000;
  struct Held {
    List first, second;
    // The array the caller of SHChangeNotification_Lock receives. It points into first and second
    // of the same Held, so it lives exactly as long as they do.
    uint8_t* pointers[2] = {nullptr, nullptr};
  };
  std::map<uintptr_t, std::unique_ptr<Held>> held;
  std::atomic<uint32_t> nextId{1};
};

Locks& locks() { return processState<Locks>(); }

// Signal 0 sends nothing and just tests for the process. A process that exists but belongs to
// another user fails with EPERM, so ESRCH alone counts as ended.
bool processEnded(uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// An item of an event as a list: a list given as such, or a path parsed by the desktop folder.
std::optional<List> itemOf(uint32_t flags, const void* item) {
  if (!item)
    return std::nullopt;
  // The low byte of the flags tells the kind of item; the rest holds options such as SHCNF_FLUSH.
  // A kind other than SHCNF_PATHA is read as an item list.
  if ((flags & 0xFF) == SHCNF_PATHA) {
    // The file may be gone already (a deletion): the list is made from the path's parts.
    const std::string_view path(static_cast<const char*>(item), strnlen(static_cast<const char*>(item), 260));
    if (path.size() < 2 || path[1] != ':')
      return std::nullopt;
    // "C:\Docs\a.txt" becomes the drive "C:" and the names "Docs" and "a.txt".
    std::vector<Item> items{{ItemKind::kDrive, std::string(path.substr(0, 2))}};
    size_t at = 2;
    while (at < path.size()) {
      const size_t end = std::min(path.find('\\', at), path.size());
      // Empty parts, from a doubled or trailing backslash, add no item. Without a further
      // backslash, end is the path's size, and at = end + 1 then ends the loop.
      if (end > at)
        items.push_back({ItemKind::kName, std::string(path.substr(at, end - at))});
      at = end + 1;
    }
    auto list = ItemIdList::fromItems(std::move(items));
    if (!list)
      return std::nullopt;
    return list->bytes();
  }
  const auto* pidl = static_cast<const uint8_t*>(item);
  auto size = itemIdListSize(pidl);
  if (!size)
    return std::nullopt;
  return List(pidl, pidl + *size);
}

}  // namespace

// Returns the size with the terminator, or nullopt for a null pointer or a list that does not end
// within the limit. Items of 5 and 4 bytes give 5 + 4 + 2 = 11.
std::optional<size_t> itemIdListSize(const uint8_t* pidl, size_t limit) {
  if (!pidl)
    return std::nullopt;
  size_t at = 0;
  while (at + 2 <= limit) {
    const uint16_t size = loadLe16(pidl + at);
    if (size == 0)
      return at + 2;
    // An item is its two-byte size and at least one byte more. Refusing smaller sizes also keeps
    // the walk moving forward, and the second test keeps the next read within the limit.
    if (size < 3 || size > limit - at)
      return std::nullopt;
    at += size;
  }
  return std::nullopt;
}

uint32_t SHChangeNotifyRegister(HWND hwnd, uint32_t, int32_t events, UINT msg, int count,
                                const SHChangeNotifyEntry* entries) {
  return guardExport(uint32_t{0}, [&]() -> uint32_t {
    uint32_t pid = 0;
    // The window must belong to the calling process, since the file is named after this process
    // and SHChangeNotify drops a registration whose window has another owner.
    if (GetWindowThreadProcessId(hwnd, &pid) == 0 || pid != static_cast<uint32_t>(getpid()) || count < 1 ||
        count > kMaxNotifyEntries || !entries)
      return 0;
    std::vector<uint8_t> record;
    ByteWriter w(record, kMaxRecordBytes);
    w.le32(hwnd).le32(msg).le32(static_cast<uint32_t>(events)).le16(static_cast<uint16_t>(count));
    static const uint8_t desktop[2] = {0, 0};
    for (int i = 0; i < count; ++i) {
      const uint8_t* pidl = entries[i].pidl ? entries[i].pidl : desktop;
      auto size = itemIdListSize(pidl);
      if (!size)
        return 0;
      // A null list stands for the desktop and is made recursive whatever its flag says, so such
      // an entry watches everything.
      w.u8(entries[i].fRecursive || !entries[i].pidl ? 1 : 0).le16(static_cast<uint16_t>(*size)).bytes({pidl, *size});
    }
    if (!w.ok())
      return 0;
    // Ids start at 1, as 0 reports failure. The number is used up even if writing the file fails
    // below.
    const uint32_t id = locks().nextId.fetch_add(1);
    std::error_code ec;
    fs::create_directories(folder(), ec);
    const fs::path path = folder() / (std::to_string(getpid()) + "." + std::to_string(id));
    fs::path partial = path;
    // The record is written under a name SHChangeNotify skips and then moved into place, so a
    // process that notifies meanwhile does not read half a record.
    partial += ".part";
    auto file = files::open(partial, files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
    if (!file || !file->writeAll(record))
      return 0;
    file->close();
    if (!files::move(partial, path, files::Replace::Yes))
      return 0;
    return id;
  });
}

// The name is built from the caller's own process id, so an id from another process finds nothing
// here. Deregistering twice gives 0 the second time.
BOOL SHChangeNotifyDeregister(uint32_t id) {
  std::error_code ec;
  return fs::remove(folder() / (std::to_string(getpid()) + "." + std::to_string(id)), ec) ? 1 : 0;
}

// Builds the event block once, then goes through the registration files of all processes, clears
// those left behind by ended processes or closed windows, and sends the block to each window whose
// events and entries match.
void SHChangeNotify(int32_t event, uint32_t flags, const void* item1, const void* item2) {
  guardExportVoid([&] {
    const std::optional<List> first = itemOf(flags, item1);
    const std::optional<List> second = itemOf(flags, item2);
    std::vector<uint8_t> block;
    ByteWriter w(block);
    w.le32(static_cast<uint32_t>(event));
    for (const auto* list : {&first, &second}) {
      w.le16(*list ? static_cast<uint16_t>((*list)->size()) : 0);
      if (*list)
        w.bytes(**list);
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".part"))
        continue;
      const size_t dot = name.find('.');
      // At most nine digits are taken for the process id, so stoul cannot throw for its range and
      // the value (up to 999,999,999) fits 32 bits.
      if (dot == std::string::npos || dot == 0 || dot > 9 ||
          name.substr(0, dot).find_first_not_of("0123456789") != std::string::npos)
        continue;
      const uint32_t pid = static_cast<uint32_t>(std::stoul(name.substr(0, dot)));
      if (processEnded(pid)) {
        fs::remove(entry.path(), ec);
        continue;
      }
      auto file = files::open(entry.path(), files::Access::Read, files::Share::All, files::Disposition::OpenExisting);
      // A failed open is turned into a failed size, so one test covers both.
      auto size = file ? file->size() : Result<uint64_t>(Error{err::kFileNotFound});
      if (!size || *size > kMaxRecordBytes)
        continue;
      std::vector<uint8_t> bytes(static_cast<size_t>(*size));
      auto got = file->read(bytes);
      if (!got || *got != bytes.size())
        continue;
      auto reg = decodeRegistration(bytes);
      if (!reg || (reg->events & event) == 0)
        continue;
      uint32_t owner = 0;
      // The window may be gone, or its handle may now name a window of another process, which must
      // not get the message.
      if (GetWindowThreadProcessId(reg->hwnd, &owner) == 0 || owner != pid) {
        fs::remove(entry.path(), ec);  // the window went: so did the registration
        continue;
      }
      // An event without items goes to each registration that asked for its kind; otherwise one of
      // the two items in one watched part is enough, as for a rename out of a folder.
      bool wanted = !first && !second;
      for (const auto& e : reg->entries)
        wanted = wanted || (first && watches(e, *first)) || (second && watches(e, *second));
      if (!wanted)
        continue;
      auto token = handoff::put(block);
      if (!token)
        continue;
      // The message carries the block's token and this process's id, the two values the receiver
      // gives to SHChangeNotification_Lock.
      const LPARAM sender = static_cast<LPARAM>(getpid());
      bool delivered = false;
      if (flags & SHCNF_FLUSH) {
        uintptr_t answer = 0;
        // A timeout counts as delivered: the window may still handle the message later and will
        // then need the block. After other failures the block is discarded below.
        delivered = SendMessageTimeout(reg->hwnd, reg->msg, *token, sender, kSmtoNormal, kNotifyTimeoutMs, &answer) ||
                    lastError() == err::kTimeout;
      } else {
        delivered = PostMessage(reg->hwnd, reg->msg, *token, sender);
      }
      if (!delivered)
        handoff::discard(*token);
    }
  });
}

// Called by the receiving window with the two values of its message. The lists stay valid until
// SHChangeNotification_Unlock gets the returned handle; 0 means the block was not found or is
// malformed.
uintptr_t SHChangeNotification_Lock(uintptr_t change, uint32_t processId, uint8_t*** lists, int32_t* event) {
  return guardExport(uintptr_t{0}, [&]() -> uintptr_t {
    // The limit is the event (4 bytes), the two sizes (2 each) and two lists of the greatest
    // length.
    auto block = handoff::take(processId, static_cast<uint32_t>(change), 8 + 2 * kMaxNotifyListBytes);
    if (!block)
      return 0;
    ByteReader r(*block);
    const int32_t ev = static_cast<int32_t>(r.le32());
    auto held = std::make_unique<Locks::Held>();
    for (List* list : {&held->first, &held->second}) {
      const uint16_t size = r.le16();
      if (!r.ok() || size > r.remaining())
        return 0;
      if (size == 0)
        continue;
      // The size was read to detect an absent list. Stepping back over its two bytes lets readList
      // read and check the list together with its size.
      r.seek(r.position() - 2);
      auto read = readList(r);
      if (!read)
        return 0;
      *list = std::move(*read);
    }
    if (!r.atEnd())
      return 0;
    held->pointers[0] = held->first.empty() ? nullptr : held->first.data();
    held->pointers[1] = held->second.empty() ? nullptr : held->second.data();
    if (lists)
      *lists = held->pointers;
    if (event)
      *event = ev;
    Locks& l = locks();
    std::lock_guard guard(l.lock);
    const uintptr_t handle = l.next++;
    // Moving the unique_ptr leaves the Held at its address, so the pointers already given to the
    // caller remain right.
    l.held.emplace(handle, std::move(held));
    return handle;
  });
}

// Frees both lists and the pointer array of that lock. An unknown or already released handle gives
// 0.
BOOL SHChangeNotification_Unlock(uintptr_t lock) {
  Locks& l = locks();
  std::lock_guard guard(l.lock);
  return l.held.erase(lock) ? 1 : 0;
}

}  // namespace plat::shell
