// The family's device-client transport ("SORVA"): the scanner command set over svclient's scan
// jobs, with one scan device object kept open, the panels' feeder paper width, halftone and
// threshold in SET WINDOW, a plain READ and end of scan, and the "T1ScanEvent" button window.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "devintf.h"
#include "devintf_svclient.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svclient.h"
#include "usd_device.h"

namespace kbusd {

namespace {

namespace op = devintf::op;
namespace win = devintf::window;
using devintf::ScsiCommandBlock;

constexpr uint16_t kAttrFeederState = 6503;
// After this many failed queries feederMode gives up and reports its default, status byte 2.
constexpr int kFeederFailures = 10;
// Answers that a reopened device may cure: scan starts the job once more after kBusy, and
// feederMode asks again after kNetworkBusy.
constexpr uint32_t kBusy = 6, kNetworkBusy = 65;
constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices";
constexpr char kPanelKey[] = "Software\\Tarvex\\Sorvana4\\Ravelin\\5.5\\Devices";
constexpr char kButtonClass[] = "T1ScanEventWndClass";
constexpr char kButtonTitle[] = "T1ScanEvent";
constexpr char kPanelClass[] = "Ravelin";

// Marks a handle that is not open. A pointer made from an integer cannot be constexpr, so this is
// a plain constant.
SVSIF_HANDLE const kNone = reinterpret_cast<SVSIF_HANDLE>(intptr_t(-1));

// The module's scan state: one scan per process.
struct ModuleState {
  // Held for the whole of each command and also taken by the button window's callback, since both
  // use the fields below.
  std::recursive_mutex lock;
  std::string driverIdOverride;
  std::array<uint8_t, win::kSize> window{};
  // The scan unit in here outlasts a window: SET FEEDER MODE or a feeder query changes it, and the
  // next SET WINDOW computes with it.
  devintf::ScanJobParameters job;
  // Filled in by SET WINDOW. READ counts the remaining bytes down, and reaching 0 is what ends the
  // job.
  devintf::BufferStatus buffer;
  SvsifJobStatus jobStatus{};
  // True from a successful start until the job is ended or aborted. While it is false, READ
  // answers end of data without calling svclient.
  bool jobActive = false;
  // Points into the caller's buffer and is not owned. That buffer has to stay valid for as long as
  // a button press can still arrive.
  uint8_t* buttonRecord = nullptr;
  // The button window's registration with svclient (an event device object of its own).
  SVSIF_HANDLE eventDevice = kNone;
};

ModuleState& state() {
  // Built at first use, and shared by all transport objects in the process.
  static ModuleState s;
  return s;
}

// The debug texts go to the debugger output, which this machine has not.
void debugText(const char* text) { (void)text; }

using devintf::lastErrorOr;

// Handed to the button window as its callback. The lock keeps a new button wait from exchanging
// the record halfway through.
void pressButton() {
  std::lock_guard g(state().lock);
  devintf::markButtonRecord(state().buttonRecord);
}

// The folder name of the loaded library: the driver id the devices are registered by.
std::string driverId() {
  if (!state().driverIdOverride.empty())
    return state().driverIdOverride;
  char path[260] = {};
  const plat::HMODULE self = plat::GetModuleHandle("KBUSD.DLL");
  if (!self || plat::GetModuleFileName(self, path, sizeof path) == 0)
    return {};
  std::string p(path);
  const size_t file = p.find_last_of("\\/");
  if (file == std::string::npos)
    return {};
  p.resize(file);
  const size_t folder = p.find_last_of("\\/");
  // A path ending in a\b\KBUSD.DLL was cut to a\b above, and what follows the last separator, b,
  // is the id. If no separator is left, the whole remainder is the id.
  return folder == std::string::npos ? p : p.substr(folder + 1);
}

// The first subkey whose RVID equals the id, ignoring case, decides, even if it has no MDL and the
// name is therefore empty. Subkeys that cannot be opened are passed over.
std::string deviceNameOf(const std::string& id) {
  plat::RegKey devices;
  if (devices.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey) != 0)
    return {};
  for (const std::string& sub : devices.subKeyNames()) {
    plat::RegKey k;
    if (k.open(devices.get(), sub) != 0)
      continue;
    const auto rvid = k.readString("RVID");
    if (rvid && plat::equalNoCase(*rvid, id))
      return k.readString("MDL").value_or("");
  }
  return {};
}

// Without an id, or if the user's key cannot be opened with full access, the settings come back
// untouched and windowJob uses its own values.
PanelSettings panelSettings(const std::string& id) {
  PanelSettings p;
  plat::RegKey k;
  if (id.empty() ||
      k.open(plat::HKEY_CURRENT_USER, std::string(kPanelKey) + "\\" + id, plat::access::kKeyAllAccess) != 0)
    return p;
  p.keyOpened = true;
  if (auto v = k.readDword("PaperSize ADF")) {
    p.havePaper = true;
    p.paper = *v;
  }
  auto h = k.readDword("Halftone");
  auto t = k.readDword("Threshold");
  // The two count only as a pair, because windowJob takes the threshold as brightness whenever a
  // halftone is present.
  if (h && t) {
    p.haveHalftone = true;
    p.halftone = *h;
    p.threshold = *t;
  }
  return p;
}

// Turns scanner commands into svclient calls. Each object has its own library and scan device,
// while window, job and counters are in the shared module state. Open must succeed first, then SET
// WINDOW describes the job, SCAN starts it, and READ delivers until the remaining count is 0 or
// the job ends.
class KbTransport final : public devintf::DeviceInterface {
 public:
  ~KbTransport() override { (void)Close(); }

