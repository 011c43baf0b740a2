// The commands on the wire: for every operation code the exact bytes sent and the reply fields
// handed back, against a fake device on LPT1.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "plat/bytes.h"

namespace {

using svctest::hex;
using svtest::fake::FakeDriver;

class Commands : public svctest::DeviceTest {};

// The expected bytes of a parameter command: the 10-byte block, n parameter bytes that are 0
// except where `params` places bytes, and the checksum as the last of the n bytes.
struct ParamCase {
  const char* name;
  std::function<uint16_t(NexaHandle*)> call;
  const char* block;
  std::vector<std::pair<size_t, std::vector<uint8_t>>> params;
};

std::vector<uint8_t> expectedWire(const ParamCase& c) {
  std::vector<uint8_t> wire = hex(c.block);
  const size_t n = plat::loadBe16(wire, nexa::kBlockLengthOffset);
  wire.resize(10 + n, 0);
  for (const auto& [offset, bytes] : c.params)
    std::copy(bytes.begin(), bytes.end(), wire.begin() + offset);
  if (n > 0)
    nexa::closeWithChecksum(std::span<uint8_t>(wire.data() + 10, n));
  return wire;
}

std::vector<uint8_t> dialRecord() {
  std::vector<uint8_t> d(226, 0);
  d[0] = 1;
  std::memcpy(d.data() + 3, "0123456789", 10);
  std::memcpy(d.data() + 131, "SENDER", 6);
  d[225] = 0x5A;  // the last byte: sent only in form 1
  return d;
}

TEST_F(Commands, ParameterCommandsOnTheWire) {
  const auto dial = dialRecord();
  std::vector<uint8_t> dialArg(131, 0);
  dialArg[0] = 2;
  const uint16_t hostValue = 0x0304;
  std::memcpy(dialArg.data() + 1, &hostValue, 2);
  std::memcpy(dialArg.data() + 3, "5551234", 7);
  std::string longName(100, 'N');

  const ParamCase cases[] = {
      {"UploadPage",
       [](NexaHandle* h) { return NexaUploadPage(h, 0x60, 0x1234, 2, 9, 0x01020304, 6, 2); },
       "C2 60 02 00 00 00 06 00 0E 00",
       {{10, hex("12 34 00 02 09 01 02 03 04")}}},
      {"DesignatePageAttr",
       [](NexaHandle* h) { return NexaDesignatePageAttr(h, 0x60, 1, 200, 100, 1728, 2200, 0x0102); },
       "C3 60 01 01 02 00 00 00 0E 00",
       {{10, hex("00 01 00 C8 00 64 06 C0 08 98")}}},
      {"SpecifyUploadAttr",
       [](NexaHandle* h) { return NexaSpecifyUploadAttr(h, 0x20, 3, 300, 300, 2480, 3508, 0); },
       "C4 20 00 00 00 00 00 00 0C 00",
       {{10, hex("00 03 01 2C 01 2C 09 B0")}}},
      {"SendFromHost form 1",
       [&](NexaHandle* h) { return NexaSendFromHost(h, 1, dial.data(), 0x0102, 3, 4); },
       "C7 A0 01 00 00 00 00 00 EC 00",
       {{10, dial}, {236, hex("01 02 03 04")}}},
      {"SendFromHost form 0",
       [&](NexaHandle* h) { return NexaSendFromHost(h, 0, dial.data(), 0x0102, 3, 4); },
       "C7 A0 00 00 00 00 00 00 EC 00",
       {{10, std::vector<uint8_t>(dial.begin(), dial.begin() + 225)}, {235, hex("01 02 03 04")}}},
      {"Poll form 1",
       [&](NexaHandle* h) { return NexaPoll(h, 1, dial.data(), 5, 0x11223344, 6); },
       "CA A0 01 00 00 00 00 00 EE 00",
       {{10, dial}, {236, hex("05 11 22 33 44 06")}}},
      {"Poll form 2",
       [&](NexaHandle* h) { return NexaPoll(h, 2, dial.data(), 5, 0x11223344, 6); },
       "CA A0 00 00 00 00 00 00 EE 00",
       {{10, std::vector<uint8_t>(dial.begin(), dial.begin() + 225)}, {235, hex("05 11 22 33 44 06")}}},
      {"DesignateDial",
       [&](NexaHandle* h) { return NexaDesignateDial(h, dialArg.data()); },
       "CB A0 00 00 00 00 00 00 86 00",
       {{10, hex("02 03 04 35 35 35 31 32 33 34")}}},
      {"Hangup", [](NexaHandle* h) { return NexaHangup(h); }, "CC A0 00 00 00 00 00 00 00 00", {}},
      {"PrintFromHost",
       [](NexaHandle* h) { return NexaPrintFromHost(h, 1, 0x0203, 4, 0); },
       "CD 40 00 00 00 00 00 00 0A 00",
       {{10, hex("01 02 03 04")}}},
      {"PrintFromHost x14",
       [](NexaHandle* h) { return NexaPrintFromHost(h, 1, 0x0203, 4, 5); },
       "CD 40 02 00 00 00 00 00 0A 00",
       {{10, hex("01 02 03 04 05")}}},
      {"SetMemoryPartition",
       [](NexaHandle* h) { return NexaSetMemoryPartition(h, 3, 0x00100000); },
       "CF 60 00 00 00 00 00 00 0A 00",
       {{10, hex("03 00 00 10 00 00")}}},
      {"DetailedScan", [](NexaHandle* h) { return NexaDetailedScan(h, 2); }, "DB 20 02 00 00 00 00 00 00 00", {}},
      {"SetScannerUnit",
       [](NexaHandle* h) { return NexaSetScannerUnit(h, 1, 2, 3, 0x0405); },
       "DD 20 00 00 00 00 00 00 0A 00",
       {{10, hex("01 02 03 04 05")}}},
      {"DeleteFile", [](NexaHandle* h) { return NexaDeleteFile(h, 0x1234); }, "E0 60 00 12 34 00 00 00 00 00", {}},
      {"DeletePage", [](NexaHandle* h) { return NexaDeletePage(h, 0x1234, 5); }, "E1 60 00 12 34 00 05 00 00 00", {}},
      {"DesignateDocType",
       [](NexaHandle* h) { return NexaDesignateDocType(h, 0x0102, 3, 4); },
       "E2 A0 00 01 02 03 04 00 00 00",
       {}},
      {"ChangeReceiveMode",
       [](NexaHandle* h) { return NexaChangeReceiveMode(h, 2); },
       "E3 A0 00 02 00 00 00 00 00 00",
       {}},
      {"WriteData",
       [](NexaHandle* h) { return NexaWriteData(h, 0x0A0B); },
       "E4 80 00 00 00 00 00 00 10 00",
       {{10, hex("01")}, {19, hex("0A 0B")}}},
      {"ReadData",
       [](NexaHandle* h) { return NexaReadData(h, "ABCDEF", 3); },
       "E5 80 00 00 00 00 00 00 70 00",
       {{10, hex("01 41 42 43")}}},
      {"ReadData 100",
       [&](NexaHandle* h) { return NexaReadData(h, longName.c_str(), 100); },
       "E5 80 00 00 00 00 00 00 70 00",
       {{10, hex("01")}, {11, std::vector<uint8_t>(100, 'N')}}},
      {"SwitchCmdSet",
       [](NexaHandle* h) { return NexaSwitchCmdSet(h, 1); },
       "EE 00 00 00 00 00 00 00 14 00",
       {{10, hex("00 01")}}},
      {"Stop", [](NexaHandle* h) { return NexaStop(h, 0x40, 5, 0x0607); }, "EF 40 00 06 07 05 00 00 00 00", {}},
      {"QueueOpen", [](NexaHandle* h) { return NexaQueueOpen(h, 4); }, "FC 60 00 04 00 00 01 00 00 00", {}},
      {"QueueClose", [](NexaHandle* h) { return NexaQueueClose(h, 4); }, "FC 60 00 04 00 00 02 00 00 00", {}},
      {"QueueDelete", [](NexaHandle* h) { return NexaQueueDelete(h, 4); }, "FC 60 00 04 00 00 03 00 00 00", {}},
      {"QueueStart", [](NexaHandle* h) { return NexaQueueStart(h, 4); }, "FC 60 00 04 00 00 06 00 00 00", {}},
      {"QueueEnd", [](NexaHandle* h) { return NexaQueueEnd(h, 4); }, "FC 60 00 04 00 00 07 00 00 00", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_driver->clearLog();
    m_driver->queueReply(FakeDriver::ok());
    EXPECT_EQ(c.call(m_handle), 0);
    EXPECT_EQ(sent(), expectedWire(c));
    EXPECT_EQ(NexaGetLastResponse(m_handle), 0x0606);
  }
}

TEST_F(Commands, ScanningWindowOverwritesTheBlockAndClosesTheCallersBuffer) {
  std::array<uint8_t, 56> window;
  window.fill(0xEE);
  plat::storeBe16(window, 14, 0x112C);
  m_driver->queueReply(FakeDriver::ok());
  ASSERT_EQ(NexaSetScanningWindow(m_handle, window.data()), 0);
  const auto wire = sent();
  ASSERT_EQ(wire.size(), 56u);
  EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 10), hex("DE 20 00 00 00 00 00 00 2E 00"));
  EXPECT_EQ(wire[14], 0x11);
  EXPECT_EQ(wire[54], 0xEE);
  EXPECT_TRUE(nexa::checksumOk(std::span(wire).subspan(10)));
  EXPECT_EQ(std::vector<uint8_t>(window.begin(), window.end()), wire);
}

