// Mutexes, semaphores and events: in-process ones guarded by the wait lock, named ones kept in
// machine-wide segments.
#include <map>
#include <string>

#include "named_segment.h"
#include "plat/machine.h"
#include "sync_internal.h"

namespace plat {

namespace {

using detail::NamedKind;
using detail::NamedSegment;
using detail::ThreadRecord;

class MutexObject : public KernelObject {
 public:
  MutexObject() : KernelObject(Type::Mutex) {}
  bool waitable() const override { return true; }
  virtual bool release(const Waiter& w) = 0;
  // Frees the mutex, marked abandoned, when `record`'s thread owns it. Called with waitLock().
  virtual void abandon(ThreadRecord& record) = 0;
};

class SemaphoreObject : public KernelObject {
 public:
  SemaphoreObject() : KernelObject(Type::Semaphore) {}
  bool waitable() const override { return true; }
  virtual bool release(int32_t count, int32_t* previous) = 0;
};

class EventObject : public KernelObject {
 public:
  EventObject() : KernelObject(Type::Event) {}
  bool waitable() const override { return true; }
  virtual void set(bool signalled) = 0;
};

// ---- in-process objects; every field is guarded by waitLock() ----

class LocalMutex final : public MutexObject {
 public:
  Readiness readiness(const Waiter& w) override {
    if (!m_owner)
      return m_abandoned ? Readiness::Abandoned : Readiness::Signalled;
    return m_owner == w.record() ? Readiness::Signalled : Readiness::NotSignalled;
  }
  void consume(const Waiter& w) override {
    if (m_owner) {
      ++m_count;
      return;
    }
    take(*w.record());
  }
  void take(ThreadRecord& record) {
    m_owner = &record;
    m_count = 1;
    m_abandoned = false;
    detail::recordOwned(record, shared_from_this());
  }
  bool release(const Waiter& w) override {
    std::shared_ptr<KernelObject> ref;
    {
      std::lock_guard g(waitLock());
      if (m_owner != w.record()) {
        setLastError(err::kNotOwner);
        return false;
      }
      if (--m_count > 0)
        return true;
      m_owner = nullptr;
      ref = detail::recordReleased(*w.record(), this);
    }
    notifyWaiters();
    return true;
  }
  void abandon(ThreadRecord& record) override {
    if (m_owner != &record)
      return;
    m_owner = nullptr;
    m_count = 0;
    m_abandoned = true;
  }

 private:
  ThreadRecord* m_owner = nullptr;
  uint32_t m_count = 0;
  bool m_abandoned = false;
};

class LocalSemaphore final : public SemaphoreObject {
 public:
  LocalSemaphore(int32_t initial, int32_t maximum) : m_count(initial), m_maximum(maximum) {}
  Readiness readiness(const Waiter&) override { return m_count > 0 ? Readiness::Signalled : Readiness::NotSignalled; }
  void consume(const Waiter&) override { --m_count; }
  bool release(int32_t count, int32_t* previous) override {
    {
      std::lock_guard g(waitLock());
      if (count > m_maximum - m_count) {
        setLastError(err::kTooManyPosts);
        return false;
      }
      if (previous)
        *previous = m_count;
      m_count += count;
    }
    notifyWaiters();
    return true;
  }

 private:
  int32_t m_count;
  int32_t m_maximum;
};

class LocalEvent final : public EventObject {
 public:
  LocalEvent(EventReset reset, bool signalled) : m_manual(reset == EventReset::Manual), m_signalled(signalled) {}
  Readiness readiness(const Waiter&) override { return m_signalled ? Readiness::Signalled : Readiness::NotSignalled; }
  void consume(const Waiter&) override {
    if (!m_manual)
      m_signalled = false;
  }
  void set(bool signalled) override {
    {
      std::lock_guard g(waitLock());
      m_signalled = signalled;
    }
    if (signalled)
      notifyWaiters();
  }

 private:
  bool m_manual;
  bool m_signalled;
};

// ---- named objects: the fields live in the segment and change under its lock ----

// Locks a segment for the length of a scope.
class SegmentLock {
 public:
  explicit SegmentLock(NamedSegment& s) : m_s(s) { m_s.lock(); }
  ~SegmentLock() { m_s.unlock(); }
  SegmentLock(const SegmentLock&) = delete;
  SegmentLock& operator=(const SegmentLock&) = delete;