  uint32_t Open(const char*) override {
    m_driverId = driverId();
    m_deviceName = deviceNameOf(m_driverId);
    if (const uint32_t rc = m_api.load(true); rc != 0)
      return rc;
    // A failed open may leave anything in the handle, so it is set back to none and Close will not
    // try to close it. The library stays loaded until Close.
    if (const uint32_t rc = m_api.openDevice(SVSIF_CLIENT_SCAN, m_deviceName.c_str(), &m_scan); rc != 0) {
      m_scan = kNone;
      return rc;
    }
    return 0;
  }

  uint32_t Close() override {
    if (!m_api.library)
      return 0;
    {
      std::lock_guard g(state().lock);
      // The event device belongs to the module state, so it is closed here under the lock and not
      // with the object's own handle.
      m_api.closeEventDevice(state().eventDevice);
    }
    if (m_scan != kNone) {
      // If closing fails, the handle and the library are kept, so Close can be called again. The
      // library may be unloaded only after the device has been closed through it.
      if (const uint32_t rc = m_api.closeDevice(m_scan); rc != 0)
        return lastErrorOr(rc);
      m_scan = kNone;
    }
    m_api.unload();
    return 0;
  }

  uint32_t IoControl(ScsiCommandBlock* c, uint32_t, uint32_t* transferred) override {
    if (!c)
      return code::kBadArgument;
    if (!m_api.library)
      return plat::err::kInvalidHandle;
    // One lock for the whole command: commands of several transport objects run one after another
    // and never see a half-written job.
    std::lock_guard g(state().lock);
    switch (c->cdb[0]) {
      case op::kInquiry:
        return inquiry(*c);
      case op::kScan:
        return scan();
      case op::kSetWindow:
        return setWindow(*c);
      case op::kRead:
        return read(*c, transferred);
      case op::kEndScan:
        return endScan();
      case op::kBufferStatus:
        return bufferStatus(*c);
      case op::kTwoByteStatus:
        if (!c->data || c->transferLength < 2)
          return code::kBadArgument;
        c->data[0] = c->data[1] = 0;
        return 0;
      case op::kGetFeederMode:
        return feederMode(*c);
      case op::kSetFeederMode:
        if (!c->data || c->transferLength < 1)
          return code::kBadArgument;
        // The low two bits choose the source: 0 and 1 mean the feeder, 2 and 3 the flatbed. Mode
        // 5, for example, gives 5 & 3 = 1, the feeder.
        state().job.scanUnit = (c->data[0] & 3) <= 1 ? devintf::kUnitFeeder : devintf::kUnitFlatbed;
        return 0;
      case op::kButtonWait:
        return buttonNotification(*c);
      default:  // 17h, C1h, D5h and the rest: nothing to do over a scan job
        return 0;
    }
  }

