// What the pieces of the session layer share: the connection and service records, the process
// state and the calls between the API side and the socket thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "plat/winsock.h"
#include "svsession.h"

// The connection record. The process's connection list owns it (in place of the next and
// previous links); callers hold its address as the handle, which every export looks up in the
// list before touching it, so that a freed or foreign pointer is refused without being read.
struct NetConnection {
  uint16_t magic = 0x82A7;
  plat::winsock::SOCKET socket = 0;
  NetDropRoutine drop = nullptr;
  NetConnectRoutine connect = nullptr;
  std::list<Bcb*> sendQueue;
  std::list<Bcb*> receiveQueue;
  uint8_t state = 0;  // svsession::ConnState
  uint8_t kind = 0;   // 1 opened by this side, 0 accepted
  plat::winsock::SockAddrIn peerAddress{};
  plat::winsock::SockAddrIn ownAddress{};
  // The frame being sent: in the sender's buffer while NetSend runs; copied into `unsent`
  // when the peer's window is full, and sent from there as the peer reads.
  const uint8_t* pendingFrame = nullptr;
  uint16_t pendingLength = 0;
  uint16_t pendingSent = 0;
  std::vector<uint8_t> unsent;
  svsession::FrameReader reader;  // readState and packetSize
  uint16_t maxPacketLength = NET_DEFAULT_MAX_PACKET;
  bool parked = false;   // a whole frame waits for a Bcb
  bool sending = false;  // NetSend's socket call for the front send block is under way
};

// The service record; the service list owns it, newest first.
struct NetService {
  uint16_t magic = 0x89A7;
  plat::winsock::SOCKET streamSocket = 0;
  plat::winsock::SOCKET datagramSocket = 0;
  NetAcceptRoutine accept = nullptr;
  std::string name;  // at most 31 characters
};

namespace svsession {

inline constexpr uint16_t kConnectionMagic = 0x82A7;
inline constexpr uint16_t kServiceMagic = 0x89A7;

enum ConnState : uint8_t { kSettingUp = 0, kConnecting = 1, kConnected = 3, kDropped = 4 };

// Messages to the hidden window.
inline constexpr plat::UINT kWmSocketEvent = 1935;
inline constexpr plat::UINT kWmDoInit = 1936;
inline constexpr plat::UINT kWmDoShutdown = 1937;
inline constexpr plat::UINT kWmDoConnect = 1938;
inline constexpr plat::UINT kWmDoDisconnect = 1939;
inline constexpr plat::UINT kWmDoListen = 1940;
inline constexpr plat::UINT kWmDoSend = 1941;
// The socket emulation's liveness probe is answered with this.
inline constexpr plat::LRESULT kAliveAnswer = 911;

inline constexpr int32_t kConnectionEvents =
    plat::winsock::kFdRead | plat::winsock::kFdWrite | plat::winsock::kFdOob | plat::winsock::kFdClose;  // 39
inline constexpr uint16_t kMaxOpenConnections = 24;

// Routines of callers, run once the list mutex is released.
using Deferred = std::vector<std::function<void()>>;

struct State {
  std::mutex api;  // held by every export for its whole duration
  // The lists and the Bcb queues; the socket thread takes it too. Recursive, because a socket
  // call of the socket thread may deliver a sent event (a close) to its own window.
  std::recursive_mutex list;
  int useCount = 0;
  bool serverMode = false;          // Windows XP: real sockets
  std::vector<uint8_t> sendBuffer;  // the 6-byte header and the payload capacity
  std::thread thread;               // joined, so that its thread-local state is gone before the layer stops
  plat::HWND window = 0;
  plat::HMODULE library = nullptr;
  plat::winsock::Api sockets;
  std::list<std::unique_ptr<NetConnection>> connections;
  std::list<std::unique_ptr<NetService>> services;
  uint16_t openConnections = 0;

  // The routines the socket thread is running. A termination from another thread waits until
  // they are done, so that no routine of a connection runs after its termination returned and
  // its caller freed the blocks.
  std::mutex deliveryMutex;
  std::condition_variable deliveryIdle;
  int deliveries = 0;
  uint64_t deliveryRounds = 0;  // counts the times `deliveries` fell to 0
  std::thread::id deliverer;
  // Threads reading their own receives (awaitReceive) or sending their frames outside the
  // mutexes (NetSend): the layer stops once they are done.
  int claimants = 0;
  // Told when a connection's send under way ends (with the list mutex).
  std::condition_variable_any sendIdle;
};

// Held by the socket thread around a message that may run routines.
class DeliveryScope {
 public:
  // `socketThread`: held by the socket thread (a waiting thread that reads its own receive holds
  // one too, counted alike, but it is not the thread awaitDeliveries lets through).
  explicit DeliveryScope(State& st, bool socketThread = true);
  ~DeliveryScope();
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;

 private:
  State& m_state;
};

// Returns once the routines the socket thread was running have ended; at once on the socket
// thread itself.
void awaitDeliveries(State& st);

State& state();

// Under the list mutex: the live connection at that address, or null.
NetConnection* findConnection(State& st, const NetConnection* handle);
// Completes a queued Bcb (status, error) and removes it from its queue's caller; the routine is
// added to `later`.
void completeBcb(Bcb* bcb, uint16_t status, uint16_t error, Deferred& later);
// Completes every queued Bcb of the connection with error 10: sends first, then receives.
void failQueued(NetConnection& c, Deferred& later);
void runDeferred(Deferred& later);
// Sends what the peer takes of the connection's pending frame, on any thread, under the list
// mutex. Sent: the Bcb completed (its routine added to `later`); Waiting: the rest is kept and goes
// out on the write event; Failed: the send failed and the connection is left as it is.
enum class SendProgress { Sent, Waiting, Failed };
SendProgress sendPending(State& st, NetConnection& c, Deferred& later);
// The local host's address with the service port field, from the socket library.
bool localAddress(State& st, plat::winsock::SockAddrIn* out);

// The socket thread's window procedure and start-up.
plat::LRESULT socketWindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
// Services (service.cpp), on the socket thread.
uint16_t openServiceSockets(State& st, NetService& service);
void closeServiceSockets(State& st, NetService& service);
void handleServiceEvent(State& st, NetService& service, plat::winsock::SOCKET s, int32_t event, Deferred& later);
uint16_t withdrawService(State& st, const char* name);

}  // namespace svsession
