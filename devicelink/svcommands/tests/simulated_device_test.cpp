// Every command against the simulated device on LPT1, through svlink, the machine's kernel and
// the port request executor that hardware.ini attaches; and every failure the device can be
// made to report, with the result the host hands back.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plat/kernel.h"
#include "sim/hardware.h"
#include "svcommands.h"
#include "testing/machine_fixture.h"

namespace {

namespace r = nexa::result;

// Runs the commands against a device model that keeps real state, so most tests check both sides:
// what the call returned and what the model now holds. SetUp describes the machine in two ini
// files, installs a kernel with the simulated hardware and opens LPT1. A test then issues commands
// through m_h and reads or sets the model through m_device. Many steps build on earlier ones, such
// as an id that only exists after a send, so their order matters. The later tests arm faults in
// the model before the call that should meet them.
class SimulatedDevice : public testing::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // Both files must be on disk before the hardware is attached and the library initialized,
    // since the port's model and the supported devices come from them.
    std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-3000\n[LPT2]\n";
    std::ofstream(machine().systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n"
           "[Supported Devices]\nDeviceNum=1\nDevice1=Tarvex SV-3000\n"
           "[Tarvex SV-3000]\nDeviceType=5\nModelKey=SV3\n";
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    m_executor = sim::attachHardware(*m_kernel, machine().hardwareIni());
    // Has to precede NexaInitialize and NexaOpen, or they would not find the simulated port.
    plat::kernel::useInProcessKernel(m_kernel);
    ASSERT_EQ(NexaInitialize(), 0);
    char model[128] = "Tarvex SV-3000";
    int32_t created = 0;
    ASSERT_EQ(NexaOpen("LPT1", &m_type, model, &m_h, &created), 0);
    // 1 means that this open created the port object, so nothing was left open by an earlier test.
    ASSERT_EQ(created, 1);
    m_device = m_executor->device(0);
    ASSERT_NE(m_device, nullptr);
  }
  // Undoes SetUp in reverse: the handle and the library go while the kernel they use is still
  // installed. The handle is tested because a failed assertion in SetUp can leave it null.
  void TearDown() override {
    if (m_h)
      NexaClose(m_h);
    NexaShutdown();
    plat::kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }

  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::PortRequestExecutor> m_executor;
  // Borrowed from the executor, which m_executor keeps alive for the length of the test.
  sim::Device* m_device = nullptr;
  NexaHandle* m_h = nullptr;
  uint16_t m_type = 0;
};

// The record starts out as zeros, so the digits are followed by a terminator. The number must fit
// behind kDialString, as its length is not checked here.
std::vector<uint8_t> dialRecord(const char* number) {
  std::vector<uint8_t> d(nexa::dial_record::kSize, 0);
  d[0] = 1;
  std::memcpy(d.data() + nexa::dial_record::kDialString, number, std::strlen(number));
  return d;
}

TEST_F(SimulatedDevice, OpenReportsTheDeviceType) { EXPECT_EQ(m_type, 5); }

