// The session layer over the machine's sockets: framing, connections, Bcbs, services, discovery,
// the connection limit, and the peers that send bytes that are no frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/tcp_owner.h"
#include "session_fixture.h"
#include "svsession_block.h"
#include "svtest/child_process.h"
#include "svtest/known_divergence.h"

using namespace svsessiontest;
using plat::winsock::Api;

namespace {

// A peer that speaks to the layer through the same socket library, without the layer.
class RawPeer {
 public:
  explicit RawPeer(bool xp) {
    m_library = plat::LoadLibrary(xp ? "WSOCK32.DLL" : "SVSOCKEMU.DLL");
    EXPECT_NE(m_library, nullptr);
    EXPECT_TRUE(plat::winsock::bindApi(m_library, &m_api));
  }
  ~RawPeer() {
    close();
    plat::FreeLibrary(m_library);
  }
  bool connect(const NetAddressRecord& to) {
    m_socket = m_api.socket(plat::winsock::kAfInet, plat::winsock::kSockStream, 0);
    return !Api::failed(m_socket) && m_api.connect(m_socket, to.address, 16) == 0;
  }
  int32_t send(const std::string& bytes) { return m_api.send(m_socket, bytes.data(), int32_t(bytes.size()), 0); }
  void close() {
    if (m_socket && !Api::failed(m_socket))
      m_api.closesocket(m_socket);
    m_socket = 0;
  }
  const Api& api() const { return m_api; }

 private:
  plat::HMODULE m_library = nullptr;
  Api m_api;
  plat::winsock::SOCKET m_socket = 0;
};

std::string frame(const std::string& payload) {
  std::string out = "NPKT";
  out += char(payload.size() & 0xFF);
  out += char(payload.size() >> 8);
  return out + payload;
}

// Each case runs on Windows XP (real sockets) and on Windows 2000 (the socket emulation).
class SessionTest : public SessionFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    startOn(GetParam());
  }
  bool xp() const { return std::string(GetParam()) == "XP"; }
};

INSTANTIATE_TEST_SUITE_P(Transports, SessionTest, ::testing::Values("XP", "2000"));

TEST_P(SessionTest, FragmentsGoOutAsOneFrameAndArriveInOrder) {
  auto [client, server] = connectPair();
  ASSERT_NE(client, nullptr);
  ASSERT_NE(server, nullptr);

  TestBcb in({8, 8});
  ASSERT_EQ(NetListen(server, in.get()), 0);
  EXPECT_EQ(in->flags, NETBCB_QUEUED);
  TestBcb out({4, 6});
  out.fill(0, "abcd");
  out.fill(1, "efghij");
  ASSERT_EQ(NetSend(client, out.get()), 0);
  EXPECT_EQ(out->ActLen, 16);  // "NPKT", 0x0A, 0x00 and the ten bytes
  EXPECT_EQ(out->status, NETBCB_OK);
  EXPECT_TRUE(out.done());

  ASSERT_TRUE(svtest::eventually([&] { return in.done(); }));
  EXPECT_EQ(in->status, NETBCB_OK);
  EXPECT_EQ(in->flags, 0);
  EXPECT_EQ(in->ActLen, 10);
  EXPECT_EQ(std::string(in.buffer(0).begin(), in.buffer(0).end()), "abcdefgh");
  EXPECT_EQ(std::string(in.buffer(1).begin(), in.buffer(1).begin() + 2), "ij");
  EXPECT_EQ(in.buffer(1)[2], 0xEE);  // nothing past the payload is touched

  // And back, into a block posted after the frame arrived.
  TestBcb reply({3});
  reply.fill(0, "xyz");
  ASSERT_EQ(NetSend(server, reply.get()), 0);
  plat::Clock::instance().sleep(50);
  TestBcb late({100});
  ASSERT_EQ(NetListen(client, late.get()), 0);
  ASSERT_TRUE(svtest::eventually([&] { return late.done(); }));
  EXPECT_EQ(late->ActLen, 3);
  EXPECT_EQ(std::string(late.buffer(0).begin(), late.buffer(0).begin() + 3), "xyz");
}

