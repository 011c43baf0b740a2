// SvsPrint (types 1 and 2): print data from the client's writes into a ring, and a job thread
// that hands it to the device API's print job in chunks.
#include <cstring>

#include "job_object.h"
#include "objects.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "svbase_trace.h"

namespace svs {
namespace {

constexpr uint16_t kTrace = SVBASE_TRACE_SVOBJECTS;
constexpr uint32_t kChunk = 63486;
// The size has to stay a multiple of kChunk. chunkLoop waits until one extent holds a whole
// kChunk, and an extent cut short by the ring's end would keep it waiting for bytes that cannot
// follow there.
constexpr uint32_t kRingSize = 100 * kChunk;  // 6,348,600: full chunks never wrap
constexpr int kBusyRetries = 90;

// The client's calls and one job thread meet in m_ring. WriteData fills it and starts the thread
// at the first write, SVAID_JOB_END tells the thread that no more data follows, and CloseObject
// ends the thread before the ring goes. QueryStatus combines what the thread recorded with what
// the device answers.
class SvsPrint final : public JobObject {
 public:
  Status OpenObject(uint16_t type, const char* name, uint16_t* deviceType) override {
    SV_TRY(OpenTraced("SvsPrint", name, type, deviceType));
    uint16_t failure = 0;
    m_ring = makeRing(kRingSize, &failure);
    if (!m_ring) {
      SV_TRACE(kTrace, 1, "SvsPrint..SvBaseZCCreate..ERROR.\n");
      MfdCloseDev(m_job, 0);  // a failed open leaves no device job behind
      m_job = nullptr;
      return fromCode(failure);
    }
    return {};
  }

  // m_closeFlag is raised before the lock is taken, so the thread can learn of the close early.
  // The lock then keeps WriteData from using the ring or starting a thread during the teardown.
  // Waiting for the thread with the lock held cannot deadlock, because PrintJobProc never takes
  // m_writeMutex. A write that comes after the close finds no ring and is refused.
  Status CloseObject(uint16_t closeFlag) override {
    m_closeFlag = true;
    std::lock_guard lock(m_writeMutex);
    endThread(m_thread, m_done, 5000, m_ring.get());
    m_ring.reset();
    return fromCode(MfdCloseDev(m_job, closeFlag));
  }

  Status WriteAttribute(uint16_t count, uint8_t* list) override {
    if (!list)
      return svs::fail(MFDERR_INVALID_PARAMETER);
    // The records' results stop the walk only; the write is answered as taken.
    (void)forEachAttr(list, count, [&](AttrRecord& r) -> Status {
      if (r.id == SVAID_JOB_START)
        return {};
      // The end mark only raises a flag. The thread still sends what is left in the ring and
      // finishes once the ring is empty.
      if (r.id == SVAID_JOB_END) {
        SV_TRACE(kTrace, 1, "SvsPrint..WriteAttribute..SVAID_JOB_END.\n");
        m_endFlag = true;
        return {};
      }
      return fromCode(MfdSetParam(m_job, r.id, r.value, r.length));
    });
    return {};
  }

  // A failed read answers the client only: it is not a device failure of the running job.
  Status ReadAttribute(uint16_t count, uint8_t* list) override { return readParams(count, list); }

