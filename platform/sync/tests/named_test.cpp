// Named objects: machine-wide across processes, gone with their last holder, abandoned with
// their owner.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

constexpr uint32_t kLong = 20000;  // a bound on waits for another process, never reached

class NamedTest : public svtest::MachineFixture {};

// Takes the mutex, says so through the event "taken", then exits without releasing it (or
// waits to be killed when the argument is "stay").
SV_CHILD(hold_mutex) {
  Handle m = createMutex(InitialOwner::Yes, "HeldMutex");
  if (!m || lastError() != err::kSuccess)
    return 2;
  Handle taken = openEvent("taken");
  if (!taken || !setEvent(taken))
    return 3;
  // The parent has the mutex open before this process ends, or it would end with it.
  Handle opened = openEvent("opened");
  if (!opened || waitForSingleObject(opened, kLong) != wait::kObject0)
    return 4;
  if (args.at(0) == "stay")
    waitForSingleObject(createEvent(EventReset::Manual, EventState::Reset), kInfinite);
  return 0;
}

class DeadOwnerTest : public NamedTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeadOwnerTest, MutexOfADeadProcessCountsAsTakenAndAbandoned) {
  Handle taken = createEvent(EventReset::Manual, EventState::Reset, "taken");
  Handle opened = createEvent(EventReset::Manual, EventState::Reset, "opened");
  auto child = svtest::ChildProcess::start("hold_mutex", {GetParam()});
  ASSERT_EQ(waitForSingleObject(taken, kLong), wait::kObject0);
  Handle m = openMutex("HeldMutex");
  ASSERT_TRUE(m);
  EXPECT_EQ(waitForSingleObject(m, 0), wait::kTimeout);
  setEvent(opened);
  if (std::string(GetParam()) == "stay") {
    child.kill();
  } else {
    EXPECT_EQ(child.wait(), 0);
  }
  EXPECT_EQ(waitForSingleObject(m, kLong), wait::kAbandoned0);
  EXPECT_EQ(waitForSingleObject(m, 0), wait::kObject0);
  EXPECT_TRUE(releaseMutex(m));
  EXPECT_TRUE(releaseMutex(m));
  EXPECT_FALSE(releaseMutex(m));
}

// "exit": the holder returns from main without releasing; "stay": it is killed while holding.
INSTANTIATE_TEST_SUITE_P(Ends, DeadOwnerTest, ::testing::Values("exit", "stay"));

SV_CHILD(wait_for_owner) {
  // Blocks on the mutex the parent holds; the parent's death hands it over.
  Handle m = openMutex("ParentMutex");
  Handle ready = openEvent("waiting");
  if (!m || !ready)
    return 2;
  if (releaseMutex(m) || lastError() != err::kNotOwner)
    return 3;
  setEvent(ready);
  uint32_t r = waitForSingleObject(m, kLong);
  return r == wait::kObject0 ? 0 : 4;
}

TEST_F(NamedTest, ReleaseInOneProcessWakesAWaiterInAnother) {
  Handle m = createMutex(InitialOwner::Yes, "ParentMutex");
  Handle waiting = createEvent(EventReset::Manual, EventState::Reset, "waiting");
  auto child = svtest::ChildProcess::start("wait_for_owner");
  ASSERT_EQ(waitForSingleObject(waiting, kLong), wait::kObject0);
  EXPECT_TRUE(releaseMutex(m));
  EXPECT_EQ(child.wait(), 0);
}

SV_CHILD(open_and_signal) {
  // The event and the semaphore exist already: the create reports it and keeps their state.
  Handle e = createEvent(EventReset::Auto, EventState::Reset, "Global\\Shared");
  if (!e || lastError() != err::kAlreadyExists)
    return 2;
  Handle s = createSemaphore(0, 5, "Counter");
  if (!s || lastError() != err::kAlreadyExists)
    return 3;
  int32_t previous = -1;
  if (!releaseSemaphore(s, 1, &previous) || previous != 0)
    return 4;
  if (releaseSemaphore(s, 1, &previous) || lastError() != err::kTooManyPosts)
    return 5;
  return setEvent(e) ? 0 : 6;
}

TEST_F(NamedTest, SecondProcessSeesTheSameObjectsAndThatTheyExisted) {
  Handle e = createEvent(EventReset::Manual, EventState::Reset, "Shared");
  ASSERT_TRUE(e);
  EXPECT_EQ(lastError(), err::kSuccess);
  Handle s = createSemaphore(0, 1, "Counter");
  EXPECT_EQ(lastError(), err::kSuccess);
  Handle local = createEvent(EventReset::Manual, EventState::Reset);
  auto child = svtest::ChildProcess::start("open_and_signal");
  // A wait on an in-process and a named object together wakes for the other process's set.
  std::vector<Handle> list{local, e};
  EXPECT_EQ(waitForMultipleObjects(list, WaitFor::Any, kLong), wait::kObject0 + 1);
  EXPECT_EQ(child.wait(), 0);
  // The creator's manual reset stands, not the opener's auto reset.
  EXPECT_EQ(waitForSingleObject(e, 0), wait::kObject0);
  EXPECT_EQ(waitForSingleObject(s, 0), wait::kObject0);
  EXPECT_EQ(waitForSingleObject(s, 0), wait::kTimeout);
}

