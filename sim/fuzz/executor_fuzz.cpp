// Any request image and input length, and any byte stream to the device, is answered without a
// crash: the first two input bytes choose the input length, the rest is the image. Each request
// goes to a driver of its own whose LPT1, with the device on it, is open, so that every input is
// served whatever came before it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nexaproto.h"
#include "plat/bytes.h"
#include "prbwire.h"
#include "sim/device.h"
#include "sim/executor.h"
#include "svtest/devicelink_prb_input.h"
#include "svtest/fuzz_seeds.h"

namespace {

using Bytes = std::vector<uint8_t>;
using svtest::fuzz::prbInput;
using svtest::fuzz::Seed;

prbwire::Prb serviceBlock(uint8_t service, uint8_t flags = 0x81) {
  prbwire::Prb prb;
  prb.service = service;
  prb.flags = flags;
  return prb;
}

// A service with one entry of `kind` over a buffer of `length` bytes.
Seed serviceWithEntry(uint8_t service, uint16_t kind, Bytes buffer) {
  auto prb = serviceBlock(service);
  prb.transfers.push_back({.kind = kind, .buffer = buffer.data(), .length = static_cast<uint32_t>(buffer.size())});
  return prbInput(prb);
}

// Commands as the QBRI layer sends them: each its write entry, then a read entry of the reply's
// length when it has one.
Seed transfer(std::vector<std::pair<Bytes, size_t>> commands) {
  auto prb = serviceBlock(prbwire::service::kTransfer);
  prb.options = prbwire::option::kForeground;
  std::vector<Bytes> reads;
  reads.reserve(commands.size());
  for (auto& [bytes, readLength] : commands) {
    prb.transfers.push_back(
        {.kind = prbwire::kind::kWrite, .buffer = bytes.data(), .length = static_cast<uint32_t>(bytes.size())});
    if (readLength == 0)
      continue;
    reads.emplace_back(readLength, 0xCC);
    prb.transfers.push_back(
        {.kind = prbwire::kind::kRead, .buffer = reads.back().data(), .length = static_cast<uint32_t>(readLength)});
  }
  return prbInput(prb);
}

// The block of a reply command of the command set, with the read of its whole reply.
std::pair<Bytes, size_t> replyCommand(nexa::Op op) {
  for (const auto& c : nexa::kCommandSet) {
    if (c.op == op && c.form == nexa::Form::Reply) {
      const auto block = nexa::CommandBlock::make(op, c.unit == nexa::unit::kFromCaller ? 0 : c.unit, c.length);
      return {Bytes(block.bytes.begin(), block.bytes.end()), nexa::kResponseSize + c.length};
    }
  }
  return {};
}

// A parameter command: the block, then its parameters closed by their checksum.
std::pair<Bytes, size_t> paramCommand(nexa::Op op, uint8_t unit, Bytes params) {
  const auto block = nexa::CommandBlock::make(op, unit, static_cast<uint16_t>(params.size() + 1));
  Bytes out(block.bytes.begin(), block.bytes.end());
  out.insert(out.end(), params.begin(), params.end());
  out.push_back(nexa::checksumOf(params));
  return {out, nexa::kResponseSize};
}

svtest::fuzz::Seeds seeds() {
  using nexa::Op;
  namespace svc = prbwire::service;
  namespace kind = prbwire::kind;
  // The longest input of the bounded run: system data of nearly 2 KB, closed by its checksum.
  Bytes data(1800);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 7);
  auto block =
      nexa::CommandBlock::make(Op::TransferSystemData, nexa::unit::kSystem, static_cast<uint16_t>(data.size() + 1));
  block.setBe16(3, static_cast<uint16_t>(data.size()));
  Bytes systemData(block.bytes.begin(), block.bytes.end());
  systemData.insert(systemData.end(), data.begin(), data.end());
  systemData.push_back(nexa::checksumOf(data));
  return {
      {"status-commands", transfer({replyCommand(Op::GetPrinterStatus), replyCommand(Op::GetScannerStatus),
                                    replyCommand(Op::GetFaxInfo)})},
      {"activity-and-receive", transfer({replyCommand(Op::GetActivityId), replyCommand(Op::GetReceiveInfo)})},
      {"print-from-host",
       transfer({paramCommand(Op::PrintFromHost, nexa::unit::kPrinter, {1, 0, 2, 3, 0, 0, 0, 0, 0})})},
      {"select-system-data",
       transfer({paramCommand(Op::WriteData, nexa::unit::kSystem, Bytes(15, 1)), {systemData, nexa::kResponseSize}})},
      {"device-id", serviceWithEntry(svc::kTransfer, kind::kDeviceId, Bytes(64))},
      {"version", serviceWithEntry(svc::kVersion, 0, Bytes(128))},
      {"diag-info", serviceWithEntry(svc::kDiagInfo, kind::kDiagPortBase, Bytes(24))},
      {"port-capabilities", serviceWithEntry(svc::kGetPortModeMask, kind::kPortCapabilities, Bytes(4))},
      {"port-options", serviceWithEntry(svc::kSetPortModeMask, kind::kPortOptions, {1, 0, 0, 0})},
      {"reset", prbInput(serviceBlock(svc::kReset))},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  static auto device = std::make_shared<sim::Device>();
  sim::PortRequestExecutor executor;
  executor.setPort(0, device);
  executor.openHandle();
  {
    auto open = prbwire::encode(serviceBlock(prbwire::service::kOpen, 0x80));
    executor.deviceControl(prbwire::kIoctlPrbRequest, open->image, open->prbLength);
  }
  const uint32_t inputLength = plat::loadLe16(data);
  std::vector<uint8_t> image(data + 2, data + size);
  executor.deviceControl(prbwire::kIoctlPrbRequest, image, inputLength);
  executor.closeHandle();

  // The same bytes as a command stream straight to the device, then whatever it answers.
  static sim::Device stream;
  stream.reset();
  stream.write(std::span<const uint8_t>(data + 2, size - 2));
  std::vector<uint8_t> out(1024);
  stream.read(out);
  return 0;
}
