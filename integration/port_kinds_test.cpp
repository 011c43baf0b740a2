// The transport's three port kinds on a machine laid out as a new machine is (the simulated
// device on LPT1 and USB1): the one table of command groups over each kind, the machine's
// devices as discovery lists them through the kernel host, and a USB device pulled out during a
// command.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "device_commands.h"
#include "device_layout.h"
#include "device_setup.h"
#include "machine_setup.h"
#include "nexaproto.h"
#include "plat/kernel.h"
#include "plat/setupapi.h"
#include "plat/sync.h"
#include "plat/usbif.h"
#include "qrvpar.h"
#include "sim/events.h"
#include "sim/hardware.h"
#include "sim/usb_function.h"
#include "svcommands.h"
#include "svdiscover.h"
#include "svlink.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace kernel = plat::kernel;

const char* const kModel = svmachine::kDefaultModel;

// The port names of the three kinds for the device the machine has on LPT1 and USB1.
struct PortKind {
  const char* label;
  const char* portName;
};
constexpr PortKind kPortKinds[] = {
    {"Parallel", "LPT1"},
    {"PortMonitor", "Printer_vx_usb001"},
    {"UsbInterface", "USB001"},
};

class LaidOutMachine : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(svtest::layOutWithDevices(machine()));
  }
  void TearDown() override {
    kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }

  // Serves the machine's hardware from a kernel inside the test process, so that the test
  // reaches the simulated devices.
  void attachInProcess() {
    m_kernel = std::make_shared<kernel::Kernel>();
    m_ports = sim::attachHardware(*m_kernel, machine().hardwareIni());
    ASSERT_EQ(qrvpar::load(*m_kernel), 0u);
    m_usb = sim::attachUsbHardware(*m_kernel, machine().hardwareIni());
    ASSERT_EQ(m_usb.size(), 1u);
    kernel::useInProcessKernel(m_kernel);
  }

  // The device on the port opened as a client opens it, by the model it asks for.
  struct Opened {
    NexaHandle* handle = nullptr;  // null when the open failed
    uint16_t type = 0;
    std::string model;  // as the open gives it back
  };
  static Opened openByModel(const char* portName) {
    Opened o;
    char model[128] = {};
    std::strcpy(model, kModel);
    int32_t created = 0;
    EXPECT_EQ(NexaOpen(portName, &o.type, model, &o.handle, &created), 0) << portName;
    o.model = model;
    return o;
  }
  // The model the device names in its fax information.
  static std::string faxInfoModel(NexaHandle* h) {
    std::array<uint8_t, 76> info{};
    EXPECT_EQ(NexaGetFaxInfoEx(h, info.data()), 0);
    return reinterpret_cast<const char*>(info.data()) + 36;
  }

  sim::Device& deviceBehind(const std::string& portName) {
    return portName.starts_with("LPT") ? *m_ports->device(0) : m_usb[0].function->device();
  }

  std::shared_ptr<kernel::Kernel> m_kernel;
  std::shared_ptr<sim::ParallelPorts> m_ports;
  std::vector<sim::UsbHardware> m_usb;
};

// ---------------------------------------------------------------------------------------------
// The table of command groups, unchanged, over each port kind.

class PortKinds : public LaidOutMachine, public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {};

TEST_P(PortKinds, CommandGroup) {
  const PortKind& kind = kPortKinds[std::get<0>(GetParam())];
  const devicecommands::Case& group = devicecommands::cases().at(std::get<1>(GetParam()));
  attachInProcess();
  ASSERT_EQ(NexaInitialize(), 0);
  const Opened opened = openByModel(kind.portName);
  ASSERT_NE(opened.handle, nullptr);
  EXPECT_EQ(opened.type, svmachine::kDefaultDeviceType);
  EXPECT_EQ(opened.model, kModel);
  group.run(opened.handle, deviceBehind(kind.portName));
  EXPECT_EQ(NexaClose(opened.handle), 0);
  NexaShutdown();
}

