// qrvpar against the simulated chipset and IEEE 1284 peripheral: the checks and services of
// the device-control request, transfers in each mode with their fall-backs, and time-outs,
// stalls and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "nexaproto.h"
#include "plat/clock.h"
#include "plat/hal.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "qrvpar_fixture.h"
#include "sim/ieee1284.h"
#include "svtest/known_divergence.h"
#include "svtest/wait.h"

namespace qrvpartest {
namespace {

namespace svc = pw::service;
namespace err = pw::prberr;

// A command the device answers with its response word and 20 bytes.
Bytes memoryCondition() {
  auto b = nexa::CommandBlock::make(nexa::Op::InquireMemoryCondition, nexa::unit::kStore, 20);
  b.bytes[3] = 9;
  return Bytes(b.bytes.begin(), b.bytes.end());
}

class Qrvpar : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    start();
  }
  // The transport's reset of the device (the test process runs as the Administrator).
  pw::Prb resetPort() { return run(block(svc::kReset, 0x81, 0, pw::option::kPrivileged)); }
};

TEST_F(Qrvpar, RequestChecksAndServices) {
  uint32_t returned = 0;
  Bytes image(108);
  EXPECT_FALSE(plat::kernel::deviceIoControlInPlace(handle, 0x80000003, image, 108, &returned));
  EXPECT_EQ(plat::lastError(), 1u);  // STATUS_INVALID_DEVICE_REQUEST

  struct Case {
    const char* name;
    pw::Prb prb;
    uint16_t error;
  };
  std::vector<Case> cases = {
      {"unsupported service", block(20), err::kNotSupported},
      {"transfer to a port never opened", block(svc::kTransfer, 0x81), err::kPortNotOpen},
      {"port index 3", block(svc::kTransfer, 0x80, 3), err::kNoSuchPort},
      {"port without hardware", block(svc::kOpen, 0x80, 2), err::kNoSuchPort},
      {"version without entry", block(svc::kVersion, 0), err::kBadBuffer},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pw::Prb out = run(c.prb);
    EXPECT_EQ(out.status, pw::status::kFailed);
    EXPECT_EQ(out.error, c.error);
  }

  // The version text: one "D" after the ports were initialised, cut to the entry.
  Bytes text(10), whole(128);
  pw::Prb v = block(svc::kVersion, 0);
  v.transfers = {read(text, 0)};
  v = run(v);
  EXPECT_EQ(v.transfers[0].bytesDone, 10u);
  EXPECT_EQ(std::string(text.begin(), text.end()), "QRVPAR.SYS");
  v.transfers = {read(whole, 0)};
  v = run(v);
  EXPECT_STREQ(reinterpret_cast<const char*>(whole.data()),
               "QRVPAR.SYS, Virtual Bi-directional Parallel Port Device, v2.50D");

  // Mode masks: the length must be 4, the selector known.
  ASSERT_EQ(open().status, pw::status::kDone);
  Bytes value(4), shortValue(2);
  pw::Prb set = block(svc::kSetPortModeMask, 0x81);
  set.transfers = {{.kind = pw::kind::kExcludedModesA, .buffer = shortValue.data(), .length = 2}};
  EXPECT_EQ(run(set).error, err::kNoBufferOrLength);
  set.transfers = {{.kind = 0x8104, .buffer = value.data(), .length = 4}};
  EXPECT_EQ(run(set).error, err::kBadArgument);

  // The port snapshot: the first port for selector 0100h; another selector fails.
  Bytes snap(64);
  pw::Prb diag = block(svc::kDiagInfo, 0);
  diag.transfers = {{.kind = 0x0100, .buffer = snap.data(), .length = 64}};
  diag = run(diag);
  EXPECT_EQ(diag.status, pw::status::kDone);
  EXPECT_EQ(plat::loadLe32(snap, 0), 0x378u);
  diag.transfers[0].kind = 0x0200;
  EXPECT_EQ(run(diag).error, err::kBadDiagArgument);

  // Opening twice and closing once keeps the port open.
  ASSERT_EQ(open().status, pw::status::kDone);
  EXPECT_EQ(close().status, pw::status::kDone);
  Bytes id(128);
  EXPECT_EQ(transfer({read(id, pw::kind::kDeviceId)}).status, pw::status::kDone);
  EXPECT_EQ(close().status, pw::status::kDone);
  EXPECT_EQ(transfer({read(id, pw::kind::kDeviceId)}).error, err::kPortNotOpen);
}

