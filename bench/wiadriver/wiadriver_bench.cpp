// A colour page of 26 MB (the bytes of an A4 page at 300 dpi, 2,480 x 3,508 pixels) through the
// WIA scanner driver's QX-KD object and its device-client transport, svclient and the request
// server of this process, from the simulated device on LPT1; against the device API's scan job
// reading the same page (the same job attributes) into a ring buffer in the same run. The figure
// to read is bytes_per_second (real time: both sides work on other threads too); the ratio of the
// driver to the scan job is meant to reach 0.8.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "device.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sti.h"
#include "qrvpar.h"
#include "qxkawud.h"
#include "sim/device.h"
#include "sim/hardware.h"
#include "svbase.h"
#include "svbench.h"
#include "svbench_scan_job.h"
#include "svbench_world.h"
#include "svclient.h"
#include "svdevapi.h"
#include "svrequests.h"
#include "svtest/device_world.h"
#include "svtest/sti_control.h"

namespace {

using namespace plat::com;

constexpr char kModel[] = "Sorvana Q480";
constexpr char kParametersKey[] = "SYSTEM\\Image\\QXKD";
constexpr uint32_t kDpi = 300, kPixels = 2480, kLines = 3508;
// 2480 * 3 * 3508 = 26,099,520 bytes. Both benchmarks size their buffer and report their
// throughput from this value.
constexpr int64_t kPageBytes = int64_t(kPixels) * 3 * kLines;

// The scan world of the device on LPT1 with the driver's QX-KD object initialised over it.
struct World : svtest::DeviceWorld {
  svtest::StiControl control{u"LPT1"};
  qxkawud::FamilyDevice* device = nullptr;
  bool driverReady = false;

  // Stops at the first step that fails. ok then tells whether the simulated device is there, and
  // driverReady whether the driver was also initialised over it.
  World() : DeviceWorld("bench-wiadriver", kModel, "XP") {
    plat::RegKey k;
    (void)k.create(plat::HKEY_LOCAL_MACHINE, std::string(kParametersKey) + "\\DeviceData");
    (void)k.writeString("DeviceKey", "T1");
    if (!ok)
      return;
    void* f = nullptr;
    void* usd = nullptr;
    if (DllGetClassObject(qxkawud::CLSID_QXKD, IID_IClassFactory, &f) != S_OK)
      return;
    const HRESULT made = static_cast<IClassFactory*>(f)->CreateInstance(nullptr, plat::sti::IID_IStiUSD, &usd);
    // The factory is needed for one object, so its reference is given back before the result is
    // checked, on success and failure alike.
    static_cast<IClassFactory*>(f)->Release();
    if (made != S_OK)
      return;
    // A void pointer carries no type, so it must first be cast to IStiUSD, the interface that was
    // asked for. Only then can the casts down to the implementing classes adjust the address
    // correctly.
    device = static_cast<qxkawud::FamilyDevice*>(
        static_cast<qxkawud::WiaScannerDevice*>(static_cast<plat::sti::IStiUSD*>(usd)));
    plat::RegKey params;
    (void)params.open(plat::HKEY_LOCAL_MACHINE, kParametersKey);
    driverReady = device->Initialize(&control, 2, params.get()) == S_OK;
  }
  ~World() {
    // The destructor body runs before the members are destroyed, so the driver is released while
    // control and the simulated device still exist.
    if (device)
      device->nonDelegatingUnknown()->Release();
  }
};

svbench::LateWorld<World> g_world;

World& world() { return g_world.get(); }

void BM_DeviceClientTransport(benchmark::State& state) {
  World& w = world();
  if (!w.driverReady) {
    state.SkipWithError("the driver did not initialise over the simulated device");
    return;
  }
  qxkawud::ScanSettings s;
  s.resolutionX = s.resolutionY = kDpi;
  s.width = kPixels;
  s.height = kLines;
  s.dataType = qxkawud::kColour;
  s.depth = 24;
  s.brightness = s.contrast = 127;
  s.photometric = 1;
  std::vector<uint8_t> page(kPageBytes);
  // 64 whole lines, 476,160 bytes. The page takes 54 such bands and a last one of 52 lines,
  // 386,880 bytes.
  const uint32_t band = kPixels * 3 * 64;
  for (auto _ : state) {
    qxkawud::FamilyDevice* d = w.device;
    (void)d->IsAdfPresent();  // as the scan set-up does: it chooses the flatbed
    // These driver calls report success as 1, not 0. The window has to be set before the scan
    // starts, as it carries the resolution, size and colour settings.
    if (d->SetWindow(&s, sizeof s) != 1 || d->StartScan() != 1) {
      state.SkipWithError("the scan did not start");
      return;
    }
    // 7,440 bytes, three for each of the 2,480 pixels.
    d->setScanBytesPerLine(kPixels * 3);
    for (int64_t at = 0; at < kPageBytes;) {
      const uint32_t n = uint32_t(std::min<int64_t>(band, kPageBytes - at));
      uint32_t count = 0;
      if (d->ReadImageData(page.data() + at, n, &count) != 1) {
        state.SkipWithError("a read failed");
        return;
      }
      at += n;
    }
    (void)d->EndScan();
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}

void BM_DeviceApiScanJob(benchmark::State& state) {
  svbench::deviceApiScanJob(state, world().ok, {kModel, kDpi, kPixels, kLines});
}

BENCHMARK(BM_DeviceApiScanJob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceClientTransport)->Unit(benchmark::kMillisecond)->UseRealTime();
SVBENCH_COMPARE("BM_DeviceClientTransport", "BM_DeviceApiScanJob");

}  // namespace

int main(int argc, char** argv) { return g_world.runAsAdministrator(argc, argv); }