 private:
  // Leaves either a fresh handle or kNone, never the old one.
  uint32_t reopen() {
    (void)m_api.closeDevice(m_scan);  // re-made below either way
    if (const uint32_t rc = m_api.openDevice(SVSIF_CLIENT_SCAN, m_deviceName.c_str(), &m_scan); rc != 0) {
      m_scan = kNone;
      return rc;
    }
    return 0;
  }

  // Answered from constants without asking svclient. The caller's buffer must hold the full size
  // of the answer it chose, or the command fails before anything is written.
  static uint32_t inquiry(ScsiCommandBlock& c) {
    const bool page = c.cdb[2] == devintf::ability::kPageCode;
    const size_t size = page ? devintf::ability::kSize : devintf::kInquirySize;
    if (!c.data || c.transferLength < size)
      return code::kBadArgument;
    std::memset(c.data, 0, size);
    if (!page) {
      std::memcpy(c.data + 8, "TARVEX  ", 8);
      std::memcpy(c.data + 16, kProductId, 16);
      std::memcpy(c.data + 32, "1.00", 4);
      return 0;
    }
    namespace ab = devintf::ability;
    uint8_t* p = c.data;
    plat::storeBe16(p + ab::kBaseX, 600);
    plat::storeBe16(p + ab::kBaseY, 600);
    plat::storeBe16(p + ab::kResolution, 600);
    plat::storeBe16(p + ab::kMaxResolution, 1200);
    plat::storeBe16(p + ab::kMinX, 30);
    plat::storeBe16(p + ab::kMinY, 30);
    plat::storeBe16(p + ab::kMarker, 0xFFFF);
    // Lengths are in 600ths of an inch, the unit windowJob divides by: 5100 is the 8.5 inches that
    // it centres feeder pages on.
    plat::storeBe32(p + ab::kMaxWidth, 5100);
    plat::storeBe32(p + ab::kMaxLength, 14040);
    plat::storeBe32(p + ab::kFeederWidth, 5100);
    plat::storeBe32(p + ab::kFeederLength, 23622);
    plat::storeBe32(p + ab::kBufferSize, 4096);
    return 0;
  }

  uint32_t setWindow(ScsiCommandBlock& c) {
    ModuleState& s = state();
    if (!c.data)
      return code::kBadArgument;
    // Copied first because windowJob may shorten the width in place. The caller's data stay as
    // they were.
    std::memcpy(s.window.data(), c.data, win::kSize);
    const bool panelOpen = plat::FindWindow(kPanelClass, nullptr) != 0;
    // The panel's settings are read anew for each window, so a change in the panel takes effect
    // with the next one. The old scan unit is passed in before the result replaces the whole job.
    s.job = windowJob(s.window, s.job.scanUnit, panelSettings(m_driverId), panelOpen, &s.buffer);
    return 0;
  }

  uint32_t bufferStatus(ScsiCommandBlock& c) {
    const ModuleState& s = state();
    if (!c.data || c.transferLength < devintf::kBufferStatusSize)
      return code::kBadArgument;
    std::memset(c.data, 0, devintf::kBufferStatusSize);
    // These figures come from the last SET WINDOW, less what READ has delivered since, and not
    // from svclient.
    plat::storeBe32(c.data + 12, s.buffer.bytesPerLine);
    plat::storeBe32(c.data + 16, s.buffer.lines);
    plat::storeBe32(c.data + 20, s.buffer.remaining);
    return 0;
  }

  uint32_t scan() {
    ModuleState& s = state();
    std::array<uint8_t, devintf::kJobParametersSize> block = devintf::encode(s.job);
    uint32_t rc = m_api.jobStart(m_scan, block.data(), &s.jobStatus);
    // A busy device is closed and opened again, and the start is repeated once. A second busy
    // answer goes to the caller.
    if (rc == kBusy) {
      if (const uint32_t open = reopen(); open != 0)
        return open;
      rc = m_api.jobStart(m_scan, block.data(), &s.jobStatus);
    }
    if (rc != 0)
      return rc;
    // The call can succeed while the job itself reports an error, so both are checked before the
    // job counts as active.
    if (s.jobStatus.error != 0)
      return s.jobStatus.error;
    s.jobActive = true;
    return 0;
  }

