// Message boxes: default answers, scripted answers, and the record of boxes of every process.
#include <gtest/gtest.h>
#include <unistd.h>

#include "plat/ui.h"
#include "plat/win32.h"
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
                                      mb::kYesNo, idc::kNo}));
  EXPECT_EQ(log[1], (MessageBoxRecord{static_cast<uint32_t>(getpid()), 0x10100, "Here", "Error",
                                      mb::kOkCancel | mb::kIconHand, idc::kCancel}));
  EXPECT_EQ(log[2].text, "");
  resetMessageBoxes();
  EXPECT_TRUE(messageBoxLog().empty());
}

}  // namespace
