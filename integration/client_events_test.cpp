// The client library's event delivery: records written into a device's event mailslot reach the
// window that registered, the mailslot's writers are the server's account and the registering
// user only, the server's end is announced once per object, a monitor outside the console session
// waits for the console, and the request server's own events arrive over the simulated device.
#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

// Before svclient.h, whose event type macros would otherwise meet the device API's constants.
#include "client_fixture.h"
#include "svtest/device_events.h"
#include "svtest/objects_fixture.h"

#include "events.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "sim/panel.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using svclient::EventDelivery;
using svclient::EventKind;

constexpr plat::UINT kEventMessage = 0x500;  // what the suite's clients register
constexpr uint32_t kLong = 30000;            // a bound on waits, never reached when things work

struct Posted {
  plat::UINT message = 0;
  uint32_t type = 0;
  uint32_t value = 0;
  friend bool operator==(const Posted&, const Posted&) = default;
};
std::ostream& operator<<(std::ostream& os, const Posted& p) {
  return os << "{0x" << std::hex << p.message << std::dec << ", " << p.type << ", " << p.value << "}";
}

// A window of the test's thread that collects the event messages (0x500 to 0x5FF) posted to it.
class ClientWindow {
 public:
  ClientWindow() : m_window("ClientEventsTest" + std::to_string(s_count++)) {}
  plat::HWND hwnd() const { return m_window.hwnd(); }

  // The next event message within ms machine milliseconds.
  std::optional<Posted> next(uint32_t ms = kLong) {
    std::optional<Posted> got;
    svtest::eventually([&] { return (got = take()).has_value(); }, ms);
    return got;
  }
  // What arrives within ms machine milliseconds.
  std::vector<Posted> collect(uint32_t ms) {
    std::vector<Posted> out;
    plat::Deadline d(ms);
    while (!d.expired()) {
      while (auto p = take())
        out.push_back(*p);
      plat::Clock::instance().sleep(20);
    }
    while (auto p = take())
      out.push_back(*p);
    return out;
  }

 private:
  std::optional<Posted> take() {
    plat::MSG msg;
    if (!plat::PeekMessage(&msg, m_window.hwnd(), kEventMessage, kEventMessage + 0xFF, plat::kPmRemove))
      return std::nullopt;
    return Posted{msg.message, static_cast<uint32_t>(msg.wParam), static_cast<uint32_t>(msg.lParam)};
  }

  static inline std::atomic<int> s_count{0};
  svtest::ThreadWindow m_window;
};

std::array<uint8_t, 8> record(uint32_t type, uint32_t value) {
  std::array<uint8_t, 8> r{};
  plat::storeLe32(r, 0, type);
  plat::storeLe32(r, 4, value);
  return r;
}

// Writes one message as the device server does: open, write, close.
bool writeMessage(const std::string& slot, std::span<const uint8_t> bytes) {
  plat::Handle w = plat::openMailslot(slot);
  return w && plat::writeMailslot(w, bytes);
}

bool slotIsLive(const std::string& slot) { return static_cast<bool>(plat::openMailslot(slot)); }

class ClientEvents : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setWindows("XP");
    svtest::installServerService();  // the library makes sure the server's service runs
  }
};

