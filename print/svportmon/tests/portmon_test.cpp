// The language monitor against a scripted print API, called directly and driven by the spooler.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/module_testing.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/win32.h"
#include "svportmon.h"
#include "svtest/known_divergence.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

// The print API "SVOUTPUT.DLL" as a test double: it records its calls and answers as scripted.
struct FakeOutput {
  // DataWrite and DataRead leave no entry here, so the expected lists don't depend on how many
  // pieces the data arrives in.
  std::vector<std::string> calls;
  std::vector<uint8_t> data;
  uint32_t openError = 0;   // OpenDevice gives no object, with this error
  uint32_t writeError = 0;  // DataWrite fails with this error
  // A cap per call, so a smaller value makes WritePort report a partial write; the default takes
  // whatever is offered.
  uint32_t takeAtMost = UINT32_MAX;
  std::deque<uint32_t> statuses;  // JobStatus answers in turn; then lastStatus
  // 11 is one of the states isEndState accepts, so an unscripted document ends at its first poll.
  uint32_t lastStatus = 11;       // complete
  // Runs inside DataWrite, before any byte is taken, so a test can change the spooler's job while
  // a document is in progress.
  std::function<void()> onWrite;
  // Its address alone serves as the device object; the value is not read.
  int object = 0;
};
// The fakes are plain function pointers without a context argument, so they reach the running
// test's double through this pointer. It must be set before the monitor calls any of them.
FakeOutput* g_out = nullptr;

void* objectOf() { return &g_out->object; }
// Keeps the convention the monitor relies on: 1 with error 0 for success, 0 with the code for
// failure.
int32_t answer(uint32_t* error, uint32_t code) {
  *error = code;
  return code == 0 ? 1 : 0;
}

int32_t fakeInitialize() {
  g_out->calls.push_back("Initialize");
  return 1;
}
int32_t fakeShutdown() {
  g_out->calls.push_back("Shutdown");
  return 1;
}
void* fakeOpenDevice(const char* port, const char* printer, uint32_t* error) {
  g_out->calls.push_back(std::string("OpenDevice ") + port + " " + printer);
  *error = g_out->openError;
  return g_out->openError == 0 ? objectOf() : nullptr;
}
int32_t fakeCloseDevice(void* object, uint32_t* error) {
  g_out->calls.push_back("CloseDevice");
  return answer(error, object == objectOf() ? 0 : 13);
}
int32_t fakeStartJob(void*, uint32_t* error) {
  g_out->calls.push_back("StartJob");
  return answer(error, 0);
}
int32_t fakeEndJob(void*, uint32_t* error) {
  g_out->calls.push_back("EndJob");
  return answer(error, 0);
}
int32_t fakeDataWrite(void*, const uint8_t* data, uint32_t length, uint32_t* written, uint32_t* error) {
  *written = 0;
  // The hook comes before the error check, so it runs for a write that is scripted to fail as
  // well.
  if (g_out->onWrite)
    g_out->onWrite();
  if (g_out->writeError != 0)
    return answer(error, g_out->writeError);
  *written = std::min(length, g_out->takeAtMost);
  // Appends just the bytes taken, so a remainder that is offered again lands in its place and the
  // whole can be compared with the source.
  g_out->data.insert(g_out->data.end(), data, data + *written);
  return answer(error, 0);
}
// Reading fails with 12, a code mapOutputError has no case for, so the monitor turns it into the
// default, 63.
int32_t fakeDataRead(void*, uint8_t*, uint32_t, uint32_t* read, uint32_t* error) {
  *read = 0;
  return answer(error, 12);
}
int32_t fakeJobAbort(void*, uint32_t* error) {
  g_out->calls.push_back("JobAbort");
  return answer(error, 0);
}
int32_t fakeJobStatus(void*, uint32_t* status, uint32_t* error) {
  g_out->calls.push_back("JobStatus");
  *status = g_out->lastStatus;
  // Each poll uses up one scripted state, then lastStatus repeats. With {0, 0, 11} the monitor
  // polls three times: two unfinished answers, then an end state.
  if (!g_out->statuses.empty()) {
    *status = g_out->statuses.front();
    g_out->statuses.pop_front();
  }
  return answer(error, 0);
}

