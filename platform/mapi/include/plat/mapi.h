// The address-book interfaces of the messaging platform, in our own words: status codes, property
// types and tags, the value records (property value, tag array, row, row set, address list, entry
// list, problem array), the interface identifiers and the interfaces with their published slot
// orders, the task allocator and GUID creation.
//
// The records live inside one process and pass between its libraries unchanged, so they are
// plain structs with natural C++ types: a field that holds a pointer is pointer-sized (a property
// value is 24 bytes on a 64-bit host, where the 32-bit platform has 16). Where a record is stored
// (the stored property record of the address book), it is written field by field with 4-byte
// pointer fields, never by casting these structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plat/com.h"

namespace plat::mapi {

// The status type, identifiers, IUnknown and the task allocator are the component object
// layer's.
using com::E_ACCESSDENIED;
using com::E_FAIL;
using com::E_INVALIDARG;
using com::E_NOINTERFACE;
using com::E_OUTOFMEMORY;
using com::failed;
using com::GUID;
using com::hr;
using com::HRESULT;
using com::IID;
using com::IID_IUnknown;
using com::IUnknown;
using com::S_OK;

using UIParam = uintptr_t;  // a window handle or another user-interface parameter
using Bookmark = uintptr_t;

// Status codes (published values).
inline constexpr HRESULT MAPI_W_ERRORS_RETURNED = hr(0x00040380);
inline constexpr HRESULT MAPI_W_PARTIAL_COMPLETION = hr(0x00040680);
inline constexpr HRESULT MAPI_E_NO_SUPPORT = hr(0x80040102);
inline constexpr HRESULT MAPI_E_BAD_CHARWIDTH = hr(0x80040103);
inline constexpr HRESULT MAPI_E_STRING_TOO_LONG = hr(0x80040105);
inline constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = hr(0x80040106);
inline constexpr HRESULT MAPI_E_INVALID_ENTRYID = hr(0x80040107);
inline constexpr HRESULT MAPI_E_INVALID_OBJECT = hr(0x80040108);
inline constexpr HRESULT MAPI_E_NOT_FOUND = hr(0x8004010F);
inline constexpr HRESULT MAPI_E_LOGON_FAILED = hr(0x80040111);
inline constexpr HRESULT MAPI_E_USER_CANCEL = hr(0x80040113);
inline constexpr HRESULT MAPI_E_COMPUTED = hr(0x8004011A);
inline constexpr HRESULT MAPI_E_CORRUPT_DATA = hr(0x8004011B);
inline constexpr HRESULT MAPI_E_END_OF_SESSION = hr(0x80040200);
inline constexpr HRESULT MAPI_E_UNKNOWN_ENTRYID = hr(0x80040201);
inline constexpr HRESULT MAPI_E_MISSING_REQUIRED_COLUMN = hr(0x80040202);
inline constexpr HRESULT MAPI_E_BAD_VALUE = hr(0x80040301);
inline constexpr HRESULT MAPI_E_TABLE_EMPTY = hr(0x80040402);
inline constexpr HRESULT MAPI_E_INVALID_BOOKMARK = hr(0x80040405);
inline constexpr HRESULT MAPI_E_COLLISION = hr(0x80040604);
inline constexpr HRESULT MAPI_E_NOT_INITIALIZED = hr(0x80040605);
inline constexpr HRESULT MAPI_E_FOLDER_CYCLE = hr(0x8004060B);

// Property types (the low 16 bits of a tag).
inline constexpr uint32_t PT_UNSPECIFIED = 0x0000;
inline constexpr uint32_t PT_NULL = 0x0001;
inline constexpr uint32_t PT_I2 = 0x0002;
inline constexpr uint32_t PT_LONG = 0x0003;
inline constexpr uint32_t PT_R4 = 0x0004;
inline constexpr uint32_t PT_DOUBLE = 0x0005;
inline constexpr uint32_t PT_CURRENCY = 0x0006;
inline constexpr uint32_t PT_APPTIME = 0x0007;
inline constexpr uint32_t PT_ERROR = 0x000A;
inline constexpr uint32_t PT_BOOLEAN = 0x000B;
inline constexpr uint32_t PT_OBJECT = 0x000D;
inline constexpr uint32_t PT_I8 = 0x0014;
inline constexpr uint32_t PT_STRING8 = 0x001E;
inline constexpr uint32_t PT_UNICODE = 0x001F;
inline constexpr uint32_t PT_SYSTIME = 0x0040;
inline constexpr uint32_t PT_CLSID = 0x0048;
inline constexpr uint32_t PT_BINARY = 0x0102;
inline constexpr uint32_t MV_FLAG = 0x1000;
inline constexpr uint32_t PT_MV_STRING8 = MV_FLAG | PT_STRING8;
inline constexpr uint32_t PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
inline constexpr uint32_t PT_MV_BINARY = MV_FLAG | PT_BINARY;

constexpr uint32_t propType(uint32_t tag) { return tag & 0xFFFF; }
constexpr uint32_t propId(uint32_t tag) { return tag >> 16; }
constexpr uint32_t propTag(uint32_t type, uint32_t id) { return id << 16 | type; }
constexpr uint32_t changeType(uint32_t tag, uint32_t type) { return (tag & 0xFFFF0000u) | type; }

// The size of one element of a multi-valued type whose elements are held in the array itself
// (numbers, times, GUIDs); 0 for the others.
constexpr size_t inlineElementSize(uint32_t type) {
  switch (type) {
    case MV_FLAG | PT_I2:
      return 2;
    case MV_FLAG | PT_LONG:
    case MV_FLAG | PT_R4:
      return 4;
    case MV_FLAG | PT_DOUBLE:
    case MV_FLAG | PT_CURRENCY:
    case MV_FLAG | PT_APPTIME:
    case MV_FLAG | PT_I8:
    case MV_FLAG | PT_SYSTIME:
      return 8;
    case MV_FLAG | PT_CLSID:
      return 16;
    default:
      return 0;
  }
}

// Property tags used by the address book (published values, and one of its own).
inline constexpr uint32_t PR_NULL = 0x00000001;
inline constexpr uint32_t PR_RECIPIENT_TYPE = 0x0C150003;
inline constexpr uint32_t PR_INSTANCE_KEY = 0x0FF60102;
inline constexpr uint32_t PR_OBJECT_TYPE = 0x0FFE0003;
inline constexpr uint32_t PR_ENTRYID = 0x0FFF0102;
inline constexpr uint32_t PR_DISPLAY_NAME = 0x3001001E;
inline constexpr uint32_t PR_ADDRTYPE = 0x3002001E;
inline constexpr uint32_t PR_DEPTH = 0x30050003;
inline constexpr uint32_t PR_PROVIDER_DISPLAY = 0x3006001E;
inline constexpr uint32_t PR_RESOURCE_FLAGS = 0x30090003;
inline constexpr uint32_t PR_CONTAINER_FLAGS = 0x36000003;
inline constexpr uint32_t PR_CREATE_TEMPLATES = 0x3604000D;
inline constexpr uint32_t PR_CONTAINER_HIERARCHY = 0x360E000D;
inline constexpr uint32_t PR_CONTAINER_CONTENTS = 0x360F000D;
inline constexpr uint32_t PR_DEF_CREATE_DL = 0x36110102;
inline constexpr uint32_t PR_DEF_CREATE_MAILUSER = 0x36120102;
inline constexpr uint32_t PR_DISPLAY_TYPE = 0x39000003;
inline constexpr uint32_t PR_DEFAULT_PROFILE = 0x3D04000B;
inline constexpr uint32_t PR_AB_SEARCH_PATH = 0x3D051102;
inline constexpr uint32_t PR_AB_DEFAULT_DIR = 0x3D060102;
inline constexpr uint32_t PR_AB_DEFAULT_PAB = 0x3D070102;
inline constexpr uint32_t PR_SERVICE_NAME = 0x3D09001E;
inline constexpr uint32_t PR_SERVICE_DLL_NAME = 0x3D0A001E;
inline constexpr uint32_t PR_SERVICE_ENTRY_NAME = 0x3D0B001E;
inline constexpr uint32_t PR_SERVICE_UID = 0x3D0C0102;
inline constexpr uint32_t PR_SERVICE_SUPPORT_FILES = 0x3D0F101E;
inline constexpr uint32_t PR_SERVICE_DELETE_FILES = 0x3D10101E;
inline constexpr uint32_t PR_UAB_SOURCE = 0x6600001E;

// Object types (PR_OBJECT_TYPE) and container flags (PR_CONTAINER_FLAGS).
inline constexpr uint32_t MAPI_ABCONT = 4;
inline constexpr uint32_t MAPI_MAILUSER = 6;
inline constexpr uint32_t MAPI_DISTLIST = 8;
inline constexpr uint32_t AB_RECIPIENTS = 1;
inline constexpr uint32_t AB_SUBCONTAINERS = 2;
inline constexpr uint32_t AB_MODIFIABLE = 4;

// Flags.
inline constexpr uint32_t MAPI_UNICODE = 0x80000000u;
inline constexpr uint32_t TBL_NOADVANCE = 0x1;
inline constexpr uint32_t CONVENIENT_DEPTH = 0x1;
inline constexpr uint32_t MAPI_NOREPLACE = 0x2;
inline constexpr uint32_t KEEP_OPEN_READWRITE = 0x2;
inline constexpr Bookmark BOOKMARK_BEGINNING = 0;
inline constexpr Bookmark BOOKMARK_CURRENT = 1;
inline constexpr Bookmark BOOKMARK_END = 2;

// The unique identifier of a provider or a service: 16 bytes.
struct MAPIUID {
  uint8_t ab[16];
};

struct ENTRYID {
  uint8_t abFlags[4];
  uint8_t ab[1];
};

// The published interface identifiers the address book answers. Constants of each translation unit (as the component
// object layer's), so that a library taking their address stays unloadable.
constexpr IID IID_IMAPITable = {0x00020301, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IMAPIProp = {0x00020303, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IProfSect = {0x00020304, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IAddrBook = {0x00020309, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IMailUser = {0x0002030A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IMAPIContainer = {0x0002030B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IABContainer = {0x0002030D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IDistList = {0x0002030E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// --- Value records ---

struct SBinary {
  uint32_t cb;
  uint8_t* lpb;
};
template <class T>
struct SArray {
  uint32_t cValues;
  T* lp;
};

union PropValueUnion {
  int16_t i;
  int32_t l;
  uint32_t ul;
  float flt;
  double dbl;
  uint16_t b;
  int64_t li;
  char* lpszA;
  char16_t* lpszW;
  GUID* lpguid;
  SBinary bin;
  SArray<int16_t> MVi;
  SArray<int32_t> MVl;
  SArray<int64_t> MVli;
  SArray<GUID> MVguid;
  SArray<char*> MVszA;
  SArray<char16_t*> MVszW;
  SArray<SBinary> MVbin;
  HRESULT err;
  uint8_t raw[8];
};

struct SPropValue {
  uint32_t ulPropTag;
  uint32_t dwAlignPad;
  PropValueUnion Value;
};

// A tag array: a count followed by that many tags (allocated with room for them).
struct SPropTagArray {
  uint32_t cValues;
  uint32_t aulPropTag[1];
};
constexpr size_t sizeOfTagArray(uint32_t count) { return offsetof(SPropTagArray, aulPropTag) + 4 * size_t(count); }

// A row of a table; an address entry has the same shape.
struct SRow {
  uint32_t ulAdrEntryPad;
  uint32_t cValues;
  SPropValue* lpProps;
};
using ADRENTRY = SRow;

struct SRowSet {
  uint32_t cRows;
  SRow aRow[1];
};
using ADRLIST = SRowSet;
constexpr size_t sizeOfRowSet(uint32_t rows) { return offsetof(SRowSet, aRow) + sizeof(SRow) * size_t(rows); }

struct ENTRYLIST {
  uint32_t cValues;
  SBinary* lpbin;
};

// The address book dialog's parameters (Address): the container shown first, the flags, the
// caption, and the recipient wells (count, the title over them, each well's title and recipient
// type, the well that has the focus first). Help, the modeless routines, the new-entry title and
// the restrictions are carried for the caller's layout only.
struct ADRPARM {
  uint32_t cbABContEntryID;
  ENTRYID* lpABContEntryID;
  uint32_t ulFlags;
  void* lpReserved;
  uint32_t ulHelpContext;
  char* lpszHelpFileName;
  void* lpfnABSDI;
  void* lpfnDismiss;
  void* lpvDismissContext;
  char* lpszCaption;
  char* lpszNewEntryTitle;
  char* lpszDestWellsTitle;
  uint32_t cDestFields;
  uint32_t nDestFieldFocus;
  char** lppszDestTitles;
  uint32_t* lpulDestComps;
  void* lpContRestriction;
  void* lpHierRestriction;
};
inline constexpr uint32_t DIALOG_MODAL = 0x1;
inline constexpr uint32_t DIALOG_SDI = 0x2;
inline constexpr uint32_t ADDRESS_ONE = 0x4;
inline constexpr uint32_t AB_SELECTONLY = 0x10;
inline constexpr uint32_t AB_RESOLVE = 0x20;

// Recipient types (PR_RECIPIENT_TYPE).
inline constexpr uint32_t MAPI_TO = 1;
inline constexpr uint32_t MAPI_CC = 2;
inline constexpr uint32_t MAPI_BCC = 3;

struct SPropProblem {
  uint32_t ulIndex;
  uint32_t ulPropTag;
  HRESULT scode;
};
struct SPropProblemArray {
  uint32_t cProblem;
  SPropProblem aProblem[1];
};
constexpr size_t sizeOfProblemArray(uint32_t n) {
  return offsetof(SPropProblemArray, aProblem) + sizeof(SPropProblem) * size_t(n);
}

// The allocator functions handed to providers.
using AllocateBufferFn = HRESULT (*)(uint32_t size, void** out);
using AllocateMoreFn = HRESULT (*)(uint32_t size, void* root, void** out);
using FreeBufferFn = HRESULT (*)(void* buffer);

struct MAPIERROR;
struct IMAPIAdviseSink;
struct IMAPIProgress;

// --- Interfaces, in their published slot orders (no destructor slot: objects delete themselves
// at their last Release) ---

struct IMAPITable;

struct IMAPIProp : IUnknown {
  virtual HRESULT GetLastError(HRESULT status, uint32_t flags, MAPIERROR** out) = 0;
  virtual HRESULT SaveChanges(uint32_t flags) = 0;
  virtual HRESULT GetProps(SPropTagArray* tags, uint32_t flags, uint32_t* count, SPropValue** values) = 0;
  virtual HRESULT GetPropList(uint32_t flags, SPropTagArray** tags) = 0;
  virtual HRESULT OpenProperty(uint32_t tag, const IID* iid, uint32_t interfaceOptions, uint32_t flags,
                               IUnknown** out) = 0;
  virtual HRESULT SetProps(uint32_t count, SPropValue* values, SPropProblemArray** problems) = 0;
  virtual HRESULT DeleteProps(SPropTagArray* tags, SPropProblemArray** problems) = 0;
  virtual HRESULT CopyTo(uint32_t excludedInterfaces, const IID* excluded, SPropTagArray* excludedTags, UIParam window,
                         IMAPIProgress* progress, const IID* iid, void* destination, uint32_t flags,
                         SPropProblemArray** problems) = 0;
  virtual HRESULT CopyProps(SPropTagArray* tags, UIParam window, IMAPIProgress* progress, const IID* iid,
                            void* destination, uint32_t flags, SPropProblemArray** problems) = 0;
  virtual HRESULT GetNamesFromIDs(SPropTagArray** tags, GUID* set, uint32_t flags, uint32_t* count, void*** names) = 0;
  virtual HRESULT GetIDsFromNames(uint32_t count, void** names, uint32_t flags, SPropTagArray** tags) = 0;
};

using IProfSect = IMAPIProp;
using IMailUser = IMAPIProp;

struct IMAPIContainer : IMAPIProp {
  virtual HRESULT GetContentsTable(uint32_t flags, IMAPITable** out) = 0;
  virtual HRESULT GetHierarchyTable(uint32_t flags, IMAPITable** out) = 0;
  virtual HRESULT OpenEntry(uint32_t cbEntryId, ENTRYID* entryId, const IID* iid, uint32_t flags, uint32_t* objectType,
                            IUnknown** out) = 0;
  virtual HRESULT SetSearchCriteria(void* restriction, ENTRYLIST* containers, uint32_t flags) = 0;
  virtual HRESULT GetSearchCriteria(uint32_t flags, void** restriction, ENTRYLIST** containers, uint32_t* state) = 0;
};

struct IABContainer : IMAPIContainer {
  virtual HRESULT CreateEntry(uint32_t cbEntryId, ENTRYID* entryId, uint32_t flags, IMAPIProp** out) = 0;
  virtual HRESULT CopyEntries(ENTRYLIST* entries, UIParam window, IMAPIProgress* progress, uint32_t flags) = 0;
  virtual HRESULT DeleteEntries(ENTRYLIST* entries, uint32_t flags) = 0;
  virtual HRESULT ResolveNames(SPropTagArray* tags, uint32_t flags, ADRLIST* list, void* flagList) = 0;
};
// A distribution list has the container's slot layout.
using IDistList = IABContainer;

struct IMAPITable : IUnknown {
  virtual HRESULT GetLastError(HRESULT status, uint32_t flags, MAPIERROR** out) = 0;
  virtual HRESULT Advise(uint32_t eventMask, IMAPIAdviseSink* sink, uint32_t* connection) = 0;
  virtual HRESULT Unadvise(uint32_t connection) = 0;
  virtual HRESULT GetStatus(uint32_t* status, uint32_t* type) = 0;
  virtual HRESULT SetColumns(SPropTagArray* columns, uint32_t flags) = 0;
  virtual HRESULT QueryColumns(uint32_t flags, SPropTagArray** columns) = 0;
  virtual HRESULT GetRowCount(uint32_t flags, uint32_t* count) = 0;
  virtual HRESULT SeekRow(Bookmark origin, int32_t rows, int32_t* moved) = 0;
  virtual HRESULT SeekRowApprox(uint32_t numerator, uint32_t denominator) = 0;
  virtual HRESULT QueryPosition(uint32_t* row, uint32_t* numerator, uint32_t* denominator) = 0;
  virtual HRESULT FindRow(void* restriction, Bookmark origin, uint32_t flags) = 0;
  virtual HRESULT Restrict(void* restriction, uint32_t flags) = 0;
  virtual HRESULT CreateBookmark(Bookmark* out) = 0;
  virtual HRESULT FreeBookmark(Bookmark bookmark) = 0;
  virtual HRESULT SortTable(void* sortOrder, uint32_t flags) = 0;
  virtual HRESULT QuerySortOrder(void** sortOrder) = 0;
  virtual HRESULT QueryRows(int32_t rows, uint32_t flags, SRowSet** out) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ExpandRow(uint32_t cbKey, uint8_t* key, uint32_t rowCount, uint32_t flags, SRowSet** rows,
                            uint32_t* more) = 0;
  virtual HRESULT CollapseRow(uint32_t cbKey, uint8_t* key, uint32_t flags, uint32_t* rowCount) = 0;
  virtual HRESULT WaitForCompletion(uint32_t flags, uint32_t timeout, uint32_t* status) = 0;
  virtual HRESULT GetCollapseState(uint32_t flags, uint32_t cbKey, uint8_t* key, uint32_t* cbState,
                                   uint8_t** state) = 0;
  virtual HRESULT SetCollapseState(uint32_t flags, uint32_t cbState, uint8_t* state, Bookmark* location) = 0;
};

struct IAddrBook : IMAPIProp {
  virtual HRESULT OpenEntry(uint32_t cbEntryId, ENTRYID* entryId, const IID* iid, uint32_t flags, uint32_t* objectType,
                            IUnknown** out) = 0;
  virtual HRESULT CompareEntryIDs(uint32_t cb1, ENTRYID* id1, uint32_t cb2, ENTRYID* id2, uint32_t flags,
                                  uint32_t* result) = 0;
  virtual HRESULT Advise(uint32_t cbEntryId, ENTRYID* entryId, uint32_t eventMask, IMAPIAdviseSink* sink,
                         uint32_t* connection) = 0;
  virtual HRESULT Unadvise(uint32_t connection) = 0;
  virtual HRESULT CreateOneOff(char* name, char* addressType, char* address, uint32_t flags, uint32_t* cbEntryId,
                               ENTRYID** entryId) = 0;
  virtual HRESULT NewEntry(UIParam window, uint32_t flags, uint32_t cbContainer, ENTRYID* container,
                           uint32_t cbTemplate, ENTRYID* templateId, uint32_t* cbNew, ENTRYID** newId) = 0;
  virtual HRESULT ResolveName(UIParam window, uint32_t flags, char* title, ADRLIST* list) = 0;
  virtual HRESULT Address(UIParam* window, void* parameters, ADRLIST** list) = 0;
  virtual HRESULT Details(UIParam* window, void* dismiss, void* dismissContext, uint32_t cbEntryId, ENTRYID* entryId,
                          void* button, void* buttonContext, char* buttonText, uint32_t flags) = 0;
  virtual HRESULT RecipOptions(UIParam window, uint32_t flags, ADRENTRY* recipient) = 0;
  virtual HRESULT QueryDefaultRecipOpt(char* addressType, uint32_t flags, uint32_t* count, SPropValue** values) = 0;
  virtual HRESULT GetPAB(uint32_t* cbEntryId, ENTRYID** entryId) = 0;
  virtual HRESULT SetPAB(uint32_t cbEntryId, ENTRYID* entryId) = 0;
  virtual HRESULT GetDefaultDir(uint32_t* cbEntryId, ENTRYID** entryId) = 0;
  virtual HRESULT SetDefaultDir(uint32_t cbEntryId, ENTRYID* entryId) = 0;
  virtual HRESULT GetSearchPath(uint32_t flags, SRowSet** out) = 0;
  virtual HRESULT SetSearchPath(uint32_t flags, SRowSet* rows) = 0;
  virtual HRESULT PrepareRecips(uint32_t flags, SPropTagArray* tags, ADRLIST* list) = 0;
};

// --- The task allocator and GUIDs ---

// The process's task allocator (CoTaskMemAlloc's, one for the whole process): a block of `size`
// bytes, or null when memory runs out. Safe from any thread.
inline void* taskAlloc(size_t size) { return com::CoTaskMemAlloc(size); }
inline void taskFree(void* block) { com::CoTaskMemFree(block); }
// A new random GUID (version 4).
using com::createGuid;

// Every property slot of an interface answering MAPI_E_NO_SUPPORT, for objects (and test fakes)
// that take only some of them: `Base` is the interface or a class deriving from it.
template <class Base>
class UnsupportedProps : public Base {
 public:
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SaveChanges(uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetProps(SPropTagArray*, uint32_t, uint32_t*, SPropValue**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetPropList(uint32_t, SPropTagArray**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenProperty(uint32_t, const IID*, uint32_t, uint32_t, IUnknown**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetProps(uint32_t, SPropValue*, SPropProblemArray**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DeleteProps(SPropTagArray*, SPropProblemArray**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CopyTo(uint32_t, const IID*, SPropTagArray*, UIParam, IMAPIProgress*, const IID*, void*, uint32_t,
                 SPropProblemArray**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT CopyProps(SPropTagArray*, UIParam, IMAPIProgress*, const IID*, void*, uint32_t,
                    SPropProblemArray**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetNamesFromIDs(SPropTagArray**, GUID*, uint32_t, uint32_t*, void***) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetIDsFromNames(uint32_t, void**, uint32_t, SPropTagArray**) override { return MAPI_E_NO_SUPPORT; }
};

// The table slots that no table of the suite serves, each answering MAPI_E_NO_SUPPORT: `Base`
// is IMAPITable or a class deriving from it; a table overrides what it does serve.
template <class Base>
class UnsupportedTableSlots : public Base {
 public:
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Advise(uint32_t, IMAPIAdviseSink*, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Unadvise(uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SeekRowApprox(uint32_t, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT FindRow(void*, Bookmark, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Restrict(void*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateBookmark(Bookmark*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT FreeBookmark(Bookmark) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SortTable(void*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT QuerySortOrder(void**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT ExpandRow(uint32_t, uint8_t*, uint32_t, uint32_t, SRowSet**, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CollapseRow(uint32_t, uint8_t*, uint32_t, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetCollapseState(uint32_t, uint32_t, uint8_t*, uint32_t*, uint8_t**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetCollapseState(uint32_t, uint32_t, uint8_t*, Bookmark*) override { return MAPI_E_NO_SUPPORT; }
};

}  // namespace plat::mapi
