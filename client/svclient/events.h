// Event delivery: the device server writes each event as an 8-byte record into a mailslot named
// after the kind of event and the device; the client's process creates that mailslot, reads it
// on a thread of its own and posts each record to the window that registered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device.h"

namespace svclient {

enum class EventKind { Fax, Monitor, Scanner };

// The delivery of one object: its mailslot, reader thread, hidden window and timer. The monitor
// object (client id 7) holds one beside its server connection; the fax and scanner event objects
// are nothing else.
class EventDelivery {
 public:
  // `deviceName` as given at open; `deviceType` is the server's answer to the monitor's open
  // (0 for the event objects).
  EventDelivery(EventKind kind, std::string deviceName, uint16_t deviceType);
  ~EventDelivery();  // unregisters first when still registered
  EventDelivery(const EventDelivery&) = delete;
  EventDelivery& operator=(const EventDelivery&) = delete;

  // Starts the delivery to a window of this process (0 or another process's window: 87). A
  // second registration while registered only changes the window and the message.
  uint32_t registerWindow(uint32_t window, uint32_t message);
  // Stops the delivery: the reader and the window thread have ended when it returns. Always 0.
  uint32_t unregister();

  // The delivery's state, which its hidden window's procedure is handed.
  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

// The objects of client ids 9 and 10 (events.cpp).
std::unique_ptr<SvsifDevice> createEventDevice(uint16_t clientId);

}  // namespace svclient