TEST_F(NamedTest, NamesAreCaseSensitiveAndOfOneKind) {
  Handle e = createEvent(EventReset::Manual, EventState::Set, "Global\\Name");
  ASSERT_TRUE(e);
  EXPECT_EQ(openEvent("Name"), e);
  EXPECT_EQ(createEvent(EventReset::Auto, EventState::Reset, "Name"), e);
  EXPECT_EQ(lastError(), err::kAlreadyExists);
  EXPECT_EQ(openEvent("Local\\Name"), e);
  EXPECT_FALSE(openEvent("name"));
  EXPECT_EQ(lastError(), err::kFileNotFound);

  EXPECT_FALSE(createMutex(InitialOwner::No, "Name"));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_FALSE(openSemaphore("Name"));
  EXPECT_EQ(lastError(), err::kInvalidHandle);

  // Names with path characters stay names.
  Handle odd = createEvent(EventReset::Manual, EventState::Set, "../../x/..\\y");
  ASSERT_TRUE(odd);
  EXPECT_EQ(openEvent("../../x/..\\y"), odd);
  EXPECT_FALSE(openEvent("x"));
}

SV_CHILD(create_and_hang) {
  Handle e = createEvent(EventReset::Manual, EventState::Reset, "Orphan");
  Handle ready = openEvent("made");
  if (!e || !ready)
    return 2;
  setEvent(ready);
  waitForSingleObject(e, kInfinite);
  return 0;
}

TEST_F(NamedTest, ObjectIsGoneWithItsLastHolder) {
  Handle e = createEvent(EventReset::Manual, EventState::Set, "Passing");
  Handle again = openEvent("Passing");
  e.close();
  EXPECT_EQ(waitForSingleObject(again, 0), wait::kObject0);
  again.close();
  EXPECT_FALSE(openEvent("Passing"));
  EXPECT_EQ(lastError(), err::kFileNotFound);
  // Made again, it is new.
  Handle fresh = createEvent(EventReset::Manual, EventState::Reset, "Passing");
  EXPECT_EQ(lastError(), err::kSuccess);
  EXPECT_EQ(waitForSingleObject(fresh, 0), wait::kTimeout);

  // A holder that dies takes its object with it.
  Handle made = createEvent(EventReset::Manual, EventState::Reset, "made");
  auto child = svtest::ChildProcess::start("create_and_hang");
  ASSERT_EQ(waitForSingleObject(made, kLong), wait::kObject0);
  EXPECT_TRUE(openEvent("Orphan"));
  child.kill();
  EXPECT_FALSE(openEvent("Orphan"));
  EXPECT_EQ(lastError(), err::kFileNotFound);
}

// Adds one to the number in the file "count" of the machine folder, n times, each time under
// the named mutex.
SV_CHILD(count_under_mutex) {
  Handle m = createMutex(InitialOwner::No, "CountLock");
  auto path = Machine::current().root() / "count";
  for (int i = 0; i < std::stoi(args.at(0)); ++i) {
    if (waitForSingleObject(m, kLong) != wait::kObject0)
      return 2;
    int value = 0;
    {
      std::ifstream in(path);
      in >> value;
    }
    {
      std::ofstream out(path, std::ios::trunc);
      out << value + 1;
    }
    if (!releaseMutex(m))
      return 3;
  }
  return 0;
}

TEST_F(NamedTest, NamedMutexExcludesAcrossProcesses) {
  constexpr int kEach = 150;
  std::vector<svtest::ChildProcess> children;
  for (int i = 0; i < 3; ++i)
    children.push_back(svtest::ChildProcess::start("count_under_mutex", {std::to_string(kEach)}));
  for (auto& c : children)
    EXPECT_EQ(c.wait(), 0);
  std::ifstream in(machine().root() / "count");
  int value = 0;
  in >> value;
  EXPECT_EQ(value, 3 * kEach);
}

}  // namespace

namespace {

// Writes bytes into the file of a named object at an offset, or cuts the file to them.
void spoil(const std::string& name, long offset, const std::string& bytes, bool cut = false) {
  const auto file = Machine::current().runDir() / "objects" / (name + ".obj");
  if (cut) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return;
  }
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f << bytes;
}

