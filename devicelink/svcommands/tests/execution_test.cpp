// Execution: response words, attention, busy, the diagnosis of failures through the sense data,
// the reply checks, transfer failures with the automatic reset, and the handle-level exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "device_fixture.h"
#include "plat/bytes.h"
#include "svbase_types.h"
#include "trace_viewer.h"

namespace {

using svctest::hex;
using svtest::fake::FakeDriver;
namespace r = nexa::result;

// Drives the exported Nexa calls through a real handle while a fake driver plays the device, then
// compares the result with what reached the driver. A test queues replies before it makes the
// call, since the driver hands them out in order: the first answers the command, and after a
// failure the next answers the command that fetches the sense data. commands() shows the blocks
// that were sent, and requests() the lower layer with its opens, transfers, resets and closes.
// Both logs run on until clearLog(), so loops that count entries clear them for each case. The
// handle tests rely on the fixture's own handle keeping the port open beside the ones they open.
class Execution : public svctest::DeviceTest {
 protected:
  // Looks at requests() because a reset is a driver service of its own and does not appear as a
  // command. The count runs from the last clearLog().
  size_t resets() const {
    size_t n = 0;
    for (const auto& q : m_driver->requests())
      n += q.service == prbwire::service::kReset;
    return n;
  }
};

// The first byte decides as much as the second: 15h followed by 06h is still a failure. Bit 80h
// changes neither success nor busy, so 86h counts as 06h and 94h as 14h. A busy answer is final
// and costs one command, whereas 15h makes the host send a second command for the sense data.
TEST_F(Execution, ResponseWords) {
  struct Case {
    uint8_t first, second;
    uint16_t result;
    size_t commands;  // 2 when the failure was diagnosed
  };
  const Case cases[] = {
      {0x06, 0x06, r::kSuccess, 1},       {0x86, 0x86, r::kSuccess, 1},    {0x86, 0x06, r::kSuccess, 1},
      {0x14, 0x14, r::kDeviceBusy, 1},    {0x94, 0x14, r::kDeviceBusy, 1}, {0x15, 0x06, r::kHardwareError, 2},
      {0x15, 0x15, r::kHardwareError, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.first) << " " << int(c.second));
    m_driver->clearLog();
    m_driver->queueReply({c.first, c.second});
    // Queued only where a diagnosis is expected. A surplus reply would stay in the queue and
    // answer the next case's command.
    if (c.commands == 2)
      m_driver->queueReply(FakeDriver::sense(4, 0x44, 0));
    EXPECT_EQ(NexaHangup(m_handle), c.result);
    // After a diagnosis the last response is that of the error-information command.
    EXPECT_EQ(NexaGetLastResponse(m_handle), c.commands == 2 ? 0x0606 : nexa::responseWord(c.first, c.second));
    EXPECT_EQ(m_driver->commands().size(), c.commands);
    // An empty queue proves that the sense reply was really fetched, and that the next case starts
    // with its own reply.
    EXPECT_EQ(m_driver->pendingReplies(), 0u);
  }
}

