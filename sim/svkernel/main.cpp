// svkernel: the machine's kernel host. Serves the devices of hardware.ini (parallel ports, USB and
// the flatbed scanners) on <machine>/run/kernel until the endpoint is removed or the process is
// told to stop.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plat/kernel.h"
#include "plat/machine.h"
#include "sim/control.h"
#include "sim/hardware.h"
#if SV_KERNEL_QRVPAR
#include "qrvpar.h"
#endif
#if SV_KERNEL_USB
#include "sim/flatbed_q320.h"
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
  const auto ports = sim::attachHardware(*kernel, machine.hardwareIni());
  // The devices a person drives through the control endpoint: those the drivers serve.
  std::vector<sim::ControlledDevice> controlled;
#if SV_KERNEL_QRVPAR
  (void)qrvpar::load(*kernel);  // a kernel loads its parallel-port driver once
  for (unsigned i = 0; i < sim::ParallelPorts::kPorts; ++i)
    controlled.push_back({"LPT" + std::to_string(i + 1), ports->device(i), {}});
#else
  const auto executor = sim::makeExecutor(sim::readHardwareIni(machine.hardwareIni()));
  sim::addParallelPortDriver(*kernel, executor);
  for (unsigned i = 0; i < sim::PortRequestExecutor::kPorts; ++i)
    controlled.push_back({"LPT" + std::to_string(i + 1), executor->device(i), {}});
#endif
#if SV_KERNEL_USB
  const auto usb = sim::attachUsbHardware(*kernel, machine.hardwareIni());
  for (const sim::UsbHardware& u : usb) {
    // The host reads a USB device's record from its event alone, so each change starts clean.
    sim::UsbDeviceFunction* f = u.function.get();
    controlled.push_back({"USB" + std::to_string(u.attachment.number), &f->device(), [f](sim::RaisedBit b) {
                            {
                              std::lock_guard g(f->device().mutex());
                              f->device().events().set({});
                            }
                            f->raiseEvent(b.byte, b.mask);
                          }});
  }
  // The flatbed scanners behind the still-image scanner drivers.
  const auto scanners = sim::attachScannerHardware(*kernel, machine.hardwareIni());
#endif
  plat::kernel::KernelHost host;
  if (!host.start(machine.runDir().string(), kernel))
    return 1;  // another host serves this machine
  sim::ControlEndpoint control;
  (void)control.start(machine.runDir(), machine.simDir(), std::move(controlled));  // without it the devices still serve
  const std::string endpoint = (machine.runDir() / "kernel").string();
  std::strncpy(g_endpoint, endpoint.c_str(), sizeof(g_endpoint) - 1);
  // A stop signal removes the endpoint; the host sees it gone and ends by itself.
  std::signal(SIGTERM, [](int) { ::unlink(g_endpoint); });
  std::signal(SIGINT, [](int) { ::unlink(g_endpoint); });
  std::signal(SIGPIPE, SIG_IGN);
  host.wait();
  control.stop();
  host.stop();
  return 0;
}
