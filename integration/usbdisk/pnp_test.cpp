// The FDO's start (descriptors, configuration, transport from the interface or the registry,
// maximum LUN), the exports' walk, the child and its answers, the lifetime limit of children,
// requests other than plug and play and power, and power states.
#include "fixture.h"
#include "internal.h"
#include "plat/registry.h"

namespace svusbdisk::testing {
namespace {

// Each test plugs in a simulated disk through the shared fixture, then looks at the driver from
// outside: through its exports, through requests sent to its device objects, and through the upper
// driver's reads. Options given to plugIn decide what the simulated device reports, so they must
// be filled in first, as must any registry value the start depends on. The upper driver and the
// device node belong to the fixture, and a successful start is the precondition for using either.
class Pnp : public DiskFixture {};

TEST_F(Pnp, BulkOnlyDeviceStartsWithItsLunsAndOneChild) {
  Options o;
  o.maxLun = 3;
  ASSERT_EQ(plugIn(o), nt::kSuccess);
  // A null cursor begins the walk. The first call returns the physical device and leaves the FDO
  // in the cursor, which is what GetMaxLun takes; the call after the last device returns null and
  // clears the cursor.
  kernel::DeviceObject* cursor = nullptr;
  EXPECT_EQ(SVUSBDISK_GetNextPDO(&cursor), node().pdo.get());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(SVUSBDISK_GetMaxLun(cursor), 3);
  EXPECT_EQ(SVUSBDISK_GetNextPDO(&cursor), nullptr);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(upper->maxLun(), 3);

  // The child: its name, ids and bus.
  ASSERT_EQ(node().children.size(), 1u);
  auto child = node().children[0]->pdo;
  EXPECT_EQ(child->name(), "\\Device\\SvUsbDisk0");
  auto* fdoExtension = static_cast<UsbDiskDevice*>(upper::findDevices().at(0).fdo);
  EXPECT_EQ(fdoExtension->deviceType, kFileDeviceUnknown);
  // The whole flag word is compared, so the FDO must also have its initializing bit cleared.
  EXPECT_EQ(fdoExtension->deviceFlags, kDoPowerPageable);
  EXPECT_EQ(static_cast<UsbDiskDevice&>(*child).deviceType, kFileDeviceMassStorage);
  EXPECT_EQ(static_cast<UsbDiskDevice&>(*child).deviceFlags & kDoDeviceInitializing, 0u);
  // Builds a fresh request for each id. An unanswered query becomes an empty list, so the
  // comparison fails instead of reading an empty optional.
  auto id = [&](pnp::IdType type) {
    auto irp = pnp::buildPnpRequest(pnp::minor::kQueryId);
    irp->pnp->idType = type;
    EXPECT_EQ(pnp::callAndWait(*child, irp), nt::kSuccess);
    return irp->pnp->ids.value_or(std::vector<std::string>{});
  };
  EXPECT_EQ(id(pnp::IdType::DeviceId), std::vector<std::string>{"SvUsbDisk\\DISK"});
  EXPECT_EQ(id(pnp::IdType::HardwareIds), std::vector<std::string>{"SvUsbDisk\\DISK"});
  EXPECT_EQ(id(pnp::IdType::InstanceId), std::vector<std::string>{"0000"});
  auto bus = pnp::buildPnpRequest(pnp::minor::kQueryBusInformation);
  ASSERT_EQ(pnp::callAndWait(*child, bus), nt::kSuccess);
  ASSERT_TRUE(bus->pnp->busInformation);
  EXPECT_EQ(bus->pnp->busInformation->busTypeGuid, kBusTypeGuid);
  EXPECT_EQ(bus->pnp->busInformation->legacyBusType, pnp::kPnpBus);
  auto target = pnp::buildPnpRequest(pnp::minor::kQueryDeviceRelations);
  target->pnp->relations = pnp::Relations::Target;
  ASSERT_EQ(pnp::callAndWait(*child, target), nt::kSuccess);
  EXPECT_EQ(target->pnp->relationList.value_or(std::vector<std::shared_ptr<kernel::DeviceObject>>{}),
            std::vector<std::shared_ptr<kernel::DeviceObject>>{child});
  // The same child on the next query.
  ASSERT_EQ(pnp::queryBusRelations(node()), nt::kSuccess);
  // A repeated bus query must report the existing child; the pointer comparison catches one that
  // was deleted and created anew.
  ASSERT_EQ(node().children.size(), 1u);
  EXPECT_EQ(node().children[0]->pdo, child);

  // Requests that are not plug and play or power complete with success, on both objects.
  for (auto* d : {static_cast<kernel::DeviceObject*>(cursor), child.get()}) {
    if (!d)
      continue;
    auto create = std::make_shared<kernel::Irp>();
    create->major = kernel::Major::Create;
    EXPECT_EQ(pnp::callAndWait(*d, create), nt::kSuccess);
  }
  // The finished walk left the cursor null, so the loop above reached the child alone. A new walk
  // from null fetches the FDO for its own request.
  kernel::DeviceObject* fdo = nullptr;
  SVUSBDISK_GetNextPDO(&fdo);
  auto create = std::make_shared<kernel::Irp>();
  create->major = kernel::Major::Create;
  EXPECT_EQ(pnp::callAndWait(*fdo, create), nt::kSuccess);
}

TEST_F(Pnp, TheProtocolComesFromTheInterfaceOrTheDevicesKey) {
  // A protocol the driver does not know fails the start, and the exports must then find no device.
  Options unknown;
  unknown.protocol = 0x06;
  EXPECT_EQ(plugIn(unknown), nt::kDeviceConfigurationError);
  EXPECT_TRUE(upper::findDevices().empty());

  // "DeviceProtocol" = 1 makes a Bulk-Only device run as CBI without interrupt: no LUNs.
  plat::RegKey key;
  // The value has to be in the device's key before plugIn, since the start chooses the transport.
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE,
                       "System\\CurrentControlSet\\Enum\\USB\\VID_5A1C&PID_7C41\\1\\Device Parameters"),
            0);
  ASSERT_EQ(key.writeDword("DeviceProtocol", 1), 0);
  Options bulk;
  bulk.maxLun = 2;
  ASSERT_EQ(plugIn(bulk), nt::kSuccess);
  auto found = upper::findDevices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(static_cast<UsbDiskDevice*>(found[0].fdo)->protocol, kProtocolCbiNoInterrupt);
  // The device is set up with a maximum LUN of 2, yet 0 is reported, because the registry's
  // protocol wins over the interface's.
  EXPECT_EQ(SVUSBDISK_GetMaxLun(found[0].fdo), 0);
}

