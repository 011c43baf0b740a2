// Sending a fax job to its device: the device test, the retry settings, the job start block
// and the page data in 32 KB pieces, and the notice program.
#include <atomic>
#include <cstring>
#include <vector>

#include "fax_binder.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "scheduler.h"

namespace sched {

namespace {

using namespace svfax;

constexpr uint32_t kPiece = 32768;
constexpr char kBlockMutex[] = "SVFAXROUTE_BLOCK_SEND_OR_SHUTDOWN_MUTEX";
constexpr uint16_t kClientFaxSend = 4;
constexpr uint16_t kSendInfo = 1341;
constexpr uint16_t kNumRetries = 11007;
constexpr uint16_t kWaitBetween = 11008;

// The device-client session of one operation: the fax-process mutex opened, the library
// initialised and (when asked) a fax-send object of the model opened; all undone at the end.
class DeviceSession {
 public:
  // Library initialisation and device opening are recorded separately, because the destructor must
  // undo just the steps that succeeded.
  explicit DeviceSession(const std::string& model) {
    (void)SvFaxProcess_Open(&m_mutex);  // an empty mutex makes every call answer 1114
    m_initialised = Svsif_Initialize(m_mutex) == 0;
    m_openResult = Svsif_OpenDevice(kClientFaxSend, model.c_str(), &m_device, m_mutex);
    // After a failed open the handle is forced to null, so the destructor skips the close and
    // callers can use device() as a test for an open device.
    if (m_openResult != 0)
      m_device = nullptr;
  }
  // Teardown runs in reverse order: the device, then the library, then the mutex, which both
  // earlier calls still need.
  ~DeviceSession() {
    if (m_device)
      (void)Svsif_CloseDevice(m_device, m_mutex);  // the server drops the object with the session
    if (m_initialised)
      (void)Svsif_Shutdown(m_mutex);
    (void)SvFaxProcess_Close(m_mutex);
  }
  // Not copyable, since a second owner would close the same device and shut the library down
  // twice.
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;
  uint32_t openResult() const { return m_openResult; }
  SVSIF_HANDLE device() const { return m_device; }
  const plat::Handle& mutex() const { return m_mutex; }

 private:
  plat::Handle m_mutex;
  bool m_initialised = false;
  uint32_t m_openResult = 0;
  SVSIF_HANDLE m_device = nullptr;
};

std::string modelOf(const std::string& deviceKey) {
  std::string model = registryString(kDevicesKey + deviceKey, "MDL");
  if (model.size() > 259)
    model.resize(259);
  return model;
}

// The last notice this process started, so that "/2:+" is not repeated.
std::string& lastNotice() {
  // Empty until the first notice of this process, so the first "/2:+" is always started.
  static std::string last;
  return last;
}

// Actions 5 and 6 both end a running send. The abortion attribute is read only when the action is
// neither of them.
bool isFaxCancel(uint32_t jobId) {
  const uint32_t action = readDword(jobId, SVAID_JOB_REQUIRED_ACTION, 0);
  return action == 5 || action == 6 || readDword(jobId, SVAID_JOB_ABORTION, 0) != 0;
}

// Copies at most width - 1 bytes and writes no terminator, so the block must be zero-filled
// beforehand. With a width of 121, a longer fax number is cut to 120 characters and the zero
// behind it ends the text.
void putText(std::vector<uint8_t>& block, size_t at, size_t width, const std::string& text) {
  std::memcpy(block.data() + at, text.data(), std::min(text.size(), width - 1));
}

// State shared by the cover and the document of one fax. Everything but jobError is borrowed and
// must outlive the send; jobError keeps the last error the device reported, for sendFax to pick
// up.
struct Send {
  Object& o;
  uint32_t jobId;
  uint32_t* controlWord;
  const DeviceSession& session;
  std::vector<uint8_t>& block;  // FaxJobStartBlock
  uint16_t jobError = 0;