TEST_P(SessionTest, ManyFramesKeepTheirBoundaries) {
  auto [client, server] = connectPair();
  std::vector<std::unique_ptr<TestBcb>> posted;
  for (int i = 0; i < 20; ++i) {
    posted.push_back(std::make_unique<TestBcb>(std::vector<uint16_t>{NET_DEFAULT_MAX_PACKET}));
    ASSERT_EQ(NetListen(server, posted.back()->get()), 0);
  }
  for (int i = 0; i < 20; ++i) {
    TestBcb out({1});
    out.fill(0, std::string(size_t(i * 1500 + 1), char('a' + i)));
    ASSERT_EQ(NetSend(client, out.get()), 0) << i;
  }
  ASSERT_TRUE(svtest::eventually([&] { return posted.back()->done(); }));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(posted[i]->get()->ActLen, i * 1500 + 1);
    EXPECT_EQ(posted[i]->buffer(0)[size_t(i * 1500)], uint8_t('a' + i));
  }
}

// Threads that send at once, two on one connection and two on another: every frame arrives
// whole at the far end, and each thread's frames in the order it sent them.
TEST_P(SessionTest, FramesSentFromSeveralThreadsArriveWholeAndInOrder) {
  constexpr int kThreads = 2, kFrames = 150;
  struct Link {
    NetConnection* from = nullptr;
    NetConnection* to = nullptr;
    std::vector<std::unique_ptr<TestBcb>> posted;
  };
  std::vector<Link> links(2);
  for (auto& link : links) {
    std::tie(link.from, link.to) = connectPair();
    ASSERT_NE(link.from, nullptr);
    ASSERT_NE(link.to, nullptr);
    for (int i = 0; i < kThreads * kFrames; ++i) {
      link.posted.push_back(std::make_unique<TestBcb>(std::vector<uint16_t>{NET_DEFAULT_MAX_PACKET}));
      ASSERT_EQ(NetListen(link.to, link.posted.back()->get()), 0);
    }
  }
  // The sending thread and the frame's number, then bytes of both, of a length that varies.
  auto payload = [](int thread, int n) {
    std::string p(size_t(3 + (n * 397 + thread * 131) % 3000), char(thread * 31 + n));
    p[0] = char(thread);
    plat::storeLe16(reinterpret_cast<uint8_t*>(p.data() + 1), uint16_t(n));
    return p;
  };
  std::vector<std::thread> senders;
  for (auto& link : links)
    for (int t = 0; t < kThreads; ++t)
      senders.emplace_back([&payload, from = link.from, t] {
        for (int n = 0; n < kFrames; ++n) {
          TestBcb out({1});
          out.fill(0, payload(t, n));
          EXPECT_EQ(NetSend(from, out.get()), 0) << t << " " << n;
          EXPECT_TRUE(svtest::eventually([&] { return out.done(); }));
        }
      });
  for (auto& sender : senders)
    sender.join();
  for (auto& link : links) {
    ASSERT_TRUE(svtest::eventually([&] { return link.posted.back()->done(); }));
    std::vector<int> next(kThreads, 0);
    for (auto& in : link.posted) {
      ASSERT_EQ((*in)->status, NETBCB_OK);
      const auto& bytes = in->buffer(0);
      const int t = bytes[0], n = plat::loadLe16(bytes.data() + 1);
      ASSERT_LT(t, kThreads);
      EXPECT_EQ(n, next[t]++);
      const std::string want = payload(t, n);
      ASSERT_EQ((*in)->ActLen, want.size());
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + want.size()), want) << t << " " << n;
    }
  }
}

