// The device-family objects: the named mutex and lock count, reset and set-up after
// Initialize, the scan-button thread, the feeder and film queries and modes, the lamp settings,
// the family command variants, planar-to-interleaved reading and the family window additions.
#include <cstring>
#include <new>

#include "device.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/win32.h"
#include "regvalues.h"

namespace qxkawud {

using namespace plat::com;
using devintf::Direction;
namespace op = devintf::op;
namespace win = devintf::window;

namespace {

// Drives the scanner models that share one command set, building short command blocks by byte
// position for the inherited command(). Set-up resets the device, waits for it, then applies the
// lamp settings and reads the identity, all under the named mutex. The present and ready queries
// ask the device when idle and answer from remembered members during a scan. BuildWindow records
// the pixel depth by which ReadImageData chooses a plain read or interleaving, so the window must
// be built first. A separate thread watches the scan button.
constexpr uint32_t kResetPauseMs = 500;
constexpr uint32_t kOnlineWaitMs = 10000;
constexpr int kButtonWaitRetries = 10;
constexpr uint32_t kToneEntries = 65536;

// The transport type: the device-client one, or its device-less emulation when the device's
// WIA option "SimulationMode" is 1.
std::string familyTransportType(const std::string& deviceKey) {
  regvalues::RegistryValueList options;
  uint32_t mode = 0;
  for (plat::HKEY root : {plat::HKEY_LOCAL_MACHINE, plat::HKEY_CURRENT_USER})
    if (options.LoadDevice(deviceKey.c_str(), root) == 0)
      if (const regvalues::RegistryValue* v = options.Find("SimulationMode"); v && !v->isEmpty())
        mode = v->dword(mode);
  return mode == 1 ? "SORVAD" : "SORVA";
}

}  // namespace

// An existing mutex is opened first so that processes using the same name share one object. A new
// one is created unowned, so constructing the object does not lock the device.
FamilyDevice::FamilyDevice(IUnknown* outer, const char* mutexName, const char* deviceName, WiaModel model)
    : WiaScannerDevice(outer, model) {
  m_mutex = plat::openMutex(mutexName);
  if (!m_mutex)
    m_mutex = plat::createMutex(plat::InitialOwner::No, mutexName);
  m_transportType = familyTransportType(m_deviceKey);
  m_genericCaps = plat::sti::STI_GENCAP_NOTIFICATIONS;
  if (deviceName)
    m_deviceName = deviceName;
}

// The button thread is stopped before the transport goes, because its body sends commands through
// that transport.
FamilyDevice::~FamilyDevice() {
  (void)StopButtonWatch();
  // The transport goes before the members it may still write (the button record).
  if (m_transport) {
    (void)m_transport->Close();  // nothing is left to tell of a failed close
    m_transport.reset();
  }
}

// The 500 ms pause follows even a failed command, so drvInitializeWia, which ignores the result,
// still gives the device that time.
HRESULT FamilyDevice::DeviceReset() {
  const int ok = command({{0, op::kReset}}, 6, nullptr, 0, Direction::None);
  plat::Clock::instance().sleep(kResetPauseMs);
  return ok ? S_OK : E_FAIL;
}

HRESULT FamilyDevice::Diagnostic(plat::sti::STI_DIAG* diag) {
  if (!takeMutex())
    return kLockTimedOut;
  const HRESULT h = WiaScannerDevice::Diagnostic(diag);
  dropMutex();
  return h;
}

// Returns 0 once both locks were gained, even if the reset, lamp settings or identity failed; a
// nonzero answer is the HRESULT of a lock failure. LockDevice takes the mutex a second time, which
// works because the owning thread may take a mutex repeatedly, provided each taking is released.
uint32_t FamilyDevice::InitializeDevice(uint32_t, plat::sti::HKEY) {
  if (!takeMutex())
    return uint32_t(kLockTimedOut);
  if (const HRESULT h = LockDevice(); failed(h)) {
    dropMutex();
    return uint32_t(h);
  }
  // The wait follows a successful reset and gives up after 10,000 ms; set-up then goes on without
  // the device being online.
  if (succeeded(DeviceReset())) {
    plat::Clock& clock = plat::Clock::instance();
    const uint64_t start = clock.nowMs();
    while (!IsOnline() && clock.nowMs() - start < kOnlineWaitMs)
      clock.sleep(0);
  }
  (void)ApplyLampSettings();  // the lamp keeps its own setting when the options cannot be read
  (void)GetIdentity(m_identity.data(), kIdentitySize);  // the identity stays blank on a failure
  (void)UnLockDevice();
  dropMutex();
  return 0;
}

int FamilyDevice::StartButtonWatch(const plat::Handle& event) {
  return m_watch.start(event, [this] { ButtonThreadBody(); });
}

int FamilyDevice::StopButtonWatch() { return m_watch.end(); }

// Arms the button wait with a record that carries the button event's handle, then blocks until the
// stop event or that event is set. A press is read back with a second command and passed on when
// the record's flag byte is 1.
void FamilyDevice::ButtonThreadBody() {
  const plat::Handle button = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  if (!button)
    return;
  const plat::RawHandle raw = plat::makeRaw(button);
  uint8_t* block = m_buttonBlock.data();
  m_buttonBlock.fill(0);
  plat::storeLe32(block + devintf::kButtonRecordEvent, uint32_t(reinterpret_cast<uintptr_t>(raw)));
  // The stop event stands first: a wait for any object reports the lowest signalled index, so a
  // stop wins over a simultaneous press.
  const plat::Handle waits[] = {m_watch.stop, button};
  for (int cycle = 0;; ++cycle) {
    while (!command({{0, op::kButtonWait}, {4, devintf::kButtonRecordSize}}, 6, block, devintf::kButtonRecordSize,
                    Direction::None)) {
      if (cycle == kButtonWaitRetries) {
        (void)plat::closeRaw(raw);
        return;
      }
      ++cycle;
    }
    const uint32_t w = plat::waitForMultipleObjects(waits, plat::WaitFor::Any, plat::kInfinite);
    if (w == plat::wait::kObject0 || w == plat::wait::kFailed)
      break;
    if (w == plat::wait::kObject0 + 1) {
      if (!command({{0, op::kButtonRead}, {4, devintf::kButtonRecordSize}}, 6, block, devintf::kButtonRecordSize,
                   Direction::None))
        break;
      if (block[devintf::kButtonRecordFlag] == 1)
        raiseScanButton(m_watch.notify);
    }
  }
  (void)plat::closeRaw(raw);
}

int FamilyDevice::ReadAdfStatus(uint8_t* status) {
  if (!status)
    return setError(code::kBadArgument);
  return command({{0, op::kGetFeederMode}, {4, 2}}, 6, status, 2, Direction::FromDevice);
}

int FamilyDevice::IsAdfPresent() { return feederPresent(); }

namespace {

// Several bits may be set at once, so the order of the tests ranks them: 0x05 gives kFeederEmpty
// with withEmpty set and kFeederJam without it. 0 means that no tested bit was set.
uint32_t feederCode(uint8_t s, bool withEmpty) {
  if (withEmpty && (s & 0x01))
    return code::kFeederEmpty;
  if (s & 0x04)
    return code::kFeederJam;
  if (s & 0x08)
    return code::kFeederCover;
  if (s & 0x02)
    return code::kFeederBit1;
  return 0;
}

}  // namespace

int FamilyDevice::IsAdfReady() {
  return feederReady([](uint8_t s) { return feederCode(s, true); });
}

// Reads a fresh status after the presence check and, unlike IsAdfReady, leaves bit 0 out of the
// error codes. drvAcquireItemData calls it before a feeder scan.
int FamilyDevice::IsAdfUsable() {
  if (!IsAdfPresent())
    return 0;
  uint8_t s[2] = {};
  if (!ReadAdfStatus(s))
    return 0;
  if (const uint32_t c = feederCode(s[0], false); c != 0)
    return setError(c);
  return 1;
}

int FamilyDevice::SetAdfMode(uint32_t mode) {
  if (!IsAdfPresent())
    return setError(code::kNoOption);
  return sendFeederMode(mode);
}

int FamilyDevice::ReadOptionStatus(uint8_t* status) {
  if (!status)
    return setError(code::kBadArgument);
  return command({{0, op::kOptionStatus}, {2, 0x02}, {4, 14}}, 6, status, 14, Direction::FromDevice);
}

int FamilyDevice::IsFilmUnitPresent() {
  if (m_scanning)
    return m_filmPresent;
  uint8_t s[14] = {};
  m_filmPresent = ReadOptionStatus(s) && (s[6] & 0x80) ? 1 : 0;
  return m_filmPresent;
}

int FamilyDevice::IsFilmLampReady() {
  if (m_scanning)
    return m_filmLampReady;
  uint8_t s[14] = {};
  m_filmLampReady = ReadOptionStatus(s) && (s[6] & 0x80) && (s[7] & 0x04) ? 1 : 0;
  return m_filmLampReady;
}

// Bit 31 of mode selects film, bits 8 to 15 go into byte 7 moved up three places, and bit 30 turns
// byte 10 to 0. Thus 0x80000200 gives byte 7 = (2 << 3) | 4 = 0x14 and byte 10 = 1.
int FamilyDevice::SetLightPath(uint32_t mode) {
  const bool film = mode & 0x80000000u;
  if (film && !IsFilmUnitPresent())
    return setError(code::kNoOption);
  uint8_t b[14] = {};
  b[4] = 0x02;
  b[5] = 0x08;
  b[6] = 0x80;
  b[7] = film ? uint8_t((((mode >> 8) & 0xFF) << 3) | 0x04) : 0x10;
  b[10] = film ? ((mode & 0x40000000u) ? 0 : 1) : 0;
  return command({{0, op::kLightPath}, {1, 0x10}, {4, 14}}, 6, b, 14, Direction::ToDevice);
}

// Mode 0 with a time uses a different form from the other calls: SetLamp(0, 15) sends 20 00 80 0F,
// while SetLamp(0, 0) sends 01 00 00 00. Just the low byte of time is sent.
int FamilyDevice::SetLamp(uint32_t mode, uint32_t time) {
  uint8_t b[4] = {0x01, uint8_t(mode == 1 ? 1 : 0), 0, 0};
  if (mode == 0 && time > 0) {
    b[0] = 0x20;
    b[1] = 0x00;
    b[2] = 0x80;
    b[3] = uint8_t(time);
  }
  return command({{0, op::kLamp}, {4, 4}}, 6, b, 4, Direction::ToDevice);
}

// A lamp command is sent just when LampOffMode ends up as 1; otherwise the result is 0. The user
// root is read second, so a value found there replaces the machine's.
uint32_t FamilyDevice::ApplyLampSettings() {
  if (!takeMutex())
    return uint32_t(kLockTimedOut);
  uint32_t mode = 0, time = 0;
  regvalues::RegistryValueList options;
  for (plat::HKEY root : {plat::HKEY_LOCAL_MACHINE, plat::HKEY_CURRENT_USER}) {
    if (options.LoadDevice(m_deviceKey.c_str(), root) != 0)
      continue;
    if (const regvalues::RegistryValue* v = options.Find("LampOffMode"))
      mode = v->dword(0) == 1 ? 1 : 0;
    if (const regvalues::RegistryValue* v = options.Find("LampOffTime"))
      time = v->dword(0);
  }
  uint32_t result = 0;
  if (mode == 1) {
    if (const HRESULT h = LockDevice(); failed(h)) {
      result = uint32_t(h);
    } else {
      (void)SetLamp(0, time);  // a lamp command that fails leaves its code in the last error
      (void)UnLockDevice();
    }
  }
  dropMutex();
  return result;
}

int FamilyDevice::readBlock(uint8_t opcode, uint8_t* b, uint32_t size, uint8_t n) {
  if (!b || size < n)
    return setError(code::kBadArgument);
  return command({{0, opcode}, {8, n}}, 10, b, n, Direction::FromDevice);
}

int FamilyDevice::writeBlock(uint8_t opcode, const uint8_t* b, uint32_t size, uint8_t n) {
  if (!b || size < n)
    return setError(code::kBadArgument);
  uint8_t copy[kLargestBlock];
  std::memcpy(copy, b, n);
  return command({{0, opcode}, {8, n}}, 10, copy, n, Direction::ToDevice);
}

int FamilyDevice::ReadParameterBlock(uint8_t* b, uint32_t size) { return readBlock(op::kReadParameters, b, size, 18); }

int FamilyDevice::WriteParameterBlock(const uint8_t* b, uint32_t size) {
  return writeBlock(op::kWriteParameters, b, size, 18);
}

int FamilyDevice::ReadExtendedBlock(uint8_t* b, uint32_t size) { return readBlock(op::kReadExtended, b, size, 42); }

int FamilyDevice::WriteExtendedBlock(const uint8_t* b, uint32_t size) {
  return writeBlock(op::kWriteExtended, b, size, kLargestBlock);
}

int FamilyDevice::ReadCalibrationData(uint8_t* buffer, uint32_t length, uint8_t kind) {
  return command({{0, op::kReadCalibration},
                  {2, kind},
                  {6, uint8_t(length >> 16)},
                  {7, uint8_t(length >> 8)},
                  {8, uint8_t(length)}},
                 10, buffer, length, Direction::ToDevice);
}

// The length travels in bytes 6 to 8, highest first, so 0x012345 becomes 01 23 45. It must stay
// below 0x1000000, because a fourth byte has no place.
int FamilyDevice::WriteCalibrationData(const uint8_t* buffer, uint32_t length, uint8_t kind) {
  return command({{0, op::kWriteCalibration},
                  {2, kind},
                  {6, uint8_t(length >> 16)},
                  {7, uint8_t(length >> 8)},
                  {8, uint8_t(length)}},
                 10, const_cast<uint8_t*>(buffer), length, Direction::ToDevice);
}

// m_scanning is cleared before the command goes out, so the feeder and film queries ask the device
// again even after a failed end.
int FamilyDevice::EndScan() {
  m_scanning = false;
  return command({{0, op::kEndScanFamily}}, 10, nullptr, 0, Direction::ToDevice);
}

// entries counts 16-bit values, not bytes. Every fourth one is kept, which turns 65,536 values
// into 16,384, or 32,768 bytes; the last one taken is entry 65,532.
int FamilyDevice::sendFamilyTone(uint8_t opcode, uint8_t channel, const uint8_t* table, uint32_t entries) {
  if (!table || entries < kToneEntries || channel > 3)
    return setError(code::kBadArgument);
  std::vector<uint8_t> data(32768);
  for (uint32_t i = 0; i < kToneEntries / 4; ++i) {
    uint16_t v = 0;
    std::memcpy(&v, table + 8 * i, 2);  // entry 4i of the caller's u16 table
    plat::storeLe16(data.data() + 2 * i, v);
  }
  return command({{0, opcode}, {1, 0x01}, {2, 0x03}, {4, channel}, {7, 0x80}}, 10, data.data(), 32768,
                 Direction::ToDevice);
}

int FamilyDevice::SendToneTable(uint8_t channel, const uint8_t* table, uint32_t entries) {
  return sendFamilyTone(op::kSend, channel, table, entries);
}

int FamilyDevice::SendToneTable2(uint8_t channel, const uint8_t* table, uint32_t entries) {
  return sendFamilyTone(op::kSendTone2, channel, table, entries);
}

int FamilyDevice::readIntoWork(uint32_t length, uint32_t* count) {
  if (length > m_work.size()) {
    std::vector<uint8_t> bigger;
    try {
      bigger.resize(length);
    } catch (const std::bad_alloc&) {
      return setError(plat::err::kNotEnoughMemory);
    }
    m_work.swap(bigger);
  }
  if (!ReadData(m_work.data(), length, count))
    return 0;
  return 1;
}

int FamilyDevice::ReadImageData(uint8_t* buffer, uint32_t length, uint32_t* count) {
  if (m_readDelay > 0)
    plat::Clock::instance().sleep(m_readDelay);
  if (m_pixelDepth == 1 || m_pixelDepth == 8)
    return ReadData(buffer, length, count);
  if (!buffer || !count)
    return setError(code::kBadArgument);
  if (length == 0)
    return 1;
  const uint32_t c = m_scanBytesPerLine / 3 * 3;
  if (c == 0)
    return setError(code::kBadArgument);
  if (!readIntoWork(length, count))
    return 0;
  devintf::interleavePlanes(buffer, m_work.data(), c, length / c);
  return 1;
}

int FamilyDevice::BuildWindow(const ScanSettings* s, uint8_t* d) {
  if (!WiaScannerDevice::BuildWindow(s, d))
    return 0;
  switch (s->dataType) {
    case kBinary: {
      m_pixelDepth = 1;
      d[win::kComposition] = win::kLineArt;
      uint32_t t = 255u - s->brightness;
      if (t == 0)
        t = 1;
      // Two straight pieces that meet in the middle: t = 127 gives 127 * 142 / 128 = 140, and t =
      // 128 gives 128 * 113 / 127 + 28 = 141. The top value, 255, gives 254, which still fits the
      // byte.
      if (t <= 127)
        d[win::kThreshold] = uint8_t(t * 142 / 128);
      else if (s->threshold > 127)
        d[win::kThreshold] = uint8_t(t * 113 / 127 + 28);
      break;
    }
    case kGrey:
      if (s->depth == 16) {
        d[win::kBitsPerPixel] = 14;
        m_pixelDepth = 14;
      } else {
        d[win::kBitsPerPixel] = s->depth;
        m_pixelDepth = 8;
      }
      break;
    case kColour:
      // 48-bit colour is scanned at 14 bits a channel, hence the pixel depth of 3 * 14 = 42.
      if (s->depth == 48) {
        d[win::kBitsPerPixel] = 14;
        m_pixelDepth = 42;
      } else {
        d[win::kBitsPerPixel] = uint8_t(s->depth / 3);
        m_pixelDepth = 24;
      }
      break;
    default:
      break;
  }
  d[50] |= 0x08;
  d[35] = d[36] = 0;
  d[37] |= 0x03;
  // Taken from the finished window, so a binary scan remembers kLineArt and not the base's
  // composition.
  m_composition = d[win::kComposition];
  m_windowResolutionX = plat::loadBe16(d + win::kResolutionX);
  return 1;
}

namespace {

struct FamilyRow {
  const char* mutexName;
  const char* deviceName;
  WiaModel model;
};

// The driver's string resource 2 names the devices of three families.
constexpr char kResourceDeviceName[] = "Q260";

FamilyRow rowOf(Family f) {
  switch (f) {
    case Family::QXKA:
      return {"QXKA Mutex", kResourceDeviceName, WiaModel::QXKA};
    case Family::QXKB:
      return {"QXKB Mutex", "Sorvana Q220", WiaModel::QXKB};
    case Family::QXKB2:
      return {"QXKB2 Mutex", kResourceDeviceName, WiaModel::QXKB2};
    case Family::QXKC:
      return {"QXKC Mutex", "Sorvana Q210", WiaModel::QXKC};
    case Family::QXKC2:
      return {"QXKC2 Mutex", kResourceDeviceName, WiaModel::QXKC2};
    case Family::QXKD:
      return {"QXKD Mutex", "Sorvana Q480", WiaModel::QXKD};
  }
  return {"QXKA Mutex", kResourceDeviceName, WiaModel::QXKA};  // unreachable: every family has its row
}

}  // namespace

// A failed allocation gives null, which the caller must check for.
WiaScannerDevice* createFamilyDevice(Family family, IUnknown* outer) {
  const FamilyRow row = rowOf(family);
  return new (std::nothrow) FamilyDevice(outer, row.mutexName, row.deviceName, row.model);
}

}  // namespace qxkawud
