// The request server's process-wide state: the session manager (connections, their receive
// buffers and replies) and the request queue with its workers.
#pragma once

#include <cstdint>

#include "processor.h"

namespace svrequests {

// Starts the request server over `api` (RpsInitialize passes the object manager's exports).
uint16_t initialize(const ObjectApi& api);
uint16_t shutdown(uint16_t full);

// What the server holds now: connection records and open handles (for the tests).
struct ServerCounts {
  size_t connections = 0;
  size_t handles = 0;
};
ServerCounts counts();

}  // namespace svrequests
