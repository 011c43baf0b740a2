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
#include "sim/ieee1284.h"
#include "sim/panel.h"

namespace sim {

struct ParallelPortConfig {
  bool exists = false;                                             // the section [LPTn] is present
  std::optional<Identity> device;                                  // the simulated device on the port, if any
  ieee1284::Chipset::Kind chipset = ieee1284::Chipset::Kind::Ecp;  // key Chipset: ECP or Standard
  Conditions conditions;  // keys Paper, Cartridge, Cover and Jam: how the device starts
};

// The machine's parallel ports: per port the chipset in the port space and the device on it.
class ParallelPorts {
 public:
  static constexpr unsigned kPorts = 3;
  bool exists(unsigned index) const { return index < kPorts && m_chipsets[index] != nullptr; }
  Device* device(unsigned index) const { return index < kPorts ? m_devices[index].get() : nullptr; }
  ieee1284::Chipset* chipset(unsigned index) const { return index < kPorts ? m_chipsets[index].get() : nullptr; }

 private:
  friend std::shared_ptr<ParallelPorts> attachHardware(plat::kernel::Kernel&, const std::filesystem::path&);
  std::array<std::shared_ptr<Device>, kPorts> m_devices;
  std::array<std::shared_ptr<ieee1284::Chipset>, kPorts> m_chipsets;
};

// Reads hardware.ini (format in platform/kernel/README.md). A missing file gives a machine with
// LPT1 and nothing attached.
std::array<ParallelPortConfig, PortRequestExecutor::kPorts> readHardwareIni(const std::filesystem::path& file);

// The starting conditions of the device of one section ("LPT1", "USB2"): ready to print unless
// the section's keys say otherwise.
Conditions readConditions(const std::filesystem::path& hardwareIni, std::string_view section);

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
// The controls and the information record are the driver's (prbwire/parport.h): an allocation
// pends while another holder has the port (cancellable) and completes when it is freed to it; a
// free goes to the longest waiting allocation; the information names the waiters too (what the
// system driver's waiter count answers) when the buffer has room for them.
using ::parport::kIoctlAllocate;
using ::parport::kIoctlFree;
using ::parport::kIoctlGetInfo;
inline constexpr size_t kInfoSize = ::parport::info::kSize;
inline constexpr size_t kInfoSizeWithWaiters = ::parport::info::kSizeWithWaiters;
std::string deviceName(unsigned index);
}  // namespace parport

// Attaches the parallel ports of <machine>/hardware.ini to a kernel: each port's chipset in the
// port space (LPT1 at 378h, LPT2 at 278h, LPT3 at 3BCh) over the IEEE 1284 peripheral of the
// device on it, the ports from LPT1 up to the first missing one in the hardware description,
// and the system's parallel-port driver. The parallel-port driver (qrvpar) is loaded on top by
// the kernel's host. Returns the ports so that a test reaches the simulated devices.
std::shared_ptr<ParallelPorts> attachHardware(plat::kernel::Kernel& kernel, const std::filesystem::path& hardwareIni);

// The executor over the same configuration, loaded as the parallel-port driver in place of
// qrvpar (a test peer and the benchmarks' comparison); returns it.
std::shared_ptr<PortRequestExecutor> attachExecutor(plat::kernel::Kernel& kernel,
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
