// The deletion of items with their stored files and temporary view files, and the preparation
// of a fax job's preview copy for the image viewer.
#pragma once

#include <cstdint>
#include <span>

namespace svhub4 {

enum DeleteResult : int { kDeleted = 0, kDeleteProtected = 1, kDeleteRefused = 2 };

// Deletes one item (`item`: its element, `folder`: the full list of the folder it is in). The
// root and the system folders are protected and never given to the database; an unread received
// fax lowers the new-fax count; a user folder's removal is announced to the shell. The caller has
// opened the database.
DeleteResult DeleteShellItem(std::span<const uint8_t> item, std::span<const uint8_t> folder);
// Deletes the object (parent 0: asked of the database) after making its stored file writable,
// then its temporary view files; 0 or the database's error number.
uint32_t DeleteDBItemFile(uint32_t databaseId, uint32_t parentId);
// Deletes the temporary folder's files named by the id (any extension); true when the shell
// operation succeeded.
bool DeleteItemTempFiles(uint32_t databaseId);
// Deletes the files of the temporary folder's "JobView"; true when done or none was there.
bool ClearJobViewFolder();
// Rewrites a page-job file of 1-bit fax pages with every row twice; on an error the file keeps
// its former content. 0, 14 out of memory, or the page-job library's error.
uint32_t ConvertPageJobForView(const char* path);

}  // namespace svhub4
