// hardware.ini and the driver device object that puts the executor into a kernel.
#include "sim/hardware.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "prbwire.h"

namespace sim {

namespace {

std::string trim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

class ParallelPortStandIn : public plat::kernel::Device {
 public:
  // `requestCode` is the code this device name serves the block under.
  ParallelPortStandIn(std::shared_ptr<PortRequestExecutor> e, uint32_t requestCode)
      : m_executor(std::move(e)), m_requestCode(requestCode) {}
  uint32_t create(const plat::kernel::Caller&) override {
    m_executor->openHandle();
    return plat::kernel::ntstatus::kSuccess;
  }
  void close(const plat::kernel::Caller&) override { m_executor->closeHandle(); }
  uint32_t deviceControl(const plat::kernel::Caller&, plat::kernel::IoRequest& r) override {
    const uint32_t code = r.code == m_requestCode ? prbwire::kIoctlPrbRequest : ~prbwire::kIoctlPrbRequest;
    switch (m_executor->deviceControl(code, r.image, r.inputLength)) {
      case IoStatus::Success:
        return plat::kernel::ntstatus::kSuccess;
      case IoStatus::InvalidDeviceRequest:
        return plat::kernel::ntstatus::kInvalidDeviceRequest;
      case IoStatus::FileClosed:
        return plat::kernel::ntstatus::kFileClosed;
      case IoStatus::InvalidParameter:
        return plat::kernel::ntstatus::kInvalidParameter;
    }
    return plat::kernel::ntstatus::kInvalidParameter;
  }

 private:
  std::shared_ptr<PortRequestExecutor> m_executor;
  uint32_t m_requestCode;
};

// The Windows 9x system port driver's "\\.\LPTn" as the discovery uses it: the device-id
// query (control code 17) answers the attached device's IEEE 1284 id text, NUL-terminated, at
// the start of the output. Ports without a device, or whose device is unplugged, answer that
// nothing is connected.
class LptPortStandIn9x : public plat::kernel::Device {
 public:
  static constexpr uint32_t kDeviceIdQuery = 17;

  LptPortStandIn9x(std::shared_ptr<PortRequestExecutor> e, unsigned index) : m_executor(std::move(e)), m_index(index) {}
  uint32_t deviceControl(const plat::kernel::Caller&, plat::kernel::IoRequest& r) override {
    if (r.code != kDeviceIdQuery)
      return plat::kernel::ntstatus::kInvalidDeviceRequest;
    sim::Device* device = m_executor->device(m_index);
    const std::vector<uint8_t> id = device ? device->deviceIdBytes() : std::vector<uint8_t>();
    if (id.size() <= 2)
      return plat::kernel::ntstatus::kDeviceNotConnected;
    // deviceIdBytes() leads with the 1284 length word; the port driver gives the text alone.
    const size_t textLength = id.size() - 2;
    if (r.output.size() < textLength + 1)
      return plat::kernel::ntstatus::kInvalidParameter;
    std::memcpy(r.output.data(), id.data() + 2, textLength);
    r.output[textLength] = 0;
    r.returned = static_cast<uint32_t>(textLength + 1);
    return plat::kernel::ntstatus::kSuccess;
  }

 private:
  std::shared_ptr<PortRequestExecutor> m_executor;
  unsigned m_index;
};

}  // namespace

std::array<ParallelPortConfig, PortRequestExecutor::kPorts> readHardwareIni(const std::filesystem::path& file) {
  std::array<ParallelPortConfig, PortRequestExecutor::kPorts> ports{};
  std::ifstream in(file);
  if (!in) {
    ports[0].exists = true;
    return ports;
  }
  std::map<std::string, std::map<std::string, std::string>> sections;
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
  }
  return ports;
}

std::shared_ptr<PortRequestExecutor> makeExecutor(
    const std::array<ParallelPortConfig, PortRequestExecutor::kPorts>& ports) {
  auto e = std::make_shared<PortRequestExecutor>();
  for (unsigned i = 0; i < ports.size(); ++i)
    if (ports[i].exists)
      e->setPort(i, ports[i].device ? std::make_shared<Device>(*ports[i].device) : nullptr);
  return e;
}

std::shared_ptr<plat::kernel::Device> makeParallelPortStandIn(std::shared_ptr<PortRequestExecutor> executor) {
  return std::make_shared<ParallelPortStandIn>(std::move(executor), prbwire::kIoctlPrbRequest);
}

std::shared_ptr<plat::kernel::Device> makeParallelPortStandIn9x(std::shared_ptr<PortRequestExecutor> executor) {
  return std::make_shared<ParallelPortStandIn>(std::move(executor), kIoctlPrbRequest9x);
}

std::shared_ptr<PortRequestExecutor> attachHardware(plat::kernel::Kernel& kernel,
                                                    const std::filesystem::path& hardwareIni) {
  auto e = makeExecutor(readHardwareIni(hardwareIni));
  // The driver's symbolic link, as user mode names it without the "\\.\" prefix.
  kernel.addDevice(std::string(prbwire::kDeviceName).substr(4), makeParallelPortStandIn(e));
  kernel.addDevice(std::string(kDeviceName9x).substr(4), makeParallelPortStandIn9x(e));
  const auto ports = readHardwareIni(hardwareIni);
  for (unsigned i = 0; i < ports.size(); ++i)
    if (ports[i].exists)
      kernel.addDevice("LPT" + std::to_string(i + 1), std::make_shared<LptPortStandIn9x>(e, i));
  return e;
}

InProcessParallelPorts::InProcessParallelPorts(std::shared_ptr<Device> lpt1)
    : m_device(std::move(lpt1)),
      m_executor(std::make_shared<PortRequestExecutor>()),
      m_kernel(std::make_shared<plat::kernel::Kernel>()) {
  m_executor->setPort(0, m_device);
  m_executor->setPort(1, nullptr);
  m_kernel->addDevice(std::string(prbwire::kDeviceName).substr(4), makeParallelPortStandIn(m_executor));
  m_kernel->addDevice(std::string(kDeviceName9x).substr(4), makeParallelPortStandIn9x(m_executor));
  plat::kernel::useInProcessKernel(m_kernel);
}

InProcessParallelPorts::~InProcessParallelPorts() { plat::kernel::useInProcessKernel(nullptr); }

}  // namespace sim
