// The request server over the session layer on a machine's loopback, with the double of the
// object manager: start and stop, replies on the wire, bad headers, dropped clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "plat/network.h"
#include "server_fixture.h"
#include "svrequests.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/raw_client.h"
#include "svtest/wait.h"

using namespace svtest;
using namespace svs;
using svtest::RawClient;

namespace {

class ServerTest : public ServerFixture {
 protected:
  static uint32_t open(RawClient& client) {
    auto reply = client.call(RawClient::request(SVREQ_OPEN_OBJECT, openBody(SVS_OBJ_PRINT, "LPT1")));
    EXPECT_TRUE(reply);
    if (!reply)
      return 0;
    EXPECT_EQ(reply->size(), kOpenReplyLength);
    EXPECT_EQ(RawClient::status(*reply), 0);
    return plat::readField(*reply, open_reply::kHandle);
  }
};

TEST_F(ServerTest, AnswersOnTheWireAndIgnoresBadHeaders) {
  EXPECT_EQ(svrequests::initialize(fakeApi()), 3);  // already started, nothing changed
  RawClient client;
  ASSERT_TRUE(client.connect());
  const uint32_t h = open(client);
  ASSERT_NE(h, 0u);

  // A 15-byte message and a wrong magic get no reply; the connection stays usable.
  auto shortMessage = RawClient::request(SVREQ_QUERY_STATUS, handleBody(h));
  shortMessage.resize(15);
  EXPECT_FALSE(client.call(shortMessage, std::chrono::milliseconds(500)));
  auto badMagic = RawClient::request(SVREQ_QUERY_STATUS, handleBody(h));
  plat::writeField(badMagic, header::kMagic, kRequestMagic & 0xFF);
  EXPECT_FALSE(client.call(badMagic, std::chrono::milliseconds(500)));

  auto reply = client.call(RawClient::request(SVREQ_QUERY_STATUS, handleBody(h), 0x55));
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), kQueryStatusReplyLength);
  EXPECT_EQ(plat::readField(*reply, header::kRequestId), 0x55u);
  EXPECT_EQ(plat::readField(*reply, query_status_reply::kJobStatus), 1u);

  reply = client.call(RawClient::request(99));
  ASSERT_TRUE(reply);
  EXPECT_EQ(RawClient::status(*reply), SVREQERR_UNKNOWN_REQUEST);

  reply = client.call(RawClient::request(SVREQ_CLOSE_OBJECT, handleBody(h)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(RawClient::status(*reply), 0);
  EXPECT_EQ(Fake::get().open(), 0u);
}

TEST_F(ServerTest, ADroppedClientsObjectsAreClosedAndItsHandlesUnknown) {
  RawClient a, b;
  ASSERT_TRUE(a.connect());
  ASSERT_TRUE(b.connect());
  const uint32_t first = open(a);
  open(a);
  const uint32_t kept = open(b);
  EXPECT_TRUE(svtest::eventually([] { return svrequests::counts().connections == 2; }));
  EXPECT_EQ(svrequests::counts().handles, 3u);

  // Another connection cannot use or close a's handle while a is there.
  auto reply = b.call(RawClient::request(SVREQ_CLOSE_OBJECT, handleBody(first)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(RawClient::status(*reply), SVREQERR_BAD_HANDLE);

  a.drop();
  EXPECT_TRUE(svtest::eventually([] { return Fake::get().open() == 1; }));
  EXPECT_TRUE(svtest::eventually([] { return svrequests::counts().connections == 1; }));
  EXPECT_EQ(svrequests::counts().handles, 1u);
  reply = b.call(RawClient::request(SVREQ_QUERY_STATUS, handleBody(first)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(RawClient::status(*reply), SVREQERR_BAD_HANDLE);
  reply = b.call(RawClient::request(SVREQ_CLOSE_OBJECT, handleBody(kept)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(RawClient::status(*reply), 0);
}

// A plain TCP connection to the object service that never sends a byte.
int connectIdle(plat::net::Ipv4 address = plat::net::machineAddress()) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = NET_SERVICE_PORT;  // the layer keeps the port number in network order as it is
  std::memcpy(&to.sin_addr, address.data(), 4);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
    return fd;
  if (fd >= 0)
    ::close(fd);
  return -1;
}

TEST_F(ServerTest, IdlePeersAreClosedAndNeverLockANewClientOut) {
  RawClient holder;
  ASSERT_TRUE(holder.connect());
  const uint32_t h = open(holder);
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    const int fd = connectIdle();
    ASSERT_GE(fd, 0) << i << " " << std::strerror(errno);
    idle.push_back(fd);
  }
  // The peers whose connection the server ended.
  auto ended = [&] {
    size_t n = 0;
    char byte = 0;
    for (int fd : idle) {
      const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
      n += got == 0 || (got < 0 && errno != EAGAIN) ? 1 : 0;
    }
    return n;
  };
  // The server holds as many as it takes; the rest it ends as it gets to them, one accept and one
  // end after another through the session layer's socket thread, which takes a while on a loaded
  // host: the wait is for the state to be reached, what it must be is exact.
  constexpr uint32_t kSettle = 90000;
  EXPECT_TRUE(
      svtest::eventually([&] { return svrequests::counts().connections == 105 && ended() == 200 - 104; }, kSettle))
      << svrequests::counts().connections << " held, " << ended() << " ended";

  // Two minutes of machine time without a request: the idle peers go, the holder of an object
  // stays, and a new client is served.
  auto& clock = plat::Clock::instance();
  clock.setManual();
  clock.advance(150000);
  clock.setReal();
  EXPECT_TRUE(svtest::eventually([&] { return svrequests::counts().connections == 1 && ended() == 200; }, kSettle));
  for (int fd : idle)
    ::close(fd);
  RawClient late;
  ASSERT_TRUE(late.connect());
  EXPECT_NE(open(late), 0u);
  auto reply = holder.call(RawClient::request(SVREQ_QUERY_STATUS, handleBody(h)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(RawClient::status(*reply), 0);
}

// As another Unix user of this host: connects to the object service, sends an open request and
// waits up to ten seconds. 0: the connection ended without a byte of answer; 1: an answer came;
// 2: no connection or not the other user; 3: nothing happened.
SV_CHILD(second_user_client) {
  plat::net::Ipv4 address{};
  if (args.empty() || ::inet_pton(AF_INET, args[0].c_str(), address.data()) != 1 || !svtest::becomeSecondUser())
    return 2;
  const int fd = connectIdle(address);
  if (fd < 0)
    return 2;
  std::vector<uint8_t> frame = {'N', 'P', 'K', 'T', 0, 0};
  const auto open = RawClient::request(SVREQ_OPEN_OBJECT, openBody(SVS_OBJ_PRINT, "LPT1"));
  plat::storeLe16(frame.data() + 4, static_cast<uint16_t>(open.size()));
  frame.insert(frame.end(), open.begin(), open.end());
  (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);  // a refused connection may take nothing
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0)
    return 3;
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) > 0 ? 1 : 0;
}

TEST_F(ServerTest, AnotherUsersConnectionIsRefused) {
  if (!svtest::canBecomeSecondUser())
    GTEST_SKIP() << svtest::kNeedsSecondUser;
  const auto a = plat::net::machineAddress();
  const std::string address =
      std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
  EXPECT_EQ(svtest::ChildProcess::start("second_user_client", {address}).wait(), 0);
  EXPECT_EQ(Fake::get().open(), 0u);
  EXPECT_EQ(svrequests::counts().connections, 0u);
  RawClient own;  // the machine's own user is served as before
  ASSERT_TRUE(own.connect());
  EXPECT_NE(open(own), 0u);
}

TEST_F(ServerTest, StopEndsOpenConnectionsAndStartsAgain) {
  RawClient client;
  ASSERT_TRUE(client.connect());
  open(client);
  EXPECT_EQ(svrequests::shutdown(1), 0);
  EXPECT_EQ(svrequests::counts().connections, 0u);
  EXPECT_EQ(Fake::get().open(), 0u);
  ASSERT_EQ(svrequests::initialize(fakeApi()), 0);
  RawClient again;
  ASSERT_TRUE(again.connect());
  EXPECT_NE(open(again), 0u);
}

// A connection that drops just before the stop: its objects are closed by the drop, and the
// object manager's stop waits until that close has ended instead of running beside it.
TEST_F(ServerTest, TheStopWaitsForTheClosesOfAConnectionThatDropped) {
  std::atomic<bool> closing{false}, release{false};
  Fake::get().closeHook = [&] {
    closing = true;
    svtest::eventually([&] { return release.load(); }, 30000);
  };
  {
    RawClient client;
    ASSERT_TRUE(client.connect());
    ASSERT_NE(open(client), 0u);
    client.drop();
  }
  ASSERT_TRUE(svtest::eventually([&] { return closing.load(); }));
  std::thread stop([] { EXPECT_EQ(svrequests::shutdown(1), 0); });
  EXPECT_FALSE(svtest::eventually(
      [] {
        Fake& f = Fake::get();
        std::lock_guard l(f.m);
        return !f.ends.empty() || f.objects.empty();
      },
      500));
  release = true;
  stop.join();
  Fake::get().closeHook = nullptr;
  EXPECT_EQ(Fake::get().ends, "cs");
  EXPECT_EQ(svrequests::counts().connections, 0u);
  ASSERT_EQ(svrequests::initialize(fakeApi()), 0);
}

// Clients that keep sending while the server stops: requests that arrive during the stop are
// served by nobody, and the stop still ends every connection instead of waiting for them.
TEST_F(ServerTest, AStopUnderTrafficEndsEveryConnection) {
  constexpr int kClients = 4;
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<uint32_t> handles;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->connect());
    handles.push_back(open(*clients.back()));
    ASSERT_NE(handles.back(), 0u);
  }
  std::atomic<int> answered{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kClients; ++i)
    senders.emplace_back([&, i] {
      const auto request = RawClient::request(SVREQ_READ_ATTRIBUTE, attrBody(handles[i], {{1045, 2}}));
      while (auto reply = clients[i]->call(request, std::chrono::milliseconds(2000)))
        ++answered;
    });
  ASSERT_TRUE(svtest::eventually([&] { return answered.load() > 200; }));
  EXPECT_EQ(svrequests::shutdown(1), 0);
  for (auto& t : senders)
    t.join();
  EXPECT_EQ(svrequests::counts().connections, 0u);
  EXPECT_EQ(svrequests::counts().handles, 0u);
  EXPECT_EQ(Fake::get().open(), 0u);
  clients.clear();
  ASSERT_EQ(svrequests::initialize(fakeApi()), 0);
}

}  // namespace
