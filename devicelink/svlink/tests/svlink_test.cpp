// The transport over a fake port driver: the port table, the choice of port kind by name, the
// parallel port's open, its driver requests, device id, reset and services.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "svbase_types.h"
#include "svlink.h"
#include "svtest/fake_driver.h"
#include "svtest/machine_fixture.h"
#include "trace_viewer.h"

namespace {

constexpr char kModel[] = "Sorvana SV-1000";

class SvLink : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    writeDeviceList("DeviceNum=2\nDevice1=Sorvana SV-1000\nDevice2=Sorvana SV-2000\n");
    m_driver = std::make_unique<svtest::fake::FakeDriver>();
    ASSERT_EQ(SvLinkInitialize(), 0);
  }
  void TearDown() override {
    SvLinkShutdown();
    m_driver.reset();
    MachineFixture::TearDown();
  }

  void writeDeviceList(const std::string& devices) {
    std::ofstream ini(machine().systemDir() / "SvDiscover.ini");
    ini << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\n"
        << devices << "[Sorvana SV-1000]\nDeviceType=7\nModelKey=SV1\n"
        << "[Sorvana SV-2000]\nDeviceType=7\nModelKey=SV2\n";
  }

  uint16_t openPort(const char* name, SvLinkPort** port, int32_t* created = nullptr, uint16_t* type = nullptr,
                    const char* model = kModel) {
    std::strcpy(m_model, model);
    uint16_t t = 0;
    int32_t c = -1;
    const uint16_t rc = SvLinkOpenPort(name, 0, type ? type : &t, m_model, port, created ? created : &c);
    return rc;
  }

  std::vector<uint8_t> services() const {
    std::vector<uint8_t> s;
    for (const auto& q : m_driver->requests())
      s.push_back(q.service);
    return s;
  }

  std::unique_ptr<svtest::fake::FakeDriver> m_driver;
  char m_model[128] = {};
};

TEST_F(SvLink, SameNameSharesThePortObject) {
  SvLinkPort* first = nullptr;
  SvLinkPort* second = nullptr;
  int32_t created = -1;
  uint16_t type = 0;
  ASSERT_EQ(openPort("LPT1", &first, &created, &type), 0);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(type, 7);
  m_driver->clearLog();
  ASSERT_EQ(openPort("LPT1", &second, &created, &type, "overwritten"), 0);
  EXPECT_EQ(second, first);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(type, 7);
  EXPECT_STREQ(m_model, kModel);
  EXPECT_TRUE(m_driver->requests().empty());  // a shared open asks nothing of the driver

  EXPECT_EQ(SvLinkClosePort(first), 0);
  EXPECT_EQ(SvLinkDeviceReset(first), 0);  // still open for the second user
  EXPECT_EQ(SvLinkClosePort(first), 0);
  EXPECT_EQ(SvLinkDeviceReset(first), svlink::kInvalidArgument);
  EXPECT_EQ(SvLinkClosePort(first), svlink::kInvalidArgument);
}

// Ports opened and closed in turn get a new handle each time, whatever memory the new port
// object takes: a closed port's handle reaches none of the later ports.
TEST_F(SvLink, AClosedPortsHandleReachesNoLaterPort) {
  std::vector<SvLinkPort*> closed;
  for (int i = 0; i < 8; ++i) {
    SvLinkPort* port = nullptr;
    ASSERT_EQ(openPort("LPT1", &port), 0);
    for (SvLinkPort* old : closed)
      EXPECT_NE(port, old);
    ASSERT_EQ(SvLinkClosePort(port), 0);
    closed.push_back(port);
  }
  SvLinkPort* live = nullptr;
  ASSERT_EQ(openPort("LPT1", &live), 0);
  m_driver->clearLog();
  uint8_t buffer[16];
  uint32_t length = 0;
  PRB prb;
  for (SvLinkPort* old : closed) {
    EXPECT_EQ(SvLinkGetDeviceId(old, buffer, sizeof buffer, &length), svlink::kInvalidArgument);
    EXPECT_EQ(SvLinkDeviceReset(old), svlink::kInvalidArgument);
    EXPECT_EQ(SvLinkServiceRequest(old, svlink::kServiceTransfer, 2, 0, buffer, sizeof buffer, 0),
              svlink::kInvalidArgument);
    EXPECT_EQ(SvLinkPRBRequest(old, &prb, 0), svlink::kInvalidArgument);
    EXPECT_EQ(SvLinkRegisterEvent(old, nullptr, sizeof buffer, buffer, 0), svlink::kInvalidArgument);
    EXPECT_EQ(SvLinkUnregisterEvent(old), svlink::kInvalidArgument);
    EXPECT_EQ(SvLinkClosePort(old), svlink::kInvalidArgument);
  }
  EXPECT_TRUE(m_driver->requests().empty());
  EXPECT_EQ(SvLinkDeviceReset(live), 0);
  EXPECT_EQ(SvLinkClosePort(live), 0);
}

