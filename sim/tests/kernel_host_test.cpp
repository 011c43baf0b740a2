// The machine's kernel host started on demand, serving the device that hardware.ini attaches.
#include <gtest/gtest.h>

#include <fstream>

#include "nexaproto.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "prbwire.h"
#include "sim/hardware.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace prbwire;

class KernelHost : public svtest::MachineFixture {
 protected:
  // The kernel host is started on demand from the machine's program folder.
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
  }
};

// Opens LPT1 through the machine's kernel and runs one command; the read bytes, empty on failure.
std::vector<uint8_t> runCommand(std::vector<uint8_t> cmd, size_t readLength) {
  const auto h = plat::kernel::createFile(kDeviceName, 0, 0, 3, 0x40000000);
  if (h == plat::kernel::kInvalidHandle)
    return {};
  auto send = [&](Prb& prb) {
    auto req = encode(prb);
    uint32_t returned;
    return plat::kernel::deviceIoControlInPlace(h, kIoctlPrbRequest, req->image, req->prbLength, &returned) &&
           complete(prb, req->image) == CompleteResult::Ok;
  };
  Prb open;
  open.service = service::kOpen;
  open.flags = 0x80;
  std::vector<uint8_t> in(readLength);
  Prb prb;
  prb.service = service::kTransfer;
  prb.flags = 0x81;
  prb.transfers.push_back({.kind = kind::kWrite, .buffer = cmd.data(), .length = static_cast<uint32_t>(cmd.size())});
  prb.transfers.push_back({.kind = kind::kRead, .buffer = in.data(), .length = static_cast<uint32_t>(readLength)});
  Prb close;
  close.service = service::kClose;
  close.flags = 0x81;
  const bool ok = send(open) && send(prb) && prb.status == status::kDone && send(close);
  plat::kernel::closeHandle(h);
  return ok ? in : std::vector<uint8_t>{};
}

SV_CHILD(set_partition) {
  // SetMemoryPartition: partition 9 gets 12345 bytes.
  auto b = nexa::CommandBlock::make(nexa::Op::SetMemoryPartition, nexa::unit::kStore, 10);
  std::vector<uint8_t> cmd(b.bytes.begin(), b.bytes.end());
  std::vector<uint8_t> params{9, 0, 0, 0, 0x30, 0x39, 0, 0, 0};
  cmd.insert(cmd.end(), params.begin(), params.end());
  cmd.push_back(nexa::checksumOf(params));
  const auto r = runCommand(cmd, 2);
  return r.size() == 2 && r[0] == 0x06 ? 0 : 1;
}

TEST_F(KernelHost, HardwareIniNamesPortsAndDevices) {
  std::ofstream(machine().hardwareIni()) << "; attached devices\n"
                                            "[LPT1]\nModel = SV-5000\nRevision=2.10\n"
                                            "[lpt2]\n"
                                            "[LPT3]\nModel=SV-100\nDeviceId=MFG:X;MDL:SV-100;\n";
  const auto ports = sim::readHardwareIni(machine().hardwareIni());
  ASSERT_TRUE(ports[0].exists && ports[0].device);
  EXPECT_EQ(ports[0].device->model, "SV-5000");
  EXPECT_EQ(ports[0].device->revision, "2.10");
  EXPECT_TRUE(ports[1].exists);
  EXPECT_FALSE(ports[1].device);
  EXPECT_EQ(ports[2].device->deviceIdText(), "MFG:X;MDL:SV-100;");

  std::filesystem::remove(machine().hardwareIni());
  const auto none = sim::readHardwareIni(machine().hardwareIni());
  EXPECT_TRUE(none[0].exists);
  EXPECT_FALSE(none[0].device);
  EXPECT_FALSE(none[1].exists);
}

