// MfdFaxRx: uploads the received fax that the reception threads announced, page by page into the
// caller's ring buffer, deleting each page and at the end the file. MfdFaxLog: hands out the
// entries of the port's fax log list one at a time.
#include <algorithm>
#include <cstring>
#include <string>

#include "devapi.h"
#include "nexaproto.h"
#include "params.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "text.h"

namespace mfd {

namespace {

namespace ar = nexa::activity_record;

// Moves a received fax from the device into the caller's ring buffer and serves the port's fax
// log. For each page StartPage polls the file until a page is fixed and requests its upload,
// TransferData copies blocks until a page or fax end flag arrives, and EndPage deletes the page,
// so the three must run in that order. m_jobEnd links them: once it is set, EndPage also reads the
// sender's data and deletes the file. Fax log entries take two calls, an index through SetParam
// and then the entry through GetParam. The two MfdDevice methods near the end turn activity
// results into device status and error codes, for sends as well.
constexpr uint16_t kFaxLogIndex = 1329;
constexpr uint16_t kFaxLogEntry = 1330;
constexpr uint32_t kFaxLogEntrySize = fax_log_entry::kSize;
constexpr uint32_t kFaxLogEntries = fax_log_entry::kEntries;

// The MFDERR_ code of a device end code of a failed fax activity; 85 (the remote station
// cannot take colour) is a send's own.
uint16_t endCodeError(uint16_t endCode, bool sending) {
  switch (endCode) {
    case 85:
      // On a reception code 85 leaves the switch and ends as the general fax fault, just like a
      // code that is not listed.
      if (sending)
        return MFDERR_COLORFAX_FAIL_REMOTE;
      break;
    case 1:
      return MFDERR_PAPER_JAM;
    case 3:
      return MFDERR_PAGE_TOO_LONG;
    case 5:
    case 18:
      return MFDERR_NO_FAX_RESPONSE;
    case 9:
    case 12:
      return MFDERR_NO_PAPER;
    case 11:
    case 21:
      return 47;
    case 22:
      return MFDERR_SPEED_DIAL_FAULT;
    case 37:
    case 52:
      return MFDERR_FAX_MEMORY_FULL;
    case 39:
      return 48;
    case 99:
    case 995:
      return MFDERR_FAX_CLEARED;
  }
  return MFDERR_GENERAL_FAX_FAULT;
}

// The field has a fixed width and no terminator when it is filled to its last byte, so strnlen
// bounds the search: a 20-byte field without a zero gives 20 characters before trimming.
std::string fieldText(const uint8_t* p, size_t n) {
  const size_t len = strnlen(reinterpret_cast<const char*>(p), n);
  return trimBlanks(std::string_view(reinterpret_cast<const char*>(p), len));
}

class MfdFaxRx : public MfdDevice {
 public:
  Status open(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux, uint32_t) override {
    SV_TRACE(kModule, 1, "************** FaxRxOpen *************\n");
    SV_TRY(attachToPort(portName, deviceType, modelName, aux));
    SV_TRACE(kModule, 1, "- PortName=%s, DeviceType=%d, ModelName=%s.\n", m_portName.c_str(), int(m_deviceType.load()),
             m_modelName.c_str());
    return {};
  }

  Status close(uint32_t) override {
    // The status write below needs the attribute record, so it has to come before
    // releaseWrpAndAttr.
    setActivityBits(0x8, false);
    if (AttrRecord* a = attr())
      a->setU32(SVAID_FAXUPLOAD_STATUS, 0);  // hands the reception slot back
    releaseWrpAndAttr();
    SV_TRACE(kModule, 1, "************** FaxRxClose **************\n");
    return {};
  }