TEST_F(SvLink, PortNamesChooseTheKind) {
  struct Case {
    const char* name;
    const char* windows;
    uint16_t result;
  };
  const Case cases[] = {
      {"lpt2", "XP", 0},
      {"COM1", "XP", svlink::kInvalidArgument},
      // A port-monitor port, here without the monitor library in the program folder.
      {"Printer_vx_usb001", "XP", svlink::kCannotOpen},
      {"Printer@Vx_Usb001", "XP", svlink::kCannotOpen},
      {"Printer-VX_USB001", "XP", svlink::kInvalidArgument},
      // A USB-interface port, here with no USB device attached.
      {"USB001", "XP", svlink::kCannotOpen},
      {"USB001", "98", svlink::kCannotOpen},
      {"USB001", "NT4", svlink::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + c.windows);
    setWindows(c.windows);
    SvLinkPort* port = reinterpret_cast<SvLinkPort*>(0x1);
    EXPECT_EQ(openPort(c.name, &port), c.result);
    if (c.result == 0) {
      EXPECT_EQ(SvLinkClosePort(port), 0);
    }
  }
}

TEST_F(SvLink, ParallelPortIndexComesFromTheName) {
  SvLinkPort* port = nullptr;
  ASSERT_EQ(openPort("lpt2", &port), 0);
  m_driver->clearLog();
  ASSERT_EQ(SvLinkDeviceReset(port), 0);
  const auto requests = m_driver->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& q : requests) {
    EXPECT_EQ(q.port, 1);
    EXPECT_EQ(q.prbLength, 108u);
    EXPECT_TRUE(q.options & prbwire::option::kSubmitted);
  }
  EXPECT_EQ(requests[1].service, prbwire::service::kReset);
  EXPECT_EQ(requests[1].options, 0x000C);
}

TEST_F(SvLink, OpenAsksTheDriverInOrder) {
  SvLinkPort* port = nullptr;
  ASSERT_EQ(openPort("LPT1", &port), 0);
  // Discovery reads the device id of each port, then the open resets the device, opens the
  // driver's port and asks for the port-mode mask.
  const std::vector<uint8_t> want{19, 3, 1, 19, 3, 1, 19, 3, 1, 19, 2, 1, 19, 24, 1};
  EXPECT_EQ(services(), want);
  const auto mask = m_driver->requests().at(13);
  EXPECT_EQ(mask.flags, 0xC1);
  ASSERT_EQ(mask.entries.size(), 1u);
  EXPECT_EQ(mask.entries[0].kind, prbwire::kind::kPortCapabilities);
  EXPECT_EQ(mask.entries[0].length, 4u);
}

TEST_F(SvLink, OpenNeedsTheModelConnected) {
  SvLinkPort* port = reinterpret_cast<SvLinkPort*>(0x1);
  EXPECT_EQ(openPort("LPT1", &port, nullptr, nullptr, "Sorvana SV-2000"), svlink::kCannotOpen);
  EXPECT_EQ(port, nullptr);
  m_driver->deviceId = "MFG:Other;MDL:Printer;";
  EXPECT_EQ(openPort("LPT1", &port), svlink::kCannotOpen);
  uint16_t type = 0;
  int32_t created = 0;
  EXPECT_EQ(SvLinkOpenPort(nullptr, 0, &type, m_model, &port, &created), svlink::kInvalidArgument);
  EXPECT_EQ(SvLinkOpenPort("LPT1", 0, nullptr, m_model, &port, &created), svlink::kInvalidArgument);
}

TEST_F(SvLink, ModelWithoutTableEntryIsDeviceTypeOne) {
  writeDeviceList("Device1=Sorvana SV-1000\n");  // no DeviceNum: an empty table
  SvLinkPort* port = nullptr;
  uint16_t type = 0;
  ASSERT_EQ(openPort("LPT1", &port, nullptr, &type), 0);
  EXPECT_EQ(type, 1);
}

