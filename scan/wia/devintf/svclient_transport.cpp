// The device-client transport ("SORVA"): the scanner command set emulated over svclient's scan
// jobs. svclient is loaded by name and bound by its sixteen entry points; the scan state is the
// module's (one scan per process), as the device objects expect.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devintf.h"
#include "devintf_internal.h"
#include "devintf_svclient.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/mailslot.h"
#include "plat/module.h"
#include "plat/sync.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svclient.h"

namespace devintf {

// Scanner commands are carried out here as svclient scan jobs. IoControl picks a handler by the
// first command byte, under moduleLock: setWindow derives job parameters and byte counts, scan
// starts the job, read delivers converted data while counting down, and finishJob or endScan ends
// it. Open must load the library before any command works, and Close undoes that. Job, window and
// button state are shared by the module's transports, while the library binding and scan handle
// belong to one transport. A separate thread runs a hidden window that turns button messages into
// a signalled event.
uint32_t SvclientApi::load(bool lastErrorFirst) {
  // Failures below unload again, so a library that is still set has been bound and initialised.
  if (library)
    return 0;
  library = plat::LoadLibrary("svclient.dll");
  if (!library)
    return lastErrorOr(plat::err::kModNotFound);
  if (!bind()) {
    unload();
    return lastErrorFirst ? lastErrorOr(plat::err::kProcNotFound) : plat::err::kProcNotFound;
  }
  if (const uint32_t rc = initialize(); rc != 0) {
    unload();
    return lastErrorFirst ? lastErrorOr(rc) : rc;
  }
  initialised = true;
  return 0;
}

void SvclientApi::unload() {
  // After a failed bind or initialize the flag is still false, so shutdown is not called through
  // entry points that may not be bound.
  if (initialised)
    (void)shutdown();  // the callers never look at the shutdown's result
  (void)plat::FreeLibrary(library);
  *this = SvclientApi{};
}

// The handle is taken by reference and reset, so a repeated call does nothing. Events are
// unregistered while the device is still open.
void SvclientApi::closeEventDevice(SVSIF_HANDLE& device) {
  const SVSIF_HANDLE none = reinterpret_cast<SVSIF_HANDLE>(intptr_t(-1));
  if (device == none)
    return;
  (void)unregisterEvent(device);
  (void)closeDevice(device);
  device = none;
}

void markButtonRecord(uint8_t* record) {
  if (!record)
    return;
  // The flag is written before the event is set, so a waiter that wakes finds it already there.
  // The event handle is stored in the record as 32 little-endian bits and widened here.
  record[kButtonRecordFlag] = 1;
  const plat::Handle event =
      plat::fromRaw(reinterpret_cast<plat::RawHandle>(uintptr_t(plat::loadLe32(record + kButtonRecordEvent))));
  (void)plat::setEvent(event);  // a record without an event is the caller's; nobody waits
}

// Must run on the thread that is to own the window, because creation, message loop and destruction
// all happen in this one call. It returns the quit code once the loop ends.
uint32_t runButtonWindow(const ButtonWindow& window, const plat::Handle& ready, plat::HWND* created) {
  constexpr plat::WPARAM kButtonPressed = 3;
  plat::WndClass wc;
  wc.style = plat::kCsHRedraw | plat::kCsVRedraw;
  wc.proc = [pressed = window.pressed](plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam,
                                       plat::LPARAM lParam) -> plat::LRESULT {
    switch (msg) {
      // Close posts this message from another thread. Posting the quit makes GetMessage return 0,
      // which ends the loop below.
      case plat::wm::kDestroy:
        plat::PostQuitMessage(0);
        return 0;
      case plat::wm::kCreate:
      case plat::wm::kPaint:
      case plat::wm::kCommand:
        return 0;
      case kButtonMessage:
        if (wParam == kButtonPressed && pressed)
          pressed();
        return 0;
      default:
        return plat::DefWindowProc(hwnd, msg, wParam, lParam);
    }
  };
  wc.className = window.className;
  (void)plat::RegisterClass(wc);  // a class left by an earlier window of this process serves as well
  const plat::HWND hwnd =
      plat::CreateWindowEx(0, window.className, window.title, window.style, plat::kCwUseDefault, plat::kCwUseDefault,
                           plat::kCwUseDefault, plat::kCwUseDefault, 0, 0, nullptr, nullptr);
  if (hwnd) {
    plat::ShowWindow(hwnd, plat::kSwHide);
    plat::UpdateWindow(hwnd);
  }
  *created = hwnd;
  (void)plat::setEvent(ready);
  // By now the event is set even when no window was made, because buttonNotification waits on it
  // without a time limit. The handle was stored before that, so the waiter reads a final value,
  // null on failure.
  if (!hwnd)
    return 0;
  plat::MSG msg;
  // Comparing with zero ends the loop on the quit message and also on GetMessage's error result of
  // -1.
  while (plat::GetMessage(&msg, 0, 0, 0) > 0)
    plat::DispatchMessage(&msg);
  // The window's WM_DESTROY came as a posted message; the window itself goes with its thread.
  (void)plat::DestroyWindow(hwnd);
  // The class can be removed only once its window is gone, hence after DestroyWindow.
  if (window.unregister)
    (void)plat::UnregisterClass(window.className);
  return uint32_t(msg.wParam);
}

namespace {

constexpr uint32_t kChunk = 32768;
constexpr uint16_t kAttrFeederState = 6503;
constexpr uint32_t kFeederDocumentReady = 2;
constexpr char kServiceMailslot[] = "\\\\.\\mailslot\\Sorvana\\Service";
// Bounds of the loops that the command set repeats while svclient asks for it: the open at
// start-up, the re-opens of SCAN and of the feeder query, and the drain of a job's last data.
constexpr int kOpenAttempts = 21;
constexpr int kReopenLimit = 8;
constexpr int kFeederFailures = 10;
constexpr int kDrainReads = 4096;
constexpr uint32_t kOpenPauseMs = 500;
constexpr uint32_t kButtonThreadWaitMs = 3000;
// Win32 numbers that svclient answers and the command set reacts to.
constexpr uint32_t kBusy = 6, kNoMemory = 14, kNetworkBusy = 65, kBadParameter = 87, kBadLogon = 1359;

// The all-ones value marks a handle as not open; null is not treated that way.
SVSIF_HANDLE const kNone = reinterpret_cast<SVSIF_HANDLE>(intptr_t(-1));

// The scan state of the module, shared by every transport object of the process.
struct ModuleState {
  // Both the inquiry answer and the feeder mode answer depend on this id, which is compared with
  // its padding to 16 characters.
  std::string productId{kDefaultProductId};
  std::string deviceName;
  SVSIF_HANDLE eventDevice = kNone;
  // Set by reset when the service's mailslot cannot be written. Feeder mode queries then answer
  // kNetworkBusy until a later reset gets through.
  bool serviceAbsent = false;
  // True from a successful job start until the job is finished, stopped or ended. Without it read
  // reports the end of data and endScan has no job to end.
  bool jobActive = false;
  std::array<uint8_t, window::kSize> window{};
  ScanJobParameters job;
  // The remaining count starts from the window's size and falls with each read; it decides when a
  // page is complete.
  BufferStatus buffer;
  SvsifJobStatus jobStatus{};
  std::optional<JobDataConversion> conversion;
  // Holds one full chunk, the size that drain passes to jobRead.
  std::vector<uint8_t> work = std::vector<uint8_t>(kChunk);
  // The scan button: the device object's record, the hidden window and its thread.
  uint8_t* buttonRecord = nullptr;
  plat::HWND buttonWindow = 0;
  plat::Handle buttonThread;
};

// Built on first use, so it does not depend on the order of static initialisation.
ModuleState& state() {
  static ModuleState s;
  return s;
}

// Runs on the window's thread and does not take moduleLock, so it cannot block against a command
// that is waiting for that thread.
void pressButton() { markButtonRecord(state().buttonRecord); }

class SvClientDeviceInterface final : public DeviceInterface {
 public:
  // After an earlier successful Close the library is already unloaded, and this second call
  // returns without doing anything.
  ~SvClientDeviceInterface() override { (void)Close(); }