  Status StartPage() override {
    SV_TRACE(kModule, 1, "++++++++++ FaxReceiveStartPage ++++++++++.\n");
    // State of the page before must not leak in: a leftover m_jobEnd would make EndPage delete the
    // file after this page, and leftover fixed counts would skip the wait below.
    m_jobEnd = 0;
    m_fixedPages = 0;
    m_fixedFile = 0;
    m_abort = 0;  // an abort ends the page it came for, not the next one
    // The ids are read from the port's attribute record for each page, since the calls below
    // address the device by m_fileId and the error lookup by m_activityId.
    readIds();
    SV_TRACE(kModule, 1, "ActivityId=%d. FileId=%d.\n", int(m_activityId), int(m_fileId));
    // A device that never fixes a page nor the file would hold the job for ever: after
    // kFixLimitMs of machine time the wait ends with the activity's error. An abort ends it at
    // once, so that the server's request that gives up the page does not wait for it.
    const plat::Deadline limit(kFixLimitMs);
    // Either a fixed page or a fixed file ends the wait. The query also fills m_currentPage, the
    // page that the upload and the delete then name.
    while (m_fixedPages == 0 && !m_fixedFile) {
      const uint16_t r = wrp()->NexaGetFileInfo(
          m_fileId, static_cast<uint8_t*>(nullptr), static_cast<uint16_t*>(nullptr), static_cast<uint8_t*>(nullptr),
          &m_fixedPages, &m_currentPage, static_cast<uint16_t*>(nullptr), &m_fixedFile);
      // Result 41 is no error here. Both outputs are cleared, so the loop polls on until a page
      // appears or the limit, an abort or closing ends it.
      if (r == 41) {
        SV_TRACE(kModule, 1, "----- FaxRx No More Data -----.\n");
        m_fixedPages = 0;
        m_fixedFile = 0;
      } else if (r != 0) {
        (void)mapNexa(r, "NexaGetFileInfo");
        return fromCode(detailedFaxError());
      }
      SV_TRACE(kModule, 2, " ReceiveStart NexaGetFileInfo(FixedPages=%d, CurrentPage=%d, FixedFileFlag=%d).\n",
               int(m_fixedPages), int(m_currentPage), int(m_fixedFile));
      if (m_fixedPages || m_fixedFile)
        break;
      // Tested after the query, so a page that became fixed during the last pause is still taken
      // even when the limit has just run out.
      if (closing() || aborted() || limit.expired()) {
        SV_TRACE(kModule, 1, "FaxReceiveStartPage: no page fixed in time.\n");
        return fromCode(detailedFaxError());
      }
      (void)pauseUnlessAborted(3000);  // the loop's checks above see an abort
    }
    // The file is fixed but has no page left. This returns success without starting an upload, so
    // the caller has to read SVAID_JOB_END to tell it from a page that is ready.
    if (m_fixedPages == 0) {
      m_jobEnd = 1;
      SV_TRACE(kModule, 1, "  NexaGetFileInfo( FixedPages(0). FixedFileFlag(1) ) --> FaxRx Completed?.\n");
      return {};
    }
    // The bit stays set from here until EndPage. Each error exit in between clears it, and a new
    // one must do so too.
    setActivityBits(0x8, true);
    // r carries the first failure through the three steps, and later steps are skipped. The page
    // query comes first because the upload attributes are taken from its answer.
    uint16_t r = readPageInfo();
    if (r == 0) {
      r = wrp()->NexaUploadPage(uint8_t{0x60}, m_fileId, m_currentPage, uint8_t{0}, uint32_t{0}, uint8_t{0},
                                uint8_t{1});
      if (r != 0)
        (void)mapNexa(r, "NexaUploadPage");
    }
    if (r == 0) {
      // The codes go back as the page query gave them, so the upload uses the page's own format,
      // resolution and size.
      r = wrp()->NexaSpecifyUploadAttr(uint8_t{0x60}, m_format, m_resCodeH, m_resCodeV, m_widthCode, m_length,
                                       m_fileId);
      if (r != 0)
        (void)mapNexa(r, "NexaSpecifyUploadAttr");
    }
    if (r != 0) {
      setActivityBits(0x8, false);
      return fromCode(detailedFaxError());
    }
    return {};
  }

