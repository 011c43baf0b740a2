// The fax settings' keys below Software\Tarvex\Sorvana4\Shared\Fax are written by the fax
// processes of every user of the machine: on the NT family a key that the fax and cover-sheet
// libraries make gets an access list under which every user may query and set values, and the
// administrators and the system have full control.
#pragma once

#include <string_view>

#include "plat/registry.h"
#include "plat/security.h"
#include "svcore.h"

namespace svcore {

inline plat::AccessList sharedKeyAccess() {
  return plat::AccessList{{plat::kTrusteeEveryone, plat::access::kKeyQueryValue | plat::access::kKeySetValue |
                                                       plat::access::kKeyCreateSubKey |
                                                       plat::access::kKeyEnumerateSubKeys | plat::access::kKeyNotify},
                          {plat::kTrusteeAdministrators, plat::access::kKeyAllAccess},
                          {plat::kTrusteeSystem, plat::access::kKeyAllAccess}};
}

// Opens or makes path below HKLM (and the keys missing on its way) for reading and writing values;
// on the NT family each key made gets sharedKeyAccess(), keys that exist keep their lists.
inline plat::LSTATUS createSharedKey(plat::RegKey& key, std::string_view path) {
  constexpr uint32_t kRights = plat::access::kKeyQueryValue | plat::access::kKeySetValue |
                               plat::access::kKeyCreateSubKey | plat::access::kKeyEnumerateSubKeys;
  const plat::AccessList list = sharedKeyAccess();
  const plat::SecurityAttributes security{SvCoreIsNT() != 0 ? &list : nullptr};
  const std::string name(path);
  plat::HKEY made = nullptr;
  const plat::LSTATUS status = plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr,
                                                    plat::reg::kOptionNonVolatile, kRights, &security, &made, nullptr);
  key = plat::RegKey(made);
  return status;
}

}  // namespace svcore