// A command and its reply in one block, and the device id, over each chipset and peripheral:
// ECP both ways on an ECP port; a refused ECP negotiation falls back to compatibility and
// nibble mode within the same block; a port without ECP runs compatibility and nibble.
struct ModeCase {
  const char* name;
  sim::ieee1284::Chipset::Kind chipset;
  bool peripheralEcp;
  uint16_t writeMode, readMode, idMode;
  uint32_t capabilities;
  uint32_t transferDelay = 1;  // status reads per nibble; 0 is the fast cycle
};
class Modes : public DriverTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  std::string hardwareIni() const override {
    return GetParam().chipset == sim::ieee1284::Chipset::Kind::Ecp ? "[LPT1]\nModel=SV-3000\n"
                                                                   : "[LPT1]\nModel=SV-3000\nChipset=Standard\n";
  }
};

TEST_P(Modes, CommandReplyAndDeviceId) {
  const ModeCase& c = GetParam();
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex Systems\\Sorvana4\\Server\\QRVPAR"), 0);
  key.writeDword("TransferDelay", c.transferDelay);
  start();
  chipset().peripheral().setOptions({.ecp = c.peripheralEcp});
  ASSERT_EQ(open().status, pw::status::kDone);
  Bytes caps(4);
  pw::Prb q = block(svc::kGetPortModeMask, 0xC1);
  q.transfers = {{.kind = pw::kind::kPortCapabilities, .buffer = caps.data(), .length = 4}};
  EXPECT_EQ(run(q).status, pw::status::kDone);
  EXPECT_EQ(plat::loadLe32(caps, 0), c.capabilities);

  const Bytes cmd = memoryCondition();
  Bytes reply(22);
  const pw::Prb out = transfer({write(cmd), read(reply)});
  ASSERT_EQ(out.status, pw::status::kDone) << out.error;
  EXPECT_EQ(out.transfers[0].mode, c.writeMode);
  EXPECT_EQ(out.transfers[1].mode, c.readMode);
  EXPECT_EQ(out.transfers[1].bytesDone, 22u);
  EXPECT_EQ(reply[0], 0x06);
  EXPECT_EQ(reply[1], 0x06);
  // A second block uses the cached modes: no negotiation is refused again.
  const uint64_t refusals = chipset().counters().refusals;
  ASSERT_EQ(transfer({write(cmd), read(reply)}).status, pw::status::kDone);
  EXPECT_EQ(chipset().counters().refusals, refusals);

  Bytes id(256);
  const pw::Prb idOut = transfer({read(id, pw::kind::kDeviceId)});
  ASSERT_EQ(idOut.status, pw::status::kDone) << idOut.error;
  EXPECT_EQ(idOut.transfers[0].mode, c.idMode);
  const std::string text = device().identity().deviceIdText();
  ASSERT_EQ(idOut.transfers[0].bytesDone, text.size() + 2);
  EXPECT_EQ(std::string(id.begin() + 2, id.begin() + 2 + text.size()), text);
  EXPECT_EQ(close().status, pw::status::kDone);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Modes,
    ::testing::Values(ModeCase{"Ecp", sim::ieee1284::Chipset::Kind::Ecp, true, 0x0010, 0x0010, 0x0010, 1},
                      ModeCase{"EcpRefused", sim::ieee1284::Chipset::Kind::Ecp, false, 0xFFFF, 0x0000, 0x0000, 1},
                      ModeCase{"NoEcp", sim::ieee1284::Chipset::Kind::Standard, true, 0xFFFF, 0x0000, 0x0000, 3},
                      ModeCase{"NoEcpFastNibble", sim::ieee1284::Chipset::Kind::Standard, true, 0xFFFF, 0x0000, 0x0000,
                               3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Qrvpar, ReadLongerThanTheEntryOverflowsInNibbleMode) {
  ASSERT_EQ(open().status, pw::status::kDone);
  const Bytes cmd = memoryCondition();
  Bytes reply(10);
  const pw::Prb out = transfer({write(cmd, 0x0010), read(reply, pw::kind::kRead, 0x0010)});
  EXPECT_EQ(out.status, pw::status::kFailed);
  EXPECT_EQ(out.error, err::kReverseOverflow);
  EXPECT_EQ(out.transfers[1].bytesDone, 10u);
  // The reset line clears what the device still had; the link is usable again.
  EXPECT_EQ(resetPort().status, pw::status::kDone);
  Bytes whole(22);
  EXPECT_EQ(transfer({write(cmd), read(whole)}).status, pw::status::kDone);
}

TEST_F(Qrvpar, AnEntryWithoutBufferFailsAtOnce) {
  ASSERT_EQ(open().status, pw::status::kDone);
  const pw::Prb out = transfer({{.kind = pw::kind::kWrite}});
  EXPECT_EQ(out.error, err::kNoBufferOrLength);
}

// The registers of a port, each access of which moves the machine clock on by a millisecond
// while it runs manually: the driver's polls of a stalled device then take machine time in
// steps of their own, so that a time-out is measured the same however loaded the host is.
class ClockedByAccess : public plat::kernel::PortIoHandler {
 public:
  explicit ClockedByAccess(sim::ieee1284::Chipset& chipset) : m_chipset(chipset) {}
  uint8_t readPort(uint32_t address) override {
    plat::Clock::instance().advance(1);
    return m_chipset.readPort(address);
  }
  void writePort(uint32_t address, uint8_t value) override {
    plat::Clock::instance().advance(1);
    m_chipset.writePort(address, value);
  }

 private:
  sim::ieee1284::Chipset& m_chipset;
};

// A stalled or unplugged device ends the block one entry time-out (or the driver's 5,000 ms)
// after it stopped, never later, in every phase: a time-out where the device stops in a
// transfer, a handshake failure (no IEEE 1284 answer) where it is gone before a negotiation.
TEST_F(Qrvpar, StallsAndUnplugEndTheBlock) {
  plat::Clock& clock = plat::Clock::instance();
  clock.setReal(50);  // for the resets between the cases
  auto clocked = std::make_shared<ClockedByAccess>(chipset());
  kernel->hal().mapPorts(chipset().base(), 3, clocked);
  if (chipset().kind() == sim::ieee1284::Chipset::Kind::Ecp)
    kernel->hal().mapPorts(chipset().base() + 0x400, 3, clocked);
  // The block under way runs on the manual clock; the time it took, in machine milliseconds.
  auto timed = [&](std::vector<pw::Transfer> entries, pw::Prb& out) {
    clock.setManual();
    const uint64_t started = clock.nowMs();
    out = transfer(std::move(entries));
    const uint64_t took = clock.nowMs() - started;
    clock.setReal(50);
    return took;
  };
  ASSERT_EQ(open().status, pw::status::kDone);
  // A command with parameter data, which the device stops taking after its block.
  auto sw = nexa::CommandBlock::make(nexa::Op::SwitchCmdSet, 0, 20);
  Bytes withData(sw.bytes.begin(), sw.bytes.end());
  withData.resize(30);
  const Bytes cmd = memoryCondition();
  struct Case {
    const char* name;
    std::function<void()> fault;
    const Bytes& command;
    uint16_t excluded;
    size_t failingEntry;
    uint16_t error;
  } cases[] = {
      {"command stalls, ECP", [&] { device().faults().stallCommand(4); }, withData, 0, 0, err::kTimeout},
      {"command stalls, compatibility", [&] { device().faults().stallCommand(4); }, withData, 0x10, 0, err::kTimeout},
      {"reply stalls, ECP", [&] { device().faults().stallReply(3); }, cmd, 0, 1, err::kTimeout},
      {"reply stalls, nibble", [&] { device().faults().stallReply(3); }, cmd, 0x10, 1, err::kTimeout},
      {"unplugged, compatibility", [&] { device().faults().unplug(); }, cmd, 0x10, 0, err::kTimeout},
      {"unplugged, ECP", [&] { device().faults().unplug(); }, cmd, 0, 0, err::kHandshake},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    Bytes reply(22);
    auto w = write(c.command, c.excluded);
    auto r = read(reply, pw::kind::kRead, c.excluded);
    w.timeout = r.timeout = 100;  // 1,000 ms
    pw::Prb out;
    const uint64_t took = timed({w, r}, out);
    EXPECT_EQ(out.status, pw::status::kFailed);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.current, c.failingEntry);
    if (c.error == err::kTimeout)
      EXPECT_GE(took, 1000u);
    else
      EXPECT_EQ(out.transfers[0].detail, 2);
    // One time-out after the device stopped; the steps before it take far less than another.
    EXPECT_LT(took, 2000u);
    device().faults().plug();
    device().faults().clear();
    EXPECT_EQ(resetPort().status, pw::status::kDone);
    Bytes again(22);
    EXPECT_EQ(transfer({write(cmd, c.excluded), read(again, pw::kind::kRead, c.excluded)}).status, pw::status::kDone);
  }
  // A reply the device never gives: an entry without its own time-out waits the driver's
  // 5,000 ms of inactivity.
  Bytes reply(22);
  pw::Prb out;
  const uint64_t took = timed({read(reply)}, out);
  EXPECT_EQ(out.error, err::kTimeout);
  EXPECT_GE(took, 5000u);
  EXPECT_LT(took, 6000u);
}

// A block left queued (option 0200h) waits until the caller gives up, and then completes
// cancelled; the port serves the next block.
TEST_F(Qrvpar, AQueuedBlockCompletesCancelled) {
  ASSERT_EQ(open().status, pw::status::kDone);
  Bytes id(128);
  pw::Prb p = block(svc::kTransfer, 0x81, 0, pw::option::kQueueOnly);
  p.transfers = {read(id, pw::kind::kDeviceId)};
  auto req = pw::encode(p);
  auto waiting = std::async(std::launch::async, [&] {
    uint32_t returned = 0;
    const bool ok =
        plat::kernel::deviceIoControlInPlace(handle, pw::kIoctlPrbRequest, req->image, req->prbLength, &returned);
    return std::make_pair(ok, plat::lastError());
  });
  ASSERT_TRUE(svtest::eventually([&] { return kernel->pendingRequests() != 0; }, 20000, 1));
  ASSERT_EQ(kernel->pendingRequests(), 1u);
  EXPECT_TRUE(plat::kernel::cancelIo(handle));
  EXPECT_EQ(waiting.get(), std::make_pair(false, 995u));
  EXPECT_EQ(transfer({read(id, pw::kind::kDeviceId)}).status, pw::status::kDone);
}

// A caller that gives up while the device keeps its block waiting (a read of a reply that never
// comes) gets the block back cancelled at once, not at the end of the time-out.
TEST_F(Qrvpar, ARunningBlockCompletesCancelled) {
  ASSERT_EQ(open().status, pw::status::kDone);
  Bytes reply(22);
  pw::Prb p = block(svc::kTransfer, 0x81, 0, pw::option::kForeground);
  p.transfers = {read(reply)};
  auto req = pw::encode(p);
  const auto started = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] {
    uint32_t returned = 0;
    const bool ok =
        plat::kernel::deviceIoControlInPlace(handle, pw::kIoctlPrbRequest, req->image, req->prbLength, &returned);
    return std::make_pair(ok, plat::lastError());
  });
  plat::Clock::instance().sleep(100);  // the block reaches its read, which the device never answers
  EXPECT_TRUE(plat::kernel::cancelIo(handle));
  SV_KNOWN_DIVERGENCE(waiting.get() == std::make_pair(false, 995u),
                      "a running block that its caller cancels stops at its next link step and completes "
                      "cancelled, instead of holding the caller to the end of its time-out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));  // the time-out is 5 s
  Bytes id(128);
  EXPECT_EQ(transfer({read(id, pw::kind::kDeviceId)}).status, pw::status::kDone);
}

