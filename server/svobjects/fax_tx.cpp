// SvsFaxTx (type 4): a fax collected page by page, each page's data in a ring of its own with
// its dial and format values, and a job thread that sends the completed pages in order through
// the device API's fax send job and then follows the job to its end.
#include <array>
#include <cstring>
#include <vector>

#include "job_object.h"
#include "objects.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "svbase_trace.h"

namespace svs {
namespace {

constexpr uint16_t kTrace = SVBASE_TRACE_SVOBJECTS;
constexpr uint32_t kRingSize = 1024000;
constexpr size_t kMaxPages = 256;
constexpr int kBusyRetries = 10;

enum PageState : uint16_t { kNoData = 0, kCreated = 1, kSendPage = 2, kEndPage = 3, kEndData = 4 };

struct Page {
  uint16_t state = kNoData;
  bool taken = false;
  Ring ring;
  uint32_t dataFormat = 0;
  std::array<char, 120> faxNumber{};
  std::array<char, 48> connectionId{};
  std::array<char, 20> subAddress{};
  std::array<char, 20> password{};
  uint32_t resolution = 0;
  uint32_t height = 0;
  uint32_t usePrefix = 0;
  uint32_t fixedPages = 0;
};

// Copies a text value up to its terminator into a field; false when it does not fit with it.
template <size_t N>
bool copyText(std::array<char, N>& field, const AttrRecord& r) {
  const size_t n = strnlen(reinterpret_cast<const char*>(r.value), r.length);
  if (n + 1 > N)
    return false;
  field.fill(0);
  std::memcpy(field.data(), r.value, n);
  return true;
}

class SvsFaxTx final : public JobObject {
 public:
  SvsFaxTx() : m_pages(kMaxPages) {}

  Status OpenObject(uint16_t type, const char* name, uint16_t* deviceType) override {
    SV_TRY(OpenTraced("SvsFaxTx", name, type, deviceType));
    m_jobStatus = MJOBSTAT_PENDING;
    m_jobError = 0;
    return {};
  }

  Status CloseObject(uint16_t closeFlag) override {
    m_closeFlag = true;
    std::lock_guard request(m_requestMutex);
    // Closed with its fax under way (the client has gone, or closes without waiting for the
    // end): nobody follows the transmission any more, so the device hangs up now rather than
    // hold its line for pages that never come, or finish a fax that nobody records as sent.
    // Once more after the thread has ended, for a page it started while the close began.
    hangUpUnfinished();
    endThread(m_thread, m_done, 5000, nullptr);
    hangUpUnfinished();
    std::lock_guard lock(m_stateMutex);
    for (Page& page : m_pages) {  // every ring, also one of a page never completed
      page.ring.reset();
      page.state = kNoData;
    }
    return fromCode(MfdCloseDev(m_job, closeFlag));
  }

  Status WriteAttribute(uint16_t count, uint8_t* list) override {
    if (!list)
      return missingList("SvsFaxTx", "WriteAttribute");
    std::lock_guard request(m_requestMutex);
    // The records' results stop the walk only; the write is answered as taken.
    (void)forEachAttr(list, count, [&](AttrRecord& r) -> Status {
      std::unique_lock lock(m_stateMutex);
      const int pageNo = m_currentPage;
      switch (r.id) {
        case SVAID_JOB_START:
          SV_TRACE(kTrace, 1, "SvsFaxTx..SVAID_JOB_START.Page=%d..\n", pageNo);
          return {};
        case SVAID_JOB_END:
          SV_TRACE(kTrace, 1, "SvsFaxTx..SVAID_JOB_END.Page=%d..\n", pageNo);
          return {};
        case SVARMID_DATA_FMT:
        case SVARMID_FAX_PHONE_NO:
        case SVARMID_FAX_CONN_ID:
        case SVARMID_FAX_SUB_ADDRESS:
        case SVARMID_FAX_PASSWORD:
        case SVARMID_PAGE_RESOLUTION:
        case SVARMID_PAGE_HIGHT_PIXCEL:
        case SVARMID_FAX_USE_PREFIX:
        case SVAID_RCV_FIXEDPAGES:
          return storePageValue(r, pageNo);
        default:
          lock.unlock();
          return fromCode(MfdSetParam(m_job, r.id, r.value, r.length));
      }
    });
    return {};
  }

  Status ReadAttribute(uint16_t count, uint8_t* list) override { return readParamsAnswerOk(count, list); }

  Status QueryStatus(uint16_t* jobStatus, uint16_t* jobError) override {
    uint16_t status = 0, error = 0;
    {
      std::lock_guard lock(m_stateMutex);
      status = m_jobStatus;
      error = m_jobError;
    }
    return answerStatus("SvsFaxTx", status, error, jobStatus, jobError);
  }