INSTANTIATE_TEST_SUITE_P(Table, PortKinds,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kPortKinds)),
                                            ::testing::Range<size_t>(0, devicecommands::cases().size())),
                         [](const auto& info) {
                           return std::string(kPortKinds[std::get<0>(info.param)].label) + "_" +
                                  devicecommands::nameOf(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------------------------
// Through the machine's kernel host, as every process of the machine reaches its devices.

TEST_F(LaidOutMachine, DiscoveryAndEveryPortKindThroughTheKernelHost) {
  auto enumerate = [](uint32_t flags) {
    std::array<DeviceEnumRecord, 10> raw{};
    uint32_t count = static_cast<uint32_t>(raw.size());
    const uint16_t rc = SvLinkEnumDevice(raw.data(), &count, flags);
    std::vector<svdiscover::Record> out;
    for (uint32_t i = 0; i < count; ++i)
      out.push_back(svdiscover::decode(raw[i]));
    return std::make_pair(rc, out);
  };
  const std::string model = kModel;
  const std::string id = "MFG:Tarvex;CMD:NEXA,PCL;MDL:" + model + ";CLS:PRINTER;DES:Tarvex " + model + ";";
  const uint16_t type = svmachine::kDefaultDeviceType;
  using Records = std::vector<svdiscover::Record>;
  // The transport's two questions, and the USB devices with their ids read through the host.
  EXPECT_EQ(enumerate(0x00010001), std::make_pair(uint16_t{0}, Records{{2, "LPT1:", kModel, id, type}}));
  EXPECT_EQ(enumerate(0x00020002), std::make_pair(uint16_t{0}, Records{{1, "USB", kModel, "", type}}));
  EXPECT_EQ(enumerate(0x00020001), std::make_pair(uint16_t{0}, Records{{1, "USB", kModel, id, type}}));

  ASSERT_EQ(NexaInitialize(), 0);
  for (const PortKind& kind : kPortKinds) {
    SCOPED_TRACE(kind.portName);
    const Opened opened = openByModel(kind.portName);
    ASSERT_NE(opened.handle, nullptr);
    EXPECT_EQ(opened.type, type);
    EXPECT_EQ(faxInfoModel(opened.handle), kModel);
    EXPECT_EQ(NexaClose(opened.handle), 0);
  }
  NexaShutdown();
}

// On Windows 98 the parallel devices are found through the system port driver's device-id
// query, and the commands still travel through the parallel-port driver (its Windows 9x name).
TEST_F(LaidOutMachine, NinetyEightFindsAndServesTheParallelDevice) {
  setWindows("98");
  attachInProcess();
  std::array<DeviceEnumRecord, 4> raw{};
  uint32_t count = static_cast<uint32_t>(raw.size());
  ASSERT_EQ(SvLinkEnumDevice(raw.data(), &count, 0x00010001), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(svdiscover::decode(raw[0]).portName, "LPT1:");

  ASSERT_EQ(NexaInitialize(), 0);
  const Opened opened = openByModel("LPT1");
  ASSERT_NE(opened.handle, nullptr);
  EXPECT_EQ(faxInfoModel(opened.handle), kModel);
  EXPECT_EQ(NexaClose(opened.handle), 0);
  NexaShutdown();
}

// ---------------------------------------------------------------------------------------------
// A USB event wait pending beside the command table on LPT1 and USB1: the wait holds nothing
// that the commands need, in this process's kernel, through the kernel host, and from another
// process through the host.

// The device-event request as the USB-interface port's event thread issues it.
struct EventWait {
  bool ok = false;
  uint32_t error = 0;
  uint32_t returned = 0;
  std::array<uint8_t, 8> record{};
};
EventWait waitForEvent(kernel::Handle h) {
  EventWait w;
  w.ok = kernel::deviceIoControl(h, plat::usbif::kIoctlWaitOnDeviceEvent, nullptr, 0, w.record.data(), w.record.size(),
                                 &w.returned);
  w.error = plat::lastError();
  return w;
}

std::string usbDevicePath(const plat::Machine& m) {
  return plat::readUsbAttachments(m.hardwareIni()).at(0).devicePath();
}

SV_CHILD(usb_event_wait) {
  const kernel::Handle h = kernel::createFile(usbDevicePath(plat::Machine::current()), 0xC0000000, 3, 3, 0x40000000);
  if (h == kernel::kInvalidHandle)
    return 2;
  const EventWait w = waitForEvent(h);
  kernel::closeHandle(h);
  return w.ok && w.returned == 8 && w.record[sim::EventRecord::kFaxReceivedByte] == sim::EventRecord::kFaxReceived ? 0
                                                                                                                   : 1;
}

enum class Route { InProcess, Host, HostTwoProcesses };

class EventWaitBeside : public LaidOutMachine, public ::testing::WithParamInterface<Route> {
 protected:
  void TearDown() override {
    m_host.stop();
    LaidOutMachine::TearDown();
  }
  // Waits (bounded) until `n` requests pend in the kernel's drivers.
  bool awaitPending(size_t n) {
    return svtest::eventually([&] { return m_kernel->pendingRequests() == n; }, 20000, 1);
  }
  void runCommandTable() {
    for (const char* port : {"LPT1", "USB001"}) {
      for (size_t i = 0; i < devicecommands::cases().size(); ++i) {
        SCOPED_TRACE(std::string(port) + " " + devicecommands::nameOf(i));
        ASSERT_EQ(NexaInitialize(), 0);
        const Opened opened = openByModel(port);
        ASSERT_NE(opened.handle, nullptr);
        devicecommands::cases()[i].run(opened.handle, deviceBehind(port));
        EXPECT_EQ(NexaClose(opened.handle), 0);
        NexaShutdown();
      }
    }
  }
  kernel::KernelHost m_host;
};

TEST_P(EventWaitBeside, CommandTableRunsOnLptAndUsbWhileTheWaitPends) {
  attachInProcess();
  if (GetParam() != Route::InProcess) {
    kernel::useInProcessKernel(nullptr);
    ASSERT_TRUE(m_host.start(machine().runDir().string(), m_kernel));
  }
  sim::UsbDeviceFunction& usb = *m_usb[0].function;
  const std::string path = usbDevicePath(machine());

  std::optional<svtest::ChildProcess> child;
  kernel::Handle h = kernel::kInvalidHandle;
  std::future<EventWait> wait;
  if (GetParam() == Route::HostTwoProcesses) {
    child = svtest::ChildProcess::start("usb_event_wait");
  } else {
    h = kernel::createFile(path, 0xC0000000, 3, 3, 0x40000000);
    ASSERT_NE(h, kernel::kInvalidHandle);
    wait = std::async(std::launch::async, [h] { return waitForEvent(h); });
  }
  ASSERT_TRUE(awaitPending(1));

  runCommandTable();
  EXPECT_EQ(m_kernel->pendingRequests(), 1u) << "the wait is still pending, and nothing else is";

  // The event ends the wait with the request record.
  usb.raiseEvent(sim::EventRecord::kFaxReceivedByte, sim::EventRecord::kFaxReceived);
  if (child) {
    EXPECT_EQ(child->wait(), 0);
    return;
  }
  EventWait w = wait.get();
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.record[sim::EventRecord::kFaxReceivedByte], sim::EventRecord::kFaxReceived);

  // A cancel and an unplug end the next waits.
  struct Ending {
    const char* what;
    std::function<void()> act;
    uint32_t error;
  };
  const Ending endings[] = {
      {"cancel", [h] { kernel::cancelIo(h); }, plat::err::kOperationAborted},
      {"unplug", [&usb] { usb.unplug(); }, plat::err::kDeviceNotConnected},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.what);
    wait = std::async(std::launch::async, [h] { return waitForEvent(h); });
    ASSERT_TRUE(awaitPending(1));
    e.act();
    w = wait.get();
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, e.error);
  }
  usb.plug();
  EXPECT_TRUE(kernel::closeHandle(h));
}

