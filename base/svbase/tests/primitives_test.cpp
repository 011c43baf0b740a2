// Queues, the handle table, lists, semaphores, mutexes and memory of both builds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plat/sync.h"
#include "svbase.h"
#include "svcore.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

TEST(SvBaseQueue, CapacityOneRefusesSecondPutAndTimesOutWhenEmpty) {
  SvBaseQueue* q = SvBaseQueueCreate(1);
  ASSERT_NE(q, nullptr);
  SvBaseQueueEntry entry{0xAAAA, 0xAAAA, 0xAAAA};
  EXPECT_EQ(SvBaseQueueGet(q, &entry, 0), SVBASE_ERR_TIMEOUT);
  EXPECT_EQ(entry.first, 0xAAAA);  // nothing taken, nothing touched
  EXPECT_EQ(SvBaseQueuePut(q, 1, 2, 3), SVBASE_OK);
  EXPECT_EQ(SvBaseQueuePut(q, 4, 5, 6), SVBASE_ERR_QUEUE_FULL);
  EXPECT_EQ(SvBaseQueueGet(q, &entry, 0), SVBASE_OK);
  EXPECT_EQ(entry.value, 3u);
  EXPECT_EQ(SvBaseQueueDestroy(q), SVBASE_OK);
}

TEST(SvBaseQueue, EntriesComeOutInOrderAcrossTheWrap) {
  SvBaseQueue* q = SvBaseQueueCreate(2);
  SvBaseQueueEntry e{};
  for (uint16_t i = 0; i < 5; ++i) {
    ASSERT_EQ(SvBaseQueuePut(q, i, uint16_t(i + 1), uintptr_t(&e) + i), SVBASE_OK);
    ASSERT_EQ(SvBaseQueueGet(q, &e, SVBASE_INFINITE), SVBASE_OK);
    EXPECT_EQ(e.first, i);
    EXPECT_EQ(e.second, i + 1);
    EXPECT_EQ(e.value, uintptr_t(&e) + i);  // pointer-sized values survive whole
  }
  SvBaseQueueDestroy(q);
}

TEST(SvBaseQueue, BadArguments) {
  SvBaseQueueEntry e{};
  EXPECT_EQ(SvBaseQueueCreate(0), nullptr);
  EXPECT_EQ(SvBaseQueueDestroy(nullptr), SVBASE_ERR_NULL_OBJECT);
  EXPECT_EQ(SvBaseQueuePut(nullptr, 1, 2, 3), SVBASE_ERR_NULL_OBJECT);
  EXPECT_EQ(SvBaseQueueGet(nullptr, &e, 0), SVBASE_ERR_NULL_OBJECT);
  SvBaseQueue* q = SvBaseQueueCreate(3);
  EXPECT_EQ(SvBaseQueueGet(q, nullptr, 0), SVBASE_ERR_ARGUMENT);
  SvBaseQueueDestroy(q);
}

TEST(SvBaseQueue, EveryEntryReachesExactlyOneOfSeveralConsumers) {
  SvBaseQueue* q = SvBaseQueueCreate(16);
  constexpr int kEntries = 2000;
  std::atomic<int> taken{0};
  std::vector<std::atomic<int>> seen(kEntries);
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c)
    consumers.emplace_back([&] {
      SvBaseQueueEntry e{};
      while (SvBaseQueueGet(q, &e, SVBASE_INFINITE) == SVBASE_OK && e.first != 0xFFFF) {
        seen[e.value]++;
        taken++;
      }
    });
  for (int i = 0; i < kEntries; ++i)
    while (SvBaseQueuePut(q, 1, 0, uintptr_t(i)) == SVBASE_ERR_QUEUE_FULL)
      std::this_thread::yield();
  for (int c = 0; c < 3; ++c)
    while (SvBaseQueuePut(q, 0xFFFF, 0, 0) == SVBASE_ERR_QUEUE_FULL)
      std::this_thread::yield();
  for (auto& t : consumers)
    t.join();
  EXPECT_EQ(taken.load(), kEntries);
  for (int i = 0; i < kEntries; ++i)
    ASSERT_EQ(seen[i].load(), 1) << i;
  SvBaseQueueDestroy(q);
}

// The handle table is one per process and library; each test pairs its initialisations.
class HandleTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SvBaseInitializeHandleFuncs(0), 1); }
  void TearDown() override { SvBaseShutdownHandleFuncs(); }
};

