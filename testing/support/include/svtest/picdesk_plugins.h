// The viewer's plug-in host as picdesk sets it up on a test's machine: the program folder named
// as the current user's plug-in folder and the host started with picdesk's own details. The
// user links the viewer's plug-in manager.
#pragma once

#include <filesystem>
#include <memory>

#include "plat/registry.h"
#include "viewer/plugin_manager.h"

namespace svtest {

// The host over the plug-ins of `programFolder`, none registered yet; nullptr when the folder
// could not be written for the user.
inline std::unique_ptr<viewer::PlugInManager> picdeskPlugInHost(const std::filesystem::path& programFolder) {
  plat::RegKey key;
  if (key.create(plat::HKEY_CURRENT_USER, viewer::kPlugInKey) != 0 ||
      key.writeString("PIFolder", programFolder.string()) != 0)
    return nullptr;
  auto host = std::make_unique<viewer::PlugInManager>();
  host->InitHost({"picdesk", "Keldan", "Sorvana Viewer", 1, 1});
  return host;
}

}  // namespace svtest
