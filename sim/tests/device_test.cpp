// The simulated device answering the command protocol, driven through the driver stand-in.
#include <string>

#include "plat/bytes.h"
#include "port_fixture.h"

namespace simtest {
namespace {

using nexa::Op;
namespace u = nexa::unit;

class Device : public PortTest {};

// Every fixed-length reply command answers with the response word and exactly its reply
// length, closed by a checksum, in both forms where the command has two.
TEST_F(Device, ReplyCommandsAnswerWithTheirLengthAndChecksum) {
  const uint16_t file = sim::simulateReceivedFax(*device, {});
  const uint16_t activity = device->fax().lastActivityId;
  const struct {
    Op op;
    uint8_t unit;
    uint16_t r;
    std::function<void(nexa::CommandBlock&)> edit;
  } cases[] = {
      {Op::GetActivityId, u::kFax, 6, {}},
      {Op::GetReceiveInfo, u::kFax, 12, {}},
      {Op::GetPrintInfo, u::kPrinter, 14, [](auto& b) { b.bytes[2] = 1; }},
      {Op::GetPrintInfo, u::kPrinter, 6, {}},
      {Op::GetFileInfo, u::kStore, 16, [&](auto& b) { b.bytes[2] = 1, b.setBe16(3, file); }},
      {Op::GetFileInfo, u::kStore, 10, [&](auto& b) { b.setBe16(3, file); }},
      {Op::GetPageInfo, u::kStore, 18, [&](auto& b) { b.setBe16(3, file), b.setBe16(5, 1); }},
      {Op::GetScannerStatus, u::kScanner, 12, {}},
      {Op::GetSendInfo, u::kFax, 6, [&](auto& b) { b.setBe16(3, activity); }},
      {Op::GetPollInfo, u::kFax, 10, [&](auto& b) { b.setBe16(3, activity); }},
      {Op::GetPrinterStatus, u::kPrinter, 26, {}},
      {Op::GetCommandRequest, u::kDevice, 10, {}},
      {Op::InquireMemoryCondition, u::kStore, 20, [](auto& b) { b.bytes[3] = 5; }},
      {Op::GetFaxInfo, u::kDevice, 38, {}},
      {Op::GetFaxInfo, u::kScanner | 1, 76, {}},
      {Op::GetErrorInfo, u::kFax, 16, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(nexa::code(c.op)) << " r=" << std::dec << c.r);
    const auto x = reply(c.op, c.unit, c.r, c.edit);
    EXPECT_EQ(x.status, prbwire::status::kDone);
    EXPECT_EQ(x.response(), kOk);
    ASSERT_EQ(x.data().size(), c.r);
    EXPECT_TRUE(nexa::checksumOk(x.data()));
  }
}

TEST_F(Device, FaxInfoCarriesTheInquiryTextsAndTheDeviceIdTheModel) {
  device->identity().model = "SV-4100";
  const auto x = reply(Op::GetFaxInfo, u::kDevice, 38);
  const auto d = x.data();
  EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "TARVEX  ");
  EXPECT_EQ(std::string(d.begin() + 16, d.begin() + 32), "SV-4100         ");
  EXPECT_EQ(std::string(d.begin() + 32, d.begin() + 36), "1.00");

