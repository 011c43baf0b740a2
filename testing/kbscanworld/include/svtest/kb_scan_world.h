// A machine for the scanning benchmarks: the simulated SV-5100 on LPT1 of a Windows 2000 machine
// (svclient's job reads of 32 KB) behind the parallel-port driver of an in-process kernel, the
// request server and the client library in the process, and the family KB TWAIN source in the
// machine's TWAIN folder. `ok` once the client library reaches the device. The user links the
// simulator, the port driver, the request server, svclient and the platform's kernel, registry,
// machine and TWAIN libraries.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/twain.h"
#include "qrvpar.h"
#include "sim/hardware.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/machine.h"
#include "svtest/wait.h"

namespace svtest {

inline constexpr char kKbScanModel[] = "SV-5100";
// The family KB TWAIN source of that device: its model's TWAIN source name.
inline constexpr char kKbScanSource[] = "SV-5100-Twain";

struct KbScanWorld {
  svtest::TemporaryMachine machine;
  std::shared_ptr<plat::kernel::Kernel> kernel;
  std::shared_ptr<sim::ParallelPorts> parallel;
  bool ok = false, serverUp = false, clientUp = false;

  explicit KbScanWorld(const char* tag) : machine(tag) {
    const plat::Machine& m = plat::Machine::current();
    // Windows 2000: svclient's job reads of 32 KB.
    plat::WindowsVersion w2k;
    (void)plat::WindowsVersion::fromName("2000", &w2k);
    (void)plat::Machine::current().setWindowsVersion(w2k);
    machine.installPrograms();
    std::ofstream(m.hardwareIni()) << "[LPT1]\nModel=" << kKbScanModel << "\n";
    std::ofstream(m.systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=" << kKbScanModel << "\n["
        << kKbScanModel << "]\nDeviceType=25\nModelKey=T1\n";
    plat::RegKey k;
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0");
    (void)k.writeString("TargetDevices", "T1");
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1");
    (void)k.writeString("MDL", kKbScanModel);
    (void)k.writeString("Port", "LPT1");
    (void)k.writeString("Vertion", "4.0");
    (void)k.writeString("RVID", m.programDir().filename().string());
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common");
    (void)k.writeDword("PoolTimer", 20);
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SvService");
    (void)k.writeDword("Type", 0x10);
    (void)k.writeDword("Start", 3);
    (void)k.writeDword("ErrorControl", 1);
    (void)k.writeString("ImagePath", "svtestservice.exe", plat::reg::kExpandSz);
    std::error_code ec;
    std::filesystem::create_directories(plat::twain::sourceFolder(), ec);
    std::filesystem::create_symlink(std::filesystem::path(SORVANA_LIB_DIR) / "svtwainkb.ds",
                                    std::filesystem::path(plat::twain::sourceFolder()) / "svtwainkb.ds", ec);
    kernel = std::make_shared<plat::kernel::Kernel>();
    parallel = sim::attachHardware(*kernel, m.hardwareIni());
    if (qrvpar::load(*kernel) != 0)
      return;
    plat::kernel::useInProcessKernel(kernel);
    if (RpsInitialize() != 0)
      return;
    serverUp = true;
    if (SvsifInitialize() != 0)
      return;
    clientUp = true;
    ok = svtest::eventually(
        [] {
          SVSIF_HANDLE probe = nullptr;
          if (SvsifOpenDevice(SVSIF_CLIENT_MON, kKbScanModel, &probe) != 0)
            return false;
          SvsifCloseDevice(probe);
          return true;
        },
        30000);
  }
  ~KbScanWorld() {
    if (clientUp)
      (void)SvsifShutdown();  // the last of the process: nothing is left to tell of it
    if (serverUp)
      (void)RpsShutdown(1);
    if (const plat::ScHandle manager = plat::OpenSCManager(nullptr, nullptr, plat::access::kScManagerConnect)) {
      if (const plat::ScHandle service = plat::OpenService(manager, "SvService", plat::access::kServiceStop)) {
        plat::ServiceStatus status{};
        (void)plat::ControlService(service, plat::svc::kControlStop, &status);  // not running: nothing to stop
        plat::CloseServiceHandle(service);
      }
      plat::CloseServiceHandle(manager);
    }
    plat::kernel::useInProcessKernel(nullptr);
  }
};

}  // namespace svtest
