// The viewer's side of its benchmarks: its plug-in host on the benchmark's machine and the
// window thread's message pump. The user links the viewer's plug-in manager, the platform's
// window and registry layers and svtest's support library.
#pragma once

#include <initializer_list>
#include <memory>

#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svtest/machine.h"
#include "viewer/plugin_manager.h"

namespace svbench {

// The machine's programs installed, the registry's plug-in folder set to the program folder and
// the plug-ins named registered for every family; null when a step failed.
inline std::unique_ptr<viewer::PlugInManager> viewerPlugInHost(svtest::TemporaryMachine& machine,
                                                               std::initializer_list<const char*> plugIns) {
  machine.installPrograms();
  plat::RegKey key;
  if (key.create(plat::HKEY_CURRENT_USER, viewer::kPlugInKey) != 0 ||
      key.writeString("PIFolder", plat::Machine::current().programDir().string()) != 0)
    return nullptr;
  auto host = std::make_unique<viewer::PlugInManager>();
  host->InitHost({"picdesk", "Keldan", "Sorvana Viewer", 1, 1});
  for (const char* plugIn : plugIns)
    if (!host->RegisterPlugIn(viewer::kAllFamilies, plugIn))
      return nullptr;
  return host;
}

// Dispatches the messages waiting for the calling thread.
inline void pumpMessages() {
  plat::MSG msg;
  while (plat::PeekMessage(&msg, 0, 0, 0, 1))
    plat::DispatchMessage(&msg);
}

}  // namespace svbench