TEST_F(Commands, ArgumentChecksSendNothing) {
  const std::string name101(101, 'x');
  const std::pair<const char*, std::function<uint16_t()>> cases[] = {
      {"SwitchCmdSet 2", [&] { return NexaSwitchCmdSet(m_handle, 2); }},
      {"ReadData 101", [&] { return NexaReadData(m_handle, name101.c_str(), 101); }},
      {"ReadData 0", [&] { return NexaReadData(m_handle, "A", 0); }},
      {"ReadData null", [&] { return NexaReadData(m_handle, nullptr, 4); }},
      {"SendFromHost null", [&] { return NexaSendFromHost(m_handle, 1, nullptr, 0, 0, 0); }},
      {"Poll null", [&] { return NexaPoll(m_handle, 1, nullptr, 0, 0, 0); }},
      {"DesignateDial null", [&] { return NexaDesignateDial(m_handle, nullptr); }},
      {"SetScanningWindow null", [&] { return NexaSetScanningWindow(m_handle, nullptr); }},
      {"GetFaxInfoEx null", [&] { return NexaGetFaxInfoEx(m_handle, nullptr); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), nexa::result::kInvalidParameter);
  }
  EXPECT_TRUE(m_driver->commands().empty());
}

// Reply commands: the block sent, and the fields handed back from reply data that the test
// closes with its checksum.
struct ReplyCase {
  const char* name;
  const char* block;
  const char* data;  // reply data without its checksum byte
  std::function<void(NexaHandle*)> callAndCheck;
};

