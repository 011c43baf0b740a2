// Any configuration descriptor: the driver's walk finds an interface inside the bytes or none,
// and a device that answers with it is started or refused by the driver without a crash (the
// device is the simulated mass-storage function, the start runs through the plug-and-play
// manager in a kernel of this process and the device is removed again).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "parse.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/pnp.h"
#include "plat/usb.h"
#include "sim/mass_storage.h"
#include "svtest/fuzz_seeds.h"
#include "svusbdisk.h"

namespace {

using svtest::fuzz::Seed;
namespace kernel = plat::kernel;

// Treats the fuzzer's bytes as a configuration descriptor, first in a direct call to
// firstInterface and then as the answer of a simulated device that the driver is asked to start.
// The seeds are well-formed descriptors from configuration() plus damaged variants. One kernel
// with the driver loaded serves all inputs, so each run has to remove what it added.
Seed configuration(uint8_t protocol, bool interrupt, std::vector<uint8_t> before = {}) {
  const uint8_t endpoints = interrupt ? 3 : 2;
  Seed d;
  plat::ByteWriter w(d);
  // The total is 9 bytes of configuration and 9 of interface, 7 per endpoint and the extra bytes:
  // two endpoints and 5 extra bytes give 37.
  w.u8(9).u8(2).le16(static_cast<uint16_t>(18 + 7 * endpoints + before.size())).u8(1).u8(1).u8(0).u8(0x80).u8(50);
  w.bytes(before);
  w.u8(9).u8(4).u8(0).u8(0).u8(endpoints).u8(8).u8(6).u8(protocol).u8(0);
  w.u8(7).u8(5).u8(0x01).u8(2).le16(64).u8(0);
  w.u8(7).u8(5).u8(0x82).u8(2).le16(64).u8(0);
  if (interrupt)
    w.u8(7).u8(5).u8(0x83).u8(3).le16(2).u8(32);
  return d;
}

svtest::fuzz::Seeds seeds() {
  Seed cut = configuration(0x50, false);
  // Ends two bytes into the first endpoint descriptor, while the total field still says 32.
  cut.resize(20);
  Seed longTotal = configuration(0x50, false);
  // Offset 2 holds the total length: it claims 600 where 32 bytes exist.
  plat::storeLe16(longTotal, 2, 600);
  return {
      {"bulk-only", configuration(0x50, false)},
      {"cbi", configuration(0x00, true)},
      {"cbi-no-interrupt", configuration(0x01, false)},
      {"unknown-protocol", configuration(0x06, false)},
      {"class-descriptor-first", configuration(0x50, false, {5, 0x24, 1, 2, 3})},
      {"cut", cut},
      {"total-beyond-the-bytes", longTotal},
      {"not-a-configuration", Seed{9, 4, 0, 0, 2, 8, 6, 0x50, 0}},
  };
}

struct World {
  std::shared_ptr<kernel::Kernel> k = std::make_shared<kernel::Kernel>();
  World() {
    char tmpl[] = "/tmp/sorvana-usbdiskfuzz-XXXXXX";
    // mkdtemp fills in the template in place, so tmpl is the new directory's name; the fixed path
    // is used only if that fails.
    const std::string root = mkdtemp(tmpl) ? tmpl : "/tmp/sorvana-usbdiskfuzz";
    plat::Machine::setCurrent(root);
    plat::Machine::current().ensureLayout();
    // World is never destroyed, so the directory is removed at process exit. The error code keeps
    // a failed removal from throwing there.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(plat::Machine::current().root(), ec);
    });
    (void)svusbdisk::loadDriver(*k);
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  // The result is dropped because the call itself is the check: only a crash or a sanitizer report
  // fails.
  if (auto found = svusbdisk::firstInterface(bytes)) {
    (void)found;
  }
  World& w = world();
  sim::UsbMassStorageFunction::Options o;
  o.configuration = bytes;
  auto function = std::make_shared<sim::UsbMassStorageFunction>(o);
  auto port = kernel::usb::addUsbPort(*w.k, function);
  if (!port)
    return 0;
  kernel::pnp::DeviceNode node;
  node.pdo = port;
  // A refused start is a normal outcome. The node is removed only after a successful start, but
  // the port is deleted either way.
  if (kernel::pnp::startDeviceNode(*w.k->driverNamed(svusbdisk::kDriverName), node) == kernel::ntstatus::kSuccess)
    (void)kernel::pnp::removeDeviceNode(node);
  w.k->deleteDevice(*port);
  return 0;
}
