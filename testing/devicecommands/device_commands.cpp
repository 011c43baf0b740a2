// The table of device commands, one case per group of operation codes, against the simulated
// device.
#include "device_commands.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "nexaproto.h"
#include "plat/bytes.h"
#include "sim/fax.h"
#include "sim/printer.h"
#include "sim/queues.h"
#include "sim/scanner.h"
#include "sim/store.h"
#include "sim/system.h"

namespace devicecommands {

namespace {

namespace r = nexa::result;

// An inquiry text as the device sends it: blank-padded to its field.
std::string padded(std::string text, size_t size) {
  text.resize(size, ' ');
  return text;
}

std::vector<uint8_t> dialRecord(const char* number) {
  std::vector<uint8_t> d(nexa::dial_record::kSize, 0);
  d[0] = 1;
  std::memcpy(d.data() + nexa::dial_record::kDialString, number, std::strlen(number));
  return d;
}

void deviceAndFax(NexaHandle* h, sim::Device& d) {
  char vendor[9], product[17], revision[5];
  ASSERT_EQ(NexaGetFaxInfo(h, vendor, product, revision), 0);
  const sim::Identity& id = d.identity();
  EXPECT_EQ(std::string(vendor), padded(id.vendor, 8));
  EXPECT_EQ(std::string(product), padded(id.product.empty() ? id.model : id.product, 16));
  EXPECT_EQ(std::string(revision), padded(id.revision, 4));
  std::array<uint8_t, 76> ex{};
  ASSERT_EQ(NexaGetFaxInfoEx(h, ex.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ex.data()) + 36), id.model);
  ASSERT_EQ(NexaSwitchCmdSet(h, 1), 0);

  d.events().set({1, 2, 3, 4, 5, 6, 7, 8});
  std::array<uint8_t, 8> request{};
  ASSERT_EQ(NexaGetCommandRequest(h, request.data()), 0);
  EXPECT_EQ(request, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));

  ASSERT_EQ(NexaChangeReceiveMode(h, 2), 0);
  EXPECT_EQ(d.fax().receiveMode, 2);
  ASSERT_EQ(NexaDesignateDocType(h, 0x0102, 3, 4), 0);
  EXPECT_EQ(d.fax().docType.x3, 0x0102);
  EXPECT_EQ(d.fax().docType.x6, 4);

  std::vector<uint8_t> dial(131, 0);
  dial[0] = 2;
  const uint16_t hostValue = 0x0304;
  std::memcpy(dial.data() + 1, &hostValue, 2);
  std::memcpy(dial.data() + 3, "5551234", 7);
  ASSERT_EQ(NexaDesignateDial(h, dial.data()), 0);
  const auto& designated = d.fax().designatedDial;
  ASSERT_GE(designated.size(), 10u);
  EXPECT_EQ(designated[1], 0x03);
  EXPECT_EQ(designated[2], 0x04);
  EXPECT_EQ(designated[3], '5');

  const auto record = dialRecord("0123456789");
  ASSERT_EQ(NexaSendFromHost(h, 1, record.data(), 1, 0, 0), 0);
  uint16_t sendId = 0;
  ASSERT_EQ(NexaGetActivityId(h, &sendId), 0);
  ASSERT_TRUE(d.fax().activities.count(sendId));
  EXPECT_EQ(d.fax().activities[sendId].remoteNumber, "0123456789");
  uint16_t state = 0, value = 0;
  ASSERT_EQ(NexaGetSendInfo(h, sendId, &state, &value), 0);
  EXPECT_EQ(state, d.fax().activities[sendId].sendState);
  ASSERT_EQ(NexaHangup(h), 0);
  EXPECT_FALSE(d.fax().lineInUse);
  EXPECT_EQ(NexaHangup(h), r::kLineAlreadyReleased);

