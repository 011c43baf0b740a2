// The byte ring buffer between one producer and one consumer thread, read and written in place.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "build.h"
#include "plat/clock.h"
#include "plat/export_guard.h"

namespace {
constexpr uint16_t kOwnsMemory = 0x0001;
constexpr uint16_t kEnded = 0x0002;
constexpr uint16_t kAborted = 0x0004;
constexpr uint16_t kEndOfData = 0x0001;  // the flags bit of the put calls
constexpr size_t kLine = 64;             // one cache line: the two sides' fields stay apart
}  // namespace

// The producer and the consumer each own their offset and a running total of the bytes they
// committed; the count held is the difference of the two totals. A side publishes its total with
// a release store and reads the other's with an acquire load, so an extent call that finds its
// bytes or space takes no lock and writes nothing the other side reads.
//
// The reader and writer semaphores of the design (maximum count 1, a stale signal consumed by
// every extent call) become condition variables whose waits test the wake level itself: a
// side wakes exactly when its wanted length is there, the end is marked or the stream is
// aborted, and a signal can neither be lost nor be stale. A side about to wait marks itself
// waiting under the mutex and tests its level again; a commit publishes its total, then (after
// a full fence) looks at that mark and takes the mutex only when the other side waits.
struct SvBaseZCBuffer {
  // The producer's side.
  alignas(kLine) std::atomic<uint32_t> produced{0};  // bytes committed by the producer, modulo 2^32
  uint32_t writeOffset = 0;
  // The consumer's side.
  alignas(kLine) std::atomic<uint32_t> consumed{0};  // bytes committed by the consumer, modulo 2^32
  uint32_t readOffset = 0;
  // What both read: the state bits, the waits and what does not change.
  alignas(kLine) std::atomic<uint16_t> flags{0};
  std::atomic<bool> readerWaiting{false};
  std::atomic<bool> writerWaiting{false};
  std::atomic<uint32_t> readerWanted{0};
  std::atomic<uint32_t> writerWanted{0};
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  std::mutex lock;
  std::condition_variable readerWake;
  std::condition_variable writerWake;
  std::unique_ptr<uint8_t[]> owned;

  // The consumer's total is read first: the producer's, read after it, is never behind it, and
  // a third thread's reading exceeds the capacity at most by what was consumed in between.
  uint32_t count() const {
    const uint32_t out = consumed.load(std::memory_order_acquire);
    return std::min(produced.load(std::memory_order_acquire) - out, capacity);
  }
  uint32_t freeSpace() const { return capacity - count(); }
  bool aborted() const { return flags.load(std::memory_order_acquire) & kAborted; }
  bool ended() const { return flags.load(std::memory_order_acquire) & kEnded; }
  // Moves an offset on by n (at most the capacity), wrapping at the end of the memory.
  uint32_t advance(uint32_t offset, uint32_t n) const {
    uint64_t next = uint64_t(offset) + n;
    return static_cast<uint32_t>(next >= capacity ? next - capacity : next);
  }
  // Waits under the mutex until ready() holds or the time-out passes, marked as waiting in
  // `waiting` with its wake level in `wanted` so that the other side's commit wakes it.
  template <class Ready>
  void waitUntil(std::atomic<bool>& waiting, std::atomic<uint32_t>& wanted, std::condition_variable& wake,
                 uint32_t level, uint32_t timeout, Ready ready) {
    std::unique_lock<std::mutex> guard(lock);
    wanted.store(level, std::memory_order_relaxed);
    waiting.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    plat::Clock::instance().waitFor(wake, guard, timeout, ready);
    waiting.store(false, std::memory_order_relaxed);
  }
  // After a commit published its total: wakes the other side when it waits and wake() says its
  // level is reached.
  template <class Reached>
  void wakeIfWaiting(std::atomic<bool>& waiting, std::condition_variable& wake, Reached reached) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!waiting.load(std::memory_order_relaxed))
      return;
    std::lock_guard<std::mutex> guard(lock);
    if (waiting.load(std::memory_order_relaxed) && reached())
      wake.notify_one();
  }
};

namespace {

// The export guard around an operation on a buffer; 1 for a null buffer.
template <class Operation>
SvBaseStatus checked(SvBaseZCBuffer* buffer, Operation operation) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!buffer)
      return SVBASE_ERR_NULL_OBJECT;
    return operation();
  });
}

}  // namespace