  // The first cause found wins: a recorded transfer error, then jam, ink, cover and paper, and
  // only after the job thread's loop has ended the device's own job record. With a jam and an open
  // cover together, the client is told of the jam.
  Status QueryStatus(uint16_t* jobStatus, uint16_t* jobError) override {
    if (!jobStatus || !jobError) {
      SV_TRACE(kTrace, 1, "SvsPrint..Param..ERROR.\n");
      return svs::fail(MFDERR_INVALID_PARAMETER);
    }
    std::lock_guard lock(m_queryMutex);
    m_jobError = 0;
    if (const uint16_t transferError = m_transferError) {
      m_jobStatus = MJOBSTAT_FAILURE;
      m_jobError = transferError;
    } else {
      const uint32_t jam = param(604), ink = param(SVARMID_INK_CARTRIDGE), cover = param(SVARMID_COVER_STATUS),
                     paper = param(SVARMID_PAPER_STATUS);
      // This local helper stores without locking because m_queryMutex is already held here. The
      // member function of the same name takes that mutex itself and would deadlock.
      auto fail = [&](const char* line, uint16_t error) {
        SV_TRACE(kTrace, 1, "%s", line);
        m_jobStatus = MJOBSTAT_FAILURE;
        m_jobError = error;
      };
      if (jam == 2) {
        fail("SvsPrint..PrintJob PaperJameed.\n", MFDERR_PAPER_JAM);
      } else if (ink == 1) {
        fail("SvsPrint..PrintJob Ink Cartridge Empty.\n", MFDERR_OUT_OF_TONER);
      } else if (cover == 2) {
        fail("SvsPrint..PrintJob Cover Open.\n", MFDERR_DOOR_OPEN_OR_NO_CART);
      } else if (paper == 2) {
        fail("SvsPrint..PrintJob Sheet Feeder Empty.\n", MFDERR_NO_PAPER);
      } else if (m_started && m_ended) {
        uint8_t record[8] = {};
        const uint16_t rc = MfdQueryStatus(m_job, kMfdJobStatusKind, record, 8, nullptr);
        setDeviceStatus(rc);
        if (rc) {
          SV_TRACE(kTrace, 1, "SvsPrint..MfdQueryStatus ERROR.\n");
        } else {
          m_jobStatus = plat::loadLe16(record);
          m_jobError = plat::loadLe16(record + 2);
          m_statusRest = plat::loadLe32(record + 4);
        }
      }
    }
    *jobStatus = m_jobStatus;
    *jobError = m_jobError;
    SV_TRACE(kTrace, 1, "SvsPrint..QueryStatus..Status=%d Error=%d.\n", int(*jobStatus), int(*jobError));
    return {};
  }

  // Takes as much as the ring offers in one piece and reports that count in *result, so the caller
  // has to send the rest again. With 1,000 bytes free, a write of 4,000 copies 1,000 and answers
  // 1,000. The returned status is the device's, so it can be an error even though bytes were
  // taken.
  Status WriteData(uint16_t length, const uint8_t* data, uint16_t* result, uint32_t flag) override {
    if (!result || (!data && length))
      return svs::fail(MFDERR_INVALID_PARAMETER);
    *result = 0;
    if (const uint16_t transferError = m_transferError) {
      SV_TRACE(kTrace, 1, "SvsPrint..m_MfdTransferErr(ERROR).\n");
      return svs::fail(transferError);
    }
    std::lock_guard lock(m_writeMutex);
    uint8_t* space = nullptr;
    uint32_t free = 0;
    if (!m_ring || SvBaseZCPutExtent(m_ring.get(), &space, &free, length, 0) != 0) {
      // A ring that has its end of data takes no more: the write fails, the job goes on.
      SV_TRACE(kTrace, 1, "SvsPrint..SvBaseZCPutExtent..ERROR.\n");
      return svs::fail(MFDERR_OUT_OF_MEMORY);
    }
    if (free == 0 || length == 0) {
      SV_TRACE(kTrace, 1, "SvsPrint..Buffer..ZERO.\n");
    } else {
      const uint32_t taken = std::min<uint32_t>(free, length);
      std::memcpy(space, data, taken);
      uint16_t end = 0;
      // The end of data is passed on only when the whole write fitted. After a partial write the
      // remainder is still to come, and a ring that has its end of data would refuse it.
      if (taken == length) {
        end = static_cast<uint16_t>(flag & 1);
        SV_TRACE(kTrace, 1, end ? "SvsPrint....SvBaseZCPutCommit.EndOfData\n" : "SvsPrint....SvBaseZCPutCommit.\n");
      } else {
        SV_TRACE(kTrace, 1, "SvsPrint....SvBaseZCPutCommit.\n");
      }
      SvBaseZCPutCommit(m_ring.get(), taken, end);
      *result = static_cast<uint16_t>(taken);
    }
    // A thread that has finished but was not joined still counts as joinable, so later writes do
    // not start a second one.
    if (!m_thread.joinable()) {
      try {
        m_thread = std::thread([this] { PrintJobProc(); });
      } catch (const std::system_error&) {
        SV_TRACE(kTrace, 1, "SvsPrint..ThreadCreate failed!.\n");
        return svs::fail(MFDERR_INTERNAL_FAULT);
      }
    }
    SV_TRACE(kTrace, 1, "SvsPrint..  %ld bytes written.\n", long(*result));
    return fromCode(deviceStatus());
  }

 private:
  // The buffer starts as zeros, so a read that delivers nothing yields 0, which matches none of
  // the fault values QueryStatus tests for.
  uint32_t param(uint16_t id) {
    uint8_t value[4] = {};
    setDeviceStatus(MfdGetParam(m_job, id, value, 4));
    return plat::loadLe32(value);
  }

