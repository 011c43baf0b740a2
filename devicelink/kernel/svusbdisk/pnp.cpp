// Plug and play of the FDO and its child: add device, start (configuration, pipes, transport),
// stop, the query and cancel requests, removal and surprise removal, the child's creation in the
// bus relations, and the child's own requests.
#include "internal.h"
#include "plat/clock.h"
#include "plat/kernel_address.h"

namespace svusbdisk {

namespace nt = kernel::ntstatus;

namespace {

// The largest interface information the driver takes (12 bytes and 16 per pipe, 32 pipes).
constexpr uint32_t kInterfaceRoom = 12 + 16 * 32;
// Only a first guess at the size: UMSS_StartDevice reads again when the header reports more than
// came.
constexpr uint32_t kFirstConfigurationRead = 521;

// The length serves both as the size asked of the device and as the room for the answer. The bytes
// may be fewer, so callers check the size of what they got.
uint32_t readDescriptor(UsbDiskDevice& x, uint8_t type, uint32_t length, std::vector<uint8_t>* out) {
  auto block = usb::getDescriptorBlock(type, 0, 0, length);
  return callUsb(x, block, out, length);
}

// Only the first byte of the value counts, and only the three protocols that startRequest can run
// are accepted. Anything else gives nullopt, which lets the interface descriptor decide.
std::optional<uint8_t> registryProtocol(UsbDiskDevice& x) {
  auto value = pnp::readDeviceParameter(*x.physical, "DeviceProtocol");
  if (!value || value->empty())
    return std::nullopt;
  const uint8_t p = value->front();
  if (p == kProtocolCbi || p == kProtocolCbiNoInterrupt || p == kProtocolBulkOnly)
    return p;
  return std::nullopt;
}

// Frees what the start and the FDO's life gathered, and deletes the FDO (and a child the
// plug-and-play manager did not remove).
void deleteFdo(UsbDiskDevice& x) {
  x.configurationDescriptor.clear();
  x.deviceDescriptor.clear();
  x.interfaceInfo.reset();
  // Taken off the driver-wide list before its address is unmapped and the device deleted, so a
  // walk of that list no longer meets an FDO that is being torn down.
  forgetFdo(x);
  if (x.address != 0)
    kernel::unmapAddress(x.address);
  x.address = 0;
  // A child that got its own remove request has already cleared this pointer in
  // UMSS_PdoProcessPnPIrp, so it is not deleted twice.
  if (auto child = std::move(x.child))
    x.kernel().deleteDevice(*child);
  x.kernel().detachDevice(*x.lower);
  x.kernel().deleteDevice(x);
}

// Answers the bus relations with the one child, made at the first query and reported again at
// later ones. When no number is left or the creation fails, the list stays empty and the query
// still succeeds.
uint32_t UMSS_FdoDeviceQuery(UsbDiskDevice& x, kernel::Irp& irp) {
  std::vector<std::shared_ptr<kernel::DeviceObject>> list;
  if (!x.child) {
    if (auto n = takeChildNumber(x.driver())) {
      auto child = x.kernel().createDevice<UsbDiskDevice>(x.driver(), std::string(kChildPrefix) + std::to_string(*n),
                                                          Kind::Child);
      if (child) {
        // The child's self pointer and its link to the FDO are weak, so the FDO's strong pointer
        // to the child makes no ownership cycle. Both are set before the child is reported, since
        // its request routines lock them.
        child->self = child;
        child->fdo = x.shared();
        child->deviceFlags &= ~kDoDeviceInitializing;
        x.child = child;
      }
    }
  }
  if (x.child)
    list.push_back(x.child);
  // The list and the status are stored before the request goes down, because from then on the
  // stack below may complete it.
  irp.pnp->relationList = std::move(list);
  irp.pnp->status = nt::kSuccess;
  pnp::forward(*x.lower, irp);
  return nt::kPending;
}

}  // namespace

// Builds the FDO on top of the USB PDO. No descriptor is read here; that waits for the start
// request, and until then the protocol is unknown and startRequest would fail each request.
uint32_t UMSS_PnPAddDevice(kernel::DriverObject& driver, const std::shared_ptr<kernel::DeviceObject>& pdo) {
  if (!pdo)
    return nt::kInvalidParameter;
  kernel::Kernel& k = pdo->kernel();
  auto fdo = k.createDevice<UsbDiskDevice>(driver, "", Kind::Fdo);
  if (!fdo)
    return nt::kInsufficientResources;
  fdo->self = fdo;
  fdo->physical = pdo;
  fdo->lower = k.attachDevice(*fdo, *pdo);
  // Without a lower device there is nowhere to send requests. The FDO has no mapped address, work
  // count or list entry yet, so deleting it is the whole cleanup.
  if (!fdo->lower) {
    k.deleteDevice(*fdo);
    return nt::kDeviceNotConnected;
  }
  auto caps = pnp::buildPnpRequest(pnp::minor::kQueryCapabilities);
  // A failed query is tolerated: the capabilities keep their defaults and the device is still
  // added.
  if (pnp::callAndWait(*fdo->lower, caps) == nt::kSuccess)
    fdo->capabilities = caps->pnp->capabilities;
  fdo->address = kernel::mapAddress(fdo.get(), 1);
  fdo->deviceFlags = (fdo->deviceFlags & ~kDoDeviceInitializing) | kDoPowerPageable;
  // The base count holds the FDO until kRemoveDevice drops it. It is set before addFdo makes the
  // FDO reachable from the driver-wide list.
  fdo->workCount = 1;
  addFdo(fdo);
  return nt::kSuccess;
}

// Runs after the stack below has started, and may run again after a stop. Each step needs the one
// before: the descriptors give the configuration value and interface number, selecting these gives
// the pipes, and the protocol decides whether a maximum LUN is asked for. Any failure before the
// last step returns with started not set here.
uint32_t UMSS_StartDevice(UsbDiskDevice& x) {
  std::vector<uint8_t> device;
  uint32_t s = readDescriptor(x, usb::descriptorType::kDevice, 18, &device);
  if (s != nt::kSuccess)
    return s;
  x.deviceDescriptor = device;

  std::vector<uint8_t> config;
  s = readDescriptor(x, usb::descriptorType::kConfiguration, kFirstConfigurationRead, &config);
  if (s != nt::kSuccess || config.empty())
    return nt::kDeviceConfigurationError;
  auto header = configurationHeader(config);
  // A configuration of 600 bytes comes back cut at 521, so it is read once more with its own total
  // length. The header is parsed again because the second answer replaces the first.
  if (header && header->totalLength > config.size()) {
    s = readDescriptor(x, usb::descriptorType::kConfiguration, header->totalLength, &config);
    if (s != nt::kSuccess)
      return nt::kDeviceConfigurationError;
    header = configurationHeader(config);
  }
  const auto iface = firstInterface(config);
  if (!header || !iface)
    return nt::kDeviceConfigurationError;
  x.configurationDescriptor = config;

  auto select = usb::selectConfigurationBlock(header->value, iface->number, x.maxTransferSize);
  std::vector<uint8_t> out;
  s = callUsb(x, select, &out, kInterfaceRoom);
  auto info = s == nt::kSuccess ? usb::parseInterfaceInfo(out) : std::nullopt;
  if (!info)
    return s != nt::kSuccess ? s : nt::kDeviceConfigurationError;
  x.configurationHandle = info->configuration;
  x.interfaceInfo = info;
  // Needs the configuration handle that the first selection returned. The interface information of
  // this answer replaces the earlier one, so the pipe indexes found below belong to the pipes of
  // this selection.
  auto again = usb::selectInterfaceBlock(x.configurationHandle, iface->number, iface->alternate, x.maxTransferSize);
  s = callUsb(x, again, &out, kInterfaceRoom);
  info = s == nt::kSuccess ? usb::parseInterfaceInfo(out) : std::nullopt;
  if (!info)
    return s != nt::kSuccess ? s : nt::kDeviceConfigurationError;
  x.interfaceInfo = info;

  // Cleared first so that a restart keeps no index from the earlier pipe list. A pipe that is not
  // found stays at -1, which pipeAt turns into a failed request. If several pipes are of one kind,
  // the last one is used.
  x.bulkInPipe = x.bulkOutPipe = x.interruptPipe = -1;
  for (size_t i = 0; i < info->pipes.size(); ++i) {
    const usb::Pipe& p = info->pipes[i];
    if (p.type == usb::pipeType::kBulk && p.in())
      x.bulkInPipe = static_cast<int>(i);
    else if (p.type == usb::pipeType::kBulk)
      x.bulkOutPipe = static_cast<int>(i);
    else if (p.type == usb::pipeType::kInterrupt)
      x.interruptPipe = static_cast<int>(i);
  }

  // A valid registry value wins over the descriptor and is taken for an interface of any class.
  // Without one, the interface must be of the mass storage class (8) and name one of the three
  // protocols, or the start fails.
  if (auto p = registryProtocol(x))
    x.protocol = *p;
  else if (info->interfaceClass == 8 && (info->protocol == kProtocolCbi || info->protocol == kProtocolCbiNoInterrupt ||
                                         info->protocol == kProtocolBulkOnly))
    x.protocol = info->protocol;
  else
    return nt::kDeviceConfigurationError;

  // Zero means that LUN 0 is the only one. It stands when the request fails or returns nothing,
  // which does not fail the start, as a device with one LUN may refuse the request.
  x.maxLun = 0;
  if (x.protocol == kProtocolBulkOnly) {
    auto block =
        usb::controlBlock(usb::function::kClassInterface, usb::kTransferIn, massproto::kRequestGetMaxLun, 0, 0, 0, 1);

    std::vector<uint8_t> lun;
    if (callUsb(x, block, &lun, 1) == nt::kSuccess && !lun.empty())
      x.maxLun = lun[0];
  }
  x.started = true;
  return nt::kSuccess;
}

// Counts itself as work for as long as it runs. Cases that break reach the shared decrement at the
// end; removal gives back its own count and returns early. A result of kPending means the request
// went down the stack.
uint32_t fdoPnp(UsbDiskDevice& x, kernel::Irp& irp) {
  ioIncrement(x);
  uint32_t s = nt::kPending;
  switch (irp.minor) {
    case pnp::minor::kStartDevice:
      // The stack below must be started before UMSS_StartDevice can send it descriptor requests.
      s = pnp::forwardAndWait(*x.lower, irp);
      if (s == nt::kSuccess)
        s = UMSS_StartDevice(x);
      plat::Clock::instance().sleep(1);
      break;
    case pnp::minor::kStopDevice: {
      // Configuration value 0 puts a USB device back in its unconfigured state. If that fails, the
      // stop is not passed down and the device still counts as started.
      auto block = usb::selectConfigurationBlock(0, 0, x.maxTransferSize);
      std::vector<uint8_t> out;
      s = callUsb(x, block, &out, kInterfaceRoom);
      if (s == nt::kSuccess)
        x.started = false;
      x.stopPending = false;
      if (s == nt::kSuccess) {
        pnp::forward(*x.lower, irp);
        s = nt::kPending;
      }
      break;
    }
    case pnp::minor::kQueryStopDevice:
    case pnp::minor::kCancelStopDevice:
    case pnp::minor::kQueryRemoveDevice:
    case pnp::minor::kCancelRemoveDevice:
      if (x.started) {
        if (irp.minor == pnp::minor::kQueryStopDevice)
          x.stopPending = true;
        else if (irp.minor == pnp::minor::kCancelStopDevice)
          x.stopPending = false;
        else if (irp.minor == pnp::minor::kCancelRemoveDevice)
          x.removePending = false;
        else {
          // Wait until the base count is all that is left besides this request.
          std::unique_lock g(x.workMutex);
          x.workChanged.wait(g, [&] { return x.workCount <= 2; });
          x.removePending = true;
        }
      }
      if (x.started)
        irp.pnp->status = nt::kSuccess;
      pnp::forward(*x.lower, irp);
      break;
    case pnp::minor::kSurpriseRemoval:
      // From here startRequest completes new requests as failed. The base count stays, because the
      // remove request that follows drops it.
      x.removed = true;
      irp.pnp->status = nt::kSuccess;
      pnp::forward(*x.lower, irp);
      break;
    case pnp::minor::kRemoveDevice: {
      // Set before the wait below, so that new requests fail at once and the work count can drain
      // to zero.
      x.removed = true;
      irp.pnp->status = nt::kSuccess;
      pnp::forward(*x.lower, irp);
      ioDecrement(x);  // this request
      ioDecrement(x);  // the base count of AddDevice
      {
        std::unique_lock g(x.workMutex);
        x.workChanged.wait(g, [&] { return x.workCount == 0; });
      }
      // Holds the FDO until deleteFdo has returned, since the deletion may let go of the last
      // other reference.
      auto keep = x.shared();
      deleteFdo(x);
      // Returns past the shared decrement, because this request's count is already given back and
      // one more would wrap the unsigned counter.
      return nt::kPending;
    }
    case pnp::minor::kQueryDeviceRelations:
      if (irp.pnp->relations == pnp::Relations::Bus)
        s = UMSS_FdoDeviceQuery(x, irp);
      else
        pnp::forward(*x.lower, irp);
      break;
    default:
      pnp::forward(*x.lower, irp);
      break;
  }
  ioDecrement(x);
  return s;
}

uint32_t UMSS_PdoProcessPnPIrp(UsbDiskDevice& child, kernel::Irp& irp) {
  pnp::Stack& st = *irp.pnp;
  switch (irp.minor) {
    case pnp::minor::kRemoveDevice: {
      auto keep = child.shared();
      // The FDO forgets the child only if it is still this one. The next bus relations query then
      // makes a new child with a new number.
      if (auto f = child.fdo.lock(); f && f->child.get() == &child)
        f->child.reset();
      child.kernel().deleteDevice(child);
      return nt::kSuccess;
    }
    case pnp::minor::kQueryDeviceRelations:
      // Other relations keep the status the request came with.
      if (st.relations != pnp::Relations::Target)
        return st.status;
      st.relationList = std::vector<std::shared_ptr<kernel::DeviceObject>>{child.shared()};
      return nt::kSuccess;
    case pnp::minor::kQueryId:
      if (st.idType == pnp::IdType::DeviceId || st.idType == pnp::IdType::HardwareIds)
        st.ids = std::vector<std::string>{kChildId};
      else if (st.idType == pnp::IdType::InstanceId)
        st.ids = std::vector<std::string>{"0000"};
      return nt::kSuccess;
    case pnp::minor::kQueryBusInformation:
      st.busInformation = pnp::BusInformation{kBusTypeGuid, pnp::kPnpBus, 0};
      return nt::kSuccess;
    default:
      return nt::kSuccess;
  }
}

}  // namespace svusbdisk