extern "C" {

SvBaseStatus SV_API(ZCCreate)(SvBaseZCBuffer** buffer, uint32_t capacity, void* memory) {
  return plat::guardExport(SVBASE_ERR_FAILED, SVBASE_ERR_NO_MEMORY, [&]() -> SvBaseStatus {
    if (!buffer)
      return SVBASE_ERR_ARGUMENT;
    *buffer = nullptr;
    if (capacity == 0)
      return SVBASE_ERR_ARGUMENT;
    std::unique_ptr<SvBaseZCBuffer> made(new (std::nothrow) SvBaseZCBuffer);
    if (!made)
      return SVBASE_ERR_NO_MEMORY;
    if (memory) {
      made->data = static_cast<uint8_t*>(memory);
    } else {
      made->owned.reset(new (std::nothrow) uint8_t[capacity]);
      if (!made->owned)
        return SVBASE_ERR_NO_MEMORY;
      made->data = made->owned.get();
      made->flags.store(kOwnsMemory, std::memory_order_relaxed);
    }
    made->capacity = capacity;
    *buffer = made.release();
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCDestroy)(SvBaseZCBuffer* buffer) {
  return checked(buffer, [&]() -> SvBaseStatus {
    delete buffer;
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCReset)(SvBaseZCBuffer* buffer) {
  return checked(buffer, [&]() -> SvBaseStatus {
    std::lock_guard<std::mutex> guard(buffer->lock);
    buffer->flags.fetch_and(static_cast<uint16_t>(~(kEnded | kAborted)), std::memory_order_acq_rel);
    buffer->readOffset = 0;
    buffer->writeOffset = 0;
    buffer->consumed.store(0, std::memory_order_release);
    buffer->produced.store(0, std::memory_order_release);
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCGetExtent)(SvBaseZCBuffer* buffer, uint8_t** data, uint32_t* length, uint32_t wanted,
                                 uint32_t timeout, uint16_t* endOfData) {
  return checked(buffer, [&]() -> SvBaseStatus {
    if (!data || !length)
      return SVBASE_ERR_ARGUMENT;
    const uint32_t clipped = std::min(wanted, buffer->capacity - buffer->readOffset);
    auto ready = [&] {
      return buffer->count() >= clipped || (buffer->flags.load(std::memory_order_acquire) & (kEnded | kAborted));
    };
    // A time-out is not reported: the caller gets what is there.
    if (!ready())
      buffer->waitUntil(buffer->readerWaiting, buffer->readerWanted, buffer->readerWake, clipped, timeout, ready);
    // The end bit is read before the count: once it is seen, the count holds the last bytes.
    const uint16_t flags = buffer->flags.load(std::memory_order_acquire);
    if (flags & kAborted)
      return SVBASE_ERR_FAILED;
    const uint32_t held = buffer->count();
    const uint32_t got = std::min(clipped, held);
    *data = buffer->data + buffer->readOffset;
    *length = got;
    if (endOfData)
      *endOfData = (flags & kEnded) && got == held ? 1 : 0;
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCGetCommit)(SvBaseZCBuffer* buffer, uint32_t bytes) {
  return checked(buffer, [&]() -> SvBaseStatus {
    if (bytes > buffer->count())
      return SVBASE_ERR_ARGUMENT;
    buffer->readOffset = buffer->advance(buffer->readOffset, bytes);
    buffer->consumed.store(buffer->consumed.load(std::memory_order_relaxed) + bytes, std::memory_order_release);
    buffer->wakeIfWaiting(buffer->writerWaiting, buffer->writerWake,
                          [&] { return buffer->freeSpace() >= buffer->writerWanted.load(std::memory_order_relaxed); });
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCPutExtent)(SvBaseZCBuffer* buffer, uint8_t** data, uint32_t* length, uint32_t wanted,
                                 uint32_t timeout) {
  return checked(buffer, [&]() -> SvBaseStatus {
    if (!data || !length)
      return SVBASE_ERR_ARGUMENT;
    if (buffer->ended())
      return SVBASE_ERR_ENDED;
    const uint32_t clipped = std::min(wanted, buffer->capacity - buffer->writeOffset);
    auto ready = [&] { return buffer->freeSpace() >= clipped || buffer->aborted(); };
    if (!ready())
      buffer->waitUntil(buffer->writerWaiting, buffer->writerWanted, buffer->writerWake, clipped, timeout, ready);
    if (buffer->aborted())
      return SVBASE_ERR_FAILED;
    *data = buffer->data + buffer->writeOffset;
    *length = std::min(clipped, buffer->freeSpace());
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCPutCommit)(SvBaseZCBuffer* buffer, uint32_t bytes, uint16_t flags) {
  return checked(buffer, [&]() -> SvBaseStatus {
    if (bytes > buffer->freeSpace())
      return SVBASE_ERR_ARGUMENT;
    if (buffer->ended())
      return SVBASE_ERR_ENDED;
    buffer->writeOffset = buffer->advance(buffer->writeOffset, bytes);
    buffer->produced.store(buffer->produced.load(std::memory_order_relaxed) + bytes, std::memory_order_release);
    // The end bit after the total: a consumer that sees it sees the last bytes counted.
    const bool end = flags & kEndOfData;
    if (end)
      buffer->flags.fetch_or(kEnded, std::memory_order_release);
    buffer->wakeIfWaiting(buffer->readerWaiting, buffer->readerWake, [&] {
      return end || buffer->count() >= buffer->readerWanted.load(std::memory_order_relaxed);
    });
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCAbort)(SvBaseZCBuffer* buffer) {
  return checked(buffer, [&]() -> SvBaseStatus {
    buffer->flags.fetch_or(kAborted, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> guard(buffer->lock);
    buffer->readerWake.notify_all();
    buffer->writerWake.notify_all();
    return SVBASE_OK;
  });
}

uint32_t SV_API(ZCSize)(SvBaseZCBuffer* buffer) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t { return buffer ? buffer->capacity : 0; });
}

uint32_t SV_API(ZCCount)(SvBaseZCBuffer* buffer) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t { return buffer ? buffer->count() : 0; });
}

SvBaseStatus SV_API(ZCGet)(SvBaseZCBuffer* buffer, void* destination, uint32_t bytes, uint32_t* copied,
                           uint16_t* endOfData) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!buffer)
      return SVBASE_ERR_NULL_OBJECT;
    if (!destination)
      return SVBASE_ERR_ARGUMENT;
    if (copied)
      *copied = 0;
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    uint16_t end = 0;
    while (done < bytes) {
      uint8_t* extent = nullptr;
      uint32_t length = 0;
      SvBaseStatus status = SV_API(ZCGetExtent)(buffer, &extent, &length, bytes - done, SVBASE_INFINITE, &end);
      if (status != SVBASE_OK)
        return status;
      std::memcpy(out + done, extent, length);
      done += length;
      if (copied)
        *copied = done;
      SV_API(ZCGetCommit)(buffer, length);
      if (end)
        break;
    }
    if (endOfData)
      *endOfData = end;
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCPut)(SvBaseZCBuffer* buffer, const void* source, uint32_t bytes, uint16_t flags) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!buffer)
      return SVBASE_ERR_NULL_OBJECT;
    if (!source)
      return SVBASE_ERR_ARGUMENT;
    // The end flag marks the end whatever the length: a producer that ends its data with an
    // empty put would otherwise leave the consumer waiting for an end that never comes.
    if (bytes == 0)
      return (flags & kEndOfData) ? SV_API(ZCPutCommit)(buffer, 0, kEndOfData) : SVBASE_OK;
    const auto* in = static_cast<const uint8_t*>(source);
    uint32_t done = 0;
    while (done < bytes) {
      uint8_t* extent = nullptr;
      uint32_t length = 0;
      SvBaseStatus status = SV_API(ZCPutExtent)(buffer, &extent, &length, bytes - done, SVBASE_INFINITE);
      if (status != SVBASE_OK)
        return status;
      std::memcpy(extent, in + done, length);
      done += length;
      uint16_t commitFlags = (flags & kEndOfData) && done == bytes ? kEndOfData : 0;
      status = SV_API(ZCPutCommit)(buffer, length, commitFlags);
      if (status != SVBASE_OK)
        return status;
    }
    return SVBASE_OK;
  });
}

}  // extern "C"