TEST_F(SimulatedDevice, DeviceAndFaxCommands) {
  // One byte more than the fields of 8, 16 and 4 characters, for the terminator. The padding
  // blanks are part of the result and are not trimmed.
  char vendor[9], product[17], revision[5];
  ASSERT_EQ(NexaGetFaxInfo(m_h, vendor, product, revision), 0);
  EXPECT_STREQ(vendor, "TARVEX  ");
  EXPECT_STREQ(product, "SV-3000         ");
  EXPECT_STREQ(revision, "1.00");
  std::array<uint8_t, 76> ex{};
  ASSERT_EQ(NexaGetFaxInfoEx(m_h, ex.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ex.data()) + 36), "SV-3000");
  ASSERT_EQ(NexaSwitchCmdSet(m_h, 1), 0);

  m_device->events().set({1, 2, 3, 4, 5, 6, 7, 8});
  std::array<uint8_t, 8> request{};
  ASSERT_EQ(NexaGetCommandRequest(m_h, request.data()), 0);
  EXPECT_EQ(request, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));

  ASSERT_EQ(NexaChangeReceiveMode(m_h, 2), 0);
  EXPECT_EQ(m_device->fax().receiveMode, 2);
  ASSERT_EQ(NexaDesignateDocType(m_h, 0x0102, 3, 4), 0);
  EXPECT_EQ(m_device->fax().docType.x3, 0x0102);
  EXPECT_EQ(m_device->fax().docType.x6, 4);

  std::vector<uint8_t> dial(131, 0);
  dial[0] = 2;
  const uint16_t hostValue = 0x0304;
  // The caller passes this value in host order, 04h 03h in memory on a little-endian machine. The
  // device must receive 03h 04h, which shows that the call swaps it on the way.
  std::memcpy(dial.data() + 1, &hostValue, 2);
  std::memcpy(dial.data() + 3, "5551234", 7);
  ASSERT_EQ(NexaDesignateDial(m_h, dial.data()), 0);
  const auto& designated = m_device->fax().designatedDial;
  // One leading byte, two for the value and seven digits make ten; the check comes before the
  // indexing below.
  ASSERT_GE(designated.size(), 10u);
  EXPECT_EQ(designated[1], 0x03);
  EXPECT_EQ(designated[2], 0x04);
  EXPECT_EQ(designated[3], '5');

  const auto record = dialRecord("0123456789");
  ASSERT_EQ(NexaSendFromHost(m_h, 1, record.data(), 1, 0, 0), 0);
  uint16_t sendId = 0;
  // The device hands out the id separately, so it has to be fetched after the send and before
  // another activity replaces it as the latest.
  ASSERT_EQ(NexaGetActivityId(m_h, &sendId), 0);
  // Tested with count() first, because operator[] would quietly add an empty activity for an
  // unknown id.
  ASSERT_TRUE(m_device->fax().activities.count(sendId));
  EXPECT_EQ(m_device->fax().activities[sendId].remoteNumber, "0123456789");
  uint16_t state = 0, value = 0;
  ASSERT_EQ(NexaGetSendInfo(m_h, sendId, &state, &value), 0);
  EXPECT_EQ(state, m_device->fax().activities[sendId].sendState);
  ASSERT_EQ(NexaHangup(m_h), 0);
  EXPECT_FALSE(m_device->fax().lineInUse);
  // The first hangup released the line, so the second is an error that the device reports and the
  // host maps, not a success without effect.
  EXPECT_EQ(NexaHangup(m_h), r::kLineAlreadyReleased);

  // The temporary record lives until the end of this statement, which is enough for a call that
  // sends it at once.
  ASSERT_EQ(NexaPoll(m_h, 1, dialRecord("777").data(), 0, 0, 0), 0);
  uint16_t pollId = 0;
  ASSERT_EQ(NexaGetActivityId(m_h, &pollId), 0);
  EXPECT_NE(pollId, sendId);
  uint16_t pollState = 0, pages = 0xFFFF;
  uint8_t result = 0xFF, r5 = 0xFF;
  ASSERT_EQ(NexaGetPollInfo(m_h, pollId, &pollState, &result, &pages, &r5), 0);
  EXPECT_EQ(pollState, m_device->fax().activities[pollId].sendState);
  EXPECT_EQ(pages, 0);
  // An id the device did not hand out, as the contrast to the two queries above.
  EXPECT_EQ(NexaGetSendInfo(m_h, 0x7777, &state, &value), r::kUnknownId);

  // The two-byte values have different halves, so a swapped byte order would show: 0203h would
  // come back as 0302h.
  m_device->fax().receiveInfo = {1, 9, 0x0203, 1, 0x0405};
  uint16_t status = 0, fileId = 0, activity = 0;
  uint8_t r2 = 0, fixedFile = 0;
  ASSERT_EQ(NexaGetReceiveInfo(m_h, &status, &r2, &fileId, &fixedFile, &activity), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(r2, 9);
  EXPECT_EQ(fileId, 0x0203);
  EXPECT_EQ(fixedFile, 1);
  EXPECT_EQ(activity, 0x0405);

  uint16_t ids[8];
  uint32_t count = 0;
  uint8_t flag = 0xFF;
  ASSERT_EQ(NexaGetActivityIdList(m_h, ids, 8, &count, &flag), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ids[0], sendId);
  EXPECT_EQ(ids[1], pollId);
  std::vector<uint8_t> records(2 * nexa::activity_record::kSize);
  // Starting from the first id with room for two records returns both activities, in the order in
  // which they were made.
  ASSERT_EQ(NexaGetActivityInfo(m_h, sendId, records.data(), 2, &count, &flag), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(records.data()), 10), "0123456789");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(records.data()) + nexa::activity_record::kSize, 3), "777");
}

