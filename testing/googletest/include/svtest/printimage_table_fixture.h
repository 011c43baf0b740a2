// A machine for the tests of the printer image libraries: print-mode settings that name a table
// database in the machine's root folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "printmode_settings.h"
#include "svtest/machine_fixture.h"

namespace svtest {

class PrintImageTableFixture : public MachineFixture {
 protected:
  // Zeroed settings for print mode `printMode`, whose table database is `fileName` in root().
  void useTableFile(uint16_t printMode, const char* fileName) {
    tableDir = root().string();
    std::memset(&settings, 0, sizeof settings);
    settings.printMode = printMode;
    std::strncpy(settings.tableFileName, fileName, sizeof settings.tableFileName - 1);
    settings.tableDirectory = tableDir.c_str();
  }

  std::string tableDir;  // what settings.tableDirectory points at
  PrintModeSettings settings;
};

}  // namespace svtest
