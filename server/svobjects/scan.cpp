// SvsScan (type 3): one scanned page at a time, moved by a job thread from the device API's scan
// job into a ring that the client's reads drain.
#include <cstring>

#include "job_object.h"
#include "objects.h"
#include "plat/bytes.h"
#include "svbase_trace.h"

namespace svs {
namespace {

// Scans a page for each job start: a record in WriteAttribute launches a thread that lets the
// device API fill a ring, and ReadData drains that ring into the client's buffer. m_requestMutex
// serializes attribute writes, data reads and the close; the thread does not take it and reports
// through atomics, the device status and two events. m_start releases the call that started the
// page, and m_done says that the thread will add nothing more. A client starts a page, reads until
// the flags are 3 or 4, and ends the page or starts the next.
constexpr uint16_t kTrace = SVBASE_TRACE_SVOBJECTS;
constexpr uint32_t kRingSize = 2560000;
constexpr uint32_t kWaitMs = 10000;
// The feeder state that makes ReadData finish a page with flags 3 instead of 4.
constexpr uint32_t kFeederReady = 2;

class SvsScan final : public JobObject {
 public:
  Status OpenObject(uint16_t type, const char* name, uint16_t* deviceType) override {
    return OpenTraced("SvsScan", name, type, deviceType);
  }

  Status CloseObject(uint16_t closeFlag) override {
    // Set before the mutex is taken: startPage holds the mutex while it waits on m_start for up to
    // 10,000 ms, and this lets it return sooner.
    m_start.set();
    m_closeFlag = true;
    std::lock_guard lock(m_requestMutex);
    endPage(kWaitMs);
    // Closed only after endPage, because the page's thread works on this job.
    return fromCode(MfdCloseDev(m_job, closeFlag));
  }

  Status WriteAttribute(uint16_t count, uint8_t* list) override {
    if (!list)
      return missingList("SvsScan", "WriteAttribute");
    std::lock_guard lock(m_requestMutex);
    // The walk stops at the first failing record, and the records before it stay applied.
    return forEachAttr(list, count, [&](AttrRecord& r) -> Status {
      if (r.id == SVAID_JOB_START)
        return startPage();
      if (r.id == SVAID_JOB_END) {
        SV_TRACE(kTrace, 1, "SvsScan..SVAID_JOB_END.\n");
        endPage(kWaitMs);
        return {};
      }
      // The result, success included, goes to the device status, which ReadData checks before it
      // hands out data.
      const uint16_t rc = MfdSetParam(m_job, r.id, r.value, r.length);
      setDeviceStatus(rc);
      return fromCode(rc);
    });
  }

  Status ReadAttribute(uint16_t count, uint8_t* list) override {
    Status rc = readParams(count, list);
    if (!rc)
      setDeviceStatus(static_cast<uint16_t>(rc.error()));
    return rc;
  }

  Status QueryStatus(uint16_t* jobStatus, uint16_t* jobError) override {
    return answerStatus("SvsScan", m_jobStatus, m_jobError, jobStatus, jobError);
  }

  Status ReadData(uint16_t maximum, uint8_t* buffer, uint16_t* length, uint16_t* flags) override {
    if (!buffer || !length || !flags) {
      SV_TRACE(kTrace, 1, "SvsScan..ReadData Param..ERROR.\n");
      return svs::fail(MFDERR_INVALID_PARAMETER);
    }
    std::lock_guard lock(m_requestMutex);
    // A failure takes precedence over bytes still in the ring: they are withheld, and flags 4 ends
    // the data.
    if (const uint16_t status = deviceStatus()) {
      SV_TRACE(kTrace, 1, "SvsScan..ReadData m_MfdErr=%d..ERROR.\n", int(status));
      *length = 0;
      *flags = 4;
      return svs::fail(status);
    }
    *length = 0;
    *flags = 0;
    // With no page started this is a success with length 0 and flags 0.
    if (!m_ring) {
      SV_TRACE(kTrace, 1, "SvsScan..ReadData..Data No CreateZC.\n");
      return {};
    }
    // Whether the thread has ended is read first: once it has, every byte of the page is in the ring.
    const bool ended = m_done.isSet();
    if (SvBaseZCCount(m_ring.get()) > 0) {
      uint8_t* data = nullptr;
      uint32_t available = 0;
      if (SvBaseZCGetExtent(m_ring.get(), &data, &available, maximum, 0, nullptr) != 0) {
        SV_TRACE(kTrace, 1, "SvsScan..SvBaseZCGetExtent..ERROR.\n");
        return svs::fail(MFDERR_DATA_FAULT);
      }
      if (available > 0) {
        // The extent may exceed the client's buffer, so the copy is limited to maximum; what is
        // left stays for the next read.
        const uint32_t n = std::min<uint32_t>(available, maximum);
        std::memcpy(buffer, data, n);
        // Committed only after the copy, since the commit gives the bytes up to the ring's writer.
        SvBaseZCGetCommit(m_ring.get(), n);
        *length = static_cast<uint16_t>(n);
        *flags = 2;
        m_ringState = 2;
      }
    } else {
      SV_TRACE(kTrace, 1, "SvsScan..SvBaseZCCount == 0. Data ZERO.\n");
    }
    // The last bytes and the end can share a reply: if 904 bytes remain, the thread has ended and
    // maximum is 2048, length is 904 and flags go from 2 to 3 or 4. If the thread ends after the
    // event was sampled, the next read reports the end.
    if (ended && SvBaseZCCount(m_ring.get()) == 0) {
      SV_TRACE(kTrace, 1, "SvsScan..ReadData..MJOB_END_PAGE.\n");
      *flags = 3;
      m_ringState = 3;
      if (m_feederState != kFeederReady) {
        SV_TRACE(kTrace, 1, "SvsScan..ReadData..MJOB_END_DATA.\n");
        *flags = 4;
        m_ringState = 4;
      }
    }
    return {};
  }