INSTANTIATE_TEST_SUITE_P(Routes, EventWaitBeside,
                         ::testing::Values(Route::InProcess, Route::Host, Route::HostTwoProcesses),
                         [](const auto& info) {
                           switch (info.param) {
                             case Route::InProcess:
                               return "InProcess";
                             case Route::Host:
                               return "KernelHost";
                             case Route::HostTwoProcesses:
                               return "KernelHostTwoProcesses";
                           }
                           return "";
                         });

// ---------------------------------------------------------------------------------------------
// A USB device pulled out while a command runs.

// The simulated device's USB function, which is pulled out when it receives the block of a
// chosen command, so that the command runs into the unplug.
class UnplugOnCommand : public plat::usbif::UsbFunction {
 public:
  explicit UnplugOnCommand(std::shared_ptr<sim::UsbDeviceFunction> inner) : m_inner(std::move(inner)) {
    m_inner->setChangeListener([this] { changed(); });
  }
  void unplugOn(nexa::Op op) { m_opcode = nexa::code(op); }

  size_t write(std::span<const uint8_t> bytes) override {
    const int want = m_opcode.exchange(-1);
    if (want >= 0 && !bytes.empty() && bytes[0] == want)
      m_inner->unplug();
    else if (want >= 0)
      m_opcode = want;
    return m_inner->write(bytes);
  }
  size_t read(std::span<uint8_t> out) override { return m_inner->read(out); }
  std::vector<uint8_t> deviceId() override { return m_inner->deviceId(); }
  bool connected() override { return m_inner->connected(); }
  std::optional<std::array<uint8_t, 8>> takeEvent() override { return m_inner->takeEvent(); }

