// The USB-interface and port-monitor port kinds on a machine with a simulated USB device.
#include "usb_ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "nexaproto.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/setupapi.h"
#include "plat/sync.h"
#include "plat/usbif.h"
#include "plat/usbmon.h"
#include "plat/win32.h"
#include "port.h"
#include "sim/usb_function.h"
#include "svtest/machine_fixture.h"

namespace {

namespace kernel = plat::kernel;

constexpr char kDiscoverIni[] =
    "[Supported Ports]\nPort1=LPT\nPort2=USB\n"
    "[Supported Devices]\nDeviceNum=1\nDevice1=SV-5100\n"
    "[SV-5100]\nDeviceType=25\nModelKey=SV51\n";

// A USB function that records the writes it is given and answers reads from a queue.
class Recorder : public plat::usbif::UsbFunction {
 public:
  size_t write(std::span<const uint8_t> bytes) override {
    std::lock_guard g(m);
    writes.push_back(static_cast<uint32_t>(bytes.size()));
    return bytes.size();
  }
  size_t read(std::span<uint8_t> out) override {
    std::lock_guard g(m);
    reads.push_back(static_cast<uint32_t>(out.size()));
    if (replies.empty())
      return 0;
    auto r = replies.front();
    replies.pop_front();
    const size_t n = std::min(r.size(), out.size());
    std::memcpy(out.data(), r.data(), n);
    return n;
  }
  std::vector<uint8_t> deviceId() override {
    // The BE16 length, the two bytes included, then the text; sized once (an insert behind a
    // short list-initialised vector draws a false -Warray-bounds from GCC 12).
    const std::string t = "MFG:Tarvex;MDL:SV-5100;";
    std::vector<uint8_t> v(2 + t.size());
    plat::storeBe16(v, 0, static_cast<uint16_t>(v.size()));
    std::copy(t.begin(), t.end(), v.begin() + 2);
    return v;
  }
  bool connected() override { return true; }
  std::optional<std::array<uint8_t, 8>> takeEvent() override { return std::nullopt; }