// The names must match the strings loadPrintApi looks up: a single one not found makes it free the
// library and return kProcNotFound.
void registerFakeOutput() {
  registerTestModule("SVOUTPUT.DLL", {
                                         {110, "SvOutputInitialize", reinterpret_cast<void*>(&fakeInitialize)},
                                         {120, "SvOutputShutdown", reinterpret_cast<void*>(&fakeShutdown)},
                                         {130, "SvOutputOpenDevice", reinterpret_cast<void*>(&fakeOpenDevice)},
                                         {140, "SvOutputCloseDevice", reinterpret_cast<void*>(&fakeCloseDevice)},
                                         {150, "SvOutputStartJob", reinterpret_cast<void*>(&fakeStartJob)},
                                         {160, "SvOutputEndJob", reinterpret_cast<void*>(&fakeEndJob)},
                                         {170, "SvOutputDataWrite", reinterpret_cast<void*>(&fakeDataWrite)},
                                         {180, "SvOutputDataRead", reinterpret_cast<void*>(&fakeDataRead)},
                                         {190, "SvOutputJobAbort", reinterpret_cast<void*>(&fakeJobAbort)},
                                         {200, "SvOutputJobStatus", reinterpret_cast<void*>(&fakeJobStatus)},
                                     });
}

// The calls of a document that printed: open, start, data, end, poll until complete, close.
const std::vector<std::string> kPrintedCalls = {
    "Initialize", "OpenDevice SVUSB1: Office", "StartJob", "EndJob", "JobStatus", "CloseDevice", "Shutdown",
};

// Calls the entry points directly through the filled table, with a real spooler job behind them,
// so that the monitor's GetJob and SetJob calls act on something the tests can inspect.
class PortMonitorTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    Clock::instance().setReal(200);  // the monitor's waits last seconds of machine time
    g_out = &out;
    registerFakeOutput();
    ASSERT_TRUE(
        InitializeMonitorEx(u"System\\CurrentControlSet\\Control\\Print\\Monitors\\SVL Language Monitor", &table));
    // The port and printer names come back in the recorded "OpenDevice SVUSB1: Office", so the
    // expected lists change if these do.
    ASSERT_TRUE(AddPrinter({"Office", "SVUSB1:", "Office Driver", 0, {}}));
    ASSERT_TRUE(OpenPrinter("Office", &printer));
    // This job is what startDoc hands to the monitor. It is left unfinished, so its status still
    // has the spooling bit when a test reads it.
    jobId = StartDocPrinter(printer, "Letter");
    ASSERT_NE(jobId, 0u);
  }
  void TearDown() override {
    // Closing a port in the middle of a document calls CloseDevice and Shutdown in the double, so
    // this has to happen while g_out is still set.
    for (MonitorPort port : opened)
      table.closePort(port);
    ClosePrinter(printer);
    spoolerShutdown();
    resetModuleSeams();
    spool::clearSpoolRecord();
    g_out = nullptr;
    MachineFixture::TearDown();
  }

  // Remembers the handle for TearDown. A test that closes the port itself clears the list
  // afterwards.
  MonitorPort openPort(const char16_t* name = u"SVUSB1:") {
    MonitorPort port = nullptr;
    EXPECT_TRUE(table.openPortEx(name, u"Office", &port, nullptr));
    opened.push_back(port);
    return port;
  }
  // Passes the current jobId, so a test that replaces the job must assign the member before it
  // calls this.
  bool startDoc(MonitorPort port) {
    const DocInfo1 doc{u"Letter", nullptr, u"RAW"};
    return table.startDocPort(port, u"Office", jobId, 1, &doc) != 0;
  }
  // Answers 0xFFFFFFFF once the spooler no longer knows the job, which tells a deleted job from
  // one with no status bits set.
  uint32_t jobStatus() {
    JobInfo1 job;
    return GetJob(printer, jobId, &job) ? job.status : 0xFFFFFFFF;
  }
  uint64_t now() const { return Clock::instance().nowMs(); }

  MonitorTable table{};
  FakeOutput out;
  HPRINTER printer = nullptr;
  uint32_t jobId = 0;
  std::vector<MonitorPort> opened;
};

