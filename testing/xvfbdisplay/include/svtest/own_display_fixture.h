// A fresh machine whose windows, made in the test's own process, show through the Qt front end on
// an X server of the test's own, with the build's screenshot folder. The user links the Qt front
// end and GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "plat/files.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "svtest/machine_fixture.h"
#include "svtest/xvfb_display.h"

namespace svtest {

class OwnDisplayFixture : public MachineFixture {
 protected:
  // Last in a SetUp that has checked XvfbDisplay::installed(): the window model forgotten, the
  // screenshot folder made, the X server started and the front end set.
  void showOnOwnDisplay() {
    plat::ui::resetModel();
    m_shots = std::filesystem::path(SORVANA_BIN_DIR).parent_path() / "screenshots";
    ASSERT_TRUE(plat::files::createDirectories(m_shots));
    m_display = std::make_unique<XvfbDisplay>(machine().runDir() / "xdg");
    ASSERT_TRUE(m_display->started()) << "Xvfb did not start";
    plat::ui::setFrontEnd(plat::ui::qt::frontEnd());
  }
  // The front end cleared and the X server ended, before the machine goes.
  void endOwnDisplay() {
    plat::ui::setFrontEnd(nullptr);
    m_display.reset();
  }
  void TearDown() override {
    endOwnDisplay();
    MachineFixture::TearDown();
  }

  std::filesystem::path m_shots;
  std::unique_ptr<XvfbDisplay> m_display;
};

}  // namespace svtest
