// Monitors, ports and spool files: documents printed through monitors loaded by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/files.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;
using spool::SpoolEvent;

// A port monitor and a language monitor as test doubles: what they were given, and scripted
// answers. One instance at a time (the monitors' entry points are plain functions).
struct Doubles {
  // Holds only the bytes WritePort accepted, in order, across documents until the test replaces
  // the Doubles, so it can be compared directly with the data that was printed.
  std::vector<uint8_t> received;
  std::vector<std::string> calls;  // entry points with what they were given
  uint32_t takeAtMost = UINT32_MAX;
  uint32_t startError = 0;               // StartDocPort fails with it
  // The check looks at what arrived before the current call. With the limit at kWritePortPiece the
  // first full piece is taken and the following call fails, so exactly one piece is received.
  uint32_t failWriteAfter = UINT32_MAX;  // WritePort fails once this many bytes arrived
  // Run inside StartDocPort / WritePort of the language monitor, with the job id.
  std::function<void(uint32_t)> onStart, onWrite;
  // Borrowed from the spooler's OpenPortEx call; stays null unless a document goes through the
  // language monitor.
  const MonitorTable* portMonitorGiven = nullptr;
  MonitorTable portTable{};
  // WritePort is given no job id, so startDoc keeps the latest one here for onWrite.
  uint32_t jobId = 0;
  std::string printerName;
};
// Points at the running fixture's doubles from SetUp to TearDown. The entry points use it without
// a null test, so no monitor call may come outside that span.
Doubles* g = nullptr;
// Only the address matters: it serves as the port handle, and the value is never read.
int g_portTag = 0;

MonitorPort portHandle() { return &g_portTag; }

int32_t openPort(MonitorText name, MonitorPort* port) {
  g->calls.push_back("OpenPort " + spool::monitorText(name));
  *port = portHandle();
  return 1;
}
// The call is recorded before anything can fail, so a refused start still shows in calls. The
// handle is compared with the one given at opening, which checks that the spooler passes it back
// unchanged.
int32_t startDoc(MonitorPort port, MonitorText printer, uint32_t jobId, uint32_t level, const DocInfo1* doc) {
  g->calls.push_back("StartDocPort " + spool::monitorText(printer) + " " + std::to_string(level) + " " +
                     spool::monitorText(doc->docName));
  g->jobId = jobId;
  if (port != portHandle())
    return 0;
  // The hook runs before the scripted error, so a test can act on the job even where the start is
  // then refused.
  if (g->onStart)
    g->onStart(jobId);
  if (g->startError != 0) {
    setLastError(g->startError);
    return 0;
  }
  return 1;
}
// The hook comes first and sees the bytes of earlier calls only; then the scripted failure is
// tested, then at most takeAtMost bytes are taken. A short take is still a success: offered 3000
// bytes with takeAtMost 1000, it reports 1000 and the spooler has to offer the rest again.
int32_t writePort(MonitorPort, const uint8_t* data, uint32_t size, uint32_t* written) {
  if (g->onWrite)
    g->onWrite(g->jobId);
  if (g->received.size() >= g->failWriteAfter) {
    setLastError(err::kWriteFault);
    return 0;
  }
  const uint32_t n = std::min(size, g->takeAtMost);
  g->received.insert(g->received.end(), data, data + n);
  *written = n;
  return 1;
}
int32_t endDoc(MonitorPort) {
  g->calls.push_back("EndDocPort");
  return 1;
}
int32_t closePort(MonitorPort) {
  g->calls.push_back("ClosePort");
  return 1;
}
int32_t initPortMonitor(MonitorText root, MonitorTable* table) {
  g->calls.push_back("Init " + spool::monitorText(root));
  *table = spool::portMonitorTable(openPort, startDoc, writePort, endDoc, closePort);
  g->portTable = *table;
  return 1;
}
// Keeps the table pointer the spooler passes, so that a test can check which port monitor the
// language monitor was put on top of.
int32_t openPortEx(MonitorText name, MonitorText printer, MonitorPort* port, const MonitorTable* portMonitor) {
  g->calls.push_back("OpenPortEx " + spool::monitorText(name) + " " + spool::monitorText(printer));
  g->portMonitorGiven = portMonitor;
  *port = portHandle();
  return 1;
}
// Leaves the OpenPort slot null and fills OpenPortEx instead. The other entry points are shared
// with the port monitor double, so both record into the same lists and only the Init and
// OpenPortEx entries tell them apart.
int32_t initLanguageMonitor(MonitorText root, MonitorTable* table) {
  g->calls.push_back("Init " + spool::monitorText(root));
  *table = spool::portMonitorTable(nullptr, startDoc, writePort, endDoc, closePort);
  table->openPortEx = openPortEx;
  return 1;
}