// Every kind of bytes that is no frame ends the connection cleanly: the posted block completes
// with error 10 and the drop routine runs.
TEST_P(SessionTest, BytesThatAreNoFrameCloseTheConnection) {
  struct Case {
    const char* what;
    std::string bytes;
    bool peerCloses;
  };
  const Case cases[] = {
      {"bad magic", std::string("XPKT\x02\x00hi", 8), false},
      {"short header, then the end", "NPK", true},
      {"length above the maximum", std::string("NPKT\xFF\xFF", 6) + std::string(100, 'x'), false},
      {"frame cut off", std::string("NPKT\x0A\x00", 6) + "abcd", true},
      {"frame larger than the posted block", frame(std::string(40, 'y')), false},
  };
  ASSERT_EQ(NetEstablishService("Sorvana Object API", onAccept), 0);
  m_serviceUp = true;
  const NetAddressRecord address = serverAddress();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(xp());
    const size_t before = accepted();
    ASSERT_TRUE(peer.connect(address));
    ASSERT_TRUE(svtest::eventually([&] { return accepted() > before; }));
    NetConnection* server = Events::get().with([](Events& e) { return e.accepted.back(); });
    ASSERT_EQ(NetRegisterDropCallback(server, onDrop), 0);
    TestBcb in({32});
    ASSERT_EQ(NetListen(server, in.get()), 0);
    ASSERT_EQ(peer.send(c.bytes), int32_t(c.bytes.size()));
    if (c.peerCloses)
      peer.close();
    ASSERT_TRUE(svtest::eventually([&] { return dropped(server); }));
    EXPECT_TRUE(in.done());
    EXPECT_EQ(in->status, NETBCB_FAILED);
    SV_KNOWN_DIVERGENCE(in->error == NETERR_CONNECTION_TERMINATED,
                        "bytes that are no frame end the connection instead of being read as the next header, "
                        "so that a peer cannot make the layer take garbage or a frame's tail for a packet");
    TestBcb after({4});
    EXPECT_EQ(NetSend(server, after.get()), NETERR_CONNECTION_TERMINATED);
    EXPECT_EQ(after->error, NETERR_CONNECTION_TERMINATED);
    EXPECT_EQ(NetTerminateConnection(server), 0);
    Events::get().forget(server);
  }
  // The service still serves after all of them.
  auto [client, server] = connectPair();
  EXPECT_NE(server, nullptr);
}

TEST_P(SessionTest, TheTwentyFifthConnectionIsRefused) {
  ASSERT_EQ(NetEstablishService("Sorvana Object API", onAccept), 0);
  const NetAddressRecord address = serverAddress();
  // The accepted ends count too: 12 pairs are 24 open connections.
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(NetConnectToServiceByAddress(onConnect, &address), 0) << i;
  ASSERT_TRUE(svtest::eventually([&] { return connected() == 12 && accepted() == 12; }));
  EXPECT_EQ(NetConnectToServiceByAddress(onConnect, &address), NETERR_INTERNAL_FAULT);
  EXPECT_EQ(NetConnectToService("Sorvana Object API", onConnect), NETERR_OUT_OF_MEMORY);
  // One ended connection makes room for one more.
  NetConnection* first = Events::get().with([](Events& e) { return e.connected.front(); });
  ASSERT_EQ(NetTerminateConnection(first), 0);
  EXPECT_EQ(NetConnectToServiceByAddress(onConnect, &address), 0);
  ASSERT_TRUE(svtest::eventually([&] { return connected() == 13; }));
}

TEST_P(SessionTest, PeerCloseDropsTheConnectionAndFailsItsBlocks) {
  auto [client, server] = connectPair();
  ASSERT_EQ(NetRegisterDropCallback(server, onDrop), 0);
  TestBcb in({16});
  ASSERT_EQ(NetListen(server, in.get()), 0);
  ASSERT_EQ(NetTerminateConnection(client), 0);
  ASSERT_TRUE(svtest::eventually([&] { return dropped(server); }));
  EXPECT_EQ(in->error, NETERR_CONNECTION_TERMINATED);

  TestBcb out({2});
  out.fill(0, "hi");
  EXPECT_EQ(NetSend(server, out.get()), NETERR_CONNECTION_TERMINATED);
  EXPECT_EQ(out->status, NETBCB_FAILED);
  TestBcb late({4});
  EXPECT_EQ(NetListen(server, late.get()), 0);
  EXPECT_EQ(late->error, NETERR_CONNECTION_TERMINATED);

  // A drop routine registered after the drop runs at once.
  Events::get().with([](Events& e) { e.dropped.clear(); });
  ASSERT_EQ(NetRegisterDropCallback(server, onDrop), 0);
  EXPECT_TRUE(dropped(server));
  EXPECT_EQ(NetTerminateConnection(server), 0);
  EXPECT_EQ(NetTerminateConnection(server), NETERR_INVALID_CONN_HANDLE);
}

// Routines of a dropped connection that the socket thread took before its termination: the
// first one holds the socket thread while the connection is terminated from another thread.
struct LateRoutines {
  std::atomic<int> calls{0};
  std::atomic<bool> terminated{false};
  std::atomic<bool> ranAfterTermination{false};
};
LateRoutines g_late;

void slowComplete(Bcb*) {
  if (g_late.calls++ == 0) {
    plat::Clock::instance().sleep(300);  // a slow completion routine
    return;
  }
  if (g_late.terminated)
    g_late.ranAfterTermination = true;
}

