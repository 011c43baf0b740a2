// Threads, in-process objects and the waits, in one process.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "plat/sync.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;

constexpr uint32_t kLongWait = 20000;  // a bound never reached when the code is right

class SyncTest : public svtest::MachineFixture {};

// Runs body on a new thread and waits for it to end; its exit code is returned.
uint32_t onOtherThread(std::function<uint32_t()> body) {
  Handle t = createThread(std::move(body));
  EXPECT_EQ(waitForSingleObject(t, kInfinite), wait::kObject0);
  uint32_t code = 0;
  EXPECT_TRUE(getExitCodeThread(t, &code));
  return code;
}

TEST_F(SyncTest, ThreadRunsOnAfterItsHandleIsClosedAndReportsItsExitCode) {
  Handle go = createEvent(EventReset::Manual, EventState::Reset);
  Handle done = createEvent(EventReset::Manual, EventState::Reset);
  uint32_t id = 0;
  Handle t = createThread(
      [&]() -> uint32_t {
        waitForSingleObject(go, kInfinite);
        setEvent(done);
        return 42;
      },
      &id);
  ASSERT_TRUE(t);
  EXPECT_EQ(threadIdOf(t), id);
  EXPECT_NE(id, currentThreadId());
  uint32_t code = 0;
  ASSERT_TRUE(getExitCodeThread(t, &code));
  EXPECT_EQ(code, kStillActive);
  Handle second = t;
  t.close();
  setEvent(go);
  EXPECT_EQ(waitForSingleObject(done, 10000), wait::kObject0);
  EXPECT_EQ(waitForSingleObject(second, 10000), wait::kObject0);
  ASSERT_TRUE(getExitCodeThread(second, &code));
  EXPECT_EQ(code, 42u);

  // The C routine form passes its parameter.
  int value = 7;
  Handle c = createThread([](void* p) -> uint32_t { return static_cast<uint32_t>(*static_cast<int*>(p) * 2); }, &value);
  EXPECT_EQ(waitForSingleObject(c, 10000), wait::kObject0);
  ASSERT_TRUE(getExitCodeThread(c, &code));
  EXPECT_EQ(code, 14u);
}

// A thread's body is destroyed before its handle is signalled: a waiter may unload the library
// whose code the body holds as soon as the wait returns.
TEST_F(SyncTest, ABodyIsGoneBeforeItsThreadsHandleIsSignalled) {
  struct Probe {
    std::shared_ptr<std::atomic<int>> seen;  // 1: destroyed while the handle was unsignalled
    std::shared_ptr<Handle> thread;
    Handle go;
    Probe(std::shared_ptr<std::atomic<int>> s, std::shared_ptr<Handle> t, Handle g)
        : seen(std::move(s)), thread(std::move(t)), go(std::move(g)) {}
    Probe(const Probe&) = default;
    ~Probe() {
      if (thread && *thread && seen->load() == 0 && waitForSingleObject(go, 0) == wait::kObject0)
        seen->store(waitForSingleObject(*thread, 0) == wait::kTimeout ? 1 : 2);
    }
  };
  for (int round = 0; round < 20; ++round) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    auto thread = std::make_shared<Handle>();
    Handle go = createEvent(EventReset::Manual, EventState::Reset);
    Probe probe(seen, thread, go);
    *thread = createThread([probe]() -> uint32_t {
      (void)waitForSingleObject(probe.go, kInfinite);
      return 0;
    });
    ASSERT_TRUE(*thread);
    setEvent(go);
    ASSERT_EQ(waitForSingleObject(*thread, kLongWait), wait::kObject0);
    EXPECT_EQ(seen->load(), 1) << "round " << round;
  }
}

