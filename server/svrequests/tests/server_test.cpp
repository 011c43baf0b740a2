// The request server over the session layer on a machine's loopback, with the double of the
// object manager: start and stop, replies on the wire, bad headers, dropped clients.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server_fixture.h"
#include "svrequests.h"
#include "svs_raw_client.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

using namespace svrequesttest;
using namespace svs;
using svstest::RawClient;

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
    return plat::loadLe32(reply->data() + 16);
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
  badMagic[3] = 0;
  EXPECT_FALSE(client.call(badMagic, std::chrono::milliseconds(500)));

  auto reply = client.call(RawClient::request(SVREQ_QUERY_STATUS, handleBody(h), 0x55));
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), kQueryStatusReplyLength);
  EXPECT_EQ(plat::loadLe16(reply->data() + 8), 0x55);
  EXPECT_EQ(plat::loadLe16(reply->data() + 16), 1);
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

}  // namespace
