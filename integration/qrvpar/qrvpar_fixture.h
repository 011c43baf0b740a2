// A machine with the simulated device on LPT1 (hardware.ini), its chipset in the port space and
// qrvpar loaded over it in a kernel inside the test process; blocks are sent as the transport
// sends them (the device-control request with the request image in place).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plat/kernel.h"
#include "prbwire.h"
#include "qrvpar.h"
#include "sim/hardware.h"
#include "svtest/machine_fixture.h"

namespace qrvpartest {

namespace pw = prbwire;
using Bytes = std::vector<uint8_t>;

class DriverTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    std::ofstream(machine().hardwareIni()) << hardwareIni();
  }
  // Attaches the hardware and loads the driver; a test may change the registry first.
  void start() {
    kernel = std::make_shared<plat::kernel::Kernel>();
    ports = sim::attachHardware(*kernel, machine().hardwareIni());
    ASSERT_EQ(qrvpar::load(*kernel), 0u);
    plat::kernel::useInProcessKernel(kernel);
    handle = plat::kernel::createFile(pw::kDeviceName, 0, 0, 3, 0x40000000);
    ASSERT_NE(handle, plat::kernel::kInvalidHandle);
  }
  void TearDown() override {
    if (handle != plat::kernel::kInvalidHandle)
      plat::kernel::closeHandle(handle);
    plat::kernel::useInProcessKernel(nullptr);
    kernel.reset();
    MachineFixture::TearDown();
  }
  virtual std::string hardwareIni() const { return "[LPT1]\nModel=SV-3000\n[LPT2]\n"; }

  sim::Device& device() { return *ports->device(0); }
  sim::ieee1284::Chipset& chipset(unsigned i = 0) { return *ports->chipset(i); }

  // Sends a block; the request itself must succeed.
  pw::Prb run(pw::Prb prb, uint32_t code = pw::kIoctlPrbRequest) {
    auto req = pw::encode(prb);
    EXPECT_TRUE(req);
    uint32_t returned = 0;
    EXPECT_TRUE(plat::kernel::deviceIoControlInPlace(handle, code, req->image, req->prbLength, &returned))
        << plat::lastError();
    EXPECT_EQ(pw::complete(prb, req->image), pw::CompleteResult::Ok);
    return prb;
  }
  static pw::Prb block(uint8_t service, uint8_t flags = 0x80, uint16_t port = 0, uint16_t options = 0) {
    pw::Prb p;
    p.service = service;
    p.flags = flags;
    p.port = port;
    p.options = options;
    return p;
  }
  pw::Prb open(uint16_t port = 0, uint16_t options = 0) { return run(block(pw::service::kOpen, 0x80, port, options)); }
  pw::Prb close(uint16_t port = 0) { return run(block(pw::service::kClose, 0x81, port)); }
  // One transfer block of the given entries on an open port.
  pw::Prb transfer(std::vector<pw::Transfer> entries, uint16_t port = 0, uint16_t options = 1) {
    pw::Prb p = block(pw::service::kTransfer, 0x81, port, options);
    p.transfers = std::move(entries);
    return run(p);
  }
  static pw::Transfer write(const Bytes& b, uint16_t excluded = 0) {
    return {.kind = pw::kind::kWrite,
            .mode = excluded,
            .buffer = const_cast<uint8_t*>(b.data()),
            .length = static_cast<uint32_t>(b.size())};
  }
  static pw::Transfer read(Bytes& b, uint16_t kind = pw::kind::kRead, uint16_t excluded = 0) {
    return {.kind = kind, .mode = excluded, .buffer = b.data(), .length = static_cast<uint32_t>(b.size())};
  }

  std::shared_ptr<plat::kernel::Kernel> kernel;
  std::shared_ptr<sim::ParallelPorts> ports;
  plat::kernel::Handle handle = plat::kernel::kInvalidHandle;
};

}  // namespace qrvpartest
