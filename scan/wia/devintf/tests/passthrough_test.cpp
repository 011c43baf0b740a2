// The pass-through transports against a scanner device of an in-process kernel that answers as
// the still-image SCSI and USB scanner drivers do: the SCSI command record, its time-outs and its
// status and sense answers; the USB vendor protocol's requests, data phases, status phase and
// the button's event wait.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "devintf.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/sti_scanner_io.h"
#include "plat/sync.h"

namespace {

using namespace devintf;
namespace k = plat::kernel;
namespace io = plat::sti::scanio;

// What the device answers, and what it was sent.
struct Peer {
  // The driver routines hold this while they touch the fields below, because a test thread may
  // look at eventWait while a request is being served.
  std::mutex lock;
  // SCSI
  uint8_t status = 1;  // request status success
  // The same 14 bytes serve both transports. The tests fill byte 2 with the sense key and its flag
  // bits, byte 12 with the additional code and byte 13 with its qualifier.
  uint8_t sense[14] = {};
  // The time-out in force. SET_TIMEOUT hands it back as the previous value before replacing it.
  uint32_t timeout = 30;
  // The time-outs set, in order of arrival, so that a raise followed by a restore shows up as two
  // entries.
  std::vector<uint32_t> timeouts;
  uint32_t flags = 0;
  // USB
  struct Request {
    bool read;
    uint16_t value;
    std::vector<uint8_t> data;
  };
  std::vector<Request> requests;
  // These shape the status phase: lastOp is the operation to echo, echoOffset falsifies that echo
  // when it is not zero, and senseFlag goes out as the second status byte.
  uint8_t lastOp = 0, senseFlag = 0, echoOffset = 0;
  size_t bulkRead = 0, bulkWritten = 0;
  // The pending event wait, held here until pressButton takes it or TearDown drops it.
  std::shared_ptr<k::Irp> eventWait;