  sim::UsbDeviceFunction& inner() { return *m_inner; }

 private:
  std::shared_ptr<sim::UsbDeviceFunction> m_inner;
  std::atomic<int> m_opcode{-1};
};

TEST_F(LaidOutMachine, UsbDeviceUnpluggedDuringACommandIsOfflineAndThePortServesAgainOnItsReturn) {
  auto k = std::make_shared<kernel::Kernel>();
  const auto attachments = plat::readUsbAttachments(machine().hardwareIni());
  ASSERT_EQ(attachments.size(), 1u);
  sim::Identity identity;
  identity.model = attachments[0].model;
  auto usb = std::make_shared<UnplugOnCommand>(
      std::make_shared<sim::UsbDeviceFunction>(std::make_shared<sim::Device>(identity)));
  plat::usbif::addUsbInterfaceDevice(*k, attachments[0].devicePath().substr(4), usb);
  kernel::useInProcessKernel(k);

  ASSERT_EQ(SvLinkInitialize(), 0);
  char model[128] = {};
  std::strcpy(model, kModel);
  uint16_t type = 0;
  int32_t created = 0;
  SvLinkPort* port = nullptr;
  ASSERT_EQ(SvLinkOpenPort("USB001", 0, &type, model, &port, &created), 0);

  plat::Handle event = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  void* raw = plat::makeRaw(event);
  std::array<uint8_t, 8> record{};
  auto eventCame = [&] { return plat::waitForSingleObject(event, 20000) == plat::wait::kObject0; };
  // One command with its reply: the block written, then a read of the response word and data.
  auto command = [&](uint16_t* response) {
    auto block = nexa::CommandBlock::make(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
    std::array<uint8_t, 8> reply{};
    PRB prb;
    prb.service = prbwire::service::kTransfer;
    const auto size = [](const auto& bytes) { return static_cast<uint32_t>(bytes.size()); };
    prb.transfers = {{.kind = prbwire::kind::kWrite, .buffer = block.bytes.data(), .length = size(block.bytes)},
                     {.kind = prbwire::kind::kRead, .buffer = reply.data(), .length = size(reply)}};
    const uint16_t rc = SvLinkPRBRequest(port, &prb, 0);
    *response = prb.transfers[1].bytesDone == reply.size() ? nexa::responseWord(reply[0], reply[1]) : 0;
    return rc;
  };
  constexpr uint16_t kTransferFailed = 8;  // a failed write, read or wait of the USB-interface port

  ASSERT_EQ(SvLinkRegisterEvent(port, raw, record.size(), record.data(), 0), 0);
  usb->unplugOn(nexa::Op::GetActivityId);
  uint16_t response = 0;
  EXPECT_EQ(command(&response), kTransferFailed);
  ASSERT_TRUE(eventCame());
  EXPECT_STREQ(reinterpret_cast<const char*>(record.data()), "OFFLINE");
  EXPECT_EQ(command(&response), kTransferFailed);  // still gone: fails at once, no hang

  // Back again: the same port object runs commands, and after the client unregisters it can
  // register again and hears the device's events.
  usb->inner().plug();
  EXPECT_EQ(command(&response), 0);
  EXPECT_EQ(response, 0x0606);
  EXPECT_EQ(SvLinkUnregisterEvent(port), 0);
  EXPECT_EQ(plat::waitForSingleObject(event, 0), plat::wait::kTimeout);  // OFFLINE came once
  record.fill(0);
  ASSERT_EQ(SvLinkRegisterEvent(port, raw, record.size(), record.data(), 0), 0);
  usb->inner().raiseEvent(sim::EventRecord::kFaxReceivedByte, sim::EventRecord::kFaxReceived);
  ASSERT_TRUE(eventCame());
  EXPECT_EQ(record[sim::EventRecord::kFaxReceivedByte], sim::EventRecord::kFaxReceived);
  EXPECT_EQ(SvLinkUnregisterEvent(port), 0);
  EXPECT_EQ(SvLinkClosePort(port), 0);
  SvLinkShutdown();
  plat::closeRaw(raw);
}

}  // namespace