  uint32_t Open(const char* deviceName) override {
    ModuleState& s = state();
    m_deviceName = deviceName ? deviceName : "";
    // The module's copy names the button window, its class and the event device.
    s.deviceName = m_deviceName;
    if (const uint32_t rc = m_api.load(false); rc != 0)
      return rc;
    uint32_t rc = 0;
    // Each failure is followed by a 500 ms pause, so 21 failed attempts spend 10.5 seconds
    // sleeping before the last error is returned.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      rc = m_api.openDevice(SVSIF_CLIENT_SCAN, m_deviceName.c_str(), &m_scan);
      if (rc == 0)
        break;
      m_scan = kNone;
      plat::Clock::instance().sleep(kOpenPauseMs);
    }
    if (rc != 0)
      return rc;
    // Commands open the scan object on demand.
    if (m_api.closeDevice(m_scan) == 0)
      m_scan = kNone;
    s.productId = kDefaultProductId;
    return 0;
  }

  // The button thread is stopped first, then the event device and scan object are closed while the
  // library's entry points still exist, and the library goes last.
  uint32_t Close() override {
    ModuleState& s = state();
    if (s.buttonThread) {
      // Windows lets a window be destroyed only by the thread that created it, so Close posts a
      // message and waits up to three seconds for the thread.
      if (s.buttonWindow && plat::PostMessage(s.buttonWindow, plat::wm::kDestroy, 0, 0))
        (void)plat::waitForSingleObject(s.buttonThread, kButtonThreadWaitMs);
      s.buttonThread.close();
      s.buttonWindow = 0;
      s.buttonRecord = nullptr;
    }
    if (!m_api.library)
      return 0;
    m_api.closeEventDevice(s.eventDevice);
    if (m_scan != kNone) {
      // A failed close returns with the library loaded and the handle kept, so calling Close again
      // retries it.
      if (const uint32_t rc = m_api.closeDevice(m_scan); rc != 0)
        return rc;
      m_scan = kNone;
    }
    m_api.unload();
    return 0;
  }

