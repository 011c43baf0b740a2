// Message boxes: default answers, scripted answers, and the record of boxes of every process.
#include <gtest/gtest.h>
#include <unistd.h>

#include "plat/module.h"
#include "plat/process.h"
#include "plat/scope_exit.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "plat/wtsapi.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

class MessageBoxTest : public svtest::MachineFixture {};

SV_CHILD(shows_box) { return MessageBox(0, "From\tthe child\nsecond line", "Child", mb::kYesNo); }

TEST_F(MessageBoxTest, WithoutAScriptTheDefaultButtonAnswers) {
  struct Case {
    uint32_t style;
    int answer;
  } cases[] = {
      {mb::kOk, idc::kOk},
      {mb::kOkCancel | mb::kDefButton2, idc::kCancel},
      {mb::kYesNoCancel | mb::kDefButton3 | mb::kIconQuestion, idc::kCancel},
      {mb::kAbortRetryIgnore | mb::kDefButton2, idc::kRetry},
      {mb::kYesNo | mb::kDefButton4, idc::kYes},  // no fourth button: the first
      {mb::kRetryCancel, idc::kRetry},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageBox(0, "t", "c", c.style), c.answer) << std::hex << c.style;
  EXPECT_EQ(MessageBox(0, "t", "c", 0x7), 0);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(messageBoxLog().size(), std::size(cases));
}

TEST_F(MessageBoxTest, ScriptedAnswersAreUsedInOrderAcrossProcesses) {
  scriptMessageBoxAnswers({idc::kNo, idc::kCancel});
  auto child = svtest::ChildProcess::start("shows_box");
  EXPECT_EQ(child.wait(), idc::kNo);
  EXPECT_EQ(MessageBox(0x10100, "Here", nullptr, mb::kOkCancel | mb::kIconHand), idc::kCancel);
  EXPECT_EQ(MessageBox(0, "", "Empty", mb::kOk), idc::kOk);  // the script is used up

  auto log = messageBoxLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], (MessageBoxRecord{static_cast<uint32_t>(child.pid()), 0, "From\tthe child\nsecond line", "Child",
                                      mb::kYesNo, idc::kNo, 0}));
  EXPECT_EQ(log[1], (MessageBoxRecord{static_cast<uint32_t>(getpid()), 0x10100, "Here", "Error",
                                      mb::kOkCancel | mb::kIconHand, idc::kCancel, 0}));
  EXPECT_EQ(log[2].text, "");
  resetMessageBoxes();
  EXPECT_TRUE(messageBoxLog().empty());
}

// A box sent into a session is answered by the same script as the boxes of this process and
// recorded with the session it went to, wherever the sender runs.
TEST_F(MessageBoxTest, MessagesSentToASessionShareTheScriptAndLog) {
  auto back = onScopeExit([] { setCurrentSession(0); });
  const uint32_t remote = sessionCreate();
  setCurrentSession(remote);
  scriptMessageBoxAnswers({idc::kCancel});
  int answer = 0;
  ASSERT_TRUE(WTSSendMessage(0, "Ask", "Paper?", mb::kOkCancel, 0, &answer, true));
  EXPECT_EQ(answer, idc::kCancel);
  ASSERT_TRUE(WTSSendMessage(0, "Tell", "Done", mb::kOk, 0, &answer, false));
  EXPECT_EQ(answer, kIdAsync);
  EXPECT_EQ(MessageBox(0, "Here", "Mine", mb::kOk), idc::kOk);

  struct Refused {
    uint32_t session;
    int* response;
    uint32_t style;
  } refused[] = {{4711, &answer, mb::kOk}, {0, nullptr, mb::kOk}, {0, &answer, 0x7}};
  for (const auto& r : refused) {
    setLastError(0xDEADBEEF);
    EXPECT_FALSE(WTSSendMessage(r.session, "t", "m", r.style, 0, r.response, true));
    EXPECT_EQ(lastError(), err::kInvalidParameter);
  }

  const auto self = static_cast<uint32_t>(getpid());
  EXPECT_EQ(messageBoxLog(), (std::vector<MessageBoxRecord>{{self, 0, "Paper?", "Ask", mb::kOkCancel, idc::kCancel, 0},
                                                            {self, 0, "Done", "Tell", mb::kOk, idc::kOk, 0},
                                                            {self, 0, "Here", "Mine", mb::kOk, idc::kOk, remote}}));
}

// The same calls through the library loaded by its Windows name.
TEST_F(MessageBoxTest, TheTerminalServicesLibraryServesSessionsAndMessages) {
  installPrograms();
  const uint32_t other = sessionCreate();
  HMODULE lib = LoadLibrary(wtsapi::kLibrary);
  ASSERT_NE(lib, nullptr);
  auto open = procAddress<wtsapi::OpenServerFn>(lib, wtsapi::kOpenServer);
  auto enumerate = procAddress<wtsapi::EnumerateSessionsFn>(lib, wtsapi::kEnumerateSessions);
  auto freeMemory = procAddress<wtsapi::FreeMemoryFn>(lib, wtsapi::kFreeMemory);
  auto send = procAddress<wtsapi::SendMessageFn>(lib, wtsapi::kSendMessage);
  auto close = procAddress<wtsapi::CloseServerFn>(lib, wtsapi::kCloseServer);
  ASSERT_TRUE(open && enumerate && freeMemory && send && close);

  EXPECT_EQ(open("ELSEWHERE"), nullptr);
  EXPECT_EQ(lastError(), err::kBadNetPath);
  void* server = open(nullptr);
  ASSERT_NE(server, nullptr);
  wtsapi::SessionInfoA* sessions = nullptr;
  uint32_t count = 0;
  EXPECT_FALSE(enumerate(server, 0, 2, &sessions, &count));
  ASSERT_TRUE(enumerate(server, 0, 1, &sessions, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(sessions[0].sessionId, 0u);
  EXPECT_STREQ(sessions[0].winStationName, "Console");
  EXPECT_EQ(sessions[0].state, static_cast<uint32_t>(WtsState::Active));
  EXPECT_EQ(sessions[1].sessionId, other);
  EXPECT_STREQ(sessions[1].winStationName, "");
  freeMemory(sessions);

  scriptMessageBoxAnswers({idc::kOk});
  uint32_t response = 0;
  // The lengths bound the texts, which need no terminator within them.
  ASSERT_TRUE(send(server, other, "Title!", 5, "Text", 4, mb::kOkCancel, 0, &response, 1));
  EXPECT_EQ(response, static_cast<uint32_t>(idc::kOk));
  EXPECT_FALSE(send(server, 4711, "T", 1, "M", 1, mb::kOk, 0, &response, 1));
  close(server);
  ASSERT_EQ(messageBoxLog().size(), 1u);
  EXPECT_EQ(messageBoxLog()[0].caption, "Title");
  EXPECT_EQ(messageBoxLog()[0].session, other);
  FreeLibrary(lib);
}

}  // namespace