  ASSERT_EQ(NexaPoll(h, 1, dialRecord("777").data(), 0, 0, 0), 0);
  uint16_t pollId = 0;
  ASSERT_EQ(NexaGetActivityId(h, &pollId), 0);
  EXPECT_NE(pollId, sendId);
  uint16_t pollState = 0, pages = 0xFFFF;
  uint8_t result = 0xFF, r5 = 0xFF;
  ASSERT_EQ(NexaGetPollInfo(h, pollId, &pollState, &result, &pages, &r5), 0);
  EXPECT_EQ(pollState, d.fax().activities[pollId].sendState);
  EXPECT_EQ(pages, 0);
  EXPECT_EQ(NexaGetSendInfo(h, 0x7777, &state, &value), r::kUnknownId);

  d.fax().receiveInfo = {1, 9, 0x0203, 1, 0x0405};
  uint16_t status = 0, fileId = 0, activity = 0;
  uint8_t r2 = 0, fixedFile = 0;
  ASSERT_EQ(NexaGetReceiveInfo(h, &status, &r2, &fileId, &fixedFile, &activity), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(r2, 9);
  EXPECT_EQ(fileId, 0x0203);
  EXPECT_EQ(fixedFile, 1);
  EXPECT_EQ(activity, 0x0405);

  uint16_t ids[8];
  uint32_t count = 0;
  uint8_t flag = 0xFF;
  ASSERT_EQ(NexaGetActivityIdList(h, ids, 8, &count, &flag), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ids[0], sendId);
  EXPECT_EQ(ids[1], pollId);
  std::vector<uint8_t> records(2 * nexa::activity_record::kSize);
  ASSERT_EQ(NexaGetActivityInfo(h, sendId, records.data(), 2, &count, &flag), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(records.data()), 10), "0123456789");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(records.data()) + nexa::activity_record::kSize, 3), "777");
}

void store(NexaHandle* h, sim::Device& d) {
  ASSERT_EQ(NexaSetMemoryPartition(h, 5, 1u << 20), 0);
  EXPECT_EQ(d.store().partitionSize(5), 1u << 20);
  uint32_t total = 0, freeSize = 0;
  uint8_t status = 0xFF;
  ASSERT_EQ(NexaInquireMemoryCondition(h, 0x60, 5, &total, &freeSize, &status, 0, 0), 0);
  EXPECT_EQ(total, 1u << 20);
  EXPECT_EQ(freeSize, 1u << 20);

  // A page goes in: its attributes, then its data closing page and file.
  std::vector<uint8_t> page(64);
  for (size_t i = 0; i < page.size(); ++i)
    page[i] = uint8_t(i * 5);
  ASSERT_EQ(NexaDesignatePageAttr(h, 0x60, 1, 200, 100, 1728, 2200, 0), 0);
  ASSERT_EQ(NexaTransferImageData(h, 0x60, 0x18, page.data(), uint32_t(page.size()), 0), 0);
  uint16_t raw[4];
  uint32_t count = 0;
  ASSERT_EQ(NexaGetFileId(h, 0, 0, raw, 4, &count, nullptr), 0);
  ASSERT_EQ(count, 1u);
  // The id comes back as the device sent it, most significant byte first.
  const uint16_t id = plat::loadBe16(reinterpret_cast<const uint8_t*>(raw));
  ASSERT_NE(d.store().file(id), nullptr);

  uint8_t category = 0, fixedFile = 0;
  uint16_t pages = 0, fixedPages = 0, current = 0, r8 = 0;
  ASSERT_EQ(NexaGetFileInfo(h, id, &category, &pages, nullptr, &fixedPages, &current, &r8, &fixedFile), 0);
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(fixedPages, 1);
  EXPECT_EQ(fixedFile, 1);
  uint16_t format = 0, rh = 0, rv = 0, width = 0, length = 0;
  uint32_t size = 0;
  ASSERT_EQ(NexaGetPageInfo(h, id, 1, &format, &rh, &rv, &width, &length, &size), 0);
  EXPECT_EQ(format, 1);
  EXPECT_EQ(rh, 200);
  EXPECT_EQ(rv, 100);
  EXPECT_EQ(width, 1728);
  EXPECT_EQ(length, 2200);
  EXPECT_EQ(size, 64u);

  // And comes back out.
  ASSERT_EQ(NexaSpecifyUploadAttr(h, 0x60, 1, 200, 100, 1728, 2200, id), 0);
  ASSERT_EQ(NexaUploadPage(h, 0x60, id, 1, 0, 0, 0, 0), 0);
  std::vector<uint8_t> back(128, 0);
  uint8_t flag = 0;
  uint16_t got = 0;
  ASSERT_EQ(NexaRequestImageData(h, 0x60, back.data(), uint32_t(back.size()), &flag, &got, 0), 0);
  EXPECT_EQ(got, 64);
  EXPECT_EQ(flag, 0x18);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), back.begin()));

  ASSERT_EQ(NexaDeletePage(h, id, 1), 0);
  EXPECT_TRUE(d.store().file(id)->pages.empty());
  ASSERT_EQ(NexaDeleteFile(h, id), 0);
  EXPECT_EQ(d.store().file(id), nullptr);
  EXPECT_EQ(NexaDeleteFile(h, id), r::kPageFileNotFound);
  ASSERT_EQ(NexaStop(h, 0x60, 0, 0), 0);
}

