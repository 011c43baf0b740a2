// The status monitor's latency: from a change of the simulated device's status to the status
// window's new text, against the moment the monitor object's event reaches the window's queue
// (what a bare client of the monitor object gets), both measured for the same change in the
// same run. The device server runs in this process over the simulated device on LPT1.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

#include "monitor.h"
#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/window.h"
#include "qrvpar.h"
#include "sim/hardware.h"
#include "sim/panel.h"
#include "svbench.h"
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
    if (qrvpar::load(*m_kernel) != 0) {
      m_failure = "the parallel-port driver did not load";
      return;
    }
    plat::kernel::useInProcessKernel(m_kernel);
    sim::readyToPrint(*m_parallel->device(0));
    if (RpsInitialize() != 0) {
      m_failure = "the device server did not start";
      return;
    }
    m_server = true;
    // The monitor starts once the device server's first pass has connected the device, as at
    // a log-on after the machine's start.
    if (SvsifInitialize() != 0) {
      m_failure = "the client library did not initialise";
      return;
    }
    bool reached = false;
    for (const Clock::time_point end = Clock::now() + std::chrono::seconds(60); !reached && Clock::now() < end;) {
      SVSIF_HANDLE probe = nullptr;
      reached = SvsifOpenDevice(SVSIF_CLIENT_MON, "SV-5100", &probe) == 0;
      if (reached)
        (void)SvsifCloseDevice(probe);
      else
        plat::Clock::instance().sleep(50);
    }
    (void)SvsifShutdown();
    if (!reached) {
      m_failure = "the device server did not reach the device";
      return;
    }
    m_app = std::make_unique<svstatus::C_App>();
    if (!m_app->InitInstance() || m_app->windows().size() != 1)
      return;
    m_ready = waitFor(kIdle, std::chrono::seconds(60)).has_value();
    if (!m_ready)
      m_failure = "the monitor shows \"" + m_app->windows().front()->status().line1 + "\"";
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
  const std::string& failure() const { return m_failure; }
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
      // A moment's rest between looks at the queue, alike for both times.
      plat::Clock::instance().sleep(1);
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
  std::string m_failure = "the machine could not be set up";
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
    state.SkipWithError(world.failure().c_str());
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

// The machine is worked as its administrator, who may start the device server's service; the
// program starts again with that account, which its children read from the environment.
int main(int argc, char** argv) {
  if (!std::getenv(plat::kAccountVariable)) {
    setenv(plat::kAccountVariable, plat::kAccountAdministrator, 1);
    execv("/proc/self/exe", argv);
  }
  return svbench::runMain(argc, argv);
}
