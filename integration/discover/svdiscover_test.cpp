// Discovery on machines with simulated devices on the parallel ports and on USB.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/setupapi.h"
#include "qrvpar.h"
#include "sim/hardware.h"
#include "svdiscover.h"
#include "svtest/machine_fixture.h"

namespace {

using svdiscover::Record;

constexpr char kDiscoverIni[] =
    "[Supported Ports]\nPort1=LPT\nPort2=USB\n"
    "[Supported Devices]\nDevice1=SV-3000\nDevice2=SV-5100\nDevice3=SV-NOTYPE\n"
    "[SV-3000]\nDeviceType=20\n"
    "[SV-5100]\nDeviceType=25\n";

std::string lptId(const std::string& model) {
  return "MFG:Tarvex;CMD:NEXA,PCL;MDL:" + model + ";CLS:PRINTER;DES:Tarvex " + model + ";";
}

// The USB device driver's device-id request, answered for one device path, standing in for the
// driver while it is not in the kernel.
class UsbDeviceIdStandIn : public plat::kernel::Device {
 public:
  explicit UsbDeviceIdStandIn(std::string id) : m_id(std::move(id)) {}
  uint32_t deviceControl(const plat::kernel::Caller&, plat::kernel::IoRequest& r) override {
    if (r.code != 0x8000200C || r.output.size() < 2 + m_id.size())
      return plat::kernel::ntstatus::kInvalidDeviceRequest;
    const size_t n = m_id.size() + 2;
    plat::storeBe16(r.output, 0, static_cast<uint16_t>(n));
    std::memcpy(r.output.data() + 2, m_id.data(), m_id.size());
    r.returned = static_cast<uint32_t>(n);
    return plat::kernel::ntstatus::kSuccess;
  }

 private:
  std::string m_id;
};

// The Windows 9x port driver's device-id query (control code 17) on one port: the device id
// text from the start of the output.
class PortDriverStandIn : public plat::kernel::Device {
 public:
  explicit PortDriverStandIn(std::string id) : m_id(std::move(id)) {}
  uint32_t deviceControl(const plat::kernel::Caller&, plat::kernel::IoRequest& r) override {
    if (r.code != 17 || r.output.size() < m_id.size() + 1)
      return plat::kernel::ntstatus::kInvalidDeviceRequest;
    std::memcpy(r.output.data(), m_id.c_str(), m_id.size() + 1);
    r.returned = static_cast<uint32_t>(m_id.size() + 1);
    return plat::kernel::ntstatus::kSuccess;
  }

 private:
  std::string m_id;
};

class Discovery : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    writeFile(machine().systemDir() / "svdiscover.ini", kDiscoverIni);
  }
  void TearDown() override {
    plat::kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }

  static void writeFile(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

  // Attaches the devices of the given hardware.ini: the parallel ports in an in-process kernel,
  // the USB devices in the registry, and each USB device's id request when `usbIds` is set.
  void attach(const std::string& hardwareIni, bool usbIds = false) {
    writeFile(machine().hardwareIni(), hardwareIni);
    auto kernel = std::make_shared<plat::kernel::Kernel>();
    sim::attachHardware(*kernel, machine().hardwareIni());
    ASSERT_EQ(qrvpar::load(*kernel), 0u);
    for (const auto& d : plat::readUsbAttachments(machine().hardwareIni()))
      if (usbIds)
        kernel->addDevice(d.devicePath().substr(4), std::make_shared<UsbDeviceIdStandIn>(lptId(d.model)));
    plat::kernel::useInProcessKernel(kernel);
    ASSERT_TRUE(plat::layOutUsbDeviceRegistry());
  }

  struct Result {
    uint16_t status;
    std::vector<Record> records;
  };
  Result enumerate(uint32_t flags, uint32_t room = 10) {
    std::vector<DeviceEnumRecord> raw(12);
    for (auto& r : raw)
      std::memset(r.bytes, 0xAA, sizeof r.bytes);
    uint32_t count = room;
    Result out{SvLinkEnumDevice(raw.data(), &count, flags), {}};
    for (uint32_t i = 0; i < count; ++i)
      out.records.push_back(svdiscover::decode(raw[i]));
    // Records past the count are not touched.
    EXPECT_EQ(raw[count].bytes[0], 0xAA);
    return out;
  }
};

}  // namespace