TEST_F(SimulatedDevice, StoreCommands) {
  ASSERT_EQ(NexaSetMemoryPartition(m_h, 5, 1u << 20), 0);
  EXPECT_EQ(m_device->store().partitionSize(5), 1u << 20);
  uint32_t total = 0, freeSize = 0;
  uint8_t status = 0xFF;
  ASSERT_EQ(NexaInquireMemoryCondition(m_h, 0x60, 5, &total, &freeSize, &status, 0, 0), 0);
  // Nothing is stored yet, so the free size equals the whole partition of 1,048,576 bytes.
  EXPECT_EQ(total, 1u << 20);
  EXPECT_EQ(freeSize, 1u << 20);

  // A page goes in: its attributes, then its data closing page and file.
  std::vector<uint8_t> page(64);
  for (size_t i = 0; i < page.size(); ++i)
    page[i] = uint8_t(i * 5);
  ASSERT_EQ(NexaDesignatePageAttr(m_h, 0x60, 1, 200, 100, 1728, 2200, 0), 0);
  ASSERT_EQ(NexaTransferImageData(m_h, 0x60, 0x18, page.data(), uint32_t(page.size()), 0), 0);
  uint16_t raw[4];
  uint32_t count = 0;
  ASSERT_EQ(NexaGetFileId(m_h, 0, 0, raw, 4, &count, nullptr), 0);
  ASSERT_EQ(count, 1u);
  const uint8_t* idBytes = reinterpret_cast<const uint8_t*>(raw);
  // The call leaves the ids as the device sent them, high byte first. Bytes 12h 34h make 1234h
  // here, while reading raw[0] directly would give 3412h on a little-endian machine.
  const uint16_t id = uint16_t(idBytes[0] << 8 | idBytes[1]);
  ASSERT_NE(m_device->store().file(id), nullptr);

  uint8_t category = 0, fixedFile = 0;
  uint16_t pages = 0, fixedPages = 0, current = 0, r8 = 0;
  ASSERT_EQ(NexaGetFileInfo(m_h, id, &category, &pages, nullptr, &fixedPages, &current, &r8, &fixedFile), 0);
  // The data was sent with the flags that close page and file, so the one page counts as fixed and
  // so does the file.
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(fixedPages, 1);
  EXPECT_EQ(fixedFile, 1);
  uint16_t format = 0, rh = 0, rv = 0, width = 0, length = 0;
  uint32_t size = 0;
  // Reads back what was designated before the transfer, with the size taken from the data: 64
  // bytes.
  ASSERT_EQ(NexaGetPageInfo(m_h, id, 1, &format, &rh, &rv, &width, &length, &size), 0);
  EXPECT_EQ(format, 1);
  EXPECT_EQ(rh, 200);
  EXPECT_EQ(rv, 100);
  EXPECT_EQ(width, 1728);
  EXPECT_EQ(length, 2200);
  EXPECT_EQ(size, 64u);

  // And comes back out.
  ASSERT_EQ(NexaSpecifyUploadAttr(m_h, 0x60, 1, 200, 100, 1728, 2200, id), 0);
  // The upload takes three steps in this order: the attributes, the choice of file and page, then
  // the data.
  ASSERT_EQ(NexaUploadPage(m_h, 0x60, id, 1, 0, 0, 0, 0), 0);
  std::vector<uint8_t> back(128, 0);
  uint8_t flag = 0;
  uint16_t got = 0;
  ASSERT_EQ(NexaRequestImageData(m_h, 0x60, back.data(), uint32_t(back.size()), &flag, &got, 0), 0);
  // The buffer has room for 128 bytes, so the length comes from the device and not from the
  // request. The flag is the 18h that was sent with the page.
  EXPECT_EQ(got, 64);
  EXPECT_EQ(flag, 0x18);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), back.begin()));

  ASSERT_EQ(NexaDeletePage(m_h, id, 1), 0);
  // Deleting the last page leaves an empty file behind; the file goes only with its own command,
  // and a second delete then finds nothing.
  EXPECT_TRUE(m_device->store().file(id)->pages.empty());
  ASSERT_EQ(NexaDeleteFile(m_h, id), 0);
  EXPECT_EQ(m_device->store().file(id), nullptr);
  EXPECT_EQ(NexaDeleteFile(m_h, id), r::kPageFileNotFound);
  ASSERT_EQ(NexaStop(m_h, 0x60, 0, 0), 0);
}

