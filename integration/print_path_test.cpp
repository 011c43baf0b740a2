// A print job along the whole print path: the spooler stand-in drives a spooled document through
// the language monitor svportmon, which hands it to the print API svoutput, which writes it
// through svclient's print object to the request server in this process and on to the simulated
// device on LPT1. What the device's print sink holds is compared with what was spooled.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "plat/bytes.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/scope_exit.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/ui_model.h"
#include "sim/device.h"
#include "sim/panel.h"
#include "svclient.h"
#include "svrequests.h"
#include "svtest/objects_fixture.h"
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
    prepareClientMachine();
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

// A language monitor in front of svportmon that holds the document at a given offset until the
// test lets it go: the part before it is printed, the rest waits in the spooler.
class HeldMonitor {
 public:
  static HeldMonitor& instance() {
    static HeldMonitor held;
    return held;
  }
  void holdAt(uint64_t offset) {
    std::lock_guard g(m_lock);
    m_holdAt = offset;
    m_taken = 0;
    m_holding = false;
  }
  bool waitUntilHolding(uint32_t ms) {
    std::unique_lock g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_holding; });
  }
  void release() {
    std::lock_guard g(m_lock);
    m_holdAt = UINT64_MAX;
    m_changed.notify_all();
  }
  static int32_t initialize(MonitorText root, MonitorTable* table) {
    HeldMonitor& self = instance();
    if (self.m_inner == nullptr)
      self.m_inner = LoadLibrary("svportmon.dll");
    const auto init = procAddress<InitializeMonitorExFn>(self.m_inner, "InitializeMonitorEx");
    if (init == nullptr || init(root, &self.m_table) == 0)
      return 0;
    *table = self.m_table;
    table->writePort = writePort;
    return 1;
  }
  void unload() {
    if (m_inner != nullptr)
      FreeLibrary(m_inner);
    m_inner = nullptr;
  }

 private:
  static int32_t writePort(MonitorPort port, const uint8_t* data, uint32_t size, uint32_t* written) {
    HeldMonitor& self = instance();
    {
      std::unique_lock g(self.m_lock);
      if (self.m_taken >= self.m_holdAt) {
        self.m_holding = true;
        self.m_changed.notify_all();
        self.m_changed.wait(g, [&] { return self.m_taken < self.m_holdAt; });
      }
    }
    const int32_t ok = self.m_table.writePort(port, data, size, written);
    std::lock_guard g(self.m_lock);
    self.m_taken += *written;
    return ok;
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  uint64_t m_holdAt = UINT64_MAX;
  uint64_t m_taken = 0;
  bool m_holding = false;
  HMODULE m_inner = nullptr;
  MonitorTable m_table{};
};

// The paper runs out in the middle of a document, after part of it was printed: a later look of
// the print API finds it, the question stays until paper is back, and the document prints whole.
TEST_F(PrintPath, APaperOutInTheMiddleOfADocumentIsAnsweredWhenTheDeviceHasPaperAgain) {
  constexpr char kHeldDriver[] = "Sorvana SV-5100 Held Driver";
  constexpr char kHeldPrinter[] = "Sorvana SV-5100 Held";
  registerTestModule("heldmon.dll", {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&HeldMonitor::initialize)}});
  ASSERT_TRUE(AddMonitor("Held Language Monitor", "heldmon.dll"));
  ASSERT_TRUE(AddPrinterDriver({kHeldDriver, "Held Language Monitor"}));
  ASSERT_TRUE(AddPrinter({kHeldPrinter, "LPT1:", kHeldDriver, 0, {}}));
  RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  ASSERT_EQ(key.writeString("PrinterDriver", kHeldDriver), 0u);

  // Two pieces go before the hold; the print API looks again well after it.
  HeldMonitor& held = HeldMonitor::instance();
  held.holdAt(2 * spool::kWritePortPiece);
  ui::scriptDialog("Add Paper", [this](ui::Dialog& d) {
    sim::setPaperOut(device(), false);
    d.waitForClose(60000);
  });
  const std::vector<uint8_t> data = pattern(24 * spool::kWritePortPiece + 1000);
  Result<uint32_t> job = fail(err::kGenFailure);
  std::thread printing([&] { job = printDocument(kHeldPrinter, "Report", data); });
  const auto finish = onScopeExit([&] {
    held.release();
    if (printing.joinable())
      printing.join();
    spoolerShutdown();
    held.unload();
    unregisterTestModule("heldmon.dll");
  });
  ASSERT_TRUE(held.waitUntilHolding(60000));
  ASSERT_TRUE(svtest::eventually([&] { return !printed().empty(); }, 60000));
  sim::setPaperOut(device(), true);
  ASSERT_TRUE(paperStatusIs(2));  // the device has reported it
  held.release();
  printing.join();
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_TRUE(printed() == data) << printed().size();
  EXPECT_EQ(ui::modalLog(), (std::vector<ui::ModalRecord>{{"Add Paper", ui::kIdOk, true}}));
}

}  // namespace