TEST_P(SessionTest, TerminationWaitsForTheRoutinesTheSocketThreadTook) {
  g_late.calls = 0;
  g_late.terminated = false;
  g_late.ranAfterTermination = false;
  auto [client, server] = connectPair();
  TestBcb first({16}, slowComplete), second({16}, slowComplete);
  ASSERT_EQ(NetListen(server, first.get()), 0);
  ASSERT_EQ(NetListen(server, second.get()), 0);
  ASSERT_EQ(NetTerminateConnection(client), 0);
  ASSERT_TRUE(svtest::eventually([] { return g_late.calls > 0; }));
  // The caller frees its blocks once this returns: no routine may run later.
  EXPECT_EQ(NetTerminateConnection(server), 0);
  g_late.terminated = true;
  EXPECT_EQ(g_late.calls, 2);
  EXPECT_FALSE(g_late.ranAfterTermination);
}

// A thread waiting for its receive (over the host's sockets it reads the frame itself): frames
// that come together still reach their blocks in order, and a connection that ends under the
// wait completes the waiting block at once, from either end.
TEST_P(SessionTest, WaitingThreadsGetTheirFramesAndSeeTheEnd) {
  auto [client, server] = connectPair();
  ASSERT_EQ(NetRegisterDropCallback(server, onDrop), 0);
  std::vector<uint8_t> first(64), second(64);
  svsession::WaitableBcb a, b;
  a.arm(first.data(), first.size());
  b.arm(second.data(), second.size());
  ASSERT_EQ(NetListen(server, a.bcb()), 0);
  ASSERT_EQ(NetListen(server, b.bcb()), 0);
  std::thread sender([client = client] {
    plat::Clock::instance().sleep(20);
    for (const std::string text : {"one", "two"}) {
      TestBcb out({uint16_t(text.size())});
      out.fill(0, text);
      EXPECT_EQ(NetSend(client, out.get()), 0);
    }
  });
  ASSERT_TRUE(a.wait(std::chrono::milliseconds(10000)));
  ASSERT_TRUE(b.wait(std::chrono::milliseconds(10000)));
  sender.join();
  EXPECT_EQ(std::string(first.begin(), first.begin() + a.bcb()->ActLen), "one");
  EXPECT_EQ(std::string(second.begin(), second.begin() + b.bcb()->ActLen), "two");

  for (const bool fromPeer : {true, false}) {
    SCOPED_TRACE(fromPeer ? "the peer ends it" : "another thread terminates it");
    auto [near, far] = connectPair();
    std::vector<uint8_t> buffer(64);
    svsession::WaitableBcb waiting;
    waiting.arm(buffer.data(), buffer.size());
    ASSERT_EQ(NetRegisterDropCallback(near, onDrop), 0);
    ASSERT_EQ(NetListen(near, waiting.bcb()), 0);
    std::thread ender([near = near, far = far, fromPeer] {
      plat::Clock::instance().sleep(100);
      EXPECT_EQ(NetTerminateConnection(fromPeer ? far : near), 0);
    });
    EXPECT_TRUE(waiting.wait(std::chrono::milliseconds(10000)));
    ender.join();
    EXPECT_EQ(waiting.bcb()->status, NETBCB_FAILED);
    EXPECT_EQ(waiting.bcb()->error, NETERR_CONNECTION_TERMINATED);
    if (fromPeer) {
      EXPECT_TRUE(svtest::eventually([near = near] { return dropped(near); }));
      EXPECT_EQ(NetTerminateConnection(near), 0);
    }
  }
}

TEST_P(SessionTest, CancelCompletesOnlyQueuedBlocks) {
  auto [client, server] = connectPair();
  TestBcb first({16}), second({16});
  ASSERT_EQ(NetListen(server, first.get()), 0);
  ASSERT_EQ(NetListen(server, second.get()), 0);
  EXPECT_EQ(NetCancel(server, second.get()), 0);
  EXPECT_EQ(second->error, NETERR_CANCELLED);
  EXPECT_EQ(second->status, NETBCB_FAILED);
  EXPECT_EQ(NetCancel(server, second.get()), NETERR_CANCEL_FAILED);

  TestBcb out({1});
  out.fill(0, "z");
  ASSERT_EQ(NetSend(client, out.get()), 0);
  ASSERT_TRUE(svtest::eventually([&] { return first.done(); }));
  EXPECT_EQ(NetCancel(server, first.get()), NETERR_CANCEL_FAILED);
}