// The viewer has to exist before the call, as it collects the lines while they are traced. The
// lines are searched for one by one, so other trace lines may stand around them and their order is
// not checked.
TEST_F(Execution, TracedDiagnosis) {
  svtest::TraceViewer viewer(SVBASE_TRACE_SVCOMMANDS, {"SvCommands"});
  m_driver->queueReply({0x15, 0x15});
  m_driver->queueReply(FakeDriver::sense(4, 0x44, 0));
  EXPECT_EQ(NexaHangup(m_handle), r::kHardwareError);
  const std::vector<std::string> lines = viewer.texts();
  for (const char* want : {"Nexa failed: Resp 1515 CDB: cc a0 00 00 00 00 00 00 00 00 .\n", "  Key 4 ASC+ASCQ 4400.\n"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

TEST_F(Execution, AttentionIsReportedToTheCaller) {
  std::vector<uint8_t> header(10, 0);
  // Only the 80h bits differ between the two words; both mean success, so the call returns 0
  // either way and the bit comes back through the last argument.
  for (const auto& [word, want] : {std::pair{0x8686, 1}, std::pair{0x0606, 0}}) {
    auto reply = FakeDriver::ok(header);
    // The reply begins with the response word, so writing at offset 0 replaces the word that ok()
    // put there and leaves the ten header bytes behind it alone.
    plat::storeLe16(reply, 0, static_cast<uint16_t>(word));
    m_driver->queueReply(reply);
    uint8_t buffer[4];
    // Starts at neither expected value, so the 0 of the second round must have been written by the
    // call.
    int32_t attention = -1;
    ASSERT_EQ(NexaQueueGet(m_handle, 1, buffer, 4, nullptr, nullptr, nullptr, &attention), 0);
    EXPECT_EQ(attention, want);
  }
}

// Runs the host's own table through a failing stop command, so a row added to kSenseRows is
// covered without a change here. A row that an earlier one hides would show up as a wrong result.
TEST_F(Execution, EverySenseRowGivesItsResult) {
  for (const auto& row : nexa::kSenseRows) {
    // A row without units applies whatever the unit is, so 60h merely stands in for one. A row
    // with units is tried with its first unit only.
    const uint8_t unitByte = row.unitCount ? row.units[0] : 0x60;
    // A code that no specific row of the key claims stands for "any".
    const uint16_t code = row.anyCode ? 0x4242 : row.code;
    SCOPED_TRACE(testing::Message() << "key " << int(row.key) << " code " << std::hex << code << " unit "
                                    << int(unitByte));
    m_driver->clearLog();
    m_driver->queueReply(FakeDriver::failed());
    // The code is split with its high byte as ASC and its low byte as ASCQ: 4242h travels as 42h
    // and 42h, 3A00h as 3Ah and 00h.
    m_driver->queueReply(FakeDriver::sense(row.key, uint8_t(code >> 8), uint8_t(code)));
    EXPECT_EQ(NexaStop(m_handle, unitByte, 0, 0), row.result);
    const auto commands = m_driver->commands();
    ASSERT_EQ(commands.size(), 2u);
    // The block the diagnosis must send: the error-information command, with its second byte set
    // to the unit of the command that failed. Asking another unit would fetch sense data that has
    // nothing to do with the failure.
    std::vector<uint8_t> ask = hex("FF 00 00 00 00 00 00 00 10 00");
    ask[1] = unitByte;
    EXPECT_EQ(commands[1].written(), ask);
    uint8_t key = 0xEE, asc = 0xEE, ascq = 0xEE;
    // The diagnosis also stores what it fetched under the unit, so this call returns it without
    // another command. The EEh presets show up if a value is not written.
    NexaGetLastError(m_handle, unitByte, &key, &asc, &ascq);
    EXPECT_EQ(key, row.key);
    EXPECT_EQ(asc, uint8_t(code >> 8));
    EXPECT_EQ(ascq, uint8_t(code));
  }
}

// Here the sense data arrives whole, yet no row fits the combination of unit, key and code. The
// result is then kUnknownError, the same as when no sense data could be read.
TEST_F(Execution, SenseOutsideTheTableIsUnknown) {
  struct Case {
    uint8_t unitByte, key, asc, ascq;
  };
  const Case cases[] = {{0xA0, 2, 0, 0}, {0x20, 12, 0, 0}, {0x21, 2, 0, 0}, {0x20, 7, 0x80, 0}};
  for (const auto& c : cases) {
    m_driver->queueReply(FakeDriver::failed());
    m_driver->queueReply(FakeDriver::sense(c.key, c.asc, c.ascq));
    EXPECT_EQ(NexaStop(m_handle, c.unitByte, 0, 0), r::kUnknownError) << int(c.unitByte) << "/" << int(c.key);
  }
}

// The same call is mapped in two ways. Key 3 with code 3A00h finds the printer's paper row,
// although the command itself does not address the printer; key 2 with code 0401h is looked up
// under the command's own unit, finds nothing there and stays unknown.
TEST_F(Execution, CommandSetSwitchIsMappedWithThePrinterRowsUnderKeyThree) {
  m_driver->queueReply(FakeDriver::failed());
  m_driver->queueReply(FakeDriver::sense(3, 0x3A, 0x00));
  EXPECT_EQ(NexaSwitchCmdSet(m_handle, 1), r::kNoPaperInTray);
  // Other keys keep the command's own unit byte.
  m_driver->queueReply(FakeDriver::failed());
  m_driver->queueReply(FakeDriver::sense(2, 0x04, 0x01));
  EXPECT_EQ(NexaSwitchCmdSet(m_handle, 1), r::kUnknownError);
}

TEST_F(Execution, DiagnosisEdgeCases) {
  // The error-information command failing by itself is not diagnosed again.
  m_driver->queueReply(FakeDriver::failed());
  EXPECT_EQ(NexaGetErrorInfo(m_handle, 0x40, nullptr, nullptr, nullptr), r::kUnknownError);
  // One command in the log means that the host did not ask for sense data about the request for
  // sense data, which could otherwise repeat without end.
  EXPECT_EQ(m_driver->commands().size(), 1u);

  // A sense reply with a bad checksum, or none at all, leaves the failure unknown.
  auto badSense = FakeDriver::sense(4, 0, 0);
  // The last byte of the reply is the checksum. Inverting it leaves key and code readable, so the
  // unknown result shows that they are not used once the sum is wrong.
  badSense.back() ^= 0xFF;
  m_driver->queueReply(FakeDriver::failed());
  m_driver->queueReply(badSense);
  EXPECT_EQ(NexaHangup(m_handle), r::kUnknownError);
  m_driver->queueReply(FakeDriver::failed());
  m_driver->queueReply(FakeDriver::failed());
  EXPECT_EQ(NexaHangup(m_handle), r::kUnknownError);

  // A failing response to the diagnosis's own command with whole sense data still maps.
  auto senseWithFailure = FakeDriver::sense(11, 0x21, 0x00);
  // Both response bytes become 15h while the sense data behind them stays intact. The data counts
  // for more than the response word, so key 11 with code 2100h is still mapped.
  senseWithFailure[0] = senseWithFailure[1] = 0x15;
  m_driver->queueReply(FakeDriver::failed());
  m_driver->queueReply(senseWithFailure);
  EXPECT_EQ(NexaHangup(m_handle), r::kOutOfMemory);
  // A busy device during the diagnosis leaves it unknown.
  m_driver->queueReply(FakeDriver::failed());
  m_driver->queueReply({0x14, 0x14});
  EXPECT_EQ(NexaHangup(m_handle), r::kUnknownError);
}

// Sense data is stored per unit, so a failure of one unit does not show under another. The hangup
// fails under A0h, and asking for A5h finds the same slot, so the low bits of the unit byte do not
// select it.
TEST_F(Execution, SenseSlotsAreKeptPerUnit) {
  m_driver->queueReply(FakeDriver::failed());
  m_driver->queueReply(FakeDriver::sense(5, 0x2C, 0x80));
  EXPECT_EQ(NexaHangup(m_handle), r::kLineInUse);  // unit A0h, index 5
  uint8_t key = 0, asc = 0, ascq = 0;
  NexaGetLastError(m_handle, 0xA5, &key, &asc, &ascq);
  EXPECT_EQ(key, 5);
  EXPECT_EQ(asc, 0x2C);
  EXPECT_EQ(ascq, 0x80);
  // Unit 40h has had no failure, so its key reads 0 although unit A0h holds key 5. The null
  // pointers here and in the next query show that a caller may leave out the values it does not
  // want.
  NexaGetLastError(m_handle, 0x40, &key, nullptr, nullptr);
  EXPECT_EQ(key, 0);
  NexaGetLastError(m_handle, 0xA0, nullptr, nullptr, nullptr);
}

// Both replies pass the transport and fail in the checks above it. The caller's id must keep BEEFh
// in both cases, and no reset is sent, because the transfer itself went through.
TEST_F(Execution, ReplyChecks) {
  uint16_t id = 0xBEEF;
  auto bad = FakeDriver::ok(hex("12 34 00 00 00"), true);
  // Index 3 is the second data byte, after the two response bytes: 34h becomes 35h while the
  // checksum still belongs to 34h.
  bad[3] ^= 1;
  m_driver->queueReply(bad);
  EXPECT_EQ(NexaGetActivityId(m_handle, &id), r::kChecksumError);
  m_driver->queueReply(FakeDriver::ok(hex("12 34 00 00 00")));  // 5 of 6 bytes
  EXPECT_EQ(NexaGetActivityId(m_handle, &id), r::kUnderrun);
  EXPECT_EQ(id, 0xBEEF);
  EXPECT_EQ(resets(), 0u);
}

// Unlike a reply that fails its checks, a transfer that breaks off or overruns leaves host and
// device out of step, so the port is reset before the call returns. The last case has seven data
// bytes where the call reads six: 12h, 34h and BAh already add up to 100h, and the 01h behind them
// is the surplus.
TEST_F(Execution, TransferFailuresResetTheDevice) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;  // empty: the device answers nothing
  };
  const Case cases[] = {
      {"nothing", {}},
      {"one byte", {0x06}},
      {"one reply byte too many", FakeDriver::ok(hex("12 34 00 00 00 BA 01"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_driver->clearLog();
    if (!c.reply.empty())
      m_driver->queueReply(c.reply);
    uint16_t id = 0;
    EXPECT_EQ(NexaGetActivityId(m_handle, &id), r::kQbriError);
    const auto requests = m_driver->requests();
    ASSERT_FALSE(requests.empty());
    // The reset follows the failed transfer, each bracketed by the driver's open and close.
    std::vector<uint8_t> services;
    for (const auto& q : requests)
      services.push_back(q.service);
    // In order: open 19, transfer 3, close 1, then open 19, reset 2, close 1. The reset is
    // therefore the fifth request, index 4.
    EXPECT_EQ(services, (std::vector<uint8_t>{19, 3, 1, 19, 2, 1}));
    EXPECT_EQ(requests[4].options, prbwire::option::kPrivileged | prbwire::option::kSubmitted);
  }
}

// The failure comes from waiting on the driver and not from the device's answer. The second hangup
// shows that the handle stays usable once waits succeed again.
TEST_F(Execution, FailedDriverWaitIsAQbriError) {
  m_driver->failWaits = true;
  EXPECT_EQ(NexaHangup(m_handle), r::kQbriError);
  m_driver->failWaits = false;
  m_driver->queueReply(FakeDriver::ok());
  EXPECT_EQ(NexaHangup(m_handle), r::kSuccess);
}

TEST_F(Execution, HandleLevelExports) {
  EXPECT_EQ(NexaHangup(nullptr), r::kInvalidHandle);
  EXPECT_EQ(NexaClose(nullptr), r::kInvalidHandle);
  EXPECT_EQ(NexaResetDevice(nullptr), r::kInvalidHandle);
  EXPECT_EQ(NexaRegisterEvent(nullptr, nullptr, 8, nullptr, 0), r::kInvalidHandle);
  // This export returns a response word and not a result code, so for an invalid handle it gives
  // 0. The next one returns nothing, and the test only requires that it copes with null
  // throughout.
  EXPECT_EQ(NexaGetLastResponse(nullptr), 0);
  NexaGetLastError(nullptr, 0, nullptr, nullptr, nullptr);

  uint8_t eventBuffer[8];
  EXPECT_EQ(NexaRegisterEvent(m_handle, nullptr, sizeof eventBuffer, eventBuffer, 0), 15);
  EXPECT_EQ(NexaUnregisterEvent(m_handle), 15);

  m_driver->clearLog();
  EXPECT_EQ(NexaResetDevice(m_handle), r::kSuccess);
  // Request 0 is the driver's open and request 2 its close, with the reset between them.
  EXPECT_EQ(m_driver->requests().at(1).service, prbwire::service::kReset);

  NexaInterfaceRecord info;
  // Filled with EEh so that the zeros below prove that the record is cleared even though the call
  // fails.
  std::memset(&info, 0xEE, sizeof info);
  EXPECT_EQ(NexaInterfaceInfo(m_handle, &info), r::kQbriError);
  EXPECT_EQ(info.bus, 0u);
  EXPECT_EQ(info.effectiveCapability, 0u);
}

// A closed handle, or a value never handed out, is an invalid handle to every export, and
// reaches no device, even once another handle has been opened since.
TEST_F(Execution, ClosedAndUnknownHandlesAreInvalid) {
  uint16_t type = 0;
  char model[128] = "Sorvana SV-1000";
  int32_t created = 0;
  NexaHandle* closed = nullptr;
  // The fixture's handle already holds LPT1, so closing this one leaves the port open. A stale
  // handle thus fails because it is unknown, and not because its port is gone.
  ASSERT_EQ(NexaOpen("LPT1", &type, model, &closed, &created), 0);
  ASSERT_EQ(NexaClose(closed), 0);
  NexaHandle* later = nullptr;
  ASSERT_EQ(NexaOpen("LPT1", &type, model, &later, &created), 0);
  // If the new handle had the value of the closed one, the stale value would reach the new
  // handle's port and the checks below would mean nothing.
  EXPECT_NE(later, closed);

  m_driver->clearLog();
  // 1 and the highest address are not valid objects, so an export that followed the pointer before
  // looking the handle up would crash here.
  for (NexaHandle* h : {closed, reinterpret_cast<NexaHandle*>(0x1), reinterpret_cast<NexaHandle*>(~uintptr_t{0})}) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
    uint16_t id = 0xBEEF;
    uint8_t buffer[8] = {};
    uint8_t key = 0xAA, asc = 0xAA, ascq = 0xAA;
    NexaInterfaceRecord info{};
    EXPECT_EQ(NexaHangup(h), r::kInvalidHandle);
    EXPECT_EQ(NexaGetActivityId(h, &id), r::kInvalidHandle);
    EXPECT_EQ(id, 0xBEEF);
    EXPECT_EQ(NexaQueueGet(h, 1, buffer, 4, nullptr, nullptr, nullptr, nullptr), r::kInvalidHandle);
    EXPECT_EQ(NexaQueueSet(h, 1, buffer, 4), r::kInvalidHandle);
    EXPECT_EQ(NexaGetErrorInfo(h, 0x40, &key, &asc, &ascq), r::kInvalidHandle);
    EXPECT_EQ(NexaResetDevice(h), r::kInvalidHandle);
    EXPECT_EQ(NexaRegisterEvent(h, nullptr, sizeof buffer, buffer, 0), r::kInvalidHandle);
    EXPECT_EQ(NexaUnregisterEvent(h), r::kInvalidHandle);
    EXPECT_EQ(NexaInterfaceInfo(h, &info), r::kInvalidHandle);
    EXPECT_EQ(NexaGetLastResponse(h), 0);
    NexaGetLastError(h, 0x40, &key, &asc, &ascq);
    // Covers both queries above: neither the refused command nor the lookup of stored sense data
    // may write to the outputs.
    EXPECT_EQ(key, 0xAA);
    EXPECT_EQ(NexaClose(h), r::kInvalidHandle);
  }
  // Not even the driver's open and close were requested, so the handles were refused before the
  // port was touched.
  EXPECT_TRUE(m_driver->requests().empty());
  // The handle opened since still works on the shared port.
  m_driver->queueReply(FakeDriver::ok());
  EXPECT_EQ(NexaHangup(later), r::kSuccess);
  EXPECT_EQ(NexaClose(later), 0);
}

TEST_F(Execution, OpeningTheSamePortSharesItsObject) {
  uint16_t type = 0;
  char model[128] = "Sorvana SV-1000";
  NexaHandle* second = nullptr;
  int32_t created = -1;
  ASSERT_EQ(NexaOpen("LPT1", &type, model, &second, &created), 0);
  // 0 reports that the port object already existed, because the fixture opened LPT1 first. Closing
  // the second handle gives up only its share.
  EXPECT_EQ(created, 0);
  EXPECT_EQ(type, m_deviceType);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(NexaClose(second), 0);
  // The first handle still works on the shared port.
  m_driver->queueReply(FakeDriver::ok());
  EXPECT_EQ(NexaHangup(m_handle), r::kSuccess);
}

TEST_F(Execution, OpenFailures) {
  uint16_t type = 0;
  char model[128] = "Sorvana SV-1000";
  char otherModel[128] = "Other Device";
  // A recognisable value that a failed open must leave in place, as the last check confirms.
  NexaHandle* handle = reinterpret_cast<NexaHandle*>(0x1);
  int32_t created = 0;
  EXPECT_EQ(NexaOpen("LPT1", &type, model, nullptr, &created), r::kInvalidParameter);
  EXPECT_EQ(NexaOpen("COM1", &type, model, &handle, &created), r::kQbriError);
  EXPECT_EQ(NexaOpen("LPT2", &type, otherModel, &handle, &created), r::kQbriError);
  EXPECT_EQ(handle, reinterpret_cast<NexaHandle*>(0x1));
}

}  // namespace