// A port monitor whose WritePort returns only once WritePorts of two ports were inside at once
// (or after ten seconds, failing).
std::mutex g_meetLock;
std::condition_variable g_meet;
// Guarded by g_meetLock and only ever raised: the first writer waits at 1, the second makes it 2
// and releases both, and later writes pass without waiting.
int g_inside = 0;
int32_t meetOpenPort(MonitorText, MonitorPort* port) {
  *port = portHandle();
  return 1;
}
int32_t meetStartDoc(MonitorPort, MonitorText, uint32_t, uint32_t, const DocInfo1*) { return 1; }
// Waiting gives up the lock, which lets the second port's call enter and raise the count. A
// spooler that printed one port after the other would leave the first call alone until its wait
// ran out, and the returned 0 would fail that document.
int32_t meetWritePort(MonitorPort, const uint8_t*, uint32_t size, uint32_t* written) {
  std::unique_lock lock(g_meetLock);
  ++g_inside;
  g_meet.notify_all();
  const bool met = g_meet.wait_for(lock, std::chrono::seconds(10), [] { return g_inside >= 2; });
  *written = size;
  return met ? 1 : 0;
}
int32_t meetEndDoc(MonitorPort) { return 1; }
// Uses none of the Doubles, because two threads are inside these entry points at once and the
// Doubles have no lock. The ClosePort slot stays null.
int32_t initMeetingMonitor(MonitorText, MonitorTable* table) {
  *table = spool::portMonitorTable(meetOpenPort, meetStartDoc, meetWritePort, meetEndDoc, nullptr);
  return 1;
}

// Two printers share the port TP1: and differ in their driver: "Plain" prints straight through the
// port monitor, "Bidi" through the language monitor its driver names.
class MonitorTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    g = &doubles;
    registerTestModule("testport.dll", {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&initPortMonitor)}});
    registerTestModule("testlang.dll", {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&initLanguageMonitor)}});
    // The library name differs in case from the registered module, and the next monitor is given
    // with a full path, so finding the doubles depends on matching by file name without regard to
    // case.
    ASSERT_TRUE(AddMonitor("Test Port", "TestPort.dll"));
    ASSERT_TRUE(AddMonitor("Test Language", "C:\\WINDOWS\\system32\\testlang.dll"));
    ASSERT_TRUE(AddPort("TP1:", "Test Port"));
    ASSERT_TRUE(AddPrinterDriver({"Plain Driver", ""}));
    ASSERT_TRUE(AddPrinterDriver({"Bidi Driver", "Test Language"}));
    ASSERT_TRUE(AddPrinter({"Plain", "TP1:", "Plain Driver", 0, {}}));
    ASSERT_TRUE(AddPrinter({"Bidi", "TP1:", "Bidi Driver", 0, {}}));
    spool::clearSpoolRecord();
  }
  // The spooler goes down first, while g and the test modules are still in place, so that a
  // monitor call made during the shutdown still finds them.
  void TearDown() override {
    spoolerShutdown();
    resetModuleSeams();
    spool::clearSpoolRecord();
    g = nullptr;
    MachineFixture::TearDown();
  }

  // The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is 1792 +
  // 1 = 1793, stored as 1. A block that is lost, doubled or moved therefore shows in a comparison.
  // The same n gives the same bytes, so tests call it again for the expected data.
  static std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i)
      data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return data;
  }
  // The spooler calls the monitor made, as "name value".
  static std::vector<std::string> spoolerCalls() {
    // The value is whatever the record holds for that call: the job status for GetJob, the control
    // code for SetJob. A refused call gets a suffix, as in "SetJob 42 failed".
    std::vector<std::string> out;
    for (const SpoolEvent& e : spool::spoolRecord())
      if (e.kind == SpoolEvent::Kind::SpoolerCall)
        out.push_back(e.name + " " + std::to_string(e.value) + (e.ok ? "" : " failed"));
    return out;
  }

  Doubles doubles;
};

