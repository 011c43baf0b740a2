// svforcesetup: asks whether to prepare a forced installation and, on Yes, starts the setup
// program of the current folder in its forced mode, without waiting for it.
#include <cstring>
#include <string>

#include "plat/export_guard.h"
#include "plat/process.h"
#include "plat/ui.h"

namespace {

// String table (language 1036).
const char* stringResource(int id) {
  switch (id) {
    case 1:
      return "Ce programme pr\xE9pare votre syst\xE8me \xE0 une installation forc\xE9"
             "e du logiciel.\nVous ne devez l'ex\xE9"
             "cuter que si l'installation ou la d\xE9sinstallation s'arr\xEAte inopin\xE9ment et ne peut pas \xEAtre "
             "poursuivie.\nVoulez-vous continuer ?";
    case 3:
      return "Confirmation";
    default:
      return "";
  }
}

std::string loadString(int id, size_t limit) {
  std::string s = stringResource(id);
  if (s.size() > limit)
    s.resize(limit);
  return s;
}

}  // namespace

int main() {
  plat::guardExportVoid([] {
    std::string caption = loadString(3, 63);
    std::string message = loadString(1, 255);
    int answer = plat::MessageBox(0, message.c_str(), caption.c_str(),
                                  plat::mb::kYesNo | plat::mb::kIconExclamation | plat::mb::kDefButton2);
    if (answer != plat::idc::kYes)
      return;
    plat::ProcessInformation info;
    (void)plat::CreateProcess(nullptr, ".\\Setup.exe --Force", 0, nullptr, &info);
  });
  return 0;
}