  std::mutex m;
  std::vector<uint32_t> writes, reads;
  std::deque<std::vector<uint8_t>> replies;
};

// A print monitor found under the monitor's name that hands the calls on to the stand-in
// (platform/usbmon) and records their order; the call named in `failing` answers 0 instead.
namespace recording {

namespace um = plat::usbmon;

std::vector<std::string> calls;
std::string failing;
bool nt = true;
um::Monitor2 realNt, wrappedNt;
um::Win9xMonitorTable real9x, wrapped9x;

bool pass(const char* call) {
  calls.push_back(call);
  if (failing != call)
    return true;
  plat::setLastError(plat::err::kGenFailure);
  return false;
}

int32_t writePort(um::PortHandle p, const uint8_t* b, uint32_t n, uint32_t* done) {
  return pass("WritePort") ? (nt ? realNt.writePort : real9x.writePort)(p, b, n, done) : 0;
}
int32_t readPort(um::PortHandle p, uint8_t* b, uint32_t n, uint32_t* done) {
  return pass("ReadPort") ? (nt ? realNt.readPort : real9x.readPort)(p, b, n, done) : 0;
}
int32_t endDocPort(um::PortHandle p) {
  return pass("EndDocPort") ? (nt ? realNt.endDocPort : real9x.endDocPort)(p) : 0;
}
int32_t closePort(um::PortHandle p) { return pass("ClosePort") ? (nt ? realNt.closePort : real9x.closePort)(p) : 0; }
int32_t setPortTimeOuts(um::PortHandle p, const um::CommTimeouts* t, uint32_t r) {
  return pass("SetPortTimeOuts") ? (nt ? realNt.setPortTimeOuts : real9x.setPortTimeOuts)(p, t, r) : 0;
}

// The entries of `real`'s table in `wrapped`, each recorded and failing when named.
template <class Table, Table& real>
void wrap(Table& wrapped) {
  wrapped.openPort = [](auto... a) -> int32_t { return pass("OpenPort") ? real.openPort(a...) : 0; };
  wrapped.startDocPort = [](auto... a) -> int32_t { return pass("StartDocPort") ? real.startDocPort(a...) : 0; };
  wrapped.getPrinterDataFromPort = [](auto... a) -> int32_t {
    return pass("GetPrinterDataFromPort") ? real.getPrinterDataFromPort(a...) : 0;
  };
  wrapped.writePort = writePort, wrapped.readPort = readPort, wrapped.endDocPort = endDocPort;
  wrapped.closePort = closePort, wrapped.setPortTimeOuts = setPortTimeOuts;
}

uintptr_t initialize(void* first, void* second) {
  nt = plat::Machine::current().windowsVersion().isNT();
  if (!nt) {
    if (!::InitializePrintMonitor2(first, &real9x))
      return 0;
    wrapped9x = real9x;
    wrap<um::Win9xMonitorTable, real9x>(wrapped9x);
    *static_cast<um::Win9xMonitorTable*>(second) = wrapped9x;
    return 1;
  }
  auto* table = reinterpret_cast<const um::Monitor2*>(::InitializePrintMonitor2(first, second));
  if (!table)
    return 0;
  realNt = wrappedNt = *table;
  wrap<um::Monitor2, realNt>(wrappedNt);
  return reinterpret_cast<uintptr_t>(&wrappedNt);
}

}  // namespace recording

class UsbPorts : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    std::ofstream(machine().systemDir() / "SvDiscover.ini") << kDiscoverIni;
  }
  void TearDown() override {
    port.reset();
    kernel::useInProcessKernel(nullptr);
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }

  // The machine's hardware, with the simulated device or a recorder behind the device path.
  void attach(const std::string& hardwareIni, std::shared_ptr<Recorder> recorder = nullptr) {
    std::ofstream(machine().hardwareIni()) << hardwareIni;
    auto k = std::make_shared<kernel::Kernel>();
    if (recorder) {
      for (const auto& a : plat::readUsbAttachments(machine().hardwareIni()))
        plat::usbif::addUsbInterfaceDevice(*k, a.devicePath().substr(4), recorder);
    } else {
      hardware = sim::attachUsbHardware(*k, machine().hardwareIni());
    }
    kernel::useInProcessKernel(k);
    ASSERT_TRUE(plat::layOutUsbDeviceRegistry());
  }

  uint16_t open(std::unique_ptr<SvLinkPort> p, const char* name, const char* model = "SV-5100") {
    port = std::move(p);
    std::memset(modelName, 0, sizeof modelName);
    std::strcpy(modelName, model);
    deviceType = 0xFFFF;
    int32_t created = 0;
    return port->OpenPort(name, 0, &deviceType, modelName, &created);
  }

  // A command with its response: the block and parameters written, then a read of `replySize`.
  uint16_t command(std::vector<uint8_t>* reply, size_t replySize = 8) {
    auto block = nexa::CommandBlock::make(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
    PRB prb;
    PrbTransfer w;
    w.kind = 1;
    w.buffer = block.bytes.data();
    w.length = static_cast<uint32_t>(block.bytes.size());
    PrbTransfer r;
    r.kind = 2;
    reply->assign(replySize, 0);
    r.buffer = reply->data();
    r.length = static_cast<uint32_t>(replySize);
    prb.transfers = {w, r};
    const uint16_t rc = port->PRBRequest(&prb, 0);
    reply->resize(prb.transfers[1].bytesDone);
    return rc;
  }

  std::unique_ptr<SvLinkPort> port;
  std::vector<sim::UsbHardware> hardware;
  char modelName[128];
  uint16_t deviceType = 0;
};

constexpr char kOneDevice[] = "[USB1]\nModel=SV-5100\nDeviceType=25\n";

