// The mode machine of a port opened with option 0004h (switching the device between command
// and printer mode around the trap data it sends), and the trap buffer with its configuration.
#include <gtest/gtest.h>

#include <functional>

#include "nexaproto.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "qrvpar_fixture.h"
#include "svtest/wait.h"

namespace qrvpartest {
namespace {

namespace svc = pw::service;
namespace err = pw::prberr;

class Trap : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    plat::Clock::instance().setReal(1000);  // the machine's seconds pass in milliseconds
  }
  // Service 18 with the given configuration word and actions; returns the record.
  Bytes configure(uint32_t word, uint8_t actions = 0, uint16_t options = pw::option::kPrivileged,
                  uint16_t* error = nullptr, size_t size = 50) {
    Bytes rec(size);
    plat::storeLe32(rec, 0, word);
    rec[6] = actions;
    pw::Prb c = block(svc::kConfigTrap, 0x81, 0, options);
    c.transfers = {{.buffer = rec.data(), .length = static_cast<uint32_t>(size)}};
    const pw::Prb out = run(c);
    if (error)
      *error = out.error;
    return rec;
  }
  pw::Prb trap(uint8_t service, Bytes& data) {
    pw::Prb p = block(service, 0x81);
    const uint16_t kind = service == svc::kReadTrapData ? pw::kind::kRead : pw::kind::kWrite;
    p.transfers = {{.kind = kind, .buffer = data.data(), .length = static_cast<uint32_t>(data.size())}};
    return run(p);
  }
  // A command block without entries on a port.
  pw::Prb command(uint16_t port = 0) { return run(block(svc::kTransfer, 0x81, port, pw::option::kForeground)); }
  // A block on LPT2 (a pass-through port): the work loop it runs also serves LPT1's mode machine
  // without counting as a command there.
  pw::Prb pass() { return command(1); }
  // Runs passes until `done` holds (bounded: 20 s of real time on the clock of the fixture, which
  // runs a thousand times faster).
  bool driveUntil(const std::function<bool()>& done) {
    return svtest::eventually(
        [&] {
          if (done())
            return true;
          pass();
          return false;
        },
        20000000, 200);
  }
  uint16_t stateOf() {
    Bytes snap(64);
    pw::Prb diag = block(svc::kDiagInfo, 0);
    diag.transfers = {{.kind = 0x0100, .buffer = snap.data(), .length = 64}};
    run(diag);
    return plat::loadLe16(snap, 18);  // mode state in the snapshot
  }
};

// A pass-through port (opened without option 0004h): trap writes are refused until the input
// group is accepted, a write takes what fits, reads are refused while the driver sends the data
// itself and return it oldest first across the ring's end once the data stays for them.
TEST_F(Trap, BufferOnAPassThroughPort) {
  start();
  ASSERT_EQ(open().status, pw::status::kDone);
  Bytes data(12000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(trap(svc::kWriteTrapData, data).error, err::kTrapBusy);
  uint16_t error = 0;
  configure(0, 0, 0, &error, 49);
  EXPECT_EQ(error, err::kBadArgument);
  // Without the privileged option nothing changes on this port.
  configure(0x0001, 0, 0);
  EXPECT_EQ(trap(svc::kWriteTrapData, data).error, err::kTrapBusy);
  Bytes rec = configure(0x0001);
  EXPECT_EQ(plat::loadLe32(rec, 0), 0x9201u);
  pw::Prb w = trap(svc::kWriteTrapData, data);
  ASSERT_EQ(w.status, pw::status::kDone);
  EXPECT_EQ(w.transfers[0].bytesDone, 10240u);

  Bytes out(6000);
  EXPECT_EQ(trap(svc::kReadTrapData, out).error, err::kTrapBusy);
  rec = configure(0x0100);
  EXPECT_EQ(plat::loadLe32(rec, 20), 10240u);
  ASSERT_EQ(trap(svc::kReadTrapData, out).transfers[0].bytesDone, 6000u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
  // Free room at the front of the ring: the next write wraps, the reads follow it.
  Bytes more(3000, 0xA5);
  EXPECT_EQ(trap(svc::kWriteTrapData, more).transfers[0].bytesDone, 3000u);
  Bytes rest(7240);
  ASSERT_EQ(trap(svc::kReadTrapData, rest).transfers[0].bytesDone, 7240u);
  EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 4240, data.begin() + 6000));
  EXPECT_TRUE(std::all_of(rest.begin() + 4240, rest.end(), [](uint8_t b) { return b == 0xA5; }));
}