  void reevaluateWhenAsked() {
    // The control word is a plain integer that other code changes during a send, hence the atomic
    // access; clearing by mask leaves its other flags as they are.
    std::atomic_ref<uint32_t> word(*controlWord);
    if (word.load() & SCHED_REEVALUATE) {
      evaluateOutbox(o);
      word.fetch_and(~SCHED_REEVALUATE);
    }
  }

  // One piece, continued until the device took all of it.
  uint32_t write(const uint8_t* data, uint32_t size, uint16_t flag) {
    uint32_t done = 0;
    // The body runs at least once, so a piece of zero bytes still reaches the device and delivers
    // its flag.
    do {
      uint32_t taken = 0;
      const uint32_t rc = Svsif_JobWrite(session.device(), data + done, size - done, &taken, flag, session.mutex());
      if (rc != 0) {
        // The write's return code does not carry the job's own error, so the status is asked for
        // before returning.
        SvsifJobStatus st{};
        (void)Svsif_GetJobStatus(session.device(), &st, session.mutex());
        jobError = st.error;
        return rc;
      }
      // An odd count taken from an even remainder ends the job: for example, 32768 offered and 101
      // taken aborts, while 100 taken continues with the other 32668.
      if ((size - done) % 2 == 0 && taken % 2 == 1) {
        (void)Svsif_JobAbort(session.device(), session.mutex());
        return kErrorSendRefused;
      }
      // The device took nothing yet, so wait half a second before offering the same bytes again.
      if (taken == 0 && size > done)
        plat::Clock::instance().sleep(500);
      done += taken;
    } while (done < size);
    return 0;
  }

  uint32_t waitForCompletion() {
    for (;;) {
      reevaluateWhenAsked();
      SvsifJobStatus st{};
      if (const uint32_t rc = Svsif_GetJobStatus(session.device(), &st, session.mutex()); rc != 0)
        return rc;
      jobError = st.error;
      // Status 2 without an error is success, and status 1 without an error means keep polling.
      // Any other pair fails: status 1 with error 5 returns kErrorSendRefused and leaves 5 in
      // jobError.
      if (st.status == 2 && st.error == 0)
        return 0;
      if (st.status != 1 || st.error != 0)
        return kErrorSendRefused;
      // Tested after the re-evaluation above, so a change that it makes to the job is noticed in
      // the same round.
      if (isFaxCancel(jobId)) {
        (void)Svsif_JobAbort(session.device(), session.mutex());
        return kErrorCancelled;
      }
      plat::Clock::instance().sleep(3000);
    }
  }