// The duplicate cases spell the existing names in another case, so they also show that monitor,
// port and driver names are compared without regard to case.
TEST_F(MonitorTest, RegistrationsRefuseDuplicatesAndUnknownNames) {
  RegKey key;
  ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Monitors\\Test Port"), 0);
  EXPECT_EQ(key.readString("Driver").value_or(""), "TestPort.dll");

  struct Case {
    const char* what;
    std::function<bool()> call;
    uint32_t error;
  };
  const Case cases[] = {
      {"monitor twice", [] { return AddMonitor("TEST PORT", "x.dll"); }, spool::kErrorPrintMonitorAlreadyInstalled},
      {"monitor without library", [] { return AddMonitor("M", ""); }, err::kInvalidParameter},
      {"port twice", [] { return AddPort("tp1:", "Test Port"); }, err::kAlreadyExists},
      {"port of no monitor", [] { return AddPort("TP2:", "Nobody"); }, spool::kErrorUnknownPrintMonitor},
      {"port with backslash", [] { return AddPort("a\\b", "Test Port"); }, err::kInvalidParameter},
      {"driver twice",
       [] {
         return AddPrinterDriver({"plain driver", ""});
       },
       spool::kErrorPrinterDriverAlreadyInstalled},
      {"driver of no monitor",
       [] {
         return AddPrinterDriver({"D", "Nobody"});
       },
       spool::kErrorUnknownPrintMonitor},
  };
  for (const Case& c : cases) {
    // A value no case expects, so an error left over from an earlier call cannot pass for the one
    // under test.
    setLastError(0xDEADBEEF);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(lastError(), c.error) << c.what;
  }
  ASSERT_TRUE(AddPort("COM1:", "Test Port"));
  std::vector<PortInfo> ports;
  ASSERT_TRUE(EnumPorts(&ports));
  // Two entries, TP1: from SetUp and the new COM1:, also show that no refused AddPort left a port
  // behind. COM1: was added last but is listed first, so the order is not that of adding.
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].portName, "COM1:");
  EXPECT_EQ(ports[1].portName, "TP1:");
  EXPECT_EQ(ports[1].monitorName, "Test Port");
}