TEST_F(PortMonitorTest, TheTableHoldsTheSixPortEntriesOnly) {
  EXPECT_NE(table.openPortEx, nullptr);
  EXPECT_NE(table.readPort, nullptr);
  // InitializeMonitorEx resets the whole table before it sets its six entries, so these stay null.
  EXPECT_EQ(table.openPort, nullptr);
  EXPECT_EQ(table.enumPorts, nullptr);
  EXPECT_EQ(table.addPort, nullptr);
  EXPECT_EQ(table.getPrinterDataFromPort, nullptr);
  EXPECT_EQ(table.setPortTimeOuts, nullptr);
  EXPECT_EQ(InitializeMonitorEx(nullptr, nullptr), 0);
}

TEST_F(PortMonitorTest, APortOpensOnceWhateverTheCaseOfItsName) {
  MonitorPort port = openPort();
  // A recognisable value that must survive: a refused open returns before it writes the handle.
  MonitorPort again = reinterpret_cast<MonitorPort>(0x1234);
  // A stale error, so that the 170 below can come from nothing but the call itself.
  setLastError(0xDEADBEEF);
  EXPECT_FALSE(table.openPortEx(u"svusb1:", u"Other", &again, nullptr));
  EXPECT_EQ(lastError(), 170u);
  EXPECT_EQ(again, reinterpret_cast<MonitorPort>(0x1234));
  // The port name is free here, which leaves the null handle pointer as the one reason to refuse.
  EXPECT_FALSE(table.openPortEx(u"SVUSB2:", u"Office", nullptr, nullptr));
  EXPECT_EQ(lastError(), err::kInvalidParameter);

  ASSERT_TRUE(table.closePort(port));
  opened.clear();
  // closePort compares the handle with the listed records without dereferencing it, so a handle
  // already closed is answered with an error.
  EXPECT_FALSE(table.closePort(port));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  // Closing took the record off the list, so the name is free again, in another case too.
  openPort(u"svusb1:");
}

TEST_F(PortMonitorTest, WritePortRefusesBadCallsAndDocumentsWithoutThePrintApi) {
  MonitorPort port = openPort();
  uint32_t written = 0xDEADBEEF;
  // The written pointer is checked before the port, so even an open port answers with the invalid
  // handle error.
  EXPECT_FALSE(table.writePort(port, reinterpret_cast<const uint8_t*>("abc"), 3, nullptr));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  // No document started: nothing is taken.
  EXPECT_FALSE(table.writePort(port, reinterpret_cast<const uint8_t*>("abc"), 3, &written));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_EQ(written, 0u);

  ASSERT_TRUE(table.closePort(port));
  opened.clear();
  written = 0xDEADBEEF;
  // The count is set to 0 before the port is looked up, so a refused call never leaves the
  // caller's old value in place.
  EXPECT_FALSE(table.writePort(port, reinterpret_cast<const uint8_t*>("abc"), 3, &written));
  EXPECT_EQ(lastError(), err::kAccessDenied);
  EXPECT_EQ(written, 0u);
  uint32_t read = 0xDEADBEEF;
  uint8_t buffer[4];
  EXPECT_FALSE(table.readPort(port, buffer, 4, &read));
  EXPECT_EQ(lastError(), err::kAccessDenied);
  EXPECT_EQ(read, 0u);
}

