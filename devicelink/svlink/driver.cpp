// The port driver: a device of the machine's kernel, or a server a test put in its place.
#include "driver.h"

#include <strings.h>

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plat/kernel.h"
#include "svlink_testing.h"

namespace svl {

namespace {

// The test seam: servers by upper-case device name, reached through a kernel inside the test
// process, so that every library of the process that opens the name (discovery too) reaches
// the same server.
struct Servers {
  std::mutex mutex;
  std::map<std::string, svlink_testing::DriverServer> byName;
  std::shared_ptr<plat::kernel::Kernel> kernel;
};

Servers& servers() {
  static Servers s;
  return s;
}

std::string upper(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
    svlink_testing::DriverServer server;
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

// A device of the machine's kernel. The request completes inside the call, so waiting for it
// means taking the call's outcome; a call that fails outright stands for a wait that cannot
// succeed rather than for one that never ends.
class KernelDevice : public DriverDevice {
 public:
  explicit KernelDevice(plat::kernel::Handle handle) : m_handle(handle) {}
  ~KernelDevice() override { plat::kernel::closeHandle(m_handle); }

  DriverResult request(uint32_t code, PRB& prb) override {
    auto request = prbwire::encode(prb);
    if (!request)
      return DriverResult::WaitFailed;
    uint32_t returned = 0;
    if (!plat::kernel::deviceIoControlInPlace(m_handle, code, request->image, request->prbLength, &returned))
      return DriverResult::WaitFailed;
    if (prbwire::complete(prb, request->image) != prbwire::CompleteResult::Ok)
      return DriverResult::WaitFailed;
    return DriverResult::Ok;
  }

 private:
  plat::kernel::Handle m_handle;
};

// CreateFile's numbers for the driver's open: no access, no sharing, existing, overlapped.
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kFlagOverlapped = 0x40000000;

}  // namespace

std::unique_ptr<DriverDevice> openDriverDevice(const char* name) {
  if (!name)
    return nullptr;
  const plat::kernel::Handle h = plat::kernel::createFile(name, 0, 0, kOpenExisting, kFlagOverlapped);
  if (h == plat::kernel::kInvalidHandle)
    return nullptr;
  return std::make_unique<KernelDevice>(h);
}

}  // namespace svl

namespace svlink_testing {

void serveDriver(std::string_view deviceName, DriverServer server) {
  auto& s = svl::servers();
  std::lock_guard lock(s.mutex);
  const std::string name = svl::upper(deviceName);
  s.byName[name] = std::move(server);
  if (!s.kernel)
    s.kernel = std::make_shared<plat::kernel::Kernel>();
  s.kernel->addDevice(svl::linkNameOf(name), std::make_shared<svl::ServedDevice>(name));
  plat::kernel::useInProcessKernel(s.kernel);
}

void stopServingDriver(std::string_view deviceName) {
  auto& s = svl::servers();
  std::lock_guard lock(s.mutex);
  s.byName.erase(svl::upper(deviceName));
  if (s.byName.empty() && s.kernel) {
    plat::kernel::useInProcessKernel(nullptr);
    s.kernel.reset();
  }
}

}  // namespace svlink_testing
