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

constexpr uint32_t kDeviceKeySize = 16;
constexpr uint32_t kProductIdSize = 259;
constexpr uint32_t kDiagnosticRetryMs = 200;
constexpr uint32_t kDiagnosticLimitMs = 120000;

}  // namespace

WiaScannerDevice::WiaScannerDevice(IUnknown* outer, WiaModel model) : StillDevice(outer), m_model(model) {}

WiaScannerDevice::~WiaScannerDevice() { deleteDeviceTree(); }

IUnknown* WiaScannerDevice::otherInterface(const IID& iid) {
  return iid == wia::IID_IWiaMiniDrv ? static_cast<wia::IWiaMiniDrv*>(this) : nullptr;
}

HRESULT WiaScannerDevice::Initialize(sti::IStiDeviceControl* control, uint32_t stiVersion, sti::HKEY parameters) {
  if (!control)
    return E_INVALIDARG;
  std::lock_guard g(m_lock);
  if (const HRESULT h = adoptControlPort(control); failed(h))
    return h;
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

HRESULT WiaScannerDevice::LockDevice() { return lockNamedMutex(true, kLockTimedOut); }

HRESULT WiaScannerDevice::UnLockDevice() { return unlockNamedMutex(); }

bool WiaScannerDevice::selfTest() {
  plat::Clock& clock = plat::Clock::instance();
  const uint64_t start = clock.nowMs();
  while (!command({{0, devintf::op::kSendDiagnostic}, {1, 0x04}}, 6, nullptr, 0, devintf::Direction::None)) {
    if (clock.nowMs() - start > kDiagnosticLimitMs)
      return false;
    clock.sleep(kDiagnosticRetryMs);
  }
  return true;
}

bool WiaScannerDevice::watchButton(sti::HANDLE event) {
  const plat::Handle h = plat::fromRaw(event);
  return h && StartButtonWatch(h) == 1;
}

void WiaScannerDevice::raiseScanButton(const plat::Handle& notify) {
  std::lock_guard g(m_lock);
  // The event is stored before the signal, so a client woken by it finds the data. There is one
  // slot, so two presses before a read are reported as one.
  m_pendingEvent = kScanImageEvent;
  (void)plat::setEvent(notify);  // without a notification event the pending event waits for a poll
}

// These defaults let a class without set-up or buttons succeed. Mind the two conventions:
// InitializeDevice returns 0 for success, the watch calls return 1.
uint32_t WiaScannerDevice::InitializeDevice(uint32_t, sti::HKEY) { return 0; }
int WiaScannerDevice::StartButtonWatch(const plat::Handle&) { return 1; }
int WiaScannerDevice::StopButtonWatch() { return 1; }

int ButtonWatch::start(const plat::Handle& event, std::function<void()> body) {
  if (!stop) {
    stop = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
    if (!stop)
      return 0;
  }
  // Set before the thread is created, so a new thread finds it. If a thread already runs, only
  // this handle changes and the new body is not used.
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
  // The handles are closed only after the wait, as the thread may use them until it returns.
  stop.close();
  thread.close();
  notify.close();
  return 1;
}

HRESULT WiaScannerDevice::QueryOnlineState(sti::STI_DEVICE_STATUS* status) {
  std::lock_guard g(m_lock);
  return StillDevice::QueryOnlineState(status);
}

// While a scan runs the state holds only the transferring flag, so this answers false. Each call
// may also change m_lastError.
bool WiaScannerDevice::IsOnline() {
  sti::STI_DEVICE_STATUS s{};
  return succeeded(QueryOnlineState(&s)) && (s.dwOnlineState & sti::STI_ONLINESTATE_OPERATIONAL);
}

bool WiaScannerDevice::endsScan(uint8_t opcode) const {
  return opcode == devintf::op::kEndScan || opcode == devintf::op::kEndScanFamily;
}

}  // namespace qxkawud
