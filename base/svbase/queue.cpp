// The bounded first-in first-out queue of entries.
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "build.h"
#include "plat/clock.h"
#include "plat/export_guard.h"

// The entry semaphore of the queue is the count of entries that a get may still claim; it and
// the entries change together under one lock, so a signalled get always finds its entry.
struct SvBaseQueue {
  explicit SvBaseQueue(uint16_t capacity) : entries(capacity), capacity(capacity) {}

  std::mutex lock;
  std::condition_variable arrived;
  std::vector<SvBaseQueueEntry> entries;
  uint16_t capacity;
  uint16_t writeIndex = 0;
  uint16_t readIndex = 0;
  uint16_t count = 0;
  uint32_t signals = 0;
};

extern "C" {

SvBaseQueue* SV_API(QueueCreate)(uint16_t capacity) {
  return plat::guardExport(static_cast<SvBaseQueue*>(nullptr), [&]() -> SvBaseQueue* {
    if (capacity == 0)
      return nullptr;
    return new SvBaseQueue(capacity);
  });
}

SvBaseStatus SV_API(QueueDestroy)(SvBaseQueue* queue) { return svbase::destroyObject(queue, SVBASE_ERR_NULL_OBJECT); }

SvBaseStatus SV_API(QueuePut)(SvBaseQueue* queue, uint16_t first, uint16_t second, uintptr_t value) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!queue)
      return SVBASE_ERR_NULL_OBJECT;
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->count == queue->capacity)
      return SVBASE_ERR_QUEUE_FULL;
    queue->entries[queue->writeIndex] = SvBaseQueueEntry{first, second, value};
    queue->writeIndex = static_cast<uint16_t>((queue->writeIndex + 1) % queue->capacity);
    ++queue->count;
    ++queue->signals;
    queue->arrived.notify_one();
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(QueueGet)(SvBaseQueue* queue, SvBaseQueueEntry* entry, uint32_t timeout) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!queue)
      return SVBASE_ERR_NULL_OBJECT;
    if (!entry)
      return SVBASE_ERR_ARGUMENT;
    std::unique_lock<std::mutex> lock(queue->lock);
    if (!plat::Clock::instance().waitFor(queue->arrived, lock, timeout, [&] { return queue->signals > 0; }))
      return SVBASE_ERR_TIMEOUT;
    --queue->signals;
    if (queue->count == 0)
      return SVBASE_ERR_QUEUE_EMPTY;
    *entry = queue->entries[queue->readIndex];
    queue->readIndex = static_cast<uint16_t>((queue->readIndex + 1) % queue->capacity);
    --queue->count;
    return SVBASE_OK;
  });
}

}  // extern "C"