TEST_P(SessionTest, HandlesAreCheckedBeforeUse) {
  auto [client, server] = connectPair();
  NetConnection* bogus = reinterpret_cast<NetConnection*>(&m_started);
  TestBcb b({4});
  SV_KNOWN_DIVERGENCE(NetSend(bogus, b.get()) == NETERR_INVALID_CONN_HANDLE,
                      "a connection handle is looked up among the live connections before use, so that a freed or "
                      "foreign pointer gives 1 and is never read");
  EXPECT_EQ(NetListen(nullptr, b.get()), NETERR_INVALID_CONN_HANDLE);
  EXPECT_EQ(NetCancel(bogus, b.get()), NETERR_INVALID_CONN_HANDLE);
  EXPECT_EQ(NetTerminateConnection(bogus), NETERR_INVALID_CONN_HANDLE);
  EXPECT_EQ(NetGetMaxPacketLen(bogus), 0);
  EXPECT_EQ(NetSetMaxPacketLen(bogus, 100), NETERR_INVALID_CONN_HANDLE);
  EXPECT_EQ(NetRegisterDropCallback(bogus, onDrop), NETERR_INVALID_CONN_HANDLE);
  uint32_t peer = 0xDEADBEEF, own = 0xDEADBEEF;
  EXPECT_EQ(NetGetIPByConnHandle(bogus, &peer, &own), NETERR_INVALID_CONN_HANDLE);
  EXPECT_EQ(peer, 0xDEADBEEF);

  EXPECT_EQ(NetGetMaxPacketLen(client), NET_DEFAULT_MAX_PACKET);
  EXPECT_EQ(NetGetIPByConnHandle(client, &peer, &own), 0);
  const auto* p = reinterpret_cast<const uint8_t*>(&peer);
  EXPECT_EQ(p[0], xp() ? 127 : 0);  // the emulation's addresses are all zero
  EXPECT_EQ(NetConnectToService("x", nullptr), NETERR_INVALID_PARAMETER);
}

TEST_P(SessionTest, ServicesAreNamedOnceIgnoringCase) {
  EXPECT_EQ(NetEstablishService("Sorvana Object API", onAccept), 0);
  EXPECT_EQ(NetEstablishService("Sorvana Object API", onAccept), NETERR_SERVICE_IN_USE);
  EXPECT_EQ(NetEstablishServiceByName("sorvana object api", onAccept), NETERR_SERVICE_IN_USE);
  EXPECT_EQ(NetEstablishService("Never Established", nullptr), NETERR_SERVICE_NOT_IN_USE);
  EXPECT_EQ(NetEstablishService(std::string(32, 'n').c_str(), onAccept), NETERR_NAME_TOO_LONG);
  EXPECT_EQ(NetEstablishService("SORVANA OBJECT API", nullptr), 0);
  EXPECT_EQ(NetEstablishService("Sorvana Object API", nullptr), NETERR_SERVICE_NOT_IN_USE);
}

// Probes on the service port: 7 to 100 bytes beginning with "NPKT" are answered with the mode
// digit and the probe; anything else is dropped.
TEST_P(SessionTest, DiscoveryAnswersOnlyProbes) {
  ASSERT_EQ(NetEstablishService("Sorvana Object API", onAccept), 0);
  const NetAddressRecord address = serverAddress();
  RawPeer peer(xp());
  const Api& api = peer.api();
  const auto s = api.socket(plat::winsock::kAfInet, plat::winsock::kSockDgram, 0);
  uint32_t on = 1;
  ASSERT_EQ(api.ioctlsocket(s, plat::winsock::kFionBio, &on), 0);
  auto ask = [&](const std::string& probe) {
    EXPECT_EQ(api.sendto(s, probe.data(), int32_t(probe.size()), 0, address.address, 16), int32_t(probe.size()));
    std::string answer;
    svtest::eventually(
        [&] {
          char buffer[200];
          plat::winsock::SockAddrIn from{};
          int32_t length = 16;
          const int32_t n = api.recvfrom(s, buffer, sizeof buffer, 0, &from, &length);
          if (n > 0)
            answer.assign(buffer, size_t(n));
          return n > 0;
        },
        300);
    return answer;
  };
  const std::string mode = xp() ? "1" : "0";
  EXPECT_EQ(ask("NPKTabc"), mode + "NPKTabc");
  EXPECT_EQ(ask("NPKTab"), "");
  EXPECT_EQ(ask("XPKTabc"), "");
  EXPECT_EQ(ask("NPKT" + std::string(97, 'q')), "");
  const std::string longest = "NPKT" + std::string(96, 'q');
  EXPECT_EQ(ask(longest), mode + longest);
  api.closesocket(s);
}

