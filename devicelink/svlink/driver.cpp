// The port driver: a device of the machine's kernel (or of the kernel a test puts inside its
// process).
#include "driver.h"

#include <memory>
#include <utility>

#include "deviceio.h"

namespace svl {

namespace {

// A device of the machine's kernel. The request completes inside the call, so waiting for it
// means taking the call's outcome; a call that fails outright stands for a wait that cannot
// succeed rather than for one that never ends.
class KernelDevice : public DriverDevice {
 public:
  explicit KernelDevice(deviceio::DeviceFile file) : m_file(std::move(file)) {}

  DriverResult request(uint32_t code, PRB& prb) override {
    return deviceio::submitPrb(m_file, code, prb) ? DriverResult::Ok : DriverResult::WaitFailed;
  }

 private:
  deviceio::DeviceFile m_file;
};

}  // namespace

std::unique_ptr<DriverDevice> openDriverDevice(const char* name) {
  if (!name)
    return nullptr;
  // No access and no sharing, overlapped, as the driver is opened.
  deviceio::DeviceFile file(name, 0, 0, deviceio::kFlagOverlapped);
  if (!file)
    return nullptr;
  return std::make_unique<KernelDevice>(std::move(file));
}

}  // namespace svl
