// The store unit's numbered byte queues: print data, settings text and the text-command channel.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "nexaproto.h"

namespace sim {

namespace queue_id = nexa::queue;

struct Queue {
  static constexpr uint32_t kCapacity = 64 * 1024;
  bool open = false;
  bool started = false;
  std::deque<uint8_t> data;
  uint8_t overflow = 0;  // data the device dropped since the last read (reported, then cleared)
  uint8_t state = 0;     // 0 idle, 1 in process, 2 error (memory-condition answer)
  uint32_t freeBytes() const { return data.size() >= kCapacity ? 0 : kCapacity - static_cast<uint32_t>(data.size()); }
};

class Queues {
 public:
  Queues();
  // The six queues of the device; any other id is refused.
  Queue* find(uint8_t id) {
    auto it = m_queues.find(id);
    return it == m_queues.end() ? nullptr : &it->second;
  }
  // Host-to-device queues hand what the host writes to a consumer inside the device (the
  // text-command channel, the settings store, the print sink).
  using Consumer = std::function<void(std::span<const uint8_t>)>;
  void setConsumer(uint8_t id, Consumer c) { m_consumers[id] = std::move(c); }
  void deliver(uint8_t id, std::span<const uint8_t> bytes);
  // The device puts bytes for the host into a device-to-host queue; what does not fit is
  // dropped and counted as overflow.
  void post(uint8_t id, std::span<const uint8_t> bytes);

 private:
  std::map<uint8_t, Queue> m_queues;
  std::map<uint8_t, Consumer> m_consumers;
};

}  // namespace sim
