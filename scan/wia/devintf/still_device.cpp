// StillDevice: the still-image answers, the unknowns and the command path both scanner drivers'
// device objects share.
#include "devintf_still.h"

#include <cstring>

#include "plat/bytes.h"

namespace devintf {

using namespace plat::com;
namespace sti = plat::sti;

namespace {

// Commands leave the device object by one path: small senders list their bytes to command(), which
// builds the block, and ExecuteCommand() hands it to the transport, keeps the result in
// m_lastError and tracks m_scanning. While that flag is set, the online and feeder queries answer
// from stored state instead of sending commands. COM identity rests on an inner unknown that
// counts references and deletes the object. The pending button event and the named mutex are
// handled under m_lock.
constexpr uint32_t kGenFailure = 31;  // ERROR_GEN_FAILURE
constexpr uint32_t kNotLocked = 158;  // ERROR_NOT_LOCKED
constexpr uint32_t kBufferTooSmall = 0x8300F207;
constexpr uint32_t kMutexWaitMs = 2000;
constexpr uint32_t kPortNameSize = 260;

}  // namespace

// Without an outer unknown the object acts as its own outer through m_inner, so m_outer is never
// null.
StillDevice::StillDevice(IUnknown* outer) : m_outer(outer ? outer : &m_inner) {}

StillDevice::~StillDevice() {
  if (m_control)
    m_control->Release();
  m_control = nullptr;
  if (m_transport) {
    (void)m_transport->Close();  // nothing is left to tell of a failed close
    m_transport.reset();
  }
}

HRESULT StillDevice::Inner::QueryInterface(const IID& iid, void** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  IUnknown* given = nullptr;
  if (iid == IID_IUnknown)
    given = this;
  else if (iid == sti::IID_IStiUSD)
    given = static_cast<sti::IStiUSD*>(m_self);
  else if (!(given = m_self->otherInterface(iid)))
    return E_NOINTERFACE;
  // The reference is taken through the pointer being handed out, so the count that its later
  // Release lowers is the one raised here.
  given->AddRef();
  *out = given;
  return S_OK;
}

uint32_t StillDevice::Inner::Release() {
  // The new count is copied to a local because the delete destroys the whole device; no member may
  // be read after it.
  const uint32_t left = --m_self->m_refs;
  if (left == 0)
    delete m_self;
  return left;
}

HRESULT StillDevice::GetCapabilities(sti::STI_USD_CAPS* caps) {
  if (!caps)
    return E_INVALIDARG;
  caps->dwVersion = 2;
  caps->dwGenericCaps = m_genericCaps;
  return S_OK;
}

HRESULT StillDevice::GetStatus(sti::STI_DEVICE_STATUS* status) {
  if (!status)
    return E_INVALIDARG;
  std::lock_guard g(m_lock);
  if (status->StatusMask & sti::STI_DEVSTATUS_ONLINE_STATE) {
    status->dwOnlineState = 0;
    return QueryOnlineState(status);
  }
  if (status->StatusMask & sti::STI_DEVSTATUS_EVENTS_STATE) {
    status->dwEventHandlingState = m_notifications ? sti::STI_EVENTHANDLING_ENABLED : 0;
    if (!(m_pendingEvent == GUID{}))
      status->dwEventHandlingState |= sti::STI_EVENTHANDLING_PENDING;
  }
  return S_OK;
}

HRESULT StillDevice::Diagnostic(sti::STI_DIAG* diag) {
  if (!diag)
    return E_INVALIDARG;
  std::lock_guard g(m_lock);
  diag->dwStatusMask = 0;
  diag->sErrorInfo.dwGenericError = diag->sErrorInfo.dwVendorError = 0;
  if (selfTest())
    return S_OK;
  diag->sErrorInfo.dwGenericError = kGenFailure;
  diag->sErrorInfo.dwVendorError = m_lastError;
  return E_FAIL;
}

bool StillDevice::selfTest() {
  return command({{0, op::kSendDiagnostic}, {1, 0x04}}, 6, nullptr, 0, Direction::None) != 0;
}

HRESULT StillDevice::GetLastError(uint32_t* error) {
  if (!error)
    return E_INVALIDARG;
  *error = m_lastError;
  return S_OK;
}

HRESULT StillDevice::SetNotificationHandle(sti::HANDLE event) {
  std::lock_guard g(m_lock);
  // Null and the all-ones handle both mean stop watching. In either branch m_notifications changes
  // after the button call succeeds, so a failure leaves the earlier state in place.
  if (event && event != reinterpret_cast<sti::HANDLE>(intptr_t(-1))) {
    if (!watchButton(event))
      return E_FAIL;
    m_notifications = true;
    return S_OK;
  }
  if (!unwatchButton())
    return E_FAIL;
  m_notifications = false;
  return S_OK;
}

HRESULT StillDevice::GetNotificationData(sti::STINOTIFY* notify) {
  if (!notify)
    return E_INVALIDARG;
  std::lock_guard g(m_lock);
  if (m_pendingEvent == GUID{})
    return sti::STIERR_NOEVENTS;
  notify->dwSize = 84;
  notify->guidNotificationCode = m_pendingEvent;
  // There is one slot for an event and reading empties it, so a second call in a row returns
  // STIERR_NOEVENTS.
  m_pendingEvent = GUID{};
  return S_OK;
}

HRESULT StillDevice::QueryOnlineState(sti::STI_DEVICE_STATUS* status) {
  status->dwOnlineState = 0;
  // A running scan answers at once, so no test command gets between the reads of a page.
  if (m_scanning) {
    status->dwOnlineState = sti::STI_ONLINESTATE_TRANSFERRING;
    return S_OK;
  }
  uint32_t used = 0;
  if (failed(LockDevice())) {
    used = m_lastError;
  } else {
    (void)command({{0, op::kTestUnitReady}}, 6, nullptr, 0, Direction::None);
    // The test's result is saved before unlocking because UnLockDevice can overwrite m_lastError.
    // A failed unlock then takes precedence, and the online state is derived from whichever code
    // was kept.
    used = m_lastError;
    if (failed(UnLockDevice()))
      used = m_lastError;
  }
  m_lastError = used;
  status->dwOnlineState = onlineStateOf(used);
  return S_OK;
}

HRESULT StillDevice::ExecuteCommand(ScsiCommandBlock* c, uint32_t size, uint32_t* transferred) {
  if (!c || !m_transport) {
    m_lastError = c ? err::kNoTransport : err::kBadArgument;
    return E_FAIL;
  }
  m_lastError = m_transport->IoControl(c, size, transferred);
  if (m_lastError != 0)
    return E_FAIL;
  // The flag follows commands the transport accepted: a failed scan command does not mark the
  // device as scanning, and a failed end command leaves it marked.
  if (c->cdb[0] == op::kScan)
    m_scanning = true;
  else if (endsScan(c->cdb[0]))
    m_scanning = false;
  return S_OK;
}

int StillDevice::command(std::initializer_list<std::pair<size_t, uint8_t>> cdb, uint16_t cdbLength, uint8_t* data,
                         uint32_t n, Direction direction, uint32_t* transferred) {
  ScsiCommandBlock c;
  // Each pair is a byte position and its value; positions not listed keep the block's initial
  // value.
  for (const auto& [at, v] : cdb)
    c.cdb[at] = v;
  c.cdbLength = cdbLength;
  c.data = data;
  c.transferLength = n;
  c.direction = direction;
  c.longCommand = c.cdb[0] == op::kScan ? 1 : 0;
  c.veryLongCommand = c.cdb[0] == op::kSendDiagnostic ? 1 : 0;
  return succeeded(ExecuteCommand(&c, kCommandBlockSize, transferred)) ? 1 : 0;
}

int StillDevice::Inquiry(uint8_t* buffer) {
  if (!buffer) {
    m_lastError = err::kBadArgument;
    return 0;
  }
  std::memset(buffer, 0, kInquirySize);
  return command({{0, op::kInquiry}, {4, kInquirySize}}, 6, buffer, kInquirySize, Direction::FromDevice);
}

int StillDevice::GetProductId(char* buffer, uint32_t size) {
  // The id takes bytes 16 to 31 of the inquiry answer, and the terminator makes 17.
  if (!buffer || size < 17) {
    m_lastError = kBufferTooSmall;
    return 0;
  }
  uint8_t inquiry[kInquirySize] = {};
  if (!Inquiry(inquiry))
    return 0;
  std::memcpy(buffer, inquiry + 16, 16);
  buffer[16] = 0;
  return 1;
}

int StillDevice::StartScan() {
  uint8_t window = 0;
  return command({{0, op::kScan}, {4, 1}}, 6, &window, 1, Direction::ToDevice);
}

int StillDevice::GetBufferStatus(uint8_t* buffer, uint32_t size) {
  if (!buffer || size < kBufferStatusSize) {
    m_lastError = kBufferTooSmall;
    return 0;
  }
  buffer[2] = 24;
  return command({{0, op::kBufferStatus}, {8, kBufferStatusSize}}, 10, buffer, kBufferStatusSize,
                 Direction::FromDevice);
}

int StillDevice::endScanUnlessDrained(Direction direction) {
  if (!m_scanning)
    return 1;
  uint8_t status[kBufferStatusSize] = {};
  // The end command is skipped when the feeder is not ready and the big-endian count at byte 20 is
  // zero. If the status cannot be read, the command is still sent.
  if (!IsAdfReady() && GetBufferStatus(status, sizeof status) && plat::loadBe32(status + 20) == 0) {
    // No end command passes through ExecuteCommand here, so the flag has to be cleared by hand.
    m_scanning = false;
    return 1;
  }
  return command({{0, op::kEndScan}}, 10, nullptr, 0, direction);
}

int StillDevice::sendToneCommand(uint8_t opcode, uint32_t channel, const uint8_t* table, uint32_t size) {
  if (!table || size < 256 || channel > 3) {
    m_lastError = err::kBadArgument;
    return 0;
  }
  uint8_t data[256];
  // The table is reversed and inverted together: data[i] is 255 - table[255 - i]. An identity
  // table stays an identity, while table[255] = 200 gives data[0] = 55.
  for (size_t i = 0; i < 256; ++i)
    data[i] = uint8_t(~table[255 - i]);
  return command({{0, opcode}, {2, 0x03}, {4, uint8_t(channel)}, {7, 0x01}}, 10, data, 256, Direction::ToDevice);
}

int StillDevice::feederPresent() {
  // During a scan the last known answer is returned, so the feeder is not queried in the middle of
  // a page.
  if (m_scanning)
    return m_adfPresent;
  uint8_t s[2] = {};
  m_adfPresent = ReadAdfStatus(s) && !(s[0] & 0x01) ? 1 : 0;
  return m_adfPresent;
}

int StillDevice::feederReady(uint32_t (*code)(uint8_t status)) {
  if (m_scanning)
    return m_adfReady;
  // Cleared before the query, so a failed read or a nonzero status leaves "not ready" as the
  // stored answer for the next scan.
  m_adfReady = 0;
  uint8_t s[2] = {};
  if (!ReadAdfStatus(s))
    return 0;
  if (s[0] == 0)
    return m_adfReady = 1;
  m_lastError = code(s[0]);
  return 0;
}

int StillDevice::sendFeederMode(uint32_t mode) {
  // The low two bits may be 0, 1 or 3, and bit 2 passes through; higher bits are dropped, so 13 is
  // sent as 5.
  if ((mode & 3) == 2) {
    m_lastError = err::kBadArgument;
    return 0;
  }
  uint8_t b = uint8_t((mode & 3) | (mode & 4));
  return command({{0, op::kSetFeederMode}, {4, 1}}, 6, &b, 1, Direction::ToDevice);
}

HRESULT StillDevice::adoptControl(sti::IStiDeviceControl* control, std::u16string& port) {
  // The new control is referenced before the old one is released, so adopting the same control
  // again cannot drop its last reference. The pointer must not be null. The control is kept even
  // if the port name query then fails.
  control->AddRef();
  if (m_control)
    m_control->Release();
  m_control = control;
  char16_t name[kPortNameSize] = {};
  if (const HRESULT h = control->GetMyDevicePortName(name, kPortNameSize); failed(h))
    return h;
  size_t length = 0;
  // The search stops at the array's end, so a name that fills it without a terminator is still
  // bounded.
  while (length < kPortNameSize && name[length])
    ++length;
  port.assign(name, length);
  return S_OK;
}

HRESULT StillDevice::adoptControlPort(sti::IStiDeviceControl* control) {
  std::u16string port;
  if (const HRESULT h = adoptControl(control, port); failed(h))
    return h;
  m_portName.clear();
  // The stored name is plain ASCII; each UTF-16 unit from 0x80 up becomes a question mark, so a
  // surrogate pair gives two.
  for (const char16_t c : port)
    m_portName.push_back(c < 0x80 ? char(c) : '?');
  return m_portName.empty() ? E_INVALIDARG : S_OK;
}

HRESULT StillDevice::lockNamedMutex(bool abandonedTakes, HRESULT timedOut) {
  std::lock_guard g(m_lock);
  // The wait lasts up to two seconds with m_lock held. The caller chooses the result for a lock
  // that was not obtained, and m_lastError is left alone.
  return m_deviceLock.lock(m_mutex, kMutexWaitMs, abandonedTakes) ? S_OK : timedOut;
}

HRESULT StillDevice::unlockNamedMutex() {
  std::lock_guard g(m_lock);
  if (!m_deviceLock.unlock(m_mutex)) {
    m_lastError = kNotLocked;
    return hresultFromWin32(kNotLocked);
  }
  return S_OK;
}

}  // namespace devintf
