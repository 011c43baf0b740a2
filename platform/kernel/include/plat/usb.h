// The USB stack as the function drivers of the machine reach it: one port device per attached
// USB device, answering the internal device controls of a function driver (request submission
// with a USB request block, port status, port reset and cycle) over the attached function, which
// answers as the hardware does (descriptors, configuration, endpoint transfers, stalls).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "plat/kernel.h"

namespace plat::kernel::usb {

// Internal device controls of the port device (major InternalDeviceControl).
inline constexpr uint32_t kIoctlSubmitUrb = 0x00220003;      // input: a request block (below)
inline constexpr uint32_t kIoctlResetPort = 0x00220007;      // no buffers
inline constexpr uint32_t kIoctlGetPortStatus = 0x00220013;  // output: u32 LE, kPortEnabled | kPortConnected
inline constexpr uint32_t kIoctlCyclePort = 0x0022001F;      // no buffers
inline constexpr uint32_t kPortEnabled = 0x1;
inline constexpr uint32_t kPortConnected = 0x2;

// Function codes of request blocks.
namespace function {
inline constexpr uint16_t kSelectConfiguration = 0x0000;
inline constexpr uint16_t kSelectInterface = 0x0001;
inline constexpr uint16_t kAbortPipe = 0x0002;
inline constexpr uint16_t kControlTransfer = 0x0008;
inline constexpr uint16_t kBulkOrInterruptTransfer = 0x0009;
inline constexpr uint16_t kGetDescriptorFromDevice = 0x000B;
inline constexpr uint16_t kVendorDevice = 0x0017;
inline constexpr uint16_t kClassInterface = 0x001B;
inline constexpr uint16_t kResetPipe = 0x001E;
}  // namespace function

// The stack's status in a request block (the request packet completes with an NT status beside
// it). Failures of the USB error class have both top bits set.
namespace usbd {
inline constexpr uint32_t kSuccess = 0x00000000;
inline constexpr uint32_t kPending = 0x40000000;
inline constexpr uint32_t kStallPid = 0xC0000004;
inline constexpr uint32_t kDataUnderrun = 0xC0000009;
inline constexpr uint32_t kEndpointHalted = 0xC0000030;
inline constexpr uint32_t kDeviceGone = 0xC0007000;
inline constexpr uint32_t kCanceled = 0xC0010000;
inline constexpr uint32_t kInvalidUrbFunction = 0x80000200;
inline constexpr uint32_t kInvalidParameter = 0x80000300;
inline constexpr uint32_t kInvalidPipeHandle = 0x80000600;
inline constexpr uint32_t kBufferTooSmall = 0x80003000;
constexpr bool isUsbError(uint32_t s) { return (s & 0xC0000000u) == 0xC0000000u; }
}  // namespace usbd

// ---------------------------------------------------------------------------------------------
// Request blocks: little-endian, packed, read and written field by field (plat/bytes.h). The
// block is the request packet's input; the stack writes the status (and the transfer length)
// back into it. Data to the device follows the block in the input; data from the device goes
// to the request packet's output, which is at least the transfer length long.
//
// Header (8 bytes), every block:
//   0  u16  block length (the size below for the function; the data to the device not counted)
//   2  u16  function code (namespace function)
//   4  u32  status (namespace usbd), written by the stack
//
// Select configuration (16 bytes):
//   8  u8   configuration value (bConfigurationValue); 0 deconfigures the device
//   9  u8   interface number    10 u8 alternate setting    11 u8 reserved
//   12 u32  maximum transfer size for every pipe (0: 65,536)
//   output: the interface information (below); at least 12 bytes, room for every pipe
//
// Select interface (20 bytes): the interface of the selected configuration again, with fresh
// pipe handles (the older ones go stale); the configuration handle stays.
//   8  u32  configuration handle (from the interface information of the selection)
//   12 u8   interface number    13 u8 alternate setting    14 u16 reserved
//   16 u32  maximum transfer size for every pipe (0: 65,536)
//   output: the interface information, as for select configuration
//
// Get descriptor (16 bytes):
//   8  u8   descriptor type     9  u8 index    10 u16 language id
//   12 u32  transfer length: in, the room in the output; out, the bytes given
//
// Bulk or interrupt transfer (20 bytes):
//   8  u32  pipe handle (from the interface information)
//   12 u32  flags: 01h from the device (the pipe's direction decides; the flag must agree),
//           02h a short transfer from the device is no error (else it fails, kDataUnderrun)
//   16 u32  transfer length: in, the bytes to move; out, the bytes moved
//
// Control transfer, vendor request to the device, class request to the interface (24 bytes):
//   8  u32  flags: 01h data from the device
//   12 u8   request (bRequest)
//   13 u8   request type (bmRequestType): read for control transfers only; vendor requests
//           use 40h, class requests 21h, with 80h for data from the device
//   14 u16  value    16 u16 index    18 u16 reserved
//   20 u32  transfer length: in, the bytes to move; out, the bytes moved
//
// Abort pipe, reset pipe (12 bytes):
//   8  u32  pipe handle. Abort completes the pipe's pending transfers cancelled; reset clears
//           its halt (the stack's and the endpoint's)
//
// Interface information (12 bytes and 16 per pipe):
//   0  u32  configuration handle (0 when deconfigured)
//   4  u8   interface number    5 u8 alternate setting
//   6  u8   class    7 u8 subclass    8 u8 protocol    9 u8 reserved
//   10 u16  number of pipes
//   12      pipes: 0 u32 handle, 4 u8 endpoint address (80h: in), 5 u8 type (namespace
//           pipeType), 6 u16 maximum packet size, 8 u32 maximum transfer size, 12 u8 interval,
//           13 3 reserved
//
// A handle is valid until the next select configuration or cycle of the port.
// ---------------------------------------------------------------------------------------------

inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kSelectConfigurationSize = 16;
inline constexpr size_t kGetDescriptorSize = 16;
inline constexpr size_t kSelectInterfaceSize = 20;
inline constexpr size_t kTransferSize = 20;
inline constexpr size_t kControlSize = 24;
inline constexpr size_t kPipeRequestSize = 12;
inline constexpr size_t kInterfaceInfoSize = 12;
inline constexpr size_t kPipeInfoSize = 16;
inline constexpr uint32_t kDefaultMaxTransfer = 65536;
inline constexpr uint32_t kTransferIn = 0x1;
inline constexpr uint32_t kShortTransferOk = 0x2;

namespace pipeType {
inline constexpr uint8_t kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3;
}

namespace descriptorType {
inline constexpr uint8_t kDevice = 1, kConfiguration = 2, kInterface = 4, kEndpoint = 5;
}

std::vector<uint8_t> selectConfigurationBlock(uint8_t configurationValue, uint8_t interfaceNumber,
                                              uint32_t maxTransfer = kDefaultMaxTransfer);
std::vector<uint8_t> selectInterfaceBlock(uint32_t configurationHandle, uint8_t interfaceNumber, uint8_t alternate,
                                          uint32_t maxTransfer = kDefaultMaxTransfer);
std::vector<uint8_t> getDescriptorBlock(uint8_t type, uint8_t index, uint16_t language, uint32_t length);
// `out` is the data to the device (empty for a transfer from the device).
std::vector<uint8_t> transferBlock(uint32_t pipe, uint32_t flags, uint32_t length, std::span<const uint8_t> out = {});
std::vector<uint8_t> controlBlock(uint16_t functionCode, uint32_t flags, uint8_t request, uint8_t requestType,
                                  uint16_t value, uint16_t index, uint32_t length, std::span<const uint8_t> out = {});
std::vector<uint8_t> pipeBlock(uint16_t functionCode, uint32_t pipe);

// What the stack wrote back: the status, and the transfer length of a block that has one.
uint32_t blockStatus(std::span<const uint8_t> block);
uint32_t blockTransferLength(std::span<const uint8_t> block);

struct Pipe {
  uint32_t handle = 0;
  uint8_t endpoint = 0;
  uint8_t type = 0;
  uint16_t maxPacket = 0;
  uint32_t maxTransfer = 0;
  uint8_t interval = 0;
  bool in() const { return (endpoint & 0x80) != 0; }
};
struct InterfaceInfo {
  uint32_t configuration = 0;
  uint8_t number = 0, alternate = 0, interfaceClass = 0, subclass = 0, protocol = 0;
  std::vector<Pipe> pipes;
};
// Reads interface information; nullopt when the bytes are short of what they announce.
std::optional<InterfaceInfo> parseInterfaceInfo(std::span<const uint8_t> bytes);

// ---------------------------------------------------------------------------------------------
// The hardware side: a USB device as the stack reaches it. Calls come from several threads.

struct Setup {
  uint8_t requestType = 0;  // bmRequestType
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
};

class Function {
 public:
  virtual ~Function() = default;
  virtual bool connected() = 0;
  // The descriptor the device answers to GET_DESCRIPTOR; nullopt: the device stalls.
  virtual std::optional<std::vector<uint8_t>> descriptor(uint8_t type, uint8_t index, uint16_t language) = 0;
  // SET_CONFIGURATION; false: the device stalls.
  virtual bool setConfiguration(uint8_t value) = 0;
  // A control request on endpoint 0: `data` holds the bytes to the device or the room for the
  // bytes from it (the direction bit of requestType). A usbd status; *done the bytes moved.
  virtual uint32_t control(const Setup& setup, std::span<uint8_t> data, uint32_t* done) = 0;
  // Transfers on an endpoint. A usbd status: kStallPid when the endpoint stalls; kPending from
  // transferIn when the endpoint has nothing yet (the stack asks again after changed()).
  virtual uint32_t transferOut(uint8_t endpoint, std::span<const uint8_t> bytes, uint32_t* done) = 0;
  virtual uint32_t transferIn(uint8_t endpoint, std::span<uint8_t> out, uint32_t* done) = 0;
  // CLEAR_FEATURE(ENDPOINT_HALT) as the stack sends it at a pipe reset.
  virtual void clearHalt(uint8_t /*endpoint*/) {}
  // A reset of the port the device sits on.
  virtual void resetPort() {}