TEST_F(PortMonitorTest, WithoutThePrintApiTheDocumentIsRefusedNotDropped) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    uint32_t error;
  };
  const Case cases[] = {
      {"library missing", [] { unregisterTestModule("SVOUTPUT.DLL"); }, err::kModNotFound},
      {"entry missing", [] { hideProcedure("SVOUTPUT.DLL", "SvOutputJobStatus"); }, err::kProcNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes what the previous case removed or hid, so each case starts from the complete double.
    resetModuleSeams();
    registerFakeOutput();
    // Assigned in place: the object keeps its address, so g_out stays valid.
    out = FakeOutput{};
    c.arrange();
    MonitorPort port = openPort();
    EXPECT_FALSE(startDoc(port));
    EXPECT_EQ(lastError(), c.error);
    uint32_t written = 0xDEADBEEF;
    EXPECT_FALSE(table.writePort(port, reinterpret_cast<const uint8_t*>("abc"), 3, &written));
    // The port record keeps the load error in missingApiError, so the refused data carries the
    // same reason as the refused start.
    EXPECT_EQ(lastError(), c.error);
    EXPECT_EQ(written, 0u);
    // Without a loaded print API endDocument finds no endJob entry and stops before it touches the
    // device or the spooler's job.
    EXPECT_FALSE(table.endDocPort(port));
    EXPECT_EQ(lastError(), err::kInvalidHandle);
    EXPECT_TRUE(out.calls.empty());  // a print API without all its entries is never started
    ASSERT_TRUE(table.closePort(port));
    opened.clear();
  }
}

TEST_F(PortMonitorTest, AFailedOpenOfTheDeviceReportsItsErrorOrCancelsTheJob) {
  struct Case {
    uint32_t openError;
    bool answer;
    uint32_t error;
    uint32_t jobStatusLeft;
  };
  // Codes 1 and 10 map to 28 and out of memory, which are reported as they are. Code 16 maps to
  // 1223 and 6 falls to the default 63; both first cancel the job, and since that works the start
  // answers 1 with last error 0 and leaves the deleting bit behind.
  const Case cases[] = {
      {1, false, 28, spool::kJobStatusSpooling},
      {10, false, err::kOutOfMemory, spool::kJobStatusSpooling},
      {16, true, 0, spool::kJobStatusSpooling | spool::kJobStatusDeleting},
      {6, true, 0, spool::kJobStatusSpooling | spool::kJobStatusDeleting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.openError);
    // A fresh job for each case, because a deleting bit left by the one before would spoil the
    // status check.
    ASSERT_TRUE(SetJob(printer, jobId, spool::kJobControlDelete));
    jobId = StartDocPrinter(printer, "Letter");
    out = FakeOutput{};
    out.openError = c.openError;
    MonitorPort port = openPort();
    EXPECT_EQ(startDoc(port), c.answer);
    EXPECT_EQ(lastError(), c.error);
    EXPECT_EQ(jobStatus(), c.jobStatusLeft);
    if (!c.answer) {  // refused: nothing stays loaded for a document the spooler will not end
      EXPECT_EQ(out.calls, (std::vector<std::string>{"Initialize", "OpenDevice SVUSB1: Office", "Shutdown"}));
    }
    // After a cancelled start the print API is still loaded but there is no object, so closePort
    // skips CloseDevice and goes on to Shutdown.
    ASSERT_TRUE(table.closePort(port));
    opened.clear();
  }
}

TEST_F(PortMonitorTest, APausedJobOrPrinterTakesNothingForThreeSeconds) {
  MonitorPort port = openPort();
  ASSERT_TRUE(startDoc(port));
  for (int paused = 0; paused < 2; ++paused) {
    // The first pass pauses the job, the second the printer. The monitor looks at the job's pause
    // on NT alone, at the printer's on any Windows.
    ASSERT_TRUE(paused == 0 ? SetJob(printer, jobId, spool::kJobControlPause)
                            : SetPrinter(printer, spool::kPrinterControlPause));
    uint32_t written = 0xDEADBEEF;
    const uint64_t before = now();
    // A pause is answered as success with 0 bytes written, not as an error, so the spooler keeps
    // the data and offers it again.
    EXPECT_TRUE(table.writePort(port, reinterpret_cast<const uint8_t*>("abc"), 3, &written));
    EXPECT_GE(now() - before, 3000u);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(out.data.empty());
    ASSERT_TRUE(paused == 0 ? SetJob(printer, jobId, spool::kJobControlResume)
                            : SetPrinter(printer, spool::kPrinterControlResume));
  }
  uint32_t written = 0;
  EXPECT_TRUE(table.writePort(port, reinterpret_cast<const uint8_t*>("abc"), 3, &written));
  EXPECT_EQ(written, 3u);
}

