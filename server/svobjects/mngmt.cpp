// SvsMngmt (type 6): the device's setting items through the device API's management job, with
// the upload from the device (started by a data read) and the download to it (started by a data
// write) each on a thread of its own, followed by the client through the job status.
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "objects.h"
#include "svbase_trace.h"

namespace svs {

namespace {

class SvsMngmt : public SvsObject {
 public:
  ~SvsMngmt() override { joinThreads(); }

  Status OpenObject(uint16_t type, const char* name, uint16_t* deviceType) override {
    SV_TRY(OpenTraced("SvsMngmt", name, type, deviceType));
    m_state = 0;
    m_error = 0;
    return {};
  }

  // Waits for both threads whatever they take: they use the job that the close destroys.
  Status CloseObject(uint16_t closeFlag) override {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..CloseObject..ENTRY.\n");
    joinThreads();
    closeJob(closeFlag);
    return {};
  }

  Status WriteAttribute(uint16_t count, uint8_t* list) override {
    SV_TRY(enterAttributes("SvsMngmt", "WriteAttribute", list));
    return forEachAttr(
        list, count, [this](AttrRecord& r) { return fromCode(record(MfdSetDevCap(m_job, r.id, r.value, r.length))); });
  }

  Status ReadAttribute(uint16_t count, uint8_t* list) override {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..ReadAttribute..ENTRY.\n");
    if (!list)
      return fail(MFDERR_INVALID_PARAMETER);
    return forEachAttr(list, count, [this](AttrRecord& r) {
      uint16_t delivered = 0;
      return fromCode(record(MfdQueryDevCap(m_job, r.id, r.value, r.length, &delivered)));
    });
  }

  Status QueryStatus(uint16_t* jobStatus, uint16_t* jobError) override {
    if (!jobStatus || !jobError) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..Param..ERROR.\n");
      return fail(MFDERR_INVALID_PARAMETER);
    }
    *jobStatus = m_state;
    *jobError = 0;
    if (m_deviceStatus != MFD_OK) {
      *jobStatus = MJOBSTAT_FAILURE;
      *jobError = m_error;
    }
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..QueryStatus..Status=%d Error=%d.\n", *jobStatus, *jobError);
    return {};
  }

  Status WriteData(uint16_t, const uint8_t*, uint16_t* result, uint32_t) override {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..WriteData..ENTRY.\n");
    if (result)
      *result = 0;
    return start(m_download, [this] { downloadSettings(); });
  }

  Status ReadData(uint16_t, uint8_t*, uint16_t* length, uint16_t* flags) override {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..ReadData..ENTRY.\n");
    if (length)
      *length = 0;
    if (flags)
      *flags = 0;
    return start(m_upload, [this] { uploadSettings(); });
  }

 private:
  uint16_t record(uint16_t rc) {
    m_deviceStatus = rc;
    return rc;
  }

  // A new start of one direction first waits for the thread of the one before, so that no
  // thread is left unjoined and two runs of one direction never overlap on the device.
  template <class Body>
  Status start(std::thread& thread, Body body) {
    std::lock_guard guard(m_startLock);
    if (thread.joinable())
      thread.join();
    m_state = MJOBSTAT_PENDING;
    try {
      thread = std::thread(body);
    } catch (const std::system_error&) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..ThreadCreate failed!.\n");
      m_error = MFDERR_INTERNAL_FAULT;
      m_state = MJOBSTAT_FAILURE;
      return fail(MFDERR_INTERNAL_FAULT);
    }
    return {};
  }

  void finish(uint16_t rc) {
    if (rc != MFD_OK)
      m_error = rc;
    m_state = rc == MFD_OK ? MJOBSTAT_COMPLETE : MJOBSTAT_FAILURE;
  }

  // UpLoadSettingProc: any parameter read makes the job read the device's settings into its store.
  void uploadSettings() {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..UpLoadSettingProc..ENTRY.\n");
    const uint16_t rc = record(MfdGetParam(m_job, SVARMID_RETRIEVE_COUNTRY_CODE, nullptr, 0));
    if (rc != MFD_OK)
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..MfdGetParam..SVARMID_RETRIEVE_COUNTRY_CODE ERROR.\n");
    finish(rc);
    if (rc == MFD_OK)
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..UpLoadSettingProc..DOWN.\n");
  }

  // DownLoadSettingProc: the settings written into the store, then the speed dials.
  void downloadSettings() {
    SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..DownLoadSettingProc..ENTRY.\n");
    uint16_t rc = record(MfdSetParam(m_job, SVARMID_MNGMT_COMMIT_SETTINGS, nullptr, 0));
    if (rc != MFD_OK) {
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..MfdSetParam..SVARMID_MNGMT_COMMIT_SETTINGS ERROR.\n");
    } else {
      rc = record(MfdSetParam(m_job, SVARMID_MNGMT_SPEED_DIAL, nullptr, 0));
      if (rc != MFD_OK)
        SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..MfdSetParam..SVARMID_MNGMT_SPEED_DIAL ERROR.\n");
    }
    finish(rc);
    if (rc == MFD_OK)
      SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..DownLoadSettingProc..DOWN.\n");
  }

  void joinThreads() {
    for (std::thread* t : {&m_download, &m_upload}) {
      if (t->joinable()) {
        SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..WaitForSingleObject...\n");
        t->join();
        SV_TRACE(SVBASE_TRACE_SVOBJECTS, 1, "SvsMngmt..WaitForSingleObject...Break.\n");
      }
    }
  }

  std::mutex m_startLock;  // two requests may start threads at once
  std::thread m_download, m_upload;
  std::atomic<uint16_t> m_state{0};
  std::atomic<uint16_t> m_error{0};
  // The last device status, written by the threads and by the requests.
  std::atomic<uint16_t> m_deviceStatus{0};
};

}  // namespace

std::unique_ptr<SvsObject> makeMngmtObject() { return std::make_unique<SvsMngmt>(); }

}  // namespace svs
