// The QBRI layer: the port request block of an execute, the reply handling of the read entry,
// the other ARB functions and the pending list.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "device_fixture.h"
#include "qbri.h"
#include "svbase_types.h"
#include "trace_viewer.h"

namespace {

using svctest::hex;
using svtest::fake::FakeDriver;

// Tests the layer below the exports by submitting request blocks straight to the port and reading
// the outcome from the block itself. The fixture takes a second share of the port that the Nexa
// handle uses, so both routes end in the same fake driver and its log. readInto() builds and
// submits one execute block and leaves it in m_arb, where the tests then look at the counts, the
// response word and the completion. Replies must be queued before the submit. The pending list is
// tested by itself, without a port.
class Qbri : public svctest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The port the handle was opened on: a second user of the same name shares it.
    char model[128] = "Sorvana SV-1000";
    uint16_t type = 0;
    int32_t created = -1;
    // The base fixture must have opened its handle first: created comes back 0 only when the port
    // already exists, which proves that this is the handle's own port.
    ASSERT_EQ(SvLinkOpenPort("LPT1", 0, &type, model, &m_port, &created), 0);
    ASSERT_EQ(created, 0);
  }
  // Gives back this share while the handle still holds the other, in the reverse order of SetUp.
  void TearDown() override {
    SvLinkClosePort(m_port);
    DeviceTest::TearDown();
  }
  SvLinkPort* port() const { return m_port; }

  // Executes a 10-byte block reading into `data` of `length` bytes.
  uint8_t readInto(void* data, uint32_t length, uint16_t options = qbri::kRead) {
    m_arb = {};
    // Initializing zeroes the block, so the fields can be set only afterwards.
    QbriInitializeARB(&m_arb, sizeof m_arb, qbri::kFunctionExecute, 0);
    m_arb.header.options = options;
    m_arb.command = m_block.data();
    m_arb.commandLength = 10;
    m_arb.data = data;
    m_arb.dataLength = length;
    // The return value says only that the block was accepted. A failed transfer returns 0 here too
    // and is reported in the header's error.
    EXPECT_EQ(QbriSubmitARB(port(), &m_arb.header), 0);
    return m_arb.header.error;
  }
  size_t resets() const {
    size_t n = 0;
    for (const auto& q : m_driver->requests())
      n += q.service == prbwire::service::kReset;
    return n;
  }

  std::array<uint8_t, 10> m_block = {0xD6, 0xA0, 0, 0, 0, 0, 0, 0, 0, 6};
  // Kept as a member so that a test can read the counts and the response after readInto() has
  // returned.
  QbriExecuteARB m_arb{};
  SvLinkPort* m_port = nullptr;
};

// Command and reply travel in one request: ten bytes out, then eight bytes in, which are the two
// response bytes plus six of data. The queued reply holds five bytes and the checksum that ok()
// adds, so it fills the read entry exactly.
TEST_F(Qbri, ReplyCommandIsOnePrbOfTwoEntries) {
  m_driver->queueReply(FakeDriver::ok(hex("00 01 00 00 00"), true));
  uint16_t id = 0;
  ASSERT_EQ(NexaGetActivityId(m_handle, &id), 0);
  const auto requests = m_driver->requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto& q = requests[1];
  EXPECT_EQ(q.code, prbwire::kIoctlPrbRequest);
  EXPECT_EQ(q.service, prbwire::service::kTransfer);
  EXPECT_EQ(q.flags, 0x81);
  EXPECT_EQ(q.options, 0x0009);
  EXPECT_EQ(q.port, 0);
  EXPECT_EQ(q.prbLength, 108u);
  ASSERT_EQ(q.entries.size(), 2u);
  EXPECT_EQ(q.entries[0].kind, prbwire::kind::kWrite);
  EXPECT_EQ(q.entries[0].length, 10u);
  EXPECT_EQ(q.entries[1].kind, prbwire::kind::kRead);
  EXPECT_EQ(q.entries[1].length, 8u);
  // The driver's own open and close bracket the transfer.
  EXPECT_EQ(requests[0].service, prbwire::service::kOpen);
  EXPECT_EQ(requests[0].flags, 0x80);
  EXPECT_EQ(requests[2].service, prbwire::service::kClose);
  EXPECT_EQ(requests[2].flags, 0x81);
}

