// The storage manager's host file calls and the errno to Win32 map.
#include "host_files.h"

#include <cerrno>
#include <filesystem>

#include "plat/win32.h"

namespace fs = std::filesystem;

namespace stmgr {

namespace err = plat::err;

uint32_t systemError(const std::error_code& ec) {
  switch (ec.value()) {
    case ENOENT:
      return err::kFileNotFound;
    case ENOTDIR:
      return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return err::kAccessDenied;
    case EEXIST:
      return err::kAlreadyExists;
    case ENOTEMPTY:
      return err::kDirNotEmpty;
    case ENOSPC:
      return err::kDiskFull;
    case ENAMETOOLONG:
      return err::kFilenameExcedRange;
    case EINVAL:
      return err::kInvalidParameter;
    default:
      return err::kGenFailure;
  }
}

uint32_t createDirectories(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return ec ? systemError(ec) : 0;
}

uint32_t createDirectoryIfMissing(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec))
    return 0;
  fs::create_directory(path, ec);
  return ec ? systemError(ec) : 0;
}

uint32_t moveEntry(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec.value() == EXDEV && fs::is_regular_file(from)) {
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (!ec)
      fs::remove(from, ec);
  }
  return ec ? systemError(ec) : 0;
}

void removeEntryIfEmpty(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool entryExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

EntryKind entryKind(const char* path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (!fs::exists(st))
    return EntryKind::Missing;
  return fs::is_regular_file(st) ? EntryKind::PlainFile : EntryKind::Other;
}

}  // namespace stmgr