  const auto id = device->deviceIdBytes();
  ASSERT_GE(id.size(), 2u);
  EXPECT_EQ(plat::loadBe16(id, 0), id.size());
  EXPECT_NE(std::string(id.begin() + 2, id.end()).find("MDL:SV-4100;"), std::string::npos);
}

TEST_F(Device, DeleteFileTakesTheFileIdFromBlockBytesThreeAndFour) {
  device->store().files[0x1234] = sim::File{};
  device->store().files[0x1235] = sim::File{};
  const auto b = block(Op::DeleteFile, u::kStore, 0, [](auto& blk) { blk.setBe16(3, 0x1234); });
  EXPECT_EQ(b, (Bytes{0xE0, 0x60, 0x00, 0x12, 0x34, 0, 0, 0, 0, 0}));
  EXPECT_EQ(command({b}, 2).response(), kOk);
  EXPECT_FALSE(device->store().files.count(0x1234));
  EXPECT_TRUE(device->store().files.count(0x1235));
  // Deleting it again fails; the sense maps to "page file not found" on the store unit.
  EXPECT_EQ(command({b}, 2).response(), kFailed);
  const auto s = reply(Op::GetErrorInfo, u::kStore, 16).data();
  EXPECT_EQ(nexa::mapSense(s[2], plat::loadBe16(s, nexa::sense_data::kAsc), u::kStore),
            nexa::result::kPageFileNotFound);
}

TEST_F(Device, ReceiveInfoLaysOutStatusFileFixedFlagAndActivity) {
  device->fax().receiveInfo = {2, 0x77, 0x0102, 1, 0x0304};
  const auto d = reply(Op::GetReceiveInfo, u::kFax, 12).data();
  EXPECT_EQ((Bytes{d.begin(), d.begin() + 8}), (Bytes{0x00, 0x02, 0x77, 0x01, 0x02, 0x01, 0x03, 0x04}));
}

// Parameter data whose checksum is wrong, an operation code outside the set and a bad field
// each fail; the sense the device keeps maps to the result the host must give.
TEST_F(Device, RefusedCommandsLeaveTheMatchingSense) {
  Bytes badSum = paramCommand(Op::SwitchCmdSet, u::kDevice, Bytes(19, 0), [](auto& b) { b.setLength(20); });
  badSum[12] = 1;  // the sum no longer closes
  Bytes unknown = block(static_cast<Op>(0xC0), u::kFax, 0);
  Bytes badSet = paramCommand(Op::SwitchCmdSet, u::kDevice, {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const struct {
    const char* what;
    Bytes cmd;
    uint8_t unit;
    uint16_t result;
  } cases[] = {
      {"bad parameter checksum", badSum, u::kDevice, nexa::result::kChecksumError},
      {"unknown operation code", unknown, u::kFax, nexa::result::kSoftwareError},
      {"command set 2", badSet, u::kDevice, nexa::result::kInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(command({c.cmd}, 2).response(), kFailed);
    const auto s = reply(Op::GetErrorInfo, c.unit, 16).data();
    EXPECT_EQ(nexa::mapSense(s[2], plat::loadBe16(s, nexa::sense_data::kAsc), c.unit), c.result);
    // Reading the sense clears it.
    EXPECT_EQ(reply(Op::GetErrorInfo, c.unit, 16).data()[2], 0);
  }
}

TEST_F(Device, EveryResponseWordCanBeInjected) {
  const struct {
    uint16_t word;
    bool runs;  // the command still runs (status 06h)
  } cases[] = {{0x1414, false}, {0x9414, false}, {0x8686, true}, {0x0686, true}, {0x0615, false}, {0x2020, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    device->printer().jobs.clear();
    device->faults().respondWith(c.word);
    const auto x = command({paramCommand(Op::PrintFromHost, u::kPrinter, {1, 0, 2, 3, 0, 0, 0, 0, 0})}, 2);
    EXPECT_EQ(x.response(), c.word);
    EXPECT_EQ(device->printer().jobs.size(), c.runs ? 1u : 0u);
  }
  device->faults().setAttention(true);
  EXPECT_EQ(reply(Op::GetActivityId, u::kFax, 6).response(), 0x8686);
  device->faults().setAttention(false);
  EXPECT_EQ(reply(Op::GetActivityId, u::kFax, 6).response(), kOk);
}

// Every row of the sense table can be produced on a unit it applies to, and the device's
// sense data gives that row's result back to the host's mapping.
TEST_F(Device, EverySenseRowCanBeInjected) {
  for (const auto& row : nexa::kSenseRows) {
    const uint8_t unit = row.unitCount ? row.units[0] : u::kFax;
    SCOPED_TRACE(testing::Message() << "key " << int(row.key) << " code " << std::hex << row.code << " unit "
                                    << int(unit));
    ASSERT_TRUE(device->faults().failWithResult(row.result, unit, sim::Match{.opcode = 0xFD, .unitByte = {}}));
    // FDh takes its unit byte from the caller, so one command reaches every unit.
    const auto x = reply(Op::InquireMemoryCondition, unit, 20);
    EXPECT_EQ(x.response(), kFailed);
    EXPECT_TRUE(x.data().empty());
    const auto s = reply(Op::GetErrorInfo, unit, 16).data();
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(nexa::mapSense(s[2], plat::loadBe16(s, nexa::sense_data::kAsc), unit), row.result);
  }
}

TEST_F(Device, ReplyFaultsShowAsTheHostSeesThem) {
  // A bad checksum: the reply arrives whole but no longer sums to 0.
  device->faults().badChecksum();
  auto x = reply(Op::GetPrinterStatus, u::kPrinter, 26);
  EXPECT_EQ(x.data().size(), 26u);
  EXPECT_FALSE(nexa::checksumOk(x.data()));

  // A short reply: the read ends early without a transfer error.
  device->faults().shortReply(5);
  x = reply(Op::GetPrinterStatus, u::kPrinter, 26);
  EXPECT_EQ(x.status, prbwire::status::kDone);
  EXPECT_EQ(x.read.size(), 2u + 21);

  // A long reply: the extra bytes do not fit the read and are gone before the next command.
  device->faults().longReply(4);
  x = reply(Op::GetActivityId, u::kFax, 6);
  EXPECT_EQ(x.read.size(), 8u);
  EXPECT_EQ(reply(Op::GetActivityId, u::kFax, 6).read.size(), 8u);

  // A patched header keeps its checksum right: the queue header says more than was asked.
  device->queues().find(sim::queue_id::kMflRx)->open = true;
  device->faults().patchReply(2, {0x01, 0x00}, sim::Match{.opcode = 0xFC, .unitByte = {}});
  x = command({block(Op::Queue, u::kStore, 10 + 16, [](auto& b) { b.bytes[3] = 65, b.bytes[6] = 4; })}, 2 + 10 + 16);
  ASSERT_GE(x.data().size(), 10u);
  EXPECT_EQ(plat::loadBe16(x.data(), 2), 0x0100);
  const auto hd = x.data();
  EXPECT_TRUE(nexa::checksumOk(std::span<const uint8_t>(hd).first(10)));
}

TEST_F(Device, StallsTimeOutUntilTheDeviceIsReset) {
  // The reply stops after 3 bytes: the read entry fails with a time-out and reports 3 done.
  device->faults().stallReply(3);
  auto x = reply(Op::GetPrinterStatus, u::kPrinter, 26);
  EXPECT_EQ(x.status, prbwire::status::kFailed);
  EXPECT_EQ(x.error, prbwire::prberr::kTimeout);
  EXPECT_EQ(x.done.back(), 3u);

  // The device stops taking the command after the block and 4 parameter bytes.
  device->faults().stallCommand(4);
  x = command({paramCommand(Op::PrintFromHost, u::kPrinter, {1, 0, 2, 3, 0, 0, 0, 0, 0})}, 2);
  EXPECT_EQ(x.error, prbwire::prberr::kTimeout);
  EXPECT_EQ(x.done[0], 14u);
  EXPECT_EQ(command({block(Op::GetActivityId, u::kFax, 6)}, 8).error, prbwire::prberr::kTimeout);

  EXPECT_EQ(service(prbwire::service::kReset, 0x81, prbwire::option::kPrivileged).status, prbwire::status::kDone);
  EXPECT_EQ(reply(Op::GetActivityId, u::kFax, 6).response(), kOk);
  EXPECT_TRUE(device->printer().jobs.empty());
}

// A read before the device has any reply (a first request shorter than a command block) gets
// nothing and times out; the block completed later is answered as usual.
TEST_F(Device, ARequestShorterThanABlockIsNotAnsweredUntilItsBlockIsWhole) {
  const Bytes whole = block(Op::GetActivityId, u::kFax, 6);
  auto x = command({Bytes(whole.begin(), whole.begin() + 3)}, 8);
  EXPECT_EQ(x.error, prbwire::prberr::kTimeout);
  EXPECT_EQ(x.done, (std::vector<uint32_t>{3, 0}));
  x = command({Bytes(whole.begin() + 3, whole.end())}, 8);
  EXPECT_EQ(x.response(), kOk);
  EXPECT_EQ(x.data().size(), 6u);
}

TEST_F(Device, UnpluggedDeviceTimesOutEveryTransfer) {
  device->faults().unplug();
  auto x = reply(Op::GetActivityId, u::kFax, 6);
  EXPECT_EQ(x.error, prbwire::prberr::kTimeout);
  EXPECT_EQ(x.done[0], 0u);
  device->faults().plug();
  EXPECT_EQ(reply(Op::GetActivityId, u::kFax, 6).response(), kOk);
}

// The text-command channel: the host's query goes to the device's queue 64 and the answer
// comes back on queue 65, with the event record telling that news waits.
TEST_F(Device, TextChannelAnswersQueriesAndPostsMessages) {
  auto queue = [&](uint8_t op, uint8_t id) {
    return command({block(Op::Queue, u::kStore, 0, [&](auto& b) { b.bytes[3] = id, b.bytes[6] = op; })}, 2);
  };
  EXPECT_EQ(queue(nexa::queue_op::kOpen, 64).response(), kOk);
  EXPECT_EQ(queue(nexa::queue_op::kOpen, 65).response(), kOk);
  const std::string text = "OprPrinterJam=?;";
  // NexaQueueSet: block, data, and t zero bytes (3 for an odd size + 2).
  Bytes data(text.begin(), text.end());
  const uint16_t t = (data.size() + 2) % 2 ? 3 : 2;
  auto set = block(Op::Queue, u::kStore, static_cast<uint16_t>(data.size() + t),
                   [&](auto& b) { b.bytes[3] = 64, b.setBe16(4, static_cast<uint16_t>(data.size())), b.bytes[6] = 5; });
  EXPECT_EQ(command({set, data, Bytes(t, 0)}, 2).response(), kOk);
  EXPECT_EQ(device->textChannel().received, std::vector<std::string>{text});

  const auto rec = reply(Op::GetCommandRequest, u::kDevice, 10).data();
  EXPECT_EQ(rec[7] & 0x10, 0x10);
  EXPECT_EQ(reply(Op::GetCommandRequest, u::kDevice, 10).data()[7], 0) << "read and cleared";

  device->textChannel().postMessage("OprPrinterOnline=Offline;");
  auto x =
      command({block(Op::Queue, u::kStore, 10 + 30, [](auto& b) { b.bytes[3] = 65, b.bytes[6] = 4; })}, 2 + 10 + 30);
  const auto d = x.data();
  ASSERT_GE(d.size(), 10u);
  EXPECT_TRUE(nexa::checksumOk(std::span<const uint8_t>(d).first(10)));
  const uint16_t len = plat::loadBe16(d, 2);
  EXPECT_EQ(std::string(d.begin() + 10, d.begin() + 10 + len), "OprPrinterJam=NoJam;OprPrinter");
  EXPECT_TRUE(nexa::responseAttention(x.response())) << "more is waiting";
  x = command({block(Op::Queue, u::kStore, 10 + 30, [](auto& b) { b.bytes[3] = 65, b.bytes[6] = 4; })}, 2 + 10 + 30);
  const auto rest = x.data();
  EXPECT_EQ(std::string(rest.begin() + 10, rest.end()), "Online=Offline;");
  EXPECT_EQ(x.response(), kOk);

  // A queue that is not open, or an id the device does not have, is refused.
  EXPECT_EQ(queue(nexa::queue_op::kClose, 64).response(), kOk);
  EXPECT_EQ(command({set, data, Bytes(t, 0)}, 2).response(), kFailed);
  EXPECT_EQ(queue(nexa::queue_op::kOpen, 66).response(), kFailed);
}

TEST_F(Device, SettingsStoreSpeaksItsTextProtocolOverTheSettingsQueues) {
  device->queues().find(70)->open = true;
  device->queues().find(71)->open = true;
  auto send = [&](const std::string& text) {
    Bytes data(text.begin(), text.end());
    const uint16_t t = (data.size() + 2) % 2 ? 3 : 2;
    auto set = block(Op::Queue, u::kStore, static_cast<uint16_t>(data.size() + t), [&](auto& b) {
      b.bytes[3] = 70, b.setBe16(4, static_cast<uint16_t>(data.size())), b.bytes[6] = 5;
    });
    return command({set, data, Bytes(t, 0)}, 2).response();
  };
  EXPECT_EQ(send("KT+1 555 0100\r\n\x0C\x04"), kOk);
  EXPECT_EQ(send("UM" + std::string(118, '*') + "0A\r\n\x0C\x04"), kOk);
  EXPECT_EQ(send("DI05\r\nDT5550101\r\nDNOffice\r\n\x0C\x04"), kOk);
  EXPECT_EQ(send("KD\r\n\x0C\x04"), kOk);
  EXPECT_EQ(send("DD\r\n\x0C\x04"), kOk);
  auto x =
      command({block(Op::Queue, u::kStore, 10 + 200, [](auto& b) { b.bytes[3] = 71, b.bytes[6] = 4; })}, 2 + 10 + 200);
  const auto answer = x.data();
  EXPECT_EQ(std::string(answer.begin() + 10, answer.end()),
            "KT+1 555 0100\r\nKN\r\n\x0C\x04"
            "DI05\r\nDT5550101\r\nDNOffice\r\n\x0C\x04");
  EXPECT_EQ(device->settings().values["UM"].substr(116), "000A") << "'*' leaves positions unchanged";
}

// A received fax: announced by the event record and the receive information, read page by
// page through the upload commands with page-end and file-end flags.
TEST_F(Device, ReceivedFaxIsUploadedPageByPage) {
  const uint16_t file = sim::simulateReceivedFax(*device, {.pages = 2, .pageBytes = 300});
  EXPECT_EQ(reply(Op::GetCommandRequest, u::kDevice, 10).data()[2] & 0x80, 0x80);
  const auto info = reply(Op::GetFileInfo, u::kStore, 16, [&](auto& b) { b.bytes[2] = 1, b.setBe16(3, file); }).data();
  EXPECT_EQ(plat::loadBe16(info, nexa::file_info_reply::kFixedPages), 2);
  EXPECT_EQ(info[nexa::file_info_reply::kFixedFileFlag], 1);

  for (uint16_t page = 1; page <= 2; ++page) {
    Bytes params(13, 0);
    plat::storeBe16(params, 0, file);
    plat::storeBe16(params, 2, page);
    ASSERT_EQ(command({paramCommand(Op::UploadPage, u::kStore, params)}, 2).response(), kOk);
    Bytes got;
    uint8_t flag = 0;
    while (!(flag & 0x08)) {
      // NexaRequestImageData: 7-8 = 4 + size; read header (4) and data (size) as one piece.
      const auto x = command({block(Op::RequestImageData, u::kStore, 4 + 128)}, 2 + 4 + 128);
      ASSERT_EQ(x.response(), kOk);
      const auto d = x.data();
      flag = d[0];
      const uint16_t len = plat::loadBe16(d, 2);
      ASSERT_EQ(d.size(), 4u + len);
      got.insert(got.end(), d.begin() + 4, d.end());
    }
    EXPECT_EQ(flag & 0x10, page == 2 ? 0x10 : 0) << "file end on the last page";
    ASSERT_EQ(got.size(), 300u);
    EXPECT_EQ(got, device->store().files[file].pages[page - 1].data);
  }
}

TEST_F(Device, FaxSendFromHostMakesAnActivityWithItsRecord) {
  Bytes dial(226 + 4, 0);
  dial[0] = 1;
  const std::string number = "5550199";
  std::copy(number.begin(), number.end(), dial.begin() + 3);
  plat::storeBe16(dial, 226, 1);
  ASSERT_EQ(command({paramCommand(Op::SendFromHost, u::kFax, dial, [](auto& b) { b.bytes[2] = 1; })}, 2).response(),
            kOk);
  const uint16_t id = plat::loadBe16(reply(Op::GetActivityId, u::kFax, 6).data(), 0);
  ASSERT_NE(id, 0);
  // The line is busy now.
  EXPECT_EQ(command({paramCommand(Op::SendFromHost, u::kFax, dial, [](auto& b) { b.bytes[2] = 1; })}, 2).response(),
            kFailed);
  EXPECT_EQ(reply(Op::GetErrorInfo, u::kFax, 16).data()[12], 0x2C);

  Bytes attr(9, 0);
  ASSERT_EQ(command({paramCommand(Op::DesignatePageAttr, u::kFax, attr)}, 2).response(), kOk);
  Bytes page(64, 0x55);
  auto transfer = block(Op::TransferImageData, u::kFax, 64, [](auto& b) { b.bytes[6] = 0x1C; });
  ASSERT_EQ(command({transfer, page}, 2).response(), kOk);
  const auto send = reply(Op::GetSendInfo, u::kFax, 6, [&](auto& b) { b.setBe16(3, id); }).data();
  EXPECT_EQ(plat::loadBe16(send, 0), 0x100);

  // The activity list and the record: 416 bytes each, in a list reply that sums to 0.
  const auto list = reply(Op::GetActivityIdList, u::kSystem, 4 * 25 + 6).data();
  ASSERT_GE(list.size(), 6u);
  const uint16_t L = plat::loadBe16(list, 2);
  EXPECT_EQ(L, 4 + 2);
  EXPECT_TRUE(nexa::checksumOk(std::span<const uint8_t>(list).first(L + 4)));
  EXPECT_EQ(plat::loadBe16(list, 4), id);
  const auto rec = reply(Op::GetActivityInfo, u::kSystem, 416 + 6, [&](auto& b) { b.setBe16(3, id); }).data();
  ASSERT_EQ(rec.size(), 416u + 6);
  EXPECT_EQ(std::string(rec.begin() + 4, rec.begin() + 4 + 7), number);
  EXPECT_EQ(plat::loadBe16(rec, 4 + 248), 1) << "one page sent";
}

TEST_F(Device, ScannerFeedsDocumentsAndGeneratesKnownImageBytes) {
  device->scanner().feederSheets = 2;
  ASSERT_EQ(command({paramCommand(Op::SetScannerUnit, u::kScanner, {2, 0, 0, 0, 0, 0, 0, 0, 0})}, 2).response(), kOk);
  Bytes window(56, 0);
  plat::storeBe16(window, 14, 0x1000 | 100);
  plat::storeBe16(window, 16, 0x1000 | 100);
  plat::storeBe32(window, 26, 100);  // pixels
  plat::storeBe32(window, 30, 10);   // lines
  window[34] = 4;
  window[35] = 8;
  Bytes win(window.begin() + 10, window.begin() + 55);
  ASSERT_EQ(command({paramCommand(Op::SetScanningWindow, u::kScanner, win)}, 2).response(), kOk);
  for (unsigned sheet = 0; sheet < 2; ++sheet) {
    ASSERT_EQ(command({block(Op::DetailedScan, u::kScanner, 0)}, 2).response(), kOk);
    const auto x = command({block(Op::RequestImageData, u::kScanner, 4 + 2000)}, 2 + 4 + 2000);
    ASSERT_EQ(x.response(), kOk);
    const auto d = x.data();
    EXPECT_EQ(d[0], sheet == 0 ? 0x28 : 0x30) << "end of page, then next document or page left";
    ASSERT_EQ(plat::loadBe16(d, 2), 1000);
    for (size_t i = 0; i < 1000; ++i)
      ASSERT_EQ(d[4 + i], sim::ScannerUnit::imageByte(sheet, i)) << i;
  }
  ASSERT_EQ(command({block(Op::DetailedScan, u::kScanner, 0)}, 2).response(), kOk);
  EXPECT_EQ(command({block(Op::RequestImageData, u::kScanner, 4 + 32)}, 2 + 4 + 32).response(), kFailed);
  const auto s = reply(Op::GetErrorInfo, u::kScanner, 16).data();
  EXPECT_EQ(nexa::mapSense(s[2], plat::loadBe16(s, nexa::sense_data::kAsc), u::kScanner),
            nexa::result::kNoDocumentInAdf);
}

// 64 KB of system data goes in as one write and comes back as one read.
TEST_F(Device, LargeSystemDataTravelsWhole) {
  constexpr uint16_t kSize = 65528;  // even: a 0 byte and the checksum follow
  Bytes data(kSize);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 13);
  Bytes piece = data;
  piece.push_back(0);
  piece.push_back(nexa::checksumOf(data));
  auto write =
      block(Op::TransferSystemData, u::kSystem, static_cast<uint16_t>(kSize + 2), [](auto& b) { b.setBe16(3, kSize); });
  ASSERT_EQ(command({write, piece}, 2).response(), kOk);
  const auto x = command({block(Op::RequestSystemData, u::kSystem, 6 + kSize)}, 2 + 6 + kSize);
  ASSERT_EQ(x.response(), kOk);
  const auto d = x.data();
  EXPECT_EQ(plat::loadBe16(d, 4), kSize);
  EXPECT_EQ(Bytes(d.begin() + 6, d.end()), data);
}

}  // namespace
}  // namespace simtest
