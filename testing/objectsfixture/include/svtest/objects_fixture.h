// A machine with the simulated device on LPT1, registered as the installation registers it
// (device key "T1" under InstallVersions' "TargetDevices", its "MDL" and "Port"), the device
// list of the device link, and the kernel with the parallel-port driver in this process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/kernel.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "qrvpar.h"
#include "sim/device.h"
#include "sim/hardware.h"
#include "sim/panel.h"
#include "svdevapi.h"
#include "svtest/machine_fixture.h"

namespace svtest {

inline constexpr char kObjectsModel[] = "SV-5100";
inline constexpr uint16_t kObjectsDeviceType = 25;

// The device server's service as the service control manager knows it, for clients that make
// sure the server runs: the test service program stands in, since the server itself runs in the
// test's process.
inline void installServerService() {
  plat::RegKey k;
  ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SvService"), 0u);
  k.writeDword("Type", 0x10);
  k.writeDword("Start", 3);
  k.writeDword("ErrorControl", 1);
  k.writeString("ImagePath", "svtestservice.exe", plat::reg::kExpandSz);
}

// The server's service program that svclient started, stopped (it ends with the test's machine
// in any case).
inline void stopServerService() {
  const plat::ScHandle manager = plat::OpenSCManager(nullptr, nullptr, plat::access::kScManagerConnect);
  if (!manager)
    return;
  if (const plat::ScHandle service = plat::OpenService(manager, "SvService", plat::access::kServiceStop)) {
    plat::ServiceStatus status{};
    (void)plat::ControlService(service, plat::svc::kControlStop, &status);  // not running: nothing to stop
    plat::CloseServiceHandle(service);
  }
  plat::CloseServiceHandle(manager);
}

class ObjectsFixture : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=" << kObjectsModel << "\n";
    std::ofstream(machine().systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=" << kObjectsModel << "\n["
        << kObjectsModel << "]\nDeviceType=" << kObjectsDeviceType << "\nModelKey=T1\n";
    registerDevice("T1", kObjectsModel, "LPT1");
    setDword("SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common", "PoolTimer", 20);
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    m_parallel = sim::attachHardware(*m_kernel, machine().hardwareIni());
    ASSERT_EQ(qrvpar::load(*m_kernel), 0u);
    plat::kernel::useInProcessKernel(m_kernel);
  }
  void TearDown() override {
    plat::kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }

  // The machine a client of the server in this process runs on: Windows XP, the programs
  // installed and the server's service known.
  void prepareClientMachine() {
    setWindows("XP");
    installPrograms();
    installServerService();
  }

  // Registers a device key as one installed version's only device.
  static void registerDevice(const std::string& key, const std::string& model, const std::string& port,
                             const std::string& version = "4.0") {
    plat::RegKey k;
    ASSERT_EQ(
        k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\" + version),
        0u);
    ASSERT_EQ(k.writeString("TargetDevices", key), 0u);
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\" + key), 0u);
    ASSERT_EQ(k.writeString("MDL", model), 0u);
    ASSERT_EQ(k.writeString("Port", port), 0u);
    ASSERT_EQ(k.writeString("Vertion", "4.0"), 0u);
  }
  static void setDword(const std::string& path, const std::string& name, uint32_t value) {
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, path), 0u);
    ASSERT_EQ(k.writeDword(name, value), 0u);
  }

  sim::Device& device() { return *m_parallel->device(0); }
  // The simulated device ready to print, as its status reads.
  void readyToPrint() {
    std::lock_guard g(device().mutex());
    sim::readyToPrint(device());
  }
  // A fax of `pages` pages of `pageBytes` bytes each received by the simulated device: its file
  // id, and its pages as the device stores them into `stored`.
  uint16_t receiveFax(uint16_t pages, size_t pageBytes, std::vector<std::vector<uint8_t>>* stored) {
    sim::ReceivedFax fax;
    fax.pages = pages;
    fax.pageBytes = pageBytes;
    const uint16_t fileId = sim::simulateReceivedFax(device(), fax);
    *stored = sim::storedPages(device(), fileId);
    return fileId;
  }
  // A print job's `size` bytes, a pattern in which a lost or moved byte shows.
  static std::vector<uint8_t> printData(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return data;
  }
  // The simulated scanner's image of a page, as a scan job reads it back.
  std::vector<uint8_t> scannedPage(unsigned page) {
    std::lock_guard g(device().mutex());
    return device().scanner().pageImage(page);
  }

  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_parallel;
};

}  // namespace svtest
