// The spooler as the machine's service: a document of the test application prints after the
// application has exited.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/process.h"
#include "plat/spooler.h"
#include "plat/spooler_service.h"
#include "plat/spooler_testing.h"
#include "plat/win32.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;

class SpoolerServiceTest : public svtest::MachineFixture {
 protected:
  // Prepares the printer and installs the service without starting it, so that each test can set
  // printer data first and start the service itself.
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    ASSERT_TRUE(AddMonitor("Test Port Monitor", "svtestportmon.dll"));
    ASSERT_TRUE(AddPort("TESTFILE:", "Test Port Monitor"));
    ASSERT_TRUE(spool::addTestGraphicsPrinter(SV_TEST_GFX_DRIVER, "TESTFILE:")) << lastError();
    HPRINTER printer = nullptr;
    ASSERT_TRUE(OpenPrinter("Test Printer", &printer));
    // 50 as a little-endian DWORD.
    const uint8_t dpi[4] = {50, 0, 0, 0};
    ASSERT_EQ(SetPrinterData(printer, "Resolution", 4, dpi, 4), 0u);
    ClosePrinter(printer);
    ASSERT_TRUE(spool::installSpoolerService());
    m_manager = OpenSCManager(nullptr, nullptr, access::kScManagerAllAccess);
    m_service = OpenService(m_manager, spool::kServiceName, access::kServiceAllAccess);
    ASSERT_NE(m_service, 0u) << lastError();
  }
  // Stops the service only if the test left it running, then waits for the stopped state in either
  // case, so that the service no longer uses the machine when the fixture takes it down. The
  // handles are closed last because the queries need them.
  void TearDown() override {
    ServiceStatus s{};
    if (QueryServiceStatus(m_service, &s) && s.currentState == svc::kRunning) {
      EXPECT_TRUE(ControlService(m_service, svc::kControlStop, &s));
    }
    EXPECT_TRUE(
        svtest::eventually([&] { return QueryServiceStatus(m_service, &s) && s.currentState == svc::kStopped; }));
    CloseServiceHandle(m_service);
    CloseServiceHandle(m_manager);
    MachineFixture::TearDown();
  }

  ScHandle m_manager = 0, m_service = 0;
};

TEST_F(SpoolerServiceTest, TheServicePrintsTheDocumentOfAnApplicationThatHasExited) {
  // Makes sure the later wait sees the service come up rather than one that was already running.
  EXPECT_FALSE(spool::spoolerServiceRuns());
  ASSERT_TRUE(StartService(m_service, 0, nullptr)) << lastError();
  ASSERT_TRUE(svtest::eventually([] { return spool::spoolerServiceRuns(); }));

  auto app = svtest::ChildProcess::spawn({(machine().programDir() / "svprintapp").string(), "Test Printer", "Report"});
  // Waiting for the exit before looking for output means that whatever is printed afterwards does
  // not depend on the application's process.
  ASSERT_EQ(app.wait(), 0);
  // The application is gone; the service's spooler thread prints its document.
  const std::filesystem::path printed = machine().dataDir() / "printed";
  // The folder may not exist yet. The error_code overloads turn that into false instead of an
  // exception, and is_empty is asked only once the folder is there.
  ASSERT_TRUE(svtest::eventually([&] {
    std::error_code ec;
    return std::filesystem::is_directory(printed, ec) && !std::filesystem::is_empty(printed, ec);
  }));
  const auto file = std::filesystem::directory_iterator(printed)->path();
  Result<std::vector<uint8_t>> bytes = files::readAll(file);
  ASSERT_TRUE(bytes);
  const std::string text(bytes->begin(), bytes->end());
  EXPECT_EQ(text.substr(0, 4), "DOC ");
  EXPECT_NE(text.find("Report"), std::string::npos);
  // The last record is eight bytes long: the tag "END " and four more bytes, which are not
  // checked.
  EXPECT_EQ(text.substr(text.size() - 8, 4), "END ");
  HPRINTER printer = nullptr;
  ASSERT_TRUE(OpenPrinter("Test Printer", &printer));
  std::vector<JobInfo1> jobs;
  // The output can appear before the job is removed, so the empty queue is waited for as well.
  EXPECT_TRUE(svtest::eventually([&] { return EnumJobs(printer, 0, 10, &jobs) && jobs.empty(); }));
  ClosePrinter(printer);
}

TEST_F(SpoolerServiceTest, ADriverThatCrashesLeavesItsJobInErrorAndTheServiceLives) {
  HPRINTER printer = nullptr;
  ASSERT_TRUE(OpenPrinter("Test Printer", &printer));
  // Page 1 as a little-endian DWORD, stored before the service starts so that it applies to the
  // first document.
  uint8_t crash[4] = {1, 0, 0, 0};
  ASSERT_EQ(SetPrinterData(printer, "CrashAtPage", 4, crash, 4), 0u);
  ASSERT_TRUE(StartService(m_service, 0, nullptr)) << lastError();
  ASSERT_TRUE(svtest::eventually([] { return spool::spoolerServiceRuns(); }));

  auto app = svtest::ChildProcess::spawn({(machine().programDir() / "svprintapp").string(), "Test Printer", "Crash"});
  ASSERT_EQ(app.wait(), 0);
  std::vector<JobInfo1> jobs;
  // The job must still be in the queue and carry the error bit; its id then leads to the spool
  // file, which has to be kept too.
  ASSERT_TRUE(svtest::eventually([&] {
    return EnumJobs(printer, 0, 10, &jobs) && jobs.size() == 1 && (jobs[0].status & spool::kJobStatusError) != 0;
  }));
  EXPECT_TRUE(std::filesystem::exists(spoolFilePath(jobs[0].jobId)));
  ServiceStatus s{};
  ASSERT_TRUE(QueryServiceStatus(m_service, &s));
  EXPECT_EQ(s.currentState, svc::kRunning);

  // The service prints the next document.
  crash[0] = 0;
  ASSERT_EQ(SetPrinterData(printer, "CrashAtPage", 4, crash, 4), 0u);
  auto next = svtest::ChildProcess::spawn({(machine().programDir() / "svprintapp").string(), "Test Printer", "Next"});
  ASSERT_EQ(next.wait(), 0);
  // The one job left is the crashed one: the next document has to leave the queue although a
  // failed job stays in it.
  ASSERT_TRUE(svtest::eventually([&] { return EnumJobs(printer, 0, 10, &jobs) && jobs.size() == 1; }));
  const std::filesystem::path printed = machine().dataDir() / "printed";
  EXPECT_TRUE(svtest::eventually([&] {
    std::error_code ec;
    return std::filesystem::is_directory(printed, ec) && !std::filesystem::is_empty(printed, ec);
  }));
  ClosePrinter(printer);
}

}  // namespace
