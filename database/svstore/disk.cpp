// The store's moves and deletions of disk entries. The platform refuses to replace or delete a
// read-only file and never replaces a folder; the store has always done both, and keeps doing
// them here.
#include "svstore_disk.h"

#include "plat/files.h"

namespace fs = std::filesystem;
namespace files = plat::files;

namespace svstore {
namespace {

// Lets a plain file marked read-only be replaced or deleted.
plat::Result<void> clearReadOnly(const fs::path& path) {
  const uint32_t attributes = SV_TRY(files::attributes(path));
  if (!(attributes & files::kAttributeReadOnly))
    return {};
  return files::setAttributes(path, attributes & ~files::kAttributeReadOnly);
}

}  // namespace

plat::Result<void> moveEntry(const fs::path& from, const fs::path& to) {
  const plat::Result<files::EntryKind> moving = files::entryKind(from), target = files::entryKind(to);
  if (moving && target && from.lexically_normal() != to.lexically_normal()) {
    const bool folder = *moving == files::EntryKind::Directory;
    if (folder && *target == files::EntryKind::Directory)
      SV_TRY(files::removeDirectory(to));
    else if (!folder && *target == files::EntryKind::File)
      SV_TRY(clearReadOnly(to));
  }
  return files::move(from, to, files::Replace::Yes);
}

plat::Result<void> removeEntry(const fs::path& path) {
  const files::EntryKind kind = SV_TRY(files::entryKind(path));
  if (kind == files::EntryKind::Directory)
    return files::removeDirectory(path);
  if (kind == files::EntryKind::File)
    SV_TRY(clearReadOnly(path));
  return files::remove(path);
}

}  // namespace svstore
