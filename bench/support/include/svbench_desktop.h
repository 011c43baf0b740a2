// The machine of the desktop manager's benchmarks: its programs installed, the registry naming
// the program folder, the My Sorvana data folder and one device, and the database client started
// with that folder made. The user links svhub4_model, svdbapi and svtest's support library.
#pragma once

#include <string>

#include "plat/machine.h"
#include "plat/registry.h"
#include "svdbapi.h"
#include "svhub4_model.h"
#include "svtest/machine.h"
#include "svtest/program_folder.h"

namespace svbench {

inline void setUpDesktopMachine(svtest::TemporaryMachine& machine) {
  machine.installPrograms();
  const plat::Machine& m = plat::Machine::current();
  (void)svtest::registerProgramFolder(m.programDir());
  const std::string base = svhub4::kRegBase;
  plat::RegKey k;
  k.create(plat::HKEY_LOCAL_MACHINE, base + "\\Shared\\Common\\My Sorvana");
  k.writeString("Path", (m.dataDir() / "My Sorvana").string());
  k.writeString("FolderName", "My Sorvana");
  k.create(plat::HKEY_LOCAL_MACHINE, base + "\\Devices\\T1");
  k.writeString("MDL", "MFC-T1");
  k.writeString("FaxDriver", "drv");
  SVDBEnableNotify(0);
  svhub4::InitSVDB();
  svhub4::InitializeMySorvanaFolder(true, 0);
}

}  // namespace svbench
