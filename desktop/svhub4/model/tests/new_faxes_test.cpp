// The presence semaphores, the process's counters, folder names with counts and the new-fax
// notice's time in svhub4.ini.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "new_faxes.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "popups.h"
#include "svhub4_model.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"

namespace {

using namespace svhub4;

class NewFaxes : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    SetNewFaxCount(0);
    ResetModifyCount();
  }
};

TEST_F(NewFaxes, CountersChangeAsTheViewsExpect) {
  struct Step {
    int32_t set, decrease, expected;
  };
  for (const Step s : {Step{5, 2, 3}, Step{5, 5, 0}, Step{5, 9, 0}, Step{0, 3, 0}}) {
    SetNewFaxCount(s.set);
    EXPECT_EQ(DecreaseNewFaxCount(s.decrease), s.expected) << s.set << " - " << s.decrease;
    EXPECT_EQ(GetNewFaxCount(), s.expected);
  }
  EXPECT_EQ(IncreseModifyCount(2), 2);
  EXPECT_EQ(DecreseModifyCount(3), -1) << "the self-change count may go below zero";
  ResetModifyCount();
  EXPECT_EQ(GetModifyCount(), 0);
}

TEST_F(NewFaxes, CountInAFolderName) {
  struct Case {
    const char* name;
    int32_t count;
  };
  for (const Case c : {Case{"Received Faxes (12)", 12}, Case{"Received Faxes", 0}, Case{"Faxes (a (3)", 0},
                       Case{"Faxes (7", 7}, Case{"", 0}})
    EXPECT_EQ(GetCountFromFolderName(c.name), c.count) << c.name;
}

TEST_F(NewFaxes, PresenceSemaphoreTellsWhetherAnotherHolderIsThere) {
  plat::Handle view = GetSemaphore("_SV_ShellViewAlive_", 0);
  ASSERT_TRUE(view);
  plat::Handle probe = GetSemaphore("_SV_ShellViewAlive_", 0);
  int32_t previous = 0;
  ASSERT_TRUE(EndSemaphore(probe, &previous));
  EXPECT_EQ(previous, kPresenceCount - 2) << "the view holds a count";
  ASSERT_TRUE(EndSemaphore(view, &previous));
  EXPECT_EQ(previous, kPresenceCount - 1) << "nobody else";
  EXPECT_TRUE(EndSemaphore(view)) << "no handle: nothing to give back";
}

TEST_F(NewFaxes, PopupTimeDefaultsAndRoundTrip) {
  EXPECT_EQ(GetLastNewFaxPopupTime(), (std::array<uint16_t, 8>{1980, 1, 0, 1, 0, 0, 0, 0}));
  const std::array<uint16_t, 8> t{2026, 12, 1, 28, 4, 56, 30, 250};
  ASSERT_TRUE(SetLastNewFaxPopupTime(t));
  EXPECT_EQ(GetLastNewFaxPopupTime(), t);
}

TEST_F(NewFaxes, ASecondRequestForAnOpenToolBringsItToTheFront) {
  EXPECT_EQ(GetNewFaxShowFlag(), 1u) << "a missing value shows the notice";
  ASSERT_TRUE(SetNewFaxShowFlag(0));
  EXPECT_EQ(GetNewFaxShowFlag(), 0u);

  plat::WndClass wc;
  wc.className = "#32770";
  wc.proc = plat::DefWindowProc;
  (void)plat::RegisterClass(wc);  // the dialog class may be there already
  wc.className = "ExploreWClass";
  ASSERT_NE(plat::RegisterClass(wc), 0);
  const plat::HWND explorer =
      plat::CreateWindowEx(0, "ExploreWClass", "My Sorvana", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  const plat::HWND other = plat::CreateWindowEx(0, "ExploreWClass", "Other", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_TRUE(explorer && other);
  EXPECT_FALSE(ActivatePopupOwnedBy(explorer)) << "no dialog yet";

  bool ran = false, secondRan = false, secondShown = true;
  ASSERT_TRUE(RunSingleInstanceTool(kOptionsTool, explorer, [&] {
    ran = true;
    const plat::HWND dialog =
        plat::CreateWindowEx(0, "#32770", "Options", 0, 0, 0, 0, 0, explorer, 0, nullptr, nullptr);
    EXPECT_EQ(ReadPopupWindowHandle(kOptionsTool), explorer);
    EXPECT_TRUE(ActivatePopupOwnedBy(explorer));
    EXPECT_FALSE(ActivatePopupOwnedBy(other));
    std::thread second([&] { secondShown = RunSingleInstanceTool(kOptionsTool, other, [&] { secondRan = true; }); });
    second.join();
    plat::DestroyWindow(dialog);
  }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(secondShown);
  EXPECT_FALSE(secondRan) << "the tool runs once";
  EXPECT_EQ(ReadPopupWindowHandle(kOptionsTool), 0u);
  plat::DestroyWindow(explorer);
  plat::DestroyWindow(other);
}

}  // namespace