// The read entry takes the response word first and then up to four data bytes. Less data is no
// error at this layer; judging a short reply is left to the caller. A single byte is not a whole
// response word, so it fails with nothing delivered. Seven bytes against room for six give an
// overflow, with the four data bytes kept and a reset sent. In the second case 86h 06h reads as
// 0686h, the first byte being the low one.
TEST_F(Qbri, ReadEntryOutcomes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    uint8_t error;
    uint32_t dataDone;
    uint16_t response;
    size_t resets;
  };
  const Case cases[] = {
      {"response word alone", {0x06, 0x06}, qbri::kOk, 0, 0x0606, 0},
      {"whole reply", hex("86 06 01 02 03 04"), qbri::kOk, 4, 0x0686, 0},
      {"one byte", {0x06}, qbri::kTransferFailed, 0, 0, 1},
      {"one byte too many", hex("06 06 01 02 03 04 05"), qbri::kReadOverflow, 4, 0x0606, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_driver->clearLog();
    m_driver->queueReply(c.reply);
    // One byte longer than the length passed on, as a guard that an overflowing reply must not
    // touch.
    std::array<uint8_t, 5> data;
    data.fill(0xEE);
    EXPECT_EQ(readInto(data.data(), 4), c.error);
    EXPECT_EQ(m_arb.header.completion, c.error ? qbri::kCompletedError : qbri::kCompletedOk);
    EXPECT_EQ(m_arb.dataDone, c.dataDone);
    EXPECT_EQ(m_arb.response, c.response);
    EXPECT_EQ(data[4], 0xEE);  // nothing beyond the data buffer
    EXPECT_EQ(resets(), c.resets);
  }
}

// The length in each case is the reply's size less the two response bytes, so nothing overflows:
// 326 + 2 = 328 and 398 + 2 = 400. A reply of exactly 328 bytes is shown whole; the dots appear
// only beyond that.
TEST_F(Qbri, TracedBytesOfTheBlockAndTheReply) {
  std::string full;  // the 328 bytes a line shows at most
  for (int i = 0; i < 328; ++i)
    full += "5a ";
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    uint32_t length;
    std::string replyLine;
  };
  const Case cases[] = {
      {"short reply", hex("06 06 01 02 0f"), 3, "<< 06 06 01 02 0f \n"},
      {"reply of 328 bytes", std::vector<uint8_t>(328, 0x5A), 326, "<< " + full + "\n"},
      {"longer reply", std::vector<uint8_t>(400, 0x5A), 398, "<< " + full + "...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svtest::TraceViewer viewer(SVBASE_TRACE_SVCOMMANDS, {"SvCommands"});
    m_driver->queueReply(c.reply);
    std::vector<uint8_t> data(c.length);
    readInto(data.data(), c.length);
    // Compares the complete list, so an additional trace line for a plain read fails the test too.
    EXPECT_EQ(viewer.texts(), (std::vector<std::string>{">> d6 a0 00 00 00 00 00 00 00 06 \n", c.replyLine}));
  }
}

TEST_F(Qbri, ScatteredReplyFillsTheListInOrder) {
  std::array<uint8_t, 2> a{};
  std::array<uint8_t, 3> b{};
  // Each entry holds an address, a size and the count delivered. The count starts at 9, so a
  // correct value must have been written by the transfer.
  QbriBuffer list[2] = {{a.data(), 2, 9}, {b.data(), 3, 9}};
  m_driver->queueReply(hex("06 06 01 02 03"));
  // With kDataList the length counts list entries and not bytes: 2 here, for five bytes of room.
  EXPECT_EQ(readInto(list, 2, qbri::kRead | qbri::kDataList), qbri::kOk);
  EXPECT_EQ(list[0].done, 2u);
  EXPECT_EQ(list[1].done, 1u);
  // dataDone follows the same unit. Three bytes arrived, but the value is 2 because two entries
  // were used.
  EXPECT_EQ(m_arb.dataDone, 2u);
  EXPECT_EQ(b[0], 3);

  // Six data bytes against five of room: both buffers are filled, and the sixth byte causes the
  // overflow.
  m_driver->queueReply(hex("06 06 01 02 03 04 05 06"));
  EXPECT_EQ(readInto(list, 2, qbri::kRead | qbri::kDataList), qbri::kReadOverflow);
  EXPECT_EQ(list[1].done, 3u);
}

TEST_F(Qbri, ExecuteRefusals) {
  // A length without a buffer is refused in both directions, before anything is sent.
  EXPECT_EQ(readInto(nullptr, 4), qbri::kNoDataBuffer);
  EXPECT_EQ(readInto(nullptr, 4, qbri::kDataOut), qbri::kNoDataBuffer);
  // Seven entries: six command pieces and the read entry.
  std::array<uint8_t, 10> piece{};
  QbriBuffer list[6];
  for (auto& l : list)
    l = {piece.data(), 10, 0};
  QbriExecuteARB arb;
  QbriInitializeARB(&arb, sizeof arb, qbri::kFunctionExecute, 0);
  arb.header.options = qbri::kCommandList;
  arb.command = list;
  // Counts pieces, because kCommandList is set. No data is asked for, but the response word still
  // needs a read entry, and that makes the seventh.
  arb.commandLength = 6;
  QbriSubmitARB(port(), &arb.header);
  EXPECT_EQ(arb.header.error, qbri::kTooManyTransfers);
  EXPECT_TRUE(m_driver->commands().empty());
}