// Option 0004h is a privilege of the administrators: an ordinary user's reset only marks the
// reset as pending, the administrator's pulses the reset line.
TEST_F(Qrvpar, PrivilegedResetOnlyForTheAdministrators) {
  ASSERT_EQ(open().status, pw::status::kDone);
  const auto resets = [&] { return chipset().counters().resets; };
  ASSERT_TRUE(plat::setCurrentAccount("bob"));
  EXPECT_EQ(run(block(svc::kReset, 0x81, 0, pw::option::kPrivileged)).status, pw::status::kDone);
  SV_KNOWN_DIVERGENCE(resets() == 0u,
                      "option 0004h counts only for an administrator's block, so that an ordinary user cannot "
                      "pulse the port's reset line");
  ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
  EXPECT_EQ(run(block(svc::kReset, 0x81, 0, pw::option::kPrivileged)).status, pw::status::kDone);
  EXPECT_EQ(resets(), 1u);
}

// Callers in several threads at once: whichever runs the work loop also serves the blocks the
// others queued meanwhile; every block completes with its own reply.
TEST_F(Qrvpar, ConcurrentCallersAreServedByOneWorkLoop) {
  ASSERT_EQ(open().status, pw::status::kDone);
  const Bytes cmd = memoryCondition();
  auto caller = [&] {
    int good = 0;
    for (int i = 0; i < 40; ++i) {
      Bytes reply(22);
      const pw::Prb out = transfer({write(cmd), read(reply)});
      good += out.status == pw::status::kDone && out.transfers[1].bytesDone == 22 && reply[0] == 0x06;
    }
    return good;
  };
  auto a = std::async(std::launch::async, caller);
  auto b = std::async(std::launch::async, caller);
  SV_KNOWN_DIVERGENCE(caller() + a.get() + b.get() == 120,
                      "a block queued while another caller runs the work loop is served by that loop, so that "
                      "its caller is never left waiting");
}