namespace svdiscover {
void PrintTo(const Record& r, std::ostream* os) {
  *os << "{" << r.interface << ", " << r.portName << ", " << r.modelName << ", \"" << r.deviceId << "\", "
      << r.deviceType << "}";
}
}  // namespace svdiscover

namespace {

constexpr char kLptAndUsb[] =
    "[LPT1]\nModel=SV-3000\n[LPT2]\n[LPT3]\n"
    "[USB1]\nModel=SV-5100\nDeviceType=25\n";

TEST_F(Discovery, ListsTheParallelAndTheUsbDeviceOfAMachineWithExactRecords) {
  attach(kLptAndUsb);
  const Record lpt{2, "LPT1:", "SV-3000", lptId("SV-3000"), 20};
  const Record usb{1, "USB", "SV-5100", "", 25};

  auto parallel = enumerate(0x00010001);
  EXPECT_EQ(parallel.status, 0);
  EXPECT_EQ(parallel.records, std::vector<Record>{lpt});

  auto viaUsb = enumerate(0x00020002);
  EXPECT_EQ(viaUsb.status, 0);
  EXPECT_EQ(viaUsb.records, std::vector<Record>{usb});

  auto both = enumerate(0x00030002);
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.records, (std::vector<Record>{lpt, usb}));
}

TEST_F(Discovery, RecordBytesAreLaidOutFieldByField) {
  attach(kLptAndUsb);
  std::array<DeviceEnumRecord, 10> raw;
  std::memset(raw.data(), 0xAA, sizeof raw);
  uint32_t count = 10;
  ASSERT_EQ(SvLinkEnumDevice(raw.data(), &count, 0x00010001), 0);
  ASSERT_EQ(count, 1u);
  const uint8_t* b = raw[0].bytes;
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(std::memcmp(b + 2, "LPT1:\0", 6), 0);
  EXPECT_EQ(std::memcmp(b + 34, "SV-3000\0", 8), 0);
  const std::string id = lptId("SV-3000");
  EXPECT_EQ(std::memcmp(b + 98, id.c_str(), id.size() + 1), 0);
  EXPECT_EQ(b[228], 20);
  EXPECT_EQ(b[229], 0);
  // The unused rest of each text field is zero, not left as it was.
  EXPECT_EQ(b[33], 0);
  EXPECT_EQ(b[97], 0);
  EXPECT_EQ(b[227], 0);
}

// A printer that the list does not name, on whichever port, is passed over without failing the
// enumeration, so the supported device on another port is still reported with success.
TEST_F(Discovery, UnsupportedPrinterOnAnotherParallelPortDoesNotHideTheSupportedDevice) {
  const char* cases[] = {
      "[LPT1]\nModel=SV-3000\n[LPT2]\nModel=LaserWriter\nDeviceId=MFG:Acme;MDL:LaserWriter 9;\n[LPT3]\n",
      "[LPT1]\nModel=SV-3000\n[LPT2]\n[LPT3]\nModel=LaserWriter\nDeviceId=MFG:Acme;MDL:LaserWriter 9;\n",
      "[LPT1]\nModel=X\nDeviceId=MFG:Acme;MDL:SV-NOTYPE;\n[LPT2]\n[LPT3]\nModel=SV-3000\n",
  };
  for (const char* hw : cases) {
    SCOPED_TRACE(hw);
    attach(hw);
    auto r = enumerate(0x00010001);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].modelName, "SV-3000");
  }
}

