// The request processor: checks a received request, dispatches it by type to the object manager
// or the network directory, and builds its reply. Object handles are numbers of the process's
// handle table, each bound to the connection that opened it: another connection naming the
// handle gets SVREQERR_BAD_HANDLE, and a connection that drops closes what it still held.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "svnetdir.h"
#include "svobjects.h"

namespace svrequests {

// The operations the processor calls: the object manager's exports and the network directory's,
// replaceable as a whole (the request server's own tests put a double in).
struct ObjectApi {
  uint16_t (*open)(uint16_t type, const char* name, SvsObject** object, uint16_t* deviceType);
  uint16_t (*close)(SvsObject* object);
  uint16_t (*writeAttribute)(SvsObject* object, uint16_t count, uint8_t* list);
  uint16_t (*readAttribute)(SvsObject* object, uint16_t count, uint8_t* list);
  uint16_t (*queryStatus)(SvsObject* object, uint16_t* jobStatus, uint16_t* jobError);
  uint16_t (*writeData)(SvsObject* object, uint16_t length, const uint8_t* data, uint16_t* result, uint32_t flag);
  uint16_t (*readData)(SvsObject* object, uint16_t maximum, uint8_t* buffer, uint16_t* length, uint16_t* flags);
  uint16_t (*abortData)(SvsObject* object);
  uint16_t (*eventFunc)(SvsObject* object, uint16_t function, uint32_t first, uint32_t second);
  uint16_t (*initialize)();
  uint16_t (*shutdown)(uint16_t full);
  uint16_t (*nosInitialize)(NosHandle** handle);
  uint16_t (*nosShutdown)(NosHandle* handle);
  uint16_t (*nosGetLocalHostName)(NosHandle* handle, char* text, uint16_t size);
  uint16_t (*nosGetServers)(NosHandle* handle, void* records, uint16_t capacity, uint16_t* count);
};

// The object manager's exports and the network directory.
const ObjectApi& realObjectApi();

// Which connection a request came on; 0 is no connection.
using ConnectionId = uint64_t;

// Objects one connection may hold open at once, unless the machine's settings say otherwise.
inline constexpr size_t kDefaultObjectsPerConnection = 32;

class RequestProcessor {
 public:
  // Takes a use of the process's handle table; ready() tells whether it could be made. An open
  // past `objectsPerConnection` objects of one connection is refused with out-of-resources.
  explicit RequestProcessor(const ObjectApi& api, size_t objectsPerConnection = kDefaultObjectsPerConnection);
  ~RequestProcessor();
  RequestProcessor(const RequestProcessor&) = delete;
  RequestProcessor& operator=(const RequestProcessor&) = delete;

  // Handles one received message (a read attribute fills its list in place). Returns false when
  // the message gets no reply (shorter than a header, or a wrong magic); else `reply` holds it,
  // never longer than `maxReply` bytes.
  bool handle(std::span<uint8_t> message, ConnectionId connection, std::vector<uint8_t>& reply,
              uint16_t maxReply = 0xFFFF);

  // Forgets every handle the connection opened and closes its objects.
  void connectionDropped(ConnectionId connection);
  // Forgets every handle (the object manager's stop closes the objects), once the closes under
  // way (of a close request or a dropped connection) have ended, so that the stop that follows
  // never runs beside one.
  void forgetAll();
  size_t openHandles() const;
  // The handles the connection holds, with the opens of it under way.
  size_t handlesOf(ConnectionId connection) const;
  bool ready() const { return m_ready; }

 private:
  struct Record {
    SvsObject* object;
    ConnectionId owner;
  };
  // The object behind a handle the connection opened, or null.
  SvsObject* lookUp(uint32_t handle, ConnectionId connection) const;
  size_t handlesOfLocked(ConnectionId connection) const;
  // Takes the handle out of the table when the connection opened it; the object or null.
  SvsObject* take(uint32_t handle, ConnectionId connection);

  void open(std::span<uint8_t> m, ConnectionId c, std::vector<uint8_t>& reply);
  void close(std::span<uint8_t> m, ConnectionId c, std::vector<uint8_t>& reply);
  void attributes(std::span<uint8_t> m, SvsObject* object, std::vector<uint8_t>& reply, bool read);
  void writeData(std::span<uint8_t> m, SvsObject* object, std::vector<uint8_t>& reply);
  void readData(std::span<uint8_t> m, SvsObject* object, std::vector<uint8_t>& reply, uint16_t maxReply);
  void serverInfo(std::span<uint8_t> m, std::vector<uint8_t>& reply);

  const ObjectApi& m_api;
  const size_t m_objectsPerConnection;
  bool m_ready = false;
  mutable std::mutex m_mutex;
  std::map<uint32_t, Record> m_handles;
  std::map<ConnectionId, size_t> m_opening;  // opens under way, each holding a place
  // Held shared from taking an object out of the table to the end of its close; alone by forgetAll.
  std::shared_mutex m_closing;

  std::mutex m_serversMutex;
  std::vector<uint8_t> m_servers;  // up to 32 records of 66 bytes
  bool m_serversRead = false;
  uint32_t m_serversTick = 0;
};

}  // namespace svrequests