// Two ports with a device each: the work loop that one caller runs serves the other port's
// queued blocks in turn, and both devices answer every block.
class TwoPorts : public DriverTest {
 protected:
  std::string hardwareIni() const override { return "[LPT1]\nModel=SV-3000\n[LPT2]\nModel=SV-3000\n"; }
};

TEST_F(TwoPorts, RoundRobinOverThePorts) {
  start();
  ASSERT_EQ(open(0).status, pw::status::kDone);
  ASSERT_EQ(open(1).status, pw::status::kDone);
  const Bytes cmd = memoryCondition();
  auto caller = [&](uint16_t port) {
    int good = 0;
    for (int i = 0; i < 40; ++i) {
      Bytes reply(22);
      const pw::Prb out = transfer({write(cmd), read(reply)}, port);
      good += out.status == pw::status::kDone && out.transfers[1].bytesDone == 22 && reply[0] == 0x06;
    }
    return good;
  };
  auto a = std::async(std::launch::async, caller, 1);
  EXPECT_EQ(caller(0) + a.get(), 80);
  EXPECT_GT(chipset(0).counters().ecpForwardBytes, 0u);
  EXPECT_GT(chipset(1).counters().ecpForwardBytes, 0u);
}

// While service 6 is in effect every queued transfer fails with 22 at the next pass.
TEST_F(Qrvpar, DiagnosticBusyFailsTransfers) {
  ASSERT_EQ(open().status, pw::status::kDone);
  EXPECT_EQ(run(block(svc::kDiagSetBusy, 0)).status, pw::status::kDone);
  Bytes id(128);
  EXPECT_EQ(transfer({read(id, pw::kind::kDeviceId)}).error, err::kPortBusy);
  EXPECT_EQ(run(block(svc::kDiagClearBusy, 0)).status, pw::status::kDone);
  EXPECT_EQ(transfer({read(id, pw::kind::kDeviceId)}).status, pw::status::kDone);
}

