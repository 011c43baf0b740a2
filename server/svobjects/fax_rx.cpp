// SvsFaxRx (type 5): a received fax uploaded one page at a time, moved by a job thread from the
// device API's fax receive job into a ring that the client's reads drain.
#include <cstring>

#include "job_object.h"
#include "objects.h"
#include "plat/bytes.h"
#include "svbase_trace.h"

namespace svs {
namespace {

constexpr uint16_t kTrace = SVBASE_TRACE_SVOBJECTS;
constexpr uint32_t kRingSize = 1024000;
constexpr uint32_t kWaitMs = 5000;
constexpr uint32_t kAbortStepMs = 50;

class SvsFaxRx final : public JobObject {
 public:
  Status OpenObject(uint16_t type, const char* name, uint16_t* deviceType) override {
    return OpenTraced("SvsFaxRx", name, type, deviceType);
  }

  Status CloseObject(uint16_t closeFlag) override {
    SV_TRACE(kTrace, 1, "SvsFaxRx..CloseObject..ENTRY.\n");
    m_start.set();
    m_closeFlag = true;
    std::lock_guard lock(m_requestMutex);
    endPageThread(kWaitMs);
    m_ring.reset();
    setDeviceStatus(MfdCloseDev(m_job, closeFlag));
    return {};
  }

  Status WriteAttribute(uint16_t count, uint8_t* list) override {
    if (!list)
      return missingList("SvsFaxRx", "WriteAttribute");
    std::lock_guard lock(m_requestMutex);
    Status result;
    // The write answers the page start's result; the other records' results stop the walk only.
    (void)forEachAttr(list, count, [&](AttrRecord& r) -> Status {
      if (r.id == SVAID_JOB_START) {
        result = startPage();
        return result;
      }
      if (r.id == SVAID_JOB_END) {
        SV_TRACE(kTrace, 1, "SvsFaxRx..SVAID_JOB_END.\n");
        endPageThread(kWaitMs);
        setDeviceStatus(MfdEndPage(m_job));
        m_ring.reset();
        m_ringState = 0;
        m_pageNo = 0;
        return {};
      }
      return fromCode(MfdSetParam(m_job, r.id, r.value, r.length));
    });
    return result;
  }

  Status ReadAttribute(uint16_t count, uint8_t* list) override { return readParamsAnswerOk(count, list); }

  Status QueryStatus(uint16_t* jobStatus, uint16_t* jobError) override {
    return answerStatus("SvsFaxRx", m_jobStatus, m_jobError, jobStatus, jobError);
  }

  // A page ends only when the job thread has finished it and the ring is drained: the reply
  // that takes its last bytes, or any later one, carries 3 (another page follows) or 4 (the
  // last page, or a failure). A short reply while the page still comes in says nothing.
  Status ReadData(uint16_t maximum, uint8_t* buffer, uint16_t* length, uint16_t* flags) override {
    if (!buffer || !length || !flags) {
      SV_TRACE(kTrace, 1, "SvsFaxRx..Param..ERROR.\n");
      return fail(MFDERR_INVALID_PARAMETER);
    }
    std::lock_guard lock(m_requestMutex);
    *length = 0;
    if (const uint16_t status = deviceStatus()) {
      *flags = 4;
      return fail(status);
    }
    *flags = 0;
    const uint16_t state = m_ringState;
    if (state <= 4)
      SV_TRACE(kTrace, 1, "SvsFaxRx..Status(%d). PageNo.%d\n", int(state), int(m_pageNo));
    else
      SV_TRACE(kTrace, 1, "SvsFaxRx..Next Page Data.\n");
    if (!m_ring) {
      SV_TRACE(kTrace, 1, "SvsFaxRx..ReadData..Data No CreateZC.\n");
      return {};
    }
    const bool finished = m_finished;  // once set, every byte of the page is in the ring
    uint8_t* data = nullptr;
    uint32_t available = 0;
    if (SvBaseZCCount(m_ring.get()) > 0) {
      if (SvBaseZCGetExtent(m_ring.get(), &data, &available, maximum, 0, nullptr) != 0) {
        SV_TRACE(kTrace, 1, "SvsFaxRx..SvBaseZCGetExtent..ERROR.\n");
        return fail(MFDERR_DATA_FAULT);
      }
    }
    if (available == 0) {
      SV_TRACE(kTrace, 1, "SvsFaxRx..ReadData..Data ZERO.\n");
    } else {
      SV_TRACE(kTrace, 1, "SvsFaxRx..ReadData..ExtLen=%d..DataLen.\n", int(available));
      const uint32_t n = std::min<uint32_t>(available, maximum);
      std::memcpy(buffer, data, n);
      SvBaseZCGetCommit(m_ring.get(), n);
      *length = static_cast<uint16_t>(n);
      *flags = 2;
    }
    if (finished && SvBaseZCCount(m_ring.get()) == 0) {
      SV_TRACE(kTrace, 1, "SvsFaxRx..ReadData..MJOB_END_DATA.\n");
      *flags = m_ringState;
    }
    SV_TRACE(kTrace, 1, "SvsFaxRx..ReadData..ActLen=%d, RetFlags=%d, m_MfdErr=%d.\n", int(*length), int(*flags),
             int(deviceStatus()));
    return fromCode(deviceStatus());
  }