TEST_F(KernelHost, HardwareIniSetsTheConditionsADeviceStartsIn) {
  struct Case {
    const char* keys;
    uint8_t paper, cartridgeType, cartridge, tonerLow;
    const char* cover;
    const char* jam;
  };
  const Case cases[] = {
      {"", 1, 0x0A, 0x0F, 0, "Printer,Close", "NoJam"},  // ready to print
      {"Paper=Out\n", 0, 0x0A, 0x0F, 0, "Printer,Close", "NoJam"},
      {"paper = OUT\nCartridge=low\n", 0, 0x0A, 0x0F, 1, "Printer,Close", "NoJam"},
      {"Cartridge=Empty\n", 1, 0x0A, 0x00, 0, "Printer,Close", "NoJam"},
      {"Cartridge=None\n", 1, 0x00, 0x00, 0, "Printer,Close", "NoJam"},
      {"Cover=Open\nJam=Yes\n", 1, 0x0A, 0x0F, 0, "Printer,Open", "Jam"},
      {"Paper=Sideways\nCover=Ajar\n", 1, 0x0A, 0x0F, 0, "Printer,Close", "NoJam"},  // unknown: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-5000\n" << c.keys;
    plat::kernel::Kernel kernel;
    const auto ports = sim::attachHardware(kernel, machine().hardwareIni());
    sim::Device& d = *ports->device(0);
    EXPECT_EQ(d.printer().paper, c.paper);
    EXPECT_EQ(d.printer().cartridgeType, c.cartridgeType);
    EXPECT_EQ(d.printer().cartridge, c.cartridge);
    EXPECT_EQ(d.printer().tonerLow, c.tonerLow);
    EXPECT_EQ(d.textChannel().states["OprCover"], c.cover);
    EXPECT_EQ(d.textChannel().states["OprPrinterJam"], c.jam);
  }
  // A USB device's section sets its conditions the same way.
  std::ofstream(machine().hardwareIni()) << "[USB1]\nModel=SV-5000\nPaper=Out\n";
  EXPECT_TRUE(sim::readConditions(machine().hardwareIni(), "usb1").paperOut);
  EXPECT_FALSE(sim::readConditions(machine().hardwareIni(), "USB2").paperOut);
}

TEST_F(KernelHost, StartsOnDemandAndServesTheAttachedDevice) {
  std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-5000\n";
  const auto h = plat::kernel::createFile(kDeviceName, 0, 0, 3, 0x40000000);
  ASSERT_NE(h, plat::kernel::kInvalidHandle);
  auto send = [&](Prb& prb) {
    auto req = encode(prb);
    uint32_t returned;
    ASSERT_TRUE(plat::kernel::deviceIoControlInPlace(h, kIoctlPrbRequest, req->image, req->prbLength, &returned));
    ASSERT_EQ(complete(prb, req->image), CompleteResult::Ok);
  };
  Prb open;
  open.service = service::kOpen;
  open.flags = 0x80;
  send(open);
  EXPECT_EQ(open.status, status::kDone);
  std::vector<uint8_t> id(128, 0);
  Prb read;
  read.service = service::kTransfer;
  read.flags = 0x81;
  read.transfers.push_back({.kind = kind::kDeviceId, .buffer = id.data(), .length = 128});
  send(read);
  EXPECT_EQ(read.status, status::kDone);
  EXPECT_NE(std::string(id.begin() + 2, id.begin() + read.transfers[0].bytesDone).find("MDL:SV-5000;"),
            std::string::npos);
  EXPECT_TRUE(plat::kernel::closeHandle(h));
}

// Two processes of the machine reach the same simulated device through the one kernel host.
TEST_F(KernelHost, ProcessesShareTheMachinesDevices) {
  std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-5000\n";
  auto child = svtest::ChildProcess::start("set_partition");
  ASSERT_EQ(child.wait(), 0);
  auto b = nexa::CommandBlock::make(nexa::Op::InquireMemoryCondition, nexa::unit::kStore, 20);
  b.bytes[3] = 9;
  const auto r = runCommand(std::vector<uint8_t>(b.bytes.begin(), b.bytes.end()), 22);
  ASSERT_EQ(r.size(), 22u);
  EXPECT_EQ(plat::loadBe32(std::span<const uint8_t>(r).subspan(2), 0), 12345u);
}

// A Windows 9x machine's transport names the driver "\\.\QRVPAR.386" and sends request code 1.
TEST_F(KernelHost, NinetyEightDriverNameServesTheSameBlocks) {
  auto kernel = std::make_shared<plat::kernel::Kernel>();
  auto executor = sim::attachExecutor(*kernel, machine().hardwareIni());
  plat::kernel::useInProcessKernel(kernel);
  const auto h = plat::kernel::createFile(sim::kDeviceName9x, 0, 0, 3, 0);
  ASSERT_NE(h, plat::kernel::kInvalidHandle);
  Prb open;
  open.service = service::kOpen;
  open.flags = 0x80;
  auto req = encode(open);
  uint32_t returned;
  EXPECT_FALSE(plat::kernel::deviceIoControlInPlace(h, kIoctlPrbRequest, req->image, req->prbLength, &returned));
  ASSERT_TRUE(plat::kernel::deviceIoControlInPlace(h, sim::kIoctlPrbRequest9x, req->image, req->prbLength, &returned));
  ASSERT_EQ(complete(open, req->image), CompleteResult::Ok);
  EXPECT_EQ(open.status, status::kDone);
  EXPECT_EQ(executor->openCount(0), 1u);
  plat::kernel::closeHandle(h);
  plat::kernel::useInProcessKernel(nullptr);
}