  Status WriteData(uint16_t length, const uint8_t* data, uint16_t* result, uint32_t flag) override {
    SV_TRACE(kTrace, 1, "SvsFaxTx..WriteData..DataLen=%d.\n", int(length));
    if (!result || (!data && length))
      return fail(MFDERR_INVALID_PARAMETER);
    *result = 0;
    std::lock_guard request(m_requestMutex);
    std::unique_lock lock(m_stateMutex);
    const size_t pageNo = m_currentPage;
    if (pageNo >= kMaxPages) {
      SV_TRACE(kTrace, 1, "SvsFaxTx..Page=%d..Too many pages.\n", int(pageNo));
      return fail(MFDERR_OUT_OF_RESOURCES);
    }
    Page& page = m_pages[pageNo];
    if (page.state == kNoData) {
      uint16_t failure = 0;
      page.ring = makeRing(kRingSize, &failure);
      if (!page.ring) {
        SV_TRACE(kTrace, 1, "SvsFaxTx..SvBaseZCCreate..ERROR.\n");
        return fromCode(failure);
      }
      page.state = kCreated;
      page.taken = false;
      ++m_pagesCreated;
      SV_TRACE(kTrace, 1, "SvsFaxTx..SvBaseZCCreate...New Page=%d.\n", int(pageNo));
      if (pageNo == 0 && !m_thread.joinable()) {
        try {
          m_thread = std::thread([this] { FaxTxJobProc(); });
        } catch (const std::system_error&) {
          SV_TRACE(kTrace, 1, "SvsFaxTx..ThreadCreate failed!.\n");
          return fail(MFDERR_INTERNAL_FAULT);
        }
      }
    } else if (page.state == kCreated || page.state == kSendPage) {
      SV_TRACE(kTrace, 1, "SvsFaxTx..Page=%d.\n", int(pageNo));
    } else {
      SV_TRACE(kTrace, 1, "SvsFaxTx..Status Error=%d.\n", int(page.state));
    }
    uint16_t newState = kSendPage;
    if (flag == kEndPage) {
      SV_TRACE(kTrace, 1, "SvsFaxTx..End of Page=%d\n", int(pageNo));
      newState = kEndPage;
    } else if (flag == kEndData) {
      SV_TRACE(kTrace, 1, "SvsFaxTx..End of Data=%d\n", int(pageNo));
      newState = kEndData;
    } else {
      SV_TRACE(kTrace, 1, "SvsFaxTx..Send Data=%d\n", int(pageNo));
    }
    if (!page.ring || page.taken) {
      SV_TRACE(kTrace, 1, "SvsFaxTx..BUFFER..ERROR.\n");
      return fromCode(deviceStatus());
    }
    // Every stored block has an even length. A block that does not fit is refused whole and
    // changes nothing: in particular a refused end of page leaves the page open.
    const uint32_t stored = length + (length & 1u);
    uint8_t* space = nullptr;
    uint32_t free = 0;
    if (SvBaseZCPutExtent(page.ring.get(), &space, &free, stored, 0) != 0 || free < stored) {
      SV_TRACE(kTrace, 1, "SvsFaxTx..Buffer=%d..OverFlow!.\n", int(free));
    } else {
      if (length)
        std::memcpy(space, data, length);
      if (length & 1u)
        space[length] = 0;
      const bool ends = newState != kSendPage;
      SvBaseZCPutCommit(page.ring.get(), stored, ends ? 1 : 0);
      page.state = newState;
      if (ends)
        ++m_currentPage;
      *result = static_cast<uint16_t>(stored);
    }
    lock.unlock();
    SV_TRACE(kTrace, 1, "SvsFaxTx.. %ld bytes written.\n", long(*result));
    return fromCode(deviceStatus());
  }