 private:
  NamedSegment& m_s;
};

// What every named object keeps alike: its fields in a segment, whose lock is the object's.
template <class Base>
class NamedObject : public Base {
 public:
  explicit NamedObject(std::unique_ptr<NamedSegment> s) : m_s(std::move(s)) {}
  NamedSegment& segment() { return *m_s; }
  void lockForWait() override { m_s->lock(); }
  void unlockForWait() override { m_s->unlock(); }
  uint64_t lockOrder() const override { return m_s->order(); }
  bool machineWide() const override { return true; }

 protected:
  std::unique_ptr<NamedSegment> m_s;
};

class NamedMutex final : public NamedObject<MutexObject> {
 public:
  using NamedObject::NamedObject;

  Readiness readiness(const Waiter& w) override {
    if (m_s->get32(NamedSegment::kOffA) == 0)
      return m_s->get32(NamedSegment::kOffB) ? Readiness::Abandoned : Readiness::Signalled;
    detail::ProcessKey self = detail::selfKey();
    detail::ProcessKey owner{m_s->get32(NamedSegment::kOffOwnerPid), m_s->get64(NamedSegment::kOffOwnerStart)};
    if (owner.pid == self.pid && owner.startTime == self.startTime)
      return m_s->get32(NamedSegment::kOffOwnerTid) == w.threadId() ? Readiness::Signalled : Readiness::NotSignalled;
    if (!detail::processAlive(owner))
      return Readiness::Abandoned;
    // Nothing announces the death of the owner process, so the wait looks again soon.
    detail::noteForeignOwner();
    return Readiness::NotSignalled;
  }
  void consume(const Waiter& w) override {
    if (m_s->get32(NamedSegment::kOffA) != 0 && ownedBy(w.threadId())) {
      m_s->put32(NamedSegment::kOffA, m_s->get32(NamedSegment::kOffA) + 1);
      return;
    }
    take(*w.record());
  }
  // The caller holds the segment lock and waitLock().
  void take(ThreadRecord& record) {
    detail::ProcessKey self = detail::selfKey();
    m_s->put32(NamedSegment::kOffA, 1);
    m_s->put32(NamedSegment::kOffB, 0);
    m_s->put32(NamedSegment::kOffOwnerPid, self.pid);
    m_s->put32(NamedSegment::kOffOwnerTid, record.threadId);
    m_s->put64(NamedSegment::kOffOwnerStart, self.startTime);
    detail::recordOwned(record, shared_from_this());
  }
  bool release(const Waiter& w) override {
    std::shared_ptr<KernelObject> ref;  // dropped after the locks
    {
      std::lock_guard g(waitLock());
      SegmentLock l(*m_s);
      if (m_s->get32(NamedSegment::kOffA) == 0 || !ownedBy(w.threadId())) {
        setLastError(err::kNotOwner);
        return false;
      }
      uint32_t count = m_s->get32(NamedSegment::kOffA) - 1;
      m_s->put32(NamedSegment::kOffA, count);
      if (count > 0)
        return true;
      clearOwner();
      ref = detail::recordReleased(*w.record(), this);
    }
    NamedSegment::announce();
    return true;
  }
  void abandon(ThreadRecord& record) override {
    {
      SegmentLock l(*m_s);
      if (m_s->get32(NamedSegment::kOffA) == 0 || !ownedBy(record.threadId))
        return;
      m_s->put32(NamedSegment::kOffA, 0);
      m_s->put32(NamedSegment::kOffB, 1);
      clearOwner();
    }
    NamedSegment::announce();
  }
  // A mutex made new with initial ownership: enter it in the creating thread's record.
  void adoptInitialOwnership() {
    std::lock_guard g(waitLock());
    detail::recordOwned(detail::currentRecord(), shared_from_this());
  }