  uint32_t IoControl(ScsiCommandBlock* c, uint32_t, uint32_t* transferred) override {
    if (!c)
      return err::kBadArgument;
    if (!m_api.library)
      return plat::err::kInvalidHandle;
    // Held for the whole command, since the handlers read and change the shared module state
    // without locking it themselves.
    std::lock_guard g(moduleLock());
    switch (c->cdb[0]) {
      case op::kInquiry:
        return inquiry(*c, state().productId);
      case op::kReleaseUnit:
        return releaseUnit();
      case op::kScan:
        return scan();
      case op::kSetWindow:
        return setWindow(*c, WindowRules::DeviceClient);
      case op::kRead:
        return read(*c, transferred);
      case op::kEndScan:
      case op::kEndScanFamily:
        return endScan();
      case op::kBufferStatus:
        return bufferStatus(*c);
      case op::kReset:
        return reset();
      case op::kTwoByteStatus:
        return twoByteStatus(*c);
      case op::kGetFeederMode:
        return getFeederMode(*c);
      case op::kSetFeederMode:
        return setFeederMode(*c);
      case op::kOptionStatus:
        return optionStatus(*c);
      case op::kButtonWait:
        return buttonNotification(*c);
      // Commands without a counterpart in svclient count as done and leave the caller's data
      // untouched.
      default:
        return 0;
    }
  }

 private:
  uint32_t openScan() {
    const uint32_t rc = m_api.openDevice(SVSIF_CLIENT_SCAN, m_deviceName.c_str(), &m_scan);
    if (rc != 0)
      m_scan = kNone;
    return rc;
  }

