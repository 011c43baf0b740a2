// The socket emulation: sockets as slots of one shared section, data copied into the peer's slot,
// events posted to the owner windows.
//
// Every change of the section runs under one machine-wide mutex (the platform's emulation took
// none, so two processes could take the same slot); events are delivered after it is released,
// because a sent event runs the receiver's socket calls, which take it again.
//
// Beyond the plain copy the emulation keeps a few rules that make a slot belong to one socket:
// a connect goes only to a listening slot, and to one whose owner still lives; the server's end
// takes the listening port (as an accepted socket does), and accept hands each waiting end out
// once; a send appends behind bytes not yet read rather than replacing them, and a send to a
// peer whose process is gone frees that peer's slot; the clean-up frees the slots whose owner
// window is gone and, for a dead end of a connection, tells the live end with a close event
// instead of freeing its slot under it.
#include "sockemu.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/network.h"
#include "plat/section.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "section_layout.h"
#include "svbase_trace.h"

#ifndef SVSOCKEMU_SECTION_NAME
#define SVSOCKEMU_SECTION_NAME ".SVNPKTD"
#endif

#ifdef SVSOCKEMU_OLD_BUILD
// The older build writes its trace lines to the debugger output, which this machine has not.
#define EMU_TRACE(...) \
  do {                 \
  } while (0)
#else
#define EMU_TRACE(...) SV_TRACE(SVBASE_TRACE_SVSOCKEMU, 2, __VA_ARGS__)
#endif

namespace svsockemu {
namespace {

constexpr int32_t kAliveAnswer = 911;
constexpr uint32_t kProbeTimeoutMs = 5000;

struct Notice {
  plat::HWND window;
  plat::UINT message;
  SOCKET socket;
  int32_t event;
  bool send;  // sent and waited for (close), else posted
};

class Section {
 public:
  static Section& get() {
    static Section s;  // unmapped when the library is unloaded
    return s;
  }
  bool ok() const { return m_section && m_mutex; }
  uint32_t field(uint32_t slot, Field f) const { return plat::loadLe32(base(slot) + f); }
  void set(uint32_t slot, Field f, uint32_t v) { plat::storeLe32(base(slot) + f, v); }
  uint8_t* data(uint32_t slot) { return base(slot); }
  uint32_t count() const { return plat::loadLe32(m_section->data() + kCountOffset); }
  void setCount(uint32_t v) { plat::storeLe32(m_section->data() + kCountOffset, v); }
  void clear(uint32_t slot) { std::memset(base(slot), 0, kSlotSize); }
  const plat::Handle& mutex() const { return m_mutex; }