  uint32_t sendFile(const std::string& path, uint32_t pages, bool colour, bool lastFile) {
    std::vector<uint8_t> buffer(kPiece);
    plat::Handle blockMutex = plat::createMutex(plat::InitialOwner::No, kBlockMutex);
    // A timeout of 0 means the send never waits here. An abandoned mutex also counts as taken,
    // because ownership passes to this thread, and it is released after the pages.
    const uint32_t w = plat::waitForSingleObject(blockMutex, 0);
    if (w != plat::wait::kObject0 && w != plat::wait::kAbandoned0)
      return kErrorSendRefused;  // the session is ending
    uint32_t openError = 0;
    HIMJOB job = SvImg_OpenIMJob(path.c_str(), nullptr, 0, &openError);
    // A null job always yields a nonzero code, even when the open reported no error, so the page
    // loop is not entered.
    uint32_t rc = job ? 0 : (openError ? openError : kErrorSendRefused);
    IMJOBINFO info{};
    info.size = sizeof info;
    info.version = 1;
    if (rc == 0)
      rc = SvImg_ReadIMJobInfo(job, &info);
    // Zero pages means that the file's own count is used, as for the cover.
    const uint32_t count = pages ? pages : info.pages;
    // Each page is a device job of its own, with its own start and end; the first failure stops
    // the loop.
    for (uint32_t page = 1; rc == 0 && page <= count; ++page) {
      const int32_t p = static_cast<int32_t>(page);
      IMPAGEINFO pi{};
      pi.size = sizeof pi;
      pi.version = 1;
      rc = SvImg_OpenIMPage(job, p);
      if (rc == 0)
        rc = SvImg_ReadIMPageInfo(job, p, &pi);
      if (rc != 0)
        break;
      // Black-and-white line counts are scaled by 196/200 with integer division: 400 lines become
      // 392. The same value goes into the start block and the read format, so the two agree.
      const uint32_t lines = colour ? pi.height : pi.height * 196 / 200;
      plat::storeLe32(block.data() + 220, lines);
      SvsifJobStatus st{};
      if (const uint32_t s = Svsif_JobStart(session.device(), block.data(), &st, session.mutex()); s != 0) {
        jobError = st.error;
        rc = s;
        // Closed here because the break skips the common close after the piece loop.
        SvImg_CloseIMPage(job, p);
        break;
      }
      IMPAGEFORMAT format{};
      // The width is rounded up to a multiple of 8: 1725 becomes 1728, and 1728 stays.
      format.width = (pi.width + 7) / 8 * 8;
      format.height = lines;
      if (colour) {
        format.kind = IMKIND_JPEG;
        format.variant = IMVARIANT_SVJPEG;
        format.bits = info.bits;
      } else {
        format.kind = IMKIND_FAX;
        format.variant = IMVARIANT_T4;
        format.bits = 1;
      }
      // Only the last page of the last file ends the whole fax, so lastFile must be true for
      // exactly one file of a send.
      const bool lastPage = lastFile && page == count;
      bool first = true;
      for (;;) {
        uint32_t got = 0;
        const uint32_t r = SvImg_ReadIMPage(job, p, buffer.data(), kPiece, &format, &got);
        // Result 38 is end of file, a normal way for the page to finish rather than a failure.
        if (r != 0 && r != 38) {
          rc = r;
          break;
        }
        if (r == 38)
          got = 0;
        // A short read ends the page. A page of exactly 65536 bytes gives two full pieces, so a
        // further empty piece carries the closing flag.
        const bool last = r == 38 || got < kPiece;
        // A page of 70000 bytes goes out as 32768 with flag 1, 32768 with flag 2 and 4464 with
        // flag 3, or 4 at the end of the fax. A page that fits in one piece gets only the closing
        // flag.
        const uint16_t flag = last ? (lastPage ? 4 : 3) : (first ? 1 : 2);
        first = false;
        if ((rc = write(buffer.data(), got, flag)) != 0)
          break;
        reevaluateWhenAsked();
        if (isFaxCancel(jobId)) {
          (void)Svsif_JobAbort(session.device(), session.mutex());
          rc = kErrorCancelled;
          break;
        }
        if (last)
          break;
      }
      SvImg_CloseIMPage(job, p);
      if (rc != 0)
        break;
      (void)Svsif_JobEnd(session.device(), session.mutex());  // the status poll tells how the job ended
      // Earlier pages are not polled; the outcome of the fax is awaited once, after its final
      // page.
      if (lastPage)
        rc = waitForCompletion();
    }
    (void)plat::releaseMutex(blockMutex);  // taken above
    if (rc == 0 && jobError != 0)
      rc = kErrorSendRefused;
    SvImg_CloseIMJob(job);
    return rc;
  }
};

uint32_t sendFax(Object& o, uint32_t jobId, const std::string& model, const std::string& cover,
                 const std::string& document, uint32_t docPages, bool colour, std::vector<uint8_t>& block,
                 uint8_t (&result)[18], uint32_t* error, uint32_t* controlWord) {
  // The cover counts as one page, so a cover with a three-page document gives 4. Without a
  // recorded page count the document is opened just to read it; if that fails, it adds nothing
  // here.
  uint32_t pages = cover.empty() ? 0 : 1;
  if (!document.empty()) {
    if (docPages) {
      pages += docPages;
    } else {
      uint32_t e = 0;
      if (HIMJOB j = SvImg_OpenIMJob(document.c_str(), nullptr, 0, &e)) {
        IMJOBINFO info{};
        info.size = sizeof info;
        info.version = 1;
        if (SvImg_ReadIMJobInfo(j, &info) == 0)
          pages += info.pages;
        SvImg_CloseIMJob(j);
      }
    }
  }
  plat::storeLe32(block.data() + 228, pages);
  DeviceSession session(model);
  uint32_t rc = session.openResult();
  if (rc == 0) {
    Send send{o, jobId, controlWord, session, block};
    // The cover is the last file only when no document follows.
    if (!cover.empty())
      rc = send.sendFile(cover, 0, colour, document.empty());
    if (rc == 0 && !document.empty())
      rc = send.sendFile(document, docPages, colour, true);
    if (rc == 0 && Svsif_GetDeviceData(session.device(), kSendInfo, 5, sizeof result, result, session.mutex()) == 0 &&
        *error == 0)
      *error = result[17];
    // An error reported during the job takes precedence over the result byte read above.
    if (send.jobError)
      *error = send.jobError;
  } else if (rc == 55 || rc == 65) {
    *error = kErrorDeviceBusy;
  }
  return rc;
}

}  // namespace

// The arguments must bring their own leading space, as they are appended directly after the
// closing quote. The quotes keep a program folder containing spaces in one piece.
void startNotice(const std::string& arguments) {
  std::string folder = registryString(kCommonKey, "ProgramFolder");
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
    folder += '\\';
  const std::string commandLine = "\"" + folder + "svfaxalert.exe\"" + arguments;
  plat::ProcessInformation pi;
  (void)plat::CreateProcess(nullptr, commandLine.c_str(), plat::kNormalPriorityClass | plat::kCreateNewConsole,
                            folder.empty() ? nullptr : plat::Machine::current().programDir().c_str(), &pi);
  lastNotice() = arguments;  // the result is not used: a notice that cannot show is lost
}

// Reachability is tested by really opening the device. With ServiceStatus at 0 it is not tried and
// no notice is started.
bool isConnectDevice(Object& o, const std::string& deviceKey) {
  (void)o;
  if (registryDword(kCommonKey, "ServiceStatus", 0) == 0)
    return false;
  uint32_t open = 0;
  {
    // The inner scope closes this trial session before any notice starts and before a send opens
    // its own.
    DeviceSession session(modelOf(deviceKey));
    open = session.openResult();
  }
  if (open == 0) {
    startNotice(" /2:-");
    return true;
  }
  // This result takes the notice away, yet the device still counts as not connected.
  if (open == 148) {
    startNotice(" /2:-");
  } else if (registryDword(kFaxKey, "NowUploading", 0) == 0) {
    // The notice already shows: started again it would close itself.
    if (lastNotice() != " /2:+")
      startNotice(" /2:+");
  } else {
    startNotice(" /2:-");
  }
  return false;
}

void readRetriesAndWait(Object& o, const std::string& deviceKey) {
  // Defaults, used when neither the device nor the registry supplies a value. The interval is held
  // in seconds here, but in minutes by the device and the registry: 2 minutes becomes 120 and is
  // stored as 2.
  o.maxRetries = 2;
  o.retryInterval = 120;
  bool both = false;
  {
    DeviceSession session(modelOf(deviceKey));
    uint8_t v[4] = {};
    if (session.device() && Svsif_GetDeviceData(session.device(), kNumRetries, 3, 4, v, session.mutex()) == 0) {
      o.maxRetries = plat::loadLe32(v);
      if (Svsif_GetDeviceData(session.device(), kWaitBetween, 3, 4, v, session.mutex()) == 0) {
        o.retryInterval = plat::loadLe32(v) * 60;
        both = true;
      }
    }
  }
  plat::RegKey key;
  // The cache is written only when both values came from the device. If just the retry count was
  // read, a cached count replaces it.
  if (both) {
    if (key.create(plat::HKEY_LOCAL_MACHINE, kDevicesKey + deviceKey) == 0) {
      (void)key.writeDword("RetryTime", o.maxRetries);  // a cache: the device is asked again next time
      (void)key.writeDword("RetryInterval", o.retryInterval / 60);
    }
  } else if (key.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey + deviceKey) == 0) {
    // Each cached value is optional; a missing one leaves the value set so far.
    if (auto t = key.readDword("RetryTime"))
      o.maxRetries = *t;
    if (auto i = key.readDword("RetryInterval"))
      o.retryInterval = *i * 60;
  }
}

