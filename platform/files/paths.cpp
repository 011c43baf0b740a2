// Calls on paths: delete, move, folders, attributes, entry kinds, folder listings, free space and
// the machine's temporary folder and file names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "files_internal.h"
#include "plat/ascii.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/win32.h"

namespace fs = std::filesystem;

namespace plat::files {

namespace {

bool ownerMayWrite(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

Result<struct stat> statOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail(detail::pathError(errno, path));
  return st;
}

Result<void> renameOnce(const fs::path& from, const fs::path& to, Replace replace) {
  int r = replace == Replace::No ? ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)
                                 : ::rename(from.c_str(), to.c_str());
  if (r != 0 && replace == Replace::No && errno == EINVAL) {
    // A file system that cannot refuse the replacement itself: look first.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
      return fail(err::kAlreadyExists);
    r = ::rename(from.c_str(), to.c_str());
  }
  if (r == 0)
    return {};
  if (errno == EEXIST || errno == ENOTEMPTY)
    return fail(replace == Replace::No ? err::kAlreadyExists : err::kAccessDenied);
  if (errno == ENOENT)
    return fail(detail::pathError(ENOENT, to));
  return fail(win32ErrorFromErrno(errno));
}

// Windows wildcards over one name: "*" any run, "?" one character, letters of either case.
bool matches(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || asciiLower(pattern[p]) == asciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

uint32_t attributesOf(const struct stat& st) {
  uint32_t a = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeArchive;
  if (!ownerMayWrite(st))
    a |= kAttributeReadOnly;
  return a;
}

}  // namespace

Result<void> remove(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return fail(detail::pathError(errno, path));
  // The platform deletes neither a folder nor a file marked read-only.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !ownerMayWrite(st)))
    return fail(err::kAccessDenied);
  return detail::whileDeletable(path, [&]() -> Result<void> {
    if (::unlink(path.c_str()) != 0)
      return fail(detail::pathError(errno, path));
    return {};
  });
}

Result<void> move(const fs::path& from, const fs::path& to, Replace replace) {
  struct stat source {};
  if (::lstat(from.c_str(), &source) != 0)
    return fail(detail::pathError(errno, from));
  struct stat target {};
  if (::lstat(to.c_str(), &target) == 0) {
    const bool same = target.st_ino == source.st_ino && target.st_dev == source.st_dev;
    if (!same && replace == Replace::No)
      return fail(err::kAlreadyExists);
    if (!same && (S_ISDIR(target.st_mode) || (S_ISREG(target.st_mode) && !ownerMayWrite(target))))
      return fail(err::kAccessDenied);
    // The file replaced is asked on its own (two files are never held at once, so two moves
    // in opposite directions cannot wait on each other).
    if (!same)
      SV_TRY(detail::whileDeletable(to, [] { return Result<void>(); }));
  }
  return detail::whileDeletable(from, [&]() -> Result<void> {
    Result<void> moved = renameOnce(from, to, replace);
    if (moved || moved.error() != err::kNotSameDevice)
      return moved;
    if (S_ISDIR(source.st_mode))
      return moved;
    // Another file system: a file moves as a copy and a deletion.
    SV_TRY(copy(from, to, replace == Replace::Yes ? IfExists::Overwrite : IfExists::Fail));
    if (::unlink(from.c_str()) != 0)
      return fail(win32ErrorFromErrno(errno));
    return {};
  });
}

Result<void> createDirectory(const fs::path& path) {
  if (path.empty())
    return fail(err::kPathNotFound);
  if (::mkdir(path.c_str(), 0700) == 0)
    return {};
  if (errno == EEXIST)
    return fail(err::kAlreadyExists);
  if (errno == ENOENT)
    return fail(err::kPathNotFound);
  return fail(win32ErrorFromErrno(errno));
}

Result<void> createDirectories(const fs::path& path) {
  if (path.empty())
    return fail(err::kPathNotFound);
  fs::path made;
  for (const fs::path& part : path) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) == 0)
      continue;
    const int e = errno;
    struct stat st {};
    if (::stat(made.c_str(), &st) != 0)
      return fail(win32ErrorFromErrno(e));
    if (!S_ISDIR(st.st_mode))
      return fail(made == path ? err::kAlreadyExists : err::kPathNotFound);
  }
  return {};
}

Result<void> removeDirectory(const fs::path& path) {
  if (::rmdir(path.c_str()) == 0)
    return {};
  const int e = errno;
  struct stat st {};
  if (e == ENOTDIR && ::stat(path.c_str(), &st) == 0)
    return fail(err::kDirectory);
  if (e == ENOTEMPTY || e == EEXIST)
    return fail(err::kDirNotEmpty);
  return fail(detail::pathError(e, path));
}

Result<void> setCurrentDirectory(const fs::path& folder) {
  if (::chdir(folder.c_str()) == 0)
    return {};
  const int e = errno;
  return fail(e == ENOTDIR ? err::kDirectory : detail::pathError(e, folder));
}

fs::path currentDirectory() {
  std::error_code ec;
  return fs::current_path(ec);  // empty when the folder has gone
}

Result<uint32_t> attributes(const fs::path& path) { return attributesOf(SV_TRY(statOf(path))); }