TEST_F(PortMonitorTest, AFailedWriteCancelsTheJobAndAReadIsNotAvailable) {
  MonitorPort port = openPort();
  ASSERT_TRUE(startDoc(port));
  // The code itself does not matter: writePort reports any failed DataWrite as 1223, which cancels
  // the job, and the call then answers 1.
  out.writeError = 0x800F;
  uint32_t written = 0xDEADBEEF;
  EXPECT_TRUE(table.writePort(port, reinterpret_cast<const uint8_t*>("abc"), 3, &written));
  EXPECT_EQ(lastError(), 0u);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(jobStatus() & spool::kJobStatusDeleting, spool::kJobStatusDeleting);
  // Once the job is gone the cancel cannot work: the failure is reported.
  ASSERT_TRUE(SetJob(printer, jobId, spool::kJobControlDelete));
  EXPECT_FALSE(table.writePort(port, reinterpret_cast<const uint8_t*>("abc"), 3, &written));
  EXPECT_EQ(lastError(), 1223u);
  uint32_t read = 0xDEADBEEF;
  uint8_t buffer[4];
  // The double's 12 becomes 63, a cancelling error too, but the job is already gone, so the cancel
  // fails and 63 is reported.
  EXPECT_FALSE(table.readPort(port, buffer, 4, &read));
  EXPECT_EQ(lastError(), 63u);
  EXPECT_EQ(read, 0u);
}

TEST_F(PortMonitorTest, AStartOverADocumentInProgressEndsItFirst) {
  MonitorPort port = openPort();
  ASSERT_TRUE(startDoc(port));
  out.calls.clear();
  // The second start ends the running document and then answers busy without loading the print API
  // again, so no Initialize follows in the list. The caller has to start once more.
  EXPECT_FALSE(startDoc(port));
  EXPECT_EQ(lastError(), 170u);
  EXPECT_EQ(out.calls, (std::vector<std::string>{"EndJob", "JobStatus", "CloseDevice", "Shutdown"}));
  EXPECT_EQ(jobStatus(), 0xFFFFFFFFu);  // the ended document's job was deleted
}

// A device job that reports "printing" for ever is given up after ten minutes of polls: the
// device job is aborted and the document ends as a deleted one does.
TEST_F(PortMonitorTest, TheEndOfADocumentGivesUpADeviceJobThatNeverEnds) {
  MonitorPort port = openPort();
  ASSERT_TRUE(startDoc(port));
  out.calls.clear();
  // 0 is not an end state and no other answers are scripted, so the device job never appears to
  // finish.
  out.lastStatus = 0;
  Clock::instance().setReal(2000);  // the polls' waits, on this thread alone
  EXPECT_TRUE(table.endDocPort(port));
  std::vector<std::string> calls = {"EndJob"};
  // 600 is kEndPollLimit. The limit is tested after the poll and before its wait, so the 600th
  // JobStatus is followed directly by the abort.
  calls.insert(calls.end(), 600, "JobStatus");
  calls.insert(calls.end(), {"JobAbort", "CloseDevice", "Shutdown"});
  SV_KNOWN_DIVERGENCE(out.calls == calls,
                      "the end of a document gives up after 600 polls instead of polling for ever, so a "
                      "device job that never ends cannot hold the spooler's port");
  EXPECT_EQ(jobStatus(), 0xFFFFFFFFu);  // told to the spooler as done, so deleted
}

