// The still-image side that the scanner drivers' device objects share: StillDevice, the base
// with the aggregation unknowns, the object lock, the transport, the last error, the named device
// mutex and the button notification state.
// Namespace `devintf`.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "devintf.h"
#include "plat/com.h"
#include "plat/sti.h"
#include "plat/sync.h"

namespace devintf {

class StillDevice : public plat::sti::IStiUSD {
 public:
  using HRESULT = plat::com::HRESULT;

  explicit StillDevice(plat::com::IUnknown* outer);
  // The derived destructors have stopped their threads; the device control goes, the transport
  // closes last.
  virtual ~StillDevice();
  StillDevice(const StillDevice&) = delete;
  StillDevice& operator=(const StillDevice&) = delete;

  // The object's own unknown, which its creator holds (aggregation).
  plat::com::IUnknown* nonDelegatingUnknown() { return &m_inner; }

  // --- IUnknown of the still-image view: the controlling unknown's ---
  HRESULT QueryInterface(const plat::com::IID& iid, void** out) override { return m_outer->QueryInterface(iid, out); }
  uint32_t AddRef() override { return m_outer->AddRef(); }
  uint32_t Release() override { return m_outer->Release(); }

  // --- IStiUSD: the answers both drivers give alike ---
  HRESULT GetCapabilities(plat::sti::STI_USD_CAPS* caps) override;
  HRESULT GetStatus(plat::sti::STI_DEVICE_STATUS* status) override;
  HRESULT DeviceReset() override { return plat::com::S_OK; }
  // The self test under the object lock; a failed one reports ERROR_GEN_FAILURE and the last error.
  HRESULT Diagnostic(plat::sti::STI_DIAG* diag) override;
  HRESULT GetLastError(uint32_t* error) override;
  HRESULT RawReadData(void*, uint32_t*, void*) override { return plat::com::E_NOTIMPL; }
  HRESULT RawWriteData(const void*, uint32_t, void*) override { return plat::com::E_NOTIMPL; }
  HRESULT RawReadCommand(void*, uint32_t*, void*) override { return plat::com::E_NOTIMPL; }
  HRESULT RawWriteCommand(const void*, uint32_t, void*) override { return plat::com::E_NOTIMPL; }
  HRESULT SetNotificationHandle(plat::sti::HANDLE event) override;
  HRESULT GetNotificationData(plat::sti::STINOTIFY* notify) override;

  // TEST UNIT READY under the device lock, its last error as the online state (transferring
  // while a scan runs).
  virtual HRESULT QueryOnlineState(plat::sti::STI_DEVICE_STATUS* status);
  // One command over the transport; SCAN starts the scan state and what `endsScan` names ends it.
  virtual HRESULT ExecuteCommand(ScsiCommandBlock* command, uint32_t size, uint32_t* transferred);

  uint32_t lastError() const { return m_lastError; }
  // For the tests, which drive a device object over a transport of their own.
  void useTransport(std::unique_ptr<DeviceInterface> transport) { m_transport = std::move(transport); }

 protected:
  // Sends one command with no data, or with `n` bytes of data in the given direction: 1 done, 0
  // failed with the code in the last error.
  int command(std::initializer_list<std::pair<size_t, uint8_t>> cdb, uint16_t cdbLength, uint8_t* data, uint32_t n,
              Direction direction, uint32_t* transferred = nullptr);
  // The nested lock over the named device mutex; `timedOut` is the answer when it is not had.
  HRESULT lockNamedMutex(bool abandonedTakes, HRESULT timedOut);
  HRESULT unlockNamedMutex();

  // The hooks of the derived classes: another interface of the object's own unknown, the self
  // test, the operation codes that end a scan, and the button watch the notification handle
  // starts and stops.
  virtual plat::com::IUnknown* otherInterface(const plat::com::IID&) { return nullptr; }
  virtual bool selfTest();
  virtual bool endsScan(uint8_t opcode) const { return opcode == op::kEndScan; }
  virtual bool watchButton(plat::sti::HANDLE event) = 0;
  virtual bool unwatchButton() = 0;

  class Inner final : public plat::com::IUnknown {
   public:
    explicit Inner(StillDevice* self) : m_self(self) {}
    HRESULT QueryInterface(const plat::com::IID& iid, void** out) override;
    uint32_t AddRef() override { return ++m_self->m_refs; }
    uint32_t Release() override;

   private:
    StillDevice* m_self;
  };

  Inner m_inner{this};
  std::atomic<uint32_t> m_refs{1};
  plat::com::IUnknown* m_outer;
  std::recursive_mutex m_lock;
  uint32_t m_lastError = 0;
  uint32_t m_genericCaps = 0;
  plat::sti::IStiDeviceControl* m_control = nullptr;
  std::unique_ptr<DeviceInterface> m_transport;
  std::string m_portName, m_transportType;
  plat::Handle m_mutex;  // the named device mutex, made by the derived class
  NestedDeviceLock m_deviceLock;
  bool m_scanning = false;
  bool m_notifications = false;
  plat::com::GUID m_pendingEvent{};
  uint32_t m_readDelay = 0;
};

}  // namespace devintf