  bool jobOpen() const override { return m_jobStarted; }

 private:
  Status startPage() {
    SV_TRACE(kTrace, 1, "SvsScan..SVAID_JOB_START.\n");
    // A page still running from an earlier start is given up: its thread ends and its ring goes.
    if (m_thread.joinable())
      endPage(0);
    m_jobStarted = true;
    m_pageNo = 1;
    SV_TRACE(kTrace, 1, "SvsScan..m_PageNo=%d.\n", int(m_pageNo));
    uint16_t failure = 0;
    m_ring = makeRing(kRingSize, &failure);
    if (!m_ring) {
      SV_TRACE(kTrace, 1, "SvsScan..SvBaseZCCreate..ERROR.\n");
      return fromCode(failure);
    }
    m_jobStatus = 0;
    m_jobError = 0;
    m_ringState = 1;
    // Both events stay set from the previous page. Without the resets ReadData could take the new
    // page for ended, and the wait below would return at once.
    m_done.reset();
    m_start.reset();
    try {
      m_thread = std::thread([this] { ScanJobProc(); });
    } catch (const std::system_error&) {
      SV_TRACE(kTrace, 1, "SvsScan..ThreadCreate failed!.\n");
      return svs::fail(MFDERR_INTERNAL_FAULT);
    }
    // The wait's outcome is not reported; a failure inside the thread reaches the client through
    // the device status and QueryStatus.
    m_start.wait(kWaitMs);
    return {};
  }

  // Ends the page: its thread (waiting up to ms), its ring and the job-started mark.
  void endPage(uint32_t ms) {
    if (m_thread.joinable()) {
      SV_TRACE(kTrace, 1, "SvsScan..WaitForSingleObject...\n");
      // The thread is ended before the ring is released, because the transfer writes into that
      // ring.
      endThread(m_thread, m_done, ms, m_ring.get());
      SV_TRACE(kTrace, 1, "SvsScan..WaitForSingleObject...Break.\n");
    }
    m_ring.reset();
    m_ringState = 0;
    m_pageNo = 0;
    m_jobStarted = false;
  }

  // Hides svs::fail inside the class, which is why the methods here spell out svs::fail when they
  // need a Status.
  void fail(const char* line, uint16_t rc) {
    SV_TRACE(kTrace, 1, "%s", line);
    m_jobStatus = MJOBSTAT_FAILURE;
    m_jobError = rc;
    setDeviceStatus(rc);
  }

  Status readJobStatus() {
    uint8_t record[8] = {};
    const uint16_t rc = MfdQueryStatus(m_job, kMfdJobStatusKind, record, 8, nullptr);
    if (rc) {
      fail("SvsScan..MfdQueryStatus ERROR.\n", rc);
      return svs::fail(rc);
    }
    // Two little-endian words are used: bytes 02 00 05 00 give status 2 and error 5.
    m_jobStatus = plat::loadLe16(record);
    m_jobError = plat::loadLe16(record + 2);
    return {};
  }

  void ScanJobProc() {
    SV_TRACE(kTrace, 1, "SvsScan..ScanJobProc..ENTRY.\n");
    // Clears an error left by an earlier page, which would otherwise make ReadData refuse this
    // one.
    setDeviceStatus(0);
    m_jobStatus = 0;
    m_jobError = 0;
    m_running = true;
    bool pageStarted = false;
    if (readJobStatus()) {
      // Set before the page starts, so that the client's start request does not wait for the whole
      // scan.
      m_start.set();
      if (const uint16_t rc = MfdStartPage(m_job)) {
        fail("SvsScan..MfdStartPage ERROR.\n", rc);
      } else {
        pageStarted = true;
        m_jobStatus = MJOBSTAT_PENDING;
        m_jobError = 0;
        // Any failed transfer fails the page: the client must not take a cut page for a whole one.
        if (const uint16_t rc = MfdTransferData(m_job, m_ring.get())) {
          fail("SvsScan..MfdTransferData Abort Break!!!.\n", rc);
        } else if (readJobStatus()) {
          // Zeroed first: if the query fills in nothing, the state becomes 0 and the page ends
          // with flags 4.
          uint8_t value[4] = {};
          MfdGetParam(m_job, 308, value, 4);
          m_feederState = plat::loadLe32(value);
          if (m_feederState != kFeederReady)
            SV_TRACE(kTrace, 1, "SvsScan..Not! ADF_DOCUMENT_READY Break!!!.\n");
        }
      }
    }
    // Covers the path where the first status query failed, so the starter does not sit out its
    // full wait.
    m_start.set();
    if (pageStarted)
      MfdEndPage(m_job);
    m_running = false;
    // Set after the feeder state is stored and the page is ended, because ReadData relies on that
    // state once it sees this event.
    m_done.set();
    SV_TRACE(kTrace, 1, "SvsScan..ScanJobProc..DOWN.\n");
  }

  std::mutex m_requestMutex;
  Ring m_ring;
  std::thread m_thread;
  ManualEvent m_done;
  ManualEvent m_start;
  // Atomic because the thread writes these while QueryStatus and jobOpen read without taking
  // m_requestMutex here.
  std::atomic<uint16_t> m_jobStatus{0};
  std::atomic<uint16_t> m_jobError{0};
  std::atomic<uint32_t> m_feederState{kFeederReady};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_jobStarted{false};
  uint16_t m_ringState = 0;
  uint16_t m_pageNo = 0;
};

}  // namespace

std::unique_ptr<SvsObject> makeScanObject() { return std::make_unique<SvsScan>(); }

}  // namespace svs
