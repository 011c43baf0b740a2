// HTML Help on this machine: a viewer window per existing help file, brought up again by a second
// request and closed by close-all; a missing file does nothing; the cookie round trip.
#include <gtest/gtest.h>

#include <fstream>

#include "plat/html_help.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"

namespace {

class HtmlHelpTest : public svtest::MachineFixture {};

TEST_F(HtmlHelpTest, AViewerPerFileUntilCloseAllAndNothingForAMissingFile) {
  plat::ui::resetHtmlHelp();
  const std::filesystem::path folder = machine().programDir();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "SvFax.chm") << "help";
  const std::string file = (folder / "SvFax.chm").string();

  uint32_t cookie = 0;
  EXPECT_EQ(plat::HtmlHelp(0, nullptr, plat::hh::kInitialize, reinterpret_cast<uintptr_t>(&cookie)), 0u);
  EXPECT_NE(cookie, 0u);

  const plat::HWND viewer = plat::HtmlHelp(0, file.c_str(), plat::hh::kDisplayTopic, 0);
  ASSERT_NE(viewer, 0u);
  EXPECT_EQ(plat::GetClassName(viewer), plat::kHtmlHelpClass);
  EXPECT_EQ(plat::GetWindowText(viewer), "SvFax");
  EXPECT_EQ(plat::FindWindow(plat::kHtmlHelpClass, nullptr), viewer);
  // The same file with a topic brings the same viewer up; a missing file or no name does nothing.
  EXPECT_EQ(plat::HtmlHelp(0, (file + "::/intro.htm").c_str(), plat::hh::kDisplayTopic, 0), viewer);
  EXPECT_EQ(plat::HtmlHelp(0, (folder / "Missing.chm").string().c_str(), plat::hh::kDisplayTopic, 0), 0u);
  EXPECT_EQ(plat::HtmlHelp(0, "", plat::hh::kDisplayTopic, 0), 0u);

  EXPECT_EQ(plat::HtmlHelp(0, nullptr, plat::hh::kCloseAll, 0), 0u);
  EXPECT_FALSE(plat::IsWindow(viewer));
  const plat::HWND again = plat::HtmlHelp(0, file.c_str(), plat::hh::kDisplayTopic, 0);
  EXPECT_NE(again, 0u);
  EXPECT_EQ(plat::HtmlHelp(0, nullptr, plat::hh::kUninitialize, cookie), 0u);
  EXPECT_FALSE(plat::IsWindow(again));

  const auto log = plat::ui::htmlHelpLog();
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[1].window, viewer);
  EXPECT_EQ(log[3].window, 0u);
  EXPECT_EQ(log[3].command, plat::hh::kDisplayTopic);
  EXPECT_EQ(log[7].command, plat::hh::kUninitialize);
}

}  // namespace
