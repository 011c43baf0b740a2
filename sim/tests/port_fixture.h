// A test world of one simulated device on LPT1 behind the driver stand-in in an in-process
// kernel, driven the way the host drives it: command blocks in port request blocks, sent with
// the device-control request.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "nexaproto.h"
#include "plat/kernel.h"
#include "prbwire.h"
#include "sim/device.h"
#include "sim/executor.h"
#include "sim/hardware.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// What the host sees after one command: the block's outcome and the bytes of the read entry.
struct Exchange {
  uint16_t status = 0;
  uint16_t error = 0;
  std::vector<uint32_t> done;  // bytes done per entry
  Bytes read;                  // response word and reply data as far as they arrived
  uint16_t response() const { return read.size() >= 2 ? nexa::responseWord(read[0], read[1]) : 0; }
  Bytes data() const { return read.size() > 2 ? Bytes(read.begin() + 2, read.end()) : Bytes{}; }
};

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_shared<sim::Device>();
    ports = std::make_unique<sim::InProcessParallelPorts>(device);  // LPT2 has nothing attached
    executor = &ports->executor();
    handle = plat::kernel::createFile(prbwire::kDeviceName, 0, 0, 3, 0x40000000);
    ASSERT_NE(handle, plat::kernel::kInvalidHandle);
    ASSERT_EQ(service(prbwire::service::kOpen, 0x80).status, prbwire::status::kDone);
  }
  void TearDown() override {
    service(prbwire::service::kClose);
    plat::kernel::closeHandle(handle);
    ports.reset();
  }

  // Sends a block as the transport does; fails the test when the request itself fails.
  prbwire::Prb run(prbwire::Prb prb) {
    auto req = prbwire::encode(prb);
    EXPECT_TRUE(req);
    uint32_t returned = 0;
    EXPECT_TRUE(
        plat::kernel::deviceIoControlInPlace(handle, prbwire::kIoctlPrbRequest, req->image, req->prbLength, &returned));
    EXPECT_EQ(prbwire::complete(prb, req->image), prbwire::CompleteResult::Ok);
    return prb;
  }

  prbwire::Prb service(uint8_t svc, uint8_t flags = 0x81, uint16_t options = 0, uint16_t port = 0) {
    prbwire::Prb prb;
    prb.service = svc;
    prb.flags = flags;
    prb.options = options;
    prb.port = port;
    return run(prb);
  }

  // One command as the QBRI layer sends it: the write entries, then one read entry of
  // readLength bytes (none when 0).
  Exchange command(const std::vector<Bytes>& writes, size_t readLength) {
    std::vector<Bytes> bufs = writes;
    Bytes in(readLength, 0xCC);
    prbwire::Prb prb;
    prb.service = prbwire::service::kTransfer;
    prb.flags = 0x81;
    prb.options = prbwire::option::kForeground;
    for (auto& b : bufs)
      prb.transfers.push_back(
          {.kind = prbwire::kind::kWrite, .buffer = b.data(), .length = static_cast<uint32_t>(b.size())});
    if (readLength > 0)
      prb.transfers.push_back(
          {.kind = prbwire::kind::kRead, .buffer = in.data(), .length = static_cast<uint32_t>(readLength)});
    prb = run(prb);
    Exchange x;
    x.status = prb.status;
    x.error = prb.error;
    for (const auto& t : prb.transfers)
      x.done.push_back(t.bytesDone);
    if (readLength > 0)
      x.read.assign(in.begin(), in.begin() + prb.transfers.back().bytesDone);
    return x;
  }

  // A block with its parameters closed by the checksum, as one buffer.
  static Bytes paramCommand(nexa::Op op, uint8_t unit, Bytes params,
                            const std::function<void(nexa::CommandBlock&)>& edit = {}) {
    auto block = nexa::CommandBlock::make(op, unit, static_cast<uint16_t>(params.empty() ? 0 : params.size() + 1));
    if (edit)
      edit(block);
    // Sized once and filled: GCC 12 reports a false -Warray-bounds on an insert
    // behind the ten block bytes once it is inlined.
    Bytes out(block.bytes.size() + (params.empty() ? 0 : params.size() + 1));
    std::copy(block.bytes.begin(), block.bytes.end(), out.begin());
    if (!params.empty()) {
      std::copy(params.begin(), params.end(), out.begin() + nexa::kBlockSize);
      out.back() = nexa::checksumOf(params);
    }
    return out;
  }
  static Bytes block(nexa::Op op, uint8_t unit, uint16_t length,
                     const std::function<void(nexa::CommandBlock&)>& edit = {}) {
    auto b = nexa::CommandBlock::make(op, unit, length);
    if (edit)
      edit(b);
    return Bytes(b.bytes.begin(), b.bytes.end());
  }
  // A reply command with its reply read whole.
  Exchange reply(nexa::Op op, uint8_t unit, uint16_t r, const std::function<void(nexa::CommandBlock&)>& edit = {}) {
    return command({block(op, unit, r, edit)}, 2 + r);
  }

  std::shared_ptr<sim::Device> device;
  std::unique_ptr<sim::InProcessParallelPorts> ports;
  sim::PortRequestExecutor* executor = nullptr;
  plat::kernel::Handle handle = plat::kernel::kInvalidHandle;
};

inline constexpr uint16_t kOk = 0x0606;
inline constexpr uint16_t kFailed = 0x1515;

}  // namespace simtest