// Refused functions complete like executed ones: the submit returns 0, the reason stands in the
// header and the callback runs once. Only a reset of device 0 succeeds; device 1 does not exist on
// this port.
TEST_F(Qbri, OtherFunctions) {
  struct Case {
    uint8_t function;
    uint8_t deviceNumber;
    uint8_t error;
  };
  const Case cases[] = {
      {qbri::kFunctionAbort, 0, qbri::kAbortRefused},        {qbri::kFunctionSetPhysical, 0, qbri::kSetRefused},
      {qbri::kFunctionTerminate, 0, qbri::kUnknownFunction}, {42, 0, qbri::kUnknownFunction},
      {qbri::kFunctionReset, 1, qbri::kBadDeviceNumber},     {qbri::kFunctionReset, 0, qbri::kOk},
  };
  for (const auto& c : cases) {
    QbriPhysicalARB arb;  // room for every function
    QbriInitializeARB(&arb, sizeof arb, c.function, c.deviceNumber);
    // Static because the callback is a plain function pointer, so its lambda cannot capture a
    // local variable. The value outlives a round and is therefore set to 0 in each.
    static int calls;
    calls = 0;
    arb.header.callback = [](QbriARB*) { ++calls; };
    EXPECT_EQ(QbriSubmitARB(port(), &arb.header), 0);
    EXPECT_EQ(arb.header.error, c.error) << int(c.function);
    EXPECT_EQ(arb.header.completion, c.error ? qbri::kCompletedError : qbri::kCompletedOk);
    EXPECT_EQ(calls, 1);
  }
  // Without a block there is no header to hold the error, so here the return value carries it.
  EXPECT_EQ(QbriSubmitARB(port(), nullptr), qbri::kNoArb);
  EXPECT_EQ(QbriTerminateDevice(port(), 0), qbri::kUnknownFunction);
}

TEST_F(Qbri, InitializeZeroesTheGivenSize) {
  // The four bytes beyond the block show whether initializing writes past the size it was given.
  std::array<uint8_t, sizeof(QbriExecuteARB) + 4> bytes;
  bytes.fill(0xEE);
  QbriInitializeARB(bytes.data(), sizeof(QbriExecuteARB), qbri::kFunctionExecute, 0);
  QbriExecuteARB arb;
  std::memcpy(&arb, bytes.data(), sizeof arb);
  EXPECT_EQ(arb.header.function, qbri::kFunctionExecute);
  EXPECT_EQ(arb.header.size, sizeof(QbriExecuteARB));
  EXPECT_EQ(arb.header.link, nullptr);
  EXPECT_EQ(arb.dataLength, 0u);
  EXPECT_EQ(bytes.back(), 0xEE);
  QbriInitializeARB(bytes.data(), 4, qbri::kFunctionReset, 0);  // below the header: left alone
  EXPECT_EQ(bytes[0], 0);
}

TEST_F(Qbri, PhysicalInterfaceQuery) {
  char answer[64];
  EXPECT_EQ(QbriQueryPhysicalInterface(port(), 0, "vendor", answer, sizeof answer), qbri::kOk);
  EXPECT_STREQ(answer, "Tarvex Systems, Inc.");
  // Five bytes are just enough for four letters and the terminator; with four the answer is
  // refused and not cut short. Property names match without regard to case.
  EXPECT_EQ(QbriQueryPhysicalInterface(port(), 0, "PRODUCT", answer, 5), qbri::kOk);
  EXPECT_STREQ(answer, "QBRI");
  EXPECT_EQ(QbriQueryPhysicalInterface(port(), 0, "Product", answer, 4), qbri::kAnswerTooLong);
  EXPECT_EQ(QbriQueryPhysicalInterface(port(), 0, "Vendor", nullptr, 64), qbri::kAnswerTooLong);
  EXPECT_EQ(QbriQueryPhysicalInterface(port(), 0, "Bus", answer, sizeof answer), qbri::kUnknownProperty);
  EXPECT_EQ(QbriQueryPhysicalInterface(port(), 0, std::string(32, 'V').c_str(), answer, sizeof answer),
            qbri::kUnknownProperty);
  EXPECT_EQ(QbriQueryPhysicalInterface(port(), 1, "Vendor", answer, sizeof answer), qbri::kBadDeviceNumber);
  // The answers come from the host alone, so the driver sees no request.
  EXPECT_TRUE(m_driver->requests().empty());
}

// The list is one object shared by the whole process, and these blocks live on the stack, so the
// test must take out each block it appended before it returns.
TEST(QbriPendingList, AppendRemoveComplete) {
  QbriARB a{}, b{}, c{};
  auto& list = QbriPendingList::instance();
  list.append(&a);
  list.append(&b);
  list.append(&c);
  EXPECT_TRUE(list.remove(&b));
  EXPECT_FALSE(list.remove(&b));
  // Removing b from the middle has to join its neighbours, or c would be lost from the list.
  EXPECT_EQ(a.link, &c);
  // The error code also decides the completion: 19 gives kCompletedError, and 0 further down gives
  // kCompletedOk.
  list.removeAndComplete(&a, 19);
  EXPECT_EQ(a.completion, qbri::kCompletedError);
  EXPECT_EQ(a.error, 19);
  EXPECT_FALSE(list.contains(&a));
  EXPECT_TRUE(list.contains(&c));
  list.removeAndComplete(&c, 0);
  EXPECT_EQ(c.completion, qbri::kCompletedOk);
  EXPECT_FALSE(list.contains(&c));
}

}  // namespace
