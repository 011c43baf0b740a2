// The fax objects in a running document database, through svdbapi: the database root and its
// well-known folders, and the typed records created, read and rewritten whole. Each call
// answers svdbapi's status as the error of its Result.
#pragma once

#include <cstdint>
#include <vector>

#include "fax_records.h"
#include "plat/result.h"

namespace svfax {

// The database root: the child of the top of the database named by the value "FolderName" of
// HKLM "Software\Tarvex\Sorvana4\Shared\Common\My Sorvana". kErrorNoFolder when the value or
// the object is missing.
plat::Result<uint32_t> databaseRoot();
// A well-known folder of the root; kErrorNoFolder when it is missing.
plat::Result<uint32_t> faxFolder(uint32_t root, FaxFolder kind);

// Creates the object under the folder from its whole record; its id.
plat::Result<uint32_t> createObject(uint32_t folder, const FaxJobRecord& record);
plat::Result<uint32_t> createObject(uint32_t folder, const FaxDocumentRecord& record);
plat::Result<uint32_t> createObject(uint32_t folder, const FaxLogRecord& record);

// Reads an object's whole record; kInvalidData when the object is of another type.
plat::Result<FaxJobRecord> readJob(uint32_t id);
plat::Result<FaxDocumentRecord> readDocument(uint32_t id);
plat::Result<FaxLogRecord> readLogEntry(uint32_t id);

// Rewrites an object's whole record (its time is left as the record has it).
plat::Result<void> rewriteObject(uint32_t id, const FaxJobRecord& record);
plat::Result<void> rewriteObject(uint32_t id, const FaxDocumentRecord& record);
plat::Result<void> rewriteObject(uint32_t id, const FaxLogRecord& record);

// The ids of the children of one kind of a folder, in the database's order.
plat::Result<std::vector<uint32_t>> listChildren(uint32_t folder, ChildKind kind);

}  // namespace svfax