  void shutdownLine() {
    SV_TRACE(kTrace, 1, "SvsPrint..PrintJobProc..Shutdown.\n");
    setDeviceStatus(0);
  }

  void PrintJobProc() {
    SV_TRACE(kTrace, 1, "SvsPrint..PrintJobProc..ENTRY.\n");
    m_transferError = 0;
    int retries = 0;
    // If the page cannot be started, the error set here makes chunkLoop return at its first test,
    // and the steps that end the job still run.
    if (startPageWhileBusy("SvsPrint", "SvsPrint..PrintJobProc..Shutdown.\n", retries, kBusyRetries))
      m_transferError = MFDERR_BUSY;
    {
      std::lock_guard lock(m_queryMutex);
      m_jobStatus = MJOBSTAT_PENDING;
      m_jobError = 0;
    }
    m_started = true;
    chunkLoop();
    m_ended = true;
    MfdEndPage(m_job);
    // Set last, after MfdEndPage, so that whoever waits for m_done knows the thread makes no
    // further device calls.
    m_done.set();
    SV_TRACE(kTrace, 1, "SvsPrint..PrintJobProc..DOWN.\n");
  }

  void fail(uint16_t error) {
    std::lock_guard lock(m_queryMutex);
    m_jobStatus = MJOBSTAT_FAILURE;
    m_jobError = error;
  }

  void chunkLoop() {
    for (;;) {
      // Errors are tested before the stop request, because shutdownLine clears the device status
      // and would wipe out the error of a failed job.
      if (deviceStatus() || m_transferError) {
        SV_TRACE(kTrace, 1, "SvsPrint..PrintJobProc..MfdError.\n");
        return;
      }
      if (stopping()) {
        shutdownLine();
        return;
      }
      uint8_t* data = nullptr;
      uint32_t available = 0;
      const bool ending = m_endFlag;  // read before the look, so no data can be missed
      if (SvBaseZCGetExtent(m_ring.get(), &data, &available, kChunk, 100, nullptr) != 0)
        available = 0;
      SV_TRACE(kTrace, 1, "SvsPrint..SvBaseZCGetExtent(GetExtLen=%d). EndFlag=%d.\n", int(available), int(ending));
      // Only full chunks are sent until the end mark is seen. With 23,028 bytes left, the loop
      // keeps looking while ending is false and sends them as a short last chunk once it is true.
      if (available < kChunk && !(ending && available > 0)) {
        if (ending) {
          SV_TRACE(kTrace, 1, "SvsPrint..m_EndFlag TRUE Break!...\n");
          return;
        }
        continue;
      }
      Ring chunk = makeRing(available);
      if (!chunk) {
        SV_TRACE(kTrace, 1, "SvsPrint..SvBaseZCCreate..ERROR.\n");
        setDeviceStatus(MFDERR_OUT_OF_MEMORY);
        fail(MFDERR_OUT_OF_MEMORY);
        return;
      }
      // The bytes are copied out before the commit, which gives their space back to WriteData.
      // Committing before the transfer lets the client refill the ring while the device is busy. A
      // chunk whose transfer fails is not sent again, as the loop ends there.
      SvBaseZCPut(chunk.get(), data, available, 1);
      SvBaseZCGetCommit(m_ring.get(), available);
      const uint16_t rc = MfdTransferData(m_job, chunk.get());
      m_transferError = rc;
      if (rc) {
        SV_TRACE(kTrace, 1, "SvsPrint..MfdTransferData ERROR.\n");
        fail(rc);
        return;
      }
    }
  }

  Ring m_ring;
  std::thread m_thread;
  ManualEvent m_done;
  std::mutex m_writeMutex;
  // Guards m_jobStatus and m_jobError, which both the job thread and QueryStatus write.
  std::mutex m_queryMutex;
  std::atomic<bool> m_endFlag{false};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_ended{false};
  // Once a transfer has failed this stays set: WriteData refuses further data with it and
  // QueryStatus reports it as the job's failure.
  std::atomic<uint16_t> m_transferError{0};
  uint16_t m_jobStatus = 0;
  uint16_t m_jobError = 0;
  uint32_t m_statusRest = 0;
};

}  // namespace

std::unique_ptr<SvsObject> makePrintObject() { return std::make_unique<SvsPrint>(); }

}  // namespace svs
