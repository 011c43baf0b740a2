// Every call of the storage manager on the host's files, apart from the rest so that they move
// onto the platform's file layer in one step. Paths are host paths; failures come back as the
// Win32 errors the callers expect.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace stmgr {

// A file-system failure as the Win32 error number callers expect.
uint32_t systemError(const std::error_code& ec);

// Creates path and every missing directory above it.
uint32_t createDirectories(const std::string& path);
// Creates the directory path when no directory is there; its parent must exist.
uint32_t createDirectoryIfMissing(const std::string& path);
// Moves a file or directory; across file systems a file is copied and the original removed.
uint32_t moveEntry(const std::string& from, const std::string& to);
// Removes a file or an empty directory. A directory still holding files the database does not
// know, or any other failure, leaves the entry where it is.
void removeEntryIfEmpty(const std::string& path);

bool entryExists(const std::string& path);
bool isDirectory(const std::string& path);

// What is at a path, without following a link.
enum class EntryKind { Missing, PlainFile, Other };
EntryKind entryKind(const char* path);

}  // namespace stmgr