TEST_F(Pnp, ADescriptorThatIsNoConfigurationFailsTheStart) {
  Options o;
  o.configuration = std::vector<uint8_t>{9, 4, 0, 0, 2, 8, 6, 0x50, 0};  // an interface, not a configuration
  EXPECT_EQ(plugIn(o), nt::kDeviceConfigurationError);
  // No bytes at all must give the same error as the wrong descriptor.
  o.configuration = std::vector<uint8_t>{};
  EXPECT_EQ(plugIn(o), nt::kDeviceConfigurationError);
}

TEST_F(Pnp, NoTenthChildOverTheDriversLife) {
  // Each round removes its device before the next, so the limit counts children ever created, not
  // those alive. Rounds 0 to 8 get one child each; in round 9 the start still succeeds, but
  // without a child.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(plugIn(), nt::kSuccess);
    EXPECT_EQ(node().children.size(), i < 9 ? 1u : 0u);
    upper.reset();
    ASSERT_EQ(pnp::removeDeviceNode(node()), nt::kSuccess);
  }
  EXPECT_TRUE(k->devicesOf(*driver).empty());
}

TEST_F(Pnp, SystemSleepPutsTheDeviceInD3AndWorkingBackInD0) {
  ASSERT_EQ(plugIn(), nt::kSuccess);
  auto* fdo = static_cast<UsbDiskDevice*>(upper::findDevices().at(0).fdo);
  // Sent before the sleep on purpose: the refusal depends on the device still being in D0.
  auto waitWake = pnp::buildPowerRequest(pnp::powerMinor::kWaitWake, pnp::PowerType::System, 0);
  EXPECT_EQ(pnp::callAndWait(*fdo, waitWake), nt::kInvalidDeviceState);  // in D0
  ASSERT_EQ(pnp::setSystemPower(node(), pnp::systemPower::kSleeping3), nt::kSuccess);
  EXPECT_EQ(fdo->devicePowerState, pnp::devicePower::kD3);
  ASSERT_EQ(pnp::setSystemPower(node(), pnp::systemPower::kWorking), nt::kSuccess);
  EXPECT_EQ(fdo->devicePowerState, pnp::devicePower::kD0);
  // A real read shows that the device works again, beyond the recorded power state.
  std::vector<uint8_t> data(512);
  EXPECT_EQ(upper->read(0, 1, data), completion::kSuccess);
  // The child takes power requests without a wait-wake.
  auto child = node().children.at(0)->pdo;
  auto wake = pnp::buildPowerRequest(pnp::powerMinor::kWaitWake, pnp::PowerType::System, 0);
  EXPECT_EQ(pnp::callAndWait(*child, wake), nt::kNotSupported);
}

TEST_F(Pnp, StopDeconfiguresAndStartConfiguresAgain) {
  ASSERT_EQ(plugIn(), nt::kSuccess);
  auto* fdo = static_cast<UsbDiskDevice*>(upper::findDevices().at(0).fdo);
  ASSERT_EQ(pnp::stopDeviceNode(node()), nt::kSuccess);
  EXPECT_FALSE(fdo->started);
  // The start goes straight to the same FDO, which outlives the stop; the read below then needs
  // the configuration to be back in place.
  auto start = pnp::buildPnpRequest(pnp::minor::kStartDevice);
  ASSERT_EQ(pnp::callAndWait(*fdo, start), nt::kSuccess);
  EXPECT_TRUE(fdo->started);
  std::vector<uint8_t> data(512);
  EXPECT_EQ(upper->read(0, 1, data), completion::kSuccess);
}

}  // namespace
}  // namespace svusbdisk::testing