 private:
  bool ownedBy(uint32_t threadId) const {
    detail::ProcessKey self = detail::selfKey();
    return m_s->get32(NamedSegment::kOffOwnerPid) == self.pid &&
           m_s->get64(NamedSegment::kOffOwnerStart) == self.startTime &&
           m_s->get32(NamedSegment::kOffOwnerTid) == threadId;
  }
  void clearOwner() {
    m_s->put32(NamedSegment::kOffOwnerPid, 0);
    m_s->put32(NamedSegment::kOffOwnerTid, 0);
    m_s->put64(NamedSegment::kOffOwnerStart, 0);
  }
};

class NamedSemaphore final : public NamedObject<SemaphoreObject> {
 public:
  using NamedObject::NamedObject;

  Readiness readiness(const Waiter&) override {
    return m_s->get32(NamedSegment::kOffA) > 0 ? Readiness::Signalled : Readiness::NotSignalled;
  }
  void consume(const Waiter&) override { m_s->put32(NamedSegment::kOffA, m_s->get32(NamedSegment::kOffA) - 1); }
  bool release(int32_t count, int32_t* previous) override {
    {
      SegmentLock l(*m_s);
      uint32_t now = m_s->get32(NamedSegment::kOffA);
      uint32_t maximum = m_s->get32(NamedSegment::kOffB);
      if (static_cast<uint32_t>(count) > maximum - now) {
        setLastError(err::kTooManyPosts);
        return false;
      }
      if (previous)
        *previous = static_cast<int32_t>(now);
      m_s->put32(NamedSegment::kOffA, now + static_cast<uint32_t>(count));
    }
    NamedSegment::announce();
    return true;
  }
};

class NamedEvent final : public NamedObject<EventObject> {
 public:
  using NamedObject::NamedObject;