// The exported objects of ids 9 and 10, with device names with and without blanks.
TEST_F(ClientEvents, RecordsReachTheRegisteredWindowUntilTheWakeUpRecordOfTheStop) {
  installPrograms();
  ASSERT_EQ(SvsifInitialize(), 0u);
  struct Case {
    const char* windows;  // the release the machine emulates
    uint16_t clientId;
    const char* device;
    const char* slot;
    const char* windowClass;  // of the object's hidden window
    bool hasWindow;           // the scanner object has one on Windows XP only
    Posted last;              // the wake-up record of the stop
    bool closeOnly;           // stopped by the close instead of SvsifUnregisterEvent
  };
  const Case cases[] = {
      {"XP",
       SVSIF_CLIENT_FAX_EVENT,
       "SV-5100",
       "\\\\.\\mailslot\\FaxEvent\\SV-5100",
       "FaxEvent_SV-5100_WndClass",
       true,
       {kEventMessage, 6, 0},
       false},
      {"XP",
       SVSIF_CLIENT_FAX_EVENT,
       "Sorvana Q480",
       "\\\\.\\mailslot\\FaxEvent\\Sorvana\\Q480",
       "FaxEvent_Sorvana\\Q480_WndClass",
       true,
       {kEventMessage, 6, 0},
       true},
      {"XP",
       SVSIF_CLIENT_SCAN_EVENT,
       "Sorvana Q480",
       "\\\\.\\mailslot\\Scanner\\Sorvana\\Q480",
       "ScannerEvent_Sorvana\\Q480_WndClass",
       true,
       {kEventMessage, 0, 0},
       false},
      {"2000",
       SVSIF_CLIENT_SCAN_EVENT,
       "SV-5100",
       "\\\\.\\mailslot\\Scanner\\SV-5100",
       "ScannerEvent_SV-5100_WndClass",
       false,
       {kEventMessage, 0, 0},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.windows) + " " + c.slot);
    setWindows(c.windows);
    ClientWindow client;
    SVSIF_HANDLE handle = nullptr;
    ASSERT_EQ(SvsifOpenDevice(c.clientId, c.device, &handle), 0u);
    EXPECT_FALSE(slotIsLive(c.slot));  // the open alone starts nothing
    ASSERT_EQ(SvsifRegisterEventMsg(handle, client.hwnd(), kEventMessage), 0u);
    const plat::HWND hidden = plat::FindWindow(c.windowClass, nullptr);
    EXPECT_EQ(hidden != 0, c.hasWindow);

    ASSERT_TRUE(writeMessage(c.slot, record(1, 0)));
    EXPECT_EQ(client.next(), (Posted{kEventMessage, 1, 0}));
    // Records of another length are not delivered; the next whole one is.
    const uint8_t shortRecord[4] = {2, 0, 0, 0};
    ASSERT_TRUE(writeMessage(c.slot, shortRecord));
    EXPECT_FALSE(writeMessage(c.slot, std::array<uint8_t, 9>{}));  // over the mailslot's maximum
    ASSERT_TRUE(writeMessage(c.slot, record(3, 0xFFFFFFFFu)));
    EXPECT_EQ(client.next(), (Posted{kEventMessage, 3, 0xFFFFFFFFu}));

    if (c.closeOnly)
      ASSERT_EQ(SvsifCloseDevice(handle), 0u);
    else
      ASSERT_EQ(SvsifUnregisterEvent(handle), 0u);
    // The reader and the window have ended: the mailslot and the hidden window are gone, and
    // the wake-up record was the last message.
    EXPECT_FALSE(slotIsLive(c.slot));
    EXPECT_EQ(plat::lastError(), plat::err::kFileNotFound);
    EXPECT_EQ(plat::FindWindow(c.windowClass, nullptr), 0u);
    EXPECT_EQ(client.collect(200), std::vector<Posted>{c.last});
    if (!c.closeOnly) {
      EXPECT_EQ(SvsifUnregisterEvent(handle), 0u);  // nothing left to stop
      // A registration after the stop starts over.
      ASSERT_EQ(SvsifRegisterEventMsg(handle, client.hwnd(), kEventMessage + 1), 0u);
      ASSERT_TRUE(writeMessage(c.slot, record(8, 25)));
      EXPECT_EQ(client.next(), (Posted{kEventMessage + 1, 8, 25}));
      EXPECT_EQ(SvsifCloseDevice(handle), 0u);
      EXPECT_FALSE(slotIsLive(c.slot));
    }
  }
  SVSIF_HANDLE handle = nullptr;
  EXPECT_EQ(SvsifOpenDevice(SVSIF_CLIENT_FAX_EVENT, nullptr, &handle), 87u);
  EXPECT_EQ(SvsifShutdown(), 0u);
}

// A window of this child's own, its handle sent back through the mailslot named by args[0];
// the child stays until killed.
SV_CHILD(foreign_window) {
  ClientWindow window;
  if (!writeMessage(args.at(0), record(window.hwnd(), 0)))
    return 2;
  plat::MSG msg;
  while (plat::GetMessage(&msg, 0, 0, 0) > 0)
    plat::DispatchMessage(&msg);
  return 0;
}

