// Services of the address book's service list (SVUABSVC.inf in the machine's system folder), as
// the set-up lists them: each under "Services" and in a section of its own with its display
// name, provider library and entry point. The user links the ini layer.
#pragma once

#include <string>
#include <vector>

#include "plat/ini.h"
#include "plat/machine.h"

namespace svtest {

struct AbService {
  std::string name, listedAs, displayName, library, entry;
};

// The test provider's book, as the address book's tests install it.
inline const AbService kTestBookService{"TestBook", "Test book", "Test Book", "svabtestbook.dll",
                                        "TestBookServiceEntry"};

// Writes `services` into the current machine's service list; false when a line was not written.
inline bool listAbServices(const std::vector<AbService>& services) {
  const std::string list = (plat::Machine::current().systemDir() / "SVUABSVC.inf").string();
  bool ok = true;
  for (const AbService& s : services) {
    ok = plat::WritePrivateProfileString("Services", s.name.c_str(), s.listedAs.c_str(), list.c_str()) && ok;
    ok = plat::WritePrivateProfileString(s.name.c_str(), "PR_DISPLAY_NAME", s.displayName.c_str(), list.c_str()) && ok;
    ok = plat::WritePrivateProfileString(s.name.c_str(), "PR_SERVICE_DLL_NAME", s.library.c_str(), list.c_str()) && ok;
    ok = plat::WritePrivateProfileString(s.name.c_str(), "PR_SERVICE_ENTRY_NAME", s.entry.c_str(), list.c_str()) && ok;
  }
  return ok;
}

}  // namespace svtest