 private:
  // Stores a page record's value (under the state lock); 0, or 5 for a value that does not fit
  // or a fax of more pages than there are records, which ends the walk.
  Status storePageValue(const AttrRecord& r, int pageNo) {
    if (pageNo >= static_cast<int>(kMaxPages))
      return fail(MFDERR_INVALID_PARAMETER);
    Page& page = m_pages[pageNo];
    bool fits = true;
    switch (r.id) {
      case SVARMID_DATA_FMT:
        page.dataFormat = r.length ? r.value[0] : 0;
        SV_TRACE(kTrace, 1, "SvsFaxTx..SVARMID_DATA_FMT(%d).Page=%d..\n", int(page.dataFormat), pageNo);
        break;
      case SVARMID_FAX_PHONE_NO:
        fits = copyText(page.faxNumber, r);
        SV_TRACE(kTrace, 1, "SvsFaxTx..SVARMID_FAX_PHONE_NO(%s).Page=%d..\n", page.faxNumber.data(), pageNo);
        break;
      case SVARMID_FAX_CONN_ID:
        fits = copyText(page.connectionId, r);
        SV_TRACE(kTrace, 1, "SvsFaxTx..SVARMID_FAX_CONN_ID(%s).Page=%d..\n", page.connectionId.data(), pageNo);
        break;
      case SVARMID_FAX_SUB_ADDRESS:
        fits = copyText(page.subAddress, r);
        SV_TRACE(kTrace, 1, "SvsFaxTx..SVARMID_FAX_SUB_ADDRESS(%s).Page=%d..\n", page.subAddress.data(), pageNo);
        break;
      case SVARMID_FAX_PASSWORD:
        fits = copyText(page.password, r);
        SV_TRACE(kTrace, 1, "SvsFaxTx..SVARMID_FAX_PASSWORD.Page=%d..\n", pageNo);
        break;
      case SVARMID_PAGE_RESOLUTION:
        page.resolution = attrValueU32(r);
        SV_TRACE(kTrace, 1, "SvsFaxTx..SVARMID_PAGE_RESOLUTION(%d).Page=%d..\n", int(page.resolution), pageNo);
        break;
      case SVARMID_PAGE_HIGHT_PIXCEL:
        page.height = attrValueU32(r);
        SV_TRACE(kTrace, 1, "SvsFaxTx..SVARMID_PAGE_HIGHT_PIXCEL(%d).Page=%d..\n", int(page.height), pageNo);
        break;
      case SVARMID_FAX_USE_PREFIX:
        page.usePrefix = attrValueU32(r);
        SV_TRACE(kTrace, 1, "SvsFaxTx..SVARMID_FAX_USE_PREFIX(%d).Page=%d..\n", int(page.usePrefix), pageNo);
        break;
      case SVAID_RCV_FIXEDPAGES:
        page.fixedPages = attrValueU32(r);
        SV_TRACE(kTrace, 1, "SvsFaxTx..SVAID_RCV_FIXEDPAGES(%d).Page=%d..\n", int(page.fixedPages), pageNo);
        break;
    }
    return fits ? Status{} : Status{fail(MFDERR_INVALID_PARAMETER)};
  }

  // Stops the device's transmission when one was started and has not completed; once.
  void hangUpUnfinished() {
    {
      std::lock_guard lock(m_stateMutex);
      if (!m_dialled || m_hungUp || m_jobStatus == MJOBSTAT_COMPLETE)
        return;
      m_hungUp = true;
    }
    SV_TRACE(kTrace, 1, "SvsFaxTx..CloseObject..transmission stopped.\n");
    MfdAbortJob(m_job);
  }

  void shutdownLine() {
    SV_TRACE(kTrace, 1, "SvsFaxTx..FaxTxJobProc..Shutdown.\n");
    setDeviceStatus(0);
  }

  void setU32(uint16_t id, uint32_t value) {
    uint8_t b[4];
    plat::storeLe32(b, 0, value);
    MfdSetParam(m_job, id, b, 4);
  }

  // Waits for page i to be complete and not yet taken; false when the job is closed or aborted.
  bool waitForPage(size_t i) {
    for (;;) {
      if (stopping()) {
        shutdownLine();
        return false;
      }
      {
        std::lock_guard lock(m_stateMutex);
        const Page& page = m_pages[i];
        if ((page.state == kEndPage || page.state == kEndData) && !page.taken)
          return true;
      }
      SV_TRACE(kTrace, 1, "SvsFaxTx..Waitting Bufferring Data.\n");
      plat::Clock::instance().sleep(250);
    }
  }

  // Starts the device's page; false when it failed or the job was stopped.
  bool startDevicePage() {
    if (startPageWhileBusy("SvsFaxTx", "SvsFaxTx..FaxTxJobProc..Shutdown.\n", m_busyRetries, kBusyRetries))
      setDeviceStatus(MFDERR_BUSY);
    if (deviceStatus()) {
      SV_TRACE(kTrace, 1, "SvsFaxTx..MfdStartPage ERROR.\n");
      return false;
    }
    std::lock_guard lock(m_stateMutex);
    m_dialled = true;
    return !stopping();
  }