uint32_t sendJob(Object& o, uint32_t jobId, uint32_t* controlWord) {
  // Not referred to again: it is held for its lifetime, which spans the whole send.
  PageJobLibrary pages;
  const std::optional<FaxJobRecord> job = readJobRecord(jobId);
  if (!job) {
    writeDword(jobId, SVAID_JOB_SEND_STATUS, kSendStatusError);
    writeDword(jobId, SVAID_JOB_RESULT, plat::err::kInvalidData);
    return plat::err::kInvalidData;
  }
  const std::string cover = pathName(job->cover);
  const std::string document = pathName(job->document);
  // Zero-filled, which putText relies on for its terminators. The line count at 220 and the page
  // total at 228 are filled in later by the send.
  std::vector<uint8_t> block(SVSIF_SEND_PARAMS_SIZE, 0);
  putText(block, 0, 121, job->faxNumber);
  putText(block, 121, 49, job->name);
  plat::storeLe32(block.data() + 216, job->resolution);
  plat::storeLe32(block.data() + 224, job->colorType);
  const std::string model = modelOf(job->deviceKey);
  if (cover.empty() && document.empty()) {
    // Nothing to send: recorded as a failed attempt rather than left looking sent.
    writeDword(jobId, SVAID_JOB_SEND_STATUS, kSendStatusError);
    writeDword(jobId, SVAID_JOB_RESULT, plat::err::kFileNotFound);
    return 0;
  }
  writeDword(jobId, SVAID_JOB_SEND_STATUS, kSendStatusSending);
  // Layout as read below: a 16-bit id at 0, the start time text at 2, a 32-bit usage time at 13
  // and the result byte at 17.
  uint8_t result[18] = {};
  uint32_t error = 0;
  uint32_t rc = sendFax(o, jobId, model, cover, document, job->docPages, job->colorType == kColorTypeColor, block,
                        result, &error, controlWord);
  if (rc == 0) {
    writeDword(jobId, SVAID_JOB_SEND_STATUS, kSendStatusSent);
    writeDword(jobId, SVAID_JOB_RESULT, 0);
    // The text may fill its 11 bytes without a terminator, so the length is bounded to keep it out
    // of the usage time.
    const std::string start(reinterpret_cast<const char*>(result + 2),
                            strnlen(reinterpret_cast<const char*>(result + 2), 11));
    // A text that gives no time leaves the start time attribute unwritten.
    if (auto t = timeFromDeviceText(start, timeNow()))
      writeTime(jobId, SVAID_JOB_START_TIME, *t);
    writeDword(jobId, SVAID_JOB_ACTIVITY_ID, plat::loadLe16(result));
    writeDword(jobId, SVAID_JOB_USAGE_TIME, plat::loadLe32(result + 13));
    writeDword(jobId, SVAID_JOB_DEVICE_RESULT, result[17]);
  } else if (rc == kErrorCancelled) {
    writeDword(jobId, SVAID_JOB_ABORTION, 1);
    writeDword(jobId, SVAID_JOB_SEND_STATUS, kSendStatusCancelled);
    writeDword(jobId, SVAID_JOB_RESULT, 10);
    // A cancelled fax is a finished outcome, so the caller gets success and finds the cancellation
    // in the attributes.
    rc = 0;
  } else {
    writeDword(jobId, SVAID_JOB_SEND_STATUS, kSendStatusError);
    // The recorded error and the returned code can differ: job error 5 is stored while
    // kErrorSendRefused is returned.
    writeDword(jobId, SVAID_JOB_RESULT, error);
  }
  return rc;
}

}  // namespace sched
