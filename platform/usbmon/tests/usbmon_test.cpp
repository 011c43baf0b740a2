// The USB print monitor stand-in, loaded by its Windows name and driven through its function
// tables, over a simulated USB device.
#include "plat/usbmon.h"

#include <gtest/gtest.h>

#include <fstream>

#include "nexaproto.h"
#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/module.h"
#include "plat/win32.h"
#include "sim/usb_function.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat::usbmon;

const std::string kDeviceId = "MFG:Tarvex;CMD:NEXA,PCL;MDL:SV-5100;CLS:PRINTER;DES:Tarvex SV-5100;";

class UsbMonitor : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    std::ofstream(machine().hardwareIni()) << "[USB1]\nModel=SV-5100\nDeviceType=25\n";
    auto kernel = std::make_shared<plat::kernel::Kernel>();
    hardware = sim::attachUsbHardware(*kernel, machine().hardwareIni());
    plat::kernel::useInProcessKernel(kernel);
  }
  void TearDown() override {
    if (lib)
      plat::FreeLibrary(lib);
    plat::kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }
  InitializePrintMonitor2Fn entry() {
    lib = plat::LoadLibrary("svusbmon.dll");
    EXPECT_NE(lib, nullptr);
    return plat::procAddress<InitializePrintMonitor2Fn>(lib, "InitializePrintMonitor2");
  }

  plat::HMODULE lib = nullptr;
  std::vector<sim::UsbHardware> hardware;
};

TEST_F(UsbMonitor, NtFormCarriesADocumentToTheDevice) {
  plat::Clock::instance().setReal(1000.0);  // the read time-out below passes in milliseconds
  auto init = entry();
  ASSERT_NE(init, nullptr);
  MonitorInit mi{24, nullptr, nullptr, nullptr, 1, nullptr};
  MonitorHandle monitor = nullptr;
  auto* table = reinterpret_cast<const Monitor2*>(init(&mi, &monitor));
  ASSERT_NE(table, nullptr);
  ASSERT_NE(monitor, nullptr);

  PortHandle port = nullptr;
  ASSERT_TRUE(table->openPort(monitor, u"Printer_vx_usb001", &port));
  ASSERT_TRUE(table->startDocPort(port, nullptr, 0, 2, nullptr));
  CommTimeouts t{1000, 0, 3000, 0, 3000};
  ASSERT_TRUE(table->setPortTimeOuts(port, &t, 0));

  std::array<char16_t, 128> id{};
  uint32_t returned = 0;
  ASSERT_TRUE(table->getPrinterDataFromPort(port, kControlDeviceId, nullptr, nullptr, 0, id.data(), 256, &returned));
  const auto* bytes = reinterpret_cast<const uint8_t*>(id.data());
  EXPECT_EQ(returned, kDeviceId.size() + 2);
  EXPECT_EQ(bytes[0] * 256 + bytes[1], int(kDeviceId.size() + 2));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 2), kDeviceId.size()), kDeviceId);
  EXPECT_FALSE(table->getPrinterDataFromPort(port, 18, nullptr, nullptr, 0, id.data(), 256, &returned));

  auto block = nexa::CommandBlock::make(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
  uint32_t written = 0, read = 0;
  ASSERT_TRUE(table->writePort(port, block.bytes.data(), block.bytes.size(), &written));
  EXPECT_EQ(written, block.bytes.size());
  std::array<uint8_t, 16> reply{};
  ASSERT_TRUE(table->readPort(port, reply.data(), reply.size(), &read));
  EXPECT_EQ(read, 8u);
  EXPECT_EQ(nexa::responseWord(reply[0], reply[1]), 0x0606);
  // Nothing more comes: after the read time-out the read succeeds with nothing.
  const uint64_t before = plat::Clock::instance().nowMs();
  ASSERT_TRUE(table->readPort(port, reply.data(), reply.size(), &read));
  EXPECT_EQ(read, 0u);
  EXPECT_GE(plat::Clock::instance().nowMs() - before, 3000u);

  ASSERT_TRUE(table->endDocPort(port));
  ASSERT_TRUE(table->closePort(port));
  EXPECT_FALSE(table->closePort(port));
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidHandle);
  EXPECT_FALSE(table->writePort(port, block.bytes.data(), block.bytes.size(), &written));
}

TEST_F(UsbMonitor, Windows9xFormFillsItsTable) {
  setWindows("98");
  auto init = entry();
  ASSERT_NE(init, nullptr);
  Win9xMonitorTable table{};
  ASSERT_EQ(init(const_cast<char*>(""), &table), 1u);
  EXPECT_EQ(init(const_cast<char*>(""), nullptr), 0u);
  PortHandle port = nullptr;
  ASSERT_TRUE(table.openPort("SV@VX_USB1", &port));
  char id[256] = {};
  uint32_t returned = 0;
  ASSERT_TRUE(table.getPrinterDataFromPort(port, kControlDeviceId, nullptr, nullptr, 0, id, sizeof id, &returned));
  EXPECT_EQ(std::string(id + 2), kDeviceId);
  EXPECT_TRUE(table.closePort(port));
}

TEST_F(UsbMonitor, PortNamesAndAnUnpluggedDevice) {
  auto init = entry();
  MonitorInit mi{24, nullptr, nullptr, nullptr, 1, nullptr};
  MonitorHandle monitor = nullptr;
  auto* table = reinterpret_cast<const Monitor2*>(init(&mi, &monitor));
  ASSERT_NE(table, nullptr);
  const struct {
    const char16_t* name;
    bool opens;
  } cases[] = {
      {u"Printer_vx_usb001", true}, {u"x@VX_USB1", true},          {u"USB001", false},
      {u"Printervx_usb001", false}, {u"Printer_vx_usb002", false}, {u"Printer_vx_usb001x", false},
  };
  for (const auto& c : cases) {
    PortHandle port = nullptr;
    EXPECT_EQ(table->openPort(monitor, c.name, &port) != 0, c.opens);
    if (port)
      table->closePort(port);
  }
  PortHandle port = nullptr;
  EXPECT_FALSE(table->openPort(nullptr, u"Printer_vx_usb001", &port));

  ASSERT_TRUE(table->openPort(monitor, u"Printer_vx_usb001", &port));
  hardware[0].function->unplug();
  uint8_t b[10] = {};
  uint32_t written = 0;
  EXPECT_FALSE(table->writePort(port, b, sizeof b, &written));
  EXPECT_EQ(plat::lastError(), plat::err::kDeviceNotConnected);
  hardware[0].function->plug();
  EXPECT_TRUE(table->writePort(port, b, sizeof b, &written));
  table->closePort(port);
}

}  // namespace
