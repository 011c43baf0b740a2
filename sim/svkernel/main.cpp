// svkernel: the machine's kernel host. Serves the devices of hardware.ini (parallel ports and USB)
// on <machine>/run/kernel until the endpoint is removed or the process is told to stop.
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "plat/kernel.h"
#include "plat/machine.h"
#include "sim/hardware.h"
#if SV_KERNEL_QRVPAR
#include "qrvpar.h"
#endif
#if SV_KERNEL_USB
#include "sim/usb_function.h"
#endif

namespace {
// The endpoint path for the stop signal: removing the endpoint is what ends the host.
char g_endpoint[4096];
}  // namespace

int main() {
  const plat::Machine& machine = plat::Machine::current();
  machine.ensureLayout();
  auto kernel = std::make_shared<plat::kernel::Kernel>();
  sim::attachHardware(*kernel, machine.hardwareIni());
#if SV_KERNEL_QRVPAR
  (void)qrvpar::load(*kernel);  // a kernel loads its parallel-port driver once
#else
  sim::addParallelPortDriver(*kernel, sim::makeExecutor(sim::readHardwareIni(machine.hardwareIni())));
#endif
#if SV_KERNEL_USB
  sim::attachUsbHardware(*kernel, machine.hardwareIni());
#endif
  plat::kernel::KernelHost host;
  if (!host.start(machine.runDir().string(), kernel))
    return 1;  // another host serves this machine
  const std::string endpoint = (machine.runDir() / "kernel").string();
  std::strncpy(g_endpoint, endpoint.c_str(), sizeof(g_endpoint) - 1);
  // A stop signal removes the endpoint; the host sees it gone and ends by itself.
  std::signal(SIGTERM, [](int) { ::unlink(g_endpoint); });
  std::signal(SIGINT, [](int) { ::unlink(g_endpoint); });
  std::signal(SIGPIPE, SIG_IGN);
  host.wait();
  host.stop();
  return 0;
}
