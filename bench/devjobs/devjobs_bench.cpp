// Data rates of the device jobs against the simulated device on LPT1, in MB/s: print data through
// the print job into the print sink (chunks of 63,486 bytes, each in a fresh ring buffer, as the
// server hands them), and an A4 black-and-white page at 300 dpi out of the flatbed through the
// scan job into a ring buffer that a reader drains. Beside each, the raw device command path of
// the same run moves the same bytes: queue writes of the same chunks straight into PRINT_TX, and
// image data requests of the same size for the same page, without the job around them. Below
// both, the simulated device's own intake: the same queue-write and image-data commands written
// straight into a device of its own, with no port, driver or job in between (what the simulator
// itself can take, the ceiling of the two paths above it).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "devapi.h"
#include "mfl.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "qrvpar.h"
#include "sim/device.h"
#include "sim/hardware.h"
#include "sim/panel.h"
#include "svbench.h"
#include "svbench_device_connection.h"
#include "svbench_world.h"
#include "svdevapi.h"
#include "svtest/device_events.h"
#include "svtest/machine.h"

namespace {

constexpr char kModel[] = "SV-5100";
constexpr uint32_t kChunk = 63486;
constexpr size_t kPrintBytes = 1 << 20;

// Reaches the port's command object directly: the raw device command path.
class RawJob : public mfd::MfdDevice {
 public:
  RawJob() {
    setPortName("LPT1");
    m_modelName = kModel;
    (void)attachAttrAndWrp();
  }
  ~RawJob() override { releaseWrpAndAttr(); }
  mfd::Status open(const char*, uint16_t*, char*, uintptr_t, uint32_t) override { return {}; }
  mfd::Status close(uint32_t) override { return {}; }
};

class World {
 public:
  World() {
    const plat::Machine& m = plat::Machine::current();
    std::ofstream(m.systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=" << kModel << "\n[" << kModel
        << "]\nDeviceType=25\nModelKey=T1\n";
    std::ofstream(m.hardwareIni()) << "[LPT1]\nModel=" << kModel << "\n";
    plat::RegKey key;
    (void)key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1");
    (void)key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common");
    (void)key.writeDword("PoolTimer", 1000);
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    m_parallel = sim::attachHardware(*m_kernel, m.hardwareIni());
    if (qrvpar::load(*m_kernel) != 0)
      return;
    plat::kernel::useInProcessKernel(m_kernel);
    m_slots = std::make_unique<svtest::EventSlots>(kModel);
    sim::readyToPrint(device());
    m_job = svbench::openDeviceConnection("LPT1", kModel);
    if (!m_job)
      return;
    m_ready = m_slots->monitor.until(SVSIF_EVENTTYPE_ONLINE).has_value();
  }
  ~World() {
    svbench::closeDeviceConnection(m_job);
    m_slots.reset();
    plat::kernel::useInProcessKernel(nullptr);
  }
  bool ready() const { return m_ready; }
  sim::Device& device() { return *m_parallel->device(0); }
  void clearSink() { svbench::clearPrinted(device()); }

 private:
  svtest::TemporaryMachine m_machine{"bench-devjobs"};
  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_parallel;
  std::unique_ptr<svtest::EventSlots> m_slots;
  MfdDevice* m_job = nullptr;
  bool m_ready = false;
};

svbench::LateWorld<World> g_world;

World& world() { return g_world.get(); }

std::vector<uint8_t> printData() {
  std::vector<uint8_t> d(kPrintBytes);
  for (size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return d;
}

MfdDevice* openJob(uint32_t type) {
  MfdDevice* job = nullptr;
  char model[128] = {};
  uint16_t devType = 0;
  uint32_t aux = 0;
  return MfdOpenDev("LPT1", type, &job, &devType, model, reinterpret_cast<uintptr_t>(&aux)) == 0 ? job : nullptr;
}

void BM_PrintJob(benchmark::State& state) {
  if (!world().ready())
    return state.SkipWithError("the device did not come online");
  const std::vector<uint8_t> data = printData();
  MfdDevice* job = openJob(MFD_JOB_PRINT);
  if (!job || MfdStartPage(job) != 0)
    return state.SkipWithError("no print job");
  for (auto _ : state) {
    world().clearSink();
    for (size_t at = 0; at < data.size(); at += kChunk) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, data.size() - at));
      SvBaseZCBuffer* ring = nullptr;
      SvBaseZCCreate(&ring, kChunk, nullptr);
      SvBaseZCPut(ring, data.data() + at, n, 1);
      if (MfdTransferData(job, ring) != 0)
        state.SkipWithError("print transfer failed");
      SvBaseZCDestroy(ring);
    }
  }
  MfdEndPage(job);
  MfdCloseDev(job, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_PrintRawQueue(benchmark::State& state) {
  if (!world().ready())
    return state.SkipWithError("the device did not come online");
  const std::vector<uint8_t> data = printData();
  RawJob raw;
  mfd::Wrapper* w = raw.wrp();
  w->NexaQueueOpen(uint8_t{mfd::queue::kPrintTx});
  w->NexaQueueStart(uint8_t{mfd::queue::kPrintTx});
  for (auto _ : state) {
    world().clearSink();
    for (size_t at = 0; at < data.size(); at += kChunk) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, data.size() - at));
      if (w->NexaQueueSet(uint8_t{mfd::queue::kPrintTx}, data.data() + at, n) != 0)
        state.SkipWithError("queue write failed");
    }
  }
  w->NexaQueueEnd(uint8_t{mfd::queue::kPrintTx});
  w->NexaQueueClose(uint8_t{mfd::queue::kPrintTx});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void setScan(MfdDevice* job) {
  const std::pair<uint16_t, uint32_t> params[] = {{SVARMID_SCAN_UNIT_TYPE, 1},
                                                  {SVARMID_DATA_FMT, 1},
                                                  {SVARMID_DEVSCAN_PAGE_RESOLUTION_H, 300},
                                                  {SVARMID_DEVSCAN_PAGE_RESOLUTION_V, 300},
                                                  {SVARMID_DEVSCAN_PAGE_PIXEL_TYPE, 2480},
                                                  {408, 3508}};
  for (auto [id, v] : params) {
    uint8_t b[4];
    plat::storeLe32(b, 0, v);
    MfdSetParam(job, id, b, 4);
  }
}

void BM_ScanJob(benchmark::State& state) {
  if (!world().ready())
    return state.SkipWithError("the device did not come online");
  MfdDevice* job = openJob(MFD_JOB_SCAN);
  if (!job)
    return state.SkipWithError("no scan job");
  setScan(job);
  size_t bytes = 0;
  for (auto _ : state) {
    MfdStartPage(job);
    SvBaseZCBuffer* ring = nullptr;
    SvBaseZCCreate(&ring, 128 * 1024, nullptr);
    size_t got = 0;
    std::thread reader([&] {
      std::vector<uint8_t> chunk(16384);
      for (;;) {
        uint32_t copied = 0;
        uint16_t end = 0;
        if (SvBaseZCGet(ring, chunk.data(), static_cast<uint32_t>(chunk.size()), &copied, &end) != 0)
          break;
        got += copied;
        if (end)
          break;
      }
    });
    if (MfdTransferData(job, ring) != 0) {
      SvBaseZCAbort(ring);
      state.SkipWithError("scan transfer failed");
    }
    reader.join();
    SvBaseZCDestroy(ring);
    MfdEndPage(job);
    bytes += got;
  }
  MfdCloseDev(job, 0);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ScanRawRequests(benchmark::State& state) {
  if (!world().ready())
    return state.SkipWithError("the device did not come online");
  RawJob raw;
  mfd::Wrapper* w = raw.wrp();
  mfd::ScanSettings s;
  s.resolutionH = s.resolutionV = 300;
  s.width = 2480;
  s.height = 3508;
  std::vector<uint8_t> buffer(2 * 0xC000);
  size_t bytes = 0;
  for (auto _ : state) {
    w->NexaDetailedScan(uint8_t{0});
    w->NexaSetScannerUnit(uint8_t{1}, uint8_t{0}, uint8_t{0}, uint16_t{0});
    std::array<uint8_t, 56> window = mfd::scanWindow(s);
    w->NexaSetScanningWindow(window.data());
    uint8_t status = 0;
    while (!(status & 0x20)) {
      uint16_t length = 0;
      if (w->NexaRequestImageData(uint8_t{0x20}, buffer.data(), uint32_t{0xC000}, &status, &length, uint16_t{0}) != 0) {
        state.SkipWithError("image data request failed");
        break;
      }
      bytes += length;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The queue write of NexaQueueSet as the device reads it: the block, the data and the two or
// three zero bytes that close it.
nexa::CommandBlock queueSetBlock(uint8_t queue, uint16_t size) {
  const uint16_t tail = (size + 2) % 2 ? 3 : 2;
  auto b = nexa::CommandBlock::make(nexa::Op::Queue, nexa::unit::kStore, static_cast<uint16_t>(size + tail));
  b.bytes[3] = queue;
  b.setBe16(4, size);
  b.bytes[6] = nexa::queue_op::kSet;
  return b;
}

// Whether the response word in front of a reply says the command succeeded.
bool succeeded(std::span<const uint8_t> reply) {
  return (plat::loadLe16(reply, 0) & nexa::kResponseStatusMask) == nexa::kResponseSuccess;
}

void BM_DeviceIntakePrint(benchmark::State& state) {
  sim::Device device;
  sim::Queue* queue = device.queues().find(nexa::queue::kPrintTx);
  queue->open = queue->started = true;
  const std::vector<uint8_t> data = printData();
  const std::array<uint8_t, 3> zeros{};
  std::array<uint8_t, 2> answer{};
  for (auto _ : state) {
    {
      std::lock_guard g(device.mutex());
      device.printer().printed.clear();
    }
    for (size_t at = 0; at < data.size(); at += kChunk) {
      const auto n = static_cast<uint16_t>(std::min<size_t>(kChunk, data.size() - at));
      const nexa::CommandBlock block = queueSetBlock(nexa::queue::kPrintTx, n);
      device.write(block.bytes);
      device.write(std::span<const uint8_t>(data).subspan(at, n));
      device.write(std::span<const uint8_t>(zeros).first(block.length() - n));
      if (device.read(answer) != answer.size() || !succeeded(answer))
        return state.SkipWithError("queue write refused");
    }
  }
  if (device.printer().printed.size() != data.size())
    state.SkipWithError("the sink did not get the data");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_DeviceIntakeScan(benchmark::State& state) {
  sim::Device device;
  mfd::ScanSettings s;
  s.resolutionH = s.resolutionV = 300;
  s.width = 2480;
  s.height = 3508;
  // The scanning window command as the command layer closes it: its block, and the checksum of
  // its parameters in the last byte.
  std::array<uint8_t, 56> window = mfd::scanWindow(s);
  const auto windowBlock = nexa::CommandBlock::make(nexa::Op::SetScanningWindow, nexa::unit::kScanner,
                                                    static_cast<uint16_t>(window.size() - nexa::kBlockSize));
  std::copy(windowBlock.bytes.begin(), windowBlock.bytes.end(), window.begin());
  window.back() = nexa::checksumOf(
      std::span<const uint8_t>(window).subspan(nexa::kBlockSize).first(window.size() - nexa::kBlockSize - 1));
  const auto detailed = nexa::CommandBlock::make(nexa::Op::DetailedScan, nexa::unit::kScanner);
  const auto request = nexa::CommandBlock::make(nexa::Op::RequestImageData, nexa::unit::kScanner,
                                                static_cast<uint16_t>(nexa::image_data_header::kSize + 0xC000));
  std::vector<uint8_t> buffer(2 + nexa::image_data_header::kSize + 0xC000);
  size_t bytes = 0;
  for (auto _ : state) {
    for (std::span<const uint8_t> command :
         {std::span<const uint8_t>(detailed.bytes), std::span<const uint8_t>(window)}) {
      device.write(command);
      if (device.read(std::span<uint8_t>(buffer).first(2)) != 2 || !succeeded(buffer))
        return state.SkipWithError("scan set-up refused");
    }
    uint8_t status = 0;
    while (!(status & nexa::image_status::kEndOfPage)) {
      device.write(request.bytes);
      const size_t got = device.read(buffer);
      if (got < 2 + nexa::image_data_header::kSize || !succeeded(buffer))
        return state.SkipWithError("image data request failed");
      status = buffer[2 + nexa::image_data_header::kFlag];
      bytes += got - 2 - nexa::image_data_header::kSize;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(BM_PrintJob)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PrintRawQueue)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScanJob)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScanRawRequests)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DeviceIntakePrint)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DeviceIntakeScan)->Unit(benchmark::kMillisecond)->Iterations(5);

SVBENCH_COMPARE("BM_PrintJob", "BM_PrintRawQueue");
SVBENCH_COMPARE("BM_ScanJob", "BM_ScanRawRequests");
SVBENCH_COMPARE("BM_PrintJob", "BM_DeviceIntakePrint");
SVBENCH_COMPARE("BM_ScanJob", "BM_DeviceIntakeScan");

}  // namespace

int main(int argc, char** argv) { return g_world.run(argc, argv); }
