// Device stacks and deleted devices, kernel addresses, the plug-and-play manager's order of
// requests over a stack with a child, passing requests down and waiting, the power manager's
// request, and the USB port as the attached device's PDO (ids, capabilities, hardware key) with
// the select-interface request.
#include <gtest/gtest.h>

#include <mutex>

#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/kernel_address.h"
#include "plat/pnp.h"
#include "plat/registry.h"
#include "plat/usb.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat::kernel;
namespace nt = ntstatus;

// Three devices of one driver are built into a stack, then taken apart from the middle and from
// the bottom. The local shared pointers keep every object alive throughout, so a deleted device
// can still be named and passed to calls.
TEST(DeviceStacks, AttachTopDetachAndDelete) {
  Kernel k;
  ASSERT_EQ(k.loadDriver("\\Driver\\Stack", [](Kernel&, DriverObject&) { return nt::kSuccess; }), nt::kSuccess);
  auto& driver = *k.driverNamed("\\Driver\\Stack");
  auto bottom = k.createDevice<DeviceObject>(driver, "\\Device\\Bottom");
  // An empty name asks the kernel to make one up. It must be unique, since deviceNamed() and
  // symbolic links find the device by it.
  auto middle = k.createDevice<DeviceObject>(driver, "");
  auto top = k.createDevice<DeviceObject>(driver, "");
  ASSERT_TRUE(bottom && middle && top);
  EXPECT_NE(middle->name(), top->name());  // names of the kernel's own
  // attachDevice() returns the device that ends up directly beneath the new one, which a driver
  // keeps for passing requests down. Null means the attach failed.
  EXPECT_EQ(k.attachDevice(*middle, *bottom), bottom);
  EXPECT_EQ(k.attachDevice(*top, *bottom), middle);  // onto the top of the stack
  EXPECT_EQ(k.topOfStack(*bottom), top);
  // The list follows the order of creation, not the order in the stack.
  EXPECT_EQ(k.devicesOf(driver), (std::vector<std::shared_ptr<DeviceObject>>{bottom, middle, top}));
  // A deleted device leaves the stack joined without it, and its name and link go.
  ASSERT_EQ(k.createSymbolicLink("MIDDLE", middle->name()), nt::kSuccess);
  k.deleteDevice(*middle);
  EXPECT_EQ(k.topOfStack(*bottom), top);
  EXPECT_EQ(k.deviceNamed(middle->name()), nullptr);
  EXPECT_EQ(k.deviceOfLink("MIDDLE"), nullptr);
  // A deleted device is no longer a valid target, even though its object still exists.
  EXPECT_EQ(k.attachDevice(*bottom, *middle), nullptr);
  // The argument is the lower device, not the one being detached: whatever sits on bottom is taken
  // off, so bottom becomes its own top.
  k.detachDevice(*bottom);
  EXPECT_EQ(k.topOfStack(*bottom), bottom);
  EXPECT_EQ(k.devicesOf(driver), (std::vector<std::shared_ptr<DeviceObject>>{bottom, top}));
}

// Maps two host buffers to 32-bit kernel addresses and looks them up in both directions. A lookup
// names a length as well as an address, and the whole range has to lie inside one region.
TEST(KernelAddresses, OnlyMappedRegionsAreReached) {
  std::vector<uint8_t> a(100), b(10);
  const uint32_t at = mapAddress(a.data(), a.size());
  const uint32_t bt = mapAddress(b.data(), b.size());
  ASSERT_NE(at, 0u);
  ASSERT_NE(bt, 0u);
  EXPECT_EQ(addressedMemory(at, 100), a.data());
  // 60 + 40 = 100 ends exactly at the end of the region and is still inside; one byte more makes
  // 101 and gives null.
  EXPECT_EQ(addressedMemory(at + 60, 40), a.data() + 60);
  EXPECT_EQ(addressedMemory(at + 60, 41), nullptr);  // past the region
  EXPECT_EQ(addressedMemory(at - 1, 1), nullptr);
  EXPECT_EQ(addressedMemory(bt + 9, 1), b.data() + 9);
  // The reverse lookup accepts a pointer into the middle of a region and keeps its offset.
  EXPECT_EQ(addressOf(a.data() + 5), at + 5);
  // Zero is the "no address" value: an empty region gets it here, and addressOf() gives it below
  // for memory that is no longer mapped.
  EXPECT_EQ(mapAddress(a.data(), 0), 0u);
  unmapAddress(at);
  EXPECT_EQ(addressedMemory(at, 1), nullptr);
  EXPECT_EQ(addressOf(a.data()), 0u);
  EXPECT_EQ(addressedMemory(bt, 10), b.data());
  // Mappings belong to no Kernel object that would drop them at the end of the test, so b's is
  // removed before its memory is freed.
  unmapAddress(bt);
}

