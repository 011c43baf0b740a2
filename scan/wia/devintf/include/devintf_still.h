// The still-image side that the scanner drivers' device objects share: StillDevice, the base
// with the aggregation unknowns, the object lock, the transport, the last error, the named device
// mutex and the button notification state, and ClassFactory, the class object that makes them.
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
#include "plat/export_guard.h"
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

  // --- The command set both drivers send alike (1 done, 0 failed with the code in the last error) ---
  virtual int IsAdfPresent() { return 0; }
  virtual int IsAdfReady() { return 0; }
  virtual int ReadAdfStatus(uint8_t*) { return 0; }
  virtual int SetAdfMode(uint32_t) { return 0; }
  virtual int IsFilmUnitPresent() { return 0; }
  // INQUIRY into the 36 bytes of `buffer`, cleared first.
  virtual int Inquiry(uint8_t* buffer);
  // The product id of the INQUIRY answer with a terminator (17 bytes).
  virtual int GetProductId(char* buffer, uint32_t size);
  virtual int StartScan();
  virtual int GetBufferStatus(uint8_t* buffer, uint32_t size);

  uint32_t lastError() const { return m_lastError; }
  // For the tests, which drive a device object over a transport of their own.
  void useTransport(std::unique_ptr<DeviceInterface> transport) { m_transport = std::move(transport); }

 protected:
  // Sends one command with no data, or with `n` bytes of data in the given direction: 1 done, 0
  // failed with the code in the last error.
  int command(std::initializer_list<std::pair<size_t, uint8_t>> cdb, uint16_t cdbLength, uint8_t* data, uint32_t n,
              Direction direction, uint32_t* transferred = nullptr);
  // END SCAN, unless no scan runs or a flatbed scan's buffer has nothing left to read (the scan
  // state ends then).
  int endScanUnlessDrained(Direction direction);
  // A 256-entry tone table of `channel` (0-3), sent inverted and in reverse order by `opcode`.
  int sendToneCommand(uint8_t opcode, uint32_t channel, const uint8_t* table, uint32_t size);
  // The feeder answers over ReadAdfStatus, kept while a scan runs: present unless its status
  // says empty; ready when its status is clear, else the last error is `code` of the status byte.
  int feederPresent();
  int feederReady(uint32_t (*code)(uint8_t status));
  // SET FEEDER MODE of the mode's low three bits; mode 2 is refused.
  int sendFeederMode(uint32_t mode);
  // Keeps the device control (releasing the one before) and reads its still-image port name, up
  // to its terminator. The caller holds the object lock.
  HRESULT adoptControl(plat::sti::IStiDeviceControl* control, std::u16string& port);
  // adoptControl, with the port name kept as m_portName ('?' for each character outside ASCII);
  // E_INVALIDARG for an empty one.
  HRESULT adoptControlPort(plat::sti::IStiDeviceControl* control);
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
  int m_adfPresent = 0, m_adfReady = 0;
};

// The class object of a driver's device classes: it makes one Device with `create` and hands out
// the interface asked for. Each factory reference and each server lock counts one on `locks`;
// device objects do not.
template <class Device>
class ClassFactory final : public plat::com::IClassFactory {
 public:
  using Creator = Device* (*)(plat::com::IUnknown* outer);
  using HRESULT = plat::com::HRESULT;

  // A new factory with the one reference handed out.
  ClassFactory(std::atomic<int32_t>& locks, Creator create) : m_locks(locks), m_create(create) { ++m_locks; }

  HRESULT QueryInterface(const plat::com::IID& iid, void** out) override {
    using namespace plat::com;
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory))
      return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  uint32_t AddRef() override {
    ++m_locks;
    return ++m_refs;
  }
  uint32_t Release() override {
    --m_locks;
    const uint32_t left = --m_refs;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT CreateInstance(plat::com::IUnknown* outer, const plat::com::IID& iid, void** out) override {
    using namespace plat::com;
    if (!(iid == plat::sti::IID_IStiUSD) && !(iid == IID_IUnknown))
      return E_NOINTERFACE;
    if (outer && !(iid == IID_IUnknown))
      return CLASS_E_NOAGGREGATION;
    if (!out)
      return E_INVALIDARG;
    if (!m_create)
      return E_FAIL;
    Device* device = m_create(outer);
    if (!device)
      return E_OUTOFMEMORY;
    IUnknown* inner = device->nonDelegatingUnknown();
    const HRESULT h = inner->QueryInterface(iid, out);
    inner->Release();  // the construction reference
    return h;
  }
  HRESULT LockServer(bool lock) override {
    if (lock)
      ++m_locks;
    else
      --m_locks;
    return plat::com::S_OK;
  }

 private:
  std::atomic<int32_t>& m_locks;
  Creator m_create;
  uint32_t m_refs = 1;
};

// DllGetClassObject of a driver, inside the export guard: a factory of the class of `row` (a
// class table's row with its `create`; null when the class is not the driver's).
template <class Device, class Row>
plat::com::HRESULT classObjectExport(const plat::com::IID& iid, const Row* row, std::atomic<int32_t>& locks,
                                     void** out) {
  using namespace plat::com;
  return plat::guardExport(E_FAIL, E_FAIL, [&]() -> HRESULT {
    if (!out)
      return E_FAIL;
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory))
      return E_NOINTERFACE;
    if (!row)
      return E_FAIL;
    auto* factory = new (std::nothrow) ClassFactory<Device>(locks, row->create);
    if (!factory)
      return E_FAIL;
    *out = static_cast<IClassFactory*>(factory);
    return S_OK;
  });
}

// DllCanUnloadNow of a driver: S_OK once no factory reference nor server lock is left.
inline plat::com::HRESULT canUnloadNow(const std::atomic<int32_t>& locks) {
  return locks.load() == 0 ? plat::com::S_OK : plat::com::S_FALSE;
}

}  // namespace devintf
