// The mass-storage function as the USB stack reaches it: descriptors of class 8, a Bulk-Only
// command round trip with its status wrapper, an invalid command wrapper that stalls both bulk
// pipes until the mass-storage reset, and a CBI command that drops what the one before left.
#include <gtest/gtest.h>

#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/usb.h"
#include "sim/mass_storage.h"

namespace {

namespace usb = plat::kernel::usb;
namespace nt = plat::kernel::ntstatus;
namespace ms = sim::massStorage;

// Drives the simulated disk through the USB stack's request blocks, as a driver would. Each test
// calls start first, which attaches the function and learns the pipe handles that the transfer
// helpers look up by endpoint. The helpers return the port's status, so tests check refusals as
// well as successes, and they reach past the stack to the function itself only to fill blocks and
// read counters.
class MassStorage : public ::testing::Test {
 public:
  void start(sim::UsbMassStorageFunction::Options o) {
    function = std::make_shared<sim::UsbMassStorageFunction>(o);
    port = usb::addUsbPort(k, function);
    auto block = usb::selectConfigurationBlock(1, 0);
    std::vector<uint8_t> out;
    ASSERT_EQ(usb::callPort(*port, usb::kIoctlSubmitUrb, block, &out, 256), nt::kSuccess);
    // If the reply cannot be parsed, info is left without pipes, and pipe() then gives 0 for each
    // endpoint.
    info = usb::parseInterfaceInfo(out).value_or(usb::InterfaceInfo{});
  }
  uint32_t pipe(uint8_t endpoint) {
    for (const auto& p : info.pipes)
      if (p.endpoint == endpoint)
        return p.handle;
    return 0;
  }
  uint32_t out(std::vector<uint8_t> bytes) {
    auto block = usb::transferBlock(pipe(ms::kBulkOutEndpoint), 0, static_cast<uint32_t>(bytes.size()), bytes);
    return usb::callPort(*port, usb::kIoctlSubmitUrb, block);
  }
  uint32_t in(uint32_t n, std::vector<uint8_t>* got) {
    // The short-transfer flag matters because a read may yield fewer than n bytes.
    auto block = usb::transferBlock(pipe(ms::kBulkInEndpoint), usb::kTransferIn | usb::kShortTransferOk, n);
    return usb::callPort(*port, usb::kIoctlSubmitUrb, block, got, n);
  }
  uint32_t classRequest(uint8_t request, std::vector<uint8_t> data) {
    auto block = usb::controlBlock(usb::function::kClassInterface, 0, request, 0, 0, 0,
                                   static_cast<uint32_t>(data.size()), data);
    return usb::callPort(*port, usb::kIoctlSubmitUrb, block);
  }
  uint32_t resetPipe(uint8_t endpoint) {
    auto block = usb::pipeBlock(usb::function::kResetPipe, pipe(endpoint));
    return usb::callPort(*port, usb::kIoctlSubmitUrb, block);
  }
  // Lays out a wrapper by hand rather than with the simulator's own field helpers. The command
  // block starts at byte 15, and byte 13, the unit, stays 0.
  static std::vector<uint8_t> cbw(uint32_t tag, uint32_t length, bool toHost, std::vector<uint8_t> cb) {
    std::vector<uint8_t> w(ms::kCbwSize);
    plat::storeLe32(w, 0, ms::kCbwSignature);
    plat::storeLe32(w, 4, tag);
    plat::storeLe32(w, 8, length);
    w[12] = toHost ? 0x80 : 0;
    w[14] = static_cast<uint8_t>(cb.size());
    std::copy(cb.begin(), cb.end(), w.begin() + 15);
    return w;
  }
  static std::vector<uint8_t> read10(uint32_t lba, uint16_t count) {
    std::vector<uint8_t> cb(10);
    cb[0] = ms::kRead10;
    plat::storeBe32(cb, 2, lba);
    plat::storeBe16(cb, 7, count);
    return cb;
  }