TEST_F(SvLink, DelayTimeIsTheLastOfTheTypeAndAtMostOneHundred) {
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\SV2"), 0);
  key.writeDword("DelayTime", 250);
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\SV1"), 0);
  key.writeDword("DelayTime", 20);
  SvLinkPort* port = nullptr;
  ASSERT_EQ(openPort("LPT1", &port), 0);
  // A reset is three driver requests, each after the delay: 3 x 100 ms, not 3 x 20 (the first
  // entry of the type) nor 3 x 250 (the value uncapped).
  plat::Clock& clock = plat::Clock::instance();
  clock.setReal(1.0);
  const uint64_t before = clock.nowMs();
  ASSERT_EQ(SvLinkDeviceReset(port), 0);
  const uint64_t elapsed = clock.nowMs() - before;
  EXPECT_GE(elapsed, 300u);
  EXPECT_LT(elapsed, 750u);
}

TEST_F(SvLink, PortModeGoesToTheDeviceOfThePort) {
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0"),
            0);
  key.writeString("TargetDevices", "S1,S2");
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\S1"), 0);
  key.writeString("Port", "LPT2");
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\S2"), 0);
  key.writeString("Port", "lpt1");
  m_driver->portCapabilities = 0x00012345;
  SvLinkPort* port = nullptr;
  ASSERT_EQ(openPort("LPT1", &port), 0);
  ASSERT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\S2"), 0);
  EXPECT_EQ(key.readDword("PortMode"), 0x00012345u);
  ASSERT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\S1"), 0);
  EXPECT_FALSE(key.readDword("PortMode"));
}

TEST_F(SvLink, DeviceId) {
  SvLinkPort* port = nullptr;
  ASSERT_EQ(openPort("LPT1", &port), 0);
  std::array<uint8_t, 256> buffer{};
  uint32_t length = 0;
  ASSERT_EQ(SvLinkGetDeviceId(port, buffer.data(), buffer.size(), &length), 0);
  const std::string& id = m_driver->deviceId;
  EXPECT_EQ(length, id.size() + 2);
  EXPECT_EQ(plat::loadBe16(buffer, 0), id.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()) + 2, id.size()), id);

  // Nothing answering: 3, no length, and the device is reset.
  m_driver->devicePort = 2;
  m_driver->clearLog();
  length = 99;
  EXPECT_EQ(SvLinkGetDeviceId(port, buffer.data(), buffer.size(), &length), svlink::kFailed);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(services(), (std::vector<uint8_t>{19, 3, 1, 19, 2, 1}));
}

TEST_F(SvLink, ServicesAndEvents) {
  SvLinkPort* port = nullptr;
  ASSERT_EQ(openPort("LPT1", &port), 0);
  uint8_t answer[4] = {};
  EXPECT_EQ(SvLinkServiceRequest(port, 0x8102, 0, 0, answer, 4, 0), svlink::kServiceNotSupported);
  m_driver->clearLog();
  m_driver->portCapabilities = 0x0A0B0C0D;
  ASSERT_EQ(SvLinkServiceRequest(port, svlink::kServicePortModeMask, prbwire::kind::kPortCapabilities, 1, answer, 4, 0),
            0);
  EXPECT_EQ(answer[0], 0x0D);
  EXPECT_EQ(answer[3], 0x0A);
  const auto q = m_driver->requests().at(1);
  EXPECT_EQ(q.service, prbwire::service::kGetPortModeMask);
  EXPECT_EQ(q.flags, 0xC1);
  EXPECT_EQ(q.options, 0x0009);

  uint8_t record[8];
  EXPECT_EQ(SvLinkRegisterEvent(port, nullptr, sizeof record, record, 0), svlink::kNotSupported);
  EXPECT_EQ(SvLinkUnregisterEvent(port), svlink::kNotSupported);
  EXPECT_EQ(SvLinkPRBRequest(nullptr, nullptr, 0), svlink::kInvalidArgument);
  EXPECT_EQ(SvLinkGetDeviceId(reinterpret_cast<SvLinkPort*>(0x10), answer, 4, nullptr), svlink::kInvalidArgument);
}

