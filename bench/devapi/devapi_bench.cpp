// Event latency of the device API, from the simulated device raising a printer status change to
// the Monitor record of it read from the device's mailslot: on LPT1, where the event-status
// thread polls every "PoolTimer" milliseconds, and on the USB-interface port, where the port's
// event wakes the thread. Both sides take the same change (the paper tray running empty or being
// filled) and give the same record (Monitor 4). And attribute reads per second from the port's
// parameter store by a monitor job shared by several threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/setupapi.h"
#include "qrvpar.h"
#include "sim/hardware.h"
#include "sim/panel.h"
#include "sim/usb_function.h"
#include "svbench_device_connection.h"
#include "svdevapi.h"
#include "svtest/device_events.h"
#include "svtest/machine.h"

namespace {

constexpr char kModel[] = "SV-5100";

// A machine of its own with the device on LPT1 and on USB1, the device API initialised and one
// port connected.
class World {
 public:
  World(const char* port, uint32_t pollMs) : m_port(port) {
    const plat::Machine& m = plat::Machine::current();
    m_machine.installPrograms();
    std::ofstream(m.systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\nPort2=USB\n[Supported Devices]\nDeviceNum=1\nDevice1=" << kModel << "\n["
        << kModel << "]\nDeviceType=25\nModelKey=T1\n";
    std::ofstream(m.hardwareIni()) << "[LPT1]\nModel=" << kModel << "\n[USB1]\nModel=" << kModel << "\nDeviceType=25\n";
    plat::layOutUsbDeviceRegistry();
    plat::RegKey key;
    (void)key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1");
    (void)key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common");
    (void)key.writeDword("PoolTimer", pollMs);
    auto kernel = std::make_shared<plat::kernel::Kernel>();
    m_parallel = sim::attachHardware(*kernel, m.hardwareIni());
    if (qrvpar::load(*kernel) != 0)
      return;
    m_usb = sim::attachUsbHardware(*kernel, m.hardwareIni());
    plat::kernel::useInProcessKernel(kernel);
    m_slots = std::make_unique<svtest::EventSlots>(kModel);
    device().faults().clear();
    sim::readyToPrint(device());
    m_job = svbench::openDeviceConnection(m_port.c_str(), kModel);
    if (!m_job)
      return;
    m_ready = m_slots->monitor.until(SVSIF_EVENTTYPE_ONLINE).has_value();
  }
  ~World() {
    svbench::closeDeviceConnection(m_job);
    plat::kernel::useInProcessKernel(nullptr);
  }

  bool ready() const { return m_ready; }
  bool usbPort() const { return m_port.starts_with("USB"); }
  sim::Device& device() { return usbPort() ? m_usb[0].function->device() : *m_parallel->device(0); }
  // The change, raised as the port's front end raises it.
  void toggleTray(bool empty) {
    if (!usbPort()) {
      sim::setPaperOut(device(), empty);
      return;
    }
    {
      std::lock_guard g(device().mutex());
      device().events().set({});
    }
    const sim::RaisedBit b = sim::setPaperOut(device(), empty);
    m_usb[0].function->raiseEvent(b.byte, b.mask);
  }
  svtest::EventSlots& slots() { return *m_slots; }
  const std::string& port() const { return m_port; }

 private:
  svtest::TemporaryMachine m_machine{"bench-devapi"};
  std::string m_port;
  std::shared_ptr<sim::ParallelPorts> m_parallel;
  std::vector<sim::UsbHardware> m_usb;
  std::unique_ptr<svtest::EventSlots> m_slots;
  MfdDevice* m_job = nullptr;
  bool m_ready = false;
};

void eventLatency(benchmark::State& state, const char* port) {
  const auto pollMs = static_cast<uint32_t>(state.range(0));
  World world(port, pollMs);
  if (!world.ready()) {
    state.SkipWithError("the device did not come online");
    return;
  }
  bool empty = true;
  uint32_t step = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    world.toggleTray(empty);
    if (!world.slots().monitor.until(SVSIF_EVENTTYPE_PRINTSTATUS, 30000)) {
      state.SkipWithError("the event did not arrive");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    empty = !empty;
    // The USB port's event thread pauses 100 ms after an event before it waits again; the next
    // change comes after that pause on both ports alike, and at a point of the poll period that
    // moves from one change to the next (the same sequence on both ports), so that the poll's
    // phase is sampled evenly.
    plat::Clock::instance().sleep(150 + (step++ * 7919) % 1000);
  }
}

void BM_EventLatencyParallelPoll(benchmark::State& state) { eventLatency(state, "LPT1"); }
void BM_EventLatencyUsbEvent(benchmark::State& state) { eventLatency(state, "USB001"); }
BENCHMARK(BM_EventLatencyParallelPoll)
    ->Arg(50)
    ->Arg(500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_EventLatencyUsbEvent)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Attribute reads through one monitor job from several threads at once.
World* g_world = nullptr;
MfdDevice* g_monitor = nullptr;

void BM_AttributeReads(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_world = new World("LPT1", 10000);
    char model[128] = {};
    uint16_t type = 0;
    if (g_world->ready())
      MfdOpenDev("LPT1", MFD_JOB_MONITOR, &g_monitor, &type, model, 0);
  }
  uint8_t b[4];
  uint16_t n = 0;
  const uint16_t ids[] = {SVAID_DEVICE_ERROR_FLAGS, SVAID_DEVICE_ACTIVITY, SVAID_INK_CARTRIDGE_TYPE, SVAID_ADF_STATUS};
  size_t i = 0;
  for (auto _ : state) {
    if (!g_monitor) {
      state.SkipWithError("no monitor job");
      break;
    }
    benchmark::DoNotOptimize(MfdQueryDevCap(g_monitor, ids[i++ & 3], b, 4, &n));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    if (g_monitor)
      MfdCloseDev(g_monitor, 0);
    g_monitor = nullptr;
    delete g_world;
    g_world = nullptr;
  }
}
BENCHMARK(BM_AttributeReads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
