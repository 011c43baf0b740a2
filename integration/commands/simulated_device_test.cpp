// Every command against the simulated device on LPT1, through svlink, the machine's kernel and
// the parallel-port driver over the simulated port that hardware.ini attaches (the shared table of command groups);
// and every failure the device can be made to report, with the result the host hands back.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "device_commands.h"
#include "plat/kernel.h"
#include "qrvpar.h"
#include "sim/hardware.h"
#include "svcommands.h"
#include "svtest/machine_fixture.h"

namespace {

namespace r = nexa::result;

// The parallel port under the command path: an ECP chipset with a peripheral that runs ECP, one
// whose peripheral refuses ECP (compatibility and nibble mode after the refusal), and a chipset
// without ECP.
struct PortSetup {
  const char* name;
  const char* chipsetKey;
  bool peripheralEcp;
};
constexpr PortSetup kPortSetups[] = {
    {"Ecp", "", true}, {"EcpRefused", "", false}, {"NoEcp", "Chipset=Standard\n", true}};

class SimulatedDevice : public svtest::MachineFixture {
 protected:
  void SetUp() override { setUpPort(kPortSetups[0]); }
  void setUpPort(const PortSetup& setup) {
    MachineFixture::SetUp();
    std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-3000\n" << setup.chipsetKey << "[LPT2]\n";
    std::ofstream(machine().systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n"
           "[Supported Devices]\nDeviceNum=1\nDevice1=Tarvex SV-3000\n"
           "[Tarvex SV-3000]\nDeviceType=5\nModelKey=SV3\n";
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    m_ports = sim::attachHardware(*m_kernel, machine().hardwareIni());
    m_ports->chipset(0)->peripheral().setOptions({.ecp = setup.peripheralEcp});
    ASSERT_EQ(qrvpar::load(*m_kernel), 0u);
    plat::kernel::useInProcessKernel(m_kernel);
    ASSERT_EQ(NexaInitialize(), 0);
    char model[128] = "Tarvex SV-3000";
    int32_t created = 0;
    ASSERT_EQ(NexaOpen("LPT1", &m_type, model, &m_h, &created), 0);
    ASSERT_EQ(created, 1);
    m_device = m_ports->device(0);
    ASSERT_NE(m_device, nullptr);
  }
  void TearDown() override {
    if (m_h)
      NexaClose(m_h);
    NexaShutdown();
    plat::kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }

  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_ports;
  sim::Device* m_device = nullptr;
  NexaHandle* m_h = nullptr;
  uint16_t m_type = 0;
};

TEST_F(SimulatedDevice, OpenReportsTheDeviceType) { EXPECT_EQ(m_type, 5); }

// Every operation code: the table of command groups that also runs over the USB port kinds, on
// each port set-up, with the bytes moved in the modes that set-up allows.
class SimulatedDeviceCommands : public SimulatedDevice,
                                public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {
 protected:
  void SetUp() override { setUpPort(kPortSetups[std::get<0>(GetParam())]); }
};

TEST_P(SimulatedDeviceCommands, Group) {
  const PortSetup& setup = kPortSetups[std::get<0>(GetParam())];
  devicecommands::cases().at(std::get<1>(GetParam())).run(m_h, *m_device);
  const sim::ieee1284::Counters c = m_ports->chipset(0)->counters();
  if (setup.peripheralEcp && !*setup.chipsetKey) {
    EXPECT_GT(c.ecpForwardBytes, 0u);
    EXPECT_GT(c.ecpReverseBytes, 0u);
    EXPECT_EQ(c.compatibilityBytes + c.nibbleBytes, 0u);
  } else {
    EXPECT_GT(c.compatibilityBytes, 0u);
    EXPECT_GT(c.nibbleBytes, 0u);
    EXPECT_EQ(c.ecpForwardBytes + c.ecpReverseBytes, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatedDeviceCommands,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kPortSetups)),
                                            ::testing::Range<size_t>(0, devicecommands::cases().size())),
                         [](const auto& info) {
                           return std::string(kPortSetups[std::get<0>(info.param)].name) + "_" +
                                  devicecommands::nameOf(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------------------------
// Failures injected into the device.

TEST_F(SimulatedDevice, EverySenseRowThroughTheDevice) {
  for (const auto& row : nexa::kSenseRows) {
    const uint8_t unitByte = row.unitCount ? row.units[0] : 0x40;
    SCOPED_TRACE(testing::Message() << "result " << row.result << " unit " << std::hex << int(unitByte));
    ASSERT_TRUE(
        m_device->faults().failWithResult(row.result, unitByte, sim::Match{nexa::code(nexa::Op::Stop), std::nullopt}));
    EXPECT_EQ(NexaStop(m_h, unitByte, 0, 0), row.result);
    EXPECT_EQ(m_device->faults().pending(), 0u);
  }
}

TEST_F(SimulatedDevice, ResponseFaults) {
  m_device->faults().busy();
  EXPECT_EQ(NexaHangup(m_h), r::kDeviceBusy);
  m_device->faults().respondWith(0x9414);
  EXPECT_EQ(NexaHangup(m_h), r::kDeviceBusy);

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
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kSuccess);
  m_device->faults().stallCommand(4);
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kQbriError);
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kSuccess);
  m_device->faults().unplug();
  EXPECT_EQ(NexaHangup(m_h), r::kQbriError);
  m_device->faults().plug();
  EXPECT_EQ(NexaGetActivityId(m_h, &id), r::kSuccess);
}

}  // namespace
