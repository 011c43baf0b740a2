// Threads, mutexes, semaphores, events and the waits on them, plus the reference-counted object
// handle that every platform layer uses for its waitable and closable objects.
//
// Handles. A plat::Handle is a counted reference to a plat::KernelObject. Copying a handle is
// duplicating it; destroying or close()-ing it is closing it; the object lives until its last
// handle is gone (a thread object also lives while its thread runs). Other layers (processes,
// files, mailslots, the kernel device layer) derive their objects from KernelObject, so one wait
// can cover objects of every layer and one close call closes any of them. Exported C functions
// that hand out HANDLE values put the handle into the process's handle table with makeRaw() and
// get it back with fromRaw(); a value that is not in the table is refused, never dereferenced.
//
// Errors are reported as on the platform: a failing call returns false, an empty handle or
// wait::kFailed and sets plat::lastError() to an err:: number.
//
// Named objects (mutexes, semaphores, events with a non-empty name) are machine-wide: every
// process of the machine that opens the same name (case-sensitive; a "Global\" or "Local\"
// prefix is ignored) reaches the same object. Their state lives in the machine's run/objects/
// folder. A create of an existing name returns the existing object and sets lastError to
// err::kAlreadyExists (kSuccess when it was made new); a name that belongs to an object of
// another kind fails with err::kInvalidHandle. A named object is gone when its last handle in
// the last process is closed or that process dies; a named mutex whose owner thread or process
// dies is abandoned: the next wait takes it and reports wait::kAbandoned0 + index.
//
// A named mutex may be made with an access list (SecurityAttributes): every later open of it by
// name, in any process, asks for rights (a create of the existing object asks for all of them),
// and an opener whose account the list does not grant them gets an empty handle and
// err::kAccessDenied. An object made without a list may be opened by every process of the
// machine for everything. The rights are checked at the open only; handles carry no rights of
// their own. Handles are not inherited by child processes, whatever the inherit flag says: a
// child reaches a named object by its name.
//
// Every time-out is in machine milliseconds of plat::Clock (kInfinite waits without limit); in
// manual clock mode a wait ends when the test advances the clock past its deadline.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "plat/clock.h"
#include "plat/security.h"
#include "plat/win32.h"

namespace plat {

// The exit code of a thread that still runs (the platform's STILL_ACTIVE).
inline constexpr uint32_t kStillActive = 259;

namespace detail {
struct ThreadRecord;
}

// The thread on whose behalf a wait looks at an object.
class Waiter {
 public:
  Waiter(uint32_t threadId, detail::ThreadRecord* record) : m_threadId(threadId), m_record(record) {}
  uint32_t threadId() const { return m_threadId; }
  detail::ThreadRecord* record() const { return m_record; }

 private:
  uint32_t m_threadId;
  detail::ThreadRecord* m_record;
};

// The base of every object a Handle can refer to. Objects are made with std::make_shared and
// handed out as Handle(object).
class KernelObject : public std::enable_shared_from_this<KernelObject> {
 public:
  enum class Type { Thread, Mutex, Semaphore, Event, Process, File, Mailslot, Device, Other };
  // What a wait would see on the object right now.
  enum class Readiness { NotSignalled, Signalled, Abandoned };

  explicit KernelObject(Type type) : m_type(type) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  Type type() const { return m_type; }

  // The waitable side, for objects of other layers. An object that keeps the default
  // waitable() == false makes a wait on it fail with err::kInvalidHandle.
  virtual bool waitable() const { return false; }
  // Whether a wait by `waiter` would end now. Called by the waits with the process's wait lock
  // held (and the object's own lock, see lockForWait); must not block.
  virtual Readiness readiness(const Waiter& waiter) {
    (void)waiter;
    return Readiness::NotSignalled;
  }
  // Takes what an ended wait consumes (a mutex's ownership, a semaphore unit, the signal of an
  // auto-reset event). Called right after readiness() said Signalled or Abandoned, under the
  // same locks. Objects whose signal is not consumed (a process that ended) keep the default.
  virtual void consume(const Waiter& waiter) { (void)waiter; }
  // A file descriptor that becomes readable when the object may have become signalled (a
  // pidfd, a socket), or -1; it must not stay readable while the object is not signalled, or
  // the wait spins. Objects without one call notifyWaiters() after each change.
  virtual int waitFd() const { return -1; }

  // Objects whose state lives outside the process (named objects) lock it here; the waits lock
  // several objects in ascending lockOrder(). In-process objects keep the defaults: the wait
  // lock of the process guards them.
  virtual void lockForWait() {}
  virtual void unlockForWait() {}
  virtual uint64_t lockOrder() const { return 0; }
  // True for objects whose state changes are announced machine-wide (named objects).
  virtual bool machineWide() const { return false; }

  // The lock that every in-process wait check and every change of in-process waitable state
  // runs under. Other layers change their waitable state under it (or atomically) and then
  // call notifyWaiters().
  static std::mutex& waitLock();
  // Wakes the waits of this process so that they look at their objects again.
  static void notifyWaiters();
  // Wakes the waits of every process of the machine; for machineWide() objects of other layers.
  static void notifyMachineWaiters();

