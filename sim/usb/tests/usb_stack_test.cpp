// The USB stack's requests answered by the simulated device's USB function: descriptors, the
// configuration and its pipes, bulk transfers, stalls and pipe resets, the port's status, reset
// and unplug, cancels, and request blocks the stack refuses.
#include <gtest/gtest.h>

#include "nexaproto.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/usb.h"
#include "plat/usbif.h"
#include "sim/usb_function.h"

namespace {

namespace kernel = plat::kernel;
namespace usb = plat::kernel::usb;
namespace nt = plat::kernel::ntstatus;

class UsbStack : public ::testing::Test {
 public:
  void SetUp() override {
    sim::Identity id;
    id.model = "SV-5100";
    function = std::make_shared<sim::UsbDeviceFunction>(std::make_shared<sim::Device>(id));
    port = usb::addUsbPort(k, function);
    ASSERT_TRUE(port);
  }
  uint32_t call(std::vector<uint8_t>& block, std::vector<uint8_t>* out = nullptr, uint32_t room = 0) {
    return usb::callPort(*port, usb::kIoctlSubmitUrb, block, out, room);
  }
  usb::InterfaceInfo select() {
    auto block = usb::selectConfigurationBlock(1, 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(call(block, &out, 256), nt::kSuccess);
    auto info = usb::parseInterfaceInfo(out);
    EXPECT_TRUE(info);
    return info.value_or(usb::InterfaceInfo{});
  }
  // A transfer sent without waiting for it.
  std::shared_ptr<kernel::Irp> send(std::vector<uint8_t> block, uint32_t room) {
    auto irp = kernel::Kernel::buildDeviceControl(kernel::Major::InternalDeviceControl, usb::kIoctlSubmitUrb,
                                                  std::move(block), room);
    k.callDriver(*port, irp);
    return irp;
  }
  uint32_t portStatus() {
    std::vector<uint8_t> none, out;
    EXPECT_EQ(usb::callPort(*port, usb::kIoctlGetPortStatus, none, &out, 4), nt::kSuccess);
    return out.size() == 4 ? plat::loadLe32(out, 0) : 0xFFFFFFFF;
  }

  kernel::Kernel k;
  std::shared_ptr<sim::UsbDeviceFunction> function;
  std::shared_ptr<kernel::DeviceObject> port;
};

TEST_F(UsbStack, DescriptorsAndTheSelectedConfigurationsPipes) {
  auto block = usb::getDescriptorBlock(usb::descriptorType::kDevice, 0, 0, 64);
  std::vector<uint8_t> out;
  ASSERT_EQ(call(block, &out, 64), nt::kSuccess);
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(usb::blockTransferLength(block), 18u);
  EXPECT_EQ(plat::loadLe16(out, 8), 0x5A1C);
  // A configuration descriptor read short first, as drivers do, then whole.
  block = usb::getDescriptorBlock(usb::descriptorType::kConfiguration, 0, 0, 9);
  ASSERT_EQ(call(block, &out, 9), nt::kSuccess);
  const uint16_t total = plat::loadLe16(out, 2);
  block = usb::getDescriptorBlock(usb::descriptorType::kConfiguration, 0, 0, total);
  ASSERT_EQ(call(block, &out, total), nt::kSuccess);
  EXPECT_EQ(out.size(), total);
  // A descriptor the device does not have: it stalls.
  block = usb::getDescriptorBlock(3, 7, 0x409, 64);
  EXPECT_EQ(call(block, &out, 64), nt::kUnsuccessful);
  EXPECT_EQ(usb::blockStatus(block), usb::usbd::kStallPid);

  const usb::InterfaceInfo info = select();
  EXPECT_NE(info.configuration, 0u);
  EXPECT_EQ(info.interfaceClass, 0xFF);
  ASSERT_EQ(info.pipes.size(), 3u);
  struct Want {
    uint8_t endpoint, type;
    uint16_t maxPacket;
  };
  const Want want[] = {{plat::usbif::kBulkOutEndpoint, usb::pipeType::kBulk, 64},
                       {plat::usbif::kBulkInEndpoint, usb::pipeType::kBulk, 64},
                       {plat::usbif::kInterruptEndpoint, usb::pipeType::kInterrupt, 8}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info.pipes[i].endpoint, want[i].endpoint);
    EXPECT_EQ(info.pipes[i].type, want[i].type);
    EXPECT_EQ(info.pipes[i].maxPacket, want[i].maxPacket);
    EXPECT_EQ(info.pipes[i].maxTransfer, usb::kDefaultMaxTransfer);
  }
  // A new selection makes the old handles stale.
  const usb::InterfaceInfo again = select();
  block = usb::transferBlock(info.pipes[1].handle, usb::kTransferIn | usb::kShortTransferOk, 8);
  EXPECT_EQ(call(block, &out, 8), nt::kInvalidParameter);
  EXPECT_EQ(usb::blockStatus(block), usb::usbd::kInvalidPipeHandle);
  block = usb::transferBlock(again.pipes[1].handle, usb::kTransferIn | usb::kShortTransferOk, 8);
  EXPECT_EQ(call(block, &out, 8), nt::kSuccess);
}

TEST_F(UsbStack, BulkRoundTripStallAndPipeReset) {
  const usb::InterfaceInfo info = select();
  ASSERT_EQ(info.pipes.size(), 3u);
  const uint32_t bulkOut = info.pipes[0].handle, bulkIn = info.pipes[1].handle;
  auto command = nexa::CommandBlock::make(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
  auto block = usb::transferBlock(bulkOut, 0, command.bytes.size(), command.bytes);
  ASSERT_EQ(call(block), nt::kSuccess);
  EXPECT_EQ(usb::blockTransferLength(block), command.bytes.size());
  std::vector<uint8_t> out;
  block = usb::transferBlock(bulkIn, usb::kTransferIn | usb::kShortTransferOk, 2);
  ASSERT_EQ(call(block, &out, 2), nt::kSuccess);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(nexa::responseWord(out[0], out[1]), 0x0606);
  // Without the short-transfer flag a short answer is an error.
  block = usb::transferBlock(bulkIn, usb::kTransferIn, 64);
  EXPECT_EQ(call(block, &out, 64), nt::kUnsuccessful);
  EXPECT_EQ(usb::blockStatus(block), usb::usbd::kDataUnderrun);

  // A stall halts the pipe until it is reset; the reset clears the endpoint too.
  function->stallEndpoint(plat::usbif::kBulkInEndpoint);
  block = usb::transferBlock(bulkIn, usb::kTransferIn | usb::kShortTransferOk, 8);
  EXPECT_EQ(call(block, &out, 8), nt::kUnsuccessful);
  EXPECT_EQ(usb::blockStatus(block), usb::usbd::kStallPid);
  EXPECT_TRUE(usb::usbd::isUsbError(usb::blockStatus(block)));
  block = usb::transferBlock(bulkIn, usb::kTransferIn | usb::kShortTransferOk, 8);
  EXPECT_EQ(call(block, &out, 8), nt::kUnsuccessful);
  EXPECT_EQ(usb::blockStatus(block), usb::usbd::kEndpointHalted);
  block = usb::pipeBlock(usb::function::kResetPipe, bulkIn);
  ASSERT_EQ(call(block), nt::kSuccess);
  block = usb::transferBlock(bulkIn, usb::kTransferIn | usb::kShortTransferOk, 8);
  EXPECT_EQ(call(block, &out, 8), nt::kSuccess);
  // The device id as the interface's class request.
  block =
      usb::controlBlock(usb::function::kClassInterface, usb::kTransferIn, plat::usbif::kClassGetDeviceId, 0, 0, 0, 128);
  ASSERT_EQ(call(block, &out, 128), nt::kSuccess);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0] * 256 + out[1], int(out.size()));
}

