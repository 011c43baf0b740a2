// A printer on the USB port monitor's port, on a machine laid out as a new machine is (the
// simulated device on LPT1 and USB1): the setup helper registers the monitor and makes the port
// USB001, a document printed to the printer reaches the print sink of the device on USB1 byte for
// byte through the monitor, and the port goes again through the monitor's own DeletePort. The
// lay-out itself registers the devices for the device server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device_layout.h"
#include "device_setup.h"
#include "machine_setup.h"
#include "plat/kernel.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "sim/usb_function.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

constexpr char kPrinter[] = "Sorvana SV-5100 USB";
constexpr char kDriver[] = "Sorvana Raw Driver";

class UsbPrinterOnALaidOutMachine : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(svtest::layOutWithDevices(machine()));
    // The machine's hardware served from a kernel inside the test, so that the test sees the
    // device's print sink.
    auto k = std::make_shared<kernel::Kernel>();
    m_usb = sim::attachUsbHardware(*k, machine().hardwareIni());
    ASSERT_EQ(m_usb.size(), 1u);
    kernel::useInProcessKernel(k);
    m_helper = LoadLibrary("svsetuphelp.dll");
    ASSERT_NE(m_helper, nullptr);
  }
  void TearDown() override {
    spoolerShutdown();
    if (m_helper)
      FreeLibrary(m_helper);
    kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }
  template <class Fn>
  Fn helper(const char* name) {
    Fn fn = procAddress<Fn>(m_helper, name);
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }
  std::vector<uint8_t> printed() {
    sim::Device& d = m_usb[0].function->device();
    std::lock_guard lock(d.mutex());
    return d.printer().printed;
  }
  std::vector<sim::UsbHardware> m_usb;
  HMODULE m_helper = nullptr;
};

TEST_F(UsbPrinterOnALaidOutMachine, ADocumentReachesTheDeviceThroughTheMonitorAndThePortGoesThroughIt) {
  // The device server's list of the machine's devices, before any run.
  RegKey version;
  ASSERT_EQ(version.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0"), 0u);
  EXPECT_EQ(version.readString("TargetDevices"), "T1,T2");
  RegKey usbDevice;
  ASSERT_EQ(usbDevice.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T2"), 0u);
  EXPECT_EQ(usbDevice.readString("Port"), "USB1");
  EXPECT_EQ(usbDevice.readString("MDL"), svmachine::kDefaultModel);

  ASSERT_EQ(helper<uint32_t (*)()>("ihAddUSBPort")(), 1u);  // installs the monitor first
  EXPECT_EQ(helper<uint32_t (*)()>("ihIsExistUSBPortMonitor")(), 1u);
  EXPECT_EQ(int16_t(helper<uint16_t (*)(const char*)>("ihFindUSBPort")("usb001")), 0);
  ASSERT_TRUE(AddPrinterDriver({kDriver, ""}));
  ASSERT_TRUE(AddPrinter({kPrinter, "USB001", kDriver, 0, {}}));

  std::vector<uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t((i * 31) ^ (i >> 11));
  Result<uint32_t> job = printDocument(kPrinter, "USB page", data);
  ASSERT_TRUE(job) << job.error();
  EXPECT_TRUE(printed() == data) << printed().size() << " bytes printed";

  // Removal: the printer, then its port through the monitor, then the monitor.
  HPRINTER printer = nullptr;
  ASSERT_TRUE(OpenPrinter(kPrinter, &printer));
  ASSERT_TRUE(DeletePrinter(printer));
  ClosePrinter(printer);
  ASSERT_TRUE(DeletePrinterDriver(kDriver));
  spool::clearSpoolRecord();
  EXPECT_EQ(helper<uint32_t (*)(const char*)>("ihDelUSBPort")("USB001"), 1u);
  std::vector<std::string> calls;
  for (const spool::SpoolEvent& e : spool::spoolRecord())
    calls.push_back(e.name + " " + e.text + (e.ok ? " ok" : " failed"));
  EXPECT_EQ(calls, std::vector<std::string>{"DeletePort USB001 ok"});
  EXPECT_EQ(int16_t(helper<uint16_t (*)(const char*)>("ihFindUSBPort")("USB001")), -1);
  EXPECT_EQ(helper<uint32_t (*)()>("ihDelUSBPortMonitor")(), 1u);
  EXPECT_EQ(helper<uint32_t (*)()>("ihIsExistUSBPortMonitor")(), 0u);
}

}  // namespace