TEST_F(HandleTable, NumbersRiseAndStaleNumbersAreRefusedAfterSlotReuse) {
  int a = 0, b = 0;
  uint32_t first = SvBaseNewHandle(uintptr_t(&a));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(SvBaseCheckHandle(1), uintptr_t(&a));
  EXPECT_EQ(SvBaseDeleteHandle(1), uintptr_t(&a));
  EXPECT_EQ(SvBaseCheckHandle(1), 0u);
  EXPECT_EQ(SvBaseDeleteHandle(1), 0u);
  EXPECT_EQ(SvBaseNewHandle(uintptr_t(&b)), 2u);  // not reused
  EXPECT_EQ(SvBaseCheckHandle(0), 0u);
  EXPECT_EQ(SvBaseGetHandleByParam(uintptr_t(&b)), 2u);
  EXPECT_EQ(SvBaseGetHandleByParam(uintptr_t(&a)), 0u);
  // Walk the numbers on so that 4097 lands in slot 0 again.
  for (uint32_t n = 3; n <= 4096; ++n)
    ASSERT_EQ(SvBaseDeleteHandle(SvBaseNewHandle(7)), 7u);
  EXPECT_EQ(SvBaseNewHandle(uintptr_t(&a)), 4097u);
  EXPECT_EQ(SvBaseCheckHandle(1), 0u);
  EXPECT_EQ(SvBaseCheckHandle(4097), uintptr_t(&a));
  SvBaseDeleteHandle(2);
  SvBaseDeleteHandle(4097);
}

TEST_F(HandleTable, FullTableRefusesUntilOneIsDeleted) {
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < SVBASE_HANDLE_SLOTS; ++i) {
    uint32_t h = SvBaseNewHandle(i + 1);
    ASSERT_NE(h, 0u);
    handles.push_back(h);
  }
  EXPECT_EQ(SvBaseNewHandle(99), 0u);
  EXPECT_EQ(SvBaseDeleteHandle(handles[100]), 101u);
  uint32_t again = SvBaseNewHandle(99);
  EXPECT_NE(again, 0u);
  EXPECT_EQ(SvBaseCheckHandle(again), 99u);
  handles[100] = again;
  for (uint32_t h : handles)
    SvBaseDeleteHandle(h);
}

TEST(HandleTableLifetime, UseCountKeepsTheTableUntilTheLastShutdown) {
  EXPECT_EQ(SvBaseNewHandle(1), 0u);  // absent before any initialisation
  ASSERT_EQ(SvBaseInitializeHandleFuncs(0), 1);
  ASSERT_EQ(SvBaseInitializeHandleFuncs(0), 1);
  SvBaseShutdownHandleFuncs();
  uint32_t h = SvBaseNewHandle(1);
  EXPECT_NE(h, 0u);
  SvBaseShutdownHandleFuncs();
  EXPECT_EQ(SvBaseNewHandle(1), 0u);
  EXPECT_EQ(SvBaseCheckHandle(h), 0u);
  SvBaseShutdownHandleFuncs();  // one too many does nothing
  // The second build keeps a table of its own.
  ASSERT_EQ(SvCoreInitializeHandleFuncs(0), 1);
  EXPECT_EQ(SvBaseNewHandle(1), 0u);
  EXPECT_NE(SvCoreNewHandle(1), 0u);
  SvCoreShutdownHandleFuncs();
}

struct Record {
  SvBaseListEntry links;
  int id;
};

TEST(SvBaseList, LinkFrontAndEndAndUnlink) {
  SvBaseListEntry head{nullptr, nullptr};
  Record a{{}, 1}, b{{}, 2}, c{{}, 3};
  EXPECT_EQ(SvBaseLinkToList(&head, &a.links, 1), 0);  // end of an empty list: first and last
  EXPECT_EQ(head.next, &a.links);
  EXPECT_EQ(a.links.previous, &head);
  EXPECT_EQ(a.links.next, nullptr);
  SvBaseLinkToList(&head, &b.links, 0);  // front
  SvBaseLinkToList(&head, &c.links, 1);  // end
  std::vector<int> order;
  for (SvBaseListEntry* e = head.next; e; e = e->next)
    order.push_back(reinterpret_cast<Record*>(e)->id);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));

  EXPECT_EQ(SvBaseIsEntryInList(&head, &head, 0), 1);
  EXPECT_EQ(SvBaseIsEntryInList(&head, &head, 1), 1);
  EXPECT_EQ(head.next, &b.links);  // the head is never unlinked
  EXPECT_EQ(SvBaseIsEntryInList(&head, &a.links, 1), 1);
  EXPECT_EQ(a.links.next, nullptr);
  EXPECT_EQ(a.links.previous, nullptr);
  EXPECT_EQ(b.links.next, &c.links);
  EXPECT_EQ(c.links.previous, &b.links);
  EXPECT_EQ(SvBaseIsEntryInList(&head, &a.links, 0), 0);
  EXPECT_EQ(SvBaseUnlinkFromList(&a.links), 0);  // on no list: harmless
  EXPECT_EQ(SvBaseUnlinkFromList(&c.links), 0);
  EXPECT_EQ(b.links.next, nullptr);
  EXPECT_EQ(SvBaseLinkToList(nullptr, &a.links, 0), 1);
  EXPECT_EQ(SvBaseIsEntryInList(nullptr, &a.links, 0), 0);
}