  Status TransferData(SvBaseZCBuffer* ring) override {
    SV_TRACE(kModule, 2, "++++++++++ FaxReceiveTransferData Start ++++++++++.\n");
    while (!aborted()) {
      uint8_t* space = nullptr;
      uint32_t length = 0;
      // Offers up to 32768 bytes of ring space for the device to write into directly. A length of
      // 0 means there is no room at the moment.
      if (SvBaseZCPutExtent(ring, &space, &length, 32768, 0) != 0) {
        SV_TRACE(kModule, 1, "SvBaseZCPutExtent() Error.\n");
        setActivityBits(0x8, false);
        return fail(MFDERR_DATA_FAULT);
      }
      uint8_t flag = 0;
      uint16_t delivered = 0;
      // Without room nothing is requested: flag and delivered stay 0, the commit below adds no
      // bytes, and the loop tries again after the pause.
      if (length) {
        // The device reports the delivered count in 16 bits, so a request may not exceed 0xFFFF.
        const uint16_t r = wrp()->NexaRequestImageData(uint8_t{0x60}, space, std::min<uint32_t>(length, 0xFFFF), &flag,
                                                       &delivered, uint16_t{0});
        if (r != 0) {
          (void)mapNexa(r, "NexaRequestImageData");
          setActivityBits(0x8, false);
          return fromCode(detailedFaxError());
        }
        SV_TRACE(kModule, 2, "NexaRequestImageData( ExtLen=%d, DeByte=%d, ActDataLen=%d. \n", int(length), int(flag),
                 int(delivered));
      } else {
        (void)pauseUnlessAborted(500);  // the loop's condition sees an abort
      }
      // Commits what was delivered, which may be less than the space offered. The last argument
      // marks the page end for the ring's reader.
      if (SvBaseZCPutCommit(ring, delivered, (flag & 0x08) ? 1 : 0) != 0) {
        setActivityBits(0x8, false);
        return fail(MFDERR_DATA_FAULT);
      }
      // 0x08 ends the page and 0x10 the whole fax. With 0x08 alone m_jobEnd stays 0 and EndPage
      // deletes just the page; with 0x18 it deletes the file too.
      if (flag & (0x08 | 0x10)) {
        if (flag & 0x10) {
          m_jobEnd = 1;
          SV_TRACE(kModule, 1, "---------- Fax Complete ----------.\n");
        }
        SV_TRACE(kModule, 2, "++++++++++ FaxReceiveTransferData End ++++++++++.\n");
        return {};
      }
    }
    // Reached only through an abort. The page is not deleted here, so it stays on the device.
    SV_TRACE(kModule, 1, "TransferData FaxRx Job Abort\n");
    setActivityBits(0x8, false);
    return fail(MFDERR_DEVICE_REBOOTED);
  }

  Status EndPage() override {
    // Must run before the deletes, because readRemoteData queries the page again. A failure is
    // traced and does not stop the page from being deleted.
    if (m_jobEnd && !m_remoteRead && !readRemoteData())
      SV_TRACE(kModule, 1, "  GetRxFaxInfo() failed.\n");
    if (const uint16_t r = wrp()->NexaDeletePage(m_fileId, m_currentPage); r != 0) {
      (void)mapNexa(r, "NexaDeletePage");
      setActivityBits(0x8, false);
      return fromCode(detailedFaxError());
    }
    // A failed file delete does not fail the page: the method still returns success, but m_jobEnd
    // goes back to 0 and SVAID_JOB_END no longer reports the end.
    if (m_jobEnd) {
      if (const uint16_t r = wrp()->NexaDeleteFile(m_fileId); r != 0) {
        SV_TRACE(kModule, 1, "NexaDeleteFile ERROR.\n");
        m_jobEnd = 0;
      }
    }
    setActivityBits(0x8, false);
    SV_TRACE(kModule, 1, "++++++++++ FaxReceiveEndPage ++++++++++.\n");
    return {};
  }

  // Accepts the job status kind without writing anything: the buffer and the returned length stay
  // as the caller left them.
  Status QueryStatus(uint16_t kind, void*, uint16_t, uint16_t*) override {
    if (kind == kMfdJobStatusKind)
      return {};
    SV_TRACE(kModule, 1, "  Status not recognised.\n");
    return fail(MFDERR_STAT_NOT_RECOGNIZED);
  }

  // Raises the flag and makes no device call. TransferData then ends at its next check with
  // MFDERR_DEVICE_REBOOTED, and a waiting StartPage with the activity's error.
  Status AbortJob() override {
    setAborted();
    SV_TRACE(kModule, 1, " AbortJob Just returns MFD_OK.\n");
    return {};
  }

  Status GetParam(uint16_t id, void* value, uint32_t length) override {
    if (!value)
      return fail(MFDERR_INVALID_PARAMETER);
    return answerFromRows<MfdFaxRx>(*this, readings(), id, value, length);
  }

  // The hook is kept by the port under HookKind::Fax, not by this job.
  Status EventFunc(uint16_t operation, uint32_t value, uint32_t context) override {
    SV_TRACE(kModule, 2, "MfdFaxRx::EventFunc...ENTRY\n");
    Status rc = hookOnPort(m_portName, HookKind::Fax, operation, value, context);
    SV_TRACE(kModule, 2, "MfdFaxRx::EventFunc...RETURN\n");
    return rc;
  }