TEST_F(SyncTest, MutexIsRecursiveForItsOwnerAndRefusesOtherThreads) {
  Handle m = createMutex(InitialOwner::Yes);
  EXPECT_EQ(waitForSingleObject(m, 0), wait::kObject0);  // second take by the owner
  EXPECT_EQ(onOtherThread([&]() -> uint32_t {
              uint32_t r = waitForSingleObject(m, 0) == wait::kTimeout ? 1 : 0;
              if (releaseMutex(m) || lastError() != err::kNotOwner)
                r = 0;
              return r;
            }),
            1u);
  EXPECT_TRUE(releaseMutex(m));
  // Still held once: another thread cannot take it yet.
  EXPECT_EQ(onOtherThread([&] { return waitForSingleObject(m, 0); }), wait::kTimeout);
  EXPECT_TRUE(releaseMutex(m));
  EXPECT_FALSE(releaseMutex(m));
  EXPECT_EQ(lastError(), err::kNotOwner);
  EXPECT_EQ(onOtherThread([&]() -> uint32_t {
              uint32_t r = waitForSingleObject(m, 0);
              releaseMutex(m);
              return r;
            }),
            wait::kObject0);
}

// A mutex left owned by a thread that ended is taken by the next wait, which says so; the
// name decides between an in-process and a machine-wide mutex.
class AbandonedMutexTest : public SyncTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AbandonedMutexTest, NextWaitTakesItAndReportsAbandoned) {
  Handle m = createMutex(InitialOwner::No, GetParam());
  ASSERT_TRUE(m);
  Handle other = createEvent(EventReset::Manual, EventState::Reset);
  EXPECT_EQ(onOtherThread([&] { return waitForSingleObject(m, 0); }), wait::kObject0);
  // Abandoned is reported once, to the wait that takes it; in a list at its own index.
  std::vector<Handle> list{other, m};
  EXPECT_EQ(waitForMultipleObjects(list, WaitFor::Any, 0), wait::kAbandoned0 + 1);
  EXPECT_EQ(waitForSingleObject(m, 0), wait::kObject0);
  EXPECT_TRUE(releaseMutex(m));
  EXPECT_TRUE(releaseMutex(m));
  EXPECT_FALSE(releaseMutex(m));

  // Abandoned inside a wait for all: the whole set is taken, with the mutex's index.
  EXPECT_EQ(onOtherThread([&] { return waitForSingleObject(m, 0); }), wait::kObject0);
  setEvent(other);
  EXPECT_EQ(waitForMultipleObjects(list, WaitFor::All, 0), wait::kAbandoned0 + 1);
  EXPECT_TRUE(releaseMutex(m));
}

INSTANTIATE_TEST_SUITE_P(Kinds, AbandonedMutexTest, ::testing::Values("", "Local\\AbandonedByThread"));

