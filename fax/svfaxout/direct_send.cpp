// The direct send: one fax to the device while the caller waits, in blocks of 4,096 bytes, the
// job status looked at after each block and polled to the end of the job. The pages are read a
// page ahead of the send.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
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

// A page's data in the sending format, read in blocks of up to 4,096 bytes: the page-job error
// of its opening, of its information and of the read after its last block, if any failed.
struct PageBlocks {
  uint32_t openError = 0, infoError = 0, readError = 0;
  std::vector<uint8_t> data;
  std::vector<uint32_t> sizes;  // each block's bytes; a block shorter than 4,096 is the page's last
};

// Reads a job's pages in order on a thread of its own, a page ahead of the send, so that coding
// the next page overlaps the blocks and waits of the page before it. Only the reader uses the job
// until it is destroyed. Without a thread the pages are read as they are taken.
class PageReader {
 public:
  PageReader(HIMJOB job, uint32_t pages, bool colour, uint32_t bits, std::vector<uint8_t> buffer)
      : m_job(job), m_pages(pages), m_colour(colour), m_bits(bits), m_buffer(std::move(buffer)) {
    if (m_pages == 0)
      return;
    try {
      m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~PageReader() {
    {
      std::lock_guard l(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
      m_thread.join();
  }
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // The next page; called at most once per page.
  PageBlocks take() {
    if (!m_thread.joinable())
      return read(++m_next);
    std::unique_lock l(m_mutex);
    m_changed.wait(l, [&] { return !m_ready.empty(); });
    PageBlocks page = std::move(m_ready.front());
    m_ready.pop_front();
    m_changed.notify_all();
    return page;
  }

 private:
  static constexpr size_t kAhead = 1;  // pages read and not yet taken

  bool failed(const PageBlocks& b) const { return b.openError != 0 || b.infoError != 0 || b.readError != 0; }

  void run() {
    for (uint32_t p = 1; p <= m_pages; ++p) {
      PageBlocks page = read(p);
      const bool last = failed(page);
      std::unique_lock l(m_mutex);
      m_changed.wait(l, [&] { return m_stop || m_ready.size() < kAhead; });
      if (m_stop)
        return;
      m_ready.push_back(std::move(page));
      m_changed.notify_all();
      if (last)
        return;  // the send stops at this page
    }
  }

  PageBlocks read(uint32_t p) {
    const auto page = static_cast<int32_t>(p);
    PageBlocks b;
    if ((b.openError = SvImg_OpenIMPage(m_job, page)) != 0)
      return b;
    IMPAGEINFO pi{};
    pi.size = sizeof pi;
    pi.version = 1;
    b.infoError = SvImg_ReadIMPageInfo(m_job, page, &pi);
    IMPAGEFORMAT format{};
    format.width = (pi.width + 7) / 8 * 8;
    format.height = pi.height;
    if (m_colour) {
      format.kind = IMKIND_JPEG;
      format.variant = IMVARIANT_SVJPEG;
      format.bits = m_bits;
    } else {
      format.kind = IMKIND_FAX;
      format.variant = IMVARIANT_T4;
      format.bits = 1;
    }
    try {
      for (uint32_t got = kBlock; b.infoError == 0 && got == kBlock;) {
        const uint32_t r = SvImg_ReadIMPage(m_job, page, m_buffer.data(), kBlock, &format, &got);
        if (r == kEndOfPage) {
          got = 0;
        } else if (r != 0) {
          b.readError = r;
          break;
        }
        b.data.insert(b.data.end(), m_buffer.begin(), m_buffer.begin() + got);
        b.sizes.push_back(got);
      }
    } catch (const std::bad_alloc&) {
      b.readError = kNoMemory;
    }
    SvImg_CloseIMPage(m_job, page);
    return b;
  }

  HIMJOB m_job;
  const uint32_t m_pages;
  const bool m_colour;
  const uint32_t m_bits;
  std::vector<uint8_t> m_buffer;
  uint32_t m_next = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<PageBlocks> m_ready;
  bool m_stop = false;
  std::thread m_thread;
};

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
  {
    PageReader reader(job, rc == 0 ? pages : 0, colour, info.bits, std::move(buffer));
    for (uint32_t p = 1; rc == 0 && p <= pages; ++p) {
      const PageBlocks page = reader.take();
      if (page.openError != 0) {
        rc = page.openError;
        break;
      }
      rc = page.infoError;
      st = {};
      const bool endsJob = lastPart && p >= reference.pages;
      uint16_t flag = 1;
      size_t offset = 0;
      for (size_t i = 0; rc == 0; ++i) {
        if (i == page.sizes.size()) {
          rc = page.readError;  // the read after the blocks before it failed
          break;
        }
        const uint32_t got = page.sizes[i];
        const uint8_t* block = page.data.data() + offset;
        offset += got;
        const bool full = got == kBlock;
        if (!full)
          flag = endsJob ? 4 : 3;
        uint32_t written = 0;
        if ((rc = Svsif_JobWrite(handle, block, got, &written, flag, mutex)) != 0) {
          (void)Svsif_GetJobStatus(handle, &st, mutex);
          break;
        }
        if (written != got) {
          rc = kWriteFault;
          break;
        }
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
        if (!full)
          break;
        flag = 2;
      }
    }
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
