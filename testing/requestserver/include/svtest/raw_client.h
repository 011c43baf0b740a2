// A client that speaks the request protocol directly over the session layer, one request at a
// time, for the tests and benchmarks of the device server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "plat/bytes.h"
#include "svs_protocol.h"
#include "svsession.h"
#include "svsession_block.h"

namespace svtest {

class RawClient {
 public:
  RawClient() { m_netUp = NetInitialize() == 0; }
  ~RawClient() {
    drop();
    if (m_netUp)
      NetShutdown();
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects to the object service of the directory's first server.
  bool connect(std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
    if (!m_netUp || NetConnectToService(svs::kObjectServiceName, onConnect) != 0)
      return false;
    Connects& c = connects();
    std::unique_lock l(c.m);
    if (!c.cv.wait_for(l, timeout, [&] { return !c.done.empty(); }))
      return false;
    m_connection = c.done.front();
    c.done.pop_front();
    return m_connection != nullptr;
  }
  NetConnection* connection() const { return m_connection; }

  // Sends the message and waits for the reply; nullopt when none came in time.
  std::optional<std::vector<uint8_t>> call(std::vector<uint8_t> message,
                                           std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
    if (!m_connection)
      return std::nullopt;
    m_receive.arm(m_replyBuffer.data(), m_replyBuffer.size());
    if (NetListen(m_connection, m_receive.bcb()) != 0)
      return std::nullopt;
    if (!send(message) || !m_receive.wait(timeout)) {
      NetCancel(m_connection, m_receive.bcb());
      m_receive.wait(timeout);
      return std::nullopt;
    }
    if (m_receive.bcb()->status != NETBCB_OK)
      return std::nullopt;
    return std::vector<uint8_t>(m_replyBuffer.begin(), m_replyBuffer.begin() + m_receive.bcb()->ActLen);
  }
  // Sends without waiting for a reply.
  bool send(std::vector<uint8_t>& message) {
    m_send.arm(message.data(), message.size());
    return NetSend(m_connection, m_send.bcb()) == 0;
  }
  void drop() {
    if (m_connection)
      NetTerminateConnection(m_connection);
    m_connection = nullptr;
  }

  // --- Requests as the client library builds them (request id 0 unless given) ---
  static std::vector<uint8_t> request(uint16_t type, const std::vector<uint8_t>& body = {}, uint16_t id = 0) {
    std::vector<uint8_t> out(svs::kHeaderLength + body.size());
    svs::SvsRequestHdr h;
    h.totalLength = static_cast<uint16_t>(out.size());
    h.requestId = id;
    h.typeOrStatus = type;
    h.write(out);
    if (!body.empty())
      std::memcpy(out.data() + svs::kHeaderLength, body.data(), body.size());
    return out;
  }
  static uint16_t status(const std::vector<uint8_t>& reply) {
    return reply.size() >= svs::kHeaderLength
               ? static_cast<uint16_t>(plat::readField(reply, svs::header::kTypeOrStatus))
               : 0xFFFF;
  }

 private:
  struct Connects {
    std::mutex m;
    std::condition_variable cv;
    std::deque<NetConnection*> done;
  };
  static Connects& connects() {
    static Connects c;
    return c;
  }
  static void onConnect(NetConnection* connection) {
    Connects& c = connects();
    std::lock_guard l(c.m);
    c.done.push_back(connection);
    c.cv.notify_all();
  }

  bool m_netUp = false;
  NetConnection* m_connection = nullptr;
  std::vector<uint8_t> m_replyBuffer = std::vector<uint8_t>(NET_DEFAULT_MAX_PACKET);
  svsession::WaitableBcb m_receive;
  svsession::WaitableBcb m_send;
};

}  // namespace svtest
