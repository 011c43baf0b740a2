// WiaScannerDevice: the still-image view of every device object, its unknowns, the transport
// it creates in Initialize, the online state and the button notification state.
#include <cstring>

#include "device.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "plat/win32.h"

namespace qxkawud {

using namespace plat::com;
namespace sti = plat::sti;

namespace {

constexpr uint32_t kPortNameSize = 260;
constexpr uint32_t kDeviceKeySize = 16;
constexpr uint32_t kProductIdSize = 259;
constexpr uint32_t kDiagnosticRetryMs = 200;
constexpr uint32_t kDiagnosticLimitMs = 120000;

}  // namespace

WiaScannerDevice::WiaScannerDevice(IUnknown* outer, WiaModel model)
    : m_outer(outer ? outer : &m_inner), m_model(model) {}

WiaScannerDevice::~WiaScannerDevice() {
  deleteDeviceTree();
  if (m_control)
    m_control->Release();
  // The derived destructors have stopped their button watch; the transport closes last.
  if (m_transport) {
    (void)m_transport->Close();  // nothing is left to tell of a failed close
    m_transport.reset();
  }
}

HRESULT WiaScannerDevice::Inner::QueryInterface(const IID& iid, void** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  IUnknown* given = nullptr;
  if (iid == IID_IUnknown)
    given = this;
  else if (iid == sti::IID_IStiUSD)
    given = static_cast<sti::IStiUSD*>(m_self);
  else if (iid == wia::IID_IWiaMiniDrv)
    given = static_cast<wia::IWiaMiniDrv*>(m_self);
  else
    return E_NOINTERFACE;
  given->AddRef();
  *out = given;
  return S_OK;
}

uint32_t WiaScannerDevice::Inner::Release() {
  const uint32_t left = --m_self->m_refs;
  if (left == 0)
    delete m_self;
  return left;
}

HRESULT WiaScannerDevice::Initialize(sti::IStiDeviceControl* control, uint32_t stiVersion, sti::HKEY parameters) {
  if (!control)
    return E_INVALIDARG;
  std::lock_guard g(m_lock);
  std::u16string port;
  if (const HRESULT h = adoptControl(control, port); failed(h))
    return h;
  m_portName.clear();
  for (const char16_t c : port)
    m_portName.push_back(c < 0x80 ? char(c) : '?');
  if (m_portName.empty())
    return E_INVALIDARG;
  if (const HRESULT h = readDeviceKey(parameters); failed(h))
    return h;

  plat::RegKey data;
  if (data.open(parameters, "DeviceData") == 0 && data.readDword("SimulationMode") == 1u) {
    m_transportType = "SIM";
    char product[kProductIdSize + 1] = {};
    uint32_t type = 0, size = kProductIdSize;
    if (plat::RegQueryValueEx(data.get(), "ProductId", nullptr, &type, reinterpret_cast<uint8_t*>(product), &size) !=
        0) {
      m_lastError = code::kNoMutex;
      return kNoProductId;
    }
    m_portName.assign(product, strnlen(product, kProductIdSize));
  }

  uint32_t rc = devintf::CreateDeviceInterface(nullptr, parameters, m_transportType.c_str(), &m_transport);
  if (rc == 0 && m_transport) {
    devintf::setEmulationDeviceKey(*m_transport, m_deviceKey);
    // The simulator opens the product it simulates; a class without a device name (the
    // flatbeds) opens its device by the still-image port.
    const std::string& name = (m_transportType == "SIM" || m_deviceName.empty()) ? m_portName : m_deviceName;
    rc = m_transport->Open(name.c_str());
    if (rc == 0)
      rc = InitializeDevice(stiVersion, parameters);
  }
  m_lastError = rc;
  if (rc != 0 || !m_transport)
    return hrOf(rc != 0 ? rc : devintf::err::kNoTransport);
  return S_OK;
}

HRESULT WiaScannerDevice::adoptControl(sti::IStiDeviceControl* control, std::u16string& port) {
  control->AddRef();
  if (m_control)
    m_control->Release();
  m_control = control;
  char16_t name[kPortNameSize] = {};
  if (const HRESULT h = control->GetMyDevicePortName(name, kPortNameSize); failed(h))
    return h;
  size_t length = 0;
  while (length < kPortNameSize && name[length])
    ++length;
  port.assign(name, length);
  return S_OK;
}

HRESULT WiaScannerDevice::readDeviceKey(sti::HKEY parameters) {
  plat::RegKey data;
  if (const uint32_t rc = data.open(parameters, "DeviceData"); rc != 0) {
    m_lastError = rc;
    return hrOf(rc);
  }
  char key[kDeviceKeySize + 1] = {};
  uint32_t type = 0, size = kDeviceKeySize;
  if (const uint32_t rc =
          plat::RegQueryValueEx(data.get(), "DeviceKey", nullptr, &type, reinterpret_cast<uint8_t*>(key), &size);
      rc != 0) {
    m_lastError = rc;
    return hrOf(rc);
  }
  m_deviceKey.assign(key, strnlen(key, kDeviceKeySize));
  return S_OK;
}

bool WiaScannerDevice::takeMutex() { return devintf::takeDeviceMutex(m_mutex, kMutexWaitMs, true); }

void WiaScannerDevice::dropMutex() { (void)plat::releaseMutex(m_mutex); }

HRESULT WiaScannerDevice::LockDevice() {
  std::lock_guard g(m_lock);
  return m_deviceLock.lock(m_mutex, kMutexWaitMs, true) ? S_OK : kLockTimedOut;
}

HRESULT WiaScannerDevice::UnLockDevice() {
  std::lock_guard g(m_lock);
  if (!m_deviceLock.unlock(m_mutex)) {
    m_lastError = code::kNotLocked;
    return hresultFromWin32(code::kNotLocked);
  }
  return S_OK;
}

HRESULT WiaScannerDevice::GetCapabilities(sti::STI_USD_CAPS* caps) {
  if (!caps)
    return E_INVALIDARG;
  caps->dwVersion = 2;
  caps->dwGenericCaps = m_genericCaps;
  return S_OK;
}

HRESULT WiaScannerDevice::GetStatus(sti::STI_DEVICE_STATUS* status) {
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

HRESULT WiaScannerDevice::Diagnostic(sti::STI_DIAG* diag) {
  if (!diag)
    return E_INVALIDARG;
  std::lock_guard g(m_lock);
  diag->dwStatusMask = 0;
  diag->sErrorInfo.dwGenericError = diag->sErrorInfo.dwVendorError = 0;
  plat::Clock& clock = plat::Clock::instance();
  const uint64_t start = clock.nowMs();
  for (;;) {
    devintf::ScsiCommandBlock c;
    c.cdb[0] = devintf::op::kSendDiagnostic;
    c.cdb[1] = 0x04;  // self test
    c.cdbLength = 6;
    c.veryLongCommand = 1;
    if (succeeded(ExecuteCommand(&c, devintf::kCommandBlockSize, nullptr)))
      return S_OK;
    if (clock.nowMs() - start > kDiagnosticLimitMs) {
      diag->sErrorInfo.dwGenericError = kGenericErrorDiagnostic;
      diag->sErrorInfo.dwVendorError = m_lastError;
      return E_FAIL;
    }
    clock.sleep(kDiagnosticRetryMs);
  }
}

HRESULT WiaScannerDevice::GetLastError(uint32_t* error) {
  if (!error)
    return E_INVALIDARG;
  *error = m_lastError;
  return S_OK;
}

HRESULT WiaScannerDevice::SetNotificationHandle(sti::HANDLE event) {
  std::lock_guard g(m_lock);
  if (event && event != reinterpret_cast<sti::HANDLE>(intptr_t(-1))) {
    const plat::Handle h = plat::fromRaw(event);
    if (!h || StartButtonWatch(h) != 1)
      return E_FAIL;
    m_notifications = true;
    return S_OK;
  }
  if (StopButtonWatch() != 1)
    return E_FAIL;
  m_notifications = false;
  return S_OK;
}

HRESULT WiaScannerDevice::GetNotificationData(sti::STINOTIFY* notify) {
  if (!notify)
    return E_INVALIDARG;
  std::lock_guard g(m_lock);
  if (m_pendingEvent == GUID{})
    return sti::STIERR_NOEVENTS;
  notify->dwSize = 84;
  notify->guidNotificationCode = m_pendingEvent;
  m_pendingEvent = GUID{};
  return S_OK;
}

void WiaScannerDevice::raiseScanButton(const plat::Handle& notify) {
  std::lock_guard g(m_lock);
  m_pendingEvent = kScanImageEvent;
  (void)plat::setEvent(notify);  // without a notification event the pending event waits for a poll
}

uint32_t WiaScannerDevice::InitializeDevice(uint32_t, sti::HKEY) { return 0; }
int WiaScannerDevice::StartButtonWatch(const plat::Handle&) { return 1; }
int WiaScannerDevice::StopButtonWatch() { return 1; }

int ButtonWatch::start(const plat::Handle& event, std::function<void()> body) {
  if (!stop) {
    stop = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
    if (!stop)
      return 0;
  }
  notify = event;
  if (!thread) {
    thread = plat::createThread([body = std::move(body)] {
      body();
      return 0u;
    });
    if (!thread)
      return 0;
  }
  return 1;
}

int ButtonWatch::end() {
  if (!thread)
    return 1;
  (void)plat::setEvent(stop);
  // The thread uses its device object: one that does not end within the wait (a command still
  // under way) is waited for to its end, since this platform cannot end a thread from outside.
  if (plat::waitForSingleObject(thread, kMutexWaitMs) != plat::wait::kObject0)
    (void)plat::waitForSingleObject(thread, plat::kInfinite);
  stop.close();
  thread.close();
  notify.close();
  return 1;
}

HRESULT WiaScannerDevice::QueryOnlineState(sti::STI_DEVICE_STATUS* status) {
  std::lock_guard g(m_lock);
  status->dwOnlineState = 0;
  if (m_scanning) {
    status->dwOnlineState = sti::STI_ONLINESTATE_TRANSFERRING;
    return S_OK;
  }
  uint32_t used = 0;
  if (failed(LockDevice())) {
    used = m_lastError;
  } else {
    (void)command({{0, devintf::op::kTestUnitReady}}, 6, nullptr, 0, devintf::Direction::None);
    used = m_lastError;
    if (failed(UnLockDevice()))
      used = m_lastError;
  }
  m_lastError = used;
  status->dwOnlineState = devintf::onlineStateOf(used);
  return S_OK;
}

bool WiaScannerDevice::IsOnline() {
  sti::STI_DEVICE_STATUS s{};
  return succeeded(QueryOnlineState(&s)) && (s.dwOnlineState & sti::STI_ONLINESTATE_OPERATIONAL);
}

HRESULT WiaScannerDevice::ExecuteCommand(devintf::ScsiCommandBlock* c, uint32_t size, uint32_t* transferred) {
  if (!c || !m_transport) {
    m_lastError = c ? devintf::err::kNoTransport : code::kBadArgument;
    return E_FAIL;
  }
  m_lastError = m_transport->IoControl(c, size, transferred);
  if (m_lastError != 0)
    return E_FAIL;
  if (c->cdb[0] == devintf::op::kScan)
    m_scanning = true;
  else if (c->cdb[0] == devintf::op::kEndScan || c->cdb[0] == devintf::op::kEndScanFamily)
    m_scanning = false;
  return S_OK;
}

int WiaScannerDevice::command(std::initializer_list<std::pair<size_t, uint8_t>> cdbBytes, uint16_t cdbLength,
                              uint8_t* data, uint32_t n, devintf::Direction direction, uint32_t* transferred) {
  devintf::ScsiCommandBlock c;
  for (const auto& [at, v] : cdbBytes)
    c.cdb[at] = v;
  c.cdbLength = cdbLength;
  c.data = data;
  c.transferLength = n;
  c.direction = direction;
  c.longCommand = c.cdb[0] == devintf::op::kScan ? 1 : 0;
  return succeeded(ExecuteCommand(&c, devintf::kCommandBlockSize, transferred)) ? 1 : 0;
}

}  // namespace qxkawud
