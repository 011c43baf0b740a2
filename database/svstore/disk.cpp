// The store's moves and deletions of disk entries. A move replaces nothing: what stands at its
// target may be a file the database does not know. A deletion takes a file marked read-only too,
// which the platform's own deletion refuses.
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
  if (from.lexically_normal() == to.lexically_normal()) {
    SV_TRY(files::entryKind(from));
    return {};
  }
  return files::move(from, to, files::Replace::No);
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
