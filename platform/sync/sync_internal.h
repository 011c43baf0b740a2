// What the parts of the synchronisation layer share: the thread records, the wake words and the
// process identity used to tell live holders of named objects from dead ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "plat/sync.h"

namespace plat::detail {

// One per thread that ever waited on or owned something: the mutexes it owns, so that they are
// abandoned when it ends. Guarded by KernelObject::waitLock().
struct ThreadRecord {
  uint32_t threadId = 0;
  std::vector<std::shared_ptr<KernelObject>> ownedMutexes;
};

// The calling thread's record (made on first use) and the Waiter for it.
ThreadRecord& currentRecord();
Waiter currentWaiter();
// Abandons what the calling thread still owns. Runs when a thread of ours returns from its
// routine (before its handle is signalled) and again, harmlessly, when any thread ends.
void exitCurrentThread();

// Called by a mutex when it gains or loses an owner thread (under waitLock()).
void recordOwned(ThreadRecord& record, const std::shared_ptr<KernelObject>& mutex);
// Returns the record's reference, for the caller to drop once it holds no lock.
std::shared_ptr<KernelObject> recordReleased(ThreadRecord& record, const KernelObject* mutex);
// Implemented by the mutex classes: makes the mutex free and abandoned if `record` owns it.
void abandonMutex(KernelObject& mutex, ThreadRecord& record);

// A 32-bit word that waits sleep on (a futex) and every change bumps.
class WakeWord {
 public:
  WakeWord(std::atomic<uint32_t>* generation, std::atomic<uint32_t>* waiters, bool shared)
      : m_generation(generation), m_waiters(waiters), m_shared(shared) {}
  uint32_t begin() {
    m_waiters->fetch_add(1);
    return m_generation->load();
  }
  void end() { m_waiters->fetch_sub(1); }
  // Sleeps while the word still holds `seen`, at most `realNs` of real time.
  void sleep(uint32_t seen, int64_t realNs);
  void bump();

 private:
  std::atomic<uint32_t>* m_generation;
  std::atomic<uint32_t>* m_waiters;
  bool m_shared;
};

// The word of this process's in-process objects.
WakeWord& localWord();
// The machine's word for named objects (in run/objects/), or null when it cannot be mapped.
WakeWord* machineWord();
// Waits of this process that sleep on the machine word; in-process changes bump it too while
// there are any, since such a wait may also cover in-process objects.
std::atomic<uint32_t>& machineSleepers();

// Which process is which: pid and its start time, so that a reused pid is not taken for the
// holder that died.
struct ProcessKey {
  uint32_t pid = 0;
  uint64_t startTime = 0;
};
ProcessKey selfKey();
bool processAlive(const ProcessKey& key);
// Whether a wait should look again soon because an object depends on another process staying
// alive (a named mutex owned elsewhere). Set by readiness(), read and cleared by the waits.
void noteForeignOwner();
bool takeForeignOwnerNote();

uint32_t gettidU32();

}  // namespace plat::detail
