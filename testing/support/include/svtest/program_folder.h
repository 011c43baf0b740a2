// The machine's program folder as the suite's programs find it: the "ProgramFolder" value of the
// shared common key under HKEY_LOCAL_MACHINE.
#pragma once

#include <filesystem>

#include "plat/registry.h"

namespace svtest {

// Writes `folder` as the program folder; false when the key or the value could not be written.
inline bool registerProgramFolder(const std::filesystem::path& folder) {
  plat::RegKey common;
  return common.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common") == 0 &&
         common.writeString("ProgramFolder", folder.string()) == 0;
}

}  // namespace svtest
