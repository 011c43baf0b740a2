// Documents on the USB port monitor's ports: a raw document printed to a printer on USBn reaches
// the print sink of the simulated device on the machine's USB attachment [USBn], in the spooler's
// pieces; a port without its device, or a device pulled out, leaves the job in error.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plat/kernel.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/win32.h"
#include "sim/usb_function.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

// These tests print raw documents through the spooler to a simulated USB device and look at both
// ends of the path. The fixture writes a hardware.ini with one attachment, installs a kernel
// holding that device, and sets up two ports with a printer on each, only the first of which has a
// device. A successful job is judged by the device's stored bytes and the spooler's call record, a
// failed one by its error code and the state left in the queue.
constexpr char kMonitor[] = "Tarvex Sorvana USB Port";

class UsbPortPrinting : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    // Must be written before attachUsbHardware reads it; openPort later looks the port's number up
    // in the same file.
    std::ofstream(machine().hardwareIni()) << "[USB1]\nModel=SV-5100\nDeviceType=25\n";
    auto kernel = std::make_shared<kernel::Kernel>();
    m_usb = sim::attachUsbHardware(*kernel, machine().hardwareIni());
    ASSERT_EQ(m_usb.size(), 1u);
    kernel::useInProcessKernel(kernel);
    ASSERT_TRUE(AddMonitor(kMonitor, "svupmon.dll"));
    ASSERT_TRUE(AddPortThroughMonitor(0, kMonitor));  // USB001
    ASSERT_TRUE(AddPortThroughMonitor(0, kMonitor));  // USB002, no device there
    ASSERT_TRUE(AddPrinterDriver({"Raw Driver", ""}));
    ASSERT_TRUE(AddPrinter({"On USB001", "USB001", "Raw Driver", 0, {}}));
    ASSERT_TRUE(AddPrinter({"On USB002", "USB002", "Raw Driver", 0, {}}));
  }
  void TearDown() override {
    // The spooler goes first, while the kernel through which closePort releases device handles is
    // still installed.
    spoolerShutdown();
    kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }
  std::vector<uint8_t> printed() {
    sim::Device& d = m_usb[0].function->device();
    // The copy is made under the device's lock, so the caller compares a stable snapshot.
    std::lock_guard lock(d.mutex());
    return d.printer().printed;
  }
  std::vector<sim::UsbHardware> m_usb;
};

TEST_F(UsbPortPrinting, ADocumentReachesThePrintSinkOfItsAttachmentByteForByte) {
  std::vector<uint8_t> data(150000);
  // The shifted term changes every 512 bytes, so the pattern differs between neighbouring pieces:
  // byte 0 is 0, byte 65536 is 128.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i * 7 ^ (i >> 9));
  spool::clearSpoolRecord();
  Result<uint32_t> job = printDocument("On USB001", "Report", data);
  ASSERT_TRUE(job) << job.error();
  EXPECT_TRUE(printed() == data) << printed().size();
  std::vector<std::string> calls;
  for (const spool::SpoolEvent& e : spool::spoolRecord())
    calls.push_back(e.name + (e.name == "WritePort" ? " " + std::to_string(e.taken) : ""));
  // 150000 bytes split into two pieces of 65536 and a remainder of 18928.
  EXPECT_EQ(calls, (std::vector<std::string>{"OpenPort", "StartDocPort", "WritePort 65536", "WritePort 65536",
                                             "WritePort 18928", "EndDocPort"}));
}

TEST_F(UsbPortPrinting, WithoutItsDeviceTheJobStaysInError) {
  const std::vector<uint8_t> data{'a', 'b', 'c'};
  Result<uint32_t> none = printDocument("On USB002", "Nowhere", data);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), err::kFileNotFound);

  // hardware.ini still lists the attachment, so the port's lookup succeeds and the error differs
  // from the one for USB002.
  m_usb[0].function->unplug();
  Result<uint32_t> gone = printDocument("On USB001", "Unplugged", data);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), err::kDeviceNotConnected);
  HPRINTER h = nullptr;
  ASSERT_TRUE(OpenPrinter("On USB001", &h));
  std::vector<JobInfo1> jobs;
  ASSERT_TRUE(EnumJobs(h, 0, 10, &jobs));
  ClosePrinter(h);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].status & spool::kJobStatusError, 0u);
  EXPECT_TRUE(printed().empty());
}

}  // namespace
