// The storage manager's settings: the folders in the registry, and MaxFolderDepth with its two
// companions from the registry or else from the settings file, written back to the registry.
#include <filesystem>
#include <optional>
#include <string>

#include "plat/ini.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "store_state.h"

namespace stmgr {
namespace {

// String resources 140 and 141 of the library: the settings file and its section.
constexpr char kSettingsFile[] = "svdb.ini";
constexpr char kSettingsSection[] = "Settings";

}  // namespace

std::optional<std::string> readMachineString(const char* key, const char* value) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, key) != 0)
    return std::nullopt;
  auto s = k.readString(value);
  if (s && s->size() >= kPathSize)
    s->resize(kPathSize - 1);
  return s;
}

std::string programFolder() { return readMachineString(kCommonKey, "ProgramFolder").value_or(""); }

Settings readSettings(const std::string& programDir) {
  Settings s;
  const char* names[3] = {"MaxFolderDepth", "OpenRetryCount", "RetryIntervalTime"};
  uint16_t* fields[3] = {&s.maxFolderDepth, &s.openRetryCount, &s.retryIntervalTime};
  int found = 0;
  {
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, kDatabaseKey) == 0) {
      for (int i = 0; i < 3; ++i)
        if (auto v = k.readDword(names[i])) {
          *fields[i] = static_cast<uint16_t>(*v);
          ++found;
        }
    }
  }
  if (found == 3)
    return s;
  const std::string ini = (std::filesystem::path(programDir) / kSettingsFile).string();
  for (int i = 0; i < 3; ++i)
    *fields[i] = static_cast<uint16_t>(plat::GetPrivateProfileInt(kSettingsSection, names[i], *fields[i], ini.c_str()));
  // A key made here lets the users of the machine read and set the values and the
  // administrators do anything, as the installer would have left it.
  plat::AccessList list;
  list.allow(plat::kTrusteeAuthenticatedUsers, plat::access::kKeyRead | plat::access::kKeySetValue);
  list.allow(plat::kTrusteeAdministrators, plat::access::kKeyAllAccess);
  plat::SecurityAttributes sa{SvCoreIsNT() ? &list : nullptr};
  plat::HKEY key = nullptr;
  if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kDatabaseKey, 0, nullptr, plat::reg::kOptionNonVolatile,
                           plat::access::kKeyAllAccess, &sa, &key, nullptr) == 0) {
    plat::RegKey k(key);
    // A value that cannot be written back is read from the settings file again next time.
    for (int i = 0; i < 3; ++i)
      (void)k.writeDword(names[i], *fields[i]);
  }
  return s;
}

}  // namespace stmgr
