// hardware.ini, the driver that puts the executor into a kernel, and the system's parallel-port
// driver over the same ports.
#include "sim/hardware.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "prbwire.h"

namespace sim {

namespace {

std::string trim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

namespace nt = plat::kernel::ntstatus;
using plat::kernel::DeviceObject;
using plat::kernel::Irp;
using plat::kernel::Major;

// The executor's devices: the NT driver's "\\.\QRVPAR.SYS" and the Windows 9x driver's
// "\\.\QRVPAR.386", each serving the port request block under its own request code.
class ExecutorDevice : public DeviceObject {
 public:
  ExecutorDevice(std::shared_ptr<PortRequestExecutor> e, uint32_t requestCode)
      : executor(std::move(e)), requestCode(requestCode) {}
  std::shared_ptr<PortRequestExecutor> executor;
  uint32_t requestCode;
};

ExecutorDevice& executorOf(DeviceObject& d) { return static_cast<ExecutorDevice&>(d); }

// The block is worked on in the request's image, in the caller's thread, and completes inside
// the call (the driver queues nothing).
uint32_t executorControl(DeviceObject& d, Irp& irp) {
  ExecutorDevice& dev = executorOf(d);
  const uint32_t code = irp.code == dev.requestCode ? prbwire::kIoctlPrbRequest : ~prbwire::kIoctlPrbRequest;
  switch (dev.executor->deviceControl(code, irp.input, irp.inputLength)) {
    case IoStatus::Success:
      return nt::kSuccess;
    case IoStatus::InvalidDeviceRequest:
      return nt::kInvalidDeviceRequest;
    case IoStatus::FileClosed:
      return nt::kFileClosed;
    case IoStatus::InvalidParameter:
      return nt::kInvalidParameter;
  }
  return nt::kInvalidParameter;
}

uint32_t loadExecutorDriver(plat::kernel::Kernel& kernel, const std::shared_ptr<PortRequestExecutor>& e) {
  return kernel.loadDriver("\\Driver\\QRVPAR", [&](plat::kernel::Kernel& k, plat::kernel::DriverObject& d) {
    d[Major::Create] = [](DeviceObject& dev, Irp&) {
      executorOf(dev).executor->openHandle();
      return nt::kSuccess;
    };
    d[Major::Close] = [](DeviceObject& dev, Irp&) {
      executorOf(dev).executor->closeHandle();
      return nt::kSuccess;
    };
    d[Major::DeviceControl] = executorControl;
    if (!k.createDevice<ExecutorDevice>(d, "\\Device\\QRVPAR", e, prbwire::kIoctlPrbRequest) ||
        !k.createDevice<ExecutorDevice>(d, "\\Device\\QRVPAR386", e, kIoctlPrbRequest9x))
      return nt::kObjectNameCollision;
    // The links as user mode names them without the "\\.\" prefix.
    const uint32_t s = k.createSymbolicLink(std::string(prbwire::kDeviceName).substr(4), "\\Device\\QRVPAR");
    return s != nt::kSuccess ? s : k.createSymbolicLink(std::string(kDeviceName9x).substr(4), "\\Device\\QRVPAR386");
  });
}

// The system's parallel-port driver: one device per port the machine has. Other drivers
// allocate and free the port and ask for its information (internal device controls); the
// Windows 9x system driver's "\\.\LPTn" answers the device-id query of the discovery (control
// code 17): the attached device's IEEE 1284 id text, NUL-terminated, at the start of the output.
// Ports without a device, or whose device is unplugged, answer that nothing is connected.
class SystemPortDevice : public DeviceObject {
 public:
  static constexpr uint32_t kDeviceIdQuery = 17;
  SystemPortDevice(std::shared_ptr<ParallelPorts> p, unsigned index) : ports(std::move(p)), index(index) {}
  std::shared_ptr<ParallelPorts> ports;
  unsigned index;
  plat::kernel::SpinLock lock;
  bool allocated = false;
  std::deque<std::shared_ptr<Irp>> waiting;  // allocations waiting for the port
};

SystemPortDevice& portOf(DeviceObject& d) { return static_cast<SystemPortDevice&>(d); }

uint32_t portDeviceId(SystemPortDevice& port, Irp& irp) {
  sim::Device* device = port.ports->device(port.index);
  const std::vector<uint8_t> id = device ? device->deviceIdBytes() : std::vector<uint8_t>();
  if (id.size() <= 2)
    return nt::kDeviceNotConnected;
  // deviceIdBytes() leads with the 1284 length word; the port driver gives the text alone.
  const size_t textLength = id.size() - 2;
  if (irp.output.size() < textLength + 1)
    return nt::kInvalidParameter;
  std::copy(id.begin() + 2, id.end(), irp.output.begin());
  irp.output[textLength] = 0;
  irp.information = static_cast<uint32_t>(textLength + 1);
  return nt::kSuccess;
}

uint32_t portAllocate(SystemPortDevice& port, Irp& irp) {
  std::lock_guard g(port.lock);
  if (!port.allocated) {
    port.allocated = true;
    return nt::kSuccess;
  }
  SystemPortDevice* p = &port;
  const bool armed = irp.setCancelRoutine([p](Irp& i) {
    {
      std::lock_guard l(p->lock);
      std::erase_if(p->waiting, [&](const auto& w) { return w.get() == &i; });
    }
    i.complete(nt::kCancelled);
  });
  if (!armed)
    return nt::kCancelled;
  port.waiting.push_back(irp.shared_from_this());
  return nt::kPending;
}

// Frees the port; the longest waiting allocation gets it.
uint32_t portFree(SystemPortDevice& port) {
  std::shared_ptr<Irp> next;
  {
    std::lock_guard g(port.lock);
    if (!port.allocated)
      return nt::kSuccess;
    while (!port.waiting.empty() && !next) {
      auto w = port.waiting.front();
      port.waiting.pop_front();
      if (w->clearCancelRoutine())
        next = w;
    }
    port.allocated = next != nullptr;
  }
  if (next)
    next->complete(nt::kSuccess);
  return nt::kSuccess;
}

uint32_t portInternalControl(DeviceObject& d, Irp& irp) {
  SystemPortDevice& port = portOf(d);
  switch (irp.code) {
    case parport::kIoctlAllocate:
      return portAllocate(port, irp);
    case parport::kIoctlFree:
      return portFree(port);
    case parport::kIoctlGetInfo: {
      if (irp.output.size() < parport::kInfoSize)
        return nt::kBufferTooSmall;
      namespace info = ::parport::info;
      plat::writeField(irp.output, info::kBase, ieee1284::kPortBases[port.index]);
      plat::writeField(irp.output, info::kSpan, port.index == 2 ? 4 : 8);
      plat::writeField(irp.output, info::kAttached, port.ports->device(port.index) ? 1 : 0);
      if (irp.output.size() >= parport::kInfoSizeWithWaiters) {
        std::lock_guard g(port.lock);
        plat::writeField(irp.output, info::kWaiting, static_cast<uint32_t>(port.waiting.size()));

        irp.information = parport::kInfoSizeWithWaiters;
      } else {
        irp.information = parport::kInfoSize;
      }
      return nt::kSuccess;
    }
    default:
      return nt::kInvalidDeviceRequest;
  }
}

uint32_t loadSystemPortDriver(plat::kernel::Kernel& kernel, const std::shared_ptr<ParallelPorts>& e,
                              const std::array<ParallelPortConfig, PortRequestExecutor::kPorts>& ports) {
  return kernel.loadDriver("\\Driver\\Parport", [&](plat::kernel::Kernel& k, plat::kernel::DriverObject& d) {
    d[Major::DeviceControl] = [](DeviceObject& dev, Irp& irp) {
      if (irp.code != SystemPortDevice::kDeviceIdQuery)
        return nt::kInvalidDeviceRequest;
      return portDeviceId(portOf(dev), irp);
    };
    d[Major::InternalDeviceControl] = portInternalControl;
    for (unsigned i = 0; i < ports.size(); ++i) {
      if (!ports[i].exists)
        continue;
      const std::string name = parport::deviceName(i);
      if (!k.createDevice<SystemPortDevice>(d, name, e, i))
        return nt::kObjectNameCollision;
      if (const uint32_t s = k.createSymbolicLink("LPT" + std::to_string(i + 1), name); s != nt::kSuccess)
        return s;
    }
    return nt::kSuccess;
  });
}

}  // namespace

namespace {

// The file's sections by upper-case name, each its keys by upper-case name with trimmed values.
using IniSections = std::map<std::string, std::map<std::string, std::string>>;
std::optional<IniSections> iniSections(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in)
    return std::nullopt;
  IniSections sections;
  std::string line, section;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#')
      continue;
    if (line.front() == '[' && line.back() == ']') {
      section = plat::toUpperAscii(trim(line.substr(1, line.size() - 2)));
      sections[section];
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty())
      continue;
    sections[section][plat::toUpperAscii(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
  }
  return sections;
}

// A device's starting conditions from its section; unknown values keep the defaults.
Conditions conditionsOf(const std::map<std::string, std::string>& keys) {
  Conditions c;
  for (const auto& [key, value] : keys)
    (void)setCondition(c, key, value);  // other keys are the section's own, an unknown value keeps the default
  return c;
}

}  // namespace

Conditions readConditions(const std::filesystem::path& hardwareIni, std::string_view section) {
  const auto sections = iniSections(hardwareIni);
  if (!sections)
    return {};
  auto it = sections->find(plat::toUpperAscii(std::string(section)));
  return it == sections->end() ? Conditions{} : conditionsOf(it->second);
}

std::array<ParallelPortConfig, PortRequestExecutor::kPorts> readHardwareIni(const std::filesystem::path& file) {
  std::array<ParallelPortConfig, PortRequestExecutor::kPorts> ports{};
  const auto read = iniSections(file);
  if (!read) {
    ports[0].exists = true;
    return ports;
  }
  const IniSections& sections = *read;
  for (unsigned i = 0; i < ports.size(); ++i) {
    auto it = sections.find("LPT" + std::to_string(i + 1));
    if (it == sections.end())
      continue;
    ports[i].exists = true;
    auto& keys = it->second;
    auto get = [&](const char* k) -> std::optional<std::string> {
      auto v = keys.find(k);
      if (v == keys.end() || v->second.empty())
        return std::nullopt;
      return v->second;
    };
    if (auto v = get("CHIPSET"); v && plat::equalNoCase(*v, "Standard"))
      ports[i].chipset = ieee1284::Chipset::Kind::Standard;
    const auto model = get("MODEL");
    if (!model)
      continue;
    Identity id;
    id.model = *model;
    if (auto v = get("MANUFACTURER"))
      id.manufacturer = *v;
    if (auto v = get("DEVICEID"))
      id.deviceId = *v;
    if (auto v = get("VENDOR"))
      id.vendor = *v;
    if (auto v = get("PRODUCT"))
      id.product = *v;
    if (auto v = get("REVISION"))
      id.revision = *v;
    ports[i].device = id;
    ports[i].conditions = conditionsOf(keys);
  }
  return ports;
}

namespace {
std::shared_ptr<Device> makeDevice(const ParallelPortConfig& port) {
  auto d = std::make_shared<Device>(*port.device);
  applyConditions(*d, port.conditions);
  return d;
}
}  // namespace

std::shared_ptr<PortRequestExecutor> makeExecutor(
    const std::array<ParallelPortConfig, PortRequestExecutor::kPorts>& ports) {
  auto e = std::make_shared<PortRequestExecutor>();
  for (unsigned i = 0; i < ports.size(); ++i)
    if (ports[i].exists)
      e->setPort(i, ports[i].device ? makeDevice(ports[i]) : nullptr);
  return e;
}

void addParallelPortDriver(plat::kernel::Kernel& kernel, std::shared_ptr<PortRequestExecutor> executor) {
  (void)loadExecutorDriver(kernel, executor);  // a second load finds the names taken: one driver per kernel
}

std::string parport::deviceName(unsigned index) { return "\\Device\\ParallelPort" + std::to_string(index); }

std::shared_ptr<ParallelPorts> attachHardware(plat::kernel::Kernel& kernel, const std::filesystem::path& hardwareIni) {
  const auto config = readHardwareIni(hardwareIni);
  auto ports = std::make_shared<ParallelPorts>();
  plat::kernel::ControllerDescription controller;
  for (unsigned i = 0; i < config.size(); ++i) {
    if (!config[i].exists)
      continue;
    if (config[i].device)
      ports->m_devices[i] = makeDevice(config[i]);
    ports->m_chipsets[i] =
        std::make_shared<ieee1284::Chipset>(ieee1284::kPortBases[i], config[i].chipset, ports->m_devices[i]);
    ports->m_chipsets[i]->map(kernel.hal(), ports->m_chipsets[i]);
    // The firmware reports the ports from LPT1 up to the first the machine lacks.
    if (controller.ports.size() == i)
      controller.ports.push_back({ieee1284::kPortBases[i], i == 2 ? 4u : 8u});
  }
  if (!controller.ports.empty())
    kernel.hal().addParallelController(controller);
  (void)loadSystemPortDriver(kernel, ports, config);  // a second load finds the names taken
  return ports;
}

std::shared_ptr<PortRequestExecutor> attachExecutor(plat::kernel::Kernel& kernel,
                                                    const std::filesystem::path& hardwareIni) {
  auto e = makeExecutor(readHardwareIni(hardwareIni));
  addParallelPortDriver(kernel, e);
  return e;
}

InProcessParallelPorts::InProcessParallelPorts(std::shared_ptr<Device> lpt1)
    : m_device(std::move(lpt1)),
      m_executor(std::make_shared<PortRequestExecutor>()),
      m_kernel(std::make_shared<plat::kernel::Kernel>()) {
  m_executor->setPort(0, m_device);
  m_executor->setPort(1, nullptr);
  addParallelPortDriver(*m_kernel, m_executor);
  plat::kernel::useInProcessKernel(m_kernel);
}

InProcessParallelPorts::~InProcessParallelPorts() { plat::kernel::useInProcessKernel(nullptr); }

}  // namespace sim
