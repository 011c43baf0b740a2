// svstore, the storage manager of the document database: object handles with access and deny
// masks over the record store, the folder tree with its directories and files, enumerations,
// subtree deletion, the scan against the disk and the change notification.
//
// Every function returns a Win32 error number, 0 for success. `store` is the value that
// StMgrInitialize gave; any other value fails with 6 (ERROR_INVALID_HANDLE), and so does an
// object handle or enumeration that is not live (values are looked up in a table, never read
// through). All calls are meant to come from one thread; they are also safe from several.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// An open object, as handed out by StMgrOpenObject: opaque, pointer-sized. Values always fit
// 32 bits, so that the server can pass them to its clients.
typedef struct StMgrObject* StMgrHandle;
// A running enumeration, as handed out by StMgrBeginEnum: opaque, pointer-sized.
typedef struct StMgrEnumeration* StMgrEnum;

// Object classes (the top byte of an object id).
#define STMGR_CLASS_FOLDER 0x01
#define STMGR_CLASS_DOCUMENT 0x08
#define STMGR_CLASS_FAXJOB 0x11
#define STMGR_CLASS_FAXLOG 0x12
#define STMGR_CLASS_ROOT 0xFF
#define STMGR_ROOT_ID 0xFF000000u

// Open modes.
#define STMGR_OPEN_CREATE 1
#define STMGR_OPEN_EXISTING 2

// Access and deny mask bits.
#define STMGR_ACCESS_READ 0x01
#define STMGR_ACCESS_WRITE 0x02
#define STMGR_ACCESS_DELETE 0x04
#define STMGR_ACCESS_SET_PARENT 0x08

// Attribute operations of StMgrWriteAttribute and the write list.
#define STMGR_OP_WRITE 1
#define STMGR_OP_DELETE 3
#define STMGR_OP_SKIP 99

// Attribute value types.
#define STMGR_TYPE_BYTE 1
#define STMGR_TYPE_WORD 2
#define STMGR_TYPE_DWORD 3
#define STMGR_TYPE_TEXT 4
#define STMGR_TYPE_STRUCT 5

// Attributes the storage manager itself interprets.
#define STMGR_ATTR_SETUP_MARK 1
#define STMGR_ATTR_NEXT_SERIAL 2
#define STMGR_ATTR_PARENT 20
#define STMGR_ATTR_CHILDREN 21
#define STMGR_ATTR_DEVICE_KEY 1000
#define STMGR_ATTR_NAME 1001
#define STMGR_ATTR_TYPE 1002
#define STMGR_ATTR_TIME 1003

// Enumeration kinds, and the search modes of the record store that kind 2 passes on.
#define STMGR_ENUM_CHILDREN 1
#define STMGR_ENUM_SEARCH 2
#define STMGR_SEARCH_OBJECT 4
#define STMGR_SEARCH_ATTRIBUTE 8
#define STMGR_SEARCH_ATTRIBUTE_CLASS 9
// Flags of StMgrReadEnum: bit 0 the end was reached.
#define STMGR_ENUM_END 0x0001

// Change marks of an object handle.
#define STMGR_MARK_CHANGED 0x0001
#define STMGR_MARK_DELETED 0x0002
#define STMGR_MARK_WRITTEN 0x0010

// One entry of the list StMgrWriteMultAttr takes; the list ends before the first entry whose
// attribute is 0.
typedef struct StMgrWriteEntry {
  uint8_t operation;
  uint8_t valueType;
  uint16_t length;
  uint32_t attribute;
  uint32_t index;
  const void* value;
} StMgrWriteEntry;

// One entry of the list StMgrReadMultAttr takes; the list ends at the first entry whose
// attribute is 0. valueType is overwritten with the type found.
typedef struct StMgrReadEntry {
  uint32_t attribute;
  uint32_t index;
  uint8_t valueType;
  uint16_t size;
  void* buffer;
} StMgrReadEntry;

// Reads the settings, creates the program and data folders when missing and opens (or
// creates) the record store in the program folder. 1016 when "ProgramFolder" or "Path" is not
// set, 110 when the record store cannot be opened. A second call returns the same store.
uint32_t StMgrInitialize(uint32_t* store);
// Closes the store; every handle and enumeration still held becomes invalid.
uint32_t StMgrShutdown(void);
// Switches the change notification; switching it on sends a pending notification at once.
uint32_t StMgrEnableNotify(uint32_t on);