TEST_F(SimulatedDevice, QueueCommands) {
  const uint8_t tx = sim::queue_id::kPrintTx, rx = sim::queue_id::kPrintRx;
  // The device refuses this one, and its sense data is mapped to kNexaError. The same call
  // succeeds once the queue is open.
  EXPECT_EQ(NexaQueueStart(m_h, tx), r::kNexaError);  // not open yet: a sequence error
  ASSERT_EQ(NexaQueueOpen(m_h, tx), 0);
  ASSERT_EQ(NexaQueueStart(m_h, tx), 0);
  const std::vector<uint8_t> data{'%', '!', 'P', 'S', '\n'};
  ASSERT_EQ(NexaQueueSet(m_h, tx, data.data(), uint32_t(data.size())), 0);
  ASSERT_EQ(NexaQueueEnd(m_h, tx), 0);
  ASSERT_EQ(NexaQueueDelete(m_h, tx), 0);
  ASSERT_EQ(NexaQueueClose(m_h, tx), 0);
  // Closing keeps the queue object and only clears its open mark, so find() still returns it.
  EXPECT_FALSE(m_device->queues().find(tx)->open);

  ASSERT_EQ(NexaQueueOpen(m_h, rx), 0);
  // Six bytes against a buffer of four take two reads: the first returns four and reports two
  // waiting, the second returns those two. Attention is 1 while data remains and 0 once the queue
  // is empty.
  m_device->queues().post(rx, std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
  std::array<uint8_t, 4> buffer{};
  uint16_t length = 0, value = 0;
  uint8_t flag = 0xFF;
  int32_t attention = -1;
  ASSERT_EQ(NexaQueueGet(m_h, rx, buffer.data(), 4, &length, &value, &flag, &attention), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(value, 2);  // bytes still waiting
  EXPECT_EQ(attention, 1);
  EXPECT_EQ(buffer, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  ASSERT_EQ(NexaQueueGet(m_h, rx, buffer.data(), 4, &length, &value, &flag, &attention), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(attention, 0);
}

TEST_F(SimulatedDevice, PrinterAndScannerCommands) {
  ASSERT_EQ(NexaPrintFromHost(m_h, 1, 0x0203, 4, 5), 0);
  ASSERT_EQ(m_device->printer().jobs.size(), 1u);
  EXPECT_EQ(m_device->printer().jobs[0].x11, 0x0203);
  EXPECT_EQ(m_device->printer().jobs[0].x14, 5);
  auto& p = m_device->printer();
  // Set straight in the model, because no command here would produce these values. The halves of
  // the two-byte values differ, so a wrong byte order would be seen.
  p.printState = 0x0102;
  p.r3 = 3;
  p.pagesPrinted = 0x0607;
  p.r8 = 0x0809;
  uint16_t r0 = 0, r6 = 0, r8 = 0;
  uint8_t r3 = 0, r4 = 0, r5 = 0;
  ASSERT_EQ(NexaGetPrintInfo(m_h, &r0, &r3, &r4, &r5, &r6, &r8), 0);
  EXPECT_EQ(r0, 0x0102);
  EXPECT_EQ(r3, 3);
  EXPECT_EQ(r6, 0x0607);
  EXPECT_EQ(r8, 0x0809);
  p.paperSizes = {2, 3, 4, 0, 0, 0, 0, 9};
  p.tonerLow = 1;
  uint8_t cassette = 0, paper = 0, cartridge = 0, type = 0, level = 0, low = 0, unknown = 0;
  std::array<uint16_t, 8> sizes{};
  ASSERT_EQ(NexaGetPrinterStatus(m_h, &cassette, &paper, sizes.data(), 8, &cartridge, &type, &level, &low, &unknown),
            0);
  // The second and the last of the eight entries are checked, which catches a shifted or shortened
  // list.
  EXPECT_EQ(sizes[1], 3);
  EXPECT_EQ(sizes[7], 9);
  EXPECT_EQ(level, 100);
  EXPECT_EQ(low, 1);

  ASSERT_EQ(NexaSetScannerUnit(m_h, sim::ScannerUnit::kFeeder, 0, 0, 0), 0);
  EXPECT_EQ(m_device->scanner().unit, sim::ScannerUnit::kFeeder);
  // An unknown unit is reported as kInvalidParameter.
  EXPECT_EQ(NexaSetScannerUnit(m_h, 9, 0, 0, 0), r::kInvalidParameter);
  std::array<uint8_t, 56> window{};
  // The window is built in the device's byte order by the caller. 1000h | 300 is 112Ch, and the
  // model must end up with plain 300, so the added bit is not part of the resolution.
  nexa::putBe16(window, nexa::scan_window::kResolutionH, 0x1000 | 300);
  nexa::putBe16(window, nexa::scan_window::kResolutionV, 0x1000 | 300);
  nexa::putBe32(window, nexa::scan_window::kWidth, 2480);
  nexa::putBe32(window, nexa::scan_window::kLength, 3508);
  window[nexa::scan_window::kComposition] = 4;
  window[nexa::scan_window::kBitsPerPixel] = 8;
  ASSERT_EQ(NexaSetScanningWindow(m_h, window.data()), 0);
  EXPECT_TRUE(m_device->scanner().windowSet);
  EXPECT_EQ(m_device->scanner().window.resolutionH, 300);
  ASSERT_EQ(NexaDetailedScan(m_h, 0), 0);
  m_device->scanner().state = 0x21;
  uint8_t scanState = 0;
  // Only the state is wanted; the null pointers leave out the other values.
  ASSERT_EQ(NexaGetScannerStatus(m_h, &scanState, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(scanState, 0x21);
}

TEST_F(SimulatedDevice, SystemDataCommands) {
  ASSERT_EQ(NexaWriteData(m_h, 0x1234), 0);
  EXPECT_EQ(m_device->systemData().announced, 0x1234);
  // The length limits the name: four characters of ITEMNAME select ITEM. The selection stays in
  // the device, and the transfer and the request that follow both work on it without naming it
  // again.
  ASSERT_EQ(NexaReadData(m_h, "ITEMNAME", 4), 0);
  EXPECT_EQ(m_device->systemData().selected, "ITEM");
  const std::vector<uint8_t> item{9, 8, 7, 6, 5};
  ASSERT_EQ(NexaTransferSystemData(m_h, item.data(), uint32_t(item.size()), 1), 0);
  EXPECT_EQ(m_device->systemData().items["ITEM"], item);
  std::array<uint8_t, 16> back{};
  uint16_t length = 0;
  uint32_t flag = 0xFF;
  ASSERT_EQ(NexaRequestSystemData(m_h, back.data(), 16, &length, &flag), 0);
  // The item's own size, although the buffer offers 16 bytes.
  EXPECT_EQ(length, 5);
  EXPECT_EQ(flag, 0u);
  EXPECT_TRUE(std::equal(item.begin(), item.end(), back.begin()));
}

TEST_F(SimulatedDevice, ErrorInformation) {
  // Puts sense data into the unit's slot without a failed command, so this tests the explicit
  // query by itself. The slot is found through the same unit index that the host uses.
  m_device->senses()[nexa::unitIndex(0xA0)] = {5, 0x2C, 0x81};
  uint8_t key = 0, asc = 0, ascq = 0;
  ASSERT_EQ(NexaGetErrorInfo(m_h, 0xA0, &key, &asc, &ascq), 0);
  EXPECT_EQ(key, 5);
  EXPECT_EQ(asc, 0x2C);
  EXPECT_EQ(ascq, 0x81);
}

// ---------------------------------------------------------------------------------------------
// Failures injected into the device.

TEST_F(SimulatedDevice, EverySenseRowThroughTheDevice) {
  // The table is walked once more, but here the device model has to produce sense data that leads
  // to the wanted result, and the host has to map it back.
  for (const auto& row : nexa::kSenseRows) {
    const uint8_t unitByte = row.unitCount ? row.units[0] : 0x40;
    SCOPED_TRACE(testing::Message() << "result " << row.result << " unit " << std::hex << int(unitByte));
    // The fault is limited to the stop command, so the error-information command that follows is
    // answered normally. A false return would mean that the model cannot produce this result for
    // the unit.
    ASSERT_TRUE(m_device->faults().failWithResult(row.result, unitByte, sim::Match{nexa::code(nexa::Op::Stop), std::nullopt}));
    EXPECT_EQ(NexaStop(m_h, unitByte, 0, 0), row.result);
    // The fault was used up by this stop, so it cannot spill over into the next row.
    EXPECT_EQ(m_device->faults().pending(), 0u);
  }
}

TEST_F(SimulatedDevice, ResponseFaults) {
  m_device->faults().busy();
  EXPECT_EQ(NexaHangup(m_h), r::kDeviceBusy);
  // Busy with bit 80h set in one byte only: the low byte arrives first, so the device sends 14h
  // and then 94h.
  m_device->faults().respondWith(0x9414);
  EXPECT_EQ(NexaHangup(m_h), r::kDeviceBusy);

  // Stays on until it is switched off, so the open and the read both carry it. Nothing was posted
  // to the queue, which shows that attention here comes from the response word and not from
  // waiting data.
  m_device->faults().setAttention(true);
  std::array<uint8_t, 4> buffer{};
  int32_t attention = 0;
  ASSERT_EQ(NexaQueueOpen(m_h, sim::queue_id::kPrintRx), 0);
  ASSERT_EQ(NexaQueueGet(m_h, sim::queue_id::kPrintRx, buffer.data(), 4, nullptr, nullptr, nullptr, &attention), 0);
  EXPECT_EQ(attention, 1);
  EXPECT_EQ(NexaGetLastResponse(m_h), 0x8686);
  m_device->faults().setAttention(false);
}

TEST_F(SimulatedDevice, ReplyFaults) {
  uint16_t id = 0;
  m_device->faults().badChecksum();
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kChecksumError);
  m_device->faults().shortReply(1);
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kUnderrun);
  // A header that claims more than the caller's buffer holds.
  ASSERT_EQ(NexaReadData(m_h, "ITEM", 4), 0);
  const std::vector<uint8_t> item{1, 2, 3};
  ASSERT_EQ(NexaTransferSystemData(m_h, item.data(), 3, 0), 0);
  // Overwrites the header's length with 9, while the item has three bytes and the caller's buffer
  // four. The host must compare the claimed length with the buffer before it copies.
  m_device->faults().patchReply(nexa::system_data_header::kLength, {0x00, 0x09});
  std::array<uint8_t, 4> buffer{};
  uint16_t length = 0;
  EXPECT_EQ(NexaRequestSystemData(m_h, buffer.data(), 4, &length, nullptr), r::kOverrun);
  // Everything works again afterwards.
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kSuccess);
}

TEST_F(SimulatedDevice, TransferFaultsResetTheDevice) {
  plat::Clock::instance().setReal(1000);  // the driver's transfer time-outs pass quickly
  uint16_t id = 0;
  m_device->faults().stallReply(1);
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kQbriError);
  // The success straight after the failure is the point: the reset has brought host and device
  // back into step, and the next command is not met by leftovers of the broken one.
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kSuccess);
  m_device->faults().stallCommand(4);
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kQbriError);
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kSuccess);
  // Unlike the stalls this lasts until plug() is called, and the handle opened before still works
  // afterwards.
  m_device->faults().unplug();
  EXPECT_EQ(NexaHangup(m_h), r::kQbriError);
  m_device->faults().plug();
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kSuccess);
}

}  // namespace