TEST_P(SessionTest, InitialiseTwiceShutDownTwice) {
  EXPECT_EQ(NetInitialize(), 0);
  EXPECT_EQ(NetShutdown(), 0);
  // Still running: a service can be established.
  EXPECT_EQ(NetEstablishService("Sorvana Object API", onAccept), 0);
}

TEST_P(SessionTest, ConnectToNoListenerReportsNull) {
  NetAddressRecord nobody = serverAddress();
  if (xp()) {
    ASSERT_EQ(NetConnectToServiceByAddress(onConnect, &nobody), 0);
    ASSERT_TRUE(
        svtest::eventually([] { return Events::get().with([](Events& e) { return e.connectFailures; }) == 1; }));
  } else {
    // The emulation refuses a connect to a port without a listener at once.
    EXPECT_EQ(NetConnectToServiceByAddress(onConnect, &nobody), NETERR_CONNECT_FAILURE);
  }
  ASSERT_EQ(NetEstablishService("Sorvana Object API", onAccept), 0);
  m_serviceUp = true;
  auto [client, server] = connectPair();
  EXPECT_NE(client, nullptr);
}

}  // namespace

namespace {

// By default the service listens on the machine's own loopback address only: the same port on
// another loopback address (no machine's, as theirs never start with 127.0) is not served.
TEST_P(SessionTest, TheServiceListensOnTheMachinesAddressOnly) {
  if (!xp())
    GTEST_SKIP() << "the emulation has no addresses";
  ASSERT_EQ(NetEstablishService("Sorvana Object API", onAccept), 0);
  NetAddressRecord elsewhere = serverAddress();
  EXPECT_EQ(elsewhere.address[4], 127);
  EXPECT_NE(elsewhere.address[5], 0);
  const uint8_t other[4] = {127, 0, 0, 1};
  std::memcpy(elsewhere.address + 4, other, 4);
  RawPeer peer(true);
  SV_KNOWN_DIVERGENCE(!peer.connect(elsewhere),
                      "services listen on the machine's loopback address unless the profile opens them to the "
                      "network, so that no other host reaches them by default");
}

}  // namespace

namespace {

// As another Unix user: listens on the address and port given, takes one connection and waits
// up to ten seconds for its bytes. 0: the connection ended without a byte; 1: bytes came;
// 2: no listening or not the other user; 3: nothing happened.
SV_CHILD(second_user_squatter) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  if (args.size() < 2 || ::inet_pton(AF_INET, args[0].c_str(), &at.sin_addr) != 1 || !svtest::becomeSecondUser())
    return 2;
  at.sin_port = htons(static_cast<uint16_t>(std::stoi(args[1])));
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 4) != 0)
    return 2;
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0)
    return 3;
  p.fd = ::accept(listener, nullptr, nullptr);
  if (p.fd < 0 || ::poll(&p, 1, 10000) <= 0)
    return 3;
  char byte = 0;
  return ::recv(p.fd, &byte, 1, 0) > 0 ? 1 : 0;
}

// Another user holds the service's address: the service says who, and a client of the layer
// refuses the impostor before it sends a byte.
TEST_P(SessionTest, ASquattedAddressIsNamedAndNeverUsed) {
  if (!xp())
    GTEST_SKIP() << "the emulation has no addresses";
  if (!svtest::canBecomeSecondUser())
    GTEST_SKIP() << svtest::kNeedsSecondUser;
  const NetAddressRecord address = serverAddress();
  plat::net::TcpEnd end;
  std::memcpy(end.address.data(), address.address + 4, 4);
  end.port = plat::loadBe16(address.address + 2);
  const std::string dotted = std::to_string(end.address[0]) + "." + std::to_string(end.address[1]) + "." +
                             std::to_string(end.address[2]) + "." + std::to_string(end.address[3]);
  auto squatter = svtest::ChildProcess::start("second_user_squatter", {dotted, std::to_string(end.port)});
  ASSERT_TRUE(svtest::eventually([&] { return plat::net::listenerOwner(end) == svtest::kSecondUser; }));
  EXPECT_EQ(plat::net::describeUser(svtest::kSecondUser), "nobody (uid 65534)");

  EXPECT_EQ(NetEstablishService("Sorvana Object API", onAccept), NETERR_NETWORK_FAILURE);
  ASSERT_EQ(NetConnectToServiceByAddress(onConnect, &address), 0);
  EXPECT_TRUE(svtest::eventually([] { return Events::get().with([](Events& e) { return e.connectFailures; }) == 1; }));
  EXPECT_EQ(connected(), 0u);
  EXPECT_EQ(squatter.wait(), 0) << "the impostor got bytes";
  EXPECT_EQ(NetEstablishService("Sorvana Object API", nullptr), 0);
}