  // Plays the driver's part for device control. The address fields of the records are used as
  // offsets into the input image itself, so data, status and sense all lie inside irp.input and no
  // outside pointer is followed.
  uint32_t control(k::Irp& irp) {
    std::lock_guard g(lock);
    std::vector<uint8_t>& image = irp.input;
    switch (irp.code) {
      case io::IOCTL_SCSISCAN_SET_TIMEOUT: {
        timeouts.push_back(plat::loadLe32(image.data()));
        // The old value has to be stored before the new one replaces it: with 30 in force and 120
        // sent, the caller receives 30 and timeout becomes 120.
        plat::storeLe32(irp.output.data(), timeout);
        timeout = timeouts.back();
        irp.information = 4;
        return k::ntstatus::kSuccess;
      }
      case io::IOCTL_SCSISCAN_CMD: {
        flags = plat::loadLe32(&image[io::cmd::kFlags]);
        const uint32_t length = plat::loadLe32(&image[io::cmd::kTransferLength]);
        uint8_t* data = &image[plat::loadLe32(&image[io::cmd::kDataAddress])];
        // A recognisable ramp: a 16-byte read starts with 0x50 and ends with 0x5F, which shows
        // that the whole transfer came back.
        if (flags == io::cmd::kDataIn)
          for (uint32_t i = 0; i < length; ++i)
            data[i] = uint8_t(0x50 + i);
        // Status and sense are filled in whatever the outcome, and the request itself succeeds. A
        // device error is therefore visible to the transport only through these bytes.
        image[plat::loadLe32(&image[io::cmd::kStatusAddress])] = status;
        std::memcpy(&image[plat::loadLe32(&image[io::cmd::kSenseAddress])], sense, sizeof sense);
        return k::ntstatus::kSuccess;
      }
      case io::IOCTL_READ_REGISTERS:
      case io::IOCTL_WRITE_REGISTERS: {
        const bool read = irp.code == io::IOCTL_READ_REGISTERS;
        const uint16_t value = plat::loadLe16(&image[io::regs::kValue]);
        const uint16_t length = plat::loadLe16(&image[io::regs::kLength]);
        uint8_t* data = &image[plat::loadLe32(&image[io::regs::kDataAddress])];
        // The copy is taken before the answer is written into data, so for a write it holds what
        // was sent. For a read, its size is the part of interest.
        requests.push_back({read, value, std::vector<uint8_t>(data, data + length)});
        if (value == 0xC500) {
          // A status read leaves lastOp alone, so it can be repeated and echoes the same operation
          // until another request arrives.
          data[0] = uint8_t(lastOp + echoOffset);
          data[1] = senseFlag;
        } else if (value == 0x0300) {  // also REQUEST SENSE itself
          // The copy is bounded by both sizes. Setting lastOp to 0x03 makes the next status read
          // echo the sense request and not the command before it.
          std::memcpy(data, sense, std::min<size_t>(length, sizeof sense));
          lastOp = 0x03;
        } else {
          // The high byte of the value is the operation: 0x12F0 records 0x12, which the following
          // status read returns.
          lastOp = uint8_t(value >> 8);
          if (read)
            std::memset(data, 0xA5, length);
        }
        return k::ntstatus::kSuccess;
      }
      case io::IOCTL_WAIT_ON_DEVICE_EVENT: {
        // When the routine cannot be set, the request ends as cancelled here and is not kept.
        // Otherwise a later cancel completes it through this routine, without pressButton.
        if (!irp.setCancelRoutine([](k::Irp& i) { i.complete(k::ntstatus::kCancelled); }))
          return k::ntstatus::kCancelled;
        // The shared pointer keeps the request alive after this call returns, since kPending
        // leaves its completion to a later moment.
        eventWait = irp.shared_from_this();
        return k::ntstatus::kPending;
      }
      default:
        return k::ntstatus::kInvalidDeviceRequest;
    }
  }
  // Completes the waiting request as a button press would. The request is taken out under the lock
  // but completed after the lock is released, so whatever completion sets off can enter the peer
  // again without a deadlock.
  void pressButton() {
    std::shared_ptr<k::Irp> irp;
    {
      std::lock_guard g(lock);
      irp.swap(eventWait);
    }
    ASSERT_TRUE(irp);
    // The cancel routine has to be taken off first, so that a cancel arriving now cannot complete
    // the same request a second time.
    ASSERT_TRUE(irp->clearCancelRoutine());
    irp->output.assign(8, 0);
    // The first of the eight answer bytes is what the button test later expects in the record's
    // flag.
    irp->output[0] = 1;
    irp->information = 8;
    irp->complete(k::ntstatus::kSuccess);
  }
};

// Builds a fresh kernel and peer for each test. The driver's handlers capture the peer by shared
// pointer, so it stays valid for as long as a device or a request keeps those handlers alive.
class PassThrough : public testing::Test {
 protected:
  void SetUp() override {
    m_kernel = std::make_shared<k::Kernel>();
    auto peer = m_peer;
    ASSERT_EQ(m_kernel->loadDriver("\\Driver\\TestScanner",
                                   [peer](k::Kernel& kernel, k::DriverObject& d) {
                                     d[k::Major::DeviceControl] = [peer](k::DeviceObject&, k::Irp& irp) {
                                       return peer->control(irp);
                                     };
                                     d[k::Major::Read] = [peer](k::DeviceObject&, k::Irp& irp) {
                                       // The bulk pipe fills the whole buffer and reports it as
                                       // transferred; bulkRead then adds up the bytes over all
                                       // reads of a case.
                                       for (size_t i = 0; i < irp.output.size(); ++i)
                                         irp.output[i] = uint8_t(i);
                                       irp.information = uint32_t(irp.output.size());
                                       std::lock_guard g(peer->lock);
                                       peer->bulkRead += irp.output.size();
                                       return k::ntstatus::kSuccess;
                                     };
                                     d[k::Major::Write] = [peer](k::DeviceObject&, k::Irp& irp) {
                                       // A bulk write counts as fully accepted, so the transport
                                       // sees no short write here.
                                       irp.information = irp.inputLength;
                                       std::lock_guard g(peer->lock);
                                       peer->bulkWritten += irp.inputLength;
                                       return k::ntstatus::kSuccess;
                                     };
                                     if (!kernel.createDevice<k::DeviceObject>(d, "\\Device\\TestScanner0"))
                                       return k::ntstatus::kUnsuccessful;
                                     // The link is what makes the device reachable as
                                     // \\.\TestScanner0, the name that open() uses.
                                     return kernel.createSymbolicLink("TestScanner0", "\\Device\\TestScanner0");
                                   }),
              k::ntstatus::kSuccess);
    // From here on the transports' device calls go to this kernel, so it has to be installed
    // before open() runs.
    k::useInProcessKernel(m_kernel);
  }
  void TearDown() override {
    k::useInProcessKernel(nullptr);
    std::lock_guard g(m_peer->lock);
    m_peer->eventWait.reset();  // a cancelled wait holds the device and with it the peer
  }