  uint32_t releaseUnit() {
    // The object stays open while a job runs on it, and having none open counts as success.
    if (state().jobActive || m_scan == kNone)
      return 0;
    if (const uint32_t rc = m_api.closeDevice(m_scan); rc != 0)
      return rc;
    m_scan = kNone;
    return 0;
  }

  uint32_t scan() {
    ModuleState& s = state();
    if (m_scan == kNone) {
      if (const uint32_t rc = openScan(); rc != 0) {
        debugText("*devintf SvClientDeviceInterface::IoControl SCAN_SCSI_SCAN fail SvsifOpenDevice");
        return rc;
      }
    }
    std::array<uint8_t, kJobParametersSize> block = encode(s.job);
    uint32_t rc = 0;
    // Busy and bad-logon answers are met by reopening the scan object and starting again: at most
    // eight reopens, so nine starts. Other results leave the loop at once.
    for (int reopen = 0;; ++reopen) {
      rc = m_api.jobStart(m_scan, block.data(), &s.jobStatus);
      if ((rc != kBusy && rc != kBadLogon) || reopen == kReopenLimit)
        break;
      (void)m_api.closeDevice(m_scan);  // the object is re-made below either way
      if (const uint32_t open = openScan(); open != 0)
        return open;
    }
    if (rc != 0) {
      (void)m_api.jobEnd(m_scan);
      return rc;
    }
    // The start call can succeed while the status it filled in carries an error; that also ends
    // the job and becomes the command's result.
    if (s.jobStatus.error != 0) {
      (void)m_api.jobEnd(m_scan);
      return s.jobStatus.error;
    }
    s.jobActive = true;
    // Rebuilt for each job, so brightness and contrast come from the window set most recently
    // before this scan.
    s.conversion.emplace(s.job.dataFormat, s.window[window::kBrightness], s.window[window::kContrast]);
    return 0;
  }

  // Reads the job's remaining data into the work buffer until the job says it has ended.
  void drain() {
    ModuleState& s = state();
    // The bound of 4096 reads of 32768 bytes stops after 128 MiB if the job never reports its end.
    // A read error also stops it.
    for (int i = 0; i < kDrainReads; ++i) {
      uint32_t n = 0;
      uint16_t jobState = 0;
      if (m_api.jobRead(m_scan, s.work.data(), kChunk, &n, &jobState) != 0 || jobState == 3 || jobState == 4)
        break;
    }
  }

  // The job status's error after a job stopped early, as a code of the command set.
  uint32_t stoppedJobCode() {
    ModuleState& s = state();
    SvsifJobStatus js{};
    if (const uint32_t rc = m_api.getJobStatus(m_scan, &js); rc != 0)
      return rc;
    if (js.status == 0)
      return 0;
    switch (js.error) {
      case 3:
        return err::kTimeOut;
      case 4:
      case 9:
        return err::kEndOfData;
      case 10:
        // The same job error means a different open cover depending on whether the page came from
        // the feeder or the flatbed.
        return s.job.scanUnit == kUnitFeeder ? err::kFeederDoorOpen : err::kCoverOpen;
      case 20:
        return err::kNoDocumentJob;
      case 32:
      case 36:
        return err::kPaperJam;
      default:
        // Zero means no specific cause was found; read then falls back to its own error or to the
        // end of data.
        return 0;
    }
  }