TEST(SvBaseSync, SemaphoreCountsToItsMaximumAndTimesOut) {
  SvBaseSemaphore* s = SvBaseSemCreate(2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SvBaseSemTake(s, 0), SVBASE_ERR_TIMEOUT);
  EXPECT_EQ(SvBaseSemSignal(s), SVBASE_OK);
  EXPECT_EQ(SvBaseSemSignal(s), SVBASE_OK);
  EXPECT_EQ(SvBaseSemSignal(s), SVBASE_ERR_FAILED);  // past the maximum
  EXPECT_EQ(SvBaseSemTake(s, 0), SVBASE_OK);
  EXPECT_EQ(SvBaseSemTake(s, 0), SVBASE_OK);
  EXPECT_EQ(SvBaseSemTake(s, 0), SVBASE_ERR_TIMEOUT);
  EXPECT_EQ(SvBaseSemDestroy(s), SVBASE_OK);
  EXPECT_EQ(SvBaseSemCreate(0), nullptr);
  EXPECT_EQ(SvBaseSemDestroy(nullptr), SVBASE_ERR_CLOSE);
  EXPECT_EQ(SvBaseSemSignal(nullptr), SVBASE_ERR_FAILED);
  EXPECT_EQ(SvBaseSemTake(nullptr, 0), SVBASE_ERR_FAILED);
}

TEST(SvBaseSync, MutexOwnershipAndAbandonment) {
  SvBaseMutex* m = SvBaseMutexCreate();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(SvBaseMutexRelease(m), SVBASE_ERR_FAILED);  // not owned
  EXPECT_EQ(SvBaseMutexTake(m, 0), SVBASE_OK);
  EXPECT_EQ(SvBaseMutexTake(m, 0), SVBASE_OK);  // recursive for its owner
  std::thread other([&] { EXPECT_EQ(SvBaseMutexTake(m, 0), SVBASE_ERR_TIMEOUT); });
  other.join();
  EXPECT_EQ(SvBaseMutexRelease(m), SVBASE_OK);
  EXPECT_EQ(SvBaseMutexRelease(m), SVBASE_OK);

  // A thread that ends holding the mutex leaves it abandoned, which counts as taken.
  struct Shared {
    SvBaseMutex* mutex;
    SvBaseSemaphore* taken;
  } shared{m, SvBaseSemCreate(1)};
  SvBaseThread* t = SvBaseThreadCreate(
      [](void* p) -> uint32_t {
        auto* s = static_cast<Shared*>(p);
        SvBaseStatus status = SvBaseMutexTake(s->mutex, 0);
        SvBaseSemSignal(s->taken);
        return status;
      },
      &shared);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(SvBaseSemTake(shared.taken, SVBASE_INFINITE), SVBASE_OK);
  EXPECT_EQ(SvBaseMutexTake(m, SVBASE_INFINITE), SVBASE_OK);
  EXPECT_EQ(SvBaseMutexRelease(m), SVBASE_OK);
  SvBaseSemDestroy(shared.taken);
  EXPECT_EQ(SvBaseThreadDestroy(t), SVBASE_OK);
  EXPECT_EQ(SvBaseMutexDestroy(m), SVBASE_OK);
  EXPECT_EQ(SvBaseMutexDestroy(nullptr), SVBASE_ERR_CLOSE);
  EXPECT_EQ(SvBaseMutexTake(nullptr, 0), SVBASE_ERR_FAILED);
  EXPECT_EQ(SvBaseMutexRelease(nullptr), SVBASE_ERR_FAILED);
  EXPECT_EQ(SvBaseThreadDestroy(nullptr), SVBASE_ERR_CLOSE);
  EXPECT_EQ(SvBaseThreadCreate(nullptr, nullptr), nullptr);
}

TEST(SvBaseMemory, ZeroFilledAndFreedOnlyOnceByTheLibraryThatGaveIt) {
  for (auto [alloc, release] :
       {std::pair{&SvBaseMemAlloc, &SvBaseMemFree}, std::pair{&SvCoreMemAlloc, &SvCoreMemFree}}) {
    auto* p = static_cast<unsigned char*>(alloc(0, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(p[i], 0);
    EXPECT_EQ(release(p), 1);
    EXPECT_EQ(release(p), 0);  // freed already: refused, not a double free
    EXPECT_EQ(release(nullptr), 0);
    int onStack = 0;
    EXPECT_EQ(release(&onStack), 0);
  }
}

class SvBasePlatform : public ::svtest::MachineFixture {};

SV_CHILD(is_nt) { return SvBaseIsNT(); }

TEST_F(SvBasePlatform, IsNTFollowsTheMachinesWindowsFamily) {
  for (auto [release, expected] : {std::pair{"XP", 1}, std::pair{"98", 0}, std::pair{"NT4", 1}}) {
    setWindows(release);
    auto child = ::svtest::ChildProcess::start("is_nt");
    EXPECT_EQ(child.wait(), expected) << release;
  }
}

}  // namespace
