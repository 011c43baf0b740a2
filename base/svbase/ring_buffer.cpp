// The byte ring buffer between one producer and one consumer thread, read and written in place.
#include <algorithm>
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
}  // namespace

// The reader and writer semaphores of the design (maximum count 1, a stale signal consumed by
// every extent call) become condition variables whose waits test the wake level itself: a
// side wakes exactly when its wanted length is there, the end is marked or the stream is
// aborted, and a signal can neither be lost nor be stale.
struct SvBaseZCBuffer {
  uint16_t flags = 0;
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;
  uint32_t writeOffset = 0;
  uint32_t readOffset = 0;
  std::mutex lock;
  std::condition_variable readerWake;
  std::condition_variable writerWake;
  uint32_t readerWanted = 0;
  uint32_t writerWanted = 0;
  bool readerWaiting = false;
  bool writerWaiting = false;
  std::unique_ptr<uint8_t[]> owned;

  uint32_t freeSpace() const { return capacity - count; }
  bool aborted() const { return flags & kAborted; }
  bool ended() const { return flags & kEnded; }
  // Moves an offset on by n (at most the capacity), wrapping at the end of the memory.
  uint32_t advance(uint32_t offset, uint32_t n) const {
    uint64_t next = uint64_t(offset) + n;
    return static_cast<uint32_t>(next >= capacity ? next - capacity : next);
  }
};

namespace {

// The export guard around an operation on a buffer under its lock; 1 for a null buffer.
template <class Operation>
SvBaseStatus locked(SvBaseZCBuffer* buffer, Operation operation) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!buffer)
      return SVBASE_ERR_NULL_OBJECT;
    std::lock_guard<std::mutex> guard(buffer->lock);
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
      made->flags = kOwnsMemory;
    }
    made->capacity = capacity;
    *buffer = made.release();
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCDestroy)(SvBaseZCBuffer* buffer) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!buffer)
      return SVBASE_ERR_NULL_OBJECT;
    delete buffer;
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCReset)(SvBaseZCBuffer* buffer) {
  return locked(buffer, [&]() -> SvBaseStatus {
    buffer->flags &= static_cast<uint16_t>(~(kEnded | kAborted));
    buffer->count = 0;
    buffer->readOffset = 0;
    buffer->writeOffset = 0;
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCGetExtent)(SvBaseZCBuffer* buffer, uint8_t** data, uint32_t* length, uint32_t wanted,
                                 uint32_t timeout, uint16_t* endOfData) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!buffer)
      return SVBASE_ERR_NULL_OBJECT;
    if (!data || !length)
      return SVBASE_ERR_ARGUMENT;
    std::unique_lock<std::mutex> lock(buffer->lock);
    uint32_t clipped = std::min(wanted, buffer->capacity - buffer->readOffset);
    buffer->readerWanted = clipped;
    auto ready = [&] { return buffer->count >= clipped || buffer->ended() || buffer->aborted(); };
    if (!ready()) {
      // A time-out is not reported: the caller gets what is there.
      buffer->readerWaiting = true;
      plat::Clock::instance().waitFor(buffer->readerWake, lock, timeout, ready);
      buffer->readerWaiting = false;
    }
    if (buffer->aborted())
      return SVBASE_ERR_FAILED;
    uint32_t got = std::min(clipped, buffer->count);
    *data = buffer->data + buffer->readOffset;
    *length = got;
    if (endOfData)
      *endOfData = buffer->ended() && got == buffer->count ? 1 : 0;
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCGetCommit)(SvBaseZCBuffer* buffer, uint32_t bytes) {
  return locked(buffer, [&]() -> SvBaseStatus {
    if (bytes > buffer->count)
      return SVBASE_ERR_ARGUMENT;
    buffer->readOffset = buffer->advance(buffer->readOffset, bytes);
    buffer->count -= bytes;
    if (buffer->writerWaiting && buffer->freeSpace() >= buffer->writerWanted)
      buffer->writerWake.notify_one();
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCPutExtent)(SvBaseZCBuffer* buffer, uint8_t** data, uint32_t* length, uint32_t wanted,
                                 uint32_t timeout) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!buffer)
      return SVBASE_ERR_NULL_OBJECT;
    if (!data || !length)
      return SVBASE_ERR_ARGUMENT;
    std::unique_lock<std::mutex> lock(buffer->lock);
    if (buffer->ended())
      return SVBASE_ERR_ENDED;
    uint32_t clipped = std::min(wanted, buffer->capacity - buffer->writeOffset);
    buffer->writerWanted = clipped;
    auto ready = [&] { return buffer->freeSpace() >= clipped || buffer->aborted(); };
    if (!ready()) {
      buffer->writerWaiting = true;
      plat::Clock::instance().waitFor(buffer->writerWake, lock, timeout, ready);
      buffer->writerWaiting = false;
    }
    if (buffer->aborted())
      return SVBASE_ERR_FAILED;
    *data = buffer->data + buffer->writeOffset;
    *length = std::min(clipped, buffer->freeSpace());
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCPutCommit)(SvBaseZCBuffer* buffer, uint32_t bytes, uint16_t flags) {
  return locked(buffer, [&]() -> SvBaseStatus {
    if (bytes > buffer->freeSpace())
      return SVBASE_ERR_ARGUMENT;
    if (buffer->ended())
      return SVBASE_ERR_ENDED;
    buffer->writeOffset = buffer->advance(buffer->writeOffset, bytes);
    buffer->count += bytes;
    if (flags & kEndOfData)
      buffer->flags |= kEnded;
    if (buffer->readerWaiting && (buffer->count >= buffer->readerWanted || (flags & kEndOfData)))
      buffer->readerWake.notify_one();
    return SVBASE_OK;
  });
}

SvBaseStatus SV_API(ZCAbort)(SvBaseZCBuffer* buffer) {
  return locked(buffer, [&]() -> SvBaseStatus {
    buffer->flags |= kAborted;
    buffer->readerWake.notify_all();
    buffer->writerWake.notify_all();
    return SVBASE_OK;
  });
}

uint32_t SV_API(ZCSize)(SvBaseZCBuffer* buffer) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t { return buffer ? buffer->capacity : 0; });
}

uint32_t SV_API(ZCCount)(SvBaseZCBuffer* buffer) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t {
    if (!buffer)
      return 0;
    std::lock_guard<std::mutex> guard(buffer->lock);
    return buffer->count;
  });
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