TEST_F(Discovery, UsbDevicesOnWindows98AndThroughTheirDeviceId) {
  const std::string hw =
      "[LPT1]\n[USB1]\nModel=SV-5100\nDeviceType=25\n[USB2]\nModel=SV-3000\nDeviceType=22\n"
      "[USB3]\nModel=Scanner\nDescription=Acme Scanner\nDeviceType=23\n";
  const Record composite{1, "USB", "SV-5100", "", 25};
  const Record single{1, "USB", "SV-3000", "", 20};
  struct Case {
    const char* release;
    const char* servicePack;
    uint32_t flags;
    bool withIds;  // the device ids can be read
  };
  const Case cases[] = {
      {"XP", "Service Pack 2", 0x00020002, false},
      {"XP", "Service Pack 2", 0x00020001, true},
      {"98", " A ", 0x00020002, false},
      {"ME", " ", 0x00020001, true},
      {"98", "", 0x00020002, true},  // the first edition reads the device id whatever it is asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.release) + " '" + c.servicePack + "' " + std::to_string(c.flags));
    plat::WindowsVersion v;
    ASSERT_TRUE(plat::WindowsVersion::fromName(c.release, &v));
    v.servicePack = c.servicePack;
    ASSERT_TRUE(machine().setWindowsVersion(v));
    attach(hw, c.withIds);
    auto r = enumerate(c.flags);
    EXPECT_EQ(r.status, 0);
    Record a = composite, b = single;
    if (c.withIds || (c.flags & 0xFFFF) == 1) {
      a.deviceId = lptId("SV-5100");
      b.deviceId = lptId("SV-3000");
    }
    EXPECT_EQ(r.records, (std::vector<Record>{b, a}));
  }
}

TEST_F(Discovery, ParallelPortsOnWindows98ThroughThePortDriver) {
  setWindows("ME");
  auto kernel = std::make_shared<plat::kernel::Kernel>();
  kernel->addDevice("LPT2", std::make_shared<PortDriverStandIn>(lptId("SV-3000")));
  kernel->addDevice("LPT3", std::make_shared<PortDriverStandIn>("MFG:Acme;MDL:LaserWriter 9;"));
  plat::kernel::useInProcessKernel(kernel);
  auto r = enumerate(0x00010001);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.records, (std::vector<Record>{{2, "LPT2:", "SV-3000", lptId("SV-3000"), 20}}));
}

TEST_F(Discovery, UnpluggedUsbDeviceIsNotReported) {
  for (const char* release : {"XP", "98"}) {
    SCOPED_TRACE(release);
    setWindows(release);
    attach("[USB1]\nModel=SV-5100\nDeviceType=25\n[USB2]\nModel=SV-3000\nDeviceType=24\n");
    const auto devices = plat::readUsbAttachments(machine().hardwareIni());
    ASSERT_TRUE(plat::setUsbDeviceLinked(devices[0], false));
    auto r = enumerate(0x00020002);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].modelName, "SV-3000");
  }
}

TEST_F(Discovery, ArgumentsListAndSystemErrors) {
  attach("[LPT1]\nModel=SV-3000\n[LPT2]\nModel=SV-3000\n");
  uint32_t count = 10;
  DeviceEnumRecord one;
  EXPECT_EQ(SvLinkEnumDevice(nullptr, &count, 0x00010001), 1);
  EXPECT_EQ(SvLinkEnumDevice(&one, nullptr, 0x00010001), 1);
  // No interface bit, bit 00040000h alone while USB is a supported port, another match kind.
  for (uint32_t flags : {0x00000001u, 0x00040001u, 0x00010000u, 0x00010003u}) {
    SCOPED_TRACE(flags);
    auto r = enumerate(flags);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.records.empty());
  }
  // A room of one with two supported devices.
  auto small = enumerate(0x00010001, 1);
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(small.records.size(), 1u);
  // USB on a system without USB support in the suite.
  setWindows("NT4");
  EXPECT_EQ(enumerate(0x00020002).status, 3);
  // A list without "Supported Ports" skips both interfaces.
  setWindows("XP");
  writeFile(machine().systemDir() / "svdiscover.ini",
            "[Supported Devices]\nDevice1=SV-3000\n[SV-3000]\nDeviceType=20\n");
  auto none = enumerate(0x00030002);
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.records.empty());
  // Bit 00040000h enumerates nothing and answers 0 while USB is not a supported port.
  for (const char* ports : {"", "[Supported Ports]\nPort1=LPT\n"}) {
    SCOPED_TRACE(ports);
    writeFile(machine().systemDir() / "svdiscover.ini",
              std::string(ports) + "[Supported Devices]\nDevice1=SV-3000\n[SV-3000]\nDeviceType=20\n");
    for (uint32_t flags : {0x00040001u, 0x00040002u}) {
      auto other = enumerate(flags);
      EXPECT_EQ(other.status, 0) << std::hex << flags;
      EXPECT_TRUE(other.records.empty());
    }
    auto both = enumerate(0x00050001);
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.records.size(), std::string(ports).empty() ? 0u : 2u);
  }
}

}  // namespace