// Here the spooler loads and drives the monitor itself, so these tests also cover the order in
// which it calls the entry points and how it reacts to their answers.
class PortMonitorSpoolerTest : public PortMonitorTest {
 protected:
  void SetUp() override {
    PortMonitorTest::SetUp();
    installPrograms();
    spool::registerNullPortMonitor("nullport.dll");
    ASSERT_TRUE(AddMonitor("Null Port", "nullport.dll"));
    ASSERT_TRUE(AddMonitor("SVL Language Monitor", "svportmon.dll"));
    ASSERT_TRUE(AddPort("SVUSB1:", "Null Port"));
    // The printer uses "Office Driver", and the driver names the language monitor: this is the
    // link that sends the printer's documents through it.
    ASSERT_TRUE(AddPrinterDriver({"Office Driver", "SVL Language Monitor"}));
    // Drops the calls made during setup, so the record holds what the test itself causes.
    spool::clearSpoolRecord();
  }
  // Mixing in the higher bytes of the index keeps neighbouring 256-byte blocks different: index 0
  // gives 0, 256 gives 1 and 65536 gives 1. A block lost, repeated or swapped then shows in the
  // comparison.
  static std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i)
      data[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16));
    return data;
  }
  // GetJob and GetPrinter are left out because their number varies with the writes and polls.
  // SetJob keeps its command, since the order of the commands matters.
  static std::vector<std::string> askedOfTheSpooler() {
    std::vector<std::string> out;
    for (const auto& e : spool::spoolRecord())
      if (e.kind == spool::SpoolEvent::Kind::SpoolerCall && e.name != "GetJob" && e.name != "GetPrinter")
        out.push_back(e.name + (e.name == "SetJob" ? " " + std::to_string(e.value) : ""));
    return out;
  }
};

TEST_F(PortMonitorSpoolerTest, ASpooledDocumentReachesThePrintApiByteForByte) {
  out.takeAtMost = 40000;  // the device takes less than offered: the rest comes again
  // At 40,000 bytes a call this needs at least eight writes, the last one short, so the handling
  // of remainders is exercised.
  const std::vector<uint8_t> data = pattern(300000);
  const Result<uint32_t> job = printDocument("Office", "Report", data);
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_EQ(out.data, data);
  EXPECT_EQ(out.calls, kPrintedCalls);
  // Command 7 reports the last page ejected and 5 deletes the job, in the order endDocument sends
  // them before it closes the printer.
  EXPECT_EQ(askedOfTheSpooler(), (std::vector<std::string>{"OpenPrinter", "SetJob 7", "SetJob 5", "ClosePrinter"}));
  JobInfo1 info;
  EXPECT_FALSE(GetJob(printer, *job, &info));  // printed and deleted
}