  void sendPages() {
    for (size_t i = 0; i < kMaxPages; ++i) {
      SV_TRACE(kTrace, 1, "SvsFaxTx..m_TransPageNo=%d. i=%d.\n", int(m_pagesCreated), int(i));
      if (!waitForPage(i))
        return;
      SvBaseZCBuffer* ring = nullptr;
      uint16_t state = 0;
      {
        std::lock_guard lock(m_stateMutex);
        Page& page = m_pages[i];
        setU32(SVARMID_DATA_FMT, page.dataFormat);
        MfdSetParam(m_job, SVARMID_FAX_PHONE_NO, page.faxNumber.data(), strlen(page.faxNumber.data()) + 1);
        MfdSetParam(m_job, SVARMID_FAX_CONN_ID, page.connectionId.data(), strlen(page.connectionId.data()) + 1);
        MfdSetParam(m_job, SVARMID_FAX_SUB_ADDRESS, page.subAddress.data(), strlen(page.subAddress.data()) + 1);
        MfdSetParam(m_job, SVARMID_FAX_PASSWORD, page.password.data(), strlen(page.password.data()) + 1);
        setU32(SVARMID_PAGE_RESOLUTION, page.resolution);
        setU32(SVARMID_PAGE_HIGHT_PIXCEL, page.height);
        setU32(SVARMID_FAX_USE_PREFIX, page.usePrefix);
        setU32(SVAID_RCV_FIXEDPAGES, page.fixedPages);
      }
      if (!startDevicePage())
        return;
      {
        std::lock_guard lock(m_stateMutex);
        m_jobStatus = MJOBSTAT_PENDING;
        m_jobError = 0;
        m_pages[i].taken = true;
        ring = m_pages[i].ring.get();
        state = m_pages[i].state;
      }
      if (state == kEndData)
        setU32(SVARMID_LAST_PAGE, 1);
      SV_TRACE(kTrace, 1, "SvsFaxTx..MfdTransferData..Sending PageNo=%d\n", int(i));
      const uint16_t rc = MfdTransferData(m_job, ring);
      setDeviceStatus(rc);
      if (rc)
        SV_TRACE(kTrace, 1, "SvsFaxTx..MfdTransferData ERROR.\n");
      MfdEndPage(m_job);
      std::lock_guard lock(m_stateMutex);
      m_pages[i].ring.reset();
      if (state == kEndData) {
        SV_TRACE(kTrace, 1, "SvsFaxTx..Job->Status MJOB_END_DATA.\n");
        return;
      }
      SV_TRACE(kTrace, 1, "SvsFaxTx..Job->Status MJOB_END_PAGE.\n");
      m_pages[i].state = kNoData;
    }
  }

  void FaxTxJobProc() {
    SV_TRACE(kTrace, 1, "SvsFaxTx..FaxTxJobProc..ENTRY.\n");
    {
      std::lock_guard lock(m_stateMutex);
      m_jobStatus = MJOBSTAT_PENDING;
      m_jobError = 0;
    }
    sendPages();
    if (const uint16_t status = deviceStatus()) {
      SV_TRACE(kTrace, 1, "SvsFaxTx..JobPage..MJOBSTAT_FAILURE.\n");
      std::lock_guard lock(m_stateMutex);
      m_jobStatus = MJOBSTAT_FAILURE;
      m_jobError = status;
    } else {
      pollToTheEnd();
    }
    m_done.set();
    SV_TRACE(kTrace, 1, "SvsFaxTx..FaxTxJobProc..DOWN.\n");
  }

  void pollToTheEnd() {
    for (;;) {
      if (stopping()) {
        shutdownLine();
        return;
      }
      plat::Clock::instance().sleep(1000);
      uint8_t record[8] = {};
      if (MfdQueryStatus(m_job, kMfdJobStatusKind, record, 8, nullptr)) {
        SV_TRACE(kTrace, 1, "SvsFaxTx..MfdQueryStatus ERROR.\n");
        continue;
      }
      std::lock_guard lock(m_stateMutex);
      m_jobStatus = plat::loadLe16(record);
      m_jobError = plat::loadLe16(record + 2);
      m_statusRest = plat::loadLe32(record + 4);
      if (m_jobStatus == MJOBSTAT_COMPLETE) {
        SV_TRACE(kTrace, 1, "SvsFaxTx..JobPage MJOBSTAT_COMPLETE.\n");
        return;
      }
      if (m_jobStatus == MJOBSTAT_FAILURE) {
        SV_TRACE(kTrace, 1, "SvsFaxTx..JobPage MJOBSTAT_FAILURE.\n");
        return;
      }
    }
  }

  std::mutex m_requestMutex;
  std::mutex m_stateMutex;
  std::vector<Page> m_pages;
  size_t m_currentPage = 0;
  std::atomic<uint16_t> m_pagesCreated{0};
  std::thread m_thread;
  ManualEvent m_done;
  int m_busyRetries = 0;
  uint16_t m_jobStatus = MJOBSTAT_PENDING;
  uint16_t m_jobError = 0;
  uint32_t m_statusRest = 0;
  bool m_dialled = false;  // the device started the transmission
  bool m_hungUp = false;
};

}  // namespace

std::unique_ptr<SvsObject> makeFaxTxObject() { return std::make_unique<SvsFaxTx>(); }

}  // namespace svs
