// The served driver devices: servers by upper-case device name in a kernel inside the process.
#include "driver_server.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plat/ascii.h"
#include "plat/kernel.h"

namespace svtest {

namespace {

struct Servers {
  std::mutex mutex;
  std::map<std::string, DriverServer> byName;
  std::shared_ptr<plat::kernel::Kernel> kernel;
};

Servers& servers() {
  static Servers s;
  return s;
}

// "QRVPAR.SYS" of "\\.\QRVPAR.SYS": the name the kernel knows the device by.
std::string linkNameOf(std::string_view deviceName) {
  const size_t sep = deviceName.find_last_of('\\');
  return std::string(sep == std::string_view::npos ? deviceName : deviceName.substr(sep + 1));
}

// A device served in the process: the request image is the server's to work on, as it would be
// the driver's in the kernel; a server that gives up fails the request.
class ServedDevice : public plat::kernel::Device {
 public:
  explicit ServedDevice(std::string name) : m_name(std::move(name)) {}

  uint32_t deviceControl(const plat::kernel::Caller&, plat::kernel::IoRequest& request) override {
    DriverServer server;
    {
      auto& s = servers();
      std::lock_guard lock(s.mutex);
      auto it = s.byName.find(m_name);
      if (it != s.byName.end())
        server = it->second;
    }
    if (!server || !server(request.code, request.image, request.inputLength))
      return plat::kernel::ntstatus::kDeviceNotConnected;
    return plat::kernel::ntstatus::kSuccess;
  }

 private:
  std::string m_name;
};

}  // namespace

void serveDriver(std::string_view deviceName, DriverServer server) {
  auto& s = servers();
  std::lock_guard lock(s.mutex);
  const std::string name = plat::toUpperAscii(deviceName);
  s.byName[name] = std::move(server);
  if (!s.kernel)
    s.kernel = std::make_shared<plat::kernel::Kernel>();
  s.kernel->addDevice(linkNameOf(name), std::make_shared<ServedDevice>(name));
  plat::kernel::useInProcessKernel(s.kernel);
}

void stopServingDriver(std::string_view deviceName) {
  auto& s = servers();
  std::lock_guard lock(s.mutex);
  s.byName.erase(plat::toUpperAscii(deviceName));
  if (s.byName.empty() && s.kernel) {
    plat::kernel::useInProcessKernel(nullptr);
    s.kernel.reset();
  }
}

}  // namespace svtest