// The objects spoiled by the test: a header, a holder count or a size that no object has.
const struct Spoiled {
  const char* name;
  long offset;
  std::string bytes;
  bool cut;
} kSpoiled[] = {{"garbage_magic", 64, "JUNKJUNK", false},
                {"garbage_holders", 108, "\xff\xff\xff\xff", false},
                {"garbage_short", 0, "four", true}};

// The child: calls on objects whose files hold garbage, each with a bounded answer. Ends with
// the number of the first step that went wrong.
SV_CHILD(named_garbage) {
  // Four bytes over the object's lock: the calls and waits go on, with their time-outs.
  Handle locked = createEvent(EventReset::Manual, EventState::Reset, "garbage_lock");
  spoil("garbage_lock", 0, "\xff\xff\xff\x7f");
  if (waitForSingleObject(locked, 50) != wait::kTimeout)
    return 1;
  if (!setEvent(locked) || waitForSingleObject(openEvent("garbage_lock"), 50) != wait::kObject0)
    return 2;
  // The objects the parent holds and spoiled are made anew.
  int step = 3;
  for (const auto& s : kSpoiled) {
    Handle again = createEvent(EventReset::Manual, EventState::Reset, s.name);
    if (!again || lastError() == err::kAlreadyExists)
      return step;
    if (waitForSingleObject(again, 50) != wait::kTimeout || !setEvent(again) ||
        waitForSingleObject(openEvent(s.name), 50) != wait::kObject0)
      return step + 1;
    step += 2;
  }
  return 0;
}

TEST_F(NamedTest, GarbageInAnObjectsFileIsCheckedAndRebuilt) {
  std::vector<Handle> held;
  for (const auto& s : kSpoiled) {
    held.push_back(createEvent(EventReset::Manual, EventState::Set, s.name));
    spoil(s.name, s.offset, s.bytes, s.cut);
  }
  auto child = svtest::ChildProcess::start("named_garbage");
  const auto code = child.wait(60000);
  EXPECT_EQ(code, 0) << "a call hung or failed (nullopt: still running)";
}

// Opens "Guarded" as the account it is given: 0 when it gets exactly the rights the mutex's list
// grants that account (synchronisation and modify-state for every user, all for administrators).
SV_CHILD(open_guarded) {
  if (!setCurrentAccount(args.at(0)))
    return 2;
  const bool admin = isAdministrator(args.at(0));
  Handle synchronise = openMutex("Guarded", access::kSynchronize | access::kMutexModifyState);
  if (!synchronise || waitForSingleObject(synchronise, kLong) != wait::kObject0 || !releaseMutex(synchronise))
    return 3;
  setLastError(0);
  Handle all = openMutex("Guarded", access::kMutexAllAccess);
  if (bool(all) != admin || lastError() != (admin ? err::kSuccess : err::kAccessDenied))
    return 4;
  setLastError(0);
  Handle created = createMutex(InitialOwner::No, "Guarded");
  if (bool(created) != admin || lastError() != (admin ? err::kAlreadyExists : err::kAccessDenied))
    return 5;
  return 0;
}

// A named mutex made with an access list is opened, in this process and in others, only for the
// rights the list grants the opener's account; one made without is open to everyone.
TEST_F(NamedTest, AMutexsAccessListDecidesWhoOpensItForWhat) {
  const AccessList list{{kTrusteeAdministrators, access::kGenericAll},
                        {kTrusteeUsers, access::kSynchronize | access::kMutexModifyState}};
  const SecurityAttributes security{&list, true};
  const std::string own = currentAccount();
  struct Restore {
    std::string account;
    ~Restore() { (void)setCurrentAccount(account); }
  } restore{own};
  ASSERT_TRUE(setCurrentAccount(kAccountAdministrator));
  Handle m = createMutex(InitialOwner::No, "Guarded", &security);
  ASSERT_TRUE(m);
  EXPECT_EQ(lastError(), err::kSuccess);
  for (const char* account : {"carol", kAccountAdministrator}) {
    SCOPED_TRACE(account);
    EXPECT_EQ(svtest::ChildProcess::start("open_guarded", {account}).wait(), 0);
  }

  ASSERT_TRUE(setCurrentAccount("carol"));
  EXPECT_EQ(openMutex("Guarded", access::kSynchronize), m);
  setLastError(0);
  EXPECT_FALSE(openMutex("Guarded", access::kGenericAll));
  EXPECT_EQ(lastError(), err::kAccessDenied);
  EXPECT_FALSE(openMutex("Guarded"));
  Handle open = createMutex(InitialOwner::No, "Unguarded");
  EXPECT_TRUE(openMutex("Unguarded", access::kGenericAll));

  AccessList tooLong;
  for (int i = 0; i < 40; ++i)
    tooLong.allow("account" + std::to_string(i), access::kSynchronize);
  const SecurityAttributes big{&tooLong};
  setLastError(0);
  EXPECT_FALSE(createMutex(InitialOwner::No, "Crowded", &big));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

}  // namespace