  // Two opens are made to fail first, an empty name and a device that does not exist. The good
  // open on the same object then shows that a failure leaves it usable.
  std::unique_ptr<DeviceInterface> open(const char* type) {
    std::unique_ptr<DeviceInterface> t;
    EXPECT_EQ(CreateDeviceInterface(nullptr, nullptr, type, &t), 0u);
    EXPECT_EQ(t->Open(""), err::kBadArgument);
    EXPECT_NE(t->Open("\\\\.\\NoScanner"), 0u);
    EXPECT_EQ(t->Open("\\\\.\\TestScanner0"), 0u);
    return t;
  }

  std::shared_ptr<k::Kernel> m_kernel;
  std::shared_ptr<Peer> m_peer = std::make_shared<Peer>();
};

// The block points into the caller's vector and owns nothing, so the vector must outlive the
// command and must not be resized while the block is in use.
ScsiCommandBlock commandOf(std::initializer_list<uint8_t> cdb, std::vector<uint8_t>& data, Direction d) {
  ScsiCommandBlock c;
  std::copy(cdb.begin(), cdb.end(), c.cdb.begin());
  c.cdbLength = uint16_t(cdb.size());
  // An empty vector may still return a non-null pointer, so a command without data gets an
  // explicit null.
  c.data = data.empty() ? nullptr : data.data();
  c.transferLength = uint32_t(data.size());
  c.direction = d;
  return c;
}

TEST_F(PassThrough, ScsiStatusAndSenseGiveTheCodes) {
  auto t = open("SCSI");
  // In the rows with status 0x80 the sense bytes pick the code: key 3 with 0x80/0x00 gives a paper
  // jam, and key 0 with flag 0x20 gives 0x4100F022. The other rows carry no sense and are decided
  // by the status alone.
  struct {
    uint8_t status, key, asc, ascq, flags;  // flags: sense byte 2's high bits
    uint32_t code;
  } cases[] = {
      {1, 0, 0, 0, 0, 0},
      {5, 0, 0, 0, 0, 0x8200F109},
      {0x40 | 9, 0, 0, 0, 0, err::kTimeOut},
      {0x80, 3, 0x80, 0x00, 0, err::kPaperJam},
      {0x80, 0xB, 0x80, 0x00, 0x10, err::kTimeOut},  // only the key's low nibble counts
      {0x80, 0, 0, 0, 0x20, 0x4100F022},
      {0x80, 0, 0, 0, 0x40, 0x4100F023},
      {0x80, 0, 0, 0, 0, err::kBadStatusReply},
      {0x80, 0xF, 0x99, 0x01, 0, err::kUnknownSense},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.status) << " " << int(c.key) << "/" << int(c.asc));
    m_peer->status = c.status;
    std::memset(m_peer->sense, 0, sizeof m_peer->sense);
    // Key and flags share byte 2: key 0x0B with flag 0x10 is sent as 0x1B and must still be taken
    // as key 0x0B.
    m_peer->sense[2] = uint8_t(c.key | c.flags);
    m_peer->sense[12] = c.asc;
    m_peer->sense[13] = c.ascq;
    std::vector<uint8_t> data(16, 0);
    ScsiCommandBlock cmd = commandOf({op::kRead, 0, 0, 0, 0, 0, 0, 0, 16, 0}, data, Direction::FromDevice);
    uint32_t got = 0;
    EXPECT_EQ(t->IoControl(&cmd, kCommandBlockSize, &got), c.code);
    EXPECT_EQ(m_peer->flags, io::cmd::kDataIn);
    // Count and data are checked in the failing rows too: an error code does not keep the
    // transferred bytes from the caller.
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(data[0], 0x50);
    EXPECT_EQ(data[15], 0x5F);
  }
}

TEST_F(PassThrough, ScsiLongCommandsRaiseTheTimeOutAndPutItBack) {
  auto t = open("SCSI");
  // The set column lists the time-outs the device must receive. An ordinary command sends none, a
  // long one raises to 120 and a very long one to 240. Afterwards a previous 30 comes back as 60,
  // while 90 and 300 come back unchanged.
  struct {
    uint32_t longCommand, veryLong, previous;
    std::vector<uint32_t> set;
  } cases[] = {
      {0, 0, 30, {}},
      {1, 0, 30, {120, 60}},
      {1, 0, 90, {120, 90}},
      {0, 1, 300, {240, 300}},
  };
  for (const auto& c : cases) {
    m_peer->status = 1;
    m_peer->timeout = c.previous;
    // One peer serves all rows, so the log is emptied to keep one row's time-outs out of the next
    // comparison.
    m_peer->timeouts.clear();
    std::vector<uint8_t> none;
    ScsiCommandBlock cmd = commandOf({op::kScan, 0, 0, 0, 0, 0}, none, Direction::None);
    cmd.longCommand = c.longCommand;
    cmd.veryLongCommand = c.veryLong;
    EXPECT_EQ(t->IoControl(&cmd, kCommandBlockSize, nullptr), 0u);
    EXPECT_EQ(m_peer->timeouts, c.set);
    // A command without a data phase carries no direction flag.
    EXPECT_EQ(m_peer->flags, 0u);
  }
}

