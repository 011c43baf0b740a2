// Read permission of a path for another host user, by the entry's permission bits.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "files_internal.h"
#include "plat/files.h"

namespace fs = std::filesystem;

namespace plat::files {

namespace {

// The groups of a user: its primary group and its supplementary groups (none known for a user
// without an entry in the user database).
std::vector<gid_t> groupsOf(uid_t user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return {};
  int count = 32;
  std::vector<gid_t> groups(count);
  while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size()))
      count = static_cast<int>(groups.size()) * 2;
    groups.resize(count);
  }
  groups.resize(count);
  return groups;
}

}  // namespace

Result<bool> userMayRead(const fs::path& path, uint32_t userId) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail(detail::pathError(errno, path));
  if (userId == 0)
    return true;
  const mode_t wanted = S_ISDIR(st.st_mode) ? (S_IROTH | S_IXOTH) : S_IROTH;
  mode_t granted = st.st_mode & (S_IROTH | S_IXOTH);
  if (st.st_uid == userId) {
    granted = (st.st_mode >> 6) & 07;
  } else {
    const std::vector<gid_t> groups = groupsOf(userId);
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
      granted = (st.st_mode >> 3) & 07;
  }
  return (granted & wanted) == wanted;
}

}  // namespace plat::files