 private:
  Type m_type;
};

// A counted reference to a kernel object: what the platform calls a handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<KernelObject> object) : m_object(std::move(object)) {}

  bool valid() const { return m_object != nullptr; }
  explicit operator bool() const { return valid(); }
  KernelObject* get() const { return m_object.get(); }
  const std::shared_ptr<KernelObject>& object() const { return m_object; }
  // The object as a given class, or null when it is of another class.
  template <class T>
  T* as() const {
    return dynamic_cast<T*>(m_object.get());
  }
  // Closes this handle; the object goes when its last handle does.
  void close() { m_object.reset(); }

  friend bool operator==(const Handle& a, const Handle& b) { return a.m_object == b.m_object; }

 private:
  std::shared_ptr<KernelObject> m_object;
};

// The process's handle table, for HANDLE values that cross C boundaries.
using RawHandle = void*;
// Enters a new value for the handle (one more reference to its object). Null for an empty one.
RawHandle makeRaw(const Handle& handle);
// The handle behind a value, or an empty handle (lastError kInvalidHandle) for an unknown one.
Handle fromRaw(RawHandle raw);
// CloseHandle: drops the value. False and kInvalidHandle for an unknown value.
bool closeRaw(RawHandle raw);

// ---- Threads ----

using ThreadRoutine = uint32_t (*)(void* parameter);

// Starts a thread running routine(parameter) at once; its return value is the exit code.
// Empty handle on failure. *threadId (optional) receives the new thread's id.
Handle createThread(ThreadRoutine routine, void* parameter, uint32_t* threadId = nullptr);
Handle createThread(std::function<uint32_t()> body, uint32_t* threadId = nullptr);
// The exit code, or kStillActive while the thread runs. False (kInvalidHandle) for a handle
// that is not a thread.
bool getExitCodeThread(const Handle& thread, uint32_t* exitCode);
// The id of the thread behind a thread handle, 0 for any other handle.
uint32_t threadIdOf(const Handle& thread);
// Ids as the platform gives them: unique among the machine's live threads and processes.
uint32_t currentThreadId();
uint32_t currentProcessId();

// ---- Mutexes ----

enum class InitialOwner { No, Yes };

// A mutex, owned at once by the caller with InitialOwner::Yes (for a named mutex only when it
// was made new). An owner may take it again; it is free after as many releases as takes. A new
// named mutex keeps the access list of `security` (at most kMaxObjectAccessListText bytes of its
// stored text, else kInvalidParameter); an existing one is opened as openMutex does for
// access::kMutexAllAccess.
Handle createMutex(InitialOwner initialOwner, std::string_view name = {}, const SecurityAttributes* security = nullptr);
// An existing named mutex for the rights asked (generic rights mapped as kMutexGenericMapping
// says); empty handle and kFileNotFound when none exists, kAccessDenied when its access list
// does not grant them to the caller's account.
Handle openMutex(std::string_view name, uint32_t desiredAccess = access::kMutexAllAccess);
inline constexpr size_t kMaxObjectAccessListText = 508;
// Gives up one take. False and kNotOwner when the caller does not own it.
bool releaseMutex(const Handle& mutex);

// ---- Semaphores ----

// A semaphore with 0 <= initialCount <= maximumCount and maximumCount >= 1 (kInvalidParameter
// otherwise). An existing named one keeps its own counts.
Handle createSemaphore(int32_t initialCount, int32_t maximumCount, std::string_view name = {});
Handle openSemaphore(std::string_view name);
// Adds releaseCount (>= 1) to the count. A release that would pass the maximum fails with
// kTooManyPosts and changes nothing. *previousCount (optional) receives the count before.
bool releaseSemaphore(const Handle& semaphore, int32_t releaseCount, int32_t* previousCount = nullptr);

// ---- Events ----

enum class EventReset { Manual, Auto };
enum class EventState { Reset, Set };

// A manual-reset event stays set until reset and ends every wait; an auto-reset event ends one
// wait and resets itself.
Handle createEvent(EventReset reset, EventState initialState, std::string_view name = {});
Handle openEvent(std::string_view name);
bool setEvent(const Handle& event);
bool resetEvent(const Handle& event);

// ---- Waits ----

enum class WaitFor { Any, All };

// Waits until the object is signalled or ms passes: wait::kObject0, wait::kAbandoned0 (a mutex
// whose owner died; the caller owns it now), wait::kTimeout, or wait::kFailed with lastError
// (kInvalidHandle for an empty handle or one that cannot be waited on).
uint32_t waitForSingleObject(const Handle& object, uint32_t ms);
// Up to wait::kMaximumObjects objects. Any: the lowest index whose object is signalled, as
// kObject0 + i or kAbandoned0 + i. All: ends when every object is signalled at the same time and
// takes them together; kObject0, or kAbandoned0 + i when mutex i was abandoned. An empty list or
// more than the maximum fails with kInvalidParameter.
uint32_t waitForMultipleObjects(std::span<const Handle> objects, WaitFor mode, uint32_t ms);

}  // namespace plat
