// What hardware.ini attaches to the machine's parallel ports, and the stand-in for the
// parallel-port driver that serves it in a kernel.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "plat/kernel.h"
#include "sim/executor.h"
#include "sim/identity.h"

namespace sim {

struct ParallelPortConfig {
  bool exists = false;             // the section [LPTn] is present
  std::optional<Identity> device;  // the simulated device on the port, if any
};

// Reads hardware.ini (format in platform/kernel/README.md). A missing file gives a machine with
// LPT1 and nothing attached.
std::array<ParallelPortConfig, PortRequestExecutor::kPorts> readHardwareIni(const std::filesystem::path& file);

// The executor with the ports and devices of a configuration.
std::shared_ptr<PortRequestExecutor> makeExecutor(
    const std::array<ParallelPortConfig, PortRequestExecutor::kPorts>& ports);

// The Windows 9x machine's driver takes the same block under its own name and request code 1;
// the same executor serves it.
inline constexpr char kDeviceName9x[] = "\\\\.\\QRVPAR.386";
inline constexpr uint32_t kIoctlPrbRequest9x = 1;

// Loads the executor into a kernel as the driver "\Driver\QRVPAR": "\Device\QRVPAR" behind
// "\\.\QRVPAR.SYS" (request 0x80000007) and "\Device\QRVPAR386" behind "\\.\QRVPAR.386"
// (request 1). Blocks are served in the caller's thread and complete inside the call.
void addParallelPortDriver(plat::kernel::Kernel& kernel, std::shared_ptr<PortRequestExecutor> executor);

// The system's parallel-port driver "\Driver\Parport" over the same ports: a device
// "\Device\ParallelPort<n>" per port the machine has, behind "\\.\LPT<n+1>" (the Windows 9x
// system driver's device-id query, control code 17). Other drivers send it internal device
// controls:
namespace parport {
// Allocates the port; pends while another holder has it (cancellable), completes when it is
// freed to this request.
inline constexpr uint32_t kIoctlAllocate = 0x0016002C;
// The port's information, kInfoSize bytes: LE32 base address, LE32 span of its registers, LE32 1
// when a device is attached, else 0.
inline constexpr uint32_t kIoctlGetInfo = 0x00160030;
inline constexpr size_t kInfoSize = 12;
// Frees the port (to the longest waiting allocation).
inline constexpr uint32_t kIoctlFree = 0x001600A0;
std::string deviceName(unsigned index);
}  // namespace parport

// Adds the drivers over the devices of <machine>/hardware.ini to a kernel (the executor and the
// system's parallel-port driver); returns the executor so that a test reaches the simulated
// devices.
std::shared_ptr<PortRequestExecutor> attachHardware(plat::kernel::Kernel& kernel,
                                                    const std::filesystem::path& hardwareIni);

// An in-process kernel whose parallel-port driver names are served by an executor over the
// given device on LPT1 (LPT2 exists with nothing attached). While it lives, the process's
// device calls go to it; tests of the host side drive the device through it.
class InProcessParallelPorts {
 public:
  explicit InProcessParallelPorts(std::shared_ptr<Device> lpt1 = std::make_shared<Device>());
  ~InProcessParallelPorts();
  InProcessParallelPorts(const InProcessParallelPorts&) = delete;
  InProcessParallelPorts& operator=(const InProcessParallelPorts&) = delete;

  Device& device() { return *m_device; }
  PortRequestExecutor& executor() { return *m_executor; }
  plat::kernel::Kernel& kernel() { return *m_kernel; }

 private:
  std::shared_ptr<Device> m_device;
  std::shared_ptr<PortRequestExecutor> m_executor;
  std::shared_ptr<plat::kernel::Kernel> m_kernel;
};

}  // namespace sim
