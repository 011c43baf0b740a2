// What the tests of picdesk and the viewer's windows share: a machine with the programs
// installed and picdesk's plug-in host over the program folder's plug-ins, the programs a test
// starts ended at its end; for the display tests also the build's screenshot folder. The user
// links the viewer, the process layer and sv_testing (the display tests the Qt front end).
#pragma once

#include <gtest/gtest.h>

// Before Qt's headers, whose keyword macros clash with the viewer's containers.
#include "viewer/plugin_manager.h"

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/process.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "svtest/picdesk_plugins.h"

namespace svtest {

class PicdeskFixture : public MachineFixture {
 protected:
  static constexpr ::PlugInFormatTag kPng = 0x00474E50, kPgj = 0x004A4750;

  // The programs installed and the host with `plugIns` registered.
  void startPlugInHost(std::initializer_list<const char*> plugIns) {
    installPrograms();
    m_plugins = picdeskPlugInHost(machine().programDir());
    ASSERT_NE(m_plugins, nullptr);
    for (const char* plugIn : plugIns)
      ASSERT_TRUE(m_plugins->RegisterPlugIn(viewer::kAllFamilies, plugIn)) << plugIn;
  }
  // A program of the machine started with the command line, ended with the test if it still
  // runs; its process.
  plat::Handle startProgram(const std::string& commandLine) {
    plat::ProcessInformation pi;
    EXPECT_TRUE(plat::CreateProcess(nullptr, commandLine.c_str(), plat::kCreateNewConsole, nullptr, &pi))
        << commandLine;
    m_started.push_back(pi);
    return pi.process;
  }
  void TearDown() override {
    for (plat::ProcessInformation& p : m_started)
      if (p.process && plat::waitForSingleObject(p.process, 0) != plat::wait::kObject0)
        (void)plat::TerminateProcess(p.process, 1);
    m_plugins.reset();
    MachineFixture::TearDown();
  }

  std::unique_ptr<viewer::PlugInManager> m_plugins;
  std::vector<plat::ProcessInformation> m_started;
};

// The viewer's windows shown through the Qt front end on an X server of the test's own.
class PicdeskDisplayFixture : public PicdeskFixture {
 protected:
  void SetUp() override {
    PicdeskFixture::SetUp();
    m_shots = std::filesystem::path(SORVANA_BIN_DIR).parent_path() / "screenshots";
    ASSERT_TRUE(plat::files::createDirectories(m_shots));
  }
  void TearDown() override {
    plat::ui::setFrontEnd(nullptr);
    PicdeskFixture::TearDown();
  }
  // Every message waiting for this thread dispatched.
  static void pump() {
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove))
      plat::DispatchMessage(&msg);
  }

  std::filesystem::path m_shots;
};

}  // namespace svtest