  uint32_t read(ScsiCommandBlock& c, uint32_t* transferred) {
    ModuleState& s = state();
    uint32_t spare = 0;
    // A caller that passes no counter gets a local one, so the code below can assign the count
    // without checking.
    uint32_t& count = transferred ? *transferred : spare;
    if (c.transferLength > 0 && !c.data)
      return err::kBadArgument;
    if (!s.jobActive) {
      if (c.transferLength > 0)
        std::memset(c.data, 0xFF, c.transferLength);
      // The count carries the end-of-data code here, not a number of bytes, although the call
      // itself succeeds and the buffer is filled with 0xFF.
      count = err::kEndOfData;
      return 0;
    }
    // One call delivers at most 32768 bytes. A request for 40000 with 50000 remaining can bring
    // 32768 and leave 17232, so callers must go by the returned count.
    const uint32_t asked = std::min(c.transferLength, kChunk);
    uint32_t received = 0;
    uint16_t jobState = 0;
    const uint32_t rc = m_api.jobRead(m_scan, c.data, asked, &received, &jobState);
    if (received > asked) {
      // More than was asked for cannot be real data; the scan ends rather than deliver it.
      s.jobActive = false;
      (void)m_api.jobEnd(m_scan);
      return plat::err::kInvalidData;
    }
    if (s.conversion)
      s.conversion->apply(std::span<uint8_t>(c.data, received));
    const bool ended = jobState == 3 || jobState == 4;
    // Taking the smaller value keeps the unsigned count from wrapping: with 1000 remaining and
    // 4096 received it becomes 0, not a huge number.
    s.buffer.remaining -= std::min(received, s.buffer.remaining);
    if (rc == 0 && !ended) {
      if (s.buffer.remaining != 0) {
        count = received;
        return 0;
      }
      // The window's bytes have all arrived but the job still runs, so its surplus is read and
      // dropped before the job is ended.
      drain();
      return finishJob(received, transferred);
    }
    s.jobActive = false;
    // This answer is passed on as the end of data, with the job ended and the same code in the
    // count.
    if (rc == kNoMemory) {
      (void)m_api.jobEnd(m_scan);
      count = err::kEndOfData;
      return err::kEndOfData;
    }
    if (rc == 0 && s.buffer.remaining == 0)  // the last byte came with the job's end
      return finishJob(received, transferred);
    // The job is ended before its status is asked for, and an error from ending it takes
    // precedence over the cause of the stop.
    if (const uint32_t end = m_api.jobEnd(m_scan); end != 0)
      return end;
    const uint32_t code = stoppedJobCode();
    // The job stopped before the window's bytes came: a short page is never delivered as whole.
    count = received;
    if (code != 0)
      return code;
    return rc != 0 ? rc : err::kEndOfData;
  }

  uint32_t finishJob(uint32_t received, uint32_t* transferred) {
    ModuleState& s = state();
    uint32_t spare = 0;
    uint32_t& count = transferred ? *transferred : spare;
    // Cleared before the calls that can fail, so the next read reports the end of data whatever
    // jobEnd answers.
    s.jobActive = false;
    if (const uint32_t rc = m_api.jobEnd(m_scan); rc != 0) {
      // A busy answer still counts as a delivered page, but the jam check below is skipped.
      if (rc != kBusy)
        return rc;
      count = received;
      return 0;
    }
    uint32_t status = 0;
    // A feeder jam is reported together with the last bytes: the count is set as usual and the
    // result carries the jam code.
    if (s.job.scanUnit == kUnitFeeder) {
      SvsifJobStatus js{};
      if (const uint32_t rc = m_api.getJobStatus(m_scan, &js); rc != 0) {
        count = received;
        return rc;
      }
      if (js.status != 0 && (js.error == 32 || js.error == 36))
        status = err::kPaperJam;
    }
    count = received;
    return status;
  }

  uint32_t endScan() {
    ModuleState& s = state();
    if (s.jobActive) {
      s.jobActive = false;
      // Up to one chunk is read out so that the job can finish normally; with more left, 32769
      // bytes for example, it is aborted.
      if (s.buffer.remaining > kChunk)
        (void)m_api.jobAbort(m_scan);  // the job ends below either way
      else
        drain();
      if (const uint32_t rc = m_api.jobEnd(m_scan); rc != 0)
        return rc;
    }
    if (m_scan == kNone)
      return 0;
    uint32_t feeder = 0;
    // If the feeder state cannot be read, it is treated like an empty feeder and the object is
    // closed.
    if (m_api.getDeviceData(m_scan, kAttrFeederState, 3, 4, &feeder) == 0 && feeder == kFeederDocumentReady)
      return 0;                       // the next page follows on the same object
    (void)m_api.closeDevice(m_scan);  // the handle is dropped either way
    m_scan = kNone;
    return 0;
  }

