// The USB port monitor "svupmon.dll" loaded by the spooler: ports made through the monitor's own
// AddPort (USB001, then the first free name), and deleted through its DeletePort, which agrees only
// for its own, on the NT family (UTF-16 names) and on Windows 9x (8-bit names).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

constexpr char kMonitor[] = "Tarvex Sorvana USB Port";

class UsbPortMonitor : public svtest::MachineFixture {
 protected:
  static std::vector<std::string> ports() {
    std::vector<PortInfo> all;
    EXPECT_TRUE(EnumPorts(&all));
    std::vector<std::string> names;
    for (const PortInfo& p : all)
      names.push_back(p.portName + " " + p.monitorName);
    return names;
  }
};

TEST_F(UsbPortMonitor, MakesTheFirstFreeUsbPortAndDeletesOnlyItsOwn) {
  installPrograms();
  spool::registerNullPortMonitor("nullport.dll");
  for (const char* release : {"XP", "98"}) {
    SCOPED_TRACE(release);
    setWindows(release);
    const bool nt = machine().windowsVersion().isNT();
    ASSERT_TRUE(AddMonitor(kMonitor, "svupmon.dll"));
    ASSERT_TRUE(AddMonitor("Other", "svupmon.dll"));
    ASSERT_TRUE(AddPortThroughMonitor(0, kMonitor));
    ASSERT_TRUE(AddPortThroughMonitor(0, kMonitor));
    ASSERT_TRUE(DeletePort("USB001"));
    ASSERT_TRUE(AddPortThroughMonitor(0, "Other"));  // takes the free name again
    EXPECT_EQ(ports(), (std::vector<std::string>{"USB001 Other", std::string("USB002 ") + kMonitor}));
    ASSERT_TRUE(AddMonitor("Null", "nullport.dll"));  // a monitor of another library
    ASSERT_TRUE(AddPort("LPT1:", "Null"));

    // The monitor's own DeletePort, with names in the family's text form.
    HMODULE library = LoadLibrary("svupmon.dll");
    ASSERT_NE(library, nullptr);
    auto init = procAddress<InitializeMonitorExFn>(library, "InitializeMonitorEx");
    ASSERT_NE(init, nullptr);
    MonitorTable table{};
    const std::string root = std::string("System\\CurrentControlSet\\Control\\Print\\Monitors\\") + kMonitor;
    const std::u16string root16(root.begin(), root.end());
    auto text = [&](const std::string& s, std::u16string& wide) -> MonitorText {
      wide.assign(s.begin(), s.end());
      return nt ? static_cast<MonitorText>(wide.c_str()) : static_cast<MonitorText>(s.c_str());
    };
    ASSERT_EQ(init(nt ? static_cast<MonitorText>(root16.c_str()) : static_cast<MonitorText>(root.c_str()), &table), 1);
    ASSERT_NE(table.deletePort, nullptr);
    EXPECT_NE(table.openPort, nullptr);  // documents are carried
    auto deletePort = reinterpret_cast<DeletePortFn>(table.deletePort);
    std::u16string w;
    const std::string other = "lpt1:", own = "usb002", none = "USB003";
    EXPECT_EQ(deletePort(nullptr, 0, text(other, w)), 0);  // another monitor's
    EXPECT_EQ(lastError(), err::kAccessDenied);
    EXPECT_EQ(deletePort(nullptr, 0, text(none, w)), 0);
    EXPECT_EQ(lastError(), spool::kErrorUnknownPort);
    EXPECT_EQ(deletePort(nullptr, 0, text(own, w)), 1);
    EXPECT_EQ(ports().size(), 3u);  // agreeing, the monitor leaves the forgetting to the spooler

    // The spooler's DeletePort goes through the port's monitor.
    spool::clearSpoolRecord();
    ASSERT_TRUE(DeletePort("USB002"));
    EXPECT_EQ(ports(), (std::vector<std::string>{"LPT1: Null", "USB001 Other"}));
    const std::vector<spool::SpoolEvent> record = spool::spoolRecord();
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].name, "DeletePort");
    EXPECT_EQ(record[0].text, "USB002");
    EXPECT_TRUE(record[0].ok);
    FreeLibrary(library);

    ASSERT_TRUE(DeletePort("USB001"));  // the library serves both of its names
    ASSERT_TRUE(DeletePort("LPT1:"));   // a monitor without DeletePort leaves it to the spooler
    ASSERT_TRUE(DeleteMonitor("Null"));
    ASSERT_TRUE(DeleteMonitor("Other"));
    ASSERT_TRUE(DeleteMonitor(kMonitor));
  }
  unregisterTestModule("nullport.dll");
}

}  // namespace
