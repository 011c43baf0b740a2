// qrvpar over the simulated IEEE 1284 chipset and peripheral: 64 KB written (compatibility or
// ECP forward) and read (nibble or ECP reverse) per iteration, with the register accesses per
// byte; and one short command (GetActivityId, 10 bytes out, 8 back) per iteration over qrvpar on
// each port set-up and over the port request executor, from the same block and with the same
// reply checked.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "nexaproto.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "prbwire.h"
#include "qrvpar.h"
#include "sim/hardware.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Small enough that the lengths built on it stay within blockOf's 16-bit count: 6 + 65528 = 65534
// for a read and 65528 + 2 = 65530 for a write. A whole reply is then 2 + 65534 = 65536 bytes.
constexpr uint16_t kBig = 65528;  // system data of 64 KB: the most one command carries

// Ecp keeps the simulated chipset's default, NoEcp writes Chipset=Standard into the hardware file,
// and Executor attaches the port request executor in place of the chipset and qrvpar.
enum class Port { Ecp, NoEcp, Executor };

// A machine of its own with the device on LPT1, the driver loaded and the port open.
class World {
 public:
  // An early return leaves m_ok false and the members as they are, so callers must check ok()
  // before sending a command. The current machine and the in-process kernel are set process-wide,
  // so only one World may live at a time.
  explicit World(Port port) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sorvana-bench-qrvpar-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      return;
    // Set only once mkdtemp has filled in the name and made the directory; an empty m_root tells
    // the destructor there is nothing to delete.
    m_root = tmpl;
    plat::Machine::setCurrent(m_root);
    plat::Machine::current().ensureLayout();
    const auto ini = plat::Machine::current().hardwareIni();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // attach calls below are given its path.
    std::ofstream(ini) << "[LPT1]\nModel=SV-3000\n" << (port == Port::NoEcp ? "Chipset=Standard\n" : "");
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    if (port == Port::Executor) {
      sim::attachExecutor(*m_kernel, ini);
    } else {
      m_ports = sim::attachHardware(*m_kernel, ini);
      if (qrvpar::load(*m_kernel) != 0)
        return;
    }
    plat::kernel::useInProcessKernel(m_kernel);
    m_handle = plat::kernel::createFile(prbwire::kDeviceName, 0, 0, 3, 0);
    prbwire::Prb open;
    open.service = prbwire::service::kOpen;
    open.flags = 0x80;
    // The handle is tested first, so no request goes out on an invalid one. run() only says that
    // the exchange worked; the request's own outcome is in status.
    m_ok = m_handle != plat::kernel::kInvalidHandle && run(open) && open.status == prbwire::status::kDone;
  }
  // The handle is closed while the kernel that issued it is still installed; the directory goes
  // last.
  ~World() {
    if (m_handle != plat::kernel::kInvalidHandle)
      plat::kernel::closeHandle(m_handle);
    plat::kernel::useInProcessKernel(nullptr);
    m_kernel.reset();
    if (!m_root.empty())
      std::filesystem::remove_all(m_root);
  }
  bool ok() const { return m_ok; }
  // Null on the executor set-up, where m_ports is never filled.
  sim::ieee1284::Chipset* chipset() const { return m_ports ? m_ports->chipset(0) : nullptr; }

  // Encodes the request, lets the driver work on that image in place, then has complete() bring
  // the results back into prb. True does not mean the request succeeded: callers test prb.status
  // too.
  bool run(prbwire::Prb& prb) {
    auto req = prbwire::encode(prb);
    uint32_t returned;
    return req &&
           plat::kernel::deviceIoControlInPlace(m_handle, prbwire::kIoctlPrbRequest, req->image, req->prbLength,
                                                &returned) &&
           prbwire::complete(prb, req->image) == prbwire::CompleteResult::Ok;
  }
  // One command as the QBRI layer sends it.
  bool command(std::vector<Bytes*> writes, Bytes& read) {
    // The transfers hold bare pointers into the caller's buffers: the writes in the order given,
    // then the read, which is why back() below is the reply. That reply must fill read exactly and
    // begin with 0x06, so read may not be empty and a short reply counts as a failure.
    prbwire::Prb prb;
    prb.service = prbwire::service::kTransfer;
    prb.flags = 0x81;
    prb.options = 1;
    for (Bytes* w : writes)
      prb.transfers.push_back(
          {.kind = prbwire::kind::kWrite, .buffer = w->data(), .length = static_cast<uint32_t>(w->size())});
    prb.transfers.push_back(
        {.kind = prbwire::kind::kRead, .buffer = read.data(), .length = static_cast<uint32_t>(read.size())});
    return run(prb) && prb.status == prbwire::status::kDone && read[0] == 0x06 &&
           prb.transfers.back().bytesDone == read.size();
  }

 private:
  std::filesystem::path m_root;
  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_ports;
  plat::kernel::Handle m_handle = plat::kernel::kInvalidHandle;
  bool m_ok = false;
};

