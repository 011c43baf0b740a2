// The socket emulation loaded by name, as the session layer binds it: the section's layout,
// connections between slots, data and events, datagrams, the clean-up of dead owners, and the
// older build's smaller buffers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../section_layout.h"
#include "plat/bytes.h"
#include "plat/module.h"
#include "plat/section.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "plat/winsock.h"
#include "svtest/child_process.h"
#include "svtest/known_divergence.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat::winsock;
constexpr plat::UINT kEventMessage = 1935;
constexpr uint16_t kServicePort = 9119;

struct Event {
  SOCKET socket;
  int32_t event;
};

std::vector<Event>& events() {
  static std::vector<Event> e;
  return e;
}
bool g_answerProbes = true;

plat::LRESULT recordingProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM w, plat::LPARAM l) {
  if (msg == kEventMessage) {
    events().push_back({static_cast<SOCKET>(w), static_cast<int32_t>(l & 0xFFFF)});
    return (l & 0xFFFF) == kFdOob && g_answerProbes ? 911 : 0;
  }
  return plat::DefWindowProc(hwnd, msg, w, l);
}

SockAddrIn servicePort() {
  SockAddrIn a{};
  a.family = kAfInet;
  a.port = kServicePort;
  return a;
}

class SockEmuTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    events().clear();
    g_answerProbes = true;
    m_library = plat::LoadLibrary(library());
    ASSERT_NE(m_library, nullptr);
    ASSERT_TRUE(bindApi(m_library, &api));
    plat::WndClass wc;
    wc.proc = recordingProc;
    wc.className = "emutest";
    ASSERT_NE(plat::RegisterClass(wc), 0);
    window = plat::CreateWindowEx(0, "emutest", "emu", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(window, 0u);
  }
  void TearDown() override {
    plat::DestroyWindow(window);
    plat::UnregisterClass("emutest");
    plat::FreeLibrary(m_library);
    MachineFixture::TearDown();
  }
  virtual const char* library() const { return "SVSOCKEMU.DLL"; }

  void pump() {
    plat::MSG m;
    while (plat::PeekMessage(&m, 0, 0, 0, plat::kPmRemove))
      plat::DispatchMessage(&m);
  }
  bool saw(SOCKET s, int32_t event) {
    pump();
    for (const Event& e : events())
      if (e.socket == s && e.event == event)
        return true;
    return false;
  }
  // A listening service socket selected on our window.
  SOCKET listener() {
    const SOCKET l = api.socket(kAfInet, kSockStream, 0);
    const SockAddrIn a = servicePort();
    EXPECT_EQ(api.bind(l, &a, 16), 0);
    EXPECT_EQ(api.listen(l, 5), 0);
    EXPECT_EQ(api.WSAAsyncSelect(l, window, kEventMessage, kFdAccept), 0);
    return l;
  }
  // A connected pair: {client, server end}.
  std::pair<SOCKET, SOCKET> pair(SOCKET l) {
    const SOCKET c = api.socket(kAfInet, kSockStream, 0);
    EXPECT_EQ(api.WSAAsyncSelect(c, window, kEventMessage, kFdConnect | kFdRead | kFdClose), 0);
    const SockAddrIn a = servicePort();
    EXPECT_EQ(api.connect(c, &a, 16), 0);
    SockAddrIn from{};
    int32_t length = 0;
    const SOCKET e = api.accept(l, &from, &length);
    EXPECT_NE(e, 0u);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(api.WSAAsyncSelect(e, window, kEventMessage, kFdRead | kFdClose | kFdOob), 0);
    return {c, e};
  }
  // Our end of a connection from a child (emu_peer_dies) that holds the other end, once the
  // child is killed; 0 when no connection came.
  SOCKET acceptFromKilledPeer(SOCKET l) {
    auto child = svtest::ChildProcess::start("emu_peer_dies");
    EXPECT_TRUE(svtest::eventually([&] { return saw(l, kFdAccept); }));
    const SOCKET e = api.accept(l, nullptr, nullptr);
    EXPECT_EQ(api.WSAAsyncSelect(e, window, kEventMessage, kFdRead | kFdClose | kFdOob), 0);
    child.kill();
    return e;
  }
  std::unique_ptr<plat::SharedSection> section() {
    return plat::SharedSection::open(".SVNPKTD", svsockemu::kSectionSize);
  }

  plat::HMODULE m_library = nullptr;
  Api api;
  plat::HWND window = 0;
};

