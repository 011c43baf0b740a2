// Which keys of the suite's tree users may write, and the access lists that follow from it.
//
// The tree holds values from which the service later starts programs ("ProgramFolder", the
// Debug switches under Shared\Common), so users get write access only where their own
// programs store state: the record of unknown profile sections, the fax services' state, the
// database's folder ids, the fax notice options and the per-device state that the scheduler,
// the status monitor and device setup keep.
#include "access_policy.h"

#include <string>
#include <vector>

#include "plat/ascii.h"

namespace svbase {

namespace {

// Paths relative to Software\<Base_Path>; "*" stands for any one key name. A key is writable
// by users when its path begins with one of these (as whole key names, ignoring case).
constexpr std::string_view kUserWritable[] = {
    "Shared\\Missing Section",  // every process records the unknown sections it uses
    "Shared\\Fax",              // reception marker, file counters, cover sheet, auto forward
    "Shared\\Folders",          // the database server's system folder ids
    "Shared\\Common\\Options",  // the fax notice's options
    "Devices\\*",               // retry counts, pool status, power-state options per device
};

constexpr uint32_t kUserWrite =
    plat::access::kKeyRead | plat::access::kKeySetValue | plat::access::kKeyCreateSubKey | plat::access::kDelete;

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos)
      end = path.size();
    if (end > start)
      parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool usersMayWrite(std::string_view relativePath) {
  std::vector<std::string> parts = split(relativePath);
  for (std::string_view rule : kUserWritable) {
    std::vector<std::string> ruleParts = split(rule);
    if (parts.size() < ruleParts.size())
      continue;
    bool match = true;
    for (size_t i = 0; i < ruleParts.size() && match; ++i)
      match = ruleParts[i] == "*" || plat::equalNoCase(ruleParts[i], parts[i]);
    if (match)
      return true;
  }
  return false;
}

plat::AccessList machineKeyAccess(std::string_view relativePath) {
  plat::AccessList list{{plat::kTrusteeSystem, plat::access::kKeyAllAccess},
                        {plat::kTrusteeAdministrators, plat::access::kKeyAllAccess},
                        {plat::kTrusteeEveryone, plat::access::kKeyRead}};
  if (usersMayWrite(relativePath))
    list.allow(plat::kTrusteeAuthenticatedUsers, kUserWrite);
  return list;
}

plat::AccessList userKeyAccess() {
  plat::AccessList list{{plat::kTrusteeSystem, plat::access::kKeyAllAccess},
                        {plat::kTrusteeAdministrators, plat::access::kKeyAllAccess}};
  list.allow(plat::currentAccount(), kUserWrite);
  return list;
}

}  // namespace svbase
