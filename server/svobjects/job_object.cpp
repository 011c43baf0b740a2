// The job objects' shared parts.
#include "job_object.h"

#include <string>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "svbase_trace.h"
#include "svdevapi.h"

namespace svs {
namespace {

// The bytes of the mapped rings of this server, against the machine's budget.
struct RingBudget {
  std::mutex mutex;
  uint64_t used = 0;
};
RingBudget& ringBudget() {
  static RingBudget* budget = new RingBudget;  // rings of detached job threads may end at exit
  return *budget;
}

// The setting is read anew for each mapped ring, so an edit applies to the next one without a
// restart. The default of 256 gives 268,435,456 bytes, room for 262 rings of 1,024,000 bytes.
uint64_t ringMemoryLimit() {
  const std::string settings = plat::Machine::current().settingsFile().string();
  const uint32_t mb = plat::GetPrivateProfileInt("DeviceServer", "RingMemory",
                                                 static_cast<int32_t>(kDefaultRingMemoryMb), settings.c_str());
  return uint64_t{mb} << 20;
}

}  // namespace

// The flag stays set until reset(), so a wait that begins after this call returns at once.
void ManualEvent::set() {
  {
    std::lock_guard lock(m_mutex);
    m_set = true;
  }
  m_cv.notify_all();
}

void ManualEvent::reset() {
  std::lock_guard lock(m_mutex);
  m_set = false;
}

bool ManualEvent::isSet() {
  std::lock_guard lock(m_mutex);
  return m_set;
}

bool ManualEvent::wait(uint32_t ms) {
  std::unique_lock lock(m_mutex);
  if (ms == plat::kInfinite) {
    m_cv.wait(lock, [&] { return m_set; });
    return true;
  }
  return plat::Clock::instance().waitFor(m_cv, lock, ms, [&] { return m_set; });
}

// The ring goes first because it lies in the mapped memory. The size is read before reset()
// empties the mapping, and the budget is lowered last, once the memory is gone. A small ring has
// no mapping and was never counted.
void RingDeleter::operator()(SvBaseZCBuffer* ring) {
  SvBaseZCDestroy(ring);
  if (!memory)
    return;
  const uint64_t size = memory.size();
  memory.reset();
  RingBudget& budget = ringBudget();
  std::lock_guard lock(budget.mutex);
  budget.used -= size;
}

Ring makeRing(uint32_t capacity, uint16_t* failure) {
  // Set in advance for the failures below and left in place on success, so callers must test the
  // ring, not this code.
  if (failure)
    *failure = MFDERR_OUT_OF_MEMORY;
  SvBaseZCBuffer* ring = nullptr;
  if (capacity < kMappedRing) {
    if (SvBaseZCCreate(&ring, capacity, nullptr) != 0)
      return nullptr;
    return Ring(ring);
  }
  RingBudget& budget = ringBudget();
  {
    // Check and reservation share one lock, so two threads cannot both take the last room. The
    // mapping itself is made outside it.
    std::lock_guard lock(budget.mutex);
    if (budget.used + capacity > ringMemoryLimit()) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "ring of %u bytes refused: %llu bytes of rings exist\n", capacity,
               static_cast<unsigned long long>(budget.used));
      if (failure)
        *failure = MFDERR_OUT_OF_RESOURCES;
      return nullptr;
    }
    budget.used += capacity;
  }
  RingDeleter owner{plat::MappedMemory(capacity)};
  if (!owner.memory || SvBaseZCCreate(&ring, capacity, owner.memory.data()) != 0) {
    // No Ring holds the memory yet, so RingDeleter will not run and the reservation must be undone
    // by hand.
    std::lock_guard lock(budget.mutex);
    budget.used -= capacity;
    return nullptr;
  }
  return Ring(ring, std::move(owner));
}

uint64_t ringMemoryInUse() {
  RingBudget& budget = ringBudget();
  std::lock_guard lock(budget.mutex);
  return budget.used;
}

// Bytes 34 12 (hex) with length 2 give 0x1234; an empty value gives 0, and bytes after the fourth
// are ignored.
uint32_t attrValueU32(const AttrRecord& record) {
  uint32_t value = 0;
  for (uint16_t i = 0; i < record.length && i < 4; ++i)
    value |= static_cast<uint32_t>(record.value[i]) << (8 * i);
  return value;
}

Status JobObject::readParams(uint16_t count, uint8_t* list) {
  return forEachAttr(list, count,
                     [&](AttrRecord& r) -> Status { return fromCode(MfdGetParam(m_job, r.id, r.value, r.length)); });
}

Status JobObject::readParamsAnswerOk(uint16_t count, uint8_t* list) {
  if (!list)
    return fail(MFDERR_INVALID_PARAMETER);
  (void)readParams(count, list);  // the reads are answered as taken, whatever the job said
  return {};
}

Status JobObject::answerStatus(const char* object, uint16_t jobStatus, uint16_t jobError, uint16_t* outStatus,
                               uint16_t* outError) {
  if (!outStatus || !outError)
    return fail(MFDERR_INVALID_PARAMETER);
  // The job status passes unchanged: during busy retries a pending fax is answered as pending with
  // error 20.
  const uint16_t status = deviceStatus();
  *outStatus = jobStatus;
  *outError = status ? status : jobError;
  SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "%s..QueryStatus.. result=%d.Status=%d Error=%d.\n", object, int(status),
           int(*outStatus), int(*outError));
  return {};
}

// False covers a started page, a failed start and a stop alike, so callers must also look at
// deviceStatus() and stopping().
bool JobObject::startPageWhileBusy(const char* object, const char* shutdownLine, int& retries, int limit) {
  for (;;) {
    if (stopping()) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "%s", shutdownLine);
      setDeviceStatus(0);
      return false;
    }
    const uint16_t rc = MfdStartPage(m_job);
    setDeviceStatus(rc);
    if (rc != MFDERR_BUSY) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "%s..MfdStartPage..result=%d\n", object, int(rc));
      return false;
    }
    // Tested before counting: from 0 with a limit of 10, the device is asked eleven times with ten
    // pauses between.
    if (retries == limit) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "%s..MfdStartPage..Device Busy TimeOut Error returned.\n", object);
      return true;
    }
    ++retries;
    plat::Clock::instance().sleep(1000);
  }
}

Status JobObject::AbortData() {
  // The flag comes first, so a thread woken by the abort already finds stopping() true.
  m_abortFlag = true;
  MfdAbortJob(m_job);
  return {};
}

// The caller sets a stop flag beforehand. The time limit only decides when to abort; the join
// itself has none.
void JobObject::endThread(std::thread& thread, ManualEvent& done, uint32_t ms, SvBaseZCBuffer* ring) {
  if (!thread.joinable())
    return;
  if (!done.wait(ms)) {
    if (ring)
      SvBaseZCAbort(ring);
    else
      MfdAbortJob(m_job);
  }
  thread.join();
}

}  // namespace svs