void queues(NexaHandle* h, sim::Device& d) {
  const uint8_t tx = sim::queue_id::kPrintTx, rx = sim::queue_id::kPrintRx;
  EXPECT_EQ(NexaQueueStart(h, tx), r::kNexaError);  // not open yet: a sequence error
  ASSERT_EQ(NexaQueueOpen(h, tx), 0);
  ASSERT_EQ(NexaQueueStart(h, tx), 0);
  const std::vector<uint8_t> data{'%', '!', 'P', 'S', '\n'};
  ASSERT_EQ(NexaQueueSet(h, tx, data.data(), uint32_t(data.size())), 0);
  ASSERT_EQ(NexaQueueEnd(h, tx), 0);
  ASSERT_EQ(NexaQueueDelete(h, tx), 0);
  ASSERT_EQ(NexaQueueClose(h, tx), 0);
  EXPECT_FALSE(d.queues().find(tx)->open);

  ASSERT_EQ(NexaQueueOpen(h, rx), 0);
  d.queues().post(rx, std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
  std::array<uint8_t, 4> buffer{};
  uint16_t length = 0, value = 0;
  uint8_t flag = 0xFF;
  int32_t attention = -1;
  ASSERT_EQ(NexaQueueGet(h, rx, buffer.data(), 4, &length, &value, &flag, &attention), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(value, 2);  // bytes still waiting
  EXPECT_EQ(attention, 1);
  EXPECT_EQ(buffer, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  ASSERT_EQ(NexaQueueGet(h, rx, buffer.data(), 4, &length, &value, &flag, &attention), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(attention, 0);
}

void printerAndScanner(NexaHandle* h, sim::Device& d) {
  ASSERT_EQ(NexaPrintFromHost(h, 1, 0x0203, 4, 5), 0);
  ASSERT_EQ(d.printer().jobs.size(), 1u);
  EXPECT_EQ(d.printer().jobs[0].x11, 0x0203);
  EXPECT_EQ(d.printer().jobs[0].x14, 5);
  auto& p = d.printer();
  p.printState = 0x0102;
  p.r3 = 3;
  p.pagesPrinted = 0x0607;
  p.r8 = 0x0809;
  uint16_t r0 = 0, r6 = 0, r8 = 0;
  uint8_t r3 = 0, r4 = 0, r5 = 0;
  ASSERT_EQ(NexaGetPrintInfo(h, &r0, &r3, &r4, &r5, &r6, &r8), 0);
  EXPECT_EQ(r0, 0x0102);
  EXPECT_EQ(r3, 3);
  EXPECT_EQ(r6, 0x0607);
  EXPECT_EQ(r8, 0x0809);
  p.paperSizes = {2, 3, 4, 0, 0, 0, 0, 9};
  p.tonerLow = 1;
  uint8_t cassette = 0, paper = 0, cartridge = 0, type = 0, level = 0, low = 0, unknown = 0;
  std::array<uint16_t, 8> sizes{};
  ASSERT_EQ(NexaGetPrinterStatus(h, &cassette, &paper, sizes.data(), 8, &cartridge, &type, &level, &low, &unknown), 0);
  EXPECT_EQ(sizes[1], 3);
  EXPECT_EQ(sizes[7], 9);
  EXPECT_EQ(level, 100);
  EXPECT_EQ(low, 1);

  ASSERT_EQ(NexaSetScannerUnit(h, sim::ScannerUnit::kFeeder, 0, 0, 0), 0);
  EXPECT_EQ(d.scanner().unit, sim::ScannerUnit::kFeeder);
  EXPECT_EQ(NexaSetScannerUnit(h, 9, 0, 0, 0), r::kInvalidParameter);
  std::array<uint8_t, 56> window{};
  plat::storeBe16(window, nexa::scan_window::kResolutionH, 0x1000 | 300);
  plat::storeBe16(window, nexa::scan_window::kResolutionV, 0x1000 | 300);
  plat::storeBe32(window, nexa::scan_window::kWidth, 2480);
  plat::storeBe32(window, nexa::scan_window::kLength, 3508);
  window[nexa::scan_window::kComposition] = 4;
  window[nexa::scan_window::kBitsPerPixel] = 8;
  ASSERT_EQ(NexaSetScanningWindow(h, window.data()), 0);
  EXPECT_TRUE(d.scanner().windowSet);
  EXPECT_EQ(d.scanner().window.resolutionH, 300);
  ASSERT_EQ(NexaDetailedScan(h, 0), 0);
  d.scanner().state = 0x21;
  uint8_t scanState = 0;
  ASSERT_EQ(NexaGetScannerStatus(h, &scanState, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(scanState, 0x21);
}

void systemData(NexaHandle* h, sim::Device& d) {
  ASSERT_EQ(NexaWriteData(h, 0x1234), 0);
  EXPECT_EQ(d.systemData().announced, 0x1234);
  ASSERT_EQ(NexaReadData(h, "ITEMNAME", 4), 0);
  EXPECT_EQ(d.systemData().selected, "ITEM");
  const std::vector<uint8_t> item{9, 8, 7, 6, 5};
  ASSERT_EQ(NexaTransferSystemData(h, item.data(), uint32_t(item.size()), 1), 0);
  EXPECT_EQ(d.systemData().items["ITEM"], item);
  std::array<uint8_t, 16> back{};
  uint16_t length = 0;
  uint32_t flag = 0xFF;
  ASSERT_EQ(NexaRequestSystemData(h, back.data(), 16, &length, &flag), 0);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(flag, 0u);
  EXPECT_TRUE(std::equal(item.begin(), item.end(), back.begin()));
}

void errorInformation(NexaHandle* h, sim::Device& d) {
  d.senses()[nexa::unitIndex(0xA0)] = {5, 0x2C, 0x81};
  uint8_t key = 0, asc = 0, ascq = 0;
  ASSERT_EQ(NexaGetErrorInfo(h, 0xA0, &key, &asc, &ascq), 0);
  EXPECT_EQ(key, 5);
  EXPECT_EQ(asc, 0x2C);
  EXPECT_EQ(ascq, 0x81);
}

}  // namespace

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"DeviceAndFax", deviceAndFax},           {"Store", store},           {"Queues", queues},
      {"PrinterAndScanner", printerAndScanner}, {"SystemData", systemData}, {"ErrorInformation", errorInformation},
  };
  return table;
}

std::string nameOf(size_t index) { return index < cases().size() ? cases()[index].name : "Unknown"; }

}  // namespace devicecommands