TEST_F(MonitorTest, ADocumentIsSpooledThenOfferedUntilThePortMonitorTookAll) {
  doubles.takeAtMost = 1000;  // the rest of each piece is offered again
  const std::vector<uint8_t> data = pattern(150000);
  HPRINTER h = nullptr;
  ASSERT_TRUE(OpenPrinter("Plain", &h));
  const uint32_t jobId = StartDocPrinter(h, "Report");
  ASSERT_NE(jobId, 0u);
  const std::filesystem::path spoolFile = spoolFilePath(jobId);
  // Job 7 would give "00007.SPL". The longest 32-bit id has ten digits, which with ".SPL" and the
  // terminator makes 15 characters.
  char expected[16];
  std::snprintf(expected, sizeof expected, "%05u.SPL", jobId);
  EXPECT_EQ(spoolFile, machine().windowsDir() / "System32" / "spool" / "PRINTERS" / expected);
  uint32_t written = 0;
  // Two writes of different sizes must join into one spool file without a gap, which the
  // comparison with the whole of data checks.
  ASSERT_TRUE(WritePrinter(h, data.data(), 100000, &written));
  EXPECT_EQ(written, 100000u);
  ASSERT_TRUE(WritePrinter(h, data.data() + 100000, 50000, &written));
  JobInfo1 job;
  ASSERT_TRUE(GetJob(h, jobId, &job));
  EXPECT_EQ(job.status, spool::kJobStatusSpooling);
  EXPECT_EQ(files::readAll(spoolFile).valueOr({}), data);  // nothing reaches the port while spooling
  EXPECT_TRUE(doubles.received.empty());

  // Printing is done by the time this returns, so the received bytes can be checked without
  // waiting.
  ASSERT_TRUE(EndDocPrinter(h));
  EXPECT_EQ(doubles.received, data);
  // A printed job leaves the queue with its spool file.
  EXPECT_FALSE(GetJob(h, jobId, &job));
  EXPECT_FALSE(files::readAll(spoolFile).ok());
  uint64_t offered = 0;
  uint32_t writes = 0;
  for (const SpoolEvent& e : spool::spoolRecord()) {
    if (e.name != "WritePort")
      continue;
    EXPECT_LE(e.value, spool::kWritePortPiece);
    EXPECT_EQ(e.taken, std::min<uint32_t>(e.value, 1000));
    EXPECT_EQ(e.jobId, jobId);
    offered += e.taken;
    ++writes;
  }
  EXPECT_EQ(offered, data.size());
  // 150 calls of at most 1000 bytes can add up to 150000 only if each took exactly 1000, so no
  // call was offered a shorter remainder.
  EXPECT_EQ(writes, 150u);
  EXPECT_EQ(WritePrinter(h, data.data(), 1, &written), false);  // the handle's document has ended
  EXPECT_EQ(lastError(), spool::kErrorInvalidPrinterState);

  // The port stays open for the next document and closes when its printer goes.
  ASSERT_TRUE(printDocument("Plain", "Second", pattern(10)).ok());
  // Two documents show one Init and one OpenPort in the expected calls, with ClosePort only after
  // this deletion. The handle outlives its printer and still has to be closed.
  ASSERT_TRUE(DeletePrinter(h));
  EXPECT_TRUE(ClosePrinter(h));
  const std::vector<std::string> calls = {
      "Init System\\CurrentControlSet\\Control\\Print\\Monitors\\Test Port",
      "OpenPort TP1:",
      "StartDocPort Plain 1 Report",
      "EndDocPort",
      "StartDocPort Plain 1 Second",
      "EndDocPort",
      "ClosePort",
  };
  EXPECT_EQ(doubles.calls, calls);
}

TEST_F(MonitorTest, ALanguageMonitorOpensThePortWithThePortMonitorAndMayControlTheJob) {
  for (const char* release : {"XP", "98"}) {
    SCOPED_TRACE(release);
    setWindows(release);  // names reach the monitor as UTF-16 on NT, as 8-bit text on 9x
    // Assigned in place, so g keeps pointing at the same object while the recorded calls and
    // scripts of the previous release are dropped.
    doubles = Doubles{};
    spool::clearSpoolRecord();
    // Calls back into the spooler while it is itself inside StartDocPort, so these calls must be
    // able to finish during a print. The job already counts as printing at this point.
    doubles.onStart = [](uint32_t jobId) {
      HPRINTER h = nullptr;
      ASSERT_TRUE(OpenPrinter("Bidi", &h));
      JobInfo1 job;
      ASSERT_TRUE(GetJob(h, jobId, &job));
      EXPECT_EQ(job.status, spool::kJobStatusPrinting);
      EXPECT_TRUE(SetJob(h, jobId, spool::kJobControlSentToPrinter));
      // 42 is refused as a control code; the refusal is recorded, and the document still prints to
      // its end.
      EXPECT_FALSE(SetJob(h, jobId, 42));
      ClosePrinter(h);
    };
    const Result<uint32_t> job = printDocument("Bidi", "Letter", pattern(300));
    ASSERT_TRUE(job.ok()) << job.error();
    EXPECT_EQ(doubles.received, pattern(300));
    // The table handed to the language monitor must be the port monitor's, recognised by its
    // openPort function.
    EXPECT_EQ(doubles.portMonitorGiven->openPort, &openPort);
    const std::vector<std::string> calls = {
        "Init System\\CurrentControlSet\\Control\\Print\\Monitors\\Test Port",
        "Init System\\CurrentControlSet\\Control\\Print\\Monitors\\Test Language",
        "OpenPortEx TP1: Bidi",
        "StartDocPort Bidi 1 Letter",
        "EndDocPort",
    };
    EXPECT_EQ(doubles.calls, calls);
    const std::vector<std::string> asked = {
        "OpenPrinter 0",
        "GetJob " + std::to_string(spool::kJobStatusPrinting),
        "SetJob " + std::to_string(spool::kJobControlSentToPrinter),
        "SetJob 42 failed",
        "ClosePrinter 0",
    };
    EXPECT_EQ(spoolerCalls(), asked);
    // Unloads the monitors, so that the second release initialises them again and the same
    // expected calls, starting with both Init entries, hold for it.
    spoolerShutdown();
  }
}

