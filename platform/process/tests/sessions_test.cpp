// The session table: queries, changes injected by tests and the notifications they post.
#include <gtest/gtest.h>
#include <unistd.h>

#include "plat/process.h"
#include "plat/scope_exit.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

class SessionTest : public svtest::MachineFixture {
 protected:
  HWND window(const char* cls) {
    WndClass wc{0, [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }, cls};
    RegisterClass(wc);
    return CreateWindowEx(0, cls, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  }
  // The session changes posted to one window, as (code, session) pairs.
  std::vector<std::pair<WPARAM, LPARAM>> changes(HWND h) {
    std::vector<std::pair<WPARAM, LPARAM>> out;
    MSG msg;
    while (PeekMessage(&msg, h, wm::kWtsSessionChange, wm::kWtsSessionChange, kPmRemove))
      out.emplace_back(msg.wParam, msg.lParam);
    return out;
  }
};

SV_CHILD(report_session) {
  uint32_t s = 99;
  plat::ProcessIdToSessionId(plat::GetCurrentProcessId(), &s);
  return static_cast<int>(s);
}

TEST_F(SessionTest, AFreshMachineHasTheConsoleSessionOnly) {
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0u);
  std::vector<SessionInfo> s;
  ASSERT_TRUE(WTSEnumerateSessions(&s));
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].sessionId, 0u);
  EXPECT_EQ(s[0].winStationName, "Console");
  EXPECT_EQ(s[0].state, WtsState::Active);
  uint32_t id = 99;
  EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &id));
  EXPECT_EQ(id, 0u);
  EXPECT_FALSE(ProcessIdToSessionId(0x7FFFFFF0, &id));
}

TEST_F(SessionTest, OnlyTheActiveConsoleSessionHasAVisibleDesktop) {
  auto back = onScopeExit([] { setCurrentSession(0); });
  EXPECT_TRUE(hasVisibleDesktop());
  const uint32_t other = sessionCreate();
  setCurrentSession(other);
  EXPECT_FALSE(hasVisibleDesktop());  // logged on, at no station
  ASSERT_TRUE(sessionConnectRemote(other));
  EXPECT_FALSE(hasVisibleDesktop());
  ASSERT_TRUE(sessionConnectConsole(other));
  EXPECT_TRUE(hasVisibleDesktop());
  setCurrentSession(0);  // taken from the console
  EXPECT_FALSE(hasVisibleDesktop());
  setCurrentSession(4711);  // no such session
  EXPECT_FALSE(hasVisibleDesktop());
}

TEST_F(SessionTest, ProcessesBelongToTheSessionTheyWereStartedIn) {
  uint32_t other = sessionCreate();
  setCurrentSession(other);
  auto child = svtest::ChildProcess::start("report_session");
  EXPECT_EQ(child.wait(), static_cast<int>(other));
  // Looked up from another process.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  ASSERT_TRUE(registerProgramDouble("waiter.exe", {self, "--sv-child=sleep_forever"}));
  ProcessInformation pi;
  ASSERT_TRUE(CreateProcess(nullptr, "waiter.exe", 0, nullptr, &pi));
  uint32_t id = 99;
  EXPECT_TRUE(ProcessIdToSessionId(pi.processId, &id));
  EXPECT_EQ(id, other);
  TerminateProcess(pi.process, 0);
  setCurrentSession(0);
}

TEST_F(SessionTest, SwitchingTheConsoleNotifiesTheRegisteredWindows) {
  HWND own = window("Own");
  HWND all = window("All");
  HWND none = window("None");
  ASSERT_TRUE(WTSRegisterSessionNotification(own, kNotifyForThisSession));
  ASSERT_TRUE(WTSRegisterSessionNotification(all, kNotifyForAllSessions));
  EXPECT_FALSE(WTSRegisterSessionNotification(0x7FFFFFF0, kNotifyForThisSession));

  uint32_t second = sessionCreate();
  ASSERT_TRUE(sessionConnectConsole(second));
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), second);
  std::vector<SessionInfo> s;
  WTSEnumerateSessions(&s);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].state, WtsState::Disconnected);
  EXPECT_EQ(s[1].winStationName, "Console");

  using C = std::vector<std::pair<WPARAM, LPARAM>>;
  EXPECT_EQ(changes(own), (C{{wts::kConsoleDisconnect, 0}}));
  EXPECT_EQ(changes(all),
            (C{{wts::kSessionLogon, second}, {wts::kConsoleDisconnect, 0}, {wts::kConsoleConnect, second}}));
  EXPECT_TRUE(changes(none).empty());

  ASSERT_TRUE(sessionConnectConsole(0));
  EXPECT_EQ(changes(own), (C{{wts::kConsoleConnect, 0}}));
  ASSERT_TRUE(sessionDisconnect(0));
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), kNoConsoleSession);
  EXPECT_EQ(changes(own), (C{{wts::kConsoleDisconnect, 0}}));
  ASSERT_TRUE(sessionConnectRemote(second));
  ASSERT_TRUE(sessionLogoff(second));
  EXPECT_EQ(changes(all), (C{{wts::kConsoleDisconnect, second},
                             {wts::kConsoleConnect, 0},
                             {wts::kConsoleDisconnect, 0},
                             {wts::kRemoteConnect, second},
                             {wts::kRemoteDisconnect, second},
                             {wts::kSessionLogoff, second}}));
  EXPECT_FALSE(sessionConnectConsole(second));

  ASSERT_TRUE(WTSUnRegisterSessionNotification(own));
  EXPECT_FALSE(WTSUnRegisterSessionNotification(own));
  sessionConnectConsole(0);
  EXPECT_TRUE(changes(own).empty());
}

}  // namespace