  // Translates svclient's job error into the driver's code. Numbers without an entry give 0, which
  // read treats as a normal end.
  uint32_t jobErrorCode(uint16_t error) const {
    switch (error) {
      case 3:
        return 0xC100F01D;
      case 4:
      case 9:
        return devintf::err::kEndOfData;
      case 10:
        return state().job.scanUnit == devintf::kUnitFeeder ? 0xC100F00B : 0x8100F003;
      case 20:
        return 0xC100F00A;
      case 32:
        return code::kFeederJam;
      default:
        return 0;
    }
  }

  uint32_t read(ScsiCommandBlock& c, uint32_t* transferred) {
    ModuleState& s = state();
    uint32_t spare = 0;
    // A caller that does not want the count may pass null. The local variable then takes it.
    uint32_t& count = transferred ? *transferred : spare;
    if (c.transferLength > 0 && !c.data)
      return code::kBadArgument;
    // A job that has ended has nothing more to give; asking svclient again only fails.
    if (!s.jobActive) {
      // At the end the count holds the end-of-data code instead of a number of bytes, with a
      // return of 0. Callers have to check for it before using the count as a length.
      count = devintf::err::kEndOfData;
      return 0;
    }
    uint32_t received = 0;
    uint16_t jobState = 0;
    const uint32_t rc = m_api.jobRead(m_scan, c.data, c.transferLength, &received, &jobState);
    // What the job answers beyond the buffer is not data.
    received = std::min(received, c.transferLength);
    // Black and white data are inverted in place, so 0Fh becomes F0h. Only the bytes received are
    // touched.
    if (s.job.dataFormat == devintf::kFormatBlackWhite)
      for (uint32_t i = 0; i < received; ++i)
        c.data[i] = uint8_t(~c.data[i]);
    if (rc != 0 || jobState == 3 || jobState == 4) {
      // Cleared before the calls below, so the job is not read again even if ending it fails.
      s.jobActive = false;
      if (const uint32_t end = m_api.jobEnd(m_scan); end != 0)
        return end;
      SvsifJobStatus js{};
      if (const uint32_t st = m_api.getJobStatus(m_scan, &js); st != 0) {
        count = devintf::err::kEndOfData;
        return st;
      }
      const uint32_t code = js.status != 0 ? jobErrorCode(js.error) : 0;
      // The last bytes of a page may come with the job's end: they are delivered, not lost.
      if (rc == 0 && received > 0 && code == 0) {
        // The subtraction is limited because the counter is unsigned: 300 bytes received with 100
        // remaining must give 0, not wrap to a huge number.
        s.buffer.remaining -= std::min(received, s.buffer.remaining);
        count = received;
        return 0;
      }
      count = devintf::err::kEndOfData;
      return code;
    }
    s.buffer.remaining -= std::min(received, s.buffer.remaining);
    // Set before the job is finished, so the last bytes are counted even when finishJob returns an
    // error such as a jam.
    count = received;
    if (s.buffer.remaining != 0)
      return 0;
    return finishJob();
  }

  // The window's last byte came: the job's data are drained and the job ended.
  uint32_t finishJob() {
    ModuleState& s = state();
    std::vector<uint8_t> spare(4096);
    // The limit bounds the draining to 4096 reads of 4096 bytes, 16 MB, in case the job never
    // reports its end.
    for (int i = 0; i < 4096; ++i) {
      uint32_t n = 0;
      uint16_t jobState = 0;
      if (m_api.jobRead(m_scan, spare.data(), uint32_t(spare.size()), &n, &jobState) != 0 || jobState == 3 ||
          jobState == 4)
        break;
    }
    s.jobActive = false;
    // Busy is accepted at this point, since the window's data have already been delivered.
    if (const uint32_t rc = m_api.jobEnd(m_scan); rc != 0 && rc != kBusy)
      return rc;
    if (s.job.scanUnit == devintf::kUnitFeeder) {
      SvsifJobStatus js{};
      if (const uint32_t rc = m_api.getJobStatus(m_scan, &js); rc != 0)
        return rc;
      // A jam may become known only after the last byte of the page, so the feeder is asked once
      // more here.
      if (js.status != 0 && js.error == 32)
        return code::kFeederJam;
    }
    return 0;
  }

  uint32_t endScan() {
    ModuleState& s = state();
    if (!s.jobActive)
      return 0;
    // Cleared first, so a second call does nothing and a later READ reports end of data, whatever
    // the abort and the end return.
    s.jobActive = false;
    (void)m_api.jobAbort(m_scan);  // the job ends below either way
    return m_api.jobEnd(m_scan);
  }