// A port opened with option 1000h is taken through the system's parallel-port driver: another
// driver that waits for it gets it within about 5 seconds of the last request, and the next
// transfer takes it back before it runs.
TEST_F(Qrvpar, PortLentToAWaitingDriverAndTakenBack) {
  plat::Clock::instance().setReal(100);
  ASSERT_EQ(open(0, pw::option::kAcquirePort).status, pw::status::kDone);
  Bytes id(128);
  ASSERT_EQ(transfer({read(id, pw::kind::kDeviceId)}).status, pw::status::kDone);
  auto lpt1 = kernel->deviceNamed(sim::parport::deviceName(0));
  ASSERT_TRUE(lpt1);
  auto other = plat::kernel::Kernel::buildDeviceControl(plat::kernel::Major::InternalDeviceControl,
                                                        sim::parport::kIoctlAllocate, {}, 0);
  kernel->callDriver(*lpt1, other);
  EXPECT_FALSE(other->completed());  // the driver holds the port
  const uint64_t asked = plat::Clock::instance().nowMs();
  ASSERT_TRUE(svtest::eventually([&] { return other->completed(); }, 60000, 100));
  EXPECT_EQ(other->status(), 0u);
  EXPECT_LE(plat::Clock::instance().nowMs() - asked, 11000u);
  // The other driver gives the port back; the next transfer gets it again.
  auto give = plat::kernel::Kernel::buildDeviceControl(plat::kernel::Major::InternalDeviceControl,
                                                       sim::parport::kIoctlFree, {}, 0);
  kernel->callDriver(*lpt1, give);
  EXPECT_EQ(transfer({read(id, pw::kind::kDeviceId)}).status, pw::status::kDone);
  EXPECT_EQ(close().status, pw::status::kDone);
}

