// The driver's device extension (one layout for the FDO and its child), its driver-wide state,
// and the routines its parts share.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "parse.h"
#include "plat/kernel.h"
#include "plat/pnp.h"
#include "plat/usb.h"
#include "svusbdisk.h"

namespace svusbdisk {

namespace kernel = plat::kernel;
namespace usb = plat::kernel::usb;
namespace pnp = plat::kernel::pnp;

using massproto::kProtocolBulkOnly;
using massproto::kProtocolCbi;
using massproto::kProtocolCbiNoInterrupt;
inline constexpr uint8_t kProtocolUnknown = 0xFF;

inline constexpr uint32_t kMaxTransferSize = 65536;

enum class Kind : uint32_t { Fdo = 1, Child = 2 };
inline constexpr uint32_t kFileDeviceUnknown = 0x22;
inline constexpr uint32_t kFileDeviceMassStorage = 0x2D;
inline constexpr uint32_t kDoPowerPageable = 0x2000;
inline constexpr uint32_t kDoDeviceInitializing = 0x80;

class UsbDiskDevice : public kernel::DeviceObject {
 public:
  explicit UsbDiskDevice(Kind k) : kind(k) {}

  Kind kind;
  uint32_t deviceType = kind == Kind::Fdo ? kFileDeviceUnknown : kFileDeviceMassStorage;
  uint32_t deviceFlags = kDoDeviceInitializing;
  std::weak_ptr<UsbDiskDevice> self;
  std::shared_ptr<kernel::DeviceObject> lower;     // the device the FDO is attached to
  std::shared_ptr<kernel::DeviceObject> physical;  // the USB PDO
  uint32_t devicePowerState = pnp::devicePower::kD0;
  uint32_t configurationHandle = 0;
  std::vector<uint8_t> configurationDescriptor;
  std::vector<uint8_t> deviceDescriptor;
  std::optional<usb::InterfaceInfo> interfaceInfo;
  pnp::DeviceCapabilities capabilities;
  std::shared_ptr<kernel::Irp> pendingSystemPower;

  // Outstanding work: 1 from AddDevice until removal, one more per request in the driver.
  std::mutex workMutex;
  std::condition_variable workChanged;
  uint32_t workCount = 0;

  std::atomic<bool> removed{false};
  bool removePending = false, stopPending = false;
  std::atomic<bool> started{false};
  std::atomic<bool> wakeArmed{false};
  uint32_t maxTransferSize = kMaxTransferSize;
  int bulkInPipe = -1, bulkOutPipe = -1, interruptPipe = -1;
  std::shared_ptr<UsbDiskDevice> child;
  std::weak_ptr<UsbDiskDevice> fdo;  // in the child: its FDO
  uint32_t address = 0;              // the FDO's kernel address in request blocks

  // The request in progress (one per FDO).
  std::mutex requestMutex;
  SVUSBDISK_COMPLETION_HANDLER handler = nullptr;
  uint8_t* current = nullptr;
  std::shared_ptr<kernel::Irp> packet;
  uint32_t bytesRemaining = 0, elementIndex = 0;
  uint32_t totalLength = 0, elementSize = 0, bufferAddress = 0;
  uint8_t flags = 0, lun = 0;
  std::vector<uint8_t> commandBlock;
  std::span<uint8_t> piece;  // the data piece in transfer
  uint32_t moved = 0;        // data bytes moved in this request
  bool dataEnded = false;    // a short transfer from the device ended the data phase
  uint8_t protocol = kProtocolUnknown;
  uint8_t maxLun = 0;
  std::array<uint8_t, kCbwSize> cbw{};
  std::array<uint8_t, kCswSize> csw{};
  bool statusRetry = false;
  uint32_t tag = 0;
  std::array<uint8_t, 2> cbiStatus{};

  std::shared_ptr<UsbDiskDevice> shared() { return self.lock(); }
  bool toHost() const { return (flags & block::kFromDevice) != 0; }
};

// Work counting (the remove lock).
void ioIncrement(UsbDiskDevice& x);
void ioDecrement(UsbDiskDevice& x);

// Driver-wide state: the FDOs of every loaded instance, and each instance's child counter.
void addFdo(const std::shared_ptr<UsbDiskDevice>& fdo);
void forgetFdo(UsbDiskDevice& fdo);
// A new child's number from the driver instance's counter; nullopt once nine were made.
std::optional<unsigned> takeChildNumber(const kernel::DriverObject& driver);

// Plug and play and power (pnp.cpp, power.cpp).
uint32_t UMSS_PnPAddDevice(kernel::DriverObject& driver, const std::shared_ptr<kernel::DeviceObject>& pdo);
uint32_t fdoPnp(UsbDiskDevice& x, kernel::Irp& irp);
uint32_t UMSS_PdoProcessPnPIrp(UsbDiskDevice& child, kernel::Irp& irp);
uint32_t UMSS_ProcessPowerIrp(UsbDiskDevice& x, kernel::Irp& irp);
uint32_t UMSS_PdoProcessPowerIrp(UsbDiskDevice& child, kernel::Irp& irp);
uint32_t UMSS_StartDevice(UsbDiskDevice& x);

// The request path (transport.cpp).
void startRequest(UsbDiskDevice& x, uint8_t* requestBlock);
void UMSS_CompleteRequest(UsbDiskDevice& x, uint32_t status);

// Synchronous requests to the USB stack from passive level.
uint32_t callUsb(UsbDiskDevice& x, std::vector<uint8_t>& block, std::vector<uint8_t>* out = nullptr, uint32_t room = 0);

}  // namespace svusbdisk