TEST_F(ClientEvents, OnlyAWindowOfThisProcessIsRegisteredAndNoRegistrationStartsASecondDelivery) {
  installPrograms();
  const std::string back = "\\\\.\\mailslot\\ClientEventsTest\\Window";
  plat::Handle answers = plat::createMailslot(back, 8, kLong);
  ASSERT_TRUE(answers);
  auto child = svtest::ChildProcess::start("foreign_window", {back});
  std::array<uint8_t, 8> answer{};
  uint32_t got = 0;
  ASSERT_TRUE(plat::readMailslot(answers, answer, &got));
  const plat::HWND foreign = plat::loadLe32(answer, 0);
  ASSERT_TRUE(plat::IsWindow(foreign));

  ASSERT_EQ(SvsifInitialize(), 0u);
  SVSIF_HANDLE handle = nullptr;
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_FAX_EVENT, "SV-5100", &handle), 0u);
  for (plat::HWND window : {plat::HWND{0}, foreign, plat::HWND{0x7FFFFFF0}}) {
    SCOPED_TRACE(window);
    EXPECT_EQ(SvsifRegisterEventMsg(handle, window, kEventMessage), 87u);
    EXPECT_EQ(plat::FindWindow("FaxEvent_SV-5100_WndClass", nullptr), 0u);
    EXPECT_FALSE(slotIsLive("\\\\.\\mailslot\\FaxEvent\\SV-5100"));
  }
  EXPECT_EQ(SvsifUnregisterEvent(handle), 0u);

  // A second registration while registered moves the events to the new window and message and
  // starts nothing more; a refused one changes nothing.
  ClientWindow first, second;
  ASSERT_EQ(SvsifRegisterEventMsg(handle, first.hwnd(), kEventMessage), 0u);
  ASSERT_EQ(SvsifRegisterEventMsg(handle, second.hwnd(), kEventMessage + 1), 0u);
  EXPECT_EQ(SvsifRegisterEventMsg(handle, foreign, kEventMessage + 2), 87u);
  ASSERT_TRUE(writeMessage("\\\\.\\mailslot\\FaxEvent\\SV-5100", record(2, 0)));
  EXPECT_EQ(second.next(), (Posted{kEventMessage + 1, 2, 0}));
  const plat::HWND hidden = plat::FindWindow("FaxEvent_SV-5100_WndClass", nullptr);
  EXPECT_EQ(plat::FindWindowEx(0, hidden, "FaxEvent_SV-5100_WndClass", nullptr), 0u);
  EXPECT_EQ(SvsifCloseDevice(handle), 0u);
  EXPECT_EQ(second.collect(200), (std::vector<Posted>{{kEventMessage + 1, 6, 0}}));
  EXPECT_EQ(first.collect(0), std::vector<Posted>{});
  EXPECT_EQ(SvsifShutdown(), 0u);
  child.kill();
}

// Registers a fax event object for args[0] and ends without unregistering or closing.
SV_CHILD(registered_exit) {
  ClientWindow window;
  SVSIF_HANDLE handle = nullptr;
  if (SvsifInitialize() != 0 || SvsifOpenDevice(SVSIF_CLIENT_FAX_EVENT, args.at(0).c_str(), &handle) != 0 ||
      SvsifRegisterEventMsg(handle, window.hwnd(), kEventMessage) != 0)
    return 2;
  return slotIsLive("\\\\.\\mailslot\\FaxEvent\\" + args.at(0)) ? 0 : 3;
}

TEST_F(ClientEvents, AProcessEndingWhileRegisteredExitsAndLeavesTheNameFree) {
  installPrograms();
  auto child = svtest::ChildProcess::start("registered_exit", {"SV-5100"});
  EXPECT_EQ(child.wait(), 0);
  ClientWindow client;
  EventDelivery delivery(EventKind::Fax, "SV-5100", 0);
  ASSERT_EQ(delivery.registerWindow(client.hwnd(), kEventMessage), 0u);
  ASSERT_TRUE(writeMessage("\\\\.\\mailslot\\FaxEvent\\SV-5100", record(2, 0)));
  EXPECT_EQ(client.next(), (Posted{kEventMessage, 2, 0}));
}

