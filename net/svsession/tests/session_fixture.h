// What the session tests share: a machine with the built libraries, the layer started on it, a
// record of the routines the layer called, Bcbs with fragments, and a raw peer over the same
// socket library.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/winsock.h"
#include "svnetdir.h"
#include "svsession.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace svsessiontest {

// The routines the layer called, in order; the routines only record.
struct Events {
  std::mutex m;
  std::vector<NetConnection*> accepted, connected, dropped;
  int connectFailures = 0;
  std::vector<Bcb*> completed;

  static Events& get() {
    static Events e;
    return e;
  }
  void clear() {
    std::lock_guard l(m);
    accepted.clear();
    connected.clear();
    dropped.clear();
    connectFailures = 0;
    completed.clear();
  }
  // Forgets what was recorded of a terminated connection: the layer may give a later one its
  // address.
  void forget(NetConnection* c) {
    std::lock_guard l(m);
    std::erase(accepted, c);
    std::erase(connected, c);
    std::erase(dropped, c);
  }
  template <class F>
  auto with(F f) {
    std::lock_guard l(m);
    return f(*this);
  }
};

inline void onAccept(NetConnection* c) {
  Events::get().with([c](Events& e) { e.accepted.push_back(c); });
}
inline void onConnect(NetConnection* c) {
  Events::get().with([c](Events& e) {
    if (c)
      e.connected.push_back(c);
    else
      ++e.connectFailures;
  });
}
inline void onDrop(NetConnection* c) {
  Events::get().with([c](Events& e) { e.dropped.push_back(c); });
}
inline void onComplete(Bcb* b) {
  Events::get().with([b](Events& e) { e.completed.push_back(b); });
}

inline size_t accepted() {
  return Events::get().with([](Events& e) { return e.accepted.size(); });
}
inline size_t connected() {
  return Events::get().with([](Events& e) { return e.connected.size(); });
}
inline bool dropped(NetConnection* c) {
  return Events::get().with([c](Events& e) {
    for (auto* d : e.dropped)
      if (d == c)
        return true;
    return false;
  });
}

// A Bcb with fragments of the given sizes, each buffer filled with 0xEE.
class TestBcb {
 public:
  explicit TestBcb(std::vector<uint16_t> sizes, NetBcbRoutine routine = onComplete) {
    const size_t bytes = sizeof(Bcb) + sizes.size() * sizeof(NetFragment);
    m_storage.reset(new uint64_t[bytes / 8 + 1]());
    m_bcb = reinterpret_cast<Bcb*>(m_storage.get());
    m_bcb->completion = routine;
    m_bcb->FragmentCount = static_cast<uint16_t>(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
      m_buffers.emplace_back(sizes[i], 0xEE);
      m_bcb->fragments[i] = NetFragment{m_buffers.back().data(), sizes[i]};
    }
  }
  TestBcb(const TestBcb&) = delete;
  TestBcb& operator=(const TestBcb&) = delete;
  // Completions are recorded by address, and a later block may be given this one's: its
  // completions go with it, so that the later block does not read as done before it is.
  ~TestBcb() {
    Events::get().with([this](Events& e) { std::erase(e.completed, m_bcb); });
  }
  Bcb* get() { return m_bcb; }
  Bcb* operator->() { return m_bcb; }
  std::vector<uint8_t>& buffer(size_t i) { return m_buffers[i]; }
  void fill(size_t i, const std::string& text) {
    m_buffers[i].assign(text.begin(), text.end());
    m_bcb->fragments[i] = NetFragment{m_buffers[i].data(), static_cast<uint16_t>(text.size())};
  }
  bool done() {
    return Events::get().with([this](Events& e) {
      for (auto* b : e.completed)
        if (b == m_bcb)
          return true;
      return false;
    });
  }

 private:
  std::unique_ptr<uint64_t[]> m_storage;
  std::vector<std::vector<uint8_t>> m_buffers;
  Bcb* m_bcb = nullptr;
};

// A machine of the given Windows release with the session layer started on it.
class SessionFixture : public svtest::MachineFixture {
 protected:
  void startOn(const char* release) {
    setWindows(release);
    installPrograms();
    Events::get().clear();
    ASSERT_EQ(NetInitialize(), 0);
    m_started = true;
  }
  void TearDown() override {
    if (m_started) {
      EXPECT_EQ(NetShutdown(), 0);
    }
    Events::get().clear();
    svtest::MachineFixture::TearDown();
  }

  // The address of the local server as the network directory gives it.
  NetAddressRecord serverAddress() {
    NosHandle* dir = nullptr;
    NetAddressRecord out{16, {}};
    EXPECT_EQ(NosInitialize(&dir), 0);
    NosServerRecord record{};
    uint16_t count = 0;
    EXPECT_EQ(NosGetServers(dir, &record, 1, &count), 0);
    EXPECT_EQ(NosShutdown(dir), 0);
    std::memcpy(out.address, record.bytes + 50, 16);
    return out;
  }

  // Establishes the service, connects to it and waits for both ends. Returns {client, server}.
  std::pair<NetConnection*, NetConnection*> connectPair() {
    if (!m_serviceUp) {
      EXPECT_EQ(NetEstablishService("Sorvana Object API", onAccept), 0);
      m_serviceUp = true;
    }
    const size_t before = accepted();
    const size_t beforeConnected = connected();
    EXPECT_EQ(NetConnectToService("Sorvana Object API", onConnect), 0);
    EXPECT_TRUE(svtest::eventually([&] { return accepted() > before && connected() > beforeConnected; }));
    return Events::get().with([&](Events& e) {
      return std::make_pair(e.connected.empty() ? nullptr : e.connected.back(),
                            e.accepted.empty() ? nullptr : e.accepted.back());
    });
  }

  bool m_started = false;
  bool m_serviceUp = false;
};

}  // namespace svsessiontest