// A bus driver whose device lists one child, and a function driver over it that passes every
// request down; both log the requests they see.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(const std::string& s) {
    std::lock_guard g(mutex);
    lines.push_back(s);
  }
};

// The device type of both drivers below. Their handlers static_cast to it without a check, so
// every device they create has to be one.
class LoggedDevice : public DeviceObject {
 public:
  std::string label;
  // Set only on the function driver's device, whose handlers dereference it; the bus driver's
  // devices are the bottom of their stacks and leave it null.
  std::shared_ptr<DeviceObject> lower;
  std::shared_ptr<DeviceObject> child;
  // Borrowed from the test. It has to be set before the first request arrives, because the
  // handlers use it without a null check.
  Log* log = nullptr;
};

// The order of requests is checked through one shared log. Handlers write their line before they
// pass a request on, so the log reads from the top of each stack down. The node is started, sent
// one power request, then removed by surprise, and the log is compared as a whole.
TEST(PnpManager, StartsTheStackAndItsChildAndRemovesChildrenFirst) {
  Kernel k;
  Log log;
  ASSERT_EQ(k.loadDriver("\\Driver\\Bus",
                         [&](Kernel& kk, DriverObject& d) {
                           // Serves the pdo and the child alike; the label tells their lines
                           // apart.
                           d[Major::Pnp] = [](DeviceObject& dev, Irp& irp) {
                             auto& x = static_cast<LoggedDevice&>(dev);
                             x.log->add(x.label + " " + std::to_string(irp.minor));
                             // With no child set, the relation list is left as a driver higher in
                             // the stack filled it.
                             if (irp.minor == pnp::minor::kQueryDeviceRelations && x.child)
                               irp.pnp->relationList = std::vector<std::shared_ptr<DeviceObject>>{x.child};
                             return nt::kSuccess;
                           };
                           // Only the bus driver logs power requests. The state is logged as a
                           // number: the kD3 requested further down appears as "pdo power 4".
                           d[Major::Power] = [](DeviceObject& dev, Irp& irp) {
                             auto& x = static_cast<LoggedDevice&>(dev);
                             x.log->add(x.label + " power " + std::to_string(irp.pnp->powerState));
                             return nt::kSuccess;
                           };
                           // The two devices are found again by these names: the pdo when the node
                           // is set up, the child in the function driver's addDevice.
                           auto pdo = kk.createDevice<LoggedDevice>(d, "\\Device\\BusPdo");
                           auto child = kk.createDevice<LoggedDevice>(d, "\\Device\\BusChild");
                           pdo->label = "pdo";
                           pdo->log = &log;
                           child->label = "child";
                           child->log = &log;
                           return nt::kSuccess;
                         }),
            nt::kSuccess);
  ASSERT_EQ(k.loadDriver("\\Driver\\Function",
                         [&](Kernel&, DriverObject& d) {
                           // Runs while startDeviceNode() builds the stack, and has to leave the
                           // new device attached and its fields set, because the start request
                           // comes next.
                           d.addDevice = [&log](DriverObject& drv, const std::shared_ptr<DeviceObject>& pdo) {
                             auto fdo = pdo->kernel().createDevice<LoggedDevice>(drv, "");
                             fdo->label = "fdo";
                             fdo->log = &log;
                             fdo->lower = pdo->kernel().attachDevice(*fdo, *pdo);
                             // The pdo arrives as a plain DeviceObject, so its type is checked
                             // here; with any other type the child would stay null.
                             if (auto* bus = dynamic_cast<LoggedDevice*>(pdo.get()))
                               fdo->child = bus->kernel().deviceNamed("\\Device\\BusChild");
                             return nt::kSuccess;
                           };
                           d[Major::Pnp] = [](DeviceObject& dev, Irp& irp) {
                             auto& x = static_cast<LoggedDevice&>(dev);
                             x.log->add("fdo " + std::to_string(irp.minor));
                             if (irp.minor == pnp::minor::kStartDevice) {
                               // Down first, and on with the lower driver's status.
                               return pnp::forwardAndWait(*x.lower, irp);
                             }
                             // Both steps come before the request goes down. The relation list has
                             // to be in place when the lower driver completes the request. On
                             // removal the device leaves the stack first, while x.lower still
                             // holds the pdo so that the request can be forwarded to it.
                             if (irp.minor == pnp::minor::kQueryDeviceRelations)
                               irp.pnp->relationList = std::vector<std::shared_ptr<DeviceObject>>{x.child};
                             else if (irp.minor == pnp::minor::kRemoveDevice)
                               x.kernel().detachDevice(*x.lower);
                             // Success is recorded before forwarding because this driver has
                             // handled the request. From then on the lower driver completes it, so
                             // the handler returns kPending and does not touch the request again.
                             irp.pnp->status = nt::kSuccess;
                             pnp::forward(*x.lower, irp);
                             return nt::kPending;
                           };
                           // Passes power requests down without logging them, which is why the
                           // expected log has no "fdo power" line.
                           d[Major::Power] = [](DeviceObject& dev, Irp& irp) {
                             auto& x = static_cast<LoggedDevice&>(dev);
                             pnp::forward(*x.lower, irp);
                             return nt::kPending;
                           };
                           return nt::kSuccess;
                         }),
            nt::kSuccess);
  pnp::DeviceNode node;
  node.pdo = k.deviceNamed("\\Device\\BusPdo");
  // Adds the function driver's device over node.pdo, starts the stack, asks it for its relations,
  // then makes and starts a node for the one child listed.
  ASSERT_EQ(pnp::startDeviceNode(*k.driverNamed("\\Driver\\Function"), node), nt::kSuccess);
  ASSERT_EQ(node.children.size(), 1u);
  EXPECT_TRUE(node.children[0]->started);
  // A device power request from the power manager reaches the top of the stack and goes down.
  uint32_t powered = 0xFFFFFFFF;
  // The callback writes to a local variable that is checked on the next line, so the test relies
  // on the request completing before this call returns.
  pnp::requestPowerIrp(*node.pdo, pnp::powerMinor::kSetPower, pnp::devicePower::kD3, [&](uint32_t s) { powered = s; });
  EXPECT_EQ(powered, nt::kSuccess);
  pnp::surpriseRemoveDeviceNode(node);
  EXPECT_TRUE(node.removed);
  const std::string start = std::to_string(pnp::minor::kStartDevice);
  const std::string relations = std::to_string(pnp::minor::kQueryDeviceRelations);
  const std::string surprise = std::to_string(pnp::minor::kSurpriseRemoval);
  const std::string remove = std::to_string(pnp::minor::kRemoveDevice);
  // Surprise removal is announced to the whole tree before the first remove request, and in both
  // rounds the child comes before its parent's stack. The child is started but not asked for
  // relations.
  const std::vector<std::string> want = {
      "fdo " + start,      "pdo " + start,    "fdo " + relations, "pdo " + relations, "child " + start, "pdo power 4",
      "child " + surprise, "fdo " + surprise, "pdo " + surprise,  "child " + remove,  "fdo " + remove,  "pdo " + remove,
  };
  EXPECT_EQ(log.lines, want);
  // The pdo is alone again because the function driver detached its device while handling the
  // remove request.
  EXPECT_EQ(k.topOfStack(*node.pdo), node.pdo);
}