 private:
  Status startPage() {
    // A page still running from an earlier start is given up: its thread ends and its ring goes.
    endPageThread(0);
    m_ring.reset();
    ++m_pageNo;
    SV_TRACE(kTrace, 1, "SvsFaxRx..m_PageNo=%d.\n", int(m_pageNo));
    uint16_t failure = 0;
    m_ring = makeRing(kRingSize, &failure);
    if (!m_ring) {
      SV_TRACE(kTrace, 1, "SvsFaxRx..SvBaseZCCreate..ERROR.\n");
      return fromCode(failure);
    }
    m_ringState = 1;
    m_pageAtStart = m_pageNo;
    m_jobStatus = 0;
    m_jobError = 0;
    m_finished = false;
    m_pageDone.reset();
    try {
      m_thread = std::thread([this] { FaxRxJobProc(); });
    } catch (const std::system_error&) {
      SV_TRACE(kTrace, 1, "SvsFaxRx..ThreadCreate failed!.\n");
      return fail(MFDERR_INTERNAL_FAULT);
    }
    m_start.set();
    return {};
  }

  // Ends the page's job thread: waits up to ms for it, then aborts both what it may wait on,
  // the ring (a transfer waiting for room) and the device job (a start waiting for the device
  // to fix a page), and joins it. No request waits longer than ms on the device. A thread that
  // has not reached the device's start yet would lose an abort to the start, which clears
  // it, so the abort is repeated until the thread has ended.
  void endPageThread(uint32_t ms) {
    if (!m_thread.joinable())
      return;
    if (!m_pageDone.wait(ms)) {
      if (m_ring)
        SvBaseZCAbort(m_ring.get());
      do {
        MfdAbortJob(m_job);
      } while (!m_pageDone.wait(kAbortStepMs));
    }
    m_thread.join();
  }

  void FaxRxJobProc() {
    m_start.wait(kWaitMs);
    SV_TRACE(kTrace, 1, "SvsFaxRx..FaxRxJobProc..ENTRY.\n");
    m_finished = false;
    uint16_t rc = MfdStartPage(m_job);
    setDeviceStatus(rc);
    if (rc) {
      SV_TRACE(kTrace, 1, "SvsFaxRx..MfdStartPage ERROR.\n");
      m_jobStatus = MJOBSTAT_FAILURE;
      m_jobError = rc;
      m_ringState = 4;
    } else {
      m_jobStatus = MJOBSTAT_PENDING;
      m_jobError = 0;
      SV_TRACE(kTrace, 1, "SvsFaxRx..SVAID_JOB_START.\n");
      SV_TRACE(kTrace, 1, "SvsFaxRx..MfdTransferData ().\n");
      rc = MfdTransferData(m_job, m_ring.get());
      setDeviceStatus(rc);
      uint8_t endOfData[4] = {};
      if (rc) {
        SV_TRACE(kTrace, 1, "SvsFaxRx..MfdTransferData error Break!!!.\n");
        m_ringState = 4;
        m_jobStatus = MJOBSTAT_FAILURE;
      } else if (MfdGetParam(m_job, SVAID_JOB_END, endOfData, 4) == MFD_OK && plat::loadLe32(endOfData) != 0) {
        SV_TRACE(kTrace, 1, "SvsFaxRx..FaxRx End of Data. Break!.\n");
        m_ringState = 4;
        m_jobStatus = MJOBSTAT_COMPLETE;
      } else {
        SV_TRACE(kTrace, 1, "SvsFaxRx..FaxRx End of Page. Break!.\n");
        m_ringState = 3;
        m_jobStatus = MJOBSTAT_PENDING;
      }
      m_jobError = rc;
    }
    m_finished = true;
    m_pageDone.set();
    SV_TRACE(kTrace, 1, "SvsFaxRx..FaxRxJobProc..DOWN.\n");
  }

  std::mutex m_requestMutex;
  Ring m_ring;
  std::thread m_thread;
  ManualEvent m_pageDone;
  ManualEvent m_start;
  std::atomic<uint16_t> m_ringState{0};
  std::atomic<uint16_t> m_jobStatus{0};
  std::atomic<uint16_t> m_jobError{0};
  std::atomic<bool> m_finished{false};
  uint16_t m_pageNo = 0;
  uint16_t m_pageAtStart = 0;
};

}  // namespace

std::unique_ptr<SvsObject> makeFaxRxObject() { return std::make_unique<SvsFaxRx>(); }

}  // namespace svs
