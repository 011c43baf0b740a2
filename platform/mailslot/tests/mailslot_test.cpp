// Mailslots in one process and across processes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mailslot_name.h"
#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/security.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;

constexpr uint32_t kLong = 20000;  // a bound on waits for another process, never reached

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

bool send(const Handle& w, const std::string& s) { return writeMailslot(w, bytes(s)); }

// Reads one message as text; empty optional on failure.
std::optional<std::string> receive(const Handle& r, MailslotSender* sender = nullptr) {
  std::vector<uint8_t> buf(4096);
  uint32_t n = 0;
  if (!readMailslot(r, buf, &n, sender))
    return std::nullopt;
  return std::string(buf.begin(), buf.begin() + n);
}

// Waits until the reader holds `count` messages: they reach it through the socket.
bool waitForCount(const Handle& r, uint32_t count) {
  MailslotInfo info;
  return svtest::eventually([&] { return !getMailslotInfo(r, &info) || info.messageCount >= count; }, kLong, 1) &&
         info.messageCount >= count;
}

class MailslotTest : public svtest::MachineFixture {};

TEST_F(MailslotTest, MessagesArriveWholeInOrderWithTheirWriter) {
  Handle r = createMailslot("\\\\.\\mailslot\\Test\\Order", 0, 0);
  ASSERT_TRUE(r);
  Handle w1 = openMailslot("\\\\.\\MAILSLOT\\test\\ORDER");
  Handle w2 = openMailslot("\\\\*\\mailslot\\test\\order");
  ASSERT_TRUE(w1);
  ASSERT_TRUE(w2);
  uint32_t written = 0;
  EXPECT_TRUE(writeMailslot(w1, bytes("first message"), &written));
  EXPECT_EQ(written, 13u);
  EXPECT_TRUE(send(w2, "2nd"));
  EXPECT_TRUE(send(w1, ""));
  ASSERT_TRUE(waitForCount(r, 3));

  MailslotInfo info;
  ASSERT_TRUE(getMailslotInfo(r, &info));
  EXPECT_EQ(info.maxMessageSize, 0u);
  EXPECT_EQ(info.nextSize, 13u);
  EXPECT_EQ(info.messageCount, 3u);
  EXPECT_EQ(info.readTimeout, 0u);

  // Too small a buffer: the message stays and its size is told.
  std::vector<uint8_t> small(12, 0xEE);
  uint32_t n = 0;
  EXPECT_FALSE(readMailslot(r, small, &n));
  EXPECT_EQ(lastError(), err::kInsufficientBuffer);
  EXPECT_EQ(n, 13u);
  EXPECT_EQ(small[0], 0xEE);

  MailslotSender sender;
  EXPECT_EQ(receive(r, &sender), "first message");
  EXPECT_EQ(sender.processId, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(sender.userId, static_cast<uint32_t>(getuid()));
  EXPECT_EQ(sender.account, currentAccount());
  EXPECT_EQ(receive(r), "2nd");
  EXPECT_EQ(receive(r), "");
  ASSERT_TRUE(getMailslotInfo(r, &info));
  EXPECT_EQ(info.nextSize, kMailslotNoMessage);
  EXPECT_EQ(info.messageCount, 0u);
  EXPECT_EQ(receive(r), std::nullopt);
  EXPECT_EQ(lastError(), err::kSemTimeout);

  // A large message of a mailslot without a maximum arrives whole.
  std::vector<uint8_t> large(100000);
  for (size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(writeMailslot(w1, large));
  ASSERT_TRUE(waitForCount(r, 1));
  std::vector<uint8_t> got(large.size());
  ASSERT_TRUE(readMailslot(r, got, &n));
  EXPECT_EQ(n, large.size());
  EXPECT_EQ(got, large);

  // Handles of the wrong end.
  EXPECT_FALSE(send(r, "x"));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_FALSE(receive(w1));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_FALSE(getMailslotInfo(w1, &info));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
}

TEST_F(MailslotTest, WrittenMessagesAreThereWithoutWaiting) {
  Handle r = createMailslot("\\\\.\\mailslot\\Test\\AtOnce", 0, 0);
  ASSERT_TRUE(r);
  Handle w = openMailslot("\\\\.\\mailslot\\Test\\AtOnce");
  ASSERT_TRUE(w);
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(send(w, "one"));
    ASSERT_TRUE(send(w, "two"));
    MailslotInfo info;
    ASSERT_TRUE(getMailslotInfo(r, &info));
    ASSERT_EQ(info.messageCount, 2u) << "round " << round;
    uint8_t buf[16];
    uint32_t n = 0;
    ASSERT_TRUE(readMailslot(r, buf, &n));
    ASSERT_EQ(std::string(reinterpret_cast<char*>(buf), n), "one");
    ASSERT_TRUE(readMailslot(r, buf, &n));
    ASSERT_EQ(std::string(reinterpret_cast<char*>(buf), n), "two");
    EXPECT_FALSE(readMailslot(r, buf, &n));
    EXPECT_EQ(plat::lastError(), plat::err::kSemTimeout);
  }
}

TEST_F(MailslotTest, NamesWithoutALiveReaderOrOfOtherComputersCannotBeOpened) {
  EXPECT_FALSE(openMailslot("\\\\.\\mailslot\\nobody"));
  EXPECT_EQ(lastError(), err::kFileNotFound);
  EXPECT_FALSE(openMailslot("\\\\elsewhere\\mailslot\\nobody"));
  EXPECT_EQ(lastError(), err::kBadNetPath);
  EXPECT_FALSE(createMailslot("\\\\*\\mailslot\\x", 0, 0));
  EXPECT_EQ(lastError(), err::kInvalidName);

  char host[256] = {};
  gethostname(host, sizeof host - 1);
  Handle r = createMailslot("\\\\.\\mailslot\\gone", 0, 0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(openMailslot(std::string("\\\\") + host + "\\mailslot\\gone"));
  Handle w = openMailslot("\\\\.\\mailslot\\gone");
  ASSERT_TRUE(w);
  r.close();
  EXPECT_FALSE(openMailslot("\\\\.\\mailslot\\gone"));
  EXPECT_EQ(lastError(), err::kFileNotFound);
  EXPECT_FALSE(send(w, "late"));
  EXPECT_EQ(lastError(), err::kFileNotFound);
  // Nothing of the reader is left behind, and the name is free.
  EXPECT_TRUE(std::filesystem::is_empty(machine().runDir() / "mailslot"));
  EXPECT_TRUE(createMailslot("\\\\.\\mailslot\\gone", 0, 0));
}

TEST_F(MailslotTest, NameEscapesStayInsideTheMailslotFolder) {
  Handle r = createMailslot("\\\\.\\mailslot\\..\\..\\registry/x", 0, 0);
  ASSERT_TRUE(r);
  for (const auto& entry : std::filesystem::directory_iterator(machine().root()))
    EXPECT_TRUE(entry.path().filename() != "x.ms") << entry.path();
  size_t inside = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(machine().runDir() / "mailslot"))
    ++inside;
  EXPECT_EQ(inside, 2u);  // the socket and the lock file
  Handle w = openMailslot("\\\\.\\mailslot\\..\\..\\registry/x");
  EXPECT_TRUE(send(w, "ok"));
}

TEST_F(MailslotTest, SecondCreatorOfALiveNameFails) {
  Handle r = createMailslot("\\\\.\\mailslot\\Once", 0, 0);
  ASSERT_TRUE(r);
  EXPECT_FALSE(createMailslot("\\\\.\\mailslot\\ONCE", 0, 0));
  EXPECT_EQ(lastError(), err::kAlreadyExists);
}

TEST_F(MailslotTest, MessageLargerThanTheMaximumFailsForTheWriter) {
  Handle r = createMailslot("\\\\.\\mailslot\\small", 4, 0);
  Handle w = openMailslot("\\\\.\\mailslot\\small");
  ASSERT_TRUE(w);
  uint32_t written = 99;
  EXPECT_FALSE(writeMailslot(w, bytes("12345"), &written));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(send(w, "1234"));
  ASSERT_TRUE(waitForCount(r, 1));
  EXPECT_EQ(receive(r), "1234");
  MailslotInfo info;
  ASSERT_TRUE(getMailslotInfo(r, &info));
  EXPECT_EQ(info.maxMessageSize, 4u);
}

TEST_F(MailslotTest, ReadWaitsForItsTimeOutOnTheMachineClock) {
  Clock::instance().setManual();
  Handle r = createMailslot("\\\\.\\mailslot\\timed", 0, 300);
  uint64_t started = Clock::instance().nowMs();
  Handle t = createThread([&]() -> uint32_t { return receive(r) ? 0 : lastError(); });
  while (waitForSingleObject(t, 0) == wait::kTimeout)
    Clock::instance().advance(50);
  uint32_t code = 0;
  getExitCodeThread(t, &code);
  EXPECT_EQ(code, err::kSemTimeout);
  EXPECT_GE(Clock::instance().nowMs() - started, 300u);

  // A message that arrives first ends the read whatever the clock does.
  ASSERT_TRUE(setMailslotInfo(r, kMailslotWaitForever));
  Handle reading = createThread([&]() -> uint32_t { return receive(r) == "in time" ? 0 : 1; });
  EXPECT_TRUE(send(openMailslot("\\\\.\\mailslot\\timed"), "in time"));
  EXPECT_EQ(waitForSingleObject(reading, kInfinite), wait::kObject0);
  getExitCodeThread(reading, &code);
  EXPECT_EQ(code, 0u);
}

TEST_F(MailslotTest, TimeOutChangedToZeroEndsABlockedRead) {
  Handle r = createMailslot("\\\\.\\mailslot\\wake", 8, kMailslotWaitForever);
  Handle t = createThread([&]() -> uint32_t { return receive(r) ? 0 : lastError(); });
  // The read may not have started yet; a time-out of 0 ends it either way.
  ASSERT_TRUE(setMailslotInfo(r, 0));
  EXPECT_EQ(waitForSingleObject(t, kLong), wait::kObject0);
  uint32_t code = 0;
  getExitCodeThread(t, &code);
  EXPECT_EQ(code, err::kSemTimeout);
  MailslotInfo info;
  ASSERT_TRUE(getMailslotInfo(r, &info));
  EXPECT_EQ(info.readTimeout, 0u);
}

// Sends one datagram straight to the socket of the mailslot "owned", past every check of
// the writing side.
SV_CHILD(raw_sender) {
  std::string path = (Machine::current().runDir() / "mailslot" / (detail::endpointBaseName("owned") + ".ms")).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return 2;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  const char text[] = "not from the owner";
  bool sent = ::sendto(fd, text, sizeof text - 1, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
              static_cast<ssize_t>(sizeof text - 1);
  ::close(fd);
  return sent ? 0 : 3;
}

TEST_F(MailslotTest, OnlyTheAccountsTheReaderNamesMayWrite) {
  ASSERT_TRUE(setCurrentAccount("Owner1"));
  Handle owned = createMailslot("\\\\.\\mailslot\\owned", 0, 0, MailslotAccess::Owner);
  Handle open = createMailslot("\\\\.\\mailslot\\open", 0, 0, MailslotAccess::Everyone);
  AccessList list;
  list.allow(kTrusteeAdministrators, access::kGenericAll);
  list.allow("Clerk", kMailslotWriteData);
  Handle listed = createMailslot("\\\\.\\mailslot\\listed", 0, 0, list);
  Handle ownerWriter = openMailslot("\\\\.\\mailslot\\owned");
  ASSERT_TRUE(ownerWriter);

  ASSERT_TRUE(setCurrentAccount("Clerk"));
  EXPECT_FALSE(openMailslot("\\\\.\\mailslot\\owned"));
  EXPECT_EQ(lastError(), err::kAccessDenied);
  EXPECT_TRUE(openMailslot("\\\\.\\mailslot\\open"));
  EXPECT_TRUE(openMailslot("\\\\.\\mailslot\\listed"));
  ASSERT_TRUE(setCurrentAccount("Stranger"));
  EXPECT_FALSE(openMailslot("\\\\.\\mailslot\\listed"));
  EXPECT_EQ(lastError(), err::kAccessDenied);

  // The reader checks each message's writer too, so that a process that sends to the socket
  // directly gets nothing through either.
  ASSERT_TRUE(setCurrentAccount("Stranger"));
  auto child = svtest::ChildProcess::start("raw_sender");
  ASSERT_TRUE(setCurrentAccount("Owner1"));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(send(ownerWriter, "from the owner"));
  ASSERT_TRUE(waitForCount(owned, 1));
  MailslotSender sender;
  EXPECT_EQ(receive(owned, &sender), "from the owner");
  EXPECT_EQ(sender.account, "Owner1");
  EXPECT_EQ(receive(owned), std::nullopt);
  setCurrentAccount(kAccountAdministrator);
}

// The reader side in a child: creates the mailslot, says so, then checks the first message's
// writer against the pid given as its argument.
SV_CHILD(mailslot_reader) {
  Handle r = createMailslot("\\\\.\\mailslot\\cross", 64, kMailslotWaitForever);
  if (!r)
    return 2;
  Handle ready = openEvent("reader_ready");
  if (!ready || !setEvent(ready))
    return 3;
  std::vector<uint8_t> buf(64);
  uint32_t n = 0;
  MailslotSender sender;
  if (!readMailslot(r, buf, &n, &sender))
    return 4;
  if (std::string(buf.begin(), buf.begin() + n) != "hello" || sender.processId != std::stoul(args.at(0)))
    return 5;
  Handle checked = openEvent("reader_checked");
  if (!checked || !setEvent(checked))
    return 6;
  // Stays the reader until killed.
  waitForSingleObject(createEvent(EventReset::Manual, EventState::Reset), kInfinite);
  return 0;
}

TEST_F(MailslotTest, ReaderInAnotherProcessHoldsTheNameUntilItDies) {
  Handle ready = createEvent(EventReset::Manual, EventState::Reset, "reader_ready");
  Handle checked = createEvent(EventReset::Manual, EventState::Reset, "reader_checked");
  auto child = svtest::ChildProcess::start("mailslot_reader", {std::to_string(getpid())});
  ASSERT_EQ(waitForSingleObject(ready, kLong), wait::kObject0);
  EXPECT_FALSE(createMailslot("\\\\.\\mailslot\\cross", 0, 0));
  EXPECT_EQ(lastError(), err::kAlreadyExists);
  Handle w = openMailslot("\\\\.\\mailslot\\cross");
  ASSERT_TRUE(w);
  EXPECT_FALSE(send(w, std::string(65, 'x')));  // the maximum the other process set
  EXPECT_TRUE(send(w, "hello"));
  // The child checks the message and its writer and says so.
  EXPECT_EQ(waitForSingleObject(checked, kLong), wait::kObject0);
  child.kill();
  // The dead reader's socket and lock file are still there, but the name is free.
  EXPECT_FALSE(openMailslot("\\\\.\\mailslot\\cross"));
  EXPECT_EQ(lastError(), err::kFileNotFound);
  Handle mine = createMailslot("\\\\.\\mailslot\\cross", 0, 0);
  ASSERT_TRUE(mine);
  EXPECT_TRUE(send(openMailslot("\\\\.\\mailslot\\cross"), "mine now"));
  ASSERT_TRUE(waitForCount(mine, 1));
  EXPECT_EQ(receive(mine), "mine now");
}

SV_CHILD(mailslot_writer) {
  Handle w = openMailslot("\\\\.\\mailslot\\fromchild");
  return w && writeMailslot(w, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("hi"), 2)) ? 0 : 2;
}

TEST_F(MailslotTest, ReaderLearnsTheWriterProcess) {
  Handle r = createMailslot("\\\\.\\mailslot\\fromchild", 0, kMailslotWaitForever);
  auto child = svtest::ChildProcess::start("mailslot_writer");
  pid_t pid = child.pid();
  MailslotSender sender;
  EXPECT_EQ(receive(r, &sender), "hi");
  EXPECT_EQ(sender.processId, static_cast<uint32_t>(pid));
  EXPECT_EQ(child.wait(), 0);
}

// A reader in a child that reads two messages: the first of "Clerk", the second of the account
// given as its argument.
SV_CHILD(two_account_reader) {
  AccessList writers;
  writers.allow("Clerk", kMailslotWriteData);
  writers.allow(args.at(0), kMailslotWriteData);
  Handle r = createMailslot("\\\\.\\mailslot\\ended", 0, kLong, writers);
  Handle ready = openEvent("ended_ready");
  if (!r || !ready || !setEvent(ready))
    return 2;
  MailslotSender sender;
  if (receive(r, &sender) != "from the clerk" || sender.account != "Clerk")
    return 3;
  if (receive(r, &sender) != "from the test" || sender.account != args.at(0))
    return 4;
  return 0;
}

SV_CHILD(clerk_writer) { return send(openMailslot("\\\\.\\mailslot\\ended"), "from the clerk") ? 0 : 2; }

// The reader is stopped while the writer writes and ends, so that it takes the message off its
// socket only once the writer's process is gone.
TEST_F(MailslotTest, AMessageKeepsTheAccountItWasWrittenUnderAfterItsWriterEnded) {
  Handle ready = createEvent(EventReset::Manual, EventState::Reset, "ended_ready");
  const std::string me = currentAccount();
  auto reader = svtest::ChildProcess::start("two_account_reader", {me});
  ASSERT_EQ(waitForSingleObject(ready, kLong), wait::kObject0);
  ASSERT_EQ(::kill(reader.pid(), SIGSTOP), 0);
  ASSERT_TRUE(setCurrentAccount("Clerk"));  // for the child started now
  auto writer = svtest::ChildProcess::start("clerk_writer");
  ASSERT_TRUE(setCurrentAccount(me));
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_TRUE(send(openMailslot("\\\\.\\mailslot\\ended"), "from the test"));
  ASSERT_EQ(::kill(reader.pid(), SIGCONT), 0);
  EXPECT_EQ(reader.wait(), 0);
}

}  // namespace

