// The store's moves and deletions of its directories and document files, shared by the storage
// manager and the server, over the platform's files layer.
#pragma once

#include <cstdint>
#include <filesystem>

#include "plat/result.h"

namespace svstore {

// Moves a file or a folder as a move of the platform does: it never replaces anything. When a
// file, folder or link stands at `to` (one the database may not know), nothing changes and the
// move fails with ERROR_ALREADY_EXISTS; a missing `from` is ERROR_FILE_NOT_FOUND. A move onto
// itself succeeds and changes nothing. Across file systems a file moves as a copy.
plat::Result<void> moveEntry(const std::filesystem::path& from, const std::filesystem::path& to);

// A move of the store's disk entries inside an operation (StMgrBeginOperation to
// StMgrEndOperation) of the open store `store`: the move is written to the store's move journal
// before it is made, and the journal goes once the operation has committed. When a crash comes
// before the commit, the entry is put back where it was when the store opens again (or by the
// scan's repair). Outside an operation, or for a store that is not open, the same as moveEntry.
plat::Result<void> moveInStore(uint32_t store, const std::filesystem::path& from, const std::filesystem::path& to);

// The steps of a journaled move and of the end of its operation, for tests that end the process
// at each one to see what a crash there leaves.
enum class MoveStep { JournalWritten, Moved, Committed, JournalRemoved };
void setMoveStepHook(void (*hook)(MoveStep step));

// Deletes a file (read-only too), a link or an empty folder.
plat::Result<void> removeEntry(const std::filesystem::path& path);

}  // namespace svstore
