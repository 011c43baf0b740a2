// Another account's registry hive, loaded below HKEY_USERS under the account's security id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/registry.h"
#include "svsetuphelp.h"

namespace svsetup {
namespace {

constexpr char kProfileList[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
constexpr size_t kMaxProfilePath = 258;
constexpr size_t kMaxHivePath = 259;

// The variables a profile folder is written with. Only these expand; any other "%name%" stays
// as it is, as the system leaves an unknown variable.
std::optional<std::string_view> profileVariable(std::string_view name) {
  if (plat::equalNoCase(name, "SystemDrive"))
    return "C:";
  if (plat::equalNoCase(name, "SystemRoot") || plat::equalNoCase(name, "windir"))
    return "C:\\WINDOWS";
  return std::nullopt;
}

std::string expandProfileVariables(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
    if (end == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    if (auto value = profileVariable(text.substr(i + 1, end - i - 1))) {
      out += *value;
      i = end + 1;
    } else {
      out += text.substr(i, end - i);  // the closing "%" may open the next variable
      i = end;
    }
  }
  return out;
}

// A security id names one key below ProfileList and one hive below HKEY_USERS.
bool plausibleSid(const char* sid) { return sid && *sid && std::string_view(sid).find('\\') == std::string_view::npos; }

}  // namespace
}  // namespace svsetup

extern "C" {

uint32_t ihLoadUserHive(const char* sid) {
  return plat::guardExport<uint32_t>(0, [&]() -> uint32_t {
    if (!svsetup::plausibleSid(sid))
      return 0;
    plat::RegKey profile;
    if (profile.open(plat::HKEY_LOCAL_MACHINE, std::string(svsetup::kProfileList) + sid) != 0)
      return 0;
    auto folder = profile.readString("ProfileImagePath");
    if (!folder || folder->size() > svsetup::kMaxProfilePath)
      return 0;
    std::string file = *folder;
    if (file.empty() || file.back() != '\\')
      file += '\\';
    file += "NTUSER.DAT";
    file = svsetup::expandProfileVariables(file);
    if (file.size() > svsetup::kMaxHivePath)
      return 0;
    return plat::RegLoadKey(plat::HKEY_USERS, sid, file.c_str()) == 0 ? 1 : 0;
  });
}

uint32_t ihUnLoadUserHive(const char* sid) {
  return plat::guardExport<uint32_t>(0, [&]() -> uint32_t {
    if (!svsetup::plausibleSid(sid))
      return 0;
    return plat::RegUnLoadKey(plat::HKEY_USERS, sid) == 0 ? 1 : 0;
  });
}
}