  plat::kernel::Kernel k;
  std::shared_ptr<sim::UsbMassStorageFunction> function;
  std::shared_ptr<plat::kernel::DeviceObject> port;
  usb::InterfaceInfo info;
};

TEST_F(MassStorage, BulkOnlyRoundTripAndAnInvalidWrapperStallsUntilTheReset) {
  start({});
  EXPECT_EQ(info.interfaceClass, 8);
  EXPECT_EQ(info.protocol, ms::kProtocolBulkOnly);
  ASSERT_EQ(info.pipes.size(), 2u);
  std::vector<uint8_t> block(512, 0xA5);
  function->writeBlocks(7, block);
  ASSERT_EQ(out(cbw(41, 512, true, read10(7, 1))), nt::kSuccess);
  std::vector<uint8_t> got;
  ASSERT_EQ(in(512, &got), nt::kSuccess);
  EXPECT_EQ(got, block);
  ASSERT_EQ(in(13, &got), nt::kSuccess);
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(plat::loadLe32(got, 0), ms::kCswSignature);
  EXPECT_EQ(plat::loadLe32(got, 4), 41u);
  // All 512 announced bytes were delivered, so no residue remains.
  EXPECT_EQ(plat::loadLe32(got, 8), 0u);
  EXPECT_EQ(got[12], 0);

  auto bad = cbw(42, 512, true, read10(7, 1));
  // One flipped bit breaks the signature. The transfer itself still succeeds; the stall shows on
  // the read that follows.
  bad[0] ^= 1;
  ASSERT_EQ(out(bad), nt::kSuccess);
  EXPECT_EQ(in(13, &got), nt::kUnsuccessful);
  ASSERT_EQ(resetPipe(ms::kBulkInEndpoint), nt::kSuccess);
  EXPECT_EQ(in(13, &got), nt::kUnsuccessful);  // a pipe reset alone does not bring it back
  // The reset lifts the block on both endpoints but not the halts, so each pipe is reset after it;
  // otherwise the next wrapper could still be stalled.
  ASSERT_EQ(classRequest(ms::kRequestBulkReset, {}), nt::kSuccess);
  ASSERT_EQ(resetPipe(ms::kBulkInEndpoint), nt::kSuccess);
  ASSERT_EQ(resetPipe(ms::kBulkOutEndpoint), nt::kSuccess);
  // A length of 0 means no data phase, so the status is the very next read. Its new tag shows that
  // it belongs to this command and not to the rejected one.
  ASSERT_EQ(out(cbw(43, 0, false, {ms::kTestUnitReady, 0, 0, 0, 0, 0})), nt::kSuccess);
  ASSERT_EQ(in(13, &got), nt::kSuccess);
  EXPECT_EQ(plat::loadLe32(got, 4), 43u);
  EXPECT_EQ(function->counters().invalidWrappers, 1u);
}

TEST_F(MassStorage, ACbiCommandDropsWhatTheOneBeforeLeft) {
  sim::UsbMassStorageFunction::Options o;
  o.protocol = ms::kProtocolCbi;
  o.subclass = 4;
  start(o);
  ASSERT_EQ(info.pipes.size(), 3u);
  function->writeBlocks(0, std::vector<uint8_t>(512, 1));
  function->writeBlocks(1, std::vector<uint8_t>(512, 2));
  ASSERT_EQ(classRequest(ms::kRequestAdsc, read10(0, 1)), nt::kSuccess);
  std::vector<uint8_t> got;
  // 412 of the 512 bytes stay queued, and the first command's status is never read.
  ASSERT_EQ(in(100, &got), nt::kSuccess);  // the host takes part of the data only
  ASSERT_EQ(classRequest(ms::kRequestAdsc, read10(1, 1)), nt::kSuccess);
  ASSERT_EQ(in(512, &got), nt::kSuccess);
  // Leftovers of the first command would show up here as bytes of value 1.
  EXPECT_EQ(got, std::vector<uint8_t>(512, 2));
  auto status = usb::transferBlock(pipe(ms::kInterruptEndpoint), usb::kTransferIn, 2);
  ASSERT_EQ(usb::callPort(*port, usb::kIoctlSubmitUrb, status, &got, 2), nt::kSuccess);
  // The second byte is the command status, 0 for success.
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 0}));
}

}  // namespace