TEST_F(SockEmuTest, SocketsAreSlotsOfTheSharedSection) {
  const SOCKET s = api.socket(kAfInet, kSockStream, 6);
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(api.socket(kAfInet, kSockDgram, 0), 2u);
  auto view = section();
  ASSERT_NE(view, nullptr);
  const uint8_t* slot0 = view->data();
  EXPECT_EQ(plat::loadLe32(slot0 + 40012), 1u);  // number
  EXPECT_EQ(plat::loadLe32(slot0 + 40016), 1u);  // stream
  EXPECT_EQ(plat::loadLe32(slot0 + 40020), 6u);  // protocol as given
  EXPECT_EQ(plat::loadLe32(slot0 + 40024), 1u);  // port: the number until bound
  EXPECT_EQ(plat::loadLe32(view->data() + 40060 + 40016), 2u);
  EXPECT_EQ(plat::loadLe32(view->data() + 1081620), 2u);  // sockets in use
  EXPECT_EQ(api.closesocket(s), 0);
  EXPECT_EQ(plat::loadLe32(slot0 + 40012), 0u);
  EXPECT_EQ(plat::loadLe32(view->data() + 1081620), 1u);
  EXPECT_EQ(api.closesocket(99), 0);  // a bad socket
  EXPECT_EQ(api.send(99, "x", 1, 0), -1);
}

// The section is the machine owner's alone: its file and folder admit nobody else, and a section
// file that another user put in its place is refused, not used.
TEST_F(SockEmuTest, TheSectionIsTheOwnersOnly) {
  ASSERT_NE(api.socket(kAfInet, kSockStream, 0), 0u);
  const auto folder = machine().runDir() / "sections";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path());
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    EXPECT_EQ(st.st_uid, ::geteuid()) << file;
  }
  if (!svtest::canBecomeSecondUser())
    GTEST_SKIP() << svtest::kNeedsSecondUser;
  for (const auto& file : files)
    ASSERT_EQ(::chown(file.c_str(), svtest::kSecondUser, svtest::kSecondUser), 0);
  EXPECT_EQ(section(), nullptr);
  EXPECT_EQ(plat::lastError(), plat::err::kAccessDenied);
  for (const auto& file : files)
    ASSERT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
}