TEST_F(KernelHost, NinetyEightPortDriverAnswersTheDeviceIdOfEachPort) {
  std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-5000\nDeviceId=MFG:Tarvex;MDL:SV-5000;\n[LPT2]\n";
  auto kernel = std::make_shared<plat::kernel::Kernel>();
  sim::attachHardware(*kernel, machine().hardwareIni());
  plat::kernel::useInProcessKernel(kernel);
  struct Case {
    const char* name;
    bool answers;
  } cases[] = {{"\\\\.\\LPT1", true}, {"\\\\.\\LPT2", false}};
  for (const Case& c : cases) {
    const auto h = plat::kernel::createFile(c.name, 0, 0, 3, 0);
    ASSERT_NE(h, plat::kernel::kInvalidHandle) << c.name;
    char out[256];
    uint32_t returned = 0;
    const bool ok = plat::kernel::deviceIoControl(h, 17, nullptr, 0, out, sizeof out, &returned);
    EXPECT_EQ(ok, c.answers) << c.name;
    if (c.answers) {
      EXPECT_STREQ(out, "MFG:Tarvex;MDL:SV-5000;");
      EXPECT_EQ(returned, sizeof "MFG:Tarvex;MDL:SV-5000;");
      char small[4];
      EXPECT_FALSE(plat::kernel::deviceIoControl(h, 17, nullptr, 0, small, sizeof small, &returned));
    }
    plat::kernel::closeHandle(h);
  }
  EXPECT_EQ(plat::kernel::createFile("\\\\.\\LPT3", 0, 0, 3, 0), plat::kernel::kInvalidHandle);
  plat::kernel::useInProcessKernel(nullptr);
}

}  // namespace

namespace {

// Another driver's requests to the system's parallel-port driver: the port's information, and
// an allocation that waits while the port is held, ends by a cancel or gets the freed port.
TEST_F(KernelHost, SystemPortDriverAllocatesFreesAndDescribesThePorts) {
  std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-5000\n[LPT2]\n";
  plat::kernel::Kernel kernel;
  sim::attachHardware(kernel, machine().hardwareIni());
  using plat::kernel::Kernel;
  using plat::kernel::Major;
  namespace nt = plat::kernel::ntstatus;
  auto lpt1 = kernel.deviceNamed(sim::parport::deviceName(0));
  ASSERT_TRUE(lpt1);
  EXPECT_FALSE(kernel.deviceNamed(sim::parport::deviceName(2)));
  auto ask = [&](plat::kernel::DeviceObject& port, uint32_t code, uint32_t outLength = 0) {
    auto irp = Kernel::buildDeviceControl(Major::InternalDeviceControl, code, {}, outLength);
    kernel.callDriver(port, irp);
    return irp;
  };

  struct Info {
    unsigned port;
    uint32_t base, span, attached;
  } infos[] = {{0, 0x378, 8, 1}, {1, 0x278, 8, 0}};
  for (const Info& i : infos) {
    auto irp = ask(*kernel.deviceNamed(sim::parport::deviceName(i.port)), sim::parport::kIoctlGetInfo,
                   sim::parport::kInfoSize);
    ASSERT_TRUE(irp->completed());
    EXPECT_EQ(irp->status(), nt::kSuccess);
    EXPECT_EQ(plat::loadLe32(irp->output, 0), i.base);
    EXPECT_EQ(plat::loadLe32(irp->output, 4), i.span);
    EXPECT_EQ(plat::loadLe32(irp->output, 8), i.attached);
  }
  EXPECT_EQ(ask(*lpt1, sim::parport::kIoctlGetInfo, 4)->status(), nt::kBufferTooSmall);

  auto first = ask(*lpt1, sim::parport::kIoctlAllocate);
  EXPECT_EQ(first->status(), nt::kSuccess);
  auto second = ask(*lpt1, sim::parport::kIoctlAllocate);
  auto third = ask(*lpt1, sim::parport::kIoctlAllocate);
  EXPECT_FALSE(second->completed());
  EXPECT_FALSE(third->completed());
  second->cancel();
  EXPECT_EQ(second->status(), nt::kCancelled);
  EXPECT_EQ(ask(*lpt1, sim::parport::kIoctlFree)->status(), nt::kSuccess);
  EXPECT_EQ(third->wait(), nt::kSuccess) << "the freed port goes to the waiting allocation";
  EXPECT_EQ(ask(*lpt1, sim::parport::kIoctlFree)->status(), nt::kSuccess);
  EXPECT_EQ(ask(*lpt1, sim::parport::kIoctlAllocate)->status(), nt::kSuccess);
}

}  // namespace