TEST_F(PassThrough, UsbOperationsTakeTheirShapeAndEndWithTheStatus) {
  auto t = open("USB");
  // One register request as the device must see it: its direction, its value and the number of
  // bytes it carries.
  struct Expected {
    bool read;
    uint16_t value;
    size_t length;
  };
  // The value joins the operation with a low byte that depends on the command: 0x12 takes CDB byte
  // 2 (0x12F0), 0x25 takes byte 5 (0x2507), and 0x2A packs bytes 4 and 5, so 3 and 2 give 0x2A32.
  // Commands that use the bulk pipe first write a 3-byte request, and their data is then counted
  // in the bulk columns.
  struct {
    std::vector<uint8_t> cdb;
    Direction direction;
    size_t transfer;
    std::vector<Expected> requests;  // before the status phase
    size_t bulkRead, bulkWritten;
  } cases[] = {
      {{0x00, 0, 0, 0, 0, 0}, Direction::None, 0, {{false, 0x0000, 1}}, 0, 0},
      {{0x12, 1, 0xF0, 0, 74, 0}, Direction::FromDevice, 74, {{true, 0x12F0, 74}}, 0, 0},
      {{0x24, 0, 0, 0, 0, 0, 0, 0, 72, 0}, Direction::ToDevice, 72, {{false, 0x2400, 72}}, 0, 0},
      {{0x25, 0, 0, 0, 0, 7}, Direction::FromDevice, 8, {{true, 0x2507, 8}}, 0, 0},
      {{0x28, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0}, Direction::FromDevice, 4096, {{false, 0x2800, 3}}, 4096, 0},
      {{0xE5, 0, 1, 0, 0, 0, 0x00, 0x02, 0x00, 0}, Direction::FromDevice, 512, {{false, 0xE501, 3}}, 512, 0},
      {{0x2A, 1, 0, 0, 0x03, 0x02, 0x00, 0x01, 0x00, 0}, Direction::ToDevice, 256, {{false, 0x2A32, 3}}, 0, 256},
      {{0x41, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0}, Direction::ToDevice, 256, {{false, 0x4112, 256}}, 0, 0},
      {{0xE6, 0, 0, 0, 0, 0, 0x00, 0x04, 0x00, 0}, Direction::ToDevice, 1024, {{false, 0xE600, 3}}, 0, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.cdb[0]));
    m_peer->requests.clear();
    m_peer->bulkRead = m_peer->bulkWritten = 0;
    std::vector<uint8_t> data(c.transfer, 0x11);
    ScsiCommandBlock cmd;
    std::copy(c.cdb.begin(), c.cdb.end(), cmd.cdb.begin());
    cmd.cdbLength = uint16_t(c.cdb.size());
    cmd.data = data.empty() ? nullptr : data.data();
    cmd.transferLength = uint32_t(data.size());
    cmd.direction = c.direction;
    uint32_t got = 0;
    ASSERT_EQ(t->IoControl(&cmd, kCommandBlockSize, &got), 0u);
    // The extra request is the status phase, which must follow the listed ones exactly once.
    ASSERT_EQ(m_peer->requests.size(), c.requests.size() + 1);
    for (size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(m_peer->requests[i].read, c.requests[i].read) << i;
      EXPECT_EQ(m_peer->requests[i].value, c.requests[i].value) << i;
      EXPECT_EQ(m_peer->requests[i].data.size(), c.requests[i].length) << i;
    }
    const auto& status = m_peer->requests.back();
    EXPECT_TRUE(status.read);
    EXPECT_EQ(status.value, 0xC500);
    EXPECT_EQ(status.data.size(), 4u);
    EXPECT_EQ(m_peer->bulkRead, c.bulkRead);
    EXPECT_EQ(m_peer->bulkWritten, c.bulkWritten);
    if (c.bulkRead) {
      EXPECT_EQ(got, c.bulkRead);
    }
    // The buffer was filled with 0x11, so finding 0xA5 proves that the register read's answer
    // reached the caller.
    if (c.cdb[0] == 0x12) {
      EXPECT_EQ(data[0], 0xA5);
    }
  }
}

