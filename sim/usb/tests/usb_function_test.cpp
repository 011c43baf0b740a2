// The simulated USB device behind the USB device-interface driver stand-in, reached through the
// requests a user process sends.
#include "sim/usb_function.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "nexaproto.h"
#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/usbif.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace kernel = plat::kernel;
namespace usbif = plat::usbif;

class UsbFunction : public svtest::MachineFixture {
 public:
  sim::UsbDeviceFunction& usb() { return *hardware[0].function; }

 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    std::ofstream(machine().hardwareIni()) << "[USB1]\nModel=SV-5100\nDeviceType=25\n";
    kernel_ = std::make_shared<kernel::Kernel>();
    hardware = sim::attachUsbHardware(*kernel_, machine().hardwareIni());
    ASSERT_EQ(hardware.size(), 1u);
    kernel::useInProcessKernel(kernel_);
  }
  void TearDown() override {
    kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }
  // Waits (bounded) until `n` requests pend in the driver.
  bool awaitPending(size_t n) {
    return svtest::eventually([&] { return kernel_->pendingRequests() == n; }, 20000, 1);
  }
  kernel::Handle open() { return kernel::createFile(hardware[0].attachment.devicePath(), 0xC0000000, 3, 3, 0); }
  // The event wait as a thread issues it; returns the bytes of the record or the error.
  struct Wait {
    bool ok;
    uint32_t error;
    uint32_t returned;
    std::array<uint8_t, 8> record;
  };
  static Wait waitForEvent(kernel::Handle h) {
    Wait w{};
    w.ok = kernel::deviceIoControl(h, usbif::kIoctlWaitOnDeviceEvent, nullptr, 0, w.record.data(), w.record.size(),
                                   &w.returned);
    w.error = plat::lastError();
    return w;
  }

  std::shared_ptr<kernel::Kernel> kernel_;
  std::vector<sim::UsbHardware> hardware;
};

TEST_F(UsbFunction, DeviceIdCommandAndReplyThroughTheDevicePath) {
  const kernel::Handle h = open();
  ASSERT_NE(h, kernel::kInvalidHandle);
  auto in = usbif::deviceIdRequestInput();
  std::array<uint8_t, 128> out;
  out.fill(0xAA);
  uint32_t n = 0;
  ASSERT_TRUE(kernel::deviceIoControl(h, usbif::kIoctlGetDeviceId, in.data(), in.size(), out.data(), out.size(), &n));
  const std::string text = "MFG:Tarvex;CMD:NEXA,PCL;MDL:SV-5100;CLS:PRINTER;DES:Tarvex SV-5100;";
  EXPECT_EQ(n, text.size() + 2);
  EXPECT_EQ(out[0] * 256 + out[1], int(text.size() + 2));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data() + 2)), text);
  EXPECT_EQ(out[127], 0);  // zero-filled, not left as it was

  // A command block in two writes, then its response and data in two reads.
  auto block = nexa::CommandBlock::make(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
  uint32_t written = 0;
  ASSERT_TRUE(usbif::writeFile(h, std::span(block.bytes.data(), 4), &written));
  EXPECT_EQ(written, 4u);
  ASSERT_TRUE(usbif::writeFile(h, std::span(block.bytes.data() + 4, block.bytes.size() - 4), &written));
  std::array<uint8_t, 2> word;
  std::array<uint8_t, 64> data;
  uint32_t got = 0;
  ASSERT_TRUE(usbif::readFile(h, word, &got));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(nexa::responseWord(word[0], word[1]), 0x0606);
  ASSERT_TRUE(usbif::readFile(h, data, &got));
  EXPECT_EQ(got, 6u);
  // Nothing more to read: the read gives 0 bytes rather than failing.
  ASSERT_TRUE(usbif::readFile(h, data, &got));
  EXPECT_EQ(got, 0u);

  usb().unplug();
  EXPECT_FALSE(kernel::deviceIoControl(h, usbif::kIoctlGetDeviceId, in.data(), in.size(), out.data(), out.size(), &n));
  EXPECT_EQ(plat::lastError(), plat::err::kDeviceNotConnected);
  EXPECT_FALSE(usbif::writeFile(h, block.bytes, &written));
  EXPECT_EQ(plat::lastError(), plat::err::kDeviceNotConnected);
  usb().plug();
  EXPECT_TRUE(usbif::writeFile(h, block.bytes, &written));
  kernel::closeHandle(h);
}

TEST_F(UsbFunction, EventWaitEndsWithTheRecordUnplugOrClose) {
  const kernel::Handle h = open();
  ASSERT_NE(h, kernel::kInvalidHandle);

  // An event raised while no wait runs is kept for the next wait.
  usb().raiseEvent(sim::EventRecord::kFaxReceivedByte, sim::EventRecord::kFaxReceived);
  Wait w = waitForEvent(h);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.returned, 8u);
  EXPECT_EQ(w.record[sim::EventRecord::kFaxReceivedByte], sim::EventRecord::kFaxReceived);

  // Each of these ends a wait that is pending, whenever it comes; a wait on another handle of
  // the process stays pending through the cancel and close of the first.
  struct Case {
    const char* what;
    std::function<void(UsbFunction&, kernel::Handle)> act;
    bool ok;
    uint32_t error;
  };
  const Case cases[] = {
      {"event", [](UsbFunction& t, kernel::Handle) { t.usb().raiseEvent(6, 0x40); }, true, 0},
      {"close", [](UsbFunction&, kernel::Handle waiter) { kernel::closeHandle(waiter); }, false,
       plat::err::kOperationAborted},
      {"cancel", [](UsbFunction&, kernel::Handle waiter) { kernel::cancelIo(waiter); }, false,
       plat::err::kOperationAborted},
      {"unplug", [](UsbFunction& t, kernel::Handle) { t.usb().unplug(); }, false, plat::err::kDeviceNotConnected},
  };
  Wait other{};
  std::thread otherWait([&] { other = waitForEvent(h); });
  ASSERT_TRUE(awaitPending(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    usb().plug();
    const kernel::Handle waiter = open();
    Wait result{};
    std::thread t([&] { result = waitForEvent(waiter); });
    ASSERT_TRUE(awaitPending(2));
    // No clock moves and no time slice ends the wait: only what the case does.
    c.act(*this, waiter);
    t.join();
    EXPECT_EQ(result.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(result.error, c.error);
    }
    if (std::string(c.what) != "close")
      kernel::closeHandle(waiter);
    if (std::string(c.what) == "event") {
      otherWait.join();  // the event completes every pending wait
      EXPECT_TRUE(other.ok);
      otherWait = std::thread([&] { other = waitForEvent(h); });
      ASSERT_TRUE(awaitPending(1));
    }
  }
  // The other handle's wait outlived the close and the cancel; the unplug ended it.
  otherWait.join();
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.error, plat::err::kDeviceNotConnected);
  kernel::closeHandle(h);
}

}  // namespace