// Opens an object: mode 1 creates a new id of the class (0xFF: the root), mode 2 opens id.
// 5 when the masks conflict with another open handle of the object, 121 when the store lock
// is not obtained in 60 s, 110 when no new id can be given. Opening with access 2 an object
// without a parent places it under the root.
uint32_t StMgrOpenObject(uint32_t store, StMgrHandle* handle, uint8_t mode, uint8_t objectClass, uint32_t objectId,
                         uint8_t accessMask, uint8_t denyMask);
// Ends the handle's enumerations and frees it; sends a pending notification.
uint32_t StMgrCloseObject(uint32_t store, StMgrHandle handle);
uint32_t StMgrGetId(uint32_t store, StMgrHandle handle, uint32_t* id);
// The stored parent; without one the root for any object but the root, 0 for the root.
uint32_t StMgrGetParent(uint32_t store, StMgrHandle handle, uint32_t* parent);

// Reads one value (12 without read access); type and length may be null. The record store's
// 1169 when there is no such value.
uint32_t StMgrReadAttribute(uint32_t store, StMgrHandle handle, uint32_t attribute, uint32_t index, uint16_t size,
                            uint8_t* valueType, uint16_t* length, void* buffer);
// Operation 1 writes, 3 deletes, 99 does nothing; 2 gives 120, any other 87; 12 without write
// access. A name (attribute 1001) of a folder or document that cannot be a file name (empty,
// ".", "..", a separator, a device name) is refused with 123 and nothing is written.
uint32_t StMgrWriteAttribute(uint32_t store, StMgrHandle handle, uint8_t operation, uint8_t valueType,
                             uint32_t attribute, uint32_t index, uint16_t length, const void* value);
uint32_t StMgrWriteMultAttr(uint32_t store, StMgrHandle handle, const StMgrWriteEntry* list);
uint32_t StMgrReadMultAttr(uint32_t store, StMgrHandle handle, StMgrReadEntry* list);

// Kind 1 enumerates the children of one class of a root or folder; kind 2 runs a record-store
// search with the caller's mode, attribute and key.
uint32_t StMgrBeginEnum(uint32_t store, StMgrHandle handle, uint8_t kind, uint8_t objectClass, uint16_t searchMode,
                        uint32_t attribute, uint32_t key, StMgrEnum* enumeration);
// Fills buffer with whole little-endian entries (kind 1: a u32 object id; kind 2: three u32,
// the object id, attribute and sub-index) and sets *flags (bit 0 at the end), *count and
// *entrySize. A null buffer reports the sizes only.
uint32_t StMgrReadEnum(uint32_t store, StMgrHandle handle, StMgrEnum enumeration, uint16_t size, uint16_t* flags,
                       uint16_t* reserved, uint16_t* count, uint16_t* entrySize, void* buffer);
uint32_t StMgrEndEnum(uint32_t store, StMgrHandle handle, StMgrEnum enumeration);

// Relinks the object under parent without touching the disk (12 without access 8). A folder
// cannot become its own descendant (87).
uint32_t StMgrSetParent(uint32_t store, StMgrHandle handle, uint32_t parent);
// The same, moving the folder's directory or the document's file when it exists on disk.
uint32_t StMgrMoveObject(uint32_t store, StMgrHandle handle, uint32_t parent);
// Creates the directory of a folder (or the data folder for the root) with every missing one.
uint32_t StMgrCreateDirectory(uint32_t store, StMgrHandle handle);
// Moves the file at path (a Windows path, or a path of the host) into the store as the document's
// file (87 for another class).
uint32_t StMgrStoreFile(uint32_t store, StMgrHandle handle, const char* path);
// The disk path of a folder or document: 87 for other objects, a null buffer or size 0; 111
// when it does not fit with its terminator; 4313 for a chain deeper than MaxFolderDepth.
// Paths are host paths: the data folder, then the folder names from the top down, joined
// with "/"; a name that is not a storable name (svstore_names.h) fails with 123.
uint32_t StMgrGetPathName(uint32_t store, StMgrHandle handle, uint16_t size, char* buffer);
// Deletes the object's subtree with its files and directories.
uint32_t StMgrDeleteObject(uint32_t store, StMgrHandle handle);
// The same, leaving the disk untouched.
uint32_t StMgrDeleteObjectDB(uint32_t store, StMgrHandle handle);
// Looks for folders and documents missing on disk (*found 1); with repair documents lose
// their entry and folders get their directory again.
uint32_t StMgrScanDatabase(uint32_t store, uint32_t repair, uint32_t* found);

// Groups every write up to the matching end into one commit of the record store, so that a
// crash keeps a whole database operation or none of it. Begins nest.
uint32_t StMgrBeginOperation(uint32_t store);
uint32_t StMgrEndOperation(uint32_t store);

#ifdef __cplusplus
}  // extern "C"
#endif
