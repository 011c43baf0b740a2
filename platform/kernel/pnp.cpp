// Plug and play and power: request packets, passing them down, the power manager's requests,
// the hardware key of a device, and the plug-and-play manager over one device's stack.
#include "plat/pnp.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "plat/registry.h"

namespace plat::kernel::pnp {

namespace nt = ntstatus;

namespace {

// A one-shot event for a request that a driver waits for.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  // A flag, so that a raise() before the wait() is not lost: a driver may complete the request
  // while callDriver() is still running.
  bool set = false;
  void raise() {
    {
      std::lock_guard g(mutex);
      set = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock g(mutex);
    cv.wait(g, [&] { return set; });
  }
};

std::shared_ptr<DeviceObject> top(DeviceObject& device) { return device.kernel().topOfStack(device); }

// Goes to the top of the stack, so attached drivers get the request before the pdo does. A device
// no longer registered gives kDeviceNotConnected.
uint32_t send(DeviceObject& device, uint8_t minorFunction) {
  auto stackTop = top(device);
  if (!stackTop)
    return nt::kDeviceNotConnected;
  return callAndWait(*stackTop, buildPnpRequest(minorFunction));
}

uint32_t startChild(DeviceNode& child) {
  const uint32_t s = send(*child.pdo, minor::kStartDevice);
  child.started = s == nt::kSuccess;
  return s;
}

// Removal of a node that is still there: its children first, then itself.
void removeTree(DeviceNode& node) {
  for (auto& c : node.children)
    removeTree(*c);
  node.children.clear();
  // A node whose start failed has had its remove request already.
  if (!node.removed)
    (void)send(*node.pdo, minor::kRemoveDevice);
  node.removed = true;
  node.started = false;
}

// Leaves removed as it is, so that removeTree() still sends the remove request afterwards.
void surpriseTree(DeviceNode& node) {
  for (auto& c : node.children)
    surpriseTree(*c);
  if (!node.removed)
    (void)send(*node.pdo, minor::kSurpriseRemoval);
}

}  // namespace

std::shared_ptr<Irp> buildPnpRequest(uint8_t minorFunction) {
  auto irp = std::make_shared<Irp>();
  irp->major = Major::Pnp;
  irp->minor = minorFunction;
  irp->pnp = std::make_shared<Stack>();
  return irp;
}

std::shared_ptr<Irp> buildPowerRequest(uint8_t minorFunction, PowerType type, uint32_t state) {
  auto irp = std::make_shared<Irp>();
  irp->major = Major::Power;
  irp->minor = minorFunction;
  irp->pnp = std::make_shared<Stack>();
  irp->pnp->powerType = type;
  irp->pnp->powerState = state;
  return irp;
}

uint32_t callAndWait(DeviceObject& device, const std::shared_ptr<Irp>& irp) {
  device.kernel().callDriver(device, irp);
  return irp->wait();
}

// Lends the request to the lower driver and takes it back for the caller to finish. The routine
// halts completion with kMoreProcessingRequired, so irp.wait() would not return here; the signal
// is waited for instead. The request must be owned by a shared_ptr for shared_from_this().
uint32_t forwardAndWait(DeviceObject& lower, Irp& irp) {
  // Shared with the routine, which may still be inside raise() when this function returns.
  auto signal = std::make_shared<Signal>();
  irp.addCompletionRoutine([signal](Irp&) {
    signal->raise();
    return nt::kMoreProcessingRequired;
  });
  lower.kernel().callDriver(lower, irp.shared_from_this());
  signal->wait();
  const uint32_t s = irp.status();
  if (irp.pnp)
    irp.pnp->status = s;
  return s;
}

void forward(DeviceObject& lower, Irp& irp) { lower.kernel().callDriver(lower, irp.shared_from_this()); }

// Does not wait for the request. The routine that calls done is added before the drivers add
// theirs, so it runs after them. Without a stack, done is called at once with kDeviceNotConnected.
void requestPowerIrp(DeviceObject& device, uint8_t minorFunction, uint32_t deviceState,
                     std::function<void(uint32_t)> done) {
  auto stackTop = top(device);
  if (!stackTop) {
    if (done)
      done(nt::kDeviceNotConnected);
    return;
  }
  auto irp = buildPowerRequest(minorFunction, PowerType::Device, deviceState);
  irp->addCompletionRoutine([done = std::move(done)](Irp& i) {
    if (done)
      done(i.status());
    return i.status();
  });
  stackTop->kernel().callDriver(*stackTop, irp);
}

std::string deviceParametersPath(DeviceObject& pdo) {
  // Asks the pdo itself, not the top of its stack. An empty string stands for a failed query as
  // well as for a missing or empty list.
  auto id = [&](IdType type) -> std::string {
    auto irp = buildPnpRequest(minor::kQueryId);
    irp->pnp->idType = type;
    if (callAndWait(pdo, irp) != nt::kSuccess || !irp->pnp->ids || irp->pnp->ids->empty())
      return {};
    return irp->pnp->ids->front();
  };
  const std::string device = id(IdType::DeviceId);
  const std::string instance = id(IdType::InstanceId);
  if (device.empty() || instance.empty())
    return {};
  return "System\\CurrentControlSet\\Enum\\" + device + "\\" + instance + "\\Device Parameters";
}

std::optional<std::vector<uint8_t>> readDeviceParameter(DeviceObject& pdo, std::string_view value) {
  const std::string path = deviceParametersPath(pdo);
  if (path.empty())
    return std::nullopt;
  RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, path) != 0)
    return std::nullopt;
  if (auto dword = key.readDword(value)) {
    // Lowest byte first: 0x01020304 becomes 04 03 02 01.
    std::vector<uint8_t> b(4);
    for (int i = 0; i < 4; ++i)
      b[i] = static_cast<uint8_t>(*dword >> (8 * i));
    return b;
  }
  return key.readBinary(value);
}