  uint32_t reset() {
    ModuleState& s = state();
    const plat::Handle slot = plat::openMailslot(kServiceMailslot);
    const uint8_t zero[4] = {};
    uint32_t written = 0;
    // Writing four zero bytes shows whether the service is listening. If it is not, the reset
    // still succeeds, but the absence is remembered and the scan object is left as it was.
    if (!slot || !plat::writeMailslot(slot, zero, &written) || written != 4) {
      s.serviceAbsent = true;
      return 0;
    }
    s.serviceAbsent = false;
    if (m_scan != kNone) {
      if (const uint32_t rc = m_api.closeDevice(m_scan); rc != 0) {
        m_scan = kNone;
        return rc;
      }
      m_scan = kNone;
    }
    // A completed reset leaves a fresh scan object open for the next command.
    return openScan();
  }

  uint32_t getFeederMode(ScsiCommandBlock& c) {
    ModuleState& s = state();
    if (c.transferLength < 2 || !c.data)
      return err::kBadArgument;
    if (s.serviceAbsent)
      return kNetworkBusy;
    // These two products answer without asking svclient, and their feeder sizes in the ability
    // page are zero as well.
    if (s.productId == "QX-KC2          " || s.productId == kDefaultProductId) {
      s.job.scanUnit = kUnitFlatbed;
      c.data[0] = 1;
      c.data[1] = 0;
      return 0;
    }
    const bool kb2 = s.productId == "QX-KB2          ";
    bool openedHere = false;
    // The object is opened for this query if needed; openedHere makes sure that one already open
    // for scanning is not closed afterwards.
    if (!kb2 && m_scan == kNone) {
      if (const uint32_t rc = openScan(); rc != 0) {
        debugText("*devintf SvClientDeviceInterface::IoControl SCAN_SCSI_GET_ADF_MODE fail SvsifOpenDevice");
        return rc;
      }
      openedHere = true;
    }
    uint8_t byte = 2;
    int failures = 0, reopens = 0;
    for (;;) {
      uint32_t feeder = 0;
      const uint32_t rc = m_api.getDeviceData(m_scan, kAttrFeederState, 3, 4, &feeder);
      if (rc == 0) {
        // Feeder states 2, 4 and 5 become 0, 4 and 8 in the answer; any other state becomes 2.
        byte = feeder == kFeederDocumentReady ? 0 : feeder == 4 ? 4 : feeder == 5 ? 8 : 2;
        // For the QX-KB2 a ready feeder leaves the scan unit unchanged and any other state selects
        // the flatbed. Other products get the feeder whatever its state.
        if (feeder != kFeederDocumentReady || !kb2)
          s.job.scanUnit = kb2 ? kUnitFlatbed : kUnitFeeder;
        if (feeder == kFeederDocumentReady && !kb2)
          s.job.scanUnit = kUnitFeeder;
        break;
      }
      if (rc == kBadParameter && !kb2) {
        m_scan = kNone;
        return rc;
      }
      // Reopens have their own limit and do not count as failures, so the loop makes at most 18
      // queries: eight that lead to a reopen and ten that fail.
      if ((rc == kNetworkBusy || (rc == kBusy && !kb2)) && reopens < kReopenLimit) {
        ++reopens;
        (void)m_api.closeDevice(m_scan);  // re-made below
        if (const uint32_t open = openScan(); open != 0)
          return open;
        continue;
      }
      // After ten failures the command still succeeds and gives the same answer as for an
      // unrecognised state.
      if (++failures == kFeederFailures) {
        byte = 2;
        break;
      }
      plat::Clock::instance().sleep(0);
    }
    c.data[0] = byte;
    c.data[1] = kb2 ? 0 : 1;
    if (openedHere) {
      (void)m_api.closeDevice(m_scan);  // the query's own object
      m_scan = kNone;
    }
    return 0;
  }