TEST_F(PassThrough, UsbStatusRepliesAndSenseDecide) {
  auto t = open("USB");
  std::vector<uint8_t> none;
  ScsiCommandBlock cmd = commandOf({0x00, 0, 0, 0, 0, 0}, none, Direction::None);
  // A status that does not echo the operation fails even with no sense flagged.
  m_peer->echoOffset = 1;
  // The operation is 0x00 and the device echoes 0x01, so the mismatch alone has to fail the
  // command.
  EXPECT_EQ(t->IoControl(&cmd, kCommandBlockSize, nullptr), err::kBadStatusReply);
  m_peer->echoOffset = 0;
  // Sense flagged: the sense data is fetched and the status read again.
  m_peer->senseFlag = 1;
  m_peer->sense[2] = 3;
  m_peer->sense[12] = 0x80;
  m_peer->sense[13] = 0x01;
  // Clearing the log makes the indexes below count from this command: 0 is the operation, 1 its
  // status, 2 the sense request and 3 the second status.
  m_peer->requests.clear();
  EXPECT_EQ(t->IoControl(&cmd, kCommandBlockSize, nullptr), err::kCoverOpen);
  ASSERT_EQ(m_peer->requests.size(), 4u);
  EXPECT_EQ(m_peer->requests[2].value, 0x0300);
  EXPECT_EQ(m_peer->requests[2].data.size(), 14u);
  EXPECT_EQ(m_peer->requests[3].value, 0xC500);
  // REQUEST SENSE itself never fetches sense; unknown sense and unknown operations.
  std::vector<uint8_t> sense(14, 0);
  ScsiCommandBlock requestSense = commandOf({0x03, 0, 0, 0, 14, 0}, sense, Direction::FromDevice);
  // senseFlag is still set here, yet the command succeeds: the flag must not make a sense request
  // ask for sense again.
  EXPECT_EQ(t->IoControl(&requestSense, kCommandBlockSize, nullptr), 0u);
  // Only the additional code changes; key 3 with 0x77/0x01 has no meaning of its own to the
  // transport.
  m_peer->sense[12] = 0x77;
  EXPECT_EQ(t->IoControl(&cmd, kCommandBlockSize, nullptr), err::kUnknownSense);
  ScsiCommandBlock unknown = commandOf({0x99, 0, 0, 0, 0, 0}, none, Direction::None);
  EXPECT_EQ(t->IoControl(&unknown, kCommandBlockSize, nullptr), err::kUnknownCommand);
}

TEST_F(PassThrough, UsbButtonWaitSignalsTheRecordsEvent) {
  auto t = open("USB");
  const plat::Handle event = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  const plat::RawHandle raw = plat::makeRaw(event);
  std::vector<uint8_t> record(kButtonRecordSize, 0);
  // The record has a 4-byte little-endian field for the event, so the raw handle is narrowed to 32
  // bits.
  plat::storeLe32(record.data() + kButtonRecordEvent, uint32_t(reinterpret_cast<uintptr_t>(raw)));
  ScsiCommandBlock wait = commandOf({op::kButtonWait, 0, 0, 0, 28, 0}, record, Direction::FromDevice);
  ASSERT_EQ(t->IoControl(&wait, kCommandBlockSize, nullptr), 0u);  // pending counts as started
  // Nothing has been pressed yet, so the event must stay unsignalled. A wait that times out leaves
  // the auto-reset event as it was.
  EXPECT_EQ(plat::waitForSingleObject(event, 50), plat::wait::kTimeout);
  const auto waiting = [&] {
    std::lock_guard g(m_peer->lock);
    return bool(m_peer->eventWait);
  };
  // The request may reach the driver after IoControl has returned. This polls for it for up to 500
  // times 10 ms, using the event wait as a pause, because pressButton fails without a stored
  // request.
  for (int i = 0; i < 500 && !waiting(); ++i)
    (void)plat::waitForSingleObject(event, 10);
  m_peer->pressButton();
  ASSERT_EQ(plat::waitForSingleObject(event, 10000), plat::wait::kObject0);
  std::vector<uint8_t> none;
  // The flag is checked after this command has returned, not directly after the event fires.
  ScsiCommandBlock done = commandOf({op::kButtonRead, 0, 0, 0, 0, 0}, none, Direction::None);
  EXPECT_EQ(t->IoControl(&done, kCommandBlockSize, nullptr), 0u);
  EXPECT_EQ(record[kButtonRecordFlag], 1);
  // A wait still pending when the transport closes ends cancelled.
  ASSERT_EQ(t->IoControl(&wait, kCommandBlockSize, nullptr), 0u);
  // No button is pressed this time, so Close has to succeed with the request still outstanding.
  EXPECT_EQ(t->Close(), 0u);
  (void)plat::closeRaw(raw);
}

}  // namespace