// A USB device with one vendor interface of two bulk pipes.
class TwoPipes : public usb::Function {
 public:
  bool connected() override { return true; }
  // The ids expected in the test below are derived from the device descriptor, so the two have to
  // be changed together. Index and language are ignored, and other descriptor types are reported
  // as absent.
  std::optional<std::vector<uint8_t>> descriptor(uint8_t type, uint8_t, uint16_t) override {
    if (type == usb::descriptorType::kDevice)
      return std::vector<uint8_t>{18, 1, 0x10, 1, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x02, 0x01, 0, 0, 0, 1};
    if (type == usb::descriptorType::kConfiguration)
      return std::vector<uint8_t>{9, 2, 32, 0, 1,    1, 0,  0x80, 50, 9, 4, 0,    0, 2,  0xFF, 0,
                                  0, 0, 7,  5, 0x01, 2, 64, 0,    0,  7, 5, 0x82, 2, 64, 0,    0};
    return std::nullopt;
  }
  bool setConfiguration(uint8_t) override { return true; }
  uint32_t control(const usb::Setup&, std::span<uint8_t>, uint32_t* done) override {
    *done = 0;
    return usb::usbd::kSuccess;
  }
  // Accepts every byte offered, so the outcome of a transfer in the test depends only on the pipe
  // handle.
  uint32_t transferOut(uint8_t, std::span<const uint8_t> b, uint32_t* done) override {
    *done = static_cast<uint32_t>(b.size());
    return usb::usbd::kSuccess;
  }
  uint32_t transferIn(uint8_t, std::span<uint8_t>, uint32_t* done) override {
    *done = 0;
    return usb::usbd::kSuccess;
  }
};

class UsbPdo : public svtest::MachineFixture {};

