// The direct send: one fax to the device while the caller waits, in blocks of 4,096 bytes, the
// job status looked at after each block and polled to the end of the job.
#include <cstring>
#include <string>
#include <vector>

#include "fax_binder.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "send_object.h"
#include "svfaxout.h"

namespace svfaxout {

namespace {

// Carries one fax from page-job files to the device while the caller waits. sendFax opens the
// device, starts the job, passes cover and document through sendFile and then ends or aborts the
// job, undoing its set-up in reverse order. sendFile has each page converted to fax or JPEG data
// and writes it with a flag: 1 for a first full block, 2 for further full ones, 3 for the short
// block that closes a page, 4 for the one that closes the job. Failures travel twice, as the
// returned number and as the device's job error.
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kBadArgument = 87;
constexpr uint32_t kNoMemory = 14;
constexpr uint32_t kWriteFault = 29;
constexpr uint32_t kEndOfPage = 38;
constexpr uint16_t kClientFaxSend = 4;
constexpr uint16_t kSendInfo = 1341;
constexpr uint16_t kStatusSending = 1;
constexpr uint16_t kStatusComplete = 2;

bool empty(const char* text) { return !text || !*text; }

// The job information of a page-job file: 0 and the information, or the page-job error.
uint32_t jobInfo(const char* path, IMJOBINFO& info) {
  uint32_t error = 0;
  HIMJOB job = SvImg_OpenIMJob(path, nullptr, 0, &error);
  // An open that fails without giving a number becomes 29, because callers read 0 as success.
  if (!job)
    return error ? error : kWriteFault;
  info = {};
  info.size = sizeof info;
  info.version = 1;
  const uint32_t rc = SvImg_ReadIMJobInfo(job, &info);
  SvImg_CloseIMJob(job);
  return rc;
}

// Polls the job until the device has ended it.
uint32_t waitForTheEnd(SVSIF_HANDLE handle, const plat::Handle& mutex, SvsifJobStatus& st) {
  for (;;) {
    if (const uint32_t rc = Svsif_GetJobStatus(handle, &st, mutex); rc != 0)
      return rc;
    // Completion is tested before the error, so a job that completed with an error also returns 0
    // here; sendFile then finds st.error set and turns it into 29.
    if (st.status == kStatusComplete)
      return 0;
    if (st.status != kStatusSending || st.error != 0)
      return kWriteFault;
    plat::Clock::instance().sleep(3000);
  }
}

}  // namespace

uint32_t sendFile(SVSIF_HANDLE handle, const char* referencePath, const char* sendPath, uint32_t pageCount, bool colour,
                  bool lastPart, uint32_t* pError, const plat::Handle& mutex) {
  if (!handle || empty(sendPath))
    return kBadArgument;
  std::vector<uint8_t> buffer;
  try {
    // Allocated before any job is opened, so the return for lack of memory has nothing to close.
    buffer.resize(kBlock);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  IMJOBINFO reference{};
  if (const uint32_t rc = jobInfo(empty(referencePath) ? sendPath : referencePath, reference); rc != 0)
    return rc;
  uint32_t openError = 0;
  HIMJOB job = SvImg_OpenIMJob(sendPath, nullptr, 0, &openError);
  if (!job)
    return openError ? openError : kWriteFault;
  IMJOBINFO info{};
  info.size = sizeof info;
  info.version = 1;
  uint32_t rc = SvImg_ReadIMJobInfo(job, &info);
  const uint32_t pages = pageCount ? pageCount : info.pages;
  SvsifJobStatus st{};
  for (uint32_t p = 1; rc == 0 && p <= pages; ++p) {
    const auto page = static_cast<int32_t>(p);
    IMPAGEINFO pi{};
    pi.size = sizeof pi;
    pi.version = 1;
    if ((rc = SvImg_OpenIMPage(job, page)) != 0)
      break;
    rc = SvImg_ReadIMPageInfo(job, page, &pi);
    IMPAGEFORMAT format{};
    // Rounds the width up to whole bytes of one-bit pixels: 1725 becomes 1728, and 1728 stays as
    // it is.
    format.width = (pi.width + 7) / 8 * 8;
    format.height = pi.height;
    if (colour) {
      format.kind = IMKIND_JPEG;
      format.variant = IMVARIANT_SVJPEG;
      format.bits = info.bits;
    } else {
      format.kind = IMKIND_FAX;
      format.variant = IMVARIANT_T4;
      format.bits = 1;
    }
    st = {};
    uint16_t flag = 1;
    bool full = true;
    // A page of 10,000 bytes goes out as 4,096 (flag 1), 4,096 (flag 2) and 1,808 (flag 3 or 4). A
    // page of exactly 8,192 needs a third write of 0 bytes, since only a block that is not full
    // carries the closing flag.
    while (rc == 0 && (flag == 1 || (flag == 2 && full))) {
      uint32_t got = 0;
      const uint32_t r = SvImg_ReadIMPage(job, page, buffer.data(), kBlock, &format, &got);
      if (r != 0 && r != kEndOfPage) {
        rc = r;
        break;
      }
      if (r == kEndOfPage)
        got = 0;
      full = got == kBlock;
      // The page count of the reference job decides, not that of the file being sent; a cover sent
      // with lastPart false therefore closes its pages with 3 and leaves the job open for the
      // document.
      const bool endsJob = lastPart && p >= reference.pages;
      if (!full)
        flag = endsJob ? 4 : 3;
      uint32_t written = 0;
      // After a failed write the status is still read, so that the device's job error reaches
      // *pError.
      if ((rc = Svsif_JobWrite(handle, buffer.data(), got, &written, flag, mutex)) != 0) {
        (void)Svsif_GetJobStatus(handle, &st, mutex);
        break;
      }
      if (written != got) {
        rc = kWriteFault;
        break;
      }
      // Each block costs at least half a second: a page of 100 blocks takes 50 seconds or more.
      plat::Clock::instance().sleep(500);
      if ((rc = Svsif_GetJobStatus(handle, &st, mutex)) != 0)
        break;
      if (st.error != 0) {
        rc = kWriteFault;
        break;
      }
      if (flag == 4) {
        rc = waitForTheEnd(handle, mutex, st);
        break;
      }
      if (flag == 1)
        flag = 2;
    }
    // Reached after a break from the block loop too, so an opened page is closed on failure as
    // well.
    SvImg_CloseIMPage(job, page);
  }
  if (pError)
    *pError = st.error;
  if (rc == 0 && st.error != 0)
    rc = kWriteFault;
  SvImg_CloseIMJob(job);
  return rc;
}

uint32_t sendFax(const char* model, const char* cover, const char* document, uint32_t documentPages, bool colour,
                 uint8_t* block, uint8_t* deviceResult, uint32_t* pError) {
  if (empty(model) || !block)
    return kBadArgument;
  const bool bound = SvImg_Load() != 0;
  const bool client = Svsif_LoadFromSystem() != 0;
  // A cover counts as one page: with a document of three pages the block receives 4. If the
  // document's information cannot be read its pages are left out here, and sendFile meets the
  // error itself.
  uint32_t fixedPages = empty(cover) ? 0 : 1;
  if (documentPages) {
    fixedPages += documentPages;
  } else if (!empty(document)) {
    IMJOBINFO info{};
    if (jobInfo(document, info) == 0)
      fixedPages += info.pages;
  }
  plat::storeLe32(block + 228, fixedPages);
  uint32_t error = 0;
  plat::Handle mutex;
  (void)SvFaxProcess_Open(&mutex);
  uint32_t rc = Svsif_Initialize(mutex);
  const bool initialised = rc == 0;
  SVSIF_HANDLE handle = nullptr;
  if (rc == 0 && (rc = Svsif_OpenDevice(kClientFaxSend, model, &handle, mutex)) != 0)
    handle = nullptr;
  if (handle) {
    SvsifJobStatus st{};
    rc = Svsif_JobStart(handle, block, &st, mutex);
    if (rc == 0 && st.error == 0) {
      if (!empty(cover) && !empty(document)) {
        rc = sendFile(handle, document, cover, 0, colour, false, &error, mutex);
        if (rc == 0)
          rc = sendFile(handle, document, document, documentPages, colour, true, &error, mutex);
      } else if (!empty(document)) {
        rc = sendFile(handle, document, document, documentPages, colour, true, &error, mutex);
      } else if (!empty(cover)) {
        rc = sendFile(handle, nullptr, cover, 0, colour, true, &error, mutex);
      }
      // Only a job that did start is aborted or ended; a failed start goes to the other branch.
      if (rc != 0)
        (void)Svsif_JobAbort(handle, mutex);
      else
        (void)Svsif_JobEnd(handle, mutex);
    } else {
      if (rc == 0)
        rc = kWriteFault;  // the start reported a job error
      if (Svsif_GetJobStatus(handle, &st, mutex) == 0)
        error = st.error;
    }
    uint8_t record[kFaxSendDeviceResultSize] = {};
    if (Svsif_GetDeviceData(handle, kSendInfo, 5, sizeof record, record, mutex) == 0) {
      if (deviceResult)
        std::memcpy(deviceResult, record, sizeof record);
      // The send result at byte 17 fills in only when no job error is known. It does not change
      // rc, so the function can return 0 with *pError non-zero.
      if (error == 0)
        error = record[17];
    }
    (void)Svsif_CloseDevice(handle, mutex);
  }
  // Shutdown still takes the mutex, so it comes before the mutex is closed, and the libraries are
  // unloaded after the last call into them.
  if (initialised)
    (void)Svsif_Shutdown(mutex);
  (void)SvFaxProcess_Close(mutex);
  if (client)
    Svsif_UnloadFromSystem();
  if (bound)
    SvImg_Unload();
  if (pError)
    *pError = error;
  return rc;
}

}  // namespace svfaxout
