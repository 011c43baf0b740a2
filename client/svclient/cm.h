// The connection manager of a client object (`SvsifCM`): its own connection to the server's
// object service, and the exchange of exactly one request and its reply at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "status.h"
#include "svsession.h"

namespace svsession {
class WaitableBcb;
}

namespace svclient {

// One attribute of a read or write: id, value type, value length and the caller's value area.
struct SvsifAttrItem {
  uint16_t id = 0;
  uint8_t valueType = 0;
  uint16_t length = 0;
  void* value = nullptr;
};

class SvsifCM {
 public:
  static constexpr size_t kBufferLength = 1024;
  static constexpr std::chrono::milliseconds kWait{15000};
  // The connect and reply waits bound the server's work, which a faster machine clock does not
  // speed up: kWait at wall speed, and never less than its host time.
  static uint32_t waitMs() { return plat::Clock::instance().hostLimit(static_cast<uint32_t>(kWait.count())); }

  SvsifCM();
  ~SvsifCM();
  SvsifCM(const SvsifCM&) = delete;
  SvsifCM& operator=(const SvsifCM&) = delete;

  // Chooses the server, connects to it and opens its object of `objectType` on the device. A
  // failed choice of the server shows its message and gives kSvsifNoServer.
  SvsifStatus openObject(uint16_t objectType, const char* deviceName);
  // Closes the server object when the server is alive, then drops the connection in every case.
  SvsifStatus closeObject(bool serverAlive);
  // Every item goes out in one packet; a list that does not fit is refused, never cut.
  SvsifStatus writeAttributes(std::span<const SvsifAttrItem> items);
  SvsifStatus readAttributes(std::span<const SvsifAttrItem> items);
  // Job data to the server object; `*taken` is the count it took.
  SvsifStatus writeData(std::span<const uint8_t> data, uint16_t flag, uint16_t* taken);
  // At most `buffer.size()` bytes of job data; `*length` and `*flag` as the reply gives them.
  SvsifStatus readData(std::span<uint8_t> buffer, uint16_t* length, uint16_t* flag);
  SvsifStatus abort();
  SvsifStatus queryStatus(uint16_t* jobStatus, uint16_t* jobError);
  SvsifStatus eventFunction(uint16_t function, uint32_t window, uint32_t message);
  // The server's record of index `index` (NOS_SERVER_RECORD_SIZE bytes).
  SvsifStatus serverInfo(uint16_t index, std::span<uint8_t> record);

  uint16_t deviceType() const { return m_deviceType; }
  uint32_t serverHandle() const { return m_serverHandle; }

 private:
  // The server choice: the one connection the network directory lists, connected to by name,
  // or to the address of the server record that carries its name. 0, or the code of the step
  // that failed (12 for a failed connect).
  uint16_t chooseServer();
  SvsifStatus connect();
  SvsifStatus connectByAddress(std::span<const uint8_t> addressRecord);
  SvsifStatus awaitConnect(bool started);
  void drop();
  // Sends the request (`header` = the 16-byte header and fixed body, `data` the optional second
  // part) and waits for a reply of at least `replyLength` bytes into m_reply.
  SvsifStatus exchange(uint16_t type, std::vector<uint8_t> header, std::span<const uint8_t> data, size_t replyLength);
  // The fixed part of a request of `type` on the open object: header room and the handle.
  std::vector<uint8_t> objectHeader(uint16_t type) const;

  SvsifStatus attributes(uint16_t type, std::span<const SvsifAttrItem> items, std::vector<uint8_t>& list);
  static void onConnect(NetConnection* connection);

  NetConnection* m_connection = nullptr;
  uint32_t m_serverHandle = 0;
  uint16_t m_deviceType = 0;
  std::string m_serverName;
  std::string m_userName;
  std::vector<uint8_t> m_reply;
  std::unique_ptr<svsession::WaitableBcb> m_send;
  std::unique_ptr<svsession::WaitableBcb> m_receive;
  // Connect completion.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_connectPending = false;
  bool m_connectDone = false;
};

}  // namespace svclient
