// The machine's event log: reports read back in order, from every source, and refusals.
#include <gtest/gtest.h>

#include "plat/eventlog.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

// Drives the log through its public calls on the machine the fixture provides. One test reports
// from two sources and compares the events read back field by field; the other goes through
// refused calls, checks the last error and ends by confirming that the log is still empty.
class EventLog : public svtest::MachineFixture {};

TEST_F(EventLog, ReportsAreReadBackInOrderWithTheirSourceTypeIdAndStrings) {
  ASSERT_TRUE(eventlog::read()->empty());
  HEVENTSOURCE a = RegisterEventSource(nullptr, "FaxLogMsg");
  HEVENTSOURCE b = RegisterEventSource("", "Other");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const char* two[] = {"first", "second text"};
  ASSERT_TRUE(ReportEvent(a, kEventlogWarningType, 0, 8738, nullptr, 2, 0, two, nullptr));
  // With a string count of 0 the array may be null.
  ASSERT_TRUE(ReportEvent(b, kEventlogErrorType, 3, 7, nullptr, 0, 0, nullptr, nullptr));
  // Both sources are gone before the read: the events keep their names because each record holds
  // its own.
  EXPECT_TRUE(DeregisterEventSource(a));
  EXPECT_TRUE(DeregisterEventSource(b));
  const Result<std::vector<eventlog::Event>> events = eventlog::read();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0], (eventlog::Event{"FaxLogMsg", kEventlogWarningType, 0, 8738, {"first", "second text"}}));
  EXPECT_EQ((*events)[1], (eventlog::Event{"Other", kEventlogErrorType, 3, 7, {}}));
}

TEST_F(EventLog, BadSourcesAndHandlesAreRefused) {
  struct Case {
    const char* server;
    const char* source;
    uint32_t error;
  };
  for (const Case& c : {Case{nullptr, nullptr, err::kInvalidParameter}, Case{nullptr, "", err::kInvalidParameter},
                        Case{"\\\\OTHER", "FaxLogMsg", err::kNotSupported}}) {
    // A value the call does not set itself, so a refusal that left the last error alone would be
    // noticed.
    setLastError(0xDEADBEEF);
    EXPECT_EQ(RegisterEventSource(c.server, c.source), nullptr);
    EXPECT_EQ(lastError(), c.error);
  }
  HEVENTSOURCE source = RegisterEventSource(nullptr, "FaxLogMsg");
  ASSERT_TRUE(DeregisterEventSource(source));
  EXPECT_FALSE(ReportEvent(source, kEventlogWarningType, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_FALSE(DeregisterEventSource(source));
  source = RegisterEventSource(nullptr, "FaxLogMsg");
  // The null comes second, so the refusal happens when "one" is already in the record being built;
  // the empty log below shows that no part of it was written.
  const char* missing[] = {"one", nullptr};
  EXPECT_FALSE(ReportEvent(source, kEventlogWarningType, 0, 1, nullptr, 2, 0, missing, nullptr));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_TRUE(eventlog::read()->empty());
  DeregisterEventSource(source);
}

}  // namespace