TEST_F(Commands, ReplyCommandsDecodeTheirFields) {
  const ReplyCase cases[] = {
      {"GetActivityId", "D6 A0 00 00 00 00 00 00 06 00", "12 34 00 00 00",
       [](NexaHandle* h) {
         uint16_t id = 0;
         ASSERT_EQ(NexaGetActivityId(h, &id), 0);
         EXPECT_EQ(id, 0x1234);
       }},
      {"GetReceiveInfo", "D7 A0 00 00 00 00 00 00 0C 00", "01 02 03 04 05 06 07 08 00 00 00",
       [](NexaHandle* h) {
         uint16_t r0 = 0, r3 = 0, r6 = 0;
         uint8_t r2 = 0, r5 = 0;
         ASSERT_EQ(NexaGetReceiveInfo(h, &r0, &r2, &r3, &r5, &r6), 0);
         EXPECT_EQ(r0, 0x0102);  // receive status
         EXPECT_EQ(r2, 0x03);
         EXPECT_EQ(r3, 0x0405);  // file id
         EXPECT_EQ(r5, 0x06);    // fixed-file flag
         EXPECT_EQ(r6, 0x0708);  // activity id
       }},
      {"GetPrintInfo long", "D9 40 01 00 00 00 00 00 0E 00", "01 02 00 03 04 05 06 07 08 09 00 00 00",
       [](NexaHandle* h) {
         uint16_t r0 = 0, r6 = 0, r8 = 0;
         uint8_t r3 = 0, r4 = 0, r5 = 0;
         ASSERT_EQ(NexaGetPrintInfo(h, &r0, &r3, &r4, &r5, &r6, &r8), 0);
         EXPECT_EQ(r0, 0x0102);
         EXPECT_EQ(r3, 3);
         EXPECT_EQ(r4, 4);
         EXPECT_EQ(r5, 5);
         EXPECT_EQ(r6, 0x0607);
         EXPECT_EQ(r8, 0x0809);
       }},
      {"GetPrintInfo short", "D9 40 00 00 00 00 00 00 06 00", "01 02 00 00 00",
       [](NexaHandle* h) {
         uint16_t r0 = 0;
         ASSERT_EQ(NexaGetPrintInfo(h, &r0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
         EXPECT_EQ(r0, 0x0102);
       }},
      {"GetFileInfo long", "F1 60 01 12 34 00 00 00 10 00", "01 02 03 04 05 06 07 08 09 0A 0B 00 00 00 00",
       [](NexaHandle* h) {
         uint8_t r0 = 0, r3 = 0, fixedFile = 0;
         uint16_t r1 = 0, fixedPages = 0, current = 0, r8 = 0;
         ASSERT_EQ(NexaGetFileInfo(h, 0x1234, &r0, &r1, &r3, &fixedPages, &current, &r8, &fixedFile), 0);
         EXPECT_EQ(r0, 1);
         EXPECT_EQ(r1, 0x0203);
         EXPECT_EQ(r3, 4);
         EXPECT_EQ(fixedPages, 0x0506);
         EXPECT_EQ(current, 0x0708);
         EXPECT_EQ(r8, 0x090A);
         EXPECT_EQ(fixedFile, 0x0B);
       }},
      {"GetFileInfo short", "F1 60 00 12 34 00 00 00 0A 00", "01 02 03 04 05 06 07 08 09",
       [](NexaHandle* h) {
         uint16_t fixedPages = 0, current = 0;
         ASSERT_EQ(NexaGetFileInfo(h, 0x1234, nullptr, nullptr, nullptr, &fixedPages, &current, nullptr, nullptr), 0);
         EXPECT_EQ(fixedPages, 0x0506);
         EXPECT_EQ(current, 0x0708);
       }},
      {"GetPageInfo", "F2 60 00 12 34 00 05 00 12 00", "00 01 00 C8 00 64 06 C0 08 98 00 01 23 45 00 00 00",
       [](NexaHandle* h) {
         uint16_t format = 0, rh = 0, rv = 0, width = 0, length = 0;
         uint32_t size = 0;
         ASSERT_EQ(NexaGetPageInfo(h, 0x1234, 5, &format, &rh, &rv, &width, &length, &size), 0);
         EXPECT_EQ(format, 1);
         EXPECT_EQ(rh, 200);
         EXPECT_EQ(rv, 100);
         EXPECT_EQ(width, 1728);
         EXPECT_EQ(length, 2200);
         EXPECT_EQ(size, 0x00012345u);
       }},
      {"GetScannerStatus", "F3 20 00 00 00 00 00 00 0C 00", "01 02 03 04 05 06 07 00 00 00 00",
       [](NexaHandle* h) {
         uint8_t r0 = 0, adf = 0, r4 = 0;
         uint16_t r2 = 0, r5 = 0;
         ASSERT_EQ(NexaGetScannerStatus(h, &r0, &adf, &r2, &r4, &r5), 0);
         EXPECT_EQ(r0, 1);
         EXPECT_EQ(adf, 2);
         EXPECT_EQ(r2, 0x0304);
         EXPECT_EQ(r4, 5);
         EXPECT_EQ(r5, 0x0607);
       }},
      {"GetSendInfo", "F4 A0 00 00 2A 00 00 00 06 00", "01 02 03 04 00",
       [](NexaHandle* h) {
         uint16_t r0 = 0, r2 = 0;
         ASSERT_EQ(NexaGetSendInfo(h, 0x2A, &r0, &r2), 0);
         EXPECT_EQ(r0, 0x0102);
         EXPECT_EQ(r2, 0x0304);
       }},
      {"GetPollInfo", "F5 A0 00 00 2A 00 00 00 0A 00", "01 02 03 04 05 06 00 00 00",
       [](NexaHandle* h) {
         uint16_t r0 = 0, r3 = 0;
         uint8_t r2 = 0, r5 = 0;
         ASSERT_EQ(NexaGetPollInfo(h, 0x2A, &r0, &r2, &r3, &r5), 0);
         EXPECT_EQ(r0, 0x0102);
         EXPECT_EQ(r2, 3);
         EXPECT_EQ(r3, 0x0405);
         EXPECT_EQ(r5, 6);
       }},
      {"GetPrinterStatus", "F6 40 00 00 00 00 00 00 1A 00",
       "01 02 00 11 00 22 00 33 00 44 00 55 00 66 00 77 00 88 03 00 04 05 06 07 00",
       [](NexaHandle* h) {
         uint8_t cassette = 0, paper = 0, cartridge = 0, type = 0, level = 0, low = 0, unknown = 0;
         std::array<uint16_t, 12> sizes;
         sizes.fill(0xBEEF);
         ASSERT_EQ(
             NexaGetPrinterStatus(h, &cassette, &paper, sizes.data(), 12, &cartridge, &type, &level, &low, &unknown),
             0);
         EXPECT_EQ(cassette, 1);
         EXPECT_EQ(paper, 2);
         EXPECT_EQ(sizes[0], 0x11);
         EXPECT_EQ(sizes[7], 0x88);
         EXPECT_EQ(sizes[8], 0xBEEF);  // at most 8 trays are filled
         EXPECT_EQ(cartridge, 3);
         EXPECT_EQ(type, 4);
         EXPECT_EQ(level, 5);
         EXPECT_EQ(low, 6);
         EXPECT_EQ(unknown, 7);
       }},
      {"GetPrinterStatus 3 sizes", "F6 40 00 00 00 00 00 00 1A 00",
       "01 02 00 11 00 22 00 33 00 44 00 55 00 66 00 77 00 88 03 00 04 05 06 07 00",
       [](NexaHandle* h) {
         std::array<uint16_t, 8> sizes;
         sizes.fill(0xBEEF);
         ASSERT_EQ(
             NexaGetPrinterStatus(h, nullptr, nullptr, sizes.data(), 3, nullptr, nullptr, nullptr, nullptr, nullptr),
             0);
         EXPECT_EQ(sizes[2], 0x33);
         EXPECT_EQ(sizes[3], 0xBEEF);
       }},
      {"GetCommandRequest", "F7 00 00 00 00 00 00 00 0A 00", "01 00 00 00 02 00 00 00 00",
       [](NexaHandle* h) {
         std::array<uint8_t, 8> record{};
         ASSERT_EQ(NexaGetCommandRequest(h, record.data()), 0);
         EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), hex("01 00 00 00 02 00 00 00"));
       }},
      {"GetFaxInfo", "FE 00 00 00 00 00 00 00 26 00",
       "00 00 00 00 00 00 00 00 54 41 52 56 45 58 20 20 53 56 2D 31 30 30 30 20 4D 46 50 20 20 20 20 20 "
       "31 2E 30 32 00",
       [](NexaHandle* h) {
         char vendor[9], product[17], revision[5];
         ASSERT_EQ(NexaGetFaxInfo(h, vendor, product, revision), 0);
         EXPECT_STREQ(vendor, "TARVEX  ");
         EXPECT_STREQ(product, "SV-1000 MFP     ");
         EXPECT_STREQ(revision, "1.02");
       }},
      {"GetErrorInfo", "FF 40 00 00 00 00 00 00 10 00", "00 00 03 00 00 00 00 00 00 00 00 00 3A 80 00",
       [](NexaHandle* h) {
         uint8_t key = 0, asc = 0, ascq = 0;
         ASSERT_EQ(NexaGetErrorInfo(h, 0x40, &key, &asc, &ascq), 0);
         EXPECT_EQ(key, 3);
         EXPECT_EQ(asc, 0x3A);
         EXPECT_EQ(ascq, 0x80);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_driver->clearLog();
    m_driver->queueReply(FakeDriver::ok(hex(c.data), true));
    c.callAndCheck(m_handle);
    EXPECT_EQ(sent(), hex(c.block));
  }
}

TEST_F(Commands, FaxInfoExHandsBackTheWholeReply) {
  std::vector<uint8_t> data(75);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i * 7);
  m_driver->queueReply(FakeDriver::ok(data, true));
  std::array<uint8_t, 76> buffer{};
  ASSERT_EQ(NexaGetFaxInfoEx(m_handle, buffer.data()), 0);
  EXPECT_EQ(sent(), hex("FE 21 00 00 00 00 00 00 4C 00"));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
  EXPECT_EQ(buffer[75], nexa::checksumOf(data));
}

TEST_F(Commands, MemoryConditionTestsNeitherLengthNorChecksum) {
  m_driver->queueReply(FakeDriver::ok(hex("00 10 00 00 00 08 00 00 05 77")));
  uint32_t total = 0, freeSize = 0;
  uint8_t status = 0;
  ASSERT_EQ(NexaInquireMemoryCondition(m_handle, 0x60, 2, &total, &freeSize, &status, 3, 1), 0);
  EXPECT_EQ(sent(), hex("FD 60 01 02 00 03 00 00 14 00"));
  EXPECT_EQ(total, 0x00100000u);
  EXPECT_EQ(freeSize, 0x00080000u);
  EXPECT_EQ(status, 5);
}

TEST_F(Commands, NullOutArgumentsAreSkipped) {
  m_driver->queueReply(FakeDriver::ok(hex("01 02 03 04 05 06 07 08 00 00 00"), true));
  EXPECT_EQ(NexaGetReceiveInfo(m_handle, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  m_driver->queueReply(FakeDriver::ok(std::vector<uint8_t>(25, 1), true));
  EXPECT_EQ(NexaGetPrinterStatus(m_handle, nullptr, nullptr, nullptr, 8, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
}

// ---------------------------------------------------------------------------------------------
// Variable-length list replies.

std::vector<uint8_t> listReply(uint8_t flag, const std::vector<uint8_t>& entries) {
  const uint16_t l = static_cast<uint16_t>(entries.size() + 2);
  std::vector<uint8_t> r{flag, 0};
  plat::ByteWriter(r).be16(l);
  r.insert(r.end(), entries.begin(), entries.end());
  r.push_back(0);
  r.push_back(nexa::checksumOf(r));
  return FakeDriver::ok(r);
}

TEST_F(Commands, ListRepliesHandBackTheirEntries) {
  // Activity ids are converted to host order; file ids keep the device's byte order.
  m_driver->queueReply(listReply(0x81, hex("00 07 00 00 01 02 00 00")));
  std::array<uint16_t, 3> ids{};
  uint32_t count = 99;
  uint8_t flag = 0;
  ASSERT_EQ(NexaGetActivityIdList(m_handle, ids.data(), 3, &count, &flag), 0);
  EXPECT_EQ(sent(), hex("F8 80 00 00 00 00 00 00 12 00"));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(flag, 0x81);
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(ids[1], 0x0102);

  m_driver->clearLog();
  m_driver->queueReply(listReply(0, hex("12 34 00 00")));
  std::array<uint16_t, 4> fileIds{};
  ASSERT_EQ(NexaGetFileId(m_handle, 5, 6, fileIds.data(), 4, &count, &flag), 0);
  EXPECT_EQ(sent(), hex("F0 60 00 05 06 00 00 00 16 00"));
  ASSERT_EQ(count, 1u);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(fileIds.data());
  EXPECT_EQ(raw[0], 0x12);
  EXPECT_EQ(raw[1], 0x34);
}

TEST_F(Commands, EmptyListGivesNoEntriesAndTheFlag) {
  m_driver->queueReply(listReply(0x42, {}));
  uint16_t ids[4];
  uint32_t count = 99;
  uint8_t flag = 0;
  ASSERT_EQ(NexaGetActivityIdList(m_handle, ids, 4, &count, &flag), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(flag, 0x42);
}

TEST_F(Commands, ListReplyChecks) {
  uint16_t ids[4];
  uint32_t count = 0;
  auto bad = listReply(0, hex("00 01 00 00"));
  bad[6] ^= 1;
  m_driver->queueReply(bad);
  EXPECT_EQ(NexaGetActivityIdList(m_handle, ids, 4, &count, nullptr), nexa::result::kChecksumError);
  // A length field that claims more than arrived is an underrun, never a read past the reply.
  m_driver->queueReply(FakeDriver::ok(hex("00 00 00 20 00 01")));
  EXPECT_EQ(NexaGetActivityIdList(m_handle, ids, 4, &count, nullptr), nexa::result::kUnderrun);
}

TEST_F(Commands, ActivityInfoCopiesWholeRecords) {
  std::vector<uint8_t> records(416);
  for (size_t i = 0; i < records.size(); ++i)
    records[i] = uint8_t(i);
  m_driver->queueReply(listReply(1, records));
  std::vector<uint8_t> out(416, 0xCC);
  uint32_t count = 0;
  ASSERT_EQ(NexaGetActivityInfo(m_handle, 0x0203, out.data(), 1, &count, nullptr), 0);
  // The buffer asked for holds one record: 416 + 6 bytes.
  EXPECT_EQ(sent(), hex("F9 80 00 02 03 00 00 01 A6 00"));
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), records.begin()));
}

// ---------------------------------------------------------------------------------------------
// List commands.

TEST_F(Commands, SystemDataPiecesEndInTheirChecksum) {
  struct Case {
    std::vector<uint8_t> data;
    const char* block;
    std::vector<uint8_t> piece;
  };
  const Case cases[] = {
      {hex("01 02 03"), "E6 80 00 00 03 00 10 00 04 00", hex("01 02 03 FA")},
      {hex("01 02 03 04"), "E6 80 00 00 04 00 10 00 06 00", hex("01 02 03 04 00 F6")},
  };
  for (const auto& c : cases) {
    m_driver->clearLog();
    m_driver->queueReply(FakeDriver::ok());
    ASSERT_EQ(NexaTransferSystemData(m_handle, c.data.data(), uint32_t(c.data.size()), 1), 0);
    const auto request = m_driver->commands().at(0);
    ASSERT_EQ(request.entries.size(), 3u);  // block, data piece, read
    EXPECT_EQ(request.entries[0].written, hex(c.block));
    EXPECT_EQ(request.entries[1].written, c.piece);
  }
  EXPECT_EQ(NexaTransferSystemData(m_handle, nullptr, 4, 0), nexa::result::kInvalidParameter);
}

TEST_F(Commands, QueueSetPadsWithZeros) {
  struct Case {
    std::vector<uint8_t> data;
    const char* block;
    uint32_t padding;
  };
  const Case cases[] = {
      {hex("01 02 03 04 05"), "FC 60 00 09 00 05 05 00 08 00", 3},
      {hex("01 02 03 04"), "FC 60 00 09 00 04 05 00 06 00", 2},
  };
  for (const auto& c : cases) {
    m_driver->clearLog();
    m_driver->queueReply(FakeDriver::ok());
    ASSERT_EQ(NexaQueueSet(m_handle, 9, c.data.data(), uint32_t(c.data.size())), 0);
    const auto request = m_driver->commands().at(0);
    ASSERT_EQ(request.entries.size(), 4u);
    EXPECT_EQ(request.prbLength, 180u);
    EXPECT_EQ(request.entries[0].written, hex(c.block));
    EXPECT_EQ(request.entries[1].written, c.data);
    EXPECT_EQ(request.entries[2].written, std::vector<uint8_t>(c.padding, 0));
  }
}

TEST_F(Commands, ImageDataBothWays) {
  std::vector<uint8_t> image = hex("10 20 30 40");
  m_driver->queueReply(FakeDriver::ok());
  ASSERT_EQ(NexaTransferImageData(m_handle, 0x20, 3, image.data(), 4, 0x0506), 0);
  EXPECT_EQ(sent(), hex("C5 20 01 05 06 00 03 00 04 00 10 20 30 40"));
  EXPECT_EQ(NexaTransferImageData(m_handle, 0x20, 3, image.data(), 3, 0), nexa::result::kInvalidParameter);

  m_driver->clearLog();
  m_driver->queueReply(FakeDriver::ok(hex("07 00 00 03 AA BB CC")));
  std::array<uint8_t, 8> buffer{};
  uint8_t flag = 0;
  uint16_t length = 0;
  ASSERT_EQ(NexaRequestImageData(m_handle, 0x20, buffer.data(), 8, &flag, &length, 0), 0);
  EXPECT_EQ(sent(), hex("D4 20 00 00 00 00 00 00 0C 00"));
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(buffer[2], 0xCC);
}

TEST_F(Commands, ListCommandHeaderChecks) {
  std::array<uint8_t, 4> buffer{};
  uint16_t length = 0;
  uint32_t wideFlag = 0;
  // D4h: a header shorter than 4 bytes, a length above the buffer.
  m_driver->queueReply(FakeDriver::ok(hex("07 00")));
  EXPECT_EQ(NexaRequestImageData(m_handle, 0x20, buffer.data(), 4, nullptr, &length, 0), nexa::result::kUnderrun);
  m_driver->queueReply(FakeDriver::ok(hex("07 00 00 05 01 02 03 04")));
  EXPECT_EQ(NexaRequestImageData(m_handle, 0x20, buffer.data(), 4, nullptr, &length, 0), nexa::result::kOverrun);
  // E7h: header of 6 with the length at 4-5 and the flag widened.
  m_driver->queueReply(FakeDriver::ok(hex("FE 00 00 00 00 02 01 02")));
  ASSERT_EQ(NexaRequestSystemData(m_handle, buffer.data(), 4, &length, &wideFlag), 0);
  EXPECT_EQ(sent(2), hex("E7 80 00 00 00 00 00 00 0A 00"));
  EXPECT_EQ(length, 2);
  EXPECT_EQ(wideFlag, 0xFEu);
  m_driver->queueReply(FakeDriver::ok(hex("00 00 00 00 00 05")));
  EXPECT_EQ(NexaRequestSystemData(m_handle, buffer.data(), 4, &length, &wideFlag), nexa::result::kOverrun);
}

TEST_F(Commands, QueueGetChecksItsHeader) {
  auto header = [](uint16_t len, uint16_t value, uint8_t flag) {
    std::vector<uint8_t> h;
    plat::ByteWriter(h).zeros(2).be16(len).zeros(2).be16(value).u8(flag).u8(0);
    h[9] = nexa::checksumOf(std::span(h).first(9));
    return h;
  };
  std::array<uint8_t, 4> buffer{};
  uint16_t length = 0, value = 0;
  uint8_t flag = 0;
  int32_t attention = -1;

  auto good = header(3, 0x0708, 9);
  good.insert(good.end(), {0xA1, 0xA2, 0xA3});
  auto reply = FakeDriver::ok(good);
  reply[0] = reply[1] = 0x86;  // success with attention
  m_driver->queueReply(reply);
  ASSERT_EQ(NexaQueueGet(m_handle, 2, buffer.data(), 4, &length, &value, &flag, &attention), 0);
  EXPECT_EQ(sent(), hex("FC 60 00 02 00 00 04 00 0E 00"));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(value, 0x0708);
  EXPECT_EQ(flag, 9);
  EXPECT_EQ(attention, 1);
  EXPECT_EQ(buffer[2], 0xA3);

  auto bad = header(3, 0, 0);
  bad[4] = 1;
  m_driver->queueReply(FakeDriver::ok(bad));
  EXPECT_EQ(NexaQueueGet(m_handle, 2, buffer.data(), 4, &length, &value, &flag, nullptr), nexa::result::kChecksumError);
  m_driver->queueReply(FakeDriver::ok(header(5, 0, 0)));
  EXPECT_EQ(NexaQueueGet(m_handle, 2, buffer.data(), 4, &length, &value, &flag, nullptr), nexa::result::kOverrun);
  m_driver->queueReply(FakeDriver::ok(hex("00 00 00")));
  EXPECT_EQ(NexaQueueGet(m_handle, 2, buffer.data(), 4, &length, &value, &flag, nullptr), nexa::result::kUnderrun);
}

TEST_F(Commands, SixtyFourKilobytesTravelWhole) {
  // The largest data the 16-bit length fields carry: 65534 bytes of image data out (even), and a
  // reply of 65531 data bytes behind the 4-byte header (65535 in all).
  std::vector<uint8_t> out(65534);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = uint8_t(i * 31 + 7);
  m_driver->queueReply(FakeDriver::ok());
  ASSERT_EQ(NexaTransferImageData(m_handle, 0x20, 0, out.data(), uint32_t(out.size()), 0), 0);
  const auto request = m_driver->commands().at(0);
  EXPECT_EQ(request.entries[1].written, out);

  std::vector<uint8_t> in(65531);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = uint8_t(i * 13 + 1);
  std::vector<uint8_t> data{0, 0, 0xFF, 0xFB};
  data.insert(data.end(), in.begin(), in.end());
  m_driver->queueReply(FakeDriver::ok(data));
  std::vector<uint8_t> buffer(in.size());
  uint16_t length = 0;
  ASSERT_EQ(NexaRequestImageData(m_handle, 0x20, buffer.data(), uint32_t(buffer.size()), nullptr, &length, 0), 0);
  EXPECT_EQ(length, 65531);
  EXPECT_EQ(buffer, in);
  // One byte more would not fit the length field: refused before anything is sent.
  EXPECT_EQ(NexaTransferImageData(m_handle, 0x20, 0, out.data(), 65536, 0), nexa::result::kInvalidParameter);
  EXPECT_EQ(NexaRequestImageData(m_handle, 0x20, buffer.data(), 65532, nullptr, &length, 0),
            nexa::result::kInvalidParameter);
}

}  // namespace
