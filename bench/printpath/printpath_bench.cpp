// Print data rate along the whole print path, in MB/s: a 10 MB document spooled to the printer of
// the simulated device on LPT1 goes through the spooler stand-in, the language monitor svportmon,
// the print API svoutput, svclient's print object, the request server in this process and the
// device API's print job into the device's print sink. Two rates come from each document: the
// whole document, from the spooling call to its return (which includes the language monitor's
// fixed waits at the end of a document: a status poll a second and two pauses of a second), and
// the data phase, from the call until the sink holds every byte. Beside it, in the same run, the
// device API's print job is fed the same 10 MB directly, in the chunks the server hands it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "qrvpar.h"
#include "sim/device.h"
#include "sim/hardware.h"
#include "sim/panel.h"
#include "svbase.h"
#include "svbench.h"
#include "svbench_device_connection.h"
#include "svbench_world.h"
#include "svclient.h"
#include "svdevapi.h"
#include "svrequests.h"
#include "svtest/machine.h"

namespace {

constexpr char kModel[] = "SV-5100";
constexpr char kPrinter[] = "Sorvana SV-5100";
constexpr char kDriver[] = "Sorvana SV-5100 Driver";
constexpr uint32_t kChunk = 63486;  // what the server's print object hands the print job at a time
constexpr size_t kDocumentBytes = 10u << 20;

void writeKey(const std::string& path, const std::vector<std::pair<std::string, std::string>>& strings) {
  plat::RegKey k;
  (void)k.create(plat::HKEY_LOCAL_MACHINE, path);
  for (const auto& [name, value] : strings)
    (void)k.writeString(name, value);
}

// A machine with the device on LPT1 as the installation registers it, its printer in the spooler
// with the language monitor, and the request server running in this process.
class World {
 public:
  World() {
    const plat::Machine& m = plat::Machine::current();
    m.setWindowsVersion([] {
      plat::WindowsVersion v;
      plat::WindowsVersion::fromName("XP", &v);
      return v;
    }());
    m_machine.installPrograms();
    std::ofstream(m.hardwareIni()) << "[LPT1]\nModel=" << kModel << "\n";
    std::ofstream(m.systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=" << kModel << "\n[" << kModel
        << "]\nDeviceType=25\nModelKey=T1\n";
    writeKey("SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0", {{"TargetDevices", "T1"}});
    writeKey("SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1",
             {{"MDL", kModel}, {"Port", "LPT1"}, {"Vertion", "4.0"}, {"PrinterDriver", kDriver}});
    {
      plat::RegKey k;
      (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common");
      (void)k.writeDword("PoolTimer", 20);
      (void)k.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SvService");
      (void)k.writeDword("Type", 0x10);
      (void)k.writeDword("Start", 3);
      (void)k.writeDword("ErrorControl", 1);
      (void)k.writeString("ImagePath", "svtestservice.exe", plat::reg::kExpandSz);
    }
    plat::spool::registerNullPortMonitor("nullport.dll");
    if (!plat::AddMonitor("Null Port", "nullport.dll") || !plat::AddMonitor("SVL Language Monitor", "svportmon.dll") ||
        !plat::AddPort("LPT1:", "Null Port") || !plat::AddPrinterDriver({kDriver, "SVL Language Monitor"}) ||
        !plat::AddPrinter({kPrinter, "LPT1:", kDriver, 0, {}}))
      return;
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    m_parallel = sim::attachHardware(*m_kernel, m.hardwareIni());
    if (qrvpar::load(*m_kernel) != 0)
      return;
    plat::kernel::useInProcessKernel(m_kernel);
    sim::readyToPrint(device());
    if (RpsInitialize() != 0)
      return;
    m_serverUp = true;
    // The device manager's first pass has connected the device once a monitor object opens.
    if (SvsifInitialize() != 0)
      return;
    for (int i = 0; i < 300 && !m_ready; ++i) {
      SVSIF_HANDLE probe = nullptr;
      if (SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", &probe) == 0) {
        SvsifCloseDevice(probe);
        m_ready = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    SvsifShutdown();
  }
  ~World() {
    plat::spoolerShutdown();
    if (m_serverUp)
      RpsShutdown(1);
    plat::kernel::useInProcessKernel(nullptr);
  }
  bool ready() const { return m_ready; }
  sim::Device& device() { return *m_parallel->device(0); }
  void clearSink() { svbench::clearPrinted(device()); }
  size_t sinkSize() {
    std::lock_guard g(device().mutex());
    return device().printer().printed.size();
  }
  bool sinkHolds(const std::vector<uint8_t>& data) {
    std::lock_guard g(device().mutex());
    return device().printer().printed == data;
  }

 private:
  svtest::TemporaryMachine m_machine{"bench-printpath"};
  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_parallel;
  bool m_serverUp = false;
  bool m_ready = false;
};

svbench::LateWorld<World> g_world;

World& world() { return g_world.get(); }

const std::vector<uint8_t>& document() {
  static const std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v(kDocumentBytes);
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return v;
  }();
  return d;
}

void BM_PrintThroughTheSpooler(benchmark::State& state) {
  if (!world().ready())
    return state.SkipWithError("the device did not come online");
  const std::vector<uint8_t>& data = document();
  double dataSeconds = 0;
  for (auto _ : state) {
    world().clearSink();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::atomic<double> filled{0};
    std::thread watch([&] {
      while (!done) {
        if (world().sinkSize() >= data.size()) {
          filled = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const plat::Result<uint32_t> job = plat::printDocument(kPrinter, "Benchmark", data);
    done = true;
    watch.join();
    if (!job.ok() || filled == 0)
      return state.SkipWithError("the document did not print");
    dataSeconds += filled;
  }
  if (!world().sinkHolds(data))
    return state.SkipWithError("the print sink differs from the document");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["data_MB_per_s"] = double(state.iterations() * data.size()) / dataSeconds / 1e6;
}

// The device API's print job fed directly: the rate the path above is compared with.
void BM_PrintJobDirect(benchmark::State& state) {
  if (!world().ready())
    return state.SkipWithError("the device did not come online");
  const std::vector<uint8_t>& data = document();
  for (auto _ : state) {
    world().clearSink();
    MfdDevice* job = nullptr;
    char model[128] = {};
    uint16_t type = 0;
    uint32_t aux = 0;
    if (MfdOpenDev("LPT1", MFD_JOB_PRINT, &job, &type, model, reinterpret_cast<uintptr_t>(&aux)) != 0 || !job)
      return state.SkipWithError("no print job");
    if (MfdStartPage(job) != 0)
      return state.SkipWithError("the print queue did not open");
    for (size_t at = 0; at < data.size(); at += kChunk) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, data.size() - at));
      SvBaseZCBuffer* ring = nullptr;
      SvBaseZCCreate(&ring, kChunk, nullptr);
      SvBaseZCPut(ring, data.data() + at, n, 1);
      const uint16_t rc = MfdTransferData(job, ring);
      SvBaseZCDestroy(ring);
      if (rc != 0)
        return state.SkipWithError("print transfer failed");
    }
    MfdEndPage(job);
    MfdCloseDev(job, 0);
  }
  if (!world().sinkHolds(data))
    return state.SkipWithError("the print sink differs from the document");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_PrintThroughTheSpooler)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PrintJobDirect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
SVBENCH_COMPARE("BM_PrintThroughTheSpooler", "BM_PrintJobDirect");

}  // namespace

int main(int argc, char** argv) { return g_world.runAsAdministrator(argc, argv); }
