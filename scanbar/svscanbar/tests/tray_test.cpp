// The toolbar in this process, headless: the tray icon's clicks (a double click never shows the
// button menu), the button menu without the fax item, and the message helpers that stay silent
// while the toolbar is hidden.
#include <gtest/gtest.h>

#include "plat/clock.h"
#include "plat/scope_exit.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "svtest/dialog_fixture.h"
#include "toolbar.h"

namespace {

using namespace scanbar;
using namespace plat::ui;

class TrayAndHelpers : public svtest::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    ASSERT_TRUE(m_app.Start());
    pump();
  }
  void TearDown() override {
    (void)m_app.ExitInstance();
    plat::Clock::instance().setReal(1.0);
    DialogFixture::TearDown();
  }
  static void pump() {
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove))
      plat::DispatchMessage(&msg);
  }
  HWND frame() const { return m_app.frame->hwnd(); }
  void hide() {
    ASSERT_TRUE(plat::PostMessage(frame(), plat::wm::kClose, 0, 0));  // without the exit: hidden
    pump();
    ASSERT_FALSE(isWindowVisible(frame()));
  }

  ToolbarApp m_app;
};

TEST_F(TrayAndHelpers, ADoubleClickShowsTheToolbarAndASingleClickTheButtonMenu) {
  hide();
  plat::Clock::instance().setManual();
  (void)clickTrayIcon(frame(), MainFrame::kTrayId, mouse::kLButtonDown);
  (void)clickTrayIcon(frame(), MainFrame::kTrayId, mouse::kLButtonDblClk);
  plat::Clock::instance().advance(2000);
  pump();
  EXPECT_TRUE(isWindowVisible(frame()));
  EXPECT_TRUE(popupMenuLog().empty()) << "the click's timer went off";

  // A single click: the button menu once the double-click time has passed, without the fax item
  // (no fax printer here); its choice comes back as the command.
  scriptMenuChoices({cmd::kCloseWindow});
  (void)clickTrayIcon(frame(), MainFrame::kTrayId, mouse::kLButtonDown);
  plat::Clock::instance().advance(499);
  pump();
  EXPECT_TRUE(popupMenuLog().empty());
  plat::Clock::instance().advance(2);
  pump();
  const auto popups = popupMenuLog();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].menu.find(cmd::kFax), nullptr);
  EXPECT_NE(popups[0].menu.find(cmd::kSave), nullptr);
}

TEST_F(TrayAndHelpers, TheHelpersShowNothingWhileTheToolbarIsHidden) {
  EXPECT_EQ(m_app.ShowWarning(8052), 0);  // one of the silent ids
  plat::scriptMessageBoxAnswers({plat::idc::kOk, plat::idc::kNo});
  EXPECT_EQ(m_app.ShowWarning(8089), plat::idc::kOk);
  EXPECT_EQ(m_app.AskYesNo(999, plat::idc::kNo), plat::idc::kNo);  // an id without a text: 8204's
  const auto boxes = plat::messageBoxLog();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "Tarvex Sorvana Toolbar");
  EXPECT_EQ(boxes[0].style, plat::mb::kTopmost | plat::mb::kIconExclamation);
  EXPECT_EQ(boxes[1].text, m_app.text(8204));
  EXPECT_EQ(boxes[1].style, plat::mb::kYesNo | plat::mb::kIconQuestion | plat::mb::kDefButton2);

  hide();
  EXPECT_EQ(m_app.ShowWarning(8089), 0);
  EXPECT_EQ(m_app.AskOkCancel(8089, plat::idc::kOk), 0);
  EXPECT_EQ(plat::messageBoxLog().size(), 2u);
}

}  // namespace