TEST_F(PortMonitorSpoolerTest, TheEndOfADocumentWaitsForTheDeviceJobOrTheSpoolersJob) {
  // Someone else controls the job being printed (the one of the recorded StartDocPort), from a
  // thread of their own.
  const auto control = [this](uint32_t command) {
    return [this, command] {
      // printDocument has not returned while the hook runs, so the job's id has to come from the
      // record.
      uint32_t id = 0;
      for (const auto& e : spool::spoolRecord())
        if (e.name == "StartDocPort")
          id = e.jobId;
      // Joined at once, so the command has taken effect before DataWrite returns and the end of
      // the document is sure to see it.
      std::thread([&] { EXPECT_TRUE(SetJob(printer, id, command)); }).join();
    };
  };
  // JobAbort precedes EndJob because endDocument reads the spooler's status before it ends the
  // device job. The poll loop sees the same status again but does not abort twice.
  const std::vector<std::string> aborted = {
      "Initialize", "OpenDevice SVUSB1: Office", "StartJob", "JobAbort", "EndJob", "JobStatus", "CloseDevice",
      "Shutdown"};
  struct Case {
    const char* what;
    const char* windows;
    std::function<void()> onWrite;
    std::deque<uint32_t> statuses;
    std::vector<std::string> calls;
    std::vector<std::string> asked;
    // For a cancelled or restarted job this is the spooler's own error: the monitor's EndDocPort
    // answers 1 in these cases.
    uint32_t error;  // of EndDocPrinter
    bool queued;     // the job stays queued
    // Every end includes two closing waits of 1,000 ms. Each unfinished poll adds 1,000 and a
    // deleted or restarted job adds 2,000, so {0, 0, 11} takes at least 4,000.
    uint64_t atLeastMs;
  };
  const Case cases[] = {
      {"printed after three polls",
       "XP",
       nullptr,
       {0, 0, 11},
       {"Initialize", "OpenDevice SVUSB1: Office", "StartJob", "EndJob", "JobStatus", "JobStatus", "JobStatus",
        "CloseDevice", "Shutdown"},
       {"OpenPrinter", "SetJob 7", "SetJob 5", "ClosePrinter"},
       0,
       false,
       1000 + 1000 + 2000},
      {"stopped by the device",
       "XP",
       nullptr,
       {14},
       kPrintedCalls,
       {"OpenPrinter", "SetJob 7", "SetJob 5", "ClosePrinter"},
       0,
       false,
       2000},
      {"deleted",
       "XP",
       control(spool::kJobControlCancel),
       {0, 0},
       aborted,
       {"OpenPrinter", "SetJob 7", "SetJob 5", "ClosePrinter"},
       spool::kErrorPrintCancelled,
       false,
       2000 + 2000},
      {"restarted",
       "XP",
       control(spool::kJobControlRestart),
       {0, 0},
       aborted,
       {"OpenPrinter", "ClosePrinter"},
       spool::kErrorPrintCancelled,
       true,
       2000 + 2000},
      // Windows 9x: the monitor follows the device job alone and tells the spooler nothing.
      {"deleted, on Windows 98",
       "98",
       control(spool::kJobControlCancel),
       {0, 0, 11},
       {"Initialize", "OpenDevice SVUSB1: Office", "StartJob", "EndJob", "JobStatus", "JobStatus", "JobStatus",
        "CloseDevice", "Shutdown"},
       {"OpenPrinter", "ClosePrinter"},
       spool::kErrorPrintCancelled,
       false,
       1000 + 1000 + 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setWindows(c.windows);
    out = FakeOutput{};
    out.statuses = c.statuses;
    out.onWrite = c.onWrite;
    // The record must start empty for each case: the hook and the check below both look up the job
    // by its StartDocPort entry.
    spool::clearSpoolRecord();
    const uint64_t before = now();
    const Result<uint32_t> job = printDocument("Office", "Report", pattern(1000));
    EXPECT_GE(now() - before, c.atLeastMs);
    EXPECT_EQ(job.error(), c.error);
    EXPECT_EQ(out.calls, c.calls);
    EXPECT_EQ(askedOfTheSpooler(), c.asked);
    uint32_t id = 0;
    for (const auto& e : spool::spoolRecord())
      if (e.name == "StartDocPort")
        id = e.jobId;
    JobInfo1 info;
    // A restarted job stays because endDocument sends no delete for it; the other cases leave no
    // job behind.
    EXPECT_EQ(GetJob(printer, id, &info), c.queued);
  }
}

TEST_F(PortMonitorSpoolerTest, WithoutThePrintApiTheSpoolerKeepsTheJobInError) {
  // A print API without all its entries (the built library is in the machine's program folder,
  // so the double is cut rather than removed).
  hideProcedure("SVOUTPUT.DLL", "SvOutputJobStatus");
  // A handle of its own, since the fixture's printer handle already has the "Letter" document
  // open.
  HPRINTER h = nullptr;
  ASSERT_TRUE(OpenPrinter("Office", &h));
  const uint32_t id = StartDocPrinter(h, "Report");
  uint32_t written = 0;
  // Writing succeeds because the data is merely spooled here; the monitor's refusal comes out at
  // EndDocPrinter.
  ASSERT_TRUE(WritePrinter(h, "data", 4, &written));
  EXPECT_FALSE(EndDocPrinter(h));
  // A load error is not one of the two cancelling errors, so the monitor reports it unchanged and
  // the job is not cancelled.
  EXPECT_EQ(lastError(), err::kProcNotFound);
  JobInfo1 info;
  ASSERT_TRUE(GetJob(h, id, &info));
  EXPECT_EQ(info.status & spool::kJobStatusError, spool::kJobStatusError);
  // The refused StartDocPort must stop the spooler from offering data at all.
  for (const auto& e : spool::spoolRecord())
    EXPECT_NE(e.name, "WritePort");
  ClosePrinter(h);
}

}  // namespace