// addDevice comes first so that the function driver can attach before the start request goes to
// the top of the stack. After a failed start the stack gets a remove request, and the node is
// marked so that removeTree() does not send another.
uint32_t startDeviceNode(DriverObject& functionDriver, DeviceNode& node) {
  if (functionDriver.addDevice) {
    const uint32_t s = functionDriver.addDevice(functionDriver, node.pdo);
    if (s != nt::kSuccess)
      return s;
  }
  const uint32_t s = send(*node.pdo, minor::kStartDevice);
  if (s != nt::kSuccess) {
    (void)send(*node.pdo, minor::kRemoveDevice);
    node.removed = true;
    return s;
  }
  node.started = true;
  (void)queryBusRelations(node);
  return nt::kSuccess;
}

// Brings the children in line with the bus's list: with A and B known and B and C listed, A's tree
// is removed, B is left alone and C is started. A failed query, or one without a list, changes
// nothing.
uint32_t queryBusRelations(DeviceNode& node) {
  auto stackTop = top(*node.pdo);
  if (!stackTop)
    return nt::kDeviceNotConnected;
  auto irp = buildPnpRequest(minor::kQueryDeviceRelations);
  irp->pnp->relations = Relations::Bus;
  const uint32_t s = callAndWait(*stackTop, irp);
  if (s != nt::kSuccess || !irp->pnp->relationList)
    return s;
  const auto& listed = *irp->pnp->relationList;
  for (auto it = node.children.begin(); it != node.children.end();) {
    if (std::find(listed.begin(), listed.end(), (*it)->pdo) == listed.end()) {
      removeTree(**it);
      it = node.children.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& device : listed) {
    const bool known =
        std::any_of(node.children.begin(), node.children.end(), [&](const auto& c) { return c->pdo == device; });
    if (known || !device)
      continue;
    auto child = std::make_shared<DeviceNode>();
    child->pdo = device;
    // Kept whether or not it starts, so later queries count it as known and do not start it again.
    // This also makes a device listed twice one child.
    node.children.push_back(child);
    (void)startChild(*child);
  }
  return s;
}

// If the query is refused, the stack gets a cancel request, the node stays as it was and the
// refusing status is returned.
uint32_t stopDeviceNode(DeviceNode& node) {
  const uint32_t s = send(*node.pdo, minor::kQueryStopDevice);
  if (s != nt::kSuccess) {
    (void)send(*node.pdo, minor::kCancelStopDevice);
    return s;
  }
  (void)send(*node.pdo, minor::kStopDevice);
  node.started = false;
  return s;
}

uint32_t removeDeviceNode(DeviceNode& node) {
  const uint32_t s = send(*node.pdo, minor::kQueryRemoveDevice);
  if (s != nt::kSuccess) {
    (void)send(*node.pdo, minor::kCancelRemoveDevice);
    return s;
  }
  removeTree(node);
  return s;
}

// Nobody is asked for consent. The whole tree is told of the loss before the first removal begins.
void surpriseRemoveDeviceNode(DeviceNode& node) {
  surpriseTree(node);
  removeTree(node);
}

// Returns the status of this node alone; what the children answer is dropped.
uint32_t setSystemPower(DeviceNode& node, uint32_t systemState) {
  for (auto& c : node.children)
    if (!c->removed)
      (void)setSystemPower(*c, systemState);
  auto stackTop = top(*node.pdo);
  if (!stackTop)
    return nt::kDeviceNotConnected;
  return callAndWait(*stackTop, buildPowerRequest(powerMinor::kSetPower, PowerType::System, systemState));
}

}  // namespace plat::kernel::pnp