  // Three minutes, counted anew in each StartPage.
  static constexpr uint32_t kFixLimitMs = 180000;

 private:
  // Without an attribute record the ids keep their earlier values.
  void readIds() {
    if (AttrRecord* a = attr()) {
      m_activityId = a->getU16(SVAID_RCV_ACTIVITYID);
      m_fileId = a->getU16(SVAID_RCV_FILEID);
    }
  }

  // The Nexa result of the page query (0 when the page is known).
  uint16_t readPageInfo() {
    uint32_t size = 0;
    const uint16_t r = wrp()->NexaGetPageInfo(m_fileId, m_currentPage, &m_format, &m_resCodeH, &m_resCodeV,
                                              &m_widthCode, &m_length, &size);
    if (r != 0) {
      (void)mapNexa(r, "NexaGetPageInfo");
      return r;
    }
    // Unlisted codes give 0. For example 0x2008 across and 0x4001 down give 200 by 100, and
    // SVARMID_PAGE_RESOLUTION then answers 0; with 0x4002 down it answers 1.
    auto dpi = [](uint16_t code) -> uint32_t {
      return code == 0x10C8 || code == 0x2008 || code == 0x4002 ? 200 : code == 0x4001 ? 100 : 0;
    };
    m_resH = dpi(m_resCodeH);
    m_resV = dpi(m_resCodeV);
    // Width code 18 means 2048 pixels and other codes 1728. The two horizontal codes below double
    // that, so 1728 becomes 3456.
    m_width = m_widthCode == 18 ? 2048 : 1728;
    if (m_resCodeH == 0x1190 || m_resCodeH == 0x2010)
      m_width *= 2;
    if (m_format == 0x501 || m_format == 0x511) {
      m_colourType = 16;
    } else if (m_format == 0x1000) {
      m_colourType = 1;
    } else {
      // An unknown format is traced and does not stop the upload. GetParam then reports data
      // format 1, the same as for a mono page.
      m_colourType = 0;
      SV_TRACE(kModule, 1, "CvtActFmt2ColorType (AFMT 0x%lx) not supported.\n", static_cast<unsigned long>(m_format));
    }
    SV_TRACE(kModule, 1, "  Page: %2ld.  Res: %d by %d.  Pixels: %ld wide x %ld long.  ColorType: %d.\n",
             long(m_currentPage), int(m_resH), int(m_resV), long(m_width), long(m_length), int(m_colourType));
    return nexa::result::kSuccess;
  }

  // The remote station's data from the activity record.
  Status readRemoteData() {
    readIds();
    std::vector<uint8_t> rec(ar::kSize);
    uint32_t n = 0;
    uint8_t more = 0;
    // Exactly one record is requested. A successful call with n == 0 also counts as a failure, and
    // m_remoteRead stays false.
    if (wrp()->NexaGetActivityInfo(m_activityId, rec.data(), uint32_t{1}, &n, &more) != 0 || n == 0) {
      SV_TRACE(kModule, 1, "  GetActivityInfo: no record.\n");
      return fail(MFDERR_DEVICE_ERROR);
    }
    m_number = fieldText(rec.data() + ar::kRemoteNumber, 128);
    // 30 characters and a terminator.
    char text[31] = {};
    fromDeviceText(text, reinterpret_cast<const char*>(rec.data() + ar::kRemoteId), 30, *this);
    m_connId = trimBlanks(text);
    // Cleared so that nothing of the first id can remain behind a shorter second one.
    std::memset(text, 0, sizeof text);
    fromDeviceText(text, reinterpret_cast<const char*>(rec.data() + ar::kSecondRemoteId), 30, *this);
    m_stationId = trimBlanks(text);
    m_subAddress = fieldText(rec.data() + ar::kSubAddress, 20);
    // Takes exactly 10 bytes and does not stop at a zero byte.
    m_startTime.assign(reinterpret_cast<const char*>(rec.data() + ar::kDateTime), 10);
    m_result = rec[ar::kResult];
    // The activity record is big-endian, unlike the port's little-endian attributes: bytes 01 2C
    // are 300 seconds.
    m_usage = plat::loadBe16(rec.data() + ar::kUsageSeconds);
    m_remoteRead = true;
    setFaxDeviceStatus(m_result ? STATUS_FAILURE : STATUS_SUCCESS);
    SV_TRACE(kModule, 1, "  Remote Fax Machine & Job Information:\n");
    SV_TRACE(kModule, 1, "    %s  %s  %s\n", m_number.c_str(), m_connId.c_str(), m_stationId.c_str());
    SV_TRACE(kModule, 1, "    %s  %lds  %s\n", m_startTime.c_str(), long(m_usage), m_result ? "FAILURE" : "Success");
    (void)readPageInfo();
    return {};
  }