  uint32_t buttonNotification(ScsiCommandBlock& c) {
    ModuleState& s = state();
    if (c.transferLength < kButtonRecordSize || !c.data)
      return err::kBadArgument;
    // The caller's memory is kept by pointer, so it must outlive the watch. The pointer is
    // replaced before the window check, so a repeated call redirects presses to the new record.
    s.buttonRecord = c.data;
    // The device name serves as both class and title, so finding such a window means that the
    // button is already watched.
    if (plat::FindWindow(s.deviceName.c_str(), s.deviceName.c_str()) != 0)
      return 0;
    s.buttonWindow = 0;
    const plat::Handle ready = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
    if (!ready)
      return lastErrorOr(plat::err::kNotEnoughMemory);
    const ButtonWindow window{s.deviceName, s.deviceName, plat::kWsVisible, pressButton, true};
    // The thread's function holds its own copies of the window description and event, because both
    // locals end with this call.
    s.buttonThread =
        plat::createThread([window, ready] { return runButtonWindow(window, ready, &state().buttonWindow); });
    if (!s.buttonThread)
      return lastErrorOr(plat::err::kNotEnoughMemory);
    (void)m_api.openDevice(SVSIF_CLIENT_SCAN_EVENT, s.deviceName.c_str(), &s.eventDevice);  // as the driver always did
    (void)plat::waitForSingleObject(ready, plat::kInfinite);
    plat::Clock::instance().sleep(kOpenPauseMs);
    // Without a window there is nowhere to send button messages, so registration is skipped and
    // the command still succeeds.
    if (s.buttonWindow)
      (void)m_api.registerEventMsg(s.eventDevice, s.buttonWindow, kButtonMessage);
    return 0;
  }

  // Each transport loads and binds the library for itself, unlike the job state above.
  SvclientApi m_api;
  SVSIF_HANDLE m_scan = kNone;
  std::string m_deviceName;
};

}  // namespace

// The page code in the third command byte chooses between the ability page and the standard
// answer, and the buffer must hold the chosen one in full.
uint32_t inquiry(ScsiCommandBlock& c, std::string_view productId) {
  const bool page = c.cdb[2] == ability::kPageCode;
  const size_t size = page ? ability::kSize : kInquirySize;
  if (!c.data || c.transferLength < size)
    return err::kBadArgument;
  std::memset(c.data, 0, size);
  if (!page) {
    std::memcpy(c.data + 8, kVendor, 8);
    // The id fills bytes 16 to 31, where GetProductId reads it. A longer id is cut at 16
    // characters and a shorter one is followed by zeros.
    std::memcpy(c.data + 16, productId.data(), std::min<size_t>(productId.size(), 16));
    std::memcpy(c.data + 32, "1.00", 4);
    return 0;
  }
  fillAbilityPage(std::span<uint8_t, ability::kSize>(c.data, ability::kSize), productId);
  return 0;
}

void fillAbilityPage(std::span<uint8_t, ability::kSize> p, std::string_view productId) {
  plat::storeBe16(&p[ability::kBaseX], 600);
  plat::storeBe16(&p[ability::kBaseY], 600);
  plat::storeBe16(&p[ability::kResolution], 600);
  plat::storeBe16(&p[ability::kMaxResolution], 1200);
  plat::storeBe16(&p[ability::kMinX], 30);
  plat::storeBe16(&p[ability::kMinY], 30);
  plat::storeBe16(&p[ability::kMarker], 0xFFFF);
  plat::storeBe32(&p[ability::kBufferSize], 4096);
  struct Row {
    std::string_view id;
    uint32_t width, length, feederWidth, feederLength;
  };
  constexpr Row kRows[] = {
      {"QX-KB2          ", 5100, 14040, 5100, 23622},
      {"QX-KC2          ", 5100, 16560, 0, 0},
      {kDefaultProductId, 5100, 14040, 0, 0},
      {kEmulationProductId, 5100, 7020, 5100, 23622},
  };
  // The sizes depend on an exact match of the padded id. An unknown product matches no row and
  // keeps the zeros that inquiry wrote.
  for (const Row& r : kRows) {
    if (r.id != productId)
      continue;
    plat::storeBe32(&p[ability::kMaxWidth], r.width);
    plat::storeBe32(&p[ability::kMaxLength], r.length);
    plat::storeBe32(&p[ability::kFeederWidth], r.feederWidth);
    plat::storeBe32(&p[ability::kFeederLength], r.feederLength);
  }
}