TEST_F(MonitorTest, ADocumentTheMonitorCannotTakeEndsWithItsErrorAndTheJobKept) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    uint32_t error;
    bool kept;  // the job stays queued, with this status and its spool file
    uint32_t status;
    size_t bytesReceived;
    bool ended;  // EndDocPort was called
  };
  // A refused start gets no EndDocPort, while a document that started gets exactly one, even after
  // a failed write or a cancel. The status of a job that is not kept is not compared.
  const Case cases[] = {
      {"start refused", [] { g->startError = err::kNotEnoughMemory; }, err::kNotEnoughMemory, true,
       spool::kJobStatusError, 0, false},
      {"write fails", [] { g->failWriteAfter = spool::kWritePortPiece; }, err::kWriteFault, true,
       spool::kJobStatusError, spool::kWritePortPiece, true},
      {"cancelled while printing",
       [] {
         // Received grows by 5000 a call, so the hook first sees 10000 in the third call and
         // cancels there. That call still takes its 5000, which gives the expected 15000, and no
         // further piece is offered.
         g->takeAtMost = 5000;
         g->onWrite = [](uint32_t jobId) {
           if (g->received.size() == 10000) {
             HPRINTER h = nullptr;
             OpenPrinter("Bidi", &h);
             SetJob(h, jobId, spool::kJobControlCancel);
             ClosePrinter(h);
           }
         };
       },
       spool::kErrorPrintCancelled, false, 0, 15000, true},
      {"restarted while printing",
       [] {
         // Restarting from StartDocPort does not cut the pass short: all 100000 bytes still
         // arrive. EndDocPrinter then reports the document as cancelled, and the job stays queued
         // with status 0.
         g->onStart = [](uint32_t jobId) {
           HPRINTER h = nullptr;
           OpenPrinter("Bidi", &h);
           SetJob(h, jobId, spool::kJobControlRestart);
           ClosePrinter(h);
         };
       },
       spool::kErrorPrintCancelled, true, 0, 100000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reset must come before arrange, which writes its script into this same object through g.
    doubles = Doubles{};
    c.arrange();
    HPRINTER h = nullptr;
    ASSERT_TRUE(OpenPrinter("Bidi", &h));
    const uint32_t jobId = StartDocPrinter(h, "Doc");
    uint32_t written = 0;
    ASSERT_TRUE(WritePrinter(h, pattern(100000).data(), 100000, &written));
    setLastError(0xDEADBEEF);
    EXPECT_FALSE(EndDocPrinter(h));
    EXPECT_EQ(lastError(), c.error);
    EXPECT_EQ(doubles.received.size(), c.bytesReceived);
    JobInfo1 job;
    const bool queued = GetJob(h, jobId, &job);
    EXPECT_EQ(queued, c.kept);
    EXPECT_EQ(std::count(doubles.calls.begin(), doubles.calls.end(), "EndDocPort"), c.ended ? 1 : 0);
    if (queued) {
      EXPECT_EQ(job.status, c.status);
      EXPECT_EQ(files::readAll(spoolFilePath(jobId)).valueOr({}), pattern(100000));  // kept to print again
    }
    ClosePrinter(h);
  }
}

