// The waits on one or several objects of any layer.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "sync_internal.h"

namespace plat {

namespace {

using Readiness = KernelObject::Readiness;

// A wait on an object that depends on another process staying alive looks again this often.
constexpr std::chrono::nanoseconds kForeignOwnerSlice = std::chrono::milliseconds(10);
// A wait that also sleeps on file descriptors cannot sleep on a wake word at the same time; it
// looks at the other objects this often.
constexpr std::chrono::nanoseconds kFdSlice = std::chrono::milliseconds(5);

// Locks the wait lock and the objects that have locks of their own, each once, in ascending
// lock order, so that waits of different threads and processes never lock in opposite orders.
class WaitLocks {
 public:
  explicit WaitLocks(const std::vector<KernelObject*>& lockable) : m_lockable(lockable) {
    KernelObject::waitLock().lock();
    for (auto* o : m_lockable)
      o->lockForWait();
  }
  ~WaitLocks() {
    for (auto it = m_lockable.rbegin(); it != m_lockable.rend(); ++it)
      (*it)->unlockForWait();
    KernelObject::waitLock().unlock();
  }
  WaitLocks(const WaitLocks&) = delete;
  WaitLocks& operator=(const WaitLocks&) = delete;

 private:
  const std::vector<KernelObject*>& m_lockable;
};

// One look at the objects with everything locked: the wait result, or nothing yet.
std::optional<uint32_t> tryOnce(const std::vector<KernelObject*>& objects, WaitFor mode, const Waiter& w,
                                const std::vector<KernelObject*>& lockable) {
  WaitLocks locks(lockable);
  if (mode == WaitFor::Any) {
    for (size_t i = 0; i < objects.size(); ++i) {
      Readiness r = objects[i]->readiness(w);
      if (r == Readiness::NotSignalled)
        continue;
      objects[i]->consume(w);
      return (r == Readiness::Abandoned ? wait::kAbandoned0 : wait::kObject0) + static_cast<uint32_t>(i);
    }
    return std::nullopt;
  }
  std::optional<uint32_t> abandoned;
  for (size_t i = 0; i < objects.size(); ++i) {
    Readiness r = objects[i]->readiness(w);
    if (r == Readiness::NotSignalled)
      return std::nullopt;
    if (r == Readiness::Abandoned && !abandoned)
      abandoned = static_cast<uint32_t>(i);
  }
  for (auto* o : objects)
    o->consume(w);
  return abandoned ? wait::kAbandoned0 + *abandoned : wait::kObject0;
}

uint32_t waitOn(std::vector<KernelObject*> objects, WaitFor mode, uint32_t ms) {
  std::vector<KernelObject*> lockable;
  std::vector<pollfd> fds;
  bool machine = false;
  for (auto* o : objects) {
    if (o->machineWide())
      machine = true;
    if (o->waitFd() >= 0)
      fds.push_back(pollfd{o->waitFd(), POLLIN, 0});
    if (std::find(lockable.begin(), lockable.end(), o) == lockable.end())
      lockable.push_back(o);
  }
  std::stable_sort(lockable.begin(), lockable.end(),
                   [](KernelObject* a, KernelObject* b) { return a->lockOrder() < b->lockOrder(); });

  detail::WakeWord* word = &detail::localWord();
  if (machine) {
    word = detail::machineWord();
    if (!word) {
      setLastError(err::kGenFailure);
      return wait::kFailed;
    }
    detail::machineSleepers().fetch_add(1);
  }
  Waiter w = detail::currentWaiter();
  Deadline deadline(ms);
  uint32_t result = wait::kTimeout;
  for (;;) {
    // Registering as a sleeper before the look means a change made after it either shows in
    // the look or moves the word on, so the sleep below cannot miss it.
    uint32_t seen = word->begin();
    detail::takeForeignOwnerNote();
    auto r = tryOnce(objects, mode, w, lockable);
    if (r) {
      word->end();
      result = *r;
      break;
    }
    if (deadline.expired()) {
      word->end();
      break;
    }
    std::chrono::nanoseconds slice = deadline.realSlice();
    if (detail::takeForeignOwnerNote())
      slice = std::min(slice, kForeignOwnerSlice);
    if (!fds.empty()) {
      if (fds.size() < objects.size())
        slice = std::min(slice, kFdSlice);
      int msSlice = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count());
      ::poll(fds.data(), fds.size(), std::max(msSlice, 1));
    } else {
      word->sleep(seen, slice.count());
    }
    word->end();
  }
  if (machine)
    detail::machineSleepers().fetch_sub(1);
  return result;
}

// The objects of the handles, each held for the length of the wait: a handle that another
// thread closes meanwhile (or a static one destroyed as the process exits) leaves its object to
// the wait until the wait ends, as the platform's waits hold theirs.
bool collect(std::span<const Handle> handles, std::vector<KernelObject*>& out,
             std::vector<std::shared_ptr<KernelObject>>& held) {
  for (const auto& h : handles) {
    std::shared_ptr<KernelObject> object = h.object();
    if (!object || !object->waitable()) {
      setLastError(err::kInvalidHandle);
      return false;
    }
    out.push_back(object.get());
    held.push_back(std::move(object));
  }
  return true;
}

}  // namespace

uint32_t waitForSingleObject(const Handle& object, uint32_t ms) {
  std::vector<KernelObject*> objects;
  std::vector<std::shared_ptr<KernelObject>> held;
  if (!collect(std::span<const Handle>(&object, 1), objects, held))
    return wait::kFailed;
  return waitOn(std::move(objects), WaitFor::Any, ms);
}

uint32_t waitForMultipleObjects(std::span<const Handle> objects, WaitFor mode, uint32_t ms) {
  if (objects.empty() || objects.size() > wait::kMaximumObjects) {
    setLastError(err::kInvalidParameter);
    return wait::kFailed;
  }
  std::vector<KernelObject*> list;
  std::vector<std::shared_ptr<KernelObject>> held;
  if (!collect(objects, list, held))
    return wait::kFailed;
  if (mode == WaitFor::All) {
    // Waiting for all of a list that names one object twice is refused, as on the platform.
    std::vector<KernelObject*> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      setLastError(err::kInvalidParameter);
      return wait::kFailed;
    }
  }
  return waitOn(std::move(list), mode, ms);
}

}  // namespace plat