TEST_F(SockEmuTest, ConnectMakesBothEndsPeersAndDataArrivesWithAReadEvent) {
  const SOCKET l = listener();
  auto [c, e] = pair(l);
  EXPECT_TRUE(saw(l, kFdAccept));
  EXPECT_TRUE(saw(c, kFdConnect));
  std::string hundred(100, 'h');
  hundred[0] = 'A';
  ASSERT_EQ(api.send(c, hundred.data(), 100, 0), 100);
  EXPECT_TRUE(saw(e, kFdRead));
  char buffer[200];
  ASSERT_EQ(api.recv(e, buffer, 6, 0), 6);
  EXPECT_EQ(buffer[0], 'A');
  uint32_t waiting = 0;
  EXPECT_EQ(api.ioctlsocket(e, kFionRead, &waiting), 0);
  EXPECT_EQ(waiting, 94u);
  // A second send before the first is read keeps both, in order.
  ASSERT_EQ(api.send(c, "tail", 4, 0), 4);
  const int32_t both = api.recv(e, buffer, sizeof buffer, 0);
  SV_KNOWN_DIVERGENCE(both == 98 && std::string(buffer + 94, 4) == "tail",
                      "a send keeps the bytes not yet read in front of the new ones instead of replacing them, "
                      "so that no data of a stream is lost");
  EXPECT_EQ(api.recv(e, buffer, sizeof buffer, 0), 0);
  // And the other way.
  ASSERT_EQ(api.send(e, "back", 4, 0), 4);
  EXPECT_TRUE(saw(c, kFdRead));
  ASSERT_EQ(api.recv(c, buffer, sizeof buffer, 0), 4);
  // More than the buffer holds is refused, and so is what no longer fits behind unread bytes.
  std::string big(svsockemu::kDataSize + 1, 'b');
  EXPECT_EQ(api.send(c, big.data(), int32_t(big.size()), 0), -1);
  ASSERT_EQ(api.send(e, "kept", 4, 0), 4);
  EXPECT_EQ(api.send(e, big.data(), int32_t(svsockemu::kDataSize), 0), -1);
  ASSERT_EQ(api.recv(c, buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "kept");
}

TEST_F(SockEmuTest, EachWaitingConnectionIsAcceptedOnce) {
  const SOCKET l = listener();
  const SockAddrIn a = servicePort();
  const SOCKET c1 = api.socket(kAfInet, kSockStream, 0);
  const SOCKET c2 = api.socket(kAfInet, kSockStream, 0);
  ASSERT_EQ(api.connect(c1, &a, 16), 0);
  ASSERT_EQ(api.connect(c2, &a, 16), 0);
  const SOCKET e1 = api.accept(l, nullptr, nullptr);
  const SOCKET e2 = api.accept(l, nullptr, nullptr);
  EXPECT_NE(e1, 0u);
  EXPECT_NE(e2, 0u);
  EXPECT_NE(e1, e2);
  SV_KNOWN_DIVERGENCE(api.accept(l, nullptr, nullptr) == 0u,
                      "each waiting connection is accepted once, so that two server ends never share one client");
  // Each client reaches its own end.
  ASSERT_EQ(api.send(c1, "one", 3, 0), 3);
  ASSERT_EQ(api.send(c2, "two", 3, 0), 3);
  char b1[8] = {}, b2[8] = {};
  const bool straight = api.recv(e1, b1, 8, 0) == 3 && api.recv(e2, b2, 8, 0) == 3;
  ASSERT_TRUE(straight);
  EXPECT_NE(std::string(b1), std::string(b2));
  // A connect to a port nobody listens on fails at once; the client's own port is no service.
  SockAddrIn other = a;
  other.port = 1234;
  EXPECT_EQ(api.connect(c1, &other, 16), -1);
  other.port = static_cast<uint16_t>(c2);
  SV_KNOWN_DIVERGENCE(api.connect(c1, &other, 16) == -1,
                      "a connect goes only to a listening slot, so that it never takes over another connection's "
                      "end");
}

TEST_F(SockEmuTest, CloseTellsTheOtherEnd) {
  const SOCKET l = listener();
  auto [c, e] = pair(l);
  ASSERT_EQ(api.closesocket(c), 0);
  EXPECT_TRUE(saw(e, kFdClose));
  auto view = section();
  EXPECT_EQ(plat::loadLe32(view->data() + size_t(e - 1) * 40060 + 40044), 0u);  // no longer connected
  EXPECT_EQ(api.send(e, "x", 1, 0), -1);
}

TEST_F(SockEmuTest, DatagramsGoToTheBoundPort) {
  const SOCKET d = api.socket(kAfInet, kSockDgram, 0);
  const SockAddrIn a = servicePort();
  ASSERT_EQ(api.bind(d, &a, 16), 0);
  ASSERT_EQ(api.WSAAsyncSelect(d, window, kEventMessage, kFdRead), 0);
  const SOCKET sender = api.socket(kAfInet, kSockDgram, 0);
  ASSERT_EQ(api.sendto(sender, "NPKTabc", 7, 0, &a, 16), 7);
  EXPECT_TRUE(saw(d, kFdRead));
  char buffer[100];
  SockAddrIn from{};
  int32_t length = 16;
  ASSERT_EQ(api.recvfrom(d, buffer, sizeof buffer, 0, &from, &length), 7);
  EXPECT_EQ(from.port, sender);  // the sender's port: its number
  SockAddrIn nobody = a;
  nobody.port = 4321;
  EXPECT_EQ(api.sendto(sender, "x", 1, 0, &nobody, 16), -1);
  HostEnt* h = api.gethostbyname("anything");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->length, 4);
  EXPECT_EQ(std::memcmp(h->addresses[0], "\0\0\0\0", 4), 0);
}

TEST_F(SockEmuTest, FullTableRunsTheCleanUpAndKeepsLiveOwners) {
  const SOCKET l = listener();
  auto [c, e] = pair(l);  // three slots, with a live owner answering 911
  std::vector<SOCKET> plain;
  while (plain.size() < 24)
    plain.push_back(api.socket(kAfInet, kSockStream, 0));
  EXPECT_EQ(plain.back(), 27u);
  // The 28th finds nothing to free: stream sockets without a window are not probed.
  EXPECT_EQ(api.socket(kAfInet, kSockStream, 0), 0u);
  EXPECT_TRUE(saw(c, kFdOob));
  ASSERT_EQ(api.send(c, "still", 5, 0), 5);

  // Owners that no longer answer are freed with their peer told.
  g_answerProbes = false;
  events().clear();
  const SOCKET again = api.socket(kAfInet, kSockStream, 0);
  EXPECT_NE(again, 0u);
  auto view = section();
  // Both ends were freed; the new socket took the first of them.
  SV_KNOWN_DIVERGENCE(again == std::min(c, e),
                      "the clean-up asks each connected end's window whether it lives and frees only the ends "
                      "whose owner is gone, so that a live connection is never freed under its owner");
  EXPECT_EQ(plat::loadLe32(view->data() + size_t(std::max(c, e) - 1) * 40060 + 40012), 0u);
  EXPECT_EQ(plat::loadLe32(view->data() + size_t(l - 1) * 40060 + 40012), l);  // the listener stays
  for (SOCKET s : plain)
    api.closesocket(s);
}

