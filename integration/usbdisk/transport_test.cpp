// Blocks read and written over Bulk-Only and both CBI forms match the simulated device's store;
// every injected stall and bad status wrapper ends in the recovery of its transport and the next
// command reads the right data; a removal during a transfer completes the request once with a
// failure and leaves nothing reachable; bad request blocks are refused with a status.
#include <thread>

#include "fixture.h"
#include "plat/bytes.h"
#include "plat/kernel_address.h"
#include "svtest/known_divergence.h"
#include "svtest/wait.h"

namespace svusbdisk::testing {
namespace {

using Fault = sim::UsbMassStorageFunction::Fault;
using upper::Direction;

class Transports : public DiskFixture, public ::testing::WithParamInterface<uint8_t> {
 protected:
  Options options() const { return GetParam() == 0x50 ? bulkOnly() : cbi(GetParam()); }
};

TEST_P(Transports, BlocksWrittenAndReadMatchTheStore) {
  ASSERT_EQ(plugIn(options()), nt::kSuccess);
  ASSERT_TRUE(upper);
  uint32_t last = 0, size = 0;
  ASSERT_EQ(upper->readCapacity(&last, &size), completion::kSuccess);
  EXPECT_EQ(last, function->blockCount() - 1);
  EXPECT_EQ(size, 512u);
  EXPECT_EQ(upper->testUnitReady(), completion::kSuccess);

  // Written through the driver, found in the store.
  const auto out = pattern(8 * 512, GetParam());
  ASSERT_EQ(upper->write(100, 8, out), completion::kSuccess);
  EXPECT_EQ(function->readBlocks(100, 8), out);
  // Put in the store, read through the driver; the largest single transfer too.
  const auto stored = pattern(128 * 512, 0x3C);
  function->writeBlocks(200, stored);
  std::vector<uint8_t> in(128 * 512);
  ASSERT_EQ(upper->read(200, 128, in), completion::kSuccess);
  EXPECT_EQ(in, stored);

  // Element lists: counts 2, 1, 4 of 512 bytes, laid over one buffer in order.
  const uint32_t counts[] = {2, 1, 4};
  std::vector<uint8_t> cb(10);
  cb[0] = 0x28;
  plat::storeBe32(cb, 2, 200);
  plat::storeBe16(cb, 7, 7);
  std::vector<uint8_t> listed(7 * 512);
  ASSERT_EQ(upper->run(cb, listed, Direction::FromDevice, 0, counts, 512), completion::kSuccess);
  EXPECT_TRUE(std::equal(listed.begin(), listed.end(), stored.begin()));
  const std::vector<uint32_t> pieces = {1024, 512, 2048};
  auto last3 = [&] {
    auto log = function->counters().dataTransfers;
    return std::vector<uint32_t>(log.end() - std::min<ptrdiff_t>(3, std::ssize(log)), log.end());
  };
  EXPECT_EQ(last3(), pieces);
  cb[0] = 0x2A;
  plat::storeBe32(cb, 2, 10);
  auto written = pattern(7 * 512, 0x77);
  ASSERT_EQ(upper->run(cb, written, Direction::ToDevice, 0, counts, 512), completion::kSuccess);
  EXPECT_EQ(function->readBlocks(10, 7), written);
  EXPECT_EQ(last3(), pieces);
  EXPECT_EQ(upper->handlerCalls(), 6u);
}

TEST_P(Transports, FaultsFailTheCommandAndTheNextOneReadsItsOwnData) {
  ASSERT_EQ(plugIn(options()), nt::kSuccess);
  const bool bulk = GetParam() == 0x50;
  const bool interrupt = GetParam() == 0x00;
  const auto stored = pattern(4 * 512, 0x11);
  function->writeBlocks(40, stored);
  function->writeBlocks(50, pattern(4 * 512, 0x99));
  struct Case {
    const char* what;
    Fault fault;
    bool write;
    uint32_t status;     // for Bulk-Only
    uint32_t cbiStatus;  // for CBI with interrupt; without it the status phase does not exist
    unsigned resets;     // Bulk-Only mass-storage resets
  };
  const Case cases[] = {
      {"command stalls", Fault::StallCommand, false, 2, 2, 1},
      {"read data stalls", Fault::StallData, false, 2, 2, 1},
      {"write data stalls", Fault::StallData, true, 2, 2, 1},
      {"status stalls once", Fault::StallStatus, false, 0, 2, 0},
      {"status stalls twice", Fault::StallStatusTwice, false, 2, 2, 1},
      {"wrong signature", Fault::BadSignature, false, 2, 0, 1},
      {"wrong tag", Fault::BadTag, false, 2, 0, 1},
      {"wrong residue", Fault::BadResidue, false, 2, 0, 1},
      {"command failed", Fault::CommandFailed, false, 2, 2, 1},
      {"long data", Fault::LongData, false, 2, 0, 1},
      {"short data", Fault::ShortData, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = function->counters();
    function->injectNext(c.fault);
    std::vector<uint8_t> data(4 * 512);
    const uint32_t s = c.write ? upper->write(50, 4, pattern(4 * 512, 0x99)) : upper->read(50, 4, data);
    if (bulk) {
      EXPECT_EQ(s, c.status);
      EXPECT_EQ(function->counters().resets - before.resets, c.resets);
    } else if (interrupt) {
      EXPECT_EQ(s, c.cbiStatus);
    } else if (c.fault == Fault::StallCommand || c.fault == Fault::StallData) {
      EXPECT_EQ(s, 2u);  // without the interrupt status only the command and data phases can fail
    }
    // Whatever the fault left behind, the next command gets its own data.
    std::vector<uint8_t> next(4 * 512);
    const uint32_t nextStatus = upper->read(40, 4, next);
    if (interrupt && c.fault == Fault::StallStatus)
      SV_KNOWN_DIVERGENCE(nextStatus == completion::kSuccess,
                          "after a stall of the CBI interrupt status the interrupt pipe is reset (the pipe that "
                          "stalled), so that later statuses can be read");
    ASSERT_EQ(nextStatus, completion::kSuccess);
    EXPECT_EQ(next, stored);
  }
  EXPECT_EQ(upper->handlerCalls(), 2u * std::size(cases));
  function->injectNext(Fault::ShortData);
  std::vector<uint8_t> shortRead(4 * 512);
  SV_KNOWN_DIVERGENCE(upper->read(50, 4, shortRead) == completion::kSuccess,
                      "a short transfer from the device ends the data phase and the status follows, instead of "
                      "waiting for data that never comes");
}

INSTANTIATE_TEST_SUITE_P(Protocols, Transports, ::testing::Values(0x50, 0x00, 0x01), [](const auto& info) {
  return info.param == 0x50 ? std::string("BulkOnly")
         : info.param == 0  ? std::string("Cbi")
                            : std::string("CbiNoInterrupt");
});

class Requests : public DiskFixture {};

TEST_F(Requests, RemovalDuringATransferFailsItOnceAndLeavesNothing) {
  ASSERT_EQ(plugIn(bulkOnly()), nt::kSuccess);
  ASSERT_EQ(node().children.size(), 1u);
  const std::string childName = node().children[0]->pdo->name();
  function->injectNext(Fault::HoldData);
  std::vector<uint8_t> data(8 * 512);
  std::vector<uint8_t> cb(10);
  cb[0] = 0x28;
  plat::storeBe16(cb, 7, 8);
  upper->start(cb, data, Direction::FromDevice);
  ASSERT_TRUE(svtest::eventually([&] { return function->holding(); }));
  EXPECT_FALSE(upper->done());
  const auto commands = function->counters().commands;
  // A second request while this one runs is refused and leaves the running one alone.
  std::vector<uint8_t> second(upper->requestBlock().begin(), upper->requestBlock().end());
  plat::storeLe32(second, block::kStatus, completion::kSuccess);
  (void)SVUSBDISK_StartRequest(second.data());
  SV_KNOWN_DIVERGENCE(plat::loadLe32(second, block::kStatus) == completion::kFailure && !upper->done(),
                      "a second request while one runs is refused with 2 and the running one is left alone, "
                      "instead of taking the running request's place");

  function->unplug();
  pnp::surpriseRemoveDeviceNode(node());
  EXPECT_EQ(upper->wait(), completion::kFailure);
  EXPECT_EQ(upper->handlerCalls(), 1u);
  EXPECT_EQ(function->counters().commands, commands);
  // The FDO and its child are gone: the exports find nothing and the block's FDO names nothing.
  EXPECT_TRUE(upper::findDevices().empty());
  EXPECT_EQ(k->deviceNamed(childName), nullptr);
  EXPECT_TRUE(k->devicesOf(*driver).empty());
  auto block = std::vector<uint8_t>(upper->requestBlock().begin(), upper->requestBlock().end());
  EXPECT_EQ(SVUSBDISK_StartRequest(block.data()), nt::kInvalidParameter);
  SV_KNOWN_DIVERGENCE(plat::loadLe32(block, block::kStatus) == completion::kFailure && upper->handlerCalls() == 1u,
                      "a block naming no FDO gets 2 in the block and no handler call, instead of being followed "
                      "to a device that is gone");
}

TEST_F(Requests, AfterTheDeviceIsFoundUnpluggedRequestsFailAtOnce) {
  ASSERT_EQ(plugIn(bulkOnly()), nt::kSuccess);
  function->unplug();
  std::vector<uint8_t> data(512);
  EXPECT_EQ(upper->read(0, 1, data), completion::kFailure);  // the recovery finds the port empty
  function->plug();
  const auto commands = function->counters().commands;
  EXPECT_EQ(upper->read(0, 1, data), completion::kFailure);
  EXPECT_EQ(function->counters().commands, commands);
}

TEST_F(Requests, BadRequestBlocksAreRefusedWithAStatus) {
  ASSERT_EQ(plugIn(bulkOnly()), nt::kSuccess);
  std::vector<uint8_t> data(512);
  std::vector<uint8_t> cb(10);
  cb[0] = 0x28;
  plat::storeBe16(cb, 7, 1);
  // A command block longer than the wrapper holds.
  SV_KNOWN_DIVERGENCE(upper->run(std::vector<uint8_t>(17), data, Direction::FromDevice) == completion::kFailure,
                      "a command block of more than 16 bytes is refused with 2 instead of overrunning the "
                      "command wrapper");
  // Addresses that name no memory, or less than the request's length.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  const Case cases[] = {
      {"command block address", block::kCommandBlock, 0x1234},
      {"buffer address", block::kBuffer, 0x10},
      {"length beyond the buffer", block::kLength, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b(block::kSize);
    const uint32_t cbAt = plat::kernel::mapAddress(cb.data(), cb.size());
    const uint32_t dataAt = plat::kernel::mapAddress(data.data(), data.size());
    plat::storeLe32(b, block::kFdo, plat::kernel::addressOf(upper::findDevices().at(0).fdo));
    plat::storeLe32(b, block::kCommandBlock, cbAt);
    b[block::kCommandLength] = 10;
    plat::storeLe32(b, block::kBuffer, dataAt);
    plat::storeLe32(b, block::kLength, 512);
    b[block::kFlags] = block::kFromDevice;
    plat::storeLe32(b, c.offset, c.value);
    const auto commands = function->counters().commands;
    EXPECT_EQ(SVUSBDISK_StartRequest(b.data()), nt::kPending);
    SV_KNOWN_DIVERGENCE(
        plat::loadLe32(b, block::kStatus) == completion::kFailure && function->counters().commands == commands,
        "addresses in a request block reach memory only inside regions their owner mapped, and "
        "the buffer is checked before the device hears of the command");
    plat::kernel::unmapAddress(cbAt);
    plat::kernel::unmapAddress(dataAt);
  }
  // A piece above the pipes' largest transfer fails after the wrapper went out; the device is
  // brought back to the command state and takes no later wrapper for data.
  const auto before = function->readBlocks(0, 256);
  EXPECT_EQ(upper->write(0, 256, pattern(256 * 512, 9)), completion::kFailure);
  const auto small = pattern(2 * 512, 0x42);
  ASSERT_EQ(upper->write(300, 2, small), completion::kSuccess);
  EXPECT_EQ(function->readBlocks(0, 256), before);
  EXPECT_EQ(function->readBlocks(300, 2), small);
  // The device is still in step.
  const auto stored = pattern(512, 5);
  function->writeBlocks(3, stored);
  ASSERT_EQ(upper->read(3, 1, data), completion::kSuccess);
  EXPECT_EQ(data, stored);
}

}  // namespace
}  // namespace svusbdisk::testing
