// The viewer's side of its benchmarks: its plug-in host on the benchmark's machine and the
// window thread's message pump. The user links the viewer's plug-in manager, the platform's
// window and registry layers and svtest's support library.
#pragma once

#include <initializer_list>
#include <memory>

#include "plat/machine.h"
#include "plat/window.h"
#include "svtest/machine.h"
#include "svtest/picdesk_plugins.h"
#include "viewer/plugin_manager.h"

namespace svbench {

// The machine's programs installed, the host over the plug-ins of its program folder and those
// named registered for every family; null when a step failed.
inline std::unique_ptr<viewer::PlugInManager> viewerPlugInHost(svtest::TemporaryMachine& machine,
                                                               std::initializer_list<const char*> plugIns) {
  machine.installPrograms();
  auto host = svtest::picdeskPlugInHost(plat::Machine::current().programDir());
  for (const char* plugIn : plugIns)
    if (!host || !host->RegisterPlugIn(viewer::kAllFamilies, plugIn))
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
