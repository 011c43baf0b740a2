// A machine for the fax benchmarks: the simulated SV-5100 on LPT1 of a Windows XP machine
// (svclient's job data in 4,096-byte pieces), registered as the installation registers it,
// behind the parallel-port driver of an in-process kernel, with the request server and the
// client library in the process and the client reaching the device through a monitor object.
// `ready()` once it does; `failure()` says what stopped it otherwise. The user links the
// simulator, the port driver, the request server, svclient and the platform's kernel, registry
// and machine libraries.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "qrvpar.h"
#include "sim/device.h"
#include "sim/hardware.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/machine.h"
#include "svtest/wait.h"

namespace svtest {

inline constexpr char kFaxModel[] = "SV-5100";

class FaxWorld {
 public:
  explicit FaxWorld(const char* tag) : m_machine(tag) {
    const plat::Machine& m = plat::Machine::current();
    m_machine.installPrograms();
    plat::WindowsVersion xp;
    (void)plat::WindowsVersion::fromName("XP", &xp);
    (void)plat::Machine::current().setWindowsVersion(xp);
    std::ofstream(m.systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=" << kFaxModel << "\n[" << kFaxModel
        << "]\nDeviceType=25\nModelKey=T1\n";
    std::ofstream(m.hardwareIni()) << "[LPT1]\nModel=" << kFaxModel << "\n";
    plat::RegKey k;
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0");
    (void)k.writeString("TargetDevices", "T1");
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1");
    (void)k.writeString("MDL", kFaxModel);
    (void)k.writeString("Port", "LPT1");
    (void)k.writeString("Vertion", "4.0");
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common");
    (void)k.writeDword("PoolTimer", 20);
    (void)k.writeString("ProgramFolder", m.programDir().string());
    // The server's service as the client library finds it; the server itself runs in the process.
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SvService");
    (void)k.writeDword("Type", 0x10);
    (void)k.writeDword("Start", 3);
    (void)k.writeDword("ErrorControl", 1);
    (void)k.writeString("ImagePath", "svtestservice.exe", plat::reg::kExpandSz);
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    m_parallel = sim::attachHardware(*m_kernel, m.hardwareIni());
    if (qrvpar::load(*m_kernel) != 0) {
      fail("the parallel-port driver did not load");
      return;
    }
    plat::kernel::useInProcessKernel(m_kernel);
    if (const auto rc = RpsInitialize(); rc != 0) {
      fail("the request server did not start: " + std::to_string(rc));
      return;
    }
    if (const auto rc = SvsifInitialize(); rc != 0) {
      (void)RpsShutdown(1);
      {
        fail("the client library did not start: " + std::to_string(rc));
        return;
      }
    }
    m_client = true;
    if (!svtest::eventually(
            [&] {
              SVSIF_HANDLE probe = nullptr;
              if (SvsifOpenDevice(SVSIF_CLIENT_MON, kFaxModel, &probe) != 0)
                return false;
              m_monitor = probe;
              return true;
            },
            60000)) {
      fail("the device was not reached");
      return;
    }
    m_ready = true;
  }
  ~FaxWorld() {
    plat::Clock::instance().setReal(1);
    if (m_monitor)
      (void)SvsifCloseDevice(m_monitor);
    if (m_client) {
      (void)SvsifShutdown();
      (void)RpsShutdown(1);
    }
    plat::kernel::useInProcessKernel(nullptr);
  }
  FaxWorld(const FaxWorld&) = delete;
  FaxWorld& operator=(const FaxWorld&) = delete;

  bool ready() const { return m_ready; }
  const std::string& failure() const { return m_failure; }
  // A step of the user's own set-up failed: the world is not ready, for that reason.
  void fail(std::string why) {
    m_ready = false;
    m_failure = std::move(why);
  }
  sim::Device& device() { return *m_parallel->device(0); }
  // The client library's monitor object on the device.
  SVSIF_HANDLE monitor() const { return m_monitor; }

 private:
  TemporaryMachine m_machine;
  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_parallel;
  SVSIF_HANDLE m_monitor = nullptr;
  bool m_client = false, m_ready = false;
  std::string m_failure;
};

}  // namespace svtest
