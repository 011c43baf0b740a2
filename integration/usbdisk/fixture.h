// A kernel with svusbdisk loaded and the simulated mass-storage function on a USB port, started
// through the plug-and-play manager, and the test upper driver on its FDO.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "plat/kernel.h"
#include "plat/pnp.h"
#include "plat/usb.h"
#include "sim/mass_storage.h"
#include "svtest/machine_fixture.h"
#include "svusbdisk.h"
#include "svusbdisk_upper.h"

namespace svusbdisk::testing {

namespace kernel = plat::kernel;
namespace pnp = plat::kernel::pnp;
namespace nt = plat::kernel::ntstatus;
using Options = sim::UsbMassStorageFunction::Options;

class DiskFixture : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    k = std::make_shared<kernel::Kernel>();
    ASSERT_EQ(loadDriver(*k), nt::kSuccess);
    driver = k->driverNamed(kDriverName);
  }
  void TearDown() override {
    upper.reset();
    for (auto& n : nodes)
      if (!n->removed)
        (void)pnp::removeDeviceNode(*n);
    nodes.clear();
    k.reset();
    svtest::MachineFixture::TearDown();
  }
  // Plugs a device in and starts it; the start status.
  uint32_t plugIn(Options options = {}) {
    function = std::make_shared<sim::UsbMassStorageFunction>(std::move(options));
    auto port = kernel::usb::addUsbPort(*k, function);
    auto node = std::make_shared<pnp::DeviceNode>();
    node->pdo = port;
    nodes.push_back(node);
    const uint32_t s = pnp::startDeviceNode(*driver, *node);
    if (s == nt::kSuccess) {
      auto found = upper::findDevices();
      if (!found.empty())
        upper = std::make_unique<upper::UpperDriver>(found.back().fdo);
    }
    return s;
  }
  pnp::DeviceNode& node() { return *nodes.back(); }

  std::shared_ptr<kernel::Kernel> k;
  std::shared_ptr<kernel::DriverObject> driver;
  std::shared_ptr<sim::UsbMassStorageFunction> function;
  std::vector<std::shared_ptr<pnp::DeviceNode>> nodes;
  std::unique_ptr<upper::UpperDriver> upper;
};

inline Options bulkOnly() { return {}; }
inline Options cbi(uint8_t protocol) {
  Options o;
  o.subclass = 4;
  o.protocol = protocol;
  return o;
}

// Bytes that differ from block to block and from run to run of a test.
inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 9));
  return b;
}

}  // namespace svusbdisk::testing