TEST_F(SyncTest, SemaphoreNeverCountsPastItsMaximum) {
  Handle s = createSemaphore(1, 2);
  int32_t previous = -1;
  EXPECT_TRUE(releaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 1);
  previous = -1;
  EXPECT_FALSE(releaseSemaphore(s, 1, &previous));
  EXPECT_EQ(lastError(), err::kTooManyPosts);
  EXPECT_EQ(previous, -1);
  EXPECT_EQ(waitForSingleObject(s, 0), wait::kObject0);
  // A release of two from one would pass the maximum as a whole and changes nothing.
  EXPECT_FALSE(releaseSemaphore(s, 2, &previous));
  EXPECT_EQ(waitForSingleObject(s, 0), wait::kObject0);
  EXPECT_EQ(waitForSingleObject(s, 0), wait::kTimeout);
  EXPECT_TRUE(releaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);

  struct Bad {
    int32_t initial, maximum;
  };
  for (Bad b : {Bad{0, 0}, Bad{-1, 1}, Bad{3, 2}}) {
    EXPECT_FALSE(createSemaphore(b.initial, b.maximum)) << b.initial << "/" << b.maximum;
    EXPECT_EQ(lastError(), err::kInvalidParameter);
  }
  EXPECT_FALSE(releaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(SyncTest, AutoResetEventEndsExactlyOneWait) {
  Clock::instance().setManual();
  Handle e = createEvent(EventReset::Auto, EventState::Reset);
  std::vector<Handle> threads;
  for (int i = 0; i < 3; ++i)
    threads.push_back(createThread([&] { return waitForSingleObject(e, 1000); }));
  setEvent(e);
  // The other two end only by their time-out, whenever they started waiting.
  while (waitForMultipleObjects(threads, WaitFor::All, 0) == wait::kTimeout)
    Clock::instance().advance(1000);
  int taken = 0, timedOut = 0;
  for (auto& t : threads) {
    uint32_t code = 0;
    getExitCodeThread(t, &code);
    taken += code == wait::kObject0;
    timedOut += code == wait::kTimeout;
  }
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(timedOut, 2);
  EXPECT_EQ(waitForSingleObject(e, 0), wait::kTimeout);
}

TEST_F(SyncTest, ManualResetEventEndsEveryWaitAndStaysSet) {
  Handle e = createEvent(EventReset::Manual, EventState::Reset);
  std::vector<Handle> threads;
  for (int i = 0; i < 3; ++i)
    threads.push_back(createThread([&] { return waitForSingleObject(e, kInfinite); }));
  setEvent(e);
  EXPECT_EQ(waitForMultipleObjects(threads, WaitFor::All, 10000), wait::kObject0);
  for (auto& t : threads) {
    uint32_t code = 1;
    getExitCodeThread(t, &code);
    EXPECT_EQ(code, wait::kObject0);
  }
  EXPECT_EQ(waitForSingleObject(e, 0), wait::kObject0);
  resetEvent(e);
  EXPECT_EQ(waitForSingleObject(e, 0), wait::kTimeout);
}

TEST_F(SyncTest, WaitAnyGivesTheLowestSignalledIndex) {
  Handle a = createEvent(EventReset::Manual, EventState::Reset);
  Handle b = createSemaphore(1, 1);
  Handle c = createEvent(EventReset::Manual, EventState::Set);
  std::vector<Handle> list{a, b, c};
  EXPECT_EQ(waitForMultipleObjects(list, WaitFor::Any, 0), wait::kObject0 + 1);
  // Only the object that ended the wait is consumed: the semaphore now, not the event.
  EXPECT_EQ(waitForMultipleObjects(list, WaitFor::Any, 0), wait::kObject0 + 2);
  EXPECT_EQ(waitForSingleObject(c, 0), wait::kObject0);
}

TEST_F(SyncTest, WaitAllTakesNothingUntilEveryObjectIsSignalled) {
  Handle s = createSemaphore(1, 1);
  Handle e = createEvent(EventReset::Auto, EventState::Reset);
  Handle m = createMutex(InitialOwner::No);
  std::vector<Handle> list{s, e, m};
  EXPECT_EQ(waitForMultipleObjects(list, WaitFor::All, 0), wait::kTimeout);
  // The semaphore and the mutex were signalled but are untouched.
  EXPECT_EQ(onOtherThread([&]() -> uint32_t {
              uint32_t r = waitForSingleObject(m, 0);
              releaseMutex(m);
              return r;
            }),
            wait::kObject0);
  Handle waiter = createThread([&] { return waitForMultipleObjects(list, WaitFor::All, kInfinite); });
  setEvent(e);
  EXPECT_EQ(waitForSingleObject(waiter, 10000), wait::kObject0);
  uint32_t code = 1;
  getExitCodeThread(waiter, &code);
  EXPECT_EQ(code, wait::kObject0);
  // All three were taken together: no unit, no signal, and the mutex was the waiter's (which
  // ended, so it is abandoned now).
  EXPECT_EQ(waitForSingleObject(s, 0), wait::kTimeout);
  EXPECT_EQ(waitForSingleObject(e, 0), wait::kTimeout);
  EXPECT_EQ(waitForSingleObject(m, 0), wait::kAbandoned0);
}

TEST_F(SyncTest, ManualClockEndsWaitsWhenAdvancedPastTheirDeadline) {
  Clock::instance().setManual();
  Handle e = createEvent(EventReset::Manual, EventState::Reset);
  std::atomic<uint64_t> started{0}, ended{0};
  Handle t = createThread([&] {
    started = Clock::instance().nowMs();
    uint32_t r = waitForSingleObject(e, 500);
    ended = Clock::instance().nowMs();
    return r;
  });
  while (waitForSingleObject(t, 0) == wait::kTimeout)
    Clock::instance().advance(100);
  uint32_t code = 0;
  getExitCodeThread(t, &code);
  EXPECT_EQ(code, wait::kTimeout);
  EXPECT_GE(ended - started, 500u);

  // Set before its deadline, the wait ends with the object whatever the clock does next.
  Handle u = createThread([&] { return waitForSingleObject(e, 500); });
  Clock::instance().advance(499);
  setEvent(e);
  EXPECT_EQ(waitForSingleObject(u, kInfinite), wait::kObject0);
  getExitCodeThread(u, &code);
  EXPECT_EQ(code, wait::kObject0);
}

TEST_F(SyncTest, BadWaitsFailWithAStatus) {
  Handle e = createEvent(EventReset::Manual, EventState::Set);
  EXPECT_EQ(waitForSingleObject(Handle(), 0), wait::kFailed);
  EXPECT_EQ(lastError(), err::kInvalidHandle);

  std::vector<Handle> withEmpty{e, Handle()};
  EXPECT_EQ(waitForMultipleObjects(withEmpty, WaitFor::Any, 0), wait::kFailed);
  EXPECT_EQ(lastError(), err::kInvalidHandle);

  std::vector<Handle> twice{e, e};
  EXPECT_EQ(waitForMultipleObjects(twice, WaitFor::Any, 0), wait::kObject0);
  EXPECT_EQ(waitForMultipleObjects(twice, WaitFor::All, 0), wait::kFailed);
  EXPECT_EQ(lastError(), err::kInvalidParameter);

  std::vector<Handle> none;
  std::vector<Handle> tooMany(wait::kMaximumObjects + 1, e);
  std::vector<Handle> most;
  for (uint32_t i = 0; i < wait::kMaximumObjects; ++i)
    most.push_back(createEvent(EventReset::Manual, EventState::Set));
  EXPECT_EQ(waitForMultipleObjects(none, WaitFor::Any, 0), wait::kFailed);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(waitForMultipleObjects(tooMany, WaitFor::Any, 0), wait::kFailed);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(waitForMultipleObjects(most, WaitFor::All, 0), wait::kObject0);

  // Calls on a handle of the wrong kind.
  Handle s = createSemaphore(0, 1);
  EXPECT_FALSE(setEvent(s));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_FALSE(releaseMutex(e));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_FALSE(releaseSemaphore(e, 1, nullptr));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  uint32_t code = 5;
  EXPECT_FALSE(getExitCodeThread(e, &code));
  EXPECT_EQ(code, 5u);
}

// Objects of other layers: one that announces its changes, one that offers a descriptor.
class FlagObject final : public KernelObject {
 public:
  FlagObject() : KernelObject(Type::Other) {}
  bool waitable() const override { return true; }
  Readiness readiness(const Waiter&) override { return m_set ? Readiness::Signalled : Readiness::NotSignalled; }
  void raise() {
    {
      std::lock_guard g(waitLock());
      m_set = true;
    }
    notifyWaiters();
  }

 private:
  bool m_set = false;
};

class PipeObject final : public KernelObject {
 public:
  PipeObject() : KernelObject(Type::File) { EXPECT_EQ(pipe(m_fds), 0); }
  ~PipeObject() override {
    close(m_fds[0]);
    close(m_fds[1]);
  }
  bool waitable() const override { return true; }
  int waitFd() const override { return m_fds[0]; }
  Readiness readiness(const Waiter&) override {
    pollfd p{m_fds[0], POLLIN, 0};
    return poll(&p, 1, 0) == 1 ? Readiness::Signalled : Readiness::NotSignalled;
  }
  void fill() { EXPECT_EQ(write(m_fds[1], "x", 1), 1); }

 private:
  int m_fds[2];
};

TEST_F(SyncTest, ObjectsOfOtherLayersJoinTheWaits) {
  auto flag = std::make_shared<FlagObject>();
  auto pipeObject = std::make_shared<PipeObject>();
  Handle event = createEvent(EventReset::Manual, EventState::Reset);
  std::vector<Handle> list{event, Handle(flag), Handle(pipeObject)};
  EXPECT_EQ(waitForMultipleObjects(list, WaitFor::Any, 0), wait::kTimeout);

  Handle t = createThread([&] { return waitForMultipleObjects(list, WaitFor::Any, kInfinite); });
  flag->raise();
  EXPECT_EQ(waitForSingleObject(t, kLongWait), wait::kObject0);
  uint32_t code = 0;
  getExitCodeThread(t, &code);
  EXPECT_EQ(code, wait::kObject0 + 1);

  std::vector<Handle> pipeAndEvent{event, Handle(pipeObject)};
  Handle u = createThread([&] { return waitForMultipleObjects(pipeAndEvent, WaitFor::Any, kInfinite); });
  pipeObject->fill();
  EXPECT_EQ(waitForSingleObject(u, kLongWait), wait::kObject0);
  getExitCodeThread(u, &code);
  EXPECT_EQ(code, wait::kObject0 + 1);

  // An object that keeps the defaults cannot be waited on.
  struct Plain final : KernelObject {
    Plain() : KernelObject(Type::Other) {}
  };
  EXPECT_EQ(waitForSingleObject(Handle(std::make_shared<Plain>()), 0), wait::kFailed);
  EXPECT_EQ(lastError(), err::kInvalidHandle);
}

// A wait holds its objects: the last handle closed by another thread while the wait runs (as a
// member handle closed under a waiting thread, or a static one as the process exits) leaves the
// object to the wait, which still sees it signalled.
TEST_F(SyncTest, AWaitKeepsItsObjectWhenTheLastHandleIsClosed) {
  struct Probe final : KernelObject {
    Probe(std::atomic<int>& looks, std::atomic<bool>& gone) : KernelObject(Type::Other), looks(looks), gone(gone) {}
    ~Probe() override { gone = true; }
    bool waitable() const override { return true; }
    Readiness readiness(const Waiter&) override {
      ++looks;
      return set ? Readiness::Signalled : Readiness::NotSignalled;
    }
    std::atomic<int>& looks;
    std::atomic<bool>& gone;
    bool set = false;  // guarded by waitLock()
  };
  std::atomic<int> looks{0};
  std::atomic<bool> gone{false};
  auto probe = std::make_shared<Probe>(looks, gone);
  Handle shared(probe);
  Handle waiter = createThread([&] { return waitForSingleObject(shared, kInfinite); });
  ASSERT_TRUE(svtest::eventually([&] { return looks > 0; }));  // the wait has begun
  shared.close();
  {
    std::lock_guard g(KernelObject::waitLock());
    probe->set = true;
  }
  probe.reset();
  EXPECT_FALSE(gone);  // the wait holds it
  KernelObject::notifyWaiters();
  ASSERT_EQ(waitForSingleObject(waiter, kLongWait), wait::kObject0);
  uint32_t code = 0;
  getExitCodeThread(waiter, &code);
  EXPECT_EQ(code, wait::kObject0);
  EXPECT_TRUE(gone);
}

TEST_F(SyncTest, RawHandlesAreRefusedOnceClosed) {
  Handle e = createEvent(EventReset::Manual, EventState::Set);
  RawHandle raw = makeRaw(e);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(fromRaw(raw), e);
  e.close();
  // The table's reference keeps the object.
  EXPECT_EQ(waitForSingleObject(fromRaw(raw), 0), wait::kObject0);
  EXPECT_TRUE(closeRaw(raw));
  EXPECT_FALSE(closeRaw(raw));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_FALSE(fromRaw(raw));
  EXPECT_FALSE(fromRaw(reinterpret_cast<RawHandle>(uintptr_t{0x1234567})));
  EXPECT_EQ(makeRaw(Handle()), nullptr);
}

}  // namespace