TEST_F(UsbPorts, UsbInterfacePortOpensReadsTheIdAndRunsCommands) {
  attach(kOneDevice);
  ASSERT_EQ(open(svl::usb::makeUsbPort(), "USB001"), 0);
  EXPECT_EQ(deviceType, 25);

  std::array<uint8_t, 256> id;
  id.fill(0xAA);
  uint32_t length = 0;
  ASSERT_EQ(port->GetDeviceId(id.data(), id.size(), &length), 0);
  const std::string text = "MFG:Tarvex;CMD:NEXA,PCL;MDL:SV-5100;CLS:PRINTER;DES:Tarvex SV-5100;";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id.data() + 2)), text);
  EXPECT_EQ(length, text.size() + 2);
  EXPECT_EQ(id[128], 0xAA);  // 128 bytes delivered, no more

  std::vector<uint8_t> reply;
  ASSERT_EQ(command(&reply), 0);
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(nexa::responseWord(reply[0], reply[1]), 0x0606);
  EXPECT_EQ(port->ServiceRequest(0x8104, 1, 0, reply.data(), 1, 0), 13);
  EXPECT_EQ(port->DeviceReset(), 0);
  EXPECT_EQ(port->ClosePort(), 0);
}

TEST_F(UsbPorts, UsbInterfacePortIsNotOpenedWithoutItsDevice) {
  attach("[USB1]\nModel=SV-5100\nDeviceType=24\n");  // another product id than the model's type
  EXPECT_EQ(open(svl::usb::makeUsbPort(), "USB001"), 5);
  attach("[USB1]\nModel=SV-3000\nDeviceType=25\n");  // not the model asked for
  EXPECT_EQ(open(svl::usb::makeUsbPort(), "USB001"), 5);
  attach(kOneDevice);
  plat::hideModule("SetupApi.dll");
  EXPECT_EQ(open(svl::usb::makeUsbPort(), "USB001"), 5);
  plat::resetModuleSeams();
  setWindows("98");
  attach(kOneDevice);
  EXPECT_EQ(open(svl::usb::makeUsbPort(), "USB001"), 0);  // found through the 9x registry
}

