// Two processes of one machine exchange frames through the session layer, on every Windows
// release the machine can emulate: real sockets on Windows XP, the socket emulation elsewhere.
#include <atomic>
#include <cstdio>
#include <deque>
#include <string>

#include "plat/clock.h"
#include "session_fixture.h"
#include "svtest/child_process.h"

using namespace svsessiontest;

namespace {

// The server child: echoes every frame back, reversed, until its client drops.
SV_CHILD(session_echo_server) {
  if (NetInitialize() != 0 || NetEstablishService("Sorvana Object API", onAccept) != 0)
    return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  NetConnection* c = nullptr;
  if (!svtest::eventually([&] { return accepted() > 0; }, 60000))
    return 3;
  c = Events::get().with([](Events& e) { return e.accepted.front(); });
  NetRegisterDropCallback(c, onDrop);
  for (;;) {
    TestBcb in({NET_DEFAULT_MAX_PACKET});
    if (NetListen(c, in.get()) != 0)
      return 4;
    if (!svtest::eventually([&] { return in.done(); }, 60000))
      return 5;
    if (in->status != NETBCB_OK)
      break;  // the client went
    std::string text(in.buffer(0).begin(), in.buffer(0).begin() + in->ActLen);
    text.assign(text.rbegin(), text.rend());
    TestBcb out({1});
    out.fill(0, text);
    if (NetSend(c, out.get()) != 0)
      return 6;
  }
  NetTerminateConnection(c);
  NetShutdown();
  return 0;
}

class CrossProcessTest : public SessionFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(CrossProcessTest, FramesTravelBetweenTwoProcesses) {
  startOn(GetParam());
  auto server = svtest::ChildProcess::start("session_echo_server");
  // The server is up once a connect reaches it.
  NetConnection* client = nullptr;
  auto failures = [] { return Events::get().with([](Events& e) { return e.connectFailures; }); };
  ASSERT_TRUE(svtest::eventually([&] {
    const int before = failures();
    if (NetConnectToService("Sorvana Object API", onConnect) != 0)
      return false;
    // This attempt's outcome, before another is made: one connection, which the server takes.
    svtest::eventually([&] { return connected() > 0 || failures() > before; }, 5000);
    client = Events::get().with([](Events& e) { return e.connected.empty() ? nullptr : e.connected.front(); });
    return client != nullptr;
  }));
  for (size_t size : {size_t{64}, size_t{4096}, size_t{1}}) {
    std::string payload;
    for (size_t i = 0; i < size; ++i)
      payload += char('a' + i % 26);
    TestBcb in({NET_DEFAULT_MAX_PACKET});
    ASSERT_EQ(NetListen(client, in.get()), 0);
    TestBcb out({1});
    out.fill(0, payload);
    ASSERT_EQ(NetSend(client, out.get()), 0);
    ASSERT_TRUE(svtest::eventually([&] { return in.done(); }));
    ASSERT_EQ(in->status, NETBCB_OK);
    ASSERT_EQ(in->ActLen, size);
    EXPECT_EQ(std::string(in.buffer(0).begin(), in.buffer(0).begin() + long(size)),
              std::string(payload.rbegin(), payload.rend()));
  }
  ASSERT_EQ(NetTerminateConnection(client), 0);
  EXPECT_EQ(server.wait(), 0);
}

// A client child that connects and then waits to be killed.
SV_CHILD(session_client_dies) {
  if (NetInitialize() != 0 || NetConnectToService("Sorvana Object API", onConnect) != 0)
    return 2;
  if (!svtest::eventually([] { return connected() > 0; }, 60000))
    return 3;
  for (;;)
    plat::Clock::instance().sleep(1000);
}

// A client process that dies is noticed: over TCP its connection drops at once; over the
// emulation the next send to it finds its window gone, frees its slot and fails, and the
// connection drops the same way.
TEST_P(CrossProcessTest, AClientProcessThatDiesIsNoticed) {
  startOn(GetParam());
  ASSERT_EQ(NetEstablishService("Sorvana Object API", onAccept), 0);
  auto child = svtest::ChildProcess::start("session_client_dies");
  ASSERT_TRUE(svtest::eventually([] { return accepted() > 0; }));
  NetConnection* server = Events::get().with([](Events& e) { return e.accepted.front(); });
  ASSERT_EQ(NetRegisterDropCallback(server, onDrop), 0);
  TestBcb in({64});
  ASSERT_EQ(NetListen(server, in.get()), 0);
  child.kill();
  TestBcb out({1});
  out.fill(0, "?");
  if (std::string(GetParam()) != "XP") {
    EXPECT_EQ(NetSend(server, out.get()), NETERR_INTERNAL_FAULT);
  }
  ASSERT_TRUE(svtest::eventually([&] { return dropped(server); }));
  EXPECT_EQ(in->error, NETERR_CONNECTION_TERMINATED);
  EXPECT_EQ(NetTerminateConnection(server), 0);
}

INSTANTIATE_TEST_SUITE_P(Releases, CrossProcessTest, ::testing::Values("95", "98", "ME", "NT4", "2000", "XP"));

}  // namespace
