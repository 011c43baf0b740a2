// A machine with the simulated device on LPT1, the device list and registry keys the device API
// reads, its event mailslots read as the client library reads them, and the server objects'
// "SpecialWndClass" window.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devapi.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/mailslot.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "qrvpar.h"
#include "sim/hardware.h"
#include "svdevapi.h"
#include "svtest/device_events.h"
#include "svtest/machine_fixture.h"

namespace svtest {

// Sets up a complete simulated device for tests of the device API and offers short ways to open
// jobs and read attributes. SetUp writes the configuration files and registry values, builds the
// in-process kernel with the parallel port hardware and its driver, and calls MfdInitialize last.
// Tests then go through the public calls with connect, openMonitor and readU32. TestJob bypasses
// the open call to reach the protected parts of MfdDevice.
inline constexpr char kModel[] = "SV-5100";
// Outside the 22 to 24 range that refreshPrinterStatus treats separately; TestJob::setDeviceType
// reaches that branch.
inline constexpr uint16_t kDeviceType = 25;

class DeviceApiFixture : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // Must be written before attachHardware, which is given this file.
    std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=" << kModel << "\n";
    writeDeviceList(kDeviceType);
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    setPollInterval(20);
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    m_parallel = sim::attachHardware(*m_kernel, machine().hardwareIni());
    ASSERT_EQ(qrvpar::load(*m_kernel), 0u);
    // The kernel has to be in place before MfdInitialize, and the driver is loaded into it first.
    plat::kernel::useInProcessKernel(m_kernel);
    ASSERT_EQ(MfdInitialize(), 0);
  }
  void TearDown() override {
    // Shut down while the simulated kernel is still installed, the reverse of the order in SetUp.
    MfdShutdown();
    plat::kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }

  // Replaces the whole file, so a test can call it again with another type. ModelKey names the T1
  // registry key that SetUp creates.
  void writeDeviceList(uint16_t deviceType) {
    std::ofstream(machine().systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=" << kModel << "\n[" << kModel
        << "]\nDeviceType=" << deviceType << "\nModelKey=T1\n";
  }
  // "PoolTimer" in milliseconds; 0 removes the value (the default of 10 s).
  void setPollInterval(uint32_t ms) {
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
    if (ms)
      ASSERT_EQ(key.writeDword("PoolTimer", ms), 0u);
    else
      (void)key.deleteValue("PoolTimer");
  }
  uint32_t poolOffLine() {
    plat::RegKey key;
    EXPECT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    // A missing value reads as 0.
    return key.readDword("PoolOffLine").value_or(0);
  }

  sim::Device& device() { return *m_parallel->device(0); }

  // A device connect on LPT1; its code.
  uint16_t connect(MfdDevice** job, const char* port = "LPT1") {
    char model[128] = {};
    std::strcpy(model, kModel);
    uint16_t type = 0;
    return MfdOpenDev(port, MFD_JOB_DEVICE_CONNECT, job, &type, model, 0);
  }
  MfdDevice* openMonitor(uint16_t* rc = nullptr, const char* port = "LPT1") {
    MfdDevice* job = nullptr;
    char model[128] = {};
    uint16_t type = 0;
    // A local filler that the open call reaches through its address, valid only until this method
    // returns.
    uint32_t aux = 0xDEADBEEF;
    const uint16_t r = MfdOpenDev(port, MFD_JOB_MONITOR, &job, &type, model, reinterpret_cast<uintptr_t>(&aux));
    if (rc)
      *rc = r;
    // A failed open gives null; pass rc to learn the code.
    return r == 0 ? job : nullptr;
  }
  uint32_t readU32(MfdDevice* monitor, uint16_t id) {
    uint8_t b[4] = {};
    uint16_t n = 0;
    // A failed query marks the test as failed but does not stop it.
    EXPECT_EQ(MfdQueryDevCap(monitor, id, b, 4, &n), 0) << id;
    return plat::loadLe32(b);
  }

  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_parallel;
};

// A job of our own on a port, to reach the device object's operations directly.
class TestJob : public mfd::MfdDevice {
 public:
  explicit TestJob(const char* port, const char* model = kModel) {
    setPortName(port);
    m_modelName = model;
  }
  // Also runs after close(), so releaseWrpAndAttr must tolerate a second call.
  ~TestJob() override { releaseWrpAndAttr(); }
  // Ignores its arguments; the port and model come from the constructor.
  uint16_t open(const char*, uint16_t*, char*, uintptr_t, uint32_t) override { return attachAttrAndWrp(); }
  uint16_t close(uint32_t) override {
    releaseWrpAndAttr();
    return 0;
  }
  void setDeviceType(uint16_t t) { m_deviceType = t; }
};

}  // namespace svtest
