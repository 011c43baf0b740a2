// The port driver: a device of the machine's kernel, or a server a test put in its place.
#include "driver.h"

#include <strings.h>

#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "plat/kernel.h"
#include "svlink_testing.h"

namespace svl {

namespace {

struct Servers {
  std::mutex mutex;
  std::map<std::string, svlink_testing::DriverServer> byName;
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

// A device served in the process: each request crosses in prbwire's byte form, as it would to
// the kernel.
class ServedDevice : public DriverDevice {
 public:
  explicit ServedDevice(svlink_testing::DriverServer server) : m_server(std::move(server)) {}

  DriverResult request(uint32_t code, PRB& prb) override {
    auto request = prbwire::encode(prb);
    if (!request)
      return DriverResult::WaitFailed;
    if (!m_server(code, request->image, request->prbLength))
      return DriverResult::WaitFailed;
    if (prbwire::complete(prb, request->image) != prbwire::CompleteResult::Ok)
      return DriverResult::WaitFailed;
    return DriverResult::Ok;
  }

 private:
  svlink_testing::DriverServer m_server;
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
  {
    auto& s = servers();
    std::lock_guard lock(s.mutex);
    auto it = s.byName.find(upper(name));
    if (it != s.byName.end())
      return std::make_unique<ServedDevice>(it->second);
  }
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
  s.byName[svl::upper(deviceName)] = std::move(server);
}

void stopServingDriver(std::string_view deviceName) {
  auto& s = svl::servers();
  std::lock_guard lock(s.mutex);
  s.byName.erase(svl::upper(deviceName));
}

}  // namespace svlink_testing
