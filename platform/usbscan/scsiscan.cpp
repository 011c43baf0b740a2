// The still-image SCSI scanner driver: the command records of each attached SCSI scanner and
// its time-out.
#include <string>

#include "plat/bytes.h"
#include "plat/sti_scanner_io.h"
#include "plat/usbscan.h"

namespace plat::usbscan {

namespace {

namespace k = kernel;
namespace io = sti::scanio;
namespace st = kernel::ntstatus;

// Serves command requests whose record, status byte, sense buffer and data all share one in-place
// image, addressed by offsets from its start. The loader creates a device and a symbolic link for
// each target and routes device-control requests to one dispatcher. For a command, the offsets are
// checked against the image first, then the target works directly on spans of it. The time-out is
// a value kept per device and exchanged by its own request.
constexpr char kDriverName[] = "\\Driver\\SvScsiScan";
constexpr uint32_t kDefaultTimeout = 60;

class ScsiDevice final : public k::DeviceObject {
 public:
  explicit ScsiDevice(std::shared_ptr<ScsiTarget> t) : target(std::move(t)) {}
  std::shared_ptr<ScsiTarget> target;
  uint32_t timeout = kDefaultTimeout;
};

// Whether [at, at + n) lies inside the image after the record.
bool inside(const std::vector<uint8_t>& image, uint32_t at, uint64_t n) {
  // Testing at against the size first keeps the subtraction from wrapping. With at 196 past the
  // record in a 200-byte image, n of 4 passes and n of 5 fails.
  return at >= io::cmd::kSize && at <= image.size() && n <= image.size() - at;
}

uint32_t command(ScsiDevice& d, k::Irp& irp) {
  std::vector<uint8_t>& image = irp.input;
  // The image can differ in size from the caller's input, so both lengths must cover the record
  // before any field is read.
  if (!irp.inPlace || irp.inputLength < io::cmd::kSize || image.size() < io::cmd::kSize ||
      loadLe32(&image[io::cmd::kRecordSize]) != io::cmd::kSize)
    return st::kInvalidParameter;
  const uint32_t flags = loadLe32(&image[io::cmd::kFlags]);
  const uint8_t cdbLength = image[io::cmd::kCdbLength];
  const uint32_t length = loadLe32(&image[io::cmd::kTransferLength]);
  const uint32_t statusAt = loadLe32(&image[io::cmd::kStatusAddress]);
  const uint32_t senseAt = loadLe32(&image[io::cmd::kSenseAddress]);
  const uint32_t dataAt = loadLe32(&image[io::cmd::kDataAddress]);
  // A command without data skips the data check, so its data offset may hold anything.
  if (cdbLength > 16 || !inside(image, statusAt, 1) || !inside(image, senseAt, io::cmd::kSenseSize) ||
      (length && !inside(image, dataAt, length)))
    return st::kInvalidParameter;
  const std::span<const uint8_t> cdb(&image[io::cmd::kCdb], cdbLength);
  // With length 0 the offset was not checked, so it must not be used to index the image.
  const std::span<uint8_t> data = length ? std::span<uint8_t>(&image[dataAt], length) : std::span<uint8_t>();
  const std::span<uint8_t, io::cmd::kSenseSize> sense(&image[senseAt], io::cmd::kSenseSize);
  // A command the target fails still completes the request with success; the caller learns the
  // outcome from this byte, which is written after the target has filled data and sense.
  image[statusAt] = d.target->execute(cdb, data, flags == io::cmd::kDataIn, sense);
  irp.information = 0;
  return st::kSuccess;
}

uint32_t deviceControl(k::DeviceObject& object, k::Irp& irp) {
  auto& d = static_cast<ScsiDevice&>(object);
  switch (irp.code) {
    case io::IOCTL_SCSISCAN_CMD:
      return command(d, irp);
    case io::IOCTL_SCSISCAN_SET_TIMEOUT:
      if (irp.input.size() < 4 || irp.output.size() < 4)
        return st::kInvalidParameter;
      // The caller gets the previous value back, 60 on the first call.
      storeLe32(irp.output.data(), d.timeout);
      d.timeout = loadLe32(irp.input.data());
      irp.information = 4;
      return st::kSuccess;
    default:
      return st::kInvalidDeviceRequest;
  }
}

}  // namespace

uint32_t loadScsiScanDriver(k::Kernel& kernel, const std::vector<std::shared_ptr<ScsiTarget>>& targets) {
  return kernel.loadDriver(kDriverName, [&](k::Kernel& kk, k::DriverObject& driver) -> uint32_t {
    driver[k::Major::DeviceControl] = deviceControl;
    for (size_t i = 0; i < targets.size(); ++i) {
      const std::string name = "\\Device\\Scanner" + std::to_string(i);
      // A null device is reported as a name collision, and any failure here ends the load with its
      // status.
      if (!kk.createDevice<ScsiDevice>(driver, name, targets[i]))
        return st::kObjectNameCollision;
      if (const uint32_t rc = kk.createSymbolicLink("Scanner" + std::to_string(i), name); rc != st::kSuccess)
        return rc;
    }
    return st::kSuccess;
  });
}

}  // namespace plat::usbscan
