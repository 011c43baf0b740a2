// UsdDevice and UsdDeviceKB: the still-image view, the escapes of the TWAIN source, the device
// commands, identification, the feeder answers, the device mutex and the button thread.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/win32.h"
#include "usd_device.h"

namespace kbusd {

using namespace plat::com;
namespace sti = plat::sti;
namespace op = devintf::op;
using devintf::Direction;

namespace {

constexpr uint32_t kMutexTimeout = 0x80070021;

HRESULT hrOf(uint32_t code) { return hr(code | 0x80070000u); }

}  // namespace

HRESULT UsdDevice::Initialize(sti::IStiDeviceControl* control, uint32_t, sti::HKEY) {
  if (!control)
    return E_INVALIDARG;
  std::lock_guard g(m_lock);
  if (const HRESULT h = adoptControlPort(control); failed(h))
    return h;
  uint32_t rc = 0;
  if (!m_transport) {
    if (!plat::equalNoCase(m_transportType, "SORVA"))
      rc = code::kBadArgument;
    else if (!(m_transport = makeTransport()))
      rc = code::kNoTransport;
  }
  if (rc == 0)
    rc = m_transport->Open(m_portName.c_str());
  if (rc == 0 && !IdentifyDevice())
    rc = m_lastError;
  m_lastError = rc;
  return rc != 0 ? hrOf(rc) : S_OK;
}

namespace {

struct Message {
  uint32_t code;
  const char* text;
};
constexpr Message kMessages[] = {
    {code::kBadArgument, "An argument is missing, too small or out of range."},
    {code::kBadTable, "The capability table is broken, or the device has not been identified yet."},
    {code::kUnknownCapability, "The capability is not known."},
    {code::kReadOnly, "The capability is read-only."},
    {code::kNotPossible, "The value is not possible with the present hardware."},
    {code::kWrongDevice, "The device is not one this driver serves, or its mutex cannot be made."},
    {code::kBufferTooSmall, "The buffer is too small."},
    {code::kNoTransport, "The transport to the device could not be made."},
    {code::kNoThread, "The prefetch thread could not be started."},
    {code::kNoRoom, "There is no room on the temporary drive, or the temporary file cannot be made."},
    {code::kWindowVertical, "The scan window is out of range vertically."},
    {code::kWindowHorizontal, "The scan window is out of range horizontally."},
    {code::kFeederEmpty, "No document feeder is attached."},
    {code::kFeederJam, "The paper jammed."},
    {code::kFeederCover, "The document feeder's cover is open."},
    {code::kFeederBit1, "The document feeder is not ready."},
};

}  // namespace

const char* messageText(uint32_t code) {
  for (const Message& m : kMessages)
    if (m.code == code)
      return m.text;
  return nullptr;
}

HRESULT UsdDevice::GetLastErrorInfo(sti::STI_ERROR_INFO* info) {
  if (!info)
    return E_INVALIDARG;
  info->dwGenericError = info->dwVendorError = m_lastError;
  std::memset(info->szExtendedErrorText, 0, sizeof info->szExtendedErrorText);
  // The library's own texts first, then the system's.
  const char* own = messageText(m_lastError);
  if (auto text = own ? std::optional<std::string>(own) : plat::systemMessageText(m_lastError)) {
    const size_t n = std::min<size_t>(text->size(), 254);
    for (size_t i = 0; i < n; ++i)
      info->szExtendedErrorText[i] = char16_t(uint8_t((*text)[i]));
  }
  return S_OK;
}

void UsdDevice::raisePending(const GUID& event, sti::HANDLE notify) {
  std::lock_guard g(m_lock);
  m_pendingEvent = event;
  if (notify)
    (void)plat::setEvent(plat::fromRaw(notify));
}

int UsdDevice::ReadData(uint8_t* buffer, uint32_t count, uint32_t* got) {
  return command({{0, op::kRead}, {6, uint8_t(count >> 16)}, {7, uint8_t(count >> 8)}, {8, uint8_t(count)}}, 10, buffer,
                 count, Direction::FromDevice, got);
}

int UsdDevice::IsDeviceReady() {
  sti::STI_DEVICE_STATUS s{};
  (void)QueryOnlineState(&s);
  return (s.dwOnlineState & sti::STI_ONLINESTATE_OPERATIONAL) ? 1 : 0;
}

int UsdDevice::IsDeviceReadyStrict() {
  sti::STI_DEVICE_STATUS s{};
  return succeeded(QueryOnlineState(&s)) && (s.dwOnlineState & sti::STI_ONLINESTATE_OPERATIONAL) ? 1 : 0;
}

int UsdDevice::GetAbilityPage(uint8_t* page) {
  return command({{0, op::kInquiry}, {1, 1}, {2, devintf::ability::kPageCode}, {4, 74}}, 6, page,
                 devintf::ability::kSize, Direction::FromDevice);
}

int UsdDevice::GetIdentity(uint8_t* out, uint32_t size) {
  if (!out || size < kIdentitySize) {
    m_lastError = code::kBufferTooSmall;
    return 0;
  }
  uint8_t inq[devintf::kInquirySize] = {};
  uint8_t page[devintf::ability::kSize] = {};
  if (!Inquiry(inq) || !GetAbilityPage(page))
    return 0;
  devintf::writeIdentity(out, inq, plat::loadBe16(page + devintf::ability::kBaseX), true);
  return 1;
}

int UsdDevice::SendToneTable(uint32_t kind, const uint8_t* table, uint32_t size) {
  return sendToneCommand(op::kSend, kind, table, size);
}

HRESULT UsdDevice::Escape(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* actual) {
  std::lock_guard g(m_lock);
  auto* o = static_cast<uint8_t*>(out);
  auto* i = static_cast<uint8_t*>(in);
  auto ok = [](int r) { return r ? S_OK : E_FAIL; };
  auto bad = [&](uint32_t e) {
    m_lastError = e;
    return E_FAIL;
  };
  switch (code) {
    case esc::kMakeTable:
    case esc::kListIds:
    case esc::kValueKind:
    case esc::kNegotiation:
    case esc::kCurrent:
    case esc::kContainer:
    case esc::kSet:
      return escapeCapability(code, in, inSize, out, outSize, actual);
    case esc::kImageInfo:
      return ok(GetImageInfo(o, outSize));
    case esc::kRaw: {
      if (!in || inSize < sizeof(devintf::ScsiCommandBlock))
        return bad(code::kBadArgument);
      uint32_t n = 0;
      const HRESULT h = ExecuteCommand(static_cast<devintf::ScsiCommandBlock*>(in), devintf::kCommandBlockSize, &n);
      if (actual)
        *actual = n;
      return h;
    }
    case esc::kAdfPresent:
      if (!out || outSize < 4)
        return bad(code::kBadArgument);
      plat::storeLe32(o, uint32_t(IsAdfPresent()));
      return S_OK;
    case esc::kAdfReady: {
      const int ready = IsAdfReady();
      if (i && inSize >= 4)
        plat::storeLe32(i, uint32_t(ready));
      if (!ready && o && outSize >= 4)
        plat::storeLe32(o, m_lastError);
      return S_OK;
    }
    case esc::kAdfStatus:
      if (!out || outSize < 2)
        return bad(code::kBadArgument);
      return ok(ReadAdfStatus(o));
    case esc::kAdfMode:
      if (!in || inSize < 4)
        return bad(code::kBadArgument);
      return ok(SetAdfMode(plat::loadLe32(i)));
    case esc::kFilmPresent:
    case esc::kSecondAccessory:
      if (o && outSize >= 4)
        plat::storeLe32(o, uint32_t(code == esc::kFilmPresent ? IsFilmUnitPresent() : IsSecondAccessoryPresent()));
      return S_OK;
    case esc::kAccessoryStatus:
    case esc::kAccessoryMode:
      return E_FAIL;
    case esc::kReady:
      return ok(IsDeviceReadyStrict());
    case esc::kProductId:
      return ok(GetProductId(reinterpret_cast<char*>(o), outSize));
    case esc::kIdentity:
      return ok(GetIdentity(o, outSize));
    case esc::kScan:
      return ok(StartScan());
    case esc::kEndScan:
      return ok(EndScan());
    case esc::kSetWindow:
      return ok(SetWindowFromRecord(i, inSize));
    case esc::kRead: {
      uint32_t n = 0;
      const int r = ReadImageData(o, outSize, &n);
      if (actual)
        *actual = n;
      return ok(r);
    }
    case esc::kBufferStatus:
      return ok(GetBufferStatus(o, outSize));
    case esc::kToneTable:
      if (!in || inSize < 4)
        return bad(code::kBadArgument);
      return ok(SendToneTable(plat::loadLe32(i), o, outSize));
    case esc::kMaintenance:
      return ok(RunMaintenance());
    case esc::kMaintenanceStatus:
      if (o && outSize >= 4)
        plat::storeLe32(o, uint32_t(GetMaintenanceStatus()));
      return S_OK;
    default:
      return S_OK;
  }
}

// --- UsdDeviceKB ---

UsdDeviceKB::UsdDeviceKB(IUnknown* outer) : UsdDevice(outer) {
  m_transportType = "SORVA";
  m_genericCaps = sti::STI_GENCAP_NOTIFICATIONS;
}

UsdDeviceKB::~UsdDeviceKB() {
  (void)StopButtonWatch();
  m_mutex.close();
}

HRESULT UsdDeviceKB::DeviceReset() {
  const int r = command({{0, op::kReset}}, 6, nullptr, 0, Direction::None);
  plat::Clock::instance().sleep(500);
  return r ? S_OK : E_FAIL;
}

HRESULT UsdDeviceKB::Diagnostic(sti::STI_DIAG* diag) {
  if (!devintf::takeDeviceMutex(m_mutex, kMutexWaitMs, false))
    return hr(kMutexTimeout);
  const HRESULT h = UsdDevice::Diagnostic(diag);
  (void)plat::releaseMutex(m_mutex);
  return h;
}

HRESULT UsdDeviceKB::LockDevice() { return lockNamedMutex(false, hr(kMutexTimeout)); }

HRESULT UsdDeviceKB::UnLockDevice() { return unlockNamedMutex(); }

int UsdDeviceKB::IdentifyDevice() {
  char id[17] = {};
  if (!GetProductId(id, sizeof id))
    return 0;
  if (!plat::equalNoCase(std::string_view(id, 16), kProductId)) {
    m_lastError = code::kWrongDevice;
    return 0;
  }
  m_deviceClass = 10;
  m_buttonEvent = kButtonEvent;
  m_mutex = plat::openMutex(kMutexName);
  if (!m_mutex)
    m_mutex = plat::createMutex(plat::InitialOwner::No, kMutexName);
  if (!m_mutex) {
    m_lastError = code::kWrongDevice;
    return 0;
  }
  return 1;
}

int UsdDeviceKB::ReadAdfStatus(uint8_t* status) {
  return command({{0, op::kGetFeederMode}, {4, 2}}, 6, status, 2, Direction::FromDevice);
}

int UsdDeviceKB::IsAdfPresent() { return feederPresent(); }

int UsdDeviceKB::IsAdfReady() {
  return feederReady([](uint8_t s) {
    return (s & 1)   ? code::kFeederEmpty
           : (s & 4) ? code::kFeederJam
           : (s & 8) ? code::kFeederCover
           : (s & 2) ? code::kFeederBit1
                     : code::kFeederEmpty;
  });
}

int UsdDeviceKB::SetAdfMode(uint32_t mode) { return sendFeederMode(mode); }

int UsdDeviceKB::RunMaintenance() {
  if (failed(LockDevice()))
    return 0;
  uint8_t data[2] = {};
  const int r = command({{0, 0xC2}, {4, 2}}, 6, data, 2, Direction::ToDevice);
  (void)UnLockDevice();
  return r;
}

int UsdDeviceKB::GetMaintenanceStatus() {
  uint8_t s[2] = {};
  return command({{0, op::kTwoByteStatus}, {4, 2}}, 6, s, 2, Direction::FromDevice) && (s[0] & 3) == 0 ? 1 : 0;
}

int UsdDeviceKB::GetBufferStatus(uint8_t* buffer, uint32_t size) {
  if (!UsdDevice::GetBufferStatus(buffer, size))
    return 0;
  m_bytesPerLine = plat::loadBe32(buffer + 12);
  return 1;
}

int UsdDeviceKB::ReadImageData(uint8_t* buffer, uint32_t wanted, uint32_t* delivered) {
  if (m_composition != devintf::window::kColour)
    return UsdDevice::ReadImageData(buffer, wanted, delivered);
  if (wanted > m_conversion.size())
    m_conversion.assign(wanted, 0);
  if (!UsdDevice::ReadImageData(m_conversion.data(), wanted, delivered))
    return 0;
  const uint32_t n = *delivered;
  const uint32_t line = m_bytesPerLine - m_bytesPerLine % 3;
  if (n == 0 || line == 0) {
    // Nothing arrived; the first byte carries the progress for the caller.
    if (buffer && wanted > 0)
      buffer[0] = m_conversion[0];
    return 1;
  }
  devintf::interleavePlanes(buffer, m_conversion.data(), line, n / line);
  return 1;
}

// --- The button watch ---

int UsdDeviceKB::StartButtonWatch(sti::HANDLE notify) {
  if (!m_buttonStop)
    m_buttonStop = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
  if (!m_buttonStop)
    return 0;
  m_notify = notify;
  if (!m_buttonThread)
    m_buttonThread = plat::createThread([this] {
      ButtonThreadBody();
      return uint32_t(0);
    });
  return m_buttonThread ? 1 : 0;
}

int UsdDeviceKB::StopButtonWatch() {
  if (m_buttonThread) {
    (void)plat::setEvent(m_buttonStop);
    if (plat::waitForSingleObject(m_buttonThread, kMutexWaitMs) != plat::wait::kObject0)
      (void)plat::waitForSingleObject(m_buttonThread, plat::kInfinite);  // our threads end; none is killed
    m_buttonThread.close();
  }
  m_buttonStop.close();
  m_notify = nullptr;
  return 1;
}

void UsdDeviceKB::ButtonThreadBody() {
  const plat::Handle own = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  if (!own)
    return;
  const plat::RawHandle raw = plat::makeRaw(own);
  std::fill(m_buttonBlock.begin(), m_buttonBlock.end(), 0);
  plat::storeLe32(m_buttonBlock.data() + devintf::kButtonRecordEvent, uint32_t(reinterpret_cast<uintptr_t>(raw)));
  const plat::Handle stop = m_buttonStop;
  for (;;) {
    {
      std::lock_guard g(m_lock);
      // A failing registration is sent again; the stop event still ends the loop.
      while (!command({{0, op::kButtonWait}, {4, 28}}, 6, m_buttonBlock.data(), devintf::kButtonRecordSize,
                      Direction::FromDevice) &&
             plat::waitForSingleObject(stop, 0) != plat::wait::kObject0) {
      }
    }
    const plat::Handle both[] = {stop, own};
    const uint32_t w = plat::waitForMultipleObjects(both, plat::WaitFor::Any, plat::kInfinite);
    if (w != plat::wait::kObject0 + 1)
      break;
    std::lock_guard g(m_lock);
    if (!command({{0, op::kButtonRead}, {4, 28}}, 6, m_buttonBlock.data(), devintf::kButtonRecordSize,
                 Direction::FromDevice))
      break;
    if (m_buttonBlock[devintf::kButtonRecordFlag] == 1) {
      m_buttonBlock[devintf::kButtonRecordFlag] = 0;
      raisePending(m_buttonEvent, m_notify);
    }
  }
  (void)plat::closeRaw(raw);
}

}  // namespace kbusd
