// svrequests: the request server. Serves the network service "Sorvana Object API": accepts the
// session layer's connections, queues every received request for three workers, dispatches it to
// the object manager (svobjects.h) or the network directory, and sends the reply (the messages of
// svs_protocol.h). The service host starts it on its server thread.
#pragma once

#include <cstdint>

extern "C" {
// 0 started; 2 the queue, the semaphore or a worker could not be created; 3 already started, or
// the handle table, the session manager or the object manager failed; 4 a request queue still
// exists from an earlier start.
uint16_t RpsInitialize(void);
// 0, or 5 when a worker did not stop within 30,000 ms. `full` 0 stops only the workers and the
// object manager; 1 stops everything.
uint16_t RpsShutdown(uint16_t full);
}
