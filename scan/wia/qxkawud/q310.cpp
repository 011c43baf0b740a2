// The flatbed Q310: the maker's flatbed library ("SvPlanoLib.DLL") bound by name, the command set
// answered from the library connection (its state S, the scan parameters, the tone tables), the
// read with its vertical scaling and inversion, the buffer status, the window additions, the
// retrying reset, the test scan, the calibration command and the button polling.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "device.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "sim/svplanolib.h"

namespace qxkawud {

using namespace plat::com;
namespace sti = plat::sti;
namespace pab = svplano::ability;
namespace par = svplano::parameter;
namespace win = devintf::window;

namespace {

constexpr const char* kLibrary = "SvPlanoLib.DLL";
// The name is shared by processes that drive this scanner, so changing it would stop them
// excluding one another.
constexpr const char* kMutexName = "Q310 Mutex";

namespace q310code {
inline constexpr uint32_t kBadLength = 0xC200F108;
inline constexpr uint32_t kBadWindowId = 0xC200F105;
inline constexpr uint32_t kUnknownOpcode = 0xC100F00E;
inline constexpr uint32_t kWindowRefused = 0xC100F011;
inline constexpr uint32_t kWrongState = 0xC100F012;
// Also stands in where a failed start maps to 0, because a zero m_lastError would turn the failure
// into S_OK at the end of ExecuteCommand.
inline constexpr uint32_t kNotReady = 0xC300F20B;
inline constexpr uint32_t kNoMemory = 0xC100F008;
inline constexpr uint32_t kNotConnected = 0xC100F006;
inline constexpr uint32_t kOther = 0xC400F000;
}  // namespace q310code

// With the pause below, a reset against a scanner that stays busy can block its caller for about
// 50 seconds (10 tries of 5000 ms).
constexpr uint32_t kResetTries = 10;
constexpr uint32_t kResetPauseMs = 5000;
constexpr uint32_t kButtonPollMs = 500;
// One whole output line in the fixed-point line selection: an entry of at least this much marks a
// library line that goes out.
constexpr uint32_t kMillion = 1000000;

// The entries of the library, bound by name; a missing name leaves its entry null.
struct Entries {
  svplano::NoArgs terminateDriver = nullptr, initializeDriver = nullptr, initializeScanner = nullptr;
  svplano::StatusFn statusEx = nullptr, status = nullptr;
  svplano::AbilityFn ability = nullptr, abilityEx = nullptr;
  svplano::NoArgs initialButton = nullptr, resetPushButton = nullptr;
  svplano::ButtonReadFn readPushButton = nullptr;
  svplano::GammaFn setGammaTable = nullptr;
  svplano::NoArgs startScan = nullptr;
  svplano::ReadScanFn readScan = nullptr;
  svplano::NoArgs stopScan = nullptr;
  svplano::ParameterFn setScanParameter = nullptr;
  svplano::ButtonCheckFn checkPushButton = nullptr;
  svplano::CalibrateFn doCalibration = nullptr;
  svplano::NoArgs lampOn = nullptr, lampOff = nullptr;
  svplano::CalibrationStatusFn calibrationStatus = nullptr;
  svplano::TableWriteFn writeGammaShading = nullptr;
  svplano::TableReadFn readGammaShading = nullptr, readLampData = nullptr;
  svplano::TableWriteFn writeLampData = nullptr;
  svplano::FindFn findScanner = nullptr;
};

// Position and size are in 1/2400 inch when they come from a window (base pixels times
// Connection::unit), while pixels and lines count what the scan delivers at its own resolution.
struct ScanParameters {
  uint16_t x = 0, y = 0, width = 0, height = 0, pixels = 0, lines = 0;
  uint8_t mode = par::kColour, bits = 24, flag1 = 1, flag2 = 1, threshold = 255, windowByte = 0, gammaSelector = 2;
  uint16_t word = 0x9000, resolutionX = 0, resolutionY = 0;
};

// What the read turns the library's lines into.
struct Conversion {
  uint8_t layout = 2, mode = par::kColour;
  uint32_t pixels = 0, libraryBytesPerLine = 0, bytesPerLine = 0, lines = 0;
  bool invert = false, verticalScaling = false;
  uint8_t threshold = 255;
  // Bytes of the scan still owed to the host. The window sets it to bytes per line times lines,
  // each read takes its share off, and reaching 0 ends the scan.
  uint64_t due = 0;
};

// The library connection of the process.
struct Connection {
  Entries fn;
  // 0 not started, 1 driver initialised, 2 scanner started, 3 ready, 4 parameters set, 5 tone
  // tables loaded, 6 scan started, 7 buffer status asked, 8 image data read. Window and scan
  // commands are refused from 4 upward, and stopScan returns to 3.
  int state = 0;
  std::array<uint8_t, pab::kSize> ability{};
  uint16_t baseResolution = 300, maxWidth = 0, maxHeight = 0, flags = 0;
  std::array<uint8_t, 4> align{1, 1, 1, 1};  // line art, grey, colour, halftone
  // Steps of 1/2400 inch per pixel at the base resolution: 8 at 300, 4 at 600. It is 0 while the
  // base resolution is unknown, so divisions by it need a check.
  uint32_t unit = 8;
  ScanParameters params;
  Conversion conv;
  std::array<std::array<uint8_t, 256>, 3> tone{};
  std::array<uint8_t, 256> threshold{};
  // Either 0 or 8, as set by command 0xD6. It takes effect when the next window copies it into the
  // conversion, not on a window already accepted.
  uint8_t verticalSwitch = 0;
  // One fixed-point entry per library line plus a few spare ones, filled for scans with vertical
  // scaling and emptied when the scan stops.
  std::vector<uint32_t> selection;
  std::vector<uint8_t> image;
  uint32_t libraryLines = 0;  // lines of the scan at the library
  uint32_t linesTaken = 0;    // library lines read so far
};

// One object serves every device object in the process, so a state change, a window or a stopped
// scan made through one device is seen by the others.
Connection& connection() {
  static Connection c;
  return c;
}

// The order has to match the four consecutive alignment bytes that readAbility copies, since these
// values index Connection::align.
enum Align { kAlignLineArt, kAlignGrey, kAlignColour, kAlignHalftone };

// Drops the pixels beyond the last whole multiple: 638 with a multiple of 4 gives 636. Multiples
// of 0 and 1 leave the value alone, which also avoids a division by zero when the ability record
// is empty.
uint32_t roundDown(uint32_t v, uint8_t multiple) { return multiple > 1 ? v / multiple * multiple : v; }

// What the window's image composition asks of the library: its mode, the bits of a pixel there,
// the alignment of a line's pixels, and the bits per pixel the window must give.
struct Composition {
  uint8_t composition;
  uint8_t mode;
  uint8_t bits;
  Align align;
  // Differs from bits for colour, where the window counts 8 bits for a channel and the library 24
  // for the whole pixel.
  uint8_t windowBits;
};
constexpr Composition kCompositions[] = {
    {.composition = win::kLineArt, .mode = par::kLineArt, .bits = 1, .align = kAlignLineArt, .windowBits = 1},
    {.composition = win::kHalftone, .mode = par::kHalftone, .bits = 1, .align = kAlignHalftone, .windowBits = 1},
    {.composition = win::kGrey, .mode = par::kGrey, .bits = 8, .align = kAlignGrey, .windowBits = 8},
    {.composition = win::kColour, .mode = par::kColour, .bits = 24, .align = kAlignColour, .windowBits = 8},
};
// Returns null for a composition outside the table; the window command then refuses the window.
const Composition* compositionOf(uint8_t composition) {
  for (const Composition& row : kCompositions)
    if (row.composition == composition)
      return &row;
  return nullptr;
}

void identityTables(Connection& c) {
  for (auto& t : c.tone)
    for (int i = 0; i < 256; ++i)
      t[i] = uint8_t(i);
  for (int i = 0; i < 256; ++i)
    c.threshold[i] = uint8_t(i);
}

// Clearing the record first means a failed or missing read gives zero sizes and a base resolution
// of 0 rather than values left from an earlier scanner. Code that divides by the resolution or the
// unit relies on its own zero checks for that case.
void readAbility(Connection& c) {
  c.ability.fill(0);
  if (c.fn.abilityEx)
    (void)c.fn.abilityEx(c.ability.data(), pab::kSize);  // a failed read leaves the record empty
  c.baseResolution = plat::loadLe16(c.ability.data() + pab::kBaseResolution);
  c.maxWidth = plat::loadLe16(c.ability.data() + pab::kMaxWidth);
  c.maxHeight = plat::loadLe16(c.ability.data() + pab::kMaxHeight);
  c.flags = plat::loadLe16(c.ability.data() + pab::kFlags);
  for (int i = 0; i < 4; ++i)
    c.align[i] = c.ability[pab::kAlignLineArt + i];
  // The zero check keeps an empty ability record from dividing by zero.
  c.unit = c.baseResolution ? 2400u / c.baseResolution : 0;
}

// Describes a colour scan of the whole bed at the base resolution. It is used after a start and
// again after a refused window, so that a later scan never runs with half of a refused window's
// values.
void defaultParameters(Connection& c) {
  ScanParameters& p = c.params;
  p = ScanParameters{};
  p.resolutionX = p.resolutionY = c.baseResolution;
  p.width = c.maxWidth;
  p.height = c.maxHeight;
  // The maximum sizes are in 1/300 inch. A maxWidth of 2550 at a base resolution of 600 gives 5100
  // pixels, which are then cut to the colour alignment.
  p.pixels = uint16_t(roundDown(uint32_t(c.baseResolution) * c.maxWidth / 300, c.align[kAlignColour]));
  p.lines = uint16_t(uint32_t(c.baseResolution) * c.maxHeight / 300);
  Conversion& v = c.conv;
  v = Conversion{};
  v.pixels = p.pixels;
  v.libraryBytesPerLine = v.bytesPerLine = 3u * p.pixels;
  v.lines = p.lines;
  v.due = uint64_t(v.bytesPerLine) * v.lines;
}

// The scanner has started: its button is armed, its abilities read, and the parameters and
// identity tables set to their defaults.
void startedScanner(Connection& c) {
  if (c.fn.initialButton)
    (void)c.fn.initialButton();  // without the button the scanner still scans
  c.state = 2;
  readAbility(c);
  c.state = 3;
  defaultParameters(c);
  identityTables(c);
}

// Builds the little-endian parameter block for SetScanParameter. The block starts zeroed, so bytes
// not written here go out as 0.
std::array<uint8_t, par::kSize> encode(const ScanParameters& p) {
  std::array<uint8_t, par::kSize> b{};
  plat::storeLe16(&b[par::kX], p.x);
  plat::storeLe16(&b[par::kY], p.y);
  plat::storeLe16(&b[par::kWidth], p.width);
  plat::storeLe16(&b[par::kHeight], p.height);
  plat::storeLe16(&b[par::kPixels], p.pixels);
  plat::storeLe16(&b[par::kLines], p.lines);
  b[par::kMode] = p.mode;
  b[par::kBits] = p.bits;
  b[15] = 1;
  b[par::kFlag1] = p.flag1;
  b[par::kFlag2] = p.flag2;
  b[par::kCompression] = 0;
  b[par::kThreshold] = p.threshold;
  b[par::kWindowByte] = p.windowByte;
  b[par::kGammaSelector] = p.gammaSelector;
  plat::storeLe16(&b[par::kWord], p.word);
  plat::storeLe16(&b[par::kResolutionX], p.resolutionX);
  plat::storeLe16(&b[par::kResolutionY], p.resolutionY);
  return b;
}

// Ends a running scan at the library; the connection is ready again.
void stopScan(Connection& c) {
  c.image = {};
  if (c.fn.stopScan)
    (void)c.fn.stopScan();  // the scan is over for the driver whatever the library says
  c.selection = {};
  c.state = 3;
}

// The contrast curve of -100..100.
std::array<int, 256> toneCurve(int contrast) {
  std::array<int, 256> curve{};
  const double k = 0.95 * contrast;
  for (int i = 0; i < 256; ++i) {
    if (contrast > 0) {
      if (i < k)
        curve[i] = 0;
      else if (i >= 255 - 1.6 * contrast)
        curve[i] = 255;
      else
        curve[i] = int(std::trunc((i - k) * 255 / (255 - 2.55 * contrast)));
    } else {
      curve[i] = int(std::trunc((0.01 * contrast + 1) * i - k));
    }
  }
  return curve;
}

// A window byte of 0..255 as -100..100; 127 and 128 are both the neutral 0.
int signedLevel(uint8_t b) { return int(std::lround(b * 200.0 / 255.0)) - 100; }

bool buildSelection(Connection& c, uint32_t n, uint32_t m) {
  try {
    // Prefilling with kMillion selects the first and last lines, which the loop below does not
    // touch, and covers scans of fewer than two lines.
    c.selection.assign(size_t(n) + 5, kMillion);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (n < 2)
    return true;
  // The 64-bit product is needed: from 4296 output lines on, (m - 1) * 1000000 no longer fits in
  // 32 bits.
  const uint32_t step = uint32_t(uint64_t(m > 0 ? m - 1 : 0) * kMillion / (n - 1));
  for (uint32_t i = 1; i + 1 < n; ++i) {
    uint32_t e = step + c.selection[i - 1];
    if (e > kMillion)
      e -= c.selection[i - 1] / kMillion * kMillion;
    c.selection[i] = e;
  }
  return true;
}

bool oneOf(uint32_t v, std::initializer_list<uint32_t> list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

Q310Device::Q310Device(IUnknown* outer) : WiaScannerDevice(outer, WiaModel::Q310) {
  m_genericCaps = 1;
  m_transportType = "USB";
}

// The button watch ends first because its thread calls through the entries; freeing the library
// under it would leave it calling unloaded code. A scan is likewise stopped while StopScan can
// still be called.
Q310Device::~Q310Device() {
  (void)StopButtonWatch();
  m_mutex.close();
  Connection& c = connection();
  if (c.state > 6)
    stopScan(c);
  c.state = 0;
  if (m_library) {
    if (c.fn.terminateDriver)
      (void)c.fn.terminateDriver();  // the library goes whatever it answers
    (void)plat::FreeLibrary(m_library);
    m_library = nullptr;
    // The last use unloads the library: its entries go with it.
    if (!plat::GetModuleHandle(kLibrary))
      c.fn = Entries{};
  }
}

int Q310Device::connectionState() { return connection().state; }

// Returns copies: the three tone tables in channel order, then the threshold table.
std::array<std::array<uint8_t, 256>, 4> Q310Device::toneTables() {
  const Connection& c = connection();
  return {c.tone[0], c.tone[1], c.tone[2], c.threshold};
}

// Asks the library for its latest status, so it belongs directly after the failing call, before
// another library call can change the answer. It may also stop the scan, through mapStatus.
uint32_t Q310Device::mappedStatus() {
  uint32_t s = 0;
  if (connection().fn.statusEx)
    (void)connection().fn.statusEx(&s);  // no answer reads as status 0
  return mapStatus(s);
}

// Translates a library status into the driver's error code. It has a side effect: a cancelled
// status during a started scan stops that scan, so the connection may be back at state 3 on
// return. Status 0 maps to 0, which callers reporting a failure replace with a code of their own.
uint32_t Q310Device::mapStatus(uint32_t s) {
  Connection& c = connection();
  if (s == svplano::status::kScanCancelled && c.state > 5)
    stopScan(c);
  switch (s) {
    case 0:
      return 0;
    case 7:
      return 0xC100F005;
    case 10:
    case 176:
    case 177:
      return q310code::kNotConnected;
    case 150:
      return 0xC100F01E;
    case 151:
      return 0xC100F00D;
    case 152:
      return 0xC100F008;
    case 153:
    case 154:
      return 0xC100F00A;
    case 155:
      return 0x8100F016;
    case 156:
    case 157:
    case 158:
    case 159:
      return q310code::kWrongState;
    default:
      return q310code::kOther;
  }
}

// The order matters: the entries are bound before anything calls them, the mutex exists before
// takeMutex, and the port name is known before the scanner is looked for. After an early error the
// library stays loaded, and the next Initialize or the destructor frees it.
HRESULT Q310Device::Initialize(sti::IStiDeviceControl* control, uint32_t stiVersion, sti::HKEY parameters) {
  if (!control)
    return E_INVALIDARG;
  // A repeated Initialize gives back the earlier load first, so that each load is matched by one
  // free. Setting the state to 0 makes the next command start the driver again.
  if (m_library) {
    if (connection().fn.terminateDriver)
      (void)connection().fn.terminateDriver();  // a new start follows
    (void)plat::FreeLibrary(m_library);
    m_library = nullptr;
    connection().state = 0;
  }
  m_library = plat::LoadLibrary(kLibrary);
  if (!m_library) {
    m_lastError = plat::lastError();
    return hrOf(m_lastError);
  }
  Entries& e = connection().fn;
  // Deduces the function type from the entry it fills, so an entry and its exported name are tied
  // together just by the call below.
  const auto bind = [&](auto& entry, const char* name) {
    entry = plat::procAddress<std::remove_reference_t<decltype(entry)>>(m_library, name);
  };
  bind(e.terminateDriver, "TerminateDriver");
  bind(e.initializeDriver, "InitializeDriver");
  bind(e.initializeScanner, "InitializeScanner");
  bind(e.statusEx, "GetScannerStatusEx");
  bind(e.status, "GetScannerStatus");
  bind(e.ability, "GetScannerAbility");
  bind(e.abilityEx, "GetScannerAbilityEx");
  bind(e.initialButton, "InitialButton");
  bind(e.resetPushButton, "ResetPushButton");
  bind(e.readPushButton, "ReadPushButton");
  bind(e.setGammaTable, "SetGammaTable");
  bind(e.startScan, "StartScan");
  bind(e.readScan, "ReadScan");
  bind(e.stopScan, "StopScan");
  bind(e.setScanParameter, "SetScanParameter");
  bind(e.checkPushButton, "CheckPushButton");
  bind(e.doCalibration, "DoCalibration");
  bind(e.lampOn, "LampOnEx");
  bind(e.lampOff, "LampOffEx");
  bind(e.calibrationStatus, "GetCalibrationStatus");
  bind(e.writeGammaShading, "WriteGammaShadingTable");
  bind(e.readGammaShading, "ReadGammaShadingTable");
  bind(e.readLampData, "ReadLampOnOffData");
  bind(e.writeLampData, "WriteLampOnOffData");
  bind(e.findScanner, "FindScannerEx");
  if (const uint32_t rc = InitializeDevice(stiVersion, parameters); rc != 0) {
    m_lastError = rc;
    return hrOf(rc);
  }

  std::lock_guard g(m_lock);
  std::u16string port;
  if (const HRESULT h = adoptControl(control, port); failed(h))
    return h;
  m_portName.clear();
  for (const char16_t c : port) {
    // FindScannerEx takes a narrow string, so the port name must be plain ASCII; a cast of other
    // characters would silently name a different port.
    if (c >= 0x80)
      return E_INVALIDARG;
    m_portName.push_back(char(c));
  }
  if (m_portName.empty())
    return E_INVALIDARG;
  if (e.findScanner)
    (void)e.findScanner(m_portName.c_str());  // a scanner not found shows at the first command
  if (const HRESULT h = readDeviceKey(parameters); failed(h))
    return h;

  // The mutex keeps other processes off the scanner while the identity is read, and LockDevice
  // then guards the device itself. They are released in the reverse order.
  if (!takeMutex())
    return kLockTimedOut;
  if (succeeded(LockDevice())) {
    (void)GetIdentity(m_identity.data(), kIdentitySize);  // the identity stays blank on a failure
    (void)UnLockDevice();
  }
  dropMutex();
  return S_OK;
}

// Tries to open the mutex before creating it, since another process may already own the name. An
// existing handle is kept, so repeated calls are harmless.
uint32_t Q310Device::InitializeDevice(uint32_t, sti::HKEY) {
  // Every process that drives the scanner, whoever it runs as, waits for the mutex and releases
  // it, and that is all its list lets anyone do.
  if (!m_mutex) {
    m_mutex = plat::openMutex(kMutexName, plat::access::kSynchronize);
    if (!m_mutex) {
      const plat::AccessList everyLocalUser{
          {plat::kTrusteeLocal, plat::access::kSynchronize | plat::access::kMutexModifyState}};
      const plat::SecurityAttributes security{&everyLocalUser, true};
      m_mutex = plat::createMutex(plat::InitialOwner::No, kMutexName, &security);
    }
  }
  return m_mutex ? 0 : code::kNoMutex;
}

// Restarts the driver, then tries to start the scanner while it reports warming up or busy. On
// success the parameters and tone tables are back at their defaults, so a window set earlier has
// to be sent again.
HRESULT Q310Device::DeviceReset() {
  Connection& c = connection();
  if (c.state != 0 && c.fn.terminateDriver)
    (void)c.fn.terminateDriver();  // a fresh start follows
  if (!c.fn.initializeDriver || !c.fn.initializeDriver())
    return E_NOINTERFACE;
  c.state = 1;
  bool started = false;
  uint32_t s = 0;
  for (uint32_t i = 0; i < kResetTries && !started; ++i) {
    if (c.fn.initializeScanner && c.fn.initializeScanner()) {
      started = true;
      break;
    }
    // The pause comes before the status query, so the decision to retry rests on the scanner's
    // condition after the wait.
    plat::Clock::instance().sleep(kResetPauseMs);
    s = 0;
    if (c.fn.statusEx)
      (void)c.fn.statusEx(&s);
    else if (c.fn.status)
      (void)c.fn.status(&s);
    if (s != svplano::status::kWarmingUp && s != svplano::status::kBusy)
      break;
  }
  if (!started && s != svplano::status::kNoScanner)
    return E_NOINTERFACE;
  startedScanner(c);
  return S_OK;
}

// Runs a whole-bed colour scan at 50 dpi into a buffer that is thrown away. It builds its own
// parameters and leaves those of the current window alone, but a scan already being read is
// stopped first.
HRESULT Q310Device::Diagnostic(sti::STI_DIAG* diag) {
  if (!diag)
    return E_INVALIDARG;
  if (!takeMutex())
    return kLockTimedOut;
  std::lock_guard g(m_lock);
  diag->dwStatusMask = 0;
  diag->sErrorInfo.dwGenericError = diag->sErrorInfo.dwVendorError = 0;
  Connection& c = connection();
  if (c.state > 6)
    stopScan(c);
  HRESULT result = S_OK;
  // The status is taken here, before the scan is stopped further down, so that it still describes
  // the call that failed.
  const auto failedCall = [&] {
    diag->sErrorInfo.dwGenericError = kGenericErrorDiagnostic;
    diag->sErrorInfo.dwVendorError = mappedStatus();
    result = E_FAIL;
  };
  if (c.fn.initializeScanner && c.fn.initializeScanner()) {
    if (c.fn.initialButton)
      (void)c.fn.initialButton();  // the test scan does not need the button
    readAbility(c);
    c.state = 3;
    ScanParameters p;
    p.width = c.maxWidth;
    p.height = c.maxHeight;
    p.resolutionX = p.resolutionY = 50;
    // 300 / 50 = 6, so a maxWidth of 2550 gives 425 pixels, or 424 with an alignment of 4.
    p.pixels = uint16_t(roundDown(c.maxWidth / 6u, c.align[kAlignColour]));
    p.lines = uint16_t(c.maxHeight / 6u);
    const uint32_t perLine = 3u * p.pixels;
    std::array<uint8_t, 256> identity{};
    for (int i = 0; i < 256; ++i)
      identity[i] = uint8_t(i);
    const auto block = encode(p);
    // Calibration is optional: a library without the entry passes this step. From here on ok skips
    // the remaining steps once one has failed, while the state records how far the sequence got.
    bool ok = !c.fn.doCalibration || c.fn.doCalibration(0, 1, 8);
    ok = ok && c.fn.setScanParameter && c.fn.setScanParameter(block.data(), par::kSize);
    if (ok)
      c.state = 4;
    for (uint32_t ch = 1; ok && ch <= 3; ++ch)
      ok = c.fn.setGammaTable && c.fn.setGammaTable(ch, identity.data(), 256);
    if (ok) {
      c.state = 5;
      ok = c.fn.startScan && c.fn.startScan();
    }
    if (ok) {
      c.state = 6;
      std::vector<uint8_t> image;
      try {
        image.resize(size_t(perLine) * p.lines);
        ok = c.fn.readScan && c.fn.readScan(image.data(), p.lines);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
      // Set even when the read failed, because the scan has started and must still be stopped
      // below.
      c.state = 8;
    }
    if (!ok)
      failedCall();
    // A started scan needs StopScan; one that failed earlier has nothing running at the library
    // and just returns to ready.
    if (c.state >= 6)
      stopScan(c);
    else
      c.state = 3;
  }
  dropMutex();
  return result;
}

// Calibrates the scanner under the mutex and the device lock. Returns 0, 1 with the mapped status
// in m_lastError when the library turns the calibration down, or the HRESULT of the lock that
// could not be had.
uint32_t Q310Device::RunModelCommand() {
  if (!takeMutex())
    return uint32_t(kLockTimedOut);
  uint32_t result = 0;
  if (const HRESULT h = LockDevice(); failed(h)) {
    result = uint32_t(h);
  } else {
    Connection& c = connection();
    if (c.fn.initializeScanner && c.fn.initializeScanner() && c.fn.doCalibration && !c.fn.doCalibration(0, 1, 8)) {
      m_lastError = mappedStatus();
      result = 1;
    }
    (void)UnLockDevice();
  }
  dropMutex();
  return result;
}

int Q310Device::IsModelReady() {
  Connection& c = connection();
  if (c.fn.calibrationStatus) {
    // Starting from a nonzero byte makes the result depend on the library actually writing a 0.
    uint8_t r[4] = {0xFF, 0, 0, 0};
    (void)c.fn.calibrationStatus(r, sizeof r);  // an unanswered status reads as not ready
    return r[0] == 0 ? 1 : 0;
  }
  // Without a calibration status entry, the answer comes from a flag of the ability record read at
  // the scanner's start.
  return (c.flags & pab::kCalibrationVariant) ? 0 : 1;
}

// Connects on first use, then answers the command block from the connection. Each case reports
// failure through m_lastError, and the final return turns a nonzero value into E_FAIL, so a new
// case must set it rather than return on its own.
HRESULT Q310Device::ExecuteCommand(devintf::ScsiCommandBlock* cmd, uint32_t, uint32_t* transferred) {
  if (!cmd) {
    m_lastError = code::kBadArgument;
    return E_FAIL;
  }
  m_lastError = 0;
  if (!m_library) {
    m_lastError = q310code::kNotReady;  // not initialised: no library to answer
    return E_FAIL;
  }
  Connection& c = connection();
  const auto stop = [&] { stopScan(c); };
  if (c.state < 2) {
    // State 1 means an earlier command initialised the driver but could not start the scanner, so
    // the driver is closed before the next attempt.
    if (c.state == 1 && c.fn.terminateDriver)
      (void)c.fn.terminateDriver();  // a fresh start follows
    if (!c.fn.initializeDriver || !c.fn.initializeDriver()) {
      m_lastError = mappedStatus();
      if (m_lastError == 0)
        m_lastError = q310code::kNotReady;
      return E_FAIL;
    }
    c.state = 1;
    if (!c.fn.initializeScanner || !c.fn.initializeScanner()) {
      uint32_t s = 0;
      if (c.fn.statusEx)
        (void)c.fn.statusEx(&s);
      readAbility(c);
      m_lastError = s == svplano::status::kNotInitialised ? q310code::kNotConnected : mapStatus(s);
      if (m_lastError == 0)
        m_lastError = q310code::kNotReady;
      return E_FAIL;
    }
    startedScanner(c);
  }
  uint8_t* data = cmd->data;
  const auto& cdb = cmd->cdb;
  const uint32_t R = c.baseResolution;
  switch (cdb[0]) {
    case devintf::op::kTestUnitReady:
      if (!c.fn.terminateDriver || !c.fn.initializeScanner || !c.fn.initializeScanner())
        m_lastError = q310code::kNotReady;
      break;
    case devintf::op::kInquiry: {
      if (!data) {
        m_lastError = code::kBadArgument;
        break;
      }
      if (cdb[2] == 0) {
        if (cmd->transferLength < devintf::kInquirySize) {
          m_lastError = q310code::kBadLength;
          break;
        }
        std::memset(data, 0, devintf::kInquirySize);
        data[0] = 0x06;
        data[2] = data[3] = 0x02;
        data[4] = 31;
        data[7] = 16;
        // Copies a fixed-width text from the ability record and replaces unprintable bytes with
        // spaces, so an empty record yields blank names, not zero bytes.
        const auto text = [&](size_t to, size_t from, size_t n) {
          for (size_t i = 0; i < n; ++i) {
            const uint8_t ch = c.ability[from + i];
            data[to + i] = ch >= 0x20 && ch < 0x7F ? ch : ' ';
          }
        };
        text(8, pab::kVendor, 8);
        text(16, pab::kProduct, 16);
        text(32, pab::kRevision, 4);
        if (transferred)
          *transferred = devintf::kInquirySize;
      } else if (cdb[2] == devintf::ability::kPageCode) {
        if (cmd->transferLength < devintf::ability::kSize) {
          m_lastError = q310code::kBadLength;
          break;
        }
        uint8_t* p = data;
        std::memset(p, 0, devintf::ability::kSize);
        p[0] = 0x06;
        p[1] = 0xF0;
        p[2] = 0x02;
        p[4] = 69;
        plat::storeBe16(p + 5, uint16_t(R));
        plat::storeBe16(p + 7, uint16_t(R));
        p[9] = 17;
        std::memcpy(p + 10, c.ability.data() + pab::kRanges, 4);
        p[15] = 75;
        p[17] = 75;
        p[18] = 72;
        p[19] = R <= 300 ? 64 : 69;
        // Converts 1/300 inch into pixels at the base resolution: 2550 at 600 gives 5100.
        plat::storeBe32(p + 20, uint32_t(c.maxWidth) * R / 300);
        plat::storeBe32(p + 24, uint32_t(c.maxHeight) * R / 300);
        p[28] = 10;
        p[38] = 64;
        p[39] = 1;
        p[40] = 1;
        p[41] = 9;
        p[42] = 8;
        p[43] = 13;
        p[44] = 77;
        std::memcpy(p + 49, c.ability.data() + pab::kOptions, 2);
        p[56] = 1;
        p[60] = (c.flags & pab::kSecondWindowLength) ? 30 : 14;
        p[61] = 5;
        p[62] = 1;
        p[69] = 96;
        p[70] = 1;
        p[72] = 128;
        if (transferred)
          *transferred = devintf::ability::kSize;
      } else {
        m_lastError = q310code::kBadLength;
      }
      break;
    }
    case devintf::op::kScan: {
      if (cmd->transferLength != 1) {
        m_lastError = q310code::kBadLength;
        break;
      }
      if (!data || data[0] != 0) {
        m_lastError = q310code::kBadWindowId;
        break;
      }
      // From state 4 on the library already holds the parameters of a scan, so a second start is
      // refused until that one has stopped.
      if (c.state >= 4) {
        m_lastError = q310code::kWrongState;
        break;
      }
      // A copy, so the change for vertical scaling goes to the library but not into the stored
      // window.
      ScanParameters p = c.params;
      // With vertical scaling the library scans at the full base resolution and the read drops
      // lines. The height holds base lines times the unit, so the division gives them back: 26400
      // / 8 = 3300 lines, of which a 150 dpi window sends out 1650.
      if (c.conv.verticalScaling && c.unit) {
        p.resolutionY = uint16_t(R);
        p.lines = uint16_t(p.height / c.unit);
      }
      const auto block = encode(p);
      if (!c.fn.setScanParameter || !c.fn.setScanParameter(block.data(), par::kSize)) {
        m_lastError = mappedStatus();
        break;
      }
      c.state = 4;
      bool toned = true;
      // Grey and line art with a selector use a single table, the latter the threshold table.
      // Colour, or a selector of 0, loads the three tone tables. Halftone with a nonzero selector
      // loads none.
      if ((p.mode == par::kGrey || p.mode == par::kLineArt) && p.gammaSelector != 0) {
        const uint8_t* t = p.mode == par::kGrey ? c.tone[0].data() : c.threshold.data();
        toned = c.fn.setGammaTable && c.fn.setGammaTable(p.gammaSelector, t, 256);
      } else if (p.mode == par::kColour || p.gammaSelector == 0) {
        for (uint32_t ch = 1; toned && ch <= 3; ++ch)
          toned = c.fn.setGammaTable && c.fn.setGammaTable(ch, c.tone[ch - 1].data(), 256);
      }
      if (!toned) {
        // The status is read before stop(), whose StopScan call could replace it.
        m_lastError = mappedStatus();
        stop();
        break;
      }
      c.state = 5;
      if (!c.fn.startScan || !c.fn.startScan()) {
        m_lastError = mappedStatus();
        stop();
        break;
      }
      c.libraryLines = p.lines;
      c.linesTaken = 0;
      c.image = {};
      // Scan lines and window lines differ here, and the selection maps one to the other. It is
      // built after the start, so a lack of memory has to stop the running scan.
      if (c.conv.verticalScaling && !buildSelection(c, p.lines, c.conv.lines)) {
        stop();
        m_lastError = q310code::kNoMemory;
        break;
      }
      if (p.mode == par::kLineArt || p.mode == par::kHalftone)
        c.conv.invert = !c.conv.invert;
      c.state = 6;
      m_scanning = true;
      break;
    }
    case devintf::op::kSetWindow: {
      if (cmd->transferLength != devintf::window::kSize) {
        m_lastError = q310code::kBadLength;
        break;
      }
      if (!data || data[devintf::window::kWindowId] != 0) {
        m_lastError = q310code::kBadWindowId;
        break;
      }
      // The running scan's lines keep their geometry until it ends.
      if (c.state >= 4) {
        m_lastError = q310code::kWrongState;
        break;
      }
      const uint8_t* d = data;
      // Objections are gathered here while the fields are filled in, and one check at the end
      // decides. The window is therefore written into the connection before it is known to be
      // good, and a refusal overwrites it with the defaults.
      bool accepted = true;
      ScanParameters& p = c.params;
      Conversion& v = c.conv;
      const uint32_t xres = plat::loadBe16(d + devintf::window::kResolutionX);
      const uint32_t yres = plat::loadBe16(d + devintf::window::kResolutionY);
      if (!oneOf(xres, {50, 75, 150, 300, 600}) || !oneOf(yres, {50, 75, 150, 300, 600, 1200}))
        accepted = false;
      p.resolutionX = uint16_t(xres);
      p.resolutionY = uint16_t(yres);
      const uint32_t left = plat::loadBe32(d + devintf::window::kLeft), top = plat::loadBe32(d + devintf::window::kTop);
      const uint32_t width = plat::loadBe32(d + devintf::window::kWidth);
      const uint32_t height = plat::loadBe32(d + devintf::window::kLength);
      // The window counts base-resolution pixels and the library 1/2400 inch: a width of 2550 at a
      // base of 300 becomes 20400.
      const uint64_t w = uint64_t(width & 0xFFFF) * c.unit, h = uint64_t(height & 0xFFFF) * c.unit;
      if (w > uint64_t(R) * c.maxWidth / 300 * c.unit || h > uint64_t(R) * c.maxHeight / 300 * c.unit)
        accepted = false;
      p.x = uint16_t((left & 0xFFFF) * c.unit);
      p.y = uint16_t((top & 0xFFFF) * c.unit);
      p.width = uint16_t(w);
      p.height = uint16_t(h);
      // Scales base pixels to the requested resolution: 2550 * 150 / 300 = 1275. The 64-bit
      // product keeps large windows from overflowing, and a base resolution of 0 gives no pixels.
      uint32_t pixels = R ? uint32_t(uint64_t(width) * xres / R) : 0;
      const uint32_t lines = R ? uint32_t(uint64_t(height) * yres / R) : 0;
      uint32_t perLine = 0;
      const uint8_t bits = d[devintf::window::kBitsPerPixel];
      if (const Composition* row = compositionOf(d[devintf::window::kComposition])) {
        p.mode = row->mode;
        p.bits = row->bits;
        pixels = roundDown(pixels, c.align[row->align]);
        perLine = uint32_t(uint64_t(pixels) * row->bits / 8);
        accepted = accepted && bits == row->windowBits;
      } else {
        accepted = false;
      }
      // Checked before the casts to 16 bits below, which would otherwise cut the counts short
      // unnoticed.
      if (pixels > 0xFFFF || lines > 0xFFFF)
        accepted = false;
      const bool colourOrGrey = p.mode == par::kGrey || p.mode == par::kColour;
      p.flag1 = p.flag2 = colourOrGrey ? 1 : 0;
      p.pixels = uint16_t(pixels);
      p.lines = uint16_t(lines);
      p.word = 0x9040;
      if (d[36] != 0)
        accepted = false;
      p.threshold = d[62] ? d[62] : 255;
      p.windowByte = d[64];
      // The high half of byte 54 selects the gamma table and the low half the layout. A selector
      // of 0 becomes 2 unless the scanner has the kSecondWindowLength flag, so on such scanners
      // line art and grey use the single table.
      uint8_t selector = uint8_t(d[54] >> 4);
      if (selector > 3)
        accepted = false;
      if (d[54] < 16 && !(c.flags & pab::kSecondWindowLength))
        selector = 2;
      p.gammaSelector = selector;
      const uint8_t layout = d[54] & 0x0F;
      if (layout != 0 && layout != 2)
        accepted = false;
      v.layout = layout;
      v.mode = p.mode;
      v.pixels = pixels;
      v.libraryBytesPerLine = v.bytesPerLine = perLine;
      v.lines = lines;
      v.verticalScaling = c.verticalSwitch != 0;
      const bool bit7 = (d[37] & 0x80) != 0;
      v.invert = colourOrGrey ? bit7 : !bit7;
      if (!colourOrGrey)
        p.threshold = d[devintf::window::kThreshold];
      v.threshold = p.threshold;
      // At this point the table is a plain complement, which the tone tables below are built from.
      // Line art overwrites it with its real threshold afterwards, so the two steps cannot change
      // places.
      for (int j = 0; j < 256; ++j)
        c.threshold[j] = uint8_t(255 - j);
      const int brightness = signedLevel(d[devintf::window::kBrightness]);
      const std::array<int, 256> curve = toneCurve(signedLevel(d[devintf::window::kContrast]));
      for (auto& t : c.tone)
        for (int i = 0; i < 256; ++i)
          t[i] = uint8_t(~uint8_t(std::clamp(curve[255 - i] + brightness, 0, 255)));
      if (d[50] & 0x08) {
        // Shares the inversion between the table and the read. With neutral levels and no
        // inversion, entry 10 is stored as 245 and the read turns it back into 10; with inversion
        // set, it stays 10 and the read copies it. The flag must flip after the tables are done,
        // since they depend on its old value.
        for (auto& t : c.tone)
          for (int i = 0; i < 256; ++i)
            t[i] = uint8_t(v.invert ? ~c.threshold[t[i]] : c.threshold[t[i]]);
        v.invert = !v.invert;
      } else {
        for (auto& t : c.tone)
          t = c.threshold;
        if (!colourOrGrey)
          v.invert = !v.invert;
      }
      if (!colourOrGrey) {
        std::array<uint8_t, 256> s{};
        for (int k = 1; k < 256; ++k)
          s[k] = uint8_t(k <= 127 ? k - 1 : k - 2);
        // Turns the threshold into a table of 0x00 and 0xFF. With a threshold of 128, entry 125
        // looks up s[130] = 128 and gives 0xFF, while entry 126 looks up s[129] = 127 and gives
        // 0x00.
        for (int j = 0; j < 256; ++j)
          c.threshold[j] = s[255 - j] >= p.threshold ? 0xFF : 0x00;
      }
      v.due = uint64_t(perLine) * lines;
      if (!accepted || (d[50] & 0x87) != 0 || d[40] != 0 || (d[53] & 0x0F) != 0) {
        // Replaces the parameters and the conversion; the tone and threshold tables keep what the
        // refused window put in them.
        defaultParameters(c);
        m_lastError = q310code::kWindowRefused;
      }
      break;
    }
    case devintf::op::kSend: {
      if (!data) {
        m_lastError = code::kBadArgument;
        break;
      }
      // Ids 0 and 1 go to the first tone table, 2 to the second and 3 to the third. A window
      // rebuilds these tables, so a table has to be sent after the window and before the scan.
      const uint8_t table = cdb[4];
      if (table <= 3 && cmd->transferLength >= 256)
        std::memcpy(c.tone[table >= 2 ? table - 1 : 0].data(), data, 256);
      break;
    }
    case devintf::op::kEndScan:
      if (cdb[2] || cdb[3] || cdb[4]) {
        m_lastError = q310code::kBadLength;
        break;
      }
      if (c.state > 6)
        stop();
      m_scanning = false;
      break;
    case 0xD5:
      if (cdb[2] != 32 || !data || cmd->transferLength < 16) {
        m_lastError = q310code::kBadLength;
        break;
      }
      std::memset(data, 0, 16);
      data[0] = 32;
      data[1] = 14;
      // Returns the switch as command 0xD6 stored it, either 0 or 8.
      data[15] = c.verticalSwitch;
      break;
    case 0xD6:
      if (cdb[4] != 20 || !data || cmd->transferLength < 20 || data[8] != 32 || data[9] != 14) {
        m_lastError = q310code::kBadLength;
        break;
      }
      // Keeps a single bit; the next window decides from it whether to scale vertically.
      c.verticalSwitch = data[19] & 0x08;
      break;
    default:
      m_lastError = q310code::kUnknownOpcode;
      break;
  }
  return m_lastError != 0 ? E_FAIL : S_OK;
}

// Reports the line size, the line count and the bytes still due, and moves a started scan to state
// 7. Besides a running scan it accepts one whose data was all read: ReadImageData has stopped that
// one, leaving state 3 with nothing due.
int Q310Device::GetBufferStatus(uint8_t* buffer, uint32_t size) {
  if (!buffer || size < devintf::kBufferStatusSize)
    return setError(code::kBufferTooSmall);
  Connection& c = connection();
  const bool idle = c.state == 3 && c.conv.due == 0;
  if (!(c.state == 6 || c.state == 7 || c.state == 8 || idle))
    return setError(q310code::kWrongState);
  if (!idle)
    c.state = 7;
  buffer[2] = 24;
  plat::storeBe32(buffer + 12, c.conv.bytesPerLine);
  plat::storeBe32(buffer + 16, c.conv.lines);
  plat::storeBe32(buffer + 20, uint32_t(std::min<uint64_t>(c.conv.due, 0xFFFFFFFFu)));
  plat::storeLe32(buffer + 24, 512);
  return 1;
}

// Delivers whole lines, as many as fit in length and are still due; any rest of the buffer is left
// untouched. The count can be smaller than asked, and the read that brings the bytes due to 0 also
// stops the scan.
int Q310Device::ReadImageData(uint8_t* buffer, uint32_t length, uint32_t* count) {
  if (!buffer || !count)
    return setError(code::kBadArgument);
  if (m_readDelay > 0)
    plat::Clock::instance().sleep(m_readDelay);
  Connection& c = connection();
  *count = 0;
  // The selection must cover the scan's library lines, because the loops below index it without
  // further checks.
  if (c.state < 6 || c.conv.bytesPerLine == 0 || (c.conv.verticalScaling && c.selection.size() < c.libraryLines))
    return setError(q310code::kWrongState);
  c.state = 8;
  const Conversion& v = c.conv;
  uint32_t outLines = length / v.bytesPerLine;
  outLines = uint32_t(std::min<uint64_t>(outLines, c.conv.due / v.bytesPerLine));
  // The library lines this read takes: with vertical scaling up to as many selected lines as go
  // out, never past the scan's library lines.
  uint32_t sourceLines = 0;
  if (v.verticalScaling) {
    uint32_t selected = 0;
    while (selected < outLines && c.linesTaken + sourceLines < c.libraryLines) {
      if (c.selection[c.linesTaken + sourceLines] >= kMillion)
        ++selected;
      ++sourceLines;
    }
    outLines = selected;
  } else {
    outLines = std::min(outLines, c.libraryLines - c.linesTaken);
    sourceLines = outLines;
  }
  c.conv.due -= uint64_t(outLines) * v.bytesPerLine;
  const size_t need = size_t(sourceLines) * v.libraryBytesPerLine;
  if (c.image.size() < need) {
    // Room for the first read's share of the page (later reads of the same size need no more;
    // a larger later read gets the room it needs).
    size_t lines = sourceLines;
    // Scales this read's lines to library lines: for 3300 library lines, 1650 output lines and 100
    // wanted, 3299 * 100 / 1649 + 1 = 201. The conditions keep the divisor above 0.
    if (c.image.empty() && v.lines > 1 && c.libraryLines > 1)
      lines = std::max<size_t>(lines, size_t(c.libraryLines - 1) * outLines / (v.lines - 1) + 1);
    try {
      c.image.resize(lines * v.libraryBytesPerLine);
    } catch (const std::bad_alloc&) {
      stopScan(c);
      return setError(q310code::kNoMemory);
    }
  }
  if (sourceLines > 0 && (!c.fn.readScan || !c.fn.readScan(c.image.data(), sourceLines))) {
    m_lastError = mappedStatus();
    if (m_lastError == 0)
      m_lastError = q310code::kOther;
    return 0;
  }
  uint8_t* out = buffer;
  for (uint32_t i = 0; i < sourceLines; ++i) {
    // Dropped lines were still read from the library, which hands out its lines in sequence; they
    // are just not copied.
    if (v.verticalScaling && c.selection[c.linesTaken + i] < kMillion)
      continue;
    const uint8_t* line = c.image.data() + size_t(i) * v.libraryBytesPerLine;
    for (uint32_t b = 0; b < v.bytesPerLine; ++b)
      out[b] = v.invert ? uint8_t(~line[b]) : line[b];
    out += v.bytesPerLine;
  }
  // Advanced after the copy, because the loop uses the old value to find each line's selection
  // entry.
  c.linesTaken += sourceLines;
  *count = uint32_t(out - buffer);
  // Comes last because stopScan frees the image buffer that the loop copies from.
  if (c.conv.due == 0)
    stopScan(c);
  return 1;
}

// Besides filling in the window, this sends command 0xD6, so the vertical switch is in place
// before the window that reads it. Returns 0 if the base class or the command fails.
int Q310Device::BuildWindow(const ScanSettings* settings, uint8_t* d) {
  if (!WiaScannerDevice::BuildWindow(settings, d))
    return 0;
  if (d[devintf::window::kComposition] == devintf::window::kLineArt)
    d[devintf::window::kThreshold] = std::clamp<uint8_t>(settings->brightness, 1, 254);
  uint8_t block[20] = {};
  block[4] = 20;
  block[8] = 32;
  block[9] = 14;
  // Vertical scaling can drop library lines but not add any, so it is asked for just up to the
  // base resolution.
  if (settings->highDefinition && settings->resolutionY <= connection().baseResolution)
    block[19] = 8;
  if (!command({{0, 0xD6}, {1, 0x10}, {4, 20}}, 6, block, 20, devintf::Direction::ToDevice))
    return 0;
  d[35] = d[36] = 0;
  d[54] = 0;
  d[37] |= 0x03;
  // Selects the branch of the window command that keeps contrast and brightness in the tone
  // tables; without this bit they would be replaced by the plain complement.
  d[50] = 0x08;
  return 1;
}

int Q310Device::StartButtonWatch(const plat::Handle& event) {
  // The thread works on this object, so the watch has to end before the object goes, as the
  // destructor sees to.
  return m_watch.start(event, [this] { ButtonThreadBody(); });
}

int Q310Device::StopButtonWatch() { return m_watch.end(); }

void Q310Device::ButtonThreadBody() {
  const Entries& e = connection().fn;
  // The wait doubles as the poll interval: a timeout means poll again, while the stop event ends
  // the thread without waiting out the rest of the 500 ms. A library without InitialButton ends it
  // at once.
  while (plat::waitForSingleObject(m_watch.stop, kButtonPollMs) == plat::wait::kTimeout && e.initialButton) {
    uint32_t value = 0;
    if (!e.checkPushButton || !e.checkPushButton(&value) || (value & 0xFFFF) == 0)
      continue;
    uint8_t record[svplano::kButtonRecordSize] = {};
    if (e.readPushButton)
      (void)e.readPushButton(record, sizeof record);  // an unread record holds no press
    if (record[0] & 0x80) {
      // Button 1 alone raises an event. The pending event is stored under the lock before the
      // notification, so whoever wakes up finds it set. Other buttons are still reset below, or
      // they would be reported at the next poll.
      if (record[1] == 1) {
        std::lock_guard g(m_lock);
        m_pendingEvent = m_buttonEvent;
        (void)plat::setEvent(m_watch.notify);
      }
      if (e.resetPushButton)
        (void)e.resetPushButton();  // the next poll sees the press again at worst
    }
  }
}

}  // namespace qxkawud
