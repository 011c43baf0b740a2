// The current machine's programs showing their windows through the Qt front end on an X server
// of the test's own (the machine's setting "[Display] FrontEnd=Qt"), and the build's screenshot
// folder. The user links the ini layer.
#pragma once

#include <filesystem>
#include <memory>

#include "plat/files.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "svtest/xvfb_display.h"

namespace svtest {

// The build's screenshot folder (the machine's own when the build's is not known), made when
// missing; empty when it could not be made.
inline std::filesystem::path screenshotFolder() {
#ifdef SORVANA_BIN_DIR
  std::filesystem::path shots = std::filesystem::path(SORVANA_BIN_DIR).parent_path() / "screenshots";
#else
  std::filesystem::path shots = plat::Machine::current().runDir() / "screenshots";
#endif
  return plat::files::createDirectories(shots) ? shots : std::filesystem::path();
}

// In a SetUp that has checked XvfbDisplay::installed(): an X server of the test's own started
// with `screen` (its display number looked for from `firstDisplay` on), the current machine's
// programs told to show their windows there through the Qt front end ("[Display] FrontEnd=Qt"),
// and the screenshot folder made; false when one of them failed.
inline bool showThroughQt(std::unique_ptr<XvfbDisplay>& xvfb, std::filesystem::path& shots,
                          const char* screen = "800x600x24", int firstDisplay = 60) {
  const plat::Machine& machine = plat::Machine::current();
  xvfb = std::make_unique<XvfbDisplay>(machine.runDir() / "xdg", screen, firstDisplay);
  shots = screenshotFolder();
  return xvfb->started() &&
         plat::WritePrivateProfileString("Display", "FrontEnd", "Qt", machine.settingsFile().string().c_str()) &&
         !shots.empty();
}

}  // namespace svtest