  Readiness readiness(const Waiter&) override {
    return m_s->get32(NamedSegment::kOffA) ? Readiness::Signalled : Readiness::NotSignalled;
  }
  void consume(const Waiter&) override {
    if (!m_s->get32(NamedSegment::kOffB))
      m_s->put32(NamedSegment::kOffA, 0);
  }
  void set(bool signalled) override {
    {
      SegmentLock l(*m_s);
      m_s->put32(NamedSegment::kOffA, signalled ? 1 : 0);
    }
    if (signalled)
      NamedSegment::announce();
  }
};

// ---- names ----

// Names are case-sensitive; the namespace prefixes of the platform name the same objects here,
// since every process of the machine shares one namespace.
std::string_view stripPrefix(std::string_view name) {
  for (std::string_view p : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (name.substr(0, p.size()) == p)
      return name.substr(p.size());
  }
  return name;
}

// This process's named objects, so that every open of a name in the process reaches one
// object (one mapping, one holder entry). Entries whose object has gone are replaced.
struct NamedCache {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<KernelObject>> objects;
};

NamedCache& namedCache() {
  static NamedCache* cache = new NamedCache;
  return *cache;
}

// Finds or makes the named object. `make` builds the object from a fresh segment.
template <class Object>
Handle attachNamed(std::string_view rawName, NamedSegment::Disposition disposition,
                   const NamedSegment::Initial& initial, bool* madeNew) {
  std::string_view name = stripPrefix(rawName);
  if (name.empty()) {
    setLastError(err::kInvalidName);
    return {};
  }
  std::string key = Machine::current().root().string();
  key += '\0';
  key += name;
  auto& cache = namedCache();
  std::shared_ptr<KernelObject> previous;  // dropped after the cache lock, if it was the last
  std::lock_guard g(cache.lock);
  auto it = cache.objects.find(key);
  if (it != cache.objects.end()) {
    previous = it->second.lock();
    if (previous) {
      auto* object = dynamic_cast<Object*>(previous.get());
      if (!object) {
        setLastError(err::kInvalidHandle);
        return {};
      }
      // An open in this process asks for its rights as one in another process does.
      if (!object->segment().grants(initial.requested)) {
        setLastError(err::kAccessDenied);
        return {};
      }
      *madeNew = false;
      return Handle(previous);
    }
  }
  bool existed = false;
  auto segment = NamedSegment::attach(name, disposition, initial, &existed);
  if (!segment)
    return {};
  auto object = std::make_shared<Object>(std::move(segment));
  cache.objects[key] = object;
  *madeNew = !existed;
  return Handle(object);
}

// Sets the "already exists" report of a create.
Handle reportCreate(Handle h, bool madeNew) {
  if (h)
    setLastError(madeNew ? err::kSuccess : err::kAlreadyExists);
  return h;
}

// Creates the named object, or opens the one of that name (reported "already exists").
template <class Object>
Handle createNamed(std::string_view name, const NamedSegment::Initial& init) {
  bool madeNew = false;
  Handle h = attachNamed<Object>(name, NamedSegment::Disposition::Create, init, &madeNew);
  return reportCreate(h, madeNew);
}

// Opens the named object that exists.
template <class Object>
Handle openNamed(std::string_view name, const NamedSegment::Initial& init) {
  bool madeNew = false;
  return attachNamed<Object>(name, NamedSegment::Disposition::OpenExisting, init, &madeNew);
}

bool setEventState(const Handle& event, bool signalled) {
  auto* e = event.as<EventObject>();
  if (!e) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  e->set(signalled);
  return true;
}

}  // namespace

namespace detail {

void abandonMutex(KernelObject& mutex, ThreadRecord& record) {
  if (auto* m = dynamic_cast<MutexObject*>(&mutex))
    m->abandon(record);
}

}  // namespace detail

Handle createMutex(InitialOwner initialOwner, std::string_view name, const SecurityAttributes* security) {
  bool owned = initialOwner == InitialOwner::Yes;
  if (name.empty()) {
    auto m = std::make_shared<LocalMutex>();
    if (owned) {
      std::lock_guard g(KernelObject::waitLock());
      m->take(detail::currentRecord());
    }
    setLastError(err::kSuccess);
    return Handle(m);
  }
  NamedSegment::Initial init{NamedKind::Mutex};
  init.ownedByCaller = owned;
  init.requested = access::kMutexAllAccess;
  if (security && security->accessList) {
    if (security->accessList->toText().size() > kMaxObjectAccessListText) {
      setLastError(err::kInvalidParameter);
      return {};
    }
    init.accessList = security->accessList;
  }
  bool madeNew = false;
  Handle h = attachNamed<NamedMutex>(name, NamedSegment::Disposition::Create, init, &madeNew);
  if (h && madeNew && owned)
    h.as<NamedMutex>()->adoptInitialOwnership();
  return reportCreate(h, madeNew);
}

Handle openMutex(std::string_view name, uint32_t desiredAccess) {
  NamedSegment::Initial init{NamedKind::Mutex};
  init.requested = desiredAccess;
  return openNamed<NamedMutex>(name, init);
}

bool releaseMutex(const Handle& mutex) {
  auto* m = mutex.as<MutexObject>();
  if (!m) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  return m->release(detail::currentWaiter());
}

Handle createSemaphore(int32_t initialCount, int32_t maximumCount, std::string_view name) {
  if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) {
    setLastError(err::kInvalidParameter);
    return {};
  }
  if (name.empty()) {
    setLastError(err::kSuccess);
    return Handle(std::make_shared<LocalSemaphore>(initialCount, maximumCount));
  }
  NamedSegment::Initial init{NamedKind::Semaphore, static_cast<uint32_t>(initialCount),
                             static_cast<uint32_t>(maximumCount)};
  return createNamed<NamedSemaphore>(name, init);
}

Handle openSemaphore(std::string_view name) { return openNamed<NamedSemaphore>(name, {NamedKind::Semaphore}); }

bool releaseSemaphore(const Handle& semaphore, int32_t releaseCount, int32_t* previousCount) {
  auto* s = semaphore.as<SemaphoreObject>();
  if (!s) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  if (releaseCount < 1) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  return s->release(releaseCount, previousCount);
}

Handle createEvent(EventReset reset, EventState initialState, std::string_view name) {
  bool signalled = initialState == EventState::Set;
  if (name.empty()) {
    setLastError(err::kSuccess);
    return Handle(std::make_shared<LocalEvent>(reset, signalled));
  }
  NamedSegment::Initial init{NamedKind::Event, signalled ? 1u : 0u, reset == EventReset::Manual ? 1u : 0u};
  return createNamed<NamedEvent>(name, init);
}

Handle openEvent(std::string_view name) { return openNamed<NamedEvent>(name, {NamedKind::Event}); }

bool setEvent(const Handle& event) { return setEventState(event, true); }

bool resetEvent(const Handle& event) { return setEventState(event, false); }

}  // namespace plat
