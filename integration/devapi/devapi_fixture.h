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

inline constexpr char kModel[] = "SV-5100";
inline constexpr uint16_t kDeviceType = 25;

class DeviceApiFixture : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=" << kModel << "\n";
    writeDeviceList(kDeviceType);
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    setPollInterval(20);
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    m_parallel = sim::attachHardware(*m_kernel, machine().hardwareIni());
    ASSERT_EQ(qrvpar::load(*m_kernel), 0u);
    plat::kernel::useInProcessKernel(m_kernel);
    ASSERT_EQ(MfdInitialize(), 0);
  }
  void TearDown() override {
    MfdShutdown();
    plat::kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }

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
    uint32_t aux = 0xDEADBEEF;
    const uint16_t r = MfdOpenDev(port, MFD_JOB_MONITOR, &job, &type, model, reinterpret_cast<uintptr_t>(&aux));
    if (rc)
      *rc = r;
    return r == 0 ? job : nullptr;
  }
  // A job's parameter `id` of four bytes.
  static uint32_t paramU32(MfdDevice* job, uint16_t id) {
    uint8_t b[4] = {};
    EXPECT_EQ(MfdGetParam(job, id, b, 4), 0) << id;
    return plat::loadLe32(b);
  }
  uint32_t readU32(MfdDevice* monitor, uint16_t id) {
    uint8_t b[4] = {};
    uint16_t n = 0;
    EXPECT_EQ(MfdQueryDevCap(monitor, id, b, 4, &n), 0) << id;
    return plat::loadLe32(b);
  }

  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_parallel;
};

// A device connect on LPT1 that is online for the whole test, and the jobs opened on it.
class ConnectedDeviceFixture : public DeviceApiFixture {
 protected:
  void SetUp() override {
    DeviceApiFixture::SetUp();
    beforeConnect();
    slots = std::make_unique<EventSlots>(kModel);
    ASSERT_EQ(connect(&m_connect), 0);
    ASSERT_TRUE(slots->monitor.until(SVSIF_EVENTTYPE_ONLINE));
  }
  void TearDown() override {
    if (m_connect)
      MfdCloseDev(m_connect, 0);
    slots.reset();
    DeviceApiFixture::TearDown();
  }
  // The device's state before the connect reads it.
  virtual void beforeConnect() {}

  // A job of `type` on LPT1, with the open's outputs checked; null when the open failed.
  MfdDevice* openJob(uint32_t type) {
    MfdDevice* job = nullptr;
    char model[128] = {};
    uint16_t deviceType = 0;
    uint32_t aux = 7;
    EXPECT_EQ(MfdOpenDev("LPT1", type, &job, &deviceType, model, reinterpret_cast<uintptr_t>(&aux)), 0);
    EXPECT_EQ(deviceType, kDeviceType);
    EXPECT_STREQ(model, kModel);
    EXPECT_EQ(aux, 0u);
    return job;
  }
  // State and error of the job status record.
  static std::pair<uint16_t, uint16_t> jobStatus(MfdDevice* job) {
    uint8_t r[8] = {};
    uint16_t n = 0;
    EXPECT_EQ(MfdQueryStatus(job, kMfdJobStatusKind, r, 8, &n), 0);
    EXPECT_EQ(n, 8);
    return {plat::loadLe16(r), plat::loadLe16(r + 2)};
  }

  std::unique_ptr<EventSlots> slots;
  MfdDevice* m_connect = nullptr;
};

// A job of our own on a port, to reach the device object's operations directly.
class TestJob : public mfd::MfdDevice {
 public:
  explicit TestJob(const char* port, const char* model = kModel) {
    setPortName(port);
    m_modelName = model;
  }
  ~TestJob() override { releaseWrpAndAttr(); }
  mfd::Status open(const char*, uint16_t*, char*, uintptr_t, uint32_t) override { return attachAttrAndWrp(); }
  mfd::Status close(uint32_t) override {
    releaseWrpAndAttr();
    return {};
  }
  void setDeviceType(uint16_t t) { m_deviceType = t; }
};

}  // namespace svtest
