// What the display tests of the viewer's windows share: a machine with the programs installed,
// picdesk's plug-in host over the program folder's plug-ins, and the build's screenshot folder.
// The user links the viewer, the Qt front end and sv_testing.
#pragma once

#include <gtest/gtest.h>

// Before Qt's headers, whose keyword macros clash with the viewer's containers.
#include "viewer/plugin_manager.h"

#include <filesystem>
#include <initializer_list>
#include <memory>

#include "plat/files.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "svtest/picdesk_plugins.h"

namespace svtest {

class PicdeskDisplayFixture : public MachineFixture {
 protected:
  static constexpr ::PlugInFormatTag kPng = 0x00474E50, kPgj = 0x004A4750;

  // The programs installed, the host with `plugIns` registered and the screenshot folder made.
  void startPlugInHost(std::initializer_list<const char*> plugIns) {
    installPrograms();
    m_plugins = picdeskPlugInHost(machine().programDir());
    ASSERT_NE(m_plugins, nullptr);
    for (const char* plugIn : plugIns)
      ASSERT_TRUE(m_plugins->RegisterPlugIn(viewer::kAllFamilies, plugIn)) << plugIn;
    m_shots = std::filesystem::path(SORVANA_BIN_DIR).parent_path() / "screenshots";
    ASSERT_TRUE(plat::files::createDirectories(m_shots));
  }
  void TearDown() override {
    plat::ui::setFrontEnd(nullptr);
    m_plugins.reset();
    MachineFixture::TearDown();
  }
  // Every message waiting for this thread dispatched.
  static void pump() {
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove))
      plat::DispatchMessage(&msg);
  }

  std::unique_ptr<viewer::PlugInManager> m_plugins;
  std::filesystem::path m_shots;
};

}  // namespace svtest
