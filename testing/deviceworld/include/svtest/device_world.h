// A machine for the benchmarks that drive a device through the client library: a simulated device
// of `model` on LPT1 of a machine of the given Windows system, registered as the installation
// registers it, behind the parallel-port driver of an in-process kernel, the request server and
// the client library in the process, the device known as T1. `prepare`, when given, runs once the
// machine's files and keys are written, before anything starts. `ok` once the client library
// reaches the device. The user links the simulator, the port driver, the request server, svclient
// and the platform's kernel, registry, machine and process libraries.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "qrvpar.h"
#include "sim/device.h"
#include "sim/hardware.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/machine.h"
#include "svtest/wait.h"

namespace svtest {

struct DeviceWorld {
  svtest::TemporaryMachine machine;
  std::shared_ptr<plat::kernel::Kernel> kernel;
  std::shared_ptr<sim::ParallelPorts> parallel;
  bool ok = false, serverUp = false, clientUp = false;

  DeviceWorld(const char* tag, const std::string& model, const char* windows, const std::function<void()>& prepare = {})
      : machine(tag) {
    const plat::Machine& m = plat::Machine::current();
    plat::WindowsVersion version;
    (void)plat::WindowsVersion::fromName(windows, &version);
    (void)plat::Machine::current().setWindowsVersion(version);
    machine.installPrograms();
    std::ofstream(m.hardwareIni()) << "[LPT1]\nModel=" << model << "\n";
    std::ofstream(m.systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=" << model << "\n[" << model
        << "]\nDeviceType=25\nModelKey=T1\n";
    plat::RegKey k;
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0");
    (void)k.writeString("TargetDevices", "T1");
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1");
    (void)k.writeString("MDL", model);
    (void)k.writeString("Port", "LPT1");
    (void)k.writeString("Vertion", "4.0");
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common");
    (void)k.writeDword("PoolTimer", 20);
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SvService");
    (void)k.writeDword("Type", 0x10);
    (void)k.writeDword("Start", 3);
    (void)k.writeDword("ErrorControl", 1);
    (void)k.writeString("ImagePath", "svtestservice.exe", plat::reg::kExpandSz);
    if (prepare)
      prepare();
    kernel = std::make_shared<plat::kernel::Kernel>();
    parallel = sim::attachHardware(*kernel, m.hardwareIni());
    if (qrvpar::load(*kernel) != 0)
      return;
    plat::kernel::useInProcessKernel(kernel);
    {
      std::lock_guard g(parallel->device(0)->mutex());
      parallel->device(0)->identity().model = model;
    }
    if (RpsInitialize() != 0)
      return;
    serverUp = true;
    if (SvsifInitialize() != 0)
      return;
    clientUp = true;
    ok = svtest::eventually(
        [&] {
          SVSIF_HANDLE probe = nullptr;
          if (SvsifOpenDevice(SVSIF_CLIENT_MON, model.c_str(), &probe) != 0)
            return false;
          SvsifCloseDevice(probe);
          return true;
        },
        30000);
  }
  DeviceWorld(const DeviceWorld&) = delete;
  DeviceWorld& operator=(const DeviceWorld&) = delete;
  ~DeviceWorld() {
    if (clientUp)
      (void)SvsifShutdown();  // the last of the process: nothing is left to tell of it
    if (serverUp)
      (void)RpsShutdown(1);
    // svclient started the server's service program; it ends with the machine.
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
