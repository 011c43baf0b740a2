// A print job along the whole print path: the spooler stand-in drives a spooled document through
// the language monitor svportmon, which hands it to the print API svoutput, which writes it
// through svclient's print object to the request server in this process and on to the simulated
// device on LPT1. What the device's print sink holds is compared with what was spooled.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "objects_fixture.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/ui_model.h"
#include "sim/device.h"
#include "sim/panel.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/wait.h"

namespace {

using namespace plat;

constexpr char kPrinter[] = "Sorvana SV-5100";
constexpr char kDriver[] = "Sorvana SV-5100 Driver";

// The port monitor under the language monitor: the spooler needs one for the port; the language
// monitor sends the data through the print API and never calls it.
int32_t nullOpenPort(MonitorText, MonitorPort* port) {
  *port = nullptr;
  return 1;
}
int32_t initNullPortMonitor(MonitorText, MonitorTable* table) {
  *table = {};
  table->openPort = nullOpenPort;
  return 1;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i)
    data[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 13));
  return data;
}

class PrintPath : public svtest::ObjectsFixture {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    setWindows("XP");
    installPrograms();
    svtest::installServerService();
    // The installation names the device's printer driver in its device key.
    RegKey key;
    ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    ASSERT_EQ(key.writeString("PrinterDriver", kDriver), 0u);
    registerTestModule("nullport.dll", {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&initNullPortMonitor)}});
    ASSERT_TRUE(AddMonitor("Null Port", "nullport.dll"));
    ASSERT_TRUE(AddMonitor("SVL Language Monitor", "svportmon.dll"));
    ASSERT_TRUE(AddPort("LPT1:", "Null Port"));
    ASSERT_TRUE(AddPrinterDriver({kDriver, "SVL Language Monitor"}));
    ASSERT_TRUE(AddPrinter({kPrinter, "LPT1:", kDriver, 0, {}}));
    sim::readyToPrint(device());  // read by the device's first status pass
    ASSERT_EQ(RpsInitialize(), 0);
    ASSERT_EQ(SvsifInitialize(), 0u);
    ASSERT_TRUE(svtest::clientReachesTheDevice("LPT1", 30000));
    ASSERT_EQ(SvsifShutdown(), 0u);
    spool::clearSpoolRecord();
    ui::resetModel();
  }
  void TearDown() override {
    spoolerShutdown();
    EXPECT_EQ(RpsShutdown(1), 0);
    unregisterTestModule("nullport.dll");
    ObjectsFixture::TearDown();
  }
  std::vector<uint8_t> printed() {
    std::lock_guard g(device().mutex());
    return device().printer().printed;
  }
  static std::vector<std::string> askedOfTheSpooler() {
    std::vector<std::string> out;
    for (const auto& e : spool::spoolRecord())
      if (e.kind == spool::SpoolEvent::Kind::SpoolerCall && e.name == "SetJob")
        out.push_back("SetJob " + std::to_string(e.value));
    return out;
  }
};

TEST_F(PrintPath, ASpooledDocumentReachesThePrintSinkByteForByte) {
  const std::vector<uint8_t> data = pattern(700000);
  const Result<uint32_t> job = printDocument(kPrinter, "Report", data);
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_TRUE(printed() == data) << printed().size();
  // The monitor told the spooler that the last page came out and took the job off the queue.
  EXPECT_EQ(askedOfTheSpooler(), (std::vector<std::string>{"SetJob 7", "SetJob 5"}));
  HPRINTER printer = nullptr;
  ASSERT_TRUE(OpenPrinter(kPrinter, &printer));
  JobInfo1 info;
  EXPECT_FALSE(GetJob(printer, *job, &info));
  ClosePrinter(printer);
  EXPECT_TRUE(ui::modalLog().empty());
}

// The device runs out of paper while a document prints: the question stays on the screen until
// paper is back, then the rest of the document prints.
TEST_F(PrintPath, APaperOutWhilePrintingIsAnsweredWhenTheDeviceHasPaperAgain) {
  ui::scriptDialog("Add Paper", [this](ui::Dialog& d) {
    sim::setPaperOut(device(), false);
    d.waitForClose(60000);
  });
  // More than the server's print ring holds, so that the writes go at the device's pace once it
  // is full; the print API checks the device's state at every 18th write.
  const std::vector<uint8_t> data = pattern(10u << 20);
  // Paper runs out in the middle of the document, while the job is held and the device has
  // printed what it was given (the device's state is polled over the port that the print data
  // uses, so it is read between transfers).
  std::thread paperRunsOut([&] {
    ASSERT_TRUE(svtest::eventually([&] { return printed().size() >= 100000; }, 60000));
    uint32_t id = 0;
    for (const auto& e : spool::spoolRecord())
      if (e.name == "StartDocPort")
        id = e.jobId;
    HPRINTER printer = nullptr;
    ASSERT_TRUE(OpenPrinter(kPrinter, &printer));
    EXPECT_TRUE(SetJob(printer, id, spool::kJobControlPause));
    size_t before = 0;
    ASSERT_TRUE(svtest::eventually(
        [&] {
          const size_t now = printed().size();
          const bool still = now == before;
          before = now;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return still;
        },
        120000));
    EXPECT_LT(printed().size(), data.size());
    sim::setPaperOut(device(), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(SetJob(printer, id, spool::kJobControlResume));
    ClosePrinter(printer);
  });
  const Result<uint32_t> job = printDocument(kPrinter, "Report", data);
  paperRunsOut.join();
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_TRUE(printed() == data) << printed().size();
  EXPECT_EQ(ui::modalLog(), (std::vector<ui::ModalRecord>{{"Add Paper", ui::kIdOk, true}}));
}

}  // namespace
