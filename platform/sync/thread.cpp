// Threads and their handles, thread records and the abandonment of what an ended thread owned.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "sync_internal.h"

namespace plat {

namespace detail {

namespace {

// Holds the calling thread's record and abandons its mutexes when the thread ends, whoever
// started it.
struct RecordHolder {
  std::unique_ptr<ThreadRecord> record;
  ~RecordHolder() {
    if (record)
      exitCurrentThread();
  }
};

thread_local RecordHolder t_holder;

}  // namespace

ThreadRecord& currentRecord() {
  if (!t_holder.record) {
    t_holder.record = std::make_unique<ThreadRecord>();
    t_holder.record->threadId = gettidU32();
  }
  return *t_holder.record;
}

Waiter currentWaiter() {
  ThreadRecord& r = currentRecord();
  return Waiter(r.threadId, &r);
}

void recordOwned(ThreadRecord& record, const std::shared_ptr<KernelObject>& mutex) {
  record.ownedMutexes.push_back(mutex);
}

std::shared_ptr<KernelObject> recordReleased(ThreadRecord& record, const KernelObject* mutex) {
  auto& v = record.ownedMutexes;
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& m) { return m.get() == mutex; });
  if (it == v.end())
    return nullptr;
  std::shared_ptr<KernelObject> ref = std::move(*it);
  v.erase(it);
  return ref;
}

void exitCurrentThread() {
  if (!t_holder.record)
    return;
  ThreadRecord& r = *t_holder.record;
  std::vector<std::shared_ptr<KernelObject>> owned;
  {
    std::lock_guard g(KernelObject::waitLock());
    owned.swap(r.ownedMutexes);
    for (auto& m : owned)
      abandonMutex(*m, r);
  }
  KernelObject::notifyWaiters();
  // The references go outside the lock: the last one of a named mutex closes it, which takes
  // locks of its own.
  owned.clear();
}

}  // namespace detail

namespace {

class ThreadObject final : public KernelObject {
 public:
  ThreadObject() : KernelObject(Type::Thread) {}

  bool waitable() const override { return true; }
  Readiness readiness(const Waiter&) override { return m_ended ? Readiness::Signalled : Readiness::NotSignalled; }

  // Run by the new thread: publishes its id, runs the body, destroys it, abandons what it still
  // owns, and only then signals its handle. The body goes first: its code may be in a library
  // that a waiter for the handle unloads at once.
  void run(std::function<uint32_t()> body) {
    {
      std::lock_guard g(m_startLock);
      m_threadId = detail::currentRecord().threadId;
      m_started = true;
    }
    m_startCv.notify_all();
    const uint32_t code = body();
    body = nullptr;
    detail::exitCurrentThread();
    {
      std::lock_guard g(waitLock());
      m_exitCode = code;
      m_ended = true;
    }
    notifyWaiters();
  }

  uint32_t waitForId() {
    std::unique_lock g(m_startLock);
    m_startCv.wait(g, [&] { return m_started; });
    return m_threadId;
  }

  uint32_t threadId() const { return m_threadId; }
  uint32_t exitCode() {
    std::lock_guard g(waitLock());
    return m_ended ? m_exitCode : kStillActive;
  }

 private:
  std::mutex m_startLock;
  std::condition_variable m_startCv;
  bool m_started = false;
  uint32_t m_threadId = 0;
  // Guarded by waitLock().
  bool m_ended = false;
  uint32_t m_exitCode = kStillActive;
};

}  // namespace

Handle createThread(std::function<uint32_t()> body, uint32_t* threadId) {
  if (!body) {
    setLastError(err::kInvalidParameter);
    return {};
  }
  auto object = std::make_shared<ThreadObject>();
  try {
    // The running thread keeps its object alive, so closing every handle leaves it running.
    std::thread([object, body = std::move(body)]() mutable { object->run(std::move(body)); }).detach();
  } catch (const std::exception&) {
    setLastError(err::kNotEnoughMemory);
    return {};
  }
  uint32_t id = object->waitForId();
  if (threadId)
    *threadId = id;
  return Handle(object);
}

Handle createThread(ThreadRoutine routine, void* parameter, uint32_t* threadId) {
  if (!routine) {
    setLastError(err::kInvalidParameter);
    return {};
  }
  return createThread(std::function<uint32_t()>([routine, parameter] { return routine(parameter); }), threadId);
}

bool getExitCodeThread(const Handle& thread, uint32_t* exitCode) {
  auto* t = thread.as<ThreadObject>();
  if (!t) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  if (!exitCode) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  *exitCode = t->exitCode();
  return true;
}

uint32_t threadIdOf(const Handle& thread) {
  auto* t = thread.as<ThreadObject>();
  return t ? t->threadId() : 0;
}

uint32_t currentThreadId() { return detail::currentRecord().threadId; }

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace plat
