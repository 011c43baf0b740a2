// The port driver: a device of the machine's kernel (or of the kernel a test puts inside its
// process).
#include "driver.h"

#include <memory>

#include "plat/kernel.h"

namespace svl {

namespace {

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
