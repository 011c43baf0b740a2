// An A4 page at 300 dpi, 24-bit colour (2,480 x 3,508 pixels, 26 MB), acquired through each
// scanner stack from its test driver, against the driver's own generation of the same rows into
// a buffer of its own in the same run: the stack's cost is what the acquisition takes beyond the
// generation. The figure to read is bytes_per_second; the ratio of each stack to the generation
// should stay at 0.8 or above.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "plat/com.h"
#include "plat/dib_layout.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/scan_test_page.h"
#include "plat/security.h"
#include "plat/sti.h"
#include "plat/sti_devices.h"
#include "plat/twain.h"
#include "svbench.h"
#include "svtest/machine.h"
#include "twain_scan.h"
#include "wia_acquire.h"

namespace {

namespace fs = std::filesystem;
namespace tp = plat::testpage;

constexpr uint32_t kDpi = 300;
const uint32_t kWidth = tp::a4Width(kDpi), kHeight = tp::a4Height(kDpi);
const int64_t kPageBytes = int64_t(tp::rowBytes(kWidth, tp::PixelKind::Colour)) * kHeight;

constexpr plat::com::CLSID kTestScanner = {
    0x5C0A7E31, 0x9B42, 0x4D6E, {0xA1, 0xF3, 0x27, 0xC8, 0xE0, 0x4B, 0x6D, 0x19}};

struct Machine {
  svtest::TemporaryMachine machine{"bench-scanstacks"};
  Machine() {
    machine.installPrograms();
    fs::create_directories(plat::twain::sourceFolder());
    fs::create_symlink(fs::path(SORVANA_LIB_DIR) / "svtestsource.ds",
                       fs::path(plat::twain::sourceFolder()) / "svtestsource.ds");
    // The test scanner as the WIA and still-image driver of the image class's first device.
    (void)plat::setCurrentAccount(plat::kAccountAdministrator);
    plat::HMODULE m = plat::LoadLibrary("svscantestdriver.dll");
    auto reg = m ? plat::procAddress<plat::com::DllRegisterServerFn>(m, "DllRegisterServer") : nullptr;
    ok = reg && reg() == plat::com::S_OK &&
         plat::sti::installDevice("0000", kTestScanner, "Sorvana Test Scanner", "\\\\.\\Usbscan0", true);
    (void)plat::com::CoInitialize(nullptr);
  }
  bool ok = false;
};

Machine& machine() {
  static Machine m;
  return m;
}

// The rows of the page as the drivers generate them, top-down into a buffer of the page's size.
void BM_Generate(benchmark::State& state) {
  const size_t rowBytes = tp::rowBytes(kWidth, tp::PixelKind::Colour);
  std::vector<uint8_t> rows(rowBytes * kHeight);
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y)
      tp::fillRow(y, kWidth, tp::PixelKind::Colour, tp::ChannelOrder::Rgb,
                  std::span<uint8_t>(rows).subspan(size_t(y) * rowBytes));
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}

// Memory transfers into the application's page, which it keeps from one page to the next.
void BM_Twain(benchmark::State& state) {
  (void)machine();
  svtwainscan::Options o;
  o.mechanism = svtwainscan::Mechanism::Memory;
  o.dpi = kDpi;
  svtwainscan::Page page;
  for (auto _ : state) {
    const svtwainscan::Result r = svtwainscan::acquire(o, &page);
    if (r.outcome != svtwainscan::Outcome::Done) {
      state.SkipWithError(r.message.c_str());
      return;
    }
    benchmark::DoNotOptimize(page.rows.data());
  }
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}

// The rows as a bitmap has them (blue, green, red; rows padded to 4 bytes), bottom-up: what the
// WIA driver generates.
void BM_GenerateBitmap(benchmark::State& state) {
  auto layout = plat::dib::dibLayout(kWidth, kHeight, 24);
  std::vector<uint8_t> rows(size_t(layout->stride) * kHeight);
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y)
      tp::fillRow(y, kWidth, tp::PixelKind::Colour, tp::ChannelOrder::Bgr,
                  std::span<uint8_t>(rows).subspan(size_t(kHeight - 1 - y) * layout->stride));
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}

// A memory transfer through the WIA service into the client's bitmap, kept from one page to the
// next: the device opened, its properties set, the rows written by the driver in place.
void BM_Wia(benchmark::State& state) {
  if (!machine().ok) {
    state.SkipWithError("the test scanner cannot be installed");
    return;
  }
  svwiaacquire::Options o;
  o.dpi = kDpi;
  std::vector<uint8_t> page;
  for (auto _ : state) {
    const svwiaacquire::Result r = svwiaacquire::acquireBitmap(o, &page);
    if (r.status != plat::com::S_OK) {
      state.SkipWithError(r.message.c_str());
      return;
    }
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}

// Raw reads of the still-image device into the client's page, 1 MB at a time: the service asked
// for the device, its driver created and initialised, the page read.
void BM_Sti(benchmark::State& state) {
  if (!machine().ok) {
    state.SkipWithError("the test scanner cannot be installed");
    return;
  }
  std::vector<uint8_t> page(static_cast<size_t>(kPageBytes));
  for (auto _ : state) {
    plat::sti::IStillImage* sti = nullptr;
    plat::sti::IStiDevice* device = nullptr;
    if (StiCreateInstance(nullptr, plat::sti::STI_VERSION, &sti, nullptr) != plat::com::S_OK ||
        sti->CreateDevice(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000", plat::sti::STI_DEVICE_CREATE_DATA, &device,
                          nullptr) != plat::com::S_OK) {
      state.SkipWithError("the still-image device cannot be opened");
      return;
    }
    size_t got = 0;
    while (got < page.size()) {
      uint32_t n = uint32_t(std::min<size_t>(1 << 20, page.size() - got));
      if (device->RawReadData(page.data() + got, &n, nullptr) != plat::com::S_OK || n == 0)
        break;
      got += n;
    }
    device->Release();
    sti->Release();
    if (got != page.size()) {
      state.SkipWithError("the page is short");
      return;
    }
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}

BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sti)->Unit(benchmark::kMillisecond);
SVBENCH_COMPARE("BM_Sti", "BM_Generate");
BENCHMARK(BM_GenerateBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wia)->Unit(benchmark::kMillisecond);
SVBENCH_COMPARE("BM_Wia", "BM_GenerateBitmap");
BENCHMARK(BM_Twain)->Unit(benchmark::kMillisecond);
SVBENCH_COMPARE("BM_Twain", "BM_Generate");

}  // namespace
