// Port request blocks sent as the device layer sends them, through a handle on the parallel
// port's device: the open, one command of a few blocks with its reply, and the 64 KB of system
// data the largest command carries. The user links sv_prbwire, sv_nexaproto and the kernel layer.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nexaproto.h"
#include "plat/kernel.h"
#include "prbwire.h"

namespace svbench {

using Bytes = std::vector<uint8_t>;
inline constexpr uint16_t kSystemDataBytes = 65528;  // the most one command carries

// `prb` encoded, sent in place and completed; false when any step failed.
inline bool runPrb(plat::kernel::Handle h, prbwire::Prb& prb) {
  auto req = prbwire::encode(prb);
  uint32_t returned;
  return req &&
         plat::kernel::deviceIoControlInPlace(h, prbwire::kIoctlPrbRequest, req->image, req->prbLength, &returned) &&
         prbwire::complete(prb, req->image) == prbwire::CompleteResult::Ok;
}

// Opens the port; true when the request was done.
inline bool openPort(plat::kernel::Handle h) {
  prbwire::Prb open;
  open.service = prbwire::service::kOpen;
  open.flags = 0x80;
  return runPrb(h, open) && open.status == prbwire::status::kDone;
}

// One command: `writes` sent, then `read` filled. The bytes read when the request was done and
// the device acknowledged it (0x06 first); nullopt otherwise.
inline std::optional<uint32_t> runCommand(plat::kernel::Handle h, const std::vector<Bytes*>& writes, Bytes& read) {
  prbwire::Prb prb;
  prb.service = prbwire::service::kTransfer;
  prb.flags = 0x81;
  prb.options = 1;
  for (Bytes* w : writes)
    prb.transfers.push_back(
        {.kind = prbwire::kind::kWrite, .buffer = w->data(), .length = static_cast<uint32_t>(w->size())});
  prb.transfers.push_back(
      {.kind = prbwire::kind::kRead, .buffer = read.data(), .length = static_cast<uint32_t>(read.size())});
  if (!runPrb(h, prb) || prb.status != prbwire::status::kDone || read[0] != 0x06)
    return std::nullopt;
  return prb.transfers.back().bytesDone;
}

inline Bytes commandBlock(nexa::Op op, uint8_t unit, uint16_t n, uint16_t be34 = 0) {
  auto b = nexa::CommandBlock::make(op, unit, n);
  b.setBe16(3, be34);
  return Bytes(b.bytes.begin(), b.bytes.end());
}

// The parameter data of a system-data write: counting bytes, then their checksum.
inline Bytes systemData() {
  Bytes data(kSystemDataBytes + 2);
  for (size_t i = 0; i < kSystemDataBytes; ++i)
    data[i] = static_cast<uint8_t>(i);
  data[kSystemDataBytes + 1] = nexa::checksumOf(std::span<const uint8_t>(data).first(kSystemDataBytes));
  return data;
}

// The benchmark of the short command (GetActivityId: 10 bytes out, 8 back) once an iteration,
// sent by `w.command(writes, read)`; skipped for `missing` when `w.ok()` is false.
template <class World>
void activityIdCommands(benchmark::State& state, World& w, const char* missing) {
  if (!w.ok()) {
    state.SkipWithError(missing);
    return;
  }
  Bytes block = commandBlock(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
  Bytes read(8);
  for (auto _ : state)
    if (!w.command({&block}, read)) {
      state.SkipWithError("command failed");
      break;
    }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace svbench