  // The stack's side: woken when the function has something for an endpoint, is unplugged or
  // comes back.
  using ChangeListener = std::function<void()>;
  void setChangeListener(ChangeListener listener) { m_listener = std::move(listener); }

 protected:
  // The function calls this after each event, unplug and plug.
  void changed() {
    if (m_listener)
      m_listener();
  }

 private:
  ChangeListener m_listener;
};

// Adds a port device of the stack ("\Driver\SvUsbHub", devices "\Device\SvUsbPort<n>") with
// `function` attached; a function driver sends its requests to the returned device. The port is
// also the attached device's PDO for plug and play (plat/pnp.h): it answers start, stop and
// removal, its capabilities (D0 working, D2 in sleep, D3 in hibernation and shut-down, waking
// from D2), its ids ("USB\VID_xxxx&PID_xxxx" from the device descriptor, with "&REV_xxxx" first
// among the hardware ids; instance id the port's number) and its target relation, and power
// requests (wait-wake is not supported). A request
// block that is short, longer than its input, of an unknown function or with a bad handle or
// length completes with kInvalidParameter (the status in the block says which) and reaches
// nothing; requests on an unplugged device fail with kDeviceNotConnected (kDeviceGone), and an
// unplug ends the pending transfers so.
std::shared_ptr<DeviceObject> addUsbPort(Kernel& kernel, std::shared_ptr<Function> function);

// Sends one request to the port device and waits for it; the completion status. The block is
// updated in place and `out` (resized to outputLength) receives the data from the device.
uint32_t callPort(DeviceObject& port, uint32_t code, std::vector<uint8_t>& block, std::vector<uint8_t>* out = nullptr,
                  uint32_t outputLength = 0);

}  // namespace plat::kernel::usb