// Talks to the port's PDO directly, with no function driver above it: first plug-and-play queries,
// then the device's registry parameters, then USB requests that depend on the handles returned by
// earlier ones.
TEST_F(UsbPdo, IdsCapabilitiesHardwareKeyAndSelectInterface) {
  Kernel k;
  auto port = usb::addUsbPort(k, std::make_shared<TwoPipes>());
  ASSERT_TRUE(port);
  // Builds a new request per query. Missing ids become an empty list, which fails the comparison
  // instead of dereferencing an empty optional. The check is an EXPECT because ASSERT macros
  // cannot be used in a lambda that returns a value.
  auto id = [&](pnp::IdType type) {
    auto irp = pnp::buildPnpRequest(pnp::minor::kQueryId);
    irp->pnp->idType = type;
    EXPECT_EQ(pnp::callAndWait(*port, irp), nt::kSuccess);
    return irp->pnp->ids.value_or(std::vector<std::string>{});
  };
  EXPECT_EQ(id(pnp::IdType::DeviceId), std::vector<std::string>{"USB\\VID_1234&PID_5678"});
  // The most specific id, the one with the revision, comes first.
  EXPECT_EQ(id(pnp::IdType::HardwareIds),
            (std::vector<std::string>{"USB\\VID_1234&PID_5678&REV_0102", "USB\\VID_1234&PID_5678"}));
  EXPECT_EQ(id(pnp::IdType::InstanceId), std::vector<std::string>{"0"});
  auto caps = pnp::buildPnpRequest(pnp::minor::kQueryCapabilities);
  ASSERT_EQ(pnp::callAndWait(*port, caps), nt::kSuccess);
  EXPECT_EQ(caps->pnp->capabilities.deviceState[pnp::systemPower::kWorking], pnp::devicePower::kD0);
  // The table is indexed by system power state. In this sleep state the device goes to D2, which
  // is also the state given for waking.
  EXPECT_EQ(caps->pnp->capabilities.deviceState[pnp::systemPower::kSleeping3], pnp::devicePower::kD2);
  EXPECT_EQ(caps->pnp->capabilities.deviceWake, pnp::devicePower::kD2);
  // A request the port does not handle keeps its status.
  EXPECT_EQ(pnp::callAndWait(*port, pnp::buildPnpRequest(pnp::minor::kQueryBusInformation)), nt::kNotSupported);

  plat::RegKey key;
  // The path is made of the device id and the instance id "0" returned above. The key is created
  // after the port was added, so the parameter has to be looked up when it is read.
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE,
                       "System\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\0\\Device Parameters"),
            0);
  ASSERT_EQ(key.writeDword("Mode", 0x50), 0);
  // The value comes back as raw bytes: the DWORD 0x50 is four bytes, lowest first. A missing value
  // is nullopt, not an empty vector.
  EXPECT_EQ(pnp::readDeviceParameter(*port, "Mode"), (std::vector<uint8_t>{0x50, 0, 0, 0}));
  EXPECT_EQ(pnp::readDeviceParameter(*port, "Missing"), std::nullopt);

  // Select interface: fresh pipe handles, the configuration handle kept.
  auto block = usb::selectConfigurationBlock(1, 0);
  std::vector<uint8_t> out;
  // Selecting the configuration comes first, since its reply supplies the configuration handle
  // that selecting an interface needs.
  ASSERT_EQ(usb::callPort(*port, usb::kIoctlSubmitUrb, block, &out, 256), nt::kSuccess);
  const auto first = usb::parseInterfaceInfo(out);
  ASSERT_TRUE(first);
  block = usb::selectInterfaceBlock(first->configuration, 0, 0, 4096);
  ASSERT_EQ(usb::callPort(*port, usb::kIoctlSubmitUrb, block, &out, 256), nt::kSuccess);
  const auto again = usb::parseInterfaceInfo(out);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->configuration, first->configuration);
  ASSERT_EQ(again->pipes.size(), 2u);
  EXPECT_NE(again->pipes[0].handle, first->pipes[0].handle);
  EXPECT_EQ(again->pipes[0].maxTransfer, 4096u);
  // The same one-byte transfer is sent twice, so only the handle differs: the pipe handle from
  // before the interface was selected is refused, the new one works.
  block = usb::transferBlock(first->pipes[0].handle, 0, 1, std::vector<uint8_t>{1});
  EXPECT_EQ(usb::callPort(*port, usb::kIoctlSubmitUrb, block), nt::kInvalidParameter);
  block = usb::transferBlock(again->pipes[0].handle, 0, 1, std::vector<uint8_t>{1});
  EXPECT_EQ(usb::callPort(*port, usb::kIoctlSubmitUrb, block), nt::kSuccess);
  // Another configuration handle, or another interface, is refused.
  block = usb::selectInterfaceBlock(first->configuration + 1, 0, 0, 0);
  EXPECT_EQ(usb::callPort(*port, usb::kIoctlSubmitUrb, block, &out, 256), nt::kInvalidParameter);
  // The configuration handle is the valid one this time, so the refusal can only come from
  // interface 3, which the device does not have.
  block = usb::selectInterfaceBlock(first->configuration, 3, 0, 0);
  EXPECT_EQ(usb::callPort(*port, usb::kIoctlSubmitUrb, block, &out, 256), nt::kInvalidParameter);
}

}  // namespace
