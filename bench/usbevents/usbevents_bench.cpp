// Event latency of the USB-interface port: from the simulated device raising an event to the
// registered buffer holding its request record and the registered event being set.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/setupapi.h"
#include "plat/sync.h"
#include "port.h"
#include "sim/usb_function.h"
#include "svtest/machine.h"
#include "usb/usb_ports.h"

namespace {

namespace fs = std::filesystem;

// A machine of its own with one USB device, and the port opened on it with events registered.
class World {
 public:
  World() {
    const plat::Machine& m = plat::Machine::current();
    // The port loads the device-installation library by its Windows name.
    m_machine.installPrograms();
    std::ofstream(m.systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=USB\n[Supported "
           "Devices]\nDeviceNum=1\nDevice1=SV-5100\n[SV-5100]\nDeviceType=25\n";
    std::ofstream(m.hardwareIni()) << "[USB1]\nModel=SV-5100\nDeviceType=25\n";
    plat::layOutUsbDeviceRegistry();
    auto kernel = std::make_shared<plat::kernel::Kernel>();
    m_hardware = sim::attachUsbHardware(*kernel, m.hardwareIni());
    plat::kernel::useInProcessKernel(kernel);
    // The event thread pauses 100 machine ms after each event; the scale keeps that short.
    plat::Clock::instance().setReal(1000.0);

    m_port = svl::usb::makeUsbPort();
    char model[128] = "SV-5100";
    uint16_t type = 0;
    int32_t created = 0;
    if (m_port->OpenPort("USB001", 0, &type, model, &created) != 0)
      return;
    m_event = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
    m_raw = plat::makeRaw(m_event);
    m_ready = m_port->RegisterEvent(m_raw, m_buffer.size(), m_buffer.data(), 0) == 0;
  }
  ~World() {
    if (m_port) {
      m_port->UnregisterEvent();
      m_port->ClosePort();
    }
    if (m_raw)
      plat::closeRaw(m_raw);
    plat::kernel::useInProcessKernel(nullptr);
    plat::Clock::instance().setReal(1.0);
  }

  bool ready() const { return m_ready; }
  sim::UsbDeviceFunction& usb() { return *m_hardware[0].function; }
  bool waitForClient() { return plat::waitForSingleObject(m_event, 10000) == plat::wait::kObject0; }
  const std::array<uint8_t, 8>& buffer() const { return m_buffer; }

 private:
  svtest::TemporaryMachine m_machine{"bench-usbevents"};
  std::vector<sim::UsbHardware> m_hardware;
  std::unique_ptr<SvLinkPort> m_port;
  plat::Handle m_event;
  void* m_raw = nullptr;
  std::array<uint8_t, 8> m_buffer{};
  bool m_ready = false;
};

void BM_EventToRegisteredBuffer(benchmark::State& state) {
  World world;
  if (!world.ready()) {
    state.SkipWithError("the USB port could not be opened");
    return;
  }
  uint8_t bit = 1;
  for (auto _ : state) {
    world.usb().raiseEvent(6, bit);
    if (!world.waitForClient() || (world.buffer()[6] & bit) == 0) {
      state.SkipWithError("the event did not arrive");
      break;
    }
    state.PauseTiming();
    // The thread pauses after an event before it waits again; the next event is raised once
    // it waits, so that each measurement is the path from the device to the buffer alone.
    plat::Clock::instance().sleep(1000);
    bit = static_cast<uint8_t>(bit == 0x80 ? 1 : bit << 1);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EventToRegisteredBuffer)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
