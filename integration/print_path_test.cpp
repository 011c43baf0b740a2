// A print job along the whole print path: the spooler stand-in drives a spooled document through
// the language monitor svportmon, which hands it to the print API svoutput, which writes it
// through svclient's print object to the request server in this process and on to the simulated
// device on LPT1. What the device's print sink holds is compared with what was spooled.
#include <cstring>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "objects_fixture.h"
#include "plat/bytes.h"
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
    spool::registerNullPortMonitor("nullport.dll");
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
  // Whether the server's print object reads the device's paper status as `status` (within a
  // while), as the print API reads it.
  static bool paperStatusIs(uint32_t status) {
    if (SvsifInitialize() != 0)
      return false;
    SVSIF_HANDLE print = nullptr;
    bool seen = false;
    if (SvsifOpenDevice(SVSIF_CLIENT_PRINT, "LPT1", &print) == 0) {
      seen = svtest::eventually(
          [&] {
            uint8_t value[4] = {};
            return SvsifGetDeviceData(print, 602, 3, 4, value) == 0 && plat::loadLe32(value) == status;
          },
          30000);
      SvsifCloseDevice(print);
    }
    SvsifShutdown();
    return seen;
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

// The device is out of paper when the document starts: the question stays on the screen until
// paper is back, then the document prints whole.
TEST_F(PrintPath, APaperOutIsAnsweredWhenTheDeviceHasPaperAgain) {
  sim::setPaperOut(device(), true);
  ASSERT_TRUE(paperStatusIs(2));  // the device has reported it
  ui::scriptDialog("Add Paper", [this](ui::Dialog& d) {
    sim::setPaperOut(device(), false);
    d.waitForClose(60000);
  });
  const std::vector<uint8_t> data = pattern(300000);
  const Result<uint32_t> job = printDocument(kPrinter, "Report", data);
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_TRUE(printed() == data) << printed().size();
  EXPECT_EQ(ui::modalLog(), (std::vector<ui::ModalRecord>{{"Add Paper", ui::kIdOk, true}}));
}

}  // namespace
