// Printers, their data and their jobs, as the monitors and drivers of the machine see them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/win32.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

// Fixture with one printer, whose three devMode bytes let a test see that they come back
// unchanged. No spooler service is started here, so jobs stay queued until a test deletes them or
// simulates a restart.
class SpoolerTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(AddPrinter({"Office Printer", "SVUSB001", "Office Driver", 0, {1, 2, 3}}));
  }

  // Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. On
  // failure the test goes on with a null handle; otherwise the caller closes the one it gets.
  HPRINTER open(const char* name = "Office Printer") {
    HPRINTER h = nullptr;
    EXPECT_TRUE(OpenPrinter(name, &h)) << name;
    return h;
  }
};

TEST_F(SpoolerTest, PrintersAreAddedFoundRegardlessOfCaseAndDeleted) {
  ASSERT_TRUE(AddPrinter({"Another", "LPT1:", "Other Driver", spool::kPrinterStatusPaused, {}}));
  // Differs from the fixture's printer in case alone, so it must count as a duplicate even though
  // its port and driver are different.
  EXPECT_FALSE(AddPrinter({"office printer", "X", "Y", 0, {}}));
  EXPECT_EQ(lastError(), spool::kErrorPrinterAlreadyExists);
  // An empty name and a name with a backslash are both refused, with an error code distinct from
  // the one for duplicates.
  for (const char* bad : {"", "a\\b"}) {
    EXPECT_FALSE(AddPrinter({bad, "X", "Y", 0, {}})) << bad;
    EXPECT_EQ(lastError(), spool::kErrorInvalidPrinterName);
  }

  std::vector<PrinterInfo2> printers;
  ASSERT_TRUE(EnumPrinters(&printers));
  ASSERT_EQ(printers.size(), 2u);
  // The printer added last comes first, so the list is not in the order of adding.
  EXPECT_EQ(printers[0].printerName, "Another");
  EXPECT_EQ(printers[0].status, spool::kPrinterStatusPaused);
  EXPECT_EQ(printers[1].printerName, "Office Printer");
  EXPECT_EQ(printers[1].driverName, "Office Driver");

  HPRINTER h = open("OFFICE PRINTER");
  PrinterInfo2 info;
  ASSERT_TRUE(GetPrinter(h, &info));
  EXPECT_EQ(info.printerName, "Office Printer");
  EXPECT_EQ(info.portName, "SVUSB001");
  EXPECT_EQ(info.driverName, "Office Driver");
  EXPECT_EQ(info.devMode, (std::vector<uint8_t>{1, 2, 3}));

  // Deleting the printer does not close the handle: later calls on it fail with the invalid-name
  // error and not the invalid-handle one, and ClosePrinter still succeeds.
  ASSERT_TRUE(DeletePrinter(h));
  EXPECT_FALSE(GetPrinter(h, &info));
  EXPECT_EQ(lastError(), spool::kErrorInvalidPrinterName);
  EXPECT_TRUE(ClosePrinter(h));
  ASSERT_TRUE(EnumPrinters(&printers));
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].printerName, "Another");
  HPRINTER none = nullptr;
  EXPECT_FALSE(OpenPrinter("Office Printer", &none));
  EXPECT_EQ(lastError(), spool::kErrorInvalidPrinterName);
  EXPECT_EQ(none, nullptr);
  // A printer of the same name later is a new one, without the old one's data or jobs.
  ASSERT_TRUE(AddPrinter({"Office Printer", "SVUSB001", "Office Driver", 0, {}}));
  h = open();
  uint32_t needed = 0;
  EXPECT_EQ(GetPrinterData(h, "PrinterHT", nullptr, nullptr, 0, &needed), err::kFileNotFound);
  EXPECT_TRUE(ClosePrinter(h));
}

TEST_F(SpoolerTest, HandlesThatAreNotOpenReachNothing) {
  HPRINTER h = open();
  ASSERT_TRUE(ClosePrinter(h));
  PrinterInfo2 info;
  // The three cases are a handle already closed, a null one, and the address of an object that was
  // not made by OpenPrinter. Each must be refused without changing anything.
  for (HPRINTER bad : {h, static_cast<HPRINTER>(nullptr), reinterpret_cast<HPRINTER>(&info)}) {
    EXPECT_FALSE(ClosePrinter(bad));
    EXPECT_EQ(lastError(), err::kInvalidHandle);
    EXPECT_FALSE(GetPrinter(bad, &info));
    EXPECT_EQ(lastError(), err::kInvalidHandle);
    EXPECT_EQ(StartDocPrinter(bad, "doc"), 0u);
    EXPECT_EQ(lastError(), err::kInvalidHandle);
    uint8_t byte = 0;
    // The printer data calls return their error code directly, while the calls above return false
    // or 0 and leave the code in lastError.
    EXPECT_EQ(SetPrinterData(bad, "x", reg::kBinary, &byte, 1), err::kInvalidHandle);
  }
}