  // Maps svclient's feeder state to the scanner's status byte: 2 gives 0, 4 gives 4, 5 gives 8,
  // and other states give 2.
  uint32_t feederMode(ScsiCommandBlock& c) {
    ModuleState& s = state();
    if (c.transferLength < 2 || !c.data)
      return code::kBadArgument;
    uint8_t byte = 2;
    for (int failures = 0;;) {
      uint32_t feeder = 0;
      const uint32_t rc = m_api.getDeviceData(m_scan, kAttrFeederState, 3, 4, &feeder);
      if (rc == 0) {
        byte = feeder == 2 ? 0 : feeder == 4 ? 4 : feeder == 5 ? 8 : 2;
        // A feeder in a state other than 2 moves the scan unit to the flatbed, so a mere status
        // query affects the next SET WINDOW. If all the queries fail, the unit is left alone.
        if (feeder != 2)
          s.job.scanUnit = devintf::kUnitFlatbed;
        break;
      }
      if (rc == kNetworkBusy) {
        if (const uint32_t open = reopen(); open != 0)
          return open;
      }
      if (++failures == kFeederFailures)
        break;
      // Gives up the rest of the time slice between tries without a real delay.
      plat::Clock::instance().sleep(0);
    }
    c.data[0] = byte;
    c.data[1] = 0;
    return 0;
  }

  // Sets up the notification and returns without waiting for a press. The record is marked later,
  // from the window's own thread.
  uint32_t buttonNotification(ScsiCommandBlock& c) {
    ModuleState& s = state();
    if (c.transferLength < devintf::kButtonRecordSize || !c.data)
      return code::kBadArgument;
    // Stored before looking for the window, so when one exists already the next press marks the
    // newest caller's record.
    s.buttonRecord = c.data;
    if (plat::FindWindow(kButtonClass, kButtonTitle) != 0)
      return 0;
    const plat::Handle ready = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
    if (!ready)
      return lastErrorOr(plat::err::kNotEnoughMemory);
    // Shared with the thread because the window lives on after this call. The thread needs the
    // handle's storage even when this function has returned.
    auto created = std::make_shared<plat::HWND>(0);
    const devintf::ButtonWindow window{kButtonClass, kButtonTitle, plat::kWsOverlappedWindow, pressButton, false};
    // The wait after this runs with the state lock held, so the new thread has to signal ready
    // before anything in it calls pressButton.
    plat::Handle thread =
        plat::createThread([window, ready, created] { return devintf::runButtonWindow(window, ready, created.get()); });
    if (!thread)
      return lastErrorOr(plat::err::kNotEnoughMemory);
    (void)plat::waitForSingleObject(ready, plat::kInfinite);
    // The server's scanner events reach the window through an event object of svclient.
    if (*created && s.eventDevice == kNone &&
        m_api.openDevice(SVSIF_CLIENT_SCAN_EVENT, m_deviceName.c_str(), &s.eventDevice) == 0)
      (void)m_api.registerEventMsg(s.eventDevice, *created, devintf::kButtonMessage);
    // The result does not depend on the event registration. A failure there leaves the window in
    // place and still returns 0.
    return 0;
  }

  devintf::SvclientApi m_api;
  SVSIF_HANDLE m_scan = kNone;
  std::string m_driverId;
  std::string m_deviceName;
};

}  // namespace

// Widths in 600ths of an inch by the panel's paper code: code 0 gives 2126, and a code from 6 up
// gives the full 5100.
uint32_t feederPaperWidth(uint32_t code) {
  constexpr uint32_t kWidths[] = {2126, 3600, 2400, 4300, 4965, 3496};
  return code < std::size(kWidths) ? kWidths[code] : 5100;
}

