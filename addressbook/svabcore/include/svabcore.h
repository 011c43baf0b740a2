// svabcore, the address-book core: the chained allocator, logon to a profile (`UABOpen`) with its
// session and address book, profile administration (`UABAdminProfiles`), and the contract with
// the provider libraries (their two exports and the support object they are given).
//
// Every status is a 32-bit code with the published values of plat/mapi.h. Text is 8-bit; the
// 16-bit-text flag (bit 31) is refused. Everything handed across is allocated from the chained
// allocator below and freed by its receiver through the same exports.
#pragma once

#include <cstdint>

#include "plat/mapi.h"

namespace svab {
using namespace plat::mapi;

// The core's own interfaces., constants of each translation unit so that a library taking
// their address stays unloadable.
constexpr IID IID_IUABSession = {0x000203A0, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IUABSupport = {0x000203A1, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IUABProfAdmin = {0x000203A2, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IUABServiceAdmin = {0x000203A3, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The core's own 20-byte entry identifier: four zero bytes and this UID. It belongs to no provider.
inline constexpr MAPIUID kCoreUid = {
    {0xE2, 0x94, 0x1D, 0x6B, 0xC5, 0x07, 0x3F, 0x4A, 0x8D, 0x26, 0x5E, 0x9B, 0x0C, 0x71, 0xA4, 0xF8}};
inline constexpr uint32_t kCoreEntryIdSize = 20;

// UABOpen flags.
inline constexpr uint32_t UAB_LOGON_UI = 0x01;
inline constexpr uint32_t UAB_USE_DEFAULT = 0x40;

// CreateProfile flags.
inline constexpr uint32_t UAB_DEFAULT_SERVICES = 0x01;
inline constexpr uint32_t UAB_SHOW_SERVICES = 0x08;

// Service flags (PR_RESOURCE_FLAGS).
inline constexpr uint32_t SERVICE_SINGLE_COPY = 0x00000002;
inline constexpr uint32_t SERVICE_NO_DELETE = 0x00010000;
inline constexpr uint32_t SERVICE_NO_PROPERTIES = 0x00020000;

// Service entry contexts and flags.
inline constexpr uint32_t MSG_SERVICE_INSTALL = 1;
inline constexpr uint32_t MSG_SERVICE_CREATE = 2;
inline constexpr uint32_t MSG_SERVICE_CONFIGURE = 3;
inline constexpr uint32_t MSG_SERVICE_UNINSTALL = 5;
inline constexpr uint32_t MSG_SERVICE_SET_SOURCE = 16;
inline constexpr uint32_t SERVICE_UI_ALWAYS = 0x02;
inline constexpr uint32_t SERVICE_UI_ALLOWED = 0x10;

struct IUABServiceAdmin;

// The session of one logon (13 slots).
struct IUABSession : IUnknown {
  virtual HRESULT GetLastError(HRESULT status, uint32_t flags, MAPIERROR** out) = 0;
  virtual HRESULT AllocateBuffer(uint32_t size, void** out) = 0;
  virtual HRESULT AllocateMore(uint32_t size, void* root, void** out) = 0;
  virtual HRESULT FreeBuffer(void* buffer) = 0;
  virtual HRESULT FreeProws(SRowSet* rows) = 0;
  virtual HRESULT FreePadrlist(ADRLIST* list) = 0;
  virtual HRESULT GetAddressBook(uint32_t flags, IAddrBook** out) = 0;
  virtual HRESULT ExpandRecipients(uint32_t flags, ADRLIST** list) = 0;
  virtual HRESULT GetCoreEntryID(uint32_t* cbEntryId, ENTRYID** entryId) = 0;
  virtual HRESULT AdminServices(uint32_t flags, IUABServiceAdmin** out) = 0;
};

// The support object a provider is given (10 slots).
struct IUABSupport : IUnknown {
  virtual HRESULT GetLastError(HRESULT status, uint32_t flags, MAPIERROR** out) = 0;
  virtual HRESULT GetMemAllocRoutines(AllocateBufferFn* allocate, AllocateMoreFn* allocateMore, FreeBufferFn* free) = 0;
  virtual HRESULT SetProviderUID(const MAPIUID* uid, uint32_t flags) = 0;
  virtual HRESULT Reserved6(void*, void*, void*, void*, void*, void*) = 0;
  virtual HRESULT DoCopyTo(const IID* sourceIid, void* source, uint32_t excludedInterfaces, const IID* excluded,
                           SPropTagArray* excludedTags, UIParam window, IMAPIProgress* progress,
                           const IID* destinationIid, void* destination, uint32_t flags,
                           SPropProblemArray** problems) = 0;
  virtual HRESULT DoCopyProps(const IID* sourceIid, void* source, SPropTagArray* tags, UIParam window,
                              IMAPIProgress* progress, const IID* destinationIid, void* destination, uint32_t flags,
                              SPropProblemArray** problems) = 0;
  virtual HRESULT Reserved9(void*, void*, void*) = 0;
};

// Profile administration (12 slots).
struct IUABProfAdmin : IUnknown {
  virtual HRESULT GetLastError(HRESULT status, uint32_t flags, MAPIERROR** out) = 0;
  virtual HRESULT GetProfileTable(uint32_t flags, IMAPITable** out) = 0;
  virtual HRESULT CreateProfile(const char* name, UIParam window, uint32_t flags) = 0;
  virtual HRESULT DeleteProfile(const char* name, uint32_t flags) = 0;
  virtual HRESULT EditProfile(const char* name, UIParam window, uint32_t flags) = 0;
  virtual HRESULT CopyProfile(const char* oldName, const char* newName, uint32_t flags) = 0;
  virtual HRESULT RenameProfile(const char* oldName, const char* newName, uint32_t flags) = 0;
  virtual HRESULT SetDefaultProfile(const char* name, uint32_t flags) = 0;
  virtual HRESULT AdminServices(const char* name, uint32_t flags, IUABServiceAdmin** out) = 0;
};

// Message-service administration of one profile (9 slots).
struct IUABServiceAdmin : IUnknown {
  virtual HRESULT GetLastError(HRESULT status, uint32_t flags, MAPIERROR** out) = 0;
  virtual HRESULT GetMsgServiceTable(uint32_t flags, IMAPITable** out) = 0;
  virtual HRESULT CreateMsgService(const char* serviceName, const char* displayName, const char* source,
                                   uint32_t resourceFlags, UIParam window, uint32_t flags) = 0;
  virtual HRESULT DeleteMsgService(const MAPIUID* uid) = 0;
  virtual HRESULT ConfigureMsgService(const MAPIUID* uid, UIParam window, uint32_t flags, uint32_t count,
                                      SPropValue* values) = 0;
  virtual HRESULT OpenProfileSection(const MAPIUID* uid, const IID* iid, uint32_t flags, IProfSect** out) = 0;
};

// The two exports of a provider library. A provider object has the slot layout of IAddrBook.
using ABProviderOpenFn = HRESULT (*)(void* library, IUABSupport* support, IProfSect* section, UIParam window,
                                     uint32_t flags, AllocateBufferFn allocate, AllocateMoreFn allocateMore,
                                     FreeBufferFn free, IAddrBook** provider);
using ServiceEntryFn = HRESULT (*)(void* library, UIParam window, uint32_t flags, uint32_t context, uint32_t count,
                                   SPropValue* values, IProfSect* section, IUABSupport* support);

}  // namespace svab

extern "C" {

// A new root block of `size` zero bytes; E_OUTOFMEMORY with *out null.
svab::HRESULT UABAllocateBuffer(uint32_t size, void** out);
// A new block of `size` zero bytes chained to the root block `root` (freed with it);
// E_INVALIDARG when `root` is not a root block; *out is set to null first.
svab::HRESULT UABAllocateMore(uint32_t size, void* root, void** out);
// Frees a root block and every block chained to it; E_INVALIDARG (nothing freed) for null or a
// block that is not a root.
svab::HRESULT UABFreeBuffer(void* buffer);
// Frees every row's value array, then the row set; null is ignored.
void UABFreeProws(svab::SRowSet* rows);
// Frees every entry's value array, then the list; null is ignored.
void UABFreePadrlist(svab::ADRLIST* list);

// Logs on to a profile: the session (*session, one reference) and, when `addressBook` is given,
// the address book. Flags UAB_USE_DEFAULT, UAB_LOGON_UI; the reserved arguments must be 0.
svab::HRESULT UABOpen(svab::UIParam window, const char* profile, uint32_t flags, uint32_t reserved1, uint32_t reserved2,
                      uint32_t reserved3, svab::IAddrBook** addressBook, svab::IUABSession** session);
// A new profile administration object with one reference.
svab::HRESULT UABAdminProfiles(uint32_t flags, svab::IUABProfAdmin** out);

}  // extern "C"