TEST_F(SpoolerTest, PrinterDataKeepsTypeAndBytesAndReportsTheSizeNeeded) {
  HPRINTER h = open();
  const std::vector<uint8_t> record(32, 0x5a);
  ASSERT_EQ(SetPrinterData(h, "PrinterData", reg::kBinary, record.data(), 32), 0u);
  const uint8_t one[4] = {1, 0, 0, 0};
  ASSERT_EQ(SetPrinterData(h, "PrinterHT", reg::kDword, one, 4), 0u);

  uint32_t type = 0;
  uint32_t needed = 0;
  std::vector<uint8_t> buffer(31);
  // The record is 32 bytes and the buffer 31, so the call must fail, yet still give the type and
  // the needed size of 32 for a second try. The lower-case name also shows that value names are
  // found regardless of case.
  EXPECT_EQ(GetPrinterData(h, "printerdata", &type, buffer.data(), 31, &needed), err::kMoreData);
  EXPECT_EQ(needed, 32u);
  EXPECT_EQ(type, reg::kBinary);
  EXPECT_EQ(buffer, std::vector<uint8_t>(31, 0));  // nothing written into a short buffer
  // A buffer larger than the value is accepted; the comparison below covers just the 32 bytes of
  // the record and not the 8 spare ones.
  buffer.resize(40);
  ASSERT_EQ(GetPrinterData(h, "PrinterData", &type, buffer.data(), 40, &needed), 0u);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), buffer.begin()));

  // Another handle, like another process, reads what this one wrote.
  HPRINTER other = open();
  uint8_t word[4] = {};
  ASSERT_EQ(GetPrinterData(other, "PrinterHT", &type, word, 4, &needed), 0u);
  EXPECT_EQ(type, reg::kDword);
  EXPECT_EQ(word[0], 1);
  EXPECT_EQ(GetPrinterData(other, "Missing", &type, word, 4, &needed), err::kFileNotFound);
  EXPECT_EQ(GetPrinterData(other, nullptr, &type, word, 4, &needed), err::kInvalidParameter);
  EXPECT_TRUE(ClosePrinter(other));
  EXPECT_TRUE(ClosePrinter(h));
}

TEST_F(SpoolerTest, PrinterPauseIsSeenInItsStatus) {
  HPRINTER h = open();
  PrinterInfo2 info;
  ASSERT_TRUE(SetPrinter(h, spool::kPrinterControlPause));
  ASSERT_TRUE(GetPrinter(h, &info));
  EXPECT_EQ(info.status & spool::kPrinterStatusPaused, spool::kPrinterStatusPaused);
  // Resuming must leave a status of exactly 0, not merely clear the paused bit.
  ASSERT_TRUE(SetPrinter(h, spool::kPrinterControlResume));
  ASSERT_TRUE(GetPrinter(h, &info));
  EXPECT_EQ(info.status, 0u);
  // 9 stands for a command that SetPrinter does not know.
  EXPECT_FALSE(SetPrinter(h, 9));
  EXPECT_EQ(lastError(), spool::kErrorInvalidPrinterCommand);
  EXPECT_TRUE(ClosePrinter(h));
}