TEST_F(SvLink, PrbRequestMarksTheBlockCompleted) {
  SvLinkPort* port = nullptr;
  ASSERT_EQ(openPort("LPT1", &port), 0);
  // Even a transfer that the driver failed completes the block: the byte counts tell.
  PRB prb;
  prb.service = prbwire::service::kTransfer;
  prb.flags = 0x81;
  uint8_t reply[8];
  PrbTransfer t;
  t.kind = prbwire::kind::kRead;
  t.buffer = reply;
  t.length = sizeof reply;
  prb.transfers.push_back(t);
  ASSERT_EQ(SvLinkPRBRequest(port, &prb, 0), 0);
  EXPECT_EQ(prb.status, prbwire::status::kDone);
  EXPECT_EQ(prb.transfers[0].bytesDone, 0u);
  EXPECT_EQ(prb.transfers[0].error, prbwire::prberr::kTimeout);

  m_driver->failWaits = true;
  EXPECT_EQ(SvLinkPRBRequest(port, &prb, 0), svlink::kWaitFailed);
}

TEST_F(SvLink, TracedEntriesOfABlock) {
  SvLinkPort* port = nullptr;
  ASSERT_EQ(openPort("LPT1", &port), 0);
  svtest::TraceViewer viewer(SVBASE_TRACE_SVLINK, {"SvLink"}, 2);
  PRB prb;
  prb.service = prbwire::service::kTransfer;
  prb.flags = 0x81;
  std::array<uint8_t, 3> command{0xD6, 0xA0, 0x0F};
  std::vector<uint8_t> reply(200);
  m_driver->queueReply(std::vector<uint8_t>(reply.size(), 0xAB));
  PrbTransfer w, r;
  w.kind = prbwire::kind::kWrite, w.buffer = command.data(), w.length = 3;
  r.kind = prbwire::kind::kRead, r.buffer = reply.data(), r.length = 200;
  prb.transfers = {w, r};
  ASSERT_EQ(SvLinkPRBRequest(port, &prb, 0), 0);
  std::string shown;
  for (int i = 0; i < 127; ++i)
    shown += "ab";
  // The driver's open and close of the port report no entries; the transfer reports both, with
  // at most 127 bytes of a buffer.
  const std::vector<std::string> want{"----return:1----\n", "<<Command=1\n",          "<<Error=0\n",
                                      "<<Length=3\n",       "BfrPtr=d6a00f\n",        "<<LengthTransferred=3\n",
                                      "----return:2----\n", "<<Command=2\n",          "<<Error=0\n",
                                      "<<Length=200\n",     "BfrPtr=" + shown + "\n", "<<LengthTransferred=200\n"};
  EXPECT_EQ(viewer.texts(), want);
}

TEST_F(SvLink, ShutdownForgetsEveryPort) {
  SvLinkPort* port = nullptr;
  ASSERT_EQ(openPort("LPT1", &port), 0);
  EXPECT_EQ(SvLinkShutdown(), 0);
  EXPECT_EQ(SvLinkDeviceReset(port), svlink::kInvalidArgument);
  SvLinkPort* again = nullptr;
  int32_t created = 0;
  ASSERT_EQ(openPort("LPT1", &again, &created), 0);
  EXPECT_EQ(created, 1);
}

// A close on one thread while another thread's calls run on the port: the port's driver goes
// only once the call in flight is done, and the calls after the close are refused.
TEST_F(SvLink, ACloseWaitsForTheCallInFlight) {
  for (int round = 0; round < 50; ++round) {
    SvLinkPort* port = nullptr;
    ASSERT_EQ(openPort("LPT1", &port), 0);
    std::atomic<bool> called{false};
    std::vector<uint16_t> results;
    std::thread caller([&] {
      // Calls until the close refuses them (bounded, should the close never come).
      for (int i = 0; i < 100000 && (results.empty() || results.back() == svlink::kOk); ++i) {
        results.push_back(SvLinkDeviceReset(port));
        called = true;
      }
    });
    while (!called)
      std::this_thread::yield();
    EXPECT_EQ(SvLinkClosePort(port), 0);
    caller.join();
    for (uint16_t rc : results)
      EXPECT_TRUE(rc == svlink::kOk || rc == svlink::kInvalidArgument) << rc;
    EXPECT_EQ(results.back(), svlink::kInvalidArgument);
  }
}

}  // namespace