TEST_F(UsbPorts, LongWritesAreSplitInto64KiBPieces) {
  auto rec = std::make_shared<Recorder>();
  attach(kOneDevice, rec);
  ASSERT_EQ(open(svl::usb::makeUsbPort(), "USB001"), 0);
  const struct {
    uint32_t total;
    std::vector<uint32_t> writes;
  } cases[] = {
      {150000, {65536, 65536, 18928}}, {65535, {65535}}, {65536, {65536}}, {131072, {65536, 65536}}, {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    rec->writes.clear();
    rec->replies = {{0x06, 0x06}};
    std::vector<uint8_t> data(c.total, 0x5A), reply(2);
    PRB prb;
    PrbTransfer w, r;
    w.kind = 1, w.buffer = data.data(), w.length = c.total;
    r.kind = 2, r.buffer = reply.data(), r.length = 2;
    prb.transfers = {w, r};
    EXPECT_EQ(port->PRBRequest(&prb, 0), 0);
    EXPECT_EQ(rec->writes, c.writes);
    EXPECT_EQ(prb.transfers[1].bytesDone, 2u);
  }
}

TEST_F(UsbPorts, AReplyThatNeverComesIsATimeOutAndAShortOneIsNot) {
  plat::Clock::instance().setReal(1000.0);
  auto rec = std::make_shared<Recorder>();
  attach(kOneDevice, rec);
  ASSERT_EQ(open(svl::usb::makeUsbPort(), "USB001"), 0);
  std::vector<uint8_t> reply;
  EXPECT_EQ(command(&reply), svlink::kTimeout);
  EXPECT_TRUE(reply.empty());
  rec->replies = {{0x06, 0x06, 1}};
  EXPECT_EQ(command(&reply), 0);
  EXPECT_EQ(reply.size(), 3u);
}

TEST_F(UsbPorts, EventsOfflineOnUnplugAndReuseAfterTheDeviceReturns) {
  attach(kOneDevice);
  ASSERT_EQ(open(svl::usb::makeUsbPort(), "USB001"), 0);
  sim::UsbDeviceFunction& usb = *hardware[0].function;
  plat::Handle event = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  void* raw = plat::makeRaw(event);
  std::array<uint8_t, 8> buffer{};
  auto waitForClient = [&] { return plat::waitForSingleObject(event, 20000) == plat::wait::kObject0; };

  ASSERT_EQ(port->RegisterEvent(raw, buffer.size(), buffer.data(), 0), 0);
  EXPECT_EQ(port->RegisterEvent(raw, buffer.size(), buffer.data(), 0), 5);
  usb.raiseEvent(sim::EventRecord::kFaxReceivedByte, sim::EventRecord::kFaxReceived);
  ASSERT_TRUE(waitForClient());
  EXPECT_EQ(buffer[sim::EventRecord::kFaxReceivedByte], sim::EventRecord::kFaxReceived);

  // Unplugged: the wait ends, the client learns OFFLINE; a command fails without hanging.
  usb.unplug();
  ASSERT_TRUE(waitForClient());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), "OFFLINE");
  std::vector<uint8_t> reply;
  EXPECT_EQ(command(&reply), svlink::kTransferFailed);
  EXPECT_EQ(port->UnregisterEvent(), 0);

  // Back again: the same port serves commands and events.
  usb.plug();
  EXPECT_EQ(command(&reply), 0);
  buffer.fill(0);
  EXPECT_EQ(plat::waitForSingleObject(event, 0), plat::wait::kTimeout);  // OFFLINE came once
  ASSERT_EQ(port->RegisterEvent(raw, buffer.size(), buffer.data(), 0), 0);
  usb.raiseEvent(6, 0x40);
  ASSERT_TRUE(waitForClient());
  EXPECT_EQ(buffer[6], 0x40);
  // Unregistering ends the thread, which says OFFLINE once more.
  EXPECT_EQ(port->UnregisterEvent(), 0);
  ASSERT_TRUE(waitForClient());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), "OFFLINE");
  // Unplugged while the thread stops: no hang.
  ASSERT_EQ(port->RegisterEvent(raw, buffer.size(), buffer.data(), 0), 0);
  usb.unplug();
  EXPECT_EQ(port->UnregisterEvent(), 0);
  plat::closeRaw(raw);
}

TEST_F(UsbPorts, PortMonitorPortOpensThroughTheMonitorAndGathersWrites) {
  auto rec = std::make_shared<Recorder>();
  attach(kOneDevice, rec);
  ASSERT_EQ(open(svl::usb::makeMonitorPort(), "Printer_vx_usb001"), 0);
  EXPECT_EQ(deviceType, 25);
  EXPECT_STREQ(modelName, "SV-5100");

  rec->replies = {{0x06, 0x06}};
  std::vector<uint8_t> a(10, 1), b(6, 2), reply(2);
  PRB prb;
  PrbTransfer w1, w2, r;
  w1.kind = 1, w1.buffer = a.data(), w1.length = 10;
  w2.kind = 1, w2.buffer = b.data(), w2.length = 6;
  r.kind = 2, r.buffer = reply.data(), r.length = 2;
  prb.transfers = {w1, w2, r};
  ASSERT_EQ(port->PRBRequest(&prb, 0), 0);
  EXPECT_EQ(rec->writes, std::vector<uint32_t>{16});
  EXPECT_EQ(rec->reads, std::vector<uint32_t>{2});
  EXPECT_EQ(prb.transfers[2].bytesDone, 2u);
  EXPECT_EQ(port->RegisterEvent(nullptr, 0, nullptr, 0), 15);
  EXPECT_EQ(port->ClosePort(), 0);
  EXPECT_EQ(port->ClosePort(), 3);
}