// Takes one job through its controls while a second job on another printer shows that ids are
// shared out across printers and that deleting one job leaves the other alone.
TEST_F(SpoolerTest, JobsGetDistinctIdsAndFollowTheirControls) {
  ASSERT_TRUE(AddPrinter({"Second", "LPT1:", "Other Driver", 0, {}}));
  HPRINTER h = open();
  HPRINTER second = open("Second");
  const uint32_t first = StartDocPrinter(h, "Letter");
  const uint32_t next = StartDocPrinter(second, "Memo");
  ASSERT_NE(first, 0u);
  ASSERT_NE(next, 0u);
  EXPECT_NE(first, next);

  JobInfo1 job;
  ASSERT_TRUE(GetJob(h, first, &job));
  EXPECT_EQ(job.jobId, first);
  EXPECT_EQ(job.document, "Letter");
  EXPECT_EQ(job.printerName, "Office Printer");
  EXPECT_EQ(job.status, spool::kJobStatusSpooling);  // until its document ends
  // A job belongs to its printer only.
  EXPECT_FALSE(GetJob(h, next, &job));
  EXPECT_EQ(lastError(), err::kInvalidParameter);

  struct Step {
    uint32_t command;
    uint32_t status;
  };
  // The rows build on each other, so their order matters. Resume clears the paused bit, then
  // restart, cancel and last page ejected each add a bit to those already set: after cancel the
  // status holds restart and deleting, and the last row adds printed.
  const Step steps[] = {
      {spool::kJobControlPause, spool::kJobStatusPaused},
      {spool::kJobControlResume, 0},
      {spool::kJobControlRestart, spool::kJobStatusRestart},
      {spool::kJobControlCancel, spool::kJobStatusRestart | spool::kJobStatusDeleting},
      {spool::kJobControlLastPageEjected,
       spool::kJobStatusRestart | spool::kJobStatusDeleting | spool::kJobStatusPrinted},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(SetJob(h, first, step.command)) << step.command;
    ASSERT_TRUE(GetJob(h, first, &job));
    // No row lists the spooling bit. It is added here because the document is not ended, so the
    // bit stays set through every control.
    EXPECT_EQ(job.status, step.status | spool::kJobStatusSpooling) << step.command;
  }
  EXPECT_FALSE(SetJob(h, first, 42));
  EXPECT_EQ(lastError(), err::kInvalidParameter);

  // Delete removes the job at once, where cancel above only marked it as deleting.
  ASSERT_TRUE(SetJob(h, first, spool::kJobControlDelete));
  EXPECT_FALSE(GetJob(h, first, &job));
  EXPECT_FALSE(files::readAll(spoolFilePath(first)).ok());  // the spool file goes with the job
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_FALSE(SetJob(h, first, spool::kJobControlCancel));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_TRUE(GetJob(second, next, &job));
  EXPECT_TRUE(ClosePrinter(second));
  EXPECT_TRUE(ClosePrinter(h));
}

// The handle is opened before the simulated restart and used after it: it still reaches the
// printer, but the queued job is gone.
TEST_F(SpoolerTest, QueuedJobsDoNotOutliveARestartOfTheMachine) {
  HPRINTER h = open();
  const uint32_t id = StartDocPrinter(h, "Letter");
  ASSERT_NE(id, 0u);
  registrySimulateRestart();
  JobInfo1 job;
  EXPECT_FALSE(GetJob(h, id, &job));
  PrinterInfo2 info;
  EXPECT_TRUE(GetPrinter(h, &info));          // the printer itself stays
  // The new id must be greater than the old one, so the numbering has to survive the restart even
  // though the jobs do not.
  EXPECT_GT(StartDocPrinter(h, "Next"), id);  // and ids are not handed out again
  EXPECT_TRUE(ClosePrinter(h));
}

// Child process that starts 40 documents named by its first argument. It leaves them unended, so
// the parent can still find the jobs. The exit codes tell the failures apart: 2 for opening the
// printer, 3 for starting a document and 4 for closing.
SV_CHILD(spooler_job_starter) {
  HPRINTER h = nullptr;
  if (!OpenPrinter("Office Printer", &h))
    return 2;
  for (int i = 0; i < 40; ++i)
    if (StartDocPrinter(h, args.at(0).c_str()) == 0)
      return 3;
  return ClosePrinter(h) ? 0 : 4;
}

TEST_F(SpoolerTest, TwoProcessesStartingDocumentsAtOnceNeverShareAJobId) {
  auto a = svtest::ChildProcess::start("spooler_job_starter", {"a"});
  auto b = svtest::ChildProcess::start("spooler_job_starter", {"b"});
  ASSERT_EQ(a.wait(60000), 0);
  ASSERT_EQ(b.wait(60000), 0);
  HPRINTER h = open();
  std::set<uint32_t> ids;
  int fromA = 0;
  JobInfo1 job;
  // Probes a range of ids wide enough for the 80 expected jobs, with room for gaps in the
  // numbering.
  for (uint32_t id = 1; id <= 200; ++id) {
    if (GetJob(h, id, &job)) {
      ids.insert(id);
      fromA += job.document == "a";
    }
  }
  // Two children with 40 jobs each give 80 ids. If they had shared even one id, at most 79 could
  // be found here.
  EXPECT_EQ(ids.size(), 80u);
  // The bool adds 1 for each job named "a", so this shows that neither child's jobs replaced the
  // other's.
  EXPECT_EQ(fromA, 40);
  EXPECT_TRUE(ClosePrinter(h));
}

}  // namespace