// For the reads here n is the reply length less 2: GetActivityId passes 6 and reads 8 bytes. For
// the 64 KB write it is the length of the data sent after the block, and be34 carries the length
// without the two trailing bytes.
Bytes blockOf(nexa::Op op, uint8_t unit, uint16_t n, uint16_t be34 = 0) {
  auto b = nexa::CommandBlock::make(op, unit, n);
  b.setBe16(3, be34);
  return Bytes(b.bytes.begin(), b.bytes.end());
}

Bytes systemData() {
  Bytes data(kBig + 2);
  for (size_t i = 0; i < kBig; ++i)
    data[i] = static_cast<uint8_t>(i);
  // The checksum covers the first kBig bytes only; the byte between them and the checksum stays
  // zero.
  data[kBig + 1] = nexa::checksumOf(std::span<const uint8_t>(data).first(kBig));
  return data;
}

// Needs a World with a chipset, so not the executor. The count includes accesses for the command
// block and the short extra bytes, while bytes is payload only; with no payload the result is 0
// instead of a division by zero.
void reportRegisters(benchmark::State& state, World& w, uint64_t bytes) {
  const sim::ieee1284::Counters c = w.chipset()->counters();
  state.counters["registers_per_byte"] =
      benchmark::Counter(bytes ? double(c.registerReads + c.registerWrites) / double(bytes) : 0.0);
}

// 64 KB of parameter data to the device per iteration (and its 2-byte response).
void forward(benchmark::State& state, Port port) {
  World w(port);
  if (!w.ok()) {
    state.SkipWithError("no driver");
    return;
  }
  Bytes data = systemData();
  Bytes block = blockOf(nexa::Op::TransferSystemData, nexa::unit::kSystem, kBig + 2, kBig);
  Bytes response(2);
  // Drops the register accesses made while opening the port, so that only the loop's commands are
  // counted.
  w.chipset()->resetCounters();
  for (auto _ : state)
    if (!w.command({&block, &data}, response)) {
      state.SkipWithError("command failed");
      break;
    }
  const uint64_t bytes = state.iterations() * uint64_t{kBig};
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  reportRegisters(state, w, bytes);
}

// A 64 KB reply from the device per iteration.
void reverse(benchmark::State& state, Port port) {
  World w(port);
  Bytes data = systemData();
  Bytes writeBlock = blockOf(nexa::Op::TransferSystemData, nexa::unit::kSystem, kBig + 2, kBig);
  Bytes response(2);
  // One write ahead of the loop gives the device its system data; it is neither timed nor, after
  // the reset below, counted.
  if (!w.ok() || !w.command({&writeBlock, &data}, response)) {
    state.SkipWithError("no driver");
    return;
  }
  Bytes block = blockOf(nexa::Op::RequestSystemData, nexa::unit::kSystem, 6 + kBig);
  // Two bytes more than the count in the block, as with every read here.
  Bytes reply(2 + 6 + kBig);
  w.chipset()->resetCounters();
  for (auto _ : state)
    if (!w.command({&block}, reply)) {
      state.SkipWithError("command failed");
      break;
    }
  const uint64_t bytes = state.iterations() * uint64_t{kBig};
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  reportRegisters(state, w, bytes);
}

// Never touches the chipset's counters, so it can run on the executor as well.
void commandRate(benchmark::State& state, Port port) {
  World w(port);
  if (!w.ok()) {
    state.SkipWithError("no driver");
    return;
  }
  Bytes block = blockOf(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
  Bytes read(8);
  for (auto _ : state)
    if (!w.command({&block}, read)) {
      state.SkipWithError("command failed");
      break;
    }
  // One item is one command, so the rate reads as commands per second.
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(forward, ecp, Port::Ecp);
BENCHMARK_CAPTURE(forward, compatibility, Port::NoEcp);
BENCHMARK_CAPTURE(reverse, ecp, Port::Ecp);
BENCHMARK_CAPTURE(reverse, nibble, Port::NoEcp);
BENCHMARK_CAPTURE(commandRate, qrvpar_ecp, Port::Ecp);
BENCHMARK_CAPTURE(commandRate, qrvpar_compatibility_nibble, Port::NoEcp);
// The executor appears only here, because forward and reverse read chipset counters that it does
// not have.
BENCHMARK_CAPTURE(commandRate, executor, Port::Executor);

}  // namespace
