// The status monitor's latency: from a change of the simulated device's status to the status
// window's new text, against the moment the monitor object's event reaches the window's queue
// (what a bare client of the monitor object gets), both measured for the same change in the
// same run. The device server runs in this process over the simulated device on LPT1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

#include "monitor.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "qrvpar.h"
#include "sim/hardware.h"
#include "sim/panel.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/machine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kIdle[] = "Sorvana Status Monitor (Idle...)  ";
constexpr char kPaperOut[] = "Attention:  Printer is out of paper.";

void key(const std::string& path, const std::function<void(plat::RegKey&)>& fill) {
  plat::RegKey k;
  if (k.create(plat::HKEY_LOCAL_MACHINE, path) == 0)
    fill(k);
}

// A machine of its own with the device on LPT1 registered as the installation registers it,
// the device server in this process and the monitor showing the device.
class World {
 public:
  World() {
    const plat::Machine& m = plat::Machine::current();
    m_machine.installPrograms();
    plat::WindowsVersion xp;
    if (!plat::WindowsVersion::fromName("XP", &xp) || !plat::Machine::current().setWindowsVersion(xp))
      return;
    std::ofstream(m.hardwareIni()) << "[LPT1]\nModel=SV-5100\n";
    std::ofstream(m.systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\n"
           "Device1=SV-5100\n[SV-5100]\nDeviceType=25\nModelKey=T1\n";
    key("SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0",
        [](plat::RegKey& k) { (void)k.writeString("TargetDevices", "T1"); });
    key("SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1", [](plat::RegKey& k) {
      (void)k.writeString("MDL", "SV-5100");
      (void)k.writeString("Port", "LPT1");
    });
    key("SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common", [](plat::RegKey& k) { (void)k.writeDword("PoolTimer", 20); });
    key("SYSTEM\\CurrentControlSet\\Services\\SvService", [](plat::RegKey& k) {
      (void)k.writeDword("Type", 0x10);
      (void)k.writeDword("Start", 3);
      (void)k.writeString("ImagePath", "svtestservice.exe", plat::reg::kExpandSz);
    });
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    m_parallel = sim::attachHardware(*m_kernel, m.hardwareIni());
    if (qrvpar::load(*m_kernel) != 0)
      return;
    plat::kernel::useInProcessKernel(m_kernel);
    sim::readyToPrint(*m_parallel->device(0));
    if (RpsInitialize() != 0)
      return;
    m_server = true;
    m_app = std::make_unique<svstatus::C_App>();
    if (!m_app->InitInstance() || m_app->windows().size() != 1)
      return;
    m_ready = waitFor(kIdle, std::chrono::seconds(60)).has_value();
  }
  ~World() {
    if (m_app && plat::IsWindow(svstatus::state().mainWindow))
      (void)plat::SendMessage(svstatus::state().mainWindow, plat::wm::kClose, 0, 0);
    m_app.reset();
    if (m_server)
      (void)RpsShutdown(1);
    plat::kernel::useInProcessKernel(nullptr);
  }
  bool ready() const { return m_ready; }
  sim::Device& device() { return *m_parallel->device(0); }

  struct Times {
    Clock::duration event, text;
  };
  // Pumps the window's messages until its line 1 reads `line`: when the first event message
  // was taken from the queue, and when the text was there.
  std::optional<Times> waitFor(const std::string& line, Clock::duration bound, Clock::time_point from = Clock::now()) {
    svstatus::C_MainWindow& w = *m_app->windows().front();
    std::optional<Clock::duration> event;
    while (Clock::now() - from < bound) {
      plat::MSG msg;
      while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove)) {
        if (msg.message == svstatus::kEventMessage && !event)
          event = Clock::now() - from;
        plat::DispatchMessage(&msg);
        if (w.status().line1 == line)
          return Times{event.value_or(Clock::now() - from), Clock::now() - from};
      }
    }
    return std::nullopt;
  }

 private:
  svtest::TemporaryMachine m_machine{"bench-statusmon"};
  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_parallel;
  std::unique_ptr<svstatus::C_App> m_app;
  bool m_server = false, m_ready = false;
};

double medianMs(std::vector<Clock::duration> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : std::chrono::duration<double, std::milli>(v[v.size() / 2]).count();
}

// Each iteration turns the paper out and back in: two changes, each timed to the event and to
// the window's text.
void BM_StatusChangeToWindowText(benchmark::State& state) {
  World world;
  if (!world.ready()) {
    state.SkipWithError("the monitor did not come up idle");
    return;
  }
  std::vector<Clock::duration> events, texts;
  for (auto _ : state) {
    for (bool out : {true, false}) {
      const Clock::time_point at = Clock::now();
      sim::setPaperOut(world.device(), out);
      const auto t = world.waitFor(out ? kPaperOut : kIdle, std::chrono::seconds(30), at);
      if (!t) {
        state.SkipWithError("the window did not follow the device");
        return;
      }
      events.push_back(t->event);
      texts.push_back(t->text);
    }
  }
  const double event = medianMs(events), text = medianMs(texts);
  state.counters["event_median_ms"] = event;
  state.counters["text_median_ms"] = text;
  state.counters["text_over_event"] = event > 0 ? text / event : 0;
}
BENCHMARK(BM_StatusChangeToWindowText)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