// Opens the event mailslot named by args[0] as this child's account and writes one record:
// 0 written, 5 refused, 2 any other failure.
SV_CHILD(event_writer) {
  plat::Handle w = plat::openMailslot(args.at(0));
  if (!w)
    return plat::lastError() == plat::err::kAccessDenied ? 5 : 2;
  return plat::writeMailslot(w, record(1, 7)) ? 0 : 2;
}

TEST_F(ClientEvents, OnlyTheServersAccountAndTheRegisteringUserWriteIntoTheMailslot) {
  const std::string registering = plat::currentAccount();
  ClientWindow client;
  EventDelivery delivery(EventKind::Fax, "SV-5100", 0);
  ASSERT_EQ(delivery.registerWindow(client.hwnd(), kEventMessage), 0u);
  struct Case {
    const char* account;
    int exitCode;
  };
  const Case cases[] = {
      {"Stranger", 5},
      {"User", 5},
      {plat::kAccountSystem, 0},
      {registering.c_str(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    const std::string account = c.account;  // the list may name the account being replaced
    ASSERT_TRUE(plat::setCurrentAccount(account));
    auto child = svtest::ChildProcess::start("event_writer", {"\\\\.\\mailslot\\FaxEvent\\SV-5100"});
    ASSERT_TRUE(plat::setCurrentAccount(registering));
    EXPECT_EQ(child.wait(), c.exitCode);
    if (c.exitCode == 0) {
      EXPECT_EQ(client.next(), (Posted{kEventMessage, 1, 7}));
    }
  }
  // Another process cannot take the name over either while it is held.
  EXPECT_FALSE(plat::createMailslot("\\\\.\\mailslot\\FaxEvent\\SV-5100", 0, 0));
  EXPECT_EQ(delivery.unregister(), 0u);
  EXPECT_EQ(client.collect(200), (std::vector<Posted>{{kEventMessage, 6, 0}}));
}

// The server's liveness as the client checks it, without a server: a mailslot of the service's
// name. Time runs four times as fast, so that the five-second watch comes round quickly.
TEST_F(ClientEvents, EveryWatchingObjectAnnouncesTheServersEndOnce) {
  plat::Clock::instance().setReal(4.0);
  plat::Handle service =
      plat::createMailslot("\\\\.\\mailslot\\Sorvana\\Service", 0, 0, plat::MailslotAccess::Everyone);
  ASSERT_TRUE(service);
  ClientWindow client;
  // Two fax event objects of one process, for two devices, and a monitor.
  EventDelivery faxA(EventKind::Fax, "Dev A", 0);
  EventDelivery faxB(EventKind::Fax, "Dev B", 0);
  EventDelivery monitor(EventKind::Monitor, "Dev A", 25);
  EventDelivery scanner(EventKind::Scanner, "Dev A", 0);
  ASSERT_EQ(faxA.registerWindow(client.hwnd(), kEventMessage), 0u);
  ASSERT_EQ(faxB.registerWindow(client.hwnd(), kEventMessage + 1), 0u);
  ASSERT_EQ(monitor.registerWindow(client.hwnd(), kEventMessage + 2), 0u);
  ASSERT_EQ(scanner.registerWindow(client.hwnd(), kEventMessage + 3), 0u);
  // While the server lives, the watch says nothing.
  EXPECT_EQ(client.collect(6000), std::vector<Posted>{});
  service = {};
  std::vector<Posted> got = client.collect(16000);  // three watch periods
  std::sort(got.begin(), got.end(), [](const Posted& a, const Posted& b) { return a.message < b.message; });
  EXPECT_EQ(got,
            (std::vector<Posted>{{kEventMessage, 10, 0}, {kEventMessage + 1, 10, 0}, {kEventMessage + 2, 10, 25}}));
}

// A monitor of a process whose session is not at the console makes its mailslot when the
// session comes to the console, and gives it up when the session leaves it again.
TEST_F(ClientEvents, AMonitorOutsideTheConsoleSessionListensOnceItsSessionIsAtTheConsole) {
  plat::Clock::instance().setReal(4.0);
  const std::string slot = "\\\\.\\mailslot\\Monitor\\Dev\\C";
  const uint32_t other = plat::sessionCreate();
  ASSERT_TRUE(plat::sessionConnectConsole(other));  // our session 0 is disconnected now
  ClientWindow client;
  EventDelivery monitor(EventKind::Monitor, "Dev C", 25);
  ASSERT_EQ(monitor.registerWindow(client.hwnd(), kEventMessage), 0u);
  EXPECT_FALSE(slotIsLive(slot));

  ASSERT_TRUE(plat::sessionConnectConsole(0));
  ASSERT_TRUE(svtest::eventually([&] { return slotIsLive(slot); }, kLong));
  ASSERT_TRUE(writeMessage(slot, record(6, 0x40)));
  EXPECT_EQ(client.next(), (Posted{kEventMessage, 6, 0x40}));

  ASSERT_TRUE(plat::sessionConnectConsole(other));
  EXPECT_TRUE(svtest::eventually([&] { return !slotIsLive(slot); }, kLong));
  EXPECT_EQ(monitor.unregister(), 0u);
  EXPECT_EQ(client.collect(200), std::vector<Posted>{});  // no mailslot, no wake-up record
}

// The request server in this process over the simulated device on LPT1.
class ClientEventsServer : public svtest::ServedClientFixture {};

TEST_F(ClientEventsServer, TheDevicesEventsArriveAndTheServersStopIsAnnouncedOncePerObject) {
  ClientWindow client;
  // The device's own events go to the mailslots of its model: the scan button reaches the
  // scanner event object and the monitor.
  SVSIF_HANDLE scanner = nullptr;
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_SCAN_EVENT, svtest::kObjectsModel, &scanner), 0u);
  ASSERT_EQ(SvsifRegisterEventMsg(scanner, client.hwnd(), kEventMessage + 3), 0u);
  EventDelivery modelMonitor(EventKind::Monitor, svtest::kObjectsModel, svtest::kObjectsDeviceType);
  ASSERT_EQ(modelMonitor.registerWindow(client.hwnd(), kEventMessage + 2), 0u);
  sim::pressScanButton(device());
  std::vector<Posted> seen;
  const auto saw = [&](plat::UINT message) {
    const Posted button{message, SVSIF_EVENTTYPE_PUSHBUTTON, svtest::kObjectsDeviceType};
    return std::find(seen.begin(), seen.end(), button) != seen.end();
  };
  EXPECT_TRUE(svtest::eventually(
      [&] {
        while (std::optional<Posted> p = client.next(0))
          seen.push_back(*p);
        return saw(kEventMessage + 3) && saw(kEventMessage + 2);
      },
      kLong))
      << ::testing::PrintToString(seen);
  ASSERT_EQ(SvsifCloseDevice(scanner), 0u);
  ASSERT_EQ(modelMonitor.unregister(), 0u);

  // Objects named by the port hear nothing from the device: what they get is the watch's.
  SVSIF_HANDLE fax = nullptr;
  ASSERT_EQ(SvsifOpenDevice(SVSIF_CLIENT_FAX_EVENT, "LPT1", &fax), 0u);
  ASSERT_EQ(SvsifRegisterEventMsg(fax, client.hwnd(), kEventMessage), 0u);
  EventDelivery monitor(EventKind::Monitor, "LPT1", svtest::kObjectsDeviceType);
  ASSERT_EQ(monitor.registerWindow(client.hwnd(), kEventMessage + 1), 0u);
  (void)client.collect(0);
  m_serverRunning = false;
  ASSERT_EQ(RpsShutdown(1), 0);
  std::vector<Posted> got = client.collect(15000);  // three watch periods
  std::sort(got.begin(), got.end(), [](const Posted& a, const Posted& b) { return a.message < b.message; });
  EXPECT_EQ(got, (std::vector<Posted>{{kEventMessage, 10, 0}, {kEventMessage + 1, 10, svtest::kObjectsDeviceType}}));
  EXPECT_EQ(SvsifCloseDevice(fax), 0u);
}

}  // namespace
