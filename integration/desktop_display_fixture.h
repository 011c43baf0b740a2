// The desktop tests' machine with an X server of the test's own for the windows the desktop
// shows through the Qt front end, and the build's screenshot folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "desktop_shell_fixture.h"
#include "plat/files.h"
#include "plat/ui_model.h"
#include "svtest/xvfb_display.h"

namespace desktoptest {

class DesktopOnADisplay : public DesktopShell {
 protected:
  // The desktop shell set up, then (unless Xvfb is missing, which skips the test) the X server
  // started and the screenshot folder made. A SetUp of its own returns when IsSkipped().
  void SetUp() override {
    DesktopShell::SetUp();
    if (HasFatalFailure())
      return;
    if (!svtest::XvfbDisplay::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the desktop's windows are not shown on a display";
    m_xvfb = std::make_unique<svtest::XvfbDisplay>(machine().runDir() / "xdg");
    ASSERT_TRUE(m_xvfb->started()) << "Xvfb did not start";
    m_shots = std::filesystem::path(SORVANA_BIN_DIR).parent_path() / "screenshots";
    ASSERT_TRUE(plat::files::createDirectories(m_shots));
  }
  void TearDown() override {
    plat::ui::setFrontEnd(nullptr);
    m_xvfb.reset();
    DesktopShell::TearDown();
  }

  std::unique_ptr<svtest::XvfbDisplay> m_xvfb;
  std::filesystem::path m_shots;
};

}  // namespace desktoptest
