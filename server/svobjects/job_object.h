// What the four job objects (print, scan, fax send, fax receive) share: the job thread's events,
// the ring buffers they own, the flags the request workers set for the thread, and the device
// status that both sides write.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "object.h"
#include "plat/mapped_memory.h"
#include "svbase.h"

namespace svs {

// A manual-reset event timed on the machine clock.
class ManualEvent {
 public:
  void set();
  void reset();
  bool isSet();
  // Waits up to ms machine milliseconds (plat::kInfinite: without limit); whether it is set.
  bool wait(uint32_t ms);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set = false;
};

// Ends a ring; a large ring's mapped memory goes back to the system and to the server's budget.
struct RingDeleter {
  plat::MappedMemory memory;
  void operator()(SvBaseZCBuffer* ring);
};
using Ring = std::unique_ptr<SvBaseZCBuffer, RingDeleter>;

// Rings from this size up are mapped and counted against the server's ring memory, at most
// [DeviceServer] RingMemory= megabytes of machine.ini (kDefaultRingMemoryMb when unset).
inline constexpr uint32_t kMappedRing = 512 * 1024;
inline constexpr uint32_t kDefaultRingMemoryMb = 256;

// A ring of `capacity` bytes; null when it cannot be made, with *failure (when given) set to
// MFDERR_OUT_OF_RESOURCES past the budget, else MFDERR_OUT_OF_MEMORY.
Ring makeRing(uint32_t capacity, uint16_t* failure = nullptr);
// The bytes of mapped rings that exist now.
uint64_t ringMemoryInUse();

// An attribute's value as an unsigned number: its first four bytes (or fewer), little-endian.
uint32_t attrValueU32(const AttrRecord& record);

class JobObject : public SvsObject {
 public:
  // Sets the abort flag for the job thread and aborts the device job; 0.
  Status AbortData() override;
  Status EventFunc(uint16_t function, uint32_t first, uint32_t second) override {
    return forwardEventFunc(function, first, second);
  }

 protected:
  // The last device status under the lock that the job thread shares with the workers.
  uint16_t deviceStatus() const {
    std::lock_guard lock(m_statusMutex);
    return m_lastDeviceStatus;
  }
  void setDeviceStatus(uint16_t status) {
    std::lock_guard lock(m_statusMutex);
    m_lastDeviceStatus = status;
  }

  // MfdGetParam for each record, the value filled in place; the first failure ends the walk
  // and is returned.
  Status readParams(uint16_t count, uint8_t* list);
  // ReadAttribute of the fax objects: the walk stops at the first failure, the reply says
  // success (5 for a missing list).
  Status readParamsAnswerOk(uint16_t count, uint8_t* list);
  // QueryStatus's answer: the job status, and the job error unless the last device status is
  // non-zero, which replaces it; traced as "<object>..QueryStatus.. result=..".
  Status answerStatus(const char* object, uint16_t jobStatus, uint16_t jobError, uint16_t* outStatus,
                      uint16_t* outError);

  // Starts the device's page, trying again 1,000 ms after each busy answer (20) until `retries`
  // (counted by the caller, over a page or over a whole job) reaches `limit`; each result
  // becomes the last device status. A set close or abort flag ends the tries with the trace
  // line `shutdownLine` and the device status cleared. True when the device stayed busy.
  bool startPageWhileBusy(const char* object, const char* shutdownLine, int& retries, int limit);

  // Ends the job thread: waits up to `ms` for `done`; a thread still running then is woken by
  // aborting `ring` (a transfer blocked on it returns), or the device job when there is
  // no ring, and joined, so that
  // nothing it uses is released under it.
  void endThread(std::thread& thread, ManualEvent& done, uint32_t ms, SvBaseZCBuffer* ring);

  std::atomic<bool> m_closeFlag{false};
  std::atomic<bool> m_abortFlag{false};
  bool stopping() const { return m_closeFlag || m_abortFlag; }

 private:
  mutable std::mutex m_statusMutex;
};

}  // namespace svs