uint32_t setWindow(ScsiCommandBlock& c, WindowRules rules) {
  ModuleState& s = state();
  // The transfer length is the header's descriptor length plus 8, which the ability page of these
  // transports leaves at 0; the data is the device object's whole 72-byte window either way.
  if (!c.data)
    return err::kBadArgument;
  // The full window is copied whatever length the command states, so the caller's buffer must hold
  // window::kSize bytes.
  std::memcpy(s.window.data(), c.data, window::kSize);
  if (rules == WindowRules::Emulation && s.window[window::kComposition] <= window::kHalftone &&
      plat::loadBe32(&s.window[window::kWidth]) > 5088)
    debugText("*devintf SvClientDeviceInterface::IoControl SCAN_SCSI_SETWINDOW reset swpb.scanWinDesc.dInvWidth");
  // The current scan unit is passed back in, so a feeder mode chosen earlier survives a new
  // window.
  s.job = jobParametersOf(s.window, s.job.scanUnit, rules, &s.buffer);
  return 0;
}

uint32_t bufferStatus(ScsiCommandBlock& c) {
  const ModuleState& s = state();
  if (!c.data || c.transferLength < kBufferStatusSize)
    return err::kBadArgument;
  std::memset(c.data, 0, kBufferStatusSize);
  // The counts are stored big-endian; the one at byte 20 is what endScanUnlessDrained tests for
  // zero.
  plat::storeBe32(c.data + 12, s.buffer.bytesPerLine);
  plat::storeBe32(c.data + 16, s.buffer.lines);
  plat::storeBe32(c.data + 20, s.buffer.remaining);
  plat::storeBe32(c.data + 24, s.buffer.fourth);
  return 0;
}

uint32_t twoByteStatus(ScsiCommandBlock& c) {
  if (!c.data || c.transferLength < 2)
    return err::kBadArgument;
  plat::storeLe16(c.data, 0);
  return 0;
}

uint32_t optionStatus(ScsiCommandBlock& c) {
  if (!c.data || c.transferLength < 14)
    return err::kBadArgument;
  std::memset(c.data, 0, 14);
  return 0;
}

uint32_t setFeederMode(ScsiCommandBlock& c) {
  if (!c.data || c.transferLength < 1)
    return err::kBadArgument;
  // Low bits 0 and 1 select the feeder, 2 and 3 the flatbed. Bit 2 has no influence, so 5 means
  // the feeder just as 1 does.
  state().job.scanUnit = (c.data[0] & 3) <= 1 ? kUnitFeeder : kUnitFlatbed;
  return 0;
}

void setScanUnit(uint32_t unit) { state().job.scanUnit = unit; }
// This is a reference to the shared job, so changes made through it apply to the next scan.
ScanJobParameters& moduleJob() { return state().job; }

// Recursive, so a thread that already holds it can enter another locked command without blocking
// itself.
std::recursive_mutex& moduleLock() {
  static std::recursive_mutex m;
  return m;
}

// The debug texts go to the debugger output, which this machine has not.
void debugText(const char* text) { (void)text; }

// The transport comes back unopened; until Open has loaded the library, its commands answer with
// an invalid handle error.
std::unique_ptr<DeviceInterface> makeDeviceClientTransport() { return std::make_unique<SvClientDeviceInterface>(); }

}  // namespace devintf
