#include "addressbook_setup.h"

#include <string>

#include "plat/ini.h"

namespace svmachine {

namespace {

struct Service {
  const char *name, *description, *library, *entry;
};
constexpr Service kServices[] = {
    {"WAB", "Windows Address Book", "svabwab.dll", "WABServiceEntry"},
    {"MAPI", "Messaging API", "svabmapi.dll", "MAPIServiceEntry"},
};

bool addressBookServices(LayoutContext& c) {
  const std::string file = (c.machine.systemDir() / "SVUABSVC.inf").string();
  for (const Service& s : kServices) {
    if (!plat::WritePrivateProfileString("Services", s.name, s.description, file.c_str()) ||
        !plat::WritePrivateProfileString(s.name, "PR_DISPLAY_NAME", s.description, file.c_str()) ||
        !plat::WritePrivateProfileString(s.name, "PR_SERVICE_DLL_NAME", s.library, file.c_str()) ||
        !plat::WritePrivateProfileString(s.name, "PR_SERVICE_ENTRY_NAME", s.entry, file.c_str())) {
      c.note("address book: cannot write " + file);
      return false;
    }
    c.note(std::string("address book: ") + file + " [" + s.name + "] " + s.library + " " + s.entry);
  }
  return true;
}

}  // namespace

std::vector<LayoutStep> addressBookSteps() { return {{410, "address book services", addressBookServices}}; }

}  // namespace svmachine