namespace {

TEST_F(MailslotTest, EmptyMessagesCountAgainstTheQueueAndWritersWaitOnceItIsFull) {
  Handle r = createMailslot("\\\\.\\mailslot\\flood", 0, 0);
  ASSERT_TRUE(r);
  Handle w = openMailslot("\\\\.\\mailslot\\flood");
  ASSERT_TRUE(w);
  constexpr int kFlood = 100000;
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; i < kFlood; ++i)
      if (writeMailslot(w, {}))
        ++written;
  });
  // The reader stops taking messages at its count limit; the writer then waits in the system.
  uint32_t most = 0;
  int still = 0;
  (void)svtest::eventually(
      [&] {
        MailslotInfo info;
        EXPECT_TRUE(getMailslotInfo(r, &info));
        still = info.messageCount == most ? still + 1 : 0;
        most = std::max(most, info.messageCount);
        return still >= 50;
      },
      40000, 2);
  EXPECT_LE(most, 65536u);
  EXPECT_LT(written.load(), kFlood) << "the writer was never held back";
  // Reading makes room and everything arrives.
  std::vector<uint8_t> buffer(16);
  int read = 0;
  uint32_t n = 0;
  while (read < kFlood && readMailslot(r, buffer, &n))
    ++read;
  writer.join();
  EXPECT_EQ(written.load(), kFlood);
  while (readMailslot(r, buffer, &n))
    ++read;
  EXPECT_EQ(read, kFlood);
}

}  // namespace