  // Hides the base method of the same name, hence the qualified call. Passing false for sending
  // keeps the send-only meaning of code 85 out.
  uint16_t detailedFaxError() { return MfdDevice::detailedFaxError(m_activityId, false); }

  static std::span<const GetRow<MfdFaxRx>> readings();

  uint16_t m_activityId = 0, m_fileId = 0;
  uint16_t m_fixedPages = 0, m_currentPage = 0;
  uint8_t m_fixedFile = 0;
  uint32_t m_jobEnd = 0;
  // Not reset by StartPage: one job object reads the sender's data successfully at most once.
  bool m_remoteRead = false;
  uint16_t m_format = 0, m_resCodeH = 0, m_resCodeV = 0, m_widthCode = 0, m_length = 0;
  // Derived from the raw codes above by readPageInfo.
  uint32_t m_resH = 0, m_resV = 0, m_width = 0, m_colourType = 0;
  std::string m_number, m_connId, m_stationId, m_subAddress, m_startTime;
  uint8_t m_result = 0;
  uint32_t m_usage = 0;
};

std::span<const GetRow<MfdFaxRx>> MfdFaxRx::readings() {
  // Static because the returned span points into it. The lambdas read the job when GetParam runs,
  // so the answers follow its current state.
  static constexpr GetRow<MfdFaxRx> kRows[] = {
      {2, [](MfdFaxRx&) { return le32(256); }},
      {SVARMID_PAGE_RESOLUTION, [](MfdFaxRx& j) { return le32(j.m_resV == 200 ? 1 : 0); }},
      {SVARMID_PAGE_DATA_FMT, [](MfdFaxRx& j) { return le32(j.m_colourType == 16 ? 4 : 1); }},
      {SVARMID_PAGE_BFR_SIZE, [](MfdFaxRx&) { return le32(65536); }},
      {SVARMID_FAX_PHONE_NO, [](MfdFaxRx& j) { return text(j.m_number); }},
      {SVARMID_FAX_CONN_ID, [](MfdFaxRx& j) { return text(j.m_connId); }},
      {SVARMID_FAX_START_TIME, [](MfdFaxRx& j) { return text(j.m_startTime); }},
      {SVARMID_FAX_USAGE_TIME, [](MfdFaxRx& j) { return le32(j.m_usage); }},
      {SVARMID_FAX_SUB_ADDRESS, [](MfdFaxRx& j) { return text(j.m_subAddress); }},
      {SVARMID_FAX_SUB_FRAME, [](MfdFaxRx&) { return text({}); }},
      {SVARMID_FAX_SUCCESS_RCV, [](MfdFaxRx& j) { return small(j.m_result); }},
      {SVAID_RCV_ACTIVITYID, [](MfdFaxRx& j) { return le16(j.m_activityId); }},
      {SVAID_RCV_FIXEDPAGES, [](MfdFaxRx& j) { return le32(j.readAttrU32(SVAID_RCV_FIXEDPAGES)); }},
      {SVAID_JOB_END, [](MfdFaxRx& j) { return le32(j.m_jobEnd); }},
      // The port's, as its settings keep it.
      {SVAID_RSC_COUNTRY_ID, [](MfdFaxRx& j) { return le16(static_cast<uint16_t>(deviceCountry(j))); }},
  };
  return kRows;
}

// Serves one log entry per GetParam, chosen by the index set before it. It keeps no copy of the
// list, so each call sees the list as it is then.
class MfdFaxLog : public MfdDevice {
 public:
  Status open(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux, uint32_t) override {
    SV_TRACE(kModule, 1, "*************** FaxLog Open ***************\n");
    return attachToPort(portName, deviceType, modelName, aux);
  }
  Status close(uint32_t) override {
    releaseWrpAndAttr();
    SV_TRACE(kModule, 1, "*************** FaxLog Close ***************\n");
    return {};
  }
  Status SetParam(uint16_t id, const void* value, uint32_t length) override {
    if (id != kFaxLogIndex)
      return fail(MFDERR_PARAM_NOT_RECOGNIZED);
    if (!value || length < 4)
      return fail(MFDERR_INVALID_PARAMETER);
    // Stored unchecked; GetParam refuses an index beyond the list.
    m_index = plat::loadLe32(static_cast<const uint8_t*>(value));
    return {};
  }
  Status GetParam(uint16_t id, void* value, uint32_t length) override {
    if (id != kFaxLogEntry)
      return fail(MFDERR_PARAM_NOT_RECOGNIZED);
    // An index past the list or a short buffer would read or write outside the entry.
    if (!value || length < kFaxLogEntrySize || m_index >= kFaxLogEntries)
      return fail(MFDERR_INVALID_PARAMETER);
    std::vector<uint8_t> list(AttrRecord::width(SVAID_FAXLOG_LIST));
    SV_TRY(readAttr(SVAID_FAXLOG_LIST, list));
    // Entries lie back to back, so index 2 starts at twice the entry size. The check above keeps
    // this inside the list.
    const uint8_t* e = list.data() + m_index * kFaxLogEntrySize;
    std::memcpy(value, e, kFaxLogEntrySize);
    SV_TRACE(kModule, 1, "- FaxLog : Index %d. Actid %d. Tel %s.\n", int(m_index),
             int(plat::loadLe16(e + fax_log_entry::kActivityId)), fieldText(e + fax_log_entry::kNumber, 121).c_str());
    return {};
  }
  Status EventFunc(uint16_t operation, uint32_t value, uint32_t context) override {
    return hookOnPort(m_portName, HookKind::Fax, operation, value, context);
  }