// A child process that holds a connected socket and dies.
SV_CHILD(emu_peer_dies) {
  plat::HMODULE lib = plat::LoadLibrary("SVSOCKEMU.DLL");
  Api api;
  if (!lib || !bindApi(lib, &api))
    return 2;
  plat::WndClass wc;
  wc.proc = recordingProc;
  wc.className = "emuchild";
  plat::RegisterClass(wc);
  const plat::HWND w = plat::CreateWindowEx(0, "emuchild", "c", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  const SOCKET c = api.socket(kAfInet, kSockStream, 0);
  api.WSAAsyncSelect(c, w, kEventMessage, kFdRead | kFdClose);
  const SockAddrIn a = servicePort();
  if (api.connect(c, &a, 16) != 0)
    return 3;
  std::printf("connected\n");
  std::fflush(stdout);
  for (;;)
    plat::Clock::instance().sleep(1000);
}

TEST_F(SockEmuTest, APeerWhoseProcessDiedIsFreed) {
  const SOCKET l = listener();
  const SOCKET e = acceptFromKilledPeer(l);
  ASSERT_NE(e, 0u);
  // The child's window is gone: a send notices and frees the dead end's slot.
  auto view = section();
  EXPECT_EQ(api.send(e, "hello", 5, 0), -1);
  const uint32_t count = plat::loadLe32(view->data() + 1081620);
  SV_KNOWN_DIVERGENCE(count == 2u,  // the listener and our end
                      "a send to a peer whose process is gone frees the dead slot, so that a dead process's "
                      "sockets do not fill the table");
  // Its slot is free for the next socket, and no longer anybody's peer.
  const SOCKET next = api.socket(kAfInet, kSockStream, 0);
  EXPECT_NE(next, 0u);
  EXPECT_EQ(api.send(e, "x", 1, 0), -1);
}

// A full table's clean-up frees the end whose process died and only tells the live end, which
// stays its owner's.
TEST_F(SockEmuTest, TheCleanUpFreesOnlyTheDeadEndOfAConnection) {
  const SOCKET l = listener();
  const SOCKET e = acceptFromKilledPeer(l);
  ASSERT_NE(e, 0u);
  auto view = section();
  std::vector<SOCKET> plain;
  while (plat::loadLe32(view->data() + svsockemu::kCountOffset) < svsockemu::kSlots)
    plain.push_back(api.socket(kAfInet, kSockStream, 0));
  plain.push_back(api.socket(kAfInet, kSockStream, 0));
  EXPECT_NE(plain.back(), 0u);
  const bool liveEndKept = plat::loadLe32(view->data() + size_t(e - 1) * svsockemu::kSlotSize + 40012) == e;
  SV_KNOWN_DIVERGENCE(liveEndKept && svtest::eventually([&] { return saw(e, kFdClose); }),
                      "the clean-up frees only the end whose owner is gone and tells the live end with a close "
                      "event, instead of freeing a slot under its living owner");
  EXPECT_EQ(api.send(e, "x", 1, 0), -1);
  for (SOCKET s : plain)
    api.closesocket(s);
}

class SockOldTest : public SockEmuTest {
 protected:
  const char* library() const override { return "SVSOCKOLD.DLL"; }
};

TEST_F(SockOldTest, TheOlderBuildHasFiveThousandByteBuffers) {
  const SOCKET l = listener();
  const SOCKET c = api.socket(kAfInet, kSockStream, 0);
  const SockAddrIn a = servicePort();
  ASSERT_EQ(api.connect(c, &a, 16), 0);
  const SOCKET e = api.accept(l, nullptr, nullptr);
  std::string most(5000, 'm'), more(5001, 'm');
  EXPECT_EQ(api.send(c, more.data(), 5001, 0), -1);
  EXPECT_EQ(api.send(c, most.data(), 5000, 0), 5000);
  char buffer[5000];
  EXPECT_EQ(api.recv(e, buffer, sizeof buffer, 0), 5000);
  auto view = plat::SharedSection::open(".MYDATA", 136624);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(plat::loadLe32(view->data() + 5012), 1u);  // the listener's number
  EXPECT_EQ(plat::loadLe32(view->data() + 136620), 3u);

  int32_t command = 77, value4 = 0, value6 = 0;
  SOCKET s = 0;
  auto helper =
      plat::procAddress<int64_t (*)(int32_t*, SOCKET*, void*, int32_t*, void*, int32_t*)>(m_library, "wsockHelper16");
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper(&command, &s, nullptr, &value4, nullptr, &value6), -1);
  EXPECT_EQ(value4, 911);
  command = 5;  // ioctlsocket FIONREAD through the helper: the value in the upper half too
  s = e;
  value4 = static_cast<int32_t>(kFionRead);
  ASSERT_EQ(api.send(c, "abc", 3, 0), 3);
  const int64_t r = helper(&command, &s, nullptr, &value4, nullptr, &value6);
  EXPECT_EQ(value6, 3);
  EXPECT_EQ(r >> 32, 3);
}

}  // namespace
