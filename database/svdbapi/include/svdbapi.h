// svdbapi, the client library of the document database: each export sends one request record
// to the database server program, which it starts when needed, and returns the server's
// status (a Win32 error number, 0 for success) with the results copied to the caller.
//
// Failures of the channel: 170 when the calling thread is already inside a call, 183 when the
// machine-wide client lock is not obtained in 15 s, the system error when the server's
// mailslot cannot be opened or written. When no server window appears after the start
// attempt (about 10 s), nothing is sent and the call returns 1400 (ERROR_INVALID_WINDOW_HANDLE)
// with its out-values untouched, so that an empty result is never taken for a success; a
// server that ends during a request without answering gives 1400 too.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Do nothing; return 0.
uint32_t SVDBInitialize(void);
uint32_t SVDBShutdown(void);
uint32_t SVDBFirstSetup(void);
// Stores 1 through the pointer (when not null); returns 0.
uint32_t SVDBInitializeEx(uint32_t* initialised);

// Creates an object of the type under parent from the object record (154, 1228, 794 or 324
// bytes by type); *newId (when not null) receives its id.
uint32_t SVDBCreateObject(uint16_t type, uint32_t parent, uint32_t* newId, const void* record);
// Opens an object with an access and a deny mask; *handle receives the server-side handle.
uint32_t SVDBOpenObject(uint32_t id, uint32_t* handle, uint8_t accessMask, uint8_t denyMask);
uint32_t SVDBCloseObject(uint32_t handle);
// Deletes the object's subtree with its files and directories / from the database only.
uint32_t SVDBDeleteObject(uint32_t id);
uint32_t SVDBDeleteObjectDB(uint32_t id);
uint32_t SVDBMoveObject(uint32_t id, uint32_t newParent);
// Copies the object (with its children when withChildren is non-zero) into target.
uint32_t SVDBCopyObject(uint32_t id, uint32_t target, uint32_t* newId, uint32_t withChildren);
// Renames; at most 259 characters of name are sent.
uint32_t SVDBRenameObject(uint32_t id, const char* name);
// Reads the object record into record (sized by the type found: nothing for another type).
uint32_t SVDBReadAttribute(uint32_t id, void* record);
// Writes the object record (sized by its own type field); touch non-zero sets its time to now.
uint32_t SVDBWriteAttribute(uint32_t id, const void* record, uint32_t touch);

// Typed attributes through a handle from SVDBOpenObject.
uint32_t SVDBReadAttrByte(uint32_t handle, uint32_t attribute, uint32_t index, uint8_t* value);
uint32_t SVDBWriteAttrByte(uint32_t handle, uint32_t attribute, uint32_t index, uint8_t value);
uint32_t SVDBReadAttrWord(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t* value);
uint32_t SVDBWriteAttrWord(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t value);
uint32_t SVDBReadAttrDword(uint32_t handle, uint32_t attribute, uint32_t index, uint32_t* value);
uint32_t SVDBWriteAttrDword(uint32_t handle, uint32_t attribute, uint32_t index, uint32_t value);
// size is the caller's buffer; it is capped at the record's 512-byte field.
uint32_t SVDBReadAttrString(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t size, char* text);
// A text of 512 or more characters is refused with 87 and nothing is sent.
uint32_t SVDBWriteAttrString(uint32_t handle, uint32_t attribute, uint32_t index, const char* text);
// A size above 512 is refused with 87 and nothing is sent.
uint32_t SVDBReadAttrStruct(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t size, void* data);
uint32_t SVDBWriteAttrStruct(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t size, const void* data);
// Any value: its type and length as found, at most min(size, 384) bytes of data.
uint32_t SVDBReadAttrData(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t size, uint8_t* valueType,
                          uint16_t* length, void* data);

// Lists: the children of one class (0x01, 0x08, 0x11, 0x12) of a folder, or the matches of an
// attribute search; members by index below the count.
uint32_t SVDBEstablishEnum(uint8_t objectClass, uint32_t parent, uint16_t reserved, uint32_t* list, uint16_t* count);
uint32_t SVDBReleaseEnum(uint32_t list);
uint32_t SVDBGetEnumMember(uint32_t list, uint16_t index, uint32_t* id);
uint32_t SVDBEstablishAttributeEnum(uint32_t id, uint16_t searchMode, uint32_t attribute, uint32_t key, uint32_t* list,
                                    uint16_t* count);
uint32_t SVDBReleaseAttributeEnum(uint32_t list);
// entry receives three u32: a value the database does not interpret, the attribute, the index.
uint32_t SVDBGetEnumAttribute(uint32_t list, uint16_t index, uint32_t* entry);

uint32_t SVDBGetObjectType(uint32_t id, uint16_t* type);
// Texts: size is capped at the record's field (16, 260 and 260 bytes).
uint32_t SVDBGetDeviceKey(uint32_t id, uint16_t size, char* text);
uint32_t SVDBGetObjectName(uint32_t id, uint16_t size, char* text);
uint32_t SVDBGetParent(uint32_t id, uint32_t* parent);
uint32_t SVDBGetPathName(uint32_t id, uint16_t size, char* path);
// *id receives the child of parent with that name (compared without regard to case), or 0.
// A name of 260 or more characters is refused with 87 and nothing is sent.
uint32_t SVDBCheckNameExistance(uint32_t parent, const char* name, uint32_t* id);
// The child of folder whose type is kind (256 to 264, 272; 256 gives the root), or 0.
uint32_t SVDBGetWellKnownId(uint32_t folder, uint32_t kind, uint32_t* id);
uint32_t SVDBGetFolderDepth(uint32_t id, uint32_t* depth);
uint32_t SVDBScanDatabase(uint32_t repair, uint32_t* found);
uint32_t SVDBEnableNotify(uint32_t on);
// The documents of folder whose read flag is clear, and the time stamp (16 bytes) of the
// newest of them; each only when its pointer is not null.
uint32_t SVDBGetUnreadFaxCount(uint32_t folder, uint32_t* count, void* newest);

#ifdef __cplusplus
}  // extern "C"
#endif