// A frame the peer's side cannot take (here: larger than the emulation's 40,000-byte buffer)
// gives 9 and ends the connection: the block fails with error 10 and no later send goes out.
TEST_P(SessionTest, AFrameThatCannotGoOutWholeEndsTheConnection) {
  if (xp())
    GTEST_SKIP() << "loopback TCP takes a frame of any size the layer allows";
  auto [client, server] = connectPair();
  ASSERT_EQ(NetRegisterDropCallback(server, onDrop), 0);
  ASSERT_EQ(NetSetMaxPacketLen(client, 0xFFF0), 0);
  EXPECT_EQ(NetGetMaxPacketLen(client), 0xFFF0);
  TestBcb big({0xFFF0});
  EXPECT_EQ(NetSend(client, big.get()), NETERR_INTERNAL_FAULT);
  EXPECT_TRUE(big.done());
  EXPECT_EQ(big->error, NETERR_CONNECTION_TERMINATED);
  TestBcb next({2});
  next.fill(0, "hi");
  EXPECT_EQ(NetSend(client, next.get()), NETERR_CONNECTION_TERMINATED);
  EXPECT_TRUE(svtest::eventually([&] { return dropped(server); }));
  ASSERT_EQ(NetTerminateConnection(client), 0);
}

// A peer that reads late: the frame its window cannot take yet waits, the next send is refused
// meanwhile, and once the peer reads every frame arrives whole and in order.
TEST_P(SessionTest, AFrameForASlowReaderGoesOutWholeOnceItReads) {
  if (!xp())
    GTEST_SKIP() << "the emulation has no write events: a full peer ends the connection";
  auto [client, server] = connectPair();
  ASSERT_EQ(NetSetMaxPacketLen(server, 0xFFF0), 0);
  ASSERT_EQ(NetSetMaxPacketLen(client, 0xFFF0), 0);
  TestBcb out({0xFFF0});
  for (size_t i = 0; i < out.buffer(0).size(); ++i)
    out.buffer(0)[i] = static_cast<uint8_t>(i * 7);
  uint32_t sent = 0;
  bool waiting = false;
  while (!waiting && sent < 2000) {  // loopback's buffers take a few megabytes at most
    Events::get().clear();
    plat::storeLe32(out.buffer(0).data(), sent);
    ASSERT_EQ(NetSend(server, out.get()), 0) << sent;
    ++sent;
    waiting = !out.done();
  }
  ASSERT_TRUE(waiting) << "the peer's window never filled";
  TestBcb next({2});
  next.fill(0, "hi");
  SV_KNOWN_DIVERGENCE(NetSend(server, next.get()) == NETERR_INTERNAL_FAULT && !next.done(),
                      "a send while an earlier frame is stuck returns 9 and does not take the block, instead of "
                      "queueing it, returning 0 and never sending it");

  for (uint32_t i = 0; i < sent; ++i) {
    Events::get().clear();
    TestBcb in({0xFFF0});
    ASSERT_EQ(NetListen(client, in.get()), 0);
    ASSERT_TRUE(svtest::eventually([&] { return in.done(); })) << i;
    ASSERT_EQ(in->status, NETBCB_OK) << i;
    ASSERT_EQ(in->ActLen, 0xFFF0) << i;
    EXPECT_EQ(plat::loadLe32(in.buffer(0).data()), i);
    EXPECT_TRUE(std::equal(in.buffer(0).begin() + 4, in.buffer(0).end(), out.buffer(0).begin() + 4)) << i;
  }
  EXPECT_EQ(out->status, NETBCB_OK);
  EXPECT_EQ(out->ActLen, 6 + 0xFFF0);
}

}  // namespace
