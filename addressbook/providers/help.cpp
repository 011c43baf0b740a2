// The help file of the address book's dialogs.
#include "plat/registry.h"
#include "svabhelp.h"

namespace svabprov {

std::string helpPath(const std::string& name, size_t folderLimit) {
  std::string folder;
  plat::RegKey common;
  if (common.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common") == 0)
    folder = common.readString("ProgramFolder").value_or("");
  if (folder.size() > folderLimit)
    folder.resize(folderLimit);
  return folder + "\\" + (name.empty() ? std::string("SvFax.hlp") : name);
}

}  // namespace svabprov