 private:
  // Starting at 0, a GetParam without a prior index returns the first entry.
  uint32_t m_index = 0;
};

}  // namespace

// Reads the whole status record, changes its status field and writes it back, so the other fields
// survive. The monitor event follows even when the status was already the same. Without a readable
// record nothing happens.
void MfdDevice::setFaxDeviceStatus(uint32_t status) {
  if (status == STATUS_FAILURE)
    SV_TRACE(kModule, 1, "SetFaxDeviceStatus(STATUS_FAILURE).\n");
  AttrRecord* a = attr();
  if (!a)
    return;
  std::array<uint8_t, kMfdDeviceStatusSize> rec{};
  if (a->get(SVAID_RSC_DEV_STATUS_0, rec) != 0)
    return;
  plat::storeLe32(rec, device_status::kStatus, status);
  (void)a->setIfChanged(SVAID_RSC_DEV_STATUS_0, rec);
  (void)writeMonitorEvent(SVSIF_EVENTTYPE_MONITOR, readAttrU32(SVAID_DEVICE_ACTIVITY));
}

// Always yields an error code: a missing wrapper, a failed query, no record or a result of 0 all
// give MFDERR_DEVICE_ERROR. Call it only once something has failed.
uint16_t MfdDevice::detailedFaxError(uint16_t activityId, bool sending) {
  std::vector<uint8_t> rec(ar::kSize);
  uint32_t n = 0;
  uint8_t more = 0;
  Wrapper* w = wrp();
  if (!w || w->NexaGetActivityInfo(activityId, rec.data(), uint32_t{1}, &n, &more) != 0 || n == 0 ||
      rec[ar::kResult] == 0) {
    SV_TRACE(kModule, 1, "----------> DetailedFaxError [default] = %s.\n", mfdErrorName(MFDERR_DEVICE_ERROR));
    return MFDERR_DEVICE_ERROR;
  }
  // The end code is the two big-endian bytes right after the result byte: 00 05 gives 5, which
  // becomes MFDERR_NO_FAX_RESPONSE.
  const uint16_t endCode = plat::loadBe16(rec.data() + ar::kResult + 1);
  const uint16_t e = endCodeError(endCode, sending);
  SV_TRACE(kModule, 1, "----------> DetailedFaxError [%ld] = %s.", long(endCode),
           mfdErrorName(e) ? mfdErrorName(e) : "MFDERR");
  return e;
}

// The job classes are local to this source, so other code creates them through these two
// functions.
std::unique_ptr<MfdDevice> makeFaxRxJob() { return std::make_unique<MfdFaxRx>(); }
std::unique_ptr<MfdDevice> makeFaxLogJob() { return std::make_unique<MfdFaxLog>(); }

}  // namespace mfd