// Converts a window in 600ths of an inch into the pixels, lines and offsets of a scan job. The
// window is changed in place if it is too wide for line art, and status may be null.
devintf::ScanJobParameters windowJob(std::span<uint8_t, win::kSize> w, uint32_t scanUnit, const PanelSettings& panel,
                                     bool panelWindowOpen, devintf::BufferStatus* status) {
  const uint8_t composition = w[win::kComposition];
  const bool lineArt = composition <= win::kHalftone;
  // 5088 is 159 * 32, the largest multiple of 32 within the full width of 5100.
  if (lineArt && plat::loadBe32(&w[win::kWidth]) > 5088) {
    plat::storeBe32(&w[win::kWidth], 5088);
    debugText("*KBUSD SvClientDeviceInterface::IoControl SCAN_SCSI_SETWINDOW reset swpb.scanWinDesc.dInvWidth");
  }
  const uint32_t dpiX = plat::loadBe16(&w[win::kResolutionX]);
  const uint32_t dpiY = plat::loadBe16(&w[win::kResolutionY]);
  uint32_t p = dpiX * plat::loadBe32(&w[win::kWidth]) / 600;
  if (lineArt) {
    if (p % 32 != 0) {
      const uint32_t up = p / 32 * 32 + 32;
      // Rounds up to 32 pixels unless that reaches the full width, else down. At 300 dpi, 1275
      // becomes 1280, but 2544 would become 2560, past the 2550 of the page, and so becomes 2528.
      p = up < dpiX * 5100 / 600 ? up : p / 32 * 32;
    }
  } else if (p % 2 != 0) {
    ++p;
  }
  devintf::ScanJobParameters j;
  j.resolutionX = dpiX;
  j.resolutionY = dpiY;
  j.pixelsPerLine = p;
  j.lines = dpiY * plat::loadBe32(&w[win::kLength]) / 600;
  const uint32_t left = plat::loadBe32(&w[win::kLeft]);
  if (scanUnit == devintf::kUnitFeeder) {
    // The width used for centring only. An open panel with a paper size replaces it by the paper's
    // width, while pixelsPerLine stays as computed.
    uint32_t r = p;
    if (panel.keyOpened && panel.havePaper) {
      if (panelWindowOpen)
        r = dpiX * feederPaperWidth(panel.paper) / 600;
    }
    const double x = dpiX * 8.5 / 2 - double(r / 2);
    // A width beyond 8.5 inches would give a negative offset. At 300 dpi, 2700 pixels make 1275 -
    // 1350 = -75, which becomes 0.
    j.offsetX = x < 0 ? 0 : uint32_t(x);
    // The window's left edge shifts a feeder page only when the panel has a paper size. Otherwise
    // the page stays centred.
    if (left != 0 && panel.keyOpened && panel.havePaper)
      j.offsetX += left * dpiX / 600;
  } else {
    j.offsetX = dpiX * left / 600;
  }
  j.offsetY = dpiY * plat::loadBe32(&w[win::kTop]) / 600;
  const bool grey = composition == win::kGrey, colour = composition == win::kColour;
  // Whatever is neither grey nor colour is scanned as black and white, halftone included.
  j.dataFormat = grey ? devintf::kFormatGrey : colour ? devintf::kFormatColour : devintf::kFormatBlackWhite;
  if (j.dataFormat == devintf::kFormatBlackWhite) {
    if (!panel.haveHalftone) {
      j.autoAdjust = 0, j.brightness = 128, j.contrast = 0;
    } else {
      // For black and white the brightness field carries the threshold. Halftones 1, 2 and the
      // rest all adjust automatically and differ only in the contrast: 127, 128 and 129.
      j.brightness = panel.threshold;
      switch (panel.halftone) {
        case 0:
          j.autoAdjust = 0, j.contrast = 128;
          break;
        case 1:
          j.autoAdjust = 1, j.contrast = 127;
          break;
        case 2:
          j.autoAdjust = 1, j.contrast = 128;
          break;
        default:
          j.autoAdjust = 1, j.contrast = 129;
      }
    }
  }
  // The shared helper from devintf, not the transport's method of the same name. It also receives
  // the status, which the transport passes so that its counters match the new job.
  devintf::finishJob(j, scanUnit, p, composition, status);
  return j;
}

// Takes effect at the next Open, which is where the id is read. An empty string brings back the
// lookup by module path.
void setDriverIdForTesting(std::string id) { state().driverIdOverride = std::move(id); }

// The transport is returned unopened. Until Open has loaded the library, commands fail with the
// invalid handle code.
std::unique_ptr<devintf::DeviceInterface> makeTransport() { return std::make_unique<KbTransport>(); }

}  // namespace kbusd
