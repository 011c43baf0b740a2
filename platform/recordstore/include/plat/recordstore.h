// The indexed-record store: typed attribute values addressed by object id, attribute id and
// sub-index, kept in one SQLite file in a folder, with searches that survive deletions.
//
// Every call returns 0 for success or an error number of plat::err. Handles (the store handle
// and the search handle) are values of a process-wide table: a value that was never handed out,
// or that was closed, is refused with kInvalidHandle and never read through.
#pragma once

#include <cstdint>

namespace plat {

using OdbHandle = uint32_t;
using OdbSearch = uint32_t;

// Open modes of OdbOpen.
namespace odb {
// Opens the store kept in the folder; kOpenFailed (110) when there is none or it cannot be read.
inline constexpr uint32_t kOpenExisting = 96;
// Opens the store in the folder, creating an empty one when there is none.
inline constexpr uint32_t kOpenCreate = 2;

// Search modes of OdbBeginSearch.
// Every value of the object (attribute and key are not used).
inline constexpr uint32_t kSearchObject = 4;
// Every sub-index of one attribute of the object.
inline constexpr uint32_t kSearchAttribute = 8;
// The sub-indexes of one attribute whose top byte equals the key's top byte.
inline constexpr uint32_t kSearchAttributeClass = 9;

// The name of the store file inside the folder given to OdbOpen.
inline constexpr char kStoreFileName[] = "svdb.odb";
}  // namespace odb

// Makes a store handle (not yet open). kInvalidParameter for a null pointer.
uint32_t OdbInitialize(OdbHandle* db);
// Closes the store if open and drops the handle; its searches end with it.
uint32_t OdbShutdown(OdbHandle db);
// Opens the store file in `folder` (a host path) with one of the open modes; kInvalidParameter
// for another mode, kOpenFailed when the file cannot be opened or is not a store.
uint32_t OdbOpen(OdbHandle db, const char* folder, uint32_t mode);
// Closes the store; the handle stays usable for another OdbOpen. Ends its searches.
uint32_t OdbClose(OdbHandle db);

// Copies the value into buffer (at most bufferSize bytes) and reports its stored type and
// length (the full stored length, even when the buffer was shorter). kNoMatch (1169) when the
// object holds no value at that attribute and sub-index. buffer may be null with size 0.
uint32_t OdbRead(OdbHandle db, uint32_t objectId, uint32_t attribute, uint32_t index, uint16_t bufferSize,
                 uint8_t* valueType, uint16_t* length, void* buffer);
// Stores or replaces the value (length bytes; value may be null only for length 0).
uint32_t OdbWrite(OdbHandle db, uint32_t objectId, uint32_t attribute, uint32_t index, uint8_t valueType,
                  uint16_t length, const void* value);
// Removes the value; kNoMatch when there was none.
uint32_t OdbDelete(OdbHandle db, uint32_t objectId, uint32_t attribute, uint32_t index);

// Starts a search (search modes above; kInvalidParameter for another). kNoMatch, with *search
// set to 0, when nothing matches. A search returns its matches in ascending (attribute,
// sub-index) order and goes on with the remaining ones while values it already returned are
// deleted or new ones are written.
uint32_t OdbBeginSearch(OdbHandle db, uint32_t objectId, uint32_t attribute, uint32_t key, uint32_t mode,
                        OdbSearch* search);
// The next match: *first the object id, then the attribute id and sub-index. kNoMatch when
// there are no more. The four reserved arguments must be null.
uint32_t OdbReadSearchResult(OdbHandle db, OdbSearch search, uint32_t* first, uint32_t* attribute, uint32_t* index,
                             void* reserved1, void* reserved2, void* reserved3, void* reserved4);
// Ends a search; ending the search value 0 is a harmless success.
uint32_t OdbEndSearch(OdbHandle db, OdbSearch search);

// Groups writes: every write and delete between the begin and the matching end is committed
// at once at the end, so that a crash keeps all of them or none. Begins nest; only the outer
// end commits. kInvalidFunction for an end without a begin.
uint32_t OdbBeginTransaction(OdbHandle db);
uint32_t OdbEndTransaction(OdbHandle db);

}  // namespace plat
