// hardware.ini and the driver device object that puts the executor into a kernel.
#include "sim/hardware.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

#include "prbwire.h"

namespace sim {

namespace {

std::string trim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

std::string upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
      section = upper(trim(line.substr(1, line.size() - 2)));
      sections[section];
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty())
      continue;
    sections[section][upper(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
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

std::shared_ptr<PortRequestExecutor> attachHardware(plat::kernel::Kernel& kernel, const std::filesystem::path& hardwareIni) {
  auto e = makeExecutor(readHardwareIni(hardwareIni));
  // The driver's symbolic link, as user mode names it without the "\\.\" prefix.
  kernel.addDevice(std::string(prbwire::kDeviceName).substr(4), makeParallelPortStandIn(e));
  kernel.addDevice(std::string(kDeviceName9x).substr(4), makeParallelPortStandIn9x(e));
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
