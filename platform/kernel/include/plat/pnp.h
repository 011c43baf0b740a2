// Plug and play and power in the machine's kernel: the minor functions of Pnp and Power
// requests with their parameters and answers, the helpers a driver uses to pass them down and
// wait, the power manager's requests, a device's hardware key, and the plug-and-play manager
// that builds a device's stack (the function driver's AddDevice, start, bus relations and the
// children they list) and takes it down again (stop, removal, surprise removal).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/kernel.h"

namespace plat::kernel::pnp {

// Minor functions of Major::Pnp.
namespace minor {
inline constexpr uint8_t kStartDevice = 0x00;
inline constexpr uint8_t kQueryRemoveDevice = 0x01;
inline constexpr uint8_t kRemoveDevice = 0x02;
inline constexpr uint8_t kCancelRemoveDevice = 0x03;
inline constexpr uint8_t kStopDevice = 0x04;
inline constexpr uint8_t kQueryStopDevice = 0x05;
inline constexpr uint8_t kCancelStopDevice = 0x06;
inline constexpr uint8_t kQueryDeviceRelations = 0x07;
inline constexpr uint8_t kQueryCapabilities = 0x09;
inline constexpr uint8_t kQueryId = 0x13;
inline constexpr uint8_t kQueryBusInformation = 0x15;
inline constexpr uint8_t kSurpriseRemoval = 0x17;
}  // namespace minor

// Minor functions of Major::Power.
namespace powerMinor {
inline constexpr uint8_t kWaitWake = 0x00;
inline constexpr uint8_t kPowerSequence = 0x01;
inline constexpr uint8_t kSetPower = 0x02;
inline constexpr uint8_t kQueryPower = 0x03;
}  // namespace powerMinor

enum class Relations : uint8_t { Bus = 0, Ejection = 1, Power = 2, Removal = 3, Target = 4 };
enum class IdType : uint8_t { DeviceId = 0, HardwareIds = 1, CompatibleIds = 2, InstanceId = 3 };
enum class PowerType : uint8_t { System = 0, Device = 1 };

// System power states (S0 working to S5 shut down) and device power states (D0 to D3).
namespace systemPower {
inline constexpr uint32_t kUnspecified = 0, kWorking = 1, kSleeping1 = 2, kSleeping2 = 3, kSleeping3 = 4,
                          kHibernate = 5, kShutdown = 6, kCount = 7;
}
namespace devicePower {
inline constexpr uint32_t kUnspecified = 0, kD0 = 1, kD1 = 2, kD2 = 3, kD3 = 4;
}

// What a bus driver answers to QueryCapabilities: the device state for each system state, and
// the deepest states from which the device can wake the system.
struct DeviceCapabilities {
  std::array<uint32_t, systemPower::kCount> deviceState{};
  uint32_t systemWake = systemPower::kUnspecified;
  uint32_t deviceWake = devicePower::kUnspecified;
  bool removable = false;
  bool surpriseRemovalOk = false;
};

struct BusInformation {
  std::string busTypeGuid;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  uint32_t legacyBusType = 0;
  uint32_t busNumber = 0;
};
inline constexpr uint32_t kPnpBus = 15;

// The parameters and answers of one Pnp or Power request.
struct Stack {
  // The request's status as the drivers below left it before it completes (a driver that does
  // not handle a request answers this status); new requests start not supported.
  uint32_t status = ntstatus::kNotSupported;
  Relations relations = Relations::Bus;  // QueryDeviceRelations
  IdType idType = IdType::DeviceId;      // QueryId
  PowerType powerType = PowerType::System;
  uint32_t powerState = 0;
  // Answers. relations: the listed devices (each a reference of the lister); ids: one text, or
  // the entries of a multi-string; capabilities: filled in place by the drivers.
  std::optional<std::vector<std::shared_ptr<DeviceObject>>> relationList;
  std::optional<std::vector<std::string>> ids;
  std::optional<BusInformation> busInformation;
  DeviceCapabilities capabilities;
};

std::shared_ptr<Irp> buildPnpRequest(uint8_t minorFunction);
std::shared_ptr<Irp> buildPowerRequest(uint8_t minorFunction, PowerType type, uint32_t state);

// Sends a request to `device` and waits for its completion; the final status.
uint32_t callAndWait(DeviceObject& device, const std::shared_ptr<Irp>& irp);
// In a dispatch routine: passes the request to the device below and waits for it there; the
// request is taken back (not complete) and its status is returned (and kept in irp.pnp->status
// when it has one), for the caller to go on with and complete.
uint32_t forwardAndWait(DeviceObject& lower, Irp& irp);
// Passes the request to the device below; the dispatch routine then returns kPending.
void forward(DeviceObject& lower, Irp& irp);

// The power manager: a power request of `minorFunction` for a device state, sent to the top of
// the stack `device` belongs to; `done` gets its status at completion (PoRequestPowerIrp).
void requestPowerIrp(DeviceObject& device, uint8_t minorFunction, uint32_t deviceState,
                     std::function<void(uint32_t)> done);
// Lets the next power request of the device start (PoStartNextPowerIrp); the stand-in runs power
// requests as they come.
inline void startNextPowerIrp(Irp&) {}

// A value of the hardware key of a physical device object (below HKLM, "System\CurrentControlSet
// \Enum\<device id>\<instance id>\Device Parameters", with the ids the PDO answers to QueryId): the raw
// bytes of the value (a DWORD as its four little-endian bytes); nullopt when the key or value
// is missing.
std::optional<std::vector<uint8_t>> readDeviceParameter(DeviceObject& pdo, std::string_view value);
// The path of that key below HKLM; empty when the PDO answers no ids.
std::string deviceParametersPath(DeviceObject& pdo);

// ---------------------------------------------------------------------------------------------
// The plug-and-play manager, for the stack over one physical device object and the children
// that its drivers report.

struct DeviceNode {
  std::shared_ptr<DeviceObject> pdo;
  std::vector<std::shared_ptr<DeviceNode>> children;
  bool started = false;
  bool removed = false;
};

// Loads `functionDriver` over the node's PDO (its AddDevice), starts the stack, then asks for
// its bus relations and starts each child listed (a child is a PDO with no driver above it).
// The start status; a failed start sends the stack its removal.
uint32_t startDeviceNode(DriverObject& functionDriver, DeviceNode& node);
// Asks the stack for its bus relations again: new children are added and started, children no
// longer listed are removed. The request's status.
uint32_t queryBusRelations(DeviceNode& node);
// Query stop and stop; the status of the query (a refused query leaves the stack started).
uint32_t stopDeviceNode(DeviceNode& node);
// Query remove and removal, children first; the status of the query (refused: nothing happens).
uint32_t removeDeviceNode(DeviceNode& node);
// The device is gone: surprise removal to the children and the stack, then their removal.
void surpriseRemoveDeviceNode(DeviceNode& node);
// A system power state for the stack (a set-power request of type system); its status.
uint32_t setSystemPower(DeviceNode& node, uint32_t systemState);

}  // namespace plat::kernel::pnp
