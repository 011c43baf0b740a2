// The asynchronous select of the WSOCK32 stand-in: a socket selected for a window of the calling
// thread (watched by that thread's own message waits) and one selected for a window of another
// thread (watched by the poller thread) give the same events in the same order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plat/module.h"
#include "plat/window.h"
#include "plat/winsock.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat::winsock;

constexpr plat::UINT kWmSocket = plat::wm::kUser + 7;

class WsockTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    setWindows("XP");
    installPrograms();
    m_library = plat::LoadLibrary("WSOCK32.DLL");
    ASSERT_NE(m_library, nullptr);
    ASSERT_TRUE(bindApi(m_library, &api));
    uint8_t data[400] = {};
    ASSERT_EQ(api.WSAStartup(0x0101, data), 0);
  }
  void TearDown() override {
    if (m_library) {
      api.WSACleanup();
      plat::FreeLibrary(m_library);
    }
    svtest::MachineFixture::TearDown();
  }
  SockAddrIn ownAddress(uint16_t port) {
    char host[64] = {};
    EXPECT_EQ(api.gethostname(host, sizeof host), 0);
    HostEnt* h = api.gethostbyname(host);
    SockAddrIn a{};
    a.family = kAfInet;
    a.port = static_cast<uint16_t>((port >> 8) | (port << 8));
    if (h)
      std::memcpy(a.address, h->addresses[0], 4);
    return a;
  }

  Api api;

 private:
  plat::HMODULE m_library = nullptr;
};

// The socket events one window took, as "accept", "read:<bytes>", "close".
struct Seen {
  std::vector<std::string> events;
  std::atomic<bool> closed{false};
};

// A listening socket selected for `window`, a client that connects, sends and closes; the events
// arrive at the window's procedure, which takes the bytes and the accepted socket.
TEST_F(WsockTest, EventsOfOwnAndForeignWindowsArriveAlike) {
  for (const bool ownThread : {true, false}) {
    SCOPED_TRACE(ownThread ? "selected on the window's thread" : "selected on another thread");
    Seen seen;
    std::atomic<plat::HWND> window{0};
    std::atomic<SOCKET> listener{0};
    const SockAddrIn address = ownAddress(ownThread ? 9301 : 9302);
    std::thread owner([&] {
      plat::WndClass wc;
      wc.className = "wsocktest";
      wc.proc = [&](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
        if (m != kWmSocket)
          return plat::DefWindowProc(h, m, w, l);
        const auto s = static_cast<SOCKET>(w);
        switch (l & 0xFFFF) {
          case kFdAccept:
            seen.events.push_back("accept");
            (void)api.accept(s, nullptr, nullptr);  // takes over the listener's selection
            break;
          case kFdRead: {
            char buffer[64];
            const int32_t n = api.recv(s, buffer, sizeof buffer, 0);
            if (n > 0)
              seen.events.push_back("read:" + std::string(buffer, static_cast<size_t>(n)));
            break;
          }
          case kFdClose:
            seen.events.push_back("close");
            api.closesocket(s);
            seen.closed = true;
            plat::PostQuitMessage(0);
            break;
          default:
            break;
        }
        return 0;
      };
      plat::RegisterClass(wc);
      const plat::HWND h = plat::CreateWindowEx(0, "wsocktest", "w", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
      if (ownThread) {
        const SOCKET l = api.socket(kAfInet, kSockStream, 0);
        if (api.bind(l, &address, 16) == 0 && api.listen(l, 4) == 0 &&
            api.WSAAsyncSelect(l, h, kWmSocket, kFdAccept | kFdRead | kFdClose) == 0)
          listener = l;
      }
      window = h;
      plat::MSG msg;
      while (plat::GetMessage(&msg, 0, 0, 0) > 0)
        plat::DispatchMessage(&msg);
      plat::DestroyWindow(h);
      plat::UnregisterClass("wsocktest");
    });
    while (!window)
      std::this_thread::yield();
    if (!ownThread) {
      const SOCKET l = api.socket(kAfInet, kSockStream, 0);
      ASSERT_EQ(api.bind(l, &address, 16), 0);
      ASSERT_EQ(api.listen(l, 4), 0);
      ASSERT_EQ(api.WSAAsyncSelect(l, window, kWmSocket, kFdAccept | kFdRead | kFdClose), 0);
      listener = l;
    }
    ASSERT_NE(listener.load(), 0u);
    const SOCKET client = api.socket(kAfInet, kSockStream, 0);
    ASSERT_EQ(api.connect(client, &address, 16), 0);
    ASSERT_EQ(api.send(client, "hello", 5, 0), 5);
    // The bytes are taken before the close is told, even when both are there at once.
    ASSERT_EQ(api.closesocket(client), 0);
    owner.join();
    api.closesocket(listener);
    EXPECT_TRUE(seen.closed);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"accept", "read:hello", "close"}));
  }
}

}  // namespace