TEST_F(MonitorTest, PrintersWhoseMonitorsCannotBeReachedFailTheirDocuments) {
  // AddMonitor accepts a library that cannot be loaded. No module is registered for gone.dll, and
  // the error appears only once a document is printed.
  ASSERT_TRUE(AddMonitor("Gone", "gone.dll"));
  ASSERT_TRUE(AddMonitor("Empty", "empty.dll"));
  // This library loads but does not export InitializeMonitorEx, which gives a different error from
  // a library that is not found.
  registerTestModule("empty.dll", {{0, "SomethingElse", reinterpret_cast<void*>(&openPort)}});
  ASSERT_TRUE(AddPort("GONE:", "Gone"));
  ASSERT_TRUE(AddPort("EMPTY:", "Empty"));
  struct Case {
    const char* port;
    uint32_t error;
  };
  for (const Case& c : {Case{"NOPORT:", spool::kErrorUnknownPort}, Case{"GONE:", err::kModNotFound},
                        Case{"EMPTY:", spool::kErrorInvalidPrintMonitor}}) {
    const std::string printer = std::string("On ") + c.port;
    // A printer can be added on a port nobody registered; NOPORT: is noticed only when the
    // document is to be printed.
    ASSERT_TRUE(AddPrinter({printer, c.port, "Plain Driver", 0, {}}));
    HPRINTER h = nullptr;
    ASSERT_TRUE(OpenPrinter(printer.c_str(), &h));
    const uint32_t jobId = StartDocPrinter(h, "Doc");
    EXPECT_FALSE(EndDocPrinter(h));
    EXPECT_EQ(lastError(), c.error) << c.port;
    JobInfo1 job;
    ASSERT_TRUE(GetJob(h, jobId, &job));
    EXPECT_EQ(job.status, spool::kJobStatusError) << c.port;
    ClosePrinter(h);
  }
}

TEST_F(MonitorTest, TwoPortsPrintAtOnce) {
  registerTestModule("meet.dll", {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&initMeetingMonitor)}});
  ASSERT_TRUE(AddMonitor("Meeting", "meet.dll"));
  ASSERT_TRUE(AddPort("M1:", "Meeting"));
  ASSERT_TRUE(AddPort("M2:", "Meeting"));
  ASSERT_TRUE(AddPrinter({"First", "M1:", "Plain Driver", 0, {}}));
  ASSERT_TRUE(AddPrinter({"Second", "M2:", "Plain Driver", 0, {}}));
  // Starts as a failure, so the final check passes only if the thread stored a successful result.
  Result<uint32_t> second = Error{err::kGenFailure};
  std::thread other([&] { second = printDocument("Second", "B", pattern(10)); });
  const Result<uint32_t> first = printDocument("First", "A", pattern(10));
  // The thread writes second, so it may be read only after the join.
  other.join();
  EXPECT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(second.ok()) << second.error();
}

TEST_F(MonitorTest, ACancelledDocumentTakesNoMoreDataAndIsNotPrinted) {
  HPRINTER h = nullptr;
  ASSERT_TRUE(OpenPrinter("Plain", &h));
  const uint32_t jobId = StartDocPrinter(h, "Doc");
  // Starts at 7 so that the later check for 0 proves the failing WritePrinter set the count
  // itself.
  uint32_t written = 7;
  ASSERT_TRUE(SetJob(h, jobId, spool::kJobControlCancel));
  EXPECT_FALSE(WritePrinter(h, "abc", 3, &written));
  EXPECT_EQ(lastError(), spool::kErrorPrintCancelled);
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(EndDocPrinter(h));
  EXPECT_EQ(lastError(), spool::kErrorPrintCancelled);
  JobInfo1 job;
  EXPECT_FALSE(GetJob(h, jobId, &job));
  // Not even an Init entry is there: a monitor is initialised when a document is first sent to its
  // port, and the cancelled one never gets that far.
  EXPECT_TRUE(doubles.calls.empty());
  EXPECT_FALSE(files::readAll(spoolFilePath(jobId)).ok());
  ClosePrinter(h);
}

}  // namespace