// Settings from the registry: a percentage above 90 is clamped; a trap buffer below 1,024
// bytes grows to 1,024.
class Settings : public DriverTest {};

TEST_F(Settings, SliceLengthAndTrapBufferFromTheRegistry) {
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex Systems\\Sorvana4\\Server\\QRVPAR"), 0);
  key.writeDword("ForegroundTime", 100);
  key.writeDword("TrapBufferSize", 500);
  start();
  ASSERT_EQ(open().status, pw::status::kDone);
  Bytes id(128);
  ASSERT_EQ(transfer({read(id, pw::kind::kDeviceId)}, 0, pw::option::kForeground).status, pw::status::kDone);
  Bytes snap(64);
  pw::Prb diag = block(svc::kDiagInfo, 0);
  diag.transfers = {{.kind = 0x0100, .buffer = snap.data(), .length = 64}};
  ASSERT_EQ(run(diag).status, pw::status::kDone);
  // Trap buffer: 1,024 + the default reserve of 1,024 bytes.
  Bytes cfg(50);
  pw::Prb c = block(svc::kConfigTrap, 0x81);
  c.transfers = {{.buffer = cfg.data(), .length = 50}};
  ASSERT_EQ(run(c).status, pw::status::kDone);
  EXPECT_EQ(plat::loadLe32(cfg, 24), 1024u);
  EXPECT_EQ(plat::loadLe32(cfg, 28), 2048u);
}

}  // namespace
}  // namespace qrvpartest
