// The access lists that the settings profile and the key repair give the suite's registry keys.
#pragma once

#include <string_view>

#include "plat/security.h"

namespace svbase {

// The list of an HKLM key below Software\<Base_Path>, by its path relative to that root ("" for
// the root itself, "Shared\Fax\Cover Sheet", ...): the system account and the administrators
// have full control and everyone may read; authenticated users may also set values, create
// subkeys and delete keys, but only in the keys that the users' own programs write.
plat::AccessList machineKeyAccess(std::string_view relativePath);

// Whether users may write the HKLM key at that relative path.
bool usersMayWrite(std::string_view relativePath);

// The list of a key of the calling user's own hive: the system account and the administrators
// have full control, the user may read and write but not change the list or the owner.
plat::AccessList userKeyAccess();

}  // namespace svbase