 private:
  Section() {
    m_section = plat::SharedSection::open(SVSOCKEMU_SECTION_NAME, kSectionSize);
    m_mutex = plat::createMutex(plat::InitialOwner::No, SVSOCKEMU_SECTION_NAME " lock");
  }
  uint8_t* base(uint32_t slot) const { return m_section->data() + size_t{slot} * kSlotSize; }
  std::unique_ptr<plat::SharedSection> m_section;
  plat::Handle m_mutex;
};

// Holds the section's mutex; the events gathered meanwhile go out once it is released.
class Locked {
 public:
  Locked() : m_s(Section::get()) {
    if (m_s.ok()) {
      const uint32_t w = plat::waitForSingleObject(m_s.mutex(), plat::kInfinite);
      m_held = w == plat::wait::kObject0 || w == plat::wait::kAbandoned0;
    }
  }
  ~Locked() {
    if (m_held)
      plat::releaseMutex(m_s.mutex());
    for (const Notice& n : m_notices) {
      if (n.send)
        (void)plat::SendMessage(n.window, n.message, n.socket, n.event);  // a gone window has nothing to close
      else
        (void)plat::PostMessage(n.window, n.message, n.socket, n.event);
    }
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  bool held() const { return m_held; }
  Section& s() { return m_s; }
  // The slot of a socket in use, or -1.
  int32_t slotOf(SOCKET socket) const {
    if (socket < 1 || socket > kSlots || m_s.field(socket - 1, kNumber) != socket)
      return -1;
    return static_cast<int32_t>(socket - 1);
  }
  void notify(uint32_t slot, int32_t event, bool send = false) {
    const plat::HWND window = m_s.field(slot, kWindow);
    if (window)
      m_notices.push_back({window, m_s.field(slot, kMessage), slot + 1, event, send});
  }
  bool ownerGone(uint32_t slot) const {
    const plat::HWND window = m_s.field(slot, kWindow);
    return window && !plat::IsWindow(window);
  }
  // Frees a slot; a connected peer loses its partner and gets the close event.
  void release(uint32_t slot) {
    const uint32_t peer = m_s.field(slot, kPeer);
    if (m_s.field(slot, kConnected) && peer >= 1 && peer <= kSlots && m_s.field(peer - 1, kNumber) == peer &&
        m_s.field(peer - 1, kPeer) == slot + 1) {
      m_s.set(peer - 1, kPeer, 0);
      m_s.set(peer - 1, kConnected, 0);
      notify(peer - 1, kFdClose, true);
    }
    m_s.clear(slot);
    if (m_s.count())
      m_s.setCount(m_s.count() - 1);
  }
  int32_t allocate(int32_t type, int32_t protocol) {
    for (uint32_t k = 0; k < kSlots; ++k)
      if (m_s.field(k, kNumber) == 0) {
        m_s.clear(k);
        m_s.set(k, kNumber, k + 1);
        m_s.set(k, kType, static_cast<uint32_t>(type));
        m_s.set(k, kProtocol, static_cast<uint32_t>(protocol));
        m_s.set(k, kPort, k + 1);
        m_s.setCount(m_s.count() + 1);
        return static_cast<int32_t>(k);
      }
    return -1;
  }

 private:
  Section& m_s;
  bool m_held = false;
  std::vector<Notice> m_notices;
};

uint16_t portOf(const void* address) {
  SockAddrIn a{};
  std::memcpy(&a, address, sizeof a);
  return a.port;
}

void putPort(void* address, int32_t* length, uint32_t port) {
  if (!address)
    return;
  SockAddrIn a{};
  a.family = kAfInet;
  a.port = static_cast<uint16_t>(port);
  std::memcpy(address, &a, sizeof a);
  if (length)
    *length = sizeof a;
}

// Frees the slots of processes that are gone. A connected stream socket is asked with event 4;
// an answer other than 911 means its owner (or its session layer) is gone.
void cleanUp() {
  std::vector<std::pair<uint32_t, plat::HWND>> probes;
  {
    Locked l;
    if (!l.held())
      return;
    Section& s = l.s();
    for (uint32_t k = 0; k < kSlots; ++k) {
      if (!s.field(k, kNumber))
        continue;
      const bool stream = s.field(k, kType) == static_cast<uint32_t>(kSockStream);
      if (l.ownerGone(k) || (!stream && !s.field(k, kListening) && !s.field(k, kWindow))) {
        EMU_TRACE("clean-up: socket %u freed\n", k + 1);
        l.release(k);
      } else if (stream && s.field(k, kWindow) && s.field(k, kConnected) && !s.field(k, kListening)) {
        probes.emplace_back(k, s.field(k, kWindow));
      }
    }
  }
  for (const auto& [k, window] : probes) {
    uintptr_t answer = 0;
    const plat::UINT message = Section::get().field(k, kMessage);
    const bool answered =
        plat::SendMessageTimeout(window, message, k + 1, kFdOob, plat::kSmtoAbortIfHung, kProbeTimeoutMs, &answer) != 0;
    // A window that is busy past the time-out is not taken for dead.
    const bool dead = answered ? answer != kAliveAnswer : plat::lastError() != plat::err::kTimeout;
    if (!dead)
      continue;
    Locked l;
    if (l.held() && l.s().field(k, kNumber) == k + 1 && l.s().field(k, kWindow) == window) {
      EMU_TRACE("clean-up: socket %u gave no answer, freed\n", k + 1);
      l.release(k);
    }
  }
}

}  // namespace

SOCKET emuSocket(int32_t family, int32_t type, int32_t protocol) {
  (void)family;
  if (Section::get().ok() && Section::get().count() >= kSlots)
    cleanUp();
  Locked l;
  if (!l.held())
    return 0;
  const int32_t slot = l.allocate(type, protocol);
  EMU_TRACE("socket(%d) = %d\n", type, slot + 1);
  return slot < 0 ? 0 : static_cast<SOCKET>(slot + 1);
}

int32_t emuBind(SOCKET s, const void* address, int32_t length) {
  Locked l;
  const int32_t k = l.slotOf(s);
  if (k < 0 || !address || length < 16)
    return kSocketError;
  l.s().set(k, kBound, 1);
  l.s().set(k, kPort, portOf(address));
  return 0;
}

int32_t emuListen(SOCKET s, int32_t backlog) {
  (void)backlog;
  Locked l;
  if (const int32_t k = l.slotOf(s); k >= 0)
    l.s().set(k, kListening, 1);
  return 0;
}

int32_t emuConnect(SOCKET s, const void* address, int32_t length) {
  if (!address || length < 16)
    return kSocketError;
  if (Section::get().ok() && Section::get().count() >= kSlots)
    cleanUp();
  Locked l;
  Section& sec = l.s();
  const int32_t k = l.slotOf(s);
  if (k < 0)
    return kSocketError;
  const uint16_t port = portOf(address);
  int32_t listener = -1;
  for (uint32_t i = 0; i < kSlots && listener < 0; ++i) {
    if (!sec.field(i, kNumber) || sec.field(i, kType) != static_cast<uint32_t>(kSockStream) ||
        !sec.field(i, kListening) || sec.field(i, kPort) != port)
      continue;
    if (l.ownerGone(i)) {
      l.release(i);  // a service whose process is gone
      continue;
    }
    listener = static_cast<int32_t>(i);
  }
  if (listener < 0)
    return kSocketError;
  const int32_t end = l.allocate(kSockStream, 0);
  if (end < 0)
    return kSocketError;
  sec.set(end, kPort, port);
  sec.set(end, kPeer, static_cast<uint32_t>(k + 1));
  sec.set(end, kConnected, 1);
  sec.set(listener, kPeer, static_cast<uint32_t>(end + 1));
  sec.set(k, kPeer, static_cast<uint32_t>(end + 1));
  sec.set(k, kConnected, 1);
  l.notify(listener, kFdAccept);
  l.notify(k, kFdConnect);
  EMU_TRACE("connect(%u) to port %u: server end %d\n", s, port, end + 1);
  return 0;
}

SOCKET emuAccept(SOCKET s, void* address, int32_t* length) {
  Locked l;
  Section& sec = l.s();
  const int32_t k = l.slotOf(s);
  if (k < 0)
    return 0;
  auto waiting = [&](uint32_t i) {
    return sec.field(i, kNumber) && sec.field(i, kType) == static_cast<uint32_t>(kSockStream) &&
           sec.field(i, kConnected) && !sec.field(i, kBound) && !sec.field(i, kListening) &&
           sec.field(i, kPort) == sec.field(k, kPort) && static_cast<int32_t>(i) != k;
  };
  int32_t end = -1;
  const uint32_t last = sec.field(k, kPeer);
  if (last >= 1 && last <= kSlots && waiting(last - 1))
    end = static_cast<int32_t>(last - 1);
  for (uint32_t i = 0; i < kSlots && end < 0; ++i)
    if (waiting(i))
      end = static_cast<int32_t>(i);
  if (end < 0)
    return 0;
  // Handed out once: the end is bound to the service's port from now on.
  sec.set(end, kBound, 1);
  if (sec.field(k, kPeer) == static_cast<uint32_t>(end + 1))
    sec.set(k, kPeer, 0);
  putPort(address, length, sec.field(end, kPort));
  return static_cast<SOCKET>(end + 1);
}

int32_t emuSend(SOCKET s, const char* data, int32_t length) {
  Locked l;
  Section& sec = l.s();
  const int32_t k = l.slotOf(s);
  if (k < 0 || !data || length < 0 || !sec.field(k, kConnected))
    return kSocketError;
  const uint32_t peer = sec.field(k, kPeer);
  const int32_t p = l.slotOf(peer);
  if (p < 0 || static_cast<uint32_t>(length) > kDataSize)
    return kSocketError;
  if (l.ownerGone(p)) {
    EMU_TRACE("send(%u): the peer's process is gone\n", s);
    l.release(p);
    return kSocketError;
  }
  // Bytes not read yet stay in front of the new ones.
  uint8_t* buffer = sec.data(p);
  const uint32_t unread = sec.field(p, kStreamBytes);
  const uint32_t offset = sec.field(p, kReadOffset);
  if (unread + static_cast<uint32_t>(length) > kDataSize)
    return kSocketError;
  if (unread && offset)
    std::memmove(buffer, buffer + offset, unread);
  std::memcpy(buffer + unread, data, static_cast<size_t>(length));
  sec.set(p, kStreamBytes, unread + static_cast<uint32_t>(length));
  sec.set(p, kReadOffset, 0);
  l.notify(p, kFdRead);
  return length;
}

// Takes up to length of the bytes waiting in slot k (counted in the field given) into buffer;
// the bytes taken, 0 when none wait.
uint32_t takeWaiting(Section& sec, int32_t k, Field count, char* buffer, int32_t length) {
  const uint32_t waiting = sec.field(k, count);
  const uint32_t offset = sec.field(k, kReadOffset);
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(length), waiting);
  if (!n || offset + n > kDataSize)
    return 0;
  std::memcpy(buffer, sec.data(k) + offset, n);
  sec.set(k, count, waiting - n);
  sec.set(k, kReadOffset, waiting - n ? offset + n : 0);
  return n;
}

int32_t emuRecv(SOCKET s, char* buffer, int32_t length) {
  Locked l;
  Section& sec = l.s();
  const int32_t k = l.slotOf(s);
  if (k < 0 || !buffer || length < 0)
    return kSocketError;
  return static_cast<int32_t>(takeWaiting(sec, k, kStreamBytes, buffer, length));
}

int32_t emuSendTo(SOCKET s, const char* data, int32_t length, const void* to, int32_t toLength) {
  Locked l;
  Section& sec = l.s();
  const int32_t k = l.slotOf(s);
  if (k < 0 || !data || length < 0 || !to || toLength < 16)
    return kSocketError;
  const uint16_t port = portOf(to);
  for (uint32_t i = 0; i < kSlots; ++i) {
    if (!sec.field(i, kNumber) || sec.field(i, kType) != static_cast<uint32_t>(kSockDgram) ||
        sec.field(i, kPort) != port)
      continue;
    const uint32_t offset = sec.field(i, kReadOffset);
    const uint32_t waiting = sec.field(i, kDatagramBytes);
    if (offset + waiting + static_cast<uint32_t>(length) > kDataSize)
      return kSocketError;
    std::memcpy(sec.data(i) + offset + waiting, data, static_cast<size_t>(length));
    sec.set(i, kDatagramBytes, waiting + static_cast<uint32_t>(length));
    sec.set(i, kPeer, static_cast<uint32_t>(k + 1));
    l.notify(i, kFdRead);
    return length;
  }
  return kSocketError;
}

int32_t emuRecvFrom(SOCKET s, char* buffer, int32_t length, void* from, int32_t* fromLength) {
  Locked l;
  Section& sec = l.s();
  const int32_t k = l.slotOf(s);
  if (k < 0 || !buffer || length < 0)
    return kSocketError;
  const uint32_t n = takeWaiting(sec, k, kDatagramBytes, buffer, length);
  if (!n)
    return 0;
  const uint32_t sender = sec.field(k, kPeer);
  putPort(from, fromLength, l.slotOf(sender) >= 0 ? sec.field(sender - 1, kPort) : 0);
  return static_cast<int32_t>(n);
}

int32_t emuIoctlSocket(SOCKET s, uint32_t command, uint32_t* argument) {
  Locked l;
  const int32_t k = l.slotOf(s);
  if (k >= 0 && argument && command == kFionRead) {
    const uint32_t stream = l.s().field(k, kStreamBytes);
    *argument = stream ? stream : l.s().field(k, kDatagramBytes);
  }
  return 0;
}

int32_t emuAsyncSelect(SOCKET s, plat::HWND window, plat::UINT message, int32_t events) {
  Locked l;
  Section& sec = l.s();
  const int32_t k = l.slotOf(s);
  if (k < 0)
    return kSocketError;
  sec.set(k, kEvents, static_cast<uint32_t>(events));
  sec.set(k, kWindow, window);
  sec.set(k, kMessage, message);
  sec.set(k, kSelected, 1);
  if ((sec.field(k, kConnected) && sec.field(k, kStreamBytes)) || sec.field(k, kDatagramBytes))
    l.notify(k, kFdRead);
  return 0;
}

int32_t emuCloseSocket(SOCKET s) {
  Locked l;
  const int32_t k = l.slotOf(s);
  if (k < 0)
    return 0;
  EMU_TRACE("closesocket(%u)\n", s);
  l.release(static_cast<uint32_t>(k));
  return 0;
}

int32_t emuGetHostName(char* buffer, int32_t length) {
  std::string name = plat::net::computerName();
  if (name.empty())
    name = "NPKT_SORVANA";
  if (!buffer || length <= 0)
    return kSocketError;
  const size_t n = std::min(name.size(), static_cast<size_t>(length) - 1);
  std::memcpy(buffer, name.data(), n);
  buffer[n] = 0;
  return 0;
}

HostEnt* emuGetHostByName(const char* name) {
  (void)name;
  static char address[4] = {0, 0, 0, 0};
  static char* addresses[2] = {address, nullptr};
  static char* aliases[1] = {nullptr};
  static char hostName[] = "";
  static HostEnt entry{hostName, aliases, kAfInet, 4, addresses};
  return &entry;
}

}  // namespace svsockemu
