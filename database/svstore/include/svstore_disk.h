// The store's moves and deletions of its directories and document files, shared by the storage
// manager and the server, over the platform's files layer.
#pragma once

#include <filesystem>

#include "plat/result.h"

namespace svstore {

// Moves a file or a folder as a move of the platform does: it never replaces anything. When a
// file, folder or link stands at `to` (one the database may not know), nothing changes and the
// move fails with ERROR_ALREADY_EXISTS; a missing `from` is ERROR_FILE_NOT_FOUND. A move onto
// itself succeeds and changes nothing. Across file systems a file moves as a copy.
plat::Result<void> moveEntry(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file (read-only too), a link or an empty folder.
plat::Result<void> removeEntry(const std::filesystem::path& path);

}  // namespace svstore