TEST_F(UsbPorts, PortMonitorModelCheck) {
  struct Case {
    const char* deviceId;
    const char* model;
    uint16_t result;
    uint16_t type;
    const char* modelAfter;
  };
  const Case cases[] = {
      {"MFG:Tarvex;MODEL:SV-5100 Plus;", "SV-5100", 0, 25, "SV-5100"},
      {"MFG:Tarvex;MDL:SV-3000;", "SV-5100", 3, 0, "SV-5100"},
      {"MFG:Tarvex;CMD:NEXA;", "SV-5100", 3, 0, "SV-5100"},
      {"MFG:Tarvex;MDL:SV-51;", "SV-51", 0, 0, ""},  // no entry names the model: the closing empty one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceId);
    attach(std::string(kOneDevice) + "DeviceId=" + c.deviceId + "\n");
    EXPECT_EQ(open(svl::usb::makeMonitorPort(), "Printer_vx_usb001", c.model), c.result);
    if (c.result == 0) {
      EXPECT_EQ(deviceType, c.type);
      EXPECT_STREQ(modelName, c.modelAfter);
      port->ClosePort();
    }
  }
  plat::hideModule("svusbmon.dll");
  EXPECT_EQ(open(svl::usb::makeMonitorPort(), "Printer_vx_usb001"), 6);
}

// The open calls the monitor in order and undoes what it did when a step fails: a failed start
// of the document or setting of the time-outs closes the monitor's port alone; a failed model
// check closes the port as ClosePort does, ending the document first.
TEST_F(UsbPorts, PortMonitorPortUndoesOnlyWhatTheMonitorDid) {
  const std::vector<std::string> opened = {"OpenPort", "StartDocPort", "SetPortTimeOuts", "GetPrinterDataFromPort"};
  struct Case {
    const char* failing;
    const char* deviceId;
    uint16_t result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"OpenPort", "", 3, {"OpenPort"}},
      {"StartDocPort", "", 3, {"OpenPort", "StartDocPort", "ClosePort"}},
      {"SetPortTimeOuts", "", 3, {"OpenPort", "StartDocPort", "SetPortTimeOuts", "ClosePort"}},
      {"GetPrinterDataFromPort",
       "",
       3,
       {"OpenPort", "StartDocPort", "SetPortTimeOuts", "GetPrinterDataFromPort", "EndDocPort", "ClosePort"}},
      {"",
       "MFG:Tarvex;MDL:SV-3000;",
       3,
       {"OpenPort", "StartDocPort", "SetPortTimeOuts", "GetPrinterDataFromPort", "EndDocPort", "ClosePort"}},
      {"", "", 0, opened},
  };
  plat::registerTestModule("svusbmon.dll",
                           {{0, "InitializePrintMonitor2", reinterpret_cast<void*>(&recording::initialize)}});
  for (const char* windows : {"XP", "98"}) {
    setWindows(windows);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(windows) + " failing " + c.failing + " " + c.deviceId);
      attach(std::string(kOneDevice) + (*c.deviceId ? std::string("DeviceId=") + c.deviceId + "\n" : ""));
      recording::calls.clear();
      recording::failing = c.failing;
      EXPECT_EQ(open(svl::usb::makeMonitorPort(), "Printer_vx_usb001"), c.result);
      EXPECT_EQ(recording::calls, c.calls);
      if (c.result == 0) {
        recording::calls.clear();
        EXPECT_EQ(port->ClosePort(), 0);
        EXPECT_EQ(recording::calls, (std::vector<std::string>{"EndDocPort", "ClosePort"}));
      }
    }
  }
}

TEST_F(UsbPorts, SystemErrorsMapToTransportCodes) {
  const std::pair<uint32_t, uint16_t> cases[] = {{0, 0}, {2, 1}, {87, 6}, {997, 7}, {1784, 10}, {31, 17}};
  for (auto [error, code] : cases)
    EXPECT_EQ(svl::usb::transportCodeOf(error), code) << error;
}

}  // namespace
