// The store's moves and deletions of its directories and document files, shared by the storage
// manager and the server, over the platform's files layer.
#pragma once

#include <filesystem>

#include "plat/result.h"

namespace svstore {

// Moves a file or a folder, replacing what stands at `to` as the store always has: a file
// (read-only too) or, when a folder moves, an empty folder. A folder there that holds anything
// stays (ERROR_DIR_NOT_EMPTY). Across file systems a file moves as a copy.
plat::Result<void> moveEntry(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file (read-only too), a link or an empty folder.
plat::Result<void> removeEntry(const std::filesystem::path& path);

}  // namespace svstore