TEST_F(UsbStack, PortStatusResetUnplugAndCancelEndPendingTransfers) {
  const usb::InterfaceInfo info = select();
  ASSERT_EQ(info.pipes.size(), 3u);
  uint32_t events = info.pipes[2].handle;
  EXPECT_EQ(portStatus(), usb::kPortConnected | usb::kPortEnabled);
  std::vector<uint8_t> none;
  EXPECT_EQ(usb::callPort(*port, usb::kIoctlResetPort, none), nt::kSuccess);

  // An interrupt transfer pends until the device raises an event.
  auto wait = send(usb::transferBlock(events, usb::kTransferIn | usb::kShortTransferOk, 8), 8);
  EXPECT_FALSE(wait->completed());
  function->raiseEvent(sim::EventRecord::kFaxReceivedByte, sim::EventRecord::kFaxReceived);
  ASSERT_EQ(wait->wait(), nt::kSuccess);
  EXPECT_EQ(wait->output[sim::EventRecord::kFaxReceivedByte], sim::EventRecord::kFaxReceived);

  // Each of these ends a pending transfer with its status in the block.
  struct Case {
    const char* what;
    std::function<void(UsbStack&, kernel::Irp&)> act;
    uint32_t status, usbd;
  };
  const Case cases[] = {
      {"cancel", [](UsbStack&, kernel::Irp& i) { i.cancel(); }, nt::kCancelled, usb::usbd::kCanceled},
      {"abort pipe",
       [&events](UsbStack& t, kernel::Irp&) {
         auto b = usb::pipeBlock(usb::function::kAbortPipe, events);
         EXPECT_EQ(t.call(b), nt::kSuccess);
       },
       nt::kCancelled, usb::usbd::kCanceled},
      {"cycle port",
       [](UsbStack& t, kernel::Irp&) {
         std::vector<uint8_t> n;
         EXPECT_EQ(usb::callPort(*t.port, usb::kIoctlCyclePort, n), nt::kSuccess);
       },
       nt::kDeviceNotConnected, usb::usbd::kDeviceGone},
      {"unplug", [](UsbStack& t, kernel::Irp&) { t.function->unplug(); }, nt::kDeviceNotConnected,
       usb::usbd::kDeviceGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events = select().pipes.at(2).handle;  // the cycle drops the configuration
    auto pending = send(usb::transferBlock(events, usb::kTransferIn | usb::kShortTransferOk, 8), 8);
    ASSERT_FALSE(pending->completed());
    c.act(*this, *pending);
    EXPECT_EQ(pending->wait(), c.status);
    EXPECT_EQ(usb::blockStatus(pending->input), c.usbd);
  }
  // Unplugged: the port says so, requests fail at once; back again it serves.
  EXPECT_EQ(portStatus(), 0u);
  EXPECT_EQ(usb::callPort(*port, usb::kIoctlResetPort, none), nt::kDeviceNotConnected);
  auto block = usb::getDescriptorBlock(usb::descriptorType::kDevice, 0, 0, 18);
  EXPECT_EQ(call(block, nullptr, 18), nt::kDeviceNotConnected);
  function->plug();
  EXPECT_EQ(portStatus(), usb::kPortConnected | usb::kPortEnabled);
  EXPECT_EQ(select().pipes.size(), 3u);
}

TEST_F(UsbStack, MalformedRequestBlocksAreRefusedWithAStatus) {
  const usb::InterfaceInfo info = select();
  ASSERT_EQ(info.pipes.size(), 3u);
  const uint32_t bulkOut = info.pipes[0].handle, bulkIn = info.pipes[1].handle;
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  auto withLength = [](std::vector<uint8_t> b, uint16_t len) {
    plat::storeLe16(b, 0, len);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    uint32_t room;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0, nt::kInvalidParameter},
      {"short header", {20, 0, 9}, 0, nt::kInvalidParameter},
      {"unknown function", {8, 0, 0x77, 0, 0, 0, 0, 0}, 0, nt::kInvalidParameter},
      {"declared length too long", withLength(usb::transferBlock(bulkIn, 1, 8), 200), 8, nt::kInvalidParameter},
      {"block cut short", cut(usb::transferBlock(bulkIn, 1, 8), 12), 8, nt::kInvalidParameter},
      {"unknown pipe", usb::transferBlock(0x12345, 1, 8), 8, nt::kInvalidParameter},
      {"data beyond the block", usb::transferBlock(bulkOut, 0, 100, std::vector<uint8_t>(10)), 0,
       nt::kInvalidParameter},
      {"output smaller than the transfer", usb::transferBlock(bulkIn, 1, 64), 8, nt::kBufferTooSmall},
      {"direction against the pipe", usb::transferBlock(bulkOut, usb::kTransferIn, 8), 8, nt::kInvalidParameter},
      {"descriptor larger than the output", usb::getDescriptorBlock(1, 0, 0, 64), 8, nt::kBufferTooSmall},
      {"interface information without room", usb::selectConfigurationBlock(1, 0), 4, nt::kBufferTooSmall},
      {"no such interface", usb::selectConfigurationBlock(1, 5), 256, nt::kInvalidParameter},
      {"control data beyond the block",
       usb::controlBlock(usb::function::kVendorDevice, 0, 1, 0, 0, 0, 300, std::vector<uint8_t>(3)), 0,
       nt::kInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto block = c.block;
    std::vector<uint8_t> out;
    EXPECT_EQ(call(block, &out, c.room), c.status);
    if (block.size() >= usb::kHeaderSize) {
      EXPECT_NE(usb::blockStatus(block), usb::usbd::kSuccess);
      EXPECT_NE(usb::blockStatus(block), usb::usbd::kPending);
    }
  }
  // Internal controls the stack does not have, and a port status without room.
  std::vector<uint8_t> none, out;
  EXPECT_EQ(usb::callPort(*port, 0x00220FFF, none), nt::kInvalidDeviceRequest);
  EXPECT_EQ(usb::callPort(*port, usb::kIoctlGetPortStatus, none, &out, 2), nt::kBufferTooSmall);
  // The configuration survived all of it.
  auto block = usb::transferBlock(bulkIn, usb::kTransferIn | usb::kShortTransferOk, 8);
  EXPECT_EQ(call(block, &out, 8), nt::kSuccess);
}

}  // namespace
