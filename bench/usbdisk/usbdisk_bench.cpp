// Block reads and writes of 4 KiB and 64 KiB through the test upper driver, svusbdisk, the USB
// stack stand-in and the simulated mass-storage function, over Bulk-Only, CBI with the
// interrupt status and CBI without it; beside them a memcpy of the same number of bytes from a
// store of the same size. Each iteration is one request: command, data and status phases.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "plat/kernel.h"
#include "plat/pnp.h"
#include "plat/usb.h"
#include "sim/mass_storage.h"
#include "svbench.h"
#include "svtest/machine.h"
#include "svusbdisk.h"
#include "svusbdisk_upper.h"

namespace {

namespace kernel = plat::kernel;
namespace pnp = plat::kernel::pnp;

constexpr uint32_t kBlocks = 4096;  // 2 MiB store

class Rig {
 public:
  explicit Rig(uint8_t protocol) {
    sim::UsbMassStorageFunction::Options o;
    o.protocol = protocol;
    o.subclass = protocol == 0x50 ? 6 : 4;
    o.blockCount = kBlocks;
    function = std::make_shared<sim::UsbMassStorageFunction>(o);
    (void)svusbdisk::loadDriver(*k);
    node.pdo = kernel::usb::addUsbPort(*k, function);
    ok = pnp::startDeviceNode(*k->driverNamed(svusbdisk::kDriverName), node) == kernel::ntstatus::kSuccess;
    if (ok)
      upper = std::make_unique<svusbdisk::upper::UpperDriver>(svusbdisk::upper::findDevices().back().fdo);
    std::vector<uint8_t> fill(size_t{kBlocks} * 512);
    for (size_t i = 0; i < fill.size(); ++i)
      fill[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    function->writeBlocks(0, fill);
  }
  ~Rig() {
    upper.reset();
    if (ok)
      (void)pnp::removeDeviceNode(node);
  }

  svtest::TemporaryMachine machine{"bench-usbdisk"};
  std::shared_ptr<kernel::Kernel> k = std::make_shared<kernel::Kernel>();
  std::shared_ptr<sim::UsbMassStorageFunction> function;
  pnp::DeviceNode node;
  std::unique_ptr<svusbdisk::upper::UpperDriver> upper;
  bool ok = false;
};

void readBlocks(benchmark::State& state, uint8_t protocol) {
  Rig rig(protocol);
  if (!rig.ok) {
    state.SkipWithError("the device did not start");
    return;
  }
  const auto count = static_cast<uint16_t>(state.range(0) / 512);
  std::vector<uint8_t> out(size_t{count} * 512);
  uint32_t lba = 0;
  for (auto _ : state) {
    if (rig.upper->read(lba, count, out) != 0) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
    lba = (lba + count) % (kBlocks - count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void writeBlocks(benchmark::State& state, uint8_t protocol) {
  Rig rig(protocol);
  if (!rig.ok) {
    state.SkipWithError("the device did not start");
    return;
  }
  const auto count = static_cast<uint16_t>(state.range(0) / 512);
  std::vector<uint8_t> in(size_t{count} * 512, 0x5A);
  uint32_t lba = 0;
  for (auto _ : state) {
    if (rig.upper->write(lba, count, in) != 0) {
      state.SkipWithError("write failed");
      return;
    }
    lba = (lba + count) % (kBlocks - count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The same bytes moved by one memcpy between a store of the same size and the caller's buffer.
// The buffer is placed half a page off the store's addresses: copies whose source and target lie
// a multiple of 4 KiB apart stall on false store-to-load dependencies and run at a tenth of the
// memory's speed, which no caller chooses on purpose.
void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> store(size_t{kBlocks} * 512, 0x33);
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> space(n + 4096);
  const auto distance = (reinterpret_cast<uintptr_t>(space.data()) - reinterpret_cast<uintptr_t>(store.data())) % 4096;
  uint8_t* out = space.data() + (2048 + 4096 - distance) % 4096;
  size_t at = 0;
  for (auto _ : state) {
    std::memcpy(out, store.data() + at, n);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    at = (at + n) % (store.size() - n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ReadBulkOnly(benchmark::State& s) { readBlocks(s, 0x50); }
void BM_WriteBulkOnly(benchmark::State& s) { writeBlocks(s, 0x50); }
void BM_ReadCbi(benchmark::State& s) { readBlocks(s, 0x00); }
void BM_WriteCbi(benchmark::State& s) { writeBlocks(s, 0x00); }
void BM_ReadCbiNoInterrupt(benchmark::State& s) { readBlocks(s, 0x01); }
void BM_WriteCbiNoInterrupt(benchmark::State& s) { writeBlocks(s, 0x01); }

BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_ReadBulkOnly)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_WriteBulkOnly)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_ReadCbi)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_WriteCbi)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_ReadCbiNoInterrupt)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_WriteCbiNoInterrupt)->Arg(4096)->Arg(65536)->UseRealTime();

SVBENCH_COMPARE("BM_ReadBulkOnly", "BM_Memcpy");
SVBENCH_COMPARE("BM_WriteBulkOnly", "BM_Memcpy");
SVBENCH_COMPARE("BM_ReadCbi", "BM_Memcpy");
SVBENCH_COMPARE("BM_WriteCbi", "BM_Memcpy");
SVBENCH_COMPARE("BM_ReadCbiNoInterrupt", "BM_Memcpy");
SVBENCH_COMPARE("BM_WriteCbiNoInterrupt", "BM_Memcpy");

}  // namespace