Result<void> setAttributes(const fs::path& path, uint32_t attributes) {
  struct stat st = SV_TRY(statOf(path));
  mode_t mode = st.st_mode & 07777;
  mode = attributes & kAttributeReadOnly ? mode & ~mode_t(0222) : mode | S_IWUSR;
  if (::chmod(path.c_str(), mode) != 0)
    return fail(win32ErrorFromErrno(errno));
  return {};
}

Result<EntryKind> entryKind(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return fail(detail::pathError(errno, path));
  if (S_ISREG(st.st_mode))
    return EntryKind::File;
  if (S_ISDIR(st.st_mode))
    return EntryKind::Directory;
  if (S_ISLNK(st.st_mode))
    return EntryKind::Link;
  return EntryKind::Other;
}

Result<std::vector<DirectoryEntry>> listDirectory(const fs::path& folder, std::string_view pattern) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd)
    return fail(errno == ENOENT ? err::kPathNotFound : win32ErrorFromErrno(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.get()), ::closedir);
  if (!dir)
    return fail(win32ErrorFromErrno(errno));
  const int dirFd = fd.release();  // closed with the listing now
  if (pattern == "*.*")
    pattern = "*";
  std::vector<DirectoryEntry> out;
  errno = 0;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || !matches(pattern, name))
      continue;
    DirectoryEntry entry;
    entry.name = name;
    struct stat st {};
    // A link that leads nowhere is listed as the link itself.
    if (::fstatat(dirFd, e->d_name, &st, 0) == 0 || ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.attributes = attributesOf(st);
      entry.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    }
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return compareNoCase(a.name, b.name) < 0; });
  return out;
}

Result<FreeSpace> freeSpace(const fs::path& path) {
  struct statvfs v {};
  if (::statvfs(path.c_str(), &v) != 0)
    return fail(errno == ENOENT ? err::kPathNotFound : win32ErrorFromErrno(errno));
  FreeSpace s;
  s.availableToCaller = uint64_t(v.f_bavail) * v.f_frsize;
  s.total = uint64_t(v.f_blocks) * v.f_frsize;
  s.free = uint64_t(v.f_bfree) * v.f_frsize;
  return s;
}

Result<fs::path> tempFolder() {
  fs::path folder = Machine::current().tempDir();
  SV_TRY(createDirectories(folder));
  return folder;
}

fs::path tempFileName(const fs::path& folder, std::string_view prefix, uint16_t unique) {
  char number[8];
  std::snprintf(number, sizeof number, "%04X", unsigned(unique));
  return folder / (std::string(prefix.substr(0, 3)) + number + ".TMP");
}

Result<fs::path> createTempFile(const fs::path& folder, std::string_view prefix) {
  // Processes start at numbers far apart, so that they seldom try each other's names.
  static std::atomic<uint32_t> counter{static_cast<uint32_t>(::getpid()) * 7919u};
  for (int attempt = 0; attempt < 0xFFFF; ++attempt) {
    const auto unique = static_cast<uint16_t>(counter.fetch_add(1) % 0xFFFFu + 1);
    fs::path path = tempFileName(folder, prefix, unique);
    Result<File> made = open(path, Access::ReadWrite, Share::All, Disposition::CreateNew);
    if (made)
      return path;
    if (made.error() == err::kFileExists)
      continue;
    if (made.error() == err::kPathNotFound || made.error() == err::kFileNotFound)
      return fail(err::kDirectory);
    return fail(made.error());
  }
  return fail(err::kFileExists);
}

std::optional<fs::path> resolvedPath(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  if (ec)
    return std::nullopt;
  return out;
}

}  // namespace plat::files

namespace plat {

uint32_t GetLogicalDriveStrings(uint32_t size, char* buffer) {
  std::string roots;
  for (const Drive& d : Machine::current().drives()) {
    roots += d.letter;
    roots += ":\\";
    roots += '\0';
  }
  const auto chars = static_cast<uint32_t>(roots.size());
  if (buffer == nullptr || size < chars + 1)
    return chars + 1;
  std::memcpy(buffer, roots.data(), roots.size());
  buffer[chars] = '\0';
  return chars;
}

uint32_t GetDriveType(const char* rootPath) {
  std::string_view root = rootPath ? std::string_view(rootPath) : std::string_view("C:\\");
  const bool plain = root.size() == 2 || (root.size() == 3 && (root[2] == '\\' || root[2] == '/'));
  if (!plain || root[1] != ':' || !std::isalpha(static_cast<unsigned char>(root[0])))
    return kDriveUnknown;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
  for (const Drive& d : Machine::current().drives())
    if (d.letter == letter)
      return static_cast<uint32_t>(d.kind);
  return kDriveNoRootDir;
}

bool GetVolumeInformation(const char* rootPath, char* label, uint32_t labelSize, uint32_t* serial) {
  const uint32_t kind = GetDriveType(rootPath);
  if (kind == kDriveUnknown || kind == kDriveNoRootDir)
    return false;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rootPath ? rootPath[0] : 'C')));
  const Machine& m = Machine::current();
  if (serial) {
    // FNV-1a over the machine's folder and the letter.
    uint32_t h = 2166136261u;
    for (char c : m.root().string() + ':' + letter) {
      h ^= static_cast<uint8_t>(c);
      h *= 16777619u;
    }
    *serial = h;
  }
  if (label && labelSize)
    label[0] = '\0';
  return true;
}

}  // namespace plat
