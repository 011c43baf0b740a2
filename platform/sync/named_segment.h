// The shared state of one named object: a small file in run/objects/ mapped by every process
// that holds the object, guarded by a process-shared robust mutex.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sync_internal.h"

namespace plat::detail {

// The kind word stored in a segment; an open of a name that holds another kind fails.
enum class NamedKind : uint32_t { Mutex = 1, Semaphore = 2, Event = 3 };

// Segment layout (4096 bytes; integers little-endian except the mutex, which is the system's):
//
// | offset | size | field |
// |---|---|---|
// | 0 | 64 | pthread_mutex_t, process-shared and robust |
// | 64 | 4 | magic "SVOB" (0x424F5653) |
// | 68 | 4 | layout version, 1 |
// | 72 | 4 | kind (NamedKind) |
// | 76 | 4 | flags: bit 0 = deleted (the file is unlinked; openers start over), bit 1 = access list |
// | 80 | 4 | value A: mutex recursion count / semaphore count / event signalled (0 or 1) |
// | 84 | 4 | value B: mutex abandoned flag / semaphore maximum / event manual reset (0 or 1) |
// | 88 | 4 | owner process id (mutex) |
// | 92 | 4 | owner thread id (mutex) |
// | 96 | 8 | owner process start time (mutex) |
// | 104 | 4 | name length in bytes |
// | 108 | 4 | holder count |
// | 128 | 1024 | name bytes |
// | 1152 | 16 each | holders (up to 152): u32 process id, u32 handle count in it, u64 process start time |
// | 3584 | 4 | access list: bytes of its text (with flag bit 1) |
// | 3588 | 508 | access list: its text (AccessList::toText) |
class NamedSegment {
 public:
  static constexpr uint32_t kSize = 4096;
  static constexpr uint32_t kMaxName = 1024;
  static constexpr uint32_t kOffKind = 72, kOffFlags = 76, kOffA = 80, kOffB = 84, kOffOwnerPid = 88, kOffOwnerTid = 92,
                            kOffOwnerStart = 96, kOffNameLen = 104, kOffHolders = 108, kOffName = 128,
                            kOffHolderTable = 1152, kHolderSize = 16, kOffAccessLength = 3584, kOffAccessText = 3588;
  static constexpr uint32_t kMaxHolders = (kOffAccessLength - kOffHolderTable) / kHolderSize;
  static constexpr uint32_t kMaxAccessText = kSize - kOffAccessText;

  enum class Disposition { Create, OpenExisting };
  struct Initial {
    NamedKind kind;
    uint32_t a = 0, b = 0;
    bool ownedByCaller = false;              // mutex: the creating thread owns it (count 1)
    const AccessList* accessList = nullptr;  // checked at every later open; null: none
    uint32_t requested = 0;                  // the rights an open of the existing object asks for
  };

  // Opens or creates the segment of `name` (already stripped of its prefix) in the current
  // machine. On success *existed tells whether it was there before. On failure null with
  // lastError set (kFileNotFound, kInvalidHandle for another kind, kInvalidName, kAccessDenied
  // when the object's access list does not grant initial.requested, ...).
  static std::unique_ptr<NamedSegment> attach(std::string_view name, Disposition disposition, const Initial& initial,
                                              bool* existed);
  ~NamedSegment();

  void lock();
  void unlock();
  uint64_t order() const { return m_order; }

  uint32_t get32(uint32_t off) const;
  void put32(uint32_t off, uint32_t v);
  uint64_t get64(uint32_t off) const;
  void put64(uint32_t off, uint64_t v);

  // Announces a change to every wait of the machine.
  static void announce();
  // Whether the object's access list (none: everything) grants the rights to the calling
  // process's account. Takes the segment's lock.
  bool grants(uint32_t requested);

 private:
  NamedSegment() = default;
  bool addHolder(const ProcessKey& self);
  void dropHolder(const ProcessKey& self);
  bool pruneDeadHolders();
  // Who the mutex names as its owner: a thread of a process holding the object, a live thread
  // of this Unix user that may be opening it, or nobody there is.
  enum class Owner { Holder, Opener, None };
  Owner mutexOwner() const;
  // Whether the header holds what an object's header can hold.
  bool wellFormed() const;
  void initialise(std::string_view name, const Initial& initial);
  bool grantsLocked(uint32_t requested) const;

  uint8_t* m_base = nullptr;
  std::string m_path;
  uint64_t m_order = 0;
};

// Lower-case hex escape of an object name into a file name that stays inside its folder.
std::string objectFileName(std::string_view name);
uint64_t nameHash(std::string_view name);

}  // namespace plat::detail