// A port with the mode machine: the device is found in command mode, the trap data is sent after
// the switch to printer mode (commands are refused meanwhile), and after the idle time the driver
// switches the device back and commands run again.
TEST_F(Trap, PrinterModeAndBackToCommandMode) {
  start();
  chipset().peripheral().setOptions({.printerModeOnSwitch = true});
  ASSERT_EQ(open(0, pw::option::kPrivileged).status, pw::status::kDone);
  ASSERT_EQ(open(1).status, pw::status::kDone);
  EXPECT_EQ(command().status, pw::status::kDone);  // after the mode check found command mode
  EXPECT_EQ(stateOf(), 64);
  configure(0x0001);
  Bytes print(3000);
  for (size_t i = 0; i < print.size(); ++i)
    print[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(trap(svc::kWriteTrapData, print).transfers[0].bytesDone, 3000u);

  ASSERT_TRUE(driveUntil([&] { return device().printer().printed.size() >= print.size(); }));
  EXPECT_TRUE(chipset().peripheral().printerMode());
  EXPECT_TRUE(std::equal(print.begin(), print.end(), device().printer().printed.begin()));
  EXPECT_EQ(command().error, err::kPortBusy);

  ASSERT_TRUE(driveUntil([&] { return !chipset().peripheral().printerMode() && stateOf() == 64; }));
  Bytes id(128);
  EXPECT_EQ(transfer({read(id, pw::kind::kDeviceId)}).status, pw::status::kDone);
}

// A switch to printer mode that the device refuses is followed by the error-information
// command; its sense (key 3, 3Ah/00h: no paper) shows in the status word as paper out, and the
// device stays in command mode.
TEST_F(Trap, RefusedSwitchReadsTheErrorInformation) {
  start();
  chipset().peripheral().setOptions({.printerModeOnSwitch = true});
  ASSERT_EQ(open(0, pw::option::kPrivileged).status, pw::status::kDone);
  ASSERT_EQ(open(1).status, pw::status::kDone);
  EXPECT_EQ(command().status, pw::status::kDone);
  configure(0x0001);
  device().faults().failWithSense(3, 0x3A, 0x00, sim::Match{nexa::code(nexa::Op::SwitchCmdSet), std::nullopt});
  Bytes print(100, 0x55);
  ASSERT_EQ(trap(svc::kWriteTrapData, print).transfers[0].bytesDone, 100u);
  const auto errorInfoRead = [&] {
    for (const auto& b : device().history)
      if (b.bytes[0] == nexa::code(nexa::Op::GetErrorInfo))
        return true;
    return false;
  };
  ASSERT_TRUE(driveUntil([&] { return errorInfoRead() && stateOf() == 64; }));
  EXPECT_FALSE(chipset().peripheral().printerMode());
  const Bytes rec = configure(0);
  EXPECT_EQ(plat::loadLe16(rec, 48) & 0x1C00, 0x1C00);
}

// A device that gives no IEEE 1284 answer to the device-id request is taken to be in printer
// mode, and a queued command fails.
TEST_F(Trap, NoIeee1284AnswerMeansPrinterMode) {
  start();
  chipset().peripheral().setOptions({.answers1284 = false});
  ASSERT_EQ(open(0, pw::option::kPrivileged).status, pw::status::kDone);
  EXPECT_EQ(command().error, err::kPortBusy);
  EXPECT_GT(chipset().counters().negotiations, 0u);
  EXPECT_NE(stateOf(), 64);
}

// With "ForceNexa" no mode check is sent: the port goes straight to command mode.
TEST_F(Trap, ForceNexaSkipsTheModeCheck) {
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex Systems\\Sorvana4\\Server\\QRVPAR"), 0);
  key.writeDword("ForceNexa", 1);
  start();
  ASSERT_EQ(open(0, pw::option::kPrivileged).status, pw::status::kDone);
  EXPECT_EQ(command().status, pw::status::kDone);
  EXPECT_EQ(stateOf(), 64);
  EXPECT_EQ(chipset().counters().negotiations, 0u);
}

}  // namespace
}  // namespace qrvpartest
