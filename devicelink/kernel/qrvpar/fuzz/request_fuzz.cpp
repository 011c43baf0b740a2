// Any request image and input length reaching qrvpar is answered without a crash or a hang: the
// first two input bytes choose the input length, the rest is the image. The driver runs over the
// simulated chipset and device on LPT1 in an in-process kernel, LPT1 open, on a fast machine clock
// so that the time-outs of a silent device pass at once.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "nexaproto.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "prbwire.h"
#include "qrvpar.h"
#include "sim/hardware.h"
#include "svtest/devicelink_prb_input.h"
#include "svtest/fuzz_machine.h"
#include "svtest/fuzz_seeds.h"

namespace {

using Bytes = std::vector<uint8_t>;
using svtest::fuzz::prbInput;
using svtest::fuzz::Seed;

prbwire::Prb serviceBlock(uint8_t service, uint8_t flags = 0x81, uint16_t options = 0) {
  prbwire::Prb prb;
  prb.service = service;
  prb.flags = flags;
  prb.options = options;
  return prb;
}

Seed withEntries(prbwire::Prb prb, std::vector<std::pair<uint16_t, Bytes>> entries) {
  for (auto& [kind, buffer] : entries)
    prb.transfers.push_back({.kind = kind, .buffer = buffer.data(), .length = static_cast<uint32_t>(buffer.size())});
  return prbInput(prb);
}

svtest::fuzz::Seeds seeds() {
  namespace svc = prbwire::service;
  namespace kind = prbwire::kind;
  auto b = nexa::CommandBlock::make(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
  const Bytes command(b.bytes.begin(), b.bytes.end());
  Bytes trapConfig(50);
  plat::storeLe32(trapConfig, 0, 0x0101);
  return {
      {"command-and-reply",
       withEntries(serviceBlock(svc::kTransfer, 0x81, 1), {{kind::kWrite, command}, {kind::kRead, Bytes(8)}})},
      {"device-id", withEntries(serviceBlock(svc::kTransfer), {{kind::kDeviceId, Bytes(64)}})},
      {"version", withEntries(serviceBlock(svc::kVersion, 0), {{0, Bytes(128)}})},
      {"diag-info", withEntries(serviceBlock(svc::kDiagInfo, 0), {{kind::kDiagPortBase, Bytes(64)}})},
      {"port-capabilities", withEntries(serviceBlock(svc::kGetPortModeMask), {{kind::kPortCapabilities, Bytes(4)}})},
      {"trap-config", withEntries(serviceBlock(svc::kConfigTrap, 0x81, 4), {{0, trapConfig}})},
      {"trap-write", withEntries(serviceBlock(svc::kWriteTrapData), {{kind::kWrite, Bytes(300, 0x41)}})},
      {"reset", prbInput(serviceBlock(svc::kReset, 0x81, 4))},
      {"close", prbInput(serviceBlock(svc::kClose))},
  };
}

std::shared_ptr<plat::kernel::Kernel> g_kernel;
plat::kernel::Handle g_handle = plat::kernel::kInvalidHandle;

bool send(std::span<uint8_t> image, uint32_t inputLength) {
  uint32_t returned = 0;
  return plat::kernel::deviceIoControlInPlace(g_handle, prbwire::kIoctlPrbRequest, image, inputLength, &returned);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  svtest::fuzz::useTemporaryMachine("sv_qrvpar_fuzz");
  std::ofstream(plat::Machine::current().hardwareIni()) << "[LPT1]\nModel=SV-3000\n[LPT2]\n";
  plat::Clock::instance().setReal(100000);
  g_kernel = std::make_shared<plat::kernel::Kernel>();
  sim::attachHardware(*g_kernel, plat::Machine::current().hardwareIni());
  if (qrvpar::load(*g_kernel) != 0)
    std::abort();
  plat::kernel::useInProcessKernel(g_kernel);
  g_handle = plat::kernel::createFile(prbwire::kDeviceName, 0, 0, 3, 0);
  if (g_handle == plat::kernel::kInvalidHandle)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  // LPT1 open before every input, whatever the input before did to it.
  auto open = prbwire::encode(serviceBlock(prbwire::service::kOpen, 0x80));
  (void)send(open->image, open->prbLength);  // a refused open is part of what is fuzzed
  const uint32_t inputLength = plat::loadLe16(data);
  std::vector<uint8_t> image(data + 2, data + size);
  // A block that asks to stay queued (option 0200h) waits for the caller's next block, which a
  // one-thread fuzzer never sends: the option is taken out.
  if (image.size() >= prbwire::kHeaderSize)
    plat::storeLe16(image, prbwire::header::kOptions,
                    plat::loadLe16(image, prbwire::header::kOptions) & ~prbwire::option::kQueueOnly);
  (void)send(image, inputLength);  // any answer will do; a crash or a hang will not
  auto close = prbwire::encode(serviceBlock(prbwire::service::kClose));
  (void)send(close->image, close->prbLength);
  return 0;
}
